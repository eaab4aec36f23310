// Usage histograms of the real-time code, by name, over the support library's histograms. A
// handle lives for the rest of the process; a null handle records nothing. Hot call sites cache
// their handle in a process-wide pointer published by compare-and-swap (RTC_HISTOGRAM_SITE).
#ifndef BRONTILE_RTC_PEER_CONNECTION_RTC_HISTOGRAMS_H_
#define BRONTILE_RTC_PEER_CONNECTION_RTC_HISTOGRAMS_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtc {

enum class RtcHistogramKind { kCounts, kLinear, kEnumeration, kSparse };

// What a getter asked the facility for.
struct RtcHistogram {
  std::string name;
  RtcHistogramKind kind;
  int32_t min = 0;
  int32_t max = 0;
  int32_t bucket_count = 0;
  int32_t flags = 0;  // 1: a histogram that is reported
};

inline constexpr int32_t kReportedHistogramFlag = 1;

// Exponential buckets from min to max.
RtcHistogram* GetCountsHistogram(std::string_view name, int32_t min, int32_t max, int32_t bucket_count);
RtcHistogram* GetLinearHistogram(std::string_view name, int32_t min, int32_t max, int32_t bucket_count);
// Linear buckets 1 to boundary, boundary + 1 buckets.
RtcHistogram* GetEnumerationHistogram(std::string_view name, int32_t boundary);
RtcHistogram* GetSparseHistogram(std::string_view name);
// Nothing for a null handle.
void AddHistogramSample(RtcHistogram* histogram, int32_t sample);

// The start-up entry: there is nothing to forward to here, so it only answers true.
bool InitRtcMetricsHooks(void* a, void* b, void* c, void* d);

// While off (tests, or a process that records no usage statistics), every getter answers null.
void SetRtcHistogramsEnabled(bool enabled);

// The cached handle of one call site: the first handle stored wins; a thread that lost the race
// still records its sample through the handle it fetched.
template <typename Getter>
void AddSampleAtSite(std::atomic<RtcHistogram*>& site, Getter get, int32_t sample) {
  RtcHistogram* histogram = site.load(std::memory_order_acquire);
  if (!histogram) {
    histogram = get();
    RtcHistogram* expected = nullptr;
    site.compare_exchange_strong(expected, histogram, std::memory_order_acq_rel);
  }
  if (histogram) AddHistogramSample(histogram, sample);
}

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_RTC_HISTOGRAMS_H_
