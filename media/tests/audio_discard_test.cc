/*
 * Sends numbered samples through the discard state and checks which frames are left and what time
 * they carry. Most tests build a buffer, describe its encoded input, pass both to Apply and read
 * the remaining samples back. At the helper's default rate of 1000 a frame lasts one millisecond,
 * so milliseconds and frame counts are the same number. The order of Apply calls matters, because
 * frames still to drop and the output timeline carry over from one call to the next. Other tests
 * drive the timestamp counter and the buffer trims on their own.
 */
#include "media/audio/audio_discard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/logging.h"

namespace media {
namespace {

MediaTime Us(int64_t us) { return MediaTime::Microseconds(us); }
MediaTime Ms(int64_t ms) { return MediaTime::Milliseconds(ms); }

// Mono 16-bit audio whose samples are their frame numbers, so trims show which frames went.
DecodedAudioBufferRef Numbered(int frames, int first = 0, int rate = 1000) {
  DecodedAudioBufferRef buffer =
      DecodedAudioBuffer::CreateZeroed(SampleFormat::kS16, 1, rate, frames, MediaTime());
  auto* samples = reinterpret_cast<int16_t*>(buffer->channel_data(0));
  // A start value lets a second buffer continue the numbering: Numbered(100, 100) holds 100 to
  // 199. The numbers have to stay within 16 bits to remain distinct.
  for (int i = 0; i < frames; ++i) samples[i] = static_cast<int16_t>(first + i);
  return buffer;
}

// Copies channel 0 as 16-bit values, so it fits the mono buffers made by Numbered; the copy is not
// changed by later trims.
std::vector<int16_t> Samples(const DecodedAudioBuffer& buffer) {
  const auto* samples = reinterpret_cast<const int16_t*>(buffer.channel_data(0));
  return std::vector<int16_t>(samples, samples + buffer.frame_count());
}

// The duration comes last here but second in the struct, because few tests need it.
EncodedTimeInfo Info(MediaTime timestamp, MediaTime front = {}, MediaTime back = {},
                     MediaTime duration = {}) {
  return {timestamp, duration, {front, back}};
}

TEST(AudioTimestampCounterTest, CountsFramesWithoutAccumulatingRounding) {
  AudioTimestampCounter counter(44100);
  counter.SetBase(Us(1000));
  counter.AddFrames(1024);
  // 1024 frames at 44100 Hz are 23219.95 microseconds, cut down to 23219.
  EXPECT_EQ(counter.GetTimestamp(), Us(1000 + 23219));
  // The loop adds 42 more blocks, making 43 * 1024 = 44032 frames, and the remainder of 68 fills
  // up the second. Adding up cut-down block times would end 42 microseconds short; computing from
  // the total does not.
  for (int i = 1; i < 44100 / 1024; ++i) counter.AddFrames(1024);
  counter.AddFrames(44100 % 1024);
  EXPECT_EQ(counter.frame_count(), 44100);
  EXPECT_EQ(counter.GetTimestamp(), Us(1000 + 1000000));
  EXPECT_EQ(counter.GetFramesDuration(441), Us(10000));
  // A new base also clears the frame count, so the time starts exactly at the base.
  counter.SetBase(Us(5));
  EXPECT_EQ(counter.frame_count(), 0);
  EXPECT_EQ(counter.GetTimestamp(), Us(5));
}

// At a rate of 1 a frame lasts a whole second, so a single one crosses the top of the time range.
// Sums stop at infinity instead of wrapping.
TEST(AudioTimestampCounterTest, SaturatesNearTheEnds) {
  AudioTimestampCounter counter(1);
  counter.SetBase(MediaTime::Infinite() - Us(10));
  counter.AddFrames(1);  // a million microseconds past the base
  EXPECT_EQ(counter.GetTimestamp(), MediaTime::Infinite());
  EXPECT_EQ(counter.GetFramesDuration(1), Us(0));  // both ends are the same infinity
  counter.SetBase(MediaTime::Infinite() - Us(2000000));
  EXPECT_EQ(counter.GetFramesDuration(5), Us(2000000));  // clamped at the top
  counter.AddFrames(INT64_MAX);
  counter.AddFrames(INT64_MAX);  // the frame count saturates as well
  EXPECT_EQ(counter.GetTimestamp(), MediaTime::Infinite());
}

// Counts go to the nearest frame, unlike the counter's times, which are cut down.
TEST(AudioTimestampCounterTest, DurationToFrameCount) {
  EXPECT_EQ(DurationToFrameCount(Us(10), 44100), 0);   // 0.441
  EXPECT_EQ(DurationToFrameCount(Us(12), 44100), 1);   // 0.5292
  EXPECT_EQ(DurationToFrameCount(Ms(1), 44100), 44);   // 44.1
  EXPECT_EQ(DurationToFrameCount(Us(500), 1000), 1);   // a half rounds away from zero
  EXPECT_EQ(DurationToFrameCount(Us(-500), 1000), -1);
}

// The first input time sets the base, raised to 0 if negative. After that output times come from
// counted frames: the second buffer is at 10 ms although its input says 500 ms.
TEST(AudioDiscardTest, NegativeFirstTimestampStartsAtZero) {
  AudioDiscardState state(1000, 0, false);
  auto buffer = Numbered(10);
  ASSERT_TRUE(state.Apply(Info(Ms(-50)), buffer.get()));
  EXPECT_EQ(buffer->timestamp(), Us(0));
  auto next = Numbered(10);
  ASSERT_TRUE(state.Apply(Info(Ms(500)), next.get()));  // the base never moves
  EXPECT_EQ(next->timestamp(), Ms(10));
  EXPECT_EQ(state.last_input_timestamp(), Ms(500));
}

TEST(AudioDiscardTest, StartDiscardSpansBuffers) {
  AudioDiscardState state(1000, 0, false);
  state.Reset(1000);
  auto first = Numbered(600);
  // All 600 frames go and 400 remain to be dropped. The refused buffer still sets the base to 40
  // ms, which is where the first audible output then starts.
  EXPECT_FALSE(state.Apply(Info(Ms(40)), first.get()));
  auto second = Numbered(600);
  ASSERT_TRUE(state.Apply(Info(Ms(640)), second.get()));
  EXPECT_EQ(second->frame_count(), 200);
  EXPECT_EQ(Samples(*second).front(), 400);
  EXPECT_EQ(second->timestamp(), Ms(40));  // the counter's base
  EXPECT_EQ(second->duration(), Ms(200));
  auto third = Numbered(600);
  ASSERT_TRUE(state.Apply(Info(Ms(1240)), third.get()));
  EXPECT_EQ(third->frame_count(), 600);
  EXPECT_EQ(third->timestamp(), Ms(240));
  EXPECT_EQ(state.frames_to_discard(), 0u);
}

TEST(AudioDiscardTest, FrontDiscard) {
  struct Case {
    const char* name;
    MediaTime front;
    int64_t decoder_delay;
    bool played;
    int frames_left;
    int first_sample;
    // Frames left to drop from later buffers: a 250 ms discard on 100 frames carries 150.
    uint64_t carried;
  } cases[] = {
      {"part of the buffer", Ms(10), 0, true, 90, 10, 0},
      {"infinite without delay", MediaTime::Infinite(), 0, false, 100, 0, 0},
      {"longer than the buffer", Ms(250), 0, false, 100, 0, 150},
      // With a decoder delay the front discard starts at the delay position.
      {"behind the decoder delay", Ms(10), 5, true, 90, 0, 0},
      {"infinite with delay uses the duration", MediaTime::Infinite(), 5, true, 70, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioDiscardState state(1000, c.decoder_delay, false);
    auto buffer = Numbered(100);
    // The 30 ms duration shows in the last row, where it replaces the infinite discard: 100 - 30 =
    // 70 frames.
    EXPECT_EQ(state.Apply(Info(Us(0), c.front, {}, Ms(30)), buffer.get()), c.played);
    EXPECT_EQ(state.frames_to_discard(), c.carried);
    // A refused buffer is not looked at, so frames_left and first_sample mean nothing in those
    // rows.
    if (!c.played) continue;
    EXPECT_EQ(buffer->frame_count(), c.frames_left);
    EXPECT_EQ(Samples(*buffer).front(), c.first_sample);
    if (c.decoder_delay > 0) {
      // Frames 0-4 (the delay) stay; the discard starts at frame 5.
      EXPECT_EQ(Samples(*buffer)[4], 4);
      // With 90 frames left, sample 5 is frame 15; with 70 left it is frame 35.
      EXPECT_EQ(Samples(*buffer)[5], 5 + (100 - c.frames_left));
    }
  }
}

TEST(AudioDiscardTest, FrontDiscardAfterMoreThanTheDelayWasTrimmedDropsTheBuffer) {
  AudioDiscardState state(1000, 5, false);
  state.Reset(10);  // ten frames go from the start, more than the five of delay
  auto buffer = Numbered(100);
  // The trim at the start has already passed the delay position where the front discard would
  // begin, so the whole buffer is refused.
  EXPECT_FALSE(state.Apply(Info(Us(0), Ms(10)), buffer.get()));
}

// A back discard that leaves no frame refuses the buffer; 99 of 100 still leaves one to play. The
// first sample stays 0, as the cut is at the end.
TEST(AudioDiscardTest, BackDiscard) {
  struct Case {
    MediaTime back;
    bool played;
    int frames_left;
  } cases[] = {
      {Ms(100), false, 0}, {Ms(99), true, 1}, {Ms(150), false, 0}, {Ms(1), true, 99},
      {Us(400), true, 100},  // rounds to zero frames
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.back.InMicroseconds());
    AudioDiscardState state(1000, 0, false);
    auto buffer = Numbered(100);
    EXPECT_EQ(state.Apply(Info(Us(0), {}, c.back), buffer.get()), c.played);
    if (c.played) {
      EXPECT_EQ(buffer->frame_count(), c.frames_left);
      EXPECT_EQ(Samples(*buffer).front(), 0);
    }
  }
}

TEST(AudioDiscardTest, BackDiscardWithDecoderDelay) {
  // A back discard of at least the delay cuts (back - delay) here and the delay's worth from the
  // start of the next output.
  AudioDiscardState state(1000, 5, false);
  auto buffer = Numbered(100);
  // Here 12 - 5 = 7 frames are cut, leaving 93, and 5 wait for the next output, which then begins
  // at sample 105.
  ASSERT_TRUE(state.Apply(Info(Us(0), {}, Ms(12)), buffer.get()));
  EXPECT_EQ(buffer->frame_count(), 93);
  EXPECT_EQ(state.frames_to_discard(), 5u);
  auto next = Numbered(100, 100);
  ASSERT_TRUE(state.Apply(Info(Ms(100)), next.get()));
  EXPECT_EQ(next->frame_count(), 95);
  EXPECT_EQ(Samples(*next).front(), 105);

  // A shorter one is cut at the delay position of the next output.
  AudioDiscardState short_state(1000, 5, false);
  auto a = Numbered(100);
  ASSERT_TRUE(short_state.Apply(Info(Us(0), {}, Ms(3)), a.get()));
  EXPECT_EQ(a->frame_count(), 100);
  auto b = Numbered(100, 100);
  // The cut starts at 5 - 3 = 2 and takes three frames, samples 102 to 104, so 101 is followed by
  // 105.
  ASSERT_TRUE(short_state.Apply(Info(Ms(100)), b.get()));
  EXPECT_EQ(b->frame_count(), 97);
  const std::vector<int16_t> samples = Samples(*b);
  EXPECT_EQ(samples[1], 101);
  EXPECT_EQ(samples[2], 105);  // frames 2-4 of this output went

  // A delay not smaller than the buffer refuses a back discard.
  AudioDiscardState big_delay(1000, 100, false);
  auto c = Numbered(100);
  EXPECT_FALSE(big_delay.Apply(Info(Us(0), {}, Ms(1)), c.get()));
}

TEST(AudioDiscardTest, DelayedDiscardAppliesToTheNextOutput) {
  AudioDiscardState state(1000, 0, true);
  // Buffer 0 asks for 10 ms at the front; the decoder returns nothing for it.
  EXPECT_FALSE(state.Apply(Info(Us(0), Ms(10)), nullptr));
  // Buffer 1 asks for 20 ms at the back; its decoded output belongs to buffer 0.
  auto out0 = Numbered(100);
  // The 10 ms from buffer 0 are cut here, while the 20 ms of this call wait for the next output.
  ASSERT_TRUE(state.Apply(Info(Ms(100), {}, Ms(20)), out0.get()));
  EXPECT_EQ(out0->frame_count(), 90);
  EXPECT_EQ(Samples(*out0).front(), 10);
  auto out1 = Numbered(100, 100);
  ASSERT_TRUE(state.Apply(Info(Ms(200)), out1.get()));
  EXPECT_EQ(out1->frame_count(), 80);
  EXPECT_EQ(Samples(*out1).back(), 179);
  // The base came from buffer 0 although it had no output; 90 frames played since then give 90 ms.
  EXPECT_EQ(out1->timestamp(), Ms(90));
}

TEST(AudioDiscardTest, ResetStartsANewTimeline) {
  AudioDiscardState state(1000, 0, false);
  auto a = Numbered(10);
  ASSERT_TRUE(state.Apply(Info(Ms(100)), a.get()));
  state.Reset(0);
  // Reset forgets the base, so the next input sets it anew, even to a time before the old one.
  EXPECT_TRUE(state.counter().base().is_no_time());
  auto b = Numbered(10);
  ASSERT_TRUE(state.Apply(Info(Ms(7)), b.get()));
  EXPECT_EQ(b->timestamp(), Ms(7));
}

TEST(DecodedAudioBufferTest, TrimsKeepDurationInStep) {
  DecodedAudioBufferRef planar =
      DecodedAudioBuffer::CreateZeroed(SampleFormat::kPlanarF32, 3, 48000, 480, MediaTime());
  EXPECT_EQ(planar->duration(), Ms(10));
  planar->TrimStart(48);
  planar->TrimEnd(48);
  // The end is exclusive: 48 frames go. Three cuts of 48 leave 336 of 480, which is 7 ms.
  planar->TrimRange(10, 58);
  EXPECT_EQ(planar->frame_count(), 336);
  EXPECT_EQ(planar->duration(), Ms(7));
  // Trimming every frame is allowed and leaves an empty buffer of zero duration.
  TrimDecodedAudioEnd(*planar, 336);
  EXPECT_EQ(planar->frame_count(), 0);
  EXPECT_EQ(planar->duration(), Us(0));
}

TEST(DecodedAudioBufferTest, BitstreamBuffersAreNotTrimmed) {
  std::vector<std::string> errors;
  base::SetLogMessageHandler([&errors](int severity, const char*, int, std::string_view text) {
    if (severity == base::LOG_ERROR) errors.emplace_back(text);
    return true;
  });
  DecodedAudioBufferRef bitstream = DecodedAudioBuffer::CreateBitstream(
      SampleFormat::kAc3, 2, 48000, 1536, std::vector<uint8_t>(100), MediaTime());
  // Compressed AC-3 bytes cannot be cut at a frame, so the call logs one error and changes
  // nothing; 1536 frames remain 32 ms.
  TrimDecodedAudioEnd(*bitstream, 10);
  // The handler holds a reference to the local list and must be gone before the list is.
  base::SetLogMessageHandler(nullptr);
  EXPECT_EQ(bitstream->frame_count(), 1536);
  EXPECT_EQ(bitstream->duration(), Ms(32));
  EXPECT_EQ(errors.size(), 1u);
}

// A count beyond the frames held, or a negative one, ends the process, while the count of all
// frames is still accepted.
TEST(DecodedAudioBufferDeathTest, TrimOutsideTheBuffer) {
  DecodedAudioBufferRef buffer = Numbered(10);
  EXPECT_DEATH(TrimDecodedAudioEnd(*buffer, 11), "");
  EXPECT_DEATH(TrimDecodedAudioEnd(*buffer, -1), "");
}

}  // namespace
}  // namespace media
