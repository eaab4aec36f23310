// Counts of data that an import skipped because it was missing, malformed or out of order.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_STATS_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_STATS_H_

#include <cstdint>
#include <map>

namespace trace_processor {

// Profile figures of one process (by pid).
struct ProcessProfileStats {
  int64_t last_value = 0;          // the importer's value at the process's last dump
  uint64_t unwinding_errors = 0;   // dumps flagged with each condition
  uint64_t buffer_overruns = 0;
  uint64_t client_disconnects = 0;
  int64_t last_rejection_reason = 0;
  uint64_t buffer_corruptions = 0;
  uint64_t hit_guardrails = 0;
  int64_t missed_samples = 0;      // sampled minus kept, at the last dump that kept count
  uint64_t unwinding_samples = 0;  // from the dumps' totals
  uint64_t total_samples = 0;
  uint64_t unwinding_time_us = 0;
};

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
  uint64_t slices_out_of_order = 0;  // slice events earlier than the latest one
  uint64_t slices_too_deep = 0;  // begins past the deepest nesting
  uint64_t track_event_tokenizer_errors = 0;  // track events or descriptors dropped while tokenizing
  uint64_t track_event_parser_errors = 0;  // track events (or parts of their arguments) that failed to import
  uint64_t track_events_skipped_invalid_incremental_state = 0;  // delta timestamps without a valid reference
  uint64_t track_events_before_start_of_interest = 0;  // dropped before the configured start
  uint64_t track_event_undescribed_extensions = 0;  // event fields the schema has no description for
  uint64_t symbols_for_unknown_modules = 0;  // module symbol packets of modules no mapping has
  uint64_t symbols_without_frames = 0;  // symbolized addresses no frame lies at
  uint64_t metadata_values_without_value = 0;  // named metadata values that hold nothing
  uint64_t memory_entries_without_value = 0;  // memory node entries without a number or a text

  std::map<uint32_t, ProcessProfileStats> profile_by_pid;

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
    f("slices_out_of_order", slices_out_of_order);
    f("slices_too_deep", slices_too_deep);
    f("track_event_tokenizer_errors", track_event_tokenizer_errors);
    f("track_event_parser_errors", track_event_parser_errors);
    f("track_events_skipped_invalid_incremental_state", track_events_skipped_invalid_incremental_state);
    f("track_events_before_start_of_interest", track_events_before_start_of_interest);
    f("track_event_undescribed_extensions", track_event_undescribed_extensions);
    f("symbols_for_unknown_modules", symbols_for_unknown_modules);
    f("symbols_without_frames", symbols_without_frames);
    f("metadata_values_without_value", metadata_values_without_value);
    f("memory_entries_without_value", memory_entries_without_value);
  }
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACE_STATS_H_
