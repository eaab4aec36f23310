// The driver's pipeline cache, seeded from the device's persistent blob cache so that pipelines
// compiled in an earlier run are not compiled again, and written back to it on request.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_PIPELINE_CACHE_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_PIPELINE_CACHE_H_

#include <cstddef>
#include <string>

#include "webgpu/core/deferred_call.h"
#include "webgpu/core/object_base.h"
#include "webgpu/vulkan/vulkan_procs.h"

namespace webgpu {

class VulkanDevice;

// The device's persistent blob cache: bytes by key. Loading what was never stored gives size 0.
class VulkanBlobCache {
 public:
  virtual ~VulkanBlobCache() = default;
  virtual ScopedDeferredCall Load(const std::string& key) = 0;
  virtual void Store(const std::string& key, const void* data, size_t size) = 0;
};

class VulkanPipelineCache : public GpuObjectBase {
 public:
  // The key names the driver and device (pipelineCacheUUID, vendor and device ids), so that data
  // of another driver is never offered.
  explicit VulkanPipelineCache(VulkanDevice* device);

  const std::string& key() const { return key_; }
  VkPipelineCache handle() const { return handle_; }

 protected:
  ~VulkanPipelineCache() override;

 private:
  friend void InitializeVulkanPipelineCache(VulkanPipelineCache& cache);
  friend GpuErrorPtr StoreVulkanPipelineCache(VulkanPipelineCache& cache);
  VulkanDevice* vulkan_device_;
  std::string key_;
  VkPipelineCache handle_ = VK_NULL_HANDLE;
};

std::string VulkanPipelineCacheKey(const VkPhysicalDeviceProperties& properties);
// Whether stored bytes begin with the header this device's driver writes (version one: its size,
// vendor and device ids, pipeline-cache UUID). Anything else is never handed to the driver, which
// may only be given data it produced itself.
bool VulkanPipelineCacheBlobMatches(const void* data, size_t size, const VkPhysicalDeviceProperties& properties);
// Creates the VkPipelineCache from the stored blob. A failure is written to the device log (type 1)
// and leaves the cache without a handle: pipelines are then made without one.
void InitializeVulkanPipelineCache(VulkanPipelineCache& cache);
// Writes the driver's current data to the blob cache under the key.
GpuErrorPtr StoreVulkanPipelineCache(VulkanPipelineCache& cache);

inline constexpr int32_t kCheckVulkanPipelineCacheCreate = 81;
inline constexpr int32_t kCheckVulkanPipelineCacheStore = 82;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_PIPELINE_CACHE_H_
