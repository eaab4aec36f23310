// Memory dumps from other processes, combined into a graph that every pass then walks: whatever
// the dumps say (ownership cycles, nodes owning their own descendants, sizes that do not add up),
// each pass must end and the graph must stay consistent. The first byte picks the input's form:
// even, the bytes a process sends (ParseGlobalDump); odd, a compact description of dumps and
// ownerships that reaches odd shapes quickly. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_TRACING_MEMORY_DUMP_INPUT_H_
#define BRONTILE_FUZZ_TRACING_MEMORY_DUMP_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "tracing/memory/dump_graph.h"
#include "tracing/memory/process_dump.h"

namespace fuzz {

// Compact form: records of 6 bytes {process, op, a, b, c, d}. op even: a dump named from the
// components a, b, c (each picks one of a few names, 0 ends the path) with guid d and size
// (a * 97 + d) in bytes, weak when op & 2; op odd: an ownership of guid a by guid b, importance
// c - 2 (a few negative).
inline tracing::memory::GlobalDumpRecord CompactDumps(const uint8_t* data, size_t size) {
  static const char* const kNames[] = {"", "global", "malloc", "shared_memory", "tracing",
                                       "winheap", "a", "b", "<unspecified>"};
  constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);
  tracing::memory::GlobalDumpRecord dumps;
  for (size_t i = 0; i + 6 <= size; i += 6) {
    const uint64_t pid = data[i] % 4;
    auto& dump = dumps[pid];
    if (!dump) dump.emplace();
    const uint8_t op = data[i + 1];
    const uint8_t a = data[i + 2], b = data[i + 3], c = data[i + 4], d = data[i + 5];
    if ((op & 1) == 0) {
      std::string name;
      for (uint8_t pick : {a, b, c}) {
        const char* component = kNames[pick % kNameCount];
        if (!*component) break;
        if (!name.empty()) name += '/';
        name += component;
      }
      tracing::memory::AllocatorDumpRecord* record = dump->CreateAllocatorDump(name, d % 16);
      record->flags = (op & 2) ? tracing::memory::kDumpFlagWeak : 0;
      record->AddScalar(tracing::memory::kEntrySize,
                        (op & 4) ? tracing::memory::kUnitsBytes : "objects", a * 97u + d);
      if (op & 8) record->AddText("text", name);
    } else {
      dump->AddOwnershipEdge(a % 16, b % 16, static_cast<int32_t>(c % 5) - 2);
    }
  }
  return dumps;
}

inline void RunDumpGraphPasses(const tracing::memory::GlobalDumpRecord& dumps) {
  using namespace tracing::memory;
  std::unique_ptr<MemoryDumpGraph> graph = BuildMemoryDumpGraph(dumps);
  const size_t nodes = graph->node_count();
  size_t produced = 0;
  DumpGraphTraversal pre = VisitDumpGraphPreOrder(graph.get());
  while (NextPreOrderNode(&pre)) FUZZ_ASSERT(++produced <= nodes);
  RemoveWeakDumpNodes(graph.get());
  AttributeTracingOverhead(graph.get());
  ComputeDumpGraphSizes(graph.get());
  produced = 0;
  DumpGraphTraversal post = VisitDumpGraphPostOrder(graph.get());
  while (DumpGraphNode* node = NextPostOrderNode(&post)) {
    FUZZ_ASSERT(++produced <= graph->node_count());
    // Each node's size covers its owners' and every owner still points at it.
    for (const DumpGraphEdge* edge : node->owned_by_edges) {
      FUZZ_ASSERT(edge->owned == node);
      if (node->size() && edge->owner->size()) FUZZ_ASSERT(*node->size() >= *edge->owner->size());
    }
  }
  ComputeSharedFootprint(graph.get());
}

inline void FeedMemoryDumps(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if ((data[0] & 1) == 0) {
    std::optional<tracing::memory::GlobalDumpRecord> dumps =
        tracing::memory::ParseGlobalDump(data + 1, size - 1, nullptr);
    if (!dumps) return;
    // What parses writes bytes that parse into the same dumps.
    const std::string written = tracing::memory::SerializeGlobalDump(*dumps);
    std::optional<tracing::memory::GlobalDumpRecord> again = tracing::memory::ParseGlobalDump(
        reinterpret_cast<const uint8_t*>(written.data()), written.size(), nullptr);
    FUZZ_ASSERT(again);
    FUZZ_ASSERT(tracing::memory::SerializeGlobalDump(*again) == written);
    RunDumpGraphPasses(*dumps);
  } else {
    RunDumpGraphPasses(CompactDumps(data + 1, size - 1));
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_TRACING_MEMORY_DUMP_INPUT_H_
