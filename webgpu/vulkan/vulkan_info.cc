/*
 * Asks Vulkan what it offers and turns the answers into compact records. Reported names are looked
 * up in name-to-position maps, and the position becomes a bit in a 64-bit set. An extension set
 * then goes through two passes in a fixed order: extensions that the API version makes core are
 * added, then those with missing dependencies are removed. GatherVulkanGlobalInfo works before an
 * instance exists; the record type it fills is later an input of GatherVulkanPhysicalDeviceInfo,
 * because some device extensions depend on instance extensions. Errors are passed up with a check
 * code added at each level.
 */
#include "webgpu/vulkan/vulkan_info.h"

#include <utility>

namespace webgpu {
namespace {

// The index here is the layer's position throughout: bit n of VulkanGlobalCapabilities::layers,
// slot n of layer_extensions and value n of VulkanInstanceLayer. Reordering the entries would make
// instance creation enable the wrong layer, since it tests positions 0 and 3 by number.
constexpr const char* kLayerNames[kVulkanInstanceLayerCount] = {
    "VK_LAYER_KHRONOS_validation",
    "VK_LAYER_LUNARG_api_dump",
    "VK_LAYER_RENDERDOC_Capture",
    "VK_LAYER_BRONTILE_swapchain",
};

// Both overloads return a plain uint64_t, so the compiler won't notice an instance bit tested
// against a device set. Pair the enum with the right set by hand.
constexpr uint64_t Bit(VulkanInstanceExtension e) { return VulkanExtensionBit(e); }
constexpr uint64_t Bit(VulkanDeviceExtension e) { return VulkanExtensionBit(e); }

// Two-call enumeration: the count query fails with the entry point's name alone, the array query
// through CheckVulkanResult.
template <typename T, typename Call>
GpuErrorPtr EnumerateVulkanList(const char* entry_point, std::vector<T>& list, Call&& call) {
  uint32_t count = 0;
  // With a null array Vulkan only writes the number of entries into count.
  VkResult result = call(&count, static_cast<T*>(nullptr));
  // VK_INCOMPLETE is let through because this call is needed for the count alone.
  if (result != VK_SUCCESS && result != VK_INCOMPLETE)
    return GPU_ERROR(GpuErrorKind::Internal, entry_point, kCheckVulkanEnumerationCount);
  list.assign(count, T{});
  // count goes in as the array's capacity and comes back as the number of entries written.
  result = call(&count, list.data());
  if (GpuErrorPtr error = CheckVulkanResult(result, entry_point))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanEnumerationCount);
  // The list can shrink between the two calls: with 12 counted and 11 written, the zeroed twelfth
  // entry is cut off here.
  list.resize(count);
  return nullptr;
}

// Appends `structure` at the end of the chain that `tail` points into.
template <typename T>
void Append(void**& tail, T& structure, VkStructureType type) {
  // Vulkan recognizes a chained structure by sType alone, so a type that doesn't match T would
  // make the driver write the wrong layout into it.
  structure.sType = type;
  structure.pNext = nullptr;
  *tail = &structure;
  // tail now refers to the new structure's own pNext, ready for the next Append. The chain holds
  // bare pointers, so the structure must keep its address until the query has run.
  tail = &structure.pNext;
}

}  // namespace

// There is no range check: position must be below kVulkanInstanceLayerCount.
const char* GetVulkanInstanceLayerName(uint32_t position) { return kLayerNames[position]; }

// Maps a name to its position in the extension table, which is also its bit number in a set. The
// keys are std::string copies, so a lookup compares text and not pointers. If a name were listed
// twice, emplace would keep the first position.
VulkanNameIndex BuildInstanceExtensionIndex() {
  VulkanNameIndex index;
  for (uint32_t i = 0; i < kVulkanInstanceExtensionCount; ++i) index.emplace(GetVulkanInstanceExtensionInfo(i).name, i);
  return index;
}

// The positions must agree with the bits VulkanExtensionBit gives, since sets built through this
// index are later tested with those bits.
VulkanNameIndex BuildDeviceExtensionIndex() {
  VulkanNameIndex index;
  for (uint32_t i = 0; i < kVulkanDeviceExtensionCount; ++i) index.emplace(GetVulkanDeviceExtensionName(i), i);
  return index;
}

VulkanNameIndex BuildInstanceLayerIndex() {
  VulkanNameIndex index;
  for (uint32_t i = 0; i < kVulkanInstanceLayerCount; ++i) index.emplace(kLayerNames[i], i);
  return index;
}

// Implementations may leave out of their list what has become core, so a missing name doesn't
// prove a missing ability. At api_version 0x401000 an extension with promoted_version 0x401000
// gets its bit and one with 0x402000 doesn't. VulkanInstanceExtensionNames filters the same
// extensions out again, by the same version, when the names are listed for vkCreateInstance.
VulkanInstanceExtensionSet ImplyVulkanInstanceExtensions(VulkanInstanceExtensionSet set, uint32_t api_version) {
  for (uint32_t i = 0; i < kVulkanInstanceExtensionCount; ++i)
    if (api_version >= GetVulkanInstanceExtensionInfo(i).promoted_version) set |= uint64_t{1} << i;
  return set;
}

// This pass only clears bits, and neither of the two bits it tests is among those it clears, so
// one run is enough.
VulkanInstanceExtensionSet EnsureVulkanInstanceExtensionDependencies(VulkanInstanceExtensionSet set) {
  using E = VulkanInstanceExtension;
  const bool props2 = set & Bit(E::GetPhysicalDeviceProperties2);
  if (!props2) set &= ~(Bit(E::ExternalMemoryCapabilities) | Bit(E::ExternalSemaphoreCapabilities));
  // The window system surfaces and the surface queries build on the base surface extension. A set
  // holding XcbSurface alone therefore comes out as 0.
  if (!(set & Bit(E::Surface)))
    set &= ~(Bit(E::XlibSurface) | Bit(E::HeadlessSurface) | Bit(E::XcbSurface) | Bit(E::Win32Surface) |
             Bit(E::WaylandSurface) | Bit(E::SurfaceCapabilities2) | Bit(E::SwapchainColorspace));
  return set;
}

VulkanDeviceExtensionSet ImplyVulkanDeviceExtensions(VulkanDeviceExtensionSet set, uint32_t api_version) {
  using E = VulkanDeviceExtension;
  // Versions are packed with the patch in the low 12 bits, the minor number from bit 12 and the
  // major from bit 22, so 0x401000 is Vulkan 1.1. The three tests add up: a 1.3 device passes them
  // all and gets the three groups together.
  if (api_version >= 0x401000)
    set |= Bit(E::BindMemory2) | Bit(E::Maintenance1) | Bit(E::StorageBufferStorageClass) | Bit(E::Maintenance3) |
           Bit(E::GetMemoryRequirements2Dedicated) | Bit(E::GetPhysicalDeviceProperties2) |
           Bit(E::GetMemoryRequirements2) | Bit(E::ExternalMemoryCapabilities) |
           Bit(E::ExternalSemaphoreCapabilities) | Bit(E::ExternalMemory) | Bit(E::ExternalSemaphore) |
           Bit(E::Storage16Bit) | Bit(E::SamplerYcbcrConversion) | Bit(E::ShaderDrawParameters);
  // 0x402000 is Vulkan 1.2. A device at 1.2.190, packed as 0x4020BE, passes this test and fails
  // the next.
  if (api_version >= 0x402000)
    set |= Bit(E::ImageFormatList) | Bit(E::DriverProperties) | Bit(E::ShaderFloat16Int8) |
           Bit(E::SubgroupExtendedTypes);
  // 0x403000 is Vulkan 1.3. Extensions in none of the three groups, such as Robustness2 or
  // Swapchain, count only if the device reports them.
  if (api_version >= 0x403000)
    set |= Bit(E::ShaderIntegerDotProduct) | Bit(E::ZeroInitializeWorkgroupMemory) | Bit(E::Maintenance4) |
           Bit(E::SubgroupSizeControl) | Bit(E::ShaderDemoteToHelperInvocation);
  return set;
}

VulkanDeviceExtensionSet EnsureVulkanDeviceExtensionDependencies(VulkanDeviceExtensionSet set,
                                                                 VulkanInstanceExtensionSet instance_extensions) {
  using D = VulkanDeviceExtension;
  using I = VulkanInstanceExtension;
  // The extended queries need the instance's properties2 (core from 1.1, then implied above).
  if (!(instance_extensions & Bit(I::GetPhysicalDeviceProperties2))) set &= ~Bit(D::GetPhysicalDeviceProperties2);
  // Read after the line above may have cleared the bit, so an instance without properties2 also
  // costs its devices the extensions listed here. GatherVulkanPhysicalDeviceInfo reads the
  // features or limits of each of them through the properties2 chains.
  const bool props2 = set & Bit(D::GetPhysicalDeviceProperties2);
  if (!props2)
    set &= ~(Bit(D::DriverProperties) | Bit(D::ShaderFloat16Int8) | Bit(D::ShaderIntegerDotProduct) |
             Bit(D::ZeroInitializeWorkgroupMemory) | Bit(D::SubgroupSizeControl) | Bit(D::DepthClipEnable) |
             Bit(D::Robustness2) | Bit(D::ShaderSubgroupUniformControlFlow) | Bit(D::Storage16Bit) |
             Bit(D::Maintenance4) | Bit(D::ExternalMemoryHost));
  // Surfaces belong to the instance, so this device extension hangs on the instance's set.
  if (!(instance_extensions & Bit(I::Surface))) set &= ~Bit(D::Swapchain);
  // A 1.1 device has ExternalMemory implied and keeps a reported ExternalMemoryFd; a 1.0 device
  // that reports ExternalMemoryFd without ExternalMemory loses it. ExternalMemoryHost needs both
  // this and properties2.
  const bool external_memory = set & Bit(D::ExternalMemory);
  if (!external_memory)
    set &= ~(Bit(D::ExternalMemoryFd) | Bit(D::ExternalMemoryDmaBuf) | Bit(D::ExternalMemoryHost));
  if (!(set & Bit(D::ExternalSemaphore))) set &= ~Bit(D::ExternalSemaphoreFd);
  return set;
}

// A null layer asks for what the implementation itself offers, a layer name for what that layer
// adds. The set returned is raw: the caller still has to run the implied and the dependency passes
// on it.
VulkanResultOr<VulkanInstanceExtensionSet> GatherVulkanInstanceExtensions(const char* layer,
                                                                           const VulkanProcedureTable& table,
                                                                           const VulkanNameIndex& index) {
  VulkanResultOr<VulkanInstanceExtensionSet> out;
  std::vector<VkExtensionProperties> list;
  out.error = EnumerateVulkanList("vkEnumerateInstanceExtensionProperties", list,
                                  [&](uint32_t* count, VkExtensionProperties* data) {
                                    return table.vkEnumerateInstanceExtensionProperties(layer, count, data);
                                  });
  if (out.error) {
    out.error = GPU_PASS_ERROR(std::move(out.error), kCheckVulkanInstanceExtensions);
    return out;
  }
  for (const VkExtensionProperties& e : list) {
    auto it = index.find(e.extensionName);
    // Names without a position are unknown to the back end and are skipped. Position 5 sets bit
    // 0x20; the 64-bit one keeps the shift defined for positions above 31.
    if (it != index.end()) out.value |= uint64_t{1} << it->second;
  }
  return out;
}

// The record is built in a local and copied into the result at the very end, so a failure returns
// default values beside the error.
VulkanResultOr<VulkanGlobalCapabilities> GatherVulkanGlobalInfo(const VulkanProcedureTable& table) {
  VulkanResultOr<VulkanGlobalCapabilities> out;
  VulkanGlobalCapabilities info;
  // Moves the result away, so it may only be used in a return statement.
  auto fail = [&](GpuErrorPtr error) {
    out.error = GPU_PASS_ERROR(std::move(error), kCheckVulkanGlobalInfo);
    return std::move(out);
  };
  // This entry point arrived with Vulkan 1.1. A 1.0 loader doesn't have it, and api_version then
  // keeps its default, which is 1.0.
  if (table.vkEnumerateInstanceVersion) {
    if (GpuErrorPtr error =
            CheckVulkanResult(table.vkEnumerateInstanceVersion(&info.api_version), "vkEnumerateInstanceVersion"))
      return fail(std::move(error));
  }
  std::vector<VkLayerProperties> layers;
  if (GpuErrorPtr error = EnumerateVulkanList(
          "vkEnumerateInstanceLayerProperties", layers,
          [&](uint32_t* count, VkLayerProperties* data) { return table.vkEnumerateInstanceLayerProperties(count, data); }))
    return fail(std::move(error));
  const VulkanNameIndex layer_index = BuildInstanceLayerIndex();
  for (const VkLayerProperties& layer : layers) {
    auto it = layer_index.find(layer.layerName);
    // The validation layer has position 0 and sets bit 0x1; the API dump layer has position 1 and
    // sets 0x2.
    if (it != layer_index.end()) info.layers |= uint64_t{1} << it->second;
  }
  const VulkanNameIndex index = BuildInstanceExtensionIndex();
  // The implied extensions must be added first. A 1.1 implementation may omit properties2 from its
  // list, and checking dependencies before adding it would throw out extensions that build on it.
  auto complete = [&](VulkanInstanceExtensionSet set) {
    return EnsureVulkanInstanceExtensionDependencies(ImplyVulkanInstanceExtensions(set, info.api_version));
  };
  auto own = GatherVulkanInstanceExtensions(nullptr, table, index);
  if (!own.ok()) return fail(std::move(own.error));
  info.extensions = complete(own.value);
  for (uint32_t position = 0; position < kVulkanInstanceLayerCount; ++position) {
    // Asking for the extensions of a layer that isn't installed is an error in Vulkan and would
    // fail the whole gathering. The slots of such layers stay 0.
    if (!(info.layers & (uint64_t{1} << position))) continue;
    auto layer = GatherVulkanInstanceExtensions(kLayerNames[position], table, index);
    if (!layer.ok()) return fail(std::move(layer.error));
    info.layer_extensions[position] = complete(layer.value);
  }
  out.value = info;
  return out;
}

// The steps depend on each other: the base properties give the API version, the version completes
// the extension set, and the set decides which structures are chained into the extended queries.
VulkanResultOr<VulkanPhysicalDeviceInfo> GatherVulkanPhysicalDeviceInfo(const VulkanProcedureTable& table,
                                                                         VkPhysicalDevice physical_device,
                                                                         const VulkanGlobalCapabilities& global) {
  VulkanResultOr<VulkanPhysicalDeviceInfo> out;
  VulkanPhysicalDeviceInfo info;
  auto fail = [&](GpuErrorPtr error) {
    out.error = GPU_PASS_ERROR(std::move(error), kCheckVulkanPhysicalDeviceInfo);
    return std::move(out);
  };
  VulkanPropertyChain& p = info.properties;
  VulkanFeatureChain& f = info.features;
  // Comes first because apiVersion decides below which extensions are implied.
  table.vkGetPhysicalDeviceProperties(physical_device, &p.properties);

  VkPhysicalDeviceMemoryProperties memory{};
  table.vkGetPhysicalDeviceMemoryProperties(physical_device, &memory);
  // Vulkan returns fixed-size arrays in which only the first memoryTypeCount or memoryHeapCount
  // entries are valid. Their order must be kept: memory requirements name types by bit position,
  // and a type names its heap by index.
  info.memory_types.assign(memory.memoryTypes, memory.memoryTypes + memory.memoryTypeCount);
  info.memory_heaps.assign(memory.memoryHeaps, memory.memoryHeaps + memory.memoryHeapCount);

  uint32_t families = 0;
  // This query returns no VkResult, so it can't go through EnumerateVulkanList; the count, fill
  // and trim steps are written out instead. An entry's position is the queue family index Vulkan
  // expects later.
  table.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &families, nullptr);
  info.queue_families.resize(families);
  table.vkGetPhysicalDeviceQueueFamilyProperties(physical_device, &families, info.queue_families.data());
  info.queue_families.resize(families);

  if (GpuErrorPtr error = EnumerateVulkanList("vkEnumerateDeviceLayerProperties", info.layers,
                                              [&](uint32_t* count, VkLayerProperties* data) {
                                                return table.vkEnumerateDeviceLayerProperties(physical_device, count,
                                                                                              data);
                                              }))
    return fail(std::move(error));
  std::vector<VkExtensionProperties> extensions;
  if (GpuErrorPtr error = EnumerateVulkanList("vkEnumerateDeviceExtensionProperties", extensions,
                                              [&](uint32_t* count, VkExtensionProperties* data) {
                                                // The null layer name asks for the extensions of the
                                                // driver itself.
                                                return table.vkEnumerateDeviceExtensionProperties(
                                                    physical_device, nullptr, count, data);
                                              }))
    return fail(std::move(error));
  const VulkanNameIndex index = BuildDeviceExtensionIndex();
  VulkanDeviceExtensionSet set = 0;
  for (const VkExtensionProperties& e : extensions) {
    auto it = index.find(e.extensionName);
    if (it != index.end()) set |= uint64_t{1} << it->second;
  }
  // The version is the device's own, which can differ from the instance's. The instance has its
  // say through global.extensions.
  set = EnsureVulkanDeviceExtensionDependencies(ImplyVulkanDeviceExtensions(set, p.properties.apiVersion),
                                                global.extensions);
  f.extensions = set;

  using E = VulkanDeviceExtension;
  auto has = [&](E e) { return (set & VulkanExtensionBit(e)) != 0; };
  // The bit may come from the API version alone, so the two entry points are tested as well before
  // they are called.
  if (has(E::GetPhysicalDeviceProperties2) && table.vkGetPhysicalDeviceProperties2 &&
      table.vkGetPhysicalDeviceFeatures2) {
    VkPhysicalDeviceProperties2 properties2{};
    properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    VkPhysicalDeviceFeatures2 features2{};
    features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    // Two chains grow side by side, one per query. Their links are fields of info, so the driver
    // writes the results straight into the record.
    void** ptail = &properties2.pNext;
    void** ftail = &features2.pNext;
    Append(ptail, p.maintenance3, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES);
    // A structure is chained only when its extension is in the set. One that is skipped stays
    // zeroed, so its features read as unsupported.
    if (has(E::ShaderFloat16Int8))
      Append(ftail, f.shader_float16_int8, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES);
    if (has(E::Storage16Bit)) Append(ftail, f.storage_16bit, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES);
    if (has(E::SubgroupSizeControl)) {
      Append(ftail, f.subgroup_size_control, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES);
      Append(ptail, p.subgroup_size_control, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES);
    }
    if (has(E::DriverProperties)) Append(ptail, p.driver, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
    if (has(E::ShaderIntegerDotProduct)) {
      Append(ftail, f.shader_integer_dot_product,
             VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES);
      Append(ptail, p.shader_integer_dot_product,
             VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_PROPERTIES);
    }
    if (has(E::DepthClipEnable))
      Append(ftail, f.depth_clip_enable, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT);
    if (has(E::Maintenance4)) Append(ptail, p.maintenance4, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES);
    if (has(E::ZeroInitializeWorkgroupMemory))
      Append(ftail, f.zero_initialize_workgroup_memory,
             VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ZERO_INITIALIZE_WORKGROUP_MEMORY_FEATURES);
    if (has(E::Robustness2)) Append(ftail, f.robustness2, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
    Append(ptail, p.subgroup, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES);
    if (has(E::ShaderSubgroupUniformControlFlow))
      Append(ftail, f.subgroup_uniform_control_flow,
             VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SUBGROUP_UNIFORM_CONTROL_FLOW_FEATURES_KHR);
    if (has(E::ExternalMemoryHost))
      Append(ptail, p.external_memory_host, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT);
    table.vkGetPhysicalDeviceProperties2(physical_device, &properties2);
    table.vkGetPhysicalDeviceFeatures2(physical_device, &features2);
    // The two outer structures are locals, so their core parts are copied out; the chained parts
    // are already in place.
    p.properties = properties2.properties;
    f.features = features2.features;
    // The record is copied by value: no next pointer may point into this copy.
    for (VkBaseOutStructure* s : {reinterpret_cast<VkBaseOutStructure*>(&f.shader_float16_int8),
                                  reinterpret_cast<VkBaseOutStructure*>(&f.storage_16bit),
                                  reinterpret_cast<VkBaseOutStructure*>(&f.subgroup_size_control),
                                  reinterpret_cast<VkBaseOutStructure*>(&f.zero_initialize_workgroup_memory),
                                  reinterpret_cast<VkBaseOutStructure*>(&f.shader_integer_dot_product),
                                  reinterpret_cast<VkBaseOutStructure*>(&f.depth_clip_enable),
                                  reinterpret_cast<VkBaseOutStructure*>(&f.robustness2),
                                  reinterpret_cast<VkBaseOutStructure*>(&f.subgroup_uniform_control_flow),
                                  reinterpret_cast<VkBaseOutStructure*>(&p.maintenance3),
                                  reinterpret_cast<VkBaseOutStructure*>(&p.driver),
                                  reinterpret_cast<VkBaseOutStructure*>(&p.subgroup_size_control),
                                  reinterpret_cast<VkBaseOutStructure*>(&p.shader_integer_dot_product),
                                  reinterpret_cast<VkBaseOutStructure*>(&p.maintenance4),
                                  reinterpret_cast<VkBaseOutStructure*>(&p.subgroup),
                                  reinterpret_cast<VkBaseOutStructure*>(&p.external_memory_host)})
      s->pNext = nullptr;
  } else {
    // Without the extended query only the core features are read, and the extension structures
    // keep their zeros.
    table.vkGetPhysicalDeviceFeatures(physical_device, &f.features);
  }
  out.value = std::move(info);
  return out;
}

}  // namespace webgpu
