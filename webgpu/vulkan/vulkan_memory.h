// Device memory: one sub-allocator per Vulkan memory type, each carving resources out of large
// VkDeviceMemory blocks (sized from the memory type's heap) so that buffers and images do not each
// need an allocation of their own; requests too large for a block get a dedicated allocation.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_MEMORY_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_MEMORY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "webgpu/vulkan/vulkan_info.h"
#include "webgpu/vulkan/vulkan_procs.h"

namespace webgpu {

struct VulkanMemoryAllocation {
  static constexpr uint32_t kDedicated = 0xFFFFFFFF;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  uint32_t memory_type = 0;
  uint32_t block = kDedicated;  // the block index within the memory type, or kDedicated
  uint8_t* mapped = nullptr;    // the allocation's first byte when it was asked mapped
};

class VulkanMemorySubAllocator {
 public:
  static constexpr VkDeviceSize kMaxBlockSize = VkDeviceSize{64} << 20;
  static constexpr VkDeviceSize kMinBlockSize = VkDeviceSize{1} << 20;

  // Nothing is allocated until the first request.
  VulkanMemorySubAllocator(const VulkanProcedureTable* procs, VkDevice device, uint32_t memory_type,
                           VkDeviceSize heap_size, VkDeviceSize granularity);
  ~VulkanMemorySubAllocator();
  VulkanMemorySubAllocator(const VulkanMemorySubAllocator&) = delete;
  VulkanMemorySubAllocator& operator=(const VulkanMemorySubAllocator&) = delete;

  uint32_t memory_type() const { return memory_type_; }
  VkDeviceSize heap_size() const { return heap_size_; }
  // An eighth of the heap, between 1 and 64 MiB.
  VkDeviceSize block_size() const { return block_size_; }
  size_t block_count() const;

  VulkanResultOr<VulkanMemoryAllocation> Allocate(VkDeviceSize size, VkDeviceSize alignment, bool map);
  // A block left without allocations is freed. Freeing what this allocator did not hand out is a
  // programming error.
  void Free(const VulkanMemoryAllocation& allocation);

 private:
  struct Block {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::map<VkDeviceSize, VkDeviceSize> free;  // offset -> size, coalesced
    size_t live = 0;
    uint8_t* mapped = nullptr;
  };
  GpuErrorPtr AllocateMemory(VkDeviceSize size, VkDeviceMemory* out);
  GpuErrorPtr MapBlock(Block& block, VkDeviceSize size);

  const VulkanProcedureTable* procs_;
  VkDevice device_;
  uint32_t memory_type_;
  VkDeviceSize heap_size_;
  VkDeviceSize granularity_;
  VkDeviceSize block_size_;
  std::vector<std::unique_ptr<Block>> blocks_;  // a freed block leaves a null slot for reuse
};

// Memory for the device's resources, behind one lock; any thread.
class VulkanMemoryAllocator {
 public:
  // One sub-allocator per memory type, in memory-type order, each sized by its own heap.
  VulkanMemoryAllocator(const VulkanProcedureTable* procs, VkDevice device, const std::vector<VkMemoryType>& types,
                        const std::vector<VkMemoryHeap>& heaps, VkDeviceSize granularity);

  size_t sub_allocator_count() const { return sub_allocators_.size(); }
  const VulkanMemorySubAllocator& sub_allocator(uint32_t type) const { return *sub_allocators_[type]; }

  // The first memory type allowed by `type_bits` that has every `required` flag, preferring one
  // that also has the `preferred` flags; -1 when none has the required ones.
  int32_t FindMemoryType(uint32_t type_bits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const;
  // Memory for a resource with these requirements; mapped when the memory type is host-visible and
  // `map` is set. No memory type with the required flags is an OutOfMemory error.
  VulkanResultOr<VulkanMemoryAllocation> Allocate(const VkMemoryRequirements& requirements,
                                                  VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred,
                                                  bool map);
  void Free(const VulkanMemoryAllocation& allocation);

 private:
  std::mutex mutex_;
  std::vector<VkMemoryType> types_;
  std::vector<std::unique_ptr<VulkanMemorySubAllocator>> sub_allocators_;
};

inline constexpr int32_t kCheckVulkanAllocateMemory = 61;
inline constexpr int32_t kCheckVulkanMapMemory = 62;
inline constexpr int32_t kCheckVulkanMemoryType = 63;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_MEMORY_H_
