// Histogram recording: per name, the number of samples, their sum and how often each value came.
// Safe from any thread. HistogramTester reads them back in tests.
#ifndef BRONTILE_BASE_METRICS_HISTOGRAM_H_
#define BRONTILE_BASE_METRICS_HISTOGRAM_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/time/time.h"

namespace base {

struct HistogramSnapshot {
  int64_t count = 0;
  int64_t sum = 0;
  std::map<int64_t, int64_t> samples;  // value -> how many times
};

void RecordHistogramSample(std::string_view name, int64_t sample);
inline void RecordHistogramBoolean(std::string_view name, bool sample) { RecordHistogramSample(name, sample ? 1 : 0); }
// `sample` must lie in [0, boundary]; larger values are recorded as `boundary` (the overflow value).
void RecordHistogramEnumeration(std::string_view name, int sample, int boundary);
// Recorded in milliseconds.
inline void RecordHistogramTimes(std::string_view name, TimeDelta time) {
  RecordHistogramSample(name, time.InMilliseconds());
}

// The totals since the process started; an unknown name gives an empty snapshot.
HistogramSnapshot GetHistogramSnapshot(std::string_view name);

// Remembers the totals when made, and answers what was recorded since.
class HistogramTester {
 public:
  HistogramTester();
  HistogramTester(const HistogramTester&) = delete;
  HistogramTester& operator=(const HistogramTester&) = delete;

  int64_t GetTotalCount(std::string_view name) const;
  int64_t GetTotalSum(std::string_view name) const;
  int64_t GetBucketCount(std::string_view name, int64_t sample) const;

 private:
  std::map<std::string, HistogramSnapshot, std::less<>> start_;
};

}  // namespace base

#endif  // BRONTILE_BASE_METRICS_HISTOGRAM_H_
