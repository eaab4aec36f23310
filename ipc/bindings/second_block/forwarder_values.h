// The hand-written values of the one-method forwarders, the connection request sink and the
// partition key host (defs/second_block/forwarders_and_connection_sinks.toml), and the router that
// hands receivers no local binder claims to the peer through the forwarder.
//
// Wire forms (each behind a pointer field; `hval?`: a null pointer has the meaning given):
//   NamedPendingReceiver  {24, 0; +8 handle of the pending receiver, +16 text of the interface name
//                         or null}; null is the empty receiver, and an empty receiver writes null
//   WordPairValue         {24, 0; +8 first word, +16 second word}; null reads as {0, 0}
//   OptionalTokenValue    {16, 0; +8 token struct}; null reads as {0, 0} (no token), a token of
//                         {0, 0} behind it fails the read
//   FlaggedHandleRecord   {16, 0; +8 handle, bit 0 of byte 12 the flag}; a record without a handle
//                         is written as null
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FORWARDER_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FORWARDER_VALUES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

// A pending receiver with the optional name of the interface it speaks. Move-only (the
// receiver's end closes with it).
struct NamedPendingReceiver {
  UnboundReceiver receiver;
  std::optional<std::string> name;
  bool is_valid() const { return receiver.is_valid(); }
  bool operator==(const NamedPendingReceiver& other) const {
    return receiver == other.receiver && name == other.name;
  }
};
void InitNamedPendingReceiver(NamedPendingReceiver* value);
void ResetNamedPendingReceiver(NamedPendingReceiver* value);
void MoveNamedPendingReceiver(NamedPendingReceiver* from, NamedPendingReceiver* to);
void DestroyNamedPendingReceiver(NamedPendingReceiver* value);
bool ReadNamedPendingReceiver(const PayloadReader& r, uint64_t field, NamedPendingReceiver* out);
// The receiver's end moves into the message.
void WriteNamedPendingReceiver(NamedPendingReceiver& value, Message* m, uint64_t field);

using WordPairValue = std::pair<uint64_t, uint64_t>;
bool ReadWordPairValue(const PayloadReader& r, uint64_t field, WordPairValue* out);
void WriteWordPairValue(WordPairValue& value, Message* m, uint64_t field);

// {0, 0} stands for no token.
using OptionalTokenValue = Token;
bool ReadOptionalTokenValue(const PayloadReader& r, uint64_t field, OptionalTokenValue* out);
void WriteOptionalTokenValue(OptionalTokenValue& value, Message* m, uint64_t field);

using FlaggedHandleRecord = HandleBox;
bool ReadFlaggedHandleRecord(const PayloadReader& r, uint64_t field, FlaggedHandleRecord* out);
// The handle moves into the message.
void WriteFlaggedHandleRecord(FlaggedHandleRecord& value, Message* m, uint64_t field);

// Routes incoming receivers by interface name: a name a local binder claims goes to it; a name
// its owner allowed goes to the peer through the forwarder, whose remote is made on first use;
// every other receiver is dropped (its end closed) with a log line. The allow-list is empty until
// the owner fills it: handing out any interface the peer names would let a peer reach binders it
// was never meant to.
class ReceiverForwardingRouter {
 public:
  using Binder = std::function<void(UnboundReceiver)>;
  // Sends one named receiver to the peer; made on the first forward.
  using Forward = std::function<void(NamedPendingReceiver)>;
  using ForwardMaker = std::function<Forward()>;

  explicit ReceiverForwardingRouter(ForwardMaker make_forward) : make_forward_(std::move(make_forward)) {}

  void AddBinder(const std::string& name, Binder binder) { binders_[name] = std::move(binder); }
  void AllowForwarding(const std::string& name) { allowed_.insert(name); }

  enum class Route { kLocal, kForwarded, kDropped };
  Route RouteReceiver(const std::string& name, UnboundReceiver receiver);

 private:
  ForwardMaker make_forward_;
  Forward forward_;
  std::map<std::string, Binder> binders_;
  std::set<std::string> allowed_;
};

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FORWARDER_VALUES_H_
