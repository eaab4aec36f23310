/*
 * Exercises the staging allocator against a forked command service, from size rounding to the
 * retirement of outgrown rings. A StagingBuffer is initialized first and gets its shared memory
 * with the first allocation; blocks handed out are later released against command-stream tokens.
 * Tests call helper_.Finish() where the service must have passed those tokens before bytes can be
 * reused. The tests on a bare StagingRingBuffer lay it over heap memory with a zero base offset,
 * so block addresses can be checked directly.
 */
#include "gpu/client/staging_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "gpu/client/testing/forked_command_service.h"
#include "gpu/client/tests/log_capture.h"

namespace gpu::client {
namespace {

using testing::ForkedCommandService;
using testing::ServiceMode;

// Size of the command ring behind the helper, not of the staging ring.
constexpr uint32_t kRingBytes = 4096;
constexpr uint32_t kResultSize = 16;
constexpr uint32_t kMinSize = 4096;

// Zero stays zero. Above 2^31 the next power of two does not fit in 32 bits, so the result stops
// at 2^31 and can be smaller than the request.
TEST(StagingBufferTest, PotSizeRoundsUpToAPowerOfTwo) {
  const struct {
    uint32_t in, out;
  } cases[] = {{0, 0},       {1, 1},       {2, 2},       {3, 4},          {5, 8},
               {4096, 4096}, {4097, 8192}, {5016, 8192}, {0x80000000u, 0x80000000u},
               {0x80000001u, 0x80000000u}, {0xFFFFFFFFu, 0x80000000u}};
  for (const auto& c : cases) EXPECT_EQ(PotSize(c.in), c.out) << c.in;
}

class StagingBufferFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(helper_.Initialize(kRingBytes), kHelperInitialized); }

  // Declared before helper_, which is built on its address; members are destroyed in reverse
  // order, so the service outlives the helper.
  ForkedCommandService service_;
  CommandStreamHelper helper_{&service_};
};

TEST_F(StagingBufferFixture, TheFirstRequestAllocatesItsPowerOfTwo) {
  StagingBuffer staging(&helper_);
  ASSERT_TRUE(staging.Initialize(kMinSize, kResultSize, kMinSize, 1 << 20, 16));
  EXPECT_FALSE(staging.HaveBuffer());
  uint32_t allocated = 0;
  uint8_t* address = staging.AllocUpTo(5000, &allocated);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(allocated, 5000u);
  EXPECT_EQ(staging.buffer_size(), 8192u) << "PotSize(5000 + 16)";
  EXPECT_EQ(service_.created().back().second, 8192u);
  EXPECT_EQ(staging.GetOffset(address), kResultSize) << "the ring starts after the result area";
  EXPECT_EQ(staging.GetResultBuffer() + kResultSize, address);
  EXPECT_EQ(staging.GetResultOffset(), 0u);
  EXPECT_EQ(staging.GetShmId(), service_.created().back().first);
  EXPECT_EQ(staging.GetMaxSize(), (1u << 20) - kResultSize);
  // The service sees what was written at the buffer's offset.
  address[0] = 0x11;
  address[1] = 0x22;
  address[2] = 0x33;
  address[3] = 0x44;
  // The bytes 11 22 33 44 come back as one little-endian word, read through the service's own view
  // of the buffer.
  EXPECT_EQ(service_.ReadWordInService(staging.GetShmId(), kResultSize), 0x44332211);
}

TEST_F(StagingBufferFixture, AFailedCreationRetriesAtHalfAndLowersTheMaximum) {
  // A request for 5000 bytes first tries 8192, which is refused, then 4096, which works: two
  // attempts. The caller gets 4096 - 16 = 4080 bytes, so code using AllocUpTo has to read the
  // allocated size and send the rest in further rounds.
  service_.set_create_refusal([](uint32_t size) { return size >= 8192; });
  StagingBuffer staging(&helper_);
  ASSERT_TRUE(staging.Initialize(kMinSize, kResultSize, kMinSize, 1 << 20, 16));
  const int attempts = service_.create_attempts();
  uint32_t allocated = 0;
  ASSERT_NE(staging.AllocUpTo(5000, &allocated), nullptr);
  EXPECT_EQ(service_.create_attempts(), attempts + 2);
  EXPECT_EQ(staging.buffer_size(), 4096u);
  EXPECT_EQ(staging.max_buffer_size(), 4096u);
  EXPECT_EQ(allocated, 4096u - kResultSize) << "the whole ring, no more";
  EXPECT_TRUE(staging.usable());

  // Nothing at all: the buffer becomes unusable and stays without memory.
  service_.set_create_refusal([](uint32_t) { return true; });
  StagingBuffer refused(&helper_);
  ASSERT_TRUE(refused.Initialize(kMinSize, kResultSize, kMinSize, 1 << 20, 16));
  EXPECT_EQ(refused.AllocUpTo(100, &allocated), nullptr);
  EXPECT_EQ(allocated, 0u);
  EXPECT_FALSE(refused.usable());
  EXPECT_EQ(refused.GetResultBuffer(), nullptr);
}

TEST_F(StagingBufferFixture, SmallUploadsShrinkTheBufferToTheirMark) {
  StagingBuffer staging(&helper_);
  ASSERT_TRUE(staging.Initialize(65536, kResultSize, kMinSize, 1 << 20, 16));
  uint32_t mark = 0;
  int uploads = 0;
  while (uploads < 1000) {
    // Sampled before the upload because the shrink replaces the mark: it reads 5016 up to that
    // point and 5000 afterwards.
    mark = staging.high_water_mark();
    {
      ScopedStagingSpan span(5000, &helper_, &staging);
      ASSERT_TRUE(span.valid());
      ASSERT_EQ(span.size(), 5000u);
    }
    // Lets the service pass the span's token, so that blocks of earlier uploads do not pile up in
    // the ring.
    ASSERT_TRUE(helper_.Finish());
    ++uploads;
    // A shrink on the very first upload does not take this exit and fails the assertion below
    // instead.
    if (uploads > 1 && staging.buffer_size() != 65536u) break;
    ASSERT_EQ(staging.buffer_size(), 65536u);
  }
  // With this mark, 5016 * 120 / 5000 is 120 in integer division, so the expected count below is
  // 122 uploads.
  EXPECT_EQ(mark, 5000u + kResultSize);
  // The shrink comes with the first upload after 120 marks' worth of bytes.
  EXPECT_EQ(uploads, static_cast<int>(uint64_t{mark} * 120 / 5000) + 2);
  // 5016 + 1254 + 16 = 6286, which rounds up to 8192.
  EXPECT_EQ(staging.buffer_size(), PotSize(mark + mark / 4 + kResultSize));
  EXPECT_EQ(staging.buffer_size(), 8192u);
  EXPECT_EQ(staging.high_water_mark(), 5000u);
  EXPECT_EQ(service_.destroyed().size(), 1u) << "the large buffer went back";
}

TEST_F(StagingBufferFixture, ABlockThatDoesNotFitBeforeTheEndPadsAndStartsAtZero) {
  std::vector<uint8_t> memory(1024);
  StagingRingBuffer ring(16, 0, 1024, &helper_, memory.data());
  uint8_t* a = ring.Alloc(600);
  uint8_t* b = ring.Alloc(300);
  ASSERT_EQ(a, memory.data());
  // At alignment 16, 600 takes 608 bytes and 300 takes 304. So b covers 608 to 912 and leaves 112
  // bytes before the end.
  ASSERT_EQ(b, memory.data() + 608);
  EXPECT_EQ(ring.used_blocks(), 2);
  ring.FreePendingToken(a, helper_.InsertToken());
  // Once the token of a has passed, its bytes at the start of the ring can be taken again; c
  // depends on that.
  ASSERT_TRUE(helper_.Finish());

  uint8_t* c = ring.Alloc(200);
  EXPECT_EQ(c, memory.data());
  // The block of a is gone from the list, which now holds b, the padding and c in allocation
  // order.
  ASSERT_EQ(ring.blocks().size(), 3u);
  const StagingBlock& padding = ring.blocks()[1];
  EXPECT_EQ(padding.state, kStagingPadding);
  EXPECT_EQ(padding.offset, 912u);
  EXPECT_EQ(padding.size, 112u);
  EXPECT_EQ(ring.free_offset(), 208u);

  // The block of b is still being written: it is never given away to make room.
  EXPECT_EQ(ring.Alloc(800), nullptr);
  // The count covers b and c; padding is listed as a block but is not in use.
  EXPECT_EQ(ring.used_blocks(), 2);
}

TEST_F(StagingBufferFixture, FreeingAnUnknownAddressReportsAndChangesNothing) {
  std::vector<uint8_t> memory(1024);
  StagingRingBuffer ring(16, 0, 1024, &helper_, memory.data());
  uint8_t* a = ring.Alloc(64);
  LogCapture log;
  // This address lies inside the block but is not its start, and only the exact start identifies a
  // block.
  ring.FreePendingToken(a + 16, 1);
  ring.FreePendingToken(memory.data() + 4096, 1);
  EXPECT_EQ(log.CountContaining("NOTREACHED"), 2u);
  EXPECT_EQ(ring.used_blocks(), 1);
  EXPECT_EQ(ring.blocks()[0].state, kStagingInUse);

  ring.FreePendingToken(a, 3);
  EXPECT_EQ(ring.used_blocks(), 0);
  // A second release of the same block is reported too and does not count twice.
  ring.FreePendingToken(a, 4);
  EXPECT_EQ(log.CountContaining("NOTREACHED"), 3u);
  EXPECT_EQ(ring.used_blocks(), 0);
  // The token of the first release stays in place; the rejected second one does not replace it.
  EXPECT_EQ(ring.blocks()[0].token, 3);
}

TEST_F(StagingBufferFixture, SpansShrinkTheirBlockAndResetToANewOne) {
  StagingBuffer staging(&helper_);
  ASSERT_TRUE(staging.Initialize(kMinSize, kResultSize, kMinSize, 1 << 20, 16));
  ScopedStagingSpan span(1000, &helper_, &staging);
  ASSERT_TRUE(span.valid());
  EXPECT_EQ(span.offset(), kResultSize);
  // The 1000 bytes took a block of 1008. Shrinking to 100 cuts it to 112, and since it is the last
  // block, the free offset moves back with it.
  span.Shrink(100);
  EXPECT_EQ(span.size(), 100u);
  EXPECT_EQ(staging.ring()->blocks().back().size, 112u);
  EXPECT_EQ(staging.ring()->free_offset(), 112u);
  span.Shrink(500);
  EXPECT_EQ(span.size(), 100u) << "a span never grows";

  // The old block is released with a token that nobody has waited for, so its 112 bytes are still
  // taken and the new block starts behind them, at 16 + 112 = 128.
  span.Reset(200);
  ASSERT_TRUE(span.valid());
  EXPECT_EQ(span.offset(), kResultSize + 112u);
  EXPECT_EQ(staging.ring()->blocks().front().state, kStagingFreePendingToken);
  EXPECT_EQ(staging.ring()->blocks().front().token, helper_.token());
}

TEST_F(StagingBufferFixture, AnOutgrownRingStaysUntilItsBlocksAreReleased) {
  StagingBuffer staging(&helper_);
  ASSERT_TRUE(staging.Initialize(kMinSize, kResultSize, kMinSize, 1 << 20, 16));
  { ScopedStagingSpan span(1000, &helper_, &staging); }
  const int32_t first_buffer = staging.buffer_id();
  uint32_t allocated = 0;
  // The ring has 4080 bytes, enough for 4000 alone, but the span's block still holds 1008 of them,
  // so a larger buffer is needed.
  ASSERT_NE(staging.AllocUpTo(4000, &allocated), nullptr);
  EXPECT_EQ(allocated, 4000u);
  EXPECT_EQ(staging.buffer_size(), 8192u);
  EXPECT_EQ(service_.destroyed(), std::vector<int32_t>{first_buffer});
  // The old ring's block still waits for its token.
  EXPECT_EQ(staging.previous_ring_count(), 1u);
  EXPECT_EQ(staging.high_water_mark(), 1008u) << "the bytes the old ring still holds";

  // Block offsets count from the start of the ring, so the address is the buffer start plus the
  // result area plus the offset.
  staging.FreePendingToken(staging.ring()->blocks().back().offset + kResultSize +
                               staging.GetResultBuffer(),
                           helper_.InsertToken());
  ASSERT_TRUE(helper_.Finish());
  ASSERT_NE(staging.AllocUpTo(100, &allocated), nullptr);
  EXPECT_EQ(staging.previous_ring_count(), 0u);
}

// A refused Initialize leaves the object usable: the last call succeeds on the same instance.
TEST_F(StagingBufferFixture, SizesOutOfOrderAreRefused) {
  StagingBuffer staging(&helper_);
  EXPECT_FALSE(staging.Initialize(kMinSize, kResultSize, 16, 1 << 20, 16)) << "min <= result";
  EXPECT_FALSE(staging.Initialize(kMinSize, kResultSize, 8192, 4096, 16)) << "min > max";
  EXPECT_FALSE(staging.Initialize(kMinSize, kResultSize, kMinSize, 1 << 20, 12)) << "alignment";
  EXPECT_TRUE(staging.Initialize(kMinSize, kResultSize, kMinSize, 1 << 20, 16));
}

}  // namespace
}  // namespace gpu::client
