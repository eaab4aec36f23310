// Packets that describe the recording or name what other packets refer to: trace descriptions
// and metadata events (into the trace's metadata and raw events), module symbols (into the symbol
// table and the frames at their addresses), name mappings (into the frames' clear names); and the
// small helpers importers share: key-value string arguments, symbol-name arguments, pairing of
// timestamps and packets whose timestamps run on per sequence.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_RECORD_PACKETS_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_RECORD_PACKETS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trace_processor/importers/argument_sink.h"
#include "trace_processor/importers/importer_context.h"
#include "trace_processor/importers/profile_interning.h"

namespace trace_processor {

// Packet fields of these packets.
inline constexpr uint32_t kPacketModuleSymbols = 62;
inline constexpr uint32_t kPacketNameMapping = 63;
inline constexpr uint32_t kPacketMetadataEvent = 64;
inline constexpr uint32_t kPacketTraceDescription = 65;
inline constexpr uint32_t kPacketProfile = 66;

// The heap of process dumps that name none.
inline constexpr char kDefaultHeapName[] = "malloc";

// Raw-event names of metadata events, and the argument key of their texts (the JSON export knows
// them).
inline constexpr char kRawTraceMetadataName[] = "track_event.trace_metadata";
inline constexpr char kRawSystemTraceName[] = "track_event.legacy_system_trace";
inline constexpr char kRawUserTraceName[] = "track_event.legacy_user_trace";
inline constexpr char kRawTextArgument[] = "data";

// The trace description's metadata keys.
namespace description_keys {
inline constexpr char kPriority[] = "recorder_process_priority";
inline constexpr char kVersion[] = "recorder_version";
inline constexpr char kConfiguration[] = "recorder_configuration";
inline constexpr char kInstances[] = "recorder_instance_count";
inline constexpr char kBufferSize[] = "recorder_buffer_size_kb";
}  // namespace description_keys

// ---- key-value string arguments ----

// Strings by id for key-value pairs given by id.
struct KeyValueStringTable {
  std::map<uint32_t, StringId> strings;
  StringId fallback = kNullStringId;  // for an id not in the map
  StringId Lookup(uint64_t id) const {
    auto it = strings.find(static_cast<uint32_t>(id));
    return it == strings.end() ? fallback : it->second;
  }
};
// The key-value pairs of the message's field 7 as string arguments; keys given more than once
// become arrays ("key[0]", "key[1]", ...) under the plain key.
void AddKeyValueArguments(const KeyValueStringTable& table, const IndexedFieldDecoder& message, ArgumentSink* sink);

// ---- symbol-name arguments ----

class SymbolNameResolver {
 public:
  struct Names {
    StringId first = kNullStringId;
    StringId second = kNullStringId;
    uint32_t line = 0;
  };
  explicit SymbolNameResolver(TableStore* storage);

  // Keeps the names of (identifier, value) unless it has some already.
  void Insert(uint32_t identifier, uint64_t value, Names names);
  const Names* Lookup(uint32_t identifier, uint64_t value) const;
  // The names of the pair as arguments, or the raw pair when it has none; nothing when either part
  // is missing.
  void AddSymbolNameArgs(std::optional<uint32_t> identifier, std::optional<uint64_t> value, ArgumentSink* sink) const;

 private:
  struct KeyHasher {
    uint64_t operator()(const std::pair<uint32_t, uint64_t>& key) const { return key.first ^ key.second; }
  };
  TableStore* storage_;
  OpenHashMap<std::pair<uint32_t, uint64_t>, Names, KeyHasher> names_{75};
  StringId raw_identifier_key_, raw_value_key_, cleaned_name_key_, short_name_key_;
};

// ---- small helpers ----

// Timestamps of one kind (set A, by key) without one of a second kind (set B) within 200 ms; set G
// is shared by all keys.
struct TimestampPairing {
  static constexpr int64_t kWindow = 200000000;
  struct Sets {
    std::set<int64_t> a, b;
  };
  OpenHashMap<uint64_t, Sets> sets_by_key{75};
  std::set<int64_t> g;

  // An existing key keeps its sets.
  void AddTimestampSets(uint32_t key, Sets sets) { sets_by_key.Insert(uint64_t{key}, std::move(sets)); }
  // {key, the partner found past the window, or the next of G}, for every key with an unpaired A.
  std::vector<std::pair<uint32_t, std::optional<int64_t>>> FindUnpairedTimestamps() const;
};

// Sorts the packet at the sequence's running timestamp (clock 3 converted), then moves that on by
// 1000 times each field-2 value of the message.
TraceStatus TokenizeRunningTimestampPacket(ImporterContext* context, SequenceState* state, PacketBlob packet,
                                           std::string_view message);

struct Table63Row {
  uint32_t process = 0;
  std::optional<int64_t> value;
};
InsertResult InsertTable63Row(Table63* table, const Table63Row& row);
struct Table42Row {
  int64_t timestamp = 0;
  uint32_t thread = 0;
  uint32_t col_013 = 0;
  StringId col_103 = kNullStringId;
  std::optional<uint32_t> callsite;
  std::optional<StringId> col_104;  // the null string when absent
  uint32_t col_034 = 0;
};
InsertResult InsertTable42Row(Table42* table, const Table42Row& row);

// ---- profile packets ----

// One sampled allocation site, kept until its packet series ends.
struct ProfileSampleRecord {
  int64_t pid = 0;
  int64_t timestamp = 0;
  StringId heap = kNullStringId;
  uint64_t callstack = 0;
  uint64_t values[4] = {};
};

// A sequence's profile packets: their interning and the samples of the series in progress.
struct SequenceProfileState {
  explicit SequenceProfileState(ImporterContext* context) : tracker(context) {}
  SequenceProfileTracker tracker;
  std::unordered_map<uint64_t, uint32_t> frames_by_iid;
  std::unordered_map<uint64_t, std::vector<uint64_t>> callstacks;  // iid -> frame iids, root first
  std::map<int32_t, std::vector<ProfileSampleRecord>> pending;       // by pid
  uint64_t series_index = 0;
};

// ---- the packets ----

// The class pairs of the last name mapping imported.
struct NameMappingState {
  StringId package = kNullStringId;
  uint64_t version = 0;
  std::map<StringId, StringId> classes;  // source class name -> target class name
};

class RecordPacketsModule : public ImporterModule {
 public:
  explicit RecordPacketsModule(ImporterContext* context);

  void TokenizePacket(ModuleResult* result, const IndexedFieldDecoder& packet_decoder, const PacketBlob& packet,
                      int64_t timestamp, SequenceState* state, uint32_t field_id) override;
  void ParsePacket(const IndexedFieldDecoder& packet_decoder, const SortablePacket& packet, int64_t timestamp,
                   uint32_t field_id) override;

  void RecordPacketMetadata(std::string_view bytes);
  void ImportMetadataEventPacket(int64_t timestamp, std::string_view bytes);
  void ImportModuleSymbols(std::string_view bytes);
  void ImportNameMapping(std::string_view bytes);
  // `caller_value` is kept as each dumped process's last profile value.
  void ImportProfilePacket(int64_t caller_value, uint32_t sequence_id, std::string_view bytes);

  SymbolNameResolver& symbol_names() { return symbol_names_; }
  const NameMappingState& name_mapping() const { return name_mapping_; }
  uint32_t named_value_packets() const { return named_value_packets_; }

 private:
  ImporterContext* context_;
  SymbolNameResolver symbol_names_;
  NameMappingState name_mapping_;
  uint32_t named_value_packets_ = 0;
  std::map<uint32_t, std::unique_ptr<SequenceProfileState>> profiles_;  // by sequence id
  std::map<std::pair<std::optional<uint32_t>, uint32_t>, uint32_t> callsites_;  // (parent, frame) -> row

  // Turns a sequence's pending samples into allocation rows.
  void CommitProfileRecords(uint32_t sequence_id, SequenceProfileState* state);
  std::optional<uint32_t> InternCallsite(SequenceProfileState* state, uint64_t callstack_iid);
  StringId trace_metadata_name_, system_trace_name_, user_trace_name_, text_key_;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_RECORD_PACKETS_H_
