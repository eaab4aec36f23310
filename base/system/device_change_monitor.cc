/*
 * Keeps one process-wide monitor that passes device changes to registered observers. The
 * constructor claims the global pointer and the destructor releases it. Each entry pairs an
 * observer with the runner current when it was added and a shared flag that posted notifications
 * check before calling.
 */
#include "base/system/device_change_monitor.h"

#include <algorithm>
#include <atomic>

#include "base/logging.h"

namespace base {
namespace {
std::atomic<DeviceChangeMonitor*> g_monitor{nullptr};
}

DeviceChangeMonitor::DeviceChangeMonitor() {
  DeviceChangeMonitor* expected = nullptr;
  CHECK(g_monitor.compare_exchange_strong(expected, this)) << "a second device change monitor";
}

DeviceChangeMonitor::~DeviceChangeMonitor() {
  g_monitor.store(nullptr);
  std::lock_guard lock(mutex_);
  for (Entry& entry : observers_) *entry.alive = false;
}

DeviceChangeMonitor* DeviceChangeMonitor::Get() { return g_monitor.load(); }

void DeviceChangeMonitor::NotifyDevicesChanged(DeviceKind kind) {
  std::vector<Entry> observers;
  {
    // Copied so that no lock is held during the calls below: an observer called directly may add
    // or remove observers, which takes this non-recursive mutex again.
    std::lock_guard lock(mutex_);
    observers = observers_;
  }
  for (const Entry& entry : observers) {
    if (!entry.runner) {
      entry.observer->OnDevicesChanged(kind);
      continue;
    }
    entry.runner->PostTask(SourceLocation::Current(),
                           BindOnce(
                               [](Observer* observer, std::shared_ptr<std::atomic<bool>> alive, DeviceKind k) {
                                 if (*alive) observer->OnDevicesChanged(k);
                               },
                               entry.observer, entry.alive, kind));
  }
}

void DeviceChangeMonitor::AddObserver(Observer* observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back({observer, GetCurrentSequencedTaskRunner(), std::make_shared<std::atomic<bool>>(true)});
}

void DeviceChangeMonitor::RemoveObserver(Observer* observer) {
  std::lock_guard lock(mutex_);
  // Notifications already posted hold the same flag, so clearing it stops them too; erasing the
  // entry alone would reach only later changes. An observer added twice has both entries removed.
  for (Entry& entry : observers_)
    if (entry.observer == observer) *entry.alive = false;
  std::erase_if(observers_, [observer](const Entry& e) { return e.observer == observer; });
}

}  // namespace base
