/*
 * Writes the tree node, with its nested extent and label, into a message and reads it back, and
 * writes the frame tree node, for which only a writer is defined here. The writers work depth
 * first: a block or element array is reserved, its offset is linked into its parent, and the
 * fields and children are then filled in by offset, each later block being reserved in turn.
 * SerializeTreeNode and SerializeFrameTreeNode reserve the root and hand over to recursive
 * writers. ReadTreeNode starts the recursion at depth 0, and each reader checks a struct's size
 * before it touches the fields. A failure deep in the tree returns false up through every level.
 */
#include "render_common/engine_tree_nodes.h"

#include <cstring>

#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/response_head.h"
#include "ipc/bindings/runtime/response_records.h"
#include "render_common/database_keys.h"
#include "render_common/engine_interface_values.h"
#include "render_common/wire_writing.h"

namespace render_common {

namespace wire = ipc::bindings;

namespace {

using wire_writing::Put;

// An absent text leaves the pointer field unwritten. An engaged but empty text is still serialized
// and linked, so the two cases stay apart.
void LinkOptionalText(wire::Message* m, uint32_t field, const std::optional<std::string>& text) {
  if (!text) return;
  wire::PayloadFragment f{m};
  wire::SerializeTextStruct(*text, &f);
  wire::LinkPointer(m, field, f);
}

// The box is 16 bytes: the 8-byte struct header, then the two 32-bit halves at +8 and +12.
// ReadPair relies on the same layout.
void LinkPair(wire::Message* m, uint32_t field, const std::pair<int32_t, int32_t>& pair) {
  const uint32_t box = wire::AllocateBlock(m, 16);
  Put(m, box + 8, pair.first);
  Put(m, box + 12, pair.second);
  wire::LinkOffset(m, field, box);
}

// A null pointer counts as failure here, so a caller with an optional pair must test the pointer
// itself first, as ReadExtent does. `out` is written only on success.
bool ReadPair(const wire::PayloadReader& r, uint64_t field, std::pair<int32_t, int32_t>* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at) || at == 0 || !r.Struct(at, 16)) return false;
  *out = {r.Get<int32_t>(at + 8), r.Get<int32_t>(at + 12)};
  return true;
}

// The version is the second header word, after the 32-bit size. Both callers check the struct at
// its smallest size first, so that the header is known to be readable.
uint32_t Version(const wire::PayloadReader& r, uint64_t at) { return r.Get<uint32_t>(at + 4); }

// Always writes version 1 at its full 56 bytes, even when the text and the offset are absent;
// those two pointers are then simply not linked.
void WriteExtent(const NodeExtent& extent, wire::Message* m, uint32_t field) {
  const uint32_t at = wire::AllocateBlock(m, 56);
  Put<uint32_t>(m, at + 4, 1);
  wire::LinkOffset(m, field, at);
  LinkPair(m, at + 8, extent.origin);
  LinkPair(m, at + 16, extent.size);
  Put(m, at + 24, extent.value);
  LinkOptionalText(m, at + 32, extent.text);
  if (extent.offset) LinkPair(m, at + 40, *extent.offset);
  Put(m, at + 48, extent.extra);
}

// Works in two stages, because a version 0 extent ends after 32 bytes. The fields from +32 on are
// read only after the struct has been checked again at 56 bytes.
bool ReadExtent(const wire::PayloadReader& r, uint64_t at, NodeExtent* out) {
  if (!r.Struct(at, 32) || !ReadPair(r, at + 8, &out->origin) || !ReadPair(r, at + 16, &out->size)) return false;
  out->value = r.Get<int64_t>(at + 24);
  // Version 0 stops here with `text`, `offset` and `extra` untouched, so they hold their defaults
  // only if the caller passed a fresh extent, as ReadNode does.
  if (Version(r, at) < 1) return true;
  if (!r.Struct(at, 56) || !wire::ReadOptionalTextStruct(r, at + 32, &out->text)) return false;
  // The pointer is resolved once just to tell null from present: null leaves `offset` empty, while
  // a present pair that cannot be read fails the whole extent.
  uint64_t offset = 0;
  if (!r.Target(at + 40, &offset)) return false;
  out->offset.reset();
  if (offset != 0 && !ReadPair(r, at + 40, &out->offset.emplace())) return false;
  out->extra = r.Get<int64_t>(at + 48);
  return true;
}

// The items sit behind an extra 32-byte holder struct. A label with an empty item list still gets
// a holder and an array of length zero, while a label without a list gets neither, and ReadLabel
// restores that difference.
void WriteLabel(const NodeLabel& label, wire::Message* m, uint32_t field) {
  const uint32_t at = wire::AllocateBlock(m, 32);
  wire::LinkOffset(m, field, at);
  LinkOptionalText(m, at + 8, label.text);
  if (label.items) {
    const uint32_t holder = wire::AllocateBlock(m, 32);
    wire::LinkOffset(m, at + 16, holder);
    const uint32_t array = wire::AllocateElementArray(m, label.items->size(), 16);
    wire::LinkOffset(m, holder + 8, array);
    for (size_t i = 0; i < label.items->size(); ++i) {
      // Items are inline 16-byte unions after the 8-byte array header: a size word, a tag and a
      // data word. Item 2, for example, starts at array + 8 + 32 = array + 40, with its data at
      // array + 48.
      const uint32_t u = static_cast<uint32_t>(array + 8 + i * 16);
      const NodeLabelItem& item = (*label.items)[i];
      Put<uint32_t>(m, u, 16);
      // The variant's index doubles as the wire tag, 0 for the number and 1 for the string.
      // Reordering the alternatives of NodeLabelItem would change the wire form and break the
      // match with the switch in ReadLabel.
      Put<uint32_t>(m, u + 4, static_cast<uint32_t>(item.index()));
      if (item.index() == 0) {
        Put(m, u + 8, std::get<0>(item));
      } else {
        wire::PayloadFragment f{m};
        wire::SerializeStringAsByteArray(std::get<1>(item), &f);
        wire::LinkPointer(m, u + 8, f);
      }
    }
  }
  wire::SetBit(m, at + 24, 0, label.flag);
}

bool ReadLabel(const wire::PayloadReader& r, uint64_t at, NodeLabel* out) {
  if (!r.Struct(at, 32) || !wire::ReadOptionalTextStruct(r, at + 8, &out->text)) return false;
  uint64_t holder = 0;
  if (!r.Target(at + 16, &holder)) return false;
  out->items.reset();
  if (holder != 0) {
    uint64_t array = 0;
    uint32_t n = 0;
    // Once the holder exists its array is required, so a holder with a null array is refused
    // instead of being read as an empty list.
    if (!r.Struct(holder, 32) || !r.Target(holder + 8, &array) || array == 0 || !r.Array(array, 16, &n)) return false;
    auto& items = out->items.emplace(n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t u = array + 8 + uint64_t{i} * 16;
      // A size of 0 marks a null union, which is not allowed for an item of the list.
      if (r.Get<uint32_t>(u) == 0) return false;
      switch (r.Get<uint32_t>(u + 4)) {
        case 0:
          items[i] = r.Get<uint64_t>(u + 8);
          break;
        case 1: {
          std::string text;
          if (!wire::ReadRequiredString(r, u + 8, &text)) return false;
          items[i] = std::move(text);
          break;
        }
        // An unknown tag fails the whole label; there is no fallback item to put in its place.
        default:
          return false;
      }
    }
  }
  out->flag = (r.Get<uint8_t>(at + 24) & 1) != 0;
  return true;
}

// Fills a 144-byte block that the caller has already reserved and linked. Since the version
// written is 6, every field up to +143 belongs to the struct, and a field added later needs a
// larger block at both places that reserve one, a higher version and a new entry in the reader's
// size table.
void WriteNode(const TreeNode& node, wire::Message* m, uint32_t at) {
  Put<uint32_t>(m, at + 4, 6);
  LinkOptionalText(m, at + 8, node.text_1);
  LinkOptionalText(m, at + 16, node.text_2);
  LinkOptionalText(m, at + 24, node.text_3);
  LinkOptionalText(m, at + 32, node.text_4);
  {
    wire::PayloadFragment f{m};
    wire::SerializeTextStructArray(node.texts, &f);
    wire::LinkPointer(m, at + 40, f);
  }
  Put(m, at + 48, node.first);
  Put(m, at + 52, node.second);
  if (node.extent) WriteExtent(*node.extent, m, at + 56);
  Put(m, at + 64, node.third);
  Put(m, at + 72, node.fourth);
  WriteLabel(node.label, m, at + 80);
  // The texts, the label and the child array are linked even when empty, because ReadNode refuses
  // a null pointer in any of these three fields.
  const uint32_t children = wire::AllocateElementArray(m, node.children.size(), 8);
  wire::LinkOffset(m, at + 88, children);
  for (size_t i = 0; i < node.children.size(); ++i) {
    // Each child's block is reserved and linked before the recursion fills it, so a child's whole
    // subtree is written before the next sibling's block is reserved.
    const uint32_t child = wire::AllocateBlock(m, 144);
    wire::LinkOffset(m, static_cast<uint32_t>(children + 8 + i * 8), child);
    WriteNode(node.children[i], m, child);
  }
  if (node.name) {
    wire::PayloadFragment f{m};
    wire::SerializeStringAsByteArray(*node.name, &f);
    wire::LinkPointer(m, at + 96, f);
  }
  LinkOptionalText(m, at + 104, node.text_5);
  LinkOptionalText(m, at + 112, node.text_6);
  LinkOptionalText(m, at + 120, node.text_7);
  wire::SetBit(m, at + 128, 0, node.flag);
  LinkOptionalText(m, at + 136, node.text_8);
}

// The root has depth 0 and each level of children adds one, so a node at depth kMaxKeyDepth is
// still read and one below it is refused. The check comes before any field is read, which bounds
// the recursion whatever the message holds.
bool ReadNode(const wire::PayloadReader& r, uint64_t at, int depth, TreeNode* out) {
  if (depth > kMaxKeyDepth || !r.Struct(at, 96)) return false;
  const uint32_t version = Version(r, at);
  if (!wire::ReadOptionalTextStruct(r, at + 8, &out->text_1) || !wire::ReadOptionalTextStruct(r, at + 16, &out->text_2) ||
      !wire::ReadOptionalTextStruct(r, at + 24, &out->text_3) || !wire::ReadOptionalTextStruct(r, at + 32, &out->text_4))
    return false;
  uint64_t texts = 0;
  // The pointer is tested separately so that a missing list of texts is an error, while a list
  // that is present may be empty.
  if (!r.Target(at + 40, &texts) || texts == 0 || !wire::ReadTextStructArray(r, at + 40, &out->texts)) return false;
  out->first = r.Get<int32_t>(at + 48);
  out->second = r.Get<int32_t>(at + 52);
  uint64_t extent = 0;
  if (!r.Target(at + 56, &extent)) return false;
  // Any extent left from earlier use is dropped first, so a null pointer gives a node without one.
  out->extent.reset();
  if (extent != 0) {
    out->extent = std::make_unique<NodeExtent>();
    if (!ReadExtent(r, extent, out->extent.get())) return false;
  }
  out->third = r.Get<int64_t>(at + 64);
  out->fourth = r.Get<int64_t>(at + 72);
  uint64_t label = 0;
  uint64_t children = 0;
  uint32_t n = 0;
  if (!r.Target(at + 80, &label) || label == 0 || !ReadLabel(r, label, &out->label)) return false;
  if (!r.Target(at + 88, &children) || children == 0 || !r.Array(children, 8, &n)) return false;
  out->children.clear();
  // The vector gets its final size before the loop, so the address of each child handed to the
  // recursion stays valid while its siblings are read.
  out->children.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t child = 0;
    if (!r.Target(children + 8 + uint64_t{i} * 8, &child) || child == 0 ||
        !ReadNode(r, child, depth + 1, &out->children[i]))
      return false;
  }
  // Fields of later versions, each from the version that added it.
  static constexpr uint32_t kSizes[] = {96, 96, 104, 120, 128, 136, 144};
  // A version above 6 is read as 6: its known fields are taken and the rest ignored. Version 4,
  // for example, must pass the check at 128 bytes, which covers text_7 at +120, and leaves `flag`
  // and `text_8` untouched. The size check must come before the reads below, since the first check
  // covered only 96 bytes.
  const uint32_t known = version > 6 ? 6 : version;
  if (!r.Struct(at, kSizes[known])) return false;
  if (known >= 2 && !r.OptionalString(at + 96, &out->name)) return false;
  if (known >= 3 && (!wire::ReadOptionalTextStruct(r, at + 104, &out->text_5) ||
                     !wire::ReadOptionalTextStruct(r, at + 112, &out->text_6)))
    return false;
  if (known >= 4 && !wire::ReadOptionalTextStruct(r, at + 120, &out->text_7)) return false;
  if (known >= 5) out->flag = (r.Get<uint8_t>(at + 128) & 1) != 0;
  if (known >= 6 && !wire::ReadOptionalTextStruct(r, at + 136, &out->text_8)) return false;
  return true;
}

// {16, 0; +8 token} at the pointer field `field`.
void LinkTypedToken(wire::Message* m, uint32_t field, const wire::Token& token) {
  // The kind is not stored in this struct; for a target, WriteFrameNode puts it in the tag of the
  // enclosing union.
  const uint32_t at = wire::AllocateBlock(m, 16);
  wire::LinkOffset(m, field, at);
  wire::PayloadFragment f{m};
  wire::SerializeToken(token, &f);
  wire::LinkPointer(m, at + 8, f);
}

// Unlike LinkOptionalText, this writes a byte array, not a text struct, and links the field even
// for an empty string.
void LinkString(wire::Message* m, uint32_t field, const std::string& text) {
  wire::PayloadFragment f{m};
  wire::SerializeStringAsByteArray(text, &f);
  wire::LinkPointer(m, field, f);
}

void WriteAttributes(const FrameAttributes& attributes, wire::Message* m, uint32_t field) {
  const uint32_t at = wire::AllocateBlock(m, 72);
  wire::LinkOffset(m, field, at);
  {
    wire::PayloadFragment f{m};
    wire::SerializeTextStruct(attributes.origin, &f);
    wire::LinkPointer(m, at + 8, f);
  }
  LinkString(m, at + 16, attributes.name);
  LinkString(m, at + 24, attributes.unique_name);
  // The array of pointers is reserved at full length first, so that each declaration serialized
  // afterwards has a slot to be linked into.
  const uint32_t declarations = wire::AllocateElementArray(m, attributes.declarations.size(), 8);
  wire::LinkOffset(m, at + 32, declarations);
  for (size_t i = 0; i < attributes.declarations.size(); ++i) {
    wire::PolicyDeclarationWire declaration = PolicyDeclarationToWire(attributes.declarations[i]);
    wire::PayloadFragment f{m};
    wire::SerializePolicyDeclarationWire(declaration, &f);
    wire::LinkPointer(m, static_cast<uint32_t>(declarations + 8 + i * 8), f);
  }
  Put(m, at + 40, attributes.flags);
  Put(m, at + 44, attributes.kind);
  {
    wire::PayloadFragment f{m};
    SerializeFramePolicyStruct(attributes.policy, &f);
    wire::LinkPointer(m, at + 48, f);
  }
  {
    wire::PayloadFragment f{m};
    wire::SerializeInt32Array(attributes.ids, &f);
    wire::LinkPointer(m, at + 56, f);
  }
  Put(m, at + 64, attributes.extra);
}

// Fills an 80-byte block reserved by the caller. Unlike WriteNode it sets no version, as this
// struct has a single form.
void WriteFrameNode(const FrameTreeNode& node, wire::Message* m, uint32_t at) {
  Put<uint64_t>(m, at + 24, 0);  // the union's data word
  LinkTypedToken(m, at + 8, node.frame_token);
  if (node.target) {
    // The union takes 16 bytes inside the node itself: size at +16, tag at +20 and the pointer to
    // the token struct at +24.
    Put<uint32_t>(m, at + 16, 16);
    Put<uint32_t>(m, at + 20, node.target->kind);
    LinkTypedToken(m, at + 24, node.target->token);
  }
  Put(m, at + 32, node.kind);
  Put(m, at + 36, node.number);
  WriteAttributes(node.attributes, m, at + 40);
  const uint32_t entry = wire::AllocateBlock(m, 40);
  wire::LinkOffset(m, at + 48, entry);
  LinkString(m, entry + 8, node.entry.text);
  Put(m, entry + 16, node.entry.kind);
  Put(m, entry + 20, node.entry.number);
  Put(m, entry + 24, node.entry.value);
  Put(m, entry + 32, node.entry.second_kind);
  {
    wire::PayloadFragment f{m};
    wire::SerializeToken(node.token, &f);
    wire::LinkPointer(m, at + 56, f);
  }
  const uint32_t pair = wire::AllocateBlock(m, 24);
  wire::LinkOffset(m, at + 64, pair);
  // The order of these two calls matters, since each one adds an interface id to the message's
  // list and stores the result in the pair. The receiver goes before the remote, and a node's two
  // ids go before those of its children, so the list follows the tree in preorder.
  Put(m, pair + 8, m->AppendAssociated(node.receiver_id));
  Put(m, pair + 12, m->AppendAssociated(node.remote_id));
  const uint32_t children = wire::AllocateElementArray(m, node.children.size(), 8);
  wire::LinkOffset(m, at + 72, children);
  for (size_t i = 0; i < node.children.size(); ++i) {
    const uint32_t child = wire::AllocateBlock(m, 80);
    wire::LinkOffset(m, static_cast<uint32_t>(children + 8 + i * 8), child);
    WriteFrameNode(node.children[i], m, child);
  }
}

}  // namespace

void SerializeFrameTreeNode(const FrameTreeNode& node, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 80);
  fragment->offset = at;
  WriteFrameNode(node, m, at);
}

// Written out because a defaulted comparison would compare the extent pointers by address. Two
// extents match when both are set and equal or when both are absent; the children are compared
// through this same operator, so the cost grows with the whole subtree.
bool TreeNode::operator==(const TreeNode& other) const {
  const bool extents = extent && other.extent ? *extent == *other.extent : !extent && !other.extent;
  return extents && text_1 == other.text_1 && text_2 == other.text_2 && text_3 == other.text_3 &&
         text_4 == other.text_4 && texts == other.texts && first == other.first && second == other.second &&
         third == other.third && fourth == other.fourth && label == other.label && children == other.children &&
         name == other.name && text_5 == other.text_5 && text_6 == other.text_6 && text_7 == other.text_7 &&
         flag == other.flag && text_8 == other.text_8;
}

void SerializeTreeNode(const TreeNode& node, wire::PayloadFragment* fragment) {
  wire::Message* m = fragment->message;
  const uint32_t at = wire::AllocateBlock(m, 144);
  fragment->offset = at;
  WriteNode(node, m, at);
}

bool ReadTreeNode(const wire::PayloadReader& r, uint64_t at, TreeNode* out) { return ReadNode(r, at, 0, out); }

}  // namespace render_common
