// Descriptor sets of one bind group layout, allocated a pool at a time: each pool holds a fixed
// number of sets of this layout, all allocated when the pool is made, so that handing a set out and
// taking it back are index operations. A returned set waits for the serial of the work that may
// still use it.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_DESCRIPTOR_ALLOCATOR_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_DESCRIPTOR_ALLOCATOR_H_

#include <cstdint>
#include <map>
#include <vector>

#include "base/logging.h"
#include "webgpu/core/object_base.h"
#include "webgpu/core/serial_tasks.h"
#include "webgpu/vulkan/vulkan_info.h"
#include "webgpu/vulkan/vulkan_procs.h"

namespace webgpu {

class VulkanDevice;

struct DescriptorPoolRecord {
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::vector<VkDescriptorSet> sets;  // one per set index
  std::vector<uint16_t> free;         // free set indices, last in first out
};

struct DescriptorSetSlot {
  uint32_t pool;
  uint16_t set;
};
static_assert(sizeof(DescriptorSetSlot) == 8);

struct AllocatedDescriptorSet {
  VkDescriptorSet set = VK_NULL_HANDLE;
  uint32_t pool = 0;
  uint16_t index = 0;
};

class LayoutDescriptorAllocator : public GpuObjectBase {
 public:
  // The descriptor budget of one pool; a layout of more descriptors still gets one set per pool.
  static constexpr uint32_t kDescriptorsPerPool = 512;

  // `counts`: the number of descriptors of each type in the layout (consumed).
  LayoutDescriptorAllocator(VulkanDevice* device, VkDescriptorSetLayout layout,
                            std::map<VkDescriptorType, uint32_t> counts);

  uint16_t sets_per_pool() const { return sets_per_pool_; }
  const std::vector<VkDescriptorPoolSize>& pool_sizes() const { return pool_sizes_; }
  const std::vector<DescriptorPoolRecord>& pools() const { return pools_; }
  const std::vector<uint32_t>& available_pools() const { return available_; }
  size_t pending_return_count() const;

  // Handing out and returning are the hot path and stay inline; only a new pool calls out.
  VulkanResultOr<AllocatedDescriptorSet> Allocate() {
    VulkanResultOr<AllocatedDescriptorSet> out;
    if (available_.empty() && (out.error = AddPool())) return out;
    const uint32_t pool_index = available_.back();
    DescriptorPoolRecord& pool = pools_[pool_index];
    const uint16_t set_index = pool.free.back();
    pool.free.pop_back();
    if (pool.free.empty()) available_.pop_back();
    out.value = {pool.sets[set_index], pool_index, set_index};
    return out;
  }
  // The set is reusable once `serial` (the serial of the work being recorded) has completed.
  void Return(const AllocatedDescriptorSet& set, uint64_t serial) {
    CHECK(set.pool < pools_.size() && set.index < sets_per_pool_);
    auto& groups = pending_.groups;
    if (groups.empty() || groups.back().serial < serial) StartReturnGroup(serial);
    groups.back().items.push_back(DescriptorSetSlot{set.pool, set.index});
  }
  void FinishReturns(uint64_t completed);

 protected:
  // The pools go to the device's deferred destruction under the serial of the current work.
  ~LayoutDescriptorAllocator() override;

 private:
  GpuErrorPtr CreatePool();
  // CreatePool with this level's backtrace entry.
  GpuErrorPtr AddPool();
  // A new group of returns (EnqueueForSerial's rule), on the storage of a finished group if any.
  void StartReturnGroup(uint64_t serial);

  VulkanDevice* vulkan_device_;
  VkDescriptorSetLayout layout_;
  std::vector<VkDescriptorPoolSize> pool_sizes_;
  uint16_t sets_per_pool_ = 0;
  std::vector<uint32_t> available_;
  std::vector<DescriptorPoolRecord> pools_;
  SerialBucketQueue<DescriptorSetSlot> pending_;
  std::vector<std::vector<DescriptorSetSlot>> spare_groups_;  // emptied groups' storage
};

inline VulkanResultOr<AllocatedDescriptorSet> AllocateDescriptorSet(LayoutDescriptorAllocator& allocator) {
  return allocator.Allocate();
}
inline void FinishDescriptorSetReturns(LayoutDescriptorAllocator& allocator, uint64_t completed) {
  allocator.FinishReturns(completed);
}

// The pool shape of a layout: sets per pool and the pool sizes (counts multiplied by it).
void ComputeDescriptorPoolShape(const std::map<VkDescriptorType, uint32_t>& counts,
                                std::vector<VkDescriptorPoolSize>& sizes, uint16_t& sets_per_pool);

inline constexpr int32_t kCheckVulkanDescriptorAllocate = 71;
inline constexpr int32_t kCheckVulkanDescriptorPool = 72;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_DESCRIPTOR_ALLOCATOR_H_
