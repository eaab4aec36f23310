/*
 * Moves hand-written member kinds between native values and message bytes. A writer allocates the
 * outer block before the blocks it points to, keeps offsets instead of addresses, and passes its
 * own offset to the parent through the fragment, which stays untouched for an absent value. A
 * payload reader follows the pointer field, checks a block before reading from it and stores into
 * `out` last, so a failed read leaves `out` as it was. The font-family map has two readers, one
 * following pointers and one walking the writer's exact block order, so the writer's order is part
 * of the contract.
 */
#include "ipc/bindings/render/record_values.h"

#include <cstring>
#include <iterator>
#include <span>
#include <tuple>

#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

// An array header {8 + width * count, count}; returns its offset.
uint32_t AllocateArray(Message* m, uint32_t width, size_t count) {
  // Dividing the limit, not multiplying the count, keeps the check itself from overflowing;
  // `width` must not be 0. Three 8-byte elements give a size word of 32 and a count word of 3,
  // with element i at `at` + 8 + 8 * i.
  CHECK(count <= (0xFFFFFFF7u - 8) / width) << "array too long for the wire";
  const uint32_t bytes = static_cast<uint32_t>(8 + width * count);
  const uint32_t at = m->Allocate(bytes);
  const uint32_t n = static_cast<uint32_t>(count);
  std::memcpy(m->data() + at, &bytes, 4);
  std::memcpy(m->data() + at + 4, &n, 4);
  return at;
}

// A bit array of the entries' flags.
template <typename Entry>
uint32_t WriteBitArray(Message* m, const std::vector<Entry>& entries) {
  // Rounded up to whole bytes: 10 entries take 8 + 17 / 8 = 10 bytes.
  const uint32_t bytes = static_cast<uint32_t>(8 + (entries.size() + 7) / 8);
  const uint32_t at = m->Allocate(bytes);
  const uint32_t n = static_cast<uint32_t>(entries.size());
  std::memcpy(m->data() + at, &bytes, 4);
  std::memcpy(m->data() + at + 4, &n, 4);
  // Only set flags are written, with an OR, so clear flags and the spare bits of the last byte
  // rely on Allocate giving out zeroed bytes. Entry 9 sets bit 1 of byte 1.
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].flag) m->data()[at + 8 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return at;
}

// The map struct at `field`'s target and its bit array; `*keys` 0 for a null map.
bool ReadFlagMapParts(const PayloadReader& r, uint64_t field, uint32_t key_width, uint64_t* keys,
                      uint64_t* bits, uint32_t* count) {
  uint64_t map = 0;
  *keys = 0;
  if (!r.Target(field, &map)) return false;
  // `*bits` and `*count` are not written for a null map, so callers start them at 0.
  if (map == 0) return true;
  uint32_t key_count = 0, bit_count = 0;
  // The tests stop at the first failure, so a block is checked before anything is read through it.
  // With width 0 the Array call is given no element size, hence the separate test of the size
  // word: 9 entries need at least 8 + 2 = 10. That sum is taken in 64 bits, so a huge count cannot
  // wrap to a small size.
  if (!r.Struct(map, 24) || !r.Target(map + 8, keys) || !r.Target(map + 16, bits) || *keys == 0 || *bits == 0 ||
      !r.Array(*keys, key_width, &key_count) || !r.Array(*bits, 0, &bit_count) || key_count != bit_count ||
      r.Get<uint32_t>(*bits) < 8 + (uint64_t{bit_count} + 7) / 8)
    return false;
  *count = key_count;
  return true;
}

// Checks no bound itself: `i` must be below the count that ReadFlagMapParts accepted. Entry 10 is
// bit 2 of byte 1.
bool Bit(const PayloadReader& r, uint64_t bits, uint32_t i) {
  return (r.Get<uint8_t>(bits + 8 + i / 8) >> (i % 8)) & 1;
}

}  // namespace

// Blocks are allocated as the map struct, the key array, the texts and then the bit array; a text
// and its flag share the same index.
void SerializeTextFlagMap(const TextFlagMap& map, PayloadFragment* fragment) {
  Message* m = fragment->message;
  CHECK(map.size() <= 0x1FFFFFFE) << "text map too long for the wire";
  const uint32_t at = m->Allocate(24);
  InitStructHeader<24>(m->data() + at);
  const uint32_t keys = AllocateArray(m, 8, map.size());
  for (size_t i = 0; i < map.size(); ++i) {
    PayloadFragment text{m};
    SerializeStringAsByteArray(map[i].text, &text);
    LinkPointer(m, static_cast<uint32_t>(keys + 8 + i * 8), text);
  }
  LinkPointer(m, at + 8, PayloadFragment{m, keys});
  LinkPointer(m, at + 16, PayloadFragment{m, WriteBitArray(m, map)});
  fragment->offset = at;
}

// A null map leaves `n` at 0, so `out` loses any old entries. Repeated texts stay separate
// entries.
bool ReadTextFlagMap(const PayloadReader& r, uint64_t field, TextFlagMap* out) {
  uint64_t keys = 0, bits = 0;
  uint32_t n = 0;
  if (!ReadFlagMapParts(r, field, 8, &keys, &bits, &n)) return false;
  TextFlagMap read(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!r.String(keys + 8 + uint64_t{i} * 8, &read[i].text)) return false;
    read[i].flag = Bit(r, bits, i);
  }
  *out = std::move(read);
  return true;
}

// The keys lie in the array itself, 4 bytes each in the host's byte order, so there is nothing to
// link per entry as there is for texts.
void SerializeNumberFlagMap(const NumberFlagMap& map, PayloadFragment* fragment) {
  Message* m = fragment->message;
  CHECK(map.size() <= 0x3FFFFFFD) << "number map too long for the wire";
  const uint32_t at = m->Allocate(24);
  InitStructHeader<24>(m->data() + at);
  const uint32_t keys = AllocateArray(m, 4, map.size());
  for (size_t i = 0; i < map.size(); ++i) std::memcpy(m->data() + keys + 8 + i * 4, &map[i].key, 4);
  LinkPointer(m, at + 8, PayloadFragment{m, keys});
  LinkPointer(m, at + 16, PayloadFragment{m, WriteBitArray(m, map)});
  fragment->offset = at;
}

bool ReadNumberFlagMap(const PayloadReader& r, uint64_t field, NumberFlagMap* out) {
  uint64_t keys = 0, bits = 0;
  uint32_t n = 0;
  if (!ReadFlagMapParts(r, field, 4, &keys, &bits, &n)) return false;
  NumberFlagMap read(n);
  // The index is widened before the multiplication so that the offset cannot wrap at 32 bits. Key
  // 2 is read 16 bytes into the array.
  for (uint32_t i = 0; i < n; ++i) read[i] = {r.Get<int32_t>(keys + 8 + uint64_t{i} * 4), Bit(r, bits, i)};
  *out = std::move(read);
  return true;
}

void SerializeOptString16(const OptString16& text, PayloadFragment* fragment) {
  if (text) SerializeString16(*text, fragment);
}

// The pointer is resolved here only to tell an absent text from a present one; String16 then takes
// the field, not `holder`.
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
  // An absent list writes no block, while a present empty one still writes an 8-byte header with
  // count 0, which lets the reader tell the two apart.
  if (!list) return;
  Message* m = fragment->message;
  const uint32_t at = AllocateArray(m, 2, list->size());
  // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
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

namespace {

// A map struct at `map`; a claiming reader holds it to the validator's exact {24, 0} header.
bool MapStruct(const PayloadReader& r, uint64_t map) {
  // Struct has to come first: the two header words are read only once it has accepted the block.
  return r.Struct(map, 24) && (!r.claims() || (r.Get<uint32_t>(map) == 24 && r.Get<uint32_t>(map + 4) == 0));
}

// Element `i` of a pointer array at `array`: a claiming reader refuses a null one, as the map's
// validator does.
bool ElementPresent(const PayloadReader& r, uint64_t array, uint32_t i) {
  return !r.claims() || r.Get<uint64_t>(array + 8 + uint64_t{i} * 8) != 0;
}

// The map struct over `count` {script, family} pairs in their order: the key array (an array of
// pointers to the scripts' byte arrays, each written after it), then the value array.
template <typename Pairs>
void SerializeFontFamilyPairs(const Pairs& pairs, size_t count, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t s = m->Allocate(24);
  InitStructHeader<24>(m->data() + s);
  CHECK_LE(count, size_t{0x1FFFFFFE}) << "string array too long for a message";
  const uint32_t keys = AllocateArray(m, 8, count);
  // `pairs` needs only iteration, so the index is kept by hand. `count` must equal the number of
  // entries, because it sizes both arrays and an extra entry would be linked past their end.
  size_t i = 0;
  for (const auto& entry : pairs) {
    PayloadFragment f{m};
    SerializeStringAsByteArray(entry.first, &f);
    LinkPointer(m, static_cast<uint32_t>(keys + 8 + i++ * 8), f);
  }
  LinkPointer(m, s + 8, PayloadFragment{m, keys});
  // Allocated only after the last key text, because ReadFontFamilyMapWireRun expects the value
  // array there.
  const uint32_t values = AllocateArray(m, 8, count);
  i = 0;
  for (const auto& entry : pairs) {
    PayloadFragment f{m};
    SerializeString16(entry.second, &f);
    LinkPointer(m, static_cast<uint32_t>(values + 8 + i++ * 8), f);
  }
  LinkPointer(m, s + 16, PayloadFragment{m, values});
  fragment->offset = s;
}

}  // namespace

// A present but empty map still gets its struct and two arrays of count 0, unlike an absent one.
void SerializeFontFamilyMapWire(const FontFamilyMapWire& map, PayloadFragment* fragment) {
  if (map) SerializeFontFamilyPairs(*map, map->size(), fragment);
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
  if (!MapStruct(r, map) || !DeserializeStringArray(r, map + 8, &keys)) return false;
  if (!r.Target(map + 16, &values) || values == 0 || !r.Array(values, 8, &count)) return false;
  // Keys and values pair by index, and the loop below takes keys[i] for each value, so a larger
  // value count would run past `keys`.
  if (count != keys.size()) return false;
  std::vector<std::pair<std::string, std::u16string>> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].first = std::move(keys[i]);
    if (!ElementPresent(r, values, i) || !r.String16(values + 8 + uint64_t{i} * 8, &entries[i].second)) return false;
  }
  *out = std::move(entries);
  return true;
}

// Calls on `run` must follow the writer's order: struct, key array, the keys' bytes, value array,
// then struct and units for each value in turn. Moving a call, or changing the writer alone, makes
// this reader refuse what the writer produces.
bool ReadFontFamilyMapWireRun(InOrderRun& run, uint64_t field, FontFamilyMapWire* out) {
  if (run.IsNull(field)) {
    out->reset();
    return true;
  }
  uint64_t map = 0, keys = 0, values = 0;
  uint32_t count = 0, value_count = 0;
  // The exact {24, 0} header is required here unconditionally, while MapStruct asks it only of a
  // claiming reader.
  if (!run.Struct(field, 24, &map) || run.Get<uint32_t>(map) != 24 || run.Get<uint32_t>(map + 4) != 0 ||
      !run.Array(map + 8, 8, &keys, &count)) {
    return false;
  }
  std::vector<std::pair<std::string, std::u16string>> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    const char* bytes = nullptr;
    uint32_t n = 0;
    bool readable = false;
    if (!run.Bytes(keys + 8 + uint64_t{i} * 8, &bytes, &n, &readable)) return false;
    entries[i].first.assign(bytes, n);
  }
  // Compared before the loop because `entries` was sized by the key count.
  if (!run.Array(map + 16, 8, &values, &value_count) || value_count != count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t holder = 0, units = 0;
    uint32_t n = 0;
    // A text takes two blocks: a 16-byte struct, and the array of 2-byte units that its pointer at
    // +8 leads to.
    if (!run.Struct(values + 8 + uint64_t{i} * 8, 16, &holder) || !run.Array(holder + 8, 2, &units, &n)) return false;
    entries[i].second.resize(n);
    if (n) std::memcpy(entries[i].second.data(), run.data() + units + 8, size_t{n} * 2);
  }
  *out = std::move(entries);
  return true;
}

// Returns the array's offset, which the fragment also receives, or -1 for an absent list. A
// present empty list returns a real offset.
int64_t SerializeOptRectList(const OptRectList& list, PayloadFragment* fragment) {
  if (!list) return -1;
  Message* m = fragment->message;
  const uint32_t array = AllocateArray(m, 8, list->size());
  // Two rects give a 24-byte array with pointer slots at +8 and +16. Each struct is 8 header bytes
  // plus four 32-bit values, whose order must match the offsets ReadOptRectList uses.
  for (size_t i = 0; i < list->size(); ++i) {
    const uint32_t s = m->Allocate(24);
    InitStructHeader<24>(m->data() + s);
    const RectValue& rect = (*list)[i];
    const int32_t values[4] = {rect.x, rect.y, rect.width, rect.height};
    std::memcpy(m->data() + s + 8, values, 16);
    LinkOffset(m, static_cast<uint32_t>(array + 8 + i * 8), s);
  }
  fragment->offset = array;
  return array;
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
    // Target succeeds on a null pointer and gives 0, so null needs its own test before `s` is used
    // as an offset.
    if (!r.Target(array + 8 + uint64_t{i} * 8, &s) || s == 0 || !r.Struct(s, 24)) return false;
    rects[i] = {r.Get<int32_t>(s + 8), r.Get<int32_t>(s + 12), r.Get<int32_t>(s + 16),
                r.Get<int32_t>(s + 20)};
  }
  *out = std::move(rects);
  return true;
}

// No count goes before the values, so ReadPickle depends on the same fixed number and order.
void WritePickle(const PickledFormRecord& record, base::Pickle* pickle) {
  for (int32_t value : record.values) pickle->WriteInt32(value);
}

// Fills a local record, so a pickle that ends after three values leaves `out` unchanged.
bool ReadPickle(base::PickleIterator* it, PickledFormRecord* out) {
  PickledFormRecord read;
  for (int32_t& value : read.values) {
    if (!it->ReadInt32(&value)) return false;
  }
  *out = read;
  return true;
}

uint32_t SerializePickledRecord(const PickledFormRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateBlock(m, 16);
  fragment->offset = at;
  const uint32_t array = AllocateElementArray(m, sizeof(record.values), 1);
  // The five values are 20 bytes, copied as they lie in memory to just behind the array's 8-byte
  // header.
  std::memcpy(m->data() + array + 8, record.values, sizeof(record.values));
  LinkOffset(m, at + 8, array);
  return at;
}

bool ReadPickledRecordField(const PayloadReader& r, uint64_t field, PickledFormRecord* out) {
  uint64_t at = 0;
  std::span<const uint8_t> payload;
  // A payload longer than 20 bytes is accepted and its tail ignored; a shorter one is refused
  // before the copy, which would otherwise read past it.
  if (!r.Target(field, &at) || at == 0 || !PickledPayload(r, at, &payload) ||
      payload.size() < sizeof(out->values)) {
    return false;
  }
  std::memcpy(out->values, payload.data(), sizeof(out->values));
  return true;
}

void WritePickle(const PickledText& value, base::Pickle* pickle) { pickle->WriteString(value.text); }

// Reads straight into `out` without a local copy, so what the text holds after a failure is up to
// ReadString.
bool ReadPickle(base::PickleIterator* it, PickledText* out) { return it->ReadString(&out->text); }

// Native 3 travels as 2. The fallback is not distinguishable on the wire: native 7 travels as 0
// and is read back as 1.
uint32_t FourStateKindToWire(int32_t native) {
  if (native < 1 || native > 4) {
    base::ReportNotReached();
    return 0;
  }
  return static_cast<uint32_t>(native - 1);
}

bool FourStateKindFromWire(uint32_t wire, int32_t* out) {
  // `wire` is unsigned, so this one bound covers every bad value, and testing before the addition
  // keeps the result within 1 to 4.
  if (wire > 3) return false;
  *out = static_cast<int32_t>(wire) + 1;
  return true;
}

}  // namespace ipc::bindings
