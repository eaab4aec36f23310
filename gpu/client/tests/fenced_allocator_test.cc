#include "gpu/client/fenced_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gpu/client/testing/forked_command_service.h"
#include "gpu/client/tests/log_capture.h"

namespace gpu::client {
namespace {

using testing::ForkedCommandService;
using testing::ServiceMode;

// Large enough that a handful of tokens never forces a wait for room.
constexpr uint32_t kRingBytes = 4096;

TEST(TokenFencedAllocatorTest, OneByteTakesSixteenAndFreeingMergesBack) {
  ForkedCommandService service;
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  TokenFencedAllocator allocator(&helper, 1030);
  EXPECT_EQ(allocator.size(), 1024u) << "rounded down to 16";

  const uint32_t first = allocator.Alloc(1);
  ASSERT_EQ(first, 0u);
  ASSERT_EQ(allocator.blocks().size(), 2u);
  EXPECT_EQ(allocator.blocks()[0].size, 16u);
  EXPECT_EQ(allocator.bytes_in_use(), 16u);
  const uint32_t second = allocator.Alloc(100);
  EXPECT_EQ(second, 16u);
  EXPECT_EQ(allocator.bytes_in_use(), 16u + 112u);

  allocator.Free(first);
  allocator.Free(second);
  ASSERT_EQ(allocator.blocks().size(), 1u);
  EXPECT_EQ(allocator.blocks()[0].state, kFencedFree);
  EXPECT_EQ(allocator.blocks()[0].size, 1024u);
  EXPECT_FALSE(allocator.InUseOrFreePending());

  for (uint32_t size : {0u, 0xFFFFFFF1u, 0xFFFFFFFFu, 1025u}) {
    EXPECT_EQ(allocator.Alloc(size), kInvalidFencedOffset) << size;
  }
  EXPECT_EQ(allocator.bytes_in_use(), 0u);
}

TEST(TokenFencedAllocatorTest, PendingRangesComeBackOnceTheirTokenPasses) {
  ForkedCommandService service(ServiceMode::kReadOnWait);
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  TokenFencedAllocator allocator(&helper, 256);
  const uint32_t a = allocator.Alloc(128);
  const uint32_t b = allocator.Alloc(128);
  allocator.FreePendingToken(a, helper.InsertToken());
  allocator.FreePendingToken(b, helper.InsertToken());
  EXPECT_EQ(allocator.bytes_in_use(), 0u);
  EXPECT_TRUE(allocator.InUseOrFreePending());
  EXPECT_EQ(allocator.GetLargestFreeSize(), 0u) << "no token has passed";
  EXPECT_EQ(allocator.GetLargestFreeOrPendingSize(), 256u);

  ASSERT_TRUE(helper.Finish());
  EXPECT_EQ(allocator.GetLargestFreeSize(), 256u);
  EXPECT_FALSE(allocator.InUseOrFreePending());
}

// Every range of the only chunk waits for a token the service has not read: with a reclaim
// limit the manager waits for the first of them (the child passes it) and makes no chunk.
TEST(SharedMemoryChunkManagerTest, AllocWaitsForTheOldestTokenInsteadOfMakingAChunk) {
  ForkedCommandService service(ServiceMode::kReadOnWait);
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  SharedMemoryChunkManager manager(&helper, /*unused_memory_reclaim_limit=*/1);

  int32_t id = -1;
  uint32_t offset = 0;
  void* whole = manager.Alloc(4096, &id, &offset);
  ASSERT_NE(whole, nullptr);
  const int32_t chunk_id = id;
  manager.Free(whole);
  void* ranges[4];
  int32_t tokens[4];
  for (int i = 0; i < 4; ++i) {
    ranges[i] = manager.Alloc(1024, &id, &offset);
    ASSERT_NE(ranges[i], nullptr);
    EXPECT_EQ(offset, 1024u * i);
  }
  for (int i = 0; i < 4; ++i) {
    tokens[i] = helper.InsertToken();
    manager.FreePendingToken(ranges[i], tokens[i]);
  }
  const size_t created = service.created().size();

  void* again = manager.Alloc(1024, &id, &offset);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again, ranges[0]);
  EXPECT_EQ(id, chunk_id);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(service.created().size(), created) << "no new chunk";
  ASSERT_EQ(service.token_waits().size(), 1u);
  EXPECT_EQ(service.token_waits()[0], std::make_pair(tokens[0], tokens[3]));
  EXPECT_TRUE(helper.HasTokenPassed(tokens[0]));
  EXPECT_EQ(manager.chunk_count(), 1u);
}

TEST(SharedMemoryChunkManagerTest, WithoutAReclaimLimitAPendingChunkIsNotWaitedFor) {
  ForkedCommandService service(ServiceMode::kReadOnWait);
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  SharedMemoryChunkManager manager(&helper, 0);
  int32_t id = -1;
  uint32_t offset = 0;
  void* first = manager.Alloc(1000, &id, &offset);
  ASSERT_NE(first, nullptr);
  manager.FreePendingToken(first, helper.InsertToken());
  void* second = manager.Alloc(1000, &id, &offset);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(manager.chunk_count(), 2u);
  EXPECT_EQ(manager.allocated_memory(), 2u * 1008u);
  EXPECT_TRUE(service.token_waits().empty());
}

TEST(SharedMemoryChunkManagerTest, FreeUnusedKeepsAChunkUntilItsLastTokenIsReclaimed) {
  ForkedCommandService service(ServiceMode::kReadOnWait);
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  SharedMemoryChunkManager manager(&helper, 0);
  int32_t id = -1;
  uint32_t offset = 0;
  void* range = manager.Alloc(1000, &id, &offset);
  ASSERT_NE(range, nullptr);
  const int32_t chunk_id = id;
  const uint32_t mapped = service.Stats().mapped_buffers;
  {
    PooledMapping mapping(0, &helper, &manager);
    EXPECT_FALSE(mapping.valid());
  }
  manager.FreePendingToken(range, helper.InsertToken());

  const int barriers = service.barrier_count();
  manager.FreeUnused();
  EXPECT_EQ(manager.chunk_count(), 1u) << "the service has not read the token";
  EXPECT_TRUE(service.destroyed().empty());
  EXPECT_EQ(service.barrier_count(), barriers + 1);

  ASSERT_TRUE(helper.Finish());
  manager.FreeUnused();
  EXPECT_EQ(manager.chunk_count(), 0u);
  EXPECT_EQ(manager.allocated_memory(), 0u);
  EXPECT_EQ(service.destroyed(), std::vector<int32_t>{chunk_id});
  EXPECT_EQ(service.Stats().mapped_buffers, mapped - 1);
}

TEST(SharedMemoryChunkManagerTest, TheMaximumRefusesAnotherChunk) {
  ForkedCommandService service;
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  SharedMemoryChunkManager manager(&helper, 0);
  manager.set_max_allocated_bytes(1 << 20);
  int32_t id = -1;
  uint32_t offset = 0;
  void* full = manager.Alloc(1 << 20, &id, &offset);
  ASSERT_NE(full, nullptr);
  const size_t created = service.created().size();
  EXPECT_EQ(manager.Alloc(16, &id, &offset), nullptr);
  EXPECT_EQ(offset, kInvalidFencedOffset);
  EXPECT_EQ(service.created().size(), created);

  // The memory written through the client's mapping is what the service maps.
  std::memset(full, 0, 8);
  static_cast<int32_t*>(full)[1] = 0x5a5a;
  EXPECT_EQ(service.ReadWordInService(id, 4), 0x5a5a);

  manager.Free(full);
  EXPECT_NE(manager.Alloc(16, &id, &offset), nullptr) << "room again in the one chunk";
  EXPECT_EQ(service.created().size(), created);
}

TEST(SharedMemoryChunkManagerTest, PooledMappingsReleasePendingTheNextToken) {
  ForkedCommandService service;
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  SharedMemoryChunkManager manager(&helper, 0);
  int32_t id = -1;
  uint32_t offset = 0;
  manager.Free(manager.Alloc(4096, &id, &offset));
  PooledMapping mapping(500, &helper, &manager);
  ASSERT_TRUE(mapping.valid());
  EXPECT_EQ(mapping.size(), 500u);
  EXPECT_EQ(mapping.offset(), 0u);
  const int32_t chunk_id = mapping.buffer_id();
  mapping.set_flush_after_release(true);
  const int flushes = service.flush_count();
  const int32_t token_before = helper.token();
  mapping.Reacquire(200);
  EXPECT_EQ(helper.token(), token_before + 1);
  EXPECT_EQ(service.flush_count(), flushes + 1);
  ASSERT_TRUE(mapping.valid());
  EXPECT_EQ(mapping.buffer_id(), chunk_id);
  EXPECT_EQ(mapping.offset(), 512u) << "the first range waits for its token";
  const std::vector<FencedBlock>& blocks = manager.chunk(0).allocator.blocks();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].state, kFencedFreePendingToken);
  EXPECT_EQ(blocks[0].token, token_before + 1);

  // An address of no chunk is reported and changes nothing.
  LogCapture log;
  int outside = 0;
  manager.Free(&outside);
  manager.FreePendingToken(&outside, 1);
  EXPECT_EQ(log.CountContaining("NOTREACHED"), 2u);
  EXPECT_EQ(manager.chunk_count(), 1u);
}

TEST(SharedMemoryChunkManagerTest, ChunksReportTheirMemory) {
  ForkedCommandService service;
  CommandStreamHelper helper(&service);
  ASSERT_EQ(helper.Initialize(kRingBytes), kHelperInitialized);
  SharedMemoryChunkManager manager(&helper, 0);
  int32_t id = -1;
  uint32_t offset = 0;
  ASSERT_NE(manager.Alloc(64, &id, &offset), nullptr);
  const std::string name = "gpu/mapped_memory/manager_" + std::to_string(manager.tracing_id());

  tracing::memory::ProcessDumpRecord background;
  ASSERT_TRUE(manager.OnMemoryDump(&background, DumpDetail::kBackground));
  ASSERT_NE(background.FindAllocatorDump(name), nullptr);
  EXPECT_EQ(background.FindAllocatorDump(name)->entries[0].number, 64u);

  tracing::memory::ProcessDumpRecord detailed;
  ASSERT_TRUE(manager.OnMemoryDump(&detailed, DumpDetail::kDetailed));
  const auto* chunk = detailed.FindAllocatorDump(name + "/chunk_" + std::to_string(id));
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->entries[0].number, 64u);
  EXPECT_EQ(chunk->entries[1].name, "free_size");
  EXPECT_EQ(chunk->entries[1].number, 0u);
  EXPECT_EQ(detailed.ownership.at(chunk->guid).importance, 2);
}

}  // namespace
}  // namespace gpu::client
