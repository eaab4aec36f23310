/*
 * Checks memory that the client may reuse only after the service has read past a token.
 * TokenFencedAllocator hands out offsets in one buffer, SharedMemoryChunkManager keeps such an
 * allocator for each of its chunks, and PooledMapping holds one range and releases it behind a
 * fresh token. A range is freed either at once or pending a token, and a pending one comes back
 * when the helper learns that its token has passed. The tests steer that moment with the service
 * mode: kReadOnWait keeps tokens unpassed until a wait or Finish.
 */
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

// A helper with its ring on a service that reads the ring in `mode`.
class ServiceFixture : public ::testing::Test {
 protected:
  void Start(ServiceMode mode) {
    // The service comes first because the helper keeps a pointer to it. A failed ASSERT below
    // leaves only Start, not the test that called it.
    service_ = std::make_unique<ForkedCommandService>(mode);
    helper_ = std::make_unique<CommandStreamHelper>(service_.get());
    ASSERT_EQ(helper_->Initialize(kRingBytes), kHelperInitialized);
  }
  void TearDown() override {
    // The helper goes before the service it points to. The managers and mappings are locals of the
    // test bodies, so they are gone before this runs and can still use both.
    helper_.reset();
    service_.reset();
  }
  // An allocation of the manager; its chunk id and offset in id_ and offset_.
  void* Alloc(SharedMemoryChunkManager& manager, uint32_t size) {
    return manager.Alloc(size, &id_, &offset_);
  }

  std::unique_ptr<ForkedCommandService> service_;
  std::unique_ptr<CommandStreamHelper> helper_;
  // Each Alloc passes these two for writing, so a test that needs an earlier id has to copy it
  // first.
  int32_t id_ = -1;
  uint32_t offset_ = 0;
};
using TokenFencedAllocatorTest = ServiceFixture;
using SharedMemoryChunkManagerTest = ServiceFixture;

TEST_F(TokenFencedAllocatorTest, OneByteTakesSixteenAndFreeingMergesBack) {
  Start(ServiceMode::kReadOnFlush);
  TokenFencedAllocator allocator(helper_.get(), 1030);
  EXPECT_EQ(allocator.size(), 1024u) << "rounded down to 16";

  const uint32_t first = allocator.Alloc(1);
  ASSERT_EQ(first, 0u);
  ASSERT_EQ(allocator.blocks().size(), 2u);
  EXPECT_EQ(allocator.blocks()[0].size, 16u);
  EXPECT_EQ(allocator.bytes_in_use(), 16u);
  const uint32_t second = allocator.Alloc(100);
  EXPECT_EQ(second, 16u);
  EXPECT_EQ(allocator.bytes_in_use(), 16u + 112u);

  // The first block has no free neighbour yet, so it stays separate. Freeing the second joins it
  // with the block before and the free rest behind into one of 1024 bytes.
  allocator.Free(first);
  allocator.Free(second);
  ASSERT_EQ(allocator.blocks().size(), 1u);
  EXPECT_EQ(allocator.blocks()[0].state, kFencedFree);
  EXPECT_EQ(allocator.blocks()[0].size, 1024u);
  EXPECT_FALSE(allocator.InUseOrFreePending());

  // Zero bytes are refused, and 1025 is one more than the buffer holds. 0xFFFFFFF1 is the smallest
  // size whose rounding up to 16 wraps to 0 in 32 bits, which would look like a tiny request.
  for (uint32_t size : {0u, 0xFFFFFFF1u, 0xFFFFFFFFu, 1025u}) {
    EXPECT_EQ(allocator.Alloc(size), kInvalidFencedOffset) << size;
  }
  EXPECT_EQ(allocator.bytes_in_use(), 0u);
}

TEST_F(TokenFencedAllocatorTest, PendingRangesComeBackOnceTheirTokenPasses) {
  Start(ServiceMode::kReadOnWait);
  TokenFencedAllocator allocator(helper_.get(), 256);
  const uint32_t a = allocator.Alloc(128);
  const uint32_t b = allocator.Alloc(128);
  allocator.FreePendingToken(a, helper_->InsertToken());
  allocator.FreePendingToken(b, helper_->InsertToken());
  // Pending bytes no longer count as in use, yet the allocator is not idle: the service may still
  // read them.
  EXPECT_EQ(allocator.bytes_in_use(), 0u);
  EXPECT_TRUE(allocator.InUseOrFreePending());
  EXPECT_EQ(allocator.GetLargestFreeSize(), 0u) << "no token has passed";
  EXPECT_EQ(allocator.GetLargestFreeOrPendingSize(), 256u);

  ASSERT_TRUE(helper_->Finish());
  // The query itself takes back ranges whose token has passed, with no separate call, and merges
  // both halves into 256 bytes.
  EXPECT_EQ(allocator.GetLargestFreeSize(), 256u);
  EXPECT_FALSE(allocator.InUseOrFreePending());
}

// Every range of the only chunk waits for a token the service has not read: with a reclaim
// limit the manager waits for the first of them (the child passes it) and makes no chunk.
TEST_F(SharedMemoryChunkManagerTest, AllocWaitsForTheOldestTokenInsteadOfMakingAChunk) {
  Start(ServiceMode::kReadOnWait);
  // A limit other than 0 is what makes the manager wait for pending memory; the next test passes 0
  // and gets a second chunk.
  SharedMemoryChunkManager manager(helper_.get(), /*unused_memory_reclaim_limit=*/1);

  // Allocating and freeing 4096 bytes first leaves one chunk that four ranges of 1024 fill
  // exactly. Without it the first small request would decide the chunk size.
  void* whole = Alloc(manager, 4096);
  ASSERT_NE(whole, nullptr);
  const int32_t chunk_id = id_;
  manager.Free(whole);
  void* ranges[4];
  int32_t tokens[4];
  for (int i = 0; i < 4; ++i) {
    ranges[i] = Alloc(manager, 1024);
    ASSERT_NE(ranges[i], nullptr);
    EXPECT_EQ(offset_, 1024u * i);
  }
  for (int i = 0; i < 4; ++i) {
    // One token per range, in the order of the offsets, so the range at offset 0 has the oldest
    // token and is the first that can return.
    tokens[i] = helper_->InsertToken();
    manager.FreePendingToken(ranges[i], tokens[i]);
  }
  const size_t created = service_->created().size();

  void* again = Alloc(manager, 1024);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again, ranges[0]);
  EXPECT_EQ(id_, chunk_id);
  EXPECT_EQ(offset_, 0u);
  EXPECT_EQ(service_->created().size(), created) << "no new chunk";
  ASSERT_EQ(service_->token_waits().size(), 1u);
  // The wait accepts any token from the first range's up to the last one inserted. Passing the
  // oldest is enough to free 1024 bytes.
  EXPECT_EQ(service_->token_waits()[0], std::make_pair(tokens[0], tokens[3]));
  EXPECT_TRUE(helper_->HasTokenPassed(tokens[0]));
  EXPECT_EQ(manager.chunk_count(), 1u);
}

TEST_F(SharedMemoryChunkManagerTest, WithoutAReclaimLimitAPendingChunkIsNotWaitedFor) {
  Start(ServiceMode::kReadOnWait);
  SharedMemoryChunkManager manager(helper_.get(), 0);
  void* first = Alloc(manager, 1000);
  ASSERT_NE(first, nullptr);
  manager.FreePendingToken(first, helper_->InsertToken());
  void* second = Alloc(manager, 1000);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(manager.chunk_count(), 2u);
  // Each request of 1000 is rounded up to 1008, and each chunk is just that large.
  EXPECT_EQ(manager.allocated_memory(), 2u * 1008u);
  EXPECT_TRUE(service_->token_waits().empty());
}

TEST_F(SharedMemoryChunkManagerTest, FreeUnusedKeepsAChunkUntilItsLastTokenIsReclaimed) {
  Start(ServiceMode::kReadOnWait);
  SharedMemoryChunkManager manager(helper_.get(), 0);
  void* range = Alloc(manager, 1000);
  ASSERT_NE(range, nullptr);
  const int32_t chunk_id = id_;
  // Counts the ring buffer as well as the chunk, so destroying the chunk later has to lower it by
  // exactly one.
  const uint32_t mapped = service_->Stats().mapped_buffers;
  {
    // A request for zero bytes gives an invalid mapping, and its end of scope must leave the
    // manager's chunk as it is.
    PooledMapping mapping(0, helper_.get(), &manager);
    EXPECT_FALSE(mapping.valid());
  }
  manager.FreePendingToken(range, helper_->InsertToken());

  const int barriers = service_->barrier_count();
  manager.FreeUnused();
  EXPECT_EQ(manager.chunk_count(), 1u) << "the service has not read the token";
  EXPECT_TRUE(service_->destroyed().empty());
  // FreeUnused issues one barrier even when it can't destroy a chunk yet.
  EXPECT_EQ(service_->barrier_count(), barriers + 1);

  // After Finish the token has passed, so the second FreeUnused reclaims the range, finds the
  // chunk empty and destroys its buffer.
  ASSERT_TRUE(helper_->Finish());
  manager.FreeUnused();
  EXPECT_EQ(manager.chunk_count(), 0u);
  EXPECT_EQ(manager.allocated_memory(), 0u);
  EXPECT_EQ(service_->destroyed(), std::vector<int32_t>{chunk_id});
  EXPECT_EQ(service_->Stats().mapped_buffers, mapped - 1);
}

TEST_F(SharedMemoryChunkManagerTest, TheMaximumRefusesAnotherChunk) {
  Start(ServiceMode::kReadOnFlush);
  SharedMemoryChunkManager manager(helper_.get(), 0);
  manager.set_max_allocated_bytes(1 << 20);
  void* full = Alloc(manager, 1 << 20);
  ASSERT_NE(full, nullptr);
  const size_t created = service_->created().size();
  // The only chunk is full and a second would exceed the maximum. The failed call sets the offset
  // to the invalid value and asks the service for nothing.
  EXPECT_EQ(Alloc(manager, 16), nullptr);
  EXPECT_EQ(offset_, kInvalidFencedOffset);
  EXPECT_EQ(service_->created().size(), created);

  // The memory written through the client's mapping is what the service maps.
  std::memset(full, 0, 8);
  // Index 1 of an int32_t array is byte 4, the offset read on the service side. The range starts
  // its chunk, and id_ still names that chunk after the failed Alloc.
  static_cast<int32_t*>(full)[1] = 0x5a5a;
  EXPECT_EQ(service_->ReadWordInService(id_, 4), 0x5a5a);

  manager.Free(full);
  EXPECT_NE(Alloc(manager, 16), nullptr) << "room again in the one chunk";
  EXPECT_EQ(service_->created().size(), created);
}

TEST_F(SharedMemoryChunkManagerTest, PooledMappingsReleasePendingTheNextToken) {
  Start(ServiceMode::kReadOnFlush);
  SharedMemoryChunkManager manager(helper_.get(), 0);
  // Leaves a free chunk of 4096 bytes, so both mappings fit into the same buffer.
  manager.Free(Alloc(manager, 4096));
  PooledMapping mapping(500, helper_.get(), &manager);
  ASSERT_TRUE(mapping.valid());
  EXPECT_EQ(mapping.size(), 500u);
  EXPECT_EQ(mapping.offset(), 0u);
  const int32_t chunk_id = mapping.buffer_id();
  mapping.set_flush_after_release(true);
  const int flushes = service_->flush_count();
  const int32_t token_before = helper_->token();
  // Releases the old range before it takes the new one: it inserts a token, marks the 500 bytes
  // pending on it and flushes. The new range can't take the old place and starts at 500 rounded up
  // to 16, which is 512.
  mapping.Reacquire(200);
  EXPECT_EQ(helper_->token(), token_before + 1);
  EXPECT_EQ(service_->flush_count(), flushes + 1);
  ASSERT_TRUE(mapping.valid());
  EXPECT_EQ(mapping.buffer_id(), chunk_id);
  EXPECT_EQ(mapping.offset(), 512u) << "the first range waits for its token";
  const std::vector<FencedBlock>& blocks = manager.chunk(0).allocator.blocks();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].state, kFencedFreePendingToken);
  EXPECT_EQ(blocks[0].token, token_before + 1);

  // An address of no chunk is reported and changes nothing.
  LogCapture log;
  // The address of a local variable lies in no chunk. Both ways of freeing have to report it, once
  // each.
  int outside = 0;
  manager.Free(&outside);
  manager.FreePendingToken(&outside, 1);
  EXPECT_EQ(log.CountContaining("NOTREACHED"), 2u);
  EXPECT_EQ(manager.chunk_count(), 1u);
}

TEST_F(SharedMemoryChunkManagerTest, AShrunkRangeFreesItsEndAtOnce) {
  Start(ServiceMode::kReadOnFlush);
  SharedMemoryChunkManager manager(helper_.get(), 0);
  // Declared after the manager, so it is destroyed first and can still hand its range back.
  PooledMapping mapping(1000, helper_.get(), &manager);
  ASSERT_TRUE(mapping.valid());
  const TokenFencedAllocator& allocator = manager.chunk(0).allocator;
  const uint32_t in_use = allocator.bytes_in_use();
  mapping.Shrink(2000);  // not smaller: nothing
  mapping.Shrink(0);
  EXPECT_EQ(allocator.bytes_in_use(), in_use);
  // The range shrinks from 1008 to 112 bytes and the rest becomes free without a token, while
  // size() reports the 100 asked for and not the rounded value.
  mapping.Shrink(100);
  EXPECT_EQ(mapping.size(), 100u);
  EXPECT_EQ(allocator.bytes_in_use(), 112u) << "rounded up to 16";
  ASSERT_EQ(allocator.blocks().size(), 2u) << "the freed end merged with the free rest";
  EXPECT_EQ(allocator.blocks()[1].offset, 112u);
  EXPECT_EQ(allocator.blocks()[1].state, kFencedFree);
  // The next range starts where the shrunk one ends.
  PooledMapping next(16, helper_.get(), &manager);
  EXPECT_EQ(next.offset(), 112u);
}

TEST_F(SharedMemoryChunkManagerTest, ChunksReportTheirMemory) {
  Start(ServiceMode::kReadOnFlush);
  SharedMemoryChunkManager manager(helper_.get(), 0);
  ASSERT_NE(Alloc(manager, 64), nullptr);
  const std::string name = "gpu/mapped_memory/manager_" + std::to_string(manager.tracing_id());

  tracing::memory::ProcessDumpRecord background;
  ASSERT_TRUE(manager.OnMemoryDump(&background, DumpDetail::kBackground));
  ASSERT_NE(background.FindAllocatorDump(name), nullptr);
  // In the background dump the manager has one record for its memory, here a single chunk of 64
  // bytes.
  EXPECT_EQ(background.FindAllocatorDump(name)->entries[0].number, 64u);

  tracing::memory::ProcessDumpRecord detailed;
  ASSERT_TRUE(manager.OnMemoryDump(&detailed, DumpDetail::kDetailed));
  const auto* chunk = detailed.FindAllocatorDump(name + "/chunk_" + std::to_string(id_));
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->entries[0].number, 64u);
  EXPECT_EQ(chunk->entries[1].name, "free_size");
  // The one allocation fills its chunk of 64 bytes, so nothing is free.
  EXPECT_EQ(chunk->entries[1].number, 0u);
  // Ownership is keyed by the id of the chunk's dump, and at() throws if the entry is absent,
  // which fails the test.
  EXPECT_EQ(detailed.ownership.at(chunk->guid).importance, 2);
}

}  // namespace
}  // namespace gpu::client
