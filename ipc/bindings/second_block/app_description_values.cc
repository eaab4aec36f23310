/*
 * Moves a list of 32-bit purposes and a map of text triples between message payloads and native
 * containers; a sign check for icon sizes and an owning read of the whole record stand beside
 * them. The readers resolve a pointer field, take null as an empty result and check bounds before
 * copying. The map reader gathers keys and triples separately, then passes them through
 * InsertTextTriple, so the wire order need not be sorted. The map writer allocates each object
 * before those it points to, because PayloadReader::Target only follows forward offsets.
 */
#include "ipc/bindings/second_block/app_description_values.h"

#include <algorithm>
#include <cstring>

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {

bool ReadAppPurposeList(const PayloadReader& r, uint64_t field, AppPurposeList* out) {
  uint64_t at = 0;
  uint32_t count = 0;
  if (!r.Target(field, &at)) return false;
  out->clear();
  if (at == 0) return true;
  if (!r.Array(at, 4, &count)) return false;
  // Array has shown that all the elements lie inside the message, which bounds this allocation by
  // the message size.
  out->resize(count);
  if (count) std::memcpy(out->data(), r.message()->data() + at + 8, 4 * size_t{count});
  return true;
}

void SerializeAppPurposeList(const AppPurposeList& list, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t count = static_cast<uint32_t>(list.size());
  const uint32_t at = m->Allocate(8 + 4 * count);
  const uint32_t header[2] = {8 + 4 * count, count};
  std::memcpy(m->data() + at, header, 8);
  if (count) std::memcpy(m->data() + at + 8, list.data(), 4 * size_t{count});
  fragment->offset = at;
}

void InsertTextTriple(TextTripleMap* map, std::string key, const TextTriple& value) {
  // The map must already be sorted: the first entry not less than the key is both the duplicate
  // test and the place to insert.
  auto at = std::lower_bound(map->begin(), map->end(), key,
                             [](const auto& entry, const std::string& k) { return entry.first < k; });
  if (at != map->end() && at->first == key) return;
  map->insert(at, {std::move(key), value});
}

bool ReadTextTripleMap(const PayloadReader& r, uint64_t field, TextTripleMap* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  out->clear();
  if (at == 0) return true;
  if (!r.Struct(at, 24)) return false;
  std::vector<std::string> keys;
  std::vector<TextTriple> values;
  if (!ReadStringArrayToVector(r, at + 8, &keys)) return false;
  const bool read = ReadPointerArrayInto(
      r, at + 16, &values,
      [](const PayloadReader& reader, uint64_t triple, TextTriple* value) {
        return reader.Struct(triple, 32) && reader.OptionalString(triple + 8, &value->first) &&
               reader.OptionalString(triple + 16, &value->second) && reader.OptionalString(triple + 24, &value->third);
      },
      [](TextTriple* value) { *value = TextTriple(); });
  // Keys and triples pair up by index. Keys b, a, b with triples 0, 1, 2 leave a with triple 1 and
  // b with triple 0.
  if (!read || keys.size() != values.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i) InsertTextTriple(out, std::move(keys[i]), values[i]);
  return true;
}

void SerializeTextTripleMap(const TextTripleMap& map, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t s = m->Allocate(24);
  InitStructHeader<24>(m->data() + s);
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  PayloadFragment key_array{m};
  SerializeStringArray(keys, &key_array);
  LinkPointer(m, s + 8, key_array);
  const uint32_t count = static_cast<uint32_t>(map.size());
  const uint32_t values = m->Allocate(8 + 8 * count);
  const uint32_t header[2] = {8 + 8 * count, count};
  std::memcpy(m->data() + values, header, 8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t triple = m->Allocate(32);
    InitStructHeader<32>(m->data() + triple);
    const std::optional<std::string>* texts[3] = {&map[i].second.first, &map[i].second.second, &map[i].second.third};
    for (uint32_t t = 0; t < 3; ++t) {
      // An absent text gets no link, while an empty one is written and linked.
      if (!*texts[t]) continue;
      PayloadFragment text{m};
      SerializeStringAsByteArray(**texts[t], &text);
      LinkPointer(m, triple + 8 + 8 * t, text);
    }
    LinkPointer(m, values + 8 + 8 * i, PayloadFragment{m, triple});
  }
  LinkPointer(m, s + 16, PayloadFragment{m, values});
  fragment->offset = s;
}

// Zero is accepted: 0 by 0 passes, -1 by 16 does not.
bool CheckAppIconSize(const AppIconSize& size) { return size.width >= 0 && size.height >= 0; }

bool ReadAppDescriptionRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<AppDescriptionRecord>* owner) {
  auto record = std::make_unique<AppDescriptionRecord>();
  // This is the overload filling a raw record; the owner's previous record lives until the read is
  // over.
  const bool read = ReadAppDescriptionRecord(r, at, record.get());
  *owner = std::move(record);
  return read;
}

}  // namespace ipc::bindings
