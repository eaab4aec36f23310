/*
 * Stores decoded buffers and turns them into the shape a consumer wants. The ring is the shared
 * base: the queue reads runs of frames across its buffers, and the reformatter uses one ring for
 * input and one for output. The reformatter passes buffers through unless their rate, channel
 * count or layout differs from its output, and then pulls them through an audio converter whose
 * callback drains the input ring. A flush at a format change or at the end of a stream brings out
 * what the converter still holds. The block FIFO stands apart, cutting pushes of any length into
 * fixed-size blocks.
 */
#include "media/audio/decoded_audio_containers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "media/audio/audio_converter.h"

namespace media {

// ---- DecodedAudioBufferRing

size_t DecodedAudioBufferRing::size() const {
  if (slots_.empty()) return 0;
  // With 5 slots, begin_ at 3 and end_ at 1, the ring has wrapped and holds 1 + 5 - 3 = 3
  // elements.
  return end_ >= begin_ ? end_ - begin_ : end_ + slots_.size() - begin_;
}

const DecodedAudioBufferRef& DecodedAudioBufferRing::at(size_t i) const {
  CHECK_LT(i, size()) << "ring index outside the held elements";
  return slots_[Slot(i)];
}

// Allocates one slot more than can be used. That slot stays free, so begin_ == end_ can only mean
// empty. Elements move to the front in order, so slot numbers obtained earlier no longer hold.
void DecodedAudioBufferRing::Reallocate(size_t usable) {
  const size_t held = size();
  CHECK_GE(usable, held);
  std::vector<DecodedAudioBufferRef> fresh(usable + 1);
  for (size_t i = 0; i < held; ++i) fresh[i] = std::move(slots_[Slot(i)]);
  slots_ = std::move(fresh);
  begin_ = 0;
  end_ = held;
}

// Returns the storage slot, not the position counted from the front. Room grows by a quarter but
// by at least one: from nothing to 3 usable slots, then 4, 5, 6, 7, 8 and 10.
size_t DecodedAudioBufferRing::PushBack(DecodedAudioBufferRef buffer) {
  const size_t held = size();
  const size_t usable = slots_.empty() ? 0 : slots_.size() - 1;
  if (usable < held + 1) {
    size_t grown = std::max(held + 1, usable + usable / 4);
    // Below 4 the ring needs at most 3 places, so 3 is enough for held + 1 as well.
    if (grown < 4) grown = 3;
    Reallocate(grown);
  }
  const size_t slot = end_;
  slots_[slot] = std::move(buffer);
  end_ = end_ == slots_.size() - 1 ? 0 : end_ + 1;
  return slot;
}

void DecodedAudioBufferRing::PopFront() {
  CHECK(!empty()) << "pop from an empty ring";
  // Drops the reference now, so the buffer does not live on until the slot is used again.
  slots_[begin_].reset();
  begin_ = begin_ + 1 == slots_.size() ? 0 : begin_ + 1;
  if (slots_.size() >= 5) {
    const size_t held = size();
    const size_t free = slots_.size() - 1 - held;
    // Shrinks once at least half the room is free, keeping a quarter spare. With 10 usable slots
    // and 5 held after the pop, free is 5 and the ring goes down to 5 + 1 = 6.
    if (free >= held) {
      size_t shrunk = held + held / 4;
      if (shrunk < 4) shrunk = 3;
      if (shrunk < slots_.size() - 1) Reallocate(shrunk);
    }
  }
}

DecodedAudioBufferRef DecodedAudioBufferRing::TakeFront() {
  CHECK(!empty()) << "take from an empty ring";
  // Moved out first, because PopFront clears the slot and may move the storage.
  DecodedAudioBufferRef front = std::move(slots_[begin_]);
  PopFront();
  return front;
}

// Positions count from the front, and the result is the position of the element after the removed
// ones. The storage keeps its size.
size_t DecodedAudioBufferRing::Erase(size_t first, size_t last) {
  const size_t held = size();
  CHECK_LE(first, last) << "inverted ring range";
  CHECK_LE(last, held) << "ring range outside the held elements";
  for (size_t i = first; i < last; ++i) slots_[Slot(i)].reset();
  // An empty ring allows only first == last == 0, so it leaves here, before the modulo by the slot
  // count.
  if (first == last) return first;
  if (first == 0) {
    begin_ = Slot(last);
    return 0;
  }
  const size_t erased = last - first;
  // Erasing [1, 3) from 5 elements moves those at 3 and 4 to 1 and 2, and end_ steps back by 2.
  for (size_t i = last; i < held; ++i) slots_[Slot(i - erased)] = std::move(slots_[Slot(i)]);
  // The slot count is added before subtracting, as an unsigned end_ smaller than `erased` would
  // wrap.
  end_ = (end_ + slots_.size() - erased) % slots_.size();
  return first;
}

void DecodedAudioBufferRing::Clear() {
  slots_.clear();
  begin_ = end_ = 0;
}

// ---- DecodedAudioBufferQueue

bool DecodedAudioBufferQueue::Append(DecodedAudioBufferRef buffer) {
  CHECK(buffer != nullptr);
  // An empty buffer adds nothing to read; leaving it out keeps the frame count positive.
  if (buffer->frame_count() == 0) return false;
  int total = 0;
  // The sum is checked before either member changes.
  CHECK(!__builtin_add_overflow(frames_, buffer->frame_count(), &total) && total > 0)
      << "audio queue frame count overflows";
  frames_ = total;
  ring_.PushBack(std::move(buffer));
  return true;
}

// Copies up to `frames` frames into `dest`, or just walks past them when it is null. With advance
// false the queue stays as it was. Returns the number of frames taken, which falls short when the
// queue runs out.
int DecodedAudioBufferQueue::ReadFrames(int frames, bool advance, int source_offset,
                                        int dest_offset, AudioSampleBus* dest) {
  CHECK_GE(frames, 0);
  CHECK_GE(source_offset, 0);
  if (ring_.empty()) return 0;
  const DecodedAudioBufferRef& first = ring_.front();
  if (first->is_bitstream()) {
    // A bitstream buffer is taken whole, so the result is its own frame count, which may be below
    // `frames`; source_offset plays no part. The count is copied before PopFront, which may
    // release the buffer.
    const int taken = first->frame_count();
    if (dest != nullptr) {
      CHECK_LE(taken, frames) << "bitstream buffer larger than the frames asked for";
      ReadDecodedAudioFrames(*first, taken, 0, dest_offset, *dest);
    }
    if (advance) {
      frames_ -= taken;
      ring_.PopFront();
    }
    return taken;
  }
  int offset = front_offset_;
  int taken = 0;
  size_t index = 0;
  const size_t count = ring_.size();
  // Peeking 100 frames at source_offset 20, with front_offset_ 30 and two buffers of 100: the skip
  // brings the offset to 50, the first buffer gives 50 frames and the second gives the other 50.
  while (taken < frames) {
    const DecodedAudioBuffer& buffer = *ring_.at(index);
    const int remaining = buffer.frame_count() - offset;
    if (source_offset > 0) {
      const int skip = std::min(source_offset, remaining);
      source_offset -= skip;
      offset += skip;
    } else {
      const int n = std::min(frames - taken, remaining);
      if (dest != nullptr && n > 0)
        ReadDecodedAudioFrames(buffer, n, offset, dest_offset + taken, *dest);
      taken += n;
      offset += n;
    }
    // A finished buffer is left at once if another follows. If it is the last, the loop ends with
    // the offset at its frame count.
    if (offset == buffer.frame_count()) {
      if (index + 1 < count) {
        ++index;
        offset = 0;
      } else {
        break;
      }
    }
  }
  if (advance) {
    frames_ -= taken;
    // Drops the buffers passed over but keeps the one at `index`, even when it is read to its end.
    // The next read then finds 0 frames remaining there and steps on to whatever was appended
    // since.
    ring_.Erase(0, index);
    front_offset_ = offset;
  }
  return taken;
}

// ---- DecodedAudioReformatter

namespace {

// The format the audio converter is given for decoded buffers of this shape.
AudioStreamParameters ConverterFormat(int rate, int channels, ChannelLayout layout, int frames) {
  // A layout that says nothing, or disagrees with the channel count, is replaced by a guess from
  // the count. kDiscrete is kept, as it is not tied to a number of channels.
  if (layout == ChannelLayout::kNone || layout == ChannelLayout::kUnsupported ||
      (layout != ChannelLayout::kDiscrete && ChannelLayoutChannelCount(layout) != channels)) {
    layout = GuessChannelLayout(channels);
    if (layout == ChannelLayout::kUnsupported) layout = ChannelLayout::kDiscrete;
  }
  AudioStreamParameters format(AudioStreamFormat::kLinearPcm, layout, rate, frames);
  // Set explicitly, because the layout alone does not settle the count when it is kDiscrete.
  format.channels = channels;
  return format;
}

}  // namespace

// The audio converter over the input ring: remixes channels and resamples, producing output only
// as far as the input held reaches until a flush, which pads the input with silence up to the
// stream's end at the output rate.
class DecodedAudioReformatter::Converter : public AudioConverterInput {
 public:
  // Frames of the buses the output is made in.
  static constexpr int kOutputChunkFrames = 4096;

  Converter(const AudioStreamParameters& in, const AudioStreamParameters& out)
      : ratio_(static_cast<double>(in.sample_rate) / out.sample_rate),
        converter_(in, out, /*disable_fifo=*/true),
        bus_(AudioSampleBus::Create(out.channels, kOutputChunkFrames)),
        chunk_(AudioSampleBus::CreateWrapper(out.channels)) {
    // chunk_ shares the memory of bus_, so a shorter request can be made by changing its frame
    // count, without another bus.
    for (int c = 0; c < out.channels; ++c) chunk_->SetChannelData(c, bus_->channel(c));
    converter_.AddInput(this);
  }
  // Unregisters before converter_ is destroyed, since the converter holds this object's address.
  ~Converter() override { converter_.RemoveInput(this); }

  // Appends the frames it can make to `out` (one vector per output channel), consuming
  // `input` and lowering `input_frames` by what was read.
  void Convert(DecodedAudioBufferRing& input, int& input_frames, bool flush,
               std::vector<std::vector<float>>& out) {
    // Lent to ProvideInput, which the converter calls back during Produce, and cleared again at
    // the end.
    input_ = &input;
    input_frames_ = &input_frames;
    flushing_ = flush;
    const MultiChannelResampler* resampler = converter_.resampler();
    if (!resampler) {
      // Requests are the size of the output.
      while (input_frames > 0) Produce(std::min(input_frames, kOutputChunkFrames), out);
    } else {
      // Each chunk asks for at most one block, which the input covers.
      const SincResampler& first = resampler->channel_resampler(0);
      while (input_frames >= first.request_frames()) Produce(ChunkFrames(first), out);
      if (flush) {
        // The stream's whole input, read or still held, at the output rate.
        const int64_t total =
            std::llround(static_cast<double>(input_total_ + input_frames) / ratio_);
        // For 441 frames from 44100 to 48000, ratio_ is 0.91875 and the total is 480. The last
        // chunk is cut to what is missing, so the padding does not lengthen the stream.
        while (output_total_ < total)
          Produce(static_cast<int>(std::min<int64_t>(total - output_total_, ChunkFrames(first))),
                  out);
      }
    }
    input_ = nullptr;
    input_frames_ = nullptr;
  }

  // Fills the whole request from as many input buffers as it takes. front_offset_ outlives the
  // call, so a partly read buffer is continued by the next request.
  double ProvideInput(AudioSampleBus* bus, uint32_t, const AudioGlitchSummary&) override {
    const int wanted = bus->frames();
    int done = 0;
    while (done < wanted && !input_->empty()) {
      const DecodedAudioBuffer& front = *input_->front();
      const int take = std::min(wanted - done, front.frame_count() - front_offset_);
      ReadDecodedAudioFrames(front, take, front_offset_, done, *bus);
      done += take;
      front_offset_ += take;
      *input_frames_ -= take;
      input_total_ += take;
      // Also true for a buffer of 0 frames, which is popped without reading so that the loop moves
      // on.
      if (front_offset_ == front.frame_count()) {
        input_->PopFront();
        front_offset_ = 0;
      }
    }
    // Only a flush reads past the input held.
    CHECK(done == wanted || flushing_) << "the reformatter's converter ran out of input";
    if (done < wanted) bus->ZeroFrames(done, wanted - done);
    return 1.0;
  }

 private:
  static int ChunkFrames(const SincResampler& resampler) {
    return std::min(resampler.ChunkSize(), kOutputChunkFrames);
  }
  // `frames` must not exceed kOutputChunkFrames, the length of bus_; each caller caps it.
  void Produce(int frames, std::vector<std::vector<float>>& out) {
    chunk_->set_frames(frames);
    converter_.Convert(chunk_.get());
    // Reads from bus_, where the conversion into chunk_ has put its samples.
    for (int c = 0; c < bus_->channels(); ++c)
      out[c].insert(out[c].end(), bus_->channel(c), bus_->channel(c) + frames);
    output_total_ += frames;
  }

  const double ratio_;
  AudioConverter converter_;
  std::unique_ptr<AudioSampleBus> bus_;
  std::unique_ptr<AudioSampleBus> chunk_;  // the first frames of bus_
  DecodedAudioBufferRing* input_ = nullptr;
  int* input_frames_ = nullptr;
  bool flushing_ = false;
  int front_offset_ = 0;  // frames of the front input buffer already read
  int64_t input_total_ = 0;
  int64_t output_total_ = 0;
};

// The input format starts equal to the output format, so matching buffers pass through without a
// converter ever being made.
DecodedAudioReformatter::DecodedAudioReformatter(int sample_rate, int channels,
                                                 ChannelLayout layout)
    : out_rate_(sample_rate),
      out_channels_(channels),
      out_layout_(layout),
      in_layout_(layout),
      in_channels_(channels),
      in_rate_(sample_rate) {
  CHECK_GT(sample_rate, 0);
  CHECK_GE(channels, 1);
  CHECK_LE(channels, DecodedAudioBuffer::kMaxChannels);
}

DecodedAudioReformatter::~DecodedAudioReformatter() = default;

void DecodedAudioReformatter::ResetFor(const DecodedAudioBuffer& buffer) {
  // What the converter holds of the previous format ends the way a stream ends.
  if (converter_) {
    // Must come before converter_ and timestamp_base_ are reset: the flushed audio is still
    // stamped on the old stream's time line.
    flushing_ = true;
    Convert();
    flushing_ = false;
  }
  in_rate_ = buffer.sample_rate();
  in_channels_ = buffer.channel_count();
  in_layout_ = buffer.channel_layout();
  const bool same = in_rate_ == out_rate_ && in_channels_ == out_channels_ &&
                    in_layout_ == out_layout_;
  converter_.reset();
  timestamp_base_ = MediaTime::NoTime();
  output_frames_ = 0;
  // With no converter, AddInput hands buffers on untouched. Compressed audio goes that way too,
  // whatever its rate or channels.
  if (same || buffer.is_bitstream()) return;
  const AudioStreamParameters in = ConverterFormat(in_rate_, in_channels_, in_layout_,
                                                   Converter::kOutputChunkFrames);
  const AudioStreamParameters out = ConverterFormat(out_rate_, out_channels_, out_layout_,
                                                    Converter::kOutputChunkFrames);
  if (!in.IsValid()) {
    // Passed on as it is: the converter takes no such format.
    LOG(WARNING) << "decoded audio of " << in.Describe() << " is not converted";
    return;
  }
  converter_ = std::make_unique<Converter>(in, out);
}

// Makes at most one output buffer from all the converter gives in this call, and none when the
// input does not yet reach far enough.
void DecodedAudioReformatter::Convert() {
  std::vector<std::vector<float>> out(static_cast<size_t>(out_channels_));
  converter_->Convert(input_, input_frames_, flushing_, out);
  const int frames = static_cast<int>(out[0].size());
  if (frames == 0) return;
  DecodedAudioBufferRef converted = DecodedAudioBuffer::Alloc(
      SampleFormat::kPlanarF32, out_layout_, out_channels_, out_rate_, frames, nullptr);
  for (int c = 0; c < out_channels_; ++c)
    std::copy(out[c].begin(), out[c].end(), reinterpret_cast<float*>(converted->channel_data(c)));
  if (!timestamp_base_.is_no_time()) {
    // Counted from the stream's start, not by adding up rounded durations. At 44100 with buffers
    // of 1024, the third begins at 46439 µs, where two durations of 23219 would give 46438.
    converted->set_timestamp(MediaTime::Microseconds(
        timestamp_base_.InMicroseconds() +
        DecodedAudioDuration(static_cast<int>(output_frames_), out_rate_).InMicroseconds()));
  }
  output_frames_ += frames;
  output_.PushBack(std::move(converted));
}

void DecodedAudioReformatter::AddInput(DecodedAudioBufferRef buffer) {
  CHECK(buffer != nullptr);
  // Handled before the format comparison, because an end-of-stream buffer has rate 0 and no
  // channels and would look like a format change.
  if (buffer->end_of_stream()) {
    if (converter_) {
      flushing_ = true;
      Convert();
      flushing_ = false;
      // Reset: the next buffer starts a new stream.
      converter_ = std::make_unique<Converter>(
          ConverterFormat(in_rate_, in_channels_, in_layout_, Converter::kOutputChunkFrames),
          ConverterFormat(out_rate_, out_channels_, out_layout_, Converter::kOutputChunkFrames));
      timestamp_base_ = MediaTime::NoTime();
      output_frames_ = 0;
    }
    // Goes in after the flushed audio, so a consumer meets the marker last.
    output_.PushBack(std::move(buffer));
    return;
  }
  if (buffer->sample_rate() != in_rate_ || buffer->channel_count() != in_channels_ ||
      buffer->channel_layout() != in_layout_)
    ResetFor(*buffer);
  if (!converter_) {
    output_.PushBack(std::move(buffer));
    return;
  }
  // Taken once per stream; later output is timed from the number of frames produced.
  if (timestamp_base_.is_no_time()) timestamp_base_ = buffer->timestamp();
  // Counted before Convert, which uses this total to decide how much it may ask for.
  input_frames_ += buffer->frame_count();
  input_.PushBack(std::move(buffer));
  Convert();
}

// Ends the process when no output is waiting.
DecodedAudioBufferRef DecodedAudioReformatter::TakeOutput() { return output_.TakeFront(); }

// ---- BlockedAudioFifo

BlockedAudioFifo::BlockedAudioFifo(int channels, int frames_per_block, int blocks)
    : channels_(channels), frames_per_block_(frames_per_block) {
  CHECK_GT(frames_per_block, 0);
  CHECK_GE(blocks, 0);
  Grow(blocks);
}

// New blocks are put in just before the read block, so unread audio keeps its order. With 4 blocks
// and read_block_ 2, growing by 4 gives old 0 and 1, four new ones, then old 2 and 3, and
// read_block_ becomes 6.
void BlockedAudioFifo::Grow(int blocks) {
  CHECK_GE(blocks, 0);
  const int old_count = block_count();
  blocks_.reserve(static_cast<size_t>(old_count) + static_cast<size_t>(blocks));
  for (int i = 0; i < blocks; ++i)
    blocks_.push_back(AudioSampleBus::Create(channels_, frames_per_block_));
  if (old_count > 0 && read_block_ != old_count)
    std::rotate(blocks_.begin() + read_block_, blocks_.begin() + old_count, blocks_.end());
  if (old_count > 0) {
    // A write block at or behind the read block in storage has moved along with it; one before it
    // has not.
    if (write_block_ >= read_block_) write_block_ += blocks;
    read_block_ += blocks;
  }
}

// With 10 frames per block and write_pos_ 7, a push of 5 completes the block with 3 frames and
// starts the next with 2.
void BlockedAudioFifo::Push(const AudioSampleBus& source, int offset, int frames) {
  CHECK_EQ(source.channels(), channels_);
  CHECK_GE(offset, 0);
  CHECK_LE(static_cast<int64_t>(offset) + frames, source.frames());
  while (frames > 0) {
    if (available_blocks_ == block_count()) {
      // Full: the write block is the read block. New blocks come in just before it; writing
      // goes on in the first of them, not over unread audio.
      const int grow = std::max(1, block_count());
      const bool full_at_read = block_count() > 0 && write_block_ == read_block_;
      Grow(grow);
      // Grow has shifted both indices together. With 4 blocks and both at 2, they are now at 6,
      // and writing goes back to 6 - 4 = 2, the first new block.
      if (full_at_read) write_block_ = read_block_ - grow;
    }
    AudioSampleBus& target = *blocks_[static_cast<size_t>(write_block_)];
    const int n = std::min(frames, frames_per_block_ - write_pos_);
    for (int c = 0; c < channels_; ++c)
      std::copy(source.channel(c) + offset, source.channel(c) + offset + n,
                target.channel(c) + write_pos_);
    offset += n;
    frames -= n;
    write_pos_ += n;
    // Only a filled block counts as available, so Consume does not hand out a partial one.
    if (write_pos_ == frames_per_block_) {
      write_pos_ = 0;
      ++available_blocks_;
      write_block_ = (write_block_ + 1) % block_count();
    }
  }
}

// Makes room in the same way as Push. Blocks are held by pointer, so growing does not move the
// samples of existing ones.
AudioSampleBus& BlockedAudioFifo::NextWriteBlock() {
  if (available_blocks_ == block_count()) {
    const int grow = std::max(1, block_count());
    const bool full_at_read = block_count() > 0 && write_block_ == read_block_;
    Grow(grow);
    if (full_at_read) write_block_ = read_block_ - grow;
  }
  return *blocks_[static_cast<size_t>(write_block_)];
}

// `frames` must not exceed the room left in the block, as only an exact fill moves on to the next
// one.
void BlockedAudioFifo::AdvanceWrite(int frames) {
  write_pos_ += frames;
  if (write_pos_ == frames_per_block_) {
    write_pos_ = 0;
    ++available_blocks_;
    write_block_ = (write_block_ + 1) % block_count();
  }
}

// Samples are read as little-endian. One byte is unsigned around 128, the wider ones are signed,
// and three bytes are packed without a fourth.
void BlockedAudioFifo::PushInterleaved(const uint8_t* data, int frames, int bytes_per_sample) {
  CHECK(bytes_per_sample >= 1 && bytes_per_sample <= 4);
  while (frames > 0) {
    AudioSampleBus& target = NextWriteBlock();
    const int n = std::min(frames, frames_per_block_ - write_pos_);
    for (int f = 0; f < n; ++f) {
      for (int c = 0; c < channels_; ++c) {
        const uint8_t* at = data + (static_cast<size_t>(f) * channels_ + c) * bytes_per_sample;
        float value;
        switch (bytes_per_sample) {
          case 1: value = (static_cast<int>(at[0]) - 128) / 128.0f; break;
          case 2: value = static_cast<int16_t>(at[0] | (at[1] << 8)) / 32768.0f; break;
          case 3: {
            int32_t v = at[0] | (at[1] << 8) | (at[2] << 16);
            // Extends the sign of 24 bits: 0xFFFFFF is 16777215 and becomes -1, while 0x800000
            // becomes -8388608 and so -1.0.
            if (v & 0x800000) v -= 0x1000000;
            value = v / 8388608.0f;
            break;
          }
          default: {
            // Assembled unsigned, since shifting a high byte into the sign bit of an int could
            // overflow.
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                                                   (static_cast<uint32_t>(at[2]) << 16) |
                                                   (static_cast<uint32_t>(at[3]) << 24));
            value = static_cast<float>(v / 2147483648.0);
          }
        }
        target.channel(c)[write_pos_ + f] = value;
      }
    }
    data += static_cast<size_t>(n) * channels_ * bytes_per_sample;
    frames -= n;
    AdvanceWrite(n);
  }
}

void BlockedAudioFifo::PushSilence(int frames) {
  while (frames > 0) {
    AudioSampleBus& target = NextWriteBlock();
    const int n = std::min(frames, frames_per_block_ - write_pos_);
    // Blocks are reused and still hold earlier audio, so silence has to be written.
    for (int c = 0; c < channels_; ++c) std::fill_n(target.channel(c) + write_pos_, n, 0.0f);
    frames -= n;
    AdvanceWrite(n);
  }
}

// Blocks come out in the order they were filled, or null when none is full. The FIFO keeps
// ownership and the block is free for writing again, so the caller should finish with it before
// pushing more.
const AudioSampleBus* BlockedAudioFifo::Consume() {
  if (available_blocks_ == 0) return nullptr;
  const AudioSampleBus* block = blocks_[static_cast<size_t>(read_block_)].get();
  read_block_ = (read_block_ + 1) % block_count();
  --available_blocks_;
  return block;
}

}  // namespace media
