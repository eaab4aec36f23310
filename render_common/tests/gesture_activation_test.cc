#include "render_common/gesture_activation.h"

#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/metrics/histogram.h"

namespace render_common {
namespace {

TEST(GestureActivationTest, RecordConsumeAndSeen) {
  GestureActivationRecord state;
  InitGestureActivationRecord(&state);
  EXPECT_FALSE(ConsumeGestureActivationAt(&state, 1));
  for (uint32_t type : {12u, 13u, 14u, 15u}) {
    RecordGestureActivationAt(&state, type, 10);
    EXPECT_TRUE(state.last_activation_restricted) << type;
  }
  for (uint32_t type : {11u, 16u, 1u}) {
    RecordGestureActivationAt(&state, type, 10);
    EXPECT_FALSE(state.last_activation_restricted) << type;
  }
  EXPECT_EQ(state.first_activation_type, 12u);
  EXPECT_EQ(state.last_activation_type, 1u);

  ClearGestureActivationRecord(&state);
  RecordGestureActivationAt(&state, 1, 100);
  EXPECT_EQ(state.transient_expiry, 100 + kTransientActivationMicroseconds);
  EXPECT_EQ(state.interaction_expiry, state.transient_expiry);
  RecordGestureActivationAt(&state, 2, 200);
  EXPECT_EQ(state.transient_expiry, 200 + kTransientActivationMicroseconds);
  EXPECT_EQ(state.interaction_expiry, 100 + kTransientActivationMicroseconds);
  EXPECT_EQ(state.first_activation_type, 1u);
  EXPECT_EQ(state.last_activation_type, 2u);

  // Expired a microsecond after its end; a consumed one is gone.
  EXPECT_FALSE(ConsumeGestureActivationAt(&state, 200 + kTransientActivationMicroseconds + 1));
  EXPECT_TRUE(ConsumeGestureActivationAt(&state, 200 + kTransientActivationMicroseconds));
  EXPECT_FALSE(ConsumeGestureActivationAt(&state, 201));
  EXPECT_EQ(state.interaction_expiry, 0);

  base::HistogramTester histograms;
  EXPECT_TRUE(GestureActivationSeen(state));
  EXPECT_EQ(histograms.GetBucketCount(kFirstActivationTypeHistogram, 1), 1);
  GestureActivationRecord fresh;
  EXPECT_FALSE(GestureActivationSeen(fresh));
  EXPECT_EQ(histograms.GetTotalCount(kFirstActivationTypeHistogram), 1);

  // On the real clock: consumed once right after activation.
  RecordGestureActivation(&fresh, 3);
  EXPECT_TRUE(ConsumeGestureActivation(&fresh));
  EXPECT_FALSE(ConsumeGestureActivation(&fresh));
  EXPECT_TRUE(GestureActivationSeen(fresh));

  // An expiry past the clock's end is its last value.
  RecordGestureActivationAt(&fresh, 4, std::numeric_limits<int64_t>::max() - 1);
  EXPECT_EQ(fresh.transient_expiry, std::numeric_limits<int64_t>::max());
}

// Read once from any number of threads at once; a parameter set afterwards is not seen.
TEST(GestureActivationTest, FeatureParametersAreReadOnce) {
  std::unique_ptr<base::FeatureList> saved = base::FeatureList::ClearInstanceForTesting();
  std::vector<int32_t> distances(8), times(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < distances.size(); ++i)
    threads.emplace_back([&, i] {
      distances[i] = DistanceFeatureParameter();
      times[i] = TimeMsFeatureParameter();
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < distances.size(); ++i) {
    EXPECT_EQ(distances[i], std::numeric_limits<int32_t>::max());
    EXPECT_EQ(times[i], 0);
  }
  ASSERT_TRUE(base::FeatureList::InitializeInstance("ActivationParameters:distance/5/time_ms/7", ""));
  EXPECT_EQ(base::GetFieldTrialParamByFeatureAsInt(kActivationParametersFeature, "distance", 0), 5);
  EXPECT_EQ(DistanceFeatureParameter(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(TimeMsFeatureParameter(), 0);
  EXPECT_EQ(FixedThirtyValue(), 30);
  base::FeatureList::ClearInstanceForTesting();
  if (saved) base::FeatureList::SetInstance(std::move(saved));
}

}  // namespace
}  // namespace render_common
