// The process's monitor of device changes: code that learns that devices of some kind changed
// (audio endpoints, video capture devices) tells it, and observers hear of it on their own
// sequences. The monitor exists only once something creates it.
#ifndef BRONTILE_BASE_SYSTEM_DEVICE_CHANGE_MONITOR_H_
#define BRONTILE_BASE_SYSTEM_DEVICE_CHANGE_MONITOR_H_

#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/task/task_runner.h"

namespace base {

enum class DeviceKind : int32_t { kAudio = 0, kVideoCapture = 1, kUnknown = 2 };

class DeviceChangeMonitor {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnDevicesChanged(DeviceKind kind) = 0;
  };

  // Becomes the process's monitor until it is destroyed.
  DeviceChangeMonitor();
  ~DeviceChangeMonitor();
  DeviceChangeMonitor(const DeviceChangeMonitor&) = delete;
  DeviceChangeMonitor& operator=(const DeviceChangeMonitor&) = delete;

  // Null when none exists.
  static DeviceChangeMonitor* Get();

  // From any thread: each observer is told on the sequence it was added on (at once when it has
  // none).
  void NotifyDevicesChanged(DeviceKind kind);
  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

 private:
  struct Entry {
    Observer* observer;
    std::shared_ptr<SequencedTaskRunner> runner;
    std::shared_ptr<std::atomic<bool>> alive;
  };
  std::mutex mutex_;
  std::vector<Entry> observers_;
};

}  // namespace base

#endif  // BRONTILE_BASE_SYSTEM_DEVICE_CHANGE_MONITOR_H_
