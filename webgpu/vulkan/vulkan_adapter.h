// A Vulkan physical device as a WebGPU adapter: identity, driver description, the rejection of
// devices that lack what WebGPU needs, and the WebGPU limits computed from the Vulkan ones.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_ADAPTER_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_ADAPTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "webgpu/core/device.h"
#include "webgpu/core/webgpu_api.h"
#include "webgpu/vulkan/vulkan_info.h"

namespace webgpu {

struct VulkanAdapter {
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  std::string name;
  WGPUAdapterType type = WGPUAdapterType_Unknown;
  std::vector<uint16_t> driver_version;  // two to four components
  std::string driver_version_text;
  std::string driver_description;
  VulkanPhysicalDeviceInfo info;
  uint32_t compute_subgroup_size = 0;  // 0: compute pipelines ask for no particular size
};

// The driver version's components by vendor: 0x8086 two, 0x10DE four, the Vulkan packing otherwise.
std::vector<uint16_t> DecodeVulkanDriverVersion(uint32_t vendor_id, uint32_t driver_version);
// The components in decimal joined by ".".
std::string FormatDriverVersion(const std::vector<uint16_t>& components);
WGPUAdapterType VulkanAdapterTypeOf(VkPhysicalDeviceType type);

// Identity, description and requirements from an already gathered record.
GpuErrorPtr InitializeVulkanAdapterFromInfo(VulkanAdapter& adapter, VulkanPhysicalDeviceInfo info);
// Gathers the physical device's information, then as above.
GpuErrorPtr InitializeVulkanAdapter(VulkanAdapter& adapter, const VulkanProcedureTable& table,
                                    VkPhysicalDevice physical_device, const VulkanGlobalCapabilities& global);
// The adapter's supported limits, starting from the WebGPU defaults; also sets the compute subgroup size.
GpuErrorPtr ComputeVulkanAdapterLimits(VulkanAdapter& adapter, GpuLimits& limits, GpuSubgroupSizeLimits& subgroups);

inline constexpr int32_t kCheckVulkanAdapterInit = 21;
inline constexpr int32_t kCheckVulkanAdapterRequirement = 22;
inline constexpr int32_t kCheckVulkanAdapterLimit = 23;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_ADAPTER_H_
