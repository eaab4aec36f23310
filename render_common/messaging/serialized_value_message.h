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

#include "base/task/task_runner.h"
#include "ipc/bindings/render/bindings.h"
#include "render_common/messaging/message_port.h"

namespace render_common {

// Bytes that grow without being zero-filled first: a serialiser writes every byte it asks for.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using MessageBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// A read-only view of encoded bytes; the length word comes first.
struct EncodedMessageView {
  uint64_t length = 0;
  const uint8_t* data = nullptr;
};

// An unbound remote of an interface: a pipe end and the interface version. Owned: destroying
// it closes the pipe.
struct UnboundRemote {
  UnboundRemote() = default;
  explicit UnboundRemote(IpcHandle handle, uint32_t version = 0) : handle(handle), version(version) {}
  UnboundRemote(UnboundRemote&& other) noexcept
      : handle(std::exchange(other.handle, 0)), version(std::exchange(other.version, 0)) {}
  UnboundRemote& operator=(UnboundRemote&& other) noexcept;
  UnboundRemote(const UnboundRemote&) = delete;
  UnboundRemote& operator=(const UnboundRemote&) = delete;
  ~UnboundRemote() { reset(); }

  bool is_valid() const { return handle != 0; }
  IpcHandle release() {
    version = 0;
    return std::exchange(handle, 0);
  }
  void reset();

  IpcHandle handle = 0;
  uint32_t version = 0;
};

// The calling side of the blob interface over a bound remote's pipe: it writes the interface's
// messages; replies are checked with the response validators of the interface's table.
class BlobProxy {
 public:
  BlobProxy(IpcHandle pipe, const ipc::bindings::InterfaceInfo* info) : pipe_(pipe), info_(info) {}
  // Sends Attach (no reply) with the receiving end of a new pipe; the argument is emptied. False
  // when the pipe refused it.
  bool Attach(UnboundRemote* receiver);
  const ipc::bindings::InterfaceInfo* info() const { return info_; }

 private:
  IpcHandle pipe_;  // the remote's
  const ipc::bindings::InterfaceInfo* info_;
};

// A bound remote of the blob interface: its pipe, the task runner its replies would run on, and
// the proxy (made on first use).
class BlobRemote {
 public:
  BlobRemote() = default;
  bool is_bound() const { return pipe_.is_valid(); }
  base::SequencedTaskRunner* task_runner() const { return task_runner_.get(); }
  // The pipe back as an unbound remote; the proxy and the task runner go.
  UnboundRemote Unbind();

 private:
  friend void BindBlobRemote(BlobRemote* remote, UnboundRemote* unbound,
                             std::shared_ptr<base::SequencedTaskRunner> task_runner);
  friend BlobProxy* EnsureBlobProxy(BlobRemote* remote);
  UnboundRemote pipe_;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  std::unique_ptr<BlobProxy> proxy_;
};
// Binds `unbound` (emptied) with the task runner (null: the current sequence's, when used); an
// unset handle leaves the remote unbound and drops the task runner.
void BindBlobRemote(BlobRemote* remote, UnboundRemote* unbound,
                    std::shared_ptr<base::SequencedTaskRunner> task_runner = nullptr);
// The proxy of a bound remote, made once with the blob interface's table (its response
// validators); null for an unbound remote.
BlobProxy* EnsureBlobProxy(BlobRemote* remote);
bool SendBlobAttach(BlobProxy* proxy, UnboundRemote* receiver);

struct SerializedBlobEntry {
  SerializedBlobEntry(std::string identifier, std::string type, uint64_t size, UnboundRemote remote)
      : identifier(std::move(identifier)), type(std::move(type)), size(size), remote(std::move(remote)) {}
  ~SerializedBlobEntry();

  std::string identifier;
  std::string type;
  uint64_t size = 0;
  UnboundRemote remote;
};
// The remote, then the type text, then the identifier text.
void DestroyTwoStringsAndObject(SerializedBlobEntry* entry);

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
// A copy that shares the source's bytes (which must outlive it): each blob and endpoint is
// cloned onto a new pipe, the source keeps working ones. Origin, carried values and the lock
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
