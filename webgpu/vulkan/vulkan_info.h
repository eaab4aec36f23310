// What the loader and each physical device offer: the instance API version, the known layers and
// instance extensions, and per physical device its properties, features, memory and queue families.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_INFO_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_INFO_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "webgpu/vulkan/vulkan_procs.h"

namespace webgpu {

// The instance layers the back end knows, by position.
enum class VulkanInstanceLayer : uint32_t {
  // The values double as positions in the layer name table and as bit numbers, so they must stay
  // dense and in the table's order.
  Validation = 0,
  ApiDump = 1,
  Capture = 2,
  Swapchain = 3,
};
// Sizes both the name table and layer_extensions, so it has to grow together with the enum.
inline constexpr uint32_t kVulkanInstanceLayerCount = 4;
const char* GetVulkanInstanceLayerName(uint32_t position);

// Filled first with what is offered. InitializeVulkanInstance later overwrites layers and
// extensions with what the instance really enabled, so their meaning depends on the stage.
struct VulkanGlobalCapabilities {
  uint64_t layers = 0;  // bit n: layer n is installed
  // Slot n holds what layer n adds; it is 0 after gathering if the layer isn't installed.
  VulkanInstanceExtensionSet layer_extensions[kVulkanInstanceLayerCount] = {};
  VulkanInstanceExtensionSet extensions = 0;  // offered by the implementation
  // Vulkan 1.0 in packed form, 1 << 22.
  uint32_t api_version = 0x400000;
};

// After gathering the pNext fields are null, so a chain for another call has to be linked anew.
struct VulkanFeatureChain {
  VkPhysicalDeviceFeatures features{};
  VkPhysicalDeviceShaderFloat16Int8Features shader_float16_int8{};
  VkPhysicalDevice16BitStorageFeatures storage_16bit{};
  VkPhysicalDeviceSubgroupSizeControlFeatures subgroup_size_control{};
  VkPhysicalDeviceZeroInitializeWorkgroupMemoryFeatures zero_initialize_workgroup_memory{};
  VkPhysicalDeviceShaderIntegerDotProductFeatures shader_integer_dot_product{};
  VkPhysicalDeviceDepthClipEnableFeaturesEXT depth_clip_enable{};
  VkPhysicalDeviceRobustness2FeaturesEXT robustness2{};
  VkPhysicalDeviceShaderSubgroupUniformControlFlowFeaturesKHR subgroup_uniform_control_flow{};
  // The completed set: reported or implied, minus what lacks a dependency. It tells a structure
  // that was never queried from one the driver filled with zeros.
  VulkanDeviceExtensionSet extensions = 0;
};

// A zero limit can mean that the structure wasn't queried, so look at the matching bit in
// VulkanFeatureChain::extensions before relying on it.
struct VulkanPropertyChain {
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMaintenance3Properties maintenance3{};
  VkPhysicalDeviceDriverProperties driver{};
  VkPhysicalDeviceSubgroupSizeControlProperties subgroup_size_control{};
  VkPhysicalDeviceShaderIntegerDotProductProperties shader_integer_dot_product{};
  VkPhysicalDeviceMaintenance4Properties maintenance4{};
  VkPhysicalDeviceSubgroupProperties subgroup{};
  VkPhysicalDeviceExternalMemoryHostPropertiesEXT external_memory_host{};
};

// Owns its arrays and holds no links into itself, so it can be copied and moved. Queue families,
// memory types and heaps stay in Vulkan's order because Vulkan refers to them by index.
struct VulkanPhysicalDeviceInfo {
  VulkanFeatureChain features;
  VulkanPropertyChain properties;
  std::vector<VkQueueFamilyProperties> queue_families;
  std::vector<VkMemoryType> memory_types;
  std::vector<VkMemoryHeap> memory_heaps;
  std::vector<VkLayerProperties> layers;
};

using VulkanNameIndex = std::unordered_map<std::string, uint32_t>;
VulkanNameIndex BuildInstanceExtensionIndex();
VulkanNameIndex BuildDeviceExtensionIndex();
VulkanNameIndex BuildInstanceLayerIndex();

// The extensions an instance API version makes core are added to the set.
VulkanInstanceExtensionSet ImplyVulkanInstanceExtensions(VulkanInstanceExtensionSet set, uint32_t api_version);
// Drops the extensions whose dependencies are missing.
VulkanInstanceExtensionSet EnsureVulkanInstanceExtensionDependencies(VulkanInstanceExtensionSet set);
// Takes the device's API version, not the instance's.
VulkanDeviceExtensionSet ImplyVulkanDeviceExtensions(VulkanDeviceExtensionSet set, uint32_t api_version);
// Run it after ImplyVulkanDeviceExtensions; otherwise extensions that rest on a core one may be
// dropped.
VulkanDeviceExtensionSet EnsureVulkanDeviceExtensionDependencies(VulkanDeviceExtensionSet set,
                                                                 VulkanInstanceExtensionSet instance_extensions);

inline constexpr int32_t kCheckVulkanGlobalInfo = 11;
inline constexpr int32_t kCheckVulkanInstanceExtensions = 12;
inline constexpr int32_t kCheckVulkanPhysicalDeviceInfo = 13;
inline constexpr int32_t kCheckVulkanEnumerationCount = 14;

// Result or an error.
template <typename T>
struct VulkanResultOr {
  // Holds defaults or unfinished data after a failure, so test ok() before reading it.
  T value{};
  GpuErrorPtr error;
  bool ok() const { return error == nullptr; }
};

// Needs only the global entry points, so it can run before vkCreateInstance.
VulkanResultOr<VulkanGlobalCapabilities> GatherVulkanGlobalInfo(const VulkanProcedureTable& table);
VulkanResultOr<VulkanInstanceExtensionSet> GatherVulkanInstanceExtensions(const char* layer,
                                                                           const VulkanProcedureTable& table,
                                                                           const VulkanNameIndex& index);
VulkanResultOr<VulkanPhysicalDeviceInfo> GatherVulkanPhysicalDeviceInfo(const VulkanProcedureTable& table,
                                                                         VkPhysicalDevice physical_device,
                                                                         const VulkanGlobalCapabilities& global);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_INFO_H_
