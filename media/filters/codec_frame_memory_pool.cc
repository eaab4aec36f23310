/*
 * Lends out reusable memory blocks and reports their sizes to memory dumps. An entry can be
 * claimed in two ways, by the `in_use` flag and by the `library_holds` count, and is lent again
 * only once both are clear. One lock guards the entries, while registration for dumps happens on
 * the first acquire, before that lock is taken.
 */
#include "media/filters/codec_frame_memory_pool.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "tracing/memory/process_dump.h"

namespace media {

namespace {

std::string PoolDumpName(const void* pool) {
  char name[64];
  std::snprintf(name, sizeof(name), "codec_frame_pool/0x%" PRIxPTR,
                reinterpret_cast<uintptr_t>(pool));
  return name;
}

}  // namespace

CodecFrameMemoryPool::CodecFrameMemoryPool(bool zero_initialize)
    : zero_initialize_(zero_initialize) {}

// The provider list calls OnMemoryDump() under its own lock, so the pool's lock is never held
// while registering or unregistering.
CodecFrameMemoryPool::~CodecFrameMemoryPool() {
  // A pool that never lent a buffer was never registered.
  if (registered_.load()) tracing::memory::GetMemoryDumpProviders().Unregister(this);
}

uint8_t* CodecFrameMemoryPool::AcquirePoolBuffer(uint64_t min_size, PoolBufferEntry** entry) {
  std::call_once(register_once_, [this] {
    tracing::memory::GetMemoryDumpProviders().Register(kDumpProviderName, this);
    registered_.store(true);
  });
  std::lock_guard<std::mutex> hold(lock_);

  // Takes the first free entry whatever its size. A free 100-byte entry is regrown for a 400-byte
  // request even if a free 500-byte one follows.
  auto found = std::find_if(entries_.begin(), entries_.end(), [](const auto& candidate) {
    return !candidate->in_use && candidate->library_holds < 1;
  });
  if (found == entries_.end()) {
    entries_.push_back(std::make_unique<PoolBufferEntry>());
    found = entries_.end() - 1;
  }
  // Entries are allocated separately, so this pointer stays valid when the vector grows.
  PoolBufferEntry* taken = found->get();
  taken->in_use = true;

  // A block that is large enough is reused with its old contents; zeroing applies to new blocks
  // only. Growing frees the old block first, so its contents are lost.
  if (taken->size < min_size) {
    taken->data.reset();
    taken->size = 0;
    uint8_t* block = nullptr;
    if (!fail_growth_ && min_size <= SIZE_MAX) {
      block = static_cast<uint8_t*>(zero_initialize_ ? std::calloc(1, min_size)
                                                     : std::malloc(min_size));
    }
    if (!block) {
      // The old block is already gone, so the entry is removed rather than left claimed and empty.
      // `*entry` is not written on this path.
      entries_.erase(found);
      return nullptr;
    }
    taken->data.reset(block);
    taken->size = min_size;
  }
  *entry = taken;
  return taken->data.get();
}

void CodecFrameMemoryPool::ReleasePoolBuffer(PoolBufferEntry* entry) {
  std::lock_guard<std::mutex> hold(lock_);
  // The memory stays in the pool, and the entry remains unavailable while the library holds it.
  entry->in_use = false;
}

void CodecFrameMemoryPool::HoldPoolBuffer(PoolBufferEntry* entry) {
  std::lock_guard<std::mutex> hold(lock_);
  ++entry->library_holds;
}

void CodecFrameMemoryPool::DropPoolBufferHold(PoolBufferEntry* entry) {
  std::lock_guard<std::mutex> hold(lock_);
  // A drop without a matching hold is ignored, so the count never goes below zero.
  if (entry->library_holds > 0) --entry->library_holds;
}

bool CodecFrameMemoryPool::OnMemoryDump(tracing::memory::ProcessDumpRecord* dump) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::string name = PoolDumpName(this);
  tracing::memory::AllocatorDumpRecord* total_dump = dump->CreateAllocatorDump(name);
  // Blocks come from malloc: the pool's memory is part of the allocator's.
  dump->AddOwnershipEdge(total_dump->guid, tracing::memory::ProcessLocalDumpGuid("malloc"));

  uint64_t total = 0;
  uint64_t in_use = 0;
  for (const auto& entry : entries_) {
    const uint64_t bytes = entry->size + entry->second_size;
    total += bytes;
    // A released entry that is still held counts as in use, matching the test for reuse in
    // AcquirePoolBuffer().
    if (entry->in_use || entry->library_holds > 0) in_use += bytes;
  }
  total_dump->AddScalar(tracing::memory::kEntrySize, tracing::memory::kUnitsBytes, total);
  dump->CreateAllocatorDump(name + "/in_use")
      ->AddScalar(tracing::memory::kEntrySize, tracing::memory::kUnitsBytes, in_use);
  return true;
}

}  // namespace media
