/*
 * Drains an inotify descriptor from a timer that runs only while there are watchers, and calls the
 * callback at most once per check, however many events came in.
 */
#include "engine/browser/device/sysfs_folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <utility>

namespace engine {

SysfsFolderWatch::SysfsFolderWatch(const std::filesystem::path& folder, base::RepeatingClosure on_change)
    : on_change_(std::move(on_change)) {
  // Nonblocking mode lets the read loop in Check end when the queue is empty instead of stalling
  // the thread.
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ >= 0)
    inotify_add_watch(inotify_fd_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
}

SysfsFolderWatch::~SysfsFolderWatch() {
  if (inotify_fd_ >= 0) close(inotify_fd_);
}

void SysfsFolderWatch::AddWatcher() {
  if (watchers_++ == 0 && inotify_fd_ >= 0) {
    timer_.Start(base::SourceLocation::Current(), base::Milliseconds(kCheckMs),
                 base::BindRepeating([](SysfsFolderWatch* self) { self->Check(); }, this));
  }
}

void SysfsFolderWatch::RemoveWatcher() {
  // Events go on queuing while the timer is stopped; the first check after a new watcher finds
  // them.
  if (watchers_ > 0 && --watchers_ == 0) timer_.Stop();
}

void SysfsFolderWatch::Check() {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  while (read(inotify_fd_, buffer, sizeof(buffer)) > 0) changed = true;
  if (changed) on_change_.Run();
}

}  // namespace engine
