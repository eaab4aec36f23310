#include "rtc/peer_connection/rtc_histograms.h"

#include <map>
#include <memory>
#include <mutex>

#include "base/metrics/histogram.h"

namespace rtc {
namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<RtcHistogram>, std::less<>> by_name;
};

Registry& GetRegistry() {
  static auto* registry = new Registry;
  return *registry;
}

RtcHistogram* GetOrCreate(std::string_view name, RtcHistogramKind kind, int32_t min, int32_t max,
                          int32_t bucket_count) {
  if (name.empty()) return nullptr;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.by_name.find(name);
  if (it != registry.by_name.end()) return it->second.get();
  auto histogram = std::make_unique<RtcHistogram>(
      RtcHistogram{std::string(name), kind, min, max, bucket_count, kReportedHistogramFlag});
  RtcHistogram* raw = histogram.get();
  registry.by_name.emplace(std::string(name), std::move(histogram));
  return raw;
}

bool ValidRange(int32_t min, int32_t max, int32_t bucket_count) { return min <= max && bucket_count > 0; }

}  // namespace

RtcHistogram* GetCountsHistogram(std::string_view name, int32_t min, int32_t max, int32_t bucket_count) {
  if (!ValidRange(min, max, bucket_count)) return nullptr;
  return GetOrCreate(name, RtcHistogramKind::kCounts, min, max, bucket_count);
}

RtcHistogram* GetLinearHistogram(std::string_view name, int32_t min, int32_t max, int32_t bucket_count) {
  if (!ValidRange(min, max, bucket_count)) return nullptr;
  return GetOrCreate(name, RtcHistogramKind::kLinear, min, max, bucket_count);
}

RtcHistogram* GetEnumerationHistogram(std::string_view name, int32_t boundary) {
  if (boundary < 1 || boundary == INT32_MAX) return nullptr;
  return GetOrCreate(name, RtcHistogramKind::kEnumeration, 1, boundary, boundary + 1);
}

RtcHistogram* GetSparseHistogram(std::string_view name) {
  return GetOrCreate(name, RtcHistogramKind::kSparse, 0, 0, 0);
}

void AddHistogramSample(RtcHistogram* histogram, int32_t sample) {
  if (!histogram) return;
  if (histogram->kind == RtcHistogramKind::kEnumeration)
    base::RecordHistogramEnumeration(histogram->name, sample, histogram->max);
  else
    base::RecordHistogramSample(histogram->name, sample);
}

bool InitRtcMetricsHooks(void*, void*, void*, void*) { return true; }

}  // namespace rtc
