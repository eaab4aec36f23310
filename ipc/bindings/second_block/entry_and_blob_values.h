// The hand-written values of the entry-list sink, the keyed entry hosts, the channel setup and blob
// map hosts and the byte blob host (defs/second_block/entry_and_keyed_hosts.toml,
// defs/second_block/blob_hosts.toml), and the text-list map.
//
// Wire forms (a null pointer is 0; texts are byte arrays):
//   ListEntryRecord     {48, 0; +8 i32 kind, +16 text?, +24 text?, +32 u64, +40 u64}
//   KeyedEntry          {24, 0; +8 text, +16 i64}
//   EntryRecord         {32, 0; +8 i64, +16 text, +24 u32}
//   KeyedReplyRecord    {24, 0; +8 text, +16 i64}  (ours: the reply record of the keyed hosts)
//   BlobMapRecord       {16, 0; +8 blob map?}
//   blob map            {24, 0; +8 array of n texts, +16 array of n byte arrays, null: absent}
//   union holder        {24, 0; +8 inline union value}
//   boxed signed value  {16, 0; +8 i64}
//   ByteBlobEntry       {24, 0; +8 text, +16 u64}  (ours: the records of the byte blob listing)
//   text-list map       {24, 0; +8 array of n texts, +16 array of n arrays of texts}
//
// Every reader bounds what it reads itself and may meet payloads no validator saw. A reader that
// installs a new record in an owner installs it also when the read failed.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_ENTRY_AND_BLOB_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_ENTRY_AND_BLOB_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {

// --- list entries ---------------------------------------------------------------------------------

struct ListEntryRecord {
  int32_t kind = 0;
  std::optional<std::string> first;   // engaged exactly when its pointer was set
  std::optional<std::string> second;
  uint64_t first_value = 0;
  uint64_t second_value = 0;
  bool operator==(const ListEntryRecord&) const = default;
};
void InitListEntryRecord(ListEntryRecord* record);
void MakeListEntryRecord(ListEntryRecord* record, int32_t kind, const std::optional<std::string>& first,
                         const std::optional<std::string>& second, uint64_t first_value, uint64_t second_value);
// The struct at `at` into a new record installed in `owner` (also when a text fails; the two values
// are copied only once both texts were read).
bool ReadListEntryRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ListEntryRecord>* owner);
void WriteListEntryRecord(const ListEntryRecord& record, PayloadFragment* fragment);

// Null elements stay null owners; a null array is an empty list.
using ListEntryList = std::vector<std::unique_ptr<ListEntryRecord>>;
bool ReadListEntryList(const PayloadReader& r, uint64_t field, ListEntryList* out);
void WriteListEntryList(ListEntryList& list, Message* m, uint64_t field);

// --- keyed entries --------------------------------------------------------------------------------

// The empty value is {"", -1, state 0}; a read struct has state 1.
struct KeyedEntry {
  std::string key;
  int64_t value = -1;
  uint32_t state = 0;
  bool operator==(const KeyedEntry&) const = default;
};
// A null pointer gives the empty value; the value is taken only when the key read.
bool ReadKeyedEntry(const PayloadReader& r, uint64_t field, KeyedEntry* out);
// The empty value (state 0) is written as null.
void WriteKeyedEntry(KeyedEntry& entry, Message* m, uint64_t field);

// The empty value is {-1, "", 0, state 0}.
struct EntryRecord {
  int64_t value = -1;
  std::string text;
  uint32_t number = 0;
  uint32_t state = 0;
  bool operator==(const EntryRecord&) const = default;
};
// A null pointer gives the empty value; the u32 is taken only when the text read.
bool ReadEntryRecord(const PayloadReader& r, uint64_t field, EntryRecord* out);
void WriteEntryRecord(EntryRecord& record, Message* m, uint64_t field);

// The keyed hosts' reply record: a text first, then a value. Always written; null reads as empty.
struct KeyedReplyRecord {
  std::string text;
  int64_t value = 0;
  bool operator==(const KeyedReplyRecord&) const = default;
};
bool ReadKeyedReplyRecord(const PayloadReader& r, uint64_t field, KeyedReplyRecord* out);
void WriteKeyedReplyRecord(KeyedReplyRecord& record, Message* m, uint64_t field);

// --- blob maps ------------------------------------------------------------------------------------

// Sorted by byte-wise key order (a proper prefix first), keys unique.
using BlobMap = std::vector<std::pair<std::string, std::optional<std::vector<uint8_t>>>>;
struct BlobMapRecord {
  BlobMap map;
  bool operator==(const BlobMapRecord&) const = default;
};
// The map struct at `at` (0: none, which leaves `map` as it was). Key and value counts that differ
// fail; of equal keys the earlier wins.
bool ReadBlobMap(const PayloadReader& r, uint64_t at, BlobMap* map);
// Ends the process for a count the wire cannot hold.
void WriteBlobMap(const BlobMap& map, PayloadFragment* fragment);

// A nullable record pointer: null is a null owner (and a null owner is written as null).
using BlobMapRecordSlot = std::unique_ptr<BlobMapRecord>;
bool ReadBlobMapRecordSlot(const PayloadReader& r, uint64_t field, BlobMapRecordSlot* out);
void WriteBlobMapRecordSlot(BlobMapRecordSlot& record, Message* m, uint64_t field);

// A nullable union holder: null is a null owner; a union of size 0 an empty value.
using UnionHolderSlot = std::unique_ptr<UnionValue>;
bool ReadUnionHolderSlot(const PayloadReader& r, uint64_t field, UnionHolderSlot* out);
void WriteUnionHolderSlot(UnionHolderSlot& holder, Message* m, uint64_t field);

// A signed value in a nullable box: null reads as 0 (and 0 is written as null).
using BoxedSignedValue = int64_t;
bool ReadBoxedSignedValue(const PayloadReader& r, uint64_t field, BoxedSignedValue* out);
void WriteBoxedSignedValue(BoxedSignedValue& value, Message* m, uint64_t field);

// --- byte blobs -----------------------------------------------------------------------------------

// A nullable byte array: engaged exactly when the pointer is set (an empty array is engaged).
using OptionalByteVector = std::optional<std::vector<uint8_t>>;
bool ReadOptionalByteVector(const PayloadReader& r, uint64_t field, OptionalByteVector* out);
void WriteOptionalByteVector(const OptionalByteVector& bytes, Message* m, uint32_t field);

struct ByteBlobEntry {
  std::string name;
  uint64_t size = 0;
  bool operator==(const ByteBlobEntry&) const = default;
};
// Null elements are null owners; a null owner is written as a null element. An empty list is
// written as an array {8, 0}; ends the process for a count the wire cannot hold.
using ByteBlobEntryList = std::vector<std::unique_ptr<ByteBlobEntry>>;
bool ReadByteBlobEntryList(const PayloadReader& r, uint64_t field, ByteBlobEntryList* out);
void WriteByteBlobEntryList(ByteBlobEntryList& list, Message* m, uint64_t field);

// --- the text-list map ----------------------------------------------------------------------------

// Text keys, each with a list of texts, sorted by key (the runtime's three-way comparison), keys
// unique. Inserts and the entry move are StringListPairMap's (struct_readers.h).
using TextListMap = StringListPairMap;
// The first entry whose key is not less than `key`.
size_t TextListMapLowerBound(const TextListMap& map, const std::string& key);
// Moves key and value into an entry at its sorted place; a key already present keeps its entry.
void EmplaceTextListEntry(TextListMap* map, std::string key, std::vector<std::string> value);
// The map struct behind the pointer field at `field` (null: an empty map). Counts that differ fail,
// the first of repeated keys wins, a null inner list is empty.
bool ReadTextListMap(const PayloadReader& r, uint64_t field, TextListMap* out);
void WriteTextListMap(const TextListMap& map, Message* m, uint64_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_ENTRY_AND_BLOB_VALUES_H_
