// Owning holders of operating-system handles and C-runtime file descriptors.
#ifndef BRONTILE_TRACING_BASE_SCOPED_HANDLE_H_
#define BRONTILE_TRACING_BASE_SCOPED_HANDLE_H_

#include <cstdint>

namespace tracing {

// A system handle that a task runner can wait on: on this platform a file descriptor that becomes
// readable when the handle is signalled (an eventfd, a timerfd, a socket).
using PlatformHandle = int;

// Owns one system handle. Both 0 and the all-ones value (-1) mean that no handle is held; any other
// value is closed when replaced or destroyed.
class ScopedPlatformHandle {
 public:
  ScopedPlatformHandle() = default;
  explicit ScopedPlatformHandle(PlatformHandle handle) : handle_(handle) {}
  ScopedPlatformHandle(ScopedPlatformHandle&& other) noexcept : handle_(other.release()) {}
  ScopedPlatformHandle& operator=(ScopedPlatformHandle&& other) noexcept;
  ScopedPlatformHandle(const ScopedPlatformHandle&) = delete;
  ScopedPlatformHandle& operator=(const ScopedPlatformHandle&) = delete;
  ~ScopedPlatformHandle();

  static bool IsValidValue(PlatformHandle handle) { return handle != 0 && handle != -1; }

  bool is_valid() const { return IsValidValue(handle_); }
  explicit operator bool() const { return is_valid(); }
  PlatformHandle get() const { return handle_; }
  // Gives up ownership without closing.
  PlatformHandle release();

 private:
  friend void ResetScopedPlatformHandle(ScopedPlatformHandle& holder, PlatformHandle handle);
  PlatformHandle handle_ = 0;
};

// Closes the held handle when it is valid (a failing close ends the process), then holds `handle`.
void ResetScopedPlatformHandle(ScopedPlatformHandle& holder, PlatformHandle handle = 0);

// A descriptor just made (an eventfd, a timerfd: not -1) as an owned handle. Descriptor 0 reads as
// "no handle", so it is moved elsewhere first; a failed move ends the process.
ScopedPlatformHandle AdoptDescriptorAsHandle(int fd);

// Owns one C-runtime file descriptor; -1 means that none is held.
class ScopedFileDescriptor {
 public:
  ScopedFileDescriptor() = default;
  explicit ScopedFileDescriptor(int fd) : fd_(fd) {}
  ScopedFileDescriptor(ScopedFileDescriptor&& other) noexcept : fd_(other.release()) {}
  ScopedFileDescriptor& operator=(ScopedFileDescriptor&& other) noexcept;
  ScopedFileDescriptor(const ScopedFileDescriptor&) = delete;
  ScopedFileDescriptor& operator=(const ScopedFileDescriptor&) = delete;
  ~ScopedFileDescriptor();

  bool is_valid() const { return fd_ != -1; }
  explicit operator bool() const { return is_valid(); }
  int get() const { return fd_; }
  int release();

 private:
  friend void ResetScopedFileDescriptor(ScopedFileDescriptor& holder, int fd);
  int fd_ = -1;
};

// Closes the held descriptor when it is not -1 (a failing close ends the process), then holds `fd`.
void ResetScopedFileDescriptor(ScopedFileDescriptor& holder, int fd = -1);

}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_SCOPED_HANDLE_H_
