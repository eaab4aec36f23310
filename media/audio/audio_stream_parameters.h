// The format of an audio stream between a client and the device side, the glitch summary that
// travels with each buffer, and the record answering an output-device query.
#ifndef BRONTILE_MEDIA_AUDIO_AUDIO_STREAM_PARAMETERS_H_
#define BRONTILE_MEDIA_AUDIO_AUDIO_STREAM_PARAMETERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/base/audio_format.h"

namespace media {

enum class AudioStreamFormat : int32_t {
  kFake = 0,
  kLinearPcm = 1,
  kLowLatencyPcm = 2,
  // Compressed streams passed through to the device.
  kBitstreamAc3 = 3,
  kBitstreamEac3 = 4,
  kBitstreamDts = 5,
  kBitstreamIec61937 = 6,
};

struct AudioHardwareCapabilities {
  int32_t min_frames_per_buffer = 0;
  int32_t max_frames_per_buffer = 0;
  int32_t bitstream_formats = 0;
  bool require_encapsulation = false;
  bool operator==(const AudioHardwareCapabilities&) const = default;
};

// One microphone position of a capture stream, in metres.
struct AudioPoint {
  float x = 0;
  float y = 0;
  float z = 0;
  bool operator==(const AudioPoint&) const = default;
};

struct AudioStreamParameters {
  AudioStreamFormat format = AudioStreamFormat::kLinearPcm;
  ChannelLayout channel_layout = ChannelLayout::kNone;
  int32_t channels = 0;
  int32_t sample_rate = 0;
  int32_t frames_per_buffer = 0;
  int32_t effects = 0;
  std::vector<AudioPoint> points;
  std::optional<AudioHardwareCapabilities> hardware_capabilities;
  int32_t latency_tag = 0;

  AudioStreamParameters() = default;
  // Channels follow the layout (stereo 2, mono 1, ...).
  AudioStreamParameters(AudioStreamFormat format, ChannelLayout layout, int sample_rate,
                        int frames_per_buffer,
                        std::optional<AudioHardwareCapabilities> capabilities = std::nullopt);

  bool IsValid() const;
  bool IsBitstreamFormat() const { return static_cast<int32_t>(format) > 2; }
  std::string Describe() const;
  // frames_per_buffer at sample_rate, in microseconds.
  int64_t BufferDurationUs() const;
  // Bytes of one buffer of samples of `bytes_per_sample`, all channels.
  uint64_t BytesPerBuffer(int bytes_per_sample) const;
  void Reset() { *this = AudioStreamParameters(); }
  bool operator==(const AudioStreamParameters&) const = default;

  static constexpr int32_t kMaxChannels = 32;
  static constexpr int32_t kMinSampleRate = 3000;
  static constexpr int32_t kMaxSampleRate = 768000;
  static constexpr int32_t kMaxFramesPerBuffer = 1 << 20;
};

// Twice the frames per buffer at the sample rate, in microseconds.
int64_t TwoBufferDelayUs(const AudioStreamParameters& params);

// Total glitch time and count since the last take. All zero means no glitch.
struct AudioGlitchSummary {
  int64_t duration_us = 0;
  int32_t count = 0;
  bool operator==(const AudioGlitchSummary&) const = default;
};
// Adds `other` into `summary`; durations saturate at the 64-bit bounds.
void AddAudioGlitchSummary(AudioGlitchSummary& summary, const AudioGlitchSummary& other);
// Moves `summary` into `out` and leaves `summary` zero.
void TakeAudioGlitchSummary(AudioGlitchSummary& summary, AudioGlitchSummary& out);

struct AudioSinkDeviceInfo {
  std::string device_id;
  int32_t device_status = 0;
  AudioStreamParameters output_params;
};
// The record as one line of text for trace events: the id, the status and the output parameters.
std::string DescribeAudioSinkDeviceInfo(const AudioSinkDeviceInfo& info);

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_AUDIO_STREAM_PARAMETERS_H_
