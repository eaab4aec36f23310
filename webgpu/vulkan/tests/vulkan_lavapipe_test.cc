// The procedure stages against the system loader and Mesa's software driver, with the validation
// layer watching when it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <json/json.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "base/native_library.h"
#include "webgpu/vulkan/vulkan_adapter.h"
#include "webgpu/vulkan/vulkan_info.h"
#include "webgpu/vulkan/vulkan_procs.h"

namespace webgpu {
namespace {

// Set only while a test collects messages; CollectMessage ignores what arrives when it is null.
std::vector<std::string>* g_messages = nullptr;

// Runs inside the Vulkan call that triggered the message. Returning VK_FALSE lets that call
// continue, so a problem shows up as a failed expectation at the end of the test and not as an
// aborted call.
VKAPI_ATTR VkBool32 VKAPI_CALL CollectMessage(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (g_messages && data && data->pMessage) g_messages->emplace_back(data->pMessage);
  return VK_FALSE;
}

bool HasName(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const auto& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// The limits vulkaninfo reports for the software driver, turned into WebGPU's by the same rules.
void ExpectLimitsOfVulkanInfo(const GpuLimits& limits, const std::string& name) {
  // The process id keeps test processes that run at the same time from writing the same file.
  std::string path = testing::TempDir() + "vulkaninfo-" + std::to_string(getpid()) + ".json";
  std::string command = "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json vulkaninfo --json -o " +
                        path + " >/dev/null 2>&1";
  // A non-zero status covers both a missing tool and one that failed. The comparison is then left
  // out without failing the test.
  if (std::system(command.c_str()) != 0) {
    std::cout << "vulkaninfo is not available (vulkan-tools); limits not compared\n";
    return;
  }
  std::ifstream in(path);
  Json::Value root;
  in >> root;
  std::remove(path.c_str());
  const Json::Value& properties = root["capabilities"]["device"]["properties"]["VkPhysicalDeviceProperties"];
  // Matching names show that both sides describe the same device before the numbers are compared.
  EXPECT_EQ(properties["deviceName"].asString(), name);
  const Json::Value& L = properties["limits"];
  // WebGPU has one 2D limit where Vulkan has several, so the smallest one counts. With 16384 for
  // images and 8192 for the framebuffer width, the result can't be more than 8192.
  uint32_t two_d = L["maxImageDimension2D"].asUInt();
  for (const char* key : {"maxImageDimensionCube", "maxFramebufferWidth", "maxFramebufferHeight"})
    two_d = std::min(two_d, L[key].asUInt());
  two_d = std::min({two_d, L["maxViewportDimensions"][0].asUInt(), L["maxViewportDimensions"][1].asUInt(),
                    static_cast<uint32_t>(L["viewportBoundsRange"][1].asFloat())});
  EXPECT_EQ(limits.maxTextureDimension2D, two_d);
  EXPECT_EQ(limits.maxTextureDimension1D, L["maxImageDimension1D"].asUInt());
  EXPECT_EQ(limits.maxTextureDimension3D, L["maxImageDimension3D"].asUInt());
  EXPECT_EQ(limits.maxTextureArrayLayers, L["maxImageArrayLayers"].asUInt());
  EXPECT_EQ(limits.maxBindGroups, L["maxBoundDescriptorSets"].asUInt());
  EXPECT_EQ(limits.maxUniformBufferBindingSize, L["maxUniformBufferRange"].asUInt64());
  EXPECT_EQ(limits.minUniformBufferOffsetAlignment, L["minUniformBufferOffsetAlignment"].asUInt());
  // The smaller side of the interface counts, less four components: 128 outputs and 128 inputs
  // give 124.
  EXPECT_EQ(limits.maxInterStageShaderComponents,
            std::min(L["maxVertexOutputComponents"].asUInt(), L["maxFragmentInputComponents"].asUInt()) - 4);
  // WebGPU has a single number for the three axes, so the smallest axis sets it.
  EXPECT_EQ(limits.maxComputeWorkgroupsPerDimension,
            std::min({L["maxComputeWorkGroupCount"][0].asUInt(), L["maxComputeWorkGroupCount"][1].asUInt(),
                      L["maxComputeWorkGroupCount"][2].asUInt()}));
  EXPECT_EQ(limits.maxComputeWorkgroupSizeX, L["maxComputeWorkGroupSize"][0].asUInt());
}

// Walks the stages in the order they depend on one another. The library gives the global
// procedures, those create an instance, the instance gives its own procedures, and a device
// created with them gives the last set. Gathered information, adapter limits and debug names are
// checked on the way with real handles, and validation messages are collected until the instance
// is gone.
TEST(VulkanLavapipeTest, AllStagesLoadOnTheSoftwareDriver) {
  base::NativeLibraryLoadError load_error;
  base::NativeLibrary library = base::LoadNativeLibrary("libvulkan.so.1", &load_error);
  if (!library) GTEST_SKIP() << "no Vulkan loader: " << load_error.message;
  // Only the software driver, so that the test does not depend on the machine's GPU.
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);

  VulkanProcedureTable table;
  ASSERT_EQ(LoadVulkanGlobalProcedures(table, library), nullptr);
  // Null on a 1.0 loader, so this test needs at least 1.1.
  ASSERT_NE(table.vkEnumerateInstanceVersion, nullptr);
  uint32_t version = 0;
  ASSERT_EQ(table.vkEnumerateInstanceVersion(&version), VK_SUCCESS);

  uint32_t count = 0;
  // The first call gets the count and the second fills an array of that size; layers and physical
  // devices are read in the same way below.
  table.vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  table.vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
  table.vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  table.vkEnumerateInstanceLayerProperties(&count, layers.data());
  bool validation = false;
  for (const auto& layer : layers) validation |= std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0;

  uint64_t enabled = 0;
  std::vector<const char*> names;
  // The position is both the index into the extension table and the bit number in the enabled set,
  // so position 3 becomes the value 8.
  for (uint32_t position = 0; position < kVulkanInstanceExtensionCount; ++position) {
    const VulkanInstanceExtensionInfo& info = GetVulkanInstanceExtensionInfo(position);
    // Position 11 is also accepted when the validation layer is present, because extensions that a
    // layer provides are missing from the list queried with a null layer name.
    if (!HasName(extensions, info.name) && !(validation && position == 11)) continue;
    if (position == 7) continue;
    enabled |= uint64_t{1} << position;
    // An extension that is already core at this version gets its bit but isn't named. On a 1.3
    // loader, one promoted at 0x401000 is enabled without appearing in the names.
    if (info.promoted_version > version) names.push_back(info.name);
  }
  ASSERT_TRUE(enabled & VulkanExtensionBit(VulkanInstanceExtension::DebugUtils));

  std::vector<std::string> messages;
  // Must be set before vkCreateInstance, which can already report messages through the chained
  // messenger info.
  g_messages = &messages;
  VkDebugUtilsMessengerCreateInfoEXT messenger_info{};
  messenger_info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  messenger_info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messenger_info.pfnUserCallback = CollectMessage;
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = std::min<uint32_t>(version, 0x403000);
  const char* layer_name = "VK_LAYER_KHRONOS_validation";
  VkInstanceCreateInfo create{};
  create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  // A messenger object needs an existing instance, so it can't report on creating or destroying
  // that instance. Chaining its create info here covers those two calls.
  create.pNext = &messenger_info;
  create.pApplicationInfo = &app;
  // With a count of zero the name array is ignored, so the pointer below can stay set.
  create.enabledLayerCount = validation ? 1 : 0;
  create.ppEnabledLayerNames = &layer_name;
  create.enabledExtensionCount = static_cast<uint32_t>(names.size());
  create.ppEnabledExtensionNames = names.data();
  VkInstance instance = VK_NULL_HANDLE;
  // CheckVulkanResult returns null for success and an error object otherwise.
  ASSERT_EQ(CheckVulkanResult(table.vkCreateInstance(&create, nullptr, &instance), "vkCreateInstance"), nullptr);

  // Instance procedures depend on the version and on the enabled bits, so both must match what the
  // instance was created with.
  ASSERT_EQ(LoadVulkanInstanceProcedures(table, instance, version, enabled), nullptr);
  EXPECT_NE(table.vkGetPhysicalDeviceProperties2, nullptr);
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  ASSERT_EQ(table.vkCreateDebugUtilsMessengerEXT(instance, &messenger_info, nullptr, &messenger), VK_SUCCESS);

  table.vkEnumeratePhysicalDevices(instance, &count, nullptr);
  ASSERT_GE(count, 1u);
  std::vector<VkPhysicalDevice> physical(count);
  table.vkEnumeratePhysicalDevices(instance, &count, physical.data());
  VkPhysicalDeviceProperties properties;
  table.vkGetPhysicalDeviceProperties(physical[0], &properties);
  EXPECT_EQ(properties.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);

  auto global = GatherVulkanGlobalInfo(table);
  ASSERT_TRUE(global.ok()) << global.error->message;
  EXPECT_EQ(global.value.api_version, version);
  EXPECT_EQ(global.value.extensions & 7u, 7u);
  // Layer bit 0 stands for the validation layer, so it has to agree with the search by name above.
  EXPECT_EQ((global.value.layers & 1) != 0, validation);
  if (validation) {
    EXPECT_TRUE(global.value.layer_extensions[0] & VulkanExtensionBit(VulkanInstanceExtension::DebugUtils));
  }
  auto info = GatherVulkanPhysicalDeviceInfo(table, physical[0], global.value);
  ASSERT_TRUE(info.ok()) << info.error->message;
  const VulkanDeviceExtensionSet device_extensions = info.value.features.extensions;
  EXPECT_TRUE(device_extensions & VulkanExtensionBit(VulkanDeviceExtension::GetPhysicalDeviceProperties2));
  EXPECT_TRUE(device_extensions & VulkanExtensionBit(VulkanDeviceExtension::DriverProperties));
  EXPECT_EQ(info.value.properties.driver.driverID, VK_DRIVER_ID_MESA_LLVMPIPE);
  EXPECT_GT(info.value.properties.subgroup.subgroupSize, 0u);
  EXPECT_GT(info.value.properties.maintenance3.maxMemoryAllocationSize, 0u);
  // The gathered value and the plain query made earlier must agree on the same device.
  EXPECT_EQ(info.value.properties.properties.limits.maxImageDimension2D, properties.limits.maxImageDimension2D);
  EXPECT_FALSE(info.value.memory_types.empty());
  EXPECT_FALSE(info.value.queue_families.empty());

  VulkanAdapter adapter;
  ASSERT_EQ(InitializeVulkanAdapter(adapter, table, physical[0], global.value), nullptr);
  EXPECT_EQ(adapter.type, WGPUAdapterType_CPU);
  GpuLimits limits;
  GpuSubgroupSizeLimits subgroups;
  ASSERT_EQ(ComputeVulkanAdapterLimits(adapter, limits, subgroups), nullptr);
  ExpectLimitsOfVulkanInfo(limits, adapter.name);

  // The queue info points at this variable, so it has to live until vkCreateDevice has returned.
  float priority = 1.0f;
  // Zero initialization leaves queueFamilyIndex at 0, so the queue comes from the first family.
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  VkDevice device = VK_NULL_HANDLE;
  ASSERT_EQ(CheckVulkanResult(table.vkCreateDevice(physical[0], &device_info, nullptr, &device), "vkCreateDevice"),
            nullptr);

  // Works on a copy, so the table with the instance's procedures stays as it was and is still used
  // for the teardown.
  VulkanProcedureTable device_table = table;
  ASSERT_EQ(LoadVulkanDeviceProcedures(device_table, device, 0), nullptr);
  EXPECT_NE(device_table.vkCmdDraw, nullptr);
  // The device was made without extensions and the set passed to the loader is 0, so the swapchain
  // procedures stay null.
  EXPECT_EQ(device_table.vkQueuePresentKHR, nullptr);

  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  ASSERT_EQ(device_table.vkCreateFence(device, &fence_info, nullptr, &fence), VK_SUCCESS);
  VulkanDebugNameTarget target{&device_table, device, "Dev1", enabled, true};
  // Any complaint of the validation layer about this call would end up in messages and fail the
  // check at the end.
  SetVulkanObjectDebugNameFor(target, fence, "Fence", "label");
  // The fence was created unsignaled and nothing signals it, so waiting with a timeout of zero
  // returns VK_TIMEOUT at once. Vulkan counts that as a success code, but CheckVulkanResult turns
  // it into an error.
  EXPECT_EQ(CheckVulkanResult(device_table.vkWaitForFences(device, 1, &fence, VK_TRUE, 0), "vkWaitForFences")->message,
            "vkWaitForFences failed with VK_TIMEOUT");
  // Teardown runs from child to parent: fence, device, messenger, instance. Destroying a parent
  // first would leave its children without a valid owner.
  device_table.vkDestroyFence(device, fence, nullptr);

  device_table.vkDestroyDevice(device, nullptr);
  table.vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
  // Placed ahead of vkDestroyInstance, during which the loader may unload driver and layer
  // libraries.
  base::KeepLoadedLibrariesResident();
  table.vkDestroyInstance(instance, nullptr);
  // Cleared only after the instance is destroyed, since that call can still report messages. The
  // vector is local, so the pointer must not outlive this test.
  g_messages = nullptr;
  // The streamed part is evaluated only when the expectation fails, so front() isn't called on an
  // empty vector.
  EXPECT_TRUE(messages.empty()) << messages.front();
  // By now the other checks have run. The skip marks that an empty message list proves little
  // without the layer.
  if (!validation) GTEST_SKIP() << "the validation layer is not installed (vulkan-validationlayers)";
}

}  // namespace
}  // namespace webgpu

namespace webgpu {
namespace {

// Runs the command line tool as a separate process and reads its JSON, so argument handling and
// output are covered along with the adapter code.
TEST(VulkanLavapipeTest, ToolListsVulkanAdaptersWithTheirLimits) {
  std::string path = testing::TempDir() + "adapters-" + std::to_string(getpid()) + ".json";
  std::string command = std::string("VK_ICD_FILENAMES=") + "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json " +
                        WEBGPU_TOOL + " adapters --json > " + path + " 2>/dev/null";
  // A failing tool fails the test here, unlike vulkaninfo above, because the tool is what is being
  // tested.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(path);
  Json::Value root;
  in >> root;
  std::remove(path.c_str());
  ASSERT_TRUE(root.isArray());
  ASSERT_GE(root.size(), 1u);
  const Json::Value& cpu = root[0];
  EXPECT_EQ(cpu["backend"].asString(), "vulkan");
  EXPECT_EQ(cpu["type"].asString(), "cpu");
  EXPECT_FALSE(cpu["name"].asString().empty());
  // A default GpuLimits serves as the lower bound for the texture size, while the binding count
  // below must equal its default.
  EXPECT_GE(cpu["limits"]["maxTextureDimension2D"].asUInt(), GpuLimits{}.maxTextureDimension2D);
  EXPECT_EQ(cpu["limits"]["maxBindingsPerBindGroup"].asUInt(), GpuLimits{}.maxBindingsPerBindGroup);
}

}  // namespace
}  // namespace webgpu
