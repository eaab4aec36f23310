// Lock words of GPU resources the service may discard under memory pressure. The slot manager
// cuts transfer buffers into 4-byte slots, hands each out as a DiscardableHandle under a
// process-wide handle id, and recycles a slot once the service has written 0 into its word. The
// texture manager maps texture ids to those handle ids under a lock.
#ifndef BRONTILE_GPU_CLIENT_DISCARDABLE_SLOTS_H_
#define BRONTILE_GPU_CLIENT_DISCARDABLE_SLOTS_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "gpu/client/command_channel.h"
#include "gpu/client/transfer_buffer.h"

namespace gpu::client {

// No handle.
inline constexpr int32_t kNoDiscardableHandle = 0;

struct SlotAllocation {
  TransferBufferRef buffer;
  int32_t buffer_id = -1;
  uint64_t slots_per_allocation = 0;
  // Half-open [start, end) slot ranges, sorted by start, not overlapping.
  std::vector<std::pair<uint32_t, uint32_t>> free_slots;
};

// Single-threaded (DiscardableTextureManager serialises its use).
class DiscardableSlotManager {
 public:
  static constexpr uint32_t kSlotSize = 4;
  static constexpr uint32_t kMinAllocationSize = 2048;

  DiscardableSlotManager();
  DiscardableSlotManager(const DiscardableSlotManager&) = delete;
  DiscardableSlotManager& operator=(const DiscardableSlotManager&) = delete;

  // A new locked handle's id; kNoDiscardableHandle when no slot can be had.
  int32_t CreateHandle(GpuCommandChannel* channel);
  // Queues the handle's slot for reuse once the service has deleted its word; unknown ids are
  // ignored. Slots of queued handles go back when later creations look for room.
  void FreeHandle(int32_t handle_id);
  // A copy of the handle, or an empty one for unknown ids.
  DiscardableHandle GetHandle(int32_t handle_id) const;

  uint32_t allocation_size() const { return allocation_size_; }
  uint64_t slots_per_allocation() const { return slots_per_allocation_; }
  const std::vector<std::unique_ptr<SlotAllocation>>& allocations() const { return allocations_; }
  size_t pending_count() const { return pending_.size(); }
  size_t handle_count() const { return handles_.size(); }

 private:
  // A slot in *buffer, *byte_offset and *buffer_id; false when none can be had.
  bool FindSlot(GpuCommandChannel* channel, TransferBufferRef* buffer, uint32_t* byte_offset,
                int32_t* buffer_id);
  bool TakeSlotFromAllocations(TransferBufferRef* buffer, uint32_t* byte_offset,
                               int32_t* buffer_id);
  void ReturnSlot(GpuCommandChannel* channel, const DiscardableHandle& handle);

  const uint32_t allocation_size_;
  const uint32_t slot_size_ = kSlotSize;
  const uint64_t slots_per_allocation_;
  std::vector<std::unique_ptr<SlotAllocation>> allocations_;
  std::map<int32_t, DiscardableHandle> handles_;
  std::deque<DiscardableHandle> pending_;
};

// Lockable handles for one client's resources over a slot manager. The client locks a handle
// (the word counts up from 2) for every use; the service unlocks and, once unlocked, may delete
// it (writes 0).
class DiscardableHandlePool {
 public:
  // A new locked handle's pool id; kNoDiscardableHandle when no slot can be had.
  int32_t CreateHandle(GpuCommandChannel* channel) { return slots_.CreateHandle(channel); }
  // The handle, or an empty one for unknown ids.
  DiscardableHandle GetHandle(int32_t id) const { return slots_.GetHandle(id); }
  // Locks the handle once more; false when it is unknown or the service deleted it.
  bool LockHandle(int32_t id);
  // True for unknown ids and for handles the service deleted.
  bool IsHandleDeleted(int32_t id) const;
  void FreeHandle(int32_t id) { slots_.FreeHandle(id); }
  const DiscardableSlotManager& slots() const { return slots_; }

 private:
  DiscardableSlotManager slots_;
};

// Thread-safe.
class DiscardableTextureManager {
 public:
  // A handle for `texture_id` (replacing one it had); kNoDiscardableHandle when none can be had.
  int32_t InitializeTexture(GpuCommandChannel* channel, uint32_t texture_id);
  // Frees the texture's handle; unknown textures are ignored.
  void FreeTexture(uint32_t texture_id);
  std::optional<int32_t> HandleIdOf(uint32_t texture_id) const;
  DiscardableHandle GetHandleForTexture(uint32_t texture_id) const;

 private:
  mutable std::mutex lock_;
  std::map<uint32_t, int32_t> textures_;
  DiscardableSlotManager slots_;
};

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_DISCARDABLE_SLOTS_H_
