/*
 * Converts a tree of nodes, each with a text map and a map of child nodes, to and from a message
 * payload linked by pointers. Reading is mutually recursive: a node reads its value map, then its
 * child map, which reads a node array, which reads its elements as nodes one level deeper. Writing
 * recurses the same way and reserves each struct before the data it points to. The readers return
 * false on failure, and a node can then be left partly updated.
 */
#include "gpu/config/diagnostics_tree.h"

#include <cstring>
#include <utility>

#include "base/logging.h"

namespace gpu {

using ipc::bindings::LinkPointer;
using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

bool IsDiagnosticsTreeEmpty(const DiagnosticsTreeNode& node) {
  return node.values.empty() && node.children.empty();
}

void CopyDiagnosticsTreeNode(DiagnosticsTreeNode* destination, const DiagnosticsTreeNode& source) {
  if (destination == &source) return;
  destination->values = source.values;
  destination->children = source.children;
}

void DestroyDiagnosticsTreeNode(DiagnosticsTreeNode* node) {
  node->children.clear();
  node->values.clear();
}

namespace {

// The keys and values arrays of the map struct behind `field`; `*map` is 0 for a null pointer.
bool MapArrays(const PayloadReader& reader, uint64_t field, uint64_t* map) {
  if (!reader.Target(field, map)) return false;
  // Null succeeds without a struct check, so callers test for 0 before adding 8 or 16. The 24
  // bytes are an 8-byte header and two 8-byte pointer fields.
  return *map == 0 || reader.Struct(*map, 24);
}

}  // namespace

bool ReadDiagnosticsValueMap(const PayloadReader& reader, uint64_t field,
                             std::map<std::string, std::string>* values) {
  uint64_t map = 0;
  if (!MapArrays(reader, field, &map)) return false;
  if (map == 0) {
    values->clear();
    return true;
  }
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  if (!ipc::bindings::DeserializeStringArray(reader, map + 8, &keys) ||
      !ipc::bindings::DeserializeStringArray(reader, map + 16, &texts)) {
    return false;
  }
  // The validation guarantees equal lengths; a payload that skipped it must not read past one.
  if (keys.size() != texts.size()) return false;
  values->clear();
  // Keys and texts pair up by index. emplace ignores a key already present, so keys {"a", "a"}
  // with texts {"1", "2"} give a = "1".
  for (size_t i = 0; i < keys.size(); ++i) values->emplace(std::move(keys[i]), std::move(texts[i]));
  return true;
}

bool ReadDiagnosticsChildMap(const PayloadReader& reader, uint64_t field,
                             std::map<std::string, DiagnosticsTreeNode>* children, int depth) {
  uint64_t map = 0;
  if (!MapArrays(reader, field, &map)) return false;
  if (map == 0) {
    children->clear();
    return true;
  }
  std::vector<std::string> keys;
  std::vector<DiagnosticsTreeNode> nodes;
  // The depth goes on unchanged; the node array adds one per element, so a map and its array
  // together cost one level.
  if (!ipc::bindings::DeserializeStringArray(reader, map + 8, &keys) ||
      !ReadDiagnosticsNodeArray(reader, map + 16, &nodes, depth)) {
    return false;
  }
  if (keys.size() != nodes.size()) return false;
  children->clear();
  for (size_t i = 0; i < keys.size(); ++i) children->emplace(std::move(keys[i]), std::move(nodes[i]));
  return true;
}

bool ReadDiagnosticsNodeArray(const PayloadReader& reader, uint64_t field,
                              std::vector<DiagnosticsTreeNode>* nodes, int depth) {
  uint64_t array = 0;
  uint32_t count = 0;
  // Unlike a map pointer, a null array pointer is an error: an empty child map still carries an
  // array with count 0.
  if (!reader.Target(field, &array) || array == 0 || !reader.Array(array, 8, &count)) return false;
  // A vector of the right length is reused, but its nodes are emptied first because the loop skips
  // null elements and would otherwise leave old content in them.
  if (nodes->size() != count) {
    *nodes = std::vector<DiagnosticsTreeNode>(count);
  } else {
    for (DiagnosticsTreeNode& node : *nodes) DestroyDiagnosticsTreeNode(&node);
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t element = 0;
    // Pointers start after the 8-byte array header, so element 2 is at array + 24. Widening `i`
    // first keeps the product from wrapping at 32 bits.
    if (!reader.Target(array + 8 + uint64_t{i} * 8, &element)) return false;
    if (element == 0) continue;
    if (!ReadDiagnosticsTreeNode(reader, element, &(*nodes)[i], depth + 1)) return false;
  }
  return true;
}

bool ReadDiagnosticsTreeNode(const PayloadReader& reader, uint64_t at, DiagnosticsTreeNode* node,
                             int depth) {
  // A root read at depth 0 allows nodes down to depth 200; one at 201 fails before its struct is
  // looked at.
  if (depth > kMaxDiagnosticsTreeDepth || !reader.Struct(at, 24)) return false;
  return ReadDiagnosticsValueMap(reader, at + 8, &node->values) &&
         ReadDiagnosticsChildMap(reader, at + 16, &node->children, depth);
}

namespace {

uint32_t AllocateHeader(Message* m, uint32_t size, uint32_t second_word) {
  // Positions are kept as offsets and data() is fetched after Allocate, so nothing here depends on
  // the buffer staying in place as it grows.
  const uint32_t at = m->Allocate(size);
  std::memcpy(m->data() + at, &size, 4);
  std::memcpy(m->data() + at + 4, &second_word, 4);
  return at;
}

// A map struct {24, 0} whose arrays `write_keys` and `write_values` fill.
template <typename Keys, typename Values>
uint32_t WriteMap(Message* m, Keys write_keys, Values write_values) {
  const uint32_t map = AllocateHeader(m, 24, 0);
  PayloadFragment keys{m};
  write_keys(&keys);
  LinkPointer(m, map + 8, keys);
  PayloadFragment values{m};
  write_values(&values);
  LinkPointer(m, map + 16, values);
  return map;
}

}  // namespace

void SerializeDiagnosticsTreeNode(const DiagnosticsTreeNode& node, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = AllocateHeader(m, 24, 0);
  fragment->offset = at;

  std::vector<std::string> keys, texts;
  for (const auto& [key, value] : node.values) {
    keys.push_back(key);
    texts.push_back(value);
  }
  const uint32_t values = WriteMap(
      m, [&](PayloadFragment* f) { ipc::bindings::SerializeStringArray(keys, f); },
      [&](PayloadFragment* f) { ipc::bindings::SerializeStringArray(texts, f); });
  LinkPointer(m, at + 8, PayloadFragment{m, values});

  // The children are walked twice, here for keys and below for nodes. The map's fixed order gives
  // key i and node i the same index, which the reader relies on.
  keys.clear();
  for (const auto& entry : node.children) keys.push_back(entry.first);
  const uint32_t children = WriteMap(
      m, [&](PayloadFragment* f) { ipc::bindings::SerializeStringArray(keys, f); },
      [&](PayloadFragment* f) {
        // The largest count gives 8 + 0x1FFFFFFE * 8 = 0xFFFFFFF8 bytes, which still fits 32 bits;
        // one more child would wrap the size to 0.
        CHECK_LE(node.children.size(), size_t{0x1FFFFFFE}) << "diagnostics tree too wide for a message";
        const uint32_t count = static_cast<uint32_t>(node.children.size());
        // The whole pointer array is reserved before the first child is written, so its slots stay
        // contiguous while the children append their own data.
        const uint32_t array = AllocateHeader(m, 8 + count * 8, count);
        f->offset = array;
        uint32_t i = 0;
        for (const auto& entry : node.children) {
          PayloadFragment child{m};
          SerializeDiagnosticsTreeNode(entry.second, &child);
          LinkPointer(m, array + 8 + i * 8, child);
          ++i;
        }
      });
  LinkPointer(m, at + 16, PayloadFragment{m, children});
}

}  // namespace gpu
