/*
 * Feeds known values to the frame rate estimator and to the per-layer bitrate allocation and
 * checks the exact results. The estimator tests add frame durations in microseconds and watch when
 * a rate appears, vanishes and returns. The allocation tests set layer bitrates in bits per second
 * and check the sum, what each mode reports of it, and the text form.
 */
#include <gtest/gtest.h>

#include <limits>

#include "media/encoding/frame_rate_estimator.h"
#include "media/encoding/video_bitrate_allocation.h"

namespace media {
namespace {

TEST(FrameRateEstimatorTest, SteadyDurationsGiveARateAfterThreeSamples) {
  FrameRateEstimator estimator;
  estimator.AddFrameDurationSample(33333);
  // 33333 and 33334 both round to 30 frames per second (1000000 / 33333 = 30.0003), so such jitter
  // does not count as a disagreement.
  estimator.AddFrameDurationSample(33334);
  EXPECT_FALSE(estimator.GetEstimatedFrameRate());
  estimator.AddFrameDurationSample(33333);
  EXPECT_EQ(estimator.GetEstimatedFrameRate(), 30);
}

TEST(FrameRateEstimatorTest, AnOutlierDropsTheRateUntilItLeavesTheWindow) {
  FrameRateEstimator estimator;
  for (int i = 0; i < 5; ++i) estimator.AddFrameDurationSample(33333);
  ASSERT_EQ(estimator.GetEstimatedFrameRate(), 30);
  // 50000 us is 20 frames per second against 30 for the others, so the estimate is withdrawn and
  // the number of samples needed grows to 15.
  estimator.AddFrameDurationSample(50000);  // sample 6
  EXPECT_FALSE(estimator.GetEstimatedFrameRate());
  EXPECT_EQ(estimator.required_samples(), 15u);
  // The outlier stays in the window of 15 through sample 20.
  for (int sample = 7; sample <= 20; ++sample) {
    estimator.AddFrameDurationSample(33333);
    EXPECT_FALSE(estimator.GetEstimatedFrameRate()) << sample;
  }
  // The last 15 samples are now 7 to 21, which agree again.
  estimator.AddFrameDurationSample(33333);  // sample 21: the outlier is gone
  EXPECT_EQ(estimator.GetEstimatedFrameRate(), 30);

  // Reset also takes the requirement back from 15 samples to three: the next rate comes with the
  // third one.
  estimator.Reset();
  estimator.AddFrameDurationSample(40000);
  estimator.AddFrameDurationSample(40000);
  EXPECT_FALSE(estimator.GetEstimatedFrameRate());
  estimator.AddFrameDurationSample(40000);
  EXPECT_EQ(estimator.GetEstimatedFrameRate(), 25);
}

TEST(FrameRateEstimatorTest, ExtremeDurationsSaturate) {
  // A zero duration is an infinite rate: saturated, not an out-of-range conversion.
  EXPECT_EQ(DurationToRoundedFrameRate(0), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(DurationToRoundedFrameRate(1), 1000000);
  EXPECT_EQ(DurationToRoundedFrameRate(std::numeric_limits<int64_t>::max()), 0);
  // 1000000 / -20000 is -50; the expected -49 fits adding a half and cutting toward zero (-49.5
  // becomes -49).
  EXPECT_EQ(DurationToRoundedFrameRate(-20000), -49);
  FrameRateEstimator estimator;
  for (int i = 0; i < 3; ++i) estimator.AddFrameDurationSample(0);
  EXPECT_EQ(estimator.GetEstimatedFrameRate(), std::numeric_limits<int32_t>::max());
}

TEST(VideoBitrateAllocationTest, TargetFollowsTheLayers) {
  VideoBitrateAllocation allocation;
  EXPECT_TRUE(allocation.SetLayerBitrate(0, 0, 1000));
  // A second value for the same layer replaces the first, so the sum is 400 and not 1400.
  EXPECT_TRUE(allocation.SetLayerBitrate(0, 0, 400));
  EXPECT_EQ(allocation.bitrate(), Bitrate::Constant(400));

  // 400 plus this value is exactly the 32-bit maximum. One more bit per second would overflow the
  // sum, so the next call must return false and leave the allocation as it was.
  EXPECT_TRUE(allocation.SetLayerBitrate(1, 0, 4294967295u - 400));
  VideoBitrateAllocation before = allocation;
  EXPECT_FALSE(allocation.SetLayerBitrate(2, 0, 1));
  EXPECT_EQ(allocation, before);
  // An index out of range ends the process instead of returning false.
  EXPECT_DEATH(allocation.SetLayerBitrate(5, 0, 1), "");
  EXPECT_DEATH(allocation.SetLayerBitrate(0, 4, 1), "");
}

TEST(VideoBitrateAllocationTest, Modes) {
  VideoBitrateAllocation variable(1);
  EXPECT_EQ(variable.bitrate(), Bitrate::Variable(0, 1));
  variable.SetLayerBitrate(0, 0, 5000);
  // The sum has passed the starting peak of 1 and pulled the peak up with it.
  EXPECT_EQ(variable.bitrate(), Bitrate::Variable(5000, 5000));
  variable.SetLayerBitrate(0, 0, 2000);
  EXPECT_EQ(variable.bitrate(), Bitrate::Variable(2000, 5000));  // the peak stays above the target

  // The external record carries no figures; layer updates still work on the layers' sum.
  VideoBitrateAllocation external(2);
  EXPECT_TRUE(external.SetLayerBitrate(0, 0, 1000));
  EXPECT_TRUE(external.SetLayerBitrate(0, 0, 400));
  EXPECT_EQ(external.bitrate(), Bitrate::ExternalRateControl());
  EXPECT_EQ(external.GetSumBps(), 400u);
  EXPECT_EQ(VideoBitrateAllocation(7).bitrate(), Bitrate::Constant(0));
}

TEST(VideoBitrateAllocationTest, Description) {
  VideoBitrateAllocation allocation;
  EXPECT_EQ(DescribeVideoBitrateAllocation(allocation), "no active spatial layers set");
  EXPECT_EQ(std::string("no active spatial layers set").size(), 28u);
  allocation.SetLayerBitrate(0, 0, 100);
  // With index 2 set alone, the text shows zeros for indexes 0 and 1 and nothing after the last
  // one set.
  allocation.SetLayerBitrate(1, 2, 300);
  EXPECT_EQ(allocation.ToString(), "active spatial layers: 2 {SL0: [100], SL1: [0, 0, 300]}, mode: constant");
  VideoBitrateAllocation variable(1);
  variable.SetLayerBitrate(0, 1, 700);
  EXPECT_EQ(variable.ToString(), "active spatial layers: 1 {SL0: [0, 700]}, mode: variable, peak 700");
  VideoBitrateAllocation external(2);
  // The text counts layers that have a bitrate, so layer 3 alone gives 1, not 4.
  external.SetLayerBitrate(3, 0, 9);
  EXPECT_EQ(external.ToString(), "active spatial layers: 1 {SL3: [9]}, mode: external rate control");
}

}  // namespace
}  // namespace media
