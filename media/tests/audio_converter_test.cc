/*
 * Pulls audio through the converter from fake inputs whose samples are known functions of channel
 * and frame, then compares the output with what mixing, resampling and rebuffering should give.
 * Convert calls back into the inputs before it returns, so a test can read the recorded block
 * sizes, delays and buses right after it. The later tests take the building blocks on their own:
 * the convolution, the resampler for one channel, the one for several channels that must consume
 * input in step, and the pool of reusable buses.
 */
#include "media/audio/audio_converter.h"
#include "media/audio/sinc_resampler.h"
#include "media/audio/vector_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace media {
namespace {

AudioStreamParameters Format(ChannelLayout layout, int rate, int frames) {
  return AudioStreamParameters(AudioStreamFormat::kLinearPcm, layout, rate, frames);
}

// Fills every channel c with value(c, running frame index); records what it was asked for.
class FakeInput : public AudioConverterInput {
 public:
  explicit FakeInput(double volume, std::function<float(int, int64_t)> value)
      : volume_(volume), value_(std::move(value)) {}
  // The position advances once per frame, not per channel, and carries over between calls, so
  // successive blocks form one continuous signal whatever their sizes. The return value is the
  // volume the converter weights this input with. The recorded bus pointers are not owned and can
  // be followed only while the bus lives.
  double ProvideInput(AudioSampleBus* bus, uint32_t frames_delayed,
                      const AudioGlitchSummary& glitch) override {
    requests.push_back(bus->frames());
    delays.push_back(frames_delayed);
    buses.push_back(bus);
    AddAudioGlitchSummary(glitches, glitch);
    for (int f = 0; f < bus->frames(); ++f, ++position_)
      for (int c = 0; c < bus->channels(); ++c) bus->channel(c)[f] = value_(c, position_);
    return volume_;
  }
  // Changes the signal but not the position, so a new function that depends on the frame index
  // continues from where the old one stopped.
  void set_value(std::function<float(int, int64_t)> value) { value_ = std::move(value); }

  std::vector<int> requests;
  std::vector<uint32_t> delays;
  std::vector<const AudioSampleBus*> buses;
  AudioGlitchSummary glitches;

 private:
  double volume_;
  std::function<float(int, int64_t)> value_;
  int64_t position_ = 0;
};

// Channel 1 runs at twice the slope of channel 0, so swapped channels show. The ramp restarts
// after 500 frames; its peak on channel 1 is 2 * 0.001 * 499 = 0.998, still below full scale.
float Ramp(int c, int64_t i) { return static_cast<float>((c + 1) * 0.001 * (i % 500)); }

TEST(AudioConverterTest, SameFormatPassesOneInputStraightThrough) {
  const auto format = Format(ChannelLayout::kStereo, 48000, 480);
  AudioConverter converter(format, format, false);
  EXPECT_FALSE(converter.has_channel_mixer());
  EXPECT_FALSE(converter.has_resampler());
  EXPECT_FALSE(converter.has_fifo());
  FakeInput input(1.0, Ramp);
  converter.AddInput(&input);
  auto dest = AudioSampleBus::Create(2, 480);
  converter.Convert(dest.get());
  ASSERT_EQ(input.buses.size(), 1u);
  EXPECT_EQ(input.buses[0], dest.get());  // rendered in place, no copy
  // Exact comparison works here because no mixing or resampling arithmetic touches the samples.
  for (int f = 0; f < 480; ++f) EXPECT_EQ(dest->channel(1)[f], Ramp(1, f));
}

TEST(AudioConverterTest, StereoToMonoMixesBeforeAnythingElse) {
  AudioConverter converter(Format(ChannelLayout::kStereo, 48000, 128),
                           Format(ChannelLayout::kMono, 48000, 128), false);
  EXPECT_TRUE(converter.downmix_early());
  FakeInput input(1.0, [](int c, int64_t) { return c == 0 ? 0.4f : 0.2f; });
  converter.AddInput(&input);
  auto dest = AudioSampleBus::Create(1, 128);
  converter.Convert(dest.get());
  ASSERT_EQ(input.buses.size(), 1u);
  EXPECT_EQ(input.buses[0]->channels(), 2);
  // The mono sample is the mean of both sides, (0.4 + 0.2) / 2 = 0.3, so full-scale stereo cannot
  // exceed full scale.
  for (int f = 0; f < 128; ++f) EXPECT_FLOAT_EQ(dest->channel(0)[f], 0.3f);
}

TEST(AudioConverterTest, VolumesWeightEachInput) {
  // The first row mixes to 0.4 + 0.1 = 0.5. A negative or NaN volume must count as silence: used
  // as a factor, -1 would give 0.4 - 0.8 = -0.4, and NaN would spoil the whole sum. Zero is tried
  // in both places, as the first input and as the one added to it.
  struct Case {
    double first, second;
    float expected;  // a = 0.8, b = 0.4
  } cases[] = {
      {0.5, 0.25, 0.5f * 0.8f + 0.25f * 0.4f},
      {0.0, 1.0, 0.4f},
      {-1.0, 1.0, 0.4f},
      {std::nan(""), 1.0, 0.4f},
      {1.0, 0.0, 0.8f},
  };
  const auto format = Format(ChannelLayout::kStereo, 44100, 256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    AudioConverter converter(format, format, false);
    FakeInput a(c.first, [](int, int64_t) { return 0.8f; });
    FakeInput b(c.second, [](int, int64_t) { return 0.4f; });
    converter.AddInput(&a);
    converter.AddInput(&b);
    auto dest = AudioSampleBus::Create(2, 256);
    converter.Convert(dest.get());
    for (int ch = 0; ch < 2; ++ch)
      for (int f = 0; f < 256; ++f) ASSERT_FLOAT_EQ(dest->channel(ch)[f], c.expected);
  }
}

TEST(AudioConverterTest, NoInputsGiveSilence) {
  const auto format = Format(ChannelLayout::kStereo, 44100, 64);
  AudioConverter converter(format, Format(ChannelLayout::kStereo, 48000, 64), true);
  auto dest = AudioSampleBus::Create(2, 64);
  // Dirty the bus first; a converter that returned early without writing would otherwise go
  // unnoticed.
  for (int f = 0; f < 64; ++f) dest->channel(0)[f] = 1.0f;
  converter.Convert(dest.get());
  for (int f = 0; f < 64; ++f) EXPECT_EQ(dest->channel(0)[f], 0.0f);
}

TEST(AudioConverterTest, RemovingTheLastInputDropsTheFifo) {
  AudioConverter converter(Format(ChannelLayout::kMono, 48000, 256),
                           Format(ChannelLayout::kMono, 48000, 100), false);
  ASSERT_TRUE(converter.has_fifo());
  FakeInput input(1.0, [](int, int64_t) { return 0.5f; });
  converter.AddInput(&input);
  auto dest = AudioSampleBus::Create(1, 100);
  converter.Convert(dest.get());  // the FIFO now holds 156 frames of 0.5
  EXPECT_EQ(input.requests, std::vector<int>{256});
  converter.RemoveInput(&input);
  input.set_value([](int, int64_t) { return 0.25f; });
  converter.AddInput(&input);
  converter.Convert(dest.get());
  // Had the 156 buffered frames survived the removal, all 100 frames here would still be 0.5.
  for (int f = 0; f < 100; ++f) ASSERT_EQ(dest->channel(0)[f], 0.25f) << f;
}

TEST(AudioConverterTest, FifoDelayAndGlitchesReachTheInput) {
  AudioConverter converter(Format(ChannelLayout::kMono, 48000, 64),
                           Format(ChannelLayout::kMono, 48000, 100), false);
  FakeInput input(1.0, Ramp);
  converter.AddInput(&input);
  auto dest = AudioSampleBus::Create(1, 100);
  // A request for 100 frames takes two 64-frame blocks and leaves 28 in the FIFO. The caller's
  // delay of 10 applies to the first block, and the second adds the 64 frames ahead of it, 10 + 64
  // = 74. The fake input accumulates glitches, so handing the summary over twice would show as a
  // larger total.
  converter.ConvertWithInfo(10, {2000, 1}, dest.get());
  // Two blocks: the second comes after 64 frames were handed out.
  EXPECT_EQ(input.delays, (std::vector<uint32_t>{10, 74}));
  // The glitch goes with the first block only.
  EXPECT_EQ(input.glitches, (AudioGlitchSummary{2000, 1}));
  for (int f = 0; f < 100; ++f) ASSERT_EQ(dest->channel(0)[f], Ramp(0, f));
}

TEST(AudioConverterTest, WithoutFifoTheResamplerAsksFor512FrameBlocks) {
  AudioConverter converter(Format(ChannelLayout::kStereo, 44100, 441),
                           Format(ChannelLayout::kStereo, 48000, 480), true);
  ASSERT_TRUE(converter.has_resampler());
  FakeInput input(1.0, Ramp);
  converter.AddInput(&input);
  auto dest = AudioSampleBus::Create(2, 480);
  // Ten calls yield 4800 frames, which use up about 4410 input frames, so the resampler has to
  // refill several times and not just once.
  for (int i = 0; i < 10; ++i) converter.Convert(dest.get());
  ASSERT_FALSE(input.requests.empty());
  for (int frames : input.requests) EXPECT_EQ(frames, 512);
}

// Signal-to-noise ratio of the output against the ideal sine, in decibels. The ideal is taken at
// the same index n with no offset, so any delay added by the resampler counts as noise, as does a
// wrong gain. A ratio of 70 dB means that the error has one ten-millionth of the signal's power.
double SineSnrDb(const AudioConverter& converter, const std::vector<float>& out, int out_rate,
                 double hz, double amplitude) {
  // Skip the output whose kernel still reaches into the silence before the input.
  const int skip = converter.resampler()->channel_resampler(0).PrimingFrames();
  double signal = 0, noise = 0;
  for (size_t n = skip; n < out.size(); ++n) {
    const double exact = amplitude * std::sin(2 * std::numbers::pi * hz * n / out_rate);
    signal += exact * exact;
    noise += (out[n] - exact) * (out[n] - exact);
  }
  return 10 * std::log10(signal / noise);
}

TEST(AudioConverterTest, Resamples997HzSineCleanly) {
  for (bool disable_fifo : {true, false}) {
    SCOPED_TRACE(disable_fifo);
    AudioConverter converter(Format(ChannelLayout::kStereo, 44100, 441),
                             Format(ChannelLayout::kStereo, 48000, 480), disable_fifo);
    FakeInput input(1.0, [](int, int64_t i) {
      return static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 997.0 * i / 44100));
    });
    converter.AddInput(&input);
    auto dest = AudioSampleBus::Create(2, 480);
    std::vector<float> left, right;
    // 100 blocks of 480 frames make one second of output, long enough for a slow drift in the read
    // position to build up into measurable noise.
    for (int i = 0; i < 100; ++i) {
      converter.Convert(dest.get());
      left.insert(left.end(), dest->channel(0), dest->channel(0) + 480);
      right.insert(right.end(), dest->channel(1), dest->channel(1) + 480);
    }
    const double snr = SineSnrDb(converter, left, 48000, 997, 0.5);
    EXPECT_GE(snr, 70.0);
    RecordProperty("snr_db", std::to_string(snr));
    EXPECT_EQ(left, right);  // both channels took the same blocks at the same points
  }
}

// Blocks smaller than the kernel, and ratios far from 1, still give every channel the same blocks.
TEST(AudioConverterTest, SmallBlocksKeepChannelsInStep) {
  // The first case needs 24 input frames per output frame, so one call for 10 frames goes through
  // about 15 blocks of 16. The second goes the other way: 100 output frames span little more than
  // 8 input frames, or two blocks of 4. The last refills one frame at a time.
  struct Case {
    int in_rate, in_frames, out_rate, out_frames;
  } cases[] = {{192000, 16, 8000, 10}, {8000, 4, 96000, 100}, {44100, 1, 48000, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_rate);
    AudioConverter converter(Format(ChannelLayout::kStereo, c.in_rate, c.in_frames),
                             Format(ChannelLayout::kStereo, c.out_rate, c.out_frames), false);
    FakeInput input(1.0, [](int, int64_t i) { return static_cast<float>(std::sin(0.01 * i)); });
    converter.AddInput(&input);
    auto dest = AudioSampleBus::Create(2, c.out_frames);
    for (int i = 0; i < 50; ++i) {
      converter.Convert(dest.get());
      // The input ignores the channel number, so both sides carry the same signal. Any difference
      // means that one channel was computed from other blocks than its neighbour.
      for (int f = 0; f < c.out_frames; ++f) ASSERT_EQ(dest->channel(0)[f], dest->channel(1)[f]);
    }
  }
}

TEST(AudioConverterTest, UpmixHappensAfterResampling) {
  AudioConverter converter(Format(ChannelLayout::kMono, 44100, 441),
                           Format(ChannelLayout::kStereo, 48000, 480), true);
  ASSERT_TRUE(converter.has_channel_mixer());
  EXPECT_FALSE(converter.downmix_early());
  // Mixing up after the resampler means that one channel is resampled instead of two, and both
  // output channels are then made from that result, hence the exact equality below.
  EXPECT_EQ(converter.resampler()->channels(), 1);
  FakeInput input(1.0, [](int, int64_t) { return 0.25f; });
  converter.AddInput(&input);
  auto dest = AudioSampleBus::Create(2, 480);
  // The first output still contains the silence before the input; the level is checked on the
  // third block, after that has passed.
  for (int i = 0; i < 3; ++i) converter.Convert(dest.get());
  for (int f = 0; f < 480; ++f) {
    EXPECT_NEAR(dest->channel(0)[f], 0.25f, 1e-5);
    EXPECT_EQ(dest->channel(0)[f], dest->channel(1)[f]);
  }
}

TEST(VectorMathTest, ConvolveOnEveryPath) {
  // 32 and 16 taps take the eight-lane path where the processor has it, 36 and 4 the four-lane
  // one; unaligned pointers throughout.
  std::vector<float> input(41), k1(41), k2(41);
  // The longest run, 36 taps, reads k2 up to index 5 + 35 = 40, the last of the 41 elements. A
  // longer length or a larger offset needs longer vectors.
  for (int i = 0; i < 41; ++i) {
    input[i] = static_cast<float>(std::sin(0.37 * i));
    k1[i] = static_cast<float>(0.05 * (i % 7) - 0.1);
    k2[i] = static_cast<float>(0.03 * (i % 5) + 0.01);
  }
  for (int len : {32, 16, 36, 4}) {
    for (float frac : {0.0f, 0.25f, 1.0f}) {
      double a = 0, b = 0;
      for (int i = 0; i < len; ++i) {
        a += double{input[i + 1]} * k1[i + 3];
        b += double{input[i + 1]} * k2[i + 5];
      }
      // The expected value blends the two sums linearly: fraction 0 gives the first kernel alone,
      // 1 the second, and 0.25 three parts of the first to one of the second. The reference is
      // summed in double, so the tolerance covers the float rounding of the vector paths.
      EXPECT_NEAR(vector_math::Convolve(&input[1], &k1[3], &k2[5], len, frac), a + (b - a) * frac,
                  1e-5)
          << len << " taps at " << frac;
    }
  }
}

// The frame loop runs until the next input block is due; output taken in any pieces, alone or two
// channels together, is the same output, bit for bit, at every ratio and request size, through
// every refill.
TEST(SincResamplerTest, PiecesGiveTheSameOutputAsOneCall) {
  // The ratio is input rate over output rate. At 24, the 3000 output frames use some 72000 input
  // frames, or about 720 refills of 100; at 0.5 they use about 1500, or some 37 refills of 40.
  struct Case {
    double ratio;
    int request;
  } cases[] = {{44100.0 / 48000, 441}, {48000.0 / 44100, 512}, {0.5, 40}, {2.0, 36}, {192000.0 / 8000, 100},
               {1.0, 34}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    // Builds a resampler with a source of its own that starts at frame 0, so separately made ones
    // see identical input. The counter is behind a shared pointer because the callback outlives
    // this lambda and may be copied; copies then continue one count instead of restarting.
    auto make = [&](double step = 0.013) {
      auto position = std::make_shared<int64_t>(0);
      return std::make_unique<SincResampler>(c.ratio, c.request, [position, step](int frames, float* dest) {
        for (int i = 0; i < frames; ++i, ++*position) dest[i] = static_cast<float>(std::sin(step * *position));
      });
    };
    constexpr int kFrames = 3000;
    std::vector<float> whole(kFrames), single(kFrames), mixed(kFrames);
    make()->Resample(kFrames, whole.data());
    auto one_by_one = make();
    for (int n = 0; n < kFrames; ++n) one_by_one->Resample(1, &single[n]);
    auto pieces = make();
    // The piece sizes run 1, 14, 27, 40 and so on, wrapping by the modulo, so that the cuts fall
    // at varying distances from the refills. The last piece is shortened to end exactly at 3000
    // frames.
    for (int n = 0, step = 1; n < kFrames; n += step, step = step % 97 + 13)
      pieces->Resample(std::min(step, kFrames - n), &mixed[n]);
    EXPECT_EQ(whole, single);
    EXPECT_EQ(whole, mixed);
    // Two resamplers in step, computed together in pieces, each write what it writes alone.
    std::vector<float> other_whole(kFrames), first(kFrames), second(kFrames);
    // The second signal has another frequency, so a pair that mixed up its two inputs or outputs
    // would fail.
    make(0.031)->Resample(kFrames, other_whole.data());
    auto first_resampler = make(), second_resampler = make(0.031);
    for (int n = 0, step = 5; n < kFrames; n += step, step = step % 89 + 17)
      SincResampler::ResamplePair(*first_resampler, *second_resampler, std::min(step, kFrames - n), &first[n],
                                  &second[n]);
    EXPECT_EQ(whole, first);
    EXPECT_EQ(other_whole, second);
    // A constant input stays constant once the kernel is past the silence before it.
    auto flat = std::make_unique<SincResampler>(c.ratio, c.request,
                                                [](int frames, float* dest) { std::fill(dest, dest + frames, 0.5f); });
    std::vector<float> out(kFrames);
    flat->Resample(kFrames, out.data());
    for (int n = flat->PrimingFrames() + 1; n < kFrames; ++n) ASSERT_NEAR(out[n], 0.5f, 1e-4) << n;
  }
}

TEST(MultiChannelResamplerTest, Layout) {
  struct Case {
    int channels;
  } cases[] = {{1}, {6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    std::vector<std::vector<const float*>> seen;
    MultiChannelResampler resampler(c.channels, 0.5, 128, [&](int, AudioSampleBus* bus) {
      std::vector<const float*> pointers;
      for (int i = 0; i < bus->channels(); ++i) {
        pointers.push_back(bus->channel(i));
        std::fill(bus->channel(i), bus->channel(i) + bus->frames(), static_cast<float>(i));
      }
      seen.push_back(pointers);
    });
    EXPECT_EQ(resampler.channels(), c.channels);
    EXPECT_EQ(resampler.wrapper_bus().channels(), c.channels);
    EXPECT_EQ(resampler.wrapper_bus().frames(), 128);
    // The spare bus stores the channels from 1 up: with six channels it has five, and wrapper
    // channel 5 is its channel 4. Channel 0 has no storage there, so in the mono case no spare bus
    // exists and the wrapper's pointer is still null before the first call to Resample.
    if (c.channels == 1) {
      EXPECT_EQ(resampler.spare_bus(), nullptr);
      EXPECT_EQ(resampler.wrapper_bus().channel(0), nullptr);
    } else {
      ASSERT_NE(resampler.spare_bus(), nullptr);
      EXPECT_EQ(resampler.spare_bus()->channels(), c.channels - 1);
      for (int i = 1; i < c.channels; ++i)
        EXPECT_EQ(resampler.wrapper_bus().channel(i), resampler.spare_bus()->channel(i - 1));
    }
    // Each output channel resamples its own input channel: a constant i stays i.
    auto dest = AudioSampleBus::Create(c.channels, 300);
    // At ratio 0.5, 300 output frames cover 150 input frames, more than one block of 128, so a
    // refill is included. The last frame is the one compared, as the first ones still mix in the
    // silence before the input.
    resampler.Resample(300, dest.get());
    ASSERT_FALSE(seen.empty());
    for (int ch = 0; ch < c.channels; ++ch)
      EXPECT_NEAR(dest->channel(ch)[299], static_cast<float>(ch), 1e-4) << ch;
  }
}

TEST(AudioBusPoolTest, PreallocatesThroughTheCallbackAndCapsReturns) {
  const auto format = Format(ChannelLayout::kStereo, 48000, 128);
  int created = 0;
  AudioBusPool pool(format, 3, 4, [&](const AudioStreamParameters& f) {
    ++created;
    return AudioSampleBus::Create(f.channels, f.frames_per_buffer);
  });
  EXPECT_EQ(created, 3);
  EXPECT_EQ(pool.size(), 3u);
  std::vector<std::unique_ptr<AudioSampleBus>> taken;
  // The first three buses come from the pool, and the empty pool then creates two more. Of the
  // five returned below, four are kept, as that is the cap.
  for (int i = 0; i < 5; ++i) taken.push_back(pool.Take());
  EXPECT_EQ(created, 5);
  EXPECT_EQ(taken[4]->frames(), 128);
  for (auto& bus : taken) pool.Return(std::move(bus));
  EXPECT_EQ(pool.size(), 4u);
}

}  // namespace
}  // namespace media
