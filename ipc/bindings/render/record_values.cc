#include "ipc/bindings/render/record_values.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

// An array header {8 + width * count, count}; returns its offset.
uint32_t AllocateArray(Message* m, uint32_t width, size_t count) {
  CHECK(count <= (0xFFFFFFF7u - 8) / width) << "array too long for the wire";
  const uint32_t bytes = static_cast<uint32_t>(8 + width * count);
  const uint32_t at = m->Allocate(bytes);
  const uint32_t n = static_cast<uint32_t>(count);
  std::memcpy(m->data() + at, &bytes, 4);
  std::memcpy(m->data() + at + 4, &n, 4);
  return at;
}

}  // namespace

void SerializeOptString16(const OptString16& text, PayloadFragment* fragment) {
  if (text) SerializeString16(*text, fragment);
}

bool ReadOptString16(const PayloadReader& r, uint64_t field, OptString16* out) {
  uint64_t holder = 0;
  if (!r.Target(field, &holder)) return false;
  if (holder == 0) {
    out->reset();
    return true;
  }
  std::u16string text;
  if (!r.String16(field, &text)) return false;
  *out = std::move(text);
  return true;
}

void SerializeOptU16List(const OptU16List& list, PayloadFragment* fragment) {
  if (!list) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateArray(m, 2, list->size());
  if (!list->empty()) std::memcpy(m->data() + at + 8, list->data(), list->size() * 2);
  fragment->offset = at;
}

bool ReadOptU16List(const PayloadReader& r, uint64_t field, OptU16List* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->reset();
    return true;
  }
  if (!r.Array(array, 2, &n)) return false;
  std::vector<uint16_t> values(n);
  for (uint32_t i = 0; i < n; ++i) values[i] = r.Get<uint16_t>(array + 8 + uint64_t{i} * 2);
  *out = std::move(values);
  return true;
}

void SerializeFontFamilyMapWire(const FontFamilyMapWire& map, PayloadFragment* fragment) {
  if (!map) return;
  Message* m = fragment->message;
  const uint32_t s = m->Allocate(24);
  InitStructHeader<24>(m->data() + s);
  std::vector<std::string> keys;
  keys.reserve(map->size());
  for (const auto& entry : *map) keys.push_back(entry.first);
  {
    PayloadFragment f{m};
    SerializeStringArray(keys, &f);
    LinkPointer(m, s + 8, f);
  }
  const uint32_t values = AllocateArray(m, 8, map->size());
  for (size_t i = 0; i < map->size(); ++i) {
    PayloadFragment f{m};
    SerializeString16((*map)[i].second, &f);
    LinkPointer(m, static_cast<uint32_t>(values + 8 + i * 8), f);
  }
  LinkPointer(m, s + 16, PayloadFragment{m, values});
  fragment->offset = s;
}

bool ReadFontFamilyMapWire(const PayloadReader& r, uint64_t field, FontFamilyMapWire* out) {
  uint64_t map = 0, values = 0;
  uint32_t count = 0;
  if (!r.Target(field, &map)) return false;
  if (map == 0) {
    out->reset();
    return true;
  }
  std::vector<std::string> keys;
  if (!r.Struct(map, 24) || !DeserializeStringArray(r, map + 8, &keys)) return false;
  if (!r.Target(map + 16, &values) || values == 0 || !r.Array(values, 8, &count)) return false;
  if (count != keys.size()) return false;
  std::vector<std::pair<std::string, std::u16string>> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].first = std::move(keys[i]);
    if (!r.String16(values + 8 + uint64_t{i} * 8, &entries[i].second)) return false;
  }
  *out = std::move(entries);
  return true;
}

void SerializeOptRectList(const OptRectList& list, PayloadFragment* fragment) {
  if (!list) return;
  Message* m = fragment->message;
  const uint32_t array = AllocateArray(m, 8, list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    const uint32_t s = m->Allocate(24);
    InitStructHeader<24>(m->data() + s);
    const RectValue& rect = (*list)[i];
    const int32_t values[4] = {rect.x, rect.y, rect.width, rect.height};
    std::memcpy(m->data() + s + 8, values, 16);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), PayloadFragment{m, s});
  }
  fragment->offset = array;
}

bool ReadOptRectList(const PayloadReader& r, uint64_t field, OptRectList* out) {
  uint64_t array = 0;
  uint32_t n = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->reset();
    return true;
  }
  if (!r.Array(array, 8, &n)) return false;
  std::vector<RectValue> rects(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t s = 0;
    if (!r.Target(array + 8 + uint64_t{i} * 8, &s) || s == 0 || !r.Struct(s, 24)) return false;
    rects[i] = {r.Get<int32_t>(s + 8), r.Get<int32_t>(s + 12), r.Get<int32_t>(s + 16),
                r.Get<int32_t>(s + 20)};
  }
  *out = std::move(rects);
  return true;
}

void WritePickle(const PickledFormRecord& record, base::Pickle* pickle) {
  for (int32_t value : record.values) pickle->WriteInt32(value);
}

bool ReadPickle(base::PickleIterator* it, PickledFormRecord* out) {
  PickledFormRecord read;
  for (int32_t& value : read.values) {
    if (!it->ReadInt32(&value)) return false;
  }
  *out = read;
  return true;
}

void WritePickle(const PickledText& value, base::Pickle* pickle) { pickle->WriteString(value.text); }

bool ReadPickle(base::PickleIterator* it, PickledText* out) { return it->ReadString(&out->text); }

}  // namespace ipc::bindings
