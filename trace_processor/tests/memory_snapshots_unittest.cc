/*
 * Covers two steps of the memory import. Encoded snapshots are decoded into dumps keyed by pid,
 * with nodes, edges and entries, and a hand-built dump graph is written to the memory node table.
 * In the second step the sizes land in columns and other entries in the argument table, which the
 * fixture reads back by argument set. The steps are tested apart, so the graph does not come from
 * a decoded snapshot.
 */
#include "trace_processor/importers/memory_snapshots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace_processor/tables/arg_value.h"
#include "trace_processor/tests/proto_encode.h"

namespace trace_processor {
namespace {

namespace memory = tracing::memory;
using testing::EncodeProto;

// Turns the text form into the bytes the decoder takes. Text that does not encode is reported here
// with its content, so a typo in a case is not mistaken for a decoder failure.
std::string Snapshot(const std::string& text) {
  bool ok = false;
  std::string bytes = EncodeProto("MemorySnapshot", text, &ok);
  EXPECT_TRUE(ok) << text;
  return bytes;
}

TEST(MemorySnapshotDecodingTest, Records) {
  // The counts and entries describe the dump with the lowest pid; they are not compared when a
  // case expects no process.
  struct Case {
    const char* what;
    std::string text;
    uint32_t level;
    std::vector<std::string> entries;  // of the first node of the first process: "name unit value"
    size_t nodes, edges, processes;
    // Cases that leave this out require the counter to stay at 0.
    uint64_t without_value = 0;
  };
  // Gives three entries: size_bytes becomes "size bytes 64" ahead of the listed ones, units 2
  // reads as "objects", and the text entry has an empty unit, hence the two spaces in "s  t".
  const std::string node = "allocator_dumps { id: 1 absolute_name: 'a' size_bytes: 64 "
                           "entries { name: 'n' units: 2 value_uint64: 3 } entries { name: 's' units: 3 value_string: 't' } } ";
  // The level is mapped, not copied: a snapshot without one gives 2, value 1 gives 1 and value 2
  // gives 0.
  const Case cases[] = {
      {"no level", "process_memory_dumps { pid: 1 }", 2, {}, 0, 0, 1},
      {"level 1", "level_of_detail: 1", 1, {}, 0, 0, 0},
      {"level 2", "level_of_detail: 2", 0, {}, 0, 0, 0},
      {"the size entry comes first", "process_memory_dumps { pid: 1 " + node + "}", 2,
       {"size bytes 64", "n objects 3", "s  t"}, 1, 0, 1},
      {"a node name twice: the first stays",
       "process_memory_dumps { pid: 1 " + node + "allocator_dumps { id: 2 absolute_name: 'a' size_bytes: 9 } }", 2,
       {"size bytes 64", "n objects 3", "s  t"}, 1, 0, 1},
      {"an edge source twice: the first stays",
       "process_memory_dumps { pid: 1 memory_edges { source_id: 1 target_id: 2 } memory_edges { source_id: 1 target_id: 3 } }",
       2, {}, 0, 1, 1},
      {"a pid twice: the first stays",
       "process_memory_dumps { pid: 1 " + node + "} process_memory_dumps { pid: 1 }", 2,
       {"size bytes 64", "n objects 3", "s  t"}, 1, 0, 1},
      {"an entry without a value", "process_memory_dumps { pid: 1 allocator_dumps { absolute_name: 'a' entries { name: 'e' } } }",
       2, {}, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImporterContext context;
    std::map<int64_t, ProcessMemoryDump> dumps;
    // No case expects 99, so the decoder has to write the level even when the message has none.
    uint32_t level = 99;
    DecodeMemorySnapshot(&context, Snapshot(c.text), &dumps, &level);
    EXPECT_EQ(level, c.level);
    ASSERT_EQ(dumps.size(), c.processes);
    if (dumps.empty())
      continue;
    const ProcessMemoryDump& dump = dumps.begin()->second;
    EXPECT_EQ(dump.nodes.size(), c.nodes);
    EXPECT_EQ(dump.edges.size(), c.edges);
    // With edges 1 to 2 and 1 to 3, the count alone would also pass if the later edge replaced the
    // first; the target tells them apart.
    if (!dump.edges.empty()) {
      EXPECT_EQ(dump.edges.begin()->second.target, 2u);
    }
    // An entry without a value is counted and left out of its node, while the node itself stays.
    EXPECT_EQ(context.stats.memory_entries_without_value, c.without_value);
    std::vector<std::string> entries;
    if (!dump.nodes.empty()) {
      for (const MemoryEntryRecord& entry : dump.nodes.begin()->second.entries)
        entries.push_back(entry.name + " " + entry.unit + " " + (entry.is_string ? entry.text : std::to_string(entry.value)));
    }
    EXPECT_EQ(entries, c.entries);
  }
}

class MemoryNodeImportTest : public ::testing::Test {
 protected:
  // Each node gets its own guid, from 101 up, because the import reports table rows in a map keyed
  // by guid.
  memory::DumpGraphNode* Child(memory::DumpGraphNode* parent, const std::string& name) {
    memory::DumpGraphNode* node = memory::CreateDumpNodeChild(parent, name);
    node->guid = ++next_guid_;
    return node;
  }
  // Collects a node's arguments as text by scanning the argument table for rows of the node's set.
  // Values that are not strings are printed from int_value, so this suits integer arguments.
  std::map<std::string, std::string> Args(uint32_t row) {
    std::map<std::string, std::string> args;
    const std::optional<uint32_t> set = context_.storage.memory_node_table.argument_set_store().Get(row);
    // A node whose entries all went into columns has no set, which reads as an empty map.
    if (!set)
      return args;
    const ArgumentTable& table = context_.storage.argument_table;
    for (uint32_t r = 0; r < table.row_count(); ++r) {
      if (table.argument_set_store().Get(r) != *set)
        continue;
      const ArgValue value = ArgValueAtRow(context_.storage, r);
      args[std::string(context_.strings.Get(table.key_store().Get(r)))] =
          value.kind == ArgValue::kString ? std::string(context_.strings.Get(value.string_value))
                                          : std::to_string(value.int_value);
    }
    return args;
  }

  ImporterContext context_;
  memory::MemoryDumpGraph graph_;
  uint64_t next_guid_ = 100;
};

TEST_F(MemoryNodeImportTest, TreesAndEntries) {
  memory::ProcessDumpGraph* process = graph_.CreateProcessDumpGraph(1);
  memory::DumpGraphNode* a = Child(process->root, "a");
  // c is created before b, but under a. The rows come out depth first, a parent before its
  // children: a, a/c, b.
  memory::DumpGraphNode* c = Child(a, "c");
  memory::DumpGraphNode* b = Child(process->root, "b");
  memory::AddScalarEntry(a, memory::kEntrySize, memory::kNodeUnitsBytes, 10);
  memory::AddScalarEntry(a, memory::kEntryEffectiveSize, memory::kNodeUnitsBytes, 6);
  memory::AddScalarEntry(c, "plain", memory::kNodeUnitsBytes, 4);
  memory::AddScalarEntry(c, "odd", 2, 5);
  memory::AddStringEntry(b, memory::kEntrySize, "big");

  std::map<uint64_t, uint32_t> rows;
  // The process root gets no row, so a and b have a null parent. The 7 is the process snapshot id
  // written to the node rows.
  ImportMemoryNodeTree(&context_, process->root, 7, &rows);
  const MemoryNodeTable& nodes = context_.storage.memory_node_table;
  ASSERT_EQ(nodes.row_count(), 3u);
  std::vector<std::string> paths;
  for (uint32_t row = 0; row < 3; ++row)
    paths.emplace_back(context_.strings.Get(nodes.path_store().Get(row)));
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/c", "b"}));
  EXPECT_EQ(nodes.parent_node_store().Get(0), std::nullopt);
  EXPECT_EQ(nodes.parent_node_store().Get(1), rows.at(a->guid));
  EXPECT_EQ(nodes.parent_node_store().Get(2), std::nullopt);
  EXPECT_EQ(nodes.process_snapshot_store().Get(1), 7u);

  EXPECT_EQ(nodes.size_store().Get(0), 10);
  EXPECT_EQ(nodes.effective_size_store().Get(0), 6);
  EXPECT_TRUE(Args(0).empty()) << "size and effective size are columns";
  EXPECT_EQ(Args(1), (std::map<std::string, std::string>{
                         {"odd.value", "5"}, {"plain.unit", "bytes"}, {"plain.value", "4"}}))
      << "an unknown unit index gets no unit";
  // The text entry does not touch the numeric column, which stays 0 instead of null.
  EXPECT_EQ(nodes.size_store().Get(2), 0);
  EXPECT_EQ(Args(2), (std::map<std::string, std::string>{{"size.value", "big"}})) << "a text named size is an argument";
}

}  // namespace
}  // namespace trace_processor
