// Per-sequence state of a trace: packets of one writer sequence refer to interned messages and
// packet defaults that earlier packets of the sequence set up. The state lives in reference-counted
// generations; each sorted packet keeps the generation in force when it was tokenized. Messages
// kept in a generation are decoded on first use only and cache their decoded sub-messages.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_SEQUENCE_STATE_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_SEQUENCE_STATE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "trace_processor/importers/indexed_field_decoder.h"
#include "trace_processor/importers/packet_blob.h"
#include "trace_processor/importers/process_thread_tracker.h"
#include "trace_processor/importers/trace_stats.h"
#include "trace_processor/util/open_hash_map.h"

namespace trace_processor {

// The highest field ids of the message kinds decoded lazily.
inline constexpr uint32_t kPacketDefaultsHighestId = 58;
inline constexpr uint32_t kProfileMappingHighestId = 8;
inline constexpr uint32_t kInternedStringHighestId = 4;

// Fields of a sequence's interned-data message (each repeated, one interned message each).
inline constexpr uint32_t kInternedFunctionNames = 5;
inline constexpr uint32_t kInternedFrames = 6;
inline constexpr uint32_t kInternedBuildIds = 16;
inline constexpr uint32_t kInternedMappingPaths = 17;
inline constexpr uint32_t kInternedMappings = 19;

// Interned mappings are decoded as mappings, every other interned message with the small kind.
inline uint32_t InternedHighestId(uint32_t field_id) {
  return field_id == kInternedMappings ? kProfileMappingHighestId : kInternedStringHighestId;
}

// FNV-1a 64 over a 32-bit key's four bytes.
struct Fnv32KeyHasher {
  uint64_t operator()(uint32_t key) const { return tracing::Fnv1a64(&key, sizeof(key)); }
};

class LazyDecodedMessage {
 public:
  LazyDecodedMessage(PacketBlob bytes, uint32_t highest_id) : blob_(std::move(bytes)), highest_id_(highest_id) {}
  LazyDecodedMessage(LazyDecodedMessage&& other) noexcept;
  LazyDecodedMessage& operator=(LazyDecodedMessage&& other) noexcept;
  LazyDecodedMessage(const LazyDecodedMessage&) = delete;
  LazyDecodedMessage& operator=(const LazyDecodedMessage&) = delete;
  ~LazyDecodedMessage() = default;

  const PacketBlob& blob() const { return blob_; }
  uint32_t highest_id() const { return highest_id_; }
  bool decoded() const { return decoder_ != nullptr; }
  // A word the importer keeps with the message: for an interned entry, the string id of its name
  // plus one once it was interned (0 before), so that events naming the entry do not hash it again.
  uint64_t word() const { return word_; }
  void set_word(uint64_t word) { word_ = word; }

 private:
  friend const IndexedFieldDecoder& GetDecodedMessage(LazyDecodedMessage& message);
  friend LazyDecodedMessage* GetSubMessage(LazyDecodedMessage& message, uint32_t field_id,
                                           uint32_t sub_highest_id);

  PacketBlob blob_;
  uint32_t highest_id_;
  std::unique_ptr<IndexedFieldDecoder> decoder_;
  uint64_t word_ = 0;
  // Field id -> the decoded sub-message, or null when the field is absent.
  OpenHashMap<uint32_t, std::unique_ptr<LazyDecodedMessage>, Fnv32KeyHasher> sub_messages_{75};
};

// Decodes the message on the first call; later calls return the same decoder.
const IndexedFieldDecoder& GetDecodedMessage(LazyDecodedMessage& message);
// The message's field `field_id` as a message of its own (sharing the buffer), decoded with slots
// up to `sub_highest_id`; null when the field is absent, now and on later calls.
LazyDecodedMessage* GetSubMessage(LazyDecodedMessage& message, uint32_t field_id,
                                  uint32_t sub_highest_id = kPacketDefaultsHighestId);

// Interned-data field id -> iid -> message.
using InternedData = std::unordered_map<uint32_t, std::unordered_map<uint64_t, LazyDecodedMessage>>;

struct SequenceState;

class SequenceStateGeneration {
 public:
  SequenceStateGeneration(SequenceState* state, void* extra) : state_(state), extra_(extra) {}
  SequenceStateGeneration(const SequenceStateGeneration&) = delete;
  SequenceStateGeneration& operator=(const SequenceStateGeneration&) = delete;

  SequenceState* state() const { return state_; }
  void* extra() const { return extra_; }
  // The messages may be changed through the reference: the entries found before are forgotten.
  InternedData& interned_data() {
    found_.reset();
    return interned_data_;
  }
  const InternedData& interned_data() const { return interned_data_; }
  LazyDecodedMessage* packet_defaults() { return defaults_ ? &*defaults_ : nullptr; }
  // The interned message of `field_id` with `iid`, or null. Entries found are remembered (in a
  // small table by iid and field) so that the events naming them again skip the two hash lookups.
  LazyDecodedMessage* FindInterned(uint32_t field_id, uint64_t iid) {
    if (found_) {
      const FoundEntry& found = (*found_)[FoundSlot(field_id, iid)];
      if (found.message && found.iid == iid && found.field_id == field_id)
        return found.message;
    }
    return FindInternedSlow(field_id, iid);
  }

  void SetPacketDefaults(PacketBlob bytes) { defaults_.emplace(std::move(bytes), kPacketDefaultsHighestId); }

  // The thread the sequence's track events belong to unless they name another (its thread
  // descriptor's process and thread ids).
  struct DefaultThread {
    int32_t pid = 0;
    int32_t tid = 0;
  };
  const std::optional<DefaultThread>& default_thread() const { return default_thread_; }
  void set_default_thread(std::optional<DefaultThread> thread) { default_thread_ = thread; }
  // The thread the sequence's events resolved to last, for the next event of the same ids.
  ThreadLookupMemo* thread_memo() { return &thread_memo_; }
  // The process and thread track of the thread the sequence's events resolved to last, found at
  // the thread tracker's `version` (a thread's track never changes once made).
  struct ThreadTrackMemo {
    uint64_t version = ~uint64_t{0};
    UniqueTid utid = 0;
    std::optional<UniquePid> upid;
    uint32_t track = 0;
  };
  ThreadTrackMemo* thread_track_memo() { return &thread_track_memo_; }
  // Keeps `bytes` under its iid (field 1); the first message of an iid stays.
  void InternMessage(uint32_t field_id, PacketBlob bytes, TraceStats* stats);

  // The token store and chunk that took a reference to the generation last (a chunk keeps each
  // generation its events name once).
  const void* holding_store() const { return holding_store_; }
  uint64_t holding_chunk() const { return holding_chunk_; }
  void set_holder(const void* store, uint64_t chunk) {
    holding_store_ = store;
    holding_chunk_ = chunk;
  }

 private:
  LazyDecodedMessage* FindInternedSlow(uint32_t field_id, uint64_t iid);

  // Messages found, never a miss: an entry stays where it is once interned (a node of its map),
  // while a missing one may come later.
  struct FoundEntry {
    uint64_t iid = 0;
    uint32_t field_id = 0;
    LazyDecodedMessage* message = nullptr;
  };
  static constexpr size_t kFoundEntries = 64;
  static size_t FoundSlot(uint32_t field_id, uint64_t iid) {
    return static_cast<size_t>(((iid + uint64_t{field_id} * 0x632be59bd9b4e019ull) * 0x9e3779b97f4a7c15ull) >> 58);
  }

  SequenceState* state_;
  void* extra_;
  InternedData interned_data_;
  // Made on the first entry found: generations whose events name none carry no table.
  std::unique_ptr<std::array<FoundEntry, kFoundEntries>> found_;
  std::optional<LazyDecodedMessage> defaults_;
  std::optional<DefaultThread> default_thread_;
  ThreadLookupMemo thread_memo_;
  ThreadTrackMemo thread_track_memo_;
  const void* holding_store_ = nullptr;
  uint64_t holding_chunk_ = 0;
};

using GenerationRef = std::shared_ptr<SequenceStateGeneration>;

GenerationRef CreateGeneration(SequenceState* state, void* extra, InternedData interned_data,
                               std::optional<PacketBlob> defaults);
// The same messages (sharing their buffers), not yet decoded.
InternedData CopyInternedData(const InternedData& data);

struct SequenceState {
  uint32_t sequence_id = 0;
  // False until the sequence clears its incremental state, and again after it lost packets.
  bool incremental_state_valid = false;
  GenerationRef generation;
  // Track events: delta timestamps and the default thread are valid once a thread descriptor set
  // their references (after the last clear of the incremental state).
  bool timestamps_valid = false;
  bool default_thread_valid = false;
  int32_t default_pid = 0;
  int32_t default_tid = 0;
  int64_t reference_timestamp = 0;
  int64_t reference_thread_time = 0;
  int64_t reference_instruction_count = 0;
  // Packets whose timestamps run on: the time the next one is sorted at (clock 3).
  int64_t running_timestamp = 0;
};

// The states of a trace's sequences, created on first lookup.
class SequenceTable {
 public:
  explicit SequenceTable(TraceStats* stats) : stats_(stats) {}
  SequenceState* Get(uint32_t sequence_id);

  // The sequence starts afresh: no interned data, no defaults, its state valid.
  void OnIncrementalStateCleared(SequenceState* state);
  // Packets were lost: interned data may be missing until the next clear.
  void OnPacketLoss(SequenceState* state) { state->incremental_state_valid = false; }
  // New defaults start a new generation with the interned data so far.
  void OnPacketDefaults(SequenceState* state, PacketBlob defaults);
  // Every length-delimited field of the interned-data message is one interned message.
  void OnInternedData(SequenceState* state, const PacketBlob& interned_data);

 private:
  TraceStats* stats_;
  std::unordered_map<uint32_t, std::unique_ptr<SequenceState>> states_;
  // The state looked up last (packets of one sequence mostly come in runs); states never go.
  SequenceState* last_ = nullptr;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_SEQUENCE_STATE_H_
