/*
 * Converts list entries, keyed entries, blob maps, byte blobs and text-list maps between message
 * payloads and C++ values. Readers resolve a pointer field or take a struct offset, check the
 * struct's extent, and only then pick members at fixed offsets. Writers allocate a block, fill it
 * by offset and link it into the caller's field or hand its offset back in a fragment. Blocks are
 * named by offset and m->data() is fetched anew for each store, so no raw address is held across a
 * later allocation. The two map readers gather keys and values apart, pair them by index and sort
 * them, which later lookups depend on.
 */
#include "ipc/bindings/second_block/entry_and_blob_values.h"

#include <algorithm>
#include <cstring>

#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/second_block/record_support.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {

using second_block::LinkOptionalText;
using second_block::LinkText;
using second_block::NullableStruct;
using second_block::Store;

// --- list entries ---------------------------------------------------------------------------------

void InitListEntryRecord(ListEntryRecord* record) { *record = ListEntryRecord(); }

void MakeListEntryRecord(ListEntryRecord* record, int32_t kind, const std::optional<std::string>& first,
                         const std::optional<std::string>& second, uint64_t first_value, uint64_t second_value) {
  record->kind = kind;
  record->first = first;
  record->second = second;
  record->first_value = first_value;
  record->second_value = second_value;
}

bool ReadListEntryRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ListEntryRecord>* owner) {
  // Built apart and moved into the owner at the single exit, so a struct that fails its extent
  // check still replaces the old record, with a default one.
  auto record = std::make_unique<ListEntryRecord>();
  bool ok = r.Struct(at, 48);
  if (ok) {
    record->kind = r.Get<int32_t>(at + 8);
    // `ok` carries over from one turn to the next: when the first text fails, the second is not
    // read and stays disengaged.
    for (auto [text, field] : {std::pair{&record->first, at + 16}, std::pair{&record->second, at + 24}}) {
      uint64_t target = 0;
      if (!r.Target(field, &target)) ok = false;
      // A null pointer is no failure. With the first field null and the second set to "b", the
      // record gets {nullopt, "b"} and ok stays true.
      if (!ok || target == 0) continue;
      // Engaged before the text is read, so a set pointer whose text fails still leaves an engaged
      // optional behind.
      text->emplace();
      ok = DeserializeString(r, field, &**text);
    }
    if (ok) {
      record->first_value = r.Get<uint64_t>(at + 32);
      record->second_value = r.Get<uint64_t>(at + 40);
    }
  }
  *owner = std::move(record);
  return ok;
}

void WriteListEntryRecord(const ListEntryRecord& record, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t s = AllocateBlock(m, 48);
  // The block is not linked here; the caller does that through this offset.
  fragment->offset = s;
  // The kind fills only bytes 8 to 11; the first text pointer starts at +16, and bytes 12 to 15
  // are not stored here.
  std::memcpy(m->data() + s + 8, &record.kind, 4);
  LinkOptionalText(m, s + 16, record.first);
  LinkOptionalText(m, s + 24, record.second);
  std::memcpy(m->data() + s + 32, &record.first_value, 8);
  std::memcpy(m->data() + s + 40, &record.second_value, 8);
}

bool ReadListEntryList(const PayloadReader& r, uint64_t field, ListEntryList* out) {
  // The second callback clears a slot, which is how a null element ends as a null owner even where
  // the vector held a record before.
  return ReadPointerArrayInto(
      r, field, out,
      [](const PayloadReader& reader, uint64_t at, std::unique_ptr<ListEntryRecord>* slot) {
        return ReadListEntryRecord(reader, at, slot);
      },
      [](std::unique_ptr<ListEntryRecord>* slot) { slot->reset(); });
}

void WriteListEntryList(ListEntryList& list, Message* m, uint64_t field) {
  PayloadFragment array{m};
  // The predicate has to turn away null owners, because the writing callback dereferences the
  // element.
  SerializeRecordPointerArray(
      list, &array, [](const std::unique_ptr<ListEntryRecord>& e) { return e != nullptr; },
      [](const std::unique_ptr<ListEntryRecord>& e, PayloadFragment* f) { WriteListEntryRecord(*e, f); });
  LinkPointer(m, static_cast<uint32_t>(field), array);
}

// --- keyed entries --------------------------------------------------------------------------------

bool ReadKeyedEntry(const PayloadReader& r, uint64_t field, KeyedEntry* out) {
  *out = KeyedEntry();
  // The output is already the empty value here, so a bad pointer and a null one both leave state
  // 0; only the return value tells them apart.
  uint64_t at = 0;
  if (!NullableStruct(r, field, 24, &at)) return false;
  if (at == 0) return true;
  KeyedEntry read;
  // Set before the key is read: a struct whose key fails still reaches the caller with state 1 and
  // value -1, along with a false return.
  read.state = 1;
  const bool ok = DeserializeString(r, at + 8, &read.key);
  if (ok) read.value = r.Get<int64_t>(at + 16);
  std::swap(*out, read);
  return ok;
}

void WriteKeyedEntry(KeyedEntry& entry, Message* m, uint64_t field) {
  // Only the state decides, so {"a", 5, state 0} is not written at all. Nothing is stored in the
  // field either; it reads as null because it was zero beforehand.
  if (entry.state == 0) return;
  const uint32_t s = AllocateBlock(m, 24);
  LinkText(m, s + 8, entry.key);
  std::memcpy(m->data() + s + 16, &entry.value, 8);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

bool ReadEntryRecord(const PayloadReader& r, uint64_t field, EntryRecord* out) {
  *out = EntryRecord();
  uint64_t at = 0;
  if (!NullableStruct(r, field, 32, &at)) return false;
  if (at == 0) return true;
  EntryRecord read;
  // Unlike the value of a keyed entry, this one is taken before the text, so it is kept even when
  // the text fails.
  read.value = r.Get<int64_t>(at + 8);
  read.state = 1;
  const bool ok = DeserializeString(r, at + 16, &read.text);
  if (ok) read.number = r.Get<uint32_t>(at + 24);
  *out = std::move(read);
  return ok;
}

void WriteEntryRecord(EntryRecord& record, Message* m, uint64_t field) {
  // As with keyed entries, a record that has members set but state 0 is dropped.
  if (record.state == 0) return;
  const uint32_t s = AllocateBlock(m, 32);
  std::memcpy(m->data() + s + 8, &record.value, 8);
  LinkText(m, s + 16, record.text);
  std::memcpy(m->data() + s + 24, &record.number, 4);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

bool ReadKeyedReplyRecord(const PayloadReader& r, uint64_t field, KeyedReplyRecord* out) {
  *out = KeyedReplyRecord();
  uint64_t at = 0;
  if (!NullableStruct(r, field, 24, &at)) return false;
  if (at == 0) return true;
  // Read straight into the output, with no state to mark presence: a null pointer and a struct
  // holding "" and 0 give the same record. When the text fails, the value stays 0.
  if (!DeserializeString(r, at + 8, &out->text)) return false;
  out->value = r.Get<int64_t>(at + 16);
  return true;
}

void WriteKeyedReplyRecord(KeyedReplyRecord& record, Message* m, uint64_t field) {
  // There is no early return for an empty record, so the field is linked in every case.
  const uint32_t s = AllocateBlock(m, 24);
  LinkText(m, s + 8, record.text);
  std::memcpy(m->data() + s + 16, &record.value, 8);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

// --- blob maps ------------------------------------------------------------------------------------

bool ReadBlobMap(const PayloadReader& r, uint64_t at, BlobMap* map) {
  if (at == 0) return true;
  if (!r.Struct(at, 24)) return false;
  std::vector<std::string> keys;
  std::vector<OptionalByteVector> values;
  if (!DeserializeStringArrayOrClear(r, at + 8, &keys)) return false;
  // The callback gets the offset of the 8-byte slot, not of the bytes, because
  // ReadOptionalByteVector resolves the pointer itself and turns a null one into an absent value.
  const bool read = ReadArraySlots(r, at + 16, &values,
                                   [](const PayloadReader& reader, uint64_t slot, OptionalByteVector* value) {
                                     return ReadOptionalByteVector(reader, slot, value);
                                   });
  // Pairing goes by index, so 3 keys with 2 values fail here. Up to this point the caller's map is
  // untouched, and a failed read leaves its old contents.
  if (!read || keys.size() != values.size()) return false;
  BlobMap pairs;
  pairs.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) pairs.emplace_back(std::move(keys[i]), std::move(values[i]));
  // The wire order need not be sorted: keys {b, a, a} with values {1, 2, 3} become {a: 2, b: 1}.
  SortKeepingFirstOfEqualKeys(&pairs, std::less<std::string>());
  *map = std::move(pairs);
  return true;
}

void WriteBlobMap(const BlobMap& map, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t s = AllocateBlock(m, 24);
  fragment->offset = s;
  const uint32_t keys = AllocateElementArray(m, map.size(), 8);
  // Slots follow an 8-byte array header, so the key at index 2 is linked at keys + 24.
  for (size_t i = 0; i < map.size(); ++i) LinkText(m, static_cast<uint32_t>(keys + 8 + i * 8), map[i].first);
  // As long as the key array even when values are absent, since the reader rejects counts that
  // differ.
  const uint32_t values = AllocateElementArray(m, map.size(), 8);
  for (size_t i = 0; i < map.size(); ++i) {
    // An absent value leaves its slot unlinked, while an engaged empty vector gets an array of its
    // own; this keeps the two apart for the reader.
    if (!map[i].second) continue;
    PayloadFragment bytes{m};
    SerializeByteArray(*map[i].second, &bytes);
    LinkPointer(m, static_cast<uint32_t>(values + 8 + i * 8), bytes);
  }
  LinkPointer(m, s + 8, PayloadFragment{m, keys});
  LinkPointer(m, s + 16, PayloadFragment{m, values});
}

bool ReadBlobMapRecordSlot(const PayloadReader& r, uint64_t field, BlobMapRecordSlot* out) {
  out->reset();
  uint64_t at = 0;
  if (!NullableStruct(r, field, 16, &at)) return false;
  if (at == 0) return true;
  auto record = std::make_unique<BlobMapRecord>();
  uint64_t map = 0;
  // The record is installed whatever happens here. A null map pointer succeeds with an empty map;
  // a failing one gives an empty map and a false return.
  const bool ok = r.Target(at + 8, &map) && ReadBlobMap(r, map, &record->map);
  *out = std::move(record);
  return ok;
}

void WriteBlobMapRecordSlot(BlobMapRecordSlot& record, Message* m, uint64_t field) {
  if (!record) return;
  const uint32_t s = AllocateBlock(m, 16);
  PayloadFragment map{m};
  // An empty map is written too, as a struct with two zero-count arrays, so the record's pointer
  // is set.
  WriteBlobMap(record->map, &map);
  LinkPointer(m, s + 8, map);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

bool ReadUnionHolderSlot(const PayloadReader& r, uint64_t field, UnionHolderSlot* out) {
  out->reset();
  uint64_t at = 0;
  if (!NullableStruct(r, field, 24, &at)) return false;
  if (at == 0) return true;
  *out = std::make_unique<UnionValue>();
  // The inline union begins with its size word. Size 0 keeps the default value just made, which
  // the caller can tell from a null holder by the non-null owner. If the read below fails, the
  // owner stays installed.
  if (r.Get<uint32_t>(at + 8) == 0) return true;
  return ReadUnionValue(r, at + 8, out->get());
}

void WriteUnionHolderSlot(UnionHolderSlot& holder, Message* m, uint64_t field) {
  if (!holder) return;
  PayloadFragment fragment{m};
  SerializeUnionHolder(*holder, &fragment);
  LinkPointer(m, static_cast<uint32_t>(field), fragment);
}

bool ReadBoxedSignedValue(const PayloadReader& r, uint64_t field, BoxedSignedValue* out) {
  *out = 0;
  uint64_t at = 0;
  if (!NullableStruct(r, field, 16, &at)) return false;
  if (at != 0) *out = r.Get<int64_t>(at + 8);
  return true;
}

void WriteBoxedSignedValue(BoxedSignedValue& value, Message* m, uint64_t field) {
  // Nothing is lost by leaving out the box, since the reader gives 0 for null as well as for a box
  // holding 0.
  if (value == 0) return;
  const uint32_t s = AllocateBlock(m, 16);
  std::memcpy(m->data() + s + 8, &value, 8);
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

// --- byte blobs -----------------------------------------------------------------------------------

bool ReadOptionalByteVector(const PayloadReader& r, uint64_t field, OptionalByteVector* out) {
  return ReadOptionalByteArray(r, field, out);
}

void WriteOptionalByteVector(const OptionalByteVector& bytes, Message* m, uint32_t field) {
  // Tests for absence, not emptiness: an engaged empty vector goes on and is written as an array.
  if (!bytes) return;
  PayloadFragment fragment{m};
  SerializeByteArray(*bytes, &fragment);
  LinkPointer(m, field, fragment);
}

bool ReadByteBlobEntryList(const PayloadReader& r, uint64_t field, ByteBlobEntryList* out) {
  return ReadOwnedRecordArray(r, field, out, [](const PayloadReader& reader, uint64_t at, ByteBlobEntry* entry) {
    // The extent check comes first because the name field lies inside the struct. If either test
    // fails, the size keeps its earlier value.
    if (!reader.Struct(at, 24) || !DeserializeString(reader, at + 8, &entry->name)) return false;
    entry->size = reader.Get<uint64_t>(at + 16);
    return true;
  });
}

void WriteByteBlobEntryList(ByteBlobEntryList& list, Message* m, uint64_t field) {
  PayloadFragment array{m};
  SerializeRecordPointerArray(
      list, &array, [](const std::unique_ptr<ByteBlobEntry>& e) { return e != nullptr; },
      [](const std::unique_ptr<ByteBlobEntry>& e, PayloadFragment* f) {
        Message* message = f->message;
        const uint32_t s = AllocateBlock(message, 24);
        f->offset = s;
        LinkText(message, s + 8, e->name);
        std::memcpy(message->data() + s + 16, &e->size, 8);
      });
  LinkPointer(m, static_cast<uint32_t>(field), array);
}

// --- the text-list map ----------------------------------------------------------------------------

size_t TextListMapLowerBound(const TextListMap& map, const std::string& key) {
  // A binary search, so the map must already be sorted by the same comparison. With keys {b, d},
  // "c" and "d" both give 1 and "e" gives 2, the map's size.
  return static_cast<size_t>(
      std::lower_bound(map.begin(), map.end(), key,
                       [](const auto& entry, const std::string& k) { return entry.first.compare(k) < 0; }) -
      map.begin());
}

void EmplaceTextListEntry(TextListMap* map, std::string key, std::vector<std::string> value) {
  const size_t at = TextListMapLowerBound(*map, key);
  // The index may equal the size, so it is checked before the entry is touched. For a key already
  // there, the passed key and value are simply dropped.
  if (at < map->size() && (*map)[at].first == key) return;
  InsertStringListPairAt(map, at, {std::move(key), std::move(value)});
}

bool ReadTextListMap(const PayloadReader& r, uint64_t field, TextListMap* out) {
  // Cleared before any check, so every failure leaves an empty map, whereas ReadBlobMap keeps the
  // old contents when it fails.
  out->clear();
  uint64_t at = 0;
  if (!NullableStruct(r, field, 24, &at)) return false;
  if (at == 0) return true;
  std::vector<std::string> keys;
  std::vector<std::vector<std::string>> values;
  if (!DeserializeStringArrayOrClear(r, at + 8, &keys) || !ReadStringListArray(r, at + 16, &values) ||
      keys.size() != values.size()) {
    return false;
  }
  TextListMap pairs;
  pairs.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) pairs.emplace_back(std::move(keys[i]), std::move(values[i]));
  // This order has to match the one in TextListMapLowerBound, or its search would miss entries
  // that are present.
  SortKeepingFirstOfEqualKeys(&pairs, [](const std::string& a, const std::string& b) { return a.compare(b) < 0; });
  *out = std::move(pairs);
  return true;
}

void WriteTextListMap(const TextListMap& map, Message* m, uint64_t field) {
  // No test for an empty map: it is sent as a struct with two zero-count arrays, although the
  // reader takes null for empty too.
  const uint32_t s = AllocateBlock(m, 24);
  const uint32_t keys = AllocateElementArray(m, map.size(), 8);
  for (size_t i = 0; i < map.size(); ++i) LinkText(m, static_cast<uint32_t>(keys + 8 + i * 8), map[i].first);
  const uint32_t lists = AllocateElementArray(m, map.size(), 8);
  for (size_t i = 0; i < map.size(); ++i) {
    PayloadFragment list{m};
    SerializeStringArray(map[i].second, &list);
    LinkPointer(m, static_cast<uint32_t>(lists + 8 + i * 8), list);
  }
  LinkPointer(m, s + 8, PayloadFragment{m, keys});
  LinkPointer(m, s + 16, PayloadFragment{m, lists});
  LinkPointer(m, static_cast<uint32_t>(field), PayloadFragment{m, s});
}

}  // namespace ipc::bindings
