// One node of a tree sent between processes in bulk: its id, a kind out of 210, two words and its
// attribute lists keyed by attribute id, with the text pairs, child ids and bounds it carries.
//
// Wire struct (104 bytes): +8 i32 id, +12 kind, +16 i32 word A, +24 u64 word B; maps {24, 0; +8
// i32 keys, +16 values} of attributes: +32 texts, +40 boxed i32 values {16, 0; +8 i32}, +48
// boxed f32 values, +56 boolean boxes {16, 0; +8 bit 0}, +64 i32 arrays, +72 string arrays;
// +80 the text pairs (a string map, key and value arrays in pair order), +88 i32 child ids (may
// be null), +96 the bounds {32, 0; +8 i32 container id, +12 f32 x, y, width, height} (may be null).
#ifndef BRONTILE_IPC_BINDINGS_RENDER_RECORDS_ATTRIBUTED_NODE_RECORD_H_
#define BRONTILE_IPC_BINDINGS_RENDER_RECORDS_ATTRIBUTED_NODE_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings::render {

inline constexpr int32_t kNodeKindCount = 210;
// What a kind outside 0..209 (negative ones included) reads as.
inline constexpr int32_t kNodeKindFallback = 181;

// The attributes the integer-list rules tie together.
inline constexpr int32_t kNodeRunStartsAttribute = 8;
inline constexpr int32_t kNodeRunEndsAttribute = 9;
inline constexpr int32_t kNodeRunLengthsAttribute = 10;
inline constexpr int32_t kNodeRunStylesAttribute = 20;
// A value of the first list with this bit needs a style for each of its entries.
inline constexpr int32_t kNodeRunStyledBit = 0x40;

template <typename V>
using AttributeList = std::vector<std::pair<int32_t, V>>;  // sorted by attribute id, ids unique

struct NodeBounds {
  int32_t container_id = 0;
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const NodeBounds&) const = default;
};

struct AttributedNodeRecord {
  int32_t id = 0;
  int32_t kind = 0;
  int32_t word_a = 0;
  uint64_t word_b = 0;
  AttributeList<std::string> string_attributes;
  AttributeList<int32_t> int_attributes;
  AttributeList<float> float_attributes;
  AttributeList<uint8_t> bool_attributes;  // 0 or 1
  AttributeList<std::vector<int32_t>> int_list_attributes;
  AttributeList<std::vector<std::string>> string_list_attributes;
  std::vector<std::pair<std::string, std::string>> text_pairs;
  std::vector<int32_t> child_ids;
  std::optional<NodeBounds> bounds;
  bool operator==(const AttributedNodeRecord&) const = default;
};

// The integer-list rules: with an entry for attribute 8, entries for 9 and 10 of the same length
// must exist; a value of 8's list with bit 0x40 needs an entry for 20 of that length too.
bool IntListAttributesAreConsistent(const AttributeList<std::vector<int32_t>>& lists);

// The node struct at `at` (its own address). False at the first list that fails or a broken
// integer-list rule, the record left partly filled.
bool ReadAttributedNodeRecord(const PayloadReader& r, uint64_t at, AttributedNodeRecord* out);
// The array of node pointers at `array` (its own address); a null element is a default node.
bool ReadAttributedNodeArray(const PayloadReader& r, uint64_t array, std::vector<AttributedNodeRecord>* out);

void SerializeAttributedNodeRecord(const AttributedNodeRecord& node, PayloadFragment* fragment);

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_RECORDS_ATTRIBUTED_NODE_RECORD_H_
