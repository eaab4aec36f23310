// Message port endpoints: one end of a message pipe with a 16-byte port id and a sequence number
// that counts the port's life events (each reported to the process-wide port observer, when one is
// installed), entangled pairs, and counted handles to endpoints that several owners share.
#ifndef BRONTILE_RENDER_COMMON_MESSAGING_MESSAGE_PORT_H_
#define BRONTILE_RENDER_COMMON_MESSAGING_MESSAGE_PORT_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "base/random_token.h"
#include "ipc/core/driver_object.h"

namespace render_common {

using ipc::core::IpcHandle;

// The pipe operations the messaging records use: the core's by default. Tests install one that
// counts (it must outlive every record made while it is installed); null restores the core's.
class MessagingHandleOps {
 public:
  virtual ~MessagingHandleOps() = default;
  // False when no pipe could be made (both ends stay 0).
  virtual bool CreatePipe(IpcHandle* first, IpcHandle* second) = 0;
  virtual void Close(IpcHandle handle) = 0;
};
MessagingHandleOps* GetMessagingHandleOps();
void SetMessagingHandleOpsForTesting(MessagingHandleOps* ops);
// Closes `handle` through the installed operations; 0 does nothing.
void CloseMessagingHandle(IpcHandle handle);

// A port id: all zero is no id.
using PortId = base::RandomToken;

// The process-wide observer of port life events. Slots 0 and 3 are the engine's.
class MessagePortObserver {
 public:
  virtual ~MessagePortObserver() = default;
  virtual void OnObserverSlot0() {}
  virtual void OnPortPairCreated(const PortId& first, const PortId& second) = 0;
  virtual void OnPortHandleTaken(const PortId& id, uint64_t sequence_number, uint64_t context) = 0;
  virtual void OnObserverSlot3() {}
  virtual void OnPortHandleReturned(const PortId& id, uint64_t sequence_number) = 0;
  virtual void OnPortRetired(const PortId& id, uint64_t sequence_number) = 0;
};
// Null by default; the engine installs one (and removes it before it goes away).
MessagePortObserver* GetMessagePortObserver();
void SetMessagePortObserver(MessagePortObserver* observer);

struct MessagePortEndpoint;
IpcHandle TakeMessagePortHandle(MessagePortEndpoint* endpoint, uint64_t context);
void AttachHandleToMessagePortEndpoint(MessagePortEndpoint* endpoint, IpcHandle* handle);

struct MessagePortEndpoint {
  MessagePortEndpoint() = default;
  MessagePortEndpoint(IpcHandle handle, const PortId& id, uint64_t sequence_number)
      : pipe_handle(handle), id(id), sequence_number(sequence_number) {}
  // An endpoint of a bare pipe end: no id, never reported.
  explicit MessagePortEndpoint(IpcHandle handle) : pipe_handle(handle) {}
  MessagePortEndpoint(MessagePortEndpoint&& source) noexcept;
  MessagePortEndpoint& operator=(MessagePortEndpoint&& source) noexcept;
  MessagePortEndpoint(const MessagePortEndpoint&) = delete;
  MessagePortEndpoint& operator=(const MessagePortEndpoint&) = delete;
  ~MessagePortEndpoint();

  bool has_id() const { return !id.is_empty(); }

  // The engine's shorthands. A new entangled pair (both empty when no pipe can be made).
  static std::pair<MessagePortEndpoint, MessagePortEndpoint> CreatePair();
  bool is_valid() const { return pipe_handle != 0; }
  IpcHandle handle() const { return pipe_handle; }
  // TakeMessagePortHandle with no context word.
  IpcHandle TakeHandle() { return TakeMessagePortHandle(this, 0); }
  // AttachHandleToMessagePortEndpoint; a null handle gives a pipe whose peer is closed.
  void Attach(IpcHandle handle) { AttachHandleToMessagePortEndpoint(this, &handle); }
  // Retires the endpoint and closes its pipe (DestroyMessagePortEndpoint).
  void reset();

  IpcHandle pipe_handle = 0;  // owned; 0 = none
  PortId id;
  uint64_t sequence_number = 0;
};

void MoveMessagePortEndpoint(MessagePortEndpoint* target, MessagePortEndpoint* source);
void MoveAssignMessagePortEndpoint(MessagePortEndpoint* target, MessagePortEndpoint* source);
// Retires an endpoint that has an id and a non-zero sequence number; otherwise nothing (a held
// handle stays open).
void ResetMessagePortEndpoint(MessagePortEndpoint* endpoint);
// Retires as above, then closes a handle still held.
void DestroyMessagePortEndpoint(MessagePortEndpoint* endpoint);
// Reports the take (whatever the endpoint's state), counts it and moves the handle out; the id
// and sequence number stay.
IpcHandle TakeMessagePortHandle(MessagePortEndpoint* endpoint, uint64_t context);
// Gives a handle back (the argument becomes 0). A null one gives the endpoint a new pipe whose
// peer is already closed.
void AttachHandleToMessagePortEndpoint(MessagePortEndpoint* endpoint, IpcHandle* handle);

struct MessagePortPair {
  MessagePortPair() = default;
  MessagePortPair(MessagePortPair&&) = default;
  MessagePortPair& operator=(MessagePortPair&&) = default;
  ~MessagePortPair();
  MessagePortEndpoint first;
  MessagePortEndpoint second;
};
// Two entangled endpoints with fresh ids and sequence number 1; both empty when no pipe can be
// made.
void CreateMessagePortPair(MessagePortPair* pair);
// The second endpoint, then the first.
void DestroyMessagePortPair(MessagePortPair* pair);

// An endpoint shared by counted handles, guarded by a lock.
struct SharedMessagePortEndpoint {
  std::atomic<int32_t> reference_count{0};
  std::mutex lock;
  MessagePortEndpoint endpoint;
};

// One counted reference to a shared endpoint; null when empty. Copies may be made and released
// on any thread.
class MessagePortHandle {
 public:
  MessagePortHandle() = default;
  MessagePortHandle(const MessagePortHandle& other);
  MessagePortHandle& operator=(const MessagePortHandle& other);
  MessagePortHandle(MessagePortHandle&& other) noexcept : holder_(std::exchange(other.holder_, nullptr)) {}
  MessagePortHandle& operator=(MessagePortHandle&& other) noexcept;
  ~MessagePortHandle();

  bool is_null() const { return holder_ == nullptr; }
  SharedMessagePortEndpoint* holder() const { return holder_; }
  // The handle's own take: the holder keeps an empty endpoint. An empty handle gives an empty
  // endpoint.
  MessagePortEndpoint TakeEndpoint() const;

 private:
  friend void MakeSharedMessagePortEndpoint(MessagePortHandle* out, MessagePortEndpoint* endpoint);
  friend void ReleaseSharedMessagePortEndpoint(MessagePortHandle* handle);
  SharedMessagePortEndpoint* holder_ = nullptr;
};

// A new holder (count 1 in `out`, an earlier reference of `out` released) that takes the
// endpoint over; the argument is left empty and destroyed.
void MakeSharedMessagePortEndpoint(MessagePortHandle* out, MessagePortEndpoint* endpoint);
// Drops the handle's reference (the handle becomes null); the last one destroys the endpoint.
void ReleaseSharedMessagePortEndpoint(MessagePortHandle* handle);
// Under the holder's lock, moves the endpoint out.
MessagePortEndpoint TakeMessagePortEndpointFromHolder(const MessagePortHandle& handle);
// One endpoint per handle, in order; the holders are left empty, the handles kept.
std::vector<MessagePortEndpoint> EndpointsFromPortHandles(const std::vector<MessagePortHandle>& handles);
// One new holder per endpoint, in order; the endpoints are consumed.
std::vector<MessagePortHandle> PortHandlesFromEndpoints(std::vector<MessagePortEndpoint> endpoints);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_MESSAGING_MESSAGE_PORT_H_
