// The structs the document-load and instance messages share, with their writers (and the readers
// the receiving side needs): the text pair map, the remote bundle, the remote-and-handle pair, the
// two-value text record, the storage partition key and the user-agent metadata. Writers reserve
// their struct behind what is written, fill it and leave the fragment's offset at -1 for an
// absent value; endpoints and handles move out of the record into the message. Wire forms
// ({size, 0} headers first, pointers relative to their field):
//
//   text pair map       {16, 0; +8 map {24, 0; +8 array of key byte arrays, +16 array of values}}
//   remote bundle       {40, 0; +8 interface (default), +16 map text -> interface, +24 map origin
//                        struct -> interface, +32 bit 0}
//   remote and handle   {24, 0; +8 interface, +16 handle}
//   two-value text      {32, 0; +8 i32, +12 i32, +16 byte array?, +24 byte array?}
//   entry list          array of pointers to entries {24, 0; +8 text, +16 i64}
//   response head list  array of pointers to response heads (null for an empty owner)
//   value holder        {24, 0; +8 inner {40, 0; +8 two-value text, +16 u32, +20 bits 0-2, +24 array of
//                        pointers to elements {24, 0; +8 i32 kind, +16 text}, +32 u32, +36 u32}?,
//                        +16 interface}
//   partition key       {48, 0; +8 origin, +16 site {16, 0; +8 origin}, +24 token?, +32 u32 first
//                        value, +36 u32 partitioned value, +40 site (the partitioned one)}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_LOAD_STRUCT_WRITERS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_LOAD_STRUCT_WRITERS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/document_load.h"
#include "ipc/bindings/second_block/interface_values.h"
#include "net/base/origin.h"
#include "render_common/storage/storage_partition_key.h"
#include "render_common/user_agent_metadata.h"

namespace ipc::bindings {

// --- texts cut before writing ---------------------------------------------------------------------

inline constexpr size_t kMaxWrittenTextBytes = 4096;
// The text's first 4096 bytes, cut back to the last whole UTF-8 character so that no sequence is
// split (a text of 4096 bytes or less comes back whole).
std::string_view CutTextForWriting(std::string_view text);

// --- text pair map --------------------------------------------------------------------------------

struct TextPairMapSource {
  uint64_t value = 0;
  std::vector<std::pair<std::string, std::string>> pairs;
};
// The pairs sorted by key (byte-wise, a proper prefix first), stably, of equal keys only the
// first in the source's order kept.
std::vector<std::pair<std::string, std::string>> SortedUniqueTextPairs(
    std::vector<std::pair<std::string, std::string>> pairs);
void WriteTextPairMapStruct(const TextPairMapSource& source, PayloadFragment* fragment);

// --- record copies and the number-text callback --------------------------------------------------

struct FourTextRecord {
  int32_t number = 0;
  std::string first;
  std::string second;
  std::string third;
  std::string fourth;
  int64_t value = 0;
  bool operator==(const FourTextRecord&) const = default;
};
// Room for `count` records, then a copy of each record of [first, last) in order. A count past
// what a vector of these records can hold is a broken invariant of the caller: the process ends.
void CopyFourTextRecordList(std::vector<FourTextRecord>* destination, const FourTextRecord* first,
                            const FourTextRecord* last, size_t count);

struct NumberTextRecord {
  uint8_t kind = 0;
  std::string text;
  int32_t number = 0;
  bool operator==(const NumberTextRecord&) const = default;
};
// Member by member.
void SwapNumberTextRecords(NumberTextRecord* a, NumberTextRecord* b);
// A callback bound to one value that takes a number, a pointer and a record.
template <typename Bound>
struct NumberTextCallbackState {
  void (*function)(const Bound& bound, uint32_t number, void* pointer, NumberTextRecord record) = nullptr;
  Bound bound{};
};
// Runs the bound function with the bound value, the number, the pointer and the caller's record,
// which is taken over: the caller is left holding a default record.
template <typename Bound>
void RunNumberTextCallback(const NumberTextCallbackState<Bound>& state, uint32_t number, void* pointer,
                           NumberTextRecord* record) {
  NumberTextRecord local;
  SwapNumberTextRecords(&local, record);
  state.function(state.bound, number, pointer, std::move(local));
}

// --- remote bundle and remote-and-handle pair ------------------------------------------------------

struct RemoteBundleRecord {
  UnboundRemote default_remote;
  std::map<std::string, UnboundRemote> by_name;
  std::map<net::Origin, UnboundRemote> by_origin;
  bool flag = false;
};
// Nothing is written for an empty owner. The maps' keys go in ascending order; the remotes move
// into the message and the maps are left empty.
void WriteRemoteBundle(std::unique_ptr<RemoteBundleRecord>& bundle, PayloadFragment* fragment);

struct RemoteAndHandleRecord {
  UnboundRemote remote;
  HandleItem handle;
};
void WriteRemoteAndHandle(std::unique_ptr<RemoteAndHandleRecord>& record, PayloadFragment* fragment);
// Null data empties the owner and succeeds.
bool ReadNullableRemoteAndHandle(const PayloadReader& r, uint64_t at, std::unique_ptr<RemoteAndHandleRecord>* owner);

// --- two-value text record -------------------------------------------------------------------------

struct TwoValueTextRecord {
  int32_t first = 0;
  std::optional<std::string> first_text;
  int32_t second = 0;
  std::optional<std::string> second_text;
  bool operator==(const TwoValueTextRecord&) const = default;
};
void WriteTwoValueTextRecord(const TwoValueTextRecord& record, PayloadFragment* fragment);
bool ReadTwoValueTextRecordAt(const PayloadReader& r, uint64_t at, TwoValueTextRecord* out);
// The `hval` forms: the record behind the pointer field at `field`; a null pointer leaves the
// record as it was.
bool ReadTwoValueTextRecord(const PayloadReader& r, uint64_t field, TwoValueTextRecord* out);
void WriteTwoValueTextRecord(TwoValueTextRecord& record, Message* m, uint64_t field);

// --- the document load record's lists and the value holder -----------------------------------------

// Arrays {8n + 8, n} of pointers; more than 0x1ffffffe entries end the process.
void WriteEntryList(const std::vector<DocumentEntryRecord>& entries, PayloadFragment* fragment);
void WriteResponseHeadList(std::vector<std::unique_ptr<UrlResponseHead>>& heads, PayloadFragment* fragment);

struct ValueHolderInner {
  TwoValueTextRecord text;
  uint32_t first = 0;
  std::vector<std::unique_ptr<DocumentElement>> elements;
  bool a = false;
  uint32_t second = 0;
  uint32_t third = 0;
  bool b = false;
  bool c = false;
};
struct ValueHolderRecord {
  std::unique_ptr<ValueHolderInner> inner;
  UnboundRemote remote;
};
// Nothing is written for an empty owner; the remote moves into the message.
void WriteValueHolder(std::unique_ptr<ValueHolderRecord>& holder, PayloadFragment* fragment);

// --- storage partition key -------------------------------------------------------------------------

using render_common::StoragePartitionKey;
// The key and, at +36 and +40, the key it becomes with partitioning on: its partitioned site and
// value.
void WriteStoragePartitionKey(const StoragePartitionKey& key, PayloadFragment* fragment);
// False when a piece cannot be read or the pieces make no valid key.
bool ReadStoragePartitionKeyStruct(const PayloadReader& r, uint64_t at, StoragePartitionKey* out);
// The `hval?` forms: null leaves the key as it was.
bool ReadPartitionKeyField(const PayloadReader& r, uint64_t field, StoragePartitionKey* out);
void WritePartitionKeyField(StoragePartitionKey& key, Message* m, uint64_t field);

// --- user-agent metadata ---------------------------------------------------------------------------

// The 88-byte metadata struct of the renderer settings (its two pair lists, texts and flags); the
// `hval?` forms leave the record as it was for null.
using UserAgentMetadataRecord = render_common::UserAgentMetadata;
bool ReadUserAgentMetadataField(const PayloadReader& r, uint64_t field, UserAgentMetadataRecord* out);
void WriteUserAgentMetadataField(UserAgentMetadataRecord& metadata, Message* m, uint64_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_LOAD_STRUCT_WRITERS_H_
