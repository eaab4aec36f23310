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
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_STATS_H_
