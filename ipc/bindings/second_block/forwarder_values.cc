/*
 * Converts four small values to and from structs held behind pointer fields, and routes incoming
 * receivers to a local binder or to the peer. The readers resolve their field through
 * StructBehind, which lets null pass, and then give null its own empty meaning. The writers either
 * link a new struct and fill it afterwards, or serialize the value first and link it last.
 * Receivers and handles move into the message, so a written value has given up its end.
 */
#include "ipc/bindings/second_block/forwarder_values.h"

#include "base/logging.h"
#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {
namespace {

using second_block::NewStruct;
using second_block::Store;

// The struct of at least `size` bytes behind the pointer field at `field`; `at` is 0 for null.
bool StructBehind(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  // Null succeeds without a size check, so a caller must test `at` for 0 before it reads any
  // field.
  return r.Target(field, at) && (*at == 0 || r.Struct(*at, size));
}

// The struct is linked before it has contents; the caller fills it through the returned offset.
uint32_t LinkedStruct(Message* m, uint64_t field, uint32_t size) {
  const uint32_t at = NewStruct(m, size);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at});
  return at;
}

void LinkToken(const Token& token, Message* m, uint64_t field) {
  PayloadFragment f{m};
  SerializeToken(token, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

}  // namespace

void InitNamedPendingReceiver(NamedPendingReceiver* value) { *value = NamedPendingReceiver(); }
void ResetNamedPendingReceiver(NamedPendingReceiver* value) {
  value->receiver.reset();
  value->name.reset();
}
void MoveNamedPendingReceiver(NamedPendingReceiver* from, NamedPendingReceiver* to) {
  to->receiver = std::move(from->receiver);
  // Moving an optional would leave the source engaged with a moved-from string; the exchange
  // leaves it without a name.
  to->name = std::exchange(from->name, std::nullopt);
}
void DestroyNamedPendingReceiver(NamedPendingReceiver* value) { ResetNamedPendingReceiver(value); }

bool ReadNamedPendingReceiver(const PayloadReader& r, uint64_t field, NamedPendingReceiver* out) {
  ResetNamedPendingReceiver(out);
  uint64_t at = 0;
  if (!StructBehind(r, field, 24, &at)) return false;
  if (at == 0) return true;
  NamedPendingReceiver read;
  // The name goes first, so a bad string fails before the receiver is taken out of the message.
  // Both land in a local, which keeps `out` empty on any failure.
  if (!r.OptionalString(at + 16, &read.name)) return false;
  if (!TakeReceiverFromMessage(r, at + 8, &read.receiver, /*required=*/true)) return false;
  *out = std::move(read);
  return true;
}

void WriteNamedPendingReceiver(NamedPendingReceiver& value, Message* m, uint64_t field) {
  // The receiver alone decides: a name without a valid receiver is not written either.
  if (!value.is_valid()) return;
  const uint32_t at = LinkedStruct(m, field, 24);
  SerializeReceiver(&value.receiver, m, at + 8);
  if (value.name) second_block::LinkText(m, at + 16, *value.name);
}

bool ReadWordPairValue(const PayloadReader& r, uint64_t field, WordPairValue* out) {
  uint64_t at = 0;
  if (!StructBehind(r, field, 24, &at)) return false;
  *out = at ? WordPairValue{r.Get<uint64_t>(at + 8), r.Get<uint64_t>(at + 16)} : WordPairValue{0, 0};
  return true;
}
// Always writes a struct, even for {0, 0}; null is a form only the reader accepts.
void WriteWordPairValue(WordPairValue& value, Message* m, uint64_t field) {
  const uint32_t at = LinkedStruct(m, field, 24);
  Store(m, at + 8, value.first);
  Store(m, at + 16, value.second);
}

bool ReadOptionalTokenValue(const PayloadReader& r, uint64_t field, OptionalTokenValue* out) {
  *out = Token{};
  uint64_t holder = 0, token = 0;
  if (!StructBehind(r, field, 16, &holder)) return false;
  if (holder == 0) return true;
  // Only the outer holder may be null. Once it is present, a null token pointer inside it fails
  // the read.
  if (!r.Target(holder + 8, &token) || token == 0 || !ReadTokenStruct(r, token, out)) return false;
  // A token taken from the wire is never empty: {0, 0} behind a present holder is refused.
  return !IsZeroToken(*out);
}
void WriteOptionalTokenValue(OptionalTokenValue& value, Message* m, uint64_t field) {
  if (IsZeroToken(value)) return;
  const uint32_t holder = LinkedStruct(m, field, 16);
  LinkToken(value, m, holder + 8);
}

bool ReadFlaggedHandleRecord(const PayloadReader& r, uint64_t field, FlaggedHandleRecord* out) {
  *out = HandleBox{};
  uint64_t at = 0;
  if (!StructBehind(r, field, 16, &at)) return false;
  if (at == 0) return true;
  if (!r.Handle(at + 8, &out->handle)) return false;
  // Only bit 0 counts: a byte of 3 sets the flag, a byte of 2 leaves it clear.
  out->flag = r.Get<uint8_t>(at + 12) & 1;
  return true;
}
void WriteFlaggedHandleRecord(FlaggedHandleRecord& value, Message* m, uint64_t field) {
  if (!value.valid()) return;
  PayloadFragment f{m};
  SerializeHandleBoxWithFlag(&value, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

ReceiverForwardingRouter::Route ReceiverForwardingRouter::RouteReceiver(const std::string& name,
                                                                         UnboundReceiver receiver) {
  // Local binders are looked up before the allow-list, so a name found in both stays here.
  if (auto binder = binders_.find(name); binder != binders_.end()) {
    binder->second(std::move(receiver));
    return Route::kLocal;
  }
  if (!allowed_.count(name)) {
    LOG(WARNING) << "dropping a receiver for \"" << name << "\": no binder here and not allowed to the peer";
    // The receiver was passed by value, so returning destroys it.
    return Route::kDropped;
  }
  // The forwarder is kept for later calls, so a router that never forwards never makes one.
  if (!forward_) forward_ = make_forward_();
  NamedPendingReceiver named;
  named.receiver = std::move(receiver);
  named.name = name;
  forward_(std::move(named));
  return Route::kForwarded;
}

}  // namespace ipc::bindings
