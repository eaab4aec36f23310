// One Vulkan instance per driver kind: the driver library opened, the global procedures loaded, the
// layers and extensions chosen, the VkInstance with its debug messenger, the physical devices; and
// the routing of driver messages to the device that owns the object they name.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_INSTANCE_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_INSTANCE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webgpu/vulkan/vulkan_adapter.h"
#include "webgpu/vulkan/vulkan_info.h"
#include "webgpu/vulkan/vulkan_procs.h"

namespace webgpu {

enum class VulkanDriverKind : uint32_t {
  System = 0,    // the system's Vulkan loader
  Lavapipe = 1,  // Mesa's CPU driver, opened directly (no loader, no layers)
};

// Driver messages kept for a device, to be handed to the client as error details; bounded in count
// and in length so that a chatty driver cannot grow an error without limit.
class VulkanPendingMessages {
 public:
  static constexpr size_t kMaxMessages = 16;
  static constexpr size_t kMaxLength = 1024;
  void Push(std::string message);
  std::vector<std::string> Take();
  size_t dropped() const { return dropped_; }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
  size_t dropped_ = 0;
};

// What a device offers the message routing: its debug-name prefix and its pending messages.
struct VulkanMessageRoute {
  std::string prefix;
  VulkanPendingMessages* messages = nullptr;
};

struct VulkanInstanceOptions {
  bool backend_validation = false;
  std::vector<std::string> search_paths = {""};  // absolute directories ending in '/', "" the system search
};

struct VulkanEnabledLayersAndExtensions {
  uint64_t layers = 0;
  VulkanInstanceExtensionSet layer_extensions[kVulkanInstanceLayerCount] = {};
  VulkanInstanceExtensionSet extensions = 0;
};

class VulkanInstanceState {
 public:
  VulkanInstanceState() = default;
  ~VulkanInstanceState();
  VulkanInstanceState(const VulkanInstanceState&) = delete;
  VulkanInstanceState& operator=(const VulkanInstanceState&) = delete;

  base::NativeLibrary library = nullptr;
  std::string library_path;
  VulkanGlobalCapabilities global;
  VkInstance instance = VK_NULL_HANDLE;
  VulkanProcedureTable procs;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  std::vector<VkPhysicalDevice> physical_devices;
  // Back-end validation: driver messages about a device's objects become details of its errors.
  bool route_messages_to_devices = false;

  // Messages nobody received (warnings, and errors naming no registered device's object).
  std::vector<std::pair<int, std::string>> TakeLoggedMessages();

 private:
  friend void RegisterVulkanDeviceForMessages(VulkanInstanceState&, const VulkanMessageRoute&);
  friend void UnregisterVulkanDeviceForMessages(VulkanInstanceState&, const std::string&);
  friend bool DeliverVulkanDebugMessage(VulkanInstanceState&, const std::string&, std::string);
  friend void LogVulkanMessage(VulkanInstanceState&, int, std::string);
  std::mutex routes_mutex_;
  std::map<std::string, VulkanPendingMessages*> routes_;
  std::mutex log_mutex_;
  std::vector<std::pair<int, std::string>> logged_;
};

inline constexpr int32_t kCheckVulkanInstanceInit = 31;
inline constexpr int32_t kCheckVulkanOpenLibrary = 32;
inline constexpr int32_t kCheckVulkanCreateInstance = 33;
inline constexpr int32_t kCheckVulkanApiVersion = 34;

inline constexpr const char* kVulkanSystemLibrary = "libvulkan.so.1";
inline constexpr const char* kVulkanLavapipeLibrary = "libvulkan_lvp.so";
inline constexpr const char* kVulkanLavapipeIcdFile = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

GpuErrorPtr InitializeVulkanInstance(VulkanInstanceState& state, const VulkanInstanceOptions& options,
                                     VulkanDriverKind kind);
// Tries each search path followed directly by the file name; only trusted files outside the system search.
GpuErrorPtr OpenVulkanLibrary(VulkanInstanceState& state, const std::vector<std::string>& search_paths,
                              const std::string& file_name);
// The system loader needs Vulkan 1.1; the CPU driver has no requirement.
GpuErrorPtr CheckVulkanInstanceApiVersion(VulkanDriverKind kind, uint32_t api_version);
// The layers and extensions a new instance enables, and the names of those not core at its version.
VulkanEnabledLayersAndExtensions ChooseVulkanInstanceLayersAndExtensions(const VulkanGlobalCapabilities& global,
                                                                         bool backend_validation);
std::vector<const char*> VulkanInstanceExtensionNames(VulkanInstanceExtensionSet set, uint32_t api_version);
inline uint32_t VulkanApplicationApiVersion(uint32_t api_version) { return std::min<uint32_t>(api_version, 0x403000); }
VulkanResultOr<VulkanEnabledLayersAndExtensions> CreateVulkanInstanceHandle(VulkanInstanceState& state,
                                                                            bool backend_validation);

VKAPI_ATTR VkBool32 VKAPI_CALL OnVulkanDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT types,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);
void RegisterVulkanDeviceForMessages(VulkanInstanceState& state, const VulkanMessageRoute& route);
void UnregisterVulkanDeviceForMessages(VulkanInstanceState& state, const std::string& prefix);
bool DeliverVulkanDebugMessage(VulkanInstanceState& state, const std::string& prefix, std::string message);
// Writes a driver message to the process log and keeps it among the instance's logged messages
// (severity 2 warning, 3 error).
void LogVulkanMessage(VulkanInstanceState& state, int severity, std::string message);

// Adapters over both driver kinds, each instance created once; failures are logged, never returned.
class VulkanBackendConnection {
 public:
  explicit VulkanBackendConnection(VulkanInstanceOptions options) : options_(std::move(options)) {}
  std::vector<std::shared_ptr<VulkanAdapter>> DiscoverVulkanAdapters(bool force_fallback);
  std::shared_ptr<VulkanInstanceState> instance(VulkanDriverKind kind) const {
    return instances_[static_cast<uint32_t>(kind)];
  }
  const GpuLoggedErrorTexts& logged_errors() const { return logged_; }

 private:
  VulkanInstanceOptions options_;
  uint64_t tried_kinds_ = 0;
  std::shared_ptr<VulkanInstanceState> instances_[2];
  std::vector<std::shared_ptr<VulkanAdapter>> adapters_[2];
  GpuLoggedErrorTexts logged_;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_INSTANCE_H_
