// The import of track events (packet field 11) and track descriptors (packet field 60). Tokenizing
// makes each event's timestamps absolute and queues it in the sorter (kind 7); descriptors reserve
// their track uuids. Parsing takes the events back in timestamp order, resolves their category,
// name and track, and writes slices, counters, instants and raw legacy rows with their arguments.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACK_EVENT_MODULE_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACK_EVENT_MODULE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trace_processor/importers/debug_annotation_parser.h"
#include "trace_processor/importers/importer_context.h"
#include "trace_processor/importers/proto_args_parser.h"
#include "trace_processor/importers/slice_nester.h"
#include "trace_processor/importers/track_tracker.h"

namespace trace_processor {

inline constexpr uint32_t kPacketTrackEvent = 11;
inline constexpr uint32_t kPacketTrackDescriptor = 60;
inline constexpr uint32_t kPacketMachinePid = 79;
// Event fields are decoded up to this id.
inline constexpr uint32_t kEventHighestId = 50;

// Interned-data fields of track events.
inline constexpr uint32_t kInternedEventCategories = 1;
inline constexpr uint32_t kInternedEventNames = 2;
inline constexpr uint32_t kInternedSourceLocations = 4;
inline constexpr uint32_t kInternedLogBodies = 20;
inline constexpr uint32_t kInternedCodeLocations = 28;

// Track event types.
inline constexpr uint64_t kEventTypeSliceBegin = 1;
inline constexpr uint64_t kEventTypeSliceEnd = 2;
inline constexpr uint64_t kEventTypeInstant = 3;
inline constexpr uint64_t kEventTypeCounter = 4;

// The separator of joined categories and of legacy id scopes.
inline constexpr char kCategorySeparator = ',';
inline constexpr char kIdScopeSeparator = ':';

// The full name of the event message in the built-in schema.
inline constexpr char kTrackEventTypeName[] = ".brontile.trace.TrackEvent";
inline constexpr char kDebugAnnotationTypeName[] = ".brontile.trace.DebugAnnotation";

// The names of the naming metadata events and of raw legacy rows.
inline constexpr char kThreadNameEvent[] = "thread_name";
inline constexpr char kProcessNameEvent[] = "process_name";
inline constexpr char kRawLegacyEventName[] = "track_event.legacy_event";
// The names of counter tracks of the two built-in counter types, when a descriptor gives none.
inline constexpr char kThreadTimeCounterName[] = "thread_time";
inline constexpr char kInstructionCountCounterName[] = "thread_instruction_count";

// Fixed argument keys, interned once by the parser.
struct EventArgKeys {
  StringId legacy_category, legacy_name, legacy_phase, legacy_duration, legacy_thread_timestamp,
      legacy_thread_duration, legacy_instruction_count, legacy_instruction_delta, legacy_use_async_tts,
      legacy_unscoped_id, legacy_local_id, legacy_global_id, legacy_id_scope, legacy_passthrough_thread,
      raw_legacy_event, source_file, source_function, source_line, location_file, location_function,
      location_line, log_body, log_file, log_function, log_line, log_priority, process_label, category, name;
};

class TrackEventModule;

// The long-lived parser state of the track-event import.
class EventPacketParser {
 public:
  EventPacketParser(ImporterContext* context, TrackEventModule* module);
  EventPacketParser(const EventPacketParser&) = delete;
  EventPacketParser& operator=(const EventPacketParser&) = delete;

  ImporterContext* context() const { return context_; }
  TrackEventModule* module() const { return module_; }
  ProtoArgsParser& args_parser() { return args_parser_; }
  DebugAnnotationParser& annotations() { return annotations_; }
  const EventArgKeys& keys() const { return keys_; }
  // Event fields flattened into arguments as they stand.
  const std::vector<uint32_t>& reflected_fields() const { return reflected_fields_; }
  // Whether the event holds a field to flatten or one the schema does not describe.
  bool NeedsArgumentReader(const SlotFieldDecoder& event) const;
  // False when the event holds no field that adds arguments (its own or through the reader).
  bool MayAddArguments(const SlotFieldDecoder& event) const {
    return event.skipped_fields() != 0 || event.MayHaveAnyOf(argument_fields_);
  }
  // The process name of a process type.
  StringId ProcessTypeName(int64_t type);
  // Processes the events said were active: (timestamp, process row).
  void RecordProcessSeen(int64_t timestamp, UniquePid upid) { processes_seen_.emplace_back(timestamp, upid); }
  const std::vector<std::pair<int64_t, UniquePid>>& processes_seen() const { return processes_seen_; }

 private:
  ImporterContext* context_;
  TrackEventModule* module_;
  ProtoArgsParser args_parser_;
  DebugAnnotationParser annotations_{&args_parser_};
  EventArgKeys keys_;
  std::vector<uint32_t> reflected_fields_;
  std::vector<uint32_t> undescribed_fields_;  // event field numbers the built-in schema lacks
  // Both of the above, ascending: an event holding any of them goes through the argument reader.
  std::vector<uint32_t> argument_reader_fields_;
  // Bit n: event field n adds arguments (all ids when one above 63 would).
  uint64_t argument_fields_ = 0;
  std::vector<std::pair<int64_t, UniquePid>> processes_seen_;
};

class TrackEventModule : public ImporterModule {
 public:
  explicit TrackEventModule(ImporterContext* context);
  ~TrackEventModule() override;

  void TokenizePacket(ModuleResult* result, const IndexedFieldDecoder& packet_decoder, const PacketBlob& packet,
                      int64_t timestamp, SequenceState* state, uint32_t field_id) override;
  void ParsePacket(const IndexedFieldDecoder& packet_decoder, const SortablePacket& packet, int64_t timestamp,
                   uint32_t field_id) override;
  void ParseTrackEvent(int64_t timestamp, QueuedEventPayload& payload, std::string_view event_bytes) override;
  void NotifyEndOfTrace() override;

  // Reads a track event packet before sorting (timestamps made absolute, counters converted) and
  // queues it; failures become statistics.
  void ReadTrackEventPacket(SequenceState* state, const IndexedFieldDecoder& packet, const PacketBlob& bytes,
                            int64_t packet_timestamp);
  // Reserves the uuid of a descriptor packet; false when the packet was dropped.
  bool ReadTrackDescriptorPacket(SequenceState* state, const IndexedFieldDecoder& packet, int64_t timestamp);
  // Imports a descriptor's process description; its process row.
  UniquePid ImportProcessDescription(int64_t timestamp, std::string_view bytes);

  // 1: events before the start of interest are dropped.
  void set_dropping_mode(int32_t mode) { dropping_mode_ = mode; }
  int32_t dropping_mode() const { return dropping_mode_; }

  ImporterContext* context() const { return context_; }
  TrackTracker& tracks() { return tracks_; }
  DescriptorTrackResolver& resolver() { return resolver_; }
  SliceNester& slices() { return slices_; }
  EventPacketParser& parser() { return *parser_; }

 private:
  ImporterContext* context_;
  TrackTracker tracks_;
  DescriptorTrackResolver resolver_;
  SliceNester slices_;
  std::unique_ptr<EventPacketParser> parser_;
  int32_t dropping_mode_ = 0;
};

// Appends the varints of a repeated field's occurrence, packed (length-delimited) or not.
void AppendVarints(const ProtoFieldView& field, std::vector<uint64_t>* values);

// Imports one sorted track event: its category, name and track, then the row its type or legacy
// phase calls for. `event_bytes` is the packet's track event message, which must stay valid (it
// lies in the payload's packet). Events before the start of interest (dropping mode 1) are counted
// and skipped; a failed import is counted as a parser error, and rows already written stay.
void ImportTrackEvent(EventPacketParser* parser, int64_t timestamp, QueuedEventPayload* payload,
                      std::string_view event_bytes, uint32_t packet_sequence_id);

// Queues a tokenized track event (kind 7) in the queue of its sequence; its message is the
// `event_size` bytes at `event_data` in `packet`, tokenized under `generation`.
void QueueTrackEvent(TimestampSorter* sorter, int64_t timestamp, const PacketBlob& packet, const uint8_t* event_data,
                     uint32_t event_size, const GenerationRef& generation, QueuedEventPayload&& payload);

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACK_EVENT_MODULE_H_
