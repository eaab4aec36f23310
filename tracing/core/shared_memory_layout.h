// The format of the shared-memory region in which a producer hands trace data to the tracing hub:
// pages divided into chunks, a layout word per page with a 2-bit state for each chunk, and a
// preamble per chunk. Values are in the host's (little-endian) byte order.
//
// Layout word of a page (the first 32 bits of its 8-byte preamble):
//   bits 0-27   the state of chunk i in bits 2i and 2i+1 (at most 14 chunks)
//   bits 28-30  the page layout (0: not divided, 1-5: 1, 2, 4, 7 or 14 chunks)
//   bit 31      a writer waits for a chunk of the page to come free: whoever frees one clears the
//               bit and wakes it (the word is a futex, shared by the processes that map the region)
#ifndef BRONTILE_TRACING_CORE_SHARED_MEMORY_LAYOUT_H_
#define BRONTILE_TRACING_CORE_SHARED_MEMORY_LAYOUT_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tracing {

enum ChunkState : uint32_t {
  kChunkFree = 0,
  kChunkWriting = 1,
  kChunkReading = 2,
  kChunkReady = 3,
};

enum SharedMemoryMode : int {
  kSharedMemoryNormal = 0,
  kSharedMemoryEmulation = 1,
};

inline constexpr size_t kPagePreambleSize = 8;
inline constexpr size_t kChunkPreambleSize = 8;
inline constexpr uint32_t kMaxChunksPerPage = 14;
inline constexpr uint32_t kPageLayoutShift = 28;
inline constexpr uint32_t kPageLayoutMask = 7u << kPageLayoutShift;
inline constexpr uint32_t kChunkStatesMask = (1u << kPageLayoutShift) - 1;
inline constexpr uint32_t kPageWaiterBit = 1u << 31;
inline constexpr size_t kMinSharedPageSize = 4096;
inline constexpr size_t kMaxSharedPageSize = 65536;

// Chunks per page for layouts 0-7 (0: not divided or no such layout).
inline constexpr std::array<uint32_t, 8> kChunksPerLayout = {0, 1, 2, 4, 7, 14, 0, 0};

inline constexpr uint32_t GetChunkState(uint32_t layout_word, uint32_t chunk_index) {
  return (layout_word >> (2 * chunk_index)) & 3;
}
inline constexpr uint32_t GetPageLayout(uint32_t layout_word) {
  return (layout_word & kPageLayoutMask) >> kPageLayoutShift;
}
inline constexpr uint32_t GetChunksForLayoutWord(uint32_t layout_word) {
  return kChunksPerLayout[GetPageLayout(layout_word)];
}

// The first 8 bytes of every chunk.
struct ChunkPreamble {
  uint32_t chunk_id;     // numbered per writer
  uint16_t writer_id;    // 1-1023
  uint16_t packet_word;  // bits 0-9: packet fragments; bits 10-15: flags

  static constexpr uint16_t kPacketCountMask = 0x3ff;
  static constexpr uint16_t kMaxPacketCount = kPacketCountMask;
  // Flag bits (bits 10-15 of the packet word, shifted down).
  static constexpr uint8_t kFlagFirstPacketContinues = 1;  // the first fragment continues the
                                                           // previous chunk's last packet
  static constexpr uint8_t kFlagLastPacketContinues = 2;   // the last fragment goes on in the next
  static constexpr uint16_t kFlagAwaitingPatches = 4;      // lengths still to be patched
  static constexpr uint8_t kFlagPacketsLost = 8;  // the writer lost packets before this chunk

  uint16_t packet_count() const { return packet_word & kPacketCountMask; }
  uint8_t flags() const { return static_cast<uint8_t>(packet_word >> 10); }
  void set_packet_count(uint16_t count) { packet_word = MakePacketWord(count, flags()); }
  void set_flags(uint8_t flags) { packet_word = MakePacketWord(packet_count(), flags); }
  static uint16_t MakePacketWord(uint16_t packet_count, uint8_t flags) {
    return static_cast<uint16_t>((packet_count & kPacketCountMask) | ((flags & 0x3f) << 10));
  }
};
static_assert(sizeof(ChunkPreamble) == kChunkPreambleSize);

// The payload of a chunk is a sequence of packet fragments, each a 4-byte redundant varint length
// (written last, so that a patch can fill it in) followed by that many bytes. A packet is one
// fragment, or a fragment ending one chunk (flag 2) continued by the first fragments of the
// writer's next chunks (flag 1).
inline constexpr size_t kFragmentHeaderSize = 4;

struct SharedMemoryLayout {
  uint64_t start = 0;
  uint64_t size = 0;
  uint64_t page_size = 0;
  bool emulation = false;
  uint64_t page_count = 0;
  std::array<uint16_t, 8> chunk_sizes = {};

  uint8_t* page_begin(size_t page_index) const {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(start + page_index * page_size));
  }
  std::atomic<uint32_t>* layout_word(size_t page_index) const {
    return reinterpret_cast<std::atomic<uint32_t>*>(page_begin(page_index));
  }
};

// Fills and validates `layout`. A page size below 4096, above 65536 or not a multiple of 4096, a
// start not aligned to 4096, a size not a multiple of the page size, or a chunk size above 0xffff
// ends the process.
void InitSharedMemoryLayout(SharedMemoryLayout* layout, uint64_t start, uint64_t size,
                            uint64_t page_size, SharedMemoryMode mode);

// A chunk of the region; invalid when begin or size is 0.
struct ChunkView {
  uint8_t* begin = nullptr;
  uint32_t size = 0;
  uint32_t index = 0;

  bool is_valid() const { return begin != nullptr && size != 0; }
  ChunkPreamble* preamble() const { return reinterpret_cast<ChunkPreamble*>(begin); }
  uint8_t* payload() const { return begin + kChunkPreambleSize; }
  uint32_t payload_size() const { return size - static_cast<uint32_t>(kChunkPreambleSize); }
};

// Divides an undivided page (layout word 0) into the chunks of `page_layout` (1-5); false when the
// page is already divided or `page_layout` is not a dividing layout.
bool TryPartitionPage(const SharedMemoryLayout& layout, size_t page_index, uint32_t page_layout);
// Returns a divided page whose chunks are all free to the undivided state; false when a chunk is in
// use (the page is left alone then).
bool TryReleasePage(const SharedMemoryLayout& layout, size_t page_index);

// The chunk at `chunk_index` of a page whose layout word is `layout_word`, without touching its state;
// invalid when the page has no such chunk.
ChunkView GetChunkUnchecked(const SharedMemoryLayout& layout, size_t page_index,
                            uint32_t layout_word, uint32_t chunk_index);

// Takes a chunk: free -> writing, or ready -> reading. Invalid view when the chunk is not in the
// expected state (or the page has no such chunk); the state is changed atomically.
ChunkView TryAcquireChunk(const SharedMemoryLayout& layout, size_t page_index, uint32_t chunk_index,
                          ChunkState desired);

// Moves a chunk taken with TryAcquireChunk to `new_state` (kChunkReady or kChunkFree). Returns the
// page index of the chunk. Freeing a chunk of a page a writer waits on wakes the writer.
size_t ReleaseChunk(const SharedMemoryLayout& layout, const ChunkView& chunk, ChunkState new_state);

// Waits until a chunk of page `page_index` is freed, for at most `timeout_ns`, when the page's
// layout word is still `layout_word` (a divided page); returns at once when the word changed
// meanwhile. Any process mapping the region that frees one of the page's chunks wakes the wait.
// Returns false when the wait timed out; true when it was woken or the word had changed: time to
// look for a chunk again.
bool WaitForChunkFreedOnPage(const SharedMemoryLayout& layout, size_t page_index, uint32_t layout_word,
                             uint64_t timeout_ns);

}  // namespace tracing

#endif  // BRONTILE_TRACING_CORE_SHARED_MEMORY_LAYOUT_H_
