/*
 * Fills a table of Vulkan function pointers in three steps that must run in order: global
 * functions from the loader, instance functions through vkGetInstanceProcAddr, then device
 * functions through vkGetDeviceProcAddr. Each step uses a pointer already in the table, and
 * extension functions are loaded only when their bit is in the given set. The rest turns VkResult
 * values into errors and builds debug names for Vulkan objects. In the loaders and result checks,
 * a null GpuErrorPtr means success.
 */
#include "webgpu/vulkan/vulkan_procs.h"

#include <atomic>
#include <sstream>

namespace webgpu {
namespace {

// The largest uint32_t, above any real Vulkan version, so comparing an API version with it never
// treats the extension as part of core.
constexpr uint32_t kNeverCore = 0xFFFFFFFF;

// Looked up by position, so the order carries meaning: moving a row changes which extension a
// position names. The second field is the version that took the extension into core. A surplus row
// does not compile, but a missing one leaves a null name at the end.
constexpr VulkanInstanceExtensionInfo kInstanceExtensions[kVulkanInstanceExtensionCount] = {
    {"VK_KHR_get_physical_device_properties2", kVulkanApiVersion11},
    {"VK_KHR_external_memory_capabilities", kVulkanApiVersion11},
    {"VK_KHR_external_semaphore_capabilities", kVulkanApiVersion11},
    {"VK_KHR_surface", kNeverCore},
    {"VK_KHR_xlib_surface", kNeverCore},
    {"VK_EXT_headless_surface", kNeverCore},
    {"VK_KHR_xcb_surface", kNeverCore},
    {"VK_KHR_win32_surface", kNeverCore},
    {"VK_KHR_wayland_surface", kNeverCore},
    {"VK_KHR_get_surface_capabilities2", kNeverCore},
    {"VK_EXT_swapchain_colorspace", kNeverCore},
    {"VK_EXT_debug_utils", kNeverCore},
    {"VK_EXT_validation_features", kNeverCore},
};

// Position is the key here too; position 23, for example, is VK_KHR_swapchain. A new name has to
// go in at the position its extension number expects.
constexpr const char* kDeviceExtensions[kVulkanDeviceExtensionCount] = {
    "VK_KHR_bind_memory2",
    "VK_KHR_maintenance1",
    "VK_KHR_storage_buffer_storage_class",
    "VK_KHR_maintenance3",
    "VK_KHR_dedicated_allocation",
    "VK_KHR_get_physical_device_properties2",
    "VK_KHR_get_memory_requirements2",
    "VK_KHR_external_memory_capabilities",
    "VK_KHR_external_semaphore_capabilities",
    "VK_KHR_external_memory",
    "VK_KHR_external_semaphore",
    "VK_KHR_image_format_list",
    "VK_KHR_16bit_storage",
    "VK_KHR_sampler_ycbcr_conversion",
    "VK_KHR_driver_properties",
    "VK_EXT_image_drm_format_modifier",
    "VK_KHR_shader_float16_int8",
    "VK_KHR_shader_integer_dot_product",
    "VK_KHR_zero_initialize_workgroup_memory",
    "VK_KHR_maintenance4",
    "VK_EXT_subgroup_size_control",
    "VK_EXT_depth_clip_enable",
    "VK_EXT_queue_family_foreign",
    "VK_KHR_swapchain",
    "VK_EXT_shader_demote_to_helper_invocation",
    "VK_EXT_robustness2",
    "VK_KHR_shader_subgroup_uniform_control_flow",
    "VK_EXT_external_memory_dma_buf",
    "VK_KHR_external_memory_fd",
    "VK_KHR_shader_draw_parameters",
    "VK_KHR_shader_subgroup_extended_types",
    "VK_EXT_external_memory_host",
    "VK_KHR_external_semaphore_fd",
    "VK_EXT_device_fault",
};

GpuErrorPtr MissingProc(const char* name, int32_t check) {
  return GPU_ERROR(GpuErrorKind::Internal, std::string(kMissingVulkanProcLeadIn) + name, check);
}

// Both overloads take a plain 64-bit set, so the enum type picks the bit but does not check the
// set: pair instance sets with instance extensions and device sets with device extensions.
bool Has(uint64_t set, VulkanInstanceExtension e) { return (set & VulkanExtensionBit(e)) != 0; }
bool Has(uint64_t set, VulkanDeviceExtension e) { return (set & VulkanExtensionBit(e)) != 0; }

// The target type is deduced from the table's field, so the cast always fits the slot. The slot is
// written even when the lookup fails, which leaves it null and lets later code test it.
template <typename Slot, typename Getter>
bool LoadInto(Slot& slot, Getter&& get, const char* name) {
  slot = reinterpret_cast<Slot>(get(name));
  return slot != nullptr;
}

// Shared by the whole process, so generated names do not repeat across devices or threads.
std::atomic<uint64_t> g_numbered_name_counter{0};

}  // namespace

// The position must be below kVulkanInstanceExtensionCount; it is not checked here.
const VulkanInstanceExtensionInfo& GetVulkanInstanceExtensionInfo(uint32_t position) {
  return kInstanceExtensions[position];
}

const char* GetVulkanDeviceExtensionName(uint32_t position) { return kDeviceExtensions[position]; }

// Takes vkGetInstanceProcAddr, the one symbol needed from the loader library itself; the other
// pointers are obtained through it.
GpuErrorPtr LoadVulkanGlobalProcedures(VulkanProcedureTable& table, base::NativeLibrary library) {
  PFN_vkGetInstanceProcAddr get_proc = nullptr;
  if (!base::BindNativeLibraryFunction(library, "vkGetInstanceProcAddr", get_proc))
    return GPU_ERROR(GpuErrorKind::Internal, std::string(kMissingVulkanLoaderLeadIn) + "vkGetInstanceProcAddr",
                     kCheckVulkanGlobalProcs);
  return LoadVulkanGlobalProceduresFrom(table, get_proc);
}

GpuErrorPtr LoadVulkanGlobalProceduresFrom(VulkanProcedureTable& table, PFN_vkGetInstanceProcAddr get_proc) {
  if (!get_proc)
    return GPU_ERROR(GpuErrorKind::Internal, std::string(kMissingVulkanLoaderLeadIn) + "vkGetInstanceProcAddr",
                     kCheckVulkanGlobalProcs);
  table.vkGetInstanceProcAddr = get_proc;
  // Vulkan allows a null instance for the few functions that exist before an instance is created,
  // and those are the ones loaded here.
  auto get = [&](const char* name) { return get_proc(VK_NULL_HANDLE, name); };
// The macro uses one name both as table field and as lookup string, and returns from the enclosing
// function at the first missing entry. Slots filled before that keep their pointers.
#define LOAD(name) \
  if (!LoadInto(table.name, get, #name)) return MissingProc(#name, kCheckVulkanGlobalProcs);
  // These names are required. The load of vkEnumerateInstanceVersion that follows ignores its
  // result, because Vulkan 1.0 loaders do not have it; a null slot then means version 1.0.
  BRONTILE_VK_GLOBAL_PROCS(LOAD)
#undef LOAD
  LoadInto(table.vkEnumerateInstanceVersion, get, "vkEnumerateInstanceVersion");
  return nullptr;
}

// Needs vkGetInstanceProcAddr from the global step. Slots of functions that neither the version
// nor the extension set provides are left untouched, so a caller must check the same conditions
// before calling them.
GpuErrorPtr LoadVulkanInstanceProcedures(VulkanProcedureTable& table, VkInstance instance, uint32_t api_version,
                                         VulkanInstanceExtensionSet extensions) {
  auto get = [&](const char* name) { return table.vkGetInstanceProcAddr(instance, name); };
#define LOAD(name) \
  if (!LoadInto(table.name, get, #name)) return MissingProc(#name, kCheckVulkanInstanceProcs);
// Looks up the KHR name but stores it in the slot without the suffix. With version 1.0 and the
// extension enabled, vkGetPhysicalDeviceExternalBufferPropertiesKHR lands in
// vkGetPhysicalDeviceExternalBufferProperties, so callers use one slot either way.
#define LOAD_KHR(name) \
  if (!LoadInto(table.name, get, #name "KHR")) return MissingProc(#name "KHR", kCheckVulkanInstanceProcs);
  // Loaded first, so that a later missing function still leaves the table able to destroy the
  // instance.
  LOAD(vkDestroyInstance)
  BRONTILE_VK_INSTANCE_PROCS(LOAD)
  if (Has(extensions, VulkanInstanceExtension::DebugUtils)) {
    BRONTILE_VK_DEBUG_UTILS_PROCS(LOAD)
  }
  // The version is tested before the extension: from 1.1 on the core name is used even when the
  // extension bit is also set.
  const bool core11 = api_version >= kVulkanApiVersion11;
  if (core11) {
    LOAD(vkGetPhysicalDeviceExternalBufferProperties)
  } else if (Has(extensions, VulkanInstanceExtension::ExternalMemoryCapabilities)) {
    LOAD_KHR(vkGetPhysicalDeviceExternalBufferProperties)
  }
  if (core11) {
    LOAD(vkGetPhysicalDeviceExternalSemaphoreProperties)
  } else if (Has(extensions, VulkanInstanceExtension::ExternalSemaphoreCapabilities)) {
    LOAD_KHR(vkGetPhysicalDeviceExternalSemaphoreProperties)
  }
  if (core11) {
    BRONTILE_VK_PROPERTIES2_PROCS(LOAD)
  } else if (Has(extensions, VulkanInstanceExtension::GetPhysicalDeviceProperties2)) {
    BRONTILE_VK_PROPERTIES2_PROCS(LOAD_KHR)
  }
  if (Has(extensions, VulkanInstanceExtension::Surface)) {
    BRONTILE_VK_SURFACE_PROCS(LOAD)
  }
  if (Has(extensions, VulkanInstanceExtension::Win32Surface)) {
    LOAD(vkCreateWin32SurfaceKHR)
    LOAD(vkGetPhysicalDeviceWin32PresentationSupportKHR)
  }
#undef LOAD_KHR
#undef LOAD
  return nullptr;
}

GpuErrorPtr LoadVulkanDeviceProcedures(VulkanProcedureTable& table, VkDevice device,
                                       VulkanDeviceExtensionSet extensions) {
  // Turns a call before the instance step into an error instead of a call through a null pointer.
  if (!table.vkGetDeviceProcAddr) return MissingProc("vkGetDeviceProcAddr", kCheckVulkanDeviceProcs);
  // Pointers obtained for a device skip the loader's dispatch and are valid for that device alone,
  // so the table must not be used for a second one.
  auto get = [&](const char* name) { return table.vkGetDeviceProcAddr(device, name); };
#define LOAD(name) \
  if (!LoadInto(table.name, get, #name)) return MissingProc(#name, kCheckVulkanDeviceProcs);
  BRONTILE_VK_DEVICE_PROCS(LOAD)
  if (Has(extensions, VulkanDeviceExtension::ExternalMemoryFd)) {
    BRONTILE_VK_MEMORY_FD_PROCS(LOAD)
  }
  if (Has(extensions, VulkanDeviceExtension::ExternalMemoryHost)) {
    BRONTILE_VK_MEMORY_HOST_PROCS(LOAD)
  }
  if (Has(extensions, VulkanDeviceExtension::ExternalSemaphoreFd)) {
    BRONTILE_VK_SEMAPHORE_FD_PROCS(LOAD)
  }
  if (Has(extensions, VulkanDeviceExtension::Swapchain)) {
    BRONTILE_VK_SWAPCHAIN_PROCS(LOAD)
  }
  if (Has(extensions, VulkanDeviceExtension::GetMemoryRequirements2)) {
    BRONTILE_VK_MEMORY_REQUIREMENTS2_PROCS(LOAD)
  }
#undef LOAD
  return nullptr;
}

std::string VulkanResultName(VkResult result) {
  switch (result) {
// The label and the returned text come from the same token. Two names with the same value would be
// duplicate cases, so an alias of a listed result cannot be added.
#define NAME(r) \
  case r:       \
    return #r;
    NAME(VK_SUCCESS)
    NAME(VK_NOT_READY)
    NAME(VK_TIMEOUT)
    NAME(VK_EVENT_SET)
    NAME(VK_EVENT_RESET)
    NAME(VK_INCOMPLETE)
    NAME(VK_ERROR_OUT_OF_HOST_MEMORY)
    NAME(VK_ERROR_OUT_OF_DEVICE_MEMORY)
    NAME(VK_ERROR_INITIALIZATION_FAILED)
    NAME(VK_ERROR_DEVICE_LOST)
    NAME(VK_ERROR_MEMORY_MAP_FAILED)
    NAME(VK_ERROR_LAYER_NOT_PRESENT)
    NAME(VK_ERROR_EXTENSION_NOT_PRESENT)
    NAME(VK_ERROR_FEATURE_NOT_PRESENT)
    NAME(VK_ERROR_INCOMPATIBLE_DRIVER)
    NAME(VK_ERROR_TOO_MANY_OBJECTS)
    NAME(VK_ERROR_FORMAT_NOT_SUPPORTED)
    NAME(VK_ERROR_FRAGMENTED_POOL)
    NAME(VK_ERROR_UNKNOWN)
    NAME(VK_ERROR_OUT_OF_POOL_MEMORY)
    NAME(VK_ERROR_INVALID_EXTERNAL_HANDLE)
    NAME(VK_ERROR_FRAGMENTATION)
    NAME(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS)
    NAME(VK_PIPELINE_COMPILE_REQUIRED)
    NAME(VK_ERROR_SURFACE_LOST_KHR)
    NAME(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
    NAME(VK_SUBOPTIMAL_KHR)
    NAME(VK_ERROR_OUT_OF_DATE_KHR)
    NAME(VK_ERROR_INCOMPATIBLE_DISPLAY_KHR)
    NAME(VK_ERROR_VALIDATION_FAILED_EXT)
#undef NAME
    default:
      // The signed cast keeps error codes negative: an unlisted -500 gives "VkResult -500".
      return "VkResult " + std::to_string(static_cast<int32_t>(result));
  }
}

namespace {
GpuErrorPtr ResultError(GpuErrorKind kind, VkResult result, const char* context) {
  // A null context gives an empty start, since building a std::string from null is undefined.
  std::string message = context ? context : "";
  message += kVulkanResultJoin;
  message += VulkanResultName(result);
  return GPU_ERROR(kind, std::move(message), kCheckVulkanResult);
}
}  // namespace

// Anything but VK_SUCCESS is an error, including positive statuses such as VK_TIMEOUT or
// VK_SUBOPTIMAL_KHR, so a caller that accepts those must test for them first. Running out of
// memory is reported as Internal here.
GpuErrorPtr CheckVulkanResult(VkResult result, const char* context) {
  if (result == VK_SUCCESS) return nullptr;
  return ResultError(result == VK_ERROR_DEVICE_LOST ? GpuErrorKind::DeviceLost : GpuErrorKind::Internal, result,
                     context);
}

// For calls where running out of memory should be told apart from other failures. The remaining
// results are sorted as in CheckVulkanResult.
GpuErrorPtr CheckVulkanResultOrOutOfMemory(VkResult result, const char* context) {
  if (result == VK_SUCCESS) return nullptr;
  GpuErrorKind kind = GpuErrorKind::Internal;
  if (result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY ||
      static_cast<int32_t>(result) == 0x7FFFFFFE)
    kind = GpuErrorKind::OutOfMemory;
  else if (result == VK_ERROR_DEVICE_LOST)
    kind = GpuErrorKind::DeviceLost;
  return ResultError(kind, result, context);
}

// The device prefix goes first so that VulkanDevicePrefixOfName can recover it. That function cuts
// at the first separator, so the prefix itself must not contain one. The user's label is added
// only if it is not empty and the target permits it.
std::string BuildVulkanObjectDebugName(const VulkanDebugNameTarget& target, std::string_view prefix,
                                       const std::string& label) {
  std::ostringstream name;
  name << target.device_prefix << kVulkanNameSeparator << prefix;
  if (!label.empty() && target.use_user_labels) name << kVulkanNameSeparator << label;
  return name.str();
}

// The result points into `name` and is valid only as long as that text. A name without a separator
// gives an empty view.
std::string_view VulkanDevicePrefixOfName(std::string_view name) {
  size_t separator = name.find(kVulkanNameSeparator);
  if (separator == std::string_view::npos) return {};
  return name.substr(0, separator);
}

// Does nothing for a null handle, without the debug utils extension, or without the loaded
// function, so callers need not check first. The result of the Vulkan call is dropped, because a
// missing name affects diagnostics only.
void SetVulkanObjectDebugName(const VulkanDebugNameTarget& target, VkObjectType type, uint64_t handle,
                              std::string_view prefix, std::string label) {
  if (handle == 0) return;
  if (!Has(target.instance_extensions, VulkanInstanceExtension::DebugUtils)) return;
  if (!target.procs || !target.procs->vkSetDebugUtilsObjectNameEXT) return;
  std::string name = BuildVulkanObjectDebugName(target, prefix, label);
  VkDebugUtilsObjectNameInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
  info.objectType = type;
  info.objectHandle = handle;
  // `name` is a local that outlives the call below, which is as long as the pointer is needed.
  info.pObjectName = name.c_str();
  (void)target.procs->vkSetDebugUtilsObjectNameEXT(target.device, &info);
}

std::string MakeNumberedVulkanName() {
  // fetch_add returns the old value, so the names run vk-name-0, vk-name-1 and so on. Relaxed
  // order is enough, since the number only has to be unique and orders no other memory.
  uint64_t value = g_numbered_name_counter.fetch_add(1, std::memory_order_relaxed);
  return "vk-name-" + std::to_string(value);
}

}  // namespace webgpu
