/*
 * Folds each channel's samples into one moving average of power and publishes it for readers. Scan
 * works on average_power_ and has_clipped_ without a lock, then copies them under reading_lock_ to
 * the pair that ReadCurrentPowerAndClip answers from.
 */
#include "media/audio/audio_power_monitor.h"

#include <algorithm>
#include <cmath>

#include "media/audio/vector_math.h"

namespace media {

namespace {
float SampleWeight(int sample_rate, base::TimeDelta time_constant) {
  // At 48000 Hz and 10 ms, 480 samples give a weight of about 0.0021; a zero time constant gives
  // 1.
  const double samples = std::max(1, sample_rate) * time_constant.InSecondsF();
  return static_cast<float>(samples > 0 ? 1.0 - std::exp(-1.0 / samples) : 1.0);
}
}  // namespace

AudioPowerMonitor::AudioPowerMonitor(int sample_rate, base::TimeDelta time_constant)
    : sample_weight_(SampleWeight(sample_rate, time_constant)) {}

void AudioPowerMonitor::Scan(const AudioSampleBus& bus, int frames) {
  const int channels = bus.channels();
  if (frames <= 0 || channels <= 0) return;
  frames = std::min(frames, bus.frames());
  float sum = 0.0f;
  for (int c = 0; c < channels; ++c) {
    const auto [average, peak] =
        vector_math::EwmaAndMaxPower(average_power_, bus.channel(c), frames, sample_weight_);
    if (!std::isfinite(average)) {
      sum += average_power_;  // bad data leaves this channel's share as it was
    } else {
      sum += average;
      if (peak > 1.0f) has_clipped_ = true;
    }
  }
  average_power_ = std::clamp(sum / channels, 0.0f, 1.0f);
  // Only tried, so a reader cannot stall the audio thread. has_clipped_ is kept until a scan gets
  // the lock, so no clip is lost.
  std::unique_lock<std::mutex> hold(reading_lock_, std::try_to_lock);
  if (!hold.owns_lock()) return;  // the next scan publishes
  power_reading_ = average_power_;
  if (has_clipped_) {
    clipped_reading_ = true;
    has_clipped_ = false;
  }
}

std::pair<float, bool> AudioPowerMonitor::ReadCurrentPowerAndClip() {
  std::lock_guard<std::mutex> hold(reading_lock_);
  const float dbfs = power_reading_ < kMinPower ? kFloorDbfs : 10.0f * std::log10(power_reading_);
  const bool clipped = clipped_reading_;
  clipped_reading_ = false;
  return {dbfs, clipped};
}

}  // namespace media
