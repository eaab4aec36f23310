/*
 * These tests cover creating a Vulkan instance, from pure decisions to real discovery. The first
 * ones need no driver: they check version limits, the choice of layers and extensions, the routing
 * of debug messages and the error for a library that can't be opened. The message tests call the
 * debug callback directly, with the instance state as its user pointer, and then see whether the
 * text landed in a device's queue or in the state's log. The last two use the installed loader and
 * are skipped when it can't be loaded.
 */
#include "webgpu/vulkan/vulkan_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace webgpu {
namespace {

// The cases sit on both sides of the boundary: 0x400FFF is 1.0 with the highest patch number,
// 4095, and 0x401000 is 1.1.0. Lavapipe is accepted at 1.0 as well.
TEST(VulkanInstanceTest, SystemLoaderNeedsVulkan11) {
  struct Case {
    VulkanDriverKind kind;
    uint32_t version;
    bool ok;
  } cases[] = {{VulkanDriverKind::System, 0x400FFF, false},
               {VulkanDriverKind::System, 0x401000, true},
               {VulkanDriverKind::Lavapipe, 0x400000, true}};
  for (const Case& c : cases) {
    GpuErrorPtr error = CheckVulkanInstanceApiVersion(c.kind, c.version);
    EXPECT_EQ(error == nullptr, c.ok) << std::hex << c.version;
    if (error) {
      EXPECT_EQ(error->kind, GpuErrorKind::Internal);
      EXPECT_EQ(error->message.size(), 85u);
    }
  }
  // The version an application asks for is capped at 1.3, so 1.4 becomes 0x403000 while 1.1 passes
  // unchanged.
  EXPECT_EQ(VulkanApplicationApiVersion(0x404000), 0x403000u);
  EXPECT_EQ(VulkanApplicationApiVersion(0x401000), 0x401000u);
}

TEST(VulkanInstanceTest, LayersAndExtensionNames) {
  using E = VulkanInstanceExtension;
  VulkanGlobalCapabilities global;
  global.api_version = 0x401000;
  // Bits 0 and 3, so the mask is 9; the same numbers index layer_extensions below.
  global.layers = 1 | (1u << 3);
  global.layer_extensions[0] = VulkanExtensionBit(E::ValidationFeatures) | VulkanExtensionBit(E::DebugUtils);
  global.layer_extensions[3] = VulkanExtensionBit(E::HeadlessSurface);
  global.extensions = VulkanExtensionBit(E::GetPhysicalDeviceProperties2) | VulkanExtensionBit(E::Surface);

  VulkanEnabledLayersAndExtensions off = ChooseVulkanInstanceLayersAndExtensions(global, false);
  EXPECT_EQ(off.layers, 1u << 3);  // layer 3 whenever installed, the validation layer only when asked
  // An extension offered by a layer counts only when that layer is enabled, so with validation off
  // the two from layer 0 stay out and HeadlessSurface from layer 3 comes in.
  EXPECT_EQ(off.extensions, global.extensions | VulkanExtensionBit(E::HeadlessSurface));
  VulkanEnabledLayersAndExtensions on = ChooseVulkanInstanceLayersAndExtensions(global, true);
  EXPECT_EQ(on.layers, 1u | (1u << 3));
  EXPECT_TRUE(on.extensions & VulkanExtensionBit(E::ValidationFeatures));

  // Properties2 is core at 1.1: enabled, not named.
  std::vector<std::string> names;
  for (const char* name : VulkanInstanceExtensionNames(off.extensions, global.api_version)) names.emplace_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"VK_KHR_surface", "VK_EXT_headless_surface"}));
  names.clear();
  // For a 1.0 instance nothing has been promoted yet, so the same set now has to name properties2.
  for (const char* name : VulkanInstanceExtensionNames(off.extensions, 0x400000)) names.emplace_back(name);
  EXPECT_EQ(names.front(), "VK_KHR_get_physical_device_properties2");
}

// The result points into the caller's vector and strings. They must outlive it, and the vector
// must not grow while the message is in use.
VkDebugUtilsMessengerCallbackDataEXT Message(const char* id, const char* text,
                                             std::vector<VkDebugUtilsObjectNameInfoEXT>& objects) {
  VkDebugUtilsMessengerCallbackDataEXT data{};
  data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
  data.pMessageIdName = id;
  data.pMessage = text;
  data.objectCount = static_cast<uint32_t>(objects.size());
  data.pObjects = objects.data();
  return data;
}

TEST(VulkanInstanceTest, MessagesReachTheDeviceThatOwnsTheObject) {
  VulkanInstanceState state;
  VulkanPendingMessages device_messages;
  // The route stores a pointer to the queue, so the queue has to live until the route is removed.
  RegisterVulkanDeviceForMessages(state, {"Dev7", &device_messages});
  VulkanPendingMessages other;
  RegisterVulkanDeviceForMessages(state, {"Dev7", &other});  // an existing route stays

  VkDebugUtilsObjectNameInfoEXT unnamed{};
  VkDebugUtilsObjectNameInfoEXT foreign{};
  foreign.pObjectName = "Dev9|Buffer";
  VkDebugUtilsObjectNameInfoEXT owned{};
  owned.pObjectName = "Dev7|Buffer|mine";
  // The owner comes last, after an object with a null name and one with another device's prefix,
  // so the search must pass over both.
  std::vector<VkDebugUtilsObjectNameInfoEXT> objects = {unnamed, foreign, owned};
  std::vector<VkDebugUtilsObjectNameInfoEXT> none;

  const auto warning = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  const auto error = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  auto d1 = Message("VUID-x", "a warning", objects);
  // VK_FALSE lets the Vulkan call that triggered the message go on. The warning goes to the log
  // even though a registered device owns one of its objects.
  EXPECT_EQ(OnVulkanDebugMessage(warning, 0, &d1, &state), VK_FALSE);
  auto d2 = Message("VUID-y", "an error", objects);
  OnVulkanDebugMessage(error, 0, &d2, &state);
  auto d3 = Message("VUID-z", "nobody's error", none);
  OnVulkanDebugMessage(error, 0, &d3, &state);
  // This message id is dropped although it arrives as an error with an owned object; it appears in
  // neither the queue nor the log.
  auto d4 = Message("UNASSIGNED-BestPractices-NonSuccess-Result", "returned VK_TIMEOUT", objects);
  OnVulkanDebugMessage(error, 0, &d4, &state);
  // Has no message id at all, and is dropped too.
  auto d5 = Message(nullptr, "Loader Info", objects);
  OnVulkanDebugMessage(error, 0, &d5, &state);

  EXPECT_EQ(device_messages.Take(), std::vector<std::string>{"an error"});
  EXPECT_TRUE(other.Take().empty());
  auto logged = state.TakeLoggedMessages();
  ASSERT_EQ(logged.size(), 2u);
  // The number is the log level: 2 for the warning, 3 for the error.
  EXPECT_EQ(logged[0], std::make_pair(2, std::string("a warning")));
  EXPECT_EQ(logged[1], std::make_pair(3, std::string("nobody's error")));

  UnregisterVulkanDeviceForMessages(state, "Dev7");
  // The message delivered to the device before now falls back to the log, because its prefix no
  // longer has a route.
  OnVulkanDebugMessage(error, 0, &d2, &state);
  EXPECT_TRUE(device_messages.Take().empty());
  EXPECT_EQ(state.TakeLoggedMessages().size(), 1u);
}

TEST(VulkanInstanceTest, PendingMessagesAreBounded) {
  VulkanPendingMessages messages;
  for (size_t i = 0; i < VulkanPendingMessages::kMaxMessages + 5; ++i)
    messages.Push(std::string(VulkanPendingMessages::kMaxLength * 2, 'x'));
  // Pushes beyond the limit are counted, not stored: five too many give a dropped count of 5.
  EXPECT_EQ(messages.dropped(), 5u);
  std::vector<std::string> taken = messages.Take();
  ASSERT_EQ(taken.size(), VulkanPendingMessages::kMaxMessages);
  // The three dots are part of the limit, so a shortened message is exactly kMaxLength long.
  EXPECT_EQ(taken[0].size(), VulkanPendingMessages::kMaxLength);
  EXPECT_EQ(taken[0].substr(taken[0].size() - 3), "...");
}

TEST(VulkanInstanceTest, MissingLibraryListsEveryPathTried) {
  VulkanInstanceState state;
  // Directories are joined to the file name as they are, so they carry their own trailing slash.
  GpuErrorPtr error = OpenVulkanLibrary(state, {"/nonexistent/a/", "/nonexistent/b/"}, "libvulkan.so.1");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message,
            "Couldn't load the Vulkan library: /nonexistent/a/libvulkan.so.1, /nonexistent/b/libvulkan.so.1");
}

class VulkanInstanceLavapipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loader reads this variable when it looks for drivers, so it must be set before an
    // instance is made. It stays set for the rest of the process.
    setenv("VK_ICD_FILENAMES", kVulkanLavapipeIcdFile, 1);
    base::NativeLibraryLoadError error;
    base::NativeLibrary loader = base::LoadNativeLibrary(kVulkanSystemLibrary, &error);
    if (!loader) GTEST_SKIP() << "no Vulkan loader: " << error.message;
  }
};

TEST_F(VulkanInstanceLavapipeTest, BothKindsMakeInstancesWithMessengers) {
  for (VulkanDriverKind kind : {VulkanDriverKind::System, VulkanDriverKind::Lavapipe}) {
    SCOPED_TRACE(static_cast<int>(kind));
    VulkanInstanceState state;
    VulkanInstanceOptions options;
    options.backend_validation = true;
    GpuErrorPtr error = InitializeVulkanInstance(state, options, kind);
    ASSERT_EQ(error, nullptr) << error->message;
    EXPECT_NE(state.instance, VK_NULL_HANDLE);
    ASSERT_FALSE(state.physical_devices.empty());
    // The messenger depends on DebugUtils being available. Lavapipe may go without it, while the
    // system kind is required to have it.
    if (state.global.extensions & VulkanExtensionBit(VulkanInstanceExtension::DebugUtils)) {
      EXPECT_NE(state.messenger, VK_NULL_HANDLE);
    }
    if (kind == VulkanDriverKind::System) {
      EXPECT_TRUE(state.global.extensions & VulkanExtensionBit(VulkanInstanceExtension::DebugUtils));
      EXPECT_NE(state.messenger, VK_NULL_HANDLE);
    }
    EXPECT_TRUE(state.TakeLoggedMessages().empty());
  }
}

TEST_F(VulkanInstanceLavapipeTest, DiscoveryMakesEachInstanceOnce) {
  VulkanBackendConnection connection(VulkanInstanceOptions{true, {""}});
  auto fallback = connection.DiscoverVulkanAdapters(true);
  // Asking for fallback adapters alone must not create the system instance.
  EXPECT_EQ(connection.instance(VulkanDriverKind::System), nullptr);
  ASSERT_FALSE(fallback.empty());
  EXPECT_EQ(fallback[0]->type, WGPUAdapterType_CPU);
  auto all = connection.DiscoverVulkanAdapters(false);
  // The full list holds the fallback adapters plus one for each physical device of the system
  // instance.
  ASSERT_EQ(all.size(), fallback.size() + connection.instance(VulkanDriverKind::System)->physical_devices.size());
  auto system = connection.instance(VulkanDriverKind::System);
  auto again = connection.DiscoverVulkanAdapters(false);
  EXPECT_EQ(again, all);  // the same adapter objects
  EXPECT_EQ(connection.instance(VulkanDriverKind::System), system);
  EXPECT_TRUE(connection.logged_errors().empty());
  EXPECT_TRUE(system->TakeLoggedMessages().empty());
}

}  // namespace
}  // namespace webgpu
