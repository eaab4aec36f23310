// Entries coming and going in one sysfs folder (devices plugged and unplugged), for the sysfs
// back ends of the device managers.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_SYSFS_FOLDER_WATCH_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_SYSFS_FOLDER_WATCH_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/functional/callback.h"
#include "base/task/timer.h"

namespace engine {

// While it has watchers, looks at an inotify descriptor on the folder every kCheckMs and runs
// `on_change` when something moved. Without inotify it never runs it.
class SysfsFolderWatch {
 public:
  static constexpr int64_t kCheckMs = 100;

  SysfsFolderWatch(const std::filesystem::path& folder, base::RepeatingClosure on_change);
  ~SysfsFolderWatch();
  SysfsFolderWatch(const SysfsFolderWatch&) = delete;
  SysfsFolderWatch& operator=(const SysfsFolderWatch&) = delete;

  // The first watcher starts the checks, the last one gone stops them.
  void AddWatcher();
  void RemoveWatcher();

 private:
  void Check();

  int inotify_fd_ = -1;
  size_t watchers_ = 0;
  base::RepeatingClosure on_change_;
  base::RepeatingTimer timer_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_SYSFS_FOLDER_WATCH_H_
