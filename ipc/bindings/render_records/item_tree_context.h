// The item tree context: four URLs, texts held as UTF-16, numbers and flags, a list of strings
// and a tree of items, built from the engine's own form of the same data (8-bit texts,
// enumerations), copied deeply and destroyed member by member.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_RECORDS_ITEM_TREE_CONTEXT_H_
#define BRONTILE_IPC_BINDINGS_RENDER_RECORDS_ITEM_TREE_CONTEXT_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ipc::bindings::render {

// A text of the engine: a view that may come from anywhere. A negative length, or a null pointer
// with a length, is a broken invariant that ends the process when converted.
struct EngineTextView {
  const char* data = nullptr;
  int64_t length = 0;
  static EngineTextView Of(const std::string& text) { return {text.data(), static_cast<int64_t>(text.size())}; }
};

struct ItemTreeNode {
  std::u16string first_text;
  std::u16string second_text;
  int32_t first_integer = 0;
  int32_t second_integer = 0;
  bool flag_a = false;  // the engine's item kind is 1
  bool flag_b = false;
  bool flag_c = false;
  bool flag_d = false;
  std::vector<std::unique_ptr<ItemTreeNode>> children;
};

// The engine's item: its texts already UTF-16, a kind and three flags.
struct EngineItemNode {
  std::u16string first_text;
  std::u16string second_text;
  int32_t first_integer = 0;
  int32_t second_integer = 0;
  int32_t kind = 0;
  bool flag_b = false, flag_c = false, flag_d = false;
  std::vector<EngineItemNode> children;
};

struct TripleWord {
  uint64_t a = 0, b = 0, c = 0;
  bool operator==(const TripleWord&) const = default;
};

// The engine's form of the context: 8-bit UTF-8 texts where the record holds UTF-16.
struct EngineItemTreeContext {
  int32_t leading[3] = {0, 0, 0};
  std::string url;
  std::string second_url;
  EngineTextView text_1;
  std::optional<TripleWord> block;
  int32_t middle[2] = {0, 0};
  EngineTextView text_2, text_3, text_4, text_5;
  std::u16string text_6;
  std::vector<std::string> strings;
  uint8_t flag_byte = 0, byte_value = 0;
  int32_t words[4] = {0, 0, 0, 0};
  std::string name;
  int32_t name_number = 0;
  std::vector<EngineItemNode> items;
  int32_t after_items = 0;
  int32_t trailing_i32 = 0;
  uint8_t trailing_byte_a = 0;
  int64_t trailing_value = 0;
  uint8_t trailing_byte_b = 0;
  uint64_t trailing_u64_a = 0, trailing_u64_b = 0;
  uint8_t trailing_byte_c = 0;
};

struct ItemTreeContextRecord {
  ItemTreeContextRecord() = default;
  ItemTreeContextRecord(const ItemTreeContextRecord& other);
  ItemTreeContextRecord& operator=(const ItemTreeContextRecord& other);
  ~ItemTreeContextRecord();

  int32_t leading[3] = {0, 0, 0};
  std::string url_a;
  std::u16string text_1;
  std::optional<TripleWord> block;
  std::string url_b;
  std::string url_c;
  int32_t middle[2] = {0, 0};
  std::u16string text_2, text_3, text_4, text_5, text_6;
  std::vector<std::string> strings;
  uint8_t flag_byte = 0, byte_value = 0;
  int32_t words[4] = {0, 0, 0, 0};
  std::string name;
  int32_t name_number = 0;
  std::string url_d;
  std::vector<std::unique_ptr<ItemTreeNode>> items;
  int32_t after_items = 0;
  std::array<uint8_t, 16> value16 = {};
  int32_t trailing_i32 = 0;
  uint8_t trailing_byte_a = 0;
  int64_t trailing_value = 0;
  uint8_t trailing_byte_b = 0;
  uint64_t trailing_u64_a = 0, trailing_u64_b = 0;
  uint8_t trailing_byte_c = 0;
};

void ConvertToItemTreeContextRecord(ItemTreeContextRecord* out, const EngineItemTreeContext& source);
void CopyItemTreeContextRecord(ItemTreeContextRecord* out, const ItemTreeContextRecord& source);
// Destroys the members in reverse order (the item tree first); `record` is left empty.
void DestroyItemTreeContextRecord(ItemTreeContextRecord* record);
void ConvertItemTreeNode(std::unique_ptr<ItemTreeNode>* out, const EngineItemNode& source);
void CopyItemTreeNode(std::unique_ptr<ItemTreeNode>* out, const ItemTreeNode& source);
// The UTF-16 form of an engine text (ill-formed UTF-8 becomes U+FFFD).
std::u16string ConvertEngineText(EngineTextView text);

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_RECORDS_ITEM_TREE_CONTEXT_H_
