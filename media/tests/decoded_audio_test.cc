// Decoded-audio blocks, their pool and the containers that hold them.
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>

#include "gtest/gtest.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/audio/decoded_audio_containers.h"

namespace media {
namespace {

// A mono planar float buffer whose sample f is base + f.
DecodedAudioBufferRef Ramp(int frames, float base, int rate = 48000) {
  // No pool is given, so the block is simply freed with the buffer. The ramp makes every sample
  // reveal its original position after buffers are queued or split.
  DecodedAudioBufferRef buffer = DecodedAudioBuffer::Alloc(
      SampleFormat::kPlanarF32, ChannelLayout::kMono, 1, rate, frames, nullptr);
  auto* samples = reinterpret_cast<float*>(buffer->channel_data(0));
  for (int f = 0; f < frames; ++f) samples[f] = base + static_cast<float>(f);
  return buffer;
}

TEST(DecodedAudioBufferTest, EndOfStreamAndDurations) {
  // A buffer with zero frames counts as the end of the stream, whatever its rate. Durations are
  // cut to whole microseconds: 1 frame at 48000 Hz is 20.83, reported as 20, and 441 at 44100 Hz
  // is exactly 10000.
  struct Case {
    int frames;
    int rate;
    bool end_of_stream;
    int64_t duration_us;
  } cases[] = {
      {0, 48000, true, 0},    {1, 48000, false, 20},      {441, 44100, false, 10000},
      {0, 0, true, 0},        {48000, 48000, false, 1000000},
  };
  for (const Case& c : cases) {
    DecodedAudioBufferRef buffer =
        DecodedAudioBuffer::Create(SampleFormat::kF32, ChannelLayout::kStereo, 2, c.rate, c.frames,
                                   false, nullptr, 0, MediaTime::NoTime(), nullptr);
    EXPECT_EQ(buffer->end_of_stream(), c.end_of_stream) << c.frames;
    EXPECT_EQ(buffer->duration().InMicroseconds(), c.duration_us) << c.frames << "@" << c.rate;
    // The buffers were created without storage, so there are no channel pointers even where the
    // frame count is not zero.
    EXPECT_EQ(buffer->channel_pointer_count(), 0u);
  }
  // 1 frame at rate 0 is an infinite duration, saturated.
  EXPECT_EQ(DecodedAudioDuration(1, 0).InMicroseconds(), MediaTime::kMaxUs);
  // Zero frames give zero even at rate 0, so the empty case takes precedence over the infinite
  // one.
  EXPECT_EQ(DecodedAudioDuration(0, 0).InMicroseconds(), 0);
}

TEST(DecodedAudioBufferTest, StorageLayouts) {
  // Planar channels are each rounded up to a multiple of 32 bytes: 10 floats take 40 bytes and
  // occupy 64, so two channels need 128. Sixteen 16-bit samples fill 32 bytes exactly and get no
  // padding. Interleaved data is one block without rounding: 10 frames of two 16-bit samples are
  // 40 bytes.
  struct Case {
    SampleFormat format;
    int channels;
    int frames;
    uint64_t data_size;
    size_t pointers;
    ptrdiff_t stride;  // channel 1 - channel 0, planar only
  } cases[] = {
      {SampleFormat::kPlanarF32, 2, 10, 128, 2, 64},
      {SampleFormat::kPlanarS16, 3, 16, 96, 3, 32},
      {SampleFormat::kPlanarU8, 32, 1, 32 * 32, 32, 32},
      {SampleFormat::kS16, 2, 10, 40, 1, 0},
      {SampleFormat::kIec61937, 2, 100, 200, 1, 0},
  };
  for (const Case& c : cases) {
    DecodedAudioBufferRef buffer = DecodedAudioBuffer::Alloc(
        c.format, ChannelLayout::kDiscrete, c.channels, 48000, c.frames, nullptr);
    SCOPED_TRACE(SampleFormatName(c.format));
    EXPECT_EQ(buffer->data_size(), c.data_size);
    EXPECT_EQ(buffer->channel_pointer_count(), c.pointers);
    // The start of the block is aligned to 32 bytes; together with the rounded channel size this
    // aligns each planar channel too.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->sample_memory()) % 32, 0u);
    EXPECT_EQ(buffer->channel_data(0), buffer->sample_memory());
    // Interleaved formats have a single pointer, so there is no channel 1 to measure against.
    if (c.stride != 0) {
      EXPECT_EQ(buffer->channel_data(1) - buffer->channel_data(0), c.stride);
    }
    EXPECT_TRUE(buffer->timestamp().is_no_time());
  }
}

TEST(DecodedAudioBufferTest, SourceDataIsCopiedOnlyWithStorage) {
  // Three 16-bit frames are 6 bytes per channel.
  const uint8_t left[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t right[6] = {7, 8, 9, 10, 11, 12};
  const uint8_t* source[2] = {left, right};
  DecodedAudioBufferRef planar =
      DecodedAudioBuffer::Create(SampleFormat::kPlanarS16, ChannelLayout::kStereo, 2, 8000, 3,
                                 true, source, 0, MediaTime::Zero(), nullptr);
  EXPECT_EQ(std::memcmp(planar->channel_data(0), left, 6), 0);
  EXPECT_EQ(std::memcmp(planar->channel_data(1), right, 6), 0);
  DecodedAudioBufferRef without = DecodedAudioBuffer::Create(
      SampleFormat::kPlanarS16, ChannelLayout::kStereo, 2, 8000, 3, false, source, 0,
      MediaTime::Zero(), nullptr);
  // The frame count of 3 decides this, not the missing memory: a buffer without storage is still
  // an ordinary buffer.
  EXPECT_FALSE(without->end_of_stream());
  EXPECT_EQ(without->sample_memory(), nullptr);
  // A bitstream keeps the creator's size.
  DecodedAudioBufferRef ac3 = DecodedAudioBuffer::Create(
      SampleFormat::kAc3, ChannelLayout::kStereo, 2, 48000, 1536, true, source, 5,
      MediaTime::Zero(), nullptr);
  // The size cannot be derived from the 1536 frames, since these bytes are compressed; only the 5
  // bytes passed in are kept and copied.
  EXPECT_EQ(ac3->data_size(), 5u);
  EXPECT_EQ(std::memcmp(ac3->channel_data(0), left, 5), 0);
}

TEST(DecodedAudioBufferTest, TrimEnd) {
  // 441 frames at 44100 Hz last 10 ms, which makes the duration easy to follow while trimming.
  // Trimming nothing changes nothing, and trimming every frame is allowed and leaves a duration of
  // 0.
  DecodedAudioBufferRef buffer = Ramp(441, 0, 44100);
  buffer->TrimEnd(0);
  EXPECT_EQ(buffer->frame_count(), 441);
  EXPECT_EQ(buffer->duration().InMicroseconds(), 10000);
  buffer->TrimEnd(441);
  EXPECT_EQ(buffer->frame_count(), 0);
  EXPECT_EQ(buffer->duration().InMicroseconds(), 0);
}

TEST(DecodedAudioBufferTest, TrimRangeMovesTheTailInsideEachChannel) {
  const uint8_t a[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint8_t b[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  const uint8_t* source[2] = {a, b};
  DecodedAudioBufferRef buffer = DecodedAudioBuffer::Create(
      SampleFormat::kPlanarU8, ChannelLayout::kStereo, 2, 8000, 8, true, source, 0,
      MediaTime::Zero(), nullptr);
  // The range is half open: frames 2, 3 and 4 go, and 5, 6 and 7 move down behind frame 1. Five of
  // eight frames remain.
  buffer->TrimRange(2, 5);
  const uint8_t want_a[5] = {0, 1, 5, 6, 7};
  const uint8_t want_b[5] = {10, 11, 15, 16, 17};
  EXPECT_EQ(std::memcmp(buffer->channel_data(0), want_a, 5), 0);
  EXPECT_EQ(std::memcmp(buffer->channel_data(1), want_b, 5), 0);
}

// Broken preconditions end the process rather than return an error. 33 channels is one more than
// the 32 that the layout test allocates. An empty pattern accepts any message, so those cases
// check only that the process dies.
TEST(DecodedAudioBufferDeathTest, Preconditions) {
  EXPECT_DEATH(DecodedAudioBuffer::Alloc(SampleFormat::kF32, ChannelLayout::kStereo, 33, 48000,
                                         1, nullptr),
               "");
  EXPECT_DEATH(DecodedAudioBuffer::Alloc(SampleFormat::kF32, ChannelLayout::kStereo, 2, 48000,
                                         0, nullptr),
               "");
  EXPECT_DEATH(DecodedAudioBuffer::Alloc(SampleFormat::kUnknown, ChannelLayout::kStereo, 2,
                                         48000, 1, nullptr),
               "sample format");
  // A bitstream creator size larger than the block is refused.
  const uint8_t bytes[64] = {};
  const uint8_t* source[1] = {bytes};
  EXPECT_DEATH(DecodedAudioBuffer::Create(SampleFormat::kIec61937, ChannelLayout::kStereo, 2,
                                          48000, 16, true, source, 64, MediaTime::Zero(), nullptr),
               "larger than its audio block");
}

TEST(AudioMemoryPoolTest, TakesExactSizesFirstInFirstOut) {
  auto pool = std::make_shared<AudioMemoryPool>();
  AlignedAudioBlock first = AllocateAlignedAudioBlock(100);
  // Remembered before the block is moved into the pool, as the address is the only way to
  // recognise it afterwards.
  uint8_t* first_address = first.get();
  pool->ReturnPoolMemory(std::move(first), 100);
  pool->ReturnPoolMemory(AllocateAlignedAudioBlock(200), 200);
  pool->ReturnPoolMemory(AllocateAlignedAudioBlock(100), 100);
  EXPECT_EQ(pool->entry_count(), 3u);
  // Two blocks of 100 bytes are waiting; the one returned first must come back.
  AlignedAudioBlock hit = pool->TakePoolMemory(100);
  EXPECT_EQ(hit.get(), first_address);
  EXPECT_EQ(pool->entry_count(), 2u);
  // 300 frees the 200 and the remaining 100 and returns a new zero-filled block.
  AlignedAudioBlock fresh = pool->TakePoolMemory(300);
  // A request that matches no entry empties the pool, so blocks of a size no longer in use don't
  // pile up.
  EXPECT_EQ(pool->entry_count(), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh.get()) % 32, 0u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(fresh.get()[i], 0) << i;
}

TEST(AudioMemoryPoolTest, BuffersReturnTheirBlocksAndKeepThePoolAlive) {
  auto pool = std::make_shared<AudioMemoryPool>();
  const uint8_t* address = nullptr;
  {
    DecodedAudioBufferRef buffer = DecodedAudioBuffer::Alloc(
        SampleFormat::kPlanarF32, ChannelLayout::kStereo, 2, 48000, 480, pool);
    // The buffer dies at the end of this scope, and its block goes back to the pool; the address
    // identifies it when it is handed out again.
    address = buffer->sample_memory();
    // Leaves a mark in the block that the next user will find if nothing clears it.
    std::memset(buffer->channel_data(0), 0x5a, 4);
  }
  EXPECT_EQ(pool->entry_count(), 1u);
  DecodedAudioBufferRef again = DecodedAudioBuffer::Alloc(
      SampleFormat::kPlanarF32, ChannelLayout::kStereo, 2, 48000, 480, pool);
  EXPECT_EQ(again->sample_memory(), address);
  EXPECT_EQ(again->channel_data(0)[0], 0x5a);  // reused blocks are not cleared
  // Watches the pool without keeping it alive. After the test gives up its own reference, the
  // buffer still holds one, so the pool exists until that buffer has returned its block.
  std::weak_ptr<AudioMemoryPool> watch = pool;
  pool.reset();
  EXPECT_FALSE(watch.expired());
  again.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(DecodedAudioBufferTest, ReadFramesConvertsToFloat) {
  // Three stereo frames: (0, 16384), (-32768, 8192) and (32767, -16384).
  const int16_t interleaved[6] = {0, 16384, -32768, 8192, 32767, -16384};
  const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(interleaved)};
  DecodedAudioBufferRef buffer = DecodedAudioBuffer::Create(
      SampleFormat::kS16, ChannelLayout::kStereo, 2, 8000, 3, true, source, 0, MediaTime::Zero(),
      nullptr);
  auto bus = AudioSampleBus::Create(2, 4);
  // Copies two frames, starting at source frame 1, to bus frames 2 and 3. Samples are divided by
  // 32768, so -32768 becomes exactly -1, 8192 becomes 0.25 and 32767 stays just below 1.
  buffer->ReadFrames(2, 1, 2, *bus);
  EXPECT_FLOAT_EQ(bus->channel(0)[2], -1.0f);
  EXPECT_FLOAT_EQ(bus->channel(1)[2], 0.25f);
  EXPECT_FLOAT_EQ(bus->channel(0)[3], 32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(bus->channel(1)[3], -0.5f);
  // Frames before the destination offset must be left untouched.
  EXPECT_EQ(bus->channel(0)[0], 0.0f);
}

TEST(DecodedAudioBufferRingTest, GrowsShrinksAndKeepsOrder) {
  DecodedAudioBufferRing ring;
  std::vector<DecodedAudioBufferRef> buffers;
  for (int i = 0; i < 8; ++i) buffers.push_back(Ramp(1, static_cast<float>(i)));
  ring.PushBack(buffers[0]);
  // The first push already allocates four slots. One slot stays unused: three buffers fit in four
  // slots, but the fourth makes the ring grow to five.
  EXPECT_EQ(ring.slot_count(), 4u);
  ring.PushBack(buffers[1]);
  ring.PushBack(buffers[2]);
  EXPECT_EQ(ring.slot_count(), 4u);
  ring.PushBack(buffers[3]);
  EXPECT_EQ(ring.slot_count(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ring.at(i), buffers[i]);
  // Wrap the indexes, then shrink once at most half is used.
  ring.PopFront();
  ring.PushBack(buffers[4]);
  ASSERT_EQ(ring.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ring.at(i), buffers[i + 1]);
  // The fifth buffer would fill all five slots, so the ring grows again while its contents are
  // wrapped around the end of the storage.
  ring.PushBack(buffers[5]);
  EXPECT_EQ(ring.slot_count(), 6u);
  ring.PopFront();
  ring.PopFront();
  ring.PopFront();
  // Five buffers less three leave two, and the ring is back at four slots, the size it started
  // with. The order must survive this move as well.
  EXPECT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring.slot_count(), 4u);
  EXPECT_EQ(ring.at(0), buffers[4]);
  EXPECT_EQ(ring.at(1), buffers[5]);
  // The ring's references are its own: popping drops them.
  EXPECT_EQ(buffers[1].use_count(), 1);
  // The range is half open, so this removes just the front buffer.
  ring.Erase(0, 1);
  EXPECT_EQ(ring.front(), buffers[5]);
}

TEST(DecodedAudioBufferRingTest, EraseInTheMiddleMovesTheRestDown) {
  DecodedAudioBufferRing ring;
  std::vector<DecodedAudioBufferRef> buffers;
  for (int i = 0; i < 5; ++i) {
    buffers.push_back(Ramp(1, static_cast<float>(i)));
    ring.PushBack(buffers.back());
  }
  // Removes indexes 1 and 2. The returned 1 is the position where the next surviving buffer now
  // sits, so a caller can go on from there.
  EXPECT_EQ(ring.Erase(1, 3), 1u);
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring.at(0), buffers[0]);
  EXPECT_EQ(ring.at(1), buffers[3]);
  EXPECT_EQ(ring.at(2), buffers[4]);
  // The test's vector holds the only reference left, so the erased slot has let go of its buffer.
  EXPECT_EQ(buffers[1].use_count(), 1);
}

TEST(DecodedAudioBufferQueueTest, ReadsAcrossBuffers) {
  // The queue holds 100 frames valued 0 to 99 and 50 valued 1000 to 1049. Reading 120 uses up the
  // first buffer, drops it and stops 20 frames into the second, leaving 30. The peek skips 30
  // frames, takes the remaining 120 and changes nothing. Asking for 200 yields the 150 there are;
  // the used-up last buffer stays in front, with offset 50 and 0 frames left.
  struct Case {
    const char* name;
    int frames;
    bool advance;
    int source_offset;
    int want_taken;
    int want_front_offset;
    size_t want_buffers;
    int want_frames;
    float want_first;  // value of the first copied frame
  } cases[] = {
      {"120", 120, true, 0, 120, 20, 1, 30, 0.0f},
      {"peek from 30", 120, false, 30, 120, 0, 2, 150, 30.0f},
      {"200", 200, true, 0, 150, 50, 1, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedAudioBufferQueue queue;
    ASSERT_TRUE(queue.Append(Ramp(100, 0)));
    ASSERT_TRUE(queue.Append(Ramp(50, 1000)));
    auto bus = AudioSampleBus::Create(1, 200);
    EXPECT_EQ(queue.ReadFrames(c.frames, c.advance, c.source_offset, 0, bus.get()), c.want_taken);
    EXPECT_EQ(queue.front_offset(), c.want_front_offset);
    EXPECT_EQ(queue.buffer_count(), c.want_buffers);
    EXPECT_EQ(queue.frames(), c.want_frames);
    const float* out = bus->channel(0);
    EXPECT_EQ(out[0], c.want_first);
    // Where the first buffer ends, the second starts at 1000.
    const int from_first = 100 - c.source_offset;
    EXPECT_EQ(out[from_first - 1], 99.0f);
    EXPECT_EQ(out[from_first], 1000.0f);
    // The last copied frame shows that the second buffer was read without a gap: for the first row
    // it is 1000 + (120 - 100 - 1) = 1019.
    EXPECT_EQ(out[c.want_taken - 1], 1000.0f + static_cast<float>(c.want_taken - from_first - 1));
  }
}

TEST(DecodedAudioBufferQueueTest, EmptyBuffersAndBitstreams) {
  DecodedAudioBufferQueue queue;
  // An empty queue returns 0, and a null destination is accepted.
  EXPECT_EQ(queue.Read(10, 0, nullptr), 0);
  // A buffer without frames is refused, so it never becomes an entry of the queue.
  EXPECT_FALSE(queue.Append(
      DecodedAudioBuffer::CreateZeroed(SampleFormat::kF32, 1, 8000, 0, MediaTime::Zero())));
  EXPECT_EQ(queue.buffer_count(), 0u);
  queue.Append(DecodedAudioBuffer::CreateBitstream(SampleFormat::kAc3, 2, 48000, 1536,
                                                   std::vector<uint8_t>(16, 7),
                                                   MediaTime::Zero()));
  // Without a destination a bitstream is taken whole, whatever was asked.
  EXPECT_EQ(queue.ReadFrames(10, false, 0, 0, nullptr), 1536);
  // Big enough for 1536 float samples per channel, far more than the 16 bytes of the bitstream.
  auto bus = AudioSampleBus::Create(2, 1536);
  EXPECT_EQ(queue.Read(1536, 0, bus.get()), 1536);
  // The earlier read did not advance, so all 1536 frames were still there for this one. Afterwards
  // the buffer is gone too.
  EXPECT_EQ(queue.frames(), 0);
  EXPECT_EQ(queue.buffer_count(), 0u);
  // The bitstream bytes are placed unchanged at the start of channel 0, not converted to float, so
  // they are compared as raw bytes.
  uint8_t bytes[16];
  std::memcpy(bytes, bus->channel(0), 16);
  EXPECT_EQ(bytes[15], 7);
}

// Output buffers taken from the reformatter, the end-of-stream marker last.
struct ReformatterOutput {
  std::vector<DecodedAudioBufferRef> buffers;
  std::vector<float> channel0;  // all samples of channel 0
  // Set by the end-of-stream marker, which is not added to the buffers.
  bool ended = false;
};

// Empties the reformatter's output, joining the samples so that tests needn't care how they were
// divided into buffers. Channel 0 is read as float, so the inputs that pass through must be planar
// float as well. A buffer that follows the end-of-stream marker is recorded as a failure.
ReformatterOutput TakeAll(DecodedAudioReformatter& reformatter) {
  ReformatterOutput out;
  while (reformatter.HasOutput()) {
    DecodedAudioBufferRef buffer = reformatter.TakeOutput();
    EXPECT_FALSE(out.ended) << "output after the end of the stream";
    if (buffer->end_of_stream()) {
      out.ended = true;
      continue;
    }
    const auto* samples = reinterpret_cast<const float*>(buffer->channel_data(0));
    // The samples are copied out before the buffer is moved into the list, since the moved-from
    // reference can no longer be used.
    out.channel0.insert(out.channel0.end(), samples, samples + buffer->frame_count());
    out.buffers.push_back(std::move(buffer));
  }
  return out;
}

// Builds a planar float buffer by calling value for each channel and frame. The timestamp is left
// unset, so tests that depend on time set it themselves.
DecodedAudioBufferRef Filled(ChannelLayout layout, int channels, int rate, int frames,
                             const std::function<float(int channel, int frame)>& value) {
  DecodedAudioBufferRef buffer =
      DecodedAudioBuffer::Alloc(SampleFormat::kPlanarF32, layout, channels, rate, frames, nullptr);
  for (int c = 0; c < channels; ++c)
    for (int f = 0; f < frames; ++f)
      reinterpret_cast<float*>(buffer->channel_data(c))[f] = value(c, f);
  return buffer;
}

TEST(DecodedAudioReformatterTest, AResetTimestampStateTakesTheNextInputsTimestamp) {
  // 24 kHz in, 48 kHz out: 100 ms go in from 0, then the stream goes on from 500 ms (a new
  // decoder after a configuration change).
  struct Case {
    bool reset;
    int64_t expected_us;  // of the first output after the jump
  };
  for (const Case& c : {Case{true, 500000}, Case{false, -1}}) {
    SCOPED_TRACE(c.reset);
    DecodedAudioReformatter reformatter(48000, 1, ChannelLayout::kMono);
    for (int i = 0; i < 10; ++i) {
      // 240 frames at 24 kHz last 10 ms, matching the timestamp step.
      DecodedAudioBufferRef buffer = Filled(ChannelLayout::kMono, 1, 24000, 240, [](int, int) { return 0.5f; });
      buffer->set_timestamp(MediaTime::Milliseconds(10 * i));
      reformatter.AddInput(buffer);
    }
    // Discards what was produced before the jump, so the first entry collected below belongs to
    // the time after it.
    TakeAll(reformatter);
    if (c.reset) reformatter.ResetTimestampState();
    std::vector<int64_t> after;
    // Four buffers bring 960 more frames, enough to complete a resampler block and thus produce at
    // least one output.
    for (int i = 0; i < 4; ++i) {
      DecodedAudioBufferRef buffer = Filled(ChannelLayout::kMono, 1, 24000, 240, [](int, int) { return 0.5f; });
      buffer->set_timestamp(MediaTime::Milliseconds(500 + 10 * i));
      reformatter.AddInput(buffer);
      for (const DecodedAudioBufferRef& out : TakeAll(reformatter).buffers) after.push_back(out->timestamp().InMicroseconds());
    }
    ASSERT_FALSE(after.empty());
    // A negative expectation marks the case without a reset, which is checked against a bound.
    // Only 140 ms of audio have gone in by then, so a clock counted from 0 must stay below 200 ms,
    // far from the 500 ms of the new input.
    if (c.expected_us >= 0) {
      EXPECT_EQ(after.front(), c.expected_us);
    } else {
      // Without the reset the output keeps counting from the first input: it lags the input by
      // the 400 ms the jump skipped.
      EXPECT_LT(after.front(), 200000);
    }
  }
}

TEST(DecodedAudioReformatterTest, PassesMatchingBuffersAndConvertsOthers) {
  DecodedAudioReformatter reformatter(48000, 1, ChannelLayout::kMono);
  DecodedAudioBufferRef same = Ramp(480, 0);
  reformatter.AddInput(same);
  EXPECT_FALSE(reformatter.has_converter());
  ASSERT_TRUE(reformatter.HasOutput());
  // The same reference comes back, so a matching buffer is neither copied nor converted.
  EXPECT_EQ(reformatter.TakeOutput(), same);

  // Stereo at 24 kHz, mixed to mono and doubled in rate: output comes once a resampler block of
  // input is held, the end of the stream brings the rest, exactly twice the input's frames.
  for (int i = 0; i < 3; ++i) {
    // The mono mix averages the channels: (0.5 + 0.25) / 2 = 0.375.
    DecodedAudioBufferRef stereo = Filled(ChannelLayout::kStereo, 2, 24000, 240,
                                          [](int c, int) { return c ? 0.25f : 0.5f; });
    stereo->set_timestamp(MediaTime::Milliseconds(40 + 10 * i));
    reformatter.AddInput(stereo);
    EXPECT_TRUE(reformatter.has_converter());
    EXPECT_EQ(reformatter.HasOutput(), i == 2) << i;  // 720 frames held reach a 512-frame block
  }
  reformatter.AddInput(DecodedAudioBuffer::CreateEndOfStream());
  ReformatterOutput out = TakeAll(reformatter);
  EXPECT_TRUE(out.ended);
  // Three buffers of 240 frames at twice the rate make 3 * 240 * 2 = 1440.
  ASSERT_EQ(out.channel0.size(), 1440u);
  int64_t frames = 0;
  for (const DecodedAudioBufferRef& buffer : out.buffers) {
    EXPECT_EQ(buffer->sample_rate(), 48000);
    EXPECT_EQ(buffer->channel_count(), 1);
    // Timestamps run on from the first input's by the frames before them.
    EXPECT_EQ(buffer->timestamp(), MediaTime::Microseconds(40000 + frames * 1000000 / 48000));
    // Added after the check, so each buffer is compared with the frames before it. Working from
    // the running total keeps the rounding of one timestamp from adding to the next.
    frames += buffer->frame_count();
  }
  // Away from the edges of the stream the level is the mono mix, 0.375.
  for (size_t f = 64; f < 1440 - 64; ++f) ASSERT_NEAR(out.channel0[f], 0.375f, 1e-3f) << f;
}

TEST(DecodedAudioReformatterTest, ResamplesBandLimited) {
  // A 997 Hz sine from 44.1 to 48 kHz in decoder-sized buffers matches the exact sine at 48 kHz
  // far better than interpolation between neighbouring samples could.
  constexpr double kTwoPi = 6.283185307179586;
  DecodedAudioReformatter reformatter(48000, 1, ChannelLayout::kMono);
  // Position of the next buffer's first frame in the whole sine. It advances after each buffer, so
  // the phase runs on without a jump at the boundaries.
  int64_t frame = 0;
  for (int i = 0; i < 40; ++i) {
    reformatter.AddInput(Filled(ChannelLayout::kMono, 1, 44100, 1024, [&](int, int f) {
      return static_cast<float>(0.5 * std::sin(kTwoPi * 997 * (frame + f) / 44100));
    }));
    frame += 1024;
  }
  reformatter.AddInput(DecodedAudioBuffer::CreateEndOfStream());
  ReformatterOutput out = TakeAll(reformatter);
  // 40 buffers of 1024 are 40960 input frames; times 48000 / 44100 that is 44582.3, so 44582
  // frames must come out.
  EXPECT_EQ(static_cast<int64_t>(out.channel0.size()), std::llround(frame * 48000.0 / 44100));
  double signal = 0;
  double noise = 0;
  // Leaves out 1000 frames at both ends, where the sine starts and stops abruptly. Adding to f
  // instead of subtracting from the unsigned size avoids a wrap-around if the output is short.
  for (size_t f = 1000; f + 1000 < out.channel0.size(); ++f) {
    const double exact = 0.5 * std::sin(kTwoPi * 997 * static_cast<double>(f) / 48000);
    signal += exact * exact;
    // The error is measured at the same frame index, so a delay left in by the resampler would
    // count as noise too.
    noise += (out.channel0[f] - exact) * (out.channel0[f] - exact);
  }
  // 70 dB means the signal carries at least ten million times the power of the error.
  EXPECT_GE(10 * std::log10(signal / noise), 70.0);
}

TEST(DecodedAudioReformatterTest, AFormatChangeEndsWhatTheOldFormatHeld) {
  DecodedAudioReformatter reformatter(48000, 2, ChannelLayout::kStereo);
  // 300 mono frames at 32 kHz: less than a block, nothing out yet.
  reformatter.AddInput(Filled(ChannelLayout::kMono, 1, 32000, 300, [](int, int) { return 0.5f; }));
  EXPECT_FALSE(reformatter.HasOutput());
  // Then stereo at 48 kHz: the held frames come out first (300 at 1.5 times the rate), then the
  // new buffer unchanged.
  DecodedAudioBufferRef matching =
      Filled(ChannelLayout::kStereo, 2, 48000, 100, [](int, int) { return 0.125f; });
  reformatter.AddInput(matching);
  // The new input already has the output format, so the converter is gone once the held frames
  // have been flushed.
  EXPECT_FALSE(reformatter.has_converter());
  ReformatterOutput out = TakeAll(reformatter);
  ASSERT_EQ(out.buffers.size(), 2u);
  // 300 frames at 32 kHz become 300 * 48000 / 32000 = 450.
  EXPECT_EQ(out.buffers[0]->frame_count(), 450);
  EXPECT_EQ(out.buffers[0]->channel_count(), 2);
  // Mono goes to both channels.
  EXPECT_NEAR(reinterpret_cast<const float*>(out.buffers[0]->channel_data(1))[200], 0.5f, 1e-3f);
  // The matching buffer comes second and is the same object, so the change of format keeps the
  // order without copying it.
  EXPECT_EQ(out.buffers[1], matching);

  // A rate the converter does not take passes unchanged, and so does a bitstream.
  DecodedAudioBufferRef slow =
      Filled(ChannelLayout::kStereo, 2, 1000, 10, [](int, int) { return 0.0f; });
  reformatter.AddInput(slow);
  EXPECT_FALSE(reformatter.has_converter());
  out = TakeAll(reformatter);
  ASSERT_EQ(out.buffers.size(), 1u);
  EXPECT_EQ(out.buffers[0], slow);
}

TEST(BlockedAudioFifoTest, GrowthPutsNewBlocksBeforeTheReadBlock) {
  // Covers the write index before, at and after the read index of 2. With four blocks filled it
  // wraps to 0 and one more push takes it to 1; it stays there when two blocks are added. At 2 or
  // 3 it moves along with the read index, to 4 or 5.
  struct Case {
    int pushes_before;  // blocks filled before two are read
    int pushes_after;
    int write_block;
    int want_write;
  } cases[] = {{4, 1, 1, 1}, {2, 0, 2, 4}, {3, 0, 3, 5}};
  for (const Case& c : cases) {
    BlockedAudioFifo fifo(1, 4, 4);
    std::vector<AudioSampleBus*> old;
    // The block addresses are kept to show that growing moves the existing blocks instead of
    // copying their samples.
    for (int i = 0; i < 4; ++i) old.push_back(fifo.block(i));
    auto source = AudioSampleBus::Create(1, 4);
    // Two blocks are read, so the read index is 2.
    for (int i = 0; i < c.pushes_before; ++i) fifo.Push(*source, 0, 4);
    fifo.Consume();
    fifo.Consume();
    for (int i = 0; i < c.pushes_after; ++i) fifo.Push(*source, 0, 4);
    ASSERT_EQ(fifo.read_block(), 2);
    ASSERT_EQ(fifo.write_block(), c.write_block);
    fifo.Grow(2);
    EXPECT_EQ(fifo.block(0), old[0]);
    EXPECT_EQ(fifo.block(1), old[1]);
    // Indexes 2 and 3 are now new blocks, and the old ones from there on have moved up by two.
    // Unread audio therefore stays reachable in order behind the read index, which moves from 2 to
    // 4.
    EXPECT_NE(fifo.block(2), old[2]);
    EXPECT_NE(fifo.block(3), old[3]);
    EXPECT_EQ(fifo.block(4), old[2]);
    EXPECT_EQ(fifo.block(5), old[3]);
    EXPECT_EQ(fifo.read_block(), 4);
    EXPECT_EQ(fifo.write_block(), c.want_write);
  }
}

TEST(BlockedAudioFifoTest, PushIntoAFullFifoKeepsUnreadAudio) {
  // Room for two blocks only, so the third push below finds the fifo full.
  BlockedAudioFifo fifo(1, 2, 2);
  auto source = AudioSampleBus::Create(1, 2);
  for (float v : {1.0f, 2.0f, 3.0f}) {
    source->channel(0)[0] = source->channel(0)[1] = v;
    fifo.Push(*source, 0, 2);
  }
  // The third push has grown the fifo from two blocks to four instead of overwriting the oldest.
  EXPECT_EQ(fifo.block_count(), 4);
  // Reading the three values back in the order they went in proves that none was lost or moved out
  // of place by the growth.
  for (float v : {1.0f, 2.0f, 3.0f}) {
    const AudioSampleBus* block = fifo.Consume();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->channel(0)[0], v);
  }
  // With no full block left, Consume returns null, which callers must be ready for.
  EXPECT_EQ(fifo.Consume(), nullptr);
}

}  // namespace
}  // namespace media
