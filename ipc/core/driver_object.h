// Objects of the system-call layer that travel through message pipes inside routing-layer boxes,
// and the owned descriptor they are built on.
#ifndef BRONTILE_IPC_CORE_DRIVER_OBJECT_H_
#define BRONTILE_IPC_CORE_DRIVER_OBJECT_H_

#include <cstdint>
#include <utility>

#include "ipc/core/routing/ref.h"
#include "ipc/core/routing/types.h"

namespace ipc::core {

using routing::Ref;
using IpcHandle = uint64_t;

// Result codes of every system call.
using routing::Result;
using routing::kOk;
using routing::kInvalidArgument;
using routing::kNotFound;
using routing::kAlreadyExists;
using routing::kResourceExhausted;
using routing::kFailedPrecondition;
using routing::kOutOfRange;
using routing::kUnimplemented;
using routing::kBusy;
using routing::kShouldWait;

// One owned file descriptor; -1 when empty.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~ScopedFd() { reset(); }

  bool is_valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // A second descriptor for the same open file (close-on-exec); empty on failure.
  ScopedFd Duplicate() const;

 private:
  int fd_ = -1;
};

// Base of every object the core boxes. A driver handle (what the routing layer's driver table
// takes and returns) is the address of a DriverObject and owns one reference.
class DriverObject : public routing::RefCounted {
 public:
  enum Kind : uint32_t {
    kTransport = 0,
    kSharedBuffer = 1,
    kSharedBufferMapping = 2,
    kWrappedPlatformHandle = 4,
    kDataPipeEnd = 5,
    kInvitation = 7,
  };

  Kind kind() const { return kind_; }

  // Hands one reference to the caller as a driver handle.
  static uint64_t ToHandle(Ref<DriverObject> object) {
    return reinterpret_cast<uintptr_t>(object.release());
  }
  // The object a driver handle names, without taking its reference; null for 0.
  static DriverObject* FromHandle(uint64_t handle) {
    return reinterpret_cast<DriverObject*>(handle);
  }

 protected:
  explicit DriverObject(Kind kind) : kind_(kind) {}

 private:
  const Kind kind_;
};

// Kind 4: one owned descriptor.
class WrappedPlatformHandle : public DriverObject {
 public:
  explicit WrappedPlatformHandle(ScopedFd fd)
      : DriverObject(kWrappedPlatformHandle), fd_(std::move(fd)) {}
  ScopedFd& fd() { return fd_; }
  ScopedFd TakeFd() { return std::move(fd_); }

 private:
  ScopedFd fd_;
};

// The routing-layer box that `handle` names holds a driver object: that object (no reference
// taken), else null. Portals, empty handles and other boxes give null.
DriverObject* UnboxDriverObject(IpcHandle handle);
// Boxes `object` on the process's node; the box owns the reference. 0 when no node exists.
IpcHandle BoxDriverObject(Ref<DriverObject> object);
// True when `handle` names a routing-layer portal.
bool IsPortalHandle(IpcHandle handle);

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_DRIVER_OBJECT_H_
