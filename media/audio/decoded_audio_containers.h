// Containers of decoded-audio references: a growable ring, a frame queue read across buffer
// boundaries, the input side of the reformatter that brings buffers to one output format, and
// the FIFO of fixed-size sample blocks that capture fills.
#ifndef BRONTILE_MEDIA_AUDIO_DECODED_AUDIO_CONTAINERS_H_
#define BRONTILE_MEDIA_AUDIO_DECODED_AUDIO_CONTAINERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/audio_sample_bus.h"
#include "media/audio/decoded_audio_buffer.h"

namespace media {

// A circular ring of references; one slot always stays free. It grows by a quarter (to at least
// 3 usable slots) and shrinks only when at most half used.
class DecodedAudioBufferRing {
 public:
  DecodedAudioBufferRing() = default;
  DecodedAudioBufferRing(const DecodedAudioBufferRing&) = delete;
  DecodedAudioBufferRing& operator=(const DecodedAudioBufferRing&) = delete;

  size_t size() const;
  bool empty() const { return begin_ == end_; }
  size_t slot_count() const { return slots_.size(); }
  size_t begin_index() const { return begin_; }
  // Element `i` counted from the front.
  const DecodedAudioBufferRef& at(size_t i) const;
  const DecodedAudioBufferRef& front() const { return at(0); }

  // Returns the slot now holding the reference.
  size_t PushBack(DecodedAudioBufferRef buffer);
  void PopFront();
  DecodedAudioBufferRef TakeFront();
  // Erases elements [first, last) counted from the front; returns the position of the element
  // that followed them.
  size_t Erase(size_t first, size_t last);
  void Clear();

 private:
  size_t Slot(size_t i) const { return (begin_ + i) % slots_.size(); }
  void Reallocate(size_t usable);

  std::vector<DecodedAudioBufferRef> slots_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Decoded audio read frame by frame across buffer boundaries.
class DecodedAudioBufferQueue {
 public:
  // A 0-frame buffer is refused (nothing is appended). Returns whether it was appended.
  bool Append(DecodedAudioBufferRef buffer);
  // Copies up to `frames` frames, skipping `source_offset` frames first, into `dest` (or
  // nowhere) at `dest_offset`; with `advance` the copied frames leave the queue.
  int ReadFrames(int frames, bool advance, int source_offset, int dest_offset,
                 AudioSampleBus* dest);
  int Read(int frames, int dest_offset, AudioSampleBus* dest) {
    return ReadFrames(frames, true, 0, dest_offset, dest);
  }
  int frames() const { return frames_; }
  int front_offset() const { return front_offset_; }
  size_t buffer_count() const { return ring_.size(); }
  const DecodedAudioBufferRing& ring() const { return ring_; }

 private:
  DecodedAudioBufferRing ring_;
  int front_offset_ = 0;
  int frames_ = 0;
};

// Brings decoded buffers to one output format (rate, channel count, layout). Buffers already in
// that format pass through unchanged; others go through the audio converter (channel mixing and
// band-limited resampling), producing planar float buffers. Converted output lags the input by
// up to one resampler block; the end of the stream, or a change of input format, brings the rest.
class DecodedAudioReformatter {
 public:
  DecodedAudioReformatter(int sample_rate, int channels, ChannelLayout layout);
  ~DecodedAudioReformatter();

  void AddInput(DecodedAudioBufferRef buffer);
  bool HasOutput() const { return !output_.empty(); }
  DecodedAudioBufferRef TakeOutput();
  bool has_converter() const { return converter_ != nullptr; }
  // The next output takes its timestamp from the next input again (after a configuration change,
  // so that media time does not jump by what the old format had counted).
  void ResetTimestampState() {
    timestamp_base_ = MediaTime::NoTime();
    output_frames_ = 0;
  }

 private:
  class Converter;
  void ResetFor(const DecodedAudioBuffer& buffer);
  void Convert();

  int out_rate_;
  int out_channels_;
  ChannelLayout out_layout_;
  ChannelLayout in_layout_;
  int in_channels_;
  int in_rate_;
  DecodedAudioBufferRing input_;
  DecodedAudioBufferRing output_;
  int input_frames_ = 0;
  MediaTime timestamp_base_ = MediaTime::NoTime();
  int64_t output_frames_ = 0;
  bool flushing_ = false;
  std::unique_ptr<Converter> converter_;
};

// A FIFO of fixed-size sample blocks, filled by the capture path and read block by block.
class BlockedAudioFifo {
 public:
  BlockedAudioFifo(int channels, int frames_per_block, int blocks);

  // Adds `blocks` empty blocks just before the read block, keeping the order of the others.
  void Grow(int blocks);
  // Appends frames from `source` starting at `offset`; grows when full.
  void Push(const AudioSampleBus& source, int offset, int frames);
  // Appends interleaved integer samples of `bytes_per_sample` bytes (1: unsigned 8-bit; 2, 3, 4:
  // signed little-endian), as floats in [-1, 1).
  void PushInterleaved(const uint8_t* data, int frames, int bytes_per_sample);
  void PushSilence(int frames);
  // The oldest full block, or null.
  const AudioSampleBus* Consume();
  // Frames pushed and not yet consumed.
  int frames_queued() const { return available_blocks_ * frames_per_block_ + write_pos_; }

  int block_count() const { return static_cast<int>(blocks_.size()); }
  int read_block() const { return read_block_; }
  int write_block() const { return write_block_; }
  int available_blocks() const { return available_blocks_; }
  AudioSampleBus* block(int i) { return blocks_.at(static_cast<size_t>(i)).get(); }

 private:
  std::vector<std::unique_ptr<AudioSampleBus>> blocks_;
  int channels_;
  int frames_per_block_;
  int write_block_ = 0;
  int read_block_ = 0;
  int available_blocks_ = 0;
  int write_pos_ = 0;
  // Makes room for one more frame; the block and position to write it at.
  AudioSampleBus& NextWriteBlock();
  void AdvanceWrite(int frames);
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_DECODED_AUDIO_CONTAINERS_H_
