/*
 * Shapes, fills and recycles the descriptor pools behind one bind group layout. Allocate takes a
 * set from the last pool in available_ and calls AddPool when that list is empty; Return parks the
 * set's slot in pending_ under a serial, and FinishReturns puts it back on its pool's free list.
 * The state that ties these together is available_: it holds the index of each pool with at least
 * one free set.
 */
#include "webgpu/vulkan/vulkan_descriptor_allocator.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_queue.h"

namespace webgpu {

void ComputeDescriptorPoolShape(const std::map<VkDescriptorType, uint32_t>& counts,
                                std::vector<VkDescriptorPoolSize>& sizes, uint16_t& sets_per_pool) {
  sizes.clear();
  sizes.reserve(counts.size());
  uint32_t total = 0;
  for (const auto& [type, count] : counts) {
    sizes.push_back({type, count});
    total += count;
  }
  // A layout without descriptors still gets one pool size, and returning here keeps the division
  // below from dividing by zero.
  if (total == 0) {
    sizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1});
    sets_per_pool = LayoutDescriptorAllocator::kDescriptorsPerPool;
    return;
  }
  // Vulkan needs at least one set in a pool: a layout beyond the budget gets pools of one set.
  sets_per_pool = static_cast<uint16_t>(std::max<uint32_t>(1, LayoutDescriptorAllocator::kDescriptorsPerPool / total));
  // Vulkan counts descriptors per pool, not per set. With 3 uniform buffers and 2 samplers the
  // total is 5, so a pool has 512 / 5 = 102 sets and sizes of 306 and 204.
  for (VkDescriptorPoolSize& size : sizes) size.descriptorCount *= sets_per_pool;
}

LayoutDescriptorAllocator::LayoutDescriptorAllocator(VulkanDevice* device, VkDescriptorSetLayout layout,
                                                     std::map<VkDescriptorType, uint32_t> counts)
    : GpuObjectBase(device), vulkan_device_(device), layout_(layout) {
  ComputeDescriptorPoolShape(counts, pool_sizes_, sets_per_pool_);
  counts.clear();
}

// Destroying a pool frees its sets, so slots still in pending_ need no handling. Without a
// deferred list or a queue there is no serial to wait for, and the pool is destroyed at once.
LayoutDescriptorAllocator::~LayoutDescriptorAllocator() {
  VulkanDeferredDeletions* deferred = vulkan_device_->deferred_deletions();
  VulkanQueue* queue = vulkan_device_->vulkan_queue();
  for (const DescriptorPoolRecord& record : pools_) {
    if (deferred && queue)
      deferred->DeleteWhenUnused(record.pool, queue->pending_serial());
    else
      vulkan_device_->procs().vkDestroyDescriptorPool(vulkan_device_->handle(), record.pool, nullptr);
  }
}

size_t LayoutDescriptorAllocator::pending_return_count() const {
  size_t count = 0;
  for (const auto& group : pending_.groups) count += group.items.size();
  return count;
}

// Touches pools_ and available_ only after both Vulkan calls succeeded, so a failure leaves the
// allocator as it was.
GpuErrorPtr LayoutDescriptorAllocator::CreatePool() {
  const VulkanProcedureTable& p = vulkan_device_->procs();
  const VkDevice device = vulkan_device_->handle();
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.maxSets = sets_per_pool_;
  info.poolSizeCount = static_cast<uint32_t>(pool_sizes_.size());
  info.pPoolSizes = pool_sizes_.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (GpuErrorPtr error =
          CheckVulkanResult(p.vkCreateDescriptorPool(device, &info, nullptr, &pool), "vkCreateDescriptorPool"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanDescriptorPool);

  // Vulkan reads one layout per set, so the same layout is repeated for the whole pool.
  std::vector<VkDescriptorSetLayout> layouts(sets_per_pool_, layout_);
  VkDescriptorSetAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocate.descriptorPool = pool;
  allocate.descriptorSetCount = sets_per_pool_;
  allocate.pSetLayouts = layouts.data();
  std::vector<VkDescriptorSet> sets(sets_per_pool_);
  if (GpuErrorPtr error =
          CheckVulkanResult(p.vkAllocateDescriptorSets(device, &allocate, sets.data()), "vkAllocateDescriptorSets")) {
    // No record owns the pool yet, so it has to be destroyed here.
    p.vkDestroyDescriptorPool(device, pool, nullptr);
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanDescriptorPool);
  }
  SetVulkanObjectDebugNameFor(vulkan_device_->debug_name_target(), pool, "DescriptorPool", "");

  DescriptorPoolRecord record;
  record.pool = pool;
  record.sets = std::move(sets);
  record.free.resize(sets_per_pool_);
  // Indices are popped from the back: a pool of 102 sets hands out 101 first.
  for (uint16_t i = 0; i < sets_per_pool_; ++i) record.free[i] = i;
  // Taken before the push, so the size is the index the new record is about to get.
  available_.push_back(static_cast<uint32_t>(pools_.size()));
  pools_.push_back(std::move(record));
  return nullptr;
}

GpuErrorPtr LayoutDescriptorAllocator::AddPool() {
  if (GpuErrorPtr error = CreatePool()) return GPU_PASS_ERROR(std::move(error), kCheckVulkanDescriptorAllocate);
  return nullptr;
}

// Return calls this only for a serial above the last group's, which keeps the groups in ascending
// order.
void LayoutDescriptorAllocator::StartReturnGroup(uint64_t serial) {
  pending_.groups.push_back({serial, {}});
  if (!spare_groups_.empty()) {
    pending_.groups.back().items = std::move(spare_groups_.back());
    spare_groups_.pop_back();
  }
}

// Relies on ascending serials to stop at the first unfinished group: with groups 4, 6 and 9, a
// completed serial of 6 returns the first two.
void LayoutDescriptorAllocator::FinishReturns(uint64_t completed) {
  size_t done = 0;
  for (; done < pending_.groups.size() && pending_.groups[done].serial <= completed; ++done) {
    for (const DescriptorSetSlot& slot : pending_.groups[done].items) {
      CHECK(slot.pool < pools_.size());
      DescriptorPoolRecord& pool = pools_[slot.pool];
      // Allocate dropped the pool from available_ when its last set went. The test must precede
      // the push, or the pool would not be listed again.
      if (pool.free.empty()) available_.push_back(slot.pool);
      pool.free.push_back(slot.set);
    }
    // Clearing a vector keeps its capacity, which StartReturnGroup then reuses.
    pending_.groups[done].items.clear();
    spare_groups_.push_back(std::move(pending_.groups[done].items));
  }
  pending_.groups.erase(pending_.groups.begin(), pending_.groups.begin() + static_cast<ptrdiff_t>(done));
}

}  // namespace webgpu
