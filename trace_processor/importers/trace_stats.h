// Counts of data that an import skipped because it was missing, malformed or out of order.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_STATS_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_STATS_H_

#include <cstdint>

namespace trace_processor {

struct TraceStats {
  uint64_t clock_sync_failures = 0;       // snapshots refused
  uint64_t clock_conversion_failures = 0;  // timestamps that could not be converted
  uint64_t packets_skipped_invalid_incremental_state = 0;
  uint64_t interned_messages_without_iid = 0;
  uint64_t missing_interned_strings = 0;
  uint64_t frames_without_mapping = 0;
  uint64_t paths_without_package = 0;
  uint64_t sorted_packets = 0;             // packets given to the sorter
  uint64_t parse_trace_duration_ns = 0;    // time spent in the front end's Parse
  uint64_t truncated_trace_bytes = 0;      // bytes of a packet cut off by the end of the trace

  // Calls f(name, value) for every statistic, in declaration order.
  template <typename F>
  void ForEach(F f) const {
    f("clock_sync_failures", clock_sync_failures);
    f("clock_conversion_failures", clock_conversion_failures);
    f("packets_skipped_invalid_incremental_state", packets_skipped_invalid_incremental_state);
    f("interned_messages_without_iid", interned_messages_without_iid);
    f("missing_interned_strings", missing_interned_strings);
    f("frames_without_mapping", frames_without_mapping);
    f("paths_without_package", paths_without_package);
    f("sorted_packets", sorted_packets);
    f("parse_trace_duration_ns", parse_trace_duration_ns);
    f("truncated_trace_bytes", truncated_trace_bytes);
  }
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_STATS_H_
