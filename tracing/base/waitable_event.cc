/*
 * Keeps the signal in the counter of a non-blocking eventfd: notifying adds one, clearing reads
 * the counter back to zero, and waiting polls the descriptor without consuming anything, so a
 * signal lasts until it is cleared.
 */
#include "tracing/base/waitable_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tracing/base/fatal.h"

namespace tracing {

WaitableEvent::WaitableEvent() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  TRACING_CHECK(fd >= 0) << "eventfd";
  fd_ = AdoptDescriptorAsHandle(fd);
}

void WaitableEvent::Notify() {
  uint64_t one = 1;
  ssize_t written;
  do {
    written = write(fd_.get(), &one, sizeof(one));
  } while (written < 0 && errno == EINTR);
  // EAGAIN means that the counter is already at its maximum: the event is signalled anyway.
  TRACING_CHECK(written == sizeof(one) || errno == EAGAIN) << "signalling an event";
}

void WaitableEvent::Clear() {
  uint64_t value;
  ssize_t got;
  do {
    got = read(fd_.get(), &value, sizeof(value));
  } while (got < 0 && errno == EINTR);
  // EAGAIN means that the counter was already zero: clearing an unsignalled event changes nothing.
  TRACING_CHECK(got == sizeof(value) || errno == EAGAIN) << "clearing an event";
}

bool WaitableEvent::Wait(int timeout_ms) const {
  pollfd entry{fd_.get(), POLLIN, 0};
  int result;
  do {
    result = poll(&entry, 1, timeout_ms);
  } while (result < 0 && errno == EINTR);
  TRACING_CHECK(result >= 0) << "waiting for an event";
  // poll gives 0 on a timeout and 1 when the entry is ready.
  return result > 0;
}

}  // namespace tracing
