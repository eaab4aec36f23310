/*
 * Turns the processes' dump records into one graph and works out how many bytes each dump should
 * be charged with. BuildMemoryDumpGraph makes a tree of path components per process and a shared
 * tree for "global/" names, then links owners to the dumps they own through guids. Weak nodes have
 * to go and tracing overhead has to be attributed before ComputeDumpGraphSizes, whose passes split
 * an owned dump's bytes between its owners and itself. MemoryDumpGraph holds the nodes and edges,
 * while trees, guid map and edge lists keep plain pointers to them.
 */
#include "tracing/memory/dump_graph.h"

#include <algorithm>
#include <utility>

#include "tracing/base/string_utils.h"

namespace tracing::memory {
namespace {

// Roots in pass order: the shared graph, then each process in ascending id.
std::vector<DumpGraphNode*> RootsInOrder(MemoryDumpGraph* graph) {
  std::vector<DumpGraphNode*> roots{graph->shared_graph()->root};
  for (const auto& [pid, process] : graph->process_graphs()) roots.push_back(process->root);
  return roots;
}

// The stack pops from the back, so the roots go on in reverse: the shared root comes off first,
// then the processes by ascending pid.
DumpGraphTraversal StartTraversal(MemoryDumpGraph* graph) {
  DumpGraphTraversal traversal;
  const auto& processes = graph->process_graphs();
  for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
    traversal.stack.push_back(it->second->root);
  }
  traversal.stack.push_back(graph->shared_graph()->root);
  return traversal;
}

void PushChildrenDescending(DumpGraphTraversal* traversal, const DumpGraphNode* node) {
  for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
    traversal->stack.push_back(it->second);
  }
}

}  // namespace

// No value means that the size is unknown, which the size passes treat differently from a size of
// 0.
std::optional<uint64_t> DumpGraphNode::size() const {
  auto it = entries.find(kEntrySize);
  if (it == entries.end()) return std::nullopt;
  return it->second.number;
}

MemoryDumpGraph::MemoryDumpGraph() : shared_(std::make_unique<ProcessDumpGraph>()) {
  shared_->pid = 0;
  shared_->graph = this;
  shared_->root = NewNode(shared_.get(), nullptr);
}

ProcessDumpGraph* MemoryDumpGraph::process_graph(uint64_t pid) {
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : it->second.get();
}

// Trees, edges and the guid map keep the returned pointer, so nodes_ must be a container whose
// elements stay in place as it grows.
DumpGraphNode* MemoryDumpGraph::NewNode(ProcessDumpGraph* graph, DumpGraphNode* parent) {
  DumpGraphNode& node = nodes_.emplace_back();
  node.graph = graph;
  node.parent = parent;
  return &node;
}

DumpGraphEdge* MemoryDumpGraph::NewEdge(DumpGraphNode* owner, DumpGraphNode* owned,
                                        int32_t importance) {
  return &edges_.emplace_back(DumpGraphEdge{owner, owned, importance});
}

// Guid 0 stands for "no guid" and is not recorded. For a guid seen twice, emplace keeps the first
// node.
void MemoryDumpGraph::RegisterGuid(uint64_t guid, DumpGraphNode* node) {
  if (guid != 0) guid_map_.emplace(guid, node);
}

DumpGraphNode* MemoryDumpGraph::NodeOfGuid(uint64_t guid) const {
  auto it = guid_map_.find(guid);
  return it == guid_map_.end() ? nullptr : it->second;
}

// Call it once per pid: a second call frees the earlier ProcessDumpGraph, to which the nodes made
// for it still point.
ProcessDumpGraph* MemoryDumpGraph::CreateProcessDumpGraph(uint64_t pid) {
  auto process = std::make_unique<ProcessDumpGraph>();
  process->pid = pid;
  process->graph = this;
  process->root = NewNode(process.get(), nullptr);
  ProcessDumpGraph* result = process.get();
  processes_[pid] = std::move(process);
  return result;
}

std::unique_ptr<MemoryDumpGraph> BuildMemoryDumpGraph(const GlobalDumpRecord& dumps) {
  auto graph = std::make_unique<MemoryDumpGraph>();
  for (const auto& [pid, dump] : dumps) {
    if (!dump) continue;
    AddProcessDumpsToGraph(*dump, graph.get(), graph->CreateProcessDumpGraph(pid));
  }
  // A second loop, because an owner and its owned dump can come from different processes: the
  // guids of every dump must be registered before an edge is looked up.
  for (const auto& [pid, dump] : dumps) {
    if (dump) AddOwnershipEdgesFromDump(*dump, graph.get());
  }
  return graph;
}

void AddProcessDumpsToGraph(const ProcessDumpRecord& dump, MemoryDumpGraph* graph,
                            ProcessDumpGraph* process_graph) {
  for (const auto& [name, record] : dump.allocator_dumps) {
    if (SplitString(name, "/").size() > kMaxDumpPathDepth) continue;
    ProcessDumpGraph* target =
        StringStartsWith(name, "global/") ? graph->shared_graph() : process_graph;
    // A guid that is already known leads to the existing node, so processes that report the same
    // shared dump add to one node. The path and weak flag of the first record stand, and so does
    // the first value of each entry.
    DumpGraphNode* node = graph->NodeOfGuid(record.guid);
    if (!node || record.guid == 0) {
      node = CreateDumpNodeAtPath(target, record.guid, name, (record.flags & kDumpFlagWeak) != 0);
    }
    for (const DumpEntryRecord& entry : record.entries) {
      if (entry.kind == kEntryKindText) {
        AddStringEntry(node, entry.name, entry.text);
      } else if (entry.kind == kEntryKindNumber) {
        AddScalarEntry(node, entry.name,
                       entry.units == kUnitsBytes ? kNodeUnitsBytes : kNodeUnitsOther,
                       entry.number);
      }
    }
  }
}

void AddOwnershipEdgesFromDump(const ProcessDumpRecord& dump, MemoryDumpGraph* graph) {
  for (const auto& [owner_guid, record] : dump.ownership) {
    DumpGraphNode* owner = graph->NodeOfGuid(record.owner_guid);
    DumpGraphNode* owned = graph->NodeOfGuid(record.owned_guid);
    // An edge needs both ends. One whose guid belongs to no node, for instance because the path
    // was too deep, is dropped.
    if (!owner || !owned) continue;
    AddOwnershipEdge(graph, owner, owned, record.importance);
  }
}

// Walks down from the root and adds the missing components. "malloc/partitions/main" can create
// three nodes, but this call marks just the last as explicit; MarkImplicitWeakParents relies on
// that difference. If the path exists already, its weak flag and guid are overwritten.
DumpGraphNode* CreateDumpNodeAtPath(ProcessDumpGraph* graph, uint64_t guid, std::string_view path,
                                    bool weak) {
  DumpGraphNode* current = graph->root;
  for (const std::string& component : SplitString(path, "/")) {
    auto it = current->children.find(component);
    if (it != current->children.end()) {
      current = it->second;
      continue;
    }
    DumpGraphNode* node = graph->graph->NewNode(graph, current);
    current->children.emplace(component, node);
    current = node;
  }
  current->weak = weak;
  current->is_explicit = true;
  current->guid = guid;
  graph->graph->RegisterGuid(guid, current);
  return current;
}

DumpGraphNode* FindDumpNodeAtPath(ProcessDumpGraph* graph, std::string_view path) {
  DumpGraphNode* current = graph->root;
  for (const std::string& component : SplitString(path, "/")) {
    current = GetDumpNodeChild(current, component);
    if (!current) return nullptr;
  }
  return current;
}

DumpGraphNode* GetDumpNodeChild(const DumpGraphNode* node, std::string_view name) {
  auto it = node->children.find(std::string(name));
  return it == node->children.end() ? nullptr : it->second;
}

// The name must be new to the node: emplace leaves an existing child in place, and the node
// returned would then be in no tree. Unlike CreateDumpNodeAtPath, this does not mark the child as
// explicit.
DumpGraphNode* CreateDumpNodeChild(DumpGraphNode* node, const std::string& name) {
  DumpGraphNode* child = node->graph->graph->NewNode(node->graph, node);
  node->children.emplace(name, child);
  return child;
}

// A node counts as its own descendant.
bool IsDumpNodeDescendantOf(const DumpGraphNode* node, const DumpGraphNode* ancestor) {
  for (; node; node = node->parent) {
    if (node == ancestor) return true;
  }
  return false;
}

// An entry that exists already keeps its value, so a caller that means to replace one has to erase
// it first, as ComputeNodeSize does.
void AddScalarEntry(DumpGraphNode* node, const std::string& name, int32_t units,
                    uint64_t number) {
  node->entries.emplace(name, DumpNodeEntry{kEntryKindNumber, units, {}, number});
}

void AddStringEntry(DumpGraphNode* node, const std::string& name, const std::string& text) {
  node->entries.emplace(name, DumpNodeEntry{kEntryKindText, kNodeUnitsOther, text, 0});
}

int EraseEntry(std::map<std::string, DumpNodeEntry>* entries, const std::string& name) {
  return entries->erase(name) ? 1 : 0;
}

// An owner has room for one owns_edge, so the latest edge takes the slot, while an owned node
// lists every owner added to it.
DumpGraphEdge* AddOwnershipEdge(MemoryDumpGraph* graph, DumpGraphNode* owner,
                                DumpGraphNode* owned, int32_t importance) {
  DumpGraphEdge* edge = graph->NewEdge(owner, owned, importance);
  owner->owns_edge = edge;
  owned->owned_by_edges.push_back(edge);
  return edge;
}

void RemoveOwnershipEdge(DumpGraphEdge* edge) {
  // The slot may hold a later edge of the same owner, which must survive. The edge object itself
  // stays in the graph's storage.
  if (edge->owner->owns_edge == edge) edge->owner->owns_edge = nullptr;
  auto& list = edge->owned->owned_by_edges;
  list.erase(std::remove(list.begin(), list.end(), edge), list.end());
}

// Both orders start from the same stack; the order comes from which Next function the traversal is
// then passed to.
DumpGraphTraversal VisitDumpGraphPreOrder(MemoryDumpGraph* graph) { return StartTraversal(graph); }
DumpGraphTraversal VisitDumpGraphPostOrder(MemoryDumpGraph* graph) { return StartTraversal(graph); }

// Returns a node after its parent and after the dump it owns. A node popped too early is simply
// dropped, since visiting whichever of the two was missing pushes it again. Nodes on an ownership
// cycle would wait for each other and not be returned, so a post-order walk, which cuts cycles,
// should come first.
DumpGraphNode* NextPreOrderNode(DumpGraphTraversal* t) {
  while (!t->stack.empty()) {
    DumpGraphNode* node = t->stack.back();
    t->stack.pop_back();
    if (t->visited.count(node)) continue;
    if (node->owns_edge && !t->visited.count(node->owns_edge->owned)) continue;
    if (node->parent && !t->visited.count(node->parent)) continue;
    PushChildrenDescending(t, node);
    for (auto it = node->owned_by_edges.rbegin(); it != node->owned_by_edges.rend(); ++it) {
      t->stack.push_back((*it)->owner);
    }
    t->visited.insert(node);
    return node;
  }
  return nullptr;
}

// Returns a node after its owners and children. The first pop puts the node on the path and pushes
// it again below them; the second pop finds it at the end of the path and returns it. A node A
// with children x and y and an owner B, all without further links, gives B, x, y, A.
DumpGraphNode* NextPostOrderNode(DumpGraphTraversal* t) {
  while (!t->stack.empty()) {
    DumpGraphNode* node = t->stack.back();
    t->stack.pop_back();
    if (t->visited.count(node)) continue;
    if (!t->path.empty() && t->path.back() == node) {
      t->visited.insert(node);
      t->on_path.erase(node);
      t->path.pop_back();
      return node;
    }
    if (t->on_path.count(node)) continue;  // already being expanded further down the stack
    t->path.push_back(node);
    t->on_path.insert(node);
    t->stack.push_back(node);
    PushChildrenDescending(t, node);
    // An owner that is being expanded (an ancestor in this walk) closes a cycle: its edge goes.
    std::vector<DumpGraphEdge*> cycle_edges;
    // The edges are gathered first, because RemoveOwnershipEdge changes the list that this loop
    // walks.
    for (DumpGraphEdge* edge : node->owned_by_edges) {
      if (t->on_path.count(edge->owner)) cycle_edges.push_back(edge);
    }
    for (DumpGraphEdge* edge : cycle_edges) RemoveOwnershipEdge(edge);
    t->dropped_edges += cycle_edges.size();
    // Pushed after the children, so the owners are expanded before them.
    for (auto it = node->owned_by_edges.rbegin(); it != node->owned_by_edges.rend(); ++it) {
      t->stack.push_back((*it)->owner);
    }
  }
  return nullptr;
}

// Preparation.

void RemoveWeakDumpNodes(MemoryDumpGraph* graph) {
  // Each step runs over all the roots before the next begins. Owners can sit in other processes'
  // trees, so the weak flags must be final everywhere before RemoveWeakChildren reads them.
  const std::vector<DumpGraphNode*> roots = RootsInOrder(graph);
  for (DumpGraphNode* root : roots) MarkImplicitWeakParents(root);
  std::set<const DumpGraphNode*> visited;
  for (DumpGraphNode* root : roots) MarkWeakOwnersAndChildren(root, &visited);
  for (DumpGraphNode* root : roots) RemoveWeakChildren(root);
}

// Passes weakness upwards: a node that exists just as part of a path turns weak when all its
// children are weak, or when it has none. The early return leaves the children of a weak node
// unmarked; MarkWeakOwnersAndChildren reaches those.
void MarkImplicitWeakParents(DumpGraphNode* node) {
  if (node->weak) return;
  bool all_weak = true;
  for (auto& [name, child] : node->children) {
    MarkImplicitWeakParents(child);
    all_weak = all_weak && child->weak;
  }
  node->weak = !node->is_explicit && all_weak;
}

void MarkWeakOwnersAndChildren(DumpGraphNode* node, std::set<const DumpGraphNode*>* visited) {
  // Owners first (in list order), then children (ascending), depth first; with a stack of its
  // own, as chains of owners from other processes can be long.
  std::vector<DumpGraphNode*> stack{node};
  while (!stack.empty()) {
    DumpGraphNode* n = stack.back();
    stack.pop_back();
    if (visited->count(n)) continue;
    // Dropped for now and pushed again when the owned node is visited. If a dump in process 1 owns
    // one in process 2, it is skipped in the walk from the first root and marked in the walk from
    // the second, which is why the walks share `visited`.
    if (n->owns_edge && !visited->count(n->owns_edge->owned)) continue;
    if (n->parent && !visited->count(n->parent)) continue;
    if ((n->owns_edge && n->owns_edge->owned->weak) || (n->parent && n->parent->weak)) {
      n->weak = true;
    }
    visited->insert(n);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->second);
    for (auto it = n->owned_by_edges.rbegin(); it != n->owned_by_edges.rend(); ++it) {
      stack.push_back((*it)->owner);
    }
  }
}

// Unlinks weak subtrees and takes weak owners off the lists of the children that stay, so that
// neither counts in the size passes. The nodes remain in the graph's storage, so pointers to them
// stay valid.
void RemoveWeakChildren(DumpGraphNode* node) {
  for (auto it = node->children.begin(); it != node->children.end();) {
    DumpGraphNode* child = it->second;
    if (child->weak) {
      it = node->children.erase(it);
      continue;
    }
    RemoveWeakChildren(child);
    auto& owners = child->owned_by_edges;
    owners.erase(std::remove_if(owners.begin(), owners.end(),
                                [](const DumpGraphEdge* edge) { return edge->owner->weak; }),
                 owners.end());
    ++it;
  }
}

void AttributeTracingOverhead(MemoryDumpGraph* graph) {
  for (const auto& [pid, process] : graph->process_graphs()) {
    if (FindDumpNodeAtPath(process.get(), "winheap")) {
      AddTracingOverheadEdge("winheap", graph, process.get());
    } else if (FindDumpNodeAtPath(process.get(), "malloc")) {
      AddTracingOverheadEdge("malloc", graph, process.get());
    }
  }
  // The order matters: shared parents are summed first, their entries are copied to the owners in
  // the processes, and the process trees are summed last so that their parents include the copied
  // values.
  AggregateNumericEntries(graph->shared_graph()->root);
  PropagateEntriesToOwners(graph->shared_graph()->root);
  for (const auto& [pid, process] : graph->process_graphs()) AggregateNumericEntries(process->root);
}

// Makes "tracing" the owner of a new node below the heap, so its bytes are not charged twice. Take
// a heap of 100 bytes without other children and a childless "tracing" of 10: the new node gets
// size 10 from its owner and an effective size of 0, the heap ends at 90 and "tracing" at 10.
void AddTracingOverheadEdge(const std::string& heap_name, MemoryDumpGraph* graph,
                            ProcessDumpGraph* process_graph) {
  DumpGraphNode* tracing = FindDumpNodeAtPath(process_graph, "tracing");
  if (!tracing) return;
  DumpGraphNode* child =
      CreateDumpNodeAtPath(process_graph, 0, heap_name + kTracingOverheadSuffix, false);
  AddOwnershipEdge(graph, tracing, child, 0);
}

void AggregateNumericEntries(DumpGraphNode* node) {
  std::set<std::string> names;
  for (auto& [name, child] : node->children) {
    AggregateNumericEntries(child);
    for (const auto& [entry_name, entry] : child->entries) {
      // Both size entries have passes of their own, which allow for ownership; a plain sum here
      // would count owned bytes twice.
      if (entry.kind == kEntryKindNumber && entry_name != kEntrySize &&
          entry_name != kEntryEffectiveSize) {
        names.insert(entry_name);
      }
    }
  }
  for (const std::string& name : names) {
    // A value that the node reported itself wins over the sum of its children.
    if (!node->entries.count(name)) node->entries.emplace(name, AggregateChildEntry(node, name));
  }
}

// Adds up the numbers; the units are those of the last child, in name order, that has the entry. A
// text entry adds nothing and sets the units to "other".
DumpNodeEntry AggregateChildEntry(const DumpGraphNode* node, const std::string& name) {
  DumpNodeEntry result{kEntryKindNumber, kNodeUnitsOther, {}, 0};
  for (const auto& [child_name, child] : node->children) {
    auto it = child->entries.find(name);
    if (it == child->entries.end()) continue;
    if (it->second.kind == kEntryKindNumber) {
      result.units = it->second.units;
      result.number += it->second.number;
    } else {
      result.units = kNodeUnitsOther;
    }
  }
  return result;
}

void PropagateEntriesToOwners(DumpGraphNode* node) {
  for (const auto& [name, entry] : node->entries) {
    // Sizes are copied too: an owner that gave no size takes that of the dump it owns, while its
    // own entries are kept.
    for (DumpGraphEdge* edge : node->owned_by_edges) edge->owner->entries.emplace(name, entry);
  }
  for (auto& [name, child] : node->children) PropagateEntriesToOwners(child);
}

// Sizes.

void ComputeDumpGraphSizes(MemoryDumpGraph* graph) {
  auto post_order = [graph](void (*step)(DumpGraphNode*)) {
    DumpGraphTraversal traversal = VisitDumpGraphPostOrder(graph);
    while (DumpGraphNode* node = NextPostOrderNode(&traversal)) step(node);
  };
  // Each pass uses the results of those before it. Cumulative coefficients need the parent and the
  // owned node first, hence the pre-order walk; the other passes need children or owners first.
  // Run this once per graph, as ComputeNodeSubSizes adds to fields that are not reset.
  post_order(ComputeNodeSize);
  post_order(ComputeNodeSubSizes);
  post_order(ComputeOwnershipCoefficients);
  DumpGraphTraversal traversal = VisitDumpGraphPreOrder(graph);
  while (DumpGraphNode* node = NextPreOrderNode(&traversal)) ComputeCumulativeCoefficients(node);
  post_order(ComputeEffectiveSize);
}

// Sums the leaves below `descendant`, leaving out what owns another dump under the same root. If
// a/b and a/c are 10 bytes each and a/b owns a/c, "a" adds up to 10, not 20.
std::optional<uint64_t> AggregateDescendantSize(const DumpGraphNode* root,
                                                const DumpGraphNode* descendant) {
  if (descendant->owns_edge && IsDumpNodeDescendantOf(descendant->owns_edge->owned, root)) {
    return 0;
  }
  if (descendant->children.empty()) return descendant->size().value_or(0);
  std::optional<uint64_t> result;
  for (const auto& [name, child] : descendant->children) {
    std::optional<uint64_t> c = AggregateDescendantSize(root, child);
    if (result) {
      *result += c.value_or(0);
    } else {
      result = c;
    }
  }
  return result;
}

void ComputeNodeSize(DumpGraphNode* node) {
  const std::optional<uint64_t> own = node->size();
  std::optional<uint64_t> aggregated;
  for (const auto& [name, child] : node->children) {
    std::optional<uint64_t> c = AggregateDescendantSize(node, child);
    if (aggregated) {
      *aggregated += c.value_or(0);
    } else {
      aggregated = c;
    }
  }
  // A dump must be at least as large as its largest owner, even if it reported less.
  std::optional<uint64_t> largest_owner;
  for (const DumpGraphEdge* edge : node->owned_by_edges) {
    std::optional<uint64_t> owner_size = edge->owner->size();
    if (owner_size && (!largest_owner || *owner_size > *largest_owner)) largest_owner = owner_size;
  }
  EraseEntry(&node->entries, kEntrySize);
  // Reached by leaves alone, since children always yield an aggregate, if only 0.
  if (!own && !aggregated && !largest_owner) return;
  const uint64_t size =
      std::max({own.value_or(0), aggregated.value_or(0), largest_owner.value_or(0)});
  AddScalarEntry(node, kEntrySize, kNodeUnitsBytes, size);
  // The surplus becomes a child of its own, so that the leaves add up to the node's size. With 100
  // reported, children of 60 and an owner of 80, the size is 100 and the extra child gets 40. The
  // current walk does not reach that child, so its size is set right here.
  if (size > aggregated.value_or(0) && !node->children.empty()) {
    DumpGraphNode* unspecified = CreateDumpNodeChild(node, kUnspecifiedChild);
    AddScalarEntry(unspecified, kEntrySize, kNodeUnitsBytes, size - aggregated.value_or(0));
  }
}

// Computes the bytes below a node that own nothing else and those that no owner claims. A leaf
// counts in full for both, whatever its edges; its parent does the filtering.
void ComputeNodeSubSizes(DumpGraphNode* node) {
  const std::optional<uint64_t> size = node->size();
  if (!size) return;
  if (node->children.empty()) {
    node->not_owning_sub_size += *size;
    node->not_owned_sub_size += *size;
    return;
  }
  for (const auto& [name, child] : node->children) {
    if (!child->owns_edge) node->not_owning_sub_size += child->not_owning_sub_size;
  }
  for (const auto& [name, child] : node->children) {
    if (child->owned_by_edges.empty()) {
      node->not_owned_sub_size += child->not_owned_sub_size;
      continue;
    }
    // Owners are taken to overlap, so the largest one decides: a child of 100 bytes with owners of
    // 30 and 70 leaves 30 unclaimed.
    uint64_t largest = 0;
    for (const DumpGraphEdge* edge : child->owned_by_edges) {
      largest = std::max(largest, edge->owner->size().value_or(0));
    }
    const uint64_t child_size = child->size().value_or(0);
    node->not_owned_sub_size += child_size > largest ? child_size - largest : 0;
  }
}

// Splits a node's bytes between its owners and itself. Take 100 bytes and owners of 40 and 60 with
// equal importance: the first 40 are shared, 20 each, and the next 20 go to the larger owner
// alone. The owners get 20/40 = 0.5 and 40/60 = 0.67, and the node keeps 40/100 = 0.4.
void ComputeOwnershipCoefficients(DumpGraphNode* node) {
  if (!node->size() || node->owned_by_edges.empty()) return;
  std::vector<DumpGraphEdge*> owners = node->owned_by_edges;
  std::sort(owners.begin(), owners.end(), [](const DumpGraphEdge* a, const DumpGraphEdge* b) {
    // More important owners claim first, and a later group shares just the bytes beyond
    // `attributed`. Within a group the sizes must ascend, as each step splits the bytes above the
    // previous size among the owners still left.
    if (a->importance != b->importance) return a->importance > b->importance;
    return a->owner->not_owning_sub_size < b->owner->not_owning_sub_size;
  });
  uint64_t attributed = 0;
  for (size_t begin = 0; begin < owners.size();) {
    size_t end = begin;
    while (end < owners.size() && owners[end]->importance == owners[begin]->importance) ++end;
    uint64_t remaining = end - begin;
    double group_share = 0.0;
    for (size_t i = begin; i < end; ++i) {
      DumpGraphNode* owner = owners[i]->owner;
      const uint64_t n = owner->not_owning_sub_size;
      if (n > attributed) {
        group_share += static_cast<double>(n - attributed) / static_cast<double>(remaining);
        attributed = n;
      }
      // An owner without bytes keeps its coefficient; dividing by its size would give no usable
      // number.
      if (n != 0) owner->owning_coefficient = group_share / static_cast<double>(n);
      remaining -= 1;
    }
    begin = end;
  }
  const uint64_t s = node->not_owned_sub_size;
  if (s != 0) {
    // Owners can claim more than the node's own bytes (an inner node whose children are owned
    // too): the node then keeps nothing rather than a wrapped-around share.
    const uint64_t kept = attributed < s ? s - attributed : 0;
    node->owned_coefficient = static_cast<double>(kept) / static_cast<double>(s);
  }
}

// Needs the parent and the owned node finished, which the pre-order walk ensures. Owning shares
// multiply along a chain of owners: if A owns B at 0.5 and B owns a root-level dump at 0.8, A ends
// with 0.4.
void ComputeCumulativeCoefficients(DumpGraphNode* node) {
  if (!node->size()) return;
  node->cumulative_owned_coefficient = node->owned_coefficient;
  if (node->parent) node->cumulative_owned_coefficient *= node->parent->cumulative_owned_coefficient;
  if (node->owns_edge) {
    node->cumulative_owning_coefficient =
        node->owning_coefficient * node->owns_edge->owned->cumulative_owning_coefficient;
  } else if (node->parent) {
    node->cumulative_owning_coefficient = node->parent->cumulative_owning_coefficient;
  } else {
    node->cumulative_owning_coefficient = 1.0;
  }
}

// Scales leaves and sums them upwards. A leaf of 100 bytes with cumulative coefficients of 1.0 and
// 0.4 counts as 40. The conversion cuts off fractions, so shares can add up to slightly less than
// the whole.
void ComputeEffectiveSize(DumpGraphNode* node) {
  const std::optional<uint64_t> size = node->size();
  if (!size) {
    EraseEntry(&node->entries, kEntryEffectiveSize);
    return;
  }
  uint64_t effective = 0;
  if (node->children.empty()) {
    const double value = static_cast<double>(*size) * node->cumulative_owning_coefficient *
                         node->cumulative_owned_coefficient;
    // Coefficients stay within [0, 1]; the clamp keeps a conversion of an out-of-range double
    // from being undefined.
    effective = value <= 0.0 ? 0
                : value >= 18446744073709551615.0 ? ~uint64_t{0}
                                                   : static_cast<uint64_t>(value);
  } else {
    for (const auto& [name, child] : node->children) {
      if (!child->size()) continue;
      auto it = child->entries.find(kEntryEffectiveSize);
      if (it != child->entries.end()) effective += it->second.number;
    }
  }
  AddScalarEntry(node, kEntryEffectiveSize, kNodeUnitsBytes, effective);
}

// Shared memory.

std::map<uint64_t, uint64_t> ComputeSharedFootprint(MemoryDumpGraph* graph) {
  // Splits each sized dump directly below "global" evenly among its most important owners under a
  // process's "shared_memory". For 4096 bytes with owners of importance 2, 2 and 0 in three
  // processes, the first two get 2048 each and the third gets nothing from it.
  std::map<uint64_t, uint64_t> result;
  DumpGraphNode* global = GetDumpNodeChild(graph->shared_graph()->root, "global");
  if (!global) return result;
  struct Owners {
    std::vector<DumpGraphEdge*> edges;
    int32_t highest_importance = 0;
  };
  std::map<DumpGraphNode*, Owners> owners_of;
  // Keeps the nodes in name order, as the map is sorted by pointer value.
  std::vector<DumpGraphNode*> order;
  for (const auto& [name, node] : global->children) {
    if (!node->size()) continue;
    for (DumpGraphEdge* edge : node->owned_by_edges) {
      DumpGraphNode* process_root = edge->owner->graph->root;
      DumpGraphNode* top = edge->owner;
      // An owner that is itself a root lies below no process dump: skipped.
      if (top == process_root) continue;
      while (top->parent != process_root) top = top->parent;
      // Compares the top-level dump above the owner. An owner in the shared tree fails this as
      // well, since it lies under another top-level node.
      if (top != GetDumpNodeChild(process_root, "shared_memory")) continue;
      auto [it, inserted] = owners_of.try_emplace(node);
      if (inserted) order.push_back(node);
      it->second.edges.push_back(edge);
      it->second.highest_importance = std::max(it->second.highest_importance, edge->importance);
    }
  }
  for (DumpGraphNode* node : order) {
    Owners& owners = owners_of[node];
    auto& edges = owners.edges;
    edges.erase(std::remove_if(edges.begin(), edges.end(),
                               [&](const DumpGraphEdge* edge) {
                                 return edge->importance < owners.highest_importance;
                               }),
                edges.end());
    // The highest importance starts at 0, so a node whose owners are all below 0 loses every edge
    // here and would otherwise cause a division by zero.
    if (edges.empty()) continue;
    // The remainder is dropped: 100 bytes among three edges give 33 each. A process with two
    // remaining edges gets two shares.
    const uint64_t share = *node->size() / edges.size();
    for (const DumpGraphEdge* edge : edges) result[edge->owner->graph->pid] += share;
  }
  return result;
}

}  // namespace tracing::memory
