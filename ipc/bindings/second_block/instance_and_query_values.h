// The hand-written values of the instance, page, query, launch, named endpoint, tagged object
// and entry list interfaces (the `hval?`, `harr?` and `nunion` parameters of
// instance_and_page_interfaces.toml, query_interfaces.toml, instance_host_interfaces.toml and
// tagged_object_and_entry_list.toml). Readers take the pointer field (or the inline union) at
// `field` and bound every offset themselves; writers write behind a new block and link the
// field, leaving it 0 for an absent value. Wire forms ({size, 0} first):
//
//   text struct         {16, 0; +8 byte array}            (a text record: the same)
//   boxed u64 / i64     {16, 0; +8 value}
//   query request       {24, 0; +8 u32 kind, +16 URL struct}
//   tagged object       {24, 0; +8 i64 tag, +16 text record?}
//   listed entry        {48, 0; +8 text, +16 text, +24 text16, +32 i32, +36 bit 0, +40 array of
//                        pointers to details}
//   entry detail        {32, 0; +8 byte array, +16 text, +24 array of byte arrays}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_INSTANCE_AND_QUERY_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_INSTANCE_AND_QUERY_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/values/variant_value.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/interface_values.h"
#include "ipc/bindings/second_block/load_struct_writers.h"
#include "ipc/bindings/second_block/mode_and_tree_records.h"
#include "ipc/bindings/second_block/object_container_records.h"
#include "net/base/url.h"
#include "render_common/frame_setup_records.h"
#include "render_common/renderer_settings.h"

namespace ipc::bindings {

// A text behind a text struct; null reads as the empty text, which is always written.
using TextStructField = std::string;
bool ReadTextStructField(const PayloadReader& r, uint64_t field, TextStructField* out);
void WriteTextStructField(TextStructField& text, Message* m, uint64_t field);

// An owned text record; null reads as an empty owner (written as null).
struct TextRecordValue {
  std::string text;
  bool operator==(const TextRecordValue&) const = default;
};
using OwnedTextRecord = std::unique_ptr<TextRecordValue>;
bool ReadOwnedTextRecord(const PayloadReader& r, uint64_t field, OwnedTextRecord* out);
void WriteOwnedTextRecord(OwnedTextRecord& record, Message* m, uint64_t field);

// A 64-bit value box; null reads as 0 (a value starts zeroed), which is always written.
using BoxedU64Value = uint64_t;
bool ReadBoxedU64Value(const PayloadReader& r, uint64_t field, BoxedU64Value* out);
void WriteBoxedU64Value(BoxedU64Value& value, Message* m, uint64_t field);
// An optional signed count: engaged only when its box is there.
using OptionalCount = std::optional<int64_t>;
bool ReadOptionalCount(const PayloadReader& r, uint64_t field, OptionalCount* out);
void WriteOptionalCount(OptionalCount& value, Message* m, uint64_t field);

// The dynamic value as an inline union whose size 0 means no value (read as the none value,
// which is written as 16 zero bytes).
using WideUnionValue = base::VariantValue;
bool ReadWideUnionValue(const PayloadReader& r, uint64_t at, WideUnionValue* out);
void WriteWideUnionValue(const WideUnionValue& value, Message* m, uint32_t at);

// The query reply host's request record: its URL is its second member.
struct QueryRequestRecord {
  uint32_t kind = 0;
  net::Url url;
};
using OwnedQueryRequest = std::unique_ptr<QueryRequestRecord>;
bool ReadOwnedQueryRequest(const PayloadReader& r, uint64_t field, OwnedQueryRequest* out);
void WriteOwnedQueryRequest(OwnedQueryRequest& record, Message* m, uint64_t field);

// A result value list: resized to the wire count (a count unlike the vector's size gives new empty
// owners), each element read into its owner, a null one emptying it. False at the first failure.
bool ReadTextRecordList(const PayloadReader& r, uint64_t field, std::vector<OwnedTextRecord>* out);

// The launch message's values: its partition key and renderer settings (null leaves the default),
// its user-agent metadata (load_struct_writers.h) and its owned pieces.
using PartitionKeyValue = StoragePartitionKey;
inline bool ReadPartitionKeyValue(const PayloadReader& r, uint64_t field, PartitionKeyValue* out) {
  return ReadPartitionKeyField(r, field, out);
}
inline void WritePartitionKeyValue(PartitionKeyValue& key, Message* m, uint64_t field) {
  WritePartitionKeyField(key, m, field);
}
using RendererSettingsValue = render_common::RendererSettingsRecord;
bool ReadRendererSettingsValue(const PayloadReader& r, uint64_t field, RendererSettingsValue* out);
void WriteRendererSettingsValue(RendererSettingsValue& settings, Message* m, uint64_t field);
using MetadataValue = UserAgentMetadataRecord;
inline bool ReadMetadataValue(const PayloadReader& r, uint64_t field, MetadataValue* out) {
  return ReadUserAgentMetadataField(r, field, out);
}
inline void WriteMetadataValue(MetadataValue& metadata, Message* m, uint64_t field) {
  WriteUserAgentMetadataField(metadata, m, field);
}
using OwnedRemoteAndHandle = std::unique_ptr<RemoteAndHandleRecord>;
bool ReadOwnedRemoteAndHandle(const PayloadReader& r, uint64_t field, OwnedRemoteAndHandle* out);
void WriteOwnedRemoteAndHandle(OwnedRemoteAndHandle& record, Message* m, uint64_t field);
using OwnedHandleValue = std::unique_ptr<OwnedHandleRecord>;
bool ReadOwnedHandleValue(const PayloadReader& r, uint64_t field, OwnedHandleValue* out);
void WriteOwnedHandleValue(OwnedHandleValue& record, Message* m, uint64_t field);

// --- tagged objects -------------------------------------------------------------------------------

struct TaggedObjectRecord {
  int64_t tag = 0;
  std::unique_ptr<TextRecordValue> object;
};
using OwnedTaggedObject = std::unique_ptr<TaggedObjectRecord>;
// The struct at `at` into a new record installed in `owner`; a null object pointer keeps the tag
// and an empty object.
bool ReadTaggedObjectRecord(const PayloadReader& r, uint64_t at, OwnedTaggedObject* owner);
// Null data empties the owner and succeeds.
bool ReadNullableTaggedObjectRecord(const PayloadReader& r, uint64_t at, OwnedTaggedObject* owner);
bool ReadTaggedObjectRecordArray(const PayloadReader& r, uint64_t field, std::vector<OwnedTaggedObject>* out);
bool ReadOwnedTaggedObject(const PayloadReader& r, uint64_t field, OwnedTaggedObject* out);
void WriteOwnedTaggedObject(OwnedTaggedObject& record, Message* m, uint64_t field);

// --- listed entries ---------------------------------------------------------------------------------

struct EntryDetailRecord {
  std::string first;
  std::string second;
  std::vector<std::string> strings;
  bool operator==(const EntryDetailRecord&) const = default;
};
struct ListedEntryRecord {
  std::string name;
  std::string kind;
  std::u16string title;
  int32_t number = 0;
  std::vector<std::unique_ptr<EntryDetailRecord>> details;
  bool flag = false;
};
void InitListedEntryRecord(ListedEntryRecord* record);
// A null element is an empty owner, written as a null pointer.
using ListedEntryList = std::vector<std::unique_ptr<ListedEntryRecord>>;
bool ReadListedEntryList(const PayloadReader& r, uint64_t field, ListedEntryList* out);
// Always written: {8n + 8, n} and one pointer per entry.
void WriteListedEntryList(ListedEntryList& entries, Message* m, uint64_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_INSTANCE_AND_QUERY_VALUES_H_
