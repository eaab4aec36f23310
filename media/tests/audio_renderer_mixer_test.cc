/*
 * Drives one AudioRendererMixer by hand against a recording sink and constant-valued inputs, so a
 * mixed sample can be checked as a plain sum. Time stands still unless a test moves `now_`, which
 * the mixer reads through the lambda the fixture gives it, so ten idle seconds take no real
 * waiting. The replaced global operator new counts allocations while a flag is set, which lets one
 * test bracket a thousand renders and expect a count of zero.
 */
#include "media/audio/audio_renderer_mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// Counts allocations while `g_counting` is set, to show renders allocate nothing.
namespace {
// Atomic because the replaced operator new serves the whole program, so other threads may allocate
// while a test is counting.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
}  // namespace

// GCC takes the free() of memory from operator new for a mismatch; here both sides are ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  // malloc(0) may return null, which would look like exhausted memory here; asking for one byte
  // keeps a zero-sized new from throwing.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace media {
namespace {

AudioStreamParameters Format(ChannelLayout layout, int rate, int frames) {
  return AudioStreamParameters(AudioStreamFormat::kLowLatencyPcm, layout, rate, frames);
}

// Records what the mixer asks of its sink.
class RecordingSink : public AudioRendererSink {
 public:
  void Initialize(const AudioStreamParameters& params, RenderCallback* callback) override {
    format = params;
    this->callback = callback;
  }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  void Play() override { ++plays; }
  void Pause() override { ++pauses; }
  bool SetVolume(double) override { return true; }
  AudioSinkDeviceInfo GetOutputDeviceInfo() override { return {"", 0, format}; }

  AudioStreamParameters format;
  RenderCallback* callback = nullptr;
  int starts = 0, stops = 0, plays = 0, pauses = 0;
};

class ConstantInput : public AudioConverterInput {
 public:
  explicit ConstantInput(float value) : value_(value) {}
  double ProvideInput(AudioSampleBus* bus, uint32_t frames_delayed,
                      const AudioGlitchSummary&) override {
    last_delay = frames_delayed;
    for (int c = 0; c < bus->channels(); ++c)
      std::fill(bus->channel(c), bus->channel(c) + bus->frames(), value_);
    return 1.0;
  }
  // Starts at a value neither expected delay (480 or 0) equals, so a render that never reached the
  // input cannot pass.
  uint32_t last_delay = 12345;

 private:
  float value_;
};

class AudioRendererMixerTest : public ::testing::Test {
 protected:
  AudioRendererMixerTest()
      : output_(Format(ChannelLayout::kStereo, 48000, 480)),
        sink_(std::make_shared<RecordingSink>()),
        mixer_(output_, sink_, [this] { return now_; }),
        dest_(AudioSampleBus::Create(2, 480)) {}

  // Moves the clock before each render by 10 ms, the length of 480 frames at 48000 Hz. A failed
  // ASSERT leaves this helper but not the test that called it.
  void RenderFor(base::TimeDelta span) {
    const base::TimeDelta step = base::TimeDelta::FromMilliseconds(10);
    for (base::TimeDelta t; t < span; t += step) {
      now_ += step;
      ASSERT_EQ(mixer_.Render(base::TimeDelta(), now_, {}, dest_.get()), 480);
    }
  }

  // Declared ahead of `mixer_`: members are built in declaration order, and the mixer's clock
  // lambda reads this one.
  base::TimeTicks now_ = base::TimeTicks::FromInternalValue(1'000'000);
  AudioStreamParameters output_;
  std::shared_ptr<RecordingSink> sink_;
  AudioRendererMixer mixer_;
  std::unique_ptr<AudioSampleBus> dest_;
};

TEST_F(AudioRendererMixerTest, OpensAndStartsItsSink) {
  EXPECT_EQ(sink_->format, output_);
  EXPECT_EQ(sink_->callback, &mixer_);
  EXPECT_EQ(sink_->starts, 1);
}

TEST_F(AudioRendererMixerTest, InputsOfOneForeignRateShareAConverter) {
  // 441 frames at 44100 Hz last the same 10 ms as the output's 480 at 48000 Hz.
  const auto in = Format(ChannelLayout::kStereo, 44100, 441);
  ConstantInput a(0.25f), b(0.125f), native(0.5f);
  mixer_.AddMixerInput(in, &a);
  mixer_.AddMixerInput(in, &b);
  mixer_.AddMixerInput(output_, &native);
  EXPECT_EQ(mixer_.per_rate_converter_count(), 1u);
  for (int i = 0; i < 5; ++i) mixer_.Render(base::TimeDelta(), now_, {}, dest_.get());
  // 0.25 + 0.125 + 0.5 = 0.875, with a tolerance for the two inputs that are converted from
  // another rate; the native input alone is compared exactly below.
  EXPECT_NEAR(dest_->channel(0)[479], 0.875f, 1e-4);
  mixer_.RemoveMixerInput(in, &a);
  EXPECT_EQ(mixer_.per_rate_converter_count(), 1u);
  mixer_.RemoveMixerInput(in, &b);
  EXPECT_EQ(mixer_.per_rate_converter_count(), 0u);
  mixer_.Render(base::TimeDelta(), now_, {}, dest_.get());
  EXPECT_EQ(dest_->channel(0)[0], 0.5f);  // only the native input is left
}

TEST_F(AudioRendererMixerTest, TenSecondsWithoutInputsPauseTheSinkOnce) {
  // 999 renders of 10 ms end just short of ten seconds. The next 3000 go far past that mark, and
  // the pause must still be counted once.
  RenderFor(base::TimeDelta::FromMilliseconds(9990));
  EXPECT_EQ(sink_->pauses, 0);
  RenderFor(base::TimeDelta::FromSeconds(30));
  EXPECT_EQ(sink_->pauses, 1);
  EXPECT_FALSE(mixer_.playing());
  for (int f = 0; f < 480; ++f) ASSERT_EQ(dest_->channel(0)[f], 0.0f);

  ConstantInput input(0.5f);
  mixer_.AddMixerInput(output_, &input);
  EXPECT_EQ(sink_->plays, 1);
  EXPECT_TRUE(mixer_.playing());
  // Playing inputs keep the sink running however long they play.
  RenderFor(base::TimeDelta::FromSeconds(20));
  EXPECT_EQ(sink_->pauses, 1);
}

TEST_F(AudioRendererMixerTest, DelayBecomesFramesAndNegativeIsZero) {
  ConstantInput input(0.5f);
  mixer_.AddMixerInput(output_, &input);
  mixer_.Render(base::TimeDelta::FromMilliseconds(10), now_, {}, dest_.get());
  // 10 ms at 48000 Hz is 0.01 * 48000 = 480 frames.
  EXPECT_EQ(input.last_delay, 480u);
  mixer_.Render(base::TimeDelta::FromMilliseconds(-10), now_, {}, dest_.get());
  EXPECT_EQ(input.last_delay, 0u);
}

TEST_F(AudioRendererMixerTest, RendersAllocateNothingAfterWarmUp) {
  ConstantInput inputs[] = {ConstantInput(0.1f), ConstantInput(0.2f), ConstantInput(0.3f),
                            ConstantInput(0.05f)};
  mixer_.AddMixerInput(output_, &inputs[0]);
  mixer_.AddMixerInput(output_, &inputs[1]);
  mixer_.AddMixerInput(Format(ChannelLayout::kStereo, 44100, 441), &inputs[2]);
  mixer_.AddMixerInput(Format(ChannelLayout::kMono, 22050, 220), &inputs[3]);
  for (int i = 0; i < 10; ++i) mixer_.Render(base::TimeDelta(), now_, {}, dest_.get());
  // Cleared before the flag goes up, so the warm-up leaves nothing behind; the flag drops again
  // before the gtest checks, which may allocate.
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < 1000; ++i) mixer_.Render(base::TimeDelta(), now_, {}, dest_.get());
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  // 0.1 + 0.2 + 0.3 + 0.05 = 0.65: the mono input reaches the second output channel at its full
  // value.
  EXPECT_NEAR(dest_->channel(1)[100], 0.65f, 1e-4);
}

TEST_F(AudioRendererMixerTest, SinkErrorsReachEachCallbackOnce) {
  int calls = 0;
  std::function<void()> callback = [&] { ++calls; };
  mixer_.AddErrorCallback(&callback);
  mixer_.AddErrorCallback(&callback);
  mixer_.OnRenderError();
  EXPECT_EQ(calls, 1);
  mixer_.RemoveErrorCallback(&callback);
  mixer_.OnRenderError();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace media
