// A script value that crosses a process boundary: its encoded bytes (which the value serialiser
// writes, starting 0xFF and a version), the blobs and interface endpoints the encoding refers to
// by index, the sender's origin and context id, and carried values nothing here interprets. The
// record owns everything but, in a shallow copy, the bytes its view points at.
#ifndef BRONTILE_RENDER_COMMON_MESSAGING_SERIALIZED_VALUE_MESSAGE_H_
#define BRONTILE_RENDER_COMMON_MESSAGING_SERIALIZED_VALUE_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/uninitialized_allocator.h"
#include "base/task/task_runner.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/second_block/messaging/bindings.h"
#include "render_common/messaging/message_port.h"

namespace render_common {

// Bytes that grow without being zero-filled first: a serialiser writes every byte it asks for.
using base::UninitializedAllocator;
using MessageBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// A read-only view of encoded bytes; the length word comes first.
struct EncodedMessageView {
  uint64_t length = 0;
  const uint8_t* data = nullptr;
};

using ipc::bindings::UnboundReceiver;
using ipc::bindings::UnboundRemote;

// The calling side of a blob entry's interface: the generated proxy of the blob reference, over a
// bound remote's endpoint (replies are checked with the response validators of its table).
using BlobProxy = ipc::bindings::BlobReferenceProxy;

// A bound remote of the blob reference interface: its endpoint (never started: the copy only
// sends), the version it speaks, the task runner its replies would run on, and the proxy (made on
// first use).
class BlobRemote {
 public:
  BlobRemote() = default;
  bool is_bound() const { return endpoint_ != nullptr; }
  base::SequencedTaskRunner* task_runner() const { return task_runner_.get(); }
  // The pipe back as an unbound remote; the proxy and the task runner go.
  UnboundRemote Unbind();

 private:
  friend void BindBlobRemote(BlobRemote* remote, UnboundRemote* unbound,
                             std::shared_ptr<base::SequencedTaskRunner> task_runner);
  friend BlobProxy* EnsureBlobProxy(BlobRemote* remote);
  std::shared_ptr<ipc::bindings::Endpoint> endpoint_;
  uint32_t version_ = 0;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  std::unique_ptr<BlobProxy> proxy_;
};
// Binds `unbound` (emptied) with the task runner (null: the current sequence's, when used); an
// unset handle leaves the remote unbound and drops the task runner.
void BindBlobRemote(BlobRemote* remote, UnboundRemote* unbound,
                    std::shared_ptr<base::SequencedTaskRunner> task_runner = nullptr);
// The proxy of a bound remote, made once over its endpoint; null for an unbound remote.
BlobProxy* EnsureBlobProxy(BlobRemote* remote);
// Sends CloneReference with the receiving end of a new connection; the argument is emptied.
// False (the receiver closed) when the remote's endpoint is closed.
bool SendBlobClone(BlobProxy* proxy, UnboundReceiver* receiver);

// One blob entry of a message: two texts (the blob's identifier and its type), its size and the
// remote of its blob reference.
struct BlobEntryRecord {
  BlobEntryRecord(std::string identifier, std::string type, uint64_t size, UnboundRemote remote)
      : identifier(std::move(identifier)), type(std::move(type)), size(size), remote(std::move(remote)) {}
  ~BlobEntryRecord();

  std::string identifier;
  std::string type;
  uint64_t size = 0;
  UnboundRemote remote;
};
using SerializedBlobEntry = BlobEntryRecord;
// The remote, then the type text, then the identifier text.
void DestroyTwoStringsAndObject(BlobEntryRecord* entry);

struct SenderContextId {
  uint64_t first = 0;
  uint64_t second = 0;
  bool operator==(const SenderContextId&) const = default;
};

struct SerializedValueMessage {
  SerializedValueMessage() = default;
  SerializedValueMessage(SerializedValueMessage&& source) noexcept;
  // Destroys what the target held, then moves.
  SerializedValueMessage& operator=(SerializedValueMessage&& source) noexcept;
  SerializedValueMessage(const SerializedValueMessage&) = delete;
  SerializedValueMessage& operator=(const SerializedValueMessage&) = delete;
  ~SerializedValueMessage();

  // Points the view at the owned bytes.
  void ViewOwnedBytes() {
    encoded_message = {owned_encoded_message.size(),
                       owned_encoded_message.empty() ? nullptr : owned_encoded_message.data()};
  }

  EncodedMessageView encoded_message;
  MessageBytes owned_encoded_message;
  std::vector<std::unique_ptr<SerializedBlobEntry>> blobs;
  std::optional<std::string> origin;  // the origin's serialised text
  uint64_t carried_id = 0;
  int64_t carried_id_high = 0;
  int64_t carried_id_low = 0;
  uint8_t carried_flag = 0;
  SenderContextId sender_context_id;
  uint8_t sender_lock_flag = 0;
  std::vector<UnboundRemote> attached_endpoints;
};

void InitSerializedValueMessage(SerializedValueMessage* message);
// Move construction into an empty target: the view is copied, the vectors are taken.
void MoveSerializedValueMessage(SerializedValueMessage* target, SerializedValueMessage* source);
// Endpoints, origin, blobs (last first), bytes; the message is left initialised.
void DestroySerializedValueMessage(SerializedValueMessage* message);
// A copy that shares the source's bytes (which must outlive it): each blob entry's remote is bound
// and sent CloneReference with the receiving end of a new pipe, whose calling end the copied entry
// holds, and each endpoint is cloned onto a new pipe; the source keeps working remotes. Origin, carried values and the lock
// flag are not copied.
SerializedValueMessage* ShallowCloneSerializedValueMessage(SerializedValueMessage* source,
                                                          SerializedValueMessage* target);
// The wire record's values into `message`, in the reader's order; false on a failed nested read
// (the caller drops the message). The wire record is consumed.
bool ReadSerializedValueMessage(ipc::bindings::SerializedValueMessageWire* wire, SerializedValueMessage* message);
// Reads the 88-byte struct at `at` of `reader`'s message.
bool ReadSerializedValueMessage(const ipc::bindings::PayloadReader& reader, uint64_t at,
                                SerializedValueMessage* message);
// The wire record of `message` (its blobs' and endpoints' pipes move into it).
ipc::bindings::SerializedValueMessageWire SerializedValueMessageToWire(SerializedValueMessage* message);
void SerializeSerializedValueMessage(SerializedValueMessage* message, ipc::bindings::PayloadFragment* fragment);
ipc::bindings::WireByteBuffer MakeWireByteBuffer(const EncodedMessageView& view);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_MESSAGING_SERIALIZED_VALUE_MESSAGE_H_
