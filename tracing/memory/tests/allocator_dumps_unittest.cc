// The allocator's dumps of a partition of this test, and the process's provider through the graph.
#include "tracing/memory/allocator_dumps.h"

#include <vector>

#include <gtest/gtest.h>

#include "base/allocator/entry_points.h"
#include "base/allocator/partition.h"
#include "tracing/memory/dump_graph.h"

namespace tracing::memory {
namespace {

// An absent entry reads as all ones, so a missing name fails the equality checks below instead of
// passing as zero.
uint64_t Scalar(const AllocatorDumpRecord& dump, const std::string& name) {
  for (const DumpEntryRecord& entry : dump.entries) {
    if (entry.name == name) return entry.number;
  }
  return ~uint64_t{0};
}

TEST(AllocatorDumpsTest, BucketsAndTotalsOfAPartition) {
  static base::allocator::HeapPartition partition;
  base::allocator::InitPartition(&partition, base::allocator::PartitionOptions{});
  std::vector<void*> objects;
  // Each 1000-byte request is expected in the 1024-byte bucket, so the allocated size checked
  // below is 10 * 1024 = 10240, not the 10000 asked for.
  for (int i = 0; i < 10; ++i) {
    objects.push_back(base::allocator::AllocFromPartition(&partition, 1000, 0, nullptr));
  }
  // 2 << 20 is 2 MiB, expected under direct_map rather than in a bucket.
  void* large = base::allocator::AllocFromPartition(&partition, 2 << 20, 0, nullptr);
  ProcessDumpRecord dump;
  DumpPartition(&partition, "heap", &dump);
  const AllocatorDumpRecord* bucket = dump.FindAllocatorDump("heap/buckets/bucket_1024");
  ASSERT_NE(bucket, nullptr);
  EXPECT_EQ(Scalar(*bucket, kEntryObjectCount), 10u);
  EXPECT_EQ(Scalar(*bucket, "allocated_objects_size"), 10u * 1024);
  EXPECT_GE(Scalar(*bucket, kEntrySize), 10u * 1024);
  const AllocatorDumpRecord* direct = dump.FindAllocatorDump("heap/direct_map");
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(Scalar(*direct, kEntrySize), uint64_t{2} << 20);
  const AllocatorDumpRecord* whole = dump.FindAllocatorDump("heap");
  ASSERT_NE(whole, nullptr);
  // Ten bucket objects and the large one: the partition's own dump counts both kinds.
  EXPECT_EQ(Scalar(*whole, kEntryObjectCount), 11u);
  for (void* object : objects) base::allocator::FreeToPartition(&partition, object);
  base::allocator::FreeToPartition(&partition, large);
}

TEST(AllocatorDumpsTest, TheProcessProviderFeedsTheGraph) {
  // Called twice to check that a repeated registration leaves the provider in place.
  RegisterAllocatorDumpProvider();
  RegisterAllocatorDumpProvider();
  EXPECT_TRUE(GetMemoryDumpProviders().IsRegistered("allocator"));
  // A live object keeps the main partition's size and count above zero for the checks below, so it
  // is freed only at the end.
  void* object = base::allocator::AllocFromPartition(base::allocator::GetMainPartition(), 300, 0,
                                                     nullptr);
  GlobalDumpRecord global;
  global[1] = GetMemoryDumpProviders().CreateProcessDump();
  ASSERT_NE(global[1]->FindAllocatorDump("malloc/partitions/main"), nullptr);
  auto graph = BuildMemoryDumpGraph(global);
  // Sizing comes last of the passes, so that it sees the graph without weak nodes and with any
  // overhead node; the size() pointers read below depend on it.
  RemoveWeakDumpNodes(graph.get());
  AttributeTracingOverhead(graph.get());
  ComputeDumpGraphSizes(graph.get());
  DumpGraphNode* malloc_node = FindDumpNodeAtPath(graph->process_graph(1), "malloc");
  DumpGraphNode* main = FindDumpNodeAtPath(graph->process_graph(1), "malloc/partitions/main");
  ASSERT_NE(malloc_node, nullptr);
  ASSERT_NE(main, nullptr);
  EXPECT_GE(*malloc_node->size(), *main->size());
  EXPECT_GT(*main->size(), 0u);
  EXPECT_GT(main->entries.at(kEntryObjectCount).number, 0u);
  base::allocator::FreeObject(object);
}

}  // namespace
}  // namespace tracing::memory
