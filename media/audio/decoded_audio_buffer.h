// A block of decoded audio: at most 32 channels of samples in one sample format, with a timestamp
// and a duration that follows the frame count.
#ifndef BRONTILE_MEDIA_AUDIO_DECODED_AUDIO_BUFFER_H_
#define BRONTILE_MEDIA_AUDIO_DECODED_AUDIO_BUFFER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "media/base/audio_format.h"
#include "media/base/media_time.h"

namespace media {

class DecodedAudioBuffer;
using DecodedAudioBufferRef = std::shared_ptr<DecodedAudioBuffer>;

class DecodedAudioBuffer {
 public:
  static constexpr int kMaxChannels = 32;

  // A buffer of `frame_count` frames of silence (zero bytes). Channels must be 1 to 32, the rate
  // positive and the frame count not negative.
  static DecodedAudioBufferRef CreateZeroed(SampleFormat format, int channels, int sample_rate,
                                            int frame_count, MediaTime timestamp);
  // A buffer holding a compressed bitstream of `size` bytes standing for `frame_count` frames.
  static DecodedAudioBufferRef CreateBitstream(SampleFormat format, int channels, int sample_rate,
                                               int frame_count, std::vector<uint8_t> bytes,
                                               MediaTime timestamp);

  SampleFormat sample_format() const { return format_; }
  int channel_count() const { return channels_; }
  int sample_rate() const { return sample_rate_; }
  int frame_count() const { return frame_count_; }
  MediaTime timestamp() const { return timestamp_; }
  void set_timestamp(MediaTime timestamp) { timestamp_ = timestamp; }
  MediaTime duration() const { return duration_; }

  // Samples of one channel of a planar buffer, or all channels interleaved (channel 0 only).
  uint8_t* channel_data(int channel);
  const uint8_t* channel_data(int channel) const;
  int bytes_per_channel() const { return SampleFormatBytesPerChannel(format_); }

  // Trimming removes frames and recomputes the duration. A bitstream buffer cannot be trimmed: each
  // operation writes an error line and changes nothing. Counts outside the buffer end the process.
  void TrimStart(int frames);
  void TrimEnd(int frames);
  // Removes frames [start, end).
  void TrimRange(int start, int end);

 private:
  DecodedAudioBuffer(SampleFormat format, int channels, int sample_rate, int frame_count,
                     MediaTime timestamp);
  void UpdateDuration();
  bool RefuseBitstreamTrim() const;

  SampleFormat format_;
  int channels_;
  int sample_rate_;
  int frame_count_;
  MediaTime timestamp_;
  MediaTime duration_;
  // One vector per channel for planar formats, one interleaved vector otherwise.
  std::vector<std::vector<uint8_t>> data_;
};

// Removes `frames` frames from the end of the buffer.
inline void TrimDecodedAudioEnd(DecodedAudioBuffer& buffer, int frames) { buffer.TrimEnd(frames); }

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_DECODED_AUDIO_BUFFER_H_
