/*
 * Queues functions from other threads under a mutex and wakes a poll loop through an eventfd, so
 * that they run on the thread that serves the bus. Each pass of the loop first lets sd-bus process
 * what it has, then sleeps until bus traffic, sd-bus's deadline or a wake-up.
 */
#include "platform/notifications/bus_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace platform {

BusRequests::BusRequests() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BusRequests::~BusRequests() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

void BusRequests::Post(std::function<void()> request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof(one));
}

void BusRequests::PostStop() {
  Post([this] { stopping_ = true; });
}

bool BusRequests::Run(sd_bus* bus, const BusLoopCalls& calls) {
  pollfd fds[2] = {{calls.get_fd(bus), 0, 0}, {wake_fd_, POLLIN, 0}};
  while (!stopping_) {
    int r;
    while ((r = calls.process(bus, nullptr)) > 0) {
    }
    if (r < 0) return false;
    const int events = calls.get_events(bus);
    fds[0].events = static_cast<short>(events < 0 ? 0 : events);
    uint64_t until = UINT64_MAX;
    int timeout = -1;
    if (calls.get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
      // Rounded up, so that poll does not time out before the deadline: 1500 microseconds left
      // give 2 ms, where 1 ms would be early.
      timeout = until <= now_us ? 0 : static_cast<int>((until - now_us + 999) / 1000);
    }
    if (poll(fds, 2, timeout) < 0) continue;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof(count));
      std::deque<std::function<void()>> work;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out so that the requests run unlocked and may call Post themselves.
        work.swap(requests_);
      }
      for (auto& request : work) request();
    }
  }
  return true;
}

}  // namespace platform
