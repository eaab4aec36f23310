/*
 * Moves pipe ends and associated endpoints between the move-only holders, the lists of a message
 * and live endpoints. A serializer empties its holder into the message's list and writes the index
 * it got into the payload; a reader of a single end empties the output holder first, then takes
 * the end the index names. The array functions repeat this per entry, and the last functions turn
 * a pending remote into an Endpoint and back. The installed closer is one atomic for the whole
 * process, so it serves holders on every thread.
 */
#include "ipc/bindings/runtime/pending_endpoints.h"

#include <atomic>
#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {

namespace {

std::atomic<PendingHandleCloser> g_closer{nullptr};

// What an associated endpoint dropped unbound is bound as, only to be closed: it knows no method.
const InterfaceInfo* UnboundInterfaceInfo() {
  static const InterfaceInfo info = {"brontile.UnboundEndpoint", 0, nullptr};
  return &info;
}

// The index argument is worked out before the body runs, so an append to the message is over by
// the time data() is asked for the payload address.
void WriteIndex(Message* m, uint32_t field, uint32_t index) { std::memcpy(m->data() + field, &index, 4); }

}  // namespace

void SetPendingHandleCloserForTesting(PendingHandleCloser closer) { g_closer.store(closer); }

void ClosePendingHandle(IpcHandle handle) {
  // Holders pass 0 whenever they are empty or moved from; returning here keeps a counting closer
  // from seeing those calls.
  if (handle == 0) return;
  if (PendingHandleCloser closer = g_closer.load()) {
    closer(handle);
  } else {
    core::Close(handle);
  }
}

void EndpointHandleValue::reset() {
  if (!associated_.valid()) return;
  // Bind may give no endpoint, and then there is nothing to close.
  if (std::shared_ptr<Endpoint> end = associated_.Bind(UnboundInterfaceInfo(), nullptr)) end->Close();
  associated_ = PendingAssociated();
}

void SerializeRemoteWithVersion(UnboundRemote* remote, Message* m, uint32_t field) {
  uint32_t words[2] = {kInvalidHandleIndex, 0};
  if (remote->is_valid()) {
    // The version is copied before release(), which sets it to 0. A remote of version 3 whose
    // handle gets index 1 is written as {1, 3}.
    words[1] = remote->version;
    words[0] = m->AppendHandle(remote->release());
  }
  std::memcpy(m->data() + field, words, 8);
}

void SerializeReceiver(UnboundReceiver* receiver, Message* m, uint32_t field) {
  WriteIndex(m, field, receiver->is_valid() ? m->AppendHandle(receiver->release()) : kInvalidHandleIndex);
}

void SerializeAssociatedEndpoint(EndpointHandleValue* endpoint, Message* m, uint32_t field) {
  PendingAssociated associated = endpoint->release();
  WriteIndex(m, field, associated.valid() ? m->AppendAssociated(associated.take_id()) : kInvalidHandleIndex);
}

void SerializeAssociatedRemoteWithVersion(UnboundAssociatedRemote* remote, Message* m, uint32_t field) {
  // Validity comes from the endpoint, so the version must be taken before the next call empties
  // it.
  const uint32_t version = remote->is_valid() ? std::exchange(remote->version, 0) : 0;
  SerializeAssociatedEndpoint(&remote->endpoint, m, field);
  std::memcpy(m->data() + field + 4, &version, 4);
}

bool ReadRemoteWithVersion(const PayloadReader& r, uint64_t field, UnboundRemote* out, bool required) {
  out->reset();
  IpcHandle handle = 0;
  // Both words are checked before the handle is taken, so a field cut short takes nothing out of
  // the message and the version read below stays in bounds.
  if (!r.Has(field, 8) || !r.Handle(field, &handle)) return false;
  if (handle == 0) return !required;
  *out = UnboundRemote(handle, r.Get<uint32_t>(field + 4));
  return true;
}

void SerializeRemoteArray(std::vector<UnboundRemote>* remotes, PayloadFragment* fragment) {
  Message* m = fragment->message;
  // Counted in 64 bits so that the sum cannot wrap before the check. Three remotes give 32 bytes,
  // the header {32, 3} and entries at +8, +16 and +24.
  const uint64_t bytes = 8 + uint64_t{8} * remotes->size();
  CHECK(bytes <= 0xFFFFFFFFu) << "an array of " << remotes->size() << " remotes";
  const uint32_t at = m->Allocate(static_cast<uint32_t>(bytes));
  const uint32_t header[2] = {static_cast<uint32_t>(bytes), static_cast<uint32_t>(remotes->size())};
  std::memcpy(m->data() + at, header, sizeof(header));
  for (size_t i = 0; i < remotes->size(); ++i) {
    SerializeRemoteWithVersion(&(*remotes)[i], m, static_cast<uint32_t>(at + 8 + 8 * i));
  }
  fragment->offset = at;
}

bool ReadRemoteArray(const PayloadReader& r, uint64_t field, std::vector<UnboundRemote>* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  uint32_t count = 0;
  if (!r.Array(array, 8, &count)) return false;
  // Remotes that stay in the vector keep their old handles until their own entry is read, which
  // resets them first. If an entry fails, the handles already read remain owned by the vector.
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadRemoteWithVersion(r, array + 8 + uint64_t{8} * i, &(*out)[i], false)) return false;
  }
  return true;
}

bool TakeReceiverFromMessage(const PayloadReader& r, uint64_t field, UnboundReceiver* out, bool required) {
  out->reset();
  IpcHandle handle = 0;
  if (!r.Handle(field, &handle)) return false;
  if (handle == 0) return !required;
  *out = UnboundReceiver(handle);
  return true;
}

bool ReadAssociatedEndpoint(const PayloadReader& r, uint64_t field, EndpointHandleValue* out, bool required) {
  out->reset();
  PendingAssociated associated;
  if (!ReadPendingAssociated(r, field, &associated)) return false;
  if (!associated.valid()) return !required;
  *out = EndpointHandleValue(std::move(associated));
  return true;
}

bool ReadAssociatedRemoteWithVersion(const PayloadReader& r, uint64_t field, UnboundAssociatedRemote* out,
                                     bool required) {
  *out = UnboundAssociatedRemote();
  if (!r.Has(field, 8)) return false;
  EndpointHandleValue endpoint;
  // Read into a local holder so that the version is attached only to a valid end; an empty field
  // leaves version 0 whatever its second word holds.
  if (!ReadAssociatedEndpoint(r, field, &endpoint, required)) return false;
  if (endpoint.is_valid()) *out = UnboundAssociatedRemote(std::move(endpoint), r.Get<uint32_t>(field + 4));
  return true;
}

bool CreateMessagePipe(UnboundRemote* remote, UnboundReceiver* receiver) {
  IpcHandle a = 0, b = 0;
  // Neither holder changes until both ends exist; the assignments then close an end a holder still
  // had.
  if (core::CreateMessagePipe(nullptr, &a, &b) != core::kOk) return false;
  *remote = UnboundRemote(a);
  *receiver = UnboundReceiver(b);
  return true;
}

std::shared_ptr<Endpoint> BindRemoteEndpoint(UnboundRemote* remote, const InterfaceInfo* info,
                                             std::shared_ptr<base::SequencedTaskRunner> runner) {
  if (!remote->is_valid()) return nullptr;
  // release() also drops the remote's version, which is why UnbindRemoteEndpoint has to be given
  // one.
  return Endpoint::Create(remote->release(), info, std::move(runner));
}

UnboundRemote UnbindRemoteEndpoint(std::shared_ptr<Endpoint>* endpoint, uint32_t version) {
  if (!*endpoint) return UnboundRemote();
  // The pipe is taken out before the reference is dropped, and 0 means that there was none to give
  // back.
  const IpcHandle pipe = (*endpoint)->TakeUnstartedPipe();
  endpoint->reset();
  return pipe != 0 ? UnboundRemote(pipe, version) : UnboundRemote();
}

}  // namespace ipc::bindings
