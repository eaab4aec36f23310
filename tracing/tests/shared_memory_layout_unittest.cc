/*
 * Checks how a memory region is cut into pages and chunks, and how threads and processes claim
 * those chunks through one atomic word per page. That word combines the page's layout number, two
 * state bits per chunk and a waiter flag. A page must be partitioned before its chunks can be
 * acquired; a chunk can then go from free to writing, ready, reading and back to free. The tests
 * move from arithmetic on made-up addresses to real memory, then to contending threads, and last
 * to sleeping and waking across a fork.
 */
#include "tracing/core/shared_memory_layout.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tracing/base/platform.h"
#include "tracing/core/shared_memory_region.h"

namespace tracing {
namespace {

TEST(SharedMemoryLayoutTest, AcceptsValidRegions) {
  struct Case {
    uint64_t start, size, page_size;
    uint64_t pages;
    // Indexed by layout number: 1 to 5 cut the page into 1, 2, 4, 7 and 14 chunks, and the other
    // entries have no chunk size. A size is the page less its 8-byte header, divided by the count
    // and rounded down to a multiple of 4: (4096 - 8) / 4 = 1022 becomes 1020.
    std::array<uint16_t, 8> chunk_sizes;
  };
  const Case cases[] = {
      {0x10000, 40960, 4096, 10, {0, 4088, 2044, 1020, 584, 292, 0, 0}},
      {0x20000, 65536 * 3, 65536, 3, {0, 65528, 32764, 16380, 9360, 4680, 0, 0}},
      {0x3000, 8192 * 2, 8192, 2, {0, 8184, 4092, 2044, 1168, 584, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_size);
    SharedMemoryLayout layout;
    InitSharedMemoryLayout(&layout, c.start, c.size, c.page_size, kSharedMemoryNormal);
    EXPECT_EQ(layout.start, c.start);
    EXPECT_EQ(layout.size, c.size);
    EXPECT_EQ(layout.page_size, c.page_size);
    EXPECT_EQ(layout.page_count, c.pages);
    EXPECT_FALSE(layout.emulation);
    EXPECT_EQ(layout.chunk_sizes, c.chunk_sizes);
  }
  SharedMemoryLayout emulated;
  InitSharedMemoryLayout(&emulated, 0x10000, 4096, 4096, kSharedMemoryEmulation);
  EXPECT_TRUE(emulated.emulation);
}

TEST(SharedMemoryLayoutTest, RefusesInvalidRegions) {
  struct Case {
    const char* name;
    uint64_t start, size, page_size;
    const char* message;
  };
  // The expected message is that of the first check to fail, so the rows pin the order of the
  // checks. Chunk sizes come before the page limits: 65537 - 8 = 65529 still fits in 16 bits and
  // is left to the page maximum, while 131072 - 8 = 131064 is stopped as a chunk size. Page size 0
  // wraps around when the header is subtracted and is stopped there too, before it could be a
  // divisor in size % page_size.
  const Case cases[] = {
      {"page 65537", 0x10000, 65537, 65537, "page_size <= kMaxSharedPageSize"},
      {"page 4095", 0x10000, 4095, 4095, "page_size >= kMinSharedPageSize"},
      {"page 6144", 0x10000, 6144, 6144, "page_size % 4096 == 0"},
      {"page 131072: chunks above 0xffff", 0x10000, 131072, 131072, "chunk_size <= 0xffff"},
      {"page 0", 0x10000, 4096, 0, "chunk_size <= 0xffff"},
      {"start 2048 past a page", 0x10800, 40960, 4096, "start % 4096 == 0"},
      {"size 41000", 0x10000, 41000, 4096, "size % page_size == 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedMemoryLayout layout;
    // The call runs in a child process that must die with the message on its error output, so the
    // loop survives to try the next row.
    EXPECT_DEATH(InitSharedMemoryLayout(&layout, c.start, c.size, c.page_size, kSharedMemoryNormal),
                 c.message);
  }
}

TEST(SharedMemoryLayoutTest, LayoutWordAndPreambleBits) {
  // Chunk 0 has the lowest two bits, 01 for writing, and chunk 1 the next two, 11 for ready. The
  // zero bits above them read as free.
  const uint32_t word = 13;  // 0b1101
  EXPECT_EQ(GetChunkState(word, 0), kChunkWriting);
  EXPECT_EQ(GetChunkState(word, 1), kChunkReady);
  for (uint32_t i = 2; i < kMaxChunksPerPage; ++i)
    EXPECT_EQ(GetChunkState(word, i), kChunkFree) << i;

  // The last field packs two values: the count 3 in the low bits and the flag in the 0x1000 bit.
  ChunkPreamble preamble{7, 3, 0x1003};
  EXPECT_EQ(preamble.packet_count(), 3);
  EXPECT_EQ(preamble.flags(), ChunkPreamble::kFlagAwaitingPatches);
  EXPECT_EQ(ChunkPreamble::MakePacketWord(3, ChunkPreamble::kFlagAwaitingPatches), 0x1003);
}

// A real region of `pages` 4096-byte pages.
struct Region {
  // Page alignment is needed because the layout refuses a start that is not a multiple of 4096.
  // Zeroed memory makes every page word read as undivided, with no chunk taken.
  explicit Region(size_t pages) : bytes(pages * 4096) {
    memory = static_cast<uint8_t*>(AllocateAligned(4096, bytes));
    std::memset(memory, 0, bytes);
    InitSharedMemoryLayout(&layout, reinterpret_cast<uintptr_t>(memory), bytes, 4096,
                           kSharedMemoryNormal);
  }
  ~Region() { FreeAligned(memory); }
  size_t bytes;
  uint8_t* memory;
  SharedMemoryLayout layout;
};

TEST(SharedMemoryLayoutTest, ChunkCycle) {
  Region region(2);
  const SharedMemoryLayout& layout = region.layout;
  EXPECT_FALSE(TryAcquireChunk(layout, 0, 0, kChunkWriting).is_valid());  // not divided yet
  ASSERT_TRUE(TryPartitionPage(layout, 1, 4));  // 7 chunks of 584 bytes
  // A page that is already divided keeps its layout; a second partition fails even while all its
  // chunks are free.
  EXPECT_FALSE(TryPartitionPage(layout, 1, 3));

  ChunkView chunk = TryAcquireChunk(layout, 1, 6, kChunkWriting);
  ASSERT_TRUE(chunk.is_valid());
  // Skips page 0, the 8-byte header of page 1 and six chunks. The seventh chunk ends exactly at
  // the page's end: 8 + 7 * 584 = 4096.
  EXPECT_EQ(chunk.begin, region.memory + 4096 + 8 + 6 * 584);
  EXPECT_EQ(chunk.size, 584u);
  // The chunk's own preamble takes 8 of the 584 bytes.
  EXPECT_EQ(chunk.payload_size(), 576u);
  EXPECT_FALSE(TryAcquireChunk(layout, 1, 6, kChunkWriting).is_valid());  // taken
  EXPECT_FALSE(TryAcquireChunk(layout, 1, 6, kChunkReading).is_valid());  // not ready
  EXPECT_FALSE(TryAcquireChunk(layout, 1, 7, kChunkWriting).is_valid());  // no such chunk
  EXPECT_FALSE(TryReleasePage(layout, 1));                                // in use

  EXPECT_EQ(ReleaseChunk(layout, chunk, kChunkReady), 1u);
  uint32_t word = layout.layout_word(1)->load();
  EXPECT_EQ(GetChunkState(word, 6), kChunkReady);
  EXPECT_EQ(GetPageLayout(word), 4u);
  ChunkView looked_up = GetChunkUnchecked(layout, 1, word, 6);
  EXPECT_EQ(looked_up.begin, chunk.begin);
  EXPECT_EQ(GetChunkState(layout.layout_word(1)->load(), 6), kChunkReady);  // lookup changes nothing

  ChunkView reading = TryAcquireChunk(layout, 1, 6, kChunkReading);
  ASSERT_TRUE(reading.is_valid());
  ReleaseChunk(layout, reading, kChunkFree);
  EXPECT_TRUE(TryReleasePage(layout, 1));
  // Releasing the page clears the layout number as well, so it could be partitioned afresh.
  EXPECT_EQ(layout.layout_word(1)->load(), 0u);
}

TEST(SharedMemoryLayoutTest, ConcurrentWritersTakeEachChunkOnce) {
  Region region(8);
  for (size_t page = 0; page < 8; ++page)
    ASSERT_TRUE(TryPartitionPage(region.layout, page, 5));  // 14 chunks each
  std::vector<std::atomic<int>> owners(8 * 14);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        for (size_t page = 0; page < 8; ++page) {
          for (uint32_t i = 0; i < 14; ++i) {
            ChunkView chunk = TryAcquireChunk(region.layout, page, i, kChunkWriting);
            if (!chunk.is_valid())
              continue;
            // The count is raised after the acquire and lowered before the release. Lowering it
            // after the release would let the next owner see 1 without any double claim.
            EXPECT_EQ(owners[page * 14 + i].fetch_add(1), 0);  // nobody else holds it
            owners[page * 14 + i].fetch_sub(1);
            ReleaseChunk(region.layout, chunk, kChunkFree);
          }
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (size_t page = 0; page < 8; ++page)
    EXPECT_EQ(region.layout.layout_word(page)->load(), 5u << kPageLayoutShift);
}

// A writer waiting for a chunk of a full page sleeps until a chunk of it is freed, and is woken
// by that: from a thread of its own process or from another process mapping the region. A word
// that changed before the wait returns at once; a wait nobody ends times out.
TEST(SharedMemoryLayoutTest, FreeingAChunkWakesAWriterWaitingOnItsPage) {
  std::unique_ptr<SharedMemoryRegion> region = SharedMemoryRegion::Create(2 * 4096);
  ASSERT_TRUE(region);
  SharedMemoryLayout layout;
  InitSharedMemoryLayout(&layout, GetSharedMemoryStart(*region), GetSharedMemorySize(*region), 4096,
                         kSharedMemoryNormal);
  ASSERT_TRUE(TryPartitionPage(layout, 1, 3));  // four chunks
  std::vector<ChunkView> chunks;
  for (uint32_t index = 0; index < 4; ++index) {
    chunks.push_back(TryAcquireChunk(layout, 1, index, kChunkWriting));
    ASSERT_TRUE(chunks.back().is_valid());
    ReleaseChunk(layout, chunks.back(), kChunkReady);  // committed: the hub's to free
  }
  std::atomic<uint32_t>* word = layout.layout_word(1);
  // Layout 3 with all four chunks ready, so the low byte is 0xff.
  const uint32_t full = word->load();

  // Masking out chunk 0's bits gives a value the page does not hold, so the call returns without
  // sleeping or setting the waiter flag.
  EXPECT_TRUE(WaitForChunkFreedOnPage(layout, 1, full & ~3u, 60'000'000'000));  // not the word
  EXPECT_EQ(word->load(), full);
  EXPECT_FALSE(WaitForChunkFreedOnPage(layout, 1, full, 1'000'000));  // nobody frees one
  // A waiter that times out leaves its flag behind. It is cleared before the next waiter starts,
  // or wait_until_asleep would take the stale flag for the new one.
  EXPECT_EQ(word->load(), full | kPageWaiterBit);
  EXPECT_FALSE(WaitForChunkFreedOnPage(layout, 0, 0, 5'000'000'000));  // not divided

  // Until the waiter sleeps in the wait: it flagged the page, and its state is 'S'.
  auto wait_until_asleep = [&](const std::string& stat_path) {
    for (;;) {
      std::ifstream stat(stat_path);
      std::string line;
      std::getline(stat, line);
      // The name in parentheses may itself contain a parenthesis, so the last one marks its end.
      // An unreadable file gives an empty line and npos, which is tested before compare() could
      // throw on it.
      const size_t end_of_name = line.rfind(')');
      if ((word->load() & kPageWaiterBit) && end_of_name != std::string::npos &&
          line.compare(end_of_name, 3, ") S") == 0)
        return;
      std::this_thread::yield();
    }
  };
  // Another thread of this process.
  word->fetch_and(~kPageWaiterBit);
  std::atomic<bool> woken{false};
  // The kernel's thread id, needed for the /proc path; 0 means the thread has not stored it yet.
  std::atomic<pid_t> writer_tid{0};
  std::thread writer([&] {
    writer_tid = gettid();
    woken = WaitForChunkFreedOnPage(layout, 1, full, 60'000'000'000);
  });
  while (writer_tid == 0)
    std::this_thread::yield();
  wait_until_asleep("/proc/self/task/" + std::to_string(writer_tid) + "/stat");
  ReleaseChunk(layout, TryAcquireChunk(layout, 1, 2, kChunkReading), kChunkFree);
  writer.join();
  EXPECT_TRUE(woken);
  // Chunk 2 has bits 4 and 5, so the low byte goes from 0xff to 0xcf.
  EXPECT_EQ(word->load(), full & ~(3u << 4));  // chunk 2 free, the bit cleared with it

  // Another process: the region's mapping is shared, and so is the wait.
  ReleaseChunk(layout, TryAcquireChunk(layout, 1, 2, kChunkWriting), kChunkReady);
  ASSERT_EQ(word->load(), full);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, 0 for woken, and uses _exit so that it does not run
  // the exit handlers copied from the test process.
  if (child == 0)
    _exit(WaitForChunkFreedOnPage(layout, 1, full, 60'000'000'000) ? 0 : 1);
  wait_until_asleep("/proc/" + std::to_string(child) + "/stat");
  ReleaseChunk(layout, TryAcquireChunk(layout, 1, 0, kChunkReading), kChunkFree);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Marking chunks ready keeps the bit: only a freed chunk ends the wait.
  EXPECT_FALSE(WaitForChunkFreedOnPage(layout, 1, word->load(), 1'000'000));
  // Chunk 0 was freed to wake the child; writing it again passes through two state changes, and
  // neither may drop the flag left by the timed-out wait.
  ReleaseChunk(layout, TryAcquireChunk(layout, 1, 0, kChunkWriting), kChunkReady);
  EXPECT_TRUE(word->load() & kPageWaiterBit);
  EXPECT_EQ(word->load() & ~kPageWaiterBit, full);
}

}  // namespace
}  // namespace tracing
