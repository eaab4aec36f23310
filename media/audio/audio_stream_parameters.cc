/*
 * Builds, validates, measures and describes the parameters of an audio stream, and keeps running
 * glitch totals. Fields are public and can be changed after construction, so IsValid judges their
 * current values, while the duration and size helpers guard themselves and answer 0 for unusable
 * input. Glitches are added into one summary until it is taken, which starts the next total from
 * zero.
 */
#include "media/audio/audio_stream_parameters.h"

#include <limits>
#include <sstream>

namespace media {

// Nothing is checked here; effects, points and latency_tag keep their defaults.
AudioStreamParameters::AudioStreamParameters(AudioStreamFormat format, ChannelLayout layout,
                                             int sample_rate, int frames_per_buffer,
                                             std::optional<AudioHardwareCapabilities> capabilities)
    : format(format),
      channel_layout(layout),
      channels(ChannelLayoutChannelCount(layout)),
      sample_rate(sample_rate),
      frames_per_buffer(frames_per_buffer),
      hardware_capabilities(capabilities) {}

bool AudioStreamParameters::IsValid() const {
  if (channels <= 0 || channels > kMaxChannels) return false;
  if (channel_layout == ChannelLayout::kNone) return false;
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) return false;
  if (frames_per_buffer <= 0 || frames_per_buffer > kMaxFramesPerBuffer) return false;
  // The enum can hold any int32_t value, so the range is tested on the number; a format added
  // after 6 is rejected until this bound is raised.
  if (static_cast<int32_t>(format) < 0 || static_cast<int32_t>(format) > 6) return false;
  // Discrete and unsupported layouts imply no fixed count, so any count in range passes. Otherwise
  // the two must agree: stereo with channels set to 1 fails.
  if (channel_layout != ChannelLayout::kDiscrete &&
      channel_layout != ChannelLayout::kUnsupported &&
      ChannelLayoutChannelCount(channel_layout) != channels)
    return false;
  return true;
}

std::string AudioStreamParameters::Describe() const {
  std::ostringstream out;
  out << "format: " << static_cast<int>(format) << ", channel_layout: "
      << ChannelLayoutName(channel_layout) << ", channels: " << channels
      << ", sample_rate: " << sample_rate << ", frames_per_buffer: " << frames_per_buffer
      << ", effects: " << effects;
  if (hardware_capabilities)
    out << ", hardware_capabilities: {" << hardware_capabilities->min_frames_per_buffer << ", "
        << hardware_capabilities->max_frames_per_buffer << "}";
  return out.str();
}

int64_t AudioStreamParameters::BufferDurationUs() const {
  if (sample_rate <= 0) return 0;
  // Widened before multiplying, since 480 * 1000000 already exceeds 32 bits. The division
  // truncates: 1024 frames at 44100 Hz give 23219.
  return static_cast<int64_t>(frames_per_buffer) * 1000000 / sample_rate;
}

uint64_t AudioStreamParameters::BytesPerBuffer(int bytes_per_sample) const {
  // A negative factor would become a huge number in the unsigned product below.
  if (channels <= 0 || frames_per_buffer <= 0 || bytes_per_sample <= 0) return 0;
  return static_cast<uint64_t>(frames_per_buffer) * static_cast<uint64_t>(channels) *
         static_cast<uint64_t>(bytes_per_sample);
}

int64_t TwoBufferDelayUs(const AudioStreamParameters& params) {
  if (params.sample_rate <= 0) return 0;
  // Doubled before the division, so only one truncation occurs: 1024 frames at 44100 Hz give
  // 46439, not 2 * 23219 = 46438.
  return static_cast<int64_t>(params.frames_per_buffer) * 2 * 1000000 / params.sample_rate;
}

void AddAudioGlitchSummary(AudioGlitchSummary& summary, const AudioGlitchSummary& other) {
  int64_t sum = 0;
  // A sum overflows only when both terms have the same sign, so the sign of `other` alone tells
  // which bound was crossed.
  if (__builtin_add_overflow(summary.duration_us, other.duration_us, &sum))
    sum = other.duration_us > 0 ? std::numeric_limits<int64_t>::max()
                                : std::numeric_limits<int64_t>::min();
  summary.duration_us = sum;
  summary.count += other.count;
}

void TakeAudioGlitchSummary(AudioGlitchSummary& summary, AudioGlitchSummary& out) {
  // The copy must come before the reset, or the total would be lost.
  out = summary;
  summary = AudioGlitchSummary();
}

std::string DescribeAudioSinkDeviceInfo(const AudioSinkDeviceInfo& info) {
  std::ostringstream out;
  out << "device_id: " << info.device_id << " device_status: " << info.device_status
      << " output_params: [ " << info.output_params.Describe() << " ]";
  return out.str();
}

}  // namespace media
