// Display-driver diagnostics as a tree of ordered text maps, its copy and emptiness test, and its
// reader and writer in the message format. The wire node is a 24-byte struct with a pointer to the
// values map at 8 and a pointer to the children map at 16 (ValidateDiagnosticsTreeNode).
#ifndef BRONTILE_GPU_CONFIG_DIAGNOSTICS_TREE_H_
#define BRONTILE_GPU_CONFIG_DIAGNOSTICS_TREE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace gpu {

struct DiagnosticsTreeNode {
  std::map<std::string, std::string> values;
  // Copy assignment reuses the destination's map nodes for the source's pairs in order.
  std::map<std::string, DiagnosticsTreeNode> children;

  bool operator==(const DiagnosticsTreeNode&) const = default;
};

// True when the node itself holds neither values nor children.
bool IsDiagnosticsTreeEmpty(const DiagnosticsTreeNode& node);
void CopyDiagnosticsTreeNode(DiagnosticsTreeNode* destination, const DiagnosticsTreeNode& source);
// Releases the children (each child before its key), then the values.
void DestroyDiagnosticsTreeNode(DiagnosticsTreeNode* node);

// Deeper trees than this fail to read, so that a payload that was never validated cannot exhaust
// the stack; it is the message validation's own nesting limit.
inline constexpr int kMaxDiagnosticsTreeDepth = 200;

// The node struct at offset `at` of the reader's message.
bool ReadDiagnosticsTreeNode(const ipc::bindings::PayloadReader& reader, uint64_t at,
                             DiagnosticsTreeNode* node, int depth = 0);
// The map behind the pointer field at `field`. Null empties the map. A failing key or value read
// leaves the map as it was; a repeated key keeps its first pair (children too).
bool ReadDiagnosticsValueMap(const ipc::bindings::PayloadReader& reader, uint64_t field,
                             std::map<std::string, std::string>* values);
bool ReadDiagnosticsChildMap(const ipc::bindings::PayloadReader& reader, uint64_t field,
                             std::map<std::string, DiagnosticsTreeNode>* children, int depth = 0);
// The array of node pointers behind the pointer field at `field`; a null element is an empty node.
bool ReadDiagnosticsNodeArray(const ipc::bindings::PayloadReader& reader, uint64_t field,
                              std::vector<DiagnosticsTreeNode>* nodes, int depth = 0);

// Writes the node struct with both maps (present even when empty); `fragment` receives its offset.
void SerializeDiagnosticsTreeNode(const DiagnosticsTreeNode& node, ipc::bindings::PayloadFragment* fragment);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_DIAGNOSTICS_TREE_H_
