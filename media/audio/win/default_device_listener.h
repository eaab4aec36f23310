// Hears the platform's default-device changes: every change for console or communications use
// reaches the process's device-change monitor, and a render change also runs the listener's
// callback, except a repeat of the same device within 250 ms.
#ifndef BRONTILE_MEDIA_AUDIO_WIN_DEFAULT_DEVICE_LISTENER_H_
#define BRONTILE_MEDIA_AUDIO_WIN_DEFAULT_DEVICE_LISTENER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "media/audio/audio_thread.h"
#include "media/audio/win/core_audio_util.h"
#include "platform/audio/platform_audio.h"

namespace media {

// A repeat of the same render device within this is not passed on.
inline constexpr int64_t kDeviceChangeRepeatWindowUs = 250'000;

class DefaultDeviceChangeListener : public platform::AudioEndpointsObserver {
 public:
  // Registers with the endpoints' notifications when the enumerator can be had.
  explicit DefaultDeviceChangeListener(base::RepeatingClosure callback, AudioTickClock clock = nullptr);
  ~DefaultDeviceChangeListener() override;
  DefaultDeviceChangeListener(const DefaultDeviceChangeListener&) = delete;
  DefaultDeviceChangeListener& operator=(const DefaultDeviceChangeListener&) = delete;

  // On a platform thread. The flow and role as the platform numbers them (render 0, capture 1,
  // all 2; console 0, multimedia 1, communications 2); a null id is an empty one. Always 0.
  int32_t OnDefaultDeviceChanged(int32_t flow, int32_t role, const char* device_id);
  bool registered() const { return endpoints_ != nullptr; }

  // platform::AudioEndpointsObserver
  void OnDefaultDeviceChanged(platform::AudioFlow flow, platform::AudioRole role, const std::string& id) override;

 private:
  base::RepeatingClosure callback_;
  platform::AudioEndpoints* endpoints_ = nullptr;
  // The last render change passed on; platform threads change them, under the lock.
  std::mutex lock_;
  int64_t last_change_time_us_ = 0;
  std::string last_device_id_;
  AudioTickClock clock_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_WIN_DEFAULT_DEVICE_LISTENER_H_
