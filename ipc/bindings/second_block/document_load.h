// The records of a document load: DocumentLoadRecord (the document being loaded into a frame, its
// 304-byte struct), LoadRequestRecord (the request, 136 bytes) and LoadStartRecord (what comes with
// the start of the load, 112 bytes), with the nested records only they read. Each reader builds a
// fresh record with the defaults, reads the members in order, stops at the first failing one (the
// rest keep their defaults) and installs the record in the destination owner whatever the outcome.
// Every pointer may be null: an optional is then disengaged, an owner empty, a list cleared, a map
// left empty.
//
// Wire forms of ours (the records the loads carry by role):
//   ValueTripleRecord    {40, 0; +8, +16, +24 boxed i64?, +32 u32, +36 u32}
//   TreeNodeRecord       {48, 0; +8 i32, +16, +24, +32 text?, +40 detail?}
//   TreeDetailRecord     {32, 0; +8 text, +16 texts, +24 array of node pointers (null: empty)}
//   DocumentEntryRecord  {24, 0; +8 text, +16 i64}            (a null entry fails the list)
//   DocumentElement      {24, 0; +8 i32, +16 text}
//   WordBlockRecord      {24, 0; +8 u32, +16 bytes}
//   ScaledRecord         {40, 0; +8 i32 array, +16 token?, +24 u32, +28 i32 count (not negative),
//                        +32 f32}
//   OptionalDetailRecord {24, 0; +8 u32 state (0 or 1), +16 text}
//   UrlListsRecord       {32, 0; +8 texts, +16 URL array, +24 URL array}
//   partition key        {16, 0; +8 its text form}, refused when the text is no valid key
//   UrlKindRecord        {24, 0; +8 URL?, +16 u32 kind (0 to 8; another reads as 1)}
//   TextTwoNumbers       {24, 0; +8 text, +16 u32, +20 u32}
//   SharedRequestBody    {16, 0; +8 bytes}
//   typed token          {16, 0; +8 token {24, 0; high, low}}, never {0, 0}
//   StartOptionRecord    {16, 0; +8 text}
//   ValueWithOptionals   {32, 0; +8 text?, +16 texts, +24 text?}
//   StartWindowRecord    {16, 0; +8 i32, +12 i32}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DOCUMENT_LOAD_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DOCUMENT_LOAD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/bindings/render/record_values.h"
#include "ipc/bindings/response_block.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "net/base/origin.h"
#include "net/base/url.h"
#include "render_common/flag_set_pair.h"
#include "render_common/frame_policy.h"
#include "render_common/storage/storage_partition_key.h"

namespace ipc::bindings {

// --- maps of flags ------------------------------------------------------------------------------

// Sorted by key (byte-wise, a proper prefix first), keys unique.
using TextFlagMapEntries = std::vector<std::pair<std::string, bool>>;
// Sorted by key, keys unique.
using IdFlagMap = std::vector<std::pair<int32_t, bool>>;
// The map structs behind `field` ({24, 0; +8 keys, +16 bit array}): counts that differ fail; a
// null map leaves the map empty; of equal keys the first is kept.
bool ReadTextFlagMapSorted(const PayloadReader& r, uint64_t field, TextFlagMapEntries* out);
bool ReadIdFlagMap(const PayloadReader& r, uint64_t field, IdFlagMap* out);

// --- nested records -----------------------------------------------------------------------------

struct ValueTripleRecord {
  int64_t values[3] = {0, 0, 0};
  uint32_t first = 0;
  uint32_t second = 0;
};
bool ReadValueTripleRecord(const PayloadReader& r, uint64_t at, ValueTripleRecord* out);

struct TreeDetailRecord;
struct TreeNodeRecord {
  TreeNodeRecord() = default;
  TreeNodeRecord(int32_t value, const std::optional<std::string>& first, const std::optional<std::string>& second,
                 const std::optional<std::string>& third, std::unique_ptr<TreeDetailRecord> detail);
  ~TreeNodeRecord();
  int32_t value = 0;
  std::optional<std::string> texts[3];
  std::unique_ptr<TreeDetailRecord> detail;
};
struct TreeDetailRecord {
  TreeDetailRecord() = default;
  TreeDetailRecord(const std::string& text, std::vector<std::string>&& names,
                   std::vector<std::unique_ptr<TreeNodeRecord>>&& children);
  std::string text;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<TreeNodeRecord>> children;
};
bool ReadTreeNodeRecord(const PayloadReader& r, uint64_t at, TreeNodeRecord* out, int depth = 0);
// The array of node pointers behind `field`: resized to the count, a null slot an empty node.
bool ReadTreeNodeArray(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<TreeNodeRecord>>* out,
                       int depth = 0);
// Nodes nested deeper than this fail the read.
inline constexpr int kMaxTreeDepth = 100;

struct DocumentEntryRecord {
  std::string name;
  int64_t value = 0;
};
struct DocumentElement {
  int32_t kind = 0;
  std::string text;
};
struct WordBlockRecord {
  uint32_t word = 0;
  std::unique_ptr<std::vector<uint8_t>> block;
};
struct ScaledRecord {
  std::vector<int32_t> list;
  Token token;
  uint32_t value = 0;
  int32_t count = 0;
  float scale = 1.0f;
};
bool ReadScaledRecord(const PayloadReader& r, uint64_t at, ScaledRecord* out);
struct OptionalDetailRecord {
  uint32_t state = 0;
  std::string text;
};
bool ReadOptionalDetailRecord(const PayloadReader& r, uint64_t at, OptionalDetailRecord* out);
void DestroyOptionalDetailRecord(OptionalDetailRecord* record);
struct UrlListsRecord {
  std::vector<std::string> names;
  std::vector<net::Url> first;
  std::vector<net::Url> second;
};
void DestroyUrlListsRecord(UrlListsRecord* record);

// --- the document load record -------------------------------------------------------------------

struct DocumentLoadRecord {
  std::optional<net::Origin> origin;
  render_common::StoragePartitionKey first_key;
  render_common::StoragePartitionKey second_key;
  bool flag_4 = false;
  std::vector<net::Url> urls;
  std::vector<std::unique_ptr<UrlResponseHead>> response_heads;
  std::vector<DocumentEntryRecord> entries;
  std::string text_8;
  net::Url url_9;
  std::string text_10;
  bool flag_11 = false;
  std::string text_12;
  uint32_t value_13 = 0;
  TextFlagMapEntries text_flags;
  bool flag_15 = false;
  int32_t value_16 = -1;
  int32_t value_17 = -1;
  uint32_t value_18 = 0;
  bool flag_19 = false;
  bool flag_20 = false;
  bool flag_21 = false;
  std::unique_ptr<ValueTripleRecord> triple;
  uint32_t value_23 = 0;
  Token token;
  std::vector<std::unique_ptr<DocumentElement>> elements;
  bool flag_26 = false;
  int64_t value_27 = 0;
  render_common::FramePolicyRecord policy;
  std::vector<std::string> names;
  bool flag_30 = false;
  bool flag_31 = true;
  std::vector<int32_t> numbers;
  bool flag_33 = false;
  std::unique_ptr<WordBlockRecord> word_block;
  int32_t value_35 = -1;
  std::unique_ptr<WideTextValueLists> wide_lists;
  std::vector<net::Url> more_urls;
  int64_t value_38 = 0;
  std::string text_39;
  bool flag_40 = false;
  bool flag_41 = false;
  std::string text_42;
  uint32_t value_43 = 0;
  std::optional<ScaledRecord> scaled;
  std::optional<uint32_t> value_45;
  IdFlagMap id_flags;
  std::optional<OptionalDetailRecord> detail;
  std::unique_ptr<TreeNodeRecord> tree;
  bool flag_49 = false;
  std::optional<render_common::TokenPair> token_pair;
  std::unique_ptr<UrlListsRecord> url_lists;
  std::unique_ptr<FiveFlagRecord> five_flags;
  std::optional<std::string> text_53;
};
void InitDocumentLoadRecord(DocumentLoadRecord* record);
void DestroyDocumentLoadRecord(DocumentLoadRecord* record);
bool ReadDocumentLoadRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<DocumentLoadRecord>* owner);

// --- the load request record --------------------------------------------------------------------

struct UrlKindRecord {
  net::Url url;
  uint32_t kind = 0;
};
struct TextTwoNumbers {
  std::string text;
  uint32_t first = 0;
  uint32_t second = 0;
};

struct LoadRequestRecord {
  net::Url url;
  std::optional<net::Origin> initiator;
  std::optional<net::Url> second_url;
  std::unique_ptr<UrlKindRecord> url_kind;
  uint32_t value_5 = 0;
  uint32_t value_6 = 7;
  render_common::FlagSetPair flag_sets;
  bool flag_8 = false;
  net::Url url_9;
  int64_t value_10 = 0;
  std::string method = "GET";
  SharedRequestBody* body = nullptr;
  TextTwoNumbers text_numbers;
  bool flag_14 = false;
  bool flag_15 = false;
  bool flag_16 = false;
  uint32_t value_17 = 0;
  std::vector<int32_t> values;
  std::string text_19;
  bool flag_20 = false;
  int64_t value_21 = 0;
  uint32_t value_22 = 0;

  LoadRequestRecord() = default;
  LoadRequestRecord(const LoadRequestRecord&) = delete;
  LoadRequestRecord& operator=(const LoadRequestRecord&) = delete;
  ~LoadRequestRecord();
};
void InitLoadRequestRecord(LoadRequestRecord* record);
void DestroyLoadRequestRecord(LoadRequestRecord* record);
bool ReadLoadRequestRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<LoadRequestRecord>* owner);

// --- the load start record ----------------------------------------------------------------------

// A typed token's two words are never both zero.
using TypedToken = Token;
// Null disengages (true); a present one must hold a readable, non-zero token, else false with the
// optional as it was.
bool ReadOptionalTypedToken(const PayloadReader& r, uint64_t at, std::optional<TypedToken>* out);

struct StartOptionRecord {
  std::string text;
};
void CopyStartOptionRecord(StartOptionRecord* target, const StartOptionRecord& source);
void DestroyStartOptionRecord(StartOptionRecord* record);
void DestroyValueWithOptionals(ValueWithOptionals* record);
struct StartWindowRecord {
  int32_t first = 0;
  int32_t second = 0;
};

struct LoadStartRecord {
  std::optional<TypedToken> token;
  std::string text_2;
  uint32_t value_3 = 0;
  bool flag_4 = false;
  uint32_t value_5 = 0;
  uint32_t value_6 = 0;
  bool flag_7 = false;
  bool flag_8 = false;
  uint32_t value_9 = 1;
  net::Url url_10;
  std::string text_11;
  net::Url url_12;
  std::optional<StartOptionRecord> option;
  std::unique_ptr<ValueWithOptionals> values;
  std::optional<StartWindowRecord> window;
  int64_t value_16 = 0;
  int64_t value_17 = 0;
  uint32_t value_18 = 0;
  bool flag_19 = false;
  bool flag_20 = false;
  bool flag_21 = false;
};
void InitLoadStartRecord(LoadStartRecord* record);
// The members in order; the owner of member 14 is taken over (left null), member 13's source is
// destroyed when engaged.
void MakeLoadStartRecord(LoadStartRecord* record, const std::optional<TypedToken>& token, const std::string& text_2,
                         uint32_t value_3, bool flag_4, uint32_t value_5, uint32_t value_6, bool flag_7, bool flag_8,
                         uint32_t value_9, const net::Url& url_10, const std::string& text_11, const net::Url& url_12,
                         std::optional<StartOptionRecord> option, std::unique_ptr<ValueWithOptionals> values,
                         const std::optional<StartWindowRecord>& window, int64_t value_16, int64_t value_17,
                         uint32_t value_18, bool flag_19, bool flag_20, bool flag_21);
void DestroyLoadStartRecord(LoadStartRecord* record);
bool ReadLoadStartRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<LoadStartRecord>* owner);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DOCUMENT_LOAD_H_
