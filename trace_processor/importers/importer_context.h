// What the tokenizer, the importer modules and the parsers of one import share: the tables, the
// statistics, the sorter, the clocks, the process and thread tracker, and the modules registered
// for packet fields.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_IMPORTER_CONTEXT_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_IMPORTER_CONTEXT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "trace_processor/importers/clock_tracker.h"
#include "trace_processor/importers/indexed_field_decoder.h"
#include "trace_processor/importers/metadata_tracker.h"
#include "trace_processor/importers/packet_blob.h"
#include "trace_processor/importers/process_thread_tracker.h"
#include "trace_processor/importers/profile_interning.h"
#include "trace_processor/importers/sequence_state.h"
#include "trace_processor/importers/timestamp_sorter.h"
#include "trace_processor/importers/trace_stats.h"
#include "trace_processor/tables/tables.h"
#include "trace_processor/util/descriptor_pool.h"

namespace trace_processor {

// A module's answer to a packet: not its business, or handled (and then not sorted) with a status.
struct ModuleResult {
  bool handled = false;
  TraceStatus status;
  static ModuleResult Ignored() { return {}; }
  static ModuleResult Handled(TraceStatus status) { return {true, std::move(status)}; }
};

// Imports the packets that carry the fields it registered for (`RegisterModuleForField`).
class ImporterModule {
 public:
  virtual ~ImporterModule() = default;
  // Offered a packet before sorting, once for each registered field the packet carries.
  virtual void TokenizePacket(ModuleResult* result, const IndexedFieldDecoder& packet_decoder,
                              const PacketBlob& packet, int64_t timestamp, SequenceState* state,
                              uint32_t field_id) = 0;
  // Offered a packet after sorting.
  virtual void ParsePacket(const IndexedFieldDecoder& packet_decoder, const SortablePacket& packet,
                           int64_t timestamp, uint32_t field_id) {}
  // A track event queued by the module's tokenizing, in timestamp order.
  virtual void ParseTrackEvent(int64_t timestamp, QueuedEventPayload& payload, std::string_view event_bytes) {}
  // The first packet of a sequence arrived.
  virtual void OnFirstPacketOnSequence(uint32_t sequence_id) {}
  // Every sorted event has been parsed.
  virtual void NotifyEndOfTrace() {}
};

// Sees every packet that reaches the sorter and every packet dropped for want of incremental state;
// `positions` holds the reader's position for a dropped packet and nothing otherwise.
using PacketObserver =
    std::function<void(const PacketBlob& packet, const std::vector<std::pair<uint32_t, uint32_t>>& positions)>;

struct ImporterContext {
  ImporterContext();
  ~ImporterContext();
  ImporterContext(const ImporterContext&) = delete;
  ImporterContext& operator=(const ImporterContext&) = delete;

  StringInterner strings;
  TableStore storage{&strings};
  TraceStats stats;
  TimestampSorter sorter;
  ClockSyncTracker clock_tracker{&stats};
  ProcessThreadTracker process_tracker{&storage};
  ProfileIndexes profile_indexes;
  MetadataTracker metadata;
  MessageSchemaPool descriptor_pool;

  std::vector<std::unique_ptr<ImporterModule>> modules;  // in creation order
  std::vector<std::vector<ImporterModule*>> modules_by_field;  // index: packet field id
  std::vector<uint32_t> fields_with_modules;                   // the ids above with modules, ascending
  std::vector<ImporterModule*> modules_for_all_fields;
  ImporterModule* first_module = nullptr;
  ImporterModule* second_module = nullptr;
  PacketObserver packet_observer;
};

// Adds `module` to the modules of packet field `field_id`.
void RegisterModuleForField(ImporterModule* module, uint32_t field_id, ImporterContext* context);
// Creates the importer modules, in their fixed order.
void AddImporterModules(ImporterContext* context);

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_IMPORTER_CONTEXT_H_
