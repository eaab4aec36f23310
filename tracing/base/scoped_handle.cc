/*
 * Closes descriptors when their holder is reassigned or destroyed. Moves and destructors all go
 * through the two Reset functions, and release empties the source first, so one descriptor never
 * has two holders after a move.
 */
#include "tracing/base/scoped_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include "tracing/base/fatal.h"

namespace tracing {

ScopedPlatformHandle& ScopedPlatformHandle::operator=(ScopedPlatformHandle&& other) noexcept {
  // On self-move, release would empty the holder and Reset would then store the value back without
  // closing it; the test skips that round trip.
  if (this != &other)
    ResetScopedPlatformHandle(*this, other.release());
  return *this;
}

ScopedPlatformHandle::~ScopedPlatformHandle() { ResetScopedPlatformHandle(*this, 0); }

PlatformHandle ScopedPlatformHandle::release() {
  PlatformHandle handle = handle_;
  handle_ = 0;
  return handle;
}

void ResetScopedPlatformHandle(ScopedPlatformHandle& holder, PlatformHandle handle) {
  if (ScopedPlatformHandle::IsValidValue(holder.handle_)) {
    int result = close(holder.handle_);
    // handle_ still has the old value here, so the message can name it.
    TRACING_CHECK(result == 0) << "closing system handle " << holder.handle_;
  }
  holder.handle_ = handle;
}

ScopedPlatformHandle AdoptDescriptorAsHandle(int fd) {
  if (!ScopedPlatformHandle::IsValidValue(fd)) {
    // The minimum of 3 keeps the duplicate clear of the standard streams 0 to 2, and the new
    // descriptor closes on exec.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    TRACING_CHECK(moved >= 0) << "duplicating descriptor " << fd;
    close(fd);
    fd = moved;
  }
  return ScopedPlatformHandle(fd);
}

ScopedFileDescriptor& ScopedFileDescriptor::operator=(ScopedFileDescriptor&& other) noexcept {
  if (this != &other)
    ResetScopedFileDescriptor(*this, other.release());
  return *this;
}

ScopedFileDescriptor::~ScopedFileDescriptor() { ResetScopedFileDescriptor(*this, -1); }

int ScopedFileDescriptor::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void ResetScopedFileDescriptor(ScopedFileDescriptor& holder, int fd) {
  // Unlike in the handle holder, 0 is an ordinary descriptor here and gets closed.
  if (holder.fd_ != -1) {
    int result = close(holder.fd_);
    TRACING_CHECK(result == 0) << "closing file descriptor " << holder.fd_;
  }
  holder.fd_ = fd;
}

}  // namespace tracing
