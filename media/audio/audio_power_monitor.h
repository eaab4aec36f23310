// Loudness of a stream measured on the audio thread and read from any other: a weighted moving
// average of signal power over the channels, in dBFS, and a sticky clip flag.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_POWER_MONITOR_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_POWER_MONITOR_H_

#include <mutex>
#include <utility>

#include "base/time/time.h"
#include "media/audio/audio_sample_bus.h"

namespace media {

class AudioPowerMonitor {
 public:
  // Readings of power below kMinPower report kFloorDbfs.
  static constexpr float kFloorDbfs = -100.0f;
  static constexpr float kMinPower = 1e-10f;

  AudioPowerMonitor(int sample_rate, base::TimeDelta time_constant);

  // On the audio thread: folds the first `frames` frames of `bus` into the average. Never waits
  // for a reader.
  void Scan(const AudioSampleBus& bus, int frames);
  // {dBFS, clipped since the last read}.
  std::pair<float, bool> ReadCurrentPowerAndClip();

 private:
  const float sample_weight_;
  float average_power_ = 0.0f;
  bool has_clipped_ = false;
  std::mutex reading_lock_;
  float power_reading_ = 0.0f;
  bool clipped_reading_ = false;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_POWER_MONITOR_H_
