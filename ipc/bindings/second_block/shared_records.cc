/*
 * Writes the block's shared records into a message payload and reads some of them back. A writer
 * allocates its own struct or array first, appends nested values behind it, links them from 8-byte
 * pointer fields and reports the block through the fragment's offset; an empty owner or disengaged
 * optional returns before allocating and leaves the offset alone. Readers check a struct's bounds
 * before fetching its fields, and those that take an owner build the record through
 * ReadIntoNewRecord. A writer and its reader share nothing but offsets and bit positions, so a
 * layout change has to be made on both sides.
 */
#include "ipc/bindings/second_block/shared_records.h"

#include <cstring>

#include "base/logging.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "ipc/bindings/second_block/record_support.h"

namespace ipc::bindings {
namespace {

using second_block::LinkText;
using second_block::NewStruct;
using second_block::ReadIntoNewRecord;

// The cast to unsigned comes first, so bytes from 0x80 up compare as 128 to 255 instead of as
// negative chars, and they pass through unchanged. 'A' (65) becomes 97, while '[' (91) stays 91.
uint8_t Fold(char c) {
  const auto u = static_cast<uint8_t>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<uint8_t>(u + ('a' - 'A')) : u;
}

}  // namespace

bool StringLessIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = Fold(a[i]), y = Fold(b[i]);
    // The first differing folded byte decides: for "Ab" and "aC" the first bytes are equal, then
    // 98 < 99 gives true.
    if (x != y) return x < y;
  }
  // With a shared prefix the shorter string is less, so "Host" sorts before "hosts". Equal lengths
  // give false in both directions, which is how SortKeepingFirstOfEqualKeys recognises "Host" and
  // "HOST" as one key.
  return a.size() < b.size();
}

// Everything is read into locals and `*map` is replaced in the last step, so a failure at any
// point leaves the caller's map as it was.
bool ReadCaseInsensitiveTextMap(const PayloadReader& r, uint64_t field, CaseInsensitiveTextMap* map) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) return true;
  if (!r.Struct(at, 24)) return false;
  std::vector<std::string> keys, values;
  if (!DeserializeStringArray(r, at + 8, &keys) || !DeserializeStringArray(r, at + 16, &values)) return false;
  // The loop below indexes both arrays with one counter, so unequal counts must be refused before
  // it; 3 keys with 2 values would run past the end of the values.
  if (keys.size() != values.size()) return false;
  CaseInsensitiveTextMap pairs;
  pairs.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) pairs.emplace_back(std::move(keys[i]), std::move(values[i]));
  // The sort is stable, so keys that differ only in case stay in wire order and the earlier one
  // survives: {"B": 1, "a": 2, "b": 3} becomes {"a": 2, "B": 1}.
  SortKeepingFirstOfEqualKeys(&pairs, [](const std::string& a, const std::string& b) {
    return StringLessIgnoringAsciiCase(a, b);
  });
  *map = std::move(pairs);
  return true;
}

// Keys and values travel as two parallel arrays, entry i of one belonging to entry i of the other.
// The pairs go out in the vector's order, with no sorting and no search for duplicates, so the
// map's sorted and unique form is the caller's to keep.
void SerializeCaseInsensitiveTextMap(const CaseInsensitiveTextMap& map, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  std::vector<std::string> keys, values;
  for (const auto& [key, value] : map) {
    keys.push_back(key);
    values.push_back(value);
  }
  PayloadFragment k{m}, v{m};
  SerializeStringArray(keys, &k);
  LinkPointer(m, at + 8, k);
  SerializeStringArray(values, &v);
  LinkPointer(m, at + 16, v);
  fragment->offset = at;
}

void InitNamedFlagsRecord(NamedFlagsRecord* record) { *record = NamedFlagsRecord{}; }

void MakeNamedFlagsRecord(NamedFlagsRecord* record, const std::string& name, int32_t first, int32_t second,
                          int32_t third, bool a, bool b, bool c, int32_t fourth) {
  *record = NamedFlagsRecord{name, first, second, third, a, b, c, fourth};
}

void SerializeNamedFlagsRecord(NamedFlagsRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 40);
  LinkText(m, at + 8, record.name);
  std::memcpy(m->data() + at + 16, &record.first, 4);
  std::memcpy(m->data() + at + 20, &record.second, 4);
  std::memcpy(m->data() + at + 24, &record.third, 4);
  // Three flags share one byte, and ReadNamedFlagsRecord masks the same positions: a and c set
  // with b clear give 1 | 4 = 5.
  m->data()[at + 28] = static_cast<uint8_t>((record.a ? 1 : 0) | (record.b ? 2 : 0) | (record.c ? 4 : 0));
  std::memcpy(m->data() + at + 32, &record.fourth, 4);
  fragment->offset = at;
}

void SerializeNamedFlagsRecord(const std::unique_ptr<NamedFlagsRecord>& record, PayloadFragment* fragment) {
  if (record) SerializeNamedFlagsRecord(*record, fragment);
}

// Fields are decoded straight into the new record, so when the size check or the name fails, the
// numbers and flags keep the values the record was created with.
bool ReadNamedFlagsRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<NamedFlagsRecord>* owner) {
  return ReadIntoNewRecord(owner, [&](NamedFlagsRecord* out) {
    if (!r.Struct(at, 40) || !r.String(at + 8, &out->name)) return false;
    out->first = r.Get<int32_t>(at + 16);
    out->second = r.Get<int32_t>(at + 20);
    out->third = r.Get<int32_t>(at + 24);
    // The masks yield 0, 1, 2 or 4 and the conversion to bool turns a non-zero result into true;
    // bits above bit 2 are ignored.
    const uint8_t bits = r.Get<uint8_t>(at + 28);
    out->a = bits & 1;
    out->b = bits & 2;
    out->c = bits & 4;
    out->fourth = r.Get<int32_t>(at + 32);
    return true;
  });
}

// A zero token is written like any other but refused by ReadWrappedToken, so only a non-zero token
// survives the round trip.
void SerializeWrappedToken(const Token& token, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 16);
  PayloadFragment t{m};
  SerializeToken(token, &t);
  LinkPointer(m, at + 8, t);
  fragment->offset = at;
}

bool ReadWrappedToken(const PayloadReader& r, uint64_t at, Token* out) {
  uint64_t inner = 0;
  Token token;
  // The order matters: the struct's bounds are checked before its pointer is fetched, and the
  // pointer is tested for null before the token is read there. `*out` is assigned once all the
  // tests have passed.
  if (!r.Struct(at, 16) || !r.Target(at + 8, &inner) || inner == 0 || !ReadTokenStruct(r, inner, &token) ||
      IsZeroToken(token))
    return false;
  *out = token;
  return true;
}

void SerializeUint32Array(const std::vector<uint32_t>& values, PayloadFragment* fragment) {
  // Keeps 8 + 4n within 32 bits: n = 0x3ffffffd gives 0xfffffffc, while one more value would wrap
  // the byte size to 0.
  CHECK(values.size() <= 0x3ffffffd) << "too many 32-bit values for one array";
  Message* m = fragment->message;
  const uint32_t bytes = static_cast<uint32_t>(8 + 4 * values.size());
  const uint32_t at = m->Allocate(bytes);
  // The byte size counts the 8-byte header itself, so three values give {20, 3}.
  const uint32_t header[2] = {bytes, static_cast<uint32_t>(values.size())};
  std::memcpy(m->data() + at, header, 8);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(m->data() + at + 8, values.data(), 4 * values.size());
  fragment->offset = at;
}

// Nested values land behind the 72-byte struct in the order they are serialized: origin, both
// texts, declarations, frame policy, values. The plain numbers and flags go into the struct
// itself.
void SerializeFrameOriginPolicyRecord(const std::unique_ptr<FrameOriginPolicyRecord>& record,
                                      PayloadFragment* fragment) {
  if (!record) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 72);
  {
    PayloadFragment f{m};
    WriteOriginStruct(record->origin, &f);
    LinkPointer(m, at + 8, f);
  }
  LinkText(m, at + 16, record->first_text);
  LinkText(m, at + 24, record->second_text);
  {
    // All declarations are converted before anything is allocated for them, so the count can be
    // checked and the pointer array sized before the first element is serialized.
    std::vector<PolicyDeclarationWire> wires;
    for (const auto& d : record->declarations) wires.push_back(render_common::PolicyDeclarationToWire(d));
    // At the limit the byte size is 8 + 8 * 0x1ffffffe = 0xfffffff8; one more declaration would
    // wrap it to 0.
    CHECK(wires.size() <= 0x1ffffffe) << "too many policy declarations for one array";
    const uint32_t array = m->Allocate(static_cast<uint32_t>(8 + 8 * wires.size()));
    const uint32_t header[2] = {static_cast<uint32_t>(8 + 8 * wires.size()), static_cast<uint32_t>(wires.size())};
    std::memcpy(m->data() + array, header, 8);
    for (size_t i = 0; i < wires.size(); ++i) {
      PayloadFragment f{m};
      SerializePolicyDeclarationWire(wires[i], &f);
      // The pointer of declaration i sits past the header at array + 8 + 8 * i, so the third one
      // is linked from array + 24.
      LinkPointer(m, static_cast<uint32_t>(array + 8 + 8 * i), f);
    }
    // This array was allocated here and not by a serializer, so there is a bare offset to link
    // instead of a fragment.
    LinkOffset(m, at + 32, array);
  }
  std::memcpy(m->data() + at + 40, &record->first, 4);
  std::memcpy(m->data() + at + 44, &record->second, 4);
  {
    PayloadFragment f{m};
    render_common::SerializeFramePolicyRecordStruct(record->policy, &f);
    LinkPointer(m, at + 48, f);
  }
  {
    PayloadFragment f{m};
    SerializeUint32Array(record->values, &f);
    LinkPointer(m, at + 56, f);
  }
  uint8_t bits = 0;
  // flags[i] becomes bit i: {true, false, true, true} gives 1 + 4 + 8 = 13.
  for (int i = 0; i < 4; ++i) bits |= record->flags[i] ? (1u << i) : 0u;
  m->data()[at + 64] = bits;
  fragment->offset = at;
}

// The URL is serialized and linked without a validity test, unlike in SerializeImageSizesRecord,
// which leaves the pointer unset for an invalid URL.
void SerializeUrlIntRecord(const std::unique_ptr<UrlIntRecord>& record, PayloadFragment* fragment) {
  if (!record) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  PayloadFragment url{m};
  SerializeUrlStruct(record->url, &url);
  LinkPointer(m, at + 8, url);
  std::memcpy(m->data() + at + 16, &record->value, 4);
  fragment->offset = at;
}

void SerializeTextNumberPair(const std::optional<TextNumberPair>& pair, PayloadFragment* fragment) {
  // An engaged pair with empty text and zero numbers still gets a struct, so it stays distinct
  // from a disengaged one.
  if (!pair) return;
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  LinkText(m, at + 8, pair->text);
  std::memcpy(m->data() + at + 16, &pair->first, 4);
  std::memcpy(m->data() + at + 20, &pair->second, 4);
  fragment->offset = at;
}

void SerializeTextGroupRecord(const TextGroupRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 56);
  // The three texts fill the pointer fields at +8, +16 and +24.
  for (int i = 0; i < 3; ++i) {
    PayloadFragment f{m};
    SerializeTextStruct(record.texts[i], &f);
    LinkPointer(m, static_cast<uint32_t>(at + 8 + 8 * i), f);
  }
  std::memcpy(m->data() + at + 32, &record.first, 8);
  std::memcpy(m->data() + at + 40, &record.second, 8);
  // An engaged but empty string still gets its text struct; only a disengaged one leaves the field
  // unlinked.
  if (record.last) {
    PayloadFragment f{m};
    SerializeTextStruct(*record.last, &f);
    LinkPointer(m, at + 48, f);
  }
  fragment->offset = at;
}

void SerializeTextGroupArray(const std::vector<std::unique_ptr<TextGroupRecord>>& records, PayloadFragment* fragment) {
  CHECK(records.size() <= 0x1ffffffe) << "too many records for one array";
  Message* m = fragment->message;
  const uint32_t bytes = static_cast<uint32_t>(8 + 8 * records.size());
  const uint32_t array = m->Allocate(bytes);
  const uint32_t header[2] = {bytes, static_cast<uint32_t>(records.size())};
  std::memcpy(m->data() + array, header, 8);
  for (size_t i = 0; i < records.size(); ++i) {
    // A null owner skips its slot but still counts in the header, so later records keep their
    // index: {A, null, C} gives a count of 3 with C linked from array + 24.
    if (!records[i]) continue;
    PayloadFragment f{m};
    SerializeTextGroupRecord(*records[i], &f);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + 8 * i), f);
  }
  fragment->offset = array;
}

// An empty list still gets an array of 8 header bytes and a link, so it is not written as null.
void SerializeTextGroupListPair(const TextGroupListPair& pair, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 24);
  PayloadFragment first{m}, second{m};
  SerializeTextGroupArray(pair.first, &first);
  LinkPointer(m, at + 8, first);
  SerializeTextGroupArray(pair.second, &second);
  LinkPointer(m, at + 16, second);
  fragment->offset = at;
}

void SerializeUnionArray(const std::vector<base::VariantValue>& values, PayloadFragment* fragment) {
  // Elements are 16 bytes wide, hence a lower limit than for pointer arrays: 8 + 16 * 0xfffffff =
  // 0xfffffff8 fits 32 bits, one more does not.
  CHECK(values.size() <= 0xfffffff) << "too many unions for one array";
  Message* m = fragment->message;
  const uint32_t bytes = static_cast<uint32_t>(8 + 16 * values.size());
  const uint32_t array = m->Allocate(bytes);
  const uint32_t header[2] = {bytes, static_cast<uint32_t>(values.size())};
  std::memcpy(m->data() + array, header, 8);
  for (size_t i = 0; i < values.size(); ++i) {
    // The fragment starts with an offset inside the array, and the `true` below asks for inline
    // writing, so the value fills its slot instead of a new block. Slot 2 begins at array + 40.
    PayloadFragment f{m, static_cast<int64_t>(array + 8 + 16 * i)};
    WriteUnionValue(values[i], &f, true);
  }
  fragment->offset = array;
}

void SerializeUnionListRecord(const UnionListRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 32);
  PayloadFragment values{m};
  SerializeUnionArray(record.values, &values);
  LinkPointer(m, at + 8, values);
  std::memcpy(m->data() + at + 16, &record.number, 8);
  m->data()[at + 24] = static_cast<uint8_t>((record.first ? 1 : 0) | (record.second ? 2 : 0));
  fragment->offset = at;
}

void ReleaseSharedRequestBody(SharedRequestBody* body) {
  // fetch_sub returns the count from before the decrement, so 1 means this was the last reference.
  // The acquire-release order makes other holders' earlier writes to the body visible before it is
  // deleted.
  if (body != nullptr && body->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete body;
}

RequestDescription::~RequestDescription() {
  // Reverse member order; the shared body loses this description's reference.
  options.reset();
  devtools_id.reset();
  integrity.reset();
  referrer.reset();
  redirects.clear();
  initiator.reset();
  // The exchange nulls the member before the release, so the object never holds a pointer to a
  // body that may already be freed.
  ReleaseSharedRequestBody(std::exchange(body, nullptr));
  credentials.reset();
  headers.clear();
}

// Assignment is deleted for this type, so the reset destroys and rebuilds the object in place.
// `record` must point to a live object: the destructor releases its body reference and frees its
// members, which would act on garbage in raw storage.
void InitRequestDescription(RequestDescription* record) {
  record->~RequestDescription();
  new (record) RequestDescription();
}

bool ReadImageSizesRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ImageSizesRecord>* owner) {
  return ReadIntoNewRecord(owner, [&](ImageSizesRecord* out) {
    if (!r.Struct(at, 32)) return false;
    uint64_t url = 0;
    if (!r.Target(at + 8, &url) || (url != 0 && !ReadUrlStruct(r, url, &out->url))) return false;
    out->value = r.Get<uint32_t>(at + 16);
    // The sizes are read before the flag, so a failure here leaves a record whose URL and value
    // are set and whose flag is still as created.
    if (!ReadSizeArray(r, at + 24, &out->sizes)) return false;
    out->flag = r.Get<uint8_t>(at + 20) & 1;
    return true;
  });
}

bool ReadSizeArray(const PayloadReader& r, uint64_t field, std::vector<std::pair<int32_t, int32_t>>* out) {
  return ReadArraySlots(r, field, out, [](const PayloadReader& reader, uint64_t slot, std::pair<int32_t, int32_t>* size) {
    uint64_t at = 0;
    if (!reader.Target(slot, &at) || at == 0 || !reader.Struct(at, 16)) return false;
    *size = {reader.Get<int32_t>(at + 8), reader.Get<int32_t>(at + 12)};
    // The pair is stored before its signs are tested, so `size` is not untouched after a false
    // result. Zero is accepted for either side.
    return size->first >= 0 && size->second >= 0;
  });
}

void SerializeImageSizesRecord(const ImageSizesRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 32);
  // The pointer stays unlinked for an invalid URL, and ReadImageSizesRecord accepts a null one.
  if (record.url.is_valid()) {
    PayloadFragment f{m};
    SerializeUrlStruct(record.url, &f);
    LinkPointer(m, at + 8, f);
  }
  std::memcpy(m->data() + at + 16, &record.value, 4);
  m->data()[at + 20] = record.flag ? 1 : 0;
  const uint32_t array = m->Allocate(static_cast<uint32_t>(8 + 8 * record.sizes.size()));
  const uint32_t header[2] = {static_cast<uint32_t>(8 + 8 * record.sizes.size()),
                              static_cast<uint32_t>(record.sizes.size())};
  std::memcpy(m->data() + array, header, 8);
  for (size_t i = 0; i < record.sizes.size(); ++i) {
    // Each size becomes its own 16-byte struct behind the array, so the array holds pointers and
    // not the numbers themselves.
    const uint32_t size = NewStruct(m, 16);
    std::memcpy(m->data() + size + 8, &record.sizes[i].first, 4);
    std::memcpy(m->data() + size + 12, &record.sizes[i].second, 4);
    LinkOffset(m, static_cast<uint32_t>(array + 8 + 8 * i), size);
  }
  LinkOffset(m, at + 24, array);
  fragment->offset = at;
}

bool ReadImageSizesList(const PayloadReader& r, uint64_t field,
                        std::vector<std::unique_ptr<ImageSizesRecord>>* out) {
  // The first callback reads a non-null element into its slot; the second empties the slot for a
  // null one.
  return ReadPointerArrayInto(
      r, field, out,
      [](const PayloadReader& reader, uint64_t at, std::unique_ptr<ImageSizesRecord>* slot) {
        return ReadImageSizesRecord(reader, at, slot);
      },
      [](std::unique_ptr<ImageSizesRecord>* slot) { slot->reset(); });
}

// `field` is the message offset of a pointer field, so the struct around it must already be
// allocated. The link is made last, once the records are written.
void WriteImageSizesList(const std::vector<std::unique_ptr<ImageSizesRecord>>& list, Message* m, uint32_t field) {
  const uint32_t array = m->Allocate(static_cast<uint32_t>(8 + 8 * list.size()));
  const uint32_t header[2] = {static_cast<uint32_t>(8 + 8 * list.size()), static_cast<uint32_t>(list.size())};
  std::memcpy(m->data() + array, header, 8);
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i]) continue;
    PayloadFragment f{m};
    SerializeImageSizesRecord(*list[i], &f);
    LinkPointer(m, static_cast<uint32_t>(array + 8 + 8 * i), f);
  }
  LinkOffset(m, field, array);
}

void SerializeUnionHolder(const UnionValue& value, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = second_block::NewStruct(m, 24);
  // The offset points into the struct just made: 8 header bytes plus the 16 of an inline union
  // fill its 24 bytes.
  PayloadFragment inline_union{m, at + 8};
  WriteUnionValue(value, &inline_union, true);
  fragment->offset = at;
}

}  // namespace ipc::bindings
