/*
 * Writes a flagged list and a pair table into a wire message and reads them back. Each writer
 * allocates its outer struct first, reports that offset through the fragment, then appends child
 * blocks and links them in. Each reader checks a struct before taking fields from it, and fills a
 * local object that reaches the caller only when the whole read succeeds.
 */
#include "media/ipc/value_lists.h"

#include <cstring>

#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"

namespace media {

namespace wire = ::ipc::bindings;

namespace {

// {8n + 8, n} and the values.
uint32_t WriteInt64Array(wire::Message* m, const int64_t* values, size_t n) {
  // Three values take 32 bytes: the 8-byte header, then values at +8, +16 and +24.
  const uint32_t array = wire::AllocateElementArray(m, n, 8);
  // An empty vector may hand over a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (n) std::memcpy(m->data() + array + 8, values, n * 8);
  return array;
}

}  // namespace

void SerializeFlaggedU64List(const FlaggedU64List& list, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 24);
  fragment->offset = at;
  wire::SetBit(m, at + 8, 0, list.flag);
  const uint32_t values = WriteInt64Array(m, list.values.data(), list.values.size());
  wire::LinkOffset(m, at + 16, values);
}

bool ReadFlaggedU64List(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<FlaggedU64List>* out) {
  if (!r.Struct(at, 24)) return false;
  auto list = std::make_unique<FlaggedU64List>();
  // Only bit 0 carries the flag; the other seven bits of the byte are ignored.
  list->flag = (r.Get<uint8_t>(at + 8) & 1) != 0;
  if (!wire::DeserializeInt64Array(r, at + 16, &list->values)) return false;
  *out = std::move(list);
  return true;
}

void SerializeValueTable(const ValueTable& table, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 32);
  fragment->offset = at;
  std::memcpy(m->data() + at + 8, &table.first, 8);
  std::memcpy(m->data() + at + 16, &table.second, 8);
  // The pairs are split into two parallel arrays, so position alone ties a key to its value: (5,
  // 50), (5, 60) becomes keys 5, 5 and values 50, 60.
  std::vector<int64_t> keys;
  std::vector<int64_t> values;
  keys.reserve(table.entries.size());
  values.reserve(table.entries.size());
  for (const auto& [key, value] : table.entries) {
    keys.push_back(key);
    values.push_back(value);
  }
  const uint32_t map = wire::AllocateBlock(m, 24);
  wire::LinkOffset(m, at + 24, map);
  wire::LinkOffset(m, map + 8, WriteInt64Array(m, keys.data(), keys.size()));
  wire::LinkOffset(m, map + 16, WriteInt64Array(m, values.data(), values.size()));
}

bool ReadValueTable(const wire::PayloadReader& r, uint64_t at, std::unique_ptr<ValueTable>* out) {
  if (!r.Struct(at, 32)) return false;
  auto table = std::make_unique<ValueTable>();
  table->first = r.Get<int64_t>(at + 8);
  table->second = r.Get<int64_t>(at + 16);
  uint64_t map = 0;
  if (!r.Target(at + 24, &map) || map == 0 || !r.Struct(map, 24)) return false;
  std::vector<int64_t> keys;
  std::vector<int64_t> values;
  uint64_t keys_at = 0;
  uint64_t values_at = 0;
  // The array reader takes an absent array as an empty one, so both pointers are tested for null
  // here first. The two offsets serve no other purpose.
  if (!r.Target(map + 8, &keys_at) || keys_at == 0 || !r.Target(map + 16, &values_at) || values_at == 0)
    return false;
  if (!wire::DeserializeInt64Array(r, map + 8, &keys) || !wire::DeserializeInt64Array(r, map + 16, &values) ||
      keys.size() != values.size())
    return false;
  table->entries.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) table->entries.emplace_back(keys[i], values[i]);
  *out = std::move(table);
  return true;
}

}  // namespace media
