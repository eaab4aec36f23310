/*
 * Tests how a Vulkan device's reported properties become a WebGPU adapter: driver version and
 * description, required features, and limits. No Vulkan driver is needed, because CapableDevice
 * fills in the device information by hand. Most tests pass it to InitializeVulkanAdapterFromInfo,
 * which checks the requirements, and then call ComputeVulkanAdapterLimits, which reads the limits
 * kept in adapter.info. A test can therefore change adapter.info between the two calls to reach
 * one particular limit rule. Both calls return null on success.
 */
#include "webgpu/vulkan/vulkan_adapter.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace webgpu {
namespace {

// Both extensions became core in Vulkan 1.1. Without the second one the adapter is refused, as
// RequirementsReportTheFirstMissing shows.
constexpr uint64_t kCore11Extensions = VulkanExtensionBit(VulkanDeviceExtension::Maintenance1) |
                                       VulkanExtensionBit(VulkanDeviceExtension::StorageBufferStorageClass);

// A device that meets every requirement and every limit check with the WebGPU defaults.
VulkanPhysicalDeviceInfo CapableDevice() {
  VulkanPhysicalDeviceInfo info;
  info.features.extensions = kCore11Extensions;
  VkPhysicalDeviceFeatures& f = info.features.features;
  f.robustBufferAccess = f.textureCompressionBC = f.depthBiasClamp = f.fragmentStoresAndAtomics =
      f.fullDrawIndexUint32 = f.imageCubeArray = f.independentBlend = f.sampleRateShading = VK_TRUE;
  VkPhysicalDeviceProperties& p = info.properties.properties;
  p.vendorID = 0x1234;
  p.deviceType = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  std::strcpy(p.deviceName, "Test GPU");
  VkPhysicalDeviceLimits& L = p.limits;
  L.maxImageDimension1D = L.maxImageDimension2D = L.maxImageDimensionCube = L.maxFramebufferWidth =
      L.maxFramebufferHeight = L.maxViewportDimensions[0] = L.maxViewportDimensions[1] = 16384;
  // Twice the 16384 viewport size, so this bound does not lower the 2D texture limit unless a test
  // reduces it.
  L.viewportBoundsRange[1] = 32768.0f;
  L.maxImageDimension3D = 2048;
  L.maxImageArrayLayers = 2048;
  L.maxBoundDescriptorSets = 8;
  L.maxDescriptorSetUniformBuffersDynamic = 8;
  L.maxDescriptorSetStorageBuffersDynamic = 8;
  L.maxPerStageDescriptorSampledImages = L.maxPerStageDescriptorSamplers = 64;
  L.maxPerStageDescriptorStorageBuffers = L.maxPerStageDescriptorStorageImages = 64;
  L.maxPerStageDescriptorUniformBuffers = 64;
  L.maxUniformBufferRange = 65536;
  L.maxStorageBufferRange = 1u << 30;
  L.maxColorAttachments = 8;
  // Far above 64 + 64 + 8 = 136, the sum of the storage buffers, storage images and color
  // attachments above, so the shared fragment budget does not apply by default.
  L.maxFragmentCombinedOutputResources = 1000;
  L.minUniformBufferOffsetAlignment = L.minStorageBufferOffsetAlignment = 64;
  L.maxVertexInputBindings = 32;
  L.maxVertexInputAttributes = 32;
  L.maxVertexInputBindingStride = 4096;
  // The lowest value that still passes, being the last byte offset within a 2048-byte stride;
  // LimitFailuresNameTheMinimum shows 2000 being refused.
  L.maxVertexInputAttributeOffset = 2047;
  L.maxVertexOutputComponents = 128;
  L.maxFragmentInputComponents = 116;
  L.maxComputeSharedMemorySize = 32768;
  L.maxComputeWorkGroupInvocations = 1024;
  L.maxComputeWorkGroupSize[0] = L.maxComputeWorkGroupSize[1] = 1024;
  L.maxComputeWorkGroupSize[2] = 64;
  L.maxComputeWorkGroupCount[0] = L.maxComputeWorkGroupCount[1] = L.maxComputeWorkGroupCount[2] = 65535;
  L.framebufferColorSampleCounts = L.framebufferDepthSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
  return info;
}

// The vendor ID selects how the 32-bit version is split. 0x10DE has its fields at bits 22 and 14
// and yields four components, 0x8086 has one split at bit 14, and 0x1002 uses Vulkan's usual 22
// and 12. Decoding the 0x8086 value in the usual way would give 0.405.406 instead of 101.4502.
TEST(VulkanAdapterTest, DriverVersionsByVendor) {
  struct Case {
    uint32_t vendor, version;
    std::vector<uint16_t> components;
    const char* text;
  } cases[] = {
      {0x10DE, (553u << 22) + (117u << 14), {553, 117, 0, 0}, "553.117.0.0"},
      {0x8086, (101u << 14) + 4502, {101, 4502}, "101.4502"},
      {0x1002, (1u << 22) + (3u << 12) + 215, {1, 3, 215}, "1.3.215"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeVulkanDriverVersion(c.vendor, c.version), c.components);
    EXPECT_EQ(FormatDriverVersion(c.components), c.text);
  }
}

// The version is appended to the driver's own text, but not repeated when that text already is the
// version, as in the second case. Without the DriverProperties extension a generic description is
// used instead.
TEST(VulkanAdapterTest, DescriptionTypeAndIdentity) {
  struct Case {
    bool driver_properties;
    const char* driver_name;
    const char* driver_info;
    const char* description;
  } cases[] = {
      {true, "softdrv", "", "softdrv 1.3.215"},
      {true, "softdrv", "1.3.215", "softdrv: 1.3.215"},
      {true, "softdrv", "built today", "softdrv: built today 1.3.215"},
      {false, "", "", "Vulkan driver version 1.3.215"},
  };
  for (const Case& c : cases) {
    VulkanPhysicalDeviceInfo info = CapableDevice();
    // Vendor 0x1234 gets the usual split, so this reads as 1.3.215.
    info.properties.properties.driverVersion = (1u << 22) + (3u << 12) + 215;
    if (c.driver_properties) info.features.extensions |= VulkanExtensionBit(VulkanDeviceExtension::DriverProperties);
    std::strcpy(info.properties.driver.driverName, c.driver_name);
    std::strcpy(info.properties.driver.driverInfo, c.driver_info);
    VulkanAdapter adapter;
    ASSERT_EQ(InitializeVulkanAdapterFromInfo(adapter, info), nullptr);
    EXPECT_EQ(adapter.driver_description, c.description);
    EXPECT_EQ(adapter.name, "Test GPU");
    EXPECT_EQ(adapter.vendor_id, 0x1234u);
  }
  EXPECT_EQ(std::strlen("Vulkan driver version "), 22u);
  EXPECT_EQ(VulkanAdapterTypeOf(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), WGPUAdapterType_Unknown);
  EXPECT_EQ(VulkanAdapterTypeOf(VK_PHYSICAL_DEVICE_TYPE_OTHER), WGPUAdapterType_Unknown);
  EXPECT_EQ(VulkanAdapterTypeOf(VK_PHYSICAL_DEVICE_TYPE_CPU), WGPUAdapterType_CPU);
  EXPECT_EQ(VulkanAdapterTypeOf(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), WGPUAdapterType_IntegratedGPU);
}

TEST(VulkanAdapterTest, RequirementsReportTheFirstMissing) {
  // Takes the info by value, so each call works on a copy and the caller can go on changing its
  // own. An empty result means that the adapter was accepted.
  auto message = [](VulkanPhysicalDeviceInfo info) -> std::string {
    VulkanAdapter adapter;
    GpuErrorPtr error = InitializeVulkanAdapterFromInfo(adapter, std::move(info));
    if (!error) return "";
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and would not
    // compile in a function returning a string.
    EXPECT_EQ(error->kind, GpuErrorKind::Internal);
    return error->message;
  };
  VulkanPhysicalDeviceInfo etc2_only = CapableDevice();
  etc2_only.features.features.textureCompressionBC = VK_FALSE;
  etc2_only.features.features.textureCompressionETC2 = VK_TRUE;
  EXPECT_NE(message(etc2_only).find("textureCompressionBC"), std::string::npos);
  // ETC2 alone was refused above; together with ASTC it stands in for the missing BC support.
  etc2_only.features.features.textureCompressionASTC_LDR = VK_TRUE;
  EXPECT_EQ(message(etc2_only), "");

  VulkanPhysicalDeviceInfo several = CapableDevice();
  several.features.features.robustBufferAccess = VK_FALSE;
  several.features.features.sampleRateShading = VK_FALSE;
  several.features.features.imageCubeArray = VK_FALSE;
  // Three features are missing, but only the first one checked is named.
  EXPECT_EQ(message(several), "Vulkan robustBufferAccess feature required.");
  // Assignment drops the storage buffer extension. The features cleared above are still missing,
  // so this message also shows that extensions are checked before features.
  several.features.extensions = VulkanExtensionBit(VulkanDeviceExtension::Maintenance1);
  EXPECT_EQ(message(several), "Vulkan 1.1 or VK_KHR_storage_buffer_storage_class required.");
}

TEST(VulkanAdapterTest, LimitsFollowTheVulkanLimits) {
  VulkanPhysicalDeviceInfo info = CapableDevice();
  // The 2D texture limit is the smallest of several Vulkan limits. Here the framebuffer height of
  // 9000 wins over the viewport bound of 12000.5 and the image size of 16384, while the 1D limit
  // stays at 16384.
  info.properties.properties.limits.maxFramebufferHeight = 9000;
  info.properties.properties.limits.viewportBoundsRange[1] = 12000.5f;
  VulkanAdapter adapter;
  ASSERT_EQ(InitializeVulkanAdapterFromInfo(adapter, info), nullptr);
  GpuLimits limits;
  GpuSubgroupSizeLimits subgroups;
  ASSERT_EQ(ComputeVulkanAdapterLimits(adapter, limits, subgroups), nullptr);
  EXPECT_EQ(limits.maxTextureDimension1D, 16384u);
  EXPECT_EQ(limits.maxTextureDimension2D, 9000u);
  // 112 is four below the fragment input limit of 116, and 112 / 4 gives the 28 variables.
  EXPECT_EQ(limits.maxInterStageShaderComponents, 112u);
  EXPECT_EQ(limits.maxInterStageShaderVariables, 28u);
  // The device offers 4096, but the result is capped at 2048.
  EXPECT_EQ(limits.maxVertexBufferArrayStride, 2048u);
  EXPECT_EQ(limits.maxBufferSize, uint64_t{1} << 31);  // neither maintenance3 nor maintenance4
  EXPECT_EQ(limits.maxStorageBuffersPerShaderStage, 64u);  // F above the Vulkan sum: the Vulkan values stand
  EXPECT_EQ(limits.maxBindingsPerBindGroup, GpuLimits{}.maxBindingsPerBindGroup);
  // CapableDevice does not set SubgroupSizeControl, so no subgroup sizes are reported.
  EXPECT_EQ(subgroups.minSubgroupSize, 0u);
  EXPECT_EQ(adapter.compute_subgroup_size, 0u);

  // Now the viewport bound is the smallest, and its fraction is cut off rather than rounded:
  // 8500.9 gives 8500.
  adapter.info.properties.properties.limits.viewportBoundsRange[1] = 8500.9f;
  ASSERT_EQ(ComputeVulkanAdapterLimits(adapter, limits, subgroups), nullptr);
  EXPECT_EQ(limits.maxTextureDimension2D, 8500u);
}

TEST(VulkanAdapterTest, FragmentOutputBudget) {
  struct Case {
    uint32_t F, buffers, textures, attachments;
    uint32_t want_buffers, want_textures, want_attachments;
  } cases[] = {
      {36, 64, 64, 8, 16, 12, 8},
      {20, 64, 64, 8, 64, 64, 8},   // not above the defaults' sum
      {136, 64, 64, 8, 64, 64, 8},  // not below the Vulkan sum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.F);
    VulkanAdapter adapter;
    ASSERT_EQ(InitializeVulkanAdapterFromInfo(adapter, CapableDevice()), nullptr);
    // A reference into the adapter, so the writes below are what ComputeVulkanAdapterLimits sees.
    VkPhysicalDeviceLimits& L = adapter.info.properties.properties.limits;
    L.maxFragmentCombinedOutputResources = c.F;
    L.maxPerStageDescriptorStorageBuffers = c.buffers;
    L.maxPerStageDescriptorStorageImages = c.textures;
    L.maxColorAttachments = c.attachments;
    GpuLimits limits;
    GpuSubgroupSizeLimits subgroups;
    ASSERT_EQ(ComputeVulkanAdapterLimits(adapter, limits, subgroups), nullptr);
    EXPECT_EQ(limits.maxStorageBuffersPerShaderStage, c.want_buffers);
    EXPECT_EQ(limits.maxStorageTexturesPerShaderStage, c.want_textures);
    EXPECT_EQ(limits.maxColorAttachments, c.want_attachments);
  }
}

TEST(VulkanAdapterTest, ComputeSubgroupSize) {
  struct Case {
    uint32_t min, max, want, want_invocations;
  } cases[] = {{8, 64, 16, 16 * 4}, {32, 32, 0, 1024}, {32, 48, 32, 32 * 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.min);
    VulkanAdapter adapter;
    ASSERT_EQ(InitializeVulkanAdapterFromInfo(adapter, CapableDevice()), nullptr);
    // Set after initialization, as the subgroup properties are consulted only when limits are
    // computed.
    adapter.info.features.extensions |= VulkanExtensionBit(VulkanDeviceExtension::SubgroupSizeControl);
    adapter.info.properties.subgroup_size_control.minSubgroupSize = c.min;
    adapter.info.properties.subgroup_size_control.maxSubgroupSize = c.max;
    adapter.info.properties.subgroup_size_control.maxComputeWorkgroupSubgroups = 4;
    GpuLimits limits;
    GpuSubgroupSizeLimits subgroups;
    ASSERT_EQ(ComputeVulkanAdapterLimits(adapter, limits, subgroups), nullptr);
    EXPECT_EQ(adapter.compute_subgroup_size, c.want);
    EXPECT_EQ(limits.maxComputeInvocationsPerWorkgroup, c.want_invocations);
    EXPECT_EQ(subgroups.minSubgroupSize, c.min);
    EXPECT_EQ(subgroups.maxSubgroupSize, c.max);
  }
}

TEST(VulkanAdapterTest, LimitFailuresNameTheMinimum) {
  struct Case {
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    // Each spoils a single limit of a capable device, so the error can come from that limit alone.
    void (*spoil)(VkPhysicalDeviceLimits&);
    const char* message;
  } cases[] = {
      {[](VkPhysicalDeviceLimits& L) { L.maxImageDimensionCube = 4096; },
       "Insufficient Vulkan maxImageDimensionCube; WebGPU needs 8192"},
      {[](VkPhysicalDeviceLimits& L) { L.minUniformBufferOffsetAlignment = 512; },
       "Insufficient Vulkan minUniformBufferOffsetAlignment; WebGPU needs at most 256"},
      {[](VkPhysicalDeviceLimits& L) { L.maxVertexInputAttributeOffset = 2000; },
       "Insufficient Vulkan maxVertexInputAttributeOffset."},
      {[](VkPhysicalDeviceLimits& L) { L.maxComputeWorkGroupCount[2] = 100; },
       "Insufficient Vulkan maxComputeWorkGroupCount[2]; WebGPU needs 65535"},
      {[](VkPhysicalDeviceLimits& L) { L.framebufferDepthSampleCounts = VK_SAMPLE_COUNT_1_BIT; },
       "Vulkan framebufferDepthSampleCounts lacks 1 or 4 samples."},
  };
  for (const Case& c : cases) {
    VulkanAdapter adapter;
    ASSERT_EQ(InitializeVulkanAdapterFromInfo(adapter, CapableDevice()), nullptr);
    c.spoil(adapter.info.properties.properties.limits);
    GpuLimits limits;
    GpuSubgroupSizeLimits subgroups;
    GpuErrorPtr error = ComputeVulkanAdapterLimits(adapter, limits, subgroups);
    // ASSERT stops the test here on null, before the error is dereferenced below.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, GpuErrorKind::Internal);
    EXPECT_EQ(error->message, c.message);
  }
}

}  // namespace
}  // namespace webgpu
