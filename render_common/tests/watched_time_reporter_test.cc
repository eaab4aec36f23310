/*
 * Drives WatchedTimeReporter with a media clock and timers under the test's control, and checks
 * what it sends. The reporter asks Provider for a recorder and gets a LogSink that appends text to
 * the log of its role, foreground, background or muted. A test sets now_, reports a playback event
 * and calls TickAt(), which makes the running timers record up to that time. The logs belong to
 * the fixture, so they can still be read once the reporter is gone. The last test swaps the fake
 * timers for ones that run on a message loop.
 */
#include "render_common/watched_time_reporter.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/task/message_loop.h"

namespace render_common {
namespace {

// Media times are counted in microseconds, so five seconds appear in the logs as 5000000.
constexpr int64_t kSecond = 1'000'000;

// What one reporter sent, in order, as text.
class LogSink : public WatchedTimeRecorderSink {
 public:
  // `log` is borrowed and must outlive the sink, which still writes to it while its reporter is
  // being destroyed.
  explicit LogSink(std::vector<std::string>* log) : log_(log) {}
  void RecordWatchedTime(uint32_t key, int64_t elapsed) override { Add("record " + N(key) + " " + N(elapsed)); }
  void FinalizeWatchedTime(std::vector<uint32_t> keys) override {
    std::string text = "finalize";
    for (uint32_t k : keys) text += " " + N(k);
    Add(text);
  }
  void UpdateUnderflowCount(uint32_t count) override { Add("underflows " + N(count)); }
  void UpdateUnderflowDuration(uint32_t completed, int64_t total) override {
    Add("completed " + N(completed) + " " + N(total));
  }
  void UpdateVideoFrameCounters(uint32_t first, uint32_t second) override { Add("frames " + N(first) + " " + N(second)); }
  // Calls with an empty body leave no trace in the log, so the tests can compare whole logs or
  // index into them without allowing for these.
  void OnCurrentTimestampChanged(int64_t) override {}
  void SendSecondaryProperties(SecondaryPropertiesRecord) override {}
  void SetPlaybackFlag(bool value) override { Add(std::string("flag ") + (value ? "1" : "0")); }
  void SetPlaybackTimeValue(int64_t) override {}

 private:
  static std::string N(int64_t v) { return std::to_string(v); }
  void Add(std::string text) { log_->push_back(std::move(text)); }
  std::vector<std::string>* log_;
};

// Every reporter's recorder, by the reporter's role: "fg", "bg", "muted".
class Provider : public WatchedTimeRecorderProvider {
 public:
  std::unique_ptr<WatchedTimeRecorderSink> AcquireRecorder(const PlaybackPropertiesRecord& p) override {
    // Muted is looked at first, so properties that are both muted and background would land under
    // "muted".
    const std::string role = p.is_muted ? "muted" : p.is_background ? "bg" : "fg";
    // Adding another role to a std::map does not move the existing logs, so this pointer stays
    // valid for as long as the provider lives.
    return std::make_unique<LogSink>(&logs[role]);
  }
  std::map<std::string, std::vector<std::string>> logs;
};

// A timer the test fires; the fake clock is the media time the test sets.
class FakeTimer : public WatchedTimeTimer {
 public:
  // Enters itself in the fixture's list in order of creation, which is the order TickAt() fires
  // in. Nothing takes it out again, so TickAt() is only for use while the reporter exists.
  explicit FakeTimer(std::vector<FakeTimer*>* all) { all->push_back(this); }
  // The interval is ignored; time passes only when the test calls Fire().
  void Start(int64_t, std::function<void()> tick) override {
    tick_ = std::move(tick);
    running_ = true;
  }
  // Leaves tick_ in place, so a tick that stops its own timer does not destroy the function it is
  // running in.
  void Stop() override { running_ = false; }
  void Reset() override {}
  bool IsRunning() const override { return running_; }
  void Fire() {
    if (running_) tick_();
  }

 private:
  std::function<void()> tick_;
  bool running_ = false;
};

class WatchedTimeReporterTest : public ::testing::Test {
 protected:
  // The callbacks point into the fixture, which outlives a reporter held by a test body. Frame
  // counters never change here, and the full log expected in SmallVideoWaitsForItsSize accordingly
  // has no "frames" entry.
  std::unique_ptr<WatchedTimeReporter> Make(bool audio, bool video, NaturalSize size) {
    PlaybackPropertiesRecord p;
    p.has_audio = audio;
    p.has_video = video;
    p.key_flag_a = true;
    return std::make_unique<WatchedTimeReporter>(
        p, size, [this] { return now_; }, [] { return MediaFrameCounters{}; }, &provider_,
        [this] { return std::make_unique<FakeTimer>(&timers_); });
  }
  // Fires the timers of the reporters (parent first) at media time `at`.
  void TickAt(int64_t at) {
    // The clock is set before the first timer fires, so parent and children all see the same media
    // time.
    now_ = at;
    for (FakeTimer* t : timers_) t->Fire();
  }
  int64_t now_ = 0;
  Provider provider_;
  std::vector<FakeTimer*> timers_;
};

TEST_F(WatchedTimeReporterTest, SmallVideoWaitsForItsSize) {
  // 199 by 300 covers more area than the 200 by 140 accepted below, so it is the width, one short,
  // that holds reporting back.
  auto reporter = Make(true, true, {199, 300});
  reporter->OnPlaybackStarted();
  EXPECT_FALSE(reporter->is_reporting());
  SecondaryPropertiesRecord record;
  record.natural_size = {200, 140};
  reporter->UpdateSecondaryProperties(record);
  EXPECT_TRUE(reporter->is_reporting());
  TickAt(5 * kSecond);
  // The audio-and-video foreground keys: all, kind 1; power false; display 0; controls off.
  EXPECT_EQ(provider_.logs["fg"], (std::vector<std::string>{"record 16 5000000", "record 17 5000000",
                                                             "record 21 5000000", "record 23 5000000",
                                                             "record 27 5000000"}));
  // Destroying it while it plays finalizes everything at once.
  provider_.logs["fg"].clear();
  // Moves the clock past the last tick, so there is an unrecorded second when the reporter is
  // destroyed.
  now_ = 6 * kSecond;
  reporter.reset();
  ASSERT_FALSE(provider_.logs["fg"].empty());
  EXPECT_EQ(provider_.logs["fg"].back(), "finalize");
}

TEST_F(WatchedTimeReporterTest, MutingHandsTheWatchToTheMutedChild) {
  auto reporter = Make(true, true, {640, 480});
  ASSERT_NE(reporter->muted_child(), nullptr);
  ASSERT_NE(reporter->background_child(), nullptr);
  EXPECT_FALSE(reporter->background_child()->has_controls_tracker());
  EXPECT_FALSE(reporter->background_child()->has_display_tracker());
  // Children do not get children of their own, at least not a second background one.
  EXPECT_EQ(reporter->background_child()->background_child(), nullptr);
  reporter->OnPlaybackStarted();
  TickAt(5 * kSecond);
  now_ = 7 * kSecond;
  // The clock reads 7 s here, and that becomes the end of the parent's stretch even though its
  // next tick comes at 10 s.
  reporter->OnVolumeChanged(0);
  EXPECT_TRUE(reporter->muted_child()->is_reporting());
  TickAt(10 * kSecond);  // the parent records its stretch up to 7 s and finalizes
  EXPECT_FALSE(reporter->is_reporting());
  EXPECT_EQ(provider_.logs["fg"].back(), "finalize");
  // "finalize" comes last and the five foreground keys just before it, so the sixth entry from the
  // end is the first of them, key 16.
  EXPECT_EQ(provider_.logs["fg"][provider_.logs["fg"].size() - 6], "record 16 7000000");
  // The muted child reports from 7 s under its own keys.
  EXPECT_EQ(provider_.logs["muted"].front(), "record 35 3000000");
  // Unmuting reverses it.
  now_ = 11 * kSecond;
  reporter->OnVolumeChanged(0.5);
  EXPECT_TRUE(reporter->is_reporting());
  TickAt(15 * kSecond);
  EXPECT_FALSE(reporter->muted_child()->is_reporting());
}

TEST_F(WatchedTimeReporterTest, LongStallsCountOnlyAsUnderflows) {
  auto reporter = Make(true, false, {0, 0});
  EXPECT_EQ(reporter->muted_child(), nullptr);
  reporter->OnPlaybackStarted();
  now_ = 1 * kSecond;
  reporter->OnUnderflowStarted();
  // The argument is how long the stall lasted. 61 s is too long to enter the completed total, but
  // the stall still counts as an underflow.
  reporter->OnUnderflowCompleted(61 * kSecond);
  now_ = 2 * kSecond;
  reporter->OnUnderflowStarted();
  reporter->OnUnderflowCompleted(2 * kSecond);
  // One stall reported with a time after the current media time does not count.
  now_ = 9 * kSecond;
  // This stall starts at 9 s and the tick below sets the clock back to 5 s, so it lies in the
  // future and the count stays at 2.
  reporter->OnUnderflowStarted();
  TickAt(5 * kSecond);
  const auto& log = provider_.logs["fg"];
  EXPECT_EQ(log[0], "underflows 2");
  // Just the 2 s stall is left in the total: one completed, 2000000 microseconds.
  EXPECT_EQ(log[1], "completed 1 2000000");
  // Audio only: all 0, kind 1, power false 5, controls off 8.
  EXPECT_EQ(log[2], "record 0 5000000");
}

TEST_F(WatchedTimeReporterTest, ForwardsReachEveryReporterAndRealTimersTick) {
  auto reporter = Make(true, true, {640, 480});
  reporter->ForwardPlaybackFlag(true);
  for (const char* role : {"fg", "bg", "muted"}) EXPECT_EQ(provider_.logs[role], (std::vector<std::string>{"flag 1"}));

  // Has to exist before the timers are made, since they are given the current thread's task
  // runner. It is also declared before `real` and so outlives it.
  base::MessageLoop loop;
  PlaybackPropertiesRecord p;
  p.has_audio = true;
  WatchedTimeReporter real(p, {}, [] { return int64_t{0}; }, nullptr, &provider_,
                           RepeatingWatchedTimeTimers(base::GetCurrentSequencedTaskRunner()));
  real.OnPlaybackStarted();
  EXPECT_TRUE(real.is_reporting());
  real.OnPlaybackPaused();
  // Runs what is ready on the loop after the pause, while the reporter still exists.
  base::RunLoop().RunUntilIdle();
}

}  // namespace
}  // namespace render_common
