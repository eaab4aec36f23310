/*
 * Keeps message port endpoints and their pipe handles under single ownership while they are
 * created, moved, lent out, shared and retired. A new pair starts at sequence number 1, and the
 * number then orders the events reported to the observer until retirement clears it. Moves empty
 * their source, so destroying a moved-from endpoint closes nothing. MessagePortHandle puts an
 * endpoint into a counted holder, from which one taker can move it out under a lock. The pipe
 * operations and the observer are process-wide atomic pointers that the other functions load at
 * each use.
 */
#include "render_common/messaging/message_port.h"

#include <cstdlib>
#include <limits>

#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/core/core.h"

namespace render_common {
namespace {

class CoreHandleOps final : public MessagingHandleOps {
 public:
  // Both ends are zeroed again on failure, so whatever the core call wrote cannot be taken for a
  // handle.
  bool CreatePipe(IpcHandle* first, IpcHandle* second) override {
    *first = *second = 0;
    if (ipc::core::CreateMessagePipe(nullptr, first, second) == ipc::core::kOk) return true;
    *first = *second = 0;
    return false;
  }
  void Close(IpcHandle handle) override { ipc::core::Close(handle); }
};

CoreHandleOps g_core_ops;
// Null selects g_core_ops here and means no reports for g_observer. The release stores pair with
// acquire loads, so a thread that sees a new pointer also sees the object behind it set up.
std::atomic<MessagingHandleOps*> g_ops{nullptr};
std::atomic<MessagePortObserver*> g_observer{nullptr};

// Retires an endpoint that has an id and a non-zero sequence number.
void Retire(MessagePortEndpoint* endpoint) {
  // Bare pipe ends stop here with their handle still open, which is why callers that must close it
  // do so themselves after Retire.
  if (!endpoint->has_id() || endpoint->sequence_number == 0) return;
  if (MessagePortObserver* observer = GetMessagePortObserver()) {
    observer->OnPortRetired(endpoint->id, endpoint->sequence_number);
    ++endpoint->sequence_number;
  }
  // The handle is zeroed in the endpoint before it is closed, so a later destroy finds nothing to
  // close again.
  CloseMessagingHandle(std::exchange(endpoint->pipe_handle, 0));
  endpoint->id = PortId();
  endpoint->sequence_number = 0;
}

void AddReference(SharedMessagePortEndpoint* holder) {
  // Relaxed order is enough for an increment, because the caller already has a way to the holder.
  // The compare-exchange loop checks the limit before the count changes; when it fails it reloads
  // `count`, and the check runs again.
  int32_t count = holder->reference_count.load(std::memory_order_relaxed);
  do {
    // A count at its limit would wrap into a use after free: end the process instead.
    if (count == std::numeric_limits<int32_t>::max()) std::abort();
  } while (!holder->reference_count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
}

}  // namespace

MessagingHandleOps* GetMessagingHandleOps() {
  MessagingHandleOps* ops = g_ops.load(std::memory_order_acquire);
  return ops ? ops : &g_core_ops;
}

void SetMessagingHandleOpsForTesting(MessagingHandleOps* ops) {
  g_ops.store(ops, std::memory_order_release);
  // The bindings' pending holders close through the same operations while a test counts them.
  ipc::bindings::SetPendingHandleCloserForTesting(ops != nullptr ? &CloseMessagingHandle : nullptr);
}

void CloseMessagingHandle(IpcHandle handle) {
  if (handle != 0) GetMessagingHandleOps()->Close(handle);
}

MessagePortObserver* GetMessagePortObserver() { return g_observer.load(std::memory_order_acquire); }
void SetMessagePortObserver(MessagePortObserver* observer) { g_observer.store(observer, std::memory_order_release); }

MessagePortEndpoint::MessagePortEndpoint(MessagePortEndpoint&& source) noexcept {
  // The members have their defaults by now, so there is no handle in the target that the plain
  // move could lose.
  MoveMessagePortEndpoint(this, &source);
}

MessagePortEndpoint& MessagePortEndpoint::operator=(MessagePortEndpoint&& source) noexcept {
  MoveAssignMessagePortEndpoint(this, &source);
  return *this;
}

MessagePortEndpoint::~MessagePortEndpoint() { DestroyMessagePortEndpoint(this); }

void MessagePortEndpoint::reset() { DestroyMessagePortEndpoint(this); }

std::pair<MessagePortEndpoint, MessagePortEndpoint> MessagePortEndpoint::CreatePair() {
  MessagePortPair pair;
  CreateMessagePortPair(&pair);
  // Moving both ends out leaves `pair` empty, and its destructor then retires and closes nothing.
  return {std::move(pair.first), std::move(pair.second)};
}

// Overwrites the target without closing or retiring it, so the target must hold no handle;
// MoveAssignMessagePortEndpoint is the one for a target in use.
void MoveMessagePortEndpoint(MessagePortEndpoint* target, MessagePortEndpoint* source) {
  target->pipe_handle = std::exchange(source->pipe_handle, 0);
  target->id = std::exchange(source->id, PortId());
  target->sequence_number = std::exchange(source->sequence_number, 0);
}

void MoveAssignMessagePortEndpoint(MessagePortEndpoint* target, MessagePortEndpoint* source) {
  Retire(target);
  if (target == source) return;
  // Closes a handle that Retire left open because the target had no id or a zero sequence number.
  CloseMessagingHandle(std::exchange(target->pipe_handle, 0));
  target->pipe_handle = std::exchange(source->pipe_handle, 0);
  target->id = std::exchange(source->id, PortId());
  target->sequence_number = std::exchange(source->sequence_number, 0);
}

void ResetMessagePortEndpoint(MessagePortEndpoint* endpoint) { Retire(endpoint); }

void DestroyMessagePortEndpoint(MessagePortEndpoint* endpoint) {
  // Retiring comes first because the report needs the id and number, which it then clears.
  Retire(endpoint);
  CloseMessagingHandle(std::exchange(endpoint->pipe_handle, 0));
}

IpcHandle TakeMessagePortHandle(MessagePortEndpoint* endpoint, uint64_t context) {
  if (MessagePortObserver* observer = GetMessagePortObserver())
    observer->OnPortHandleTaken(endpoint->id, endpoint->sequence_number, context);
  // The count goes up with or without an observer. With one installed, a new port reports its take
  // as 1, its return as 2 and its retirement as 3.
  ++endpoint->sequence_number;
  return std::exchange(endpoint->pipe_handle, 0);
}

void AttachHandleToMessagePortEndpoint(MessagePortEndpoint* endpoint, IpcHandle* handle) {
  CloseMessagingHandle(std::exchange(endpoint->pipe_handle, 0));
  endpoint->pipe_handle = std::exchange(*handle, 0);
  if (endpoint->pipe_handle == 0) {
    IpcHandle peer = 0;
    // Closing the peer at once leaves a valid handle whose other end is gone. If no pipe can be
    // made, the handle stays 0.
    if (GetMessagingHandleOps()->CreatePipe(&endpoint->pipe_handle, &peer)) CloseMessagingHandle(peer);
  }
  if (MessagePortObserver* observer = GetMessagePortObserver()) {
    observer->OnPortHandleReturned(endpoint->id, endpoint->sequence_number);
    ++endpoint->sequence_number;
  }
}

MessagePortPair::~MessagePortPair() { DestroyMessagePortPair(this); }

void CreateMessagePortPair(MessagePortPair* pair) {
  // Assigning empty endpoints retires and closes what the pair held before, so a failed pipe
  // creation below leaves both ends empty.
  pair->first = MessagePortEndpoint();
  pair->second = MessagePortEndpoint();
  IpcHandle a = 0, b = 0;
  if (!GetMessagingHandleOps()->CreatePipe(&a, &b)) return;
  MessagePortEndpoint first(a, PortId::Create(), 1);
  MoveAssignMessagePortEndpoint(&pair->first, &first);
  MessagePortEndpoint second(b, PortId::Create(), 1);
  MoveAssignMessagePortEndpoint(&pair->second, &second);
  // Reported after both ends are in place, so the observer gets the final ids.
  if (MessagePortObserver* observer = GetMessagePortObserver())
    observer->OnPortPairCreated(pair->first.id, pair->second.id);
}

void DestroyMessagePortPair(MessagePortPair* pair) {
  DestroyMessagePortEndpoint(&pair->second);
  DestroyMessagePortEndpoint(&pair->first);
}

MessagePortHandle::MessagePortHandle(const MessagePortHandle& other) : holder_(other.holder_) {
  if (holder_) AddReference(holder_);
}

MessagePortHandle& MessagePortHandle::operator=(const MessagePortHandle& other) {
  if (other.holder_) AddReference(other.holder_);
  ReleaseSharedMessagePortEndpoint(this);
  holder_ = other.holder_;
  return *this;
}

MessagePortHandle& MessagePortHandle::operator=(MessagePortHandle&& other) noexcept {
  // Without this check a self-move would drop the reference it is meant to keep.
  if (this != &other) {
    ReleaseSharedMessagePortEndpoint(this);
    holder_ = std::exchange(other.holder_, nullptr);
  }
  return *this;
}

MessagePortHandle::~MessagePortHandle() { ReleaseSharedMessagePortEndpoint(this); }

MessagePortEndpoint MessagePortHandle::TakeEndpoint() const {
  return TakeMessagePortEndpointFromHolder(*this);
}

void MakeSharedMessagePortEndpoint(MessagePortHandle* out, MessagePortEndpoint* endpoint) {
  auto* holder = new SharedMessagePortEndpoint;
  // The endpoint is moved before the earlier reference of `out` is released, so it may even live
  // in the holder that this release destroys.
  MoveMessagePortEndpoint(&holder->endpoint, endpoint);
  DestroyMessagePortEndpoint(endpoint);
  // A holder starts at count 0; this makes it 1 for `out`.
  AddReference(holder);
  ReleaseSharedMessagePortEndpoint(out);
  out->holder_ = holder;
}

void ReleaseSharedMessagePortEndpoint(MessagePortHandle* handle) {
  SharedMessagePortEndpoint* holder = std::exchange(handle->holder_, nullptr);
  if (!holder) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes other threads' earlier writes to the endpoint visible before it is
  // destroyed.
  if (holder->reference_count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  DestroyMessagePortEndpoint(&holder->endpoint);
  delete holder;
}

MessagePortEndpoint TakeMessagePortEndpointFromHolder(const MessagePortHandle& handle) {
  MessagePortEndpoint out;
  if (SharedMessagePortEndpoint* holder = handle.holder()) {
    // Of two threads taking from the same holder, the first gets the endpoint and the second an
    // empty one. The caller's handle keeps the holder alive while the lock is held.
    std::lock_guard<std::mutex> guard(holder->lock);
    MoveMessagePortEndpoint(&out, &holder->endpoint);
  }
  return out;
}

std::vector<MessagePortEndpoint> EndpointsFromPortHandles(const std::vector<MessagePortHandle>& handles) {
  std::vector<MessagePortEndpoint> endpoints;
  endpoints.reserve(handles.size());
  // Two handles to one holder give the endpoint at the first position and an empty one at the
  // second.
  for (const MessagePortHandle& handle : handles) endpoints.push_back(handle.TakeEndpoint());
  return endpoints;
}

std::vector<MessagePortHandle> PortHandlesFromEndpoints(std::vector<MessagePortEndpoint> endpoints) {
  std::vector<MessagePortHandle> handles(endpoints.size());
  for (size_t i = 0; i < endpoints.size(); ++i) MakeSharedMessagePortEndpoint(&handles[i], &endpoints[i]);
  return handles;
}

}  // namespace render_common
