/*
 * Turns a scan phase's timing into a begin and an end trace event, and passes a phase total on
 * unchanged as a histogram sample. The trace path alone checks first: it drops the report when its
 * category is off or the phase is out of range.
 */
#include "tracing/memory/scan_reports.h"

#include "base/metrics/histogram.h"
#include "tracing/client/trace_event.h"

namespace tracing::memory {

void ScanPhaseMetricsReporter::ReportTraceEvent(int phase, uint32_t thread_id, int64_t begin,
                                                int64_t end) {
  static const char* const kNames[base::allocator::kScanPhases] = {"ScanClear", "ScanScan",
                                                                   "ScanSweep", "ScanTotal"};
  static TraceCategory* category = GetTraceCategory(kScanTraceCategory);
  if (!category->enabled() || phase < 0 || phase >= base::allocator::kScanPhases) return;
  TraceLogArgs args;
  args.count = 1;
  args.types[0] = kTraceValueUint;
  args.names[0] = "thread_id";
  args.values[0] = thread_id;
  // Microseconds become nanoseconds. A begin of zero or less becomes 1, and an end not after begin
  // gives an empty span: begin 5, end 3 yields 5000 twice.
  const uint64_t begin_ns = begin > 0 ? static_cast<uint64_t>(begin) * 1000 : 1;
  const uint64_t end_ns = end > begin ? static_cast<uint64_t>(end) * 1000 : begin_ns;
  AddTraceLogEvent('B', category->flag_pointer(), kNames[phase], args, begin_ns);
  AddTraceLogEvent('E', category->flag_pointer(), kNames[phase], TraceLogArgs{}, end_ns);
}

void ScanPhaseMetricsReporter::ReportHistogram(std::string_view name, int64_t total) {
  base::RecordHistogramSample(name, total);
}

}  // namespace tracing::memory
