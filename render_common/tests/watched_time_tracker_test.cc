#include "render_common/watched_time_tracker.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace render_common {
namespace {

constexpr int64_t kSecond = 1'000'000;

class Recorded : public WatchedTimeRecorder {
 public:
  void RecordWatchedTime(uint32_t key, int64_t elapsed_us) override { entries.push_back({key, elapsed_us}); }
  std::vector<std::pair<uint32_t, int64_t>> entries;
};

using Entries = std::vector<std::pair<uint32_t, int64_t>>;

TEST(WatchedTimeTrackerTest, RecordsOncePerMediaTimeUpToAPendingEnd) {
  Recorded recorder;
  BoolWatchedTimeTracker tracker(false, {7}, nullptr, [] { return int64_t{0}; }, &recorder);
  tracker.Start(2 * kSecond);
  tracker.Record(4 * kSecond);
  tracker.Record(4 * kSecond);  // the media time did not move
  EXPECT_EQ(recorder.entries, (Entries{{7, 2 * kSecond}}));
  EXPECT_FALSE(tracker.NeedsFinalize());

  // A change pending at 10 s: a tick at 12 s records up to 10 s, one at 13 s nothing more.
  recorder.entries.clear();
  tracker.SetPendingValue(true, 10 * kSecond);
  EXPECT_TRUE(tracker.NeedsFinalize());
  tracker.Record(12 * kSecond);
  EXPECT_EQ(tracker.last(), 10 * kSecond);
  tracker.Record(13 * kSecond);
  EXPECT_EQ(recorder.entries, (Entries{{7, 8 * kSecond}}));

  // Nothing elapsed, or time went back: nothing recorded, though the last time moves.
  recorder.entries.clear();
  tracker.Start(5 * kSecond);
  tracker.Record(5 * kSecond);
  tracker.Record(4 * kSecond);
  EXPECT_EQ(tracker.last(), 4 * kSecond);
  EXPECT_TRUE(recorder.entries.empty());
}

TEST(WatchedTimeTrackerTest, KeysInOrderOrTheValuesKey) {
  Recorded recorder;
  BoolWatchedTimeTracker keys(true, {3, 1, 2}, nullptr, nullptr, &recorder);
  keys.Start(0);
  keys.Record(kSecond);
  EXPECT_EQ(recorder.entries, (Entries{{3, kSecond}, {1, kSecond}, {2, kSecond}}));

  // The callback maps the current value, not the pending one.
  recorder.entries.clear();
  EnumWatchedTimeTracker display(2, {9}, [](int32_t value) { return static_cast<uint32_t>(100 + value); }, nullptr,
                                 &recorder);
  display.Start(0);
  display.SetCurrentValue(3);
  display.SetPendingValue(4, 5 * kSecond);
  display.Record(kSecond);
  EXPECT_EQ(recorder.entries, (Entries{{103, kSecond}}));
}

TEST(WatchedTimeTrackerTest, InfiniteStarts) {
  Recorded recorder;
  BoolWatchedTimeTracker tracker(false, {1}, nullptr, nullptr, &recorder);
  tracker.Start(kInfiniteMediaTime);
  tracker.Record(kSecond);
  EXPECT_TRUE(recorder.entries.empty());
  tracker.Start(kNoMediaTime);
  tracker.Record(kSecond);
  EXPECT_EQ(recorder.entries, (Entries{{1, kInfiniteMediaTime}}));
  // A far current saturates.
  recorder.entries.clear();
  tracker.Start(-kInfiniteMediaTime);
  tracker.Record(kInfiniteMediaTime - 1);
  EXPECT_EQ(recorder.entries, (Entries{{1, kInfiniteMediaTime}}));
  tracker.Start(kInfiniteMediaTime);
  EXPECT_DEATH(tracker.Record(kInfiniteMediaTime - 0), "two equal infinities");
}

}  // namespace
}  // namespace render_common
