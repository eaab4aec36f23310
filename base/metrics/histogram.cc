/*
 * Accumulates named samples in one mutex-guarded registry and lets a tester report what was added
 * since it was built. Recording updates count, sum and per-value tally under one lock, so a
 * snapshot never sees them out of step. The tester copies the registry at construction and later
 * subtracts that baseline from a fresh snapshot; nothing is reset.
 */
#include "base/metrics/histogram.h"

#include <algorithm>
#include <mutex>

#include "absl/container/flat_hash_map.h"
#include "base/strings/string_util.h"

namespace base {
namespace {

// std::mutex rather than absl::Mutex: Debian's abseil is not built for ThreadSanitizer, which then
// cannot see absl::Mutex's synchronisation.
struct Registry {
  std::mutex mutex;
  absl::flat_hash_map<std::string, HistogramSnapshot> histograms;  // guarded by `mutex`
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::map<std::string, HistogramSnapshot, std::less<>> CopyAll() {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  return {registry.histograms.begin(), registry.histograms.end()};
}

}  // namespace

void RecordHistogramSample(std::string_view name, int64_t sample) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  HistogramSnapshot& h = registry.histograms[AbslView(name)];
  ++h.count;
  h.sum += sample;
  ++h.samples[sample];
}

void RecordHistogramEnumeration(std::string_view name, int sample, int boundary) {
  // Both ends are inclusive: with boundary 5, a sample of 9 is tallied as 5 and -2 as 0. The
  // boundary must not be negative, as std::clamp needs ordered limits.
  RecordHistogramSample(name, std::clamp(sample, 0, boundary));
}

HistogramSnapshot GetHistogramSnapshot(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.histograms.find(AbslView(name));
  // An unknown name yields a default snapshot and, unlike recording, adds no entry.
  return it == registry.histograms.end() ? HistogramSnapshot() : it->second;
}

HistogramTester::HistogramTester() : start_(CopyAll()) {}

int64_t HistogramTester::GetTotalCount(std::string_view name) const {
  auto it = start_.find(name);
  // A name absent from the baseline counts from zero; 7 samples then and 10 now give 3.
  return GetHistogramSnapshot(name).count - (it == start_.end() ? 0 : it->second.count);
}

int64_t HistogramTester::GetTotalSum(std::string_view name) const {
  auto it = start_.find(name);
  return GetHistogramSnapshot(name).sum - (it == start_.end() ? 0 : it->second.sum);
}

int64_t HistogramTester::GetBucketCount(std::string_view name, int64_t sample) const {
  auto count_in = [sample](const HistogramSnapshot& h) {
    auto found = h.samples.find(sample);
    return found == h.samples.end() ? int64_t{0} : found->second;
  };
  auto it = start_.find(name);
  return count_in(GetHistogramSnapshot(name)) - (it == start_.end() ? 0 : count_in(it->second));
}

}  // namespace base
