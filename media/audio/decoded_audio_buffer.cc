/*
 * Holds decoded audio in one aligned block and copies it out as floats. The static makers all end
 * in Create, which records shape and timing, sizes the block according to the format and notes
 * where each channel starts. Blocks come from the heap or from a mutex-guarded pool that matches
 * on exact byte size, and the destructor hands a pooled block back under the size it was taken
 * with. Trimming moves samples and lowers the frame count but leaves that byte size alone.
 * ReadFrames then converts what remains into a sample bus.
 */
#include "media/audio/decoded_audio_buffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/logging.h"
#include "media/audio/audio_sample_bus.h"

namespace media {
namespace {

// a × b, ending the process when the product leaves 64 bits.
uint64_t CheckedMul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  CHECK(!__builtin_mul_overflow(a, b, &product)) << "audio block size overflows";
  return product;
}

// Integers are centred on zero and divided by half their range: in 8 bits, 0 gives -1.0, 128 gives
// 0.0 and 255 gives about 0.992. Reading through memcpy asks no alignment of `p`.
float SampleToFloat(SampleFormat format, const uint8_t* p) {
  switch (format) {
    case SampleFormat::kU8:
    case SampleFormat::kPlanarU8:
      return (static_cast<float>(*p) - 128.0f) / 128.0f;
    case SampleFormat::kS16:
    case SampleFormat::kPlanarS16: {
      int16_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<float>(v) / 32768.0f;
    }
    case SampleFormat::kS24: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      // 24 significant bits in the low bytes of a 32-bit word, sign-extended.
      v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8;
      // A word of 0x00800000 has become -8388608 by now, which gives exactly -1.0.
      return static_cast<float>(v) / 8388608.0f;
    }
    case SampleFormat::kS32:
    case SampleFormat::kPlanarS32: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      // The highest value, 2147483647, has no exact float and rounds to 1.0, so the upper end can
      // be reached here.
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case SampleFormat::kF32:
    case SampleFormat::kPlanarF32: {
      float v;
      std::memcpy(&v, p, sizeof v);
      // Passed on as stored, neither scaled nor clamped.
      return v;
    }
    default:
      // Unknown and compressed formats end up here, since their bytes are not single samples.
      CHECK(false) << "no float reading for sample format " << static_cast<int>(format);
      return 0.0f;
  }
}

}  // namespace

void AlignedAudioBlockFree::operator()(uint8_t* block) const { std::free(block); }

// Rounds up to a multiple of 32: for 100 bytes, 131 less its remainder 3 gives 128.
AlignedAudioBlock AllocateAlignedAudioBlock(uint64_t size) {
  // aligned_alloc wants a multiple of the alignment; a zero-byte block still gets an address.
  uint64_t rounded = size + (kAudioBlockAlignment - 1);
  // The unsigned sum wraps near the top of 64 bits and then comes out smaller than `size`.
  CHECK_GE(rounded, size) << "audio block size overflows";
  rounded -= rounded % kAudioBlockAlignment;
  if (rounded == 0) rounded = kAudioBlockAlignment;
  void* memory = std::aligned_alloc(kAudioBlockAlignment, static_cast<size_t>(rounded));
  CHECK(memory != nullptr) << "out of memory for an audio block of " << size << " bytes";
  return AlignedAudioBlock(static_cast<uint8_t*>(memory));
}

// With blocks of 100, 200 and 100 bytes listed, asking for 200 frees the first, returns the second
// and leaves the third. Asking for 300 empties the list and allocates.
AlignedAudioBlock AudioMemoryPool::TakePoolMemory(uint64_t size) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    while (!entries_.empty()) {
      Entry entry = std::move(entries_.front());
      entries_.pop_front();
      --entry_count_;
      if (entry.size == size) return std::move(entry.block);
      // entry.block is freed here: blocks of another size are not kept.
    }
  }
  // Done after the lock is released, so allocating and clearing a large block does not hold up
  // other threads.
  AlignedAudioBlock block = AllocateAlignedAudioBlock(size);
  std::memset(block.get(), 0, static_cast<size_t>(size));
  return block;
}

// `size` must be the figure the block was requested with, because TakePoolMemory hands it out
// again on that figure alone.
void AudioMemoryPool::ReturnPoolMemory(AlignedAudioBlock block, uint64_t size) {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.push_back(Entry{std::move(block), size});
  ++entry_count_;
}

uint64_t AudioMemoryPool::entry_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entry_count_;
}

// 480 frames at 48000 last 10000 µs; 1024 frames at 44100 come to 23219.95 and are cut to 23219.
MediaTime DecodedAudioDuration(int frames, int sample_rate) {
  const double us = static_cast<double>(frames) * 1000000.0 / static_cast<double>(sample_rate);
  // 0 frames at rate 0 is 0/0. A positive count at rate 0 is infinite and is caught by the next
  // test.
  if (std::isnan(us)) return MediaTime::Microseconds(0);
  // As a double this literal is 2^63, so whatever passes both tests fits the integer cast below.
  if (us >= 9223372036854775807.0) return MediaTime::Microseconds(MediaTime::kMaxUs);
  if (us <= -9223372036854775808.0) return MediaTime::Microseconds(MediaTime::kMinUs);
  return MediaTime::Microseconds(static_cast<int64_t>(us));
}

DecodedAudioBufferRef DecodedAudioBuffer::Create(SampleFormat format, ChannelLayout layout,
                                                 int channels, int sample_rate, int frame_count,
                                                 bool create_storage, const uint8_t* const* source,
                                                 uint64_t data_size, MediaTime timestamp,
                                                 AudioMemoryPoolRef pool) {
  // The constructor is private, which rules out std::make_shared.
  DecodedAudioBufferRef buffer(new DecodedAudioBuffer());
  DecodedAudioBuffer& b = *buffer;
  b.format_ = format;
  b.layout_ = layout;
  b.channels_ = channels;
  b.sample_rate_ = sample_rate;
  b.frame_count_ = frame_count;
  // All three conditions are needed: a buffer of 0 frames that has storage is merely empty and
  // does not end the stream.
  b.end_of_stream_ = source == nullptr && !create_storage && frame_count == 0;
  b.timestamp_ = timestamp;
  b.duration_ = b.end_of_stream_ ? MediaTime::Microseconds(0)
                                 : DecodedAudioDuration(frame_count, sample_rate);
  b.data_size_ = data_size;
  b.pool_ = std::move(pool);
  CHECK_GE(channels, 0);
  CHECK_LE(channels, kMaxChannels);
  CHECK_GE(frame_count, 0);
  // Without storage there are no channel pointers, so channel_data() ends the process, and
  // data_size_ keeps the caller's figure.
  if (!create_storage) return buffer;

  const uint64_t bytes_per_channel = static_cast<uint64_t>(SampleFormatBytesPerChannel(format));
  const uint64_t per_channel = CheckedMul(bytes_per_channel, static_cast<uint64_t>(frame_count));
  if (format == SampleFormat::kIec61937) {
    const uint64_t block_size = CheckedMul(static_cast<uint64_t>(channels), per_channel);
    // Replaces the caller's size with that of the whole block, which is also the figure the pool
    // will match on.
    b.data_size_ = block_size;
    b.ObtainBlock();
    b.channel_data_.push_back(b.memory_.get());
    if (source != nullptr) {
      // The creator's size must fit in the block.
      CHECK_LE(data_size, block_size) << "bitstream data larger than its audio block";
      std::memcpy(b.memory_.get(), source[0], static_cast<size_t>(data_size));
    }
    return buffer;
  }
  CHECK(format != SampleFormat::kUnknown) << "audio storage needs a sample format";
  if (IsPlanarSampleFormat(format)) {
    CHECK_LE(per_channel, std::numeric_limits<uint64_t>::max() - 31) << "audio block size overflows";
    // 100 planar 16-bit frames take 200 bytes, rounded to (200 + 31) & ~31 = 224. Two channels
    // then start at 0 and 224 in a block of 448.
    const uint64_t rounded = (per_channel + 31) & ~uint64_t{31};
    b.channel_stride_ = rounded;
    b.data_size_ = CheckedMul(static_cast<uint64_t>(channels), rounded);
    b.ObtainBlock();
    b.channel_data_.reserve(static_cast<size_t>(channels));
    for (int i = 0; i < channels; ++i) {
      uint8_t* start = b.memory_.get() + static_cast<uint64_t>(i) * rounded;
      b.channel_data_.push_back(start);
      if (source != nullptr) std::memcpy(start, source[i], static_cast<size_t>(per_channel));
    }
    return buffer;
  }
  // Interleaved PCM has its size computed, for example 480 frames × 2 bytes × 2 channels = 1920.
  // The remaining bitstream formats keep the caller's data_size, as their length does not follow
  // from the frame count.
  if (!IsBitstreamSampleFormat(format))
    b.data_size_ = CheckedMul(per_channel, static_cast<uint64_t>(channels));
  b.ObtainBlock();
  b.channel_data_.push_back(b.memory_.get());
  if (source != nullptr) std::memcpy(b.memory_.get(), source[0], static_cast<size_t>(b.data_size_));
  return buffer;
}

DecodedAudioBufferRef DecodedAudioBuffer::Alloc(SampleFormat format, ChannelLayout layout,
                                                int channels, int sample_rate, int frame_count,
                                                AudioMemoryPoolRef pool) {
  CHECK_GT(frame_count, 0);
  return Create(format, layout, channels, sample_rate, frame_count, true, nullptr, 0,
                MediaTime::NoTime(), std::move(pool));
}

// Meets the three end-of-stream conditions in Create, which then sets the duration to 0 without
// dividing by the zero rate.
DecodedAudioBufferRef DecodedAudioBuffer::CreateEndOfStream() {
  return Create(SampleFormat::kUnknown, ChannelLayout::kNone, 0, 0, 0, false, nullptr, 0,
                MediaTime::NoTime(), nullptr);
}

// Needs pool_ and data_size_ in place, so Create sets both before each call.
void DecodedAudioBuffer::ObtainBlock() {
  memory_.reset();
  memory_ = pool_ ? pool_->TakePoolMemory(data_size_) : AllocateAlignedAudioBlock(data_size_);
}

// data_size_ has not changed since ObtainBlock, so the pool lists the block under its true size.
// Without a pool the smart pointer frees it.
DecodedAudioBuffer::~DecodedAudioBuffer() {
  if (pool_ && memory_) pool_->ReturnPoolMemory(std::move(memory_), data_size_);
}

DecodedAudioBufferRef DecodedAudioBuffer::CreateZeroed(SampleFormat format, int channels,
                                                       int sample_rate, int frame_count,
                                                       MediaTime timestamp) {
  CHECK(!IsBitstreamSampleFormat(format) && format != SampleFormat::kUnknown);
  CHECK_GE(channels, 1);
  CHECK_GT(sample_rate, 0);
  DecodedAudioBufferRef buffer = Create(format, ChannelLayout::kUnsupported, channels, sample_rate,
                                        frame_count, true, nullptr, 0, timestamp, nullptr);
  // No pool is used and a fresh heap block is not cleared, so it is done here. data_size_ also
  // covers the padding between planar channels.
  std::memset(buffer->memory_.get(), 0, static_cast<size_t>(buffer->data_size_));
  return buffer;
}

DecodedAudioBufferRef DecodedAudioBuffer::CreateBitstream(SampleFormat format, int channels,
                                                          int sample_rate, int frame_count,
                                                          std::vector<uint8_t> bytes,
                                                          MediaTime timestamp) {
  CHECK(IsBitstreamSampleFormat(format));
  CHECK_GE(channels, 1);
  CHECK_GT(sample_rate, 0);
  // Create copies the bytes into its own block, so `bytes` may go when this returns.
  const uint8_t* source[1] = {bytes.data()};
  return Create(format, ChannelLayout::kUnsupported, channels, sample_rate, frame_count, true,
                source, bytes.size(), timestamp, nullptr);
}

uint8_t* DecodedAudioBuffer::channel_data(int channel) {
  CHECK_GE(channel, 0);
  // Planar buffers hold one pointer per channel, interleaved and bitstream ones a single pointer,
  // and buffers without storage none.
  CHECK_LT(static_cast<size_t>(channel), channel_data_.size());
  return channel_data_[channel];
}

const uint8_t* DecodedAudioBuffer::channel_data(int channel) const {
  return const_cast<DecodedAudioBuffer*>(this)->channel_data(channel);
}

// Samples stay as they are. 480 frames go from 10 ms at 48000 to 20 ms at 24000.
void DecodedAudioBuffer::AdjustSampleRate(int sample_rate) {
  CHECK_GT(sample_rate, 0);
  sample_rate_ = sample_rate;
  UpdateDuration();
}

void DecodedAudioBuffer::UpdateDuration() {
  duration_ = DecodedAudioDuration(frame_count_, sample_rate_);
}

// True tells the caller to stop. Callers check their range first, so a bad count ends the process
// for a bitstream too.
bool DecodedAudioBuffer::RefuseBitstreamTrim() const {
  if (!IsBitstreamSampleFormat(format_)) return false;
  LOG(ERROR) << "a compressed audio bitstream cannot be trimmed";
  return true;
}

void DecodedAudioBuffer::TrimStart(int frames) { TrimRange(0, frames); }

void DecodedAudioBuffer::TrimEnd(int frames) {
  CHECK_GE(frames, 0);
  CHECK_LE(frames, frame_count_);
  if (RefuseBitstreamTrim()) return;
  // Nothing moves; the cut frames stay in the block beyond the new count.
  frame_count_ -= frames;
  UpdateDuration();
}

// Removing [2, 5) from 10 frames of interleaved 16-bit stereo has a stride of 4: the 20 bytes from
// offset 20 move to offset 8, and 7 frames remain. The timestamp is left alone.
void DecodedAudioBuffer::TrimRange(int start, int end) {
  CHECK_GE(start, 0);
  CHECK_LE(start, end);
  CHECK_LE(end, frame_count_);
  if (RefuseBitstreamTrim()) return;
  // Frames after the range move down over it, inside each channel's run of the block.
  const size_t stride = static_cast<size_t>(bytes_per_channel()) *
                        (IsPlanarSampleFormat(format_) ? 1 : static_cast<size_t>(channels_));
  const size_t tail = static_cast<size_t>(frame_count_ - end) * stride;
  // No move is needed when the range reaches the end or is empty. Where there is one, source and
  // target may overlap, hence memmove.
  if (tail != 0 && end != start) {
    for (uint8_t* data : channel_data_)
      std::memmove(data + static_cast<size_t>(start) * stride,
                   data + static_cast<size_t>(end) * stride, tail);
  }
  frame_count_ -= end - start;
  UpdateDuration();
}

void DecodedAudioBuffer::ReadFrames(int frames, int source_offset, int dest_offset,
                                    AudioSampleBus& dest) const {
  CHECK_GE(frames, 0);
  CHECK_GE(source_offset, 0);
  CHECK_GE(dest_offset, 0);
  // Added in 64 bits, so a large offset cannot wrap round and pass the test.
  CHECK_LE(static_cast<int64_t>(source_offset) + frames, frame_count_);
  CHECK_LE(static_cast<int64_t>(dest_offset) + frames, dest.frames());
  // Returns before any sample memory is touched, so a buffer without storage can be read for 0
  // frames.
  if (frames == 0) return;
  if (is_bitstream()) {
    // A bitstream travels as bytes: the whole stream goes to the start of channel 0.
    CHECK_LE(data_size_, AudioSampleBus::BytesFor(dest.channels(), dest.frames()) -
                             sizeof(float) * static_cast<size_t>(dest_offset));
    // Neither `frames` nor source_offset limits this copy: all data_size_ bytes go, starting
    // dest_offset floats into the channel.
    std::memcpy(dest.channel(0) + dest_offset, memory_.get(), static_cast<size_t>(data_size_));
    return;
  }
  // The bus may have more channels than the buffer; the extra ones are not written.
  CHECK_LE(channels_, dest.channels());
  const int bpc = bytes_per_channel();
  // The bus holds planar floats as well, so whole runs can be copied without converting each
  // sample.
  if (format_ == SampleFormat::kPlanarF32) {
    for (int c = 0; c < channels_; ++c)
      std::memcpy(dest.channel(c) + dest_offset,
                  channel_data_[c] + static_cast<size_t>(source_offset) * sizeof(float),
                  sizeof(float) * static_cast<size_t>(frames));
    return;
  }
  if (IsPlanarSampleFormat(format_)) {
    for (int c = 0; c < channels_; ++c) {
      const uint8_t* src = channel_data_[c] + static_cast<size_t>(source_offset) * bpc;
      float* out = dest.channel(c) + dest_offset;
      for (int f = 0; f < frames; ++f) out[f] = SampleToFloat(format_, src + size_t(f) * bpc);
    }
    return;
  }
  // In 16-bit stereo a frame is 4 bytes, so frame 3 of channel 1 lies 3 × 4 + 1 × 2 = 14 bytes
  // from `src`.
  const size_t frame_bytes = static_cast<size_t>(bpc) * static_cast<size_t>(channels_);
  const uint8_t* src = channel_data_[0] + static_cast<size_t>(source_offset) * frame_bytes;
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels_; ++c)
      dest.channel(c)[dest_offset + f] =
          SampleToFloat(format_, src + size_t(f) * frame_bytes + size_t(c) * bpc);
  }
}

}  // namespace media
