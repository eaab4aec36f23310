/*
 * Converts text structs, boxed numbers, query requests, tagged objects and nested entry lists
 * between message payloads and C++ values. A reader resolves its pointer field, handles null, and
 * checks the struct before it decodes members at fixed offsets. The readers that build their
 * record here install it in the owner even when a nested read fails, so callers must go by the
 * returned bool and not by whether the owner is filled. Writers allocate a block, fill it and link
 * it; an empty text, query, handle or tagged owner makes no block and leaves the field untouched.
 */
#include "ipc/bindings/second_block/instance_and_query_values.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "ipc/bindings/second_block/wire_writing.h"

namespace ipc::bindings {

namespace {

using devices::LinkString;
using devices::PutAt;

// The readers carry offsets in 64 bits and LinkPointer takes 32, so `field` must be an offset
// inside the message being built.
void LinkBlock(Message* m, uint64_t field, uint32_t at) { LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, at}); }

// The struct the pointer field leads to (0 for null); false when out of bounds or shorter than
// `size`.
bool StructBehind(const PayloadReader& r, uint64_t field, uint32_t size, uint64_t* at) {
  // Null passes this test, so a caller must look at `at` before it reads any member.
  return r.Target(field, at) && (*at == 0 || r.Struct(*at, size));
}

// `at` must not be null; ReadOwnedTextRecord sorts that case out first.
bool ReadTextRecordAt(const PayloadReader& r, uint64_t at, OwnedTextRecord* owner) {
  auto record = std::make_unique<TextRecordValue>();
  const bool ok = r.Struct(at, 16) && r.String(at + 8, &record->text);
  *owner = std::move(record);
  return ok;
}

// This makes a block unconditionally, so both callers test their owner before they come here.
void WriteTextRecordAt(const TextRecordValue& record, Message* m, uint64_t field) {
  const uint32_t at = AllocateBlock(m, 16);
  LinkString(m, at + 8, record.text);
  LinkBlock(m, field, at);
}

// Serves as the element callback for an entry's details array. The members are read in wire order
// and the first failure stops the rest.
bool ReadEntryDetail(const PayloadReader& r, uint64_t at, std::unique_ptr<EntryDetailRecord>* owner) {
  auto detail = std::make_unique<EntryDetailRecord>();
  const bool ok = r.Struct(at, 32) && r.String(at + 8, &detail->first) && r.String(at + 16, &detail->second) &&
                  ReadStringArrayToVector(r, at + 24, &detail->strings);
  *owner = std::move(detail);
  return ok;
}

bool ReadListedEntry(const PayloadReader& r, uint64_t at, std::unique_ptr<ListedEntryRecord>* owner) {
  auto entry = std::make_unique<ListedEntryRecord>();
  bool ok = r.Struct(at, 48) && r.String(at + 8, &entry->name) && r.String(at + 16, &entry->kind) &&
            r.String16(at + 24, &entry->title);
  // The numbers may be read only now, after the struct was found to hold 48 bytes.
  if (ok) {
    entry->number = r.Get<int32_t>(at + 32);
    // Only bit 0 counts: a byte of 3 gives true, a byte of 2 gives false.
    entry->flag = (r.Get<uint8_t>(at + 36) & 1) != 0;
    // A null detail becomes an empty owner and keeps its place, so indexes in the vector match
    // those on the wire.
    ok = ReadPointerArrayInto(r, at + 40, &entry->details, ReadEntryDetail,
                              [](std::unique_ptr<EntryDetailRecord>* slot) { slot->reset(); });
  }
  *owner = std::move(entry);
  return ok;
}

// An array of 8-byte pointer slots linked from `field`; the offset of slot 0.
uint32_t PointerArray(Message* m, uint64_t field, size_t count) {
  const uint32_t array = AllocateElementArray(m, count, 8);
  LinkBlock(m, field, array);
  return array + 8;
}

}  // namespace

bool ReadTextStructField(const PayloadReader& r, uint64_t field, TextStructField* out) {
  uint64_t at = 0;
  if (!StructBehind(r, field, 16, &at)) return false;
  // `out` may still hold an earlier text, so null has to clear it.
  if (at == 0) {
    out->clear();
    return true;
  }
  return r.String(at + 8, out);
}

void WriteTextStructField(TextStructField& text, Message* m, uint64_t field) {
  PayloadFragment f{m};
  SerializeTextStruct(text, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

bool ReadOwnedTextRecord(const PayloadReader& r, uint64_t field, OwnedTextRecord* out) {
  uint64_t at = 0;
  // Plain Target is enough here, because ReadTextRecordAt checks the size itself. A failure at
  // this point leaves the owner alone, while a later one replaces its record.
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  return ReadTextRecordAt(r, at, out);
}

void WriteOwnedTextRecord(OwnedTextRecord& record, Message* m, uint64_t field) {
  if (record) WriteTextRecordAt(*record, m, field);
}

bool ReadBoxedU64Value(const PayloadReader& r, uint64_t field, BoxedU64Value* out) {
  uint64_t at = 0;
  // After this check a missing box and a box holding 0 give the same result; ReadOptionalCount is
  // the one to use where they must differ.
  if (!StructBehind(r, field, 16, &at)) return false;
  *out = at == 0 ? 0 : r.Get<uint64_t>(at + 8);
  return true;
}

void WriteBoxedU64Value(BoxedU64Value& value, Message* m, uint64_t field) {
  const uint32_t at = AllocateBlock(m, 16);
  PutAt(m, at + 8, value);
  LinkBlock(m, field, at);
}

bool ReadOptionalCount(const PayloadReader& r, uint64_t field, OptionalCount* out) {
  return ReadOptionalInt64Box(r, field, out);
}

void WriteOptionalCount(OptionalCount& value, Message* m, uint64_t field) {
  PayloadFragment f{m};
  SerializeOptionalInt64Box(value, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

bool ReadWideUnionValue(const PayloadReader& r, uint64_t at, WideUnionValue* out) {
  // `at` is the union itself and not a pointer field, so its 16 bytes are bounded before the size
  // word is looked at.
  if (!r.Has(at, 16)) return false;
  if (r.Get<uint32_t>(at) == 0) {
    *out = WideUnionValue();
    return true;
  }
  return r.Value(at, out);
}

void WriteWideUnionValue(const WideUnionValue& value, Message* m, uint32_t at) {
  // The caller has reserved the 16 bytes at `at`; leaving them zero is what the reader takes as no
  // value.
  if (value.is_none()) return;
  // The fragment starts at the caller's offset, so the union is written in place and no pointer
  // has to be linked.
  PayloadFragment f{m, at};
  SerializeValueUnion(value, &f, true);
}

bool ReadOwnedQueryRequest(const PayloadReader& r, uint64_t field, OwnedQueryRequest* out) {
  uint64_t at = 0, url = 0;
  if (!StructBehind(r, field, 24, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  auto record = std::make_unique<QueryRequestRecord>();
  record->kind = r.Get<uint32_t>(at + 8);
  // A null URL pointer is accepted and leaves the record's default URL.
  const bool ok = r.Target(at + 16, &url) && (url == 0 || ReadUrlStruct(r, url, &record->url));
  *out = std::move(record);
  return ok;
}

void WriteOwnedQueryRequest(OwnedQueryRequest& record, Message* m, uint64_t field) {
  // Without an owner there is no block, and the reader turns the null field back into an empty
  // owner.
  if (!record) return;
  const uint32_t at = AllocateBlock(m, 24);
  PutAt(m, at + 8, record->kind);
  PayloadFragment url{m};
  SerializeUrlStruct(record->url, &url);
  LinkPointer(m, at + 16, url);
  LinkBlock(m, field, at);
}

bool ReadTextRecordList(const PayloadReader& r, uint64_t field, std::vector<OwnedTextRecord>* out) {
  // An array slot has the layout of a pointer field, so the single-value reader serves for each
  // element.
  return ReadArraySlots(r, field, out, ReadOwnedTextRecord);
}

bool ReadRendererSettingsValue(const PayloadReader& r, uint64_t field, RendererSettingsValue* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  // Null succeeds without touching `out`, so settings already there stay; this differs from the
  // text readers, which clear.
  return at == 0 || render_common::ReadRendererSettingsRecord(r, at, out);
}

void WriteRendererSettingsValue(RendererSettingsValue& settings, Message* m, uint64_t field) {
  PayloadFragment f{m};
  render_common::SerializeRendererSettingsStruct(settings, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

bool ReadOwnedRemoteAndHandle(const PayloadReader& r, uint64_t field, OwnedRemoteAndHandle* out) {
  uint64_t at = 0;
  // A null target is passed on as 0, and the nullable reader decides what becomes of the owner.
  return r.Target(field, &at) && ReadNullableRemoteAndHandle(r, at, out);
}

void WriteOwnedRemoteAndHandle(OwnedRemoteAndHandle& record, Message* m, uint64_t field) {
  PayloadFragment f{m};
  // The owner itself is handed over, empty or not; there is no test for null here as there is in
  // WriteOwnedHandleValue.
  WriteRemoteAndHandle(record, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

bool ReadOwnedHandleValue(const PayloadReader& r, uint64_t field, OwnedHandleValue* out) {
  uint64_t at = 0;
  return r.Target(field, &at) && ReadNullableOwnedHandleRecord(r, at, out);
}

void WriteOwnedHandleValue(OwnedHandleValue& record, Message* m, uint64_t field) {
  // Needed because the record is dereferenced below.
  if (!record) return;
  PayloadFragment f{m};
  SerializeOwnedHandleRecord(*record, &f);
  LinkPointer(m, static_cast<uint32_t>(field), f);
}

// --- tagged objects -------------------------------------------------------------------------------

bool ReadTaggedObjectRecord(const PayloadReader& r, uint64_t at, OwnedTaggedObject* owner) {
  // `at` must be a real offset: the nullable reader and the array reader both take null out before
  // calling this. If the struct check fails, the owner still receives a new record, with tag 0 and
  // no object.
  auto record = std::make_unique<TaggedObjectRecord>();
  bool ok = r.Struct(at, 24);
  if (ok) {
    record->tag = r.Get<int64_t>(at + 8);
    ok = ReadOwnedTextRecord(r, at + 16, &record->object);
  }
  *owner = std::move(record);
  return ok;
}

bool ReadNullableTaggedObjectRecord(const PayloadReader& r, uint64_t at, OwnedTaggedObject* owner) {
  if (at == 0) {
    owner->reset();
    return true;
  }
  return ReadTaggedObjectRecord(r, at, owner);
}

bool ReadTaggedObjectRecordArray(const PayloadReader& r, uint64_t field, std::vector<OwnedTaggedObject>* out) {
  // Null slots go to the second callback, which empties an owner kept from an earlier read.
  return ReadPointerArrayInto(r, field, out, ReadTaggedObjectRecord, [](OwnedTaggedObject* slot) { slot->reset(); });
}

bool ReadOwnedTaggedObject(const PayloadReader& r, uint64_t field, OwnedTaggedObject* out) {
  uint64_t at = 0;
  return r.Target(field, &at) && ReadNullableTaggedObjectRecord(r, at, out);
}

void WriteOwnedTaggedObject(OwnedTaggedObject& record, Message* m, uint64_t field) {
  if (!record) return;
  const uint32_t at = AllocateBlock(m, 24);
  PutAt(m, at + 8, record->tag);
  // An absent object must skip the call, or it would arrive as an empty text record. Tag 7 without
  // an object gives a block with 7 at +8 and nothing linked at +16.
  if (record->object) WriteTextRecordAt(*record->object, m, at + 16);
  LinkBlock(m, field, at);
}

// --- listed entries ---------------------------------------------------------------------------------

void InitListedEntryRecord(ListedEntryRecord* record) {
  // Puts every member back to its default in place; clearing `details` also destroys the detail
  // records it owns.
  record->name.clear();
  record->kind.clear();
  record->title.clear();
  record->number = 0;
  record->details.clear();
  record->flag = false;
}

bool ReadListedEntryList(const PayloadReader& r, uint64_t field, ListedEntryList* out) {
  return ReadPointerArrayInto(r, field, out, ReadListedEntry,
                              [](std::unique_ptr<ListedEntryRecord>* slot) { slot->reset(); });
}

void WriteListedEntryList(ListedEntryList& entries, Message* m, uint64_t field) {
  // The array comes first, so that each entry has a slot to be linked from. Slot 0 is at array + 8
  // and entry 1's pointer at array + 16.
  const uint32_t slots = PointerArray(m, field, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ListedEntryRecord* entry = entries[i].get();
    // Skipping leaves this slot unlinked but still counted, so later entries keep their index.
    if (!entry) continue;
    const uint32_t at = AllocateBlock(m, 48);
    // Linking before the contents are written is fine, since the link needs just the block's
    // offset.
    LinkBlock(m, slots + 8 * i, at);
    LinkString(m, at + 8, entry->name);
    LinkString(m, at + 16, entry->kind);
    PayloadFragment title{m};
    SerializeString16(entry->title, &title);
    LinkPointer(m, at + 24, title);
    PutAt(m, at + 32, entry->number);
    // The same scheme one level down: the details array hangs from +40 of this entry, and an empty
    // list still gets an array with a count of 0.
    const uint32_t details = PointerArray(m, at + 40, entry->details.size());
    for (size_t j = 0; j < entry->details.size(); ++j) {
      const EntryDetailRecord* detail = entry->details[j].get();
      if (!detail) continue;
      const uint32_t d = AllocateBlock(m, 32);
      LinkBlock(m, details + 8 * j, d);
      LinkString(m, d + 8, detail->first);
      LinkString(m, d + 16, detail->second);
      PayloadFragment strings{m};
      SerializeStringArray(detail->strings, &strings);
      LinkPointer(m, d + 24, strings);
    }
    // Only bit 0 of byte 36 is the entry's; the others stay as they are.
    SetBit(m, at + 36, 0, entry->flag);
  }
}

}  // namespace ipc::bindings
