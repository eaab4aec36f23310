/*
 * Holds Vulkan handles until the GPU work that may use them has finished, then destroys them. Add
 * files each handle under a serial, and Tick takes the completed serial and releases the groups it
 * covers. The pending list is shared under a mutex, while the Vulkan calls themselves run after
 * the lock is dropped. Handles travel as plain integers with an object type, which picks the
 * matching destroy function at the end.
 */
#include "webgpu/vulkan/vulkan_deferred.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace webgpu {

// Nothing here waits for the GPU, so the queue must already be idle and the device and its
// procedure table still alive.
VulkanDeferredDeletions::~VulkanDeferredDeletions() { DestroyAll(); }

void VulkanDeferredDeletions::Add(Entry entry, uint64_t serial) {
  // A null handle has nothing to destroy, so it never takes a place in the list or in
  // PendingCount.
  if (entry.handle == 0) return;
  std::lock_guard lock(mutex_);
  EnqueueForSerial(pending_, entry, serial);
}

void VulkanDeferredDeletions::Tick(uint64_t completed) {
  // Entries are copied out under the lock and destroyed after it, so a slow driver call does not
  // block threads calling Add.
  std::vector<Entry> ready;
  {
    std::lock_guard lock(mutex_);
    size_t groups = 0;
    // The scan stops at the first group that is too new, so it relies on groups being in ascending
    // serial order. With serials 3, 5 and 8 and completed 5, groups ends at 2 and only 8 stays.
    while (groups < pending_.groups.size() && pending_.groups[groups].serial <= completed) {
      for (const Entry& entry : pending_.groups[groups].items) ready.push_back(entry);
      ++groups;
    }
    pending_.groups.erase(pending_.groups.begin(), pending_.groups.begin() + static_cast<ptrdiff_t>(groups));
  }
  for (const Entry& entry : ready) Destroy(entry);
}

// The largest serial satisfies every comparison in Tick, so all groups go regardless of GPU
// progress.
void VulkanDeferredDeletions::DestroyAll() { Tick(UINT64_MAX); }

// Counts handles, not groups; those Tick has already taken out are excluded even if their
// destruction is still running.
size_t VulkanDeferredDeletions::PendingCount() {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& group : pending_.groups) count += group.items.size();
  return count;
}

// The null allocator is valid only for objects created without allocation callbacks.
void VulkanDeferredDeletions::Destroy(const Entry& entry) {
  const VulkanProcedureTable& p = *procs_;
  switch (entry.type) {
    case VK_OBJECT_TYPE_BUFFER:
      p.vkDestroyBuffer(device_, reinterpret_cast<VkBuffer>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_BUFFER_VIEW:
      p.vkDestroyBufferView(device_, reinterpret_cast<VkBufferView>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_IMAGE:
      p.vkDestroyImage(device_, reinterpret_cast<VkImage>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_IMAGE_VIEW:
      p.vkDestroyImageView(device_, reinterpret_cast<VkImageView>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_SAMPLER:
      p.vkDestroySampler(device_, reinterpret_cast<VkSampler>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_SHADER_MODULE:
      p.vkDestroyShaderModule(device_, reinterpret_cast<VkShaderModule>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_PIPELINE:
      p.vkDestroyPipeline(device_, reinterpret_cast<VkPipeline>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_PIPELINE_LAYOUT:
      p.vkDestroyPipelineLayout(device_, reinterpret_cast<VkPipelineLayout>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_PIPELINE_CACHE:
      p.vkDestroyPipelineCache(device_, reinterpret_cast<VkPipelineCache>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT:
      p.vkDestroyDescriptorSetLayout(device_, reinterpret_cast<VkDescriptorSetLayout>(entry.handle), nullptr);
      return;
    // Destroying a pool also frees the descriptor sets allocated from it, so they need no entries
    // of their own.
    case VK_OBJECT_TYPE_DESCRIPTOR_POOL:
      p.vkDestroyDescriptorPool(device_, reinterpret_cast<VkDescriptorPool>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_COMMAND_POOL:
      p.vkDestroyCommandPool(device_, reinterpret_cast<VkCommandPool>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_FENCE:
      p.vkDestroyFence(device_, reinterpret_cast<VkFence>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_SEMAPHORE:
      p.vkDestroySemaphore(device_, reinterpret_cast<VkSemaphore>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_EVENT:
      p.vkDestroyEvent(device_, reinterpret_cast<VkEvent>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_QUERY_POOL:
      p.vkDestroyQueryPool(device_, reinterpret_cast<VkQueryPool>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_RENDER_PASS:
      p.vkDestroyRenderPass(device_, reinterpret_cast<VkRenderPass>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_FRAMEBUFFER:
      p.vkDestroyFramebuffer(device_, reinterpret_cast<VkFramebuffer>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_DEVICE_MEMORY:
      p.vkFreeMemory(device_, reinterpret_cast<VkDeviceMemory>(entry.handle), nullptr);
      return;
    case VK_OBJECT_TYPE_SWAPCHAIN_KHR:
      p.vkDestroySwapchainKHR(device_, reinterpret_cast<VkSwapchainKHR>(entry.handle), nullptr);
      return;
    // A newly deferred object type needs its own case above, or it fails here at destruction time
    // rather than in Add.
    default:
      CHECK(false) << "no deferred destruction for Vulkan object type " << entry.type;
  }
}

}  // namespace webgpu
