// The Vulkan back end as a back-end connection of the core's instance: its adapters offered as the
// core's physical devices, over the instance's driver search paths.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_BACKEND_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_BACKEND_H_

#include <map>
#include <memory>
#include <vector>

#include "webgpu/core/instance.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_instance.h"

namespace webgpu {

class VulkanGpuBackendConnection : public GpuBackendConnection {
 public:
  VulkanGpuBackendConnection(GpuInstance* instance, VulkanInstanceOptions options);
  // Each adapter becomes one physical device, made once; an adapter whose limits fail is logged
  // once through the instance and left out.
  std::vector<GpuRef<GpuPhysicalDevice>> DiscoverPhysicalDevices(const WGPURequestAdapterOptions& options) override;
  VulkanBackendConnection& vulkan() { return vulkan_; }

 private:
  VulkanBackendConnection vulkan_;
  std::map<const VulkanAdapter*, GpuRef<GpuPhysicalDevice>> physical_devices_;
};

// Adds the Vulkan back end's connect routine to the instance's list (idempotent).
void RegisterVulkanBackend();

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_BACKEND_H_
