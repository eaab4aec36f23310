// Records and readers that several interfaces of the second block share: the named-flags record,
// the wrapped token, the frame-and-origin policy writer, request descriptions, image-size records,
// the case-insensitive text map with its comparator, and the one rule every map of the block is
// read by.
//
// Wire forms (offsets from the struct's start; a pointer is relative to its own field, 0 = null):
//   NamedFlagsRecord         {40, 0; +8 text, +16 i32, +20 i32, +24 i32, +28 bits 0-2, +32 i32}
//   wrapped token            {16, 0; +8 pointer to the token's {24, 0; +8 high, +16 low}}
//   FrameOriginPolicyRecord  {72, 0; +8 origin, +16 text, +24 text, +32 declarations, +40 i32,
//                            +44 i32, +48 frame policy, +56 array of u32, +64 bits 0-3}
//   ImageSizesRecord         {32, 0; +8 URL?, +16 u32, +20 bit 0, +24 array of size pointers}
//                            with sizes {16, 0; +8 i32 width, +12 i32 height}
//   CaseInsensitiveTextMap   {24, 0; +8 key texts, +16 value texts}
//   union holder             {24, 0; +8 inline union value}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SHARED_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SHARED_RECORDS_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "base/values/variant_value.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/wire_values.h"
#include "net/base/origin.h"
#include "net/base/url.h"
#include "render_common/frame_policy.h"
#include "render_common/policy_declaration.h"

namespace ipc::bindings {

// --- maps -----------------------------------------------------------------------------------------

// The block's rule for every map it reads: the key and value arrays were read in wire order (equal
// counts, the caller checked); the pairs are stably sorted by `less` on the keys and the first of
// keys equal under it kept. O(n log n).
template <typename Pair, typename Less>
void SortKeepingFirstOfEqualKeys(std::vector<Pair>* pairs, Less less) {
  std::stable_sort(pairs->begin(), pairs->end(),
                   [&](const Pair& a, const Pair& b) { return less(a.first, b.first); });
  auto equal = [&](const Pair& a, const Pair& b) { return !less(a.first, b.first) && !less(b.first, a.first); };
  pairs->erase(std::unique(pairs->begin(), pairs->end(), equal), pairs->end());
}

// Byte-wise after folding 'A'..'Z' to 'a'..'z' (only ASCII), unsigned bytes; a proper prefix is less.
bool StringLessIgnoringAsciiCase(std::string_view a, std::string_view b);

// {key, value} pairs sorted by StringLessIgnoringAsciiCase on the keys, no two keys equal ignoring
// ASCII case; a key keeps its letters as received.
using CaseInsensitiveTextMap = std::vector<std::pair<std::string, std::string>>;
// The map struct behind the pointer field at `field`. Null leaves `map` unchanged (true); counts
// that differ fail the read; of keys equal ignoring case the first wins.
bool ReadCaseInsensitiveTextMap(const PayloadReader& r, uint64_t field, CaseInsensitiveTextMap* map);
void SerializeCaseInsensitiveTextMap(const CaseInsensitiveTextMap& map, PayloadFragment* fragment);

// --- named flags, wrapped token, frame-and-origin policy -----------------------------------------

struct NamedFlagsRecord {
  std::string name;
  int32_t first = 0;
  int32_t second = 0;
  int32_t third = 0;
  bool a = false;
  bool b = false;
  bool c = false;
  int32_t fourth = 0;
  bool operator==(const NamedFlagsRecord&) const = default;
};
void InitNamedFlagsRecord(NamedFlagsRecord* record);
void MakeNamedFlagsRecord(NamedFlagsRecord* record, const std::string& name, int32_t first, int32_t second,
                          int32_t third, bool a, bool b, bool c, int32_t fourth);
// An empty owner writes nothing (the fragment stays at -1).
void SerializeNamedFlagsRecord(const std::unique_ptr<NamedFlagsRecord>& record, PayloadFragment* fragment);
void SerializeNamedFlagsRecord(NamedFlagsRecord& record, PayloadFragment* fragment);
// The members after the name are read only when the name was; the new record is installed whatever
// the outcome.
bool ReadNamedFlagsRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<NamedFlagsRecord>* owner);

void SerializeWrappedToken(const Token& token, PayloadFragment* fragment);
// The wrapped-token struct at `at`: a missing inner pointer, an unreadable token or {0, 0} fail.
bool ReadWrappedToken(const PayloadReader& r, uint64_t at, Token* out);

struct FrameOriginPolicyRecord {
  net::Origin origin;
  std::string first_text;
  std::string second_text;
  std::vector<render_common::PolicyDeclaration> declarations;
  int32_t first = 0;
  render_common::FramePolicyRecord policy;
  int32_t second = 0;
  std::vector<uint32_t> values;
  bool flags[4] = {false, false, false, false};
};
void SerializeFrameOriginPolicyRecord(const std::unique_ptr<FrameOriginPolicyRecord>& record,
                                      PayloadFragment* fragment);

// An array of u32 {4n + 8, n, values}; the count must stay below 0x3ffffffe.
void SerializeUint32Array(const std::vector<uint32_t>& values, PayloadFragment* fragment);

// --- the other shared writers (each writes nothing for an empty owner or a disengaged optional) ------

// {24, 0; +8 URL struct {16, 0; +8 text}, +16 i32}.
struct UrlIntRecord {
  net::Url url;
  int32_t value = 0;
};
void SerializeUrlIntRecord(const std::unique_ptr<UrlIntRecord>& record, PayloadFragment* fragment);

// {24, 0; +8 text, +16 i32, +20 i32}, written only when engaged.
struct TextNumberPair {
  std::string text;
  int32_t first = 0;
  int32_t second = 0;
};
void SerializeTextNumberPair(const std::optional<TextNumberPair>& pair, PayloadFragment* fragment);

// {56, 0; +8, +16, +24 text structs, +32 u64, +40 u64, +48 text struct?}.
struct TextGroupRecord {
  std::string texts[3];
  uint64_t first = 0;
  uint64_t second = 0;
  std::optional<std::string> last;
};
void SerializeTextGroupRecord(const TextGroupRecord& record, PayloadFragment* fragment);
// An array of record pointers (an empty owner written as a null element).
void SerializeTextGroupArray(const std::vector<std::unique_ptr<TextGroupRecord>>& records, PayloadFragment* fragment);
// {24, 0; +8 array, +16 array}.
struct TextGroupListPair {
  std::vector<std::unique_ptr<TextGroupRecord>> first;
  std::vector<std::unique_ptr<TextGroupRecord>> second;
};
void SerializeTextGroupListPair(const TextGroupListPair& pair, PayloadFragment* fragment);

// {32, 0; +8 array of 16-byte inline unions, +16 i64, +24 bits 0-1}.
struct UnionListRecord {
  std::vector<base::VariantValue> values;
  int64_t number = 0;
  bool first = false;
  bool second = false;
};
void SerializeUnionArray(const std::vector<base::VariantValue>& values, PayloadFragment* fragment);
void SerializeUnionListRecord(const UnionListRecord& record, PayloadFragment* fragment);

// The optional record behind the pointer field at `field`: null disengages (true); otherwise it is
// constructed in place when not engaged and read by `read(r, at, T*)`.
template <typename T, typename Read>
bool ReadOptionalNestedRecord(const PayloadReader& r, uint64_t field, std::optional<T>* out, Read read) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!out->has_value()) out->emplace();
  return read(r, at, &**out);
}

// The optional record of the union at `at` (0: there is none): none disengages it (true);
// otherwise it is constructed in place when not engaged, a union of size 0 leaves it as constructed
// (true), and any other union is read by `read(r, at, T*)`, whose result is returned.
template <typename T, typename Read>
bool ReadOptionalUnionField(const PayloadReader& r, uint64_t at, std::optional<T>* out, Read read) {
  if (at == 0) {
    out->reset();
    return true;
  }
  if (!r.Has(at, 16)) return false;
  if (!out->has_value()) out->emplace();
  if (r.Get<uint32_t>(at) == 0) return true;
  return read(r, at, &**out);
}

// The union holder of a union value: a fresh 24-byte struct with the value inline at +8.
void SerializeUnionHolder(const UnionValue& value, PayloadFragment* fragment);
// The same of a native value, converted by `to_union(value)` into a temporary union value first.
template <typename T, typename ToUnion>
void SerializeUnionHolder(const T& value, PayloadFragment* fragment, ToUnion to_union) {
  const UnionValue temporary = to_union(value);
  SerializeUnionHolder(temporary, fragment);
}

// --- request descriptions ---------------------------------------------------------------------------

// A shared object with an atomic count: the description holds one reference.
struct SharedRequestBody {
  std::atomic<int32_t> references{1};
  std::vector<uint8_t> bytes;
};
void ReleaseSharedRequestBody(SharedRequestBody* body);

struct TwoStringsAndObject;  // the blob entry's record (second_block/messaging)
struct ValueWithOptionals {
  std::optional<std::string> text;
  std::vector<std::string> list;
  std::optional<std::string> last;
};

struct RequestDescription {
  uint32_t kind = 1;
  bool flag = false;
  uint32_t mode = 0;
  uint32_t priority = 2;
  net::Url url;
  std::string method;
  CaseInsensitiveTextMap headers;
  std::unique_ptr<std::pair<std::string, std::string>> credentials;
  SharedRequestBody* body = nullptr;
  std::optional<net::Origin> initiator;
  std::vector<net::Url> redirects;
  std::unique_ptr<net::Url> referrer;
  uint32_t values[3] = {0, 0, 0};
  std::optional<std::string> integrity;
  uint32_t destination = 1;
  std::optional<Token> first_token;
  bool flags[3] = {false, false, false};
  std::optional<std::string> devtools_id;
  std::unique_ptr<ValueWithOptionals> options;
  uint32_t redirect_mode = 3;
  uint32_t credentials_mode = 0;
  std::optional<Token> second_token;

  RequestDescription() = default;
  RequestDescription(const RequestDescription&) = delete;
  RequestDescription& operator=(const RequestDescription&) = delete;
  ~RequestDescription();
};
void InitRequestDescription(RequestDescription* record);

// --- image sizes --------------------------------------------------------------------------------------

struct ImageSizesRecord {
  net::Url url;
  uint32_t value = 0;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  bool flag = false;
};
// A null URL pointer keeps the empty URL and a null size array empties the sizes; a negative width
// or height fails. The new record is installed in `owner` whatever the outcome.
bool ReadImageSizesRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ImageSizesRecord>* owner);
void SerializeImageSizesRecord(const ImageSizesRecord& record, PayloadFragment* fragment);
// An array of pointers to size structs (null array: empty); a null or negative size fails.
bool ReadSizeArray(const PayloadReader& r, uint64_t field, std::vector<std::pair<int32_t, int32_t>>* out);
// The array of nullable image-size struct pointers behind `field`: a null element stays null.
bool ReadImageSizesList(const PayloadReader& r, uint64_t field,
                        std::vector<std::unique_ptr<ImageSizesRecord>>* out);
void WriteImageSizesList(const std::vector<std::unique_ptr<ImageSizesRecord>>& list, Message* m, uint32_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_SHARED_RECORDS_H_
