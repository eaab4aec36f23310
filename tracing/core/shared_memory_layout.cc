#include "tracing/core/shared_memory_layout.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "tracing/base/fatal.h"

namespace tracing {
namespace {

// The layout words are futexes of the region's mapping, shared with the other processes that map
// it: no private futex operations.
void WakePageWaiters(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

uint64_t ChunkSizeForLayout(uint64_t page_size, uint32_t page_layout) {
  uint64_t usable = page_size - kPagePreambleSize;
  uint64_t size = 0;
  switch (page_layout) {
    case 1: size = usable; break;
    case 2: size = usable / 2; break;
    case 3: size = usable / 4; break;
    case 4: size = usable / 7; break;
    case 5: size = (usable / 2) / 7; break;
    default: return 0;
  }
  return size & ~uint64_t{3};
}

}  // namespace

void InitSharedMemoryLayout(SharedMemoryLayout* layout, uint64_t start, uint64_t size,
                            uint64_t page_size, SharedMemoryMode mode) {
  // A page smaller than its preamble wraps to a huge chunk size and ends here as well.
  std::array<uint16_t, 8> chunk_sizes = {};
  for (uint32_t page_layout = 1; page_layout <= 5; ++page_layout) {
    uint64_t chunk_size = ChunkSizeForLayout(page_size, page_layout);
    TRACING_CHECK(chunk_size <= 0xffff)
        << "chunk size " << chunk_size << " of page layout " << page_layout;
    chunk_sizes[page_layout] = static_cast<uint16_t>(chunk_size);
  }
  layout->start = start;
  layout->size = size;
  layout->page_size = page_size;
  layout->emulation = mode == kSharedMemoryEmulation;
  layout->page_count = size / page_size;
  layout->chunk_sizes = chunk_sizes;

  TRACING_CHECK(page_size >= kMinSharedPageSize) << "shared-memory page size " << page_size;
  TRACING_CHECK(page_size <= kMaxSharedPageSize) << "shared-memory page size " << page_size;
  TRACING_CHECK(page_size % 4096 == 0) << "shared-memory page size " << page_size;
  TRACING_CHECK(start % 4096 == 0) << "shared-memory start " << std::hex << start;
  TRACING_CHECK(size % page_size == 0)
      << "shared-memory size " << size << " is not a multiple of the page size " << page_size;
}

bool TryPartitionPage(const SharedMemoryLayout& layout, size_t page_index, uint32_t page_layout) {
  if (page_index >= layout.page_count || page_layout < 1 || page_layout > 5)
    return false;
  uint32_t expected = 0;
  return layout.layout_word(page_index)->compare_exchange_strong(
      expected, page_layout << kPageLayoutShift, std::memory_order_acq_rel);
}

bool TryReleasePage(const SharedMemoryLayout& layout, size_t page_index) {
  if (page_index >= layout.page_count)
    return false;
  std::atomic<uint32_t>* word = layout.layout_word(page_index);
  uint32_t current = word->load(std::memory_order_acquire);
  if (GetPageLayout(current) == 0 || (current & kChunkStatesMask) != 0)
    return false;
  if (!word->compare_exchange_strong(current, 0, std::memory_order_acq_rel))
    return false;
  if (current & kPageWaiterBit)
    WakePageWaiters(word);  // the whole page came free
  return true;
}

ChunkView GetChunkUnchecked(const SharedMemoryLayout& layout, size_t page_index,
                            uint32_t layout_word, uint32_t chunk_index) {
  uint32_t page_layout = GetPageLayout(layout_word);
  uint32_t chunk_count = kChunksPerLayout[page_layout];
  if (page_index >= layout.page_count || chunk_index >= chunk_count)
    return ChunkView{};
  uint16_t chunk_size = layout.chunk_sizes[page_layout];
  uint8_t* begin = layout.page_begin(page_index) + kPagePreambleSize +
                   static_cast<size_t>(chunk_index) * chunk_size;
  return ChunkView{begin, chunk_size, chunk_index};
}

ChunkView TryAcquireChunk(const SharedMemoryLayout& layout, size_t page_index, uint32_t chunk_index,
                          ChunkState desired) {
  TRACING_CHECK(desired == kChunkWriting || desired == kChunkReading)
      << "a chunk is taken for writing or reading, not for state " << desired;
  if (page_index >= layout.page_count)
    return ChunkView{};
  const uint32_t expected_state = desired == kChunkWriting ? kChunkFree : kChunkReady;
  std::atomic<uint32_t>* word = layout.layout_word(page_index);
  uint32_t current = word->load(std::memory_order_acquire);
  for (;;) {
    if (chunk_index >= GetChunksForLayoutWord(current) ||
        GetChunkState(current, chunk_index) != expected_state)
      return ChunkView{};
    uint32_t shift = 2 * chunk_index;
    uint32_t next = (current & ~(3u << shift)) | (static_cast<uint32_t>(desired) << shift);
    if (word->compare_exchange_weak(current, next, std::memory_order_acq_rel))
      return GetChunkUnchecked(layout, page_index, next, chunk_index);
  }
}

size_t ReleaseChunk(const SharedMemoryLayout& layout, const ChunkView& chunk, ChunkState new_state) {
  TRACING_CHECK(chunk.is_valid()) << "releasing an invalid chunk";
  TRACING_CHECK(new_state == kChunkReady || new_state == kChunkFree)
      << "a chunk is released as ready or free, not as state " << new_state;
  uintptr_t offset = reinterpret_cast<uintptr_t>(chunk.begin) - static_cast<uintptr_t>(layout.start);
  TRACING_CHECK(offset < layout.size) << "a chunk outside the region";
  size_t page_index = offset / layout.page_size;
  std::atomic<uint32_t>* word = layout.layout_word(page_index);
  // Ready sets both of the chunk's bits and free clears them, whatever they were: one atomic
  // operation, without reading the word first (its line is often in the other side's cache).
  static_assert(kChunkReady == 3 && kChunkFree == 0);
  const uint32_t bits = 3u << (2 * chunk.index);
  if (new_state == kChunkReady) {
    word->fetch_or(bits, std::memory_order_acq_rel);
  } else if (word->fetch_and(~(bits | kPageWaiterBit), std::memory_order_acq_rel) & kPageWaiterBit) {
    // The bit is cleared with the chunk's state, in the same operation: a writer that set it before
    // is woken here; one that sets it later sees the chunk free.
    WakePageWaiters(word);
  }
  return page_index;
}

bool WaitForChunkFreedOnPage(const SharedMemoryLayout& layout, size_t page_index, uint32_t layout_word,
                             uint64_t timeout_ns) {
  if (page_index >= layout.page_count || GetPageLayout(layout_word) == 0 || timeout_ns == 0)
    return false;
  std::atomic<uint32_t>* word = layout.layout_word(page_index);
  const uint32_t flagged = layout_word | kPageWaiterBit;
  if (!(layout_word & kPageWaiterBit) &&
      !word->compare_exchange_strong(layout_word, flagged, std::memory_order_acq_rel))
    return true;  // changed meanwhile: look again
  // The futex wait compares the word with `flagged` inside the kernel: a chunk freed after the bit
  // was set either changed the word before (no wait) or wakes this wait.
  timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000),
                   static_cast<long>(timeout_ns % 1'000'000'000)};
  const long result = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, flagged, &timeout,
                              nullptr, 0);
  return result == 0 || errno != ETIMEDOUT;
}

}  // namespace tracing
