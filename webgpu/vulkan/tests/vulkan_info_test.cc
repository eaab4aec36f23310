/*
 * These tests drive GatherVulkanGlobalInfo and GatherVulkanPhysicalDeviceInfo through a procedure
 * table filled with fake entry points, so they need neither a loader nor a GPU. Vulkan entry
 * points are plain function pointers without a context argument, so the fakes reach the test's
 * data through one global pointer that the fixture sets before a test and clears after it. A test
 * first fills the lists and versions, then gathers, then checks both the returned capabilities and
 * the calls that were recorded. The order of recorded calls and of chained structures is part of
 * what is checked, so reordering queries in the gathering code makes tests fail.
 */
#include "webgpu/vulkan/vulkan_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace webgpu {
namespace {

// A loader and physical device answering from lists the test sets.
struct FakeSystem {
  std::vector<std::string> layers;
  std::vector<std::string> instance_extensions;
  std::vector<std::string> device_extensions;
  // Vulkan packs the minor version from bit 12 and the major from bit 22, so 0x400000 is 1.0 and
  // 0x403000 is 1.3.
  uint32_t device_api = 0x400000;
  // FakeLayers returns this for the count query alone; a call that passes an array ignores it.
  VkResult layer_count_result = VK_SUCCESS;
  std::vector<std::string> calls;
  // Structure types in the order FakeProperties2 met them while following pNext.
  std::vector<VkStructureType> property_chain;
};
// The fakes that use this pointer don't test it for null, so they may run only between SetUp and
// TearDown.
FakeSystem* g_fake = nullptr;

// Follows Vulkan's two-call pattern: with null data it writes the number of names, otherwise
// *count is the capacity of the array. The pointer to member lets one body fill both layerName and
// extensionName, which are char[256] arrays in different structures.
template <typename T>
VkResult FillNames(const std::vector<std::string>& names, uint32_t* count, T* data, char (T::*field)[256]) {
  if (!data) {
    *count = static_cast<uint32_t>(names.size());
    return VK_SUCCESS;
  }
  // Names in the fake lists must stay below 256 characters so that the terminator fits too.
  for (uint32_t i = 0; i < *count && i < names.size(); ++i) std::strcpy(data[i].*field, names[i].c_str());
  // Room for one entry with two names in the list copies the first and returns VK_INCOMPLETE.
  return *count < names.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL FakeLayers(uint32_t* count, VkLayerProperties* data) {
  g_fake->calls.push_back("layers");
  if (!data && g_fake->layer_count_result != VK_SUCCESS) return g_fake->layer_count_result;
  return FillNames(g_fake->layers, count, data, &VkLayerProperties::layerName);
}
VKAPI_ATTR VkResult VKAPI_CALL FakeInstanceExtensions(const char* layer, uint32_t* count,
                                                      VkExtensionProperties* data) {
  // The layer name goes into the record so that a test can tell the global query from a query
  // about one layer.
  g_fake->calls.push_back(std::string("extensions ") + (layer ? layer : "(none)"));
  std::vector<std::string> none;
  // A named layer reports zero extensions, so whatever a test finds comes from the list or from
  // the version.
  return FillNames(layer ? none : g_fake->instance_extensions, count, data, &VkExtensionProperties::extensionName);
}
VKAPI_ATTR VkResult VKAPI_CALL FakeVersion(uint32_t* version) {
  *version = 0x403000;
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL FakeProperties(VkPhysicalDevice, VkPhysicalDeviceProperties* p) {
  g_fake->calls.push_back("properties");
  p->apiVersion = g_fake->device_api;
  p->limits.maxImageDimension2D = 4096;
}
VKAPI_ATTR void VKAPI_CALL FakeProperties2(VkPhysicalDevice, VkPhysicalDeviceProperties2* p) {
  g_fake->calls.push_back("properties2");
  p->properties.apiVersion = g_fake->device_api;
  // Chained structures begin with sType and pNext, so VkBaseOutStructure can walk them without
  // knowing their types. The cast to the subgroup structure is valid only after the type has been
  // compared.
  for (auto* s = static_cast<VkBaseOutStructure*>(p->pNext); s; s = s->pNext) {
    g_fake->property_chain.push_back(s->sType);
    if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES)
      reinterpret_cast<VkPhysicalDeviceSubgroupProperties*>(s)->subgroupSize = 8;
  }
}
VKAPI_ATTR void VKAPI_CALL FakeFeatures(VkPhysicalDevice, VkPhysicalDeviceFeatures* f) {
  g_fake->calls.push_back("features");
  f->robustBufferAccess = VK_TRUE;
}
VKAPI_ATTR void VKAPI_CALL FakeFeatures2(VkPhysicalDevice, VkPhysicalDeviceFeatures2* f) {
  g_fake->calls.push_back("features2");
  f->features.robustBufferAccess = VK_TRUE;
}
VKAPI_ATTR void VKAPI_CALL FakeMemory(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* m) {
  m->memoryTypeCount = 2;
  m->memoryTypes[1].heapIndex = 0;
  m->memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  m->memoryHeapCount = 1;
  // One heap of 2^30 bytes, which is 1 GiB; both memory types can refer to it as heap 0.
  m->memoryHeaps[0].size = 1 << 30;
}
VKAPI_ATTR void VKAPI_CALL FakeFamilies(VkPhysicalDevice, uint32_t* count, VkQueueFamilyProperties* data) {
  if (!data) {
    *count = 1;
    return;
  }
  data[0].queueFlags = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  data[0].queueCount = 1;
}
VKAPI_ATTR VkResult VKAPI_CALL FakeDeviceLayers(VkPhysicalDevice, uint32_t* count, VkLayerProperties*) {
  *count = 0;
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL FakeDeviceExtensions(VkPhysicalDevice, const char*, uint32_t* count,
                                                    VkExtensionProperties* data) {
  return FillNames(g_fake->device_extensions, count, data, &VkExtensionProperties::extensionName);
}

class VulkanInfoTest : public ::testing::Test {
 protected:
  // Both the 1.0 queries and their "2" variants are installed for every test, so a choice between
  // them can't come from a null pointer.
  void SetUp() override {
    g_fake = &fake_;
    table_.vkEnumerateInstanceLayerProperties = FakeLayers;
    table_.vkEnumerateInstanceExtensionProperties = FakeInstanceExtensions;
    table_.vkGetPhysicalDeviceProperties = FakeProperties;
    table_.vkGetPhysicalDeviceProperties2 = FakeProperties2;
    table_.vkGetPhysicalDeviceFeatures = FakeFeatures;
    table_.vkGetPhysicalDeviceFeatures2 = FakeFeatures2;
    table_.vkGetPhysicalDeviceMemoryProperties = FakeMemory;
    table_.vkGetPhysicalDeviceQueueFamilyProperties = FakeFamilies;
    table_.vkEnumerateDeviceLayerProperties = FakeDeviceLayers;
    table_.vkEnumerateDeviceExtensionProperties = FakeDeviceExtensions;
  }
  void TearDown() override { g_fake = nullptr; }
  FakeSystem fake_;
  VulkanProcedureTable table_;
};

TEST_F(VulkanInfoTest, GlobalInfoOfAVulkan10LoaderWithoutLayers) {
  // The repeated name sets the same bit twice and the unknown one has no bit, so four names give a
  // set of two.
  fake_.instance_extensions = {"VK_KHR_surface", "VK_EXT_debug_utils", "VK_KHR_surface", "VK_unknown_thing"};
  auto info = GatherVulkanGlobalInfo(table_);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value.api_version, 0x400000u);
  EXPECT_EQ(info.value.layers, 0u);
  for (auto set : info.value.layer_extensions) EXPECT_EQ(set, 0u);
  EXPECT_EQ(info.value.extensions, VulkanExtensionBit(VulkanInstanceExtension::Surface) |
                                       VulkanExtensionBit(VulkanInstanceExtension::DebugUtils));
  // The array is asked for even after a count of zero, which is why "layers" appears twice for an
  // empty list.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"layers", "layers", "extensions (none)", "extensions (none)"}));
}

TEST_F(VulkanInfoTest, GlobalInfoQueriesEachKnownLayerAndImpliesCoreExtensions) {
  table_.vkEnumerateInstanceVersion = FakeVersion;
  fake_.layers = {"VK_LAYER_KHRONOS_validation", "VK_LAYER_somebody_else"};
  auto info = GatherVulkanGlobalInfo(table_);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value.api_version, 0x403000u);
  // The unknown layer leaves no bit; the validation layer is bit 0.
  EXPECT_EQ(info.value.layers, 1u);
  // The fake lists no instance extensions here, so these three bits follow from version 1.3 alone.
  EXPECT_EQ(info.value.extensions & 7u, 7u);  // core from 1.1
  EXPECT_EQ(fake_.calls.back(), "extensions VK_LAYER_KHRONOS_validation");
}

TEST_F(VulkanInfoTest, CountQueryFailureNamesTheEntryPoint) {
  fake_.layer_count_result = VK_ERROR_OUT_OF_HOST_MEMORY;
  auto info = GatherVulkanGlobalInfo(table_);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(info.error->message, "vkEnumerateInstanceLayerProperties");
}

// The default capabilities have no extension bits, so the plain queries must be used although the
// table also holds the "2" entry points.
TEST_F(VulkanInfoTest, DeviceWithoutProperties2UsesTheVulkan10Queries) {
  fake_.device_extensions = {"VK_KHR_driver_properties", "VK_KHR_driver_properties"};
  VulkanGlobalCapabilities global;
  auto info = GatherVulkanPhysicalDeviceInfo(table_, VK_NULL_HANDLE, global);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value.features.extensions, 0u);  // driver properties need properties2
  EXPECT_TRUE(info.value.features.features.robustBufferAccess);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"properties", "features"}));
  // A structure type of zero marks a structure that was not queried.
  EXPECT_EQ(info.value.properties.subgroup.sType, 0);
  EXPECT_EQ(info.value.properties.maintenance3.sType, 0);
  ASSERT_EQ(info.value.memory_types.size(), 2u);
  EXPECT_EQ(info.value.memory_heaps.size(), 1u);
  EXPECT_EQ(info.value.queue_families.size(), 1u);
}

TEST_F(VulkanInfoTest, DeviceWithOnlyProperties2StillQueriesMaintenance3AndSubgroups) {
  fake_.device_extensions = {"VK_KHR_get_physical_device_properties2"};
  VulkanGlobalCapabilities global;
  global.extensions = VulkanExtensionBit(VulkanInstanceExtension::GetPhysicalDeviceProperties2);
  auto info = GatherVulkanPhysicalDeviceInfo(table_, VK_NULL_HANDLE, global);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(fake_.property_chain, (std::vector<VkStructureType>{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES,
                                                                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES}));
  EXPECT_EQ(info.value.properties.subgroup.subgroupSize, 8u);
  EXPECT_EQ(info.value.properties.subgroup.pNext, nullptr);
  EXPECT_EQ(info.value.properties.maintenance3.pNext, nullptr);  // no pointer into the gathered copy
  EXPECT_EQ(info.value.features.shader_float16_int8.sType, 0);
}

TEST_F(VulkanInfoTest, Vulkan13DeviceChainsItsExtensionStructures) {
  // At device version 1.3 the chain below holds more structures than the two listed extensions
  // account for.
  fake_.device_api = 0x403000;
  fake_.device_extensions = {"VK_EXT_robustness2", "VK_EXT_depth_clip_enable"};
  VulkanGlobalCapabilities global;
  global.extensions = 7;
  auto info = GatherVulkanPhysicalDeviceInfo(table_, VK_NULL_HANDLE, global);
  ASSERT_TRUE(info.ok());
  const VulkanDeviceExtensionSet set = info.value.features.extensions;
  // Maintenance4 isn't in the fake's list, so its bit must come from the device version.
  EXPECT_TRUE(set & VulkanExtensionBit(VulkanDeviceExtension::Maintenance4));
  EXPECT_TRUE(set & VulkanExtensionBit(VulkanDeviceExtension::Robustness2));
  EXPECT_EQ(info.value.features.robustness2.sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
  // Extensions core at 1.2 and 1.3 are implied by the device's version.
  EXPECT_EQ(fake_.property_chain,
            (std::vector<VkStructureType>{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES,
                                          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES,
                                          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES,
                                          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_PROPERTIES,
                                          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES,
                                          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES}));
}

}  // namespace
}  // namespace webgpu
