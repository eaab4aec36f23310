/*
 * Drives the silence-suspending sink and the watch timer by hand, with no audio device and no real
 * waiting. The tests call Render or OnTick themselves and move the clock or media time between
 * calls. Switch requests go through a queued runner, so they show up in requests_ only after
 * RunAll; TransitionDone then tells the sink that the switch has happened.
 */
#include "media/audio/silence_suspending_sink.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "media/tests/audio_task_runners.h"

namespace media {
namespace {

using testing::QueueRunner;

// Renders `value` into every frame; counts its calls.
class ValueRenderer : public AudioRendererSink::RenderCallback {
 public:
  int Render(base::TimeDelta, base::TimeTicks, const AudioGlitchSummary&,
             AudioSampleBus* dest) override {
    ++renders;
    for (int c = 0; c < dest->channels(); ++c)
      std::fill(dest->channel(c), dest->channel(c) + dest->frames(), value);
    return dest->frames();
  }
  void OnRenderError() override {}
  float value = 0.0f;
  int renders = 0;
};

class SilenceSuspendingSinkTest : public ::testing::Test {
 protected:
  // A buffer of 480 frames at 48000 Hz lasts 10 ms, so the 100 ms timeout spans ten buffers. The
  // lambdas read now_ and requests_ from the fixture at call time.
  SilenceSuspendingSinkTest()
      : runner_(std::make_shared<QueueRunner>()),
        params_(AudioStreamFormat::kLowLatencyPcm, ChannelLayout::kStereo, 48000, 480),
        sink_(std::make_shared<SilenceSuspendingSink>(
            &renderer_, params_, runner_, base::TimeDelta::FromMilliseconds(100),
            [this](bool use_fake) { requests_.push_back(use_fake); },
            [this] { return now_; })),
        bus_(AudioSampleBus::Create(2, 480)) {}

  // Passing a bus stands for the real device's call. The tests pass a null bus where the fake sink
  // would be rendering.
  int RenderReal() { return sink_->Render({}, now_, {}, bus_.get()); }

  ValueRenderer renderer_;
  base::TimeTicks now_ = base::TimeTicks::FromInternalValue(1'000'000);
  std::shared_ptr<QueueRunner> runner_;
  AudioStreamParameters params_;
  std::shared_ptr<SilenceSuspendingSink> sink_;
  std::unique_ptr<AudioSampleBus> bus_;
  std::vector<bool> requests_;
};

TEST_F(SilenceSuspendingSinkTest, SilenceLongerThanTheTimeoutSwitchesOnce) {
  // Eleven silent renders at 0, 10, up to 100 ms. The last falls exactly on the timeout, which is
  // not yet enough; the next render, at 110 ms, asks for the switch.
  for (int i = 0; i <= 10; ++i, now_ += base::TimeDelta::FromMilliseconds(10)) RenderReal();
  runner_->RunAll();
  EXPECT_TRUE(requests_.empty());  // exactly the timeout has passed
  RenderReal();
  RenderReal();
  runner_->RunAll();
  EXPECT_EQ(requests_, std::vector<bool>{true});
}

TEST_F(SilenceSuspendingSinkTest, SoundReturnsAndBufferedAudioPlaysFirst) {
  // Puts the sink straight into the fake state, without waiting out a silence. The 1.0 written
  // next shows that Render clears the device's buffer and does not just leave it.
  sink_->TransitionDone(true);
  bus_->channel(0)[0] = 1.0f;
  EXPECT_EQ(RenderReal(), 480);
  EXPECT_EQ(bus_->channel(0)[0], 0.0f);  // the device hears silence
  EXPECT_EQ(renderer_.renders, 0);
  // The fake sink renders sound: one request to return, and the audio is kept.
  renderer_.value = 0.5f;
  sink_->Render({}, now_, {}, nullptr);
  renderer_.value = 0.25f;
  sink_->Render({}, now_, {}, nullptr);  // a transition is pending: a second buffer
  runner_->RunAll();
  EXPECT_EQ(requests_, std::vector<bool>{false});
  EXPECT_EQ(sink_->buffered(), 2u);
  sink_->TransitionDone(false);
  renderer_.value = 0.125f;
  const int before = renderer_.renders;
  // Buffers come back oldest first, 0.5 and then 0.25, without calling the renderer. Only the
  // third render, with the buffer empty, asks it for 0.125.
  RenderReal();
  EXPECT_EQ(bus_->channel(1)[7], 0.5f);
  RenderReal();
  EXPECT_EQ(bus_->channel(1)[7], 0.25f);
  EXPECT_EQ(renderer_.renders, before);
  RenderReal();
  EXPECT_EQ(bus_->channel(1)[7], 0.125f);
}

TEST_F(SilenceSuspendingSinkTest, RequestsAreDroppedOnceTheSinkIsGone) {
  sink_->set_detect_silence(true);
  // Twenty renders cover 190 ms, well past the timeout, but the runner has not run when the sink
  // goes. The queued request must then do nothing.
  for (int i = 0; i < 20; ++i, now_ += base::TimeDelta::FromMilliseconds(10)) RenderReal();
  sink_.reset();
  runner_->RunAll();
  EXPECT_TRUE(requests_.empty());
}

class WatchTimerTest : public ::testing::Test {
 protected:
  WatchTimerTest()
      : runner_(std::make_shared<QueueRunner>()),
        timer_([this] { ++ticks_; }, [this] { return media_time_; }, runner_) {}

  void AdvanceAndTick(int64_t ms) {
    media_time_ += base::TimeDelta::FromMilliseconds(ms);
    timer_.OnTick();
  }

  std::shared_ptr<QueueRunner> runner_;
  base::TimeDelta media_time_ = base::TimeDelta::FromSeconds(3);
  int ticks_ = 0;
  // Declared last, so the members its lambdas read are built before it and destroyed after it.
  WatchTimer timer_;
};

TEST_F(WatchTimerTest, TicksOncePerSecondOfAdvance) {
  timer_.Start();
  EXPECT_TRUE(timer_.running());
  AdvanceAndTick(499);
  EXPECT_EQ(ticks_, 0);
  AdvanceAndTick(1);  // 500 ms: the first tick
  EXPECT_EQ(ticks_, 1);
  // Four steps of 250 ms add up to one second, giving the second tick. Advance smaller than a tick
  // is carried from call to call.
  for (int i = 0; i < 4; ++i) AdvanceAndTick(250);
  EXPECT_EQ(ticks_, 2);
}

TEST_F(WatchTimerTest, JumpsAndBackwardMovesAddNothing) {
  timer_.Start();
  // A step of 1500 ms counts as a jump and adds nothing, while 1499 ms below still counts as
  // playing.
  AdvanceAndTick(1500);
  AdvanceAndTick(-400);
  AdvanceAndTick(400);  // back to where the jump left it: 400 ms of real advance
  EXPECT_EQ(ticks_, 0);
  AdvanceAndTick(1499);
  EXPECT_EQ(ticks_, 1);
}

TEST_F(WatchTimerTest, StopCountsTheLastPartialInterval) {
  timer_.Stop();  // not running: nothing
  EXPECT_EQ(ticks_, 0);
  timer_.Start();
  // Time moves with no OnTick in between, so Stop itself has to take the last 600 ms into account.
  media_time_ += base::TimeDelta::FromMilliseconds(600);
  timer_.Stop();
  EXPECT_FALSE(timer_.running());
  EXPECT_EQ(ticks_, 1);
}

}  // namespace
}  // namespace media
