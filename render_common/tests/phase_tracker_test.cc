// The phase tracker's histograms, suffixes, saturation and reset.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/metrics/histogram.h"
#include "render_common/helpers/phase_tracker.h"

namespace render_common {
namespace {

base::TimeTicks At(int64_t us) { return base::TimeTicks::FromInternalValue(us); }

PhaseTracker TrackerStartedAt(int64_t us, bool flag_a, bool flag_b, int* finished) {
  PhaseTracker tracker;
  tracker.flag_a = flag_a;
  tracker.state = std::make_unique<PhaseState>(PhaseState{At(us), flag_b, true});
  tracker.on_phase_finished = [finished](PhaseTracker*) { ++*finished; };
  return tracker;
}

std::string Named(std::string_view prefix, std::string_view suffix) { return std::string(prefix) + std::string(suffix); }

TEST(PhaseTrackerTest, OutcomesGoToTheirHistograms) {
  struct Case {
    int32_t outcome;
    bool flag_a, flag_b;
    std::string_view suffix;
    std::string_view time_histogram;  // empty: no time recorded
    std::string_view time_prefix;
  } cases[] = {
      {0, false, false, kPhaseSuffixNone, kPhaseDoneTimeHistogram, kPhaseDoneTimePrefix},
      {1, true, true, kPhaseSuffixA, kPhaseFinishedTimeHistogram, kPhaseFinishedTimePrefix},
      {2, false, true, kPhaseSuffixB, kPhaseFinishedTimeHistogram, kPhaseFinishedTimePrefix},
      {3, true, false, kPhaseSuffixA, "", ""},
      {7, false, false, kPhaseSuffixNone, "", ""},
  };
  for (const auto& c : cases) {
    base::HistogramTester histograms;
    int finished = 0;
    PhaseTracker tracker = TrackerStartedAt(1000000, c.flag_a, c.flag_b, &finished);
    RecordPhaseEnd(&tracker, c.outcome, true, true, At(1250000));
    SCOPED_TRACE(c.outcome);
    EXPECT_EQ(finished, 1);
    const int bucket = std::min(c.outcome, 3);
    EXPECT_EQ(histograms.GetBucketCount(kPhaseOutcomeHistogram, bucket), 1);
    EXPECT_EQ(histograms.GetBucketCount(Named(kPhaseOutcomePrefix, c.suffix), bucket), 1);
    EXPECT_EQ(histograms.GetBucketCount(kPhaseDurationHistogram, 250), 1);
    for (auto name : {kPhaseDoneTimeHistogram, kPhaseFinishedTimeHistogram}) {
      EXPECT_EQ(histograms.GetBucketCount(name, 250), name == c.time_histogram ? 1 : 0) << name;
    }
    if (!c.time_histogram.empty()) {
      EXPECT_EQ(histograms.GetBucketCount(Named(c.time_prefix, c.suffix), 250), 1);
    }
  }
  static_assert(kPhaseOutcomePrefix.size() == 30 && kPhaseFinishedTimePrefix.size() == 44 &&
                kPhaseDoneTimePrefix.size() == 34);
}

TEST(PhaseTrackerTest, DurationsSaturateAndClamp) {
  struct Case {
    int64_t start, end;
    int64_t duration_us;
    int64_t custom_bucket;
  } cases[] = {
      {5000000, 1000000, -4000000, 0},
      {0, 5000, 5000, 0},
      {0, 10000, 10000, 10},
      {0, 700000000, 700000000, 600000},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
       600000},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
       0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaturatedMicroseconds(At(c.end), At(c.start)), c.duration_us);
    base::HistogramTester histograms;
    int finished = 0;
    PhaseTracker tracker = TrackerStartedAt(c.start, false, false, &finished);
    RecordPhaseEnd(&tracker, 1, false, true, At(c.end));
    EXPECT_EQ(histograms.GetBucketCount(kPhaseDurationHistogram, c.custom_bucket), 1) << c.duration_us;
    EXPECT_EQ(histograms.GetTotalCount(kPhaseOutcomeHistogram), 0);
  }
}

TEST(PhaseTrackerTest, ResetEndsARunningPhaseOnly) {
  for (bool running : {true, false}) {
    base::HistogramTester histograms;
    int finished = 0;
    PhaseTracker tracker = TrackerStartedAt(0, true, false, &finished);
    tracker.state->running = running;
    std::weak_ptr<bool> observer = tracker.alive;
    ResetPhaseTracker(&tracker);
    EXPECT_FALSE(tracker.state);
    EXPECT_FALSE(tracker.flag_a);
    EXPECT_TRUE(observer.expired());
    EXPECT_EQ(finished, running ? 1 : 0);
    EXPECT_EQ(histograms.GetBucketCount(kPhaseOutcomeHistogram, 1), running ? 1 : 0);
    EXPECT_EQ(histograms.GetTotalCount(kPhaseDurationHistogram), 0) << "a reset records no duration";
  }
  PhaseTracker empty;
  empty.flag_a = true;
  ResetPhaseTracker(&empty);
  EXPECT_FALSE(empty.flag_a);
}

TEST(PhaseTrackerTest, SpansAndObservers) {
  base::HistogramTester histograms;
  RecordPhaseSpan(At(1000), At(31000));
  EXPECT_EQ(histograms.GetBucketCount(kPhaseSpanHistogram, 30), 1);

  PhaseTracker tracker;
  std::vector<std::string> calls;
  PhaseObserverBinding binding{tracker.alive,
                               [&](uint32_t code, bool first, bool second, int64_t value) {
                                 calls.push_back(std::to_string(code) + (first ? "t" : "f") + (second ? "t" : "f") + std::to_string(value));
                               },
                               7, true, false};
  NotifyPhaseObserver(binding, 42);
  tracker.state = std::make_unique<PhaseState>();
  ResetPhaseTracker(&tracker);
  NotifyPhaseObserver(binding, 43);
  EXPECT_EQ(calls, std::vector<std::string>{"7tf42"});
  PhaseObserverBinding no_callback{tracker.alive, nullptr, 1, false, false};
  NotifyPhaseObserver(no_callback, 1);
}

}  // namespace
}  // namespace render_common

#include "ipc/bindings/render/key_name_registry.h"
#include "tracing/testing/trace_session.h"

namespace render_common {
namespace {

TEST(PhaseTrackerTest, TracedPhasesAreSlices) {
  tracing::testing::StartInProcessTracing();
  tracing::testing::RecordingTraceSession session({kPhaseTraceCategory});
  int finished = 0;
  PhaseTracker tracker = TrackerStartedAt(1000, true, false, &finished);
  RecordPhaseEnd(&tracker, 2, true, false, At(9000));
  RecordPhaseSpan(At(100), At(200));
  std::vector<std::string> seen;
  for (const auto& event : session.StopAndRead()) {
    std::string line = std::to_string(event.type) + ":" + event.name;
    for (const auto& arg : event.arg_names) line += " " + arg;
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1:Phase outcome flag_a flag_b track", "2:", "1:PhaseSpan", "2:"}));
}

TEST(PhaseTrackerTest, TrackNamesComeFromTheKeyTable) {
  auto& names = ipc::bindings::render::KeyNameRegistry::ForProcess();
  names.SetName(0x51, "compositor phase");
  NamePhaseTrack(0x51);  // nothing records the category: no lookup, nothing written
  tracing::testing::StartInProcessTracing();
  tracing::testing::RecordingTraceSession session({kPhaseTraceCategory});
  NamePhaseTrack(0x51);
  NamePhaseTrack(0x52);  // a key without a name
  names.SetName(0x51, "");
  NamePhaseTrack(0x51);  // the name was removed
  std::vector<std::string> seen;
  for (const auto& event : session.StopAndRead()) {
    std::string line = std::to_string(event.type) + ":" + event.name;
    for (const auto& arg : event.arg_names) line += " " + arg;
    for (const auto& arg : event.string_args) line += " '" + arg + "'";
    seen.push_back(line);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"3:PhaseTrackName key name 'compositor phase'"});
}

}  // namespace
}  // namespace render_common
