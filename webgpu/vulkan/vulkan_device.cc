/*
 * Creates the VkDevice behind a WebGPU device, brings up what depends on it and takes it all down
 * again. VulkanPhysicalDevice::CreateDevice constructs the object and InitializeVulkanDevice does
 * the work: it copies the adapter's data, has CreateVulkanDevice choose features, extensions and a
 * queue family, then loads the device procedures and makes the deferred list, the memory allocator
 * and the queue. The order matters, because each step reads members that earlier ones filled.
 * DestroyVulkanDevice runs from the destructor and also copes with a device whose initialisation
 * stopped halfway.
 */
#include "webgpu/vulkan/vulkan_device.h"

#include <utility>

#include "base/logging.h"
#include "webgpu/core/gpu_names.h"
#include "webgpu/vulkan/vulkan_queue.h"

namespace webgpu {
namespace {

// The largest 32-bit value compares above a device's API version, so such an extension is still
// requested by name. The 0 entries in the table do the opposite and are never named.
constexpr uint32_t kNeverCore = 0xFFFFFFFF;
// Packed as Vulkan packs versions, with the major number from bit 22 and the minor from bit 12:
// 0x401000 is 1.1 with patch 0. A device reporting any patch of 1.1 therefore compares equal or
// higher.
constexpr uint32_t k11 = 0x401000, k12 = 0x402000, k13 = 0x403000;

// Per device extension position: the version that made it core. Positions 5, 7 and 8 are instance
// extensions that the device set mirrors: they are enabled on the instance, never named here.
// clang-format off
constexpr uint32_t kPromoted[kVulkanDeviceExtensionCount] = {
    k11, k11, k11, k11, k11, 0, k11, 0, 0, k11,                                           // 0-9
    k11, k12, k11, k11, k12, kNeverCore, k12, k13, k13, k13,                              // 10-19
    k13, kNeverCore, kNeverCore, kNeverCore, k13, kNeverCore, kNeverCore, kNeverCore, kNeverCore, k11,  // 20-29
    k12, kNeverCore, kNeverCore, kNeverCore,                                              // 30-33
};
// clang-format on

bool Has(VulkanDeviceExtensionSet set, VulkanDeviceExtension e) { return (set & VulkanExtensionBit(e)) != 0; }

}  // namespace

// The position indexes the table directly and must be below kVulkanDeviceExtensionCount. Positions
// mirrored from the instance give 0.
uint32_t VulkanDeviceExtensionPromotedVersion(uint32_t position) { return kPromoted[position]; }

// The comparison is strict, so an extension is left out from the very version that absorbed it. On
// a 1.2 device (0x402000) entries marked k11 and k12 are skipped, while k13 and kNeverCore entries
// are named if their bit is in the set.
std::vector<const char*> VulkanDeviceExtensionNames(VulkanDeviceExtensionSet set, uint32_t api_version) {
  std::vector<const char*> names;
  for (uint32_t i = 0; i < kVulkanDeviceExtensionCount; ++i)
    if ((set & (uint64_t{1} << i)) && kPromoted[i] > api_version) names.push_back(GetVulkanDeviceExtensionName(i));
  return names;
}

// Both bits must be in the same family, because CreateVulkanDevice asks for a single queue that
// has to serve graphics and compute. An empty list gives -1, which the caller turns into an error.
int32_t ChooseVulkanQueueFamily(const std::vector<VkQueueFamilyProperties>& families) {
  constexpr VkQueueFlags kNeeded = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
  for (size_t i = 0; i < families.size(); ++i)
    if ((families[i].queueFlags & kNeeded) == kNeeded) return static_cast<int32_t>(i);
  return -1;
}

// Fills `out` with what will be enabled rather than with what is available. The resulting pNext
// chain points at structures inside `out` itself, so `out` must stay alive and must not be copied
// or moved until vkCreateDevice has read it.
void BuildVulkanDeviceFeatures(const VulkanFeatureChain& available, const VulkanRequestedFeatures& request,
                               VulkanDeviceCreateChain& out) {
  out.used = VulkanFeatureChain{};
  out.used.extensions = available.extensions;
  out.chained.clear();
  VkPhysicalDeviceFeatures& f = out.used.features;
  // These six are enabled without a look at `available`, so an adapter has to support them to get
  // past vkCreateDevice.
  f.fullDrawIndexUint32 = VK_TRUE;
  f.imageCubeArray = VK_TRUE;
  f.independentBlend = VK_TRUE;
  f.sampleRateShading = VK_TRUE;
  f.depthBiasClamp = VK_TRUE;
  f.fragmentStoresAndAtomics = VK_TRUE;
  if (request.robustness) f.robustBufferAccess = VK_TRUE;

  out.features2 = VkPhysicalDeviceFeatures2{};
  out.features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  // Points at the pNext field to fill next. It starts at the head, so the structures are linked in
  // the order of the `chain` calls.
  void** tail = &out.features2.pNext;
  auto chain = [&](auto& structure, const auto& source, VkStructureType type) {
    // The copy also brings the source's sType and pNext, so both are set again; a leftover pNext
    // would lead the driver into some other chain.
    structure = source;
    structure.sType = type;
    structure.pNext = nullptr;
    *tail = &structure;
    tail = &structure.pNext;
    out.chained.push_back(type);
  };
  using E = VulkanDeviceExtension;
  const VulkanDeviceExtensionSet ext = available.extensions;
  // This structure and the next two are copied as the adapter reports them, with no request
  // needed: what it supports gets enabled, and the rest stays off.
  if (Has(ext, E::SubgroupSizeControl))
    chain(out.used.subgroup_size_control, available.subgroup_size_control,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES);
  if (Has(ext, E::ZeroInitializeWorkgroupMemory))
    chain(out.used.zero_initialize_workgroup_memory, available.zero_initialize_workgroup_memory,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ZERO_INITIALIZE_WORKGROUP_MEMORY_FEATURES);
  if (Has(ext, E::ShaderIntegerDotProduct))
    chain(out.used.shader_integer_dot_product, available.shader_integer_dot_product,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES);
  // Anisotropy is optional: it follows the adapter, and its absence is no error.
  if (available.features.samplerAnisotropy) f.samplerAnisotropy = VK_TRUE;
  // From here the request flags decide. Asking for a feature the adapter lacks makes
  // vkCreateDevice fail.
  if (request.texture_compression_bc) f.textureCompressionBC = VK_TRUE;
  if (request.texture_compression_etc2) f.textureCompressionETC2 = VK_TRUE;
  if (request.texture_compression_astc) f.textureCompressionASTC_LDR = VK_TRUE;
  if (request.depth_clip_control) f.depthClamp = VK_TRUE;
  if (request.shader_f16) {
    // Built from zero instead of copied from the adapter, so that only the bits set here are
    // enabled; 8-bit integers, for example, stay off. The locals may go out of scope because
    // `chain` links the copies in out.used.
    VkPhysicalDeviceShaderFloat16Int8Features f16{};
    f16.shaderFloat16 = VK_TRUE;
    chain(out.used.shader_float16_int8, f16, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES);
    VkPhysicalDevice16BitStorageFeatures storage{};
    storage.storageBuffer16BitAccess = VK_TRUE;
    storage.uniformAndStorageBuffer16BitAccess = VK_TRUE;
    storage.storageInputOutput16 = VK_TRUE;
    chain(out.used.storage_16bit, storage, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES);
  }
  if (request.dual_source_blending) f.dualSrcBlend = VK_TRUE;
  // Vulkan allows robustBufferAccess2 only together with robustBufferAccess, which the same
  // request flag has already turned on above.
  if (request.robustness && Has(ext, E::Robustness2))
    chain(out.used.robustness2, available.robustness2, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
  // A structure of an extension the device lacks would be unknown to the driver.
  if (request.subgroup_uniform_control_flow && Has(ext, E::ShaderSubgroupUniformControlFlow))
    chain(out.used.subgroup_uniform_control_flow, available.subgroup_uniform_control_flow,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SUBGROUP_UNIFORM_CONTROL_FLOW_FEATURES_KHR);

  // Vulkan forbids pEnabledFeatures when a VkPhysicalDeviceFeatures2 is in the pNext chain, so
  // exactly one of `next` and `enabled` is set. The core features are copied into features2 only
  // here, once all the flags in `f` are final.
  if (Has(ext, E::GetPhysicalDeviceProperties2)) {
    out.features2.features = f;
    out.next = &out.features2;
    out.enabled = nullptr;
  } else {
    // Only VkPhysicalDeviceFeatures reaches the driver: the extension structures are not enabled.
    const VkPhysicalDeviceFeatures core = f;
    // Saved, like `core`, before the reset below: `f` refers into out.used and would be cleared
    // along with it. Afterwards out.used again reports only what is really enabled, so 16-bit
    // shader support, for instance, reads as off.
    const VulkanDeviceExtensionSet extensions = out.used.extensions;
    out.used = VulkanFeatureChain{};
    out.used.features = core;
    out.used.extensions = extensions;
    out.features2.pNext = nullptr;
    out.chained.clear();
    out.next = nullptr;
    out.enabled = &out.used.features;
  }
}

// Makes no Vulkan device yet: device_ stays null until InitializeVulkanDevice runs. The debug
// prefix is needed this early because it later identifies the device when driver messages are
// routed.
VulkanDevice::VulkanDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor,
                           std::shared_ptr<VulkanInstanceState> instance,
                           std::shared_ptr<const VulkanAdapter> vulkan_adapter, VulkanDeviceOptions options)
    : GpuDevice(adapter, descriptor),
      instance_(std::move(instance)),
      vulkan_adapter_(std::move(vulkan_adapter)),
      options_(std::move(options)),
      debug_prefix_(MakeNumberedVulkanName()) {}

VulkanDevice::~VulkanDevice() { DestroyVulkanDevice(*this); }

// Does nothing after the teardown, or when initialisation failed before there was a queue to wait
// for.
GpuErrorPtr VulkanDevice::ReleaseBackendObjects() {
  if (torn_down_) return nullptr;
  VulkanQueue* queue = vulkan_queue();
  if (!queue) return nullptr;
  if (GpuErrorPtr error = queue->WaitForIdle()) return GPU_PASS_ERROR(std::move(error), kCheckVulkanDeviceRelease);
  return nullptr;
}

// The downcast holds because InitializeVulkanDevice hands the core a VulkanQueue. A null queue
// stays null through the cast.
VulkanQueue* VulkanDevice::vulkan_queue() const { return static_cast<VulkanQueue*>(queue()); }

// The result carries a pointer to this device's procedure table, so it must not outlive the
// device.
VulkanDebugNameTarget VulkanDevice::debug_name_target() const {
  return VulkanDebugNameTarget{&procs_, device_, debug_prefix_, instance_->global.extensions, IsToggleEnabled(34)};
}

VulkanRequestedFeatures VulkanRequestedFeaturesOf(const VulkanDevice& device) {
  VulkanRequestedFeatures request;
  request.texture_compression_bc = device.HasWebGpuFeature(WGPUFeatureName_TextureCompressionBC);
  request.texture_compression_etc2 = device.HasWebGpuFeature(WGPUFeatureName_TextureCompressionETC2);
  request.texture_compression_astc = device.HasWebGpuFeature(WGPUFeatureName_TextureCompressionASTC);
  request.depth_clip_control = device.HasWebGpuFeature(WGPUFeatureName_DepthClipControl);
  // Either source is enough: the feature list in the device options or the core's own feature
  // flag.
  request.shader_f16 = device.HasWebGpuFeature(WGPUFeatureName_ShaderF16) || device.HasFeature(kDeviceFeatureShaderF16);
  request.dual_source_blending = device.HasFeature(kDeviceFeatureDualSourceBlending);
  request.robustness = device.robustness();
  request.subgroup_uniform_control_flow = device.options().subgroup_uniform_control_flow;
  return request;
}

// Reads the features, properties, queue families and procedures stored in `device`, so
// InitializeVulkanDevice must have copied them from the adapter first. The local `chain` has to
// live past vkCreateDevice, since the create info points into it.
VulkanResultOr<VulkanFeatureChain> CreateVulkanDevice(VulkanDevice& device, VkPhysicalDevice physical) {
  VulkanResultOr<VulkanFeatureChain> out;
  VulkanDeviceCreateChain chain;
  BuildVulkanDeviceFeatures(device.features_, VulkanRequestedFeaturesOf(device), chain);
  std::vector<const char*> names =
      VulkanDeviceExtensionNames(device.features_.extensions, device.properties_.properties.apiVersion);

  const int32_t family = ChooseVulkanQueueFamily(device.queue_families_);
  if (family < 0) {
    out.error = GPU_ERROR(GpuErrorKind::Internal, kNoVulkanQueueFamilyMessage, kCheckVulkanQueueFamily);
    return out;
  }
  device.queue_family_ = static_cast<uint32_t>(family);

  // There is only one queue, so the priority has no other queue of this device to rank against;
  // Vulkan accepts values from 0.0 to 1.0.
  const float priority = 0.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = device.queue_family_;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkDeviceCreateInfo create{};
  create.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  create.pNext = chain.next;
  create.queueCreateInfoCount = 1;
  create.pQueueCreateInfos = &queue;
  create.enabledExtensionCount = static_cast<uint32_t>(names.size());
  create.ppEnabledExtensionNames = names.data();
  create.pEnabledFeatures = chain.enabled;
  if (GpuErrorPtr error = CheckVulkanResult(device.procs_.vkCreateDevice(physical, &create, nullptr, &device.device_),
                                            "vkCreateDevice")) {
    // A failed call may leave the handle undefined, and the teardown decides by null whether there
    // is a device to destroy.
    device.device_ = VK_NULL_HANDLE;
    out.error = GPU_PASS_ERROR(std::move(error), kCheckVulkanCreateDevice);
    return out;
  }
  out.value = chain.used;
  // The copied structures still point at each other's originals in the local `chain`, which is
  // gone after the return, so every link is cut. VkBaseOutStructure has the sType and pNext
  // members that these structures begin with, which lets one loop treat them alike.
  for (VkBaseOutStructure* s : {reinterpret_cast<VkBaseOutStructure*>(&out.value.shader_float16_int8),
                                reinterpret_cast<VkBaseOutStructure*>(&out.value.storage_16bit),
                                reinterpret_cast<VkBaseOutStructure*>(&out.value.subgroup_size_control),
                                reinterpret_cast<VkBaseOutStructure*>(&out.value.zero_initialize_workgroup_memory),
                                reinterpret_cast<VkBaseOutStructure*>(&out.value.shader_integer_dot_product),
                                reinterpret_cast<VkBaseOutStructure*>(&out.value.depth_clip_enable),
                                reinterpret_cast<VkBaseOutStructure*>(&out.value.robustness2),
                                reinterpret_cast<VkBaseOutStructure*>(&out.value.subgroup_uniform_control_flow)})
    s->pNext = nullptr;
  return out;
}

// Failures return at once without cleaning up; whatever exists by then is released by
// DestroyVulkanDevice when the owner drops the device.
GpuErrorPtr InitializeVulkanDevice(VulkanDevice& device, const GpuDeviceDescriptor&) {
  // Adds the driver's pending messages while the error is still held here, then passes it on.
  auto fail = [&](GpuErrorPtr error) {
    AppendVulkanDebugMessages(device, *error);
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanDeviceInit);
  };
  const VulkanAdapter& adapter = *device.vulkan_adapter_;
  device.features_ = adapter.info.features;
  device.properties_ = adapter.info.properties;
  device.queue_families_ = adapter.info.queue_families;
  device.memory_types_ = adapter.info.memory_types;
  device.memory_heaps_ = adapter.info.memory_heaps;
  device.layers_ = adapter.info.layers;
  // The device gets its own copy of the table, so loading the device procedures below leaves the
  // instance's table unchanged.
  device.procs_ = device.instance_->procs;

  auto enabled = CreateVulkanDevice(device, adapter.physical_device);
  if (!enabled.ok()) return fail(std::move(enabled.error));
  // From here features_ means what is enabled, no longer what the adapter offers. The procedure
  // loading below goes by this extension set.
  device.features_ = enabled.value;

  if (GpuErrorPtr error = LoadVulkanDeviceProcedures(device.procs_, device.device_, device.features_.extensions))
    return fail(GPU_PASS_ERROR(std::move(error), kCheckVulkanDeviceLoad));

  // The deferred list and the memory allocator are given the address of procs_, so both depend on
  // the device object staying where it is.
  device.deferred_ = std::make_unique<VulkanDeferredDeletions>(&device.procs_, device.device_);
  device.memory_ = std::make_unique<VulkanMemoryAllocator>(&device.procs_, device.device_, device.memory_types_,
                                                           device.memory_heaps_,
                                                           device.properties_.properties.limits.bufferImageGranularity);

  // The route holds the address of pending_messages_, so it must be unregistered before the device
  // goes. The flag tells the teardown whether that is needed.
  RegisterVulkanDeviceForMessages(*device.instance_,
                                  VulkanMessageRoute{device.debug_prefix_, &device.pending_messages_});
  device.registered_for_messages_ = true;

  GpuRef<VulkanQueue> queue;
  if (GpuErrorPtr error = CreateVulkanQueue(device, device.queue_family_, queue))
    return fail(GPU_PASS_ERROR(std::move(error), kCheckVulkanDeviceQueue));
  // The core receives its own reference to the queue; the local one is dropped on return.
  if (GpuErrorPtr error = InitializeGpuDevice(device, GpuRef<GpuQueue>(queue.get())))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanDeviceInit);
  return nullptr;
}

// Members that initialisation may not have reached are tested before use, so a partly built device
// can be torn down too.
void DestroyVulkanDevice(VulkanDevice& device) {
  if (device.torn_down_) return;
  // Set before any work, so that a ReleaseBackendObjects call during the core's teardown returns
  // at once instead of waiting on a queue whose objects are gone.
  device.torn_down_ = true;
  // Shutdown: nothing more reaches the GPU and everything submitted has finished.
  if (VulkanQueue* queue = device.vulkan_queue()) {
    WaitForIdleAndDestroyFences(*queue);
    DestroyVulkanQueueObjects(*queue);
  }
  // The core's objects (and the Vulkan handles they own) go while the VkDevice still exists.
  DestroyGpuDevice(device);
  device.services_.reset();
  // Messages the driver reports from here on (objects left alive) are logged, not kept.
  if (device.registered_for_messages_) UnregisterVulkanDeviceForMessages(*device.instance_, device.debug_prefix_);
  // Messages no error took are not lost with the device.
  for (std::string& message : device.pending_messages_.Take())
    LogVulkanMessage(*device.instance_, 3, std::move(message));
  device.memory_.reset();
  // The GPU has finished by now, so the serials no longer matter. These handles belong to the
  // VkDevice and have to go before it; the list is null when initialisation failed before making
  // it.
  if (device.deferred_) device.deferred_->DestroyAll();
  device.deferred_.reset();
  device.layers_.clear();
  device.memory_heaps_.clear();
  device.memory_types_.clear();
  device.queue_families_.clear();
  // Null when vkCreateDevice failed or was never reached. The procedure table is a member of the
  // device and so is still usable here.
  if (device.device_ != VK_NULL_HANDLE) device.procs_.vkDestroyDevice(device.device_, nullptr);
  device.device_ = VK_NULL_HANDLE;
}

void PushVulkanDebugMessage(VulkanDevice& device, std::string message) {
  device.pending_messages().Push(std::move(message));
}

// Without routing to devices the error is left unchanged and the pending messages stay where they
// are.
void AppendVulkanDebugMessages(VulkanDevice& device, GpuErrorRecord& error) {
  if (!device.instance().route_messages_to_devices) return;
  // Read before Take() empties the list, so that the count belongs to the messages taken with it.
  const size_t dropped = device.pending_messages().dropped();
  std::vector<std::string> messages = device.pending_messages().Take();
  // Walks backwards: messages pushed as A, B, C become the details C, B, A, followed by the note
  // about dropped ones.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) AppendGpuErrorDetail(error, std::move(*it));
  if (dropped > 0) AppendGpuErrorDetail(error, std::to_string(dropped) + " further driver messages were dropped.");
}

GpuErrorPtr CreateVulkanPhysicalDevice(GpuInstance* instance, std::shared_ptr<VulkanInstanceState> state,
                                       std::shared_ptr<VulkanAdapter> adapter, GpuRef<VulkanPhysicalDevice>& out) {
  // `adapter` is copied rather than moved because its fields are still read below. The adopted
  // reference releases the object if computing the limits fails, and `out` is then left untouched.
  auto physical = GpuRef<VulkanPhysicalDevice>::Adopt(new VulkanPhysicalDevice(instance, std::move(state), adapter));
  if (GpuErrorPtr error = ComputeVulkanAdapterLimits(*adapter, physical->limits(), physical->subgroup_sizes()))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanPhysicalCreateDevice);
  GpuPhysicalDeviceInfo& info = physical->info();
  info.vendor_id = adapter->vendor_id;
  info.device_id = adapter->device_id;
  info.name = adapter->name;
  info.driver_description = adapter->driver_description;
  RefreshGpuDeviceNames(info);
  out = std::move(physical);
  return nullptr;
}

// The base class is initialised before the members, so adapter->type is read before the pointer is
// moved into adapter_.
VulkanPhysicalDevice::VulkanPhysicalDevice(GpuInstance* instance, std::shared_ptr<VulkanInstanceState> state,
                                           std::shared_ptr<const VulkanAdapter> adapter)
    : GpuPhysicalDevice(instance, WGPUBackendType_Vulkan, adapter->type),
      state_(std::move(state)),
      adapter_(std::move(adapter)) {}

// The device shares ownership of the instance state and the adapter, so both live at least as long
// as it does. `out` is set only after initialisation succeeded; on failure the local reference is
// dropped, and with it the half-built device.
GpuErrorPtr VulkanPhysicalDevice::CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor,
                                               GpuRef<GpuDevice>& out) {
  auto device = GpuRef<VulkanDevice>::Adopt(new VulkanDevice(adapter, descriptor, state_, adapter_));
  if (GpuErrorPtr error = InitializeVulkanDevice(*device, descriptor))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanPhysicalCreateDevice);
  out = GpuRef<GpuDevice>(device.get());
  return nullptr;
}

}  // namespace webgpu
