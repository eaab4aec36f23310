// The move-only holders of endpoints not yet bound: a pending remote (a pipe end with the
// interface version), a pending receiver (a pipe end) and an associated endpoint. Destroying a
// holder that still owns its end closes it. With them, binding a remote's pipe to an endpoint of
// its interface and giving the pipe back, and a fresh pipe as a remote and its receiver.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_PENDING_ENDPOINTS_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_PENDING_ENDPOINTS_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/task/task_runner.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

// How the holders close a pipe end: the core's Close unless a test installs a counting one
// (null restores the core's).
using PendingHandleCloser = void (*)(IpcHandle handle);
void SetPendingHandleCloserForTesting(PendingHandleCloser closer);
void ClosePendingHandle(IpcHandle handle);

// A pending remote: the calling end of a pipe and the interface version it speaks.
struct UnboundRemote {
  UnboundRemote() = default;
  explicit UnboundRemote(IpcHandle handle, uint32_t version = 0) : handle(handle), version(version) {}
  UnboundRemote(UnboundRemote&& other) noexcept
      : handle(std::exchange(other.handle, 0)), version(std::exchange(other.version, 0)) {}
  UnboundRemote& operator=(UnboundRemote&& other) noexcept {
    if (this != &other) {
      reset();
      handle = std::exchange(other.handle, 0);
      version = std::exchange(other.version, 0);
    }
    return *this;
  }
  UnboundRemote(const UnboundRemote&) = delete;
  UnboundRemote& operator=(const UnboundRemote&) = delete;
  ~UnboundRemote() { reset(); }

  bool is_valid() const { return handle != 0; }
  IpcHandle release() {
    version = 0;
    return std::exchange(handle, 0);
  }
  void reset() {
    ClosePendingHandle(std::exchange(handle, 0));
    version = 0;
  }
  // Records compare holders by presence and version: handles differ across processes.
  bool operator==(const UnboundRemote& other) const {
    return is_valid() == other.is_valid() && version == other.version;
  }

  IpcHandle handle = 0;
  uint32_t version = 0;
};

// A pending receiver: the receiving end of a pipe.
struct UnboundReceiver {
  UnboundReceiver() = default;
  explicit UnboundReceiver(IpcHandle handle) : handle(handle) {}
  UnboundReceiver(UnboundReceiver&& other) noexcept : handle(std::exchange(other.handle, 0)) {}
  UnboundReceiver& operator=(UnboundReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      handle = std::exchange(other.handle, 0);
    }
    return *this;
  }
  UnboundReceiver(const UnboundReceiver&) = delete;
  UnboundReceiver& operator=(const UnboundReceiver&) = delete;
  ~UnboundReceiver() { reset(); }

  bool is_valid() const { return handle != 0; }
  IpcHandle release() { return std::exchange(handle, 0); }
  void reset() { ClosePendingHandle(std::exchange(handle, 0)); }
  bool operator==(const UnboundReceiver& other) const { return is_valid() == other.is_valid(); }

  IpcHandle handle = 0;
};

// An associated endpoint on the pipe a message came over, not yet bound. Destroying one still
// held binds it and closes it at once, so the peer learns it is gone.
class EndpointHandleValue {
 public:
  EndpointHandleValue() = default;
  explicit EndpointHandleValue(PendingAssociated associated) : associated_(std::move(associated)) {}
  EndpointHandleValue(EndpointHandleValue&&) noexcept = default;
  EndpointHandleValue& operator=(EndpointHandleValue&& other) noexcept {
    if (this != &other) {
      reset();
      associated_ = std::move(other.associated_);
    }
    return *this;
  }
  ~EndpointHandleValue() { reset(); }

  bool is_valid() const { return associated_.valid(); }
  PendingAssociated release() { return std::move(associated_); }
  void reset();
  bool operator==(const EndpointHandleValue& other) const { return is_valid() == other.is_valid(); }

 private:
  PendingAssociated associated_;
};

// An associated remote: the far end of an associated interface on the message's pipe and the
// interface version it speaks. Like EndpointHandleValue, an end still held when it is destroyed is
// closed.
struct UnboundAssociatedRemote {
  UnboundAssociatedRemote() = default;
  explicit UnboundAssociatedRemote(EndpointHandleValue endpoint, uint32_t version = 0)
      : endpoint(std::move(endpoint)), version(version) {}
  UnboundAssociatedRemote(UnboundAssociatedRemote&& other) noexcept
      : endpoint(std::move(other.endpoint)), version(std::exchange(other.version, 0)) {}
  UnboundAssociatedRemote& operator=(UnboundAssociatedRemote&& other) noexcept {
    if (this != &other) {
      endpoint = std::move(other.endpoint);
      version = std::exchange(other.version, 0);
    }
    return *this;
  }

  bool is_valid() const { return endpoint.is_valid(); }
  bool operator==(const UnboundAssociatedRemote& other) const {
    return is_valid() == other.is_valid() && version == other.version;
  }

  EndpointHandleValue endpoint;
  uint32_t version = 0;
};

// The holders in a message: the handle (and version) moves into the message's list and its index
// into the field at `field`; an empty holder writes 0xFFFFFFFF (and version 0).
void SerializeRemoteWithVersion(UnboundRemote* remote, Message* m, uint32_t field);
void SerializeReceiver(UnboundReceiver* receiver, Message* m, uint32_t field);
void SerializeAssociatedEndpoint(EndpointHandleValue* endpoint, Message* m, uint32_t field);
// {index into the message's associated list, version}; the holder is left empty.
void SerializeAssociatedRemoteWithVersion(UnboundAssociatedRemote* remote, Message* m, uint32_t field);
// Out of a message: the handle taken from the list (an empty field gives an empty holder). False
// for an index out of range or taken before, and, when `required`, for an empty field.
bool ReadRemoteWithVersion(const PayloadReader& r, uint64_t field, UnboundRemote* out, bool required);
bool TakeReceiverFromMessage(const PayloadReader& r, uint64_t field, UnboundReceiver* out, bool required);
bool ReadAssociatedEndpoint(const PayloadReader& r, uint64_t field, EndpointHandleValue* out,
                            bool required);
// The end with the version word at `field` + 4 (an empty field gives an empty holder, version 0).
bool ReadAssociatedRemoteWithVersion(const PayloadReader& r, uint64_t field, UnboundAssociatedRemote* out,
                                     bool required);

// An array of interface entries {8 + 8n, n; n x {u32 index, u32 version}}: the remotes move into
// the message (an empty one writes 0xFFFFFFFF), the array into `fragment`.
void SerializeRemoteArray(std::vector<UnboundRemote>* remotes, PayloadFragment* fragment);
// The array behind the pointer field at `field`: null clears the vector (closing the remotes it
// held). Otherwise the vector takes the wire count (new remotes empty, surplus ones closed) and
// each entry is read by ReadRemoteWithVersion, an unset one as an empty remote; false for an
// array past the message or an entry whose handle is out of range or taken before.
bool ReadRemoteArray(const PayloadReader& r, uint64_t field, std::vector<UnboundRemote>* out);

// A fresh pipe: `remote` gets the calling end, `receiver` the other. False (both left empty)
// when the core makes none.
bool CreateMessagePipe(UnboundRemote* remote, UnboundReceiver* receiver);

// The remote's pipe (emptied) as an endpoint of `info`'s interface that sends on `runner`'s
// sequence; it is not started: a caller that wants replies starts it with no receiver. Null for
// an empty remote.
std::shared_ptr<Endpoint> BindRemoteEndpoint(UnboundRemote* remote, const InterfaceInfo* info,
                                             std::shared_ptr<base::SequencedTaskRunner> runner);
// The pipe of an endpoint bound that way and never started, back as a pending remote with
// `version`; the endpoint is left closed. An empty remote for a started or associated endpoint,
// whose pipe closes with it.
UnboundRemote UnbindRemoteEndpoint(std::shared_ptr<Endpoint>* endpoint, uint32_t version);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_PENDING_ENDPOINTS_H_
