/*
 * Turns names into small ids and writes trace arguments as nested protobuf messages, in place in
 * the current buffer where it has room and through nested message writers otherwise. An argument
 * name is looked up by address first, then by text in the table of its interned-data field; a new
 * name also gets an entry in the interned-data message. An argument begun in place becomes its
 * parent's open nested message once it needs children of its own. A separate process-wide
 * registry, guarded by a mutex, maps 64-bit keys to names.
 */
#include "tracing/core/trace_arg_writer.h"

#include <elf.h>
#include <link.h>

#include <atomic>
#include <cstring>

#include "tracing/base/fatal.h"
#include "tracing/base/uuid.h"

namespace tracing {

using namespace arg_fields;

std::optional<uint64_t> TraceInterningTable::Find(std::string_view name) const {
  auto it = ids_.find(name);
  if (it == ids_.end())
    return std::nullopt;
  return it->second;
}

// The next id is the table's size plus one, so with two names stored the third gets 3. This stays
// unique because no entry is ever erased, and it leaves 0 unused.
std::pair<uint64_t, bool> TraceInterningTable::Insert(std::string_view name) {
  if (auto it = ids_.find(name); it != ids_.end())
    return {it->second, false};
  uint64_t candidate = ids_.size() + 1;
  ids_.emplace(std::string(name), candidate);
  return {candidate, true};
}

// Reached when neither way of `set` matched, either because the address is absent or because its
// buffer now holds another text. An address already present is refreshed where it stands, so it
// cannot occupy both ways, which IsReadOnlyName() relies on when it stops at the first match.
std::pair<uint64_t, bool> TraceInterningTable::InsertAndCache(const char* name, CacheEntry* set) {
  CacheEntry* entry = &set[0];
  if (set[1].address == name) {
    entry = &set[1];
  } else if (set[0].address != name) {
    static_assert(kCacheWays == 2);
    set[1] = set[0];
  }
  std::string_view text(name);
  auto result = Insert(text);
  // The cache must point at the map's own key, since the caller's buffer may change. Rehashing an
  // unordered_map does not move its elements, so the pointer stays good.
  const std::string& stored = ids_.find(text)->first;
  entry->address = name;
  entry->text = stored.data();
  entry->size = stored.size();
  entry->id = result.first;
  // The extra byte is the terminating NUL: were it writable, the name could grow without its
  // address changing.
  entry->read_only = IsInReadOnlyImage(name, stored.size() + 1);
  return result;
}

namespace {

// The read-only load segments of the program and the libraries it started with, which stay for the
// whole process. They are gathered as the program starts, before any library is opened (and perhaps
// closed again) at run time: names of such a library are compared by text.
struct ReadOnlyRanges {
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;  // [begin, end)
};

int AddReadOnlySegments(struct dl_phdr_info* info, size_t, void* data) {
  auto* ranges = static_cast<ReadOnlyRanges*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD && !(header.p_flags & PF_W) && header.p_memsz != 0) {
      // Program headers hold link-time addresses, so the load bias is added: bias 0x70000000 and
      // p_vaddr 0x1000 with p_memsz 0x200 give [0x70001000, 0x70001200).
      const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
      ranges->ranges.emplace_back(begin, begin + header.p_memsz);
    }
  }
  // A non-zero result would stop dl_iterate_phdr before the remaining libraries.
  return 0;
}

const ReadOnlyRanges* FindReadOnlyRanges() {
  auto* found = new ReadOnlyRanges;  // lives for the whole process
  dl_iterate_phdr(AddReadOnlySegments, found);
  return found;
}

// Null until the program's initialisers reach it.
const ReadOnlyRanges* const g_read_only_ranges = FindReadOnlyRanges();

}  // namespace

// False is the cautious answer, as callers then compare text. Comparing `size` with the bytes left
// avoids overflow in begin + size: in [0x1000, 0x2000), data at 0x1ff0 passes with size 16 and
// fails with 17.
bool IsInReadOnlyImage(const void* data, size_t size) {
  const ReadOnlyRanges* const ranges = g_read_only_ranges;
  if (!ranges)
    return false;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  for (const auto& [first, last] : ranges->ranges) {
    if (begin >= first && begin < last)
      return size <= last - begin;
  }
  return false;
}

namespace {

std::atomic<uint64_t> g_next_interning_generation{1};

uint64_t NewInterningGeneration() {
  // Only uniqueness matters and no other memory is published with the number, so relaxed order is
  // enough.
  return g_next_interning_generation.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

TraceInterningState::TraceInterningState() : generation_(NewInterningGeneration()) {}

// Empties the message but keeps the tables: names already given ids are not written again in later
// interned data until ClearInterning().
std::vector<uint8_t> TraceInterningState::TakeInternedData() {
  std::vector<uint8_t> bytes = interned_data_.SerializeAsArray();
  interned_data_.Reset();
  return bytes;
}

void TraceInterningState::ClearInterning() {
  for (Slot& slot : slots_)
    slot.key = 0;
  // The address cache bypasses the tables, so leaving it filled would hand out old ids whose
  // entries the new sequence does not contain.
  arg_name_ids_.fill(ArgNameIdSet{});
  interned_data_.Reset();
  generation_ = NewInterningGeneration();
}

// `field` must not be 0, because that key marks a free slot. The first scan covers all slots
// before the second takes a free one, which keeps a field from getting two tables with conflicting
// ids.
TraceInterningTable* FindInterningTableSlowly(TraceInterningState& state, uint64_t field) {
  auto& slots = state.slots();
  size_t& last = state.last_slot();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].key == field) {
      last = i;
      return slots[i].table.get();
    }
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].key == 0) {
      slots[i].key = field;
      // A table left from before a reset is replaced, so the ids of the field start again at 1.
      slots[i].table = std::make_unique<TraceInterningTable>();
      last = i;
      return slots[i].table.get();
    }
  }
  TRACING_FATAL() << "all " << TraceInterningState::kSlotCount
                  << " interning slots are taken; cannot intern field " << field;
  return nullptr;
}

namespace {

void WriteInternedEntry(ProtoMessageWriter* interned_data, uint32_t field, uint64_t id,
                        const char* name) {
  ProtoMessageWriter* entry = interned_data->BeginNestedMessage(field);
  entry->AppendVarIntField(kInternedEntryId, id);
  entry->AppendProtoBytes(kInternedEntryName, name, std::strlen(name));
}

}  // namespace

void WriteInternedArgName(ProtoMessageWriter* interned_data, uint64_t id, const char* name) {
  WriteInternedEntry(interned_data, kInternedArgNames, id, name);
}

void WriteInternedTypeName(ProtoMessageWriter* interned_data, uint64_t id, const char* name) {
  WriteInternedEntry(interned_data, kInternedTypeNames, id, name);
}

uint64_t InternTraceArgNameSlowly(TraceInterningState* state, const char* name) {
  // A name cached with an id past one byte.
  const uintptr_t large_key = ~reinterpret_cast<uintptr_t>(name);
  // The inline caller has already tried the plain address, which stands for one-byte ids; what
  // remains is the complement key, whose value is the unshifted id.
  for (const TraceInterningState::ArgNameId& entry : state->arg_name_id_set(name)) {
    if (entry.key == large_key)
      return entry.value;
  }
  TraceInterningTable* const table = FindInterningTable(*state, kInternedArgNames);
  auto [id, inserted] = table->Insert(name);
  if (inserted)
    WriteInternedArgName(state->interned_data(), id, name);
  // Insert() above has just filled the table's cache entry that this reads, so the order matters.
  // Id 5 is then kept under the address as 5 << 48, id 200 under the complement as 200.
  if (table->IsReadOnlyName(name))
    state->CacheArgNameId(name, id);
  return id;
}

namespace internal {

ProtoMessageWriter* ResumeTraceArg(ProtoMessageWriter* parent, uint8_t* length_field) {
  // Still its parent's open child: it goes on as the open nested message, its length field as it
  // was (it is written when the message is finished, or patched when its buffer is handed over
  // first).
  if (parent->HasInPlaceChild(length_field))
    return parent->ResumeInPlaceChild();
  ProtoMessageWriter* const open = parent->nested_message();
  if (open && open->length_field() == length_field)
    return open;  // resumed already, through a copy of the writer
  // Its parent went on past it: what is written now has no place in the trace.
  LOG(ERROR) << "a trace argument written after its parent message went on past it is left out";
  // Callers need a message to write to even now, so each thread reuses one and empties it on every
  // such call.
  thread_local proto::HeapBufferedMessage discarded;
  discarded.Reset();
  return discarded.get();
}

// `id` arrives unshifted and must be from 1 to 127; the shift puts it in byte 6 of the 8-byte run.
// With value 1 the argument's length is 4: three counted run bytes and one varint byte.
bool AddTraceArgVarIntOnMessage(ProtoMessageWriter* message, uint64_t id, uint8_t value_tag, uint64_t value) {
  uint8_t* const out = message->BeginInPlace(kArgRunSize + proto::kMaxVarIntSize);
  if (!out)
    return false;
  message->EndInPlace(WriteArgVarIntRun(out, id << TraceInterningState::kOneByteArgNameIdShift, value_tag, value,
                                        proto::internal::deposit_varints));
  return true;
}

// The caller keeps `value` within kMaxInPlaceBytes. A 5-byte string gives an argument length of 9:
// three run bytes, one size byte and the text.
bool AddTraceArgStringOnMessage(ProtoMessageWriter* message, uint64_t id, std::string_view value) {
  uint8_t* const out = message->BeginInPlace(kArgRunSize + proto::kMaxVarIntSize + value.size());
  if (!out)
    return false;
  message->EndInPlace(WriteArgStringRun(out, id << TraceInterningState::kOneByteArgNameIdShift, value));
  return true;
}

}  // namespace internal

void BeginTraceArgDictionary(TraceArgWriter* writer, TraceArgDictionaryWriter* out) {
  *out = TraceArgDictionaryWriter{internal::TraceArgMessage(writer), kDictionaryEntry, writer->context};
}

TraceArgWriter AddTraceArgDictionaryEntry(TraceArgDictionaryWriter* dictionary, const char* name) {
  ProtoMessageWriter* const parent = dictionary->message;
  const size_t size = std::strlen(name);
  // In place, as an event's argument is: the entry's tag, its length and its name.
  if (size < 0x80 && dictionary->entry_field < proto::kMaxFieldId) {
    // The 2 covers the name's tag and its one-byte size, which is why longer names take the other
    // path. For "width" the body is 7 bytes.
    if (uint8_t* out = parent->BeginInPlace(proto::kMaxVarIntSize + proto::kMessageLengthFieldSize + 2 + size)) {
      uint8_t* const length_field =
          proto::WriteVarInt(proto::MakeTag(dictionary->entry_field, proto::WireType::kLengthDelimited), out);
      uint8_t* const body = length_field + proto::kMessageLengthFieldSize;
      proto::StoreWireByte(body, static_cast<uint8_t>(proto::MakeTag(kEntryName, proto::WireType::kLengthDelimited)));
      proto::StoreWireByte(body + 1, static_cast<uint8_t>(size));
      if (size != 0)
        std::memcpy(body + 2, name, size);
      parent->OpenInPlaceChild(length_field, body + 2 + size);
      return TraceArgWriter{parent, dictionary->context, length_field};
    }
  }
  // Long names, large field numbers and a buffer short of room end here; the writer then holds the
  // entry's own message and no length field.
  ProtoMessageWriter* entry = parent->BeginNestedMessage(dictionary->entry_field);
  entry->AppendProtoBytes(kEntryName, name, size);
  return TraceArgWriter{entry, dictionary->context};
}

TraceArgDictionaryWriter AddTraceArgNestedDictionary(TraceArgDictionaryWriter* dictionary,
                                                     const char* name) {
  TraceArgWriter entry = AddTraceArgDictionaryEntry(dictionary, name);
  // The entry is resumed as an open message before its local writer goes away, so the nested
  // dictionary's entries land inside it.
  return TraceArgDictionaryWriter{internal::TraceArgMessage(&entry), kDictionaryEntry, entry.context};
}

ProtoMessageWriter* BeginTraceArgTypedValue(TraceArgWriter* writer, const char* type_name) {
  ProtoMessageWriter* const argument = internal::TraceArgMessage(writer);
  if (!writer->context || !writer->context->interning) {
    argument->AppendProtoBytes(kTypeName, type_name, std::strlen(type_name));
  } else {
    // Type names have their own table, so a type and an argument name may both have id 1 without
    // clashing.
    uint64_t id = InternTraceName(writer->context->interning, kInternedTypeNames, type_name,
                                  WriteInternedTypeName);
    argument->AppendVarIntField(kTypeNameId, id);
  }
  return argument->BeginNestedMessage(kTypedValue);
}

void WriteIdRecord(const IdRecord& record, ProtoMessageWriter* message) {
  // Room for two fields, each a one-byte tag and a longest varint. First id 300 with no second id
  // is written as 08 AC 02; a first id of 0 is still written.
  uint8_t bytes[2 * (1 + proto::kMaxVarIntSize)];
  uint8_t* end = proto::WriteVarInt(proto::MakeTag(1, proto::WireType::kVarInt), bytes);
  end = proto::WriteVarInt(record.first_id, end);
  if (record.second_id != 0) {
    end = proto::WriteVarInt(proto::MakeTag(2, proto::WireType::kVarInt), end);
    end = proto::WriteVarInt(record.second_id, end);
  }
  message->AppendRawBytes(bytes, static_cast<size_t>(end - bytes));
}

namespace {

struct KeyedNameRegistry {
  std::mutex lock;
  std::map<uint64_t, std::string> names;
};

std::atomic<KeyedNameRegistry*> g_registry{nullptr};
std::once_flag g_random_id_once;
uint64_t g_random_id_source = 0;
std::atomic<uint64_t> g_random_id{0};

// Initialises on demand, so registering and looking up need no earlier InitKeyedNameRegistry()
// call.
KeyedNameRegistry& Registry() {
  InitKeyedNameRegistry();
  return *g_registry.load(std::memory_order_acquire);
}

}  // namespace

void InitKeyedNameRegistry() {
  if (!g_registry.load(std::memory_order_acquire)) {
    auto* registry = new KeyedNameRegistry;  // lives for the whole process
    KeyedNameRegistry* expected = nullptr;
    // When threads race, one registry is published and each loser deletes its own, which nobody
    // else has seen.
    if (!g_registry.compare_exchange_strong(expected, registry))
      delete registry;
  }
  // Late callers wait here until the value exists, so the store below repeats the same number
  // whichever thread makes it.
  std::call_once(g_random_id_once, [] { g_random_id_source = GenerateRandomUuid().low; });
  g_random_id.store(g_random_id_source);
}

void RegisterKeyedName(uint64_t key, std::string name) {
  KeyedNameRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  // Registering a key again replaces its name.
  registry.names[key] = std::move(name);
}

std::optional<std::string> LookupKeyedName(uint64_t key) {
  KeyedNameRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  auto it = registry.names.find(key);
  if (it == registry.names.end())
    return std::nullopt;
  // Returns a copy, made while the lock is held, so a later registration cannot change it under
  // the caller.
  return it->second;
}

uint64_t GetKeyedNameRegistryRandomId() {
  InitKeyedNameRegistry();
  return g_random_id.load();
}

// The first id alone decides; a second id is written along but not looked up.
bool WriteUnnamedIdRecord(const IdRecord& record, ProtoMessageWriter* packet) {
  if (LookupKeyedName(record.first_id))
    return false;
  WriteIdRecord(record, packet->BeginNestedMessage(kPacketIdRecordField));
  return true;
}

}  // namespace tracing
