// Vulkan handles whose destruction waits for the GPU: a handle that submitted work may still use is
// put on the list under the serial of that work and destroyed once the serial has completed.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_DEFERRED_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_DEFERRED_H_

#include <cstdint>
#include <mutex>
#include <type_traits>

#include "webgpu/core/serial_tasks.h"
#include "webgpu/vulkan/vulkan_procs.h"

namespace webgpu {

class VulkanDeferredDeletions {
 public:
  struct Entry {
    VkObjectType type;
    uint64_t handle;
  };

  // `procs` must outlive the list and hold the device procedures by the time anything is destroyed.
  VulkanDeferredDeletions(const VulkanProcedureTable* procs, VkDevice device) : procs_(procs), device_(device) {}
  ~VulkanDeferredDeletions();
  VulkanDeferredDeletions(const VulkanDeferredDeletions&) = delete;
  VulkanDeferredDeletions& operator=(const VulkanDeferredDeletions&) = delete;

  // Destroys `handle` once `serial` has completed. A null handle is ignored. Any thread.
  template <typename Handle>
  void DeleteWhenUnused(Handle handle, uint64_t serial) {
    uint64_t value;
    if constexpr (std::is_pointer_v<Handle>)
      value = reinterpret_cast<uint64_t>(handle);
    else
      value = static_cast<uint64_t>(handle);
    Add({VulkanObjectTypeOf<Handle>::value, value}, serial);
  }
  void Add(Entry entry, uint64_t serial);
  // Destroys every handle queued under a serial up to `completed`, oldest first.
  void Tick(uint64_t completed);
  // Destroys everything, whatever its serial (the device is idle or lost).
  void DestroyAll();
  size_t PendingCount();

 private:
  void Destroy(const Entry& entry);

  const VulkanProcedureTable* procs_;
  VkDevice device_;
  std::mutex mutex_;
  SerialBucketQueue<Entry> pending_;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_DEFERRED_H_
