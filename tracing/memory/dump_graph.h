// The graph in which the memory dumps of every process are combined: one node per dump and per
// path component, children by name, ownership edges between nodes (of one process, of two, or
// into the shared "global/" dumps), two traversal orders; the passes that prepare it (weak
// nodes, the tracing overhead, numeric aggregation), give every node its size and effective size,
// and charge shared memory to the processes that own it.
//
// Dumps come from other processes: a cycle of ownership, or a node that owns its own descendant,
// would keep the post-order from ending; the post-order drops the edge that closes such a cycle.
#ifndef BRONTILE_TRACING_MEMORY_DUMP_GRAPH_H_
#define BRONTILE_TRACING_MEMORY_DUMP_GRAPH_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tracing/memory/process_dump.h"

namespace tracing::memory {

struct DumpGraphNode;
struct ProcessDumpGraph;
class MemoryDumpGraph;

inline constexpr int32_t kNodeUnitsOther = 0;
inline constexpr int32_t kNodeUnitsBytes = 1;
// Below a heap node, the node the tracing system's own memory is charged to.
inline constexpr char kTracingOverheadSuffix[] = "/tracing_overhead";
inline constexpr char kUnspecifiedChild[] = "<unspecified>";

struct DumpNodeEntry {
  int32_t kind = kEntryKindNumber;
  int32_t units = kNodeUnitsOther;
  std::string text;
  uint64_t number = 0;
};

struct DumpGraphEdge {
  DumpGraphNode* owner;
  DumpGraphNode* owned;
  int32_t importance;
};

struct DumpGraphNode {
  ProcessDumpGraph* graph = nullptr;
  DumpGraphNode* parent = nullptr;
  uint64_t guid = 0;
  std::map<std::string, DumpNodeEntry> entries;
  std::map<std::string, DumpGraphNode*> children;
  bool is_explicit = false;
  bool weak = false;
  uint64_t not_owning_sub_size = 0;
  uint64_t not_owned_sub_size = 0;
  double owned_coefficient = 1.0;
  double owning_coefficient = 1.0;
  double cumulative_owned_coefficient = 1.0;
  double cumulative_owning_coefficient = 1.0;
  DumpGraphEdge* owns_edge = nullptr;
  std::vector<DumpGraphEdge*> owned_by_edges;  // in the order they were added

  // The number of the "size" entry, whatever its kind.
  std::optional<uint64_t> size() const;
};

struct ProcessDumpGraph {
  uint64_t pid = 0;
  MemoryDumpGraph* graph = nullptr;
  DumpGraphNode* root = nullptr;
};

class MemoryDumpGraph {
 public:
  MemoryDumpGraph();
  MemoryDumpGraph(const MemoryDumpGraph&) = delete;
  MemoryDumpGraph& operator=(const MemoryDumpGraph&) = delete;

  ProcessDumpGraph* shared_graph() { return shared_.get(); }
  const std::map<uint64_t, std::unique_ptr<ProcessDumpGraph>>& process_graphs() const {
    return processes_;
  }
  ProcessDumpGraph* process_graph(uint64_t pid);
  const std::map<uint64_t, DumpGraphNode*>& guid_map() const { return guid_map_; }
  size_t node_count() const { return nodes_.size(); }
  size_t edge_count() const { return edges_.size(); }

  // A node owned by the graph (kept until the graph goes, reachable or not).
  DumpGraphNode* NewNode(ProcessDumpGraph* graph, DumpGraphNode* parent);
  DumpGraphEdge* NewEdge(DumpGraphNode* owner, DumpGraphNode* owned, int32_t importance);
  // Registers guid for node unless it is 0 or taken.
  void RegisterGuid(uint64_t guid, DumpGraphNode* node);
  DumpGraphNode* NodeOfGuid(uint64_t guid) const;
  ProcessDumpGraph* CreateProcessDumpGraph(uint64_t pid);

 private:
  std::deque<DumpGraphNode> nodes_;
  std::deque<DumpGraphEdge> edges_;
  std::map<uint64_t, DumpGraphNode*> guid_map_;
  std::unique_ptr<ProcessDumpGraph> shared_;
  std::map<uint64_t, std::unique_ptr<ProcessDumpGraph>> processes_;
};

// Building.
std::unique_ptr<MemoryDumpGraph> BuildMemoryDumpGraph(const GlobalDumpRecord& dumps);
void AddProcessDumpsToGraph(const ProcessDumpRecord& dump, MemoryDumpGraph* graph,
                            ProcessDumpGraph* process_graph);
void AddOwnershipEdgesFromDump(const ProcessDumpRecord& dump, MemoryDumpGraph* graph);
DumpGraphNode* CreateDumpNodeAtPath(ProcessDumpGraph* graph, uint64_t guid, std::string_view path,
                                    bool weak);
DumpGraphNode* FindDumpNodeAtPath(ProcessDumpGraph* graph, std::string_view path);
DumpGraphNode* GetDumpNodeChild(const DumpGraphNode* node, std::string_view name);
// A new child; when the name is taken the existing child stays and the new one is unreachable.
DumpGraphNode* CreateDumpNodeChild(DumpGraphNode* node, const std::string& name);
bool IsDumpNodeDescendantOf(const DumpGraphNode* node, const DumpGraphNode* ancestor);
// An existing entry of the name is never replaced.
void AddScalarEntry(DumpGraphNode* node, const std::string& name, int32_t units, uint64_t number);
void AddStringEntry(DumpGraphNode* node, const std::string& name, const std::string& text);
int EraseEntry(std::map<std::string, DumpNodeEntry>* entries, const std::string& name);
DumpGraphEdge* AddOwnershipEdge(MemoryDumpGraph* graph, DumpGraphNode* owner,
                                DumpGraphNode* owned, int32_t importance);
// Takes an edge out of its owner and its owned node (the edge object stays with the graph).
void RemoveOwnershipEdge(DumpGraphEdge* edge);

// Traversals: the shared graph first, then the processes in ascending id. Pre-order gives a node
// after its parent and after the node it owns; post-order after all its children and owners.
struct DumpGraphTraversal {
  std::vector<DumpGraphNode*> stack;
  std::vector<DumpGraphNode*> path;
  std::unordered_set<const DumpGraphNode*> visited;
  std::unordered_set<const DumpGraphNode*> on_path;
  size_t dropped_edges = 0;  // edges that closed a cycle (post-order)
};
DumpGraphTraversal VisitDumpGraphPreOrder(MemoryDumpGraph* graph);
DumpGraphTraversal VisitDumpGraphPostOrder(MemoryDumpGraph* graph);
DumpGraphNode* NextPreOrderNode(DumpGraphTraversal* traversal);
DumpGraphNode* NextPostOrderNode(DumpGraphTraversal* traversal);

// Preparation.
void RemoveWeakDumpNodes(MemoryDumpGraph* graph);
void AttributeTracingOverhead(MemoryDumpGraph* graph);
void MarkImplicitWeakParents(DumpGraphNode* node);
void MarkWeakOwnersAndChildren(DumpGraphNode* node, std::set<const DumpGraphNode*>* visited);
void RemoveWeakChildren(DumpGraphNode* node);
void AddTracingOverheadEdge(const std::string& heap_name, MemoryDumpGraph* graph,
                            ProcessDumpGraph* process_graph);
void AggregateNumericEntries(DumpGraphNode* node);
DumpNodeEntry AggregateChildEntry(const DumpGraphNode* node, const std::string& name);
void PropagateEntriesToOwners(DumpGraphNode* node);

// Sizes.
void ComputeDumpGraphSizes(MemoryDumpGraph* graph);
void ComputeNodeSize(DumpGraphNode* node);
void ComputeNodeSubSizes(DumpGraphNode* node);
void ComputeOwnershipCoefficients(DumpGraphNode* node);
void ComputeCumulativeCoefficients(DumpGraphNode* node);
void ComputeEffectiveSize(DumpGraphNode* node);
std::optional<uint64_t> AggregateDescendantSize(const DumpGraphNode* root,
                                                const DumpGraphNode* descendant);

// Shared memory: bytes charged to each process.
std::map<uint64_t, uint64_t> ComputeSharedFootprint(MemoryDumpGraph* graph);

}  // namespace tracing::memory

#endif  // BRONTILE_TRACING_MEMORY_DUMP_GRAPH_H_
