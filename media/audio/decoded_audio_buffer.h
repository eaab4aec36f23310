// A block of decoded audio: at most 32 channels of samples in one sample format, with a timestamp
// and a duration that follows the frame count. The samples live in one 32-byte-aligned block;
// planar channels each start on a 32-byte boundary. A block may come from an AudioMemoryPool, to
// which it goes back when the buffer is destroyed.
#ifndef BRONTILE_MEDIA_AUDIO_DECODED_AUDIO_BUFFER_H_
#define BRONTILE_MEDIA_AUDIO_DECODED_AUDIO_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "media/base/audio_format.h"
#include "media/base/media_time.h"

namespace media {

class AudioSampleBus;

// Frees a block obtained from AllocateAlignedAudioBlock.
struct AlignedAudioBlockFree {
  void operator()(uint8_t* block) const;
};
using AlignedAudioBlock = std::unique_ptr<uint8_t, AlignedAudioBlockFree>;
inline constexpr size_t kAudioBlockAlignment = 32;
// `size` bytes at 32-byte alignment, contents not cleared. Failure ends the process.
AlignedAudioBlock AllocateAlignedAudioBlock(uint64_t size);

// Reusable sample blocks, first in first out. Asking for a size takes the oldest listed block of
// exactly that size; listed blocks of other sizes met on the way are freed, never kept.
class AudioMemoryPool {
 public:
  AudioMemoryPool() = default;
  AudioMemoryPool(const AudioMemoryPool&) = delete;
  AudioMemoryPool& operator=(const AudioMemoryPool&) = delete;

  // A block of exactly `size` bytes: a reused one (contents as its last user left them) or a new
  // zero-filled one.
  AlignedAudioBlock TakePoolMemory(uint64_t size);
  void ReturnPoolMemory(AlignedAudioBlock block, uint64_t size);
  uint64_t entry_count() const;

 private:
  struct Entry {
    AlignedAudioBlock block;
    uint64_t size;
  };
  mutable std::mutex lock_;
  std::list<Entry> entries_;
  uint64_t entry_count_ = 0;
};
using AudioMemoryPoolRef = std::shared_ptr<AudioMemoryPool>;

class DecodedAudioBuffer;
using DecodedAudioBufferRef = std::shared_ptr<DecodedAudioBuffer>;

class DecodedAudioBuffer {
 public:
  static constexpr int kMaxChannels = 32;

  // The general constructor. `source` (one pointer per planar channel, else one) is copied only
  // when storage is created; for a bitstream format `data_size` is the byte size of the stream,
  // otherwise it is computed. Without storage, no source and 0 frames the buffer ends a stream.
  // Channel counts outside 0-32, negative frame counts, storage for format 0 and sizes that do
  // not fit in 64 bits end the process.
  static DecodedAudioBufferRef Create(SampleFormat format, ChannelLayout layout, int channels,
                                      int sample_rate, int frame_count, bool create_storage,
                                      const uint8_t* const* source, uint64_t data_size,
                                      MediaTime timestamp, AudioMemoryPoolRef pool);
  // A buffer with storage (not cleared) for `frame_count` (at least 1) frames, no timestamp.
  static DecodedAudioBufferRef Alloc(SampleFormat format, ChannelLayout layout, int channels,
                                     int sample_rate, int frame_count, AudioMemoryPoolRef pool);
  static DecodedAudioBufferRef CreateEndOfStream();

  // A buffer of `frame_count` frames of silence (zero bytes). Channels must be 1 to 32, the rate
  // positive and the frame count not negative.
  static DecodedAudioBufferRef CreateZeroed(SampleFormat format, int channels, int sample_rate,
                                            int frame_count, MediaTime timestamp);
  // A buffer holding a compressed bitstream of `size` bytes standing for `frame_count` frames.
  static DecodedAudioBufferRef CreateBitstream(SampleFormat format, int channels, int sample_rate,
                                               int frame_count, std::vector<uint8_t> bytes,
                                               MediaTime timestamp);

  DecodedAudioBuffer(const DecodedAudioBuffer&) = delete;
  DecodedAudioBuffer& operator=(const DecodedAudioBuffer&) = delete;
  virtual ~DecodedAudioBuffer();

  SampleFormat sample_format() const { return format_; }
  ChannelLayout channel_layout() const { return layout_; }
  int channel_count() const { return channels_; }
  int sample_rate() const { return sample_rate_; }
  int frame_count() const { return frame_count_; }
  bool end_of_stream() const { return end_of_stream_; }
  bool is_bitstream() const { return IsBitstreamSampleFormat(format_); }
  MediaTime timestamp() const { return timestamp_; }
  void set_timestamp(MediaTime timestamp) { timestamp_ = timestamp; }
  MediaTime duration() const { return duration_; }
  uint64_t data_size() const { return data_size_; }
  const uint8_t* sample_memory() const { return memory_.get(); }
  size_t channel_pointer_count() const { return channel_data_.size(); }
  const AudioMemoryPoolRef& pool() const { return pool_; }

  // Samples of one channel of a planar buffer, or all channels interleaved (channel 0 only).
  uint8_t* channel_data(int channel);
  const uint8_t* channel_data(int channel) const;
  int bytes_per_channel() const { return SampleFormatBytesPerChannel(format_); }

  // The rate the samples are at, when a decoder learns it only after the buffer was allocated (a
  // stream whose rate changes); the duration follows.
  void AdjustSampleRate(int sample_rate);

  // Trimming removes frames and recomputes the duration. A bitstream buffer cannot be trimmed: each
  // operation writes an error line and changes nothing. Counts outside the buffer end the process.
  void TrimStart(int frames);
  void TrimEnd(int frames);
  // Removes frames [start, end).
  void TrimRange(int start, int end);

  // Copies `frames` frames from `source_offset` into `dest` at `dest_offset`, as floats in
  // [-1, 1]. PCM only; the ranges must lie inside both.
  void ReadFrames(int frames, int source_offset, int dest_offset, AudioSampleBus& dest) const;

 private:
  DecodedAudioBuffer() = default;
  void ObtainBlock();
  void UpdateDuration();
  bool RefuseBitstreamTrim() const;

  SampleFormat format_ = SampleFormat::kUnknown;
  ChannelLayout layout_ = ChannelLayout::kNone;
  int channels_ = 0;
  int sample_rate_ = 0;
  int frame_count_ = 0;
  bool end_of_stream_ = false;
  MediaTime timestamp_;
  MediaTime duration_;
  AlignedAudioBlock memory_;
  uint64_t data_size_ = 0;
  // Distance between planar channels in the block.
  uint64_t channel_stride_ = 0;
  std::vector<uint8_t*> channel_data_;
  AudioMemoryPoolRef pool_;
};

// frames × 1,000,000 / rate, truncated toward zero and saturated; 0 when not a number.
MediaTime DecodedAudioDuration(int frames, int sample_rate);

// Removes `frames` frames from the end of the buffer.
inline void TrimDecodedAudioEnd(DecodedAudioBuffer& buffer, int frames) { buffer.TrimEnd(frames); }
inline void ReadDecodedAudioFrames(const DecodedAudioBuffer& buffer, int frames, int source_offset,
                                   int dest_offset, AudioSampleBus& dest) {
  buffer.ReadFrames(frames, source_offset, dest_offset, dest);
}

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_DECODED_AUDIO_BUFFER_H_
