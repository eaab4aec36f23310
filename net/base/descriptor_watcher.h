// Readiness of file descriptors (sockets) without blocking the calling sequence: one process-wide
// epoll thread waits for every watched descriptor and posts each readiness to the sequence that
// started the watch, where the callback runs. The watch lasts until its controller is destroyed;
// after each run of the callback the descriptor is armed again, so a callback that leaves data
// unread is called again.
#ifndef BRONTILE_NET_BASE_DESCRIPTOR_WATCHER_H_
#define BRONTILE_NET_BASE_DESCRIPTOR_WATCHER_H_

#include <cstdint>
#include <memory>

#include "base/functional/callback.h"

namespace net {

class DescriptorWatcher {
 public:
  enum Mode : uint32_t { kReadable = 1, kWritable = 2 };

  class Controller {
   public:
    struct State;

    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    // Stops the watch; the callback never runs afterwards. Destroy on the watching sequence.
    ~Controller();

   private:
    friend class DescriptorWatcher;
    explicit Controller(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
  };

  // Watches `fd` (which stays open and owned by the caller for the watch's life) for `mode`; the
  // calling code must run on a sequence. Null when the descriptor cannot be watched.
  static std::unique_ptr<Controller> Watch(int fd, Mode mode, base::RepeatingClosure callback);
};

}  // namespace net

#endif  // BRONTILE_NET_BASE_DESCRIPTOR_WATCHER_H_
