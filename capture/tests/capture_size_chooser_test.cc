/*
 * Tests the choice of a capture size and the bookkeeping of frames in flight. The chooser turns a
 * source size and its bounds into a ladder of sizes, and UpdateCaptureSize then picks the rung
 * whose area is nearest the target. The tracker owns a chooser, numbers frames from 0 as they
 * begin, and decides on completion whether each may be delivered. Order matters throughout: source
 * and target are set before the size is updated, and the size is updated before it is committed.
 */
#include "capture/capture_size_chooser.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/logging.h"

namespace capture {
namespace {

std::vector<FrameSize> Ladder(FrameSize source, FrameSize min_size, FrameSize max_size) {
  CaptureSizeChooser chooser(min_size, max_size, false);
  chooser.SetSourceSize(source);
  return chooser.snapped_sizes();
}

TEST(CaptureSizeChooserTest, LaddersRunSmallestFirstAndEndAtTheBoundedBase) {
  // Rungs keep the aspect ratio and lie on steps 90 high: 160x90 for 16:9 and 120x90 for 4:3. From
  // 640x480 that gives 520x390 and 400x300; the next, 280x210, is below the minimum of 320x240. In
  // the last case the scaled-up 320x180 is already the minimum, so it stands alone.
  struct Case {
    FrameSize source, min_size, max_size;
    std::vector<FrameSize> ladder;
  } cases[] = {
      // 1760x990 is 15.97 % below the full size: kept.
      {{1920, 1080}, {180, 100}, {1920, 1080},
       {{320, 180}, {480, 270}, {640, 360}, {800, 450}, {960, 540}, {1120, 630}, {1280, 720},
        {1440, 810}, {1600, 900}, {1760, 990}, {1920, 1080}}},
      {{640, 480}, {320, 240}, {1920, 1080}, {{400, 300}, {520, 390}, {640, 480}}},
      // Wider than the maximum: scaled down to fit it first.
      {{3840, 2160}, {960, 540}, {1920, 1080}, {{960, 540}, {1120, 630}, {1280, 720}, {1440, 810},
                                                {1600, 900}, {1760, 990}, {1920, 1080}}},
      // Smaller than the minimum: scaled up to cover it.
      {{160, 90}, {320, 180}, {1920, 1080}, {{320, 180}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FrameSizeText(c.source));
    EXPECT_EQ(Ladder(c.source, c.min_size, c.max_size), c.ladder);
  }
}

TEST(CaptureSizeChooserTest, LargeSourcesNeedSixtyFourBitAreas) {
  // 7680 x 4320 x 100 is past the 32-bit range.
  const std::vector<FrameSize> ladder = Ladder({7680, 4320}, {180, 100}, {7680, 4320});
  ASSERT_EQ(ladder.size(), 24u);
  EXPECT_EQ(ladder.front(), (FrameSize{320, 180}));
  // Steps too close in area to the rung above are left out: 7200x4050 is only 12.1 % below the
  // full size and is missing, while 7040x3960, 15.97 % below, stays.
  EXPECT_EQ(ladder[ladder.size() - 2], (FrameSize{7040, 3960}));
  EXPECT_EQ(ladder.back(), (FrameSize{7680, 4320}));
}

TEST(CaptureSizeChooserTest, EmptySourceUsesTheCaptureSizeAndEmptyBasesGiveNoRungs) {
  CaptureSizeChooser chooser({320, 240}, {1920, 1080}, false);
  chooser.SetCaptureSize({640, 480});
  // One zero dimension is enough to make the source empty, so the ladder is built from the 640x480
  // set just before.
  chooser.SetSourceSize({0, 1080});
  EXPECT_EQ(chooser.snapped_sizes(), (std::vector<FrameSize>{{400, 300}, {520, 390}, {640, 480}}));

  chooser.SetCaptureSize({0, 0});
  chooser.RecomputeSnappedSizes();
  EXPECT_TRUE(chooser.snapped_sizes().empty());
  chooser.SetTargetArea(100000);
  // With no rungs to choose from, the update must leave an empty size whatever the target is.
  chooser.UpdateCaptureSize();
  EXPECT_EQ(chooser.capture_size(), (FrameSize{0, 0}));
}

TEST(CaptureSizeChooserTest, FitToMaxScalesTheBaseUpToTheMaximum) {
  CaptureSizeChooser chooser({180, 100}, {1920, 1080}, true);
  chooser.SetSourceSize({960, 540});
  EXPECT_EQ(chooser.snapped_sizes().back(), (FrameSize{1920, 1080}));
}

TEST(CaptureSizeChooserTest, UpdateCaptureSizePicksTheNearestRung) {
  CaptureSizeChooser chooser({180, 100}, {1920, 1080}, false);
  chooser.SetSourceSize({1920, 1080});
  // 1280 * 720 + 1000 is 922600, far closer to 921600 than to the neighbours at 705600 and
  // 1166400. The other two targets lie outside the ladder and go to its ends.
  struct Case {
    int64_t target;
    FrameSize chosen;
  } cases[] = {{1280 * 720 + 1000, {1280, 720}}, {1, {320, 180}}, {int64_t{1} << 40, {1920, 1080}}};
  for (const Case& c : cases) {
    chooser.SetTargetArea(c.target);
    chooser.UpdateCaptureSize();
    EXPECT_EQ(chooser.capture_size(), c.chosen) << c.target;
  }
  // A target exactly between two neighbouring rungs goes to the smaller one, whichever size was
  // chosen before; one unit either side of the middle goes to the nearer.
  const std::vector<FrameSize>& rungs = chooser.snapped_sizes();
  ASSERT_GE(rungs.size(), 3u);
  int ties = 0;
  for (size_t i = 0; i + 1 < rungs.size(); ++i) {
    const int64_t low = rungs[i].area(), high = rungs[i + 1].area();
    // An odd gap has no whole-number middle, so no exact tie exists. For 320x180 and 480x270 the
    // areas are 57600 and 129600, with the middle at 93600.
    if ((high - low) % 2 != 0) continue;
    ++ties;
    const int64_t middle = (low + high) / 2;
    // Starting once from the smallest rung and once from the largest shows that the previous
    // choice does not sway a tie.
    for (const FrameSize& before : {rungs.front(), rungs.back()}) {
      chooser.SetTargetArea(before.area());
      chooser.UpdateCaptureSize();
      ASSERT_EQ(chooser.capture_size(), before);
      chooser.SetTargetArea(middle);
      chooser.UpdateCaptureSize();
      EXPECT_EQ(chooser.capture_size(), rungs[i]) << "tie between rungs " << i << " and " << i + 1;
    }
    chooser.SetTargetArea(middle + 1);
    chooser.UpdateCaptureSize();
    EXPECT_EQ(chooser.capture_size(), rungs[i + 1]);
    chooser.SetTargetArea(middle - 1);
    chooser.UpdateCaptureSize();
    EXPECT_EQ(chooser.capture_size(), rungs[i]);
  }
  // Guards against a ladder whose gaps are all odd, where the loop would pass without testing
  // anything.
  EXPECT_GT(ties, 0);
}

// Collects warnings while it is in scope. The handler captures this, so the object must stay where
// it was built, and the destructor has to remove the handler before the vector goes away. It
// installs an empty handler and does not restore an earlier one.
class LogCapture {
 public:
  LogCapture() {
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int, std::string_view text) {
      if (severity == base::LOG_WARNING)
        warnings.emplace_back(text);
      return true;
    });
  }
  ~LogCapture() { base::SetLogMessageHandler({}); }
  std::vector<std::string> warnings;
};

base::TimeTicks At(int64_t us) { return base::TimeTicks::FromInternalValue(us); }

TEST(CaptureFrameTrackerTest, OutOfOrderFramesAreRefusedAndWarnedOnlyWhenCaptured) {
  LogCapture log;
  CaptureFrameTracker tracker({180, 100}, {1920, 1080}, false);
  for (int i = 0; i < 6; ++i)
    tracker.BeginCapture(At(1000 + i * 33333));
  base::TimeTicks timestamp;
  ASSERT_TRUE(tracker.CompleteCapture(5, true, &timestamp));
  EXPECT_EQ(timestamp, At(1000 + 5 * 33333));
  // A failed capture that is also late is refused silently; the same frame reported as captured,
  // below, logs a warning naming both frame numbers.
  EXPECT_FALSE(tracker.CompleteCapture(4, false, &timestamp));
  EXPECT_TRUE(log.warnings.empty());
  EXPECT_FALSE(tracker.CompleteCapture(4, true, &timestamp));
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_NE(log.warnings[0].find("4"), std::string::npos);
  EXPECT_NE(log.warnings[0].find("5"), std::string::npos);
  EXPECT_EQ(tracker.last_delivered_frame(), 5);
  // Six frames began and CompleteCapture ran three times. Refused completions count too, which
  // leaves three.
  EXPECT_EQ(tracker.frames_pending(), 3);
}

TEST(CaptureFrameTrackerTest, FailedAndStaleFramesNeverMoveTheLastDeliveredFrame) {
  LogCapture log;
  CaptureFrameTracker tracker({180, 100}, {1920, 1080}, false);
  for (int i = 0; i < 20; ++i)
    tracker.BeginCapture(At(i));
  // An unlikely starting value shows that a refused completion leaves the output timestamp alone.
  base::TimeTicks timestamp = At(-7);
  EXPECT_FALSE(tracker.CompleteCapture(6, false, &timestamp));
  EXPECT_EQ(tracker.last_delivered_frame(), -1);
  EXPECT_EQ(timestamp, At(-7));
  // Frame 3's slot was taken by frame 19: it is past the kept history.
  EXPECT_FALSE(tracker.CompleteCapture(3, true, &timestamp));
  EXPECT_EQ(log.warnings.size(), 1u);
  EXPECT_EQ(tracker.last_delivered_frame(), -1);
  // A frame that never began is refused too.
  EXPECT_FALSE(tracker.CompleteCapture(25, true, &timestamp));
  // After 20 frames the history holds 4 to 19, so frame 4 is the oldest that can still be
  // delivered.
  EXPECT_TRUE(tracker.CompleteCapture(4, true, &timestamp));
  EXPECT_EQ(timestamp, At(4));
  EXPECT_FALSE(tracker.CompleteCapture(7, false, &timestamp));
  EXPECT_EQ(tracker.last_delivered_frame(), 4);
}

TEST(CaptureFrameTrackerTest, CommitResetsTheSignalsJustAfterTheLastFrame) {
  CaptureFrameTracker tracker({180, 100}, {1920, 1080}, false);
  tracker.chooser().SetSourceSize({1920, 1080});
  // The target is exactly the area of the 1280x720 rung, so the size to be committed is known.
  tracker.chooser().SetTargetArea(1280 * 720);
  tracker.chooser().UpdateCaptureSize();
  tracker.CommitCaptureSizeAndReset(At(500));
  EXPECT_EQ(tracker.committed_capture_size(), (FrameSize{1280, 720}));
  EXPECT_EQ(tracker.ratio_signal().value, 1.0);
  // Signals restart one microsecond after the given time, 501 for 500.
  EXPECT_EQ(tracker.ratio_signal().reset_time, At(501));
  EXPECT_EQ(tracker.area_signal().value, 1280.0 * 720.0);
  EXPECT_EQ(tracker.area_signal().update_time, At(501));

  const int64_t max = std::numeric_limits<int64_t>::max();
  tracker.CommitCaptureSizeAndReset(At(max));
  // One more microsecond would overflow here, so the time stays at its maximum.
  EXPECT_EQ(tracker.ratio_signal().reset_time, At(max));
}

TEST(CaptureFrameTrackerTest, TargetAreaComesFromTheFirstAnalysisThenTheSecondThenTheCommittedSize) {
  CaptureFrameTracker tracker({180, 100}, {1920, 1080}, false);
  tracker.chooser().SetCaptureSize({640, 360});
  tracker.CommitCaptureSizeAndReset(At(0));
  std::vector<std::string> messages;
  tracker.set_log_callback([&](const std::string& text) { messages.push_back(text); });
  // The lambdas capture these by reference, so assigning to them later changes what the next
  // UpdateTargetArea sees.
  int64_t first = 5000, second = 7000;
  tracker.set_area_analyses([&](base::TimeTicks) { return first; }, [&](base::TimeTicks) { return second; });

  tracker.UpdateTargetArea(At(10));
  EXPECT_EQ(tracker.chooser().target_area(), 5000);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("640x360"), std::string::npos);

  first = 0;
  tracker.UpdateTargetArea(At(20));
  EXPECT_EQ(tracker.chooser().target_area(), 7000);
  // Neither 0 nor -1 counts as an analysis result, so the target falls back to the committed
  // 640x360, an area of 230400.
  second = -1;
  tracker.UpdateTargetArea(At(30));
  EXPECT_EQ(tracker.chooser().target_area(), 640 * 360);
  // Only the update that used the first analysis logged a message; both fallbacks stay quiet.
  EXPECT_EQ(messages.size(), 1u);
}

}  // namespace
}  // namespace capture
