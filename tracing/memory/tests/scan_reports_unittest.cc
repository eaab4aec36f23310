// The scanner's phase timings as trace events of a recording session and as histogram samples.
#include "tracing/memory/scan_reports.h"

#include <gtest/gtest.h>

#include "base/metrics/histogram.h"
#include "tracing/testing/trace_session.h"

namespace tracing::memory {
namespace {

// Runs one record through the reporter while a session is recording, then checks both outputs
// against the same numbers.
TEST(ScanReportsTest, PhasesBecomeTraceEventsAndHistogramSamples) {
  testing::StartInProcessTracing();
  base::HistogramTester histograms;
  testing::RecordingTraceSession session({kScanTraceCategory});
  // Two of the four phases have times: 1400 - 1000 gives the 400 and 1600 - 1500 the 100 summed
  // below. A {0, 0} phase must leave neither event nor sample.
  base::allocator::ScanPhaseRecord records[1] = {{42, {{1000, 1400}, {0, 0}, {1500, 1600}, {0, 0}}}};
  ScanPhaseMetricsReporter reporter;
  base::allocator::ReportScanPhaseStats({true, "Test.HeapScan"},
                                        base::allocator::ScanPhaseSet::kScanner, &reporter,
                                        records, 1);
  std::vector<testing::RecordedEvent> events = session.StopAndRead();
  std::vector<std::pair<uint64_t, std::string>> seen;
  for (const testing::RecordedEvent& event : events) seen.emplace_back(event.type, event.name);
  // A timed phase gives two events, a named one of type 1 and then an unnamed one of type 2, so
  // ScanSweep sits at index 2.
  std::vector<std::pair<uint64_t, std::string>> expected = {
      {1, "ScanClear"}, {2, ""}, {1, "ScanSweep"}, {2, ""}};
  // Stops the test on a mismatch, as the indexing below relies on the count.
  ASSERT_EQ(seen.size(), expected.size());
  EXPECT_EQ(seen[0], expected[0]);
  EXPECT_EQ(seen[2], expected[2]);
  EXPECT_EQ(events[0].arg_names, std::vector<std::string>{"thread_id"});
  EXPECT_EQ(histograms.GetTotalSum("Test.HeapScan.Scanner.Clear"), 400);
  EXPECT_EQ(histograms.GetTotalSum("Test.HeapScan.Scanner.Sweep"), 100);
  EXPECT_EQ(histograms.GetTotalCount("Test.HeapScan.Scanner.Scan"), 0);
}

}  // namespace
}  // namespace tracing::memory
