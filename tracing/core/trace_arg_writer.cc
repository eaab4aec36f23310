#include "tracing/core/trace_arg_writer.h"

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

std::pair<uint64_t, bool> TraceInterningTable::Insert(std::string_view name) {
  if (auto it = ids_.find(name); it != ids_.end())
    return {it->second, false};
  uint64_t candidate = ids_.size() + 1;
  ids_.emplace(std::string(name), candidate);
  return {candidate, true};
}

std::pair<uint64_t, bool> TraceInterningTable::InsertAndCache(const char* name, CacheEntry* entry) {
  std::string_view text(name);
  auto result = Insert(text);
  const std::string& stored = ids_.find(text)->first;
  entry->address = name;
  entry->text = stored.data();
  entry->size = stored.size();
  entry->id = result.first;
  return result;
}

namespace {

std::atomic<uint64_t> g_next_interning_generation{1};

uint64_t NewInterningGeneration() {
  return g_next_interning_generation.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

TraceInterningState::TraceInterningState() : generation_(NewInterningGeneration()) {}

std::vector<uint8_t> TraceInterningState::TakeInternedData() {
  std::vector<uint8_t> bytes = interned_data_.SerializeAsArray();
  interned_data_.Reset();
  return bytes;
}

void TraceInterningState::ClearInterning() {
  for (Slot& slot : slots_)
    slot.key = 0;
  interned_data_.Reset();
  generation_ = NewInterningGeneration();
}

TraceInterningTable* FindInterningTable(TraceInterningState& state, uint64_t field) {
  auto& slots = state.slots();
  size_t& last = state.last_slot();
  // No slot before the last one found serves the field (no field is served twice), so the hint
  // gives what the scan below would.
  if (slots[last].key == field && field != 0)
    return slots[last].table.get();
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

void WriteTraceArgString(TraceArgWriter* writer, std::string value) {
  writer->message->AppendProtoBytes(kString, value.data(), value.size());
}

void BeginTraceArgDictionary(TraceArgWriter* writer, TraceArgDictionaryWriter* out) {
  *out = TraceArgDictionaryWriter{writer->message, kDictionaryEntry, writer->context};
}

TraceArgWriter AddTraceArgDictionaryEntry(TraceArgDictionaryWriter* dictionary, const char* name) {
  ProtoMessageWriter* entry = dictionary->message->BeginNestedMessage(dictionary->entry_field);
  entry->AppendProtoBytes(kEntryName, name, std::strlen(name));
  return TraceArgWriter{entry, dictionary->context};
}

TraceArgDictionaryWriter AddTraceArgNestedDictionary(TraceArgDictionaryWriter* dictionary,
                                                     const char* name) {
  TraceArgWriter entry = AddTraceArgDictionaryEntry(dictionary, name);
  return TraceArgDictionaryWriter{entry.message, kDictionaryEntry, entry.context};
}

ProtoMessageWriter* BeginTraceArgTypedValue(TraceArgWriter* writer, const char* type_name) {
  if (!writer->context || !writer->context->interning) {
    writer->message->AppendProtoBytes(kTypeName, type_name, std::strlen(type_name));
  } else {
    uint64_t id = InternTraceName(writer->context->interning, kInternedTypeNames, type_name,
                                  WriteInternedTypeName);
    writer->message->AppendVarIntField(kTypeNameId, id);
  }
  return writer->message->BeginNestedMessage(kTypedValue);
}

void WriteIdRecord(const IdRecord& record, ProtoMessageWriter* message) {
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

KeyedNameRegistry& Registry() {
  InitKeyedNameRegistry();
  return *g_registry.load(std::memory_order_acquire);
}

}  // namespace

void InitKeyedNameRegistry() {
  if (!g_registry.load(std::memory_order_acquire)) {
    auto* registry = new KeyedNameRegistry;  // lives for the whole process
    KeyedNameRegistry* expected = nullptr;
    if (!g_registry.compare_exchange_strong(expected, registry))
      delete registry;
  }
  std::call_once(g_random_id_once, [] { g_random_id_source = GenerateRandomUuid().low; });
  g_random_id.store(g_random_id_source);
}

void RegisterKeyedName(uint64_t key, std::string name) {
  KeyedNameRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  registry.names[key] = std::move(name);
}

std::optional<std::string> LookupKeyedName(uint64_t key) {
  KeyedNameRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  auto it = registry.names.find(key);
  if (it == registry.names.end())
    return std::nullopt;
  return it->second;
}

uint64_t GetKeyedNameRegistryRandomId() {
  InitKeyedNameRegistry();
  return g_random_id.load();
}

bool WriteUnnamedIdRecord(const IdRecord& record, ProtoMessageWriter* packet) {
  if (LookupKeyedName(record.first_id))
    return false;
  WriteIdRecord(record, packet->BeginNestedMessage(kPacketIdRecordField));
  return true;
}

}  // namespace tracing
