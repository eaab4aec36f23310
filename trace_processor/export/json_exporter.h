// Exports an imported trace (the trace processor's tables) as a JSON trace document: process and
// thread names, slices, flows, legacy events, CPU samples, the trace's metadata and statistics, and
// memory snapshots.
#ifndef BRONTILE_TRACE_PROCESSOR_EXPORT_JSON_EXPORTER_H_
#define BRONTILE_TRACE_PROCESSOR_EXPORT_JSON_EXPORTER_H_

#include "trace_processor/importers/importer_context.h"
#include "trace_processor/export/json_trace_writer.h"

namespace tracing::json_export {

// Fixed names the trace importer gives raw events and their members.
namespace raw_names {
inline constexpr char kLegacyEvent[] = "track_event.legacy_event";
inline constexpr char kLegacySystemTrace[] = "track_event.legacy_system_trace";
inline constexpr char kLegacyUserTrace[] = "track_event.legacy_user_trace";
inline constexpr char kTraceMetadata[] = "track_event.trace_metadata";
inline constexpr char kData[] = "data";
}  // namespace raw_names

// The legacy-event member of argument sets and its sub-members.
namespace legacy_keys {
inline constexpr char kLegacy[] = "legacy_event";
inline constexpr char kCategory[] = "category";
inline constexpr char kName[] = "name";
inline constexpr char kPhase[] = "phase";
inline constexpr char kDuration[] = "duration_ns";
inline constexpr char kThreadTimestamp[] = "thread_timestamp_ns";
inline constexpr char kThreadDuration[] = "thread_duration_ns";
inline constexpr char kInstructionCount[] = "thread_instruction_count";
inline constexpr char kInstructionDelta[] = "thread_instruction_delta";
inline constexpr char kUseAsyncThreadTime[] = "use_async_tts";
inline constexpr char kUnscopedId[] = "unscoped_id";
inline constexpr char kGlobalId[] = "global_id";
inline constexpr char kLocalId[] = "local_id";
inline constexpr char kIdScope[] = "id_scope";
inline constexpr char kPassthroughThread[] = "passthrough_utid";
inline constexpr char kSnapshot[] = "snapshot";
}  // namespace legacy_keys

// Members of a track's source argument set.
namespace track_keys {
inline constexpr char kSource[] = "source";
inline constexpr char kLegacyMarker[] = "legacy";
inline constexpr char kRootInScope[] = "is_root_in_scope";
inline constexpr char kSourceId[] = "source_id";
inline constexpr char kSourceScope[] = "source_scope";
inline constexpr char kSourceIdIsProcessScoped[] = "source_id_is_process_scoped";
}  // namespace track_keys

// Names of the counter tracks whose values become a process's memory totals.
namespace memory_names {
inline constexpr char kFootprintTrack[] = "process.private_footprint";
inline constexpr char kPeakResidentTrack[] = "process.peak_resident_size";
}  // namespace memory_names

// Writes the document to `sink`; answers the first failing pass or sink write, else ok.
TraceStatus ExportTraceAsJson(const trace_processor::ImporterContext& trace, TraceTextSink* sink,
                              ArgumentFilter argument_filter = {}, MetadataKeyFilter metadata_filter = {},
                              SectionLabelFilter label_filter = {});

}  // namespace tracing::json_export

#endif  // BRONTILE_TRACE_PROCESSOR_EXPORT_JSON_EXPORTER_H_
