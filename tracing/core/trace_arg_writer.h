// Writers of trace-event arguments: plain values, dictionaries and typed (nested message) values,
// with the per-writer interning of names.
//
// Each argument is a nested message (field 4) of the event message:
//   1 name id (varint, interned under interned-data field 3)   2 bool      3 uint64     4 int64
//   6 string   7 pointer   10 entry name   11 dictionary entry (nested argument message)
//   13 type name id (interned under interned-data field 27)    14 typed value   16 type name
#ifndef BRONTILE_TRACING_CORE_TRACE_ARG_WRITER_H_
#define BRONTILE_TRACING_CORE_TRACE_ARG_WRITER_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tracing/proto/heap_buffered.h"
#include "tracing/proto/message_writer.h"

namespace tracing {

using proto::ProtoMessageWriter;

// Field numbers of the argument message and of the interned data.
namespace arg_fields {
inline constexpr uint32_t kEventArgument = 4;  // in the event message
inline constexpr uint32_t kNameId = 1;
inline constexpr uint32_t kBool = 2;
inline constexpr uint32_t kUint = 3;
inline constexpr uint32_t kInt = 4;
inline constexpr uint32_t kString = 6;
inline constexpr uint32_t kPointer = 7;
inline constexpr uint32_t kEntryName = 10;
inline constexpr uint32_t kDictionaryEntry = 11;
inline constexpr uint32_t kTypeNameId = 13;
inline constexpr uint32_t kTypedValue = 14;
inline constexpr uint32_t kTypeName = 16;
// Interned data: the fields holding entries, and the two fields of an entry.
inline constexpr uint32_t kInternedArgNames = 3;
inline constexpr uint32_t kInternedTypeNames = 27;
inline constexpr uint32_t kInternedEntryId = 1;
inline constexpr uint32_t kInternedEntryName = 2;
}  // namespace arg_fields

// Names interned into one field of the interned data; ids run 1, 2, 3, ... in insertion order.
class TraceInterningTable {
 public:
  virtual ~TraceInterningTable() = default;

  size_t size() const { return ids_.size(); }
  // The name's id, when interned.
  std::optional<uint64_t> Find(std::string_view name) const;
  // Interns `name`: {id, true} when it was new, {stored id, false} otherwise.
  std::pair<uint64_t, bool> Insert(std::string_view name);
  // The same for a NUL-terminated name; names passed again from the same address (string literals,
  // as trace points pass them) are found without hashing.
  std::pair<uint64_t, bool> Insert(const char* name) {
    // Fibonacci hashing spreads neighbouring literals over the cache.
    const uint64_t slot =
        (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9e3779b97f4a7c15u) >> (64 - kCacheBits);
    CacheEntry& entry = cache_[slot];
    // The address alone proves nothing (a buffer may be reused for another name): the text decides.
    if (entry.address == name && SameText(name, entry.text, entry.size))
      return {entry.id, false};
    return InsertAndCache(name, &entry);
  }

 private:
  struct CacheEntry {
    const char* address = nullptr;
    const char* text = nullptr;  // the map key's characters, stable while the table lives
    size_t size = 0;
    uint64_t id = 0;
  };
  static constexpr unsigned kCacheBits = 6;
  static constexpr size_t kCacheSize = size_t{1} << kCacheBits;
  std::array<CacheEntry, kCacheSize> cache_;

  // Whether the NUL-terminated `text` reads the `size` characters at `stored`. Names are short: a
  // byte loop that stops at the first difference (so never reads past the end of `text`) beats a
  // call into the C library.
  static bool SameText(const char* text, const char* stored, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (text[i] != stored[i])
        return false;
    }
    return text[size] == '\0';
  }
  std::pair<uint64_t, bool> InsertAndCache(const char* name, CacheEntry* entry);

  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  // Names compare by text: the same text passed from different buffers shares one id, and a buffer
  // reused for another name does not inherit the first name's id.
  std::unordered_map<std::string, uint64_t, NameHash, std::equal_to<>> ids_;
};

// The interning state of one trace writer: the interned-data message that new entries go into and 32
// slots, each serving one interned-data field.
class TraceInterningState {
 public:
  static constexpr size_t kSlotCount = 32;

  TraceInterningState();
  TraceInterningState(const TraceInterningState&) = delete;
  TraceInterningState& operator=(const TraceInterningState&) = delete;

  ProtoMessageWriter* interned_data() { return interned_data_.get(); }
  // The interned data written since the last TakeInternedData(), finalized; empties the message.
  std::vector<uint8_t> TakeInternedData();

  // Forgets every interned id (a new packet sequence): slots become free but keep their tables
  // until reused, and the next interning into a slot starts again at id 1.
  void ClearInterning();
  // Changes whenever the ids given so far stop holding (at ClearInterning()); never the same for two
  // states of one process, so a cache of ids keyed by it needs no other key.
  uint64_t generation() const { return generation_; }

  struct Slot {
    uint64_t key = 0;  // the interned-data field the table serves; 0 when free
    std::unique_ptr<TraceInterningTable> table;
  };
  std::array<Slot, kSlotCount>& slots() { return slots_; }
  // The slot the last look-up found (a hint, checked before use: most arguments intern into the
  // same field as the one before).
  size_t& last_slot() { return last_slot_; }

 private:
  proto::HeapBufferedMessage interned_data_;
  std::array<Slot, kSlotCount> slots_;
  size_t last_slot_ = 0;
  uint64_t generation_;
};

// The table serving interned-data `field` (27, type names, unless told otherwise), taking the first
// free slot when none serves it yet. With all 32 slots serving other fields the process ends.
TraceInterningTable* FindInterningTable(TraceInterningState& state,
                                        uint64_t field = arg_fields::kInternedTypeNames);

// The event emission side: what a trace point hands to BeginTraceArg.
struct TraceEventContext {
  TraceInterningState* interning = nullptr;
};
struct TraceEventRecord {
  uint64_t reserved = 0;
  ProtoMessageWriter* event = nullptr;
  TraceEventContext* context = nullptr;
};

// The handle through which one argument value is written.
struct TraceArgWriter {
  ProtoMessageWriter* message = nullptr;
  TraceEventContext* context = nullptr;  // may be null
};
inline TraceArgWriter CopyTraceArgWriter(const TraceArgWriter& writer) { return writer; }

struct TraceArgDictionaryWriter {
  ProtoMessageWriter* message = nullptr;
  uint32_t entry_field = arg_fields::kDictionaryEntry;
  TraceEventContext* context = nullptr;
};

// Opens the event's next argument (field 4 of the event message) and writes the name's interned id
// into it (the name's entry goes into the interned data when it is new). Without an interning
// context the name is written inline as field 10.
void WriteInternedArgName(ProtoMessageWriter* interned_data, uint64_t id, const char* name);
void WriteInternedTypeName(ProtoMessageWriter* interned_data, uint64_t id, const char* name);

// The id of `name` in the table of interned-data `field`, writing its entry when it is new.
inline uint64_t InternTraceName(TraceInterningState* state, uint32_t field, const char* name,
                                void (*write_entry)(ProtoMessageWriter*, uint64_t, const char*)) {
  TraceInterningTable* table = FindInterningTable(*state, field);
  auto [id, inserted] = table->Insert(name);
  if (inserted) [[unlikely]]
    write_entry(state->interned_data(), id, name);
  return id;
}

// The writers below run for every argument of every event: inline.
inline ProtoMessageWriter* BeginTraceArg(TraceEventRecord& event, const char* name) {
  ProtoMessageWriter* argument = event.event->BeginNestedMessage(arg_fields::kEventArgument);
  if (event.context && event.context->interning) {
    uint64_t id = InternTraceName(event.context->interning, arg_fields::kInternedArgNames, name,
                                  WriteInternedArgName);
    argument->AppendVarIntField(arg_fields::kNameId, id);
  } else {
    argument->AppendProtoBytes(arg_fields::kEntryName, name, std::strlen(name));
  }
  return argument;
}
inline TraceArgWriter BeginTraceArgWriter(TraceEventRecord& event, const char* name) {
  return TraceArgWriter{BeginTraceArg(event, name), event.context};
}

inline void WriteTraceArgBool(TraceArgWriter* writer, bool value) {
  writer->message->AppendTinyVarIntField(arg_fields::kBool, value ? 1 : 0);
}
inline void WriteTraceArgUint(TraceArgWriter* writer, uint64_t value) {
  writer->message->AppendVarIntField(arg_fields::kUint, value);
}
inline void WriteTraceArgInt(TraceArgWriter* writer, int64_t value) {
  writer->message->AppendSignedVarIntField(arg_fields::kInt, value);
}
void WriteTraceArgString(TraceArgWriter* writer, std::string value);
inline void WriteTraceArgCString(TraceArgWriter* writer, const char* value) {
  writer->message->AppendProtoBytes(arg_fields::kString, value, value ? std::strlen(value) : 0);
}
// 0 stands for an absent pointer.
inline void WriteTraceArgPointer(TraceArgWriter* writer, uint64_t address) {
  writer->message->AppendVarIntField(arg_fields::kPointer, address);
}

void BeginTraceArgDictionary(TraceArgWriter* writer, TraceArgDictionaryWriter* out);
TraceArgWriter AddTraceArgDictionaryEntry(TraceArgDictionaryWriter* dictionary, const char* name);
TraceArgDictionaryWriter AddTraceArgNestedDictionary(TraceArgDictionaryWriter* dictionary,
                                                     const char* name);
// Records the value's type name (interned with a context, inline without) and returns the opened
// typed-value message (field 14) for the caller to fill.
ProtoMessageWriter* BeginTraceArgTypedValue(TraceArgWriter* writer, const char* type_name);

// The keyed-name registry: names registered for 64-bit keys, and a random 64-bit value made once
// per process.
struct IdRecord {
  uint64_t first_id = 0;
  uint64_t second_id = 0;  // 0: absent
};
// Serialises the record (field 1: first id; field 2: second id, only when non-zero) and appends its
// bytes to `message` without a tag of their own.
void WriteIdRecord(const IdRecord& record, ProtoMessageWriter* message);
// Packet field 60 carries the id record of a key that has no registered name.
inline constexpr uint32_t kPacketIdRecordField = 60;
// Writes packet field 60 with the record unless a name is registered for its first id; true when written.
bool WriteUnnamedIdRecord(const IdRecord& record, ProtoMessageWriter* packet);

void InitKeyedNameRegistry();
void RegisterKeyedName(uint64_t key, std::string name);
std::optional<std::string> LookupKeyedName(uint64_t key);
// The first 64 bits of a random identifier made once per process (after InitKeyedNameRegistry).
uint64_t GetKeyedNameRegistryRandomId();

}  // namespace tracing

#endif  // BRONTILE_TRACING_CORE_TRACE_ARG_WRITER_H_
