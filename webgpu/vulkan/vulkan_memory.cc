/*
 * Serves memory requests by first fit and merges neighbouring free ranges when memory comes back.
 * A request first picks a memory type, then goes to that type's sub-allocator, which searches its
 * existing blocks, adds a block when none has room, or bypasses blocks for large sizes. The
 * returned record carries the memory type and block index that freeing uses to find its way back,
 * so it must be returned unchanged. Sub-allocators do no locking themselves; the outer allocator's
 * mutex guards their block lists and free maps while allocating and freeing.
 */
#include "webgpu/vulkan/vulkan_memory.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/logging.h"

namespace webgpu {
namespace {

// Rounds up to a multiple by division, so the alignment must be nonzero but need not be a power of
// two: 5000 with 4096 gives 8192.
VkDeviceSize AlignUp(VkDeviceSize value, VkDeviceSize alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// A zero granularity becomes 1 because sizes are later divided by it. A 256 MiB heap gives 32 MiB
// blocks, while a 4 GiB heap would give 512 MiB and is held to 64 MiB.
VulkanMemorySubAllocator::VulkanMemorySubAllocator(const VulkanProcedureTable* procs, VkDevice device,
                                                   uint32_t memory_type, VkDeviceSize heap_size,
                                                   VkDeviceSize granularity)
    : procs_(procs),
      device_(device),
      memory_type_(memory_type),
      heap_size_(heap_size),
      granularity_(std::max<VkDeviceSize>(granularity, 1)),
      block_size_(std::clamp<VkDeviceSize>(heap_size / 8, kMinBlockSize, kMaxBlockSize)) {}

// Releases the remaining blocks even if allocations in them are live. Dedicated allocations are
// not tracked here, so each must already have gone through Free.
VulkanMemorySubAllocator::~VulkanMemorySubAllocator() {
  for (auto& block : blocks_)
    if (block) procs_->vkFreeMemory(device_, block->memory, nullptr);
}

size_t VulkanMemorySubAllocator::block_count() const {
  return static_cast<size_t>(std::count_if(blocks_.begin(), blocks_.end(), [](const auto& b) { return b != nullptr; }));
}

GpuErrorPtr VulkanMemorySubAllocator::AllocateMemory(VkDeviceSize size, VkDeviceMemory* out) {
  VkMemoryAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  info.allocationSize = size;
  info.memoryTypeIndex = memory_type_;
  *out = VK_NULL_HANDLE;
  if (GpuErrorPtr error =
          CheckVulkanResultOrOutOfMemory(procs_->vkAllocateMemory(device_, &info, nullptr, out), "vkAllocateMemory"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanAllocateMemory);
  return nullptr;
}

// Vulkan forbids mapping memory that is already mapped, so a block is mapped whole on first need
// and the pointer is shared by its later mapped allocations. The mapping lasts until the block's
// memory is freed.
GpuErrorPtr VulkanMemorySubAllocator::MapBlock(Block& block, VkDeviceSize size) {
  if (block.mapped) return nullptr;
  void* data = nullptr;
  if (GpuErrorPtr error =
          CheckVulkanResultOrOutOfMemory(procs_->vkMapMemory(device_, block.memory, 0, size, 0, &data), "vkMapMemory"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanMapMemory);
  block.mapped = static_cast<uint8_t*>(data);
  return nullptr;
}

VulkanResultOr<VulkanMemoryAllocation> VulkanMemorySubAllocator::Allocate(VkDeviceSize size, VkDeviceSize alignment,
                                                                          bool map) {
  VulkanResultOr<VulkanMemoryAllocation> out;
  // Vulkan alignments are powers of two, so the largest of them satisfies the others too.
  const VkDeviceSize align = std::max({alignment, granularity_, VkDeviceSize{1}});
  // Sizes are whole multiples of the granularity, as offsets are, so two allocations never share
  // one granule. A zero-byte request still takes one.
  size = AlignUp(std::max<VkDeviceSize>(size, 1), granularity_);
  out.value.memory_type = memory_type_;
  out.value.size = size;

  // With 64 MiB blocks, anything above 32 MiB gets its own memory. The block index keeps its
  // dedicated default, which is how Free recognises it, and the offset stays 0.
  if (size > block_size_ / 2) {
    if ((out.error = AllocateMemory(size, &out.value.memory))) return out;
    if (map) {
      void* data = nullptr;
      if ((out.error = CheckVulkanResultOrOutOfMemory(
               procs_->vkMapMemory(device_, out.value.memory, 0, VK_WHOLE_SIZE, 0, &data), "vkMapMemory"))) {
        procs_->vkFreeMemory(device_, out.value.memory, nullptr);
        out.value = {};
        out.error = GPU_PASS_ERROR(std::move(out.error), kCheckVulkanMapMemory);
        return out;
      }
      out.value.mapped = static_cast<uint8_t*>(data);
    }
    return out;
  }

  // Takes the first free range that still fits once its start is aligned. With granularity 1024,
  // alignment 4096 and 1500 bytes asked (rounded to 2048), a free range from 1024 to 16384 yields
  // offset 4096, leaving 1024 to 4096 and 6144 to 16384 free.
  auto take = [&](uint32_t index) -> bool {
    Block& block = *blocks_[index];
    for (auto it = block.free.begin(); it != block.free.end(); ++it) {
      const VkDeviceSize start = it->first, end = it->first + it->second;
      const VkDeviceSize offset = AlignUp(start, align);
      if (offset + size > end) continue;
      block.free.erase(it);
      if (offset > start) block.free.emplace(start, offset - start);
      if (offset + size < end) block.free.emplace(offset + size, end - offset - size);
      ++block.live;
      out.value.memory = block.memory;
      out.value.offset = offset;
      out.value.block = index;
      return true;
    }
    return false;
  };

  bool found = false;
  for (uint32_t i = 0; i < blocks_.size() && !found; ++i)
    if (blocks_[i]) found = take(i);
  if (!found) {
    auto block = std::make_unique<Block>();
    if ((out.error = AllocateMemory(block_size_, &block->memory))) return out;
    block->free.emplace(0, block_size_);
    // Reuses the first null slot before growing the list, since the indices held by live
    // allocations must not shift.
    uint32_t index = 0;
    while (index < blocks_.size() && blocks_[index]) ++index;
    if (index == blocks_.size()) blocks_.emplace_back();
    blocks_[index] = std::move(block);
    // Cannot fail: the size is at most half a block, and offset 0 of an empty block meets any
    // alignment.
    found = take(index);
    CHECK(found);
  }
  if (map) {
    Block& block = *blocks_[out.value.block];
    if (GpuErrorPtr error = MapBlock(block, block_size_)) {
      // Gives the range back before the record is cleared; if the block was created for this
      // request, this also frees the block.
      Free(out.value);
      out.value = {};
      out.error = std::move(error);
      return out;
    }
    out.value.mapped = block.mapped + out.value.offset;
  }
  return out;
}

void VulkanMemorySubAllocator::Free(const VulkanMemoryAllocation& allocation) {
  if (allocation.memory == VK_NULL_HANDLE) return;
  if (allocation.block == VulkanMemoryAllocation::kDedicated) {
    procs_->vkFreeMemory(device_, allocation.memory, nullptr);
    return;
  }
  CHECK(allocation.block < blocks_.size() && blocks_[allocation.block] &&
        blocks_[allocation.block]->memory == allocation.memory);
  Block& block = *blocks_[allocation.block];
  VkDeviceSize start = allocation.offset, end = allocation.offset + allocation.size;
  // Finds the first free range at or after the returned one. Given free ranges 0 to 1024 and 3072
  // to 4096, returning 1024 to 3072 absorbs the later range, then the earlier, leaving a single
  // range 0 to 4096.
  auto next = block.free.lower_bound(start);
  if (next != block.free.end() && next->first == end) {
    end = next->first + next->second;
    next = block.free.erase(next);
  }
  if (next != block.free.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == start) {
      start = previous->first;
      block.free.erase(previous);
    }
  }
  block.free.emplace(start, end - start);
  CHECK(block.live > 0);
  if (--block.live == 0) {
    // Freeing the memory also ends its mapping. Only the slot is emptied, so the indices of other
    // blocks stay valid.
    procs_->vkFreeMemory(device_, block.memory, nullptr);
    blocks_[allocation.block].reset();
  }
}

VulkanMemoryAllocator::VulkanMemoryAllocator(const VulkanProcedureTable* procs, VkDevice device,
                                             const std::vector<VkMemoryType>& types,
                                             const std::vector<VkMemoryHeap>& heaps, VkDeviceSize granularity)
    : types_(types) {
  sub_allocators_.reserve(types.size());
  for (uint32_t i = 0; i < types.size(); ++i)
    sub_allocators_.push_back(
        std::make_unique<VulkanMemorySubAllocator>(procs, device, i, heaps[types[i].heapIndex].size, granularity));
}

int32_t VulkanMemoryAllocator::FindMemoryType(uint32_t type_bits, VkMemoryPropertyFlags required,
                                              VkMemoryPropertyFlags preferred) const {
  int32_t fallback = -1;
  // The mask has 32 bits, and shifting by 32 or more would be undefined.
  for (uint32_t i = 0; i < types_.size() && i < 32; ++i) {
    if (!(type_bits & (1u << i))) continue;
    const VkMemoryPropertyFlags flags = types_[i].propertyFlags;
    if ((flags & required) != required) continue;
    // A full match returns at once; otherwise the first type with the required flags is
    // remembered. With no preferred flags, the first type with the required ones wins.
    if ((flags & preferred) == preferred) return static_cast<int32_t>(i);
    if (fallback < 0) fallback = static_cast<int32_t>(i);
  }
  return fallback;
}

VulkanResultOr<VulkanMemoryAllocation> VulkanMemoryAllocator::Allocate(const VkMemoryRequirements& requirements,
                                                                       VkMemoryPropertyFlags required,
                                                                       VkMemoryPropertyFlags preferred, bool map) {
  std::lock_guard lock(mutex_);
  int32_t type = FindMemoryType(requirements.memoryTypeBits, required, preferred);
  if (type < 0) {
    VulkanResultOr<VulkanMemoryAllocation> out;
    out.error = GPU_ERROR(GpuErrorKind::OutOfMemory, "No Vulkan memory type offers the memory this resource needs.",
                          kCheckVulkanMemoryType);
    return out;
  }
  // Vulkan allows mapping only host-visible memory. For other types the request still succeeds,
  // with a null mapped pointer, so callers must check it.
  map = map && (types_[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
  return sub_allocators_[type]->Allocate(requirements.size, requirements.alignment, map);
}

void VulkanMemoryAllocator::Free(const VulkanMemoryAllocation& allocation) {
  // An empty record is ignored before its memory type is used as an index.
  if (allocation.memory == VK_NULL_HANDLE) return;
  std::lock_guard lock(mutex_);
  sub_allocators_[allocation.memory_type]->Free(allocation);
}

}  // namespace webgpu
