/*
 * Hands out named histogram handles and records samples through them. The four getters differ only
 * in the kind and range they pass to one shared lookup, which creates an entry at the first
 * request for a name and returns that same entry afterwards. The on/off switch acts on that lookup
 * alone, so a handle obtained earlier still records after switching off.
 */
#include "rtc/peer_connection/rtc_histograms.h"

#include <map>
#include <memory>
#include <mutex>

#include "base/metrics/histogram.h"

namespace rtc {
namespace {

std::atomic<bool> g_enabled{true};

// Handles live for the process: the facility hands out one per name and never frees it.
RtcHistogram* GetOrCreate(std::string_view name, RtcHistogramKind kind, int32_t min, int32_t max,
                          int32_t bucket_count) {
  // Tested before the lock, so while off nothing is created.
  if (!g_enabled.load(std::memory_order_relaxed)) return nullptr;
  // Never deleted, so threads still running at process exit can use both objects.
  static std::mutex* lock = new std::mutex;
  static auto* histograms = new std::map<std::string, std::unique_ptr<RtcHistogram>, std::less<>>;
  std::lock_guard<std::mutex> guard(*lock);
  auto it = histograms->find(name);
  // The first request fixes the range: asked for 1 to 100, then 1 to 500, a name keeps 1 to 100.
  if (it != histograms->end()) return it->second.get();
  auto histogram = std::make_unique<RtcHistogram>(
      RtcHistogram{std::string(name), kind, min, max, bucket_count, kReportedHistogramFlag});
  RtcHistogram* raw = histogram.get();
  histograms->emplace(std::string(name), std::move(histogram));
  return raw;
}

}  // namespace

RtcHistogram* GetCountsHistogram(std::string_view name, int32_t min, int32_t max, int32_t bucket_count) {
  return GetOrCreate(name, RtcHistogramKind::kCounts, min, max, bucket_count);
}

RtcHistogram* GetLinearHistogram(std::string_view name, int32_t min, int32_t max, int32_t bucket_count) {
  return GetOrCreate(name, RtcHistogramKind::kLinear, min, max, bucket_count);
}

RtcHistogram* GetEnumerationHistogram(std::string_view name, int32_t boundary) {
  // A boundary of 5 gives min 1, max 5 and 6 buckets.
  return GetOrCreate(name, RtcHistogramKind::kEnumeration, 1, boundary, boundary + 1);
}

RtcHistogram* GetSparseHistogram(std::string_view name) {
  return GetOrCreate(name, RtcHistogramKind::kSparse, 0, 0, 0);
}

void AddHistogramSample(RtcHistogram* histogram, int32_t sample) {
  if (!histogram) return;
  base::RecordHistogramSample(histogram->name, sample);
}

bool InitRtcMetricsHooks(void*, void*, void*, void*) { return true; }

void SetRtcHistogramsEnabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

}  // namespace rtc
