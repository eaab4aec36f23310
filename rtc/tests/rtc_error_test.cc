/*
 * Checks error records, the value-or-error holder and histogram call sites through what they
 * return or log. Records are built, moved and read back, while the producer test installs a log
 * handler to capture the line that making an error writes. The histogram tests look handles up by
 * name and share one global enabled switch, so their metric names differ and the switch goes back
 * on after the disabled case.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/metrics/histogram.h"
#include "rtc/peer_connection/rtc_error.h"
#include "rtc/peer_connection/rtc_histograms.h"

namespace rtc {
namespace {

TEST(RtcErrorRecordTest, SuccessAndFailure) {
  struct Case {
    RtcErrorRecord record;
    bool ok;
  } cases[] = {
      {RtcErrorRecord(), true},
      {RtcErrorRecord::Ok(), true},
      {RtcErrorRecord(RtcErrorType::kBadArgument, ""), false},   // no message, still a failure
      {RtcErrorRecord(static_cast<RtcErrorType>(8), "?"), false},  // outside the table
      {RtcErrorRecord(RtcErrorType::kInternalFailure, "boom"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record.ok(), c.ok) << c.record;
    EXPECT_EQ(c.record.detail(), RtcErrorRecord::Detail());
  }
  EXPECT_TRUE(RtcErrorRecord().message().empty());
  // Type 8 has no name of its own, so the look-up must answer with the fallback text.
  EXPECT_EQ(RtcErrorTypeName(static_cast<RtcErrorType>(8)), "UNKNOWN_ERROR");
}

TEST(RtcErrorRecordTest, MovingEmptiesTheSourceMessage) {
  RtcErrorRecord source(RtcErrorType::kWrongState, "closed");
  RtcErrorRecord moved(std::move(source));
  EXPECT_EQ(moved.message(), "closed");
  EXPECT_EQ(moved.type(), RtcErrorType::kWrongState);
  EXPECT_TRUE(source.message().empty());  // NOLINT(bugprone-use-after-move)
  RtcErrorRecord assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(moved.message().empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(assigned.message(), "closed");
}

TEST(RtcErrorRecordTest, ProducersLogOneLineWithTheTypeName) {
  std::vector<std::string> lines;
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
    lines.emplace_back(message);
    return true;
  });
  RtcErrorRecord error = MakeRtcError(RtcErrorType::kValueOutOfRange, "pool size too large");
  // The handler holds a reference to lines, so it has to be cleared before that vector goes out of
  // scope. Clearing it ahead of the first ASSERT covers an early return as well.
  base::SetLogMessageHandler({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("pool size too large (INVALID_RANGE)"), std::string::npos) << lines[0];
  EXPECT_EQ(error.message(), "pool size too large");  // the message holds no type name

  RtcValueOrError<int> value(7);
  EXPECT_TRUE(value.ok());
  // Moving the value out empties the holder: 7 comes out, then has_value() turns false.
  EXPECT_EQ(value.MoveValue(), 7);
  EXPECT_FALSE(value.has_value());
  RtcValueOrError<int> failed(RtcErrorRecord(RtcErrorType::kMalformedText, "bad"));
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(failed.has_value());
}

TEST(RtcHistogramsTest, GettersAskForTheirBuckets) {
  RtcHistogram* enumeration = GetEnumerationHistogram("Rtc.Test.Enumeration", 4);
  ASSERT_TRUE(enumeration);
  // A boundary of 4 asks for samples from 1 to 4 and one bucket more than the boundary, hence 5.
  EXPECT_EQ(enumeration->min, 1);
  EXPECT_EQ(enumeration->max, 4);
  EXPECT_EQ(enumeration->bucket_count, 5);
  EXPECT_EQ(enumeration->flags, kReportedHistogramFlag);
  RtcHistogram* linear = GetLinearHistogram("Rtc.Test.Linear", 0, 7, 8);
  EXPECT_EQ(linear->kind, RtcHistogramKind::kLinear);
  EXPECT_EQ(GetLinearHistogram("Rtc.Test.Linear", 0, 7, 8), linear);  // one handle per name
  EXPECT_EQ(GetCountsHistogram("Rtc.Test.Counts", 1, 1000, 50)->kind, RtcHistogramKind::kCounts);
  EXPECT_EQ(GetSparseHistogram("Rtc.Test.Sparse")->kind, RtcHistogramKind::kSparse);
  EXPECT_TRUE(InitRtcMetricsHooks(nullptr, nullptr, nullptr, nullptr));
}

TEST(RtcHistogramsTest, RacingCallSiteKeepsOneHandleAndEverySample) {
  base::HistogramTester tester;
  // Static storage lets the thread lambdas use the site without capturing it. It starts null, so
  // the eight threads race to fill it.
  static std::atomic<RtcHistogram*> site{nullptr};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      // i % 4 + 1 maps 0..7 onto 1..4 twice, so the samples stay within the boundary.
      AddSampleAtSite(site, [] { return GetEnumerationHistogram("Rtc.Test.Race", 4); }, i % 4 + 1);
    });
  }
  // All samples must be in before the total is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(tester.GetTotalCount("Rtc.Test.Race"), 8);
  EXPECT_EQ(site.load(), GetEnumerationHistogram("Rtc.Test.Race", 4));

  // A facility that answers null: the site records nothing and stays empty.
  SetRtcHistogramsEnabled(false);
  static std::atomic<RtcHistogram*> quiet_site{nullptr};
  AddSampleAtSite(quiet_site, [] { return GetEnumerationHistogram("Rtc.Test.Quiet", 4); }, 1);
  // A null handle must be accepted and its sample dropped.
  AddHistogramSample(nullptr, 3);
  SetRtcHistogramsEnabled(true);
  EXPECT_EQ(tester.GetTotalCount("Rtc.Test.Quiet"), 0);
  EXPECT_EQ(quiet_site.load(), nullptr);
}

}  // namespace
}  // namespace rtc
