/*
 * Turns one serialized memory snapshot into table rows. The bytes are decoded into one dump per
 * pid, the dumps are rebuilt as records for the memory dump graph, and the sizes are computed on
 * that graph. Its nodes are then written as rows, parents before children, with their remaining
 * entries as arguments. A map from node guid to row id, shared by all graphs of the snapshot,
 * finally lets ownership edges be written between rows.
 */
#include "trace_processor/importers/memory_snapshots.h"

#include "trace_processor/importers/argument_sink.h"
#include "tracing/memory/process_dump.h"

namespace trace_processor {

namespace memory = tracing::memory;

namespace {

// The decoder keeps pointers into `bytes` and copies nothing, so the buffer must outlive it and
// the views taken from it. It cannot be copied either; returning it works because it is built
// directly in the caller's object.
IndexedFieldDecoder DecodeView(std::string_view bytes, uint32_t highest_id) {
  return IndexedFieldDecoder(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), highest_id);
}
// Walks the message again with ForEach, since a decoder slot keeps just the last occurrence of a
// field.
std::vector<std::string_view> Repeated(const IndexedFieldDecoder& decoder, uint32_t id) {
  std::vector<std::string_view> out;
  decoder.ForEach(id, [&](const ProtoFieldView& field) { out.push_back(field.as_string_view()); });
  return out;
}

// Unit names by the graph's unit index.
constexpr const char* kUnitNames[] = {memory::kUnitsObjects, memory::kUnitsBytes};
// Guards the order of kUnitNames, which is indexed directly by an entry's unit.
static_assert(memory::kNodeUnitsOther == 0 && memory::kNodeUnitsBytes == 1);

// Indexed by the level DecodeMemorySnapshot yields: 0, 1 or 2.
constexpr const char* kDetailNames[] = {"background", "light", "detailed"};

}  // namespace

// Fills `dumps` by pid and sets the level for the whole snapshot. Names and texts are copied into
// strings, so the dumps do not depend on `bytes` afterwards. Where a key comes twice, the first
// one stays.
void DecodeMemorySnapshot(ImporterContext* context, std::string_view bytes, std::map<int64_t, ProcessMemoryDump>* dumps,
                          uint32_t* level_of_detail) {
  const IndexedFieldDecoder snapshot = DecodeView(bytes, 4);
  // Wire value 1 becomes level 1 (light) and 2 becomes level 0 (background). A missing field or
  // another value becomes 2 (detailed), so the result is a valid index into kDetailNames.
  const uint64_t level = snapshot.Get(2).as_uint64();
  *level_of_detail = !snapshot.Has(2) ? 2 : level == 1 ? 1 : level == 2 ? 0 : 2;
  for (std::string_view process_bytes : Repeated(snapshot, 3)) {
    const IndexedFieldDecoder process = DecodeView(process_bytes, 4);
    const int64_t pid = process.Get(1).as_int32();
    ProcessMemoryDump dump;
    dump.level_of_detail = *level_of_detail;
    for (std::string_view node_bytes : Repeated(process, 2)) {
      const IndexedFieldDecoder node = DecodeView(node_bytes, 6);
      MemoryNodeRecord record;
      // The node's own size field becomes an ordinary entry, placed ahead of those listed in field
      // 5.
      if (node.Has(4))
        record.entries.push_back({memory::kEntrySize, memory::kUnitsBytes, false, node.Get(4).as_uint64(), {}});
      for (std::string_view entry_bytes : Repeated(node, 5)) {
        const IndexedFieldDecoder entry = DecodeView(entry_bytes, 5);
        const uint64_t unit = entry.Get(2).as_uint64();
        // The wire numbers units differently from the graph: here 1 is bytes and 2 is objects,
        // while kUnitNames has objects at 0 and bytes at 1. Another number gives an empty unit.
        const std::string unit_text = unit == 1 ? memory::kUnitsBytes : unit == 2 ? memory::kUnitsObjects : "";
        // A number wins when an entry carries both a number and a text. An entry with neither is
        // counted in the stats and left out.
        if (entry.Has(3)) {
          record.entries.push_back({std::string(entry.GetString(1)), unit_text, false, entry.Get(3).as_uint64(), {}});
        } else if (entry.Has(4)) {
          record.entries.push_back({std::string(entry.GetString(1)), unit_text, true, 0, std::string(entry.GetString(4))});
        } else {
          ++context->stats.memory_entries_without_value;
        }
      }
      record.name = std::string(node.GetString(2));
      record.level_of_detail = *level_of_detail;
      record.id = node.Get(1).as_uint64();
      // Any nonzero value is reduced to bit 0, the bit ImportMemorySnapshot later tests for a weak
      // dump.
      record.flags = node.Get(3).as_uint64() != 0 ? 1 : 0;
      dump.nodes.try_emplace(record.name, std::move(record));
    }
    for (std::string_view edge_bytes : Repeated(process, 3)) {
      const IndexedFieldDecoder edge = DecodeView(edge_bytes, 5);
      const MemoryEdgeRecord record{edge.Get(1).as_uint64(), edge.Get(2).as_uint64(), edge.Get(3).as_int32(),
                                    edge.Get(4).as_uint64() != 0};
      // Keyed by source, so a node owns at most one other node; further edges from the same source
      // are dropped.
      dump.edges.try_emplace(record.source, record);
    }
    // A second message for the same pid is dropped whole, not merged into the first.
    dumps->try_emplace(pid, std::move(dump));
  }
}

// Writes one node and returns its row id, which the caller passes on as the parent of the node's
// children. The row goes in first because the size columns and the argument set are filled in
// afterwards through its row number.
std::optional<uint32_t> ImportMemoryNode(ImporterContext* context, const memory::DumpGraphNode* node,
                                         const std::string& path, std::optional<uint32_t> parent, uint32_t snapshot,
                                         std::map<uint64_t, uint32_t>* rows) {
  StringInterner& strings = context->strings;
  MemoryNodeTable& table = context->storage.memory_node_table;
  MemoryNodeTable::Row row;
  row.process_snapshot = snapshot;
  row.parent_node = parent;
  row.path = strings.Intern(path);
  const InsertResult inserted = table.Insert(row);
  ArgumentSink sink(&context->storage);
  for (const auto& [name, entry] : node->entries) {
    const std::string value_key = name + kMemoryValueSuffix;
    if (entry.kind == memory::kEntryKindText) {
      sink.Add(value_key, value_key, ArgValue::String(strings.Intern(entry.text)),
               ArgumentSink::Policy::kKeepExisting);
    } else if (entry.kind == memory::kEntryKindNumber) {
      // The two sizes go to columns of their own and get neither a value argument nor a unit
      // argument.
      if (name == memory::kEntrySize) {
        table.mutable_size_store().Set(inserted.row, static_cast<int64_t>(entry.number));
      } else if (name == memory::kEntryEffectiveSize) {
        table.mutable_effective_size_store().Set(inserted.row, static_cast<int64_t>(entry.number));
      } else {
        sink.Add(value_key, value_key, ArgValue::Int(static_cast<int64_t>(entry.number)),
                 ArgumentSink::Policy::kKeepExisting);
        // Keeps the index within kUnitNames; a number with other units is stored without a unit
        // argument.
        if (entry.units == 0 || entry.units == 1) {
          const std::string unit_key = name + kMemoryUnitSuffix;
          sink.Add(unit_key, unit_key, ArgValue::String(strings.Intern(kUnitNames[entry.units])),
                   ArgumentSink::Policy::kKeepExisting);
        }
      }
    }
  }
  (*rows)[node->guid] = inserted.id;
  // A set id of 0 means no arguments were written, and the column is then left unset.
  if (const uint32_t set = sink.Flush(); set != 0)
    table.mutable_argument_set_store().Set(inserted.row, set);
  return inserted.id;
}

// Visits the tree in preorder with an explicit stack. The root has an empty path and gets no row,
// so its children have no parent: a root child "a" is stored as "a", and its child "b" as "a/b"
// with the row of "a" as parent.
void ImportMemoryNodeTree(ImporterContext* context, const memory::DumpGraphNode* root, uint32_t snapshot,
                          std::map<uint64_t, uint32_t>* rows) {
  struct Step {
    const memory::DumpGraphNode* node;
    std::string path;
    std::optional<uint32_t> parent;
  };
  std::vector<Step> stack{{root, "", std::nullopt}};
  while (!stack.empty()) {
    // Moved out before the pop, because the pushes below may reallocate the stack and would
    // invalidate a reference into it.
    Step step = std::move(stack.back());
    stack.pop_back();
    std::optional<uint32_t> row;
    if (!step.path.empty())
      row = ImportMemoryNode(context, step.node, step.path, step.parent, snapshot, rows);
    // Children in name order: pushed in reverse.
    for (auto it = step.node->children.rbegin(); it != step.node->children.rend(); ++it)
      stack.push_back({it->second, step.path.empty() ? it->first : step.path + "/" + it->first, row});
  }
}

// The steps depend on each other: sizes are computed before ImportMemoryNode reads entries off the
// graph, and the snapshot row exists before the process rows that carry its id.
void ImportMemorySnapshot(ImporterContext* context, int64_t timestamp, std::string_view bytes) {
  std::map<int64_t, ProcessMemoryDump> dumps;
  uint32_t level = 0;
  DecodeMemorySnapshot(context, bytes, &dumps, &level);

  memory::GlobalDumpRecord global;
  for (const auto& [pid, dump] : dumps) {
    memory::ProcessDumpRecord record;
    for (const auto& [name, node] : dump.nodes) {
      memory::AllocatorDumpRecord* allocator = record.CreateAllocatorDump(name, node.id);
      allocator->flags = node.flags & 1 ? memory::kDumpFlagWeak : 0;
      for (const MemoryEntryRecord& entry : node.entries) {
        if (entry.is_string)
          allocator->AddText(entry.name, entry.text);
        else
          allocator->AddScalar(entry.name, entry.unit, entry.value);
      }
    }
    for (const auto& [source, edge] : dump.edges)
      record.AddOwnershipEdge(edge.source, edge.target, edge.importance);
    global[static_cast<uint64_t>(pid)] = std::move(record);
  }
  std::unique_ptr<memory::MemoryDumpGraph> graph = memory::BuildMemoryDumpGraph(global);
  memory::ComputeDumpGraphSizes(graph.get());

  TableStore& storage = context->storage;
  TrackTable::Row track;
  track.name = context->strings.Intern("memory_snapshots");
  MemorySnapshotTable::Row snapshot;
  snapshot.time = timestamp;
  snapshot.track = storage.track_table.Insert(track).id;
  snapshot.detail_level = context->strings.Intern(kDetailNames[level]);
  const uint32_t snapshot_id = storage.memory_snapshot_table.Insert(snapshot).id;

  std::map<uint64_t, uint32_t> rows;
  // A graph without nodes under its root gets no process snapshot row.
  auto import_graph = [&](memory::ProcessDumpGraph* process_graph, UniquePid upid) {
    if (!process_graph || !process_graph->root || process_graph->root->children.empty())
      return;
    const uint32_t process_snapshot = storage.process_memory_snapshot_table.Insert({snapshot_id, upid}).id;
    ImportMemoryNodeTree(context, process_graph->root, process_snapshot, &rows);
  };
  // The shared graph belongs to no single process and is stored under upid 0.
  import_graph(graph->shared_graph(), 0);
  for (const auto& [pid, process_graph] : graph->process_graphs())
    import_graph(process_graph.get(), context->process_tracker.GetOrCreateProcess(static_cast<uint32_t>(pid)));
  // Ownership edges between nodes that got rows.
  for (const auto& [guid, node] : graph->guid_map()) {
    if (!node->owns_edge)
      continue;
    // The two ends may lie in different graphs, so they are looked up only after every graph has
    // filled `rows`. An end without a row, such as a root, drops the edge.
    auto owner = rows.find(node->owns_edge->owner->guid);
    auto owned = rows.find(node->owns_edge->owned->guid);
    if (owner != rows.end() && owned != rows.end())
      storage.memory_edge_table.Insert(
          {owner->second, owned->second, static_cast<uint32_t>(node->owns_edge->importance)});
  }
}

}  // namespace trace_processor
