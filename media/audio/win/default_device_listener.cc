/*
 * Observes the platform's endpoints for as long as the object lives and turns default-device
 * notifications into callback runs and monitor notices. The typed override converts its arguments
 * and hands over to the integer overload, where the filtering takes place.
 */
#include "media/audio/win/default_device_listener.h"

#include "base/system/device_change_monitor.h"
#include "media/base/media_time.h"

namespace media {

DefaultDeviceChangeListener::DefaultDeviceChangeListener(base::RepeatingClosure callback, AudioTickClock clock)
    : callback_(std::move(callback)), clock_(clock ? std::move(clock) : AudioTickClock([] { return base::TimeTicks::Now(); })) {
  if (std::optional<AudioDeviceEnumerator> enumerator = CreateDeviceEnumerator()) {
    endpoints_ = enumerator->endpoints;
    endpoints_->AddObserver(this);
  }
}

DefaultDeviceChangeListener::~DefaultDeviceChangeListener() {
  // Stops notifications from reaching a destroyed object.
  if (endpoints_) endpoints_->RemoveObserver(this);
}

void DefaultDeviceChangeListener::OnDefaultDeviceChanged(platform::AudioFlow flow, platform::AudioRole role,
                                                         const std::string& id) {
  OnDefaultDeviceChanged(static_cast<int32_t>(flow), static_cast<int32_t>(role), id.c_str());
}

int32_t DefaultDeviceChangeListener::OnDefaultDeviceChanged(int32_t flow, int32_t role, const char* device_id) {
  // The mask test admits roles 0 and 2; role 1 is dropped, as is flow 2.
  if ((flow != 0 && flow != 1) || (role & ~2) != 0) return 0;
  const std::string id = device_id ? device_id : "";
  const int64_t now = clock_().ToInternalValue();
  if (flow == 0) {
    bool run = true;
    {
      std::lock_guard lock(lock_);
      // A suppressed repeat does not restart the window: with the same id at 0, 200 and 300 ms,
      // the first and third run the callback.
      if (SaturatedAdd(now, -last_change_time_us_) <= kDeviceChangeRepeatWindowUs && id == last_device_id_) {
        run = false;
      } else {
        last_change_time_us_ = now;
        last_device_id_ = id;
      }
    }
    // Runs after the lock is released, so a callback that causes another notification cannot
    // deadlock.
    if (run && callback_) callback_.Run();
  }
  if (base::DeviceChangeMonitor* monitor = base::DeviceChangeMonitor::Get())
    monitor->NotifyDevicesChanged(base::DeviceKind::kAudio);
  return 0;
}

}  // namespace media
