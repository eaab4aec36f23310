// The memory-dump graph: building it from process dumps, its traversals, the preparation passes,
// sizes and effective sizes, and the shared-memory footprint; dumps that form cycles.
#include "tracing/memory/dump_graph.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tracing::memory {
namespace {

// Dumps written the way providers write them, with chosen guids.
struct Dumps {
  GlobalDumpRecord records;

  // The process record is made on first use, because an empty optional stands for a process whose
  // dump did not come. Without a size the dump gets no size entry at all, which differs from a
  // size of 0. The record is returned so that a test can add entries.
  AllocatorDumpRecord* Dump(uint64_t pid, const std::string& name, uint64_t guid,
                            std::optional<uint64_t> size = std::nullopt, bool weak = false) {
    auto& dump = records[pid];
    if (!dump) dump.emplace();
    AllocatorDumpRecord* record = dump->CreateAllocatorDump(name, guid);
    if (size) record->AddScalar(kEntrySize, kUnitsBytes, *size);
    if (weak) record->flags = kDumpFlagWeak;
    return record;
  }
  // The edge is kept under pid, which need not be the process of either dump, since edges are
  // matched by guid when the graph is built.
  void Own(uint64_t pid, uint64_t owner, uint64_t owned, int32_t importance = 0) {
    auto& dump = records[pid];
    if (!dump) dump.emplace();
    dump->AddOwnershipEdge(owner, owned, importance);
  }
  std::unique_ptr<MemoryDumpGraph> Build() const { return BuildMemoryDumpGraph(records); }
};

// Pid 0 stands for the shared graph, where global/ dumps land. Null means either no such process
// or no such path.
DumpGraphNode* At(MemoryDumpGraph* graph, uint64_t pid, const std::string& path) {
  ProcessDumpGraph* process = pid == 0 ? graph->shared_graph() : graph->process_graph(pid);
  return process ? FindDumpNodeAtPath(process, path) : nullptr;
}

// All ones for an absent entry, so that a check against 0 or a small value does not pass for it.
uint64_t Number(const DumpGraphNode* node, const std::string& name) {
  auto it = node->entries.find(name);
  return it == node->entries.end() ? ~uint64_t{0} : it->second.number;
}

std::vector<DumpGraphNode*> PreOrder(MemoryDumpGraph* graph) {
  std::vector<DumpGraphNode*> order;
  DumpGraphTraversal t = VisitDumpGraphPreOrder(graph);
  while (DumpGraphNode* node = NextPreOrderNode(&t)) order.push_back(node);
  return order;
}

std::vector<DumpGraphNode*> PostOrder(MemoryDumpGraph* graph, size_t* dropped = nullptr) {
  std::vector<DumpGraphNode*> order;
  DumpGraphTraversal t = VisitDumpGraphPostOrder(graph);
  while (DumpGraphNode* node = NextPostOrderNode(&t)) order.push_back(node);
  // Copied once the traversal has run out, so that it covers the whole walk.
  if (dropped) *dropped = t.dropped_edges;
  return order;
}

// A node that is not in the order gets order.size(), one past the last index, so a caller must
// check before indexing with it.
size_t IndexOf(const std::vector<DumpGraphNode*>& order, const DumpGraphNode* node) {
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == node) return i;
  }
  return order.size();
}

TEST(DumpGraphTest, PathsMakeImplicitParentsThatALaterDumpMakesExplicit) {
  Dumps d;
  d.Dump(1, "a/b", 11);
  d.Dump(1, "a/c", 12);
  auto graph = d.Build();
  DumpGraphNode* a = At(graph.get(), 1, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->is_explicit);
  EXPECT_EQ(a->children.size(), 2u);
  EXPECT_TRUE(a->children.at("b")->is_explicit);
  // The path exists already, so the node is reused: it turns explicit, and guid 13 now leads to
  // it.
  DumpGraphNode* again = CreateDumpNodeAtPath(graph->process_graph(1), 13, "a", false);
  EXPECT_EQ(again, a);
  EXPECT_TRUE(a->is_explicit);
  EXPECT_EQ(graph->NodeOfGuid(13), a);
  // A path without components is the root.
  EXPECT_EQ(CreateDumpNodeAtPath(graph->process_graph(1), 0, "//", false),
            graph->process_graph(1)->root);
  EXPECT_EQ(FindDumpNodeAtPath(graph->process_graph(1), "a/x"), nullptr);
}

TEST(DumpGraphTest, AGlobalDumpOfTwoProcessesIsOneNode) {
  Dumps d;
  d.Dump(1, "global/x", 77, 100)->AddScalar("count", kUnitsObjects, 1);
  AllocatorDumpRecord* second = d.Dump(2, "global/x", 77, 200);
  second->AddScalar("other", kUnitsObjects, 5);
  // A dump under another name but a registered guid lands on that node too.
  d.Dump(3, "elsewhere/y", 77)->AddText("note", "from three");
  auto graph = d.Build();
  DumpGraphNode* x = At(graph.get(), 0, "global/x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(Number(x, "size"), 100u);  // the first value wins
  EXPECT_EQ(Number(x, "count"), 1u);
  EXPECT_EQ(Number(x, "other"), 5u);
  EXPECT_EQ(x->entries.at("note").text, "from three");
  // The guid decided where the dump went, so not even the implicit parent of elsewhere/y was made.
  EXPECT_EQ(At(graph.get(), 3, "elsewhere"), nullptr);
  EXPECT_EQ(x->entries.at("size").units, kNodeUnitsBytes);
  EXPECT_EQ(x->entries.at("count").units, kNodeUnitsOther);
}

TEST(DumpGraphTest, OwnershipNeedsBothGuids) {
  Dumps d;
  d.Dump(1, "a", 1);
  d.Dump(1, "b", 2);
  d.Own(1, 1, 2, 3);
  d.Own(1, 2, 99);  // no node with guid 99
  auto graph = d.Build();
  DumpGraphNode* a = At(graph.get(), 1, "a");
  DumpGraphNode* b = At(graph.get(), 1, "b");
  ASSERT_NE(a->owns_edge, nullptr);
  EXPECT_EQ(a->owns_edge->owned, b);
  EXPECT_EQ(a->owns_edge->importance, 3);
  EXPECT_EQ(b->owns_edge, nullptr);
  EXPECT_EQ(graph->edge_count(), 1u);
}

TEST(DumpGraphTest, PreOrderGivesAnOwnerAfterWhatItOwns) {
  Dumps d;
  d.Dump(1, "x", 1);
  d.Dump(2, "y", 2);
  // x is in process 1 and would come before y of process 2 by process order, but it owns y and has
  // to wait for it.
  d.Own(1, 1, 2);
  auto graph = d.Build();
  std::vector<DumpGraphNode*> order = PreOrder(graph.get());
  DumpGraphNode* x = At(graph.get(), 1, "x");
  DumpGraphNode* y = At(graph.get(), 2, "y");
  EXPECT_LT(IndexOf(order, y), IndexOf(order, x));
  // Also proves that x was reached: IndexOf gives a missing node the largest index, which would
  // satisfy the check above.
  EXPECT_EQ(order.size(), 5u);  // three roots, x and y
  EXPECT_EQ(order[0], graph->shared_graph()->root);
}

TEST(DumpGraphTest, PostOrderGivesOwnersAndChildrenBeforeTheNode) {
  Dumps d;
  d.Dump(1, "r/a", 1);
  d.Dump(1, "r/b", 2);
  d.Dump(2, "o", 3);  // in a process walked later
  // o owns r/a, so it comes out first although its process is walked later. Then come r/a, r/b and
  // last their parent r.
  d.Own(2, 3, 1);
  auto graph = d.Build();
  std::vector<DumpGraphNode*> order = PostOrder(graph.get());
  DumpGraphNode* r = At(graph.get(), 1, "r");
  std::vector<DumpGraphNode*> expected = {At(graph.get(), 2, "o"), At(graph.get(), 1, "r/a"),
                                          At(graph.get(), 1, "r/b"), r};
  size_t start = IndexOf(order, expected[0]);
  // Means start + 4 <= order.size(), so the four reads below stay in range. It also fails when o
  // is missing, since start is then order.size().
  ASSERT_LT(start + 4, order.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(order[start + i], expected[i]) << i;
}

TEST(DumpGraphTest, OwnershipCyclesFromOtherProcessesEndThePostOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> owns;  // owner guid, owned guid
    // Ownership edges the post-order walk has to leave out to finish: one for each cycle here,
    // none for the chain.
    size_t dropped;
  } cases[] = {
      {"two nodes owning each other", {{1, 2}, {2, 1}}, 1},
      {"a ring of three across processes", {{1, 2}, {2, 3}, {3, 1}}, 1},
      {"a node owning its own descendant", {{4, 5}}, 1},
      {"a node owning itself", {{1, 1}}, 1},
      {"no cycle", {{1, 2}, {2, 3}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dumps d;
    d.Dump(1, "a", 1, 10);
    d.Dump(2, "b", 2, 20);
    d.Dump(3, "c", 3, 30);
    d.Dump(1, "p", 4, 50);
    d.Dump(1, "p/q", 5, 40);
    // The edge is reported by a process other than the owner's: owner % 3 + 1 puts that of guid 1
    // in process 2, of 2 in 3, of 3 in 1 and of 4 in 2.
    for (auto [owner, owned] : c.owns) d.Own(owner % 3 + 1, owner, owned);
    auto graph = d.Build();
    size_t dropped = 0;
    std::vector<DumpGraphNode*> order = PostOrder(graph.get(), &dropped);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(order.size(), graph->node_count());
    // Every pass ends, and sizes stay at least those of the owners.
    RemoveWeakDumpNodes(graph.get());
    AttributeTracingOverhead(graph.get());
    ComputeDumpGraphSizes(graph.get());
    for (DumpGraphNode* node : PostOrder(graph.get())) {
      for (const DumpGraphEdge* edge : node->owned_by_edges) {
        if (edge->owner->size()) {
          EXPECT_GE(*node->size(), *edge->owner->size());
        }
      }
    }
    EXPECT_EQ(PreOrder(graph.get()).size(), graph->node_count());
  }
}

// Preparation.

TEST(DumpGraphPrepareTest, WeakNodesGoWithWhatDependsOnThem) {
  // implicit has no dump of its own and only weak children, so it goes with them; explicit has its
  // own dump and stays, childless. owner goes because it owns a weak node, while target, owned by
  // a weak node, loses just that edge.
  Dumps d;
  d.Dump(1, "implicit/w1", 1, 1, true);
  d.Dump(1, "implicit/w2", 2, 1, true);
  d.Dump(1, "explicit", 3);
  d.Dump(1, "explicit/w", 4, 1, true);
  d.Dump(1, "weakowned", 5, 10, true);
  d.Dump(1, "owner", 6, 10);
  d.Dump(1, "owner/child", 7, 5);
  d.Dump(1, "target", 8, 10);
  d.Dump(1, "weakowner", 9, 10, true);
  d.Own(1, 6, 5);
  d.Own(1, 9, 8);
  auto graph = d.Build();
  // Taken before the pass, so that the check below can tell that the same node survives; the count
  // of 1 shows that there was an edge to remove.
  DumpGraphNode* target = At(graph.get(), 1, "target");
  ASSERT_EQ(target->owned_by_edges.size(), 1u);
  RemoveWeakDumpNodes(graph.get());
  EXPECT_EQ(At(graph.get(), 1, "implicit"), nullptr);
  DumpGraphNode* kept = At(graph.get(), 1, "explicit");
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->children.empty());
  EXPECT_EQ(At(graph.get(), 1, "owner"), nullptr);  // owns a weak node
  EXPECT_EQ(At(graph.get(), 1, "weakowned"), nullptr);
  EXPECT_EQ(At(graph.get(), 1, "target"), target);
  EXPECT_TRUE(target->owned_by_edges.empty());
  // A process with only weak dumps leaves a weak root.
  Dumps only_weak;
  only_weak.Dump(2, "w", 1, 1, true);
  auto graph2 = only_weak.Build();
  RemoveWeakDumpNodes(graph2.get());
  // The weak root is marked but not removed, so the process still has a graph.
  EXPECT_TRUE(graph2->process_graph(2)->root->weak);
}

TEST(DumpGraphPrepareTest, TracingOverheadGoesToTheHeapItCameFrom) {
  struct Case {
    std::vector<std::string> dumps;
    // The node that tracing should own. It takes both a tracing dump and a heap dump; with winheap
    // and malloc present, winheap is chosen.
    const char* overhead;  // null: none
  } cases[] = {
      {{"winheap", "malloc", "tracing"}, "winheap/tracing_overhead"},
      {{"malloc", "tracing"}, "malloc/tracing_overhead"},
      {{"malloc"}, nullptr},
      {{"tracing"}, nullptr},
  };
  for (const Case& c : cases) {
    Dumps d;
    uint64_t guid = 1;
    for (const std::string& name : c.dumps) d.Dump(1, name, guid++, 100);
    auto graph = d.Build();
    AttributeTracingOverhead(graph.get());
    // Both paths are looked up in each case, so that an overhead node under the wrong heap fails
    // too.
    for (const char* path : {"winheap/tracing_overhead", "malloc/tracing_overhead"}) {
      DumpGraphNode* node = At(graph.get(), 1, path);
      if (c.overhead && std::string(path) == c.overhead) {
        ASSERT_NE(node, nullptr) << path;
        ASSERT_EQ(node->owned_by_edges.size(), 1u);
        EXPECT_EQ(node->owned_by_edges[0]->owner, At(graph.get(), 1, "tracing"));
      } else {
        EXPECT_EQ(node, nullptr) << path;
      }
    }
  }
}

TEST(DumpGraphPrepareTest, NumbersAddUpIntoParentsAndSharedEntriesReachOwners) {
  Dumps d;
  // p has no dump of its own, so its count is the sum 3 + 4 = 7, while size and effective_size are
  // not summed by this pass.
  d.Dump(1, "p/c1", 1, 10)->AddScalar("count", kUnitsObjects, 3);
  AllocatorDumpRecord* c2 = d.Dump(1, "p/c2", 2, 20);
  c2->AddScalar("count", kUnitsBytes, 4);
  c2->AddScalar(kEntryEffectiveSize, kUnitsBytes, 9);
  // q reports 100 itself, and a reported value is kept over the sum of the children.
  d.Dump(1, "q", 3)->AddScalar("count", kUnitsObjects, 100);
  d.Dump(1, "q/c", 4)->AddScalar("count", kUnitsObjects, 1);
  // Entries of a node in the shared graph are copied to its owner where the owner lacks them:
  // count 2 arrives, size stays 32 rather than 64.
  AllocatorDumpRecord* shared = d.Dump(1, "global/s", 5, 64);
  shared->AddScalar("count", kUnitsObjects, 2);
  d.Dump(2, "shared_memory/s", 6, 32);
  d.Own(2, 6, 5);
  // An owned node inside a process's own graph passes nothing on, so local does not reach
  // owner_here.
  d.Dump(2, "owned_here", 7, 8)->AddScalar("local", kUnitsObjects, 1);
  d.Dump(2, "owner_here", 8, 8);
  d.Own(2, 8, 7);
  auto graph = d.Build();
  AttributeTracingOverhead(graph.get());
  DumpGraphNode* p = At(graph.get(), 1, "p");
  EXPECT_EQ(Number(p, "count"), 7u);
  EXPECT_EQ(p->entries.at("count").units, kNodeUnitsBytes);  // the last child's units
  EXPECT_EQ(p->entries.count("size"), 0u);
  EXPECT_EQ(p->entries.count(kEntryEffectiveSize), 0u);
  EXPECT_EQ(Number(At(graph.get(), 1, "q"), "count"), 100u);
  DumpGraphNode* owner = At(graph.get(), 2, "shared_memory/s");
  EXPECT_EQ(Number(owner, "count"), 2u);
  EXPECT_EQ(Number(owner, "size"), 32u);
  // ... and took part in its process's aggregation.
  EXPECT_EQ(Number(At(graph.get(), 2, "shared_memory"), "count"), 2u);
  EXPECT_EQ(At(graph.get(), 2, "owner_here")->entries.count("local"), 0u);
  // A text entry of a child adds nothing and leaves no units.
  Dumps t;
  t.Dump(1, "t/a", 1)->AddScalar("count", kUnitsBytes, 5);
  t.Dump(1, "t/b", 2)->AddText("count", "many");
  auto text_graph = t.Build();
  DumpNodeEntry sum = AggregateChildEntry(At(text_graph.get(), 1, "t"), "count");
  EXPECT_EQ(sum.number, 5u);
  EXPECT_EQ(sum.units, kNodeUnitsOther);
}

// Sizes.

TEST(DumpGraphSizeTest, SizesFromReportsChildrenAndOwners) {
  Dumps d;
  // The children account for 60 of the 100 reported. The other 40 go to a kUnspecifiedChild node,
  // so the effective sizes add up to 100 again.
  d.Dump(1, "big", 1, 100);
  d.Dump(1, "big/x", 2, 30);
  d.Dump(1, "big/y", 3, 30);
  // The children's 25 + 35 = 60 exceeds the reported 50; the larger sum wins, and no rest is left
  // for an unspecified child.
  d.Dump(1, "small", 4, 50);
  d.Dump(1, "small/x", 5, 25);
  d.Dump(1, "small/y", 6, 35);
  // Without a reported size or children, bare takes the size of its owner, 30.
  d.Dump(1, "bare", 7);
  d.Dump(1, "owner", 8, 30);
  d.Own(1, 8, 7);
  d.Dump(1, "nothing", 9);
  auto graph = d.Build();
  ComputeDumpGraphSizes(graph.get());
  DumpGraphNode* big = At(graph.get(), 1, "big");
  EXPECT_EQ(Number(big, "size"), 100u);
  ASSERT_NE(GetDumpNodeChild(big, kUnspecifiedChild), nullptr);
  EXPECT_EQ(Number(GetDumpNodeChild(big, kUnspecifiedChild), "size"), 40u);
  EXPECT_EQ(Number(big, kEntryEffectiveSize), 100u);
  DumpGraphNode* small = At(graph.get(), 1, "small");
  EXPECT_EQ(Number(small, "size"), 60u);
  EXPECT_EQ(GetDumpNodeChild(small, kUnspecifiedChild), nullptr);
  EXPECT_EQ(Number(At(graph.get(), 1, "bare"), "size"), 30u);
  DumpGraphNode* nothing = At(graph.get(), 1, "nothing");
  EXPECT_EQ(nothing->entries.count("size"), 0u);
  EXPECT_EQ(nothing->entries.count(kEntryEffectiveSize), 0u);
}

TEST(DumpGraphSizeTest, OwnersShareTheOwnedMemoryByImportance) {
  struct Case {
    int32_t importance_small, importance_large;
    // The share of its own size that each owner is charged with. At equal importance both split
    // the first 10 bytes and large takes the next 20 alone: small 5 of 10, large 5 + 20 = 25 of
    // 30. When small ranks higher it takes its 10 whole, and large gets 30 - 10 = 20.
    double owning_small, owning_large;
    uint64_t effective_small, effective_large;
  } cases[] = {
      {0, 0, 0.5, 25.0 / 30, 5, 25},
      {2, 1, 1.0, 20.0 / 30, 10, 20},
  };
  for (const Case& c : cases) {
    Dumps d;
    d.Dump(1, "leaf", 1, 100);
    d.Dump(1, "small", 2, 10);
    d.Dump(1, "large", 3, 30);
    d.Own(1, 2, 1, c.importance_small);
    d.Own(1, 3, 1, c.importance_large);
    auto graph = d.Build();
    ComputeDumpGraphSizes(graph.get());
    DumpGraphNode* leaf = At(graph.get(), 1, "leaf");
    DumpGraphNode* small = At(graph.get(), 1, "small");
    DumpGraphNode* large = At(graph.get(), 1, "large");
    EXPECT_DOUBLE_EQ(small->owning_coefficient, c.owning_small);
    EXPECT_DOUBLE_EQ(large->owning_coefficient, c.owning_large);
    // The owners overlap rather than add up to 40: the larger one covers 30 of the 100 bytes under
    // either ranking, so 70 stay with leaf.
    EXPECT_DOUBLE_EQ(leaf->owned_coefficient, 0.7);
    EXPECT_EQ(Number(small, kEntryEffectiveSize), c.effective_small);
    EXPECT_EQ(Number(large, kEntryEffectiveSize), c.effective_large);
    EXPECT_EQ(Number(leaf, kEntryEffectiveSize), 70u);
  }
}

TEST(DumpGraphSizeTest, AChildOwningItsSiblingCountsOnce) {
  Dumps d;
  d.Dump(1, "p/owner", 1, 40);
  d.Dump(1, "p/owned", 2, 40);
  d.Own(1, 1, 2);
  auto graph = d.Build();
  ComputeDumpGraphSizes(graph.get());
  // p is 40, not 80: the two children describe the same memory, and the effective size charges it
  // once as well.
  EXPECT_EQ(Number(At(graph.get(), 1, "p"), "size"), 40u);
  EXPECT_EQ(Number(At(graph.get(), 1, "p"), kEntryEffectiveSize), 40u);
}

TEST(DumpGraphSizeTest, OwnersClaimingMoreThanTheNodesOwnBytesLeaveItNothing) {
  // p's own bytes are 40 (its child c is owned by q for 60 of its 100); o claims 100 of p.
  Dumps d;
  d.Dump(1, "p", 1, 100);
  d.Dump(1, "p/c", 2, 100);
  d.Dump(1, "q", 3, 60);
  d.Dump(1, "o", 4, 100);
  d.Own(1, 3, 2);
  d.Own(1, 4, 1);
  auto graph = d.Build();
  ComputeDumpGraphSizes(graph.get());
  DumpGraphNode* p = At(graph.get(), 1, "p");
  EXPECT_EQ(p->not_owned_sub_size, 40u);
  // 40 - 100 would be negative, so the coefficient stops at 0.
  EXPECT_DOUBLE_EQ(p->owned_coefficient, 0.0);
  for (const char* path : {"p", "p/c", "q", "o"}) {
    DumpGraphNode* node = At(graph.get(), 1, path);
    EXPECT_LE(Number(node, kEntryEffectiveSize), Number(node, "size")) << path;
  }
}

// Shared memory.

TEST(SharedFootprintTest, GlobalMemoryIsChargedToItsOwners) {
  struct Owner {
    uint64_t pid;
    // Only nodes under shared_memory pay. The empty path has no components and means the process's
    // root, which is passed over, so process 2 then pays all 100.
    const char* path;
    // Only owners of the highest importance pay, and none when that is below 0: with 2, 2 and 1
    // the first two pay 50 each.
    int32_t importance;
  };
  struct Case {
    const char* name;
    std::optional<uint64_t> size;
    std::vector<Owner> owners;
    // Bytes by process id; a process that pays nothing is absent from the map, not listed with 0.
    // Division rounds down: 100 among three owners is 33 each. Two owners inside process 1 end up
    // in one entry of 100.
    std::map<uint64_t, uint64_t> expected;
  } cases[] = {
      {"three equal owners",
       90,
       {{1, "shared_memory/a", 0}, {2, "shared_memory/a", 0}, {3, "shared_memory/a", 0}},
       {{1, 30}, {2, 30}, {3, 30}}},
      {"a remainder nobody pays",
       100,
       {{1, "shared_memory/a", 0}, {2, "shared_memory/a", 0}, {3, "shared_memory/a", 0}},
       {{1, 33}, {2, 33}, {3, 33}}},
      {"only the most important owners",
       100,
       {{1, "shared_memory/a", 2}, {2, "shared_memory/a", 2}, {3, "shared_memory/a", 1}},
       {{1, 50}, {2, 50}}},
      {"negative importance", 100, {{1, "shared_memory/a", -1}, {2, "shared_memory/a", -2}}, {}},
      {"an owner outside shared_memory", 100, {{1, "malloc/a", 0}}, {}},
      {"two owners in one process", 100, {{1, "shared_memory/a", 0}, {1, "shared_memory/b", 0}},
       {{1, 100}}},
      {"a global node without a size", std::nullopt, {{1, "shared_memory/a", 0}}, {}},
      {"an owner that is its process's root", 100, {{1, "", 0}, {2, "shared_memory/a", 0}},
       {{2, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dumps d;
    d.Dump(1, "global/g", 1000, c.size);
    // These dumps give processes 2 and 3 a graph, in which the owners below are then created.
    d.Dump(2, "unrelated", 2000);
    d.Dump(3, "unrelated", 3000);
    auto graph = d.Build();
    DumpGraphNode* g = At(graph.get(), 0, "global/g");
    for (const Owner& o : c.owners) {
      // The owners are made straight in the finished graph with guid 0, so the edge is added by
      // node and not matched by guid.
      DumpGraphNode* owner =
          CreateDumpNodeAtPath(graph->process_graph(o.pid), 0, o.path, false);
      AddOwnershipEdge(graph.get(), owner, g, o.importance);
    }
    // No sizing pass has run, so the footprint rests on the size that global/g reported.
    EXPECT_EQ(ComputeSharedFootprint(graph.get()), c.expected);
  }
  Dumps none;
  none.Dump(1, "malloc", 1, 10);
  // The temporary graph lives until the end of the full expression, so it outlasts the call that
  // reads it.
  EXPECT_TRUE(ComputeSharedFootprint(none.Build().get()).empty());
}

}  // namespace
}  // namespace tracing::memory
