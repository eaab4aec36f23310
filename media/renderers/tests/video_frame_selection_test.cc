// The render cadence estimator and the video frame selector, driven with frames whose wall-clock
// times the test gives: media time + 1 s while time moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/playback/testing/fake_decoding_parts.h"
#include "media/renderers/render_cadence_estimator.h"
#include "media/renderers/video_frame_selector.h"

namespace media {
namespace {

constexpr int64_t kWallOffset = 1000000;

// --- Cadence ---------------------------------------------------------------------------------

TEST(RenderCadenceTest, ComputedPatterns) {
  struct Case {
    int64_t interval, duration, drift;
    RenderCadence expected;
  } cases[] = {
      {20000, 20000, 16666, {1}},
      {16666, 33333, 16666, {2}},           // 30 fps at 60 Hz
      {16666, 41666, 20833, {2, 3}},        // 24 fps at 60 Hz: 2.5 intervals a frame
      {16667, 40000, 20000, {2, 2, 2, 3, 3}},  // 25 fps at 60 Hz: 12 intervals every 5 frames
      {10000, 13700, 16666, {}},            // no short pattern, and one entry drifts too fast
      {10000, 25000, 8000000, {3}},         // drift past the minimum: the nearest single entry
  };
  for (const Case& c : cases) {
    RenderCadenceEstimator estimator(kSelectorMinimumTimeUntilMaxDriftUs);
    EXPECT_EQ(estimator.ComputeRenderCadence(c.interval, c.duration, c.drift).cadence, c.expected)
        << c.interval << " " << c.duration;
  }
}

TEST(RenderCadenceTest, ACadenceTakesOverAfterHundredMillisecondsOfIntervals) {
  RenderCadenceEstimator estimator(kSelectorMinimumTimeUntilMaxDriftUs);
  // Five 20 ms intervals make 100 ms: the fifth update puts [1] in force.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(estimator.UpdateRenderCadence(20000, 20000, 0, 16666)) << i;
  EXPECT_FALSE(estimator.has_cadence());
  EXPECT_TRUE(estimator.UpdateRenderCadence(20000, 20000, 0, 16666));
  EXPECT_EQ(estimator.cadence(), RenderCadence({1}));
  EXPECT_FALSE(estimator.UpdateRenderCadence(20000, 20000, 0, 16666));
  EXPECT_EQ(estimator.change_count(), 1);

  // An interval of 100 ms or more switches on the first update that computes the pattern.
  RenderCadenceEstimator long_interval(kSelectorMinimumTimeUntilMaxDriftUs);
  EXPECT_TRUE(long_interval.UpdateRenderCadence(100000, 200000, 0, 100000));
  EXPECT_EQ(long_interval.cadence(), RenderCadence({2}));
}

TEST(RenderCadenceTest, AChangingCandidateRestartsTheHysteresis) {
  RenderCadenceEstimator estimator(kSelectorMinimumTimeUntilMaxDriftUs);
  EXPECT_FALSE(estimator.UpdateRenderCadence(20000, 20000, 0, 16666));
  EXPECT_FALSE(estimator.UpdateRenderCadence(20000, 20000, 0, 16666));
  EXPECT_EQ(estimator.held_intervals(), 2);
  EXPECT_FALSE(estimator.UpdateRenderCadence(20000, 40000, 0, 20000));
  EXPECT_EQ(estimator.pending_cadence(), RenderCadence({2}));
  EXPECT_EQ(estimator.held_intervals(), 1);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(estimator.UpdateRenderCadence(20000, 40000, 0, 20000));
  EXPECT_TRUE(estimator.UpdateRenderCadence(20000, 40000, 0, 20000));
  EXPECT_EQ(estimator.cadence(), RenderCadence({2}));
}

TEST(RenderCadenceTest, VariableFrameRateClearsTheCadenceOnce) {
  RenderCadenceEstimator estimator(kSelectorMinimumTimeUntilMaxDriftUs);
  for (int i = 0; i < 5; ++i) estimator.UpdateRenderCadence(20000, 20000, 0, 16666);
  ASSERT_TRUE(estimator.has_cadence());
  // Above a quarter of the interval: variable rate, the cadence goes at once.
  EXPECT_TRUE(estimator.UpdateRenderCadence(20000, 20000, 5001, 16666));
  EXPECT_FALSE(estimator.has_cadence());
  EXPECT_TRUE(estimator.variable_frame_rate());
  // Inside the band between the two thresholds the classification stays: nothing changes.
  EXPECT_FALSE(estimator.UpdateRenderCadence(20000, 20000, 4000, 16666));
  EXPECT_FALSE(estimator.UpdateRenderCadence(20000, 20000, 3000, 16666));
  EXPECT_FALSE(estimator.has_cadence());
  // Below an eighth it is constant again and a candidate starts its hysteresis.
  EXPECT_FALSE(estimator.UpdateRenderCadence(20000, 20000, 2000, 16666));
  EXPECT_FALSE(estimator.variable_frame_rate());
  EXPECT_EQ(estimator.held_intervals(), 1);
  // A reset keeps the classification.
  estimator.UpdateRenderCadence(20000, 20000, 6000, 16666);
  estimator.ResetRenderCadenceEstimator();
  EXPECT_TRUE(estimator.variable_frame_rate());
}

TEST(RenderCadenceTest, ValueForFrameWrapsAroundThePattern) {
  RenderCadenceEstimator estimator(kSelectorMinimumTimeUntilMaxDriftUs);
  for (int i = 0; i < 5; ++i) estimator.UpdateRenderCadence(20000, 50000, 0, 25000);
  ASSERT_EQ(estimator.cadence(), RenderCadence({2, 3}));
  EXPECT_EQ(estimator.CadenceValueForFrame(7), 3);
  EXPECT_EQ(estimator.CadenceValueForFrame(0), 2);
}

// --- Frame selection -------------------------------------------------------------------------

VideoFrameRef Frame(int64_t timestamp_us) {
  return CreateVideoFrame(kPixelFormatI420, {16, 16}, {0, 0, 16, 16}, {16, 16}, timestamp_us);
}

class VideoFrameSelectorTest : public ::testing::Test {
 protected:
  VideoFrameSelectorTest()
      : selector_(&log_, base::BindRepeating(&VideoFrameSelectorTest::WallClock, this)) {}

  bool WallClock(const std::vector<int64_t>& media, std::vector<int64_t>* wall) {
    ++conversions_;
    for (size_t i = 0; i < media.size() && i < answer_limit_; ++i) wall->push_back(media[i] + kWallOffset);
    return moving_;
  }

  void Enqueue(std::initializer_list<int64_t> timestamps) {
    for (int64_t t : timestamps) selector_.EnqueueVideoFrame(Frame(t));
  }
  // The interval [start, end] in media time; the chosen frame's timestamp (-1 for none).
  int64_t Select(int64_t start, int64_t end, uint64_t* dropped = nullptr) {
    VideoFrameRef frame = selector_.SelectFrameForInterval(start + kWallOffset, end + kWallOffset, dropped);
    return frame ? frame->timestamp_us() : -1;
  }
  std::vector<int64_t> Queued() const {
    std::vector<int64_t> out;
    for (const QueuedVideoFrame& entry : selector_.queue()) out.push_back(entry.frame->timestamp_us());
    return out;
  }
  std::vector<std::string> QueueMessages() const {
    std::vector<std::string> out;
    for (const std::string& line : log_.lines)
      if (line.find("video frame") != std::string::npos) out.push_back(line);
    return out;
  }

  testing::RecordingMediaLog log_;
  bool moving_ = true;
  size_t answer_limit_ = SIZE_MAX;
  int conversions_ = 0;
  VideoFrameSelector selector_;
};

TEST_F(VideoFrameSelectorTest, EmptyQueueYieldsNothingAndCountsNothing) {
  uint64_t dropped = 77;
  EXPECT_EQ(Select(0, 16666, &dropped), -1);
  EXPECT_EQ(dropped, 77u);
  EXPECT_EQ(selector_.ExpireFrames(kWallOffset + 5000000), 0u);
  EXPECT_EQ(conversions_, 0);
}

TEST_F(VideoFrameSelectorTest, FramesWithinAMillisecondOfANeighbourAreDiscardedAndCounted) {
  Enqueue({0, 33000});
  struct Case {
    int64_t timestamp;
    bool queued;
  } cases[] = {
      {0, false},      // equal to a queued frame
      {999, false},    // 999 us after the previous frame
      {32001, false},  // 999 us before the next one
      {1000, true},
      {32000, true},
  };
  for (const Case& c : cases) {
    const size_t before = selector_.frames_queued();
    selector_.EnqueueVideoFrame(Frame(c.timestamp));
    EXPECT_EQ(selector_.frames_queued(), before + (c.queued ? 1 : 0)) << c.timestamp;
  }
  // The next selection reports them, and only once (it shows the first frame, which is then not
  // counted when the second one replaces it).
  uint64_t dropped = 0;
  EXPECT_EQ(Select(-16666, 0, &dropped), 0);
  EXPECT_EQ(dropped, 3u);
  EXPECT_EQ(Select(0, 16666, &dropped), 1000);
  EXPECT_EQ(dropped, 0u);
}

TEST_F(VideoFrameSelectorTest, TheTenthQueueMessageCarriesTheNoticeAndLaterOnesAreSuppressed) {
  Enqueue({100000, 200000});
  Select(100000, 116666);
  // After a selection a frame older than the front is dropped with a message; an out-of-order
  // frame shares the count.
  selector_.EnqueueVideoFrame(Frame(150000));  // out of order, queued
  for (int i = 0; i < 11; ++i) selector_.EnqueueVideoFrame(Frame(1000 + i * 2000));
  const std::vector<std::string> messages = QueueMessages();
  ASSERT_EQ(messages.size(), 10u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(messages[i].find(kSelectorMessageLimitNotice), std::string::npos) << i;
  EXPECT_NE(messages[0].find("150000"), std::string::npos) << messages[0];
  EXPECT_NE(messages[9].find(std::string("info: ") + kSelectorMessageLimitNotice), std::string::npos)
      << messages[9];

  selector_.ResetVideoFrameSelector();
  Enqueue({500000, 400000});
  EXPECT_EQ(QueueMessages().size(), 11u);
}

TEST_F(VideoFrameSelectorTest, WithoutDurationsOrWhileTimeStandsTheFrontFrameIsRepeated) {
  Enqueue({0});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Select(i * 16666, (i + 1) * 16666), 0);
  EXPECT_EQ(selector_.queue().front().render_count, 3);
  EXPECT_TRUE(selector_.first_frame());

  Enqueue({20000, 40000, 60000});
  moving_ = false;
  EXPECT_EQ(Select(50000, 66666), 0);
  EXPECT_EQ(Queued(), (std::vector<int64_t>{0, 20000, 40000, 60000}));
  EXPECT_TRUE(selector_.first_frame());
}

TEST_F(VideoFrameSelectorTest, CoverageTiesWithinHalfAMillisecondGoToTheEarlierFrame) {
  // Frames every 20 ms; the interval starts 12 ms into the first one, which covers 8,000 us.
  struct Case {
    int64_t interval_end;
    int64_t expected;
  } cases[] = {
      {28400, 0},      // the second covers 8,400 us: 400 apart, the earlier frame wins
      {28501, 20000},  // 501 apart: the better covering frame stays best
  };
  for (const Case& c : cases) {
    selector_.ResetVideoFrameSelector();
    Enqueue({0, 20000, 40000, 60000});
    EXPECT_EQ(Select(12000, c.interval_end), c.expected) << c.interval_end;
  }
}

TEST_F(VideoFrameSelectorTest, DriftTiesGoToTheLaterFrame) {
  // Durations 10, 17 and 40 ms. The best covering frame (40 ms) starts 17 ms after the interval,
  // beyond the 16,666 us accepted, so the closest frame wins: the first ends and the second starts
  // at the interval's start, both at drift 0, and the later one is taken.
  Enqueue({0, 10000, 27000, 67000});
  uint64_t dropped = 0;
  EXPECT_EQ(Select(10000, 67000, &dropped), 10000);
  EXPECT_EQ(dropped, 1u);
}

TEST_F(VideoFrameSelectorTest, SkippedNeverShownFramesAreDroppedUnlessDroppingIsDisabled) {
  struct Case {
    bool dropping_disabled;
    int64_t expected;
    uint64_t dropped;
    bool glitch;
  } cases[] = {
      {false, 40000, 2, true},
      {true, 0, 0, false},  // the earliest never-shown frame is shown instead
  };
  for (const Case& c : cases) {
    selector_.ResetVideoFrameSelector();
    selector_.set_frame_dropping_disabled(c.dropping_disabled);
    Enqueue({0, 20000, 40000, 60000});
    uint64_t dropped = 99;
    EXPECT_EQ(Select(45000, 61666, &dropped), c.expected) << c.dropping_disabled;
    EXPECT_EQ(dropped, c.dropped) << c.dropping_disabled;
    EXPECT_EQ(selector_.glitch(), c.glitch) << c.dropping_disabled;
  }
}

TEST_F(VideoFrameSelectorTest, ExpiryNeverEmptiesTheQueue) {
  Enqueue({0});
  EXPECT_EQ(selector_.ExpireFrames(kWallOffset + 10000000), 0u);
  EXPECT_EQ(selector_.frames_queued(), 1u);

  Enqueue({20000, 40000});
  Select(0, 16666);  // shows the first frame
  EXPECT_EQ(selector_.ExpireFrames(kWallOffset + 10000000), 1u);  // only the second was never shown
  EXPECT_EQ(Queued(), std::vector<int64_t>{40000});
}

TEST_F(VideoFrameSelectorTest, AcceptedDriftHasAFloorOnceDurationsAreKnown) {
  EXPECT_EQ(selector_.max_acceptable_drift(), kSelectorInitialMaxDriftUs);
  struct Case {
    int64_t spacing, drift;
  } cases[] = {{20000, 16666}, {33334, 16667}, {40000, 20000}};
  for (const Case& c : cases) {
    selector_.ResetVideoFrameSelector();
    Enqueue({0, c.spacing, 2 * c.spacing});
    selector_.ExpireFrames(0);
    EXPECT_EQ(selector_.average_frame_duration(), c.spacing);
    EXPECT_EQ(selector_.max_acceptable_drift(), c.drift) << c.spacing;
  }
}

TEST_F(VideoFrameSelectorTest, AShortWallClockAnswerCountsAsNoTime) {
  answer_limit_ = 0;
  Enqueue({0, 20000, 40000});
  ASSERT_EQ(selector_.frames_queued(), 3u);
  EXPECT_EQ(selector_.queue().front().start_us, 0);
  EXPECT_EQ(Select(0, 16666), 0);
  answer_limit_ = 1;
  EXPECT_EQ(Select(16666, 33332), 0);
  EXPECT_EQ(selector_.queue().back().start_us, 0);
}

TEST_F(VideoFrameSelectorTest, EnqueueWritesTheWallClockDurationAndQueuedBytes) {
  VideoFrameRef first = Frame(0);
  first->metadata().frame_duration_us = 30000;
  selector_.EnqueueVideoFrame(first);
  EXPECT_EQ(first->metadata().wall_clock_frame_duration_us, 30000);
  EXPECT_EQ(selector_.queue().front().end_us, 30000 + kWallOffset);
  EXPECT_EQ(selector_.QueuedFrameBytes(), VideoFrameAllocationSize(kPixelFormatI420, {16, 16}));
}

}  // namespace
}  // namespace media
