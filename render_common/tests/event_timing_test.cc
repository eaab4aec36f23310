/*
 * Checks how the timestamps gathered along an input event's way to the screen turn into histogram
 * samples, metrics entries, jank statistics and trace events. Records are filled step by step with
 * AddTimestampAt, then go singly to RecordTimingHistograms or as a batch to ReportTimingBatch,
 * which puts them in trace id order first. Results are read back from a histogram tester, from a
 * recorder installed for the test, or from a trace session. A TimingReporter carries the jank
 * state from one record to the next, so tests that look at single samples make a fresh one. Begin
 * has to be added before terminate, because a terminate step only ends a record that has begun.
 */
#include "render_common/input/event_timing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "tracing/testing/trace_session.h"

namespace render_common {
namespace {

// A reportable record: begun, with the given start step, presented at `end10`, terminated after.
EventTimingRecord Record(int32_t type, int64_t trace_id, TimestampKind start_step, int64_t start, int64_t end10) {
  EventTimingRecord record(type);
  record.trace_id = trace_id;
  // Begin goes in first; without it the terminate step below would store its time but leave the
  // record unterminated.
  AddTimestampAt(&record, kStepBegin, 0);
  AddTimestampAt(&record, start_step, start);
  AddTimestampAt(&record, kStepFramePresented, end10);
  AddTimestampAt(&record, kStepTerminate, end10 + 1);
  return record;
}

class CollectingRecorder : public SourceMetricsRecorder {
 public:
  // Entries are kept in the order they arrive, which lets a test check the order of reporting as
  // well as the content.
  void Record(SourceMetricsEntry entry) override { entries.push_back(std::move(entry)); }
  std::vector<SourceMetricsEntry> entries;
};

TEST(EventTimingTest, StepsStaySortedAndALaterTimeReplacesTheEarlier) {
  EventTimingRecord record;
  // The steps arrive as 7, 5, 5, 2 and must end up as 2, 5, 7: insertion keeps the list sorted by
  // step, with one entry for a step given twice.
  AddTimestampAt(&record, 7, 70);
  AddTimestampAt(&record, 5, 50);
  AddTimestampAt(&record, 5, 55);
  AddTimestampAt(&record, 2, 20);
  ASSERT_EQ(record.timestamps.size(), 3u);
  EXPECT_EQ(record.timestamps[0], (std::pair<TimestampKind, int64_t>{2, 20}));
  EXPECT_EQ(record.timestamps[1], (std::pair<TimestampKind, int64_t>{5, 55}));
  EXPECT_EQ(record.timestamps[2], (std::pair<TimestampKind, int64_t>{7, 70}));
  EXPECT_FALSE(record.began);
  // Step 11 on a record that never began stores the time but does not terminate it.
  AddTimestampAt(&record, kStepTerminate, 110);
  EXPECT_FALSE(record.terminated);
  EXPECT_EQ(record.TimeOf(kStepTerminate), 110);
}

TEST(EventTimingTest, APeersDoubledBeginOrTerminateDropsTheRecordAndTheBatchGoesOn) {
  EventTimingRecord twice_begun = Record(kSourceTypeWheel, 1, kStepStreamStart, 100, 300);
  AddTimestampAt(&twice_begun, kStepBegin, 5);
  // A second begin or terminate only marks the record as dropped; it does not stop the process,
  // since the steps may come from a peer.
  EXPECT_TRUE(twice_begun.dropped);
  EXPECT_EQ(twice_begun.TimeOf(kStepBegin), 0);  // the second begin is not stored

  EventTimingRecord twice_ended = Record(kSourceTypeWheel, 2, kStepStreamStart, 100, 300);
  AddTimestampAt(&twice_ended, kStepTerminate, 900);
  EXPECT_TRUE(twice_ended.dropped);

  base::HistogramTester histograms;
  TimingReporter reporter;
  std::vector<EventTimingRecord> batch;
  batch.push_back(std::move(twice_begun));
  batch.push_back(std::move(twice_ended));
  batch.push_back(Record(kSourceTypeWheel, 3, kStepStreamStart, 100, 400));
  ReportTimingBatch(&reporter, std::move(batch), true);
  // Each dropped record would have given 300 - 100 = 200. A total of one, in the bucket of 400 -
  // 100 = 300, shows that both were passed over and that the third was still reported.
  EXPECT_EQ(histograms.GetTotalCount(AllRecordsHistogramName(kStepStreamStart)), 1);
  EXPECT_EQ(histograms.GetBucketCount(AllRecordsHistogramName(kStepStreamStart), 300), 1);
}

TEST(EventTimingTest, MergeTakesMissingIdsAndStepsAndOthersFlags) {
  EventTimingRecord record;
  AddTimestampAt(&record, 3, 30);
  EventTimingRecord other;
  other.trace_id = 9;
  other.source_id = 4;
  other.suppressed = true;
  // The flag and the step list are set directly, not through AddTimestampAt, so the other record
  // is terminated without ever having begun; the merge takes the flag as it finds it.
  other.terminated = true;
  other.extra_values[1] = 77;
  // Step 3 is in both records with different times and step 4 only in this one, which separates
  // keeping a step from adding one.
  other.timestamps = {{3, 99}, {4, 40}};
  MergeTimestampsFrom(&record, other);
  EXPECT_EQ(record.trace_id, 9);
  EXPECT_EQ(record.source_id, 4u);
  EXPECT_EQ(record.TimeOf(3), 30);  // the record's own step is kept
  EXPECT_EQ(record.TimeOf(4), 40);
  EXPECT_TRUE(record.suppressed);
  EXPECT_TRUE(record.terminated);
  EXPECT_EQ(record.extra_values[1], 77u);
}

TEST(EventTimingTest, ABatchIsReportedInTraceIdOrderAndStopsAtARecordWithoutStep10) {
  CollectingRecorder recorder;
  SetSourceMetricsRecorder(&recorder);
  std::vector<EventTimingRecord> batch;
  // The ids are out of order on purpose, and each is copied into the source id so that an entry
  // can be traced to its record.
  for (int64_t id : {7, 3, 5}) {
    EventTimingRecord record = Record(kSourceTypeMouse, id, kStepStreamFrame, 0, 10);
    record.source_id = static_cast<uint64_t>(id);
    AddTimestampAt(&record, kStepIntermediateB, 4);
    batch.push_back(std::move(record));
  }
  TimingReporter reporter;
  // The batch is passed without a move, so its three records are still there for the second half
  // of the test.
  ReportTimingBatch(&reporter, batch, false);
  ASSERT_EQ(recorder.entries.size(), 3u);
  EXPECT_EQ(recorder.entries[0].source_id, 3u);
  EXPECT_EQ(recorder.entries[1].source_id, 5u);
  EXPECT_EQ(recorder.entries[2].source_id, 7u);
  EXPECT_EQ(recorder.entries[0].name, "InputLatency.PointerStreamFrame");
  ASSERT_EQ(recorder.entries[0].metrics.size(), 3u);
  // With the start at 0, presentation at 10 and the intermediate at 4, the first two metrics are
  // 10 - 0 and 4 - 0.
  EXPECT_EQ(recorder.entries[0].metrics[0].second, 10);
  EXPECT_EQ(recorder.entries[0].metrics[1].second, 4);
  EXPECT_EQ(recorder.entries[0].metrics[2].second, 0);  // the intermediate was step 7

  // Id 4 is terminated but never presented: the records after it in order are not reported.
  recorder.entries.clear();
  EventTimingRecord unpresented(kSourceTypeMouse);
  unpresented.trace_id = 4;
  AddTimestampAt(&unpresented, kStepBegin, 0);
  AddTimestampAt(&unpresented, kStepTerminate, 5);
  batch.push_back(std::move(unpresented));
  ReportTimingBatch(&reporter, std::move(batch), false);
  // In id order the batch is 3, 4, 5, 7. Reporting ends at 4, so 5 and 7 are lost although they
  // are complete.
  ASSERT_EQ(recorder.entries.size(), 1u);
  EXPECT_EQ(recorder.entries[0].source_id, 3u);
  SetSourceMetricsRecorder(nullptr);
}

TEST(EventTimingTest, DurationsAreClampedToTheHistogramRange) {
  // Durations are the end less the start, held between 0 and 5'000'000 µs: 200 - 500 = -300 counts
  // as 0, and 2^31 as the upper limit. In the last case 10 minus the smallest int64_t does not
  // fit, so the subtraction must saturate; wrapping would give a negative number and land in
  // bucket 0.
  struct Case {
    int64_t start, end10, sample;
  } cases[] = {
      {500, 200, 0},                                   // presented before it started
      {0, 1234, 1234},                                 //
      {0, int64_t{1} << 31, 5'000'000},                // 2^31 µs: the last bucket
      {std::numeric_limits<int64_t>::min(), 10, 5'000'000},  // a saturated difference
  };
  for (const Case& c : cases) {
    base::HistogramTester histograms;
    TimingReporter reporter;
    RecordTimingHistograms(&reporter, c.end10, c.end10, Record(kSourceTypeTouch, 1, kStepStreamStart, c.start, c.end10),
                           true);
    const std::string keyed = TimingHistogramName(kStepStreamStart, kSourceTypeTouch, true, true);
    // One call feeds two histograms with the same sample: the one named after step, type and
    // flags, and the one shared by all records of that start step.
    EXPECT_EQ(histograms.GetBucketCount(keyed, c.sample), 1) << c.start << " " << c.end10;
    EXPECT_EQ(histograms.GetBucketCount(AllRecordsHistogramName(kStepStreamStart), c.sample), 1);
  }
}

TEST(EventTimingTest, OnlyWheelRecordsOfBothStartStepsShareTheirHistograms) {
  EXPECT_EQ(TimingHistogramName(kStepStreamStart, kSourceTypeWheel, false, true),
            TimingHistogramName(kStepStreamFrame, kSourceTypeWheel, false, true));
  EXPECT_NE(TimingHistogramName(kStepStreamStart, kSourceTypeMouse, false, true),
            TimingHistogramName(kStepStreamFrame, kSourceTypeMouse, false, true));
  // The last argument is the flag also given to RecordTimingHistograms. It is part of the name, so
  // samples taken under the two settings never mix.
  EXPECT_NE(TimingHistogramName(kStepStreamStart, kSourceTypeMouse, true, true),
            TimingHistogramName(kStepStreamStart, kSourceTypeMouse, true, false));
}

TEST(EventTimingTest, SingleEventTypesRecordOnlyTheirOwnHistogram) {
  base::HistogramTester histograms;
  TimingReporter reporter;
  std::vector<EventTimingRecord> batch;
  batch.push_back(Record(kSourceTypeTimed, 1, kStepReceived, 100, 350));
  batch.push_back(Record(kSourceTypeKey, 2, kStepReceived, 100, 200));
  ReportTimingBatch(&reporter, std::move(batch), true);
  // These types are timed from the received step: 350 - 100 = 250 and 200 - 100 = 100.
  EXPECT_EQ(histograms.GetBucketCount(kTimedTypeHistogram, 250), 1);
  EXPECT_EQ(histograms.GetBucketCount(kKeyTypedHistogram, 100), 1);
  EXPECT_EQ(histograms.GetTotalCount(AllRecordsHistogramName(kStepStreamStart)), 0);
  EXPECT_EQ(histograms.GetTotalCount(AllRecordsHistogramName(kStepStreamFrame)), 0);
  // Single events are not frames of a stream, so they must leave the jank statistics alone.
  EXPECT_EQ(reporter.jank.frame_count, 0);

  // With step 2 as well the timed record goes the stream way, as class 2.
  EventTimingRecord timed = Record(kSourceTypeTimed, 3, kStepReceived, 100, 350);
  AddTimestampAt(&timed, kStepStreamStart, 150);
  RecordTimingHistograms(&reporter, 350, 351, timed, true);
  // The duration now runs from the stream start, 350 - 150 = 200, not from the received step,
  // which would give 250. The pen type is used for the name because it stands for class 2.
  EXPECT_EQ(histograms.GetBucketCount(TimingHistogramName(kStepStreamStart, kSourceTypePen, true, true), 200), 1);
  // Still the one sample from the batch above: a record that goes the stream way is not counted in
  // the single-event histogram too.
  EXPECT_EQ(histograms.GetTotalCount(kTimedTypeHistogram), 1);
}

// A stream record whose source type has no class is reported once as impossible and counted in
// the class-2 histograms; a pen record is class 2 of its own right and reports nothing.
TEST(EventTimingTest, AStreamRecordOfATypeWithoutAClassIsReportedOnceAndCountedAsClassTwo) {
  struct Case {
    int32_t type;
    TimestampKind start_step;
    size_t reports;
  };
  for (const Case& c : {Case{kSourceTypeTimed, kStepStreamStart, 1}, Case{kSourceTypeKey, kStepStreamFrame, 1},
                        Case{99, kStepStreamStart, 1}, Case{kSourceTypePen, kStepStreamStart, 0}}) {
    SCOPED_TRACE(c.type);
    std::vector<std::string> errors;
    base::SetLogMessageHandler([&](base::LogSeverity severity, const char*, int, std::string_view text) {
      if (severity == base::LOG_ERROR) errors.emplace_back(text);
      return true;
    });
    base::HistogramTester histograms;
    TimingReporter reporter;
    EventTimingRecord record = Record(c.type, 1, kStepReceived, 100, 350);
    // The received step at 100 stays in the record, so a sample of 200 and not 250 proves that the
    // stream step is the start.
    AddTimestampAt(&record, c.start_step, 150);
    RecordTimingHistograms(&reporter, 350, 351, record, false);
    // The handler refers to the local error list, so it is removed before the assertion below,
    // which can leave the function early.
    base::SetLogMessageHandler({});
    // This has to be an assertion: the code below reads the first error, which must exist.
    ASSERT_EQ(errors.size(), c.reports);
    if (c.reports) {
      EXPECT_NE(errors[0].find("source type " + std::to_string(c.type) + " has no class"), std::string::npos);
    }
    // The sample goes to the names with the third argument false and true alike, so a record
    // without a class is still counted in full.
    EXPECT_EQ(histograms.GetBucketCount(TimingHistogramName(c.start_step, kSourceTypePen, false, false), 200), 1);
    EXPECT_EQ(histograms.GetBucketCount(TimingHistogramName(c.start_step, kSourceTypePen, true, false), 200), 1);
  }
}

TEST(EventTimingTest, SuppressedRecordsAreNotReported) {
  base::HistogramTester histograms;
  TimingReporter reporter;
  EventTimingRecord record = Record(kSourceTypeWheel, 1, kStepStreamStart, 0, 10);
  // Apart from this flag the record is complete and would give a sample of 10, so the flag alone
  // keeps it out.
  record.suppressed = true;
  RecordTimingHistograms(&reporter, 10, 11, record, true);
  EXPECT_EQ(histograms.GetTotalCount(AllRecordsHistogramName(kStepStreamStart)), 0);
}

TEST(EventTimingTest, JankStatisticsOfAStream) {
  base::HistogramTester histograms;
  JankStatistics stats;
  // The first frame of a stream with no earlier frames reports nothing.
  UpdateJankStatistics(&stats, 0, 16'000, true);
  EXPECT_EQ(stats.frame_count, 1);
  EXPECT_EQ(stats.total_delta, 16'000);
  EXPECT_EQ(histograms.GetTotalCount(kJankFrameCountHistogram), 0);

  UpdateJankStatistics(&stats, 0, 16'000, false);  // steady
  EXPECT_EQ(stats.janky_count, 0);
  UpdateJankStatistics(&stats, 0, 40'000, false);  // 24 ms more than the frame before: janky
  EXPECT_EQ(stats.janky_count, 1);
  EXPECT_TRUE(stats.previous_janky);
  EXPECT_EQ(stats.janky_total, 40'000);
  EXPECT_EQ(histograms.GetBucketCount(kFrameJankyHistogram, 1), 1);
  // The weighted histogram adds the frame's length in milliseconds, 40'000 / 1000 = 40, to the
  // janky bucket where the plain one adds 1.
  EXPECT_EQ(histograms.GetBucketCount(kFrameJankyWeightedHistogram, 1), 40);
  UpdateJankStatistics(&stats, 0, 16'000, false);  // the janky frame is not counted again
  EXPECT_EQ(stats.janky_count, 1);
  EXPECT_FALSE(stats.previous_janky);

  // A long frame that was not janky itself becomes janky when a short one follows it.
  UpdateJankStatistics(&stats, 0, 24'000, false);
  EXPECT_EQ(stats.janky_count, 1);
  // The frame before is 14 ms longer than this one, so it is now counted as janky: its 24'000
  // joins the 40'000 to make 64'000, and the weight goes from 40 to 64.
  UpdateJankStatistics(&stats, 0, 10'000, false);
  EXPECT_EQ(stats.janky_count, 2);
  EXPECT_EQ(stats.janky_total, 64'000);
  EXPECT_EQ(histograms.GetBucketCount(kFrameJankyWeightedHistogram, 1), 64);

  // The next stream reports the finished one.
  const int64_t total = stats.total_delta, janky = stats.janky_total;
  UpdateJankStatistics(&stats, 0, 16'000, true);
  EXPECT_EQ(histograms.GetBucketCount(kJankFrameCountHistogram, 6), 1);
  EXPECT_EQ(histograms.GetBucketCount(kJankyFrameCountHistogram, 2), 1);
  EXPECT_EQ(histograms.GetBucketCount(kJankTotalHistogram, total), 1);
  EXPECT_EQ(histograms.GetBucketCount(kJankyPercentageHistogram, janky * 100 / total), 1);
  EXPECT_EQ(stats.frame_count, 1);
  EXPECT_EQ(stats.janky_count, 0);
}

TEST(EventTimingTest, SaturatedTotalsDoNotEndTheProcess) {
  base::HistogramTester histograms;
  JankStatistics stats;
  // The fields are set directly to reach the extremes. The count must not be zero, since a stream
  // without earlier frames reports nothing.
  stats.frame_count = 2;
  stats.total_delta = std::numeric_limits<int64_t>::max();
  stats.janky_total = std::numeric_limits<int64_t>::min();
  UpdateJankStatistics(&stats, 0, 1, true);
  // Multiplying this janky total by 100 would overflow, so no percentage is recorded, while the
  // total is still reported at its upper limit.
  EXPECT_EQ(histograms.GetTotalCount(kJankyPercentageHistogram), 0);
  EXPECT_EQ(histograms.GetBucketCount(kJankTotalHistogram, 180'000'000), 1);
  // The frame's length, 0 minus the smallest int64_t, saturates, and so does its sum with the 1
  // left from the new stream's first frame.
  UpdateJankStatistics(&stats, std::numeric_limits<int64_t>::min(), 0, false);
  EXPECT_EQ(stats.total_delta, std::numeric_limits<int64_t>::max());
  // The saturated frame is janky; its weight is bounded by the longest reported stream.
  EXPECT_EQ(histograms.GetBucketCount(kFrameJankyWeightedHistogram, 1), 180'000);
}

TEST(EventTimingTest, RecordsTraceTheirSliceAndSteps) {
  tracing::testing::StartInProcessTracing();
  tracing::testing::RecordingTraceSession session({"brontile.input.timing", "brontile.input.steps"});
  EventTimingRecord record(kSourceTypeWheel);
  record.trace_id = 42;
  // This form also takes the event's name and opens the trace slice that the terminate step
  // closes.
  AddTimestamp(&record, kStepBegin, 1, "WheelEvent");
  AddTimestampAt(&record, kStepFramePresented, 5);
  AddTimestampAt(&record, kStepTerminate, 6);
  EventTimingRecord untraced;  // no trace id: no marker
  TraceRecordSteps({record, untraced}, 4);
  std::vector<std::string> seen;
  for (const auto& event : session.StopAndRead()) {
    seen.push_back(std::to_string(event.type) + " " + event.name);
    if (event.name == "EventTiming") {
      EXPECT_EQ(event.string_args, (std::vector<std::string>{"WheelEvent"}));
    }
    if (event.name == "EventTimingSteps") {
      // Steps are written as number@time with the number one above the step's own: begin,
      // presentation and termination are steps 0, 10 and 11 and appear as 1, 11 and 12.
      EXPECT_EQ(event.string_args, (std::vector<std::string>{"1@1,11@5,12@6"}));
    }
  }
  // Each entry is the event's type and name. The slice's end has no name, hence the trailing
  // space, and the single last marker comes from the record with a trace id.
  EXPECT_EQ(seen, (std::vector<std::string>{"1 EventTiming", "3 EventTimingBegin", "3 EventTimingSteps", "2 ",
                                            "3 EventTimingEnd", "3 EventTimingStep"}));
}

}  // namespace
}  // namespace render_common
