// The Vulkan procedure table, loaded in three stages (global, instance, device), the result checks and
// debug names of Vulkan objects. The back end never links against Vulkan: every call goes through a
// VulkanProcedureTable filled from the loader library opened at run time.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_PROCS_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_PROCS_H_

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/native_library.h"
#include "webgpu/core/gpu_error.h"

namespace webgpu {

// Instance extensions the back end knows, by position; a set has bit n for position n.
enum class VulkanInstanceExtension : uint32_t {
  // The value doubles as a bit position in a VulkanInstanceExtensionSet, so renumbering an entry
  // changes the meaning of the sets. DebugUtils at 11, for example, is the bit 0x800.
  GetPhysicalDeviceProperties2 = 0,
  ExternalMemoryCapabilities = 1,
  ExternalSemaphoreCapabilities = 2,
  Surface = 3,
  XlibSurface = 4,
  HeadlessSurface = 5,
  XcbSurface = 6,
  Win32Surface = 7,
  WaylandSurface = 8,
  SurfaceCapabilities2 = 9,
  SwapchainColorspace = 10,
  DebugUtils = 11,
  ValidationFeatures = 12,
};
// One more than the last position (ValidationFeatures, 12), so it has to grow with the enum. The
// 64-bit set has room for positions up to 63.
inline constexpr uint32_t kVulkanInstanceExtensionCount = 13;
using VulkanInstanceExtensionSet = uint64_t;

struct VulkanInstanceExtensionInfo {
  const char* name;
  // 0xFFFFFFFF is the largest uint32_t, so a test of the form api_version >= promoted_version
  // fails for a real version such as 0x401000, and the extension is not taken for core.
  uint32_t promoted_version;  // the API version from which it is core; 0xFFFFFFFF when never
};
const VulkanInstanceExtensionInfo& GetVulkanInstanceExtensionInfo(uint32_t position);

// Device extensions the back end knows, by position (34 positions).
enum class VulkanDeviceExtension : uint32_t {
  // These positions are numbered apart from the instance ones: GetPhysicalDeviceProperties2 is 5
  // here and 0 there. Both set types are aliases of uint64_t, so the compiler accepts one kind of
  // set where the other is meant.
  BindMemory2 = 0,
  Maintenance1 = 1,
  StorageBufferStorageClass = 2,
  Maintenance3 = 3,
  GetMemoryRequirements2Dedicated = 4,
  GetPhysicalDeviceProperties2 = 5,
  GetMemoryRequirements2 = 6,
  ExternalMemoryCapabilities = 7,
  ExternalSemaphoreCapabilities = 8,
  ExternalMemory = 9,
  ExternalSemaphore = 10,
  ImageFormatList = 11,
  Storage16Bit = 12,
  SamplerYcbcrConversion = 13,
  DriverProperties = 14,
  ImageDrmFormatModifier = 15,
  ShaderFloat16Int8 = 16,
  ShaderIntegerDotProduct = 17,
  ZeroInitializeWorkgroupMemory = 18,
  Maintenance4 = 19,
  SubgroupSizeControl = 20,
  DepthClipEnable = 21,
  QueueFamilyForeign = 22,
  Swapchain = 23,
  ShaderDemoteToHelperInvocation = 24,
  Robustness2 = 25,
  ShaderSubgroupUniformControlFlow = 26,
  ExternalMemoryDmaBuf = 27,
  ExternalMemoryFd = 28,
  ShaderDrawParameters = 29,
  SubgroupExtendedTypes = 30,
  ExternalMemoryHost = 31,
  ExternalSemaphoreFd = 32,
  DeviceFault = 33,
};
inline constexpr uint32_t kVulkanDeviceExtensionCount = 34;
using VulkanDeviceExtensionSet = uint64_t;
const char* GetVulkanDeviceExtensionName(uint32_t position);

// Builds the mask that adds or tests one extension in a set. The parameter type picks the
// overload; Surface (3) gives 0x8.
constexpr uint64_t VulkanExtensionBit(VulkanInstanceExtension e) { return uint64_t{1} << static_cast<uint32_t>(e); }
// The 64-bit one is needed here: ExternalSemaphoreFd and DeviceFault sit at 32 and 33, and
// shifting a 32-bit one that far is undefined. DeviceFault gives 0x200000000.
constexpr uint64_t VulkanExtensionBit(VulkanDeviceExtension e) { return uint64_t{1} << static_cast<uint32_t>(e); }

// Procedure lists, in load order.
#define BRONTILE_VK_GLOBAL_PROCS(X) \
  X(vkCreateInstance)               \
  X(vkEnumerateInstanceExtensionProperties) \
  X(vkEnumerateInstanceLayerProperties)

// Commands that need an existing VkInstance to be looked up. vkGetDeviceProcAddr is among them
// because device commands are in turn found through it. vkDestroyInstance is not in the list; the
// table declares its slot by hand.
#define BRONTILE_VK_INSTANCE_PROCS(X)              \
  X(vkCreateDevice)                                \
  X(vkDestroyDevice)                               \
  X(vkEnumerateDeviceExtensionProperties)          \
  X(vkEnumerateDeviceLayerProperties)              \
  X(vkEnumeratePhysicalDevices)                    \
  X(vkGetDeviceProcAddr)                           \
  X(vkGetPhysicalDeviceFeatures)                   \
  X(vkGetPhysicalDeviceFormatProperties)           \
  X(vkGetPhysicalDeviceImageFormatProperties)      \
  X(vkGetPhysicalDeviceMemoryProperties)           \
  X(vkGetPhysicalDeviceProperties)                 \
  X(vkGetPhysicalDeviceQueueFamilyProperties)      \
  X(vkGetPhysicalDeviceSparseImageFormatProperties)

// Commands of VK_EXT_debug_utils. Some take a queue or a command buffer, yet the extension is an
// instance one, so they may be called only if it was enabled when the instance was created.
#define BRONTILE_VK_DEBUG_UTILS_PROCS(X) \
  X(vkCmdBeginDebugUtilsLabelEXT)        \
  X(vkCmdEndDebugUtilsLabelEXT)          \
  X(vkCmdInsertDebugUtilsLabelEXT)       \
  X(vkCreateDebugUtilsMessengerEXT)      \
  X(vkDestroyDebugUtilsMessengerEXT)     \
  X(vkQueueBeginDebugUtilsLabelEXT)      \
  X(vkQueueEndDebugUtilsLabelEXT)        \
  X(vkQueueInsertDebugUtilsLabelEXT)     \
  X(vkSetDebugUtilsObjectNameEXT)        \
  X(vkSetDebugUtilsObjectTagEXT)         \
  X(vkSubmitDebugUtilsMessageEXT)

// Extended physical-device queries: core from Vulkan 1.1, KHR forms before.
#define BRONTILE_VK_PROPERTIES2_PROCS(X)      \
  X(vkGetPhysicalDeviceFeatures2)             \
  X(vkGetPhysicalDeviceProperties2)           \
  X(vkGetPhysicalDeviceFormatProperties2)     \
  X(vkGetPhysicalDeviceImageFormatProperties2) \
  X(vkGetPhysicalDeviceQueueFamilyProperties2) \
  X(vkGetPhysicalDeviceMemoryProperties2)     \
  X(vkGetPhysicalDeviceSparseImageFormatProperties2)

// Commands of VK_KHR_surface. It has a destroying command but no creating one, because surfaces
// are created by the platform extensions.
#define BRONTILE_VK_SURFACE_PROCS(X)            \
  X(vkDestroySurfaceKHR)                        \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)       \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)  \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)       \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR)

// Every device-level command of Vulkan 1.0 but vkDestroyDevice, in alphabetical order.
#define BRONTILE_VK_DEVICE_PROCS(X) \
  X(vkAllocateCommandBuffers) \
  X(vkAllocateDescriptorSets) \
  X(vkAllocateMemory) \
  X(vkBeginCommandBuffer) \
  X(vkBindBufferMemory) \
  X(vkBindImageMemory) \
  X(vkCmdBeginQuery) \
  X(vkCmdBeginRenderPass) \
  X(vkCmdBindDescriptorSets) \
  X(vkCmdBindIndexBuffer) \
  X(vkCmdBindPipeline) \
  X(vkCmdBindVertexBuffers) \
  X(vkCmdBlitImage) \
  X(vkCmdClearAttachments) \
  X(vkCmdClearColorImage) \
  X(vkCmdClearDepthStencilImage) \
  X(vkCmdCopyBuffer) \
  X(vkCmdCopyBufferToImage) \
  X(vkCmdCopyImage) \
  X(vkCmdCopyImageToBuffer) \
  X(vkCmdCopyQueryPoolResults) \
  X(vkCmdDispatch) \
  X(vkCmdDispatchIndirect) \
  X(vkCmdDraw) \
  X(vkCmdDrawIndexed) \
  X(vkCmdDrawIndexedIndirect) \
  X(vkCmdDrawIndirect) \
  X(vkCmdEndQuery) \
  X(vkCmdEndRenderPass) \
  X(vkCmdExecuteCommands) \
  X(vkCmdFillBuffer) \
  X(vkCmdNextSubpass) \
  X(vkCmdPipelineBarrier) \
  X(vkCmdPushConstants) \
  X(vkCmdResetEvent) \
  X(vkCmdResetQueryPool) \
  X(vkCmdResolveImage) \
  X(vkCmdSetBlendConstants) \
  X(vkCmdSetDepthBias) \
  X(vkCmdSetDepthBounds) \
  X(vkCmdSetEvent) \
  X(vkCmdSetLineWidth) \
  X(vkCmdSetScissor) \
  X(vkCmdSetStencilCompareMask) \
  X(vkCmdSetStencilReference) \
  X(vkCmdSetStencilWriteMask) \
  X(vkCmdSetViewport) \
  X(vkCmdUpdateBuffer) \
  X(vkCmdWaitEvents) \
  X(vkCmdWriteTimestamp) \
  X(vkCreateBuffer) \
  X(vkCreateBufferView) \
  X(vkCreateCommandPool) \
  X(vkCreateComputePipelines) \
  X(vkCreateDescriptorPool) \
  X(vkCreateDescriptorSetLayout) \
  X(vkCreateEvent) \
  X(vkCreateFence) \
  X(vkCreateFramebuffer) \
  X(vkCreateGraphicsPipelines) \
  X(vkCreateImage) \
  X(vkCreateImageView) \
  X(vkCreatePipelineCache) \
  X(vkCreatePipelineLayout) \
  X(vkCreateQueryPool) \
  X(vkCreateRenderPass) \
  X(vkCreateSampler) \
  X(vkCreateSemaphore) \
  X(vkCreateShaderModule) \
  X(vkDestroyBuffer) \
  X(vkDestroyBufferView) \
  X(vkDestroyCommandPool) \
  X(vkDestroyDescriptorPool) \
  X(vkDestroyDescriptorSetLayout) \
  X(vkDestroyEvent) \
  X(vkDestroyFence) \
  X(vkDestroyFramebuffer) \
  X(vkDestroyImage) \
  X(vkDestroyImageView) \
  X(vkDestroyPipeline) \
  X(vkDestroyPipelineCache) \
  X(vkDestroyPipelineLayout) \
  X(vkDestroyQueryPool) \
  X(vkDestroyRenderPass) \
  X(vkDestroySampler) \
  X(vkDestroySemaphore) \
  X(vkDestroyShaderModule) \
  X(vkDeviceWaitIdle) \
  X(vkEndCommandBuffer) \
  X(vkFlushMappedMemoryRanges) \
  X(vkFreeCommandBuffers) \
  X(vkFreeDescriptorSets) \
  X(vkFreeMemory) \
  X(vkGetBufferMemoryRequirements) \
  X(vkGetDeviceMemoryCommitment) \
  X(vkGetDeviceQueue) \
  X(vkGetEventStatus) \
  X(vkGetFenceStatus) \
  X(vkGetImageMemoryRequirements) \
  X(vkGetImageSparseMemoryRequirements) \
  X(vkGetImageSubresourceLayout) \
  X(vkGetPipelineCacheData) \
  X(vkGetQueryPoolResults) \
  X(vkGetRenderAreaGranularity) \
  X(vkInvalidateMappedMemoryRanges) \
  X(vkMapMemory) \
  X(vkMergePipelineCaches) \
  X(vkQueueBindSparse) \
  X(vkQueueSubmit) \
  X(vkQueueWaitIdle) \
  X(vkResetCommandBuffer) \
  X(vkResetCommandPool) \
  X(vkResetDescriptorPool) \
  X(vkResetEvent) \
  X(vkResetFences) \
  X(vkSetEvent) \
  X(vkUnmapMemory) \
  X(vkUpdateDescriptorSets) \
  X(vkWaitForFences)

// Each list from here on belongs to a device extension (the last one also to core Vulkan 1.1), so
// its commands may be called only on a device that has it.
#define BRONTILE_VK_MEMORY_FD_PROCS(X) X(vkGetMemoryFdKHR) X(vkGetMemoryFdPropertiesKHR)
#define BRONTILE_VK_MEMORY_HOST_PROCS(X) X(vkGetMemoryHostPointerPropertiesEXT)
#define BRONTILE_VK_SEMAPHORE_FD_PROCS(X) X(vkImportSemaphoreFdKHR) X(vkGetSemaphoreFdKHR)
#define BRONTILE_VK_SWAPCHAIN_PROCS(X) \
  X(vkCreateSwapchainKHR)              \
  X(vkDestroySwapchainKHR)             \
  X(vkGetSwapchainImagesKHR)           \
  X(vkAcquireNextImageKHR)             \
  X(vkQueuePresentKHR)
// On a device older than Vulkan 1.1 the same commands exist with a KHR suffix. Their signatures
// are identical, which lets one slot hold either form.
#define BRONTILE_VK_MEMORY_REQUIREMENTS2_PROCS(X) \
  X(vkGetBufferMemoryRequirements2)               \
  X(vkGetImageMemoryRequirements2)                \
  X(vkGetImageSparseMemoryRequirements2)

// Turns a list entry into a member: X(vkCreateInstance) becomes PFN_vkCreateInstance
// vkCreateInstance = nullptr. Type and member come from the same token, so an entry must be the
// exact Vulkan command name.
#define BRONTILE_VK_DECLARE_SLOT(name) PFN_##name name = nullptr;

// One record of procedure pointers, each null until loaded. A slot with a KHR form holds whichever
// name was loaded.
struct VulkanProcedureTable {
  // The root of the loading order: global commands are looked up through it with a null instance,
  // instance commands with a real one.
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  BRONTILE_VK_GLOBAL_PROCS(BRONTILE_VK_DECLARE_SLOT)
  PFN_vkDestroyInstance vkDestroyInstance = nullptr;
  PFN_vkEnumerateInstanceVersion vkEnumerateInstanceVersion = nullptr;
  BRONTILE_VK_INSTANCE_PROCS(BRONTILE_VK_DECLARE_SLOT)
  BRONTILE_VK_DEBUG_UTILS_PROCS(BRONTILE_VK_DECLARE_SLOT)
  BRONTILE_VK_SURFACE_PROCS(BRONTILE_VK_DECLARE_SLOT)
  PFN_vkGetPhysicalDeviceExternalBufferProperties vkGetPhysicalDeviceExternalBufferProperties = nullptr;
  PFN_vkGetPhysicalDeviceExternalSemaphoreProperties vkGetPhysicalDeviceExternalSemaphoreProperties = nullptr;
  BRONTILE_VK_PROPERTIES2_PROCS(BRONTILE_VK_DECLARE_SLOT)
  // The Windows surface procedures; held untyped off Windows.
  PFN_vkVoidFunction vkCreateWin32SurfaceKHR = nullptr;
  // PFN_vkVoidFunction takes no arguments, so a caller has to cast the pointer to the real
  // signature before the call. The typed names exist only when the Win32 part of the Vulkan
  // headers is enabled; untyped slots keep the member count the same on each platform.
  PFN_vkVoidFunction vkGetPhysicalDeviceWin32PresentationSupportKHR = nullptr;
  // A pointer got through vkGetDeviceProcAddr may be used only with that device and its children,
  // so a table whose device slots were filled that way serves one device.
  BRONTILE_VK_DEVICE_PROCS(BRONTILE_VK_DECLARE_SLOT)
  BRONTILE_VK_MEMORY_FD_PROCS(BRONTILE_VK_DECLARE_SLOT)
  BRONTILE_VK_MEMORY_HOST_PROCS(BRONTILE_VK_DECLARE_SLOT)
  BRONTILE_VK_SEMAPHORE_FD_PROCS(BRONTILE_VK_DECLARE_SLOT)
  BRONTILE_VK_MEMORY_REQUIREMENTS2_PROCS(BRONTILE_VK_DECLARE_SLOT)
  BRONTILE_VK_SWAPCHAIN_PROCS(BRONTILE_VK_DECLARE_SLOT)
};
#undef BRONTILE_VK_DECLARE_SLOT

// The sum is 1 for vkGetInstanceProcAddr, 3 global, 2 for vkDestroyInstance and
// vkEnumerateInstanceVersion, 13 instance, 11 debug, 5 surface, 2 external, 7 extended queries, 2
// Windows, 119 device, and 2 + 1 + 2 + 3 + 5 for the small lists.
inline constexpr uint32_t kVulkanProcedureCount = 178;
// Holds only while each member is pointer-sized. A command added to a list grows the struct by one
// slot and stops the build until the count is raised to match, from 178 to 179.
static_assert(sizeof(VulkanProcedureTable) == kVulkanProcedureCount * sizeof(void*));

// Vulkan packs a version as major << 22 | minor << 12 | patch: 1 << 22 is 0x400000 and 1 << 12 is
// 0x1000, which together make 1.1.0.
inline constexpr uint32_t kVulkanApiVersion11 = 0x401000;

// Backtrace lines of the checks.
inline constexpr int32_t kCheckVulkanGlobalProcs = 1;
inline constexpr int32_t kCheckVulkanInstanceProcs = 2;
inline constexpr int32_t kCheckVulkanDeviceProcs = 3;
inline constexpr int32_t kCheckVulkanResult = 4;

// Lead-in of a missing procedure's message (18 characters).
inline constexpr std::string_view kMissingVulkanProcLeadIn = "Missing procedure ";
// Lead-in of a loader without vkGetInstanceProcAddr (13 characters).
inline constexpr std::string_view kMissingVulkanLoaderLeadIn = "Cannot find: ";
// Between a check's context and the result's name (13 characters).
inline constexpr std::string_view kVulkanResultJoin = " failed with ";

// vkGetInstanceProcAddr from the loader library, then the three global procedures (required) and
// vkEnumerateInstanceVersion (null for a Vulkan 1.0 loader).
GpuErrorPtr LoadVulkanGlobalProcedures(VulkanProcedureTable& table, base::NativeLibrary library);
// The same from a vkGetInstanceProcAddr already known (a driver library's own entry, or a test's).
GpuErrorPtr LoadVulkanGlobalProceduresFrom(VulkanProcedureTable& table, PFN_vkGetInstanceProcAddr get_proc);
// Run it after the global stage on the same table, since instance commands are found through
// vkGetInstanceProcAddr. Version and extensions both matter: the extended queries have their core
// names from 1.1 on, and before that only the KHR names of an enabled extension.
GpuErrorPtr LoadVulkanInstanceProcedures(VulkanProcedureTable& table, VkInstance instance, uint32_t api_version,
                                         VulkanInstanceExtensionSet extensions);
// Comes last, because vkGetDeviceProcAddr is itself a slot of the instance stage. The set is
// counted in VulkanDeviceExtension positions.
GpuErrorPtr LoadVulkanDeviceProcedures(VulkanProcedureTable& table, VkDevice device,
                                       VulkanDeviceExtensionSet extensions);

// The enumerator name of a VkResult ("VK_ERROR_DEVICE_LOST"); a number for an unknown value.
std::string VulkanResultName(VkResult result);
// Null for VK_SUCCESS; VK_ERROR_DEVICE_LOST is DeviceLost, everything else Internal.
GpuErrorPtr CheckVulkanResult(VkResult result, const char* context);
// As CheckVulkanResult, with the out-of-memory results (and 0x7FFFFFFE) OutOfMemory.
GpuErrorPtr CheckVulkanResultOrOutOfMemory(VkResult result, const char* context);

// What naming an object needs of its device.
struct VulkanDebugNameTarget {
  // Borrowed, like the characters behind device_prefix: both have to outlive each use of the
  // target.
  const VulkanProcedureTable* procs = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  std::string_view device_prefix;           // the device's debug-name prefix
  // vkSetDebugUtilsObjectNameEXT comes with VK_EXT_debug_utils, so DebugUtils (1 << 11) is the bit
  // that matters for naming.
  VulkanInstanceExtensionSet instance_extensions = 0;  // enabled on the instance
  bool use_user_labels = false;             // toggle 34
};
// With device prefix "dev", prefix "Queue" and label "main", the full name is dev|Queue|main while
// user labels are in use, and dev|Queue when they are not.
inline constexpr char kVulkanNameSeparator = '|';
// "<device prefix>|<prefix>" with "|<label>" when the label is not empty and labels are in use.
std::string BuildVulkanObjectDebugName(const VulkanDebugNameTarget& target, std::string_view prefix,
                                       const std::string& label);
// The device prefix of a name given by SetVulkanObjectDebugName; empty when it carries none.
std::string_view VulkanDevicePrefixOfName(std::string_view name);
// The 64-bit handle carries no type of its own, so type has to match the object it came from.
// Nothing is returned, so a caller does not learn here whether naming worked.
void SetVulkanObjectDebugName(const VulkanDebugNameTarget& target, VkObjectType type, uint64_t handle,
                              std::string_view prefix, std::string label);

// Declared without a body, so a handle type that has no specialization stops the build instead of
// being named with a wrong object type.
template <typename Handle>
struct VulkanObjectTypeOf;
#define BRONTILE_VK_OBJECT_TYPE(Handle, Type) \
  template <>                                 \
  struct VulkanObjectTypeOf<Handle> {         \
    static constexpr VkObjectType value = Type; \
  };
// To name a further kind of object, add its line to this run, before the #undef. The C++ type
// alone selects the entry, so a handle type can appear only once.
BRONTILE_VK_OBJECT_TYPE(VkBuffer, VK_OBJECT_TYPE_BUFFER)
BRONTILE_VK_OBJECT_TYPE(VkImage, VK_OBJECT_TYPE_IMAGE)
BRONTILE_VK_OBJECT_TYPE(VkImageView, VK_OBJECT_TYPE_IMAGE_VIEW)
BRONTILE_VK_OBJECT_TYPE(VkSampler, VK_OBJECT_TYPE_SAMPLER)
BRONTILE_VK_OBJECT_TYPE(VkShaderModule, VK_OBJECT_TYPE_SHADER_MODULE)
BRONTILE_VK_OBJECT_TYPE(VkPipeline, VK_OBJECT_TYPE_PIPELINE)
BRONTILE_VK_OBJECT_TYPE(VkPipelineLayout, VK_OBJECT_TYPE_PIPELINE_LAYOUT)
BRONTILE_VK_OBJECT_TYPE(VkDescriptorSetLayout, VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT)
BRONTILE_VK_OBJECT_TYPE(VkDescriptorPool, VK_OBJECT_TYPE_DESCRIPTOR_POOL)
BRONTILE_VK_OBJECT_TYPE(VkDescriptorSet, VK_OBJECT_TYPE_DESCRIPTOR_SET)
BRONTILE_VK_OBJECT_TYPE(VkCommandPool, VK_OBJECT_TYPE_COMMAND_POOL)
BRONTILE_VK_OBJECT_TYPE(VkCommandBuffer, VK_OBJECT_TYPE_COMMAND_BUFFER)
BRONTILE_VK_OBJECT_TYPE(VkFence, VK_OBJECT_TYPE_FENCE)
BRONTILE_VK_OBJECT_TYPE(VkSemaphore, VK_OBJECT_TYPE_SEMAPHORE)
BRONTILE_VK_OBJECT_TYPE(VkDeviceMemory, VK_OBJECT_TYPE_DEVICE_MEMORY)
BRONTILE_VK_OBJECT_TYPE(VkQueryPool, VK_OBJECT_TYPE_QUERY_POOL)
BRONTILE_VK_OBJECT_TYPE(VkRenderPass, VK_OBJECT_TYPE_RENDER_PASS)
BRONTILE_VK_OBJECT_TYPE(VkFramebuffer, VK_OBJECT_TYPE_FRAMEBUFFER)
BRONTILE_VK_OBJECT_TYPE(VkQueue, VK_OBJECT_TYPE_QUEUE)
BRONTILE_VK_OBJECT_TYPE(VkPipelineCache, VK_OBJECT_TYPE_PIPELINE_CACHE)
BRONTILE_VK_OBJECT_TYPE(VkBufferView, VK_OBJECT_TYPE_BUFFER_VIEW)
BRONTILE_VK_OBJECT_TYPE(VkEvent, VK_OBJECT_TYPE_EVENT)
BRONTILE_VK_OBJECT_TYPE(VkSwapchainKHR, VK_OBJECT_TYPE_SWAPCHAIN_KHR)
#undef BRONTILE_VK_OBJECT_TYPE

template <typename Handle>
void SetVulkanObjectDebugNameFor(const VulkanDebugNameTarget& target, Handle handle, std::string_view prefix,
                                 std::string label) {
  uint64_t value;
  // Dispatchable handles such as VkQueue are pointers; the others are pointers on 64-bit targets
  // and may be plain uint64_t elsewhere. Size alone can't separate the two where a pointer also
  // has 8 bytes, hence the pointer test. The branch not taken is dropped at compile time, which is
  // needed because static_cast from a pointer to an integer does not compile.
  if constexpr (sizeof(Handle) == sizeof(uint64_t) && !std::is_pointer_v<Handle>)
    value = static_cast<uint64_t>(handle);
  else
    value = reinterpret_cast<uint64_t>(handle);
  // Handle is deduced from the argument, so object type and value describe the same object.
  SetVulkanObjectDebugName(target, VulkanObjectTypeOf<Handle>::value, value, prefix, std::move(label));
}

// "vk-name-" and the next value of a process-wide counter (atomic; any thread).
std::string MakeNumberedVulkanName();

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_PROCS_H_
