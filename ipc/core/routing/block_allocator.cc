/*
 * Hands out fixed-size blocks of shared memory from free lists kept in that memory. A pool checks
 * and registers a mapped buffer, then adds its areas to one set per block size; a request picks
 * the set for its size, and the set tries its areas in turn. Mutexes guard the pool's and sets'
 * own maps and lists, while blocks move by compare-and-swap on an area's header word. Adding an
 * area does not initialize it, so that has to happen before blocks are taken from it.
 */
#include "ipc/core/routing/block_allocator.h"

#include <bit>
#include <cstring>

#include "base/logging.h"

namespace ipc::routing {

FixedBlockAllocator::FixedBlockAllocator(uint8_t* base, uint64_t size, uint32_t block_size)
    : base_(base), size_(size), block_size_(block_size) {
  // A zero block size describes no blocks; AddBuffer refuses such an area.
  const uint64_t blocks = block_size ? size / block_size : 0;
  // The bound keeps every block index within the 16-bit head field. Bytes after the last whole
  // block never become a block: size 1000 with blocks of 256 gives 3.
  CHECK_LT(blocks, 32768u) << "at most 32767 blocks per area";
  num_blocks_ = static_cast<uint16_t>(blocks);
}

std::atomic<uint32_t>& FixedBlockAllocator::Word(uint32_t index) const {
  static_assert(sizeof(std::atomic<uint32_t>) == 4);
  return *reinterpret_cast<std::atomic<uint32_t>*>(base_ + uint64_t{index} * block_size_);
}

void FixedBlockAllocator::InitializeRegion() const {
  CHECK_GT(num_blocks_, 0) << "an area without blocks";
  const uint64_t last = uint64_t{num_blocks_ - 1u} * block_size_;
  CHECK_LT(last, size_);
  std::memset(base_, 0, size_);
  // With 4 blocks of 256 bytes the word lands at offset 768 as 0xFFFC0000: head 0, tag 65532.
  // Running this on an area in use would put blocks already given out back on the free list.
  const uint32_t value = ((65536u - num_blocks_) % 65536u) * 65536u;
  std::memcpy(base_ + last, &value, sizeof(value));
}

uint8_t* FixedBlockAllocator::Allocate() const {
  if (num_blocks_ < 2 || block_size_ < 4) return nullptr;
  const uint32_t end = num_blocks_ - 1u;  // the header block
  std::atomic<uint32_t>& header = Word(end);
  uint32_t observed = header.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t head = observed & 0xffff;
    // A head equal to end marks an exhausted list. A larger one is no block index, and stopping
    // here keeps Word from reading outside the data blocks.
    if (head >= end) return nullptr;
    const int32_t delta = static_cast<int32_t>(Word(head).load(std::memory_order_acquire));
    // A fresh block 0 holds 0, so next is 1. The sum is 64-bit so that no distance found in the
    // word can overflow it.
    const int64_t next = int64_t{head} + 1 + delta;
    if (next < 0 || next > end) {
      // Either a racing allocation reused the block or the word is corrupt; retry only if the
      // header moved meanwhile.
      const uint32_t now = header.load(std::memory_order_acquire);
      if (now == observed) return nullptr;
      observed = now;
      continue;
    }
    // The new tag makes a swap fail if the same head was taken and freed again meanwhile, unless
    // the 16-bit tag has gone all the way round; otherwise a stale next could be installed. A
    // failed swap reloads observed.
    const uint32_t tag = (observed >> 16) + 1;
    const uint32_t desired = (tag << 16) | static_cast<uint32_t>(next);
    if (header.compare_exchange_weak(observed, desired, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return base_ + uint64_t{head} * block_size_;
    }
  }
}

bool FixedBlockAllocator::Free(uint8_t* block) const {
  if (!Contains(block) || num_blocks_ < 2 || block_size_ < 4) return false;
  const uint64_t offset = static_cast<uint64_t>(block - base_);
  if (offset % block_size_ != 0) return false;
  const uint32_t index = static_cast<uint32_t>(offset / block_size_);
  const uint32_t end = num_blocks_ - 1u;
  // Refuses the header block, whose first word is the list head itself.
  if (index >= end) return false;
  std::atomic<uint32_t>& header = Word(end);
  uint32_t observed = header.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t head = observed & 0xffff;
    // Written before the swap that publishes the block, and again each round because head may have
    // moved. With head 2, freeing block 0 stores 1, and Allocate later computes 0 + 1 + 1 = 2;
    // with head 0, freeing block 2 stores -3, which leads back to 0.
    Word(index).store(static_cast<uint32_t>(int32_t(head) - int32_t(index) - 1),
                      std::memory_order_release);
    const uint32_t tag = (observed >> 16) + 1;
    if (header.compare_exchange_weak(observed, (tag << 16) | index, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return true;
    }
  }
}

bool FixedBlockAllocatorSet::Add(uint64_t buffer_id, BufferSpan buffer,
                                 const FixedBlockAllocator& allocator) {
  std::lock_guard guard(lock_);
  Entry& entry = entries_.emplace_back();
  entry.buffer_id = buffer_id;
  entry.buffer = buffer;
  entry.allocator = allocator;
  // The header block does not count: 4 blocks of 256 bytes add 768.
  const uint64_t added = uint64_t{allocator.num_blocks() ? allocator.num_blocks() - 1u : 0u} *
                         allocator.block_size();
  capacity_ += added;
  // Duplicates are found before the entry is linked, so it can be popped while no reader without
  // the lock can reach it.
  if (!by_buffer_.emplace(buffer_id, &entry).second) {
    capacity_ -= added;
    entries_.pop_back();
    return false;
  }
  // The release store publishes a filled entry to Allocate, which walks the chain without lock_. A
  // std::list never moves its elements, so links and returned entry pointers stay good as it
  // grows.
  if (entries_.size() == 1) {
    first_.store(&entry, std::memory_order_release);
  } else {
    std::prev(entries_.end(), 2)->next.store(&entry, std::memory_order_release);
  }
  return true;
}

std::pair<const FixedBlockAllocatorSet::Entry*, uint8_t*> FixedBlockAllocatorSet::Allocate()
    const {
  for (const Entry* entry = first_.load(std::memory_order_acquire); entry;
       entry = entry->next.load(std::memory_order_acquire)) {
    if (uint8_t* block = entry->allocator.Allocate()) return {entry, block};
  }
  return {nullptr, nullptr};
}

const FixedBlockAllocatorSet::Entry* FixedBlockAllocatorSet::Find(uint64_t buffer_id) const {
  std::lock_guard guard(lock_);
  auto it = by_buffer_.find(buffer_id);
  return it == by_buffer_.end() ? nullptr : it->second;
}

uint64_t FixedBlockAllocatorSet::capacity() const {
  std::lock_guard guard(lock_);
  return capacity_;
}

SharedBufferPool::SharedBufferPool() = default;
SharedBufferPool::~SharedBufferPool() = default;

bool SharedBufferPool::AddBuffer(uint64_t buffer_id, RegionMapping mapping,
                                 const std::vector<FixedBlockAllocator>& allocators) {
  CHECK_GT(mapping.size(), 0u) << "a buffer of size 0";
  const uint8_t* begin = mapping.bytes();
  const uint8_t* end = begin + mapping.size();
  for (size_t i = 0; i < allocators.size(); ++i) {
    const FixedBlockAllocator& a = allocators[i];
    CHECK_GT(a.size(), 0u) << "a block area of size 0";
    // Comparing the size with the room left, rather than adding it to the base, avoids overflow
    // for huge sizes.
    if (a.base() < begin || a.base() > end || a.size() > static_cast<uint64_t>(end - a.base())) {
      return false;
    }
    if (a.block_size() == 0 || !std::has_single_bit(a.block_size())) return false;
    // A set keeps one entry per buffer id, so two areas of one block size in a buffer would
    // collide there.
    for (size_t j = 0; j < i; ++j) {
      if (allocators[j].block_size() == a.block_size()) return false;
    }
  }
  const BufferSpan span{mapping.bytes(), mapping.size()};
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard guard(lock_);
    if (!buffers_.emplace(buffer_id, std::move(mapping)).second) return false;
    if (auto it = waiters_.find(buffer_id); it != waiters_.end()) {
      waiters = std::move(it->second);
      waiters_.erase(it);
    }
    for (const FixedBlockAllocator& a : allocators) {
      std::unique_ptr<FixedBlockAllocatorSet>& set = allocators_[a.block_size()];
      if (!set) set = std::make_unique<FixedBlockAllocatorSet>();
      set->Add(buffer_id, span, a);
    }
  }
  // Runs after the lock is released, so a waiter may call the pool again, and after the areas are
  // added, so it can allocate from them.
  for (auto& waiter : waiters) waiter();
  return true;
}

void SharedBufferPool::WaitForBuffer(uint64_t buffer_id, std::function<void()> callback) {
  {
    std::lock_guard guard(lock_);
    // Checking and queueing under the lock that AddBuffer inserts under means no arrival is missed
    // in between. If the buffer is already present, the callback runs at once on the calling
    // thread.
    if (!buffers_.contains(buffer_id)) {
      waiters_[buffer_id].push_back(std::move(callback));
      return;
    }
  }
  callback();
}

void SharedBufferPool::DropWaiters() {
  std::unordered_map<uint64_t, std::vector<std::function<void()>>> waiters;
  std::lock_guard guard(lock_);
  waiters.swap(waiters_);
  // Destroyed after the lock is released (declared first).
}

SharedBufferPool::Block SharedBufferPool::AllocateBlock(uint32_t block_size) {
  FixedBlockAllocatorSet* set = nullptr;
  {
    std::lock_guard guard(lock_);
    auto it = allocators_.find(block_size);
    if (it == allocators_.end()) return {};
    set = it->second.get();  // sets live as long as the pool
  }
  auto [entry, block] = set->Allocate();
  if (!block) return {};
  // The offset counts from the start of the buffer, not of the area: block 2 of a 256-byte area
  // that begins at 1024 gives 1536.
  return {entry->buffer_id, static_cast<uint32_t>(block - entry->buffer.address), block};
}

bool SharedBufferPool::FreeBlock(uint64_t buffer_id, uint32_t offset) {
  std::vector<FixedBlockAllocatorSet*> sets;
  {
    std::lock_guard guard(lock_);
    for (auto& [size, set] : allocators_) sets.push_back(set.get());
  }
  // A buffer can have areas in several sets, so the search goes on until one contains the address.
  for (FixedBlockAllocatorSet* set : sets) {
    const FixedBlockAllocatorSet::Entry* entry = set->Find(buffer_id);
    if (!entry || offset >= entry->buffer.size) continue;
    uint8_t* address = entry->buffer.address + offset;
    if (entry->allocator.Contains(address)) return entry->allocator.Free(address);
  }
  return false;
}

BufferSpan SharedBufferPool::GetBuffer(uint64_t buffer_id) {
  std::lock_guard guard(lock_);
  auto it = buffers_.find(buffer_id);
  if (it == buffers_.end()) return {};
  return {it->second.bytes(), it->second.size()};
}

uint64_t SharedBufferPool::GetCapacity(uint32_t block_size) {
  std::lock_guard guard(lock_);
  auto it = allocators_.find(block_size);
  return it == allocators_.end() ? 0 : it->second->capacity();
}

}  // namespace ipc::routing
