/*
 * Converts a serialized value message between its in-memory form and its wire form, and makes
 * clones that share the encoded bytes. Reading parses the payload into a wire struct and then
 * moves its parts into the message; writing goes the other way and takes the pipe handles out of
 * the message. Blob remotes and attached endpoints each own a pipe, so handles change owner by
 * release or move and are not copied. The encoded bytes are read through a view, which covers the
 * message's own buffer after a read but another message's bytes in a clone.
 */
#include "render_common/messaging/serialized_value_message.h"

#include <cstring>

namespace render_common {
namespace wire = ipc::bindings;
namespace {

// Writes one message of a one-method interface whose only parameter is a receiver.
template <uint32_t (*Serialize)(wire::Message*, wire::InterfaceEndpoint&)>
bool SendReceiver(IpcHandle pipe, uint32_t method_id, UnboundRemote* receiver) {
  wire::Message message(method_id, 0);
  // The wire endpoint takes over the handle, and the release that follows stops `receiver` from
  // owning it too.
  wire::InterfaceEndpoint endpoint(receiver->handle, receiver->version);
  receiver->release();
  Serialize(&message, endpoint);
  return message.WriteTo(pipe);
}

// A new pipe: `near` stays here, `far` is what goes to the peer. False when none could be made.
bool NewPipe(UnboundRemote* near, UnboundRemote* far) {
  IpcHandle a = 0, b = 0;
  // On failure the outputs are left as they were, so callers that pass empty ends still have empty
  // ends.
  if (!GetMessagingHandleOps()->CreatePipe(&a, &b)) return false;
  *near = UnboundRemote(a);
  *far = UnboundRemote(b);
  return true;
}

// The same as a remote (the calling end, kept) and the receiving end that goes to the blob.
bool NewBlobPipe(UnboundRemote* remote, UnboundReceiver* receiver) {
  IpcHandle a = 0, b = 0;
  if (!GetMessagingHandleOps()->CreatePipe(&a, &b)) return false;
  *remote = UnboundRemote(a);
  *receiver = UnboundReceiver(b);
  return true;
}

// `blobs` takes the wire count (surplus entries destroyed from the last) and each entry.
void DeserializeBlobArray(std::vector<wire::SerializedBlobEntryWire>* in,
                          std::vector<std::unique_ptr<SerializedBlobEntry>>* blobs) {
  while (blobs->size() > in->size()) blobs->pop_back();
  // After the trimming loop this can only grow the array, with null entries, and the loop below
  // replaces every entry. With 3 blobs held and 1 on the wire, the last two are destroyed first
  // and the remaining one is then replaced.
  blobs->resize(in->size());
  for (size_t i = 0; i < in->size(); ++i) {
    wire::SerializedBlobEntryWire& entry = (*in)[i];
    // The version is read beforehand because, as arguments of one call, the read and release()
    // would have no fixed order.
    const uint32_t version = entry.remote.version();
    (*blobs)[i] = std::make_unique<SerializedBlobEntry>(std::move(entry.identifier), std::move(entry.type),
                                                        entry.size, UnboundRemote(entry.remote.release(), version));
  }
}

void DeserializeEndpointArray(wire::EndpointList* in, std::vector<UnboundRemote>* out) {
  // Endpoints held from before are destroyed here, so an empty wire list leaves none.
  out->clear();
  out->reserve(in->size());
  for (wire::InterfaceEndpoint& endpoint : *in) {
    const uint32_t version = endpoint.version();
    out->emplace_back(endpoint.release(), version);
  }
}

}  // namespace

UnboundRemote BlobRemote::Unbind() {
  // The proxy was made from endpoint_, so it goes before the endpoint is unbound. The version
  // travels with the returned pipe and is left at 0 here.
  proxy_.reset();
  task_runner_.reset();
  return wire::UnbindRemoteEndpoint(&endpoint_, std::exchange(version_, 0));
}

void BindBlobRemote(BlobRemote* remote, UnboundRemote* unbound, std::shared_ptr<base::SequencedTaskRunner> task_runner) {
  // A cached proxy belongs to the previous endpoint; if it stayed, EnsureBlobProxy would go on
  // returning it after the rebind.
  remote->proxy_.reset();
  if (remote->endpoint_) remote->Unbind().reset();  // closes the pipe held before
  // Copied before the bind, which gets a pointer to `unbound` and may change it.
  remote->version_ = unbound->version;
  remote->endpoint_ = wire::BindRemoteEndpoint(unbound, wire::BlobReferenceInfo(), task_runner);
  // A failed bind leaves no task runner, and the version is cleared below, so no trace of the
  // attempt remains in the remote.
  remote->task_runner_ = remote->endpoint_ ? std::move(task_runner) : nullptr;
  if (!remote->endpoint_) remote->version_ = 0;
}

BlobProxy* EnsureBlobProxy(BlobRemote* remote) {
  if (!remote->is_bound()) return nullptr;
  // The proxy is made on first use and owned by the remote, so the returned pointer is good until
  // the next Unbind or BindBlobRemote.
  if (!remote->proxy_) remote->proxy_ = std::make_unique<BlobProxy>(remote->endpoint_);
  return remote->proxy_.get();
}

bool SendBlobClone(BlobProxy* proxy, UnboundReceiver* receiver) {
  // The receiver is given up on both paths: reset here when the endpoint is missing or closed,
  // otherwise moved into the call. The caller has nothing left to close.
  if (proxy->endpoint() == nullptr || proxy->endpoint()->closed()) {
    receiver->reset();
    return false;
  }
  proxy->CloneReference(std::move(*receiver));
  return true;
}

BlobEntryRecord::~BlobEntryRecord() { DestroyTwoStringsAndObject(this); }

// Also run by the destructor, so an entry may be emptied early by hand. Swapping with a temporary
// string gives the storage back, which clear() need not do.
void DestroyTwoStringsAndObject(BlobEntryRecord* entry) {
  entry->remote.reset();
  std::string().swap(entry->type);
  std::string().swap(entry->identifier);
}

SerializedValueMessage::SerializedValueMessage(SerializedValueMessage&& source) noexcept {
  MoveSerializedValueMessage(this, &source);
}

SerializedValueMessage& SerializedValueMessage::operator=(SerializedValueMessage&& source) noexcept {
  // Destroying the target first would wipe the source in a self-move.
  if (this != &source) {
    DestroySerializedValueMessage(this);
    MoveSerializedValueMessage(this, &source);
  }
  return *this;
}

SerializedValueMessage::~SerializedValueMessage() { DestroySerializedValueMessage(this); }

void InitSerializedValueMessage(SerializedValueMessage* message) {
  // The view is dropped before the owned bytes it may point into are freed.
  message->encoded_message = {};
  MessageBytes().swap(message->owned_encoded_message);
  message->blobs.clear();
  message->origin.reset();
  message->carried_id = 0;
  message->carried_id_high = message->carried_id_low = 0;
  message->carried_flag = 0;
  message->sender_context_id = {};
  message->sender_lock_flag = 0;
  message->attached_endpoints.clear();
}

// Expects a target whose old contents are already gone, as after construction or
// DestroySerializedValueMessage. The owning containers of the source are cleared explicitly, so
// its destructor finds no blobs or endpoints to close.
void MoveSerializedValueMessage(SerializedValueMessage* target, SerializedValueMessage* source) {
  target->encoded_message = source->encoded_message;
  target->owned_encoded_message = std::move(source->owned_encoded_message);
  source->owned_encoded_message.clear();
  target->blobs = std::move(source->blobs);
  source->blobs.clear();
  target->origin.reset();
  // A new origin is constructed in the target rather than assigned, which the reset above makes
  // possible.
  if (source->origin) target->origin.emplace(std::move(*source->origin));
  target->sender_lock_flag = source->sender_lock_flag;
  target->carried_id = source->carried_id;
  target->carried_id_high = source->carried_id_high;
  target->carried_id_low = source->carried_id_low;
  target->carried_flag = source->carried_flag;
  target->sender_context_id = source->sender_context_id;
  target->attached_endpoints = std::move(source->attached_endpoints);
  source->attached_endpoints.clear();
}

// Gives up what the message owns: endpoints, origin, blobs from the last to the first, then the
// bytes. The view is cleared as well, since it may have covered those bytes. The carried ids and
// flags keep their values.
void DestroySerializedValueMessage(SerializedValueMessage* message) {
  std::vector<UnboundRemote>().swap(message->attached_endpoints);
  message->origin.reset();
  while (!message->blobs.empty()) message->blobs.pop_back();
  std::vector<std::unique_ptr<SerializedBlobEntry>>().swap(message->blobs);
  MessageBytes().swap(message->owned_encoded_message);
  message->encoded_message = {};
}

// The clone copies the view and not the bytes, so it is readable only while the bytes behind the
// source's view live. Origin, carried values and lock flag stay at their initial values; the
// sender context id is copied. The source is not const because its pipes are taken out for the
// clone calls and put back, and `target` must be a different message, since it is cleared first.
SerializedValueMessage* ShallowCloneSerializedValueMessage(SerializedValueMessage* source,
                                                          SerializedValueMessage* target) {
  InitSerializedValueMessage(target);
  target->encoded_message = source->encoded_message;
  for (const std::unique_ptr<SerializedBlobEntry>& entry : source->blobs) {
    BlobRemote remote;
    // The blob's pipe is bound just long enough to send the clone request; Unbind below returns it
    // to the source entry.
    BindBlobRemote(&remote, &entry->remote, nullptr);
    UnboundRemote clone;
    UnboundReceiver receiver;
    if (BlobProxy* proxy = EnsureBlobProxy(&remote); proxy && NewBlobPipe(&clone, &receiver)) {
      SendBlobClone(proxy, &receiver);
    }
    // The entry is added even when no clone could be requested, with an empty remote, so blob
    // positions match those of the source.
    target->blobs.push_back(
        std::make_unique<SerializedBlobEntry>(entry->identifier, entry->type, entry->size, std::move(clone)));
    entry->remote = remote.Unbind();
  }
  for (UnboundRemote& endpoint : source->attached_endpoints) {
    UnboundRemote bound = std::move(endpoint);
    UnboundRemote receiver, clone;
    // One end travels in the Clone message over the existing pipe, and the other becomes the
    // clone's endpoint. An invalid endpoint gives an empty one at the same position.
    if (bound.is_valid() && NewPipe(&receiver, &clone)) {
      SendReceiver<wire::SerializeCloneableEndpointInterface_Clone_Params>(
          bound.handle, wire::kCloneableEndpointInterface_CloneId, &receiver);
    }
    target->attached_endpoints.push_back(std::move(clone));
    endpoint = std::move(bound);
  }
  target->sender_context_id = source->sender_context_id;
  return target;
}

bool ReadSerializedValueMessage(wire::SerializedValueMessageWire* in, SerializedValueMessage* message) {
  // 1. The encoded bytes, out of the union (null: none).
  MessageBytes bytes;
  if (in->encoded) {
    const uint8_t* data = nullptr;
    void* mapping = nullptr;
    // This is the one failure in the conversion, and it comes before `message` is touched, so
    // false leaves the message as it was.
    if (!in->encoded->View(&data, &mapping)) return false;
    bytes.resize(in->encoded->size());
    // The bytes are copied out, so the mapping can be released right after. The check avoids
    // calling memcpy with a null pointer, which is undefined even for zero bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), data, bytes.size());
    wire::WireByteBuffer::Unview(mapping);
  }
  // 2. The blobs; an absent array leaves none.
  DeserializeBlobArray(&in->blobs, &message->blobs);
  // 3. The sender context id; absent leaves zero.
  SenderContextId sender;
  // An id left at zero here matches the writer, which omits a zero id.
  if (in->sender_context_id) sender = {in->sender_context_id->first, in->sender_context_id->second};
  // 4. The origin.
  if (in->origin) {
    message->origin = std::move(*in->origin);
  } else {
    message->origin.reset();
  }
  // 5. The endpoints; absent destroys those held.
  DeserializeEndpointArray(&in->endpoints, &message->attached_endpoints);
  // 6. The bytes become the owned ones, and the view covers exactly them.
  message->owned_encoded_message.swap(bytes);
  // Must follow the swap: the old bytes are now in the local `bytes` and go away on return, and a
  // view set earlier would still point at them.
  message->ViewOwnedBytes();
  // 7. The carried values.
  message->carried_id = in->carried_id;
  message->carried_id_high = in->carried_id_high;
  message->carried_id_low = in->carried_id_low;
  message->carried_flag = in->carried_flag ? 1 : 0;
  message->sender_context_id = sender;
  message->sender_lock_flag = in->sender_lock_flag ? 1 : 0;
  return true;
}

bool ReadSerializedValueMessage(const wire::PayloadReader& reader, uint64_t at, SerializedValueMessage* message) {
  // Parsing into a local first means a malformed payload is refused with `message` unchanged.
  wire::SerializedValueMessageWire in;
  if (!wire::ReadSerializedValueMessageWire(reader, at, &in)) return false;
  return ReadSerializedValueMessage(&in, message);
}

wire::WireByteBuffer MakeWireByteBuffer(const EncodedMessageView& view) {
  return wire::MakeWireByteBuffer(view.data, view.length);
}

// Takes the pipes of the blobs and endpoints out of the message but copies the strings and origin.
// The entries stay behind with empty remotes, so a second conversion would send the same blobs
// without pipes.
wire::SerializedValueMessageWire SerializedValueMessageToWire(SerializedValueMessage* message) {
  wire::SerializedValueMessageWire out;
  // Empty bytes go out as a null union, which ReadSerializedValueMessage turns back into an empty
  // buffer.
  if (message->encoded_message.length != 0) {
    out.encoded = wire::Owned<wire::WireByteBuffer>(
        std::make_unique<wire::WireByteBuffer>(MakeWireByteBuffer(message->encoded_message)));
  }
  out.blobs.resize(message->blobs.size());
  for (size_t i = 0; i < message->blobs.size(); ++i) {
    SerializedBlobEntry& entry = *message->blobs[i];
    out.blobs[i].identifier = entry.identifier;
    out.blobs[i].type = entry.type;
    out.blobs[i].size = entry.size;
    const uint32_t version = entry.remote.version;
    out.blobs[i].remote = wire::InterfaceEndpoint(entry.remote.release(), version);
  }
  // Zero stands for no id and is sent as absent.
  if (message->sender_context_id != SenderContextId()) {
    out.sender_context_id = wire::SenderContextIdWire{message->sender_context_id.first,
                                                      message->sender_context_id.second};
  }
  out.origin = message->origin;
  for (UnboundRemote& endpoint : message->attached_endpoints) {
    const uint32_t version = endpoint.version;
    out.endpoints.emplace_back(endpoint.release(), version);
  }
  out.carried_id = message->carried_id;
  out.carried_id_high = message->carried_id_high;
  out.carried_id_low = message->carried_id_low;
  // The wire carries plain booleans, so a non-zero flag reads back as 1.
  out.carried_flag = message->carried_flag != 0;
  out.sender_lock_flag = message->sender_lock_flag != 0;
  return out;
}

void SerializeSerializedValueMessage(SerializedValueMessage* message, wire::PayloadFragment* fragment) {
  // The message has lost its pipes once this returns, before anything is written to the fragment.
  wire::SerializedValueMessageWire out = SerializedValueMessageToWire(message);
  wire::SerializeSerializedValueMessageWire(out, fragment);
}

}  // namespace render_common
