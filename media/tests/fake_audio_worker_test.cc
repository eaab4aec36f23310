/*
 * Checks the fake audio worker's timing and the null sink built for the same job, without real
 * sleeping. Time is the `now` value of a manual task runner, so a test moves the clock by RunUntil
 * or by setting `now`, and the queued reads then run on the test's own thread. The worker tests
 * record the ideal and actual time of each read in milliseconds after Start, while the sink test
 * counts the buffers that a mixer delivers.
 */
#include "media/audio/fake_audio_worker.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/audio/audio_renderer_mixer.h"
#include "media/audio/null_audio_sink.h"
#include "media/tests/audio_task_runners.h"

namespace media {
namespace {

using testing::ManualTaskRunner;

class FakeAudioWorkerTest : public ::testing::Test {
 protected:
  FakeAudioWorkerTest()
      : runner_(std::make_shared<ManualTaskRunner>()),
        params_(AudioStreamFormat::kFake, ChannelLayout::kStereo, 48000, 480),
        worker_(runner_, params_, [this] { return runner_->now; }) {}
  // A read left queued holds the worker's core, which holds the runner.
  ~FakeAudioWorkerTest() override {
    worker_.Stop();
    runner_->DropPendingTasks();
  }

  int64_t Ms(base::TimeTicks t) const { return (t - start_).InMilliseconds(); }
  void Start() {
    // Taken before the worker starts, because Ms() measures each recorded time from it.
    start_ = runner_->now;
    worker_.Start([this](base::TimeTicks ideal, base::TimeTicks now) {
      ideal_.push_back(Ms(ideal));
      actual_.push_back(Ms(now));
    });
  }

  // Members are built in this order: worker_ is constructed from runner_ and params_, so it has to
  // stay below both.
  std::shared_ptr<ManualTaskRunner> runner_;
  AudioStreamParameters params_;
  FakeAudioWorker worker_;
  base::TimeTicks start_;
  std::vector<int64_t> ideal_, actual_;
};

TEST_F(FakeAudioWorkerTest, ReadsFallOnExactBufferMultiples) {
  Start();
  runner_->RunUntil(start_ + base::TimeDelta::FromMilliseconds(50));
  EXPECT_EQ(ideal_, (std::vector<int64_t>{0, 10, 20, 30, 40, 50}));
  // Two buffers of 10 ms each.
  EXPECT_EQ(FakeAudioWorker::ComputeFakeOutputDelay(params_), base::TimeDelta::FromMilliseconds(20));
}

TEST_F(FakeAudioWorkerTest, AStallSkipsMissedReads) {
  Start();
  runner_->RunUntil(start_);  // the first read, at 0
  // The read due at 10 ms runs only at 35 ms.
  runner_->now = start_ + base::TimeDelta::FromMilliseconds(35);
  runner_->RunUntil(start_ + base::TimeDelta::FromMilliseconds(60));
  // The late read keeps its ideal time of 10. At 35 ms the next multiple ahead is 40, so 20 and 30
  // are dropped instead of being run in a burst.
  EXPECT_EQ(ideal_, (std::vector<int64_t>{0, 10, 40, 50, 60}));
  EXPECT_EQ(actual_, (std::vector<int64_t>{0, 35, 40, 50, 60}));
}

TEST_F(FakeAudioWorkerTest, StopBeforeAPendingReadRunsNoCallback) {
  Start();
  runner_->RunUntil(start_ + base::TimeDelta::FromMilliseconds(10));
  worker_.Stop();
  worker_.Stop();  // a second stop does nothing
  runner_->RunUntil(start_ + base::TimeDelta::FromMilliseconds(100));
  // The reads at 0 and 10 ran; the one for 20 was cut off by the stop.
  EXPECT_EQ(ideal_.size(), 2u);
  EXPECT_EQ(runner_->pending(), 0u);  // the read chain ended
}

class CountingInput : public AudioConverterInput {
 public:
  double ProvideInput(AudioSampleBus* bus, uint32_t, const AudioGlitchSummary&) override {
    ++calls;
    for (int c = 0; c < bus->channels(); ++c)
      std::fill(bus->channel(c), bus->channel(c) + bus->frames(), 0.5f);
    return 1.0;
  }
  int calls = 0;
};

// The null sink pulls a mixer at the pace of its worker; pausing stops the pulls.
TEST(NullAudioSinkTest, DrivesAMixerOnePeriodAtATime) {
  auto runner = std::make_shared<ManualTaskRunner>();
  const AudioStreamParameters params(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kStereo,
                                     48000, 480);
  auto sink = std::make_shared<NullAudioSink>(runner, [&] { return runner->now; });
  int tapped = 0;
  sink->set_tap([&](const AudioSampleBus& bus, int frames) {
    EXPECT_EQ(frames, 480);
    // The last frame of the second channel, so a buffer filled only in part would show here.
    EXPECT_EQ(bus.channel(1)[479], 0.5f);
    ++tapped;
  });
  AudioRendererMixer mixer(params, sink, [&] { return runner->now; });
  EXPECT_EQ(sink->GetOutputDeviceInfo().device_status, kOutputDeviceStatusOk);
  CountingInput input;
  mixer.AddMixerInput(params, &input);
  const base::TimeTicks start = runner->now;
  runner->RunUntil(start + base::TimeDelta::FromMilliseconds(95));
  // Pulls fall at 0, 10, ... 90 ms, which makes ten by 95 ms.
  EXPECT_EQ(tapped, 10);
  EXPECT_EQ(input.calls, 10);
  sink->Pause();
  runner->RunUntil(start + base::TimeDelta::FromMilliseconds(200));
  EXPECT_EQ(tapped, 10);
}

}  // namespace
}  // namespace media
