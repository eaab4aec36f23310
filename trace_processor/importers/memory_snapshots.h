// Memory snapshot packets: one global memory dump with, per process, its allocator nodes, their
// entries and the ownership edges between them. The decoded dumps become the memory-dump graph of
// tracing/memory (sizes and effective sizes computed there), whose node trees are then written into
// the memory snapshot tables.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_MEMORY_SNAPSHOTS_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_MEMORY_SNAPSHOTS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace_processor/importers/importer_context.h"
#include "tracing/memory/dump_graph.h"

namespace trace_processor {

inline constexpr uint32_t kPacketMemorySnapshot = 67;

// Argument suffixes of a node's entries, and the unit names by the graph's unit index.
inline constexpr char kMemoryValueSuffix[] = ".value";
inline constexpr char kMemoryUnitSuffix[] = ".unit";

struct MemoryEntryRecord {
  std::string name;
  std::string unit;  // "bytes", "objects" or empty
  bool is_string = false;
  uint64_t value = 0;
  std::string text;
};
struct MemoryNodeRecord {
  std::string name;
  uint32_t level_of_detail = 0;
  uint64_t id = 0;
  uint32_t flags = 0;  // bit 0: weak
  std::vector<MemoryEntryRecord> entries;
};
struct MemoryEdgeRecord {
  uint64_t source = 0;
  uint64_t target = 0;
  int32_t importance = 0;
  bool overridable = false;
};
struct ProcessMemoryDump {
  uint32_t level_of_detail = 0;
  std::map<uint64_t, MemoryEdgeRecord> edges;   // by source node id; the first one stays
  std::map<std::string, MemoryNodeRecord> nodes;  // by name; the first one stays
};

// The snapshot's dumps by pid (the first record of a pid stays) and its level of detail: 1 for 1,
// 0 for 2, 2 for anything else.
void DecodeMemorySnapshot(ImporterContext* context, std::string_view bytes, std::map<int64_t, ProcessMemoryDump>* dumps,
                          uint32_t* level_of_detail);

// The tree below `root` as rows of the memory node table of `snapshot` (the root has no row); node
// guid -> row id in `rows`.
void ImportMemoryNodeTree(ImporterContext* context, const tracing::memory::DumpGraphNode* root, uint32_t snapshot,
                          std::map<uint64_t, uint32_t>* rows);
std::optional<uint32_t> ImportMemoryNode(ImporterContext* context, const tracing::memory::DumpGraphNode* node,
                                         const std::string& path, std::optional<uint32_t> parent, uint32_t snapshot,
                                         std::map<uint64_t, uint32_t>* rows);

// A whole snapshot packet at `timestamp`: the snapshot, its process snapshots, nodes and edges.
void ImportMemorySnapshot(ImporterContext* context, int64_t timestamp, std::string_view bytes);

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_MEMORY_SNAPSHOTS_H_
