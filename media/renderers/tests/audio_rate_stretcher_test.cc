/*
 * Checks the rate stretcher on synthetic float audio, with no decoder or device behind it. One
 * group of tests configures a stretcher and reads back the sizes, thresholds and capacities it
 * derived; the other queues audio, fills a bus at some rate and measures what comes out. For the
 * measurements EnqueueSine queues a tone, Drain pulls it through at the given rate, and
 * RisingZeroCrossings counts its cycles, so that duration and pitch are judged separately.
 * Wherever audio is queued or filled, Configure has run first. No state is shared between tests.
 */
#include "media/renderers/audio_rate_stretcher.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace media {
namespace {

// Meant for one or two channels: every count but 1 gets the stereo layout. MakeBuffer picks its
// layout by the same rule, so the two have to change together for the queued audio to match the
// configured stream.
AudioStreamParameters Params(int rate, int channels, int frames_per_buffer) {
  AudioStreamParameters params(AudioStreamFormat::kLowLatencyPcm,
                               channels == 1 ? ChannelLayout::kMono : ChannelLayout::kStereo, rate,
                               frames_per_buffer);
  return params;
}

// Planar float audio: every channel holds `f(frame index)`.
template <typename F>
DecodedAudioBufferRef MakeBuffer(int rate, int channels, int frames, int first_frame, F f) {
  std::vector<std::vector<float>> planes(static_cast<size_t>(channels),
                                         std::vector<float>(static_cast<size_t>(frames)));
  for (auto& plane : planes) {
    // Indexing from `first_frame` lets successive buffers continue one signal without a jump at
    // the seam.
    for (int i = 0; i < frames; ++i) plane[static_cast<size_t>(i)] = f(first_frame + i);
  }
  std::vector<const uint8_t*> pointers;
  for (auto& plane : planes) pointers.push_back(reinterpret_cast<const uint8_t*>(plane.data()));
  // The timestamp is zero whatever `first_frame` is, so nothing here tests timestamps.
  return DecodedAudioBuffer::Create(SampleFormat::kPlanarF32,
                                    channels == 1 ? ChannelLayout::kMono : ChannelLayout::kStereo,
                                    channels, rate, frames, true, pointers.data(), 0,
                                    MediaTime::Zero(), nullptr);
}

// Queues `total` frames in pieces of at most 1,024; 96,000 frames make 93 full buffers and one of
// 768. The phase comes from the absolute frame index, so the buffer boundaries add no zero
// crossings of their own.
void EnqueueSine(AudioRateStretcher& stretcher, int rate, int channels, int total, double hz) {
  const double step = 2.0 * std::numbers::pi * hz / rate;
  for (int at = 0; at < total; at += 1024) {
    const int n = std::min(1024, total - at);
    stretcher.EnqueueDecodedAudio(MakeBuffer(rate, channels, n, at, [&](int i) {
      return static_cast<float>(0.5 * std::sin(step * i));
    }));
  }
}

// Fills in device-sized blocks until the stretcher has nothing more; channel 0 of the output.
std::vector<float> Drain(AudioRateStretcher& stretcher, int channels, double rate) {
  auto bus = AudioSampleBus::Create(channels, 480);
  std::vector<float> out;
  while (true) {
    const int n = stretcher.FillStretchedAudio(bus.get(), 0, 480, rate);
    // Copied out before the next round, which overwrites the bus from frame 0. The short last
    // block is kept too: 64,000 frames arrive as 133 blocks of 480 and one of 160.
    out.insert(out.end(), bus->channel(0), bus->channel(0) + n);
    if (n < 480) break;
  }
  return out;
}

// Gives one count per cycle of a sine. Zero counts as non-negative, so -0.1, 0, 0.1 is one
// crossing, not two. A tone that starts at zero has no crossing at its first sample, and an empty
// vector gives 0.
int RisingZeroCrossings(const std::vector<float>& samples) {
  int count = 0;
  for (size_t i = 1; i < samples.size(); ++i) count += samples[i - 1] < 0 && samples[i] >= 0;
  return count;
}

TEST(AudioRateStretcherTest, WindowAndSearchSizesFollowTheSampleRate) {
  struct Case {
    int rate;
    int candidates;
    int window;
  } cases[] = {{48000, 1440, 960}, {44100, 1323, 882}, {22050, 662, 442}, {8000, 240, 160}};
  // The search covers 30 ms and the window 20 ms. At 22,050 Hz these are 661.5 and 441 frames: the
  // first rounds up to 662, the second goes to the even 442 so that the hop is exactly half a
  // window.
  for (const Case& c : cases) {
    AudioRateStretcher stretcher(nullptr);
    stretcher.Configure(Params(c.rate, 2, 256), false);
    EXPECT_EQ(stretcher.candidate_blocks(), c.candidates) << c.rate;
    EXPECT_EQ(stretcher.window_size(), c.window) << c.rate;
    EXPECT_EQ(stretcher.hop_size(), c.window / 2) << c.rate;
    EXPECT_EQ(stretcher.search_center_offset(), c.candidates / 2 + c.window / 2 - 1) << c.rate;
    // No mask was set, so both channels are on by default.
    EXPECT_EQ(stretcher.channel_mask(), std::vector<bool>(2, true));
  }
}

TEST(AudioRateStretcherTest, CapacitiesAndLatencyHintClamps) {
  AudioRateStretcher stretcher(nullptr);
  stretcher.Configure(Params(48000, 2, 480), false);
  EXPECT_EQ(stretcher.min_playback_threshold(), 960);
  EXPECT_EQ(stretcher.starting_capacity(), 9600);  // 200 ms
  EXPECT_EQ(stretcher.max_capacity(), 144000);     // 3 s
  struct Case {
    std::optional<MediaTime> hint;
    int64_t threshold;
    int64_t capacity;
  } cases[] = {
      {MediaTime::Seconds(10), 144000, 144000},  // clamped to the maximum
      {MediaTime::Zero(), 960, 9600},            // clamped to two device buffers
      {MediaTime::Milliseconds(100), 4800, 9600},  // capacity never below the starting one
      {MediaTime::Seconds(1), 48000, 48000},
      {std::nullopt, 9600, 9600},
  };
  // The hints go to one stretcher in turn, so the threshold must also be able to fall, as from
  // 144,000 to 960. The empty hint has to stay last: it releases the threshold for the doubling
  // checked further down.
  for (const Case& c : cases) {
    stretcher.SetLatencyHint(c.hint);
    EXPECT_EQ(stretcher.playback_threshold(), c.threshold);
    EXPECT_EQ(stretcher.capacity(), c.capacity);
  }

  // Device buffers longer than the starting capacity raise it to two of them.
  AudioRateStretcher big_buffers(nullptr);
  big_buffers.Configure(Params(48000, 2, 8192), false);
  EXPECT_EQ(big_buffers.starting_capacity(), 16384);
  EXPECT_EQ(big_buffers.capacity(), 16384);

  // Underflows double the threshold up to the maximum, except while a hint holds it.
  for (int i = 0; i < 10; ++i) stretcher.IncreasePlaybackThreshold();
  // From 9,600 the fourth doubling would give 153,600 and is cut to 144,000; the remaining six
  // change nothing.
  EXPECT_EQ(stretcher.playback_threshold(), 144000);
  EXPECT_EQ(stretcher.capacity(), 144000);
  stretcher.SetLatencyHint(MediaTime::Milliseconds(100));
  stretcher.IncreasePlaybackThreshold();
  EXPECT_EQ(stretcher.playback_threshold(), 4800);
}

TEST(AudioRateStretcherTest, EncryptedStreamsStartWithTheLargeCapacity) {
  struct Case {
    int64_t parameter_ms;
    int64_t starting_frames;
  } cases[] = {{400, 24000}, {500, 24000}, {800, 38400}};
  // 500 ms acts as a floor: 400 ms still gives 24,000 frames, while 800 ms gives 38,400.
  for (const Case& c : cases) {
    AudioRateStretcher stretcher(nullptr, MediaTime::Milliseconds(c.parameter_ms));
    stretcher.Configure(Params(48000, 2, 480), true);
    EXPECT_EQ(stretcher.starting_capacity(), c.starting_frames) << c.parameter_ms;
    EXPECT_EQ(stretcher.playback_threshold(), c.starting_frames) << c.parameter_ms;
  }
  // Without an override the feature's default applies.
  EXPECT_EQ(AudioRateStretcher(nullptr).large_starting_capacity_time(), MediaTime::Milliseconds(500));
}

TEST(AudioRateStretcherTest, QueueLevelsAndMemory) {
  AudioRateStretcher stretcher(nullptr);
  stretcher.Configure(Params(48000, 2, 480), false);
  stretcher.EnqueueDecodedAudio(MakeBuffer(48000, 2, 9599, 0, [](int) { return 0.f; }));
  EXPECT_FALSE(stretcher.IsQueueAdequate());
  EXPECT_FALSE(stretcher.IsQueueFull());
  stretcher.EnqueueDecodedAudio(MakeBuffer(48000, 2, 1, 0, [](int) { return 0.f; }));
  // Threshold and capacity are both 9,600 frames without a hint, so the one added frame makes the
  // queue adequate and full together.
  EXPECT_TRUE(stretcher.IsQueueAdequate());
  EXPECT_TRUE(stretcher.IsQueueFull());
  EXPECT_EQ(stretcher.BufferedFrames(), 9600);
  // Frames times two channels times four bytes per float: 76,800.
  EXPECT_EQ(stretcher.MemoryUsage(), 9600 * 2 * 4);
  stretcher.Flush();
  EXPECT_EQ(stretcher.BufferedFrames(), 0);
}

TEST(AudioRateStretcherTest, NearUnityRatesCopyAndOthersStretch) {
  AudioRateStretcher stretcher(nullptr);
  stretcher.Configure(Params(48000, 1, 480), false);
  stretcher.EnqueueDecodedAudio(MakeBuffer(48000, 1, 48000, 0, [](int i) { return i * 1e-5f; }));
  auto bus = AudioSampleBus::Create(1, 1000);

  // Rate 0 writes nothing and must leave the queue untouched.
  EXPECT_EQ(stretcher.FillStretchedAudio(bus.get(), 0, 1000, 0.0), 0);
  EXPECT_EQ(stretcher.queued_frames(), 48000);

  // 1.0005 lies within (959/960, 960/959): the samples come out unchanged.
  EXPECT_EQ(stretcher.FillStretchedAudio(bus.get(), 100, 900, 1.0005), 900);
  EXPECT_EQ(stretcher.fill_mode(), StretchFillMode::kDirectCopy);
  EXPECT_EQ(bus->channel(0)[100], 0.0f);
  // The fill began at bus frame 100, so bus frame 999 holds queued frame 899.
  EXPECT_EQ(bus->channel(0)[999], 899 * 1e-5f);
  EXPECT_FALSE(stretcher.has_working_buffers());

  // Just above 960/959, about 1.00104, so this is close to the smallest speed-up that stretches.
  EXPECT_EQ(stretcher.FillStretchedAudio(bus.get(), 0, 1000, 1.0011), 1000);
  EXPECT_EQ(stretcher.fill_mode(), StretchFillMode::kOverlapAdd);
  EXPECT_TRUE(stretcher.has_working_buffers());
  // Read back, not predicted, since the checks below need only the difference made by the copies.
  const int after_stretch = stretcher.queued_frames();

  // Back at rate 1 the overlap-add state is dropped and the copy resumes at the queue's front;
  // the working buffers stay for the next stretch.
  EXPECT_EQ(stretcher.FillStretchedAudio(bus.get(), 0, 10, 1.0), 10);
  EXPECT_EQ(stretcher.fill_mode(), StretchFillMode::kDirectCopy);
  EXPECT_TRUE(stretcher.has_working_buffers());
  EXPECT_EQ(stretcher.queued_frames(), after_stretch - 10);

  // A short queue gives a short fill.
  auto big = AudioSampleBus::Create(1, 60000);
  EXPECT_EQ(stretcher.FillStretchedAudio(big.get(), 0, 60000, 1.0), after_stretch - 10);
  EXPECT_EQ(stretcher.FillStretchedAudio(big.get(), 0, 100, 1.0), 0);
}

TEST(AudioRateStretcherTest, OverlapAddKeepsPitchAndShortensByTheRate) {
  struct Case {
    double rate;
    int channels;
    std::vector<bool> mask;
  } cases[] = {{1.5, 2, {}}, {0.75, 1, {}}, {1.5, 2, {false, true}}};
  for (const Case& c : cases) {
    AudioRateStretcher stretcher(nullptr);
    // With {false, true} channel 0 is masked out, yet it is the channel Drain returns, so its
    // output must still have the right length and pitch.
    if (!c.mask.empty()) stretcher.SetChannelMask(c.mask);
    stretcher.Configure(Params(48000, c.channels, 480), false);
    const int input = c.rate > 1 ? 480000 : 96000;  // 10 s, or 2 s when slowing down
    EnqueueSine(stretcher, 48000, c.channels, input, 440.0);
    stretcher.MarkEndOfStream();
    const std::vector<float> out = Drain(stretcher, c.channels, c.rate);
    EXPECT_NEAR(static_cast<double>(out.size()), input / c.rate, stretcher.window_size())
        << c.rate;
    const double expected_cycles = 440.0 * static_cast<double>(out.size()) / 48000.0;
    // At rate 1.5 about 320,000 frames come out, or some 2,933 cycles at 440 Hz. Had the pitch
    // risen with the rate there would be about 4,400, far outside the 1% margin.
    EXPECT_NEAR(RisingZeroCrossings(out), expected_cycles, expected_cycles * 0.01) << c.rate;
  }
}

TEST(AudioRateStretcherTest, WithoutPitchPreservationThePitchFollowsTheRate) {
  AudioRateStretcher stretcher(nullptr);
  stretcher.Configure(Params(48000, 2, 480), false);
  stretcher.SetPreservesPitch(false);
  EnqueueSine(stretcher, 48000, 2, 96000, 440.0);
  const std::vector<float> out = Drain(stretcher, 2, 1.5);
  EXPECT_EQ(stretcher.fill_mode(), StretchFillMode::kResample);
  EXPECT_NEAR(static_cast<double>(out.size()), 64000, 960);
  // 440 Hz sped up by 1.5 is 660 Hz: about 880 cycles in 64,000 frames, against 587 if the pitch
  // had been kept.
  const double expected_cycles = 660.0 * static_cast<double>(out.size()) / 48000.0;
  EXPECT_NEAR(RisingZeroCrossings(out), expected_cycles, expected_cycles * 0.01);
}

}  // namespace
}  // namespace media
