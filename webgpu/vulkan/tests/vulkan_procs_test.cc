/*
 * Tests how the Vulkan procedure table is filled in three stages (global, instance, device), how
 * result codes become errors and how debug names are built. The loading tests need no real driver:
 * a fake lookup records each name asked for and answers with a distinct address, so a test can
 * tell which name filled which slot. Vulkan's callbacks carry no user pointer here, so the fakes
 * reach the running test's state through globals that are set before the calls and cleared
 * afterwards.
 */
#include "webgpu/vulkan/vulkan_procs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace webgpu {
namespace {

// A driver that answers every name with a distinct address, except the names it is told to lack.
struct FakeDriver {
  std::vector<std::string> requested;
  std::set<std::string> missing;
  std::map<const void*, std::string> names;  // address handed out -> the name asked for
  // Supplies addresses and no code, so a slot filled from it must not be called. Index 0 is never
  // handed out, which leaves room for 1023 requests; the device load below makes 124.
  char storage[1024] = {};

  // Records the request before looking at `missing`, so a refused name is listed too. The new
  // count is the index: the first name gets &storage[1], the second &storage[2]. Asking twice for
  // one name gives two addresses, both mapped to it.
  PFN_vkVoidFunction Answer(const char* name) {
    requested.emplace_back(name);
    if (missing.count(name)) return nullptr;
    const void* address = &storage[requested.size()];
    names[address] = name;
    return reinterpret_cast<PFN_vkVoidFunction>(const_cast<void*>(address));
  }
  // Null gives an empty string, which the case table uses for a slot left unset. An address this
  // driver did not hand out gives "?", so it can't pass for either a name or null.
  std::string NameOf(const void* slot) const {
    if (!slot) return "";
    auto it = names.find(slot);
    return it == names.end() ? "?" : it->second;
  }
};

FakeDriver* g_driver = nullptr;

// The instance is ignored, which is why the tests can pass VK_NULL_HANDLE.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL FakeGetInstanceProcAddr(VkInstance, const char* name) {
  return g_driver->Answer(name);
}
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL FakeGetDeviceProcAddr(VkDevice, const char* name) {
  return g_driver->Answer(name);
}

class VulkanProcsFakeTest : public ::testing::Test {
 protected:
  void SetUp() override { g_driver = &driver_; }
  void TearDown() override { g_driver = nullptr; }
  FakeDriver driver_;
};

TEST_F(VulkanProcsFakeTest, GlobalStageLeavesVersionQueryNullForAVulkan10Loader) {
  // A Vulkan 1.0 loader has no vkEnumerateInstanceVersion and answers null for it. That one gap
  // must not count as an error, unlike the missing name in the next test.
  driver_.missing = {"vkEnumerateInstanceVersion"};
  VulkanProcedureTable table;
  EXPECT_EQ(LoadVulkanGlobalProceduresFrom(table, FakeGetInstanceProcAddr), nullptr);
  EXPECT_EQ(table.vkEnumerateInstanceVersion, nullptr);
  EXPECT_EQ(driver_.NameOf(reinterpret_cast<void*>(table.vkCreateInstance)), "vkCreateInstance");
  EXPECT_EQ(driver_.requested,
            (std::vector<std::string>{"vkCreateInstance", "vkEnumerateInstanceExtensionProperties",
                                      "vkEnumerateInstanceLayerProperties", "vkEnumerateInstanceVersion"}));
}

TEST_F(VulkanProcsFakeTest, GlobalStageFailures) {
  VulkanProcedureTable table;
  GpuErrorPtr error = LoadVulkanGlobalProceduresFrom(table, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "Cannot find: vkGetInstanceProcAddr");

  // Lookups run in the order checked in the test above, so refusing the second name leaves the
  // first slot filled and the third untouched.
  driver_.missing = {"vkEnumerateInstanceExtensionProperties"};
  error = LoadVulkanGlobalProceduresFrom(table, FakeGetInstanceProcAddr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "Missing procedure vkEnumerateInstanceExtensionProperties");
  EXPECT_NE(table.vkCreateInstance, nullptr);  // loaded before the failure, kept
  EXPECT_EQ(table.vkEnumerateInstanceLayerProperties, nullptr);
}

TEST_F(VulkanProcsFakeTest, InstanceStageChoosesCoreOrKhrNamesByVersion) {
  constexpr uint64_t kProps2 = VulkanExtensionBit(VulkanInstanceExtension::GetPhysicalDeviceProperties2);
  constexpr uint64_t kMemory = VulkanExtensionBit(VulkanInstanceExtension::ExternalMemoryCapabilities);
  constexpr uint64_t kSemaphore = VulkanExtensionBit(VulkanInstanceExtension::ExternalSemaphoreCapabilities);
  struct Case {
    // Packed as Vulkan does it, major from bit 22 and minor from bit 12: 0x401000 is 1.1.0 and
    // 0x400FFF is 1.0.4095, the last value below it. The pair pins the exact point where core
    // names take over.
    uint32_t version;
    // At 1.1 the core names win even with the extension bits set. Below it a bit fills its own
    // slots with KHR names, so kProps2 alone leaves the buffer and semaphore slots null.
    uint64_t extensions;
    const char* features2;  // the name in the Features2 slot, "" when null
    const char* buffer;     // the name in the external-buffer slot
    const char* semaphore;
  } cases[] = {
      {0x401000, kProps2 | kMemory | kSemaphore, "vkGetPhysicalDeviceFeatures2",
       "vkGetPhysicalDeviceExternalBufferProperties", "vkGetPhysicalDeviceExternalSemaphoreProperties"},
      {0x400FFF, kProps2, "vkGetPhysicalDeviceFeatures2KHR", "", ""},
      {0x400FFF, kMemory | kSemaphore, "", "vkGetPhysicalDeviceExternalBufferPropertiesKHR",
       "vkGetPhysicalDeviceExternalSemaphorePropertiesKHR"},
      {0x400FFF, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " extensions " << c.extensions);
    // Clears the request list, so that front() belongs to this case, and forgets the old
    // addresses, which the same storage is about to hand out again.
    driver_ = FakeDriver{};
    VulkanProcedureTable table;
    table.vkGetInstanceProcAddr = FakeGetInstanceProcAddr;
    ASSERT_EQ(LoadVulkanInstanceProcedures(table, VK_NULL_HANDLE, c.version, c.extensions), nullptr);
    EXPECT_EQ(driver_.requested.front(), "vkDestroyInstance");
    EXPECT_EQ(driver_.NameOf(reinterpret_cast<void*>(table.vkGetPhysicalDeviceFeatures2)), c.features2);
    // Both sides are booleans: this slot must be filled exactly when the Features2 slot is. Its
    // own name is not compared.
    EXPECT_EQ(driver_.NameOf(reinterpret_cast<void*>(table.vkGetPhysicalDeviceSparseImageFormatProperties2)) != "",
              std::string(c.features2) != "");
    EXPECT_EQ(driver_.NameOf(reinterpret_cast<void*>(table.vkGetPhysicalDeviceExternalBufferProperties)), c.buffer);
    EXPECT_EQ(driver_.NameOf(reinterpret_cast<void*>(table.vkGetPhysicalDeviceExternalSemaphoreProperties)),
              c.semaphore);
    // No extension group asked for: no debug-utils or surface procedures.
    EXPECT_EQ(table.vkCreateDebugUtilsMessengerEXT, nullptr);
    EXPECT_EQ(table.vkDestroySurfaceKHR, nullptr);
  }
}

TEST_F(VulkanProcsFakeTest, InstanceStageLoadsExtensionGroupsAndStopsAtAMissingOne) {
  VulkanProcedureTable table;
  table.vkGetInstanceProcAddr = FakeGetInstanceProcAddr;
  const uint64_t extensions = VulkanExtensionBit(VulkanInstanceExtension::DebugUtils) |
                              VulkanExtensionBit(VulkanInstanceExtension::Surface);
  ASSERT_EQ(LoadVulkanInstanceProcedures(table, VK_NULL_HANDLE, 0x403000, extensions), nullptr);
  EXPECT_NE(table.vkSubmitDebugUtilsMessageEXT, nullptr);
  EXPECT_NE(table.vkGetPhysicalDeviceSurfacePresentModesKHR, nullptr);
  EXPECT_EQ(table.vkCreateWin32SurfaceKHR, nullptr);

  // The table has to be new as well: in the first one the slot after the refused name is already
  // filled, which would hide a loader that carried on.
  driver_ = FakeDriver{};
  driver_.missing = {"vkSetDebugUtilsObjectNameEXT"};
  VulkanProcedureTable second;
  second.vkGetInstanceProcAddr = FakeGetInstanceProcAddr;
  GpuErrorPtr error = LoadVulkanInstanceProcedures(second, VK_NULL_HANDLE, 0x403000, extensions);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "Missing procedure vkSetDebugUtilsObjectNameEXT");
  EXPECT_NE(second.vkQueueInsertDebugUtilsLabelEXT, nullptr);
  EXPECT_EQ(second.vkSetDebugUtilsObjectTagEXT, nullptr);
}

TEST_F(VulkanProcsFakeTest, DeviceStageWithoutCmdDrawFailsNamingIt) {
  driver_.missing = {"vkCmdDraw"};
  VulkanProcedureTable table;
  table.vkGetDeviceProcAddr = FakeGetDeviceProcAddr;
  GpuErrorPtr error = LoadVulkanDeviceProcedures(table, VK_NULL_HANDLE, 0);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "Missing procedure vkCmdDraw");
  EXPECT_NE(table.vkAllocateCommandBuffers, nullptr);
  EXPECT_NE(table.vkCmdDispatchIndirect, nullptr);  // just before vkCmdDraw
  EXPECT_EQ(table.vkCmdDrawIndexed, nullptr);
  // The refused name is the last one asked for, so loading stopped there and did not merely report
  // the gap at the end.
  EXPECT_EQ(driver_.requested.back(), "vkCmdDraw");
}

TEST_F(VulkanProcsFakeTest, DeviceStageLoadsOnlyTheEnabledGroups) {
  VulkanProcedureTable table;
  table.vkGetDeviceProcAddr = FakeGetDeviceProcAddr;
  const uint64_t extensions = VulkanExtensionBit(VulkanDeviceExtension::ExternalSemaphoreFd) |
                              VulkanExtensionBit(VulkanDeviceExtension::GetMemoryRequirements2);
  ASSERT_EQ(LoadVulkanDeviceProcedures(table, VK_NULL_HANDLE, extensions), nullptr);
  // 119 names belong to no optional group, 2 to the semaphore group and 3 to the memory
  // requirements group, 124 in all. Adding a procedure to one of these changes the sum.
  EXPECT_EQ(driver_.requested.size(), 119u + 2 + 3);
  EXPECT_EQ(driver_.requested.front(), "vkAllocateCommandBuffers");
  // Index 118 is the last of the 119, so the extension groups are loaded after them.
  EXPECT_EQ(driver_.requested[118], "vkWaitForFences");
  EXPECT_EQ(std::count(driver_.requested.begin(), driver_.requested.end(), "vkDestroyDevice"), 0);
  EXPECT_NE(table.vkGetSemaphoreFdKHR, nullptr);
  // Filled under the name without a KHR suffix, although an extension bit asked for it.
  EXPECT_EQ(driver_.NameOf(reinterpret_cast<void*>(table.vkGetImageMemoryRequirements2)),
            "vkGetImageMemoryRequirements2");
  EXPECT_EQ(table.vkGetMemoryFdKHR, nullptr);
  EXPECT_EQ(table.vkQueuePresentKHR, nullptr);
  EXPECT_EQ(table.vkGetMemoryHostPointerPropertiesEXT, nullptr);
}

TEST(VulkanResultCheckTest, KindsAndMessages) {
  // Each code goes through both checks. Codes that Vulkan counts as success, such as VK_TIMEOUT
  // and VK_SUBOPTIMAL_KHR, are errors here too. The two out-of-memory codes are Internal for the
  // plain check and OutOfMemory for the other, while device loss is DeviceLost for both.
  struct Case {
    int32_t result;
    GpuErrorKind plain;
    GpuErrorKind memory;
  } cases[] = {
      {VK_TIMEOUT, GpuErrorKind::Internal, GpuErrorKind::Internal},
      {VK_NOT_READY, GpuErrorKind::Internal, GpuErrorKind::Internal},
      {VK_SUBOPTIMAL_KHR, GpuErrorKind::Internal, GpuErrorKind::Internal},
      {VK_ERROR_DEVICE_LOST, GpuErrorKind::DeviceLost, GpuErrorKind::DeviceLost},
      {VK_ERROR_OUT_OF_HOST_MEMORY, GpuErrorKind::Internal, GpuErrorKind::OutOfMemory},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, GpuErrorKind::Internal, GpuErrorKind::OutOfMemory},
      {0x7FFFFFFE, GpuErrorKind::Internal, GpuErrorKind::OutOfMemory},
      {VK_ERROR_UNKNOWN, GpuErrorKind::Internal, GpuErrorKind::Internal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    VkResult result = static_cast<VkResult>(c.result);
    GpuErrorPtr plain = CheckVulkanResult(result, "vkQueueSubmit");
    GpuErrorPtr memory = CheckVulkanResultOrOutOfMemory(result, "vkAllocateMemory");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(plain->kind, c.plain);
    EXPECT_EQ(memory->kind, c.memory);
    EXPECT_EQ(plain->message, "vkQueueSubmit failed with " + VulkanResultName(result));
  }
  EXPECT_EQ(CheckVulkanResult(VK_SUCCESS, "vkQueueSubmit"), nullptr);
  EXPECT_EQ(CheckVulkanResultOrOutOfMemory(VK_SUCCESS, "vkAllocateMemory"), nullptr);
  EXPECT_EQ(CheckVulkanResult(VK_TIMEOUT, "vkWaitForFences")->message, "vkWaitForFences failed with VK_TIMEOUT");
  // A code without a known name is printed as its decimal value.
  EXPECT_EQ(VulkanResultName(static_cast<VkResult>(-12345)), "VkResult -12345");
}

std::vector<std::pair<VkObjectType, std::string>>* g_named = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL RecordName(VkDevice, const VkDebugUtilsObjectNameInfoEXT* info) {
  g_named->emplace_back(info->objectType, info->pObjectName);
  return VK_ERROR_UNKNOWN;  // ignored
}

TEST(VulkanDebugNameTest, NamesOnlyRealHandlesWithDebugUtils) {
  std::vector<std::pair<VkObjectType, std::string>> named;
  g_named = &named;
  VulkanProcedureTable table;
  table.vkSetDebugUtilsObjectNameEXT = RecordName;
  VulkanDebugNameTarget target{&table, VK_NULL_HANDLE, "Dev3", 0, true};
  // Any non-null value will do, since RecordName never looks at the handle.
  VkFence fence = reinterpret_cast<VkFence>(uint64_t{0x1234});

  // The table slot is filled, yet no call is made: the extension bit decides, not the pointer.
  SetVulkanObjectDebugNameFor(target, fence, "Fence", "mine");  // no debug utils
  target.instance_extensions = VulkanExtensionBit(VulkanInstanceExtension::DebugUtils);
  SetVulkanObjectDebugNameFor(target, VkFence{VK_NULL_HANDLE}, "Fence", "mine");
  EXPECT_TRUE(named.empty());

  SetVulkanObjectDebugNameFor(target, fence, "Fence", "mine");
  SetVulkanObjectDebugNameFor(target, fence, "Fence", "");
  // With user labels off the label is dropped, which gives the same text as an empty label:
  // "Dev3|Fence", without a trailing bar.
  target.use_user_labels = false;
  SetVulkanObjectDebugNameFor(target, fence, "Fence", "mine");
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].first, VK_OBJECT_TYPE_FENCE);
  EXPECT_EQ(named[0].second, "Dev3|Fence|mine");
  EXPECT_EQ(named[1].second, "Dev3|Fence");
  EXPECT_EQ(named[2].second, "Dev3|Fence");
  EXPECT_EQ(VulkanDevicePrefixOfName(named[0].second), "Dev3");
  EXPECT_EQ(VulkanDevicePrefixOfName("driver's own name"), "");
  g_named = nullptr;
}

TEST(VulkanDebugNameTest, NumberedNamesAreUniqueAcrossThreads) {
  // Sized before the threads start, so the references they capture stay valid. Each thread fills
  // its own vector and needs no lock; the name generator is what they share.
  std::vector<std::vector<std::string>> per_thread(4);
  std::vector<std::thread> threads;
  for (auto& names : per_thread)
    threads.emplace_back([&names] {
      for (int i = 0; i < 1000; ++i) names.push_back(MakeNumberedVulkanName());
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (auto& names : per_thread) all.insert(names.begin(), names.end());
  // 4 threads times 1000 names: a single duplicate would make the set smaller.
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(all.begin()->substr(0, 8), "vk-name-");
}

}  // namespace
}  // namespace webgpu
