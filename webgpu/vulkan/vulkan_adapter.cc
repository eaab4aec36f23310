/*
 * Turns gathered Vulkan properties into an adapter's identity and checks them against what WebGPU
 * needs, in two stages. Initialization stores the information record in the adapter, derives the
 * names and versions from it and then tests the required extensions and features. The limits step
 * reads that stored record, so it has to run after initialization. It starts from the default
 * limits, stops at the first Vulkan limit that is worse than they allow and otherwise takes over
 * the device's values, adjusted where several limits interact. A null return means success; after
 * an error the outputs may be partly filled in.
 */
#include "webgpu/vulkan/vulkan_adapter.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace webgpu {
namespace {

GpuErrorPtr Requirement(const char* message) {
  return GPU_ERROR(GpuErrorKind::Internal, message, kCheckVulkanAdapterRequirement);
}

// The minimum is appended directly to the text, so callers end the text where the number belongs:
// "WebGPU needs " and 8192 give "WebGPU needs 8192".
GpuErrorPtr LimitTooLow(const char* text, uint64_t minimum) {
  return GPU_ERROR(GpuErrorKind::Internal, std::string(text) + std::to_string(minimum), kCheckVulkanAdapterLimit);
}
// For conditions whose message carries no minimum, such as two limits tested together or a sample
// count mask.
GpuErrorPtr LimitFailed(const char* text) { return GPU_ERROR(GpuErrorKind::Internal, text, kCheckVulkanAdapterLimit); }

}  // namespace

// Cuts the packed fields out by shift and mask, most significant component first. A vendor without
// a case of its own gets the 10, 10 and 12 bit split: 0x00402003 is 1 << 22 | 2 << 12 | 3 and
// gives 1, 2, 3.
std::vector<uint16_t> DecodeVulkanDriverVersion(uint32_t vendor_id, uint32_t v) {
  // The explicit cast is needed because a braced list does not accept the implicit narrowing from
  // uint32_t to uint16_t.
  auto c = [](uint32_t x) { return static_cast<uint16_t>(x); };
  // The low 14 bits are the second component: 101 << 14 | 2111 gives 101, 2111.
  if (vendor_id == 0x8086) return {c(v >> 14), c(v & 0x3FFF)};
  // Fields of 10, 8, 8 and 6 bits: 535 << 22 | 98 << 14 gives 535, 98, 0, 0.
  if (vendor_id == 0x10DE) return {c(v >> 22), c((v >> 14) & 0xFF), c((v >> 6) & 0xFF), c(v & 0x3F)};
  return {c(v >> 22), c((v >> 12) & 0x3FF), c(v & 0xFFF)};
}

std::string FormatDriverVersion(const std::vector<uint16_t>& components) {
  std::string text;
  // The dot goes before each component but the first, so {1, 2, 3} gives "1.2.3" and an empty list
  // gives empty text.
  for (size_t i = 0; i < components.size(); ++i) {
    if (i) text += '.';
    text += std::to_string(components[i]);
  }
  return text;
}

WGPUAdapterType VulkanAdapterTypeOf(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return WGPUAdapterType_IntegratedGPU;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return WGPUAdapterType_DiscreteGPU;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return WGPUAdapterType_CPU;
    // Types without a case above, virtual GPUs among them, are reported as unknown.
    default:
      return WGPUAdapterType_Unknown;
  }
}

// Identity and description are filled in before the requirements are tested, so a rejected adapter
// still carries its name, type and driver text for reporting.
GpuErrorPtr InitializeVulkanAdapterFromInfo(VulkanAdapter& adapter, VulkanPhysicalDeviceInfo info) {
  adapter.info = std::move(info);
  // The references below bind to the adapter's own record. The parameter has been moved from by
  // now, so the move has to stay ahead of them.
  const VkPhysicalDeviceProperties& properties = adapter.info.properties.properties;
  const VulkanDeviceExtensionSet extensions = adapter.info.features.extensions;
  auto has = [&](VulkanDeviceExtension e) { return (extensions & VulkanExtensionBit(e)) != 0; };

  // The version text is built first because both forms of the description below use it.
  adapter.driver_version = DecodeVulkanDriverVersion(properties.vendorID, properties.driverVersion);
  adapter.driver_version_text = FormatDriverVersion(adapter.driver_version);
  // No vendor's drivers are blocked by version at present.

  if (has(VulkanDeviceExtension::DriverProperties)) {
    const VkPhysicalDeviceDriverProperties& driver = adapter.info.properties.driver;
    // strnlen keeps the read inside the fixed-size array even if no terminator is found in it.
    std::string description(driver.driverName, strnlen(driver.driverName, VK_MAX_DRIVER_NAME_SIZE));
    std::string driver_info(driver.driverInfo, strnlen(driver.driverInfo, VK_MAX_DRIVER_INFO_SIZE));
    if (!driver_info.empty()) description += ": " + driver_info;
    // The decoded version is added only when the driver's own text does not contain it. With
    // version 1.2.3, "X: 1.2.3" stays as it is, while "X: build 7" becomes "X: build 7 1.2.3".
    if (description.find(adapter.driver_version_text) == std::string::npos)
      description += " " + adapter.driver_version_text;
    adapter.driver_description = std::move(description);
  } else {
    adapter.driver_description = "Vulkan driver version " + adapter.driver_version_text;
  }
  adapter.vendor_id = properties.vendorID;
  adapter.device_id = properties.deviceID;
  adapter.name.assign(properties.deviceName, strnlen(properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
  adapter.type = VulkanAdapterTypeOf(properties.deviceType);

  const VkPhysicalDeviceFeatures& f = adapter.info.features.features;
  // The requirements are tested in order and the first one missing is the one reported.
  if (!has(VulkanDeviceExtension::Maintenance1)) return Requirement("Vulkan 1.1 or VK_KHR_maintenance1 required.");
  if (!has(VulkanDeviceExtension::StorageBufferStorageClass))
    return Requirement("Vulkan 1.1 or VK_KHR_storage_buffer_storage_class required.");
  if (!f.robustBufferAccess) return Requirement("Vulkan robustBufferAccess feature required.");
  // One compressed family has to be complete: BC alone is enough, and so are ETC2 and ASTC
  // together, but a device with ETC2 only is rejected.
  if (!f.textureCompressionBC && !(f.textureCompressionETC2 && f.textureCompressionASTC_LDR))
    return Requirement("Vulkan textureCompressionBC feature required or both textureCompressionETC2 and "
                       "textureCompressionASTC required.");
  if (!f.depthBiasClamp) return Requirement("Vulkan depthBiasClamp feature required.");
  if (!f.fragmentStoresAndAtomics) return Requirement("Vulkan fragmentStoresAndAtomics feature required.");
  if (!f.fullDrawIndexUint32) return Requirement("Vulkan fullDrawIndexUint32 feature required.");
  if (!f.imageCubeArray) return Requirement("Vulkan imageCubeArray feature required.");
  if (!f.independentBlend) return Requirement("Vulkan independentBlend feature required.");
  if (!f.sampleRateShading) return Requirement("Vulkan sampleRateShading feature required.");
  return nullptr;
}

GpuErrorPtr InitializeVulkanAdapter(VulkanAdapter& adapter, const VulkanProcedureTable& table,
                                    VkPhysicalDevice physical_device, const VulkanGlobalCapabilities& global) {
  auto gathered = GatherVulkanPhysicalDeviceInfo(table, physical_device, global);
  // When gathering fails the adapter is left untouched. Once it succeeds the handle is stored,
  // even if a requirement then fails.
  if (!gathered.ok()) return GPU_PASS_ERROR(std::move(gathered.error), kCheckVulkanAdapterInit);
  adapter.physical_device = physical_device;
  return InitializeVulkanAdapterFromInfo(adapter, std::move(gathered.value));
}

// Reads adapter.info, so one of the initializers must have filled it in. After an error, limits
// holds a mix of defaults and device values and is not a usable result; subgroups is written only
// on success.
GpuErrorPtr ComputeVulkanAdapterLimits(VulkanAdapter& adapter, GpuLimits& limits, GpuSubgroupSizeLimits& subgroups) {
  // The defaults serve both as the floor for the checks and as the starting result, so a field
  // that is not assigned below keeps its default.
  const GpuLimits B;
  limits = B;
  const VkPhysicalDeviceLimits& L = adapter.info.properties.properties.limits;
  const VulkanDeviceExtensionSet extensions = adapter.info.features.extensions;
  auto has = [&](VulkanDeviceExtension e) { return (extensions & VulkanExtensionBit(e)) != 0; };

// Returns from the enclosing function when the device is below the default, and otherwise adopts
// the device's value however far above it lies. It expands to an if followed by an assignment, so
// it cannot stand as the body of an unbraced if.
#define AT_LEAST(vk, web, text)                                      \
  if ((vk) < B.web) return LimitTooLow(text, B.web);                 \
  limits.web = (vk);

  AT_LEAST(L.maxImageDimension1D, maxTextureDimension1D, "Insufficient Vulkan maxImageDimension1D; WebGPU needs ")
  {
    // WebGPU has one 2D size limit where Vulkan has separate ones for images, cubes, framebuffers
    // and viewports, so the smallest counts. If all are 16384 except a cube limit of 8192, the
    // result is 8192.
    const uint32_t values[] = {L.maxImageDimension2D, L.maxImageDimensionCube, L.maxFramebufferWidth,
                               L.maxFramebufferHeight, L.maxViewportDimensions[0], L.maxViewportDimensions[1]};
    const char* texts[] = {
        "Insufficient Vulkan maxImageDimension2D; WebGPU needs ",
        "Insufficient Vulkan maxImageDimensionCube; WebGPU needs ",
        "Insufficient Vulkan maxFramebufferWidth; WebGPU needs ",
        "Insufficient Vulkan maxFramebufferHeight; WebGPU needs ",
        "Insufficient Vulkan maxViewportDimensions[0]; WebGPU needs ",
        "Insufficient Vulkan maxViewportDimensions[1]; WebGPU needs ",
    };
    for (int i = 0; i < 6; ++i)
      if (values[i] < B.maxTextureDimension2D) return LimitTooLow(texts[i], B.maxTextureDimension2D);
    // The upper viewport bound is a float, so the comparison is made in float; the cast below
    // drops any fraction and so rounds the limit down.
    if (static_cast<float>(B.maxTextureDimension2D) > L.viewportBoundsRange[1])
      return LimitTooLow("Insufficient Vulkan viewportBoundsRange; WebGPU needs ", B.maxTextureDimension2D);
    uint32_t smallest = *std::min_element(std::begin(values), std::end(values));
    limits.maxTextureDimension2D = std::min(smallest, static_cast<uint32_t>(L.viewportBoundsRange[1]));
  }
  AT_LEAST(L.maxImageDimension3D, maxTextureDimension3D, "Insufficient Vulkan maxImageDimension3D; WebGPU needs ")
  AT_LEAST(L.maxImageArrayLayers, maxTextureArrayLayers, "Insufficient Vulkan maxImageArrayLayers; WebGPU needs ")
  AT_LEAST(L.maxBoundDescriptorSets, maxBindGroups, "Insufficient Vulkan maxBoundDescriptorSets; WebGPU needs ")
  AT_LEAST(L.maxDescriptorSetUniformBuffersDynamic, maxDynamicUniformBuffersPerPipelineLayout,
           "Insufficient Vulkan maxDescriptorSetUniformBuffersDynamic; WebGPU needs ")
  AT_LEAST(L.maxDescriptorSetStorageBuffersDynamic, maxDynamicStorageBuffersPerPipelineLayout,
           "Insufficient Vulkan maxDescriptorSetStorageBuffersDynamic; WebGPU needs ")
  AT_LEAST(L.maxPerStageDescriptorSampledImages, maxSampledTexturesPerShaderStage,
           "Insufficient Vulkan maxPerStageDescriptorSampledImages; WebGPU needs ")
  AT_LEAST(L.maxPerStageDescriptorSamplers, maxSamplersPerShaderStage,
           "Insufficient Vulkan maxPerStageDescriptorSamplers; WebGPU needs ")
  AT_LEAST(L.maxPerStageDescriptorStorageBuffers, maxStorageBuffersPerShaderStage,
           "Insufficient Vulkan maxPerStageDescriptorStorageBuffers; WebGPU needs ")
  AT_LEAST(L.maxPerStageDescriptorStorageImages, maxStorageTexturesPerShaderStage,
           "Insufficient Vulkan maxPerStageDescriptorStorageImages; WebGPU needs ")
  AT_LEAST(L.maxPerStageDescriptorUniformBuffers, maxUniformBuffersPerShaderStage,
           "Insufficient Vulkan maxPerStageDescriptorUniformBuffers; WebGPU needs ")
  AT_LEAST(uint64_t{L.maxUniformBufferRange}, maxUniformBufferBindingSize,
           "Insufficient Vulkan maxUniformBufferRange; WebGPU needs ")
  AT_LEAST(uint64_t{L.maxStorageBufferRange}, maxStorageBufferBindingSize,
           "Insufficient Vulkan maxStorageBufferRange; WebGPU needs ")
  AT_LEAST(L.maxColorAttachments, maxColorAttachments, "Insufficient Vulkan maxColorAttachments; WebGPU needs ")

  // Storage buffers, storage textures and colour attachments share the fragment stage's outputs.
  {
    // This has to follow the assignments above, because v adds up the values they stored.
    const uint32_t F = L.maxFragmentCombinedOutputResources;
    const uint32_t b = B.maxStorageBuffersPerShaderStage + B.maxStorageTexturesPerShaderStage + B.maxColorAttachments;
    const uint32_t v =
        limits.maxStorageTexturesPerShaderStage + limits.maxStorageBuffersPerShaderStage + limits.maxColorAttachments;
    // b is the sum of the defaults and v the sum of the device's values. When F lies between them,
    // the three device values cannot all be promised at once, so the room above b is shared out.
    // With defaults of 8 buffers, 4 textures and 8 attachments, F = 26 and a device maximum of 8
    // attachments, the results are 8 attachments, 4 + (26 - 8 - 4 - 8) / 2 = 7 textures and 26 - 8
    // - 7 = 11 buffers, 26 in all.
    if (b < F && F < v) {
      // Attachments get at most a third of the surplus. As b < F, what remains still covers the
      // other two defaults, so the unsigned subtractions below do not wrap.
      limits.maxColorAttachments = std::min(B.maxColorAttachments + (F - b) / 3, L.maxColorAttachments);
      limits.maxStorageTexturesPerShaderStage =
          std::min(B.maxStorageTexturesPerShaderStage + (F - B.maxStorageBuffersPerShaderStage -
                                                         B.maxStorageTexturesPerShaderStage - limits.maxColorAttachments) /
                                                            2,
                   L.maxPerStageDescriptorStorageImages);
      limits.maxStorageBuffersPerShaderStage =
          std::min(F - limits.maxColorAttachments - limits.maxStorageTexturesPerShaderStage,
                   L.maxPerStageDescriptorStorageBuffers);
    }
  }

  // For alignments smaller is better, so the test is reversed: against a default of 256, a device
  // value of 64 passes and 512 fails.
  if (L.minUniformBufferOffsetAlignment > B.minUniformBufferOffsetAlignment)
    return LimitTooLow("Insufficient Vulkan minUniformBufferOffsetAlignment; WebGPU needs at most ",
                       B.minUniformBufferOffsetAlignment);
  limits.minUniformBufferOffsetAlignment = static_cast<uint32_t>(L.minUniformBufferOffsetAlignment);
  if (L.minStorageBufferOffsetAlignment > B.minStorageBufferOffsetAlignment)
    return LimitTooLow("Insufficient Vulkan minStorageBufferOffsetAlignment; WebGPU needs at most ",
                       B.minStorageBufferOffsetAlignment);
  limits.minStorageBufferOffsetAlignment = static_cast<uint32_t>(L.minStorageBufferOffsetAlignment);

  AT_LEAST(L.maxVertexInputBindings, maxVertexBuffers, "Insufficient Vulkan maxVertexInputBindings; WebGPU needs ")
  AT_LEAST(L.maxVertexInputAttributes, maxVertexAttributes,
           "Insufficient Vulkan maxVertexInputAttributes; WebGPU needs ")
  if (L.maxVertexInputBindingStride < B.maxVertexBufferArrayStride)
    return LimitTooLow("Insufficient Vulkan maxVertexInputBindingStride; WebGPU needs ", B.maxVertexBufferArrayStride);
  // Offsets count from zero, so a stride of 2048 needs attribute offsets up to 2047.
  if (L.maxVertexInputAttributeOffset < B.maxVertexBufferArrayStride - 1)
    return LimitFailed("Insufficient Vulkan maxVertexInputAttributeOffset.");
  limits.maxVertexBufferArrayStride = std::min(L.maxVertexInputAttributeOffset + 1, L.maxVertexInputBindingStride);

  if (L.maxVertexOutputComponents < B.maxInterStageShaderComponents ||
      L.maxFragmentInputComponents < B.maxInterStageShaderComponents)
    return LimitFailed("Insufficient Vulkan maxVertexOutputComponents or maxFragmentInputComponents.");
  // Both ends of the interface have to carry the data, so the smaller count applies. Four
  // components are held back before the rest is divided into variables of four: 128 gives 124
  // components and 31 variables.
  limits.maxInterStageShaderComponents = std::min(L.maxVertexOutputComponents, L.maxFragmentInputComponents) - 4;
  limits.maxInterStageShaderVariables = limits.maxInterStageShaderComponents / 4;

  AT_LEAST(L.maxComputeSharedMemorySize, maxComputeWorkgroupStorageSize,
           "Insufficient Vulkan maxComputeSharedMemorySize; WebGPU needs ")
  AT_LEAST(L.maxComputeWorkGroupInvocations, maxComputeInvocationsPerWorkgroup,
           "Insufficient Vulkan maxComputeWorkGroupInvocations; WebGPU needs ")
  AT_LEAST(L.maxComputeWorkGroupSize[0], maxComputeWorkgroupSizeX,
           "Insufficient Vulkan maxComputeWorkGroupSize[0]; WebGPU needs ")
  AT_LEAST(L.maxComputeWorkGroupSize[1], maxComputeWorkgroupSizeY,
           "Insufficient Vulkan maxComputeWorkGroupSize[1]; WebGPU needs ")
  AT_LEAST(L.maxComputeWorkGroupSize[2], maxComputeWorkgroupSizeZ,
           "Insufficient Vulkan maxComputeWorkGroupSize[2]; WebGPU needs ")
#undef AT_LEAST
  {
    const char* texts[] = {"Insufficient Vulkan maxComputeWorkGroupCount[0]; WebGPU needs ",
                           "Insufficient Vulkan maxComputeWorkGroupCount[1]; WebGPU needs ",
                           "Insufficient Vulkan maxComputeWorkGroupCount[2]; WebGPU needs "};
    // Vulkan reports a count for each axis and WebGPU has one limit for all three, so each axis is
    // checked and the smallest is kept.
    for (int i = 0; i < 3; ++i)
      if (L.maxComputeWorkGroupCount[i] < B.maxComputeWorkgroupsPerDimension)
        return LimitTooLow(texts[i], B.maxComputeWorkgroupsPerDimension);
    limits.maxComputeWorkgroupsPerDimension =
        std::min({L.maxComputeWorkGroupCount[0], L.maxComputeWorkGroupCount[1], L.maxComputeWorkGroupCount[2]});
  }
  // Both bits must be present and others are ignored: a device with 1, 2 and 8 samples but not 4
  // fails.
  const VkSampleCountFlags needed = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
  if ((L.framebufferColorSampleCounts & needed) != needed)
    return LimitFailed("Vulkan framebufferColorSampleCounts lacks 1 or 4 samples.");
  if ((L.framebufferDepthSampleCounts & needed) != needed)
    return LimitFailed("Vulkan framebufferDepthSampleCounts lacks 1 or 4 samples.");

  // 2 GiB is used when the device reports no bound. The maintenance4 value is preferred because it
  // limits buffers themselves, while the maintenance3 value limits a memory allocation.
  uint64_t max_buffer_size = uint64_t{1} << 31;
  if (has(VulkanDeviceExtension::Maintenance4))
    max_buffer_size = adapter.info.properties.maintenance4.maxBufferSize;
  else if (has(VulkanDeviceExtension::Maintenance3))
    max_buffer_size = adapter.info.properties.maintenance3.maxMemoryAllocationSize;
  if (max_buffer_size < B.maxBufferSize) return LimitFailed("Insufficient Vulkan maximum buffer size.");
  limits.maxBufferSize = max_buffer_size;

  const VkPhysicalDeviceSubgroupSizeControlProperties& size_control = adapter.info.properties.subgroup_size_control;
  if (has(VulkanDeviceExtension::SubgroupSizeControl)) {
    const uint32_t min = size_control.minSubgroupSize;
    const uint32_t max = size_control.maxSubgroupSize;
    if (min == max) {
      adapter.compute_subgroup_size = 0;
    } else {
      // Twice the minimum is chosen if the maximum allows it: 8 and 32 give 16. Equal sizes leave
      // nothing to choose, hence the 0 above.
      adapter.compute_subgroup_size = 2 * min <= max ? 2 * min : min;
      if (adapter.compute_subgroup_size != 0) {
        // A workgroup holds at most this many invocations at the chosen subgroup size, so the
        // limit set earlier is lowered to match: 16 * 64 = 1024 replaces 2048. The product is
        // taken in 64 bits so that it cannot wrap, and the cast applies only to a value below the
        // present limit.
        const uint64_t cap = uint64_t{adapter.compute_subgroup_size} * size_control.maxComputeWorkgroupSubgroups;
        if (cap < limits.maxComputeInvocationsPerWorkgroup)
          limits.maxComputeInvocationsPerWorkgroup = static_cast<uint32_t>(cap);
      }
    }
  }
  subgroups.minSubgroupSize = size_control.minSubgroupSize;
  subgroups.maxSubgroupSize = size_control.maxSubgroupSize;
  return nullptr;
}

}  // namespace webgpu
