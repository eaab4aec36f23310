/*
 * Drives one mixer input by hand, without an audio device or a real thread. The pool gets its
 * sinks from a factory that counts them, and the tests call ProvideInput themselves to pull audio
 * from the player. Replies and device switches wait in a queue until RunAll, which lets a test
 * look at the state before and after they complete. Sink and mixer counts then show whether a
 * switch really happened and whether Stop gave the mixer back.
 */
#include "media/audio/audio_renderer_mixer_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/tests/audio_task_runners.h"

namespace media {
namespace {

using testing::QueueRunner;

// Reports an OK status and the same 48000 Hz stereo format for every id, so devices differ only by
// id. It never calls back for audio.
class DeviceSink : public AudioRendererSink {
 public:
  explicit DeviceSink(std::string id) : id_(std::move(id)) {}
  void Initialize(const AudioStreamParameters& params, RenderCallback*) override { params_ = params; }
  void Start() override {}
  void Stop() override {}
  void Play() override {}
  void Pause() override {}
  bool SetVolume(double) override { return true; }
  AudioSinkDeviceInfo GetOutputDeviceInfo() override {
    return {id_, kOutputDeviceStatusOk,
            AudioStreamParameters(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kStereo, 48000,
                                  480)};
  }

 private:
  std::string id_;
  AudioStreamParameters params_;
};

// Fills a constant, or `short_by` frames fewer than asked.
class Player : public AudioRendererSink::RenderCallback {
 public:
  int Render(base::TimeDelta, base::TimeTicks, const AudioGlitchSummary&,
             AudioSampleBus* dest) override {
    // Clamped so that a shortfall larger than the bus renders nothing. Frames from n onward are
    // left as they were, which leaves the zero filling to the input under test.
    const int n = std::max(0, dest->frames() - short_by);
    for (int c = 0; c < dest->channels(); ++c) std::fill(dest->channel(c), dest->channel(c) + n, 1.0f);
    return n;
  }
  void OnRenderError() override {}
  int short_by = 0;
};

class AudioRendererMixerInputTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the counter exists before the pool whose factory
  // increments it, and the pool before the input that keeps its address. Destruction runs in
  // reverse, so the fixture lets go of the input while the pool is still alive.
  AudioRendererMixerInputTest()
      : runner_(std::make_shared<QueueRunner>()),
        pool_([this](const std::string& id) {
          ++sinks_made_;
          return std::make_shared<DeviceSink>(id);
        }),
        format_(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kStereo, 48000, 128),
        input_(std::make_shared<AudioRendererMixerInput>(&pool_, AudioOwnerToken{1}, "default",
                                                         0, runner_)) {
    input_->Initialize(format_, &player_);
  }

  // Completes the device info request by draining the queue. Tests that need the request still
  // pending make the call themselves and hold back RunAll.
  void GetInfo() {
    input_->GetOutputDeviceInfoAsync([](const AudioSinkDeviceInfo&) {});
    runner_->RunAll();
  }

  std::shared_ptr<QueueRunner> runner_;
  int sinks_made_ = 0;
  AudioRendererMixerPool pool_;
  AudioStreamParameters format_;
  Player player_;
  std::shared_ptr<AudioRendererMixerInput> input_;
};

// The player writes 1.0 everywhere, so each output sample equals the gain applied to it: frame n
// of the ramp reads n/240. At 48000 Hz the ramp lasts 5 ms, and it spans two buses of 128 frames.
TEST_F(AudioRendererMixerInputTest, FadeInRampsOver240FramesAcrossBuses) {
  GetInfo();
  input_->Start();
  input_->Play();
  EXPECT_EQ(pool_.mixer_count(), 1u);
  auto bus = AudioSampleBus::Create(2, 128);
  EXPECT_EQ(input_->ProvideInput(bus.get(), 0, {}), 1.0);
  EXPECT_EQ(bus->channel(0)[0], 0.0f);
  EXPECT_FLOAT_EQ(bus->channel(1)[127], 127.0f / 240);
  // 112 frames of ramp carry into the next bus.
  input_->ProvideInput(bus.get(), 0, {});
  EXPECT_FLOAT_EQ(bus->channel(0)[0], 128.0f / 240);
  EXPECT_FLOAT_EQ(bus->channel(0)[111], 239.0f / 240);
  // The first bus used 128 steps, so frame 112 here is ramp frame 240, the first at full gain.
  EXPECT_EQ(bus->channel(0)[112], 1.0f);
  // A new play starts the ramp from zero again.
  input_->Pause();
  input_->Play();
  input_->ProvideInput(bus.get(), 0, {});
  EXPECT_EQ(bus->channel(0)[0], 0.0f);
  input_->Stop();
  EXPECT_EQ(pool_.mixer_count(), 0u);
}

TEST_F(AudioRendererMixerInputTest, ShortRendersAreZeroFilledAndEmptyOnesSilent) {
  GetInfo();
  input_->Start();
  auto bus = AudioSampleBus::Create(2, 128);
  // The 7.0 stands for stale data: any frame the input fails to overwrite would show up in the
  // checks below.
  for (int c = 0; c < 2; ++c) std::fill(bus->channel(c), bus->channel(c) + 128, 7.0f);
  // Only 128 - 28 = 100 frames are rendered, so frame 99 is the last with audio and frame 100 the
  // first that must be zeroed.
  player_.short_by = 28;
  EXPECT_EQ(input_->ProvideInput(bus.get(), 0, {}), 1.0);
  EXPECT_EQ(bus->channel(1)[99], 1.0f);
  EXPECT_EQ(bus->channel(1)[100], 0.0f);
  // Now nothing is rendered, and the returned volume drops to 0.0 instead of 1.0.
  player_.short_by = 128;
  EXPECT_EQ(input_->ProvideInput(bus.get(), 0, {}), 0.0);
}

TEST_F(AudioRendererMixerInputTest, DefaultAndEmptyIdsAreOneDevice) {
  GetInfo();
  const int made = sinks_made_;
  std::vector<int32_t> statuses;
  // The input already uses "default", so the callback must run with OK before the call returns,
  // without RunAll and without a new sink.
  input_->SwitchOutputDevice("", [&](int32_t s) { statuses.push_back(s); });
  EXPECT_EQ(statuses, std::vector<int32_t>{kOutputDeviceStatusOk});
  EXPECT_EQ(sinks_made_, made);
}

TEST_F(AudioRendererMixerInputTest, SwitchesWhileInfoIsPendingCollapseToTheLast) {
  input_->GetOutputDeviceInfoAsync([](const AudioSinkDeviceInfo&) {});
  std::vector<std::pair<int, int32_t>> statuses;
  input_->SwitchOutputDevice("a", [&](int32_t s) { statuses.emplace_back(1, s); });
  input_->SwitchOutputDevice("b", [&](int32_t s) { statuses.emplace_back(2, s); });
  // The second request replaces the first, whose callback fires at once with status 4, while the
  // request for "b" keeps waiting for the device info.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], std::make_pair(1, 4));
  // Counted before the queue runs, so the difference covers just the deferred work; acting on "a"
  // as well would add a second sink.
  const int made = sinks_made_;
  runner_->RunAll();
  EXPECT_EQ(sinks_made_, made + 1);  // one switch, to "b"
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1], std::make_pair(2, kOutputDeviceStatusOk));
  EXPECT_EQ(input_->device_id(), "b");
}

TEST_F(AudioRendererMixerInputTest, SwitchWhilePlayingMovesToTheNewDevicesMixer) {
  GetInfo();
  input_->Start();
  input_->Play();
  input_->SwitchOutputDevice("speakers", [](int32_t) {});
  runner_->RunAll();
  // Playback must survive the move without another Play call.
  EXPECT_TRUE(input_->playing());
  EXPECT_EQ(pool_.mixer_count(), 1u);  // the default device's mixer went with its last input
  input_->Stop();
  EXPECT_EQ(pool_.mixer_count(), 0u);
}

}  // namespace
}  // namespace media
