/*
 * Builds the record form of an item tree context from the engine's form, copies records deeply and
 * takes them apart. Two templates copy the members that both source types share by name, and each
 * caller fills in what differs, such as flag A, the URLs and the texts. Item trees are built by
 * recursion, each node completed before it is handed to its parent. The record's copy operations
 * and destructor forward to the free functions, so a new member has to be added there to be
 * copied.
 */
#include "ipc/bindings/render_records/item_tree_context.h"

#include <string_view>
#include <utility>

#include "base/logging.h"
#include "base/strings/utf.h"

namespace ipc::bindings::render {
namespace {

// The members an engine item and a record node share by name.
template <typename Source>
std::unique_ptr<ItemTreeNode> NodeWithSharedMembers(const Source& source) {
  // Flag A and the children are left at their defaults, since the two sources hold them
  // differently; the caller must set both.
  auto node = std::make_unique<ItemTreeNode>();
  node->first_text = source.first_text;
  node->second_text = source.second_text;
  node->first_integer = source.first_integer;
  node->second_integer = source.second_integer;
  node->flag_b = source.flag_b;
  node->flag_c = source.flag_c;
  node->flag_d = source.flag_d;
  return node;
}

// The scalars an engine context and a record share by name, from the leading words on.
template <typename Source>
void CopySharedScalars(ItemTreeContextRecord* out, const Source& source) {
  // URLs, texts, the strings, the block and the 16-byte value are not handled here, so each caller
  // deals with them itself.
  for (int i = 0; i < 3; ++i) out->leading[i] = source.leading[i];
  out->middle[0] = source.middle[0];
  out->middle[1] = source.middle[1];
  out->flag_byte = source.flag_byte;
  out->byte_value = source.byte_value;
  for (int i = 0; i < 4; ++i) out->words[i] = source.words[i];
  out->name = source.name;
  out->name_number = source.name_number;
  out->after_items = source.after_items;
  out->trailing_i32 = source.trailing_i32;
  out->trailing_byte_a = source.trailing_byte_a;
  out->trailing_value = source.trailing_value;
  out->trailing_byte_b = source.trailing_byte_b;
  out->trailing_u64_a = source.trailing_u64_a;
  out->trailing_u64_b = source.trailing_u64_b;
  out->trailing_byte_c = source.trailing_byte_c;
}

}  // namespace

std::u16string ConvertEngineText(EngineTextView text) {
  // The sign is checked before the cast below, where -1 would become an enormous size_t.
  CHECK(text.length >= 0);
  CHECK(text.data != nullptr || text.length == 0);
  // A null pointer gets this far only with length 0; it is swapped for "" and gives an empty text.
  return base::Utf8ToUtf16(std::string_view(text.data ? text.data : "", static_cast<size_t>(text.length)));
}

void ConvertItemTreeNode(std::unique_ptr<ItemTreeNode>* out, const EngineItemNode& source) {
  std::unique_ptr<ItemTreeNode> node = NodeWithSharedMembers(source);
  // The kind is reduced to one bit: kinds 0 and 2 both give false, and the original number can't
  // be recovered from the node.
  node->flag_a = source.kind == 1;
  for (const EngineItemNode& child : source.children) {
    std::unique_ptr<ItemTreeNode> converted;
    ConvertItemTreeNode(&converted, child);
    node->children.push_back(std::move(converted));
  }
  *out = std::move(node);
}

// The recursion goes as deep as the tree. Each child pointer is dereferenced without a test, so a
// source tree must hold no null children.
void CopyItemTreeNode(std::unique_ptr<ItemTreeNode>* out, const ItemTreeNode& source) {
  std::unique_ptr<ItemTreeNode> node = NodeWithSharedMembers(source);
  node->flag_a = source.flag_a;
  for (const auto& child : source.children) {
    std::unique_ptr<ItemTreeNode> copied;
    CopyItemTreeNode(&copied, *child);
    node->children.push_back(std::move(copied));
  }
  *out = std::move(node);
}

void ConvertToItemTreeContextRecord(ItemTreeContextRecord* out, const EngineItemTreeContext& source) {
  *out = ItemTreeContextRecord();
  CopySharedScalars(out, source);
  // One engine URL fills both A and B, while the engine's second URL goes to C.
  out->url_a = source.url;
  out->url_b = source.url;
  out->url_c = source.second_url;
  out->text_2 = ConvertEngineText(source.text_2);
  out->text_3 = ConvertEngineText(source.text_3);
  out->text_4 = ConvertEngineText(source.text_4);
  out->text_6 = source.text_6;
  out->text_5 = ConvertEngineText(source.text_5);
  for (const std::string& text : source.strings) out->strings.push_back(text);
  for (const EngineItemNode& item : source.items) {
    std::unique_ptr<ItemTreeNode> node;
    ConvertItemTreeNode(&node, item);
    out->items.push_back(std::move(node));
  }
  out->text_1 = ConvertEngineText(source.text_1);
  if (source.block) out->block = source.block;
  // URL D and the 16-byte value keep their defaults.
}

void CopyItemTreeContextRecord(ItemTreeContextRecord* out, const ItemTreeContextRecord& source) {
  // With the same object on both sides there is nothing to copy, so the function leaves early.
  if (out == &source) return;
  CopySharedScalars(out, source);
  out->url_a = source.url_a;
  out->text_1 = source.text_1;
  out->block = source.block;
  out->url_b = source.url_b;
  out->url_c = source.url_c;
  out->text_2 = source.text_2;
  out->text_3 = source.text_3;
  out->text_4 = source.text_4;
  out->text_5 = source.text_5;
  out->text_6 = source.text_6;
  out->strings = source.strings;
  out->url_d = source.url_d;
  // The new items are built aside, and the old ones are replaced only once every tree has been
  // copied.
  std::vector<std::unique_ptr<ItemTreeNode>> items;
  for (const auto& item : source.items) {
    std::unique_ptr<ItemTreeNode> node;
    CopyItemTreeNode(&node, *item);
    items.push_back(std::move(node));
  }
  out->items = std::move(items);
  out->value16 = source.value16;
}

// Declaring the copy operations and the destructor means the class gets no implicit move, so
// std::move on a record still makes a full deep copy.
ItemTreeContextRecord::ItemTreeContextRecord(const ItemTreeContextRecord& other) {
  CopyItemTreeContextRecord(this, other);
}

ItemTreeContextRecord& ItemTreeContextRecord::operator=(const ItemTreeContextRecord& other) {
  CopyItemTreeContextRecord(this, other);
  return *this;
}

ItemTreeContextRecord::~ItemTreeContextRecord() { DestroyItemTreeContextRecord(this); }

// Empties the items, texts, URLs and strings; the numbers, flags, block and 16-byte value keep
// their contents. A second call finds everything empty already, which lets the destructor run
// after an explicit call.
void DestroyItemTreeContextRecord(ItemTreeContextRecord* record) {
  // A deep tree goes node by node, not by recursion of destructors.
  std::vector<std::unique_ptr<ItemTreeNode>> pending = std::move(record->items);
  while (!pending.empty()) {
    // The node dies at the end of this pass, after its children have moved to `pending`. Its own
    // destructor then meets only null pointers, so stack use doesn't grow with tree depth.
    std::unique_ptr<ItemTreeNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) pending.push_back(std::move(child));
  }
  record->items.clear();
  record->url_d.clear();
  record->name.clear();
  record->strings.clear();
  record->text_6.clear();
  record->text_5.clear();
  record->text_4.clear();
  record->text_3.clear();
  record->text_2.clear();
  record->url_c.clear();
  record->url_b.clear();
  record->text_1.clear();
  record->url_a.clear();
}

}  // namespace ipc::bindings::render
