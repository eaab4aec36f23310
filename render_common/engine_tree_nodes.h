// The versioned tree node of the engine payloads (ipc/bindings/defs/media/
// versioned_tree_nodes_and_request_records.toml) as a native record with its writer and reader,
// and the frame-tree node (frame_trees_and_policies.toml) with its writer.
// The writer always writes the newest version (6, 144 bytes); the reader reads every version,
// leaving the fields a version lacks at their defaults, and nests at most kMaxKeyDepth deep.
#ifndef BRONTILE_RENDER_COMMON_ENGINE_TREE_NODES_H_
#define BRONTILE_RENDER_COMMON_ENGINE_TREE_NODES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/frame_policy.h"

namespace render_common {

// {+8 and +16 required pairs of i32, +24 i64; from version 1 +32 optional text, +40 optional pair,
// +48 i64}.
struct NodeExtent {
  std::pair<int32_t, int32_t> origin;
  std::pair<int32_t, int32_t> size;
  int64_t value = 0;
  std::optional<std::string> text;
  std::optional<std::pair<int32_t, int32_t>> offset;
  int64_t extra = 0;
  bool operator==(const NodeExtent&) const = default;
};

// One item of a label: a plain number or a string.
using NodeLabelItem = std::variant<uint64_t, std::string>;

// {+8 optional text, +16 optional {32: +8 items}, +24 bit 0 flag}.
struct NodeLabel {
  std::optional<std::string> text;
  std::optional<std::vector<NodeLabelItem>> items;
  bool flag = false;
  bool operator==(const NodeLabel&) const = default;
};

struct TreeNode {
  std::optional<std::string> text_1, text_2, text_3, text_4;
  std::vector<std::string> texts;
  int32_t first = 0;
  int32_t second = 0;
  std::unique_ptr<NodeExtent> extent;
  int64_t third = 0;
  int64_t fourth = 0;
  NodeLabel label;
  std::vector<TreeNode> children;
  std::optional<std::string> name;                   // version 2
  std::optional<std::string> text_5, text_6;         // version 3
  std::optional<std::string> text_7;                 // version 4
  bool flag = false;                                 // version 5
  std::optional<std::string> text_8;                 // version 6
  // Equal members; extents compared by value.
  bool operator==(const TreeNode& other) const;
};

// {144, 6}: each optional text only when engaged, the extent only when set, every child by
// recursion in vector order, the name as a byte array, the flag in bit 0 of byte 128.
void SerializeTreeNode(const TreeNode& node, ipc::bindings::PayloadFragment* fragment);
// The node struct at `at` of any version; false on a missing required member or nesting deeper
// than kMaxKeyDepth (what was read before stays).
bool ReadTreeNode(const ipc::bindings::PayloadReader& r, uint64_t at, TreeNode* out);

// A token naming one of two kinds of object: {16, 0; +8 token struct}, kind 0 or 1 as the tag of
// the union that holds it.
struct TypedToken {
  uint32_t kind = 0;
  ipc::bindings::Token token;
};

// {40, 0; +8 string, +16 kind (0-2), +20 u32, +24 u64, +32 kind (0-1)}.
struct KindedEntry {
  std::string text;
  uint32_t kind = 0;
  uint32_t number = 0;
  uint64_t value = 0;
  uint32_t second_kind = 0;
};

// {72, 0; +8 origin, +16 name, +24 unique name, +32 declarations, +40 u32 flags, +44 kind (0-3),
// +48 frame policy struct, +56 i32 list, +64 u64}.
struct FrameAttributes {
  std::string origin;
  std::string name;
  std::string unique_name;
  std::vector<PolicyDeclaration> declarations;
  uint32_t flags = 0;
  uint32_t kind = 0;
  FramePolicyRecord policy;
  std::vector<int32_t> ids;
  uint64_t extra = 0;
};

// {80, 0; +8 the frame's typed token, +16 optional target (inline typed-token union), +32 kind
// (0-1), +36 u32, +40 attributes, +48 entry, +56 token, +64 endpoint pair {24, 0; +8 associated
// receiver, +12 associated interface}, +72 children}. The endpoints are ids of interfaces on the
// message's pipe, listed in the message when written.
struct FrameTreeNode {
  ipc::bindings::Token frame_token;
  std::optional<TypedToken> target;
  uint32_t kind = 0;
  uint32_t number = 0;
  FrameAttributes attributes;
  KindedEntry entry;
  ipc::bindings::Token token;
  uint32_t receiver_id = 0;
  uint32_t remote_id = 0;
  std::vector<FrameTreeNode> children;
};

// Reserves 80 bytes, zeroes the union's data word, then writes the typed token, the union, the
// kind, the attributes, the entry, the token, the endpoint pair and the children, in that order.
void SerializeFrameTreeNode(const FrameTreeNode& node, ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_ENGINE_TREE_NODES_H_
