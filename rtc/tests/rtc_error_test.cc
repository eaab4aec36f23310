// Error records and usage histograms.
#include "rtc/peer_connection/rtc_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/metrics/histogram.h"
#include "rtc/peer_connection/rtc_histograms.h"

namespace rtc {
namespace {

TEST(RtcErrorTest, Records) {
  const struct {
    RtcErrorRecord record;
    bool ok;
  } kCases[] = {
      {RtcErrorRecord(), true},
      {RtcErrorRecord::Ok(), true},
      {RtcErrorRecord(RtcErrorType::kBadArgument, ""), false},
      {RtcErrorRecord(static_cast<RtcErrorType>(8), "not in the table"), false},
      {RtcErrorRecord(RtcErrorType::kInternalFailure, "failed"), false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.record.ok(), c.ok) << static_cast<int>(c.record.type());
    EXPECT_EQ(c.record.detail().kind, 0);
    EXPECT_FALSE(c.record.detail().has_cause);
  }
  EXPECT_TRUE(RtcErrorRecord().message().empty());

  RtcErrorRecord source(RtcErrorType::kWrongState, "closed");
  RtcErrorRecord moved = std::move(source);
  EXPECT_EQ(moved.message(), "closed");
  EXPECT_EQ(moved.type(), RtcErrorType::kWrongState);
  EXPECT_TRUE(source.message().empty());  // NOLINT: the moved-from state is what is checked

  std::set<std::string_view> names;
  for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 10}) names.insert(RtcErrorTypeName(static_cast<RtcErrorType>(type)));
  EXPECT_EQ(names.size(), 9u);
}

TEST(RtcErrorTest, ValueOrError) {
  RtcValueOrError<int> value(7);
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 7);
  RtcValueOrError<int> error(RtcErrorRecord(RtcErrorType::kMalformedText, "bad"));
  EXPECT_FALSE(error.ok());
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(error.error().message(), "bad");
}

TEST(RtcHistogramsTest, GettersAskForTheirBuckets) {
  RtcHistogram* enumeration = GetEnumerationHistogram("Rtc.Test.Enumeration", 4);
  ASSERT_NE(enumeration, nullptr);
  EXPECT_EQ(enumeration->min, 1);
  EXPECT_EQ(enumeration->max, 4);
  EXPECT_EQ(enumeration->bucket_count, 5);
  EXPECT_EQ(enumeration->flags, kReportedHistogramFlag);
  EXPECT_EQ(GetEnumerationHistogram("Rtc.Test.Enumeration", 4), enumeration);
  RtcHistogram* linear = GetLinearHistogram("Rtc.Test.Linear", 0, 7, 8);
  ASSERT_NE(linear, nullptr);
  EXPECT_EQ(linear->kind, RtcHistogramKind::kLinear);

  base::HistogramTester tester;
  AddHistogramSample(enumeration, 2);
  AddHistogramSample(enumeration, 9);  // above the boundary: the boundary
  EXPECT_EQ(tester.GetBucketCount("Rtc.Test.Enumeration", 2), 1);
  EXPECT_EQ(tester.GetBucketCount("Rtc.Test.Enumeration", 4), 1);

  // No handle: nothing is recorded.
  EXPECT_EQ(GetCountsHistogram("", 1, 100, 50), nullptr);
  EXPECT_EQ(GetLinearHistogram("Rtc.Test.Bad", 5, 1, 3), nullptr);
  AddHistogramSample(nullptr, 1);
  EXPECT_EQ(tester.GetTotalCount(""), 0);
  EXPECT_EQ(tester.GetTotalCount("Rtc.Test.Bad"), 0);
  EXPECT_TRUE(InitRtcMetricsHooks(nullptr, nullptr, nullptr, nullptr));
}

TEST(RtcHistogramsTest, RacingThreadsOnACachedCallSiteAllRecord) {
  static std::atomic<RtcHistogram*> site{nullptr};
  base::HistogramTester tester;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  std::vector<RtcHistogram*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 8) {
      }
      seen[i] = GetCachedHistogram(&site, [] { return GetSparseHistogram("Rtc.Test.Raced"); });
      AddHistogramSample(seen[i], i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(tester.GetTotalCount("Rtc.Test.Raced"), 8);
  ASSERT_NE(site.load(), nullptr);
  for (RtcHistogram* histogram : seen) EXPECT_EQ(histogram, site.load());
}

}  // namespace
}  // namespace rtc
