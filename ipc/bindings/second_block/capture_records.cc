/*
 * Moves capture formats, event records and capture device descriptions between message payloads
 * and native structs, in read and write pairs that agree on fixed field offsets. The event group
 * records nest: A holds a list of D and an optional B, B an optional C, and C and E hold lists of
 * D as well. A reader checks the struct's size first and then follows its pointer fields by
 * ascending offset; the writers allocate in the same order, which is what a claiming PayloadReader
 * needs. Links, origins and nested optional records are reset before they are filled, so a reused
 * native record does not keep old ones. Many readers fill their output as they go, so after false
 * it may be partly written.
 */
#include "ipc/bindings/second_block/capture_records.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/pickle.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/wire_writing.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "media/ipc/pickled_media_params.h"

namespace ipc::bindings {
namespace {

using devices::NewArray;
using devices::NewStruct;
using devices::LinkOptionalString;
using devices::LinkString;
using devices::PutAt;

bool ReadCaptureRecord(const PayloadReader& r, uint64_t at, CaptureRecord* out) {
  if (!r.Struct(at, 24)) return false;
  // The fields are gathered in a local and handed over only once the format is found valid, so a
  // refused record leaves `out` as it was.
  CaptureRecord format;
  format.width = r.Get<int32_t>(at + 8);
  format.height = r.Get<int32_t>(at + 12);
  format.frame_rate = r.Get<float>(at + 16);
  format.pixel_format = r.Get<int32_t>(at + 20);
  if (!capture::IsValidCaptureFormat(format)) return false;
  *out = format;
  return true;
}

// A text struct at `field` when `at` is not null: a null pointer leaves `out` empty.
bool ReadOptionalTextStruct(const PayloadReader& r, uint64_t field, std::string* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  // Null is success without touching `out`, so the string must be empty on entry;
  // ReadEventTextRecord ensures that by filling a new record.
  return at == 0 || ReadTextStructAt(r, at, out);
}

// There is no test for an empty text: its struct is written and linked all the same, though the
// reader would also accept a null pointer.
void LinkTextStruct(Message* m, uint32_t field, const std::string& text) {
  PayloadFragment fragment{m};
  SerializeTextStruct(text, &fragment);
  LinkPointer(m, field, fragment);
}

// Boxes the number in a 16-byte struct of its own, value at 8, because the record's field is a
// pointer that may be null on the wire.
void LinkInt64Struct(Message* m, uint32_t field, int64_t value) {
  const uint32_t at = NewStruct(m, 16);
  PutAt<int64_t>(m, at + 8, value);
  LinkPointer(m, field, PayloadFragment{m, at});
}

}  // namespace

bool ReadCaptureRecordList(const PayloadReader& r, uint64_t field, std::vector<CaptureRecord>* out) {
  return ReadRecordArrayKeepingNulls(r, field, out, ReadCaptureRecord);
}

// Only ever shrinks: three records cut to 5 stay three, cut to 0 leave an empty list. Records go
// from the back, so those before `new_end` keep their places.
void TruncateCaptureRecordList(std::vector<CaptureRecord>* records, size_t new_end) {
  while (records->size() > new_end) records->pop_back();
}

void SerializeCaptureRecordList(const std::vector<CaptureRecord>& records, PayloadFragment* fragment) {
  Message* m = fragment->message;
  // The array comes before its elements so that its slots point forward. After the 8-byte header
  // each record has one 8-byte slot: the slot of record 2 is at array + 24.
  const uint32_t array = NewArray(m, records.size(), 8);
  fragment->offset = array;
  for (size_t i = 0; i < records.size(); ++i) {
    const uint32_t at = NewStruct(m, 24);
    PutAt<int32_t>(m, at + 8, records[i].width);
    PutAt<int32_t>(m, at + 12, records[i].height);
    PutAt<float>(m, at + 16, records[i].frame_rate);
    PutAt<int32_t>(m, at + 20, records[i].pixel_format);
    LinkPointer(m, array + 8 + i * 8, PayloadFragment{m, at});
  }
}

bool ReadEventTextRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<EventTextRecord>* out) {
  auto record = std::make_unique<EventTextRecord>();
  // The record is installed before the first check, so after a failed read the caller holds a
  // partly filled new record and no longer its earlier one. `fill` stays valid because moving the
  // unique_ptr does not move the record.
  EventTextRecord* fill = record.get();
  *out = std::move(record);
  if (!r.Struct(at, 40)) return false;
  if (!ReadOptionalTextStruct(r, at + 8, &fill->source) || !ReadOptionalTextStruct(r, at + 16, &fill->label) ||
      !ReadOptionalTextStruct(r, at + 24, &fill->detail))
    return false;
  // Looking at the pointer here costs nothing later: Target resolves a field without claiming its
  // object, so ReadCaptureRecordList can follow the same field again even with a claiming reader.
  uint64_t array = 0;
  if (!r.Target(at + 32, &array)) return false;
  if (array == 0) {
    TruncateCaptureRecordList(&fill->formats, 0);
    return true;
  }
  return ReadCaptureRecordList(r, at + 32, &fill->formats);
}

void SerializeEventTextRecord(const EventTextRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 40);
  fragment->offset = at;
  LinkTextStruct(m, at + 8, record.source);
  LinkTextStruct(m, at + 16, record.label);
  LinkTextStruct(m, at + 24, record.detail);
  PayloadFragment formats{m};
  // An empty list travels as an array of count 0, not as a null pointer; the reader gives an empty
  // list for both.
  SerializeCaptureRecordList(record.formats, &formats);
  LinkPointer(m, at + 32, formats);
}

// Fills a record the caller already has, which lets ReadEventGroupRecordE read its by-value member
// with it, while ReadEventValueRecord wraps it for an owned record.
bool ReadCaptureValueRecord(const PayloadReader& r, uint64_t at, EventValueRecord* out) {
  if (!r.Struct(at, 40)) return false;
  out->timestamp = r.Get<double>(at + 8);
  // The three numbers are boxed behind pointers at 16, 24 and 32, in this order. A null box is
  // accepted and leaves its member at the value it had, so a caller who wants defaults must pass a
  // fresh record.
  int64_t* members[] = {&out->first, &out->second, &out->third};
  for (int i = 0; i < 3; ++i) {
    uint64_t box = 0;
    if (!r.Target(at + 16 + i * 8, &box)) return false;
    if (box != 0 && !ReadInt64Struct(r, box, members[i])) return false;
  }
  const uint32_t version = r.Get<uint32_t>(at + 4);
  out->final_value = version >= 13 && r.Struct(at, 48) && (r.Get<uint8_t>(at + 40) & 1) != 0;
  return version < 13 || r.Struct(at, 48);
}

bool ReadEventValueRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<EventValueRecord>* out) {
  *out = std::make_unique<EventValueRecord>();
  return ReadCaptureValueRecord(r, at, out->get());
}

void SerializeEventValueRecord(const EventValueRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 48);
  // The version must go with the 48-byte size: the reader looks at the flag in byte 40 only from
  // version 13 on and reports false for lower versions.
  PutAt<uint32_t>(m, at + 4, 13);
  fragment->offset = at;
  PutAt<double>(m, at + 8, record.timestamp);
  LinkInt64Struct(m, at + 16, record.first);
  LinkInt64Struct(m, at + 24, record.second);
  LinkInt64Struct(m, at + 32, record.third);
  PutAt<uint8_t>(m, at + 40, record.final_value ? 1 : 0);
}

// Gives the bytes in ascending order without repeats. std::unique drops only equal neighbours, so
// the sort has to come first: 3, 1, 3 becomes 1, 3, 3 and then 1, 3.
std::vector<uint8_t> MakeByteSet(std::vector<uint8_t> bytes) {
  std::stable_sort(bytes.begin(), bytes.end());
  bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
  return bytes;
}

bool ReadCaptureSourceKindList(const PayloadReader& r, uint64_t field, std::vector<uint8_t>* out) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(array, 4, &count)) return false;
  // A vector of the right length is kept and overwritten in place; any other is replaced by a
  // zeroed one of the wire count, which Array has already bounded by the message.
  if (out->size() != count) *out = std::vector<uint8_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t kind = r.Get<uint32_t>(array + 8 + uint64_t{i} * 4);
    // The test is made on the full 32-bit value, before the cast to a byte would turn 257 into 1.
    // One kind out of range refuses the whole list, with the elements before it already stored.
    if (kind > kHighestCaptureSourceKind) return false;
    (*out)[i] = static_cast<uint8_t>(kind);
  }
  return true;
}

bool ReadOptionalInt64List(const PayloadReader& r, uint64_t field, std::vector<int64_t>* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  // Null is handled here, as an empty list, so that DeserializeInt64Array is called only for a
  // field that has a target.
  if (array == 0) {
    out->clear();
    return true;
  }
  return DeserializeInt64Array(r, field, out);
}

namespace {

// A nullable link {24, 0; +8 text, +16 URL struct} at the pointer field `field`.
bool ReadLink(const PayloadReader& r, uint64_t field, std::unique_ptr<std::pair<std::string, net::Url>>* out) {
  uint64_t link = 0;
  if (!r.Target(field, &link)) return false;
  // Reset before the null test, so an absent link and a failed read both leave no link instead of
  // the one from an earlier read.
  out->reset();
  if (link == 0) return true;
  auto pair = std::make_unique<std::pair<std::string, net::Url>>();
  uint64_t url = 0;
  // Only the link itself may be null. Once present it must have a URL struct, and the pair is
  // handed over only when both of its parts were read.
  if (!r.Struct(link, 24) || !r.String(link + 8, &pair->first) || !r.Target(link + 16, &url) || url == 0 ||
      !ReadUrlStruct(r, url, &pair->second))
    return false;
  *out = std::move(pair);
  return true;
}
void LinkLink(Message* m, uint32_t field, const std::pair<std::string, net::Url>* link) {
  // No link means no struct and no pointer, which ReadLink takes as absent. Otherwise the text is
  // written before the URL, the order in which ReadLink visits them.
  if (link == nullptr) return;
  const uint32_t at = NewStruct(m, 24);
  LinkString(m, at + 8, link->first);
  PayloadFragment url{m};
  SerializeUrlStruct(link->second, &url);
  LinkPointer(m, at + 16, url);
  LinkPointer(m, field, PayloadFragment{m, at});
}

// A nullable origin struct at the pointer field `field`: `install` takes it when there is one.
template <typename Install>
bool ReadNullableOrigin(const PayloadReader& r, uint64_t field, Install install) {
  uint64_t origin = 0;
  if (!r.Target(field, &origin)) return false;
  // Null succeeds without calling `install`, so a caller must clear its member beforehand or a
  // reused record would keep its old origin. The callback lets the same code fill an optional in
  // records B and D and a unique_ptr in C and E.
  if (origin == 0) return true;
  net::Origin read;
  if (!ReadOriginStruct(r, origin, &read)) return false;
  install(std::move(read));
  return true;
}
// Takes a plain pointer so that records holding the origin in an optional and those holding it in
// a unique_ptr can share it; null writes nothing.
void LinkOrigin(Message* m, uint32_t field, const net::Origin* origin) {
  if (origin == nullptr) return;
  PayloadFragment fragment{m};
  WriteOriginStruct(*origin, &fragment);
  LinkPointer(m, field, fragment);
}

// A nullable i64 array: null leaves no vector.
bool ReadNullableInt64List(const PayloadReader& r, uint64_t field, std::optional<std::vector<int64_t>>* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->reset();
    return true;
  }
  // A vector already present is reused. One must exist before the dereference below, since
  // dereferencing an empty optional is undefined.
  if (!out->has_value()) out->emplace();
  return DeserializeInt64Array(r, field, &**out);
}
void LinkInt64List(Message* m, uint32_t field, const std::optional<std::vector<int64_t>>& values) {
  // No vector writes nothing, while an empty vector is still serialized and linked, so the reader
  // can tell the two apart.
  if (!values) return;
  PayloadFragment fragment{m};
  SerializeScalarArray(*values, &fragment);
  LinkPointer(m, field, fragment);
}

// A nullable text array: null leaves no vector.
bool ReadOwnedTextList(const PayloadReader& r, uint64_t field, std::unique_ptr<std::vector<std::string>>* out) {
  uint64_t array = 0;
  if (!r.Target(field, &array)) return false;
  out->reset();
  if (array == 0) return true;
  // In contrast to ReadLink, the vector is installed even when reading its texts failed; the
  // return value alone tells whether the contents are complete.
  auto texts = std::make_unique<std::vector<std::string>>();
  const bool ok = DeserializeStringArray(r, field, texts.get());
  *out = std::move(texts);
  return ok;
}
void LinkTextList(Message* m, uint32_t field, const std::vector<std::string>* texts) {
  if (texts == nullptr) return;
  PayloadFragment fragment{m};
  SerializeStringArray(*texts, &fragment);
  LinkPointer(m, field, fragment);
}

// An array of record pointers written from `records`; `write` gives false for an element that
// travels as null.
template <typename T, typename Write>
void LinkRecordList(Message* m, uint32_t field, const std::vector<T>& records, Write write) {
  // All slots are allocated before any element is written, so every element lies after the slot
  // that points to it.
  const uint32_t array = AllocateElementArray(m, records.size(), 8);
  for (size_t i = 0; i < records.size(); ++i) {
    PayloadFragment element{m};
    // A skipped element keeps its index. With three records of which the second is refused, the
    // slots at array + 8 and array + 24 are linked and the one at array + 16 is not.
    if (!write(records[i], &element)) continue;
    LinkPointer(m, static_cast<uint32_t>(array + 8 + i * 8), element);
  }
  LinkPointer(m, field, PayloadFragment{m, array});
}
// Adapts the void serializer to the verdict LinkRecordList expects. A record held by value cannot
// be null, so the answer is true.
bool WriteRecordD(const EventGroupRecordD& record, PayloadFragment* fragment) {
  SerializeEventGroupRecordD(record, fragment);
  return true;
}

}  // namespace

bool ReadEventGroupRecordD(const PayloadReader& r, uint64_t at, EventGroupRecordD* out) {
  if (!r.Struct(at, 48) || !r.String(at + 8, &out->name) || !r.String(at + 16, &out->label)) return false;
  out->kind = r.Get<int32_t>(at + 24);
  if (!ReadLink(r, at + 32, &out->link) || !r.OptionalString(at + 40, &out->note)) return false;
  out->origin.reset();
  // Struct has only shown that the size is at least 48, and the origin pointer fills bytes 48 to
  // 55. A 48-byte record therefore ends here without an origin, where reading on would take bytes
  // belonging to whatever follows it; a 56-byte one has the field.
  if (r.Get<uint32_t>(at) < 56) return true;
  return ReadNullableOrigin(r, at + 48, [&](net::Origin o) { out->origin = std::move(o); });
}

void SerializeEventGroupRecordD(const EventGroupRecordD& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  // The writer uses the 56-byte form even without an origin; in that case the field at 48 is
  // simply not linked.
  const uint32_t at = NewStruct(m, 56);
  fragment->offset = at;
  LinkString(m, at + 8, record.name);
  LinkString(m, at + 16, record.label);
  PutAt<int32_t>(m, at + 24, record.kind);
  LinkLink(m, at + 32, record.link.get());
  LinkOptionalString(m, at + 40, record.note);
  LinkOrigin(m, at + 48, record.origin ? &*record.origin : nullptr);
}

bool ReadEventGroupRecordList(const PayloadReader& r, uint64_t field, std::vector<EventGroupRecordD>* out) {
  // The list holds records by value and has no way to show a missing one, so the second callback
  // turns such an element into a default record, which also wipes what a reused element held.
  return ReadPointerArrayInto(r, field, out, ReadEventGroupRecordD,
                              [](EventGroupRecordD* element) { *element = EventGroupRecordD(); });
}

bool ReadOwnedEventGroupRecordList(const PayloadReader& r, uint64_t field,
                                   std::vector<std::unique_ptr<EventGroupRecordD>>* out) {
  return ReadOwnedRecordArray(r, field, out, ReadEventGroupRecordD);
}

bool ReadEventGroupRecordC(const PayloadReader& r, uint64_t at, EventGroupRecordC* out) {
  // The note at 8 and the list at 16 are read before the plain count at 24, but only pointer
  // fields have to keep their order: reading a number claims nothing.
  if (!r.Struct(at, 64) || !r.OptionalString(at + 8, &out->note) ||
      !ReadEventGroupRecordList(r, at + 16, &out->sources))
    return false;
  out->count = r.Get<int32_t>(at + 24);
  if (!ReadOwnedEventGroupRecordList(r, at + 32, &out->owned_sources) ||
      !ReadNullableInt64List(r, at + 40, &out->values))
    return false;
  out->origin.reset();
  // Here the origin is owned through a pointer, so the callback moves the origin it receives into
  // a new heap object.
  if (!ReadNullableOrigin(r, at + 48, [&](net::Origin o) { out->origin = std::make_unique<net::Origin>(std::move(o)); }))
    return false;
  return ReadOwnedTextList(r, at + 56, &out->texts);
}

void SerializeEventGroupRecordC(const EventGroupRecordC& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 64);
  fragment->offset = at;
  LinkOptionalString(m, at + 8, record.note);
  LinkRecordList(m, at + 16, record.sources, WriteRecordD);
  PutAt<int32_t>(m, at + 24, record.count);
  LinkRecordList(m, at + 32, record.owned_sources,
                 [](const std::unique_ptr<EventGroupRecordD>& element, PayloadFragment* f) {
                   // The null test comes first and stops the dereference; false makes
                   // LinkRecordList leave the slot without a link, so the other elements keep
                   // their positions.
                   return element != nullptr && WriteRecordD(*element, f);
                 });
  LinkInt64List(m, at + 40, record.values);
  LinkOrigin(m, at + 48, record.origin.get());
  LinkTextList(m, at + 56, record.texts.get());
}

bool ReadEventGroupRecordB(const PayloadReader& r, uint64_t at, EventGroupRecordB* out) {
  if (!r.Struct(at, 72)) return false;
  out->width = r.Get<int32_t>(at + 8);
  out->height = r.Get<int32_t>(at + 12);
  // Each slot points to an array of its own, so rows may differ in length. The verdict is kept and
  // tested together with the link below, which is not read when a row failed.
  const bool rows = ReadArraySlots(r, at + 16, &out->rows,
                                   [](const PayloadReader& reader, uint64_t slot, std::vector<int32_t>* row) {
                                     uint64_t array = 0;
                                     if (!reader.Target(slot, &array)) return false;
                                     // A null row counts as an empty row and not as a failure;
                                     // clearing it matters when the row vector is reused.
                                     if (array == 0) {
                                       row->clear();
                                       return true;
                                     }
                                     // This call is given the offset of the array itself, whereas
                                     // DeserializeInt64Array elsewhere in the code is given the
                                     // pointer field.
                                     return DeserializeInt32Array(reader, array, row);
                                   });
  if (!rows || !ReadLink(r, at + 24, &out->link)) return false;
  out->scale = r.Get<double>(at + 32);
  out->origin.reset();
  if (!ReadNullableOrigin(r, at + 40, [&](net::Origin o) { out->origin = std::move(o); }) ||
      !r.OptionalString(at + 48, &out->note) || !r.String(at + 56, &out->title))
    return false;
  uint64_t more = 0;
  if (!r.Target(at + 64, &more)) return false;
  // Cleared once the pointer has proved valid, so that null means no nested record even when `out`
  // was used before.
  out->more.reset();
  if (more == 0) return true;
  auto record = std::make_unique<EventGroupRecordC>();
  const bool ok = ReadEventGroupRecordC(r, more, record.get());
  // The nested record is attached whether or not it was read in full; its verdict becomes the
  // verdict of the whole record.
  out->more = std::move(record);
  return ok;
}

void SerializeEventGroupRecordB(const EventGroupRecordB& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 72);
  fragment->offset = at;
  PutAt<int32_t>(m, at + 8, record.width);
  PutAt<int32_t>(m, at + 12, record.height);
  // Every row is written, an empty one as an array of count 0, so the wire list always has as many
  // linked rows as the record has.
  LinkRecordList(m, at + 16, record.rows, [](const std::vector<int32_t>& row, PayloadFragment* f) {
    SerializeScalarArray(row, f);
    return true;
  });
  LinkLink(m, at + 24, record.link.get());
  PutAt<double>(m, at + 32, record.scale);
  LinkOrigin(m, at + 40, record.origin ? &*record.origin : nullptr);
  LinkOptionalString(m, at + 48, record.note);
  LinkString(m, at + 56, record.title);
  // The nested record goes last because its field at 64 is the last pointer the reader follows.
  if (record.more) {
    PayloadFragment more{m};
    SerializeEventGroupRecordC(*record.more, &more);
    LinkPointer(m, at + 64, more);
  }
}

bool ReadEventGroupRecordA(const PayloadReader& r, uint64_t at, EventGroupRecordA* out) {
  // 48 bytes cover the pointer at 40, the last field read here, so the later reads of this
  // struct's own fields need no further size check.
  if (!r.Struct(at, 48) || !r.String(at + 8, &out->name) || !r.String(at + 16, &out->label)) return false;
  out->kind = r.Get<int32_t>(at + 24);
  out->flags = r.Get<int32_t>(at + 28);
  if (!ReadEventGroupRecordList(r, at + 32, &out->sources)) return false;
  uint64_t detail = 0;
  if (!r.Target(at + 40, &detail)) return false;
  out->detail.reset();
  if (detail == 0) return true;
  // Record B is read into a new object and attached even after a failure, just as B treats its own
  // nested record C.
  auto record = std::make_unique<EventGroupRecordB>();
  const bool ok = ReadEventGroupRecordB(r, detail, record.get());
  out->detail = std::move(record);
  return ok;
}

void SerializeEventGroupRecordA(const EventGroupRecordA& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 48);
  fragment->offset = at;
  LinkString(m, at + 8, record.name);
  LinkString(m, at + 16, record.label);
  PutAt<int32_t>(m, at + 24, record.kind);
  PutAt<int32_t>(m, at + 28, record.flags);
  LinkRecordList(m, at + 32, record.sources, WriteRecordD);
  if (record.detail) {
    PayloadFragment detail{m};
    SerializeEventGroupRecordB(*record.detail, &detail);
    LinkPointer(m, at + 40, detail);
  }
}

bool ReadEventGroupRecordE(const PayloadReader& r, uint64_t at, EventGroupRecordE* out) {
  if (!r.Struct(at, 104)) return false;
  uint64_t title = 0, value = 0;
  // The title is required: a null pointer refuses the record, and so does a null value pointer
  // below. Within the title only the second text may be missing.
  if (!r.Target(at + 8, &title) || title == 0 || !r.Struct(title, 24) || !r.String(title + 8, &out->title.first) ||
      !r.OptionalString(title + 16, &out->title.second))
    return false;
  if (!r.Target(at + 16, &value) || value == 0 || !ReadCaptureValueRecord(r, value, &out->value)) return false;
  if (!ReadOptionalInt32Array(r, at + 24, &out->codes) || !DeserializeStringArrayOrClear(r, at + 32, &out->labels) ||
      !ReadEventGroupRecordList(r, at + 40, &out->sources))
    return false;
  out->sequence.reset();
  // Bit 0 of byte 48 tells whether the number at 56 counts, so a sequence of 0 stays distinct from
  // none. With the bit clear the number is not looked at.
  if ((r.Get<uint8_t>(at + 48) & 1) != 0) out->sequence = r.Get<int64_t>(at + 56);
  uint64_t text = 0;
  if (!r.Target(at + 64, &text)) return false;
  out->text.reset();
  // ReadEventTextRecord installs its record before checking it, so after a failure here `text` may
  // hold a partly filled record.
  if (text != 0 && !ReadEventTextRecord(r, text, &out->text)) return false;
  if (!r.OptionalString(at + 72, &out->note) || !ReadNullableInt64List(r, at + 80, &out->values)) return false;
  out->origin.reset();
  if (!ReadNullableOrigin(r, at + 88, [&](net::Origin o) { out->origin = std::make_unique<net::Origin>(std::move(o)); }))
    return false;
  return ReadOwnedTextList(r, at + 96, &out->texts);
}

void SerializeEventGroupRecordE(const EventGroupRecordE& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 104);
  fragment->offset = at;
  // The title struct and its texts are finished before the value is allocated, matching the
  // reader, which finishes the title before it moves on to the value.
  const uint32_t title = NewStruct(m, 24);
  LinkString(m, title + 8, record.title.first);
  LinkOptionalString(m, title + 16, record.title.second);
  LinkPointer(m, at + 8, PayloadFragment{m, title});
  PayloadFragment value{m};
  SerializeEventValueRecord(record.value, &value);
  LinkPointer(m, at + 16, value);
  PayloadFragment codes{m};
  SerializeScalarArray(record.codes, &codes);
  LinkPointer(m, at + 24, codes);
  // The address of a member is never null, so the labels are written even when empty, unlike
  // `texts` at the end, which may be absent.
  LinkTextList(m, at + 32, &record.labels);
  LinkRecordList(m, at + 40, record.sources, WriteRecordD);
  // Flag and number are written together or not at all; the reader ignores the number unless the
  // flag is set.
  if (record.sequence) {
    PutAt<uint8_t>(m, at + 48, 1);
    PutAt<int64_t>(m, at + 56, *record.sequence);
  }
  if (record.text) {
    PayloadFragment text{m};
    SerializeEventTextRecord(*record.text, &text);
    LinkPointer(m, at + 64, text);
  }
  LinkOptionalString(m, at + 72, record.note);
  LinkInt64List(m, at + 80, record.values);
  LinkOrigin(m, at + 88, record.origin.get());
  LinkTextList(m, at + 96, record.texts.get());
}

bool ReadEventGroupRecordAList(const PayloadReader& r, uint64_t field, std::vector<EventGroupRecordA>* out) {
  return ReadPointerArrayInto(r, field, out, ReadEventGroupRecordA,
                              [](EventGroupRecordA* element) { *element = EventGroupRecordA(); });
}

bool ReadOwnedEventGroupRecordAList(const PayloadReader& r, uint64_t field,
                                    std::vector<std::unique_ptr<EventGroupRecordA>>* out) {
  return ReadOwnedRecordArray(r, field, out, ReadEventGroupRecordA);
}

void RunEventGroupCallback(EventGroupCallback callback, uint32_t value, std::unique_ptr<EventTextRecord>* slot,
                           StringPairTextRecord* pair) {
  StringPairTextRecord taken;
  // Swapping with a default record takes the pair's contents without copying its texts and leaves
  // the default in the caller's pair. The callback is consumed by the run, so it cannot be used
  // again.
  SwapStringPairTextRecords(&taken, pair);
  std::move(callback).Run(value, std::move(*slot), std::move(taken));
}

bool ReadThreeValueRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ThreeValueRecord>* out) {
  // Nothing is installed until the size is accepted, so a failed read leaves `out` with its
  // previous record. Only bit 0 of the flag byte counts: 3 reads as true, 2 as false.
  if (!r.Struct(at, 40)) return false;
  *out = std::make_unique<ThreeValueRecord>((r.Get<uint8_t>(at + 8) & 1) != 0, r.Get<double>(at + 16),
                                            r.Get<double>(at + 24), r.Get<double>(at + 32));
  return true;
}

void SerializeThreeValueRecord(const ThreeValueRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = NewStruct(m, 40);
  fragment->offset = at;
  PutAt<uint8_t>(m, at + 8, record.flag ? 1 : 0);
  PutAt<double>(m, at + 16, record.first);
  PutAt<double>(m, at + 24, record.second);
  PutAt<double>(m, at + 32, record.third);
}

bool ReadCaptureResultRecordList(const PayloadReader& r, uint64_t field,
                                 std::vector<std::unique_ptr<CaptureResultRecord>>* out) {
  return ReadOwnedRecordArray(r, field, out, ReadCaptureResultRecord);
}

bool ReadCaptureDeviceDescription(const PayloadReader& r, uint64_t at,
                                  std::unique_ptr<render_common::CaptureDeviceDescription>* out) {
  // Built aside and moved to `out` only at the end, so any failure on the way leaves the caller's
  // previous description in place.
  auto description = std::make_unique<render_common::CaptureDeviceDescription>();
  if (!r.Struct(at, 64)) return false;
  description->device_type = r.Get<int32_t>(at + 8);
  description->video_facing = r.Get<int32_t>(at + 12);
  if (!r.String(at + 16, &description->id) || !r.OptionalString(at + 24, &description->group_id) ||
      !r.OptionalString(at + 32, &description->matched_output_device_id) || !r.String(at + 40, &description->name))
    return false;
  uint64_t audio = 0;
  std::vector<uint8_t> pickled;
  if (!r.Target(at + 48, &audio)) return false;
  // Null is allowed and keeps the default audio parameters, the counterpart of the writer leaving
  // them out when they equal the default.
  if (audio != 0) {
    if (!r.Struct(audio, 16) || !DeserializeByteArray(r, audio + 8, &pickled)) return false;
    // The iterator works on the bytes of `pickled`, which is declared outside this block and so
    // outlives it.
    base::PickleIterator it(std::span<const uint8_t>(pickled.data(), pickled.size()), 0);
    if (!media::ReadPickledAudioParameters(&it, &description->audio_parameters)) return false;
  }
  description->capture_handle_flags = r.Get<int32_t>(at + 56);
  // Bit 0 says that display details are present and bit 1 is their logical surface flag; bit 1
  // without bit 0 has no effect.
  const uint8_t flags = r.Get<uint8_t>(at + 60);
  if (flags & 1) {
    if (!r.Struct(at, 80)) return false;
    auto details = std::make_unique<render_common::DisplayMediaDetails>();
    details->logical_surface = (flags & 2) != 0;
    details->surface_kind = r.Get<int32_t>(at + 72);
    details->cursor_mode = r.Get<int32_t>(at + 76);
    description->display_media_details = std::move(details);
  }
  *out = std::move(description);
  return true;
}

void SerializeCaptureDeviceDescription(const render_common::CaptureDeviceDescription& description,
                                       PayloadFragment* fragment) {
  Message* m = fragment->message;
  const auto* details = description.display_media_details.get();
  // The details' two numbers lie at 72 and 76, past the end of the 64-byte form, so the size has
  // to be chosen before anything is written.
  const uint32_t at = NewStruct(m, details ? 80 : 64);
  fragment->offset = at;
  PutAt<int32_t>(m, at + 8, description.device_type);
  PutAt<int32_t>(m, at + 12, description.video_facing);
  LinkString(m, at + 16, description.id);
  LinkOptionalString(m, at + 24, description.group_id);
  LinkOptionalString(m, at + 32, description.matched_output_device_id);
  LinkString(m, at + 40, description.name);
  // Default parameters are not sent: the reader starts from the same default, so both sides end up
  // equal without the extra struct and bytes.
  if (!(description.audio_parameters == media::AudioStreamParameters())) {
    base::Pickle pickle;
    media::WritePickledAudioParameters(&pickle, description.audio_parameters);
    const uint32_t audio = NewStruct(m, 16);
    PayloadFragment bytes{m};
    // Only the pickle's payload is copied, without its header. The bytes are put behind the struct
    // allocated just before, as the reader goes through that struct to reach them.
    SerializeByteArray(std::vector<uint8_t>(pickle.payload(), pickle.payload() + pickle.payload_size()), &bytes);
    LinkPointer(m, audio + 8, bytes);
    LinkPointer(m, at + 48, PayloadFragment{m, audio});
  }
  PutAt<int32_t>(m, at + 56, description.capture_handle_flags);
  if (details) {
    // Details with a logical surface give 3, details without one give 1.
    PutAt<uint8_t>(m, at + 60, 1 | (details->logical_surface ? 2 : 0));
    PutAt<int32_t>(m, at + 72, details->surface_kind);
    PutAt<int32_t>(m, at + 76, details->cursor_mode);
  }
}

}  // namespace ipc::bindings
