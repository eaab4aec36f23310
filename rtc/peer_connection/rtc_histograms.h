// Usage histograms of the real-time code, by name, over the process's histogram facility
// (base/metrics/histogram.h). A handle lives for the rest of the process; the getters answer the
// same handle for the same name. A null handle records nothing.
//
// Hot call sites cache their handle:
//   static std::atomic<RtcHistogram*> site{nullptr};
//   AddHistogramSample(GetCachedHistogram(&site, [] { return GetLinearHistogram(name, 0, 7, 8); }), n);
#ifndef BRONTILE_RTC_PEER_CONNECTION_RTC_HISTOGRAMS_H_
#define BRONTILE_RTC_PEER_CONNECTION_RTC_HISTOGRAMS_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtc {

enum class RtcHistogramKind { kCounts, kLinear, kEnumeration, kSparse };

// What was asked for, kept with the handle.
struct RtcHistogram {
  std::string name;
  RtcHistogramKind kind;
  int32_t min;
  int32_t max;
  int32_t bucket_count;
  // The facility's flag word; 1 marks a histogram that is reported.
  int32_t flags;
};

inline constexpr int32_t kReportedHistogramFlag = 1;

// Exponential buckets from min to max. Null for an empty name, min above max or no buckets.
RtcHistogram* GetCountsHistogram(std::string_view name, int32_t min, int32_t max, int32_t bucket_count);
// Linear buckets from min to max; null as above.
RtcHistogram* GetLinearHistogram(std::string_view name, int32_t min, int32_t max, int32_t bucket_count);
// Values 1 to boundary in boundary + 1 buckets; null for an empty name or a boundary below 1.
RtcHistogram* GetEnumerationHistogram(std::string_view name, int32_t boundary);
// One bucket per distinct value; null for an empty name.
RtcHistogram* GetSparseHistogram(std::string_view name);

// Records one sample; nothing for a null handle. An enumeration's sample above its boundary is
// recorded as the boundary.
void AddHistogramSample(RtcHistogram* histogram, int32_t sample);

// The facility's start-up entry; there is nothing to forward to here, so it answers true.
bool InitRtcMetricsHooks(void* a, void* b, void* c, void* d);

// The handle of a call site: the one published in `site`, or `fetch`'s answer, published from null
// by compare-and-swap (a lost race keeps the first one and uses its own for this sample).
template <typename Fetch>
RtcHistogram* GetCachedHistogram(std::atomic<RtcHistogram*>* site, Fetch&& fetch) {
  RtcHistogram* histogram = site->load(std::memory_order_acquire);
  if (histogram) return histogram;
  histogram = fetch();
  RtcHistogram* expected = nullptr;
  site->compare_exchange_strong(expected, histogram, std::memory_order_acq_rel);
  return histogram;
}

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_RTC_HISTOGRAMS_H_
