// Where the pointer scanner's phase timings go: one trace event per recorded phase (category
// "allocator.scan", begin and end at the phase's times) and one histogram sample of each phase's
// total, in microseconds.
#ifndef BRONTILE_TRACING_MEMORY_SCAN_REPORTS_H_
#define BRONTILE_TRACING_MEMORY_SCAN_REPORTS_H_

#include "base/allocator/scan_support.h"

namespace tracing::memory {

inline constexpr char kScanTraceCategory[] = "allocator.scan";

class ScanPhaseMetricsReporter final : public base::allocator::ScanPhaseReporter {
 public:
  void ReportTraceEvent(int phase, uint32_t thread_id, int64_t begin, int64_t end) override;
  void ReportHistogram(std::string_view name, int64_t total) override;
};

}  // namespace tracing::memory

#endif  // BRONTILE_TRACING_MEMORY_SCAN_REPORTS_H_
