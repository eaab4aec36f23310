// Records several second-block interfaces share: the mode value record and the owned-handle
// record that carries it, the handle holder, and the versioned tree record with its view, body
// and text-range records. Readers build a fresh record, fill it member by member and install it
// in the destination owner whether or not every member was read; their result says whether
// they were. Every offset is bounds-checked by the reader itself. Wire forms ({size, version}
// headers first, pointers relative to their field, every pointer nullable):
//
//   mode value          {40, 0; +8 embedded {16, 0; +8 i64}, +16 u32 mode, +20 bits 0-2 (flag,
//                        enabled, pinned), +24 array of pointers to string-list bundles,
//                        +32 u32 first, +36 u32 second}
//   owned handle        {24, 0; +8 mode value, +16 interface {index, version}}
//   tree root           {24, 0; +8 array of pointers to text16 structs, +16 tree}
//   tree                {>= 96, v; +8..+32 text16, +40 array of text16, +48 i32, +52 i32 kind,
//                        +56 view, +64 u64, +72 u64, +80 body, +88 array of pointers to trees,
//                        v2: +96 byte array, v3: +104 and +112 text16, v4: +120 text16,
//                        v5: bit 0 of +128, v6: +136 text16}
//   tree view           {>= 32, v; +8 and +16 {16, 0; +8 u64}, +24 u64, v1: +32 text16,
//                        +40 {16, 0; +8 u64}, +48 u64}
//   tree body           {32, 0; +8 text16, +16 element list, +24 bit 0}
//   element list        {16, 0; +8 array of pointers to elements}
//   element             {24, 0; +8 u32 kind 0..3, +16 byte array}
//   text range          {40, 0; +8 text16, +16 u64, +24 u64, +32 {16, 0; +8 i64}}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_MODE_AND_TREE_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_MODE_AND_TREE_RECORDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/document_load.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "net/base/url.h"

namespace ipc::bindings {

// --- mode value and owned handle ------------------------------------------------------------------

// A mode the wire gives as 9 or more (compared unsigned) reads as this one.
inline constexpr int32_t kDefaultMode = 1;
inline constexpr uint32_t kModeCount = 9;
// The wire mode as the records and the mode settings sink take it.
int32_t ModeFromWire(uint32_t wire_mode);

struct ModeEmbeddedValue {
  int64_t value = 0;
  bool operator==(const ModeEmbeddedValue&) const = default;
};

struct ModeValueRecord {
  ModeEmbeddedValue embedded;
  int32_t mode = kDefaultMode;
  std::vector<std::unique_ptr<StringListBundle>> bundles;
  bool flag = false;
  uint32_t first = 0;
  uint32_t second = 3;
  bool enabled = true;
  bool pinned = false;
};
// The mode is clamped as the wire's is; the flags and the two values are taken only when the
// embedded value and the bundles were read.
bool ReadModeValueRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<ModeValueRecord>* owner);
void SerializeModeValueRecord(const ModeValueRecord& record, PayloadFragment* fragment);

struct OwnedHandleRecord {
  std::unique_ptr<ModeValueRecord> mode_value;
  UnboundRemote remote;
};
// A null mode value pointer leaves the record's owner empty; the remote comes from +16 whatever
// the mode value held.
bool ReadOwnedHandleRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<OwnedHandleRecord>* owner);
// The remote moves out of the record into the message.
void SerializeOwnedHandleRecord(OwnedHandleRecord& record, PayloadFragment* fragment);
// The nullable form: null data empties the owner and succeeds.
bool ReadNullableOwnedHandleRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<OwnedHandleRecord>* owner);

// An associated endpoint field at `field` into a new holder installed in `owner` (an empty field,
// or one whose index is out of range, gives an empty holder). Always true.
bool ReadHandleHolder(const PayloadReader& r, uint64_t field, std::unique_ptr<EndpointHandleValue>* owner);

// The array at `array` (not a field) of 32-bit wire values, each converted by `convert` into
// `out`: the vector takes the wire count first (through ReadInt32ArrayIntoNewVector: a count
// unlike its size gives a new vector, an equal one keeps it); false at the first value `convert`
// refuses, the values before it converted.
template <typename T>
bool ReadConvertedInt32Array(const PayloadReader& r, uint64_t array, bool (*convert)(int32_t, T*),
                             std::vector<T>* out) {
  std::vector<int32_t> wire;
  if (!ReadInt32ArrayIntoNewVector(r, array, &wire)) return false;
  if (out->size() != wire.size()) *out = std::vector<T>(wire.size());
  for (size_t i = 0; i < wire.size(); ++i) {
    if (!convert(wire[i], &(*out)[i])) return false;
  }
  return true;
}

// --- tree records ---------------------------------------------------------------------------------

using OptionalText = std::optional<std::u16string>;

// One element of a body list: a text, an owned text, an owned URL or bytes, by kind 0 to 3.
struct TreeBodyElement {
  uint32_t kind = 0;
  std::variant<std::string, std::unique_ptr<std::string>, std::unique_ptr<net::Url>, std::vector<uint8_t>> holder;
};
struct TreeBodyElementList {
  std::vector<TreeBodyElement> elements;
};
// The element's variant is replaced only once its struct was read whole; a kind above 3 fails.
bool ReadTreeBodyElement(const PayloadReader& r, uint64_t at, TreeBodyElement* element);
bool ReadTreeBodyElementArray(const PayloadReader& r, uint64_t field, std::vector<TreeBodyElement>* out);

struct TreeViewRecord {
  uint64_t t1 = 0;
  uint64_t t2 = 0;
  uint64_t t3 = 0;
  OptionalText t4;
  std::optional<uint64_t> t5;
  uint64_t t6 = 0;
};

struct TreeBodyRecord {
  OptionalText b1;
  std::unique_ptr<TreeBodyElementList> b2;
  bool b3 = false;
};

// The tree's kind takes 0 to 8; any other wire value, compared unsigned, reads as 1.
inline constexpr uint32_t kTreeKindCount = 9;

struct TreeRecord {
  OptionalText m1, m2, m3, m4;
  std::vector<OptionalText> m5;
  int32_t m6 = 0;
  std::unique_ptr<TreeViewRecord> m7;
  uint64_t m8 = 0;
  uint64_t m9 = 0;
  int32_t m10 = 0;
  std::unique_ptr<TreeBodyRecord> m11;
  std::vector<std::unique_ptr<TreeRecord>> m12;
  // Members of later struct versions; older senders leave them disengaged (false).
  std::optional<std::string> m13;
  OptionalText m14, m15, m16;
  bool m17 = false;
  OptionalText m18;
};

struct TreeRootRecord {
  std::vector<OptionalText> texts;
  std::unique_ptr<TreeRecord> root;
};

struct TextRangeRecord {
  std::u16string text;
  uint64_t first = 0;
  uint64_t second = 0;
  int64_t value = 0;
};

// Each reads the struct at `at` into a new record installed in `owner` in place of the old one,
// whether or not the read succeeded. Children recurse no deeper than kMaxTreeDepth (the document
// load trees' limit).
bool ReadTreeRoot(const PayloadReader& r, uint64_t at, std::unique_ptr<TreeRootRecord>* owner);
bool ReadTreeRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<TreeRecord>* owner, int depth = 0);
bool ReadTreeViewRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<TreeViewRecord>* owner);
bool ReadTreeBodyRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<TreeBodyRecord>* owner);
bool ReadTextRangeRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<TextRangeRecord>* owner);
// The pointer field at `field` to an array of pointers to text16 structs: a count unlike the
// vector's size gives a new vector of disengaged texts; a null element disengages its text. A
// null array empties the vector.
bool ReadOptionalTextArray(const PayloadReader& r, uint64_t field, std::vector<OptionalText>* out);
// Resized to the wire count; a null element empties its owner. A null array empties the vector.
bool ReadTreeRecordArray(const PayloadReader& r, uint64_t field, std::vector<std::unique_ptr<TreeRecord>>* out,
                         int depth = 0);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_MODE_AND_TREE_RECORDS_H_
