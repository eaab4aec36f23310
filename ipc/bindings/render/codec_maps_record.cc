#include "ipc/bindings/render/codec_maps_record.h"

#include <cstring>
#include <span>

#include "base/logging.h"
#include "base/pickle.h"
#include "ipc/bindings/render/media_records.h"
#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/runtime/response_records.h"

namespace ipc::bindings::render {
namespace {

constexpr size_t kMaxMapEntries = 0x3ffffffd;

uint32_t WriteMapStruct(Message* m) { return AllocateBlock(m, 24); }

void WriteCodecCounts(const SortedIntMap<uint32_t>& map, Message* m, uint32_t field) {
  CHECK_LE(map.size(), kMaxMapEntries) << "too many codec counts for the wire";
  const uint32_t s = WriteMapStruct(m);
  const uint32_t keys = AllocateElementArray(m, map.size(), 4);
  for (size_t i = 0; i < map.size(); ++i) {
    WriteNativeEnumField(static_cast<int32_t>(map[i].first), m, keys + 8 + static_cast<uint32_t>(i) * 4);
  }
  LinkPointer(m, s + 8, PayloadFragment{m, keys});
  const uint32_t values = AllocateElementArray(m, map.size(), 4);
  for (size_t i = 0; i < map.size(); ++i) {
    std::memcpy(m->data() + values + 8 + i * 4, &map[i].second, 4);
  }
  LinkPointer(m, s + 16, PayloadFragment{m, values});
  LinkPointer(m, field, PayloadFragment{m, s});
}

void WriteBoxedValueMap(const SortedIntMap<int32_t>& map, Message* m, uint32_t field) {
  CHECK_LE(map.size(), kMaxMapEntries) << "too many map keys for the wire";
  // The values are boxes {16, 0; +8 i32}; AllocateElementArray ends the process above 0x1ffffffe
  // pointers.
  SortedIntMap<int32_t> entries = map;
  PayloadFragment fragment{m};
  SerializeInt32KeyedMap(entries, &fragment, [](int32_t value, PayloadFragment* box) {
    box->offset = AllocateBlock(box->message, 16);
    std::memcpy(box->message->data() + box->offset + 8, &value, 4);
  });
  LinkPointer(m, field, fragment);
}

// The map struct behind `field`: its key and value arrays with their (equal) count. A null
// pointer is an empty map.
bool MapArrays(const PayloadReader& r, uint64_t field, uint32_t key_width, uint32_t value_width,
               uint64_t* keys, uint64_t* values, uint32_t* count) {
  uint64_t map = 0;
  *count = 0;
  if (!r.Target(field, &map)) return false;
  if (map == 0) return true;
  uint32_t key_count = 0, value_count = 0;
  if (!r.Struct(map, 24) || !r.Target(map + 8, keys) || *keys == 0 ||
      !r.Array(*keys, key_width, &key_count) || !r.Target(map + 16, values) || *values == 0 ||
      !r.Array(*values, value_width, &value_count) || key_count != value_count) {
    return false;
  }
  *count = key_count;
  return true;
}

bool ReadCodecCounts(const PayloadReader& r, uint64_t field, SortedIntMap<uint32_t>* out) {
  uint64_t keys = 0, values = 0;
  uint32_t count = 0;
  if (!MapArrays(r, field, 4, 4, &keys, &values, &count)) return false;
  std::vector<uint32_t> codecs(count);
  std::vector<int32_t> counts(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> slot(r.message()->data() + keys + 8 + uint64_t{i} * 4, 4);
    base::PickleIterator it(slot, 0);
    if (!ReadPickledVideoCodec(&it, &codecs[i])) return false;
    counts[i] = r.Get<int32_t>(values + 8 + uint64_t{i} * 4);
  }
  FillSortedKeepingFirst(out, codecs, counts);
  return true;
}

bool ReadBoxedValueMap(const PayloadReader& r, uint64_t field, SortedIntMap<int32_t>* out) {
  uint64_t keys = 0, values = 0;
  uint32_t count = 0;
  if (!MapArrays(r, field, 4, 8, &keys, &values, &count)) return false;
  std::vector<int32_t> key_list(count), value_list(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t box = 0;
    if (!r.Target(values + 8 + uint64_t{i} * 8, &box)) return false;
    if (box != 0) {
      if (!r.Struct(box, 16)) return false;
      value_list[i] = r.Get<int32_t>(box + 8);
    }
    key_list[i] = r.Get<int32_t>(keys + 8 + uint64_t{i} * 4);
  }
  FillSortedKeepingFirst(out, key_list, value_list);
  return true;
}

}  // namespace

void WriteCodecMapsRecord(const CodecMapsRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t s = AllocateBlock(m, 48);
  fragment->offset = s;
  uint8_t bits = 0;
  if (record.flag_one) bits |= 1;
  if (record.flag_two) bits |= 2;
  if (record.optional_count) {
    bits |= 4;
    std::memcpy(m->data() + s + 12, &*record.optional_count, 4);
  }
  m->data()[s + 8] = bits;
  WriteCodecCounts(record.codec_counts, m, s + 16);
  WriteBoxedValueMap(record.map_one, m, s + 24);
  WriteBoxedValueMap(record.map_two, m, s + 32);
  WriteBoxedValueMap(record.map_three, m, s + 40);
}

bool ReadCodecMapsRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<CodecMapsRecord>* out) {
  auto record = std::make_unique<CodecMapsRecord>();
  bool ok = r.Struct(at, 48);
  if (ok) {
    const uint8_t bits = r.Get<uint8_t>(at + 8);
    record->flag_one = bits & 1;
    record->flag_two = (bits & 2) != 0;
    ok = ReadCodecCounts(r, at + 16, &record->codec_counts);
    if (ok && (bits & 4)) record->optional_count = r.Get<int32_t>(at + 12);
    ok = ok && ReadBoxedValueMap(r, at + 24, &record->map_one) &&
         ReadBoxedValueMap(r, at + 32, &record->map_two) &&
         ReadBoxedValueMap(r, at + 40, &record->map_three);
  }
  *out = std::move(record);
  return ok;
}

}  // namespace ipc::bindings::render
