/*
 * Feeds address and HTTPS query timings into HttpsQueryMetrics and checks which histograms receive
 * samples. Each table row saves its address times, then the HTTPS result, then records once and
 * reads the counts back through a tester. A failed address query or a missing HTTPS time must
 * leave the checked histograms empty.
 */
#include "net/dns/https_query_metrics.h"

#include <gtest/gtest.h>

#include "base/metrics/histogram.h"

namespace net::dns {
namespace {

TEST(HttpsQueryMetricsTest, RecordsOnceQualified) {
  const struct {
    const char* what;
    int64_t https_ms;
    std::vector<int64_t> address_ms;
    HttpsResponseCode address_code;
    size_t records;
    HttpsResponseCode https_code;
    std::optional<bool> parsable;
    // -1: nothing recorded under the ratio.
    int64_t ratio_bucket;
    // With records present, a no-error code gives one parsable sample and an error code one error
    // sample, per response and not per record: two refused records still count 1.
    int64_t parsable_count, error_count;
  } kCases[] = {
      {"a failed address query", 150, {100}, kHttpsResponseServerFailure, 1, kHttpsResponseNoError, true, -1, 0, 0},
      {"125 percent", 150, {100, 120}, kHttpsResponseNoError, 1, kHttpsResponseNoError, true, 12, 1, 0},
      {"5,000 percent overflows", 5000, {100}, kHttpsResponseNoError, 1, kHttpsResponseNoError, std::nullopt, 20, 1, 0},
      {"no HTTPS records", 150, {100}, kHttpsResponseNoError, 0, kHttpsResponseNameError, std::nullopt, 15, 0, 0},
      {"records with an error", 150, {100}, kHttpsResponseNoError, 2, kHttpsResponseRefused, true, 15, 0, 1},
  };
  // The ratio bucket is the HTTPS time as a percentage of the address time, divided by 10 and
  // rounded down. 150 ms against 120 ms is 125 percent, bucket 12; the earlier 100 ms would have
  // given 15. 5,000 percent lands in overflow bucket 20.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Rows share histogram names and expect exact counts, so each needs its own tester, created
    // before anything is recorded.
    base::HistogramTester histograms;
    HttpsQueryMetrics metrics(/*secure=*/false);
    for (int64_t ms : c.address_ms) metrics.SaveForAddressQuery(base::Milliseconds(ms), c.address_code);
    metrics.SaveForHttps(base::Milliseconds(c.https_ms), c.https_code, c.records, c.parsable);
    metrics.RecordMetrics();
    // Holds for the disqualified row as well, where no sample is written.
    EXPECT_TRUE(metrics.already_recorded());
    const std::string ratio = metrics.HistogramName(HttpsQueryMetrics::kTimeRatioLeaf);
    if (c.ratio_bucket < 0) {
      EXPECT_EQ(histograms.GetTotalCount(ratio), 0);
      EXPECT_EQ(histograms.GetTotalCount(metrics.HistogramName(HttpsQueryMetrics::kQueryTimeLeaf)), 0);
      continue;
    }
    EXPECT_EQ(histograms.GetBucketCount(ratio, c.ratio_bucket), 1);
    EXPECT_EQ(histograms.GetTotalCount(metrics.HistogramName(HttpsQueryMetrics::kAddressTimeLeaf)),
              static_cast<int64_t>(c.address_ms.size()));
    EXPECT_EQ(histograms.GetTotalCount(metrics.HistogramName(HttpsQueryMetrics::kParsableLeaf)), c.parsable_count);
    EXPECT_EQ(histograms.GetTotalCount(metrics.HistogramName(HttpsQueryMetrics::kRecordWithErrorLeaf)), c.error_count);
    // The response code itself is the bucket number.
    EXPECT_EQ(histograms.GetBucketCount(metrics.HistogramName(HttpsQueryMetrics::kResponseCodeLeaf), c.https_code), 1);
  }
  // Without an HTTPS time nothing is recorded either.
  base::HistogramTester histograms;
  HttpsQueryMetrics secure(/*secure=*/true);
  secure.SaveForAddressQuery(base::Milliseconds(10), kHttpsResponseNoError);
  secure.RecordMetrics();
  EXPECT_EQ(histograms.GetTotalCount(secure.HistogramName(HttpsQueryMetrics::kAddressTimeLeaf)), 0);
  EXPECT_EQ(secure.HistogramName("RespCode"), "Brontile.DnsTask.RecordHttps.Secure.ExpectUnknown.RespCode");
}

}  // namespace
}  // namespace net::dns
