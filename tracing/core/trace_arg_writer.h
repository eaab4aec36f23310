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

#include "base/memory/small_copy.h"
#include "tracing/proto/field_writer.h"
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
  // as trace points pass them) are found without hashing, and a literal without reading its text.
  [[gnu::always_inline]] std::pair<uint64_t, bool> Insert(const char* name) {
    CacheEntry* const set = CacheSet(name);
    // The address alone proves nothing (a buffer may be reused for another name) unless the name
    // lies in read-only memory of the program or a library it started with: the text decides.
    for (size_t way = 0; way < kCacheWays; ++way) {
      const CacheEntry& entry = set[way];
      if (entry.address == name && (entry.read_only || SameText(name, entry.text, entry.size)))
        return {entry.id, false};
    }
    return InsertAndCache(name, set);
  }
  // Whether the last Insert() of `name` from this address found it in read-only memory: its text
  // cannot change, so its id holds for the address until the table is dropped (or the cache drops
  // the address for others).
  bool IsReadOnlyName(const char* name) const {
    const CacheEntry* const set = CacheSet(name);
    for (size_t way = 0; way < kCacheWays; ++way) {
      if (set[way].address == name)
        return set[way].read_only;
    }
    return false;
  }
  // The set of the cache an address belongs to.
  static size_t CacheSlot(const char* name) {
    // Fibonacci hashing spreads neighbouring literals over the cache.
    return static_cast<size_t>(
        (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9e3779b97f4a7c15u) >> (64 - kCacheBits));
  }

 private:
  struct CacheEntry {
    const char* address = nullptr;
    const char* text = nullptr;  // the map key's characters, stable while the table lives
    size_t size = 0;
    uint64_t id = 0;
    bool read_only = false;  // the name at `address` cannot change
  };
  static constexpr unsigned kCacheBits = 6;
  // Two entries a set: two names of one thread whose addresses share a set (as any two do once in
  // 64 pairs, the addresses moving with where the program is loaded) are both kept, rather than
  // each evicting the other at every use.
  static constexpr size_t kCacheWays = 2;
  static constexpr size_t kCacheSize = kCacheWays << kCacheBits;
  std::array<CacheEntry, kCacheSize> cache_;
  CacheEntry* CacheSet(const char* name) { return &cache_[CacheSlot(name) * kCacheWays]; }
  const CacheEntry* CacheSet(const char* name) const { return &cache_[CacheSlot(name) * kCacheWays]; }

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
  // Interns `name` and caches it in `set` (its cache set): in the entry that held its address, or
  // else in the first, the entry there moving to the second.
  std::pair<uint64_t, bool> InsertAndCache(const char* name, CacheEntry* set);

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

  // Ids of argument names in read-only memory (string literals) by address, so that the name of
  // an argument takes one look-up; emptied with the interning. A name elsewhere is never cached.
  // Two entries a set, as in TraceInterningTable's cache: names whose addresses share a set are
  // both kept, the one cached last first.
  //
  // An entry's key is the name's address for an id of one varint byte (below kOneByteArgNameIdLimit,
  // as a sequence hands them to its first 127 names), and the address's complement (no address a
  // name has) for a larger one: a key equal to the address gives a one-byte id without a look at it.
  // A one-byte id is kept shifted to its place in an argument's run (kOneByteArgNameIdShift), which
  // the run's word then takes as it is; a larger one as it is.
  struct ArgNameId {
    uintptr_t key = 0;
    uint64_t value = 0;
    uint64_t id(uintptr_t address) const { return key == address ? value >> kOneByteArgNameIdShift : value; }
  };
  static constexpr uint64_t kOneByteArgNameIdLimit = 0x80;
  static constexpr unsigned kOneByteArgNameIdShift = 48;
  // `id` as the cache keeps it: shifted when it is a one-byte id.
  static constexpr uint64_t ArgNameIdValue(uint64_t id) {
    return id < kOneByteArgNameIdLimit ? id << kOneByteArgNameIdShift : id;
  }
  static constexpr unsigned kArgNameIdBits = 6;
  static constexpr size_t kArgNameIdWays = 2;
  using ArgNameIdSet = std::array<ArgNameId, kArgNameIdWays>;
  const ArgNameIdSet& arg_name_id_set(const char* name) const { return arg_name_ids_[ArgNameIdSetIndex(name)]; }
  static uintptr_t ArgNameIdKey(const char* name, uint64_t id) {
    const auto address = reinterpret_cast<uintptr_t>(name);
    return id < kOneByteArgNameIdLimit ? address : ~address;
  }
  // The cached id of `name`, if any.
  std::optional<uint64_t> FindArgNameId(const char* name) const {
    const auto address = reinterpret_cast<uintptr_t>(name);
    for (const ArgNameId& entry : arg_name_id_set(name)) {
      if (entry.key == address || entry.key == ~address)
        return entry.id(address);
    }
    return std::nullopt;
  }
  void CacheArgNameId(const char* name, uint64_t id) {
    ArgNameIdSet& set = arg_name_ids_[ArgNameIdSetIndex(name)];
    const uintptr_t key = ArgNameIdKey(name, id);
    if (set[0].key != key)
      set[1] = set[0];
    set[0] = {key, ArgNameIdValue(id)};
  }

 private:
  static size_t ArgNameIdSetIndex(const char* name) {
    return static_cast<size_t>(
        (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9e3779b97f4a7c15u) >> (64 - kArgNameIdBits));
  }

  std::array<ArgNameIdSet, size_t{1} << kArgNameIdBits> arg_name_ids_{};
  proto::HeapBufferedMessage interned_data_;
  std::array<Slot, kSlotCount> slots_;
  size_t last_slot_ = 0;
  uint64_t generation_;
};

// The table serving interned-data `field` (27, type names, unless told otherwise), taking the first
// free slot when none serves it yet. With all 32 slots serving other fields the process ends.
TraceInterningTable* FindInterningTableSlowly(TraceInterningState& state, uint64_t field);
inline TraceInterningTable* FindInterningTable(TraceInterningState& state,
                                               uint64_t field = arg_fields::kInternedTypeNames) {
  // No slot before the last one found serves the field (no field is served twice), so the hint
  // gives what the scan would.
  TraceInterningState::Slot& hinted = state.slots()[state.last_slot()];
  if (hinted.key == field && field != 0) [[likely]]
    return hinted.table.get();
  return FindInterningTableSlowly(state, field);
}

// The event emission side: what a trace point hands to BeginTraceArg.
struct TraceEventContext {
  TraceInterningState* interning = nullptr;
};
struct TraceEventRecord {
  uint64_t reserved = 0;
  ProtoMessageWriter* event = nullptr;
  TraceEventContext* context = nullptr;
};

// The handle through which one argument value is written. Without `length_field`, `message` is the
// argument's own message. An argument begun in place on its parent message (the event, a
// dictionary) has `message` the parent and `length_field` the argument's 4-byte length: the
// argument is the parent's open child (ProtoMessageWriter::OpenInPlaceChild()), and values go in
// right after what it has, in place, while it is; the parent writes its length when the next thing
// is written on it. Otherwise the argument goes on as the parent's open nested message, its length
// field never written before.
struct TraceArgWriter {
  ProtoMessageWriter* message = nullptr;
  TraceEventContext* context = nullptr;  // may be null
  uint8_t* length_field = nullptr;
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

// Whether the `size` bytes at `data` lie in a read-only segment of the program or of a library
// loaded with it (string literals): bytes that stay as they are while the process lives.
bool IsInReadOnlyImage(const void* data, size_t size);

// The id of `name` in the table of interned-data `field`, writing its entry when it is new.
[[gnu::always_inline]] inline uint64_t InternTraceName(TraceInterningState* state, uint32_t field, const char* name,
                                void (*write_entry)(ProtoMessageWriter*, uint64_t, const char*)) {
  TraceInterningTable* table = FindInterningTable(*state, field);
  auto [id, inserted] = table->Insert(name);
  if (inserted) [[unlikely]]
    write_entry(state->interned_data(), id, name);
  return id;
}

// The id of argument name `name`, as InternTraceName() gives it for interned-data field 3. A name
// found by its address alone has a one-byte id, which the caller's test of the id then need not make.
uint64_t InternTraceArgNameSlowly(TraceInterningState* state, const char* name);
// The id as an argument's run takes it: an id below TraceInterningState::kOneByteArgNameIdLimit
// shifted to its place in the run's word (as the cache keeps it, so that no shift is made), a larger
// one as it is (below 2^48: no sequence hands out that many names).
struct TraceArgNameId {
  static constexpr uint64_t kMinShifted = uint64_t{1} << TraceInterningState::kOneByteArgNameIdShift;
  uint64_t bits;
  // The id is below kOneByteArgNameIdLimit (and not 0) and `bits` holds it shifted.
  bool one_byte() const { return bits >= kMinShifted; }
  uint64_t id() const { return one_byte() ? bits >> TraceInterningState::kOneByteArgNameIdShift : bits; }
};
[[gnu::always_inline]] inline TraceArgNameId InternTraceArgNameId(TraceInterningState* state, const char* name) {
  const TraceInterningState::ArgNameIdSet& cached = state->arg_name_id_set(name);
  const auto address = reinterpret_cast<uintptr_t>(name);
  // Cached under the address itself: a one-byte id, shifted (ids start at 1).
  const auto one_byte = [](uint64_t value) -> TraceArgNameId {
    constexpr unsigned kShift = TraceInterningState::kOneByteArgNameIdShift;
    if (value >= TraceInterningState::kOneByteArgNameIdLimit << kShift || value < TraceArgNameId::kMinShifted ||
        (value & (TraceArgNameId::kMinShifted - 1)) != 0)
      __builtin_unreachable();
    return {value};
  };
  if (cached[0].key == address) [[likely]]
    return one_byte(cached[0].value);
  if (cached[1].key == address) [[likely]]
    return one_byte(cached[1].value);
  return {TraceInterningState::ArgNameIdValue(InternTraceArgNameSlowly(state, name))};
}
[[gnu::always_inline]] inline uint64_t InternTraceArgName(TraceInterningState* state, const char* name) {
  return InternTraceArgNameId(state, name).id();
}

namespace internal {

inline constexpr uint8_t kArgTag =
    proto::MakeTag(arg_fields::kEventArgument, proto::WireType::kLengthDelimited);
inline constexpr uint8_t kNameIdTag = proto::MakeTag(arg_fields::kNameId, proto::WireType::kVarInt);
// The room a varint field written in place asks for: its tag and the varint. Nothing is stored
// past what is written: the rest of a chunk stays as it was.
inline constexpr size_t kVarIntFieldRoom = 1 + proto::kMaxVarIntSize;
// Bytes values longer than this go through the argument's message.
inline constexpr size_t kMaxInPlaceBytes = size_t{1} << 16;

// Appends to an argument begun in place what `encode` (uint8_t* -> end) writes, at most `room`
// bytes. False, with nothing written, when the argument is no longer its parent's open child or the
// current buffer has less room.
template <typename Encode>
[[gnu::always_inline]] inline bool AppendToArgInPlace(TraceArgWriter* writer, size_t room,
                                                      Encode encode) {
  // Everything is read before the first byte is stored.
  ProtoMessageWriter* const parent = writer->message;
  uint8_t* const length_field = writer->length_field;
  if (!parent->HasInPlaceChild(length_field)) [[unlikely]]
    return false;
  proto::ProtoStreamWriter* const stream = parent->stream_writer();
  uint8_t* const cursor = stream->cursor();
  const size_t size = static_cast<size_t>(cursor - length_field);
  if (static_cast<size_t>(stream->buffer_end() - cursor) < room ||
      size >= proto::kMaxMessageLength - kMaxInPlaceBytes - kVarIntFieldRoom) [[unlikely]]
    return false;
  stream->AdvanceTo(encode(cursor));
  return true;
}

// The argument's own message: for one begun in place, its parent's open nested message from now on
// (the writer then writes into it directly). An argument whose parent went on past it takes no more
// values: they go to a message that is thrown away, with an error in the log.
// (Out of line, with the writer's fields as values: the writer itself stays out of memory.)
ProtoMessageWriter* ResumeTraceArg(ProtoMessageWriter* parent, uint8_t* length_field);
inline ProtoMessageWriter* TraceArgMessage(TraceArgWriter* writer) {
  if (writer->length_field) [[unlikely]] {
    writer->message = ResumeTraceArg(writer->message, writer->length_field);
    writer->length_field = nullptr;
  }
  return writer->message;
}

// A varint field of the argument.
[[gnu::always_inline]] inline void WriteTraceArgVarInt(TraceArgWriter* writer, uint32_t field,
                                                       uint64_t value) {
  if (writer->length_field &&
      AppendToArgInPlace(writer, kVarIntFieldRoom, [field, value](uint8_t* out) __attribute__((always_inline)) {
        // The argument's value fields all have one-byte tags.
        return proto::WriteVarIntFieldBytes(static_cast<uint8_t>(proto::MakeTag(field, proto::WireType::kVarInt)),
                                            value, out, proto::internal::deposit_varints);
      })) [[likely]]
    return;
  TraceArgMessage(writer)->AppendVarIntField(field, value);
}

}  // namespace internal

// The writers below run for every argument of every event: inline.
inline ProtoMessageWriter* BeginTraceArg(TraceEventRecord& event, const char* name) {
  ProtoMessageWriter* argument = event.event->BeginNestedMessage(arg_fields::kEventArgument);
  if (event.context && event.context->interning) {
    uint64_t id = InternTraceArgName(event.context->interning, name);
    argument->AppendVarIntField(arg_fields::kNameId, id);
  } else {
    argument->AppendProtoBytes(arg_fields::kEntryName, name, std::strlen(name));
  }
  return argument;
}
// The same bytes as BeginTraceArg(), begun in place on the event when its buffer has room (the
// argument's tag and the name id; its length follows when the next thing is written on the event,
// or the event is finished), without a nested message.
[[gnu::always_inline]] inline TraceArgWriter BeginTraceArgWriter(TraceEventRecord& event,
                                                                 const char* name) {
  if (!event.context || !event.context->interning) [[unlikely]]
    return TraceArgWriter{BeginTraceArg(event, name), event.context};
  const uint64_t id = InternTraceArgName(event.context->interning, name);
  ProtoMessageWriter* const parent = event.event;
  uint8_t* const out = parent->BeginInPlace(internal::kVarIntFieldRoom + 1 + proto::kMessageLengthFieldSize);
  if (!out) [[unlikely]] {
    ProtoMessageWriter* argument = parent->BeginNestedMessage(arg_fields::kEventArgument);
    argument->AppendVarIntField(arg_fields::kNameId, id);
    return TraceArgWriter{argument, event.context};
  }
  // The tag and the name-id field; the length field between them is written when the argument is
  // finished (until then it keeps its bytes, as a nested message's does).
  proto::StoreWireByte(out, internal::kArgTag);
  uint8_t* const length_field = out + 1;
  uint8_t* const body = length_field + proto::kMessageLengthFieldSize;
  proto::StoreWireByte(body, internal::kNameIdTag);
  uint8_t* end;
  if (id < 0x80) [[likely]] {
    proto::StoreWireByte(body + 1, static_cast<uint8_t>(id));
    end = body + 2;
  } else {
    end = proto::WriteVarIntBytes(id, body + 1);
  }
  parent->OpenInPlaceChild(length_field, end);
  return TraceArgWriter{parent, event.context, length_field};
}

[[gnu::always_inline]] inline void WriteTraceArgBool(TraceArgWriter* writer, bool value) {
  internal::WriteTraceArgVarInt(writer, arg_fields::kBool, value ? 1 : 0);
}
[[gnu::always_inline]] inline void WriteTraceArgUint(TraceArgWriter* writer, uint64_t value) {
  internal::WriteTraceArgVarInt(writer, arg_fields::kUint, value);
}
[[gnu::always_inline]] inline void WriteTraceArgInt(TraceArgWriter* writer, int64_t value) {
  internal::WriteTraceArgVarInt(writer, arg_fields::kInt, static_cast<uint64_t>(value));
}
// A null C string is an empty one.
[[gnu::always_inline]] inline void WriteTraceArgString(TraceArgWriter* writer, std::string_view value) {
  const size_t size = value.size();
  if (writer->length_field && size <= internal::kMaxInPlaceBytes &&
      internal::AppendToArgInPlace(writer, internal::kVarIntFieldRoom + size,
                                   [value, size](uint8_t* out) __attribute__((always_inline)) {
                                     proto::StoreWireByte(
                                         out, static_cast<uint8_t>(proto::MakeTag(
                                                  arg_fields::kString, proto::WireType::kLengthDelimited)));
                                     if (size < 0x80) [[likely]] {
                                       proto::StoreWireByte(out + 1, static_cast<uint8_t>(size));
                                       out += 2;
                                     } else {
                                       out = proto::WriteVarIntBytes(size, out + 1);
                                     }
                                     base::CopySmallBytes(out, value.data(), size);
                                     return out + size;
                                   })) [[likely]]
    return;
  internal::TraceArgMessage(writer)->AppendProtoBytes(arg_fields::kString, value.data(), size);
}
[[gnu::always_inline]] inline void WriteTraceArgCString(TraceArgWriter* writer, const char* value) {
  WriteTraceArgString(writer, value ? std::string_view(value) : std::string_view());
}
// 0 stands for an absent pointer.
[[gnu::always_inline]] inline void WriteTraceArgPointer(TraceArgWriter* writer, uint64_t address) {
  internal::WriteTraceArgVarInt(writer, arg_fields::kPointer, address);
}

// Arguments of an event written through a field writer, whose innermost open message is the
// event: each is the event's next argument, whole, in the bytes BeginTraceArgWriter() and the value
// writers above give (the name interned with a context, inline without).
//
// With the name's id below 128 (as a sequence hands them out to the first 127 names) an argument
// begins with 8 bytes that depend on nothing but the id and the value's field: its tag, its 4-byte
// length, the name-id field and the value's tag. They go in as one word, the value's size already
// added to the length, and the value after them; the argument is never opened as a nested message.
// Otherwise, or with too little room, it goes field by field.
[[gnu::always_inline]] inline void BeginTraceArgFields(proto::ProtoFieldWriter* event, TraceEventContext* context,
                                                       const char* name) {
  event->BeginNestedMessage(arg_fields::kEventArgument);
  if (context && context->interning) [[likely]] {
    event->AppendVarIntField(arg_fields::kNameId, InternTraceArgName(context->interning, name));
  } else {
    event->AppendProtoBytes(arg_fields::kEntryName, name, std::strlen(name));
  }
}

namespace internal {

inline constexpr size_t kArgRunSize = 8;
// Name ids a run holds: those of one byte.
inline constexpr uint64_t kRunNameIdLimit = TraceInterningState::kOneByteArgNameIdLimit;
// The bytes an argument's length counts in its run: the name-id field and the value's tag.
inline constexpr uint64_t kRunCountedBytes = 3;
// A value's size up to this keeps the argument's length in the length field's first byte.
inline constexpr size_t kMaxValueSizeInRunLength = 0x7f - kRunCountedBytes;

// The run as a little-endian word, its length counting the run's own bytes; the name id shifted as
// TraceArgNameId holds it.
[[gnu::always_inline]] constexpr uint64_t ArgRunWord(uint64_t name_id_bits, uint8_t value_tag) {
  return uint64_t{kArgTag} | (uint64_t{0x80 | kRunCountedBytes} << 8) | (uint64_t{0x80} << 16) |
         (uint64_t{0x80} << 24) | (uint64_t{kNameIdTag} << 40) | name_id_bits | (uint64_t{value_tag} << 56);
}

// Writes at `out` an argument of name id `id_bits` (an id below kRunNameIdLimit, shifted as
// TraceArgNameId holds it) and a varint value as the field of one-byte tag `value_tag`, at most
// kArgRunSize + kMaxVarIntSize bytes, the varint spread by the deposit or not; returns its end.
[[gnu::always_inline]] inline uint8_t* WriteArgVarIntRun(uint8_t* out, uint64_t id_bits, uint8_t value_tag,
                                                         uint64_t value, bool deposit) {
  uint8_t* const value_at = out + kArgRunSize;
  uint8_t* end;
  if (value < proto::kWordValueLimit) [[likely]] {
    // The varint as a word ending where it ends: its lead falls on the run, stored after it.
    const proto::VarIntWord varint =
        deposit ? proto::ToVarIntWord<proto::VarIntSpread::kDeposit>(value) : proto::ToVarIntWord(value);
    const uint64_t ending = varint.bytes * varint.to_end;
    end = value_at + varint.size;
    std::memcpy(end - proto::kVarIntWordSize, &ending, proto::kVarIntWordSize);
  } else {
    end = proto::WriteVarInt(value, value_at);
  }
  // The length added to the constant part, the id's bits last (they fill a byte of their own).
  const uint64_t run = (ArgRunWord(0, value_tag) + (static_cast<uint64_t>(end - value_at) << 8)) | id_bits;
  std::memcpy(out, &run, kArgRunSize);
  return end;
}

// For a field writer whose fields go through the message writers already (not in place): the same
// argument written whole on `message`, the message writer they go through, when its buffer has the
// room (after a field that went on in the next chunk, the arguments of the rest of the event go in
// place there rather than field by field). False, with nothing written, when it has too little.
// (Out of line, with the message as a value: the field writer itself stays out of memory.)
[[gnu::noinline]] bool AddTraceArgVarIntOnMessage(ProtoMessageWriter* message, uint64_t id, uint8_t value_tag,
                                                  uint64_t value);

// An argument of a varint value as field `kField`.
template <uint32_t kField>
[[gnu::always_inline]] inline void AddTraceArgVarInt(proto::ProtoFieldWriter* event, TraceEventContext* context,
                                                     const char* name, uint64_t value) {
  constexpr auto kValueTag = static_cast<uint8_t>(proto::MakeTag(kField, proto::WireType::kVarInt));
  constexpr size_t kBound = kArgRunSize + proto::kMaxVarIntSize;
  if (context && context->interning) [[likely]] {
    const TraceArgNameId name_id = InternTraceArgNameId(context->interning, name);
    if (name_id.one_byte()) [[likely]] {
      // A value to spread: one compare for the room and the spread where the deposit spreads
      // varints, and the room's own where shifts do (see ProtoFieldWriter::TryBeginInPlaceSpreading()).
      if (proto::internal::SpreadsVarInt(value)) {
        if (event->TryBeginInPlaceSpreading(kBound)) [[likely]] {
          event->EndInPlace(WriteArgVarIntRun(event->in_place_cursor(), name_id.bits, kValueTag, value, true));
          return;
        }
        if (event->TryBeginInPlaceAsRoomIs(kBound)) {
          event->EndInPlace(WriteArgVarIntRun(event->in_place_cursor(), name_id.bits, kValueTag, value, false));
          return;
        }
      }
      if (event->TryBeginInPlace(kBound)) [[likely]] {
        event->EndInPlace(WriteArgVarIntRun(event->in_place_cursor(), name_id.bits, kValueTag, value,
                                            proto::internal::deposit_varints));
        return;
      }
    }
    const uint64_t id = name_id.id();
    if (!event->in_place() && id < kRunNameIdLimit) [[unlikely]] {
      if (AddTraceArgVarIntOnMessage(event->message(), id, kValueTag, value))
        return;
    }
    event->BeginNestedMessage(arg_fields::kEventArgument);
    event->AppendVarIntField(arg_fields::kNameId, id);
  } else {
    BeginTraceArgFields(event, context, name);
  }
  event->AppendVarIntField(kField, value);
  event->FinishNestedMessage();
}

}  // namespace internal

[[gnu::always_inline]] inline void AddTraceArgUint(proto::ProtoFieldWriter* event, TraceEventContext* context,
                                                   const char* name, uint64_t value) {
  internal::AddTraceArgVarInt<arg_fields::kUint>(event, context, name, value);
}
[[gnu::always_inline]] inline void AddTraceArgInt(proto::ProtoFieldWriter* event, TraceEventContext* context,
                                                  const char* name, int64_t value) {
  internal::AddTraceArgVarInt<arg_fields::kInt>(event, context, name, static_cast<uint64_t>(value));
}
[[gnu::always_inline]] inline void AddTraceArgBool(proto::ProtoFieldWriter* event, TraceEventContext* context,
                                                   const char* name, bool value) {
  internal::AddTraceArgVarInt<arg_fields::kBool>(event, context, name, value ? 1 : 0);
}
// 0 stands for an absent pointer.
[[gnu::always_inline]] inline void AddTraceArgPointer(proto::ProtoFieldWriter* event, TraceEventContext* context,
                                                      const char* name, uint64_t address) {
  internal::AddTraceArgVarInt<arg_fields::kPointer>(event, context, name, address);
}

namespace internal {

// Writes at `out` an argument of name id `id_bits` (as WriteArgVarIntRun() takes it) and a string value
// of at most kMaxInPlaceBytes bytes, at most kArgRunSize + kMaxVarIntSize + its size bytes; returns its
// end.
[[gnu::always_inline]] inline uint8_t* WriteArgStringRun(uint8_t* out, uint64_t id_bits, std::string_view value) {
  constexpr auto kValueTag = static_cast<uint8_t>(proto::MakeTag(arg_fields::kString, proto::WireType::kLengthDelimited));
  const size_t size = value.size();
  uint8_t* const bytes = proto::WriteVarIntBytes(size, out + kArgRunSize);
  const size_t value_size = static_cast<size_t>(bytes - out) - kArgRunSize + size;
  if (value_size <= kMaxValueSizeInRunLength) [[likely]] {
    const uint64_t run = (ArgRunWord(0, kValueTag) + (static_cast<uint64_t>(value_size) << 8)) | id_bits;
    std::memcpy(out, &run, kArgRunSize);
  } else {
    const uint64_t run = ArgRunWord(id_bits, kValueTag);
    std::memcpy(out, &run, kArgRunSize);
    proto::WriteRedundantVarInt(static_cast<uint32_t>(kRunCountedBytes + value_size), out + 1);
  }
  base::CopySmallBytes(bytes, value.data(), size);
  return bytes + size;
}

// As AddTraceArgVarIntOnMessage(), for a string value.
[[gnu::noinline]] bool AddTraceArgStringOnMessage(ProtoMessageWriter* message, uint64_t id, std::string_view value);

}  // namespace internal

[[gnu::always_inline]] inline void AddTraceArgString(proto::ProtoFieldWriter* event, TraceEventContext* context,
                                                     const char* name, std::string_view value) {
  const size_t size = value.size();
  // What WriteArgStringRun() stores: with a size the compiler knows (a literal's), exactly; else
  // with room for the longest length.
  const size_t bound =
      internal::kArgRunSize + (__builtin_constant_p(size) ? proto::VarIntSize(size) : proto::kMaxVarIntSize) + size;
  if (context && context->interning) [[likely]] {
    const TraceArgNameId name_id = InternTraceArgNameId(context->interning, name);
    if (name_id.one_byte() && size <= internal::kMaxInPlaceBytes && event->TryBeginInPlace(bound)) [[likely]] {
      event->EndInPlace(internal::WriteArgStringRun(event->in_place_cursor(), name_id.bits, value));
      return;
    }
    const uint64_t id = name_id.id();
    if (!event->in_place() && id < internal::kRunNameIdLimit && size <= internal::kMaxInPlaceBytes) [[unlikely]] {
      if (internal::AddTraceArgStringOnMessage(event->message(), id, value))
        return;
    }
    event->BeginNestedMessage(arg_fields::kEventArgument);
    event->AppendVarIntField(arg_fields::kNameId, id);
  } else {
    BeginTraceArgFields(event, context, name);
  }
  event->AppendStringField(arg_fields::kString, value);
  event->FinishNestedMessage();
}
// A null C string is an empty one.
[[gnu::always_inline]] inline void AddTraceArgCString(proto::ProtoFieldWriter* event, TraceEventContext* context,
                                                      const char* name, const char* value) {
  AddTraceArgString(event, context, name, value ? std::string_view(value) : std::string_view());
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
