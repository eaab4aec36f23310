// The second block's struct readers and record helpers: the array readers every interface of the
// block shares (one shape, members differing in how an element is held and what a null element
// gives), the small records they read, their initialisers and destroyers, and the container
// helpers of their lists and maps.
//
// Every reader checks bounds, counts and nullness itself (it is safe on payloads no validator has
// seen): an array is resized only to a count whose elements lie inside the message, and a null
// element or struct leaves the default (records as constructed, optionals disengaged, owners
// empty). Readers that replace an owner's object build the new one first and install it even when
// the read fails, so the owner always holds a well-formed (maybe partly filled) object.
//
// Wire forms that are ours:
//   TextFlagValueRecord    {32, 0; +8 text, +16 bit 0 flag, +20 i32, +24 i32}
//   StringPairTextRecord   {32, 0; +8 text, +16 i32, +24 text}
//   WideTextValueRecord    {56, 0; +8 text, +16 text16, +24 text16, +32 i64, +40 i64, +48 text?}
//   WideTextValueLists     {24, 0; +8 array of record pointers, +16 array of record pointers}
//   FiveFlagRecord         {16, 0; +8 byte, bits 0 to 4}
//   ThreeAdjacentStrings   {32, 0; +8 text, +16 text, +24 text}
//   ThreeStringListRecord  {56, 0; +8 text, +16 text, +24 text, +32 array of texts (the further
//                          member), +40 array of i64 (the outside values), +48 text}
//   StringListBundle       {40, 0; +8 text, +16 text, +24 array of texts, +32 array of arrays of
//                          texts}
//   token-or-value union   inline {16, tag 0..9, pointer}: tags 0 and 1 point to {16, 0; +8 pointer
//                          to the token's {24, 0; +8 high, +16 low}}, tags 2 to 9 to {16, 0; +8 i64}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_STRUCT_READERS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_STRUCT_READERS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "net/base/url.h"
#include "render_common/policy_declaration.h"
#include "tracing/core/trace_arg_writer.h"

namespace ipc::bindings {

// --- the array reader shape ---------------------------------------------------------------------

// The array of 8-byte slots behind the pointer field at `field`: `out` takes the wire count (new
// elements default, surplus ones destroyed from the end, and only once the message's bytes hold
// the count), then `read_slot(r, slot_at, &element)` reads each in index order. A null array
// empties `out`. False at the first slot that fails.
template <typename T, typename ReadSlot>
bool ReadArraySlots(const PayloadReader& r, uint64_t field, std::vector<T>* out, ReadSlot read_slot) {
  uint64_t array = 0;
  uint32_t count = 0;
  if (!r.Target(field, &array)) return false;
  if (array == 0) {
    out->clear();
    return true;
  }
  if (!r.Array(array, 8, &count)) return false;
  while (out->size() > count) out->pop_back();
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!read_slot(r, array + 8 + uint64_t{i} * 8, &(*out)[i])) return false;
  }
  return true;
}

// An array of element pointers: each element through `read(r, element_at, &element)`; a null
// element goes to `on_null(&element)`.
template <typename T, typename Read, typename OnNull>
bool ReadPointerArrayInto(const PayloadReader& r, uint64_t field, std::vector<T>* out, Read read, OnNull on_null) {
  return ReadArraySlots(r, field, out, [&](const PayloadReader& reader, uint64_t slot, T* element) {
    uint64_t at = 0;
    if (!reader.Target(slot, &at)) return false;
    if (at == 0) {
      on_null(element);
      return true;
    }
    return static_cast<bool>(read(reader, at, element));
  });
}

// Elements held by owning pointer: each read into a new record installed in its slot; a null
// element gives an empty owner.
template <typename T, typename Read>
bool ReadOwnedRecordArray(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<T>>* out, Read read) {
  return ReadPointerArrayInto(
      r, field, out,
      [&](const PayloadReader& reader, uint64_t at, std::unique_ptr<T>* slot) {
        auto record = std::make_unique<T>();
        const bool ok = read(reader, at, record.get());
        *slot = std::move(record);
        return ok;
      },
      [](std::unique_ptr<T>* slot) { slot->reset(); });
}

// Elements held by value: a null element keeps the element as the resize left it (a new one
// default, a kept one as it was).
template <typename T, typename Read>
bool ReadRecordArrayKeepingNulls(const PayloadReader& r, uint64_t field, std::vector<T>* out, Read read) {
  return ReadPointerArrayInto(r, field, out, read, [](T*) {});
}

// An array of texts (null elements empty) into `out`, resized to the wire count; a null array
// empties it.
bool ReadStringArrayToVector(const PayloadReader& r, uint64_t field, std::vector<std::string>* out);
// An array of arrays of texts: a null inner array empties its element.
bool ReadStringListArray(const PayloadReader& r, uint64_t field, std::vector<std::vector<std::string>>* out);

// --- records ------------------------------------------------------------------------------------

struct TextFlagValueRecord {
  std::string text;
  bool flag = false;
  int32_t first = 0;
  int32_t second = 0;
  int32_t state = 0;  // 1 in every record read from the wire
  bool operator==(const TextFlagValueRecord&) const = default;
};
void SwapTextFlagValueRecords(TextFlagValueRecord* a, TextFlagValueRecord* b);
// Resets `out`, reads into a fresh record whose state is 1 (the flag and the two integers only
// when the text read) and swaps it in, whether or not the text read.
bool ReadTextFlagValueRecord(const PayloadReader& r, uint64_t at, TextFlagValueRecord* out);
// Null elements are reset to the empty record.
bool ReadTextFlagValueRecordArray(const PayloadReader& r, uint64_t field, std::vector<TextFlagValueRecord>* out);
void SerializeTextFlagValueRecord(const TextFlagValueRecord& record, PayloadFragment* fragment);

struct StringPairTextRecord {
  std::string first;
  int32_t value = 0;
  std::string second;
  bool operator==(const StringPairTextRecord&) const = default;
};
void SwapStringPairTextRecords(StringPairTextRecord* a, StringPairTextRecord* b);
bool ReadStringPairTextRecord(const PayloadReader& r, uint64_t at, StringPairTextRecord* out);

struct WideTextValueRecord {
  std::string text;
  std::u16string first_wide;
  std::u16string second_wide;
  int64_t first_value = 0;
  int64_t second_value = 0;
  std::optional<std::string> note;
  bool operator==(const WideTextValueRecord&) const = default;
};
void InitWideTextValueRecord(WideTextValueRecord* record, const std::string& text, const std::u16string& first_wide,
                             const std::u16string& second_wide, int64_t first_value, int64_t second_value,
                             const std::optional<std::string>& note);
void DestroyWideTextValueRecord(WideTextValueRecord* record);
bool ReadWideTextValueRecord(const PayloadReader& r, uint64_t at, WideTextValueRecord* out);
void SerializeWideTextValueRecord(const WideTextValueRecord& record, PayloadFragment* fragment);

struct WideTextValueLists {
  std::vector<std::unique_ptr<WideTextValueRecord>> first;
  std::vector<std::unique_ptr<WideTextValueRecord>> second;
};
// A new record taking both vectors (the sources are left empty).
std::unique_ptr<WideTextValueLists> MoveWideTextValueLists(std::vector<std::unique_ptr<WideTextValueRecord>>* first,
                                                           std::vector<std::unique_ptr<WideTextValueRecord>>* second);
// A new record with both lists (a null list empties it), installed in `owner` even when a read
// failed. A null struct at `at` is for the caller: this reads a struct that is there.
bool ReadWideTextValueLists(const PayloadReader& r, uint64_t at, std::unique_ptr<WideTextValueLists>* owner);

struct FiveFlagRecord {
  std::array<bool, 5> flags{};
  bool operator==(const FiveFlagRecord&) const = default;
};
void InitFiveFlagRecord(FiveFlagRecord* record, bool a, bool b, bool c, bool d, bool e);
// A new record from bits 0 to 4 of byte 8 (the other bits ignored), replacing the owner's.
bool ReadFiveFlagRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FiveFlagRecord>* owner);

struct SevenByteValue {
  std::array<uint8_t, 7> bytes{};
  bool operator==(const SevenByteValue&) const = default;
};
void ZeroSevenBytes(SevenByteValue* value);

// Three texts side by side (the media formats' record).
struct ThreeAdjacentStrings {
  std::string first;
  std::string second;
  std::string third;
  bool operator==(const ThreeAdjacentStrings&) const = default;
};
// Destroys the three texts, the last first.
void DestroyThreeAdjacentStrings(ThreeAdjacentStrings* record);
bool ReadThreeAdjacentStrings(const PayloadReader& r, uint64_t at, ThreeAdjacentStrings* out);
// `count` records at once; a count above what a vector holds is refused before anything is
// allocated (false, `out` untouched).
bool MakeThreeAdjacentStringsVector(size_t count, std::vector<ThreeAdjacentStrings>* out);
// An array of arrays of three-text records: inner arrays resized to their counts (surplus
// records destroyed with DestroyThreeAdjacentStrings); a null inner array empties its element.
bool ReadThreeAdjacentStringsLists(const PayloadReader& r, uint64_t field,
                                   std::vector<std::vector<ThreeAdjacentStrings>>* out);

struct ThreeStringListRecord {
  std::string first;
  std::string second;
  std::string third;
  std::vector<std::string> labels;
  std::vector<int64_t> values;
  std::string last;
  bool operator==(const ThreeStringListRecord&) const = default;
};
// Empties the record's two vectors (its texts stay).
void DestroyThreeStringListRecord(ThreeStringListRecord* record);
// A new record installed in `owner` even when a member failed.
bool ReadThreeStringListRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ThreeStringListRecord>* owner);
void SerializeThreeStringListRecord(const ThreeStringListRecord& record, PayloadFragment* fragment);

// A bundle of texts and text lists carried by owning pointer.
struct StringListBundle {
  std::string name;
  std::string kind;
  std::vector<std::string> values;
  std::vector<std::vector<std::string>> groups;
  bool operator==(const StringListBundle&) const = default;
};
void DestroyStringListBundle(StringListBundle* bundle);
bool ReadStringListBundle(const PayloadReader& r, uint64_t at, std::unique_ptr<StringListBundle>* owner);
// Slots resized to the wire count (new ones null, surplus bundles destroyed); null elements stay
// null.
bool ReadStringListBundleArray(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<StringListBundle>>* out);
void SerializeStringListBundle(const StringListBundle& bundle, PayloadFragment* fragment);

// An optional URL behind the pointer at +8 of the struct at `at`: a new optional, engaged and
// read when the pointer is set, replacing the owner's.
bool ReadOptionalUrlRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<std::optional<net::Url>>* owner);
// A new vector of the texts behind the pointer at +8, replacing the owner's.
bool ReadOwnedStringList(const PayloadReader& r, uint64_t at, std::unique_ptr<std::vector<std::string>>* owner);
void DestroyStringVectorByPointer(std::vector<std::string>* strings);

// Records the block carries whose members are read by their interfaces' own readers; here their
// destroyers, which release the members in reverse order.
struct TwoStringValueRecord {
  std::string first;
  std::string second;
  int64_t value = 0;
};
void DestroyTwoStringValueRecord(TwoStringValueRecord* record);
struct TextUrlRecord {
  int32_t kind = 0;
  std::string first;
  std::string second;
  net::Url url;
  std::optional<std::string> note;
};
void DestroyTextUrlRecord(TextUrlRecord* record);
struct ReceiverRemotePairRecord {
  UnboundReceiver receiver;
  UnboundRemote remote;
  std::string name;
  int64_t value = 0;
};
void DestroyReceiverRemotePairRecord(ReceiverRemotePairRecord* record);
// Two URLs with a text, a kind and a count, an optional text, an owned record, a second text and
// a pending remote. Its destroyer releases them from the remote back to the first URL.
struct UrlPairRemoteRecord {
  net::Url first_url;
  net::Url second_url;
  std::string text;
  int32_t kind = 0;
  uint32_t count = 0;
  std::optional<std::string> note;
  std::unique_ptr<TextFlagValueRecord> record;
  std::string second_text;
  UnboundRemote remote;
};
void DestroyUrlPairRemoteRecord(UrlPairRemoteRecord* record);

// --- maps and small helpers ---------------------------------------------------------------------

// A map of texts to text lists, held as entries sorted by key.
using StringListPairMap = std::vector<std::pair<std::string, std::vector<std::string>>>;
// Inserts at the key's sorted place; an entry with the same key is replaced. Returns its index.
size_t InsertStringListPair(StringListPairMap* map, std::pair<std::string, std::vector<std::string>> entry);
// Inserts at `position` (the caller's sorted place) by move; returns the inserted entry's index.
size_t InsertStringListPairAt(StringListPairMap* map, size_t position,
                              std::pair<std::string, std::vector<std::string>> entry);
void MoveAssignStringListPairMap(StringListPairMap* target, StringListPairMap* source);

// The source expressions of a policy declaration: one appended at the end, or one inserted at
// `position` by move (a position past the end appends). Both return the inserted entry's index.
size_t AppendSourceExpression(render_common::PolicyDeclaration* declaration,
                              render_common::PolicySourceExpression expression);
size_t InsertSourceExpressionAt(render_common::PolicyDeclaration* declaration, size_t position,
                                render_common::PolicySourceExpression expression);

// Copies `source` into `target` only when `source` is engaged; otherwise `target` is left as it is.
template <typename T>
void CopyEngagedOptional(std::optional<T>* target, const std::optional<T>& source) {
  if (source) *target = *source;
}

// Three values and a flag of a record, as four dictionary entries of a trace argument.
struct TraceableRecord {
  int64_t first = 0;
  int64_t second = 0;
  int64_t third = 0;
  bool flag = false;
};
void WriteRecordToTrace(const TraceableRecord& record, tracing::TraceArgWriter* writer);

// An owned record as a trace argument: an empty owner writes the null pointer value; otherwise a
// copy of `writer` goes to the record's own trace writer, `write(record, writer*)`. (The event's
// interning context travels in the writer.)
template <typename T, typename Write>
void WriteOwnedRecordTraceArg(tracing::TraceArgWriter* writer, const std::unique_ptr<T>& record, Write write) {
  if (!record) {
    tracing::WriteTraceArgPointer(writer, 0);
    return;
  }
  tracing::TraceArgWriter copy = *writer;
  write(*record, &copy);
}
inline void WriteOwnedRecordTraceArg(tracing::TraceArgWriter* writer, const std::unique_ptr<TraceableRecord>& record) {
  WriteOwnedRecordTraceArg(writer, record, WriteRecordToTrace);
}

// The ten-alternative token-or-value union: alternatives 0 and 1 tokens, 2 to 9 values.
using TokenOrValue = std::variant<Token, Token, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>;
// With `inlined` the fragment holds the offset of the union's 16 bytes; otherwise they are
// allocated first. The tag is the variant's index.
void SerializeTokenOrValueUnion(const TokenOrValue& value, PayloadFragment* fragment, bool inlined);
bool ReadTokenOrValueUnion(const PayloadReader& r, uint64_t at, std::optional<TokenOrValue>* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_STRUCT_READERS_H_
