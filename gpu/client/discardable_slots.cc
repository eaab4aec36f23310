/*
 * Hands out 4-byte lock words cut from transfer buffers and takes them back once the service has
 * deleted them. Creation goes through FindSlot, which recycles queued handles, then sweeps the
 * live ones, and only then asks the channel for another buffer; freeing merely queues a handle, so
 * its slot comes back during a later creation. Each allocation keeps its room as sorted free
 * ranges that TakeSlotFromAllocations shrinks and ReturnSlot grows and merges. The texture manager
 * holds its mutex around both its id map and its slot manager, which has no lock of its own.
 */
#include "gpu/client/discardable_slots.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "base/logging.h"

namespace gpu::client {
namespace {

// The mapping granularity of the platform: the page size.
uint32_t AllocationGranularity() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<uint32_t>(page) : 4096;
}

// The counter is shared by the whole process, so separate managers draw different ids. It yields 1
// first, which keeps 0 free for kNoDiscardableHandle. Relaxed order is enough because only the
// number's uniqueness matters.
int32_t NextHandleId() {
  static std::atomic<int32_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// With 4096-byte pages an allocation is 4096 bytes and holds 4096 / 4 = 1024 slots.
DiscardableSlotManager::DiscardableSlotManager()
    : allocation_size_(std::max(AllocationGranularity(), kMinAllocationSize)),
      slots_per_allocation_(allocation_size_ / kSlotSize) {}

int32_t DiscardableSlotManager::CreateHandle(GpuCommandChannel* channel) {
  TransferBufferRef buffer;
  uint32_t byte_offset = 0;
  int32_t buffer_id = -1;
  if (!FindSlot(channel, &buffer, &byte_offset, &buffer_id)) return kNoDiscardableHandle;
  // The id is drawn only once a slot is found, so a failed creation leaves no map entry behind.
  const int32_t id = NextHandleId();
  handles_.emplace(id, DiscardableHandle(std::move(buffer), byte_offset, buffer_id));
  return id;
}

bool DiscardableSlotManager::FindSlot(GpuCommandChannel* channel, TransferBufferRef* buffer,
                                      uint32_t* byte_offset, int32_t* buffer_id) {
  // Only the front is tested, so a queued handle the service has not deleted yet holds back those
  // behind it. ReturnSlot gets a reference into the queue, so the pop has to follow it.
  while (!pending_.empty() && DiscardableHandleCanBeReused(pending_.front())) {
    ReturnSlot(channel, pending_.front());
    pending_.pop_front();
  }
  if (TakeSlotFromAllocations(buffer, byte_offset, buffer_id)) return true;

  // Handles the service deleted while the client still held them.
  bool returned = false;
  for (auto it = handles_.begin(); it != handles_.end();) {
    if (!DiscardableHandleCanBeReused(it->second)) {
      ++it;
      continue;
    }
    ReturnSlot(channel, it->second);
    // The erased id is unknown from now on: GetHandle answers it with an empty handle and
    // IsHandleDeleted with true.
    it = handles_.erase(it);
    returned = true;
  }
  if (returned && TakeSlotFromAllocations(buffer, byte_offset, buffer_id)) return true;

  int32_t id = -1;
  TransferBufferRef made = channel->CreateTransferBuffer(allocation_size_, &id, 0, 0);
  if (id < 0 || !made || made.size() < allocation_size_) return false;
  auto allocation = std::make_unique<SlotAllocation>();
  allocation->buffer = std::move(made);
  allocation->buffer_id = id;
  allocation->slots_per_allocation = slots_per_allocation_;
  // The buffer starts as one free range, [0, 1024) for 4096 bytes, so the take below finds a slot.
  allocation->free_slots.emplace_back(0, static_cast<uint32_t>(slots_per_allocation_));
  allocations_.push_back(std::move(allocation));
  return TakeSlotFromAllocations(buffer, byte_offset, buffer_id);
}

// Takes the lowest free slot of the first allocation that has one. [5, 9) gives slot 5 at byte
// offset 20 and becomes [6, 9); [5, 6) is used up and erased, so no empty range stays in the list.
bool DiscardableSlotManager::TakeSlotFromAllocations(TransferBufferRef* buffer,
                                                     uint32_t* byte_offset, int32_t* buffer_id) {
  for (const auto& allocation : allocations_) {
    if (allocation->free_slots.empty()) continue;
    auto& first = allocation->free_slots.front();
    const uint32_t slot = first.first;
    if (slot + 1 == first.second) {
      allocation->free_slots.erase(allocation->free_slots.begin());
    } else {
      first.first = slot + 1;
    }
    const uint64_t offset = uint64_t{slot} * slot_size_;
    CHECK_LE(offset, std::numeric_limits<uint32_t>::max());
    *buffer = allocation->buffer;
    *byte_offset = static_cast<uint32_t>(offset);
    *buffer_id = allocation->buffer_id;
    return true;
  }
  return false;
}

// Puts the slot back so that the ranges stay sorted and no two of them touch. With [0, 3) and [4,
// 1024) free, returning slot 3 joins both into [0, 1024).
void DiscardableSlotManager::ReturnSlot(GpuCommandChannel* channel,
                                        const DiscardableHandle& handle) {
  auto owner = std::find_if(allocations_.begin(), allocations_.end(), [&](const auto& allocation) {
    return allocation->buffer_id == handle.buffer_id();
  });
  if (owner == allocations_.end()) {
    base::ReportNotReached();
    return;
  }
  SlotAllocation& allocation = **owner;
  auto& ranges = allocation.free_slots;
  const uint32_t slot = handle.byte_offset() / slot_size_;
  // The first range that starts after the slot.
  auto next = std::upper_bound(ranges.begin(), ranges.end(), slot,
                               [](uint32_t value, const auto& range) { return value < range.first; });
  // The range before `next` is the last one that starts at or below the slot, hence the only one
  // that could contain it.
  if (next != ranges.begin() && std::prev(next)->second > slot) {
    // Already free: a slot given back twice changes nothing.
    base::ReportNotReached();
    return;
  }
  const bool joins_previous = next != ranges.begin() && std::prev(next)->second == slot;
  const bool joins_next = next != ranges.end() && next->first == slot + 1;
  if (joins_previous && joins_next) {
    std::prev(next)->second = next->second;
    ranges.erase(next);
  } else if (joins_previous) {
    std::prev(next)->second = slot + 1;
  } else if (joins_next) {
    next->first = slot;
  } else {
    ranges.insert(next, {slot, slot + 1});
  }
  // As touching ranges are merged, a wholly free allocation is exactly one range over all its
  // slots. The erase destroys what `allocation` and `ranges` refer to, so neither may be used
  // after it.
  if (ranges.size() == 1 && ranges[0].first == 0 &&
      ranges[0].second == allocation.slots_per_allocation) {
    channel->DestroyTransferBuffer(allocation.buffer_id);
    allocations_.erase(owner);
  }
}

void DiscardableSlotManager::FreeHandle(int32_t handle_id) {
  auto it = handles_.find(handle_id);
  if (it == handles_.end()) return;
  // The slot stays taken until FindSlot recycles it, though the id is unknown as soon as the entry
  // is erased.
  pending_.push_back(std::move(it->second));
  handles_.erase(it);
}

DiscardableHandle DiscardableSlotManager::GetHandle(int32_t handle_id) const {
  auto it = handles_.find(handle_id);
  return it == handles_.end() ? DiscardableHandle() : it->second;
}

int32_t DiscardableTextureManager::InitializeTexture(GpuCommandChannel* channel,
                                                     uint32_t texture_id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = textures_.find(texture_id);
  // The earlier handle goes first, so if the creation below fails the texture has no entry rather
  // than an outdated id.
  if (it != textures_.end()) {
    slots_.FreeHandle(it->second);
    textures_.erase(it);
  }
  const int32_t handle_id = slots_.CreateHandle(channel);
  if (handle_id != kNoDiscardableHandle) textures_[texture_id] = handle_id;
  return handle_id;
}

void DiscardableTextureManager::FreeTexture(uint32_t texture_id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = textures_.find(texture_id);
  if (it == textures_.end()) return;
  slots_.FreeHandle(it->second);
  textures_.erase(it);
}

std::optional<int32_t> DiscardableTextureManager::HandleIdOf(uint32_t texture_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = textures_.find(texture_id);
  if (it == textures_.end()) return std::nullopt;
  return it->second;
}

// May be empty even for a texture that still has an id: FindSlot drops handles the service
// deleted, while textures_ keeps their ids.
DiscardableHandle DiscardableTextureManager::GetHandleForTexture(uint32_t texture_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = textures_.find(texture_id);
  return it == textures_.end() ? DiscardableHandle() : slots_.GetHandle(it->second);
}

bool DiscardableHandlePool::LockHandle(int32_t id) {
  const DiscardableHandle handle = slots_.GetHandle(id);
  if (!handle.IsValid()) return false;
  auto* word = reinterpret_cast<int32_t*>(handle.buffer().memory() + handle.byte_offset());
  int32_t value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  // A failed exchange reloads `value`, so each retry tests for deletion again. If the service
  // writes 0 after the load, the exchange fails and the lock is refused instead of reviving the
  // word; a word of 2 otherwise becomes 3.
  do {
    if (value <= 0) return false;
  } while (!__atomic_compare_exchange_n(word, &value, value + 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  return true;
}

bool DiscardableHandlePool::IsHandleDeleted(int32_t id) const {
  const DiscardableHandle handle = slots_.GetHandle(id);
  return !handle.IsValid() || DiscardableHandleCanBeReused(handle);
}

}  // namespace gpu::client
