/*
 * Brings up a Vulkan instance for each driver kind and collects the adapters found on it.
 * DiscoverVulkanAdapters drives the setup: open a library, load global procedures, gather what is
 * offered, create the instance, load its procedures, install a messenger if possible and list the
 * physical devices, with later steps relying on earlier ones. The results live in
 * VulkanInstanceState, whose destructor also cleans up after a setup that stopped halfway. Debug
 * messages can arrive on whichever thread calls Vulkan, so the log and the device routes each have
 * a mutex. Errors naming an object of a registered device go to that device's queue, other
 * unsuppressed messages to the log.
 */
#include "webgpu/vulkan/vulkan_instance.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "base/logging.h"

namespace webgpu {
namespace {

// Messages of known harmless reports: {message-id part, message part}.
constexpr std::pair<const char*, const char*> kSuppressedMessages[13] = {
    {"UNASSIGNED-CoreValidation-Shader-OutputNotConsumed", ""},
    {"UNASSIGNED-CoreValidation-Shader-InputNotProduced", ""},
    {"UNASSIGNED-BestPractices-vkCreateInstance-specialuse-extension", ""},
    {"UNASSIGNED-BestPractices-vkAllocateMemory-small-allocation", ""},
    {"UNASSIGNED-BestPractices-vkBindMemory-small-dedicated-allocation", ""},
    {"UNASSIGNED-BestPractices-vkBindBufferMemory-requirements-not-retrieved", ""},
    {"UNASSIGNED-BestPractices-vkCreateDevice-specialuse-extension", ""},
    {"UNASSIGNED-BestPractices-ClearAttachment-ClearImage", ""},
    {"UNASSIGNED-BestPractices-NonSuccess-Result", "VK_NOT_READY"},
    {"UNASSIGNED-BestPractices-NonSuccess-Result", "VK_TIMEOUT"},
    {"SYNC-HAZARD-WRITE-AFTER-WRITE", "Access info (usage: SYNC_IMAGE_LAYOUT_TRANSITION"},
    {"VUID-vkCmdDraw-None-02859", "UNDEFINED"},
    {"UNASSIGNED-khronos-Validation-debug-build-warning-message", ""},
};
// A message dropped whenever it is the whole text.
constexpr const char* kDroppedMessage = "Loader Info";

constexpr const char* kValidationNotice =
    "Vulkan back-end validation is enabled: the validation layer checks every call and is slower.";

// Messages during vkCreateInstance and vkDestroyInstance, before the instance's messenger exists.
VKAPI_ATTR VkBool32 VKAPI_CALL OnVulkanCreationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                       VkDebugUtilsMessageTypeFlagsEXT,
                                                       const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (!data || !data->pMessage) return VK_FALSE;
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
    LOG(ERROR) << "Vulkan: " << data->pMessage;
  else
    LOG(WARNING) << "Vulkan: " << data->pMessage;
  // VK_TRUE would ask the validation layer to abort the Vulkan call that raised the message.
  return VK_FALSE;
}

// Shared by the messenger chained into vkCreateInstance and the lasting one, so both receive the
// same warnings and errors. Informational, verbose and performance messages are not requested.
VkDebugUtilsMessengerCreateInfoEXT MessengerInfo(PFN_vkDebugUtilsMessengerCallbackEXT callback, void* user) {
  VkDebugUtilsMessengerCreateInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  info.pfnUserCallback = callback;
  info.pUserData = user;
  return info;
}

// The CPU driver's library as its manifest names it, when the file is trusted.
std::string LavapipeLibraryFromManifest() {
  // A file that can't be opened yields no text, the key isn't found, and no separate check is
  // needed.
  std::ifstream in(kVulkanLavapipeIcdFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t key = text.find("\"library_path\"");
  if (key == std::string::npos) return "";
  // Takes the first quoted string after the key's colon, without decoding escapes. In the text
  // "library_path": "/a/b.so" the key starts at 0, the colon is at 14, the opening quote at 16 and
  // the closing one at 24, so 7 characters are taken from 17.
  size_t open = text.find('"', text.find(':', key));
  // A missing colon or opening quote carries npos through to close, so the one test below covers
  // these cases too.
  size_t close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close == std::string::npos) return "";
  std::string path = text.substr(open + 1, close - open - 1);
  return base::IsTrustedLibraryPath(path) ? path : "";
}

}  // namespace

// Severity 3 is an error; other values are logged as warnings, and the debug callback passes 2 for
// those. The log line comes first because the message is moved away afterwards, and the lock
// covers just the stored copy.
void LogVulkanMessage(VulkanInstanceState& state, int severity, std::string message) {
  if (severity == 3)
    LOG(ERROR) << "Vulkan: " << message;
  else
    LOG(WARNING) << "Vulkan: " << message;
  std::lock_guard lock(state.log_mutex_);
  state.logged_.emplace_back(severity, std::move(message));
}

void VulkanPendingMessages::Push(std::string message) {
  std::lock_guard lock(mutex_);
  // When the queue is full the newest message is counted and discarded, so the earliest ones
  // survive and memory stays bounded.
  if (messages_.size() >= kMaxMessages) {
    ++dropped_;
    return;
  }
  if (message.size() > kMaxLength) {
    // Three bytes make room for the dots, so a shortened message has exactly kMaxLength bytes. One
    // that already has that length is left alone.
    message.resize(kMaxLength - 3);
    message += "...";
  }
  messages_.push_back(std::move(message));
}

// Hands the messages over and makes room for kMaxMessages new ones. The count of dropped messages
// restarts as well and isn't part of the result.
std::vector<std::string> VulkanPendingMessages::Take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out = std::move(messages_);
  messages_.clear();
  dropped_ = 0;
  return out;
}

VulkanInstanceState::~VulkanInstanceState() {
  // A null handle means that setup ended before an instance existed, so there is nothing to
  // destroy.
  if (instance != VK_NULL_HANDLE) {
    // The messenger is a child of the instance and must go first. The procedure pointers are
    // tested because setup can fail after the instance was created but before its procedures were
    // loaded.
    if (messenger != VK_NULL_HANDLE && procs.vkDestroyDebugUtilsMessengerEXT)
      procs.vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
    // The loader unloads the layers and drivers the instance loaded, and what their globals held
    // becomes unreachable memory: they stay resident instead, for later instances too.
    base::KeepLoadedLibrariesResident();
    if (procs.vkDestroyInstance) procs.vkDestroyInstance(instance, nullptr);
  }
  // The driver library stays loaded: drivers keep threads and atexit handlers of their own.
}

std::vector<std::pair<int, std::string>> VulkanInstanceState::TakeLoggedMessages() {
  std::lock_guard lock(log_mutex_);
  // The result is constructed while the lock is still held, and the move leaves logged_ empty, so
  // a message is handed out once.
  return std::move(logged_);
}

// Tries the directories in order and stops at the first library that loads. Directory and file
// name are joined as they are, so a directory must end in its separator.
GpuErrorPtr OpenVulkanLibrary(VulkanInstanceState& state, const std::vector<std::string>& search_paths,
                              const std::string& file_name) {
  std::string tried;
  for (const std::string& directory : search_paths) {
    std::string path = directory + file_name;
    if (!tried.empty()) tried += ", ";
    // Recorded before the path check, so the error also names paths that were passed over. With
    // /a/ and /b/ and the file x.so, the list reads "/a/x.so, /b/x.so".
    tried += path;
    if (!directory.empty() && !base::IsTrustedLibraryPath(path)) continue;
    base::NativeLibraryLoadError error;
    if (base::NativeLibrary library = base::LoadNativeLibrary(path, &error)) {
      state.library = library;
      state.library_path = path;
      return nullptr;
    }
  }
  return GPU_ERROR(GpuErrorKind::Internal, "Couldn't load the Vulkan library: " + tried, kCheckVulkanOpenLibrary);
}

GpuErrorPtr CheckVulkanInstanceApiVersion(VulkanDriverKind kind, uint32_t api_version) {
  // 0x400FFF is the highest version 1.0 can have, as the patch fills the low 12 bits; 0x401000,
  // version 1.1.0, passes. A driver opened without the loader isn't held to this limit.
  if (kind == VulkanDriverKind::System && api_version <= 0x400FFF)
    return GPU_ERROR(GpuErrorKind::Internal,
                     "Vulkan 1.1 is required: the system's Vulkan loader reports an older instance version.",
                     kCheckVulkanApiVersion);
  return nullptr;
}

VulkanEnabledLayersAndExtensions ChooseVulkanInstanceLayersAndExtensions(const VulkanGlobalCapabilities& global,
                                                                         bool backend_validation) {
  VulkanEnabledLayersAndExtensions out;
  out.extensions = global.extensions;
  // The CPU driver's own presentation needs no Windows surface.
  out.extensions &= ~VulkanExtensionBit(VulkanInstanceExtension::Win32Surface);
  // Position 0 is the validation layer, which needs both the option and an installed layer. Its
  // extensions are added with it because Vulkan accepts a layer's extensions only while that layer
  // is enabled.
  if (backend_validation && (global.layers & 1)) {
    out.layers |= 1;
    out.extensions |= global.layer_extensions[0];
  }
  // Position 3 is enabled whenever it is installed, whatever the validation option says.
  if (global.layers & (1u << 3)) {
    out.layers |= 1u << 3;
    out.extensions |= global.layer_extensions[3];
  }
  return out;
}

// Leaves out the extensions that api_version already makes core: they are in the set by
// implication, but the implementation may not list them, and vkCreateInstance fails on a name it
// doesn't know. With promoted_version 0x401000 an extension is named on a 1.0 instance and not on
// a 1.1 one. The pointers refer to the extension table's own names.
std::vector<const char*> VulkanInstanceExtensionNames(VulkanInstanceExtensionSet set, uint32_t api_version) {
  std::vector<const char*> names;
  for (uint32_t i = 0; i < kVulkanInstanceExtensionCount; ++i)
    if ((set & (uint64_t{1} << i)) && GetVulkanInstanceExtensionInfo(i).promoted_version > api_version)
      names.push_back(GetVulkanInstanceExtensionInfo(i).name);
  return names;
}

VulkanResultOr<VulkanEnabledLayersAndExtensions> CreateVulkanInstanceHandle(VulkanInstanceState& state,
                                                                            bool backend_validation) {
  VulkanResultOr<VulkanEnabledLayersAndExtensions> out;
  out.value = ChooseVulkanInstanceLayersAndExtensions(state.global, backend_validation);
  std::vector<const char*> layers;
  // These are the two positions ChooseVulkanInstanceLayersAndExtensions can set. Vulkan places
  // earlier names nearer to the application, so validation sees a call before layer 3 does.
  for (uint32_t position : {0u, 3u})
    if (out.value.layers & (uint64_t{1} << position)) layers.push_back(GetVulkanInstanceLayerName(position));
  std::vector<const char*> names = VulkanInstanceExtensionNames(out.value.extensions, state.global.api_version);

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.apiVersion = VulkanApplicationApiVersion(state.global.api_version);
  VkInstanceCreateInfo create{};
  create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  create.pApplicationInfo = &app;
  create.enabledLayerCount = static_cast<uint32_t>(layers.size());
  create.ppEnabledLayerNames = layers.data();
  create.enabledExtensionCount = static_cast<uint32_t>(names.size());
  create.ppEnabledExtensionNames = names.data();

  // tail refers to the last empty pNext, so either, both or neither of the two structures can be
  // linked. They are locals, as are the name arrays, and must live until vkCreateInstance returns.
  const void** tail = &create.pNext;
  VkDebugUtilsMessengerCreateInfoEXT messenger = MessengerInfo(OnVulkanCreationMessage, nullptr);
  if (out.value.extensions & VulkanExtensionBit(VulkanInstanceExtension::DebugUtils)) {
    *tail = &messenger;
    tail = &messenger.pNext;
  }
  // Synchronization checks are not on by default in the validation layer. The value needs a
  // variable of its own because the structure below stores its address.
  const VkValidationFeatureEnableEXT sync = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
  VkValidationFeaturesEXT features{};
  features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = &sync;
  if (backend_validation && (out.value.extensions & VulkanExtensionBit(VulkanInstanceExtension::ValidationFeatures))) {
    *tail = &features;
    tail = &features.pNext;
  }
  if (GpuErrorPtr error = CheckVulkanResult(state.procs.vkCreateInstance(&create, nullptr, &state.instance),
                                            "vkCreateInstance")) {
    // Vulkan gives no usable handle on failure; null keeps the state's destructor from destroying
    // it.
    state.instance = VK_NULL_HANDLE;
    out.error = GPU_PASS_ERROR(std::move(error), kCheckVulkanCreateInstance);
  }
  return out;
}

// On failure the state is left partly filled for its destructor to clean up. The library must be
// open before procedures are loaded, and the instance must exist before its own procedures are.
GpuErrorPtr InitializeVulkanInstance(VulkanInstanceState& state, const VulkanInstanceOptions& options,
                                     VulkanDriverKind kind) {
  auto fail = [](GpuErrorPtr error) { return GPU_PASS_ERROR(std::move(error), kCheckVulkanInstanceInit); };
  if (kind == VulkanDriverKind::System) {
    if (GpuErrorPtr error = OpenVulkanLibrary(state, options.search_paths, kVulkanSystemLibrary))
      return fail(std::move(error));
  } else {
    std::vector<std::string> paths = options.search_paths;
    std::string manifest = LavapipeLibraryFromManifest();
    GpuErrorPtr error;
    // The path from the manifest goes first. The search paths are the fallback when there is none
    // or when it doesn't load, and their error then replaces the first one.
    if (!manifest.empty()) error = OpenVulkanLibrary(state, {""}, manifest);
    if (manifest.empty() || error) error = OpenVulkanLibrary(state, paths, kVulkanLavapipeLibrary);
    if (error) return fail(std::move(error));
  }
  if (options.backend_validation) LOG(WARNING) << kValidationNotice;
  state.route_messages_to_devices = options.backend_validation;

  if (kind == VulkanDriverKind::System) {
    if (GpuErrorPtr error = LoadVulkanGlobalProcedures(state.procs, state.library)) return fail(std::move(error));
  } else {
    // A driver opened without the loader: negotiate the interface, then use its own entry.
    using Negotiate = VkResult(VKAPI_PTR*)(uint32_t*);
    Negotiate negotiate = nullptr;
    base::BindNativeLibraryFunction(state.library, "vk_icdNegotiateLoaderICDInterfaceVersion", negotiate);
    // A driver may lack this function, in which case the step is skipped. The version goes both
    // ways: 5 is offered, and the driver may write back a lower one. Negotiation has to come
    // before other calls into the driver.
    if (negotiate) {
      uint32_t version = 5;
      if (GpuErrorPtr error = CheckVulkanResult(negotiate(&version), "vk_icdNegotiateLoaderICDInterfaceVersion"))
        return fail(std::move(error));
    }
    // Takes the place of the loader's vkGetInstanceProcAddr. Without it no other procedure can be
    // found, so its absence ends the setup. From here on both kinds follow the same path.
    PFN_vkGetInstanceProcAddr get_proc = nullptr;
    if (!base::BindNativeLibraryFunction(state.library, "vk_icdGetInstanceProcAddr", get_proc))
      return fail(GPU_ERROR(GpuErrorKind::Internal, std::string(kMissingVulkanLoaderLeadIn) + "vk_icdGetInstanceProcAddr",
                            kCheckVulkanGlobalProcs));
    if (GpuErrorPtr error = LoadVulkanGlobalProceduresFrom(state.procs, get_proc)) return fail(std::move(error));
  }

  auto global = GatherVulkanGlobalInfo(state.procs);
  if (!global.ok()) return fail(std::move(global.error));
  state.global = global.value;
  // The version is known only after gathering, and the check comes before an instance is created.
  if (GpuErrorPtr error = CheckVulkanInstanceApiVersion(kind, state.global.api_version)) return fail(std::move(error));

  auto enabled = CreateVulkanInstanceHandle(state, options.backend_validation);
  if (!enabled.ok()) return fail(std::move(enabled.error));
  // From here on the record describes what is enabled and no longer what is offered. The loading
  // of instance procedures below and InitializeVulkanAdapter later are given this narrowed form.
  state.global.layers = enabled.value.layers;
  std::copy(std::begin(enabled.value.layer_extensions), std::end(enabled.value.layer_extensions),
            state.global.layer_extensions);
  state.global.extensions = enabled.value.extensions;

  // Must come before the messenger and the device list, both of which call instance-level
  // procedures.
  if (GpuErrorPtr error =
          LoadVulkanInstanceProcedures(state.procs, state.instance, state.global.api_version, state.global.extensions))
    return fail(std::move(error));
  if (state.global.extensions & VulkanExtensionBit(VulkanInstanceExtension::DebugUtils)) {
    // The state's address is handed to Vulkan as the callback's user pointer, so the state must
    // not move while the messenger lives. DiscoverVulkanAdapters keeps it on the heap for that
    // reason to hold.
    VkDebugUtilsMessengerCreateInfoEXT info = MessengerInfo(OnVulkanDebugMessage, &state);
    if (GpuErrorPtr error = CheckVulkanResult(
            state.procs.vkCreateDebugUtilsMessengerEXT(state.instance, &info, nullptr, &state.messenger),
            "vkCreateDebugUtilsMessengerEXT"))
      return fail(std::move(error));
  }
  uint32_t count = 0;
  VkResult result = state.procs.vkEnumeratePhysicalDevices(state.instance, &count, nullptr);
  if (result != VK_SUCCESS && result != VK_INCOMPLETE)
    return fail(GPU_ERROR(GpuErrorKind::Internal, "vkEnumeratePhysicalDevices", kCheckVulkanEnumerationCount));
  // An instance without devices is not an error here: the list stays empty and gives no adapters.
  state.physical_devices.resize(count);
  if (GpuErrorPtr error = CheckVulkanResult(
          state.procs.vkEnumeratePhysicalDevices(state.instance, &count, state.physical_devices.data()),
          "vkEnumeratePhysicalDevices"))
    return fail(std::move(error));
  state.physical_devices.resize(count);
  return nullptr;
}

VKAPI_ATTR VkBool32 VKAPI_CALL OnVulkanDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  // Every path of this callback returns VK_FALSE, so a message never aborts the Vulkan call that
  // raised it.
  if (!data || !data->pMessage || !user) return VK_FALSE;
  auto& state = *static_cast<VulkanInstanceState*>(user);
  std::string_view message = data->pMessage;
  if (message == kDroppedMessage) return VK_FALSE;
  if (data->pMessageIdName) {
    std::string_view id = data->pMessageIdName;
    // Both parts of an entry must occur in the report. A NonSuccess-Result report that mentions
    // VK_TIMEOUT is dropped, while one that mentions only VK_ERROR_DEVICE_LOST goes on. Reports
    // without an id skip this filter.
    for (const auto& [id_part, message_part] : kSuppressedMessages)
      if (id.find(id_part) != std::string_view::npos && message.find(message_part) != std::string_view::npos)
        return VK_FALSE;
  }
  // Warnings go straight to the log; only errors are routed to a device.
  if (!(severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)) {
    LogVulkanMessage(state, 2, std::string(message));
    return VK_FALSE;
  }
  // Object names can carry a device's prefix. The first object whose prefix is registered takes
  // the message, and later ones are not looked at.
  for (uint32_t i = 0; i < data->objectCount; ++i) {
    const char* name = data->pObjects[i].pObjectName;
    if (!name) continue;
    std::string_view prefix = VulkanDevicePrefixOfName(name);
    // A fresh copy is passed on each attempt, so a failed delivery leaves the text intact for the
    // next object or for the log.
    if (!prefix.empty() && DeliverVulkanDebugMessage(state, std::string(prefix), std::string(message)))
      return VK_FALSE;
  }
  LogVulkanMessage(state, 3, std::string(message));
  return VK_FALSE;
}

void RegisterVulkanDeviceForMessages(VulkanInstanceState& state, const VulkanMessageRoute& route) {
  std::lock_guard lock(state.routes_mutex_);
  // emplace keeps an existing entry, so a prefix has to be unregistered before it can point to
  // another queue.
  state.routes_.emplace(route.prefix, route.messages);
}

// Waits for a delivery in progress, since both take routes_mutex_. Once this returns, no further
// message reaches the queue through this prefix.
void UnregisterVulkanDeviceForMessages(VulkanInstanceState& state, const std::string& prefix) {
  std::lock_guard lock(state.routes_mutex_);
  state.routes_.erase(prefix);
}

// Returns false if no device is registered under the prefix, and the caller then logs the message.
// The queue's own mutex is taken while routes_mutex_ is held, so code holding a queue's mutex must
// not ask for the routes.
bool DeliverVulkanDebugMessage(VulkanInstanceState& state, const std::string& prefix, std::string message) {
  std::lock_guard lock(state.routes_mutex_);
  auto it = state.routes_.find(prefix);
  if (it == state.routes_.end()) return false;
  it->second->Push(std::move(message));
  return true;
}

// Goes through the system driver first and Lavapipe second, so the system's adapters lead the
// result; force_fallback leaves only the second. Instances and adapters are cached per kind.
std::vector<std::shared_ptr<VulkanAdapter>> VulkanBackendConnection::DiscoverVulkanAdapters(bool force_fallback) {
  std::vector<std::shared_ptr<VulkanAdapter>> result;
  for (VulkanDriverKind kind : {VulkanDriverKind::System, VulkanDriverKind::Lavapipe}) {
    const uint32_t k = static_cast<uint32_t>(kind);
    if (force_fallback && kind != VulkanDriverKind::Lavapipe) continue;
    // Adapters found earlier are handed out again, so callers share the same objects.
    if (!adapters_[k].empty()) {
      result.insert(result.end(), adapters_[k].begin(), adapters_[k].end());
      continue;
    }
    if (!(tried_kinds_ & (uint64_t{1} << k))) {
      // Marked before the attempt, so a driver that fails to start isn't started again. Later
      // calls then stop at the null instance below.
      tried_kinds_ |= uint64_t{1} << k;
      auto state = std::make_shared<VulkanInstanceState>();
      GpuErrorPtr error = InitializeVulkanInstance(*state, options_, kind);
      // A failed state isn't stored: it dies at the end of this block, and its destructor undoes
      // what had been built.
      if (error) {
        error = GPU_PASS_ERROR(std::move(error), kCheckVulkanInstanceInit);
        ConsumeAndLogGpuErrorOnce(logged_, error);
      } else {
        instances_[k] = std::move(state);
      }
    }
    if (!instances_[k]) continue;
    // Also reached on a later call if no adapter could be set up before, so those devices get
    // another try without a new instance.
    for (VkPhysicalDevice physical : instances_[k]->physical_devices) {
      auto adapter = std::make_shared<VulkanAdapter>();
      GpuErrorPtr error = InitializeVulkanAdapter(*adapter, instances_[k]->procs, physical, instances_[k]->global);
      // A device that fails is logged and left out, and the loop goes on with the others.
      if (!ConsumeAndLogGpuErrorOnce(logged_, error)) adapters_[k].push_back(std::move(adapter));
    }
    result.insert(result.end(), adapters_[k].begin(), adapters_[k].end());
  }
  return result;
}

}  // namespace webgpu
