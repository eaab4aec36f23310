/*
 * Moves a name-sorted text map and an inline union value between memory and message payloads. The
 * map crosses as two parallel arrays, which the reader pairs by index and passes through the
 * sorted insert, so the wire order need not be sorted. An empty union is recognised by its size
 * word alone.
 */
#include "ipc/bindings/second_block/content_values.h"

#include <algorithm>

#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {

void InsertContentText(ContentTextMap* map, std::string name, std::string text) {
  // The search works only if the map is already sorted; names b, a, b inserted in turn give a, b,
  // with the first b's text kept.
  auto at = std::lower_bound(map->begin(), map->end(), name,
                             [](const auto& entry, const std::string& key) { return entry.first < key; });
  if (at != map->end() && at->first == name) return;
  map->insert(at, {std::move(name), std::move(text)});
}

bool ReadContentTextMap(const PayloadReader& r, uint64_t field, ContentTextMap* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  out->clear();
  if (at == 0) return true;
  if (!r.Struct(at, 24)) return false;
  std::vector<std::string> keys, values;
  if (!ReadStringArrayToVector(r, at + 8, &keys)) return false;
  const bool read = ReadPointerArrayInto(
      r, at + 16, &values,
      [](const PayloadReader& reader, uint64_t text_at, std::string* text) {
        return ReadTextValueStruct(reader, text_at, text);
      },
      [](std::string* text) { text->clear(); });
  // Checked before the first insert: two keys with three values leave `out` empty, as does any
  // failure after the clear.
  if (!read || keys.size() != values.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i) InsertContentText(out, std::move(keys[i]), std::move(values[i]));
  return true;
}

void WriteContentTextMap(const ContentTextMap& map, Message* m, uint32_t field) {
  const uint32_t s = m->Allocate(24);
  InitStructHeader<24>(m->data() + s);
  std::vector<std::string> keys, values;
  for (const auto& [key, value] : map) {
    keys.push_back(key);
    values.push_back(value);
  }
  PayloadFragment key_array{m}, value_array{m};
  SerializeStringArray(keys, &key_array);
  LinkPointer(m, s + 8, key_array);
  SerializeTextStructArray(values, &value_array);
  LinkPointer(m, s + 16, value_array);
  LinkPointer(m, field, PayloadFragment{m, s});
}

bool ReadContentUnionValue(const PayloadReader& r, uint64_t at, ContentUnionValue* out) {
  if (!r.Has(at, 16)) return false;
  *out = ContentUnionValue();
  if (r.Get<uint32_t>(at) == 0) return true;
  return ReadUnionValue(r, at, out);
}

void WriteContentUnionValue(const ContentUnionValue& value, Message* m, uint32_t at) {
  // Nothing is written, so the reader sees the empty value only if the size word at `at` is
  // already zero.
  if (value.is_none()) return;
  PayloadFragment fragment{m, at};
  WriteUnionValue(value, &fragment, true);
}

}  // namespace ipc::bindings
