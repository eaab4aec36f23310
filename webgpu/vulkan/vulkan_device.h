// The Vulkan back end's WebGPU device: the VkDevice with its enabled features and extensions, the
// device procedures, the service objects (deferred destruction, memory), the queue, and the driver
// messages that become details of the errors the device reports.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_DEVICE_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_DEVICE_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "webgpu/core/adapter.h"
#include "webgpu/core/device.h"
#include "webgpu/vulkan/vulkan_adapter.h"
#include "webgpu/vulkan/vulkan_deferred.h"
#include "webgpu/vulkan/vulkan_instance.h"
#include "webgpu/vulkan/vulkan_memory.h"

namespace webgpu {

class VulkanQueue;
class VulkanBlobCache;

// What the device is asked for beyond the core's descriptor.
struct VulkanDeviceOptions {
  std::set<uint32_t> features;  // WGPUFeatureName values enabled on the device
  bool subgroup_uniform_control_flow = false;  // the experimental feature
  // The device's persistent blob cache (pipeline cache data); none: nothing is loaded or stored.
  VulkanBlobCache* blob_cache = nullptr;
};

// The resource layer's device-wide services (render passes, memory waiting for its serial), made by
// that layer on first use. They go after the core's teardown and before the memory allocator.
class VulkanDeviceServices {
 public:
  virtual ~VulkanDeviceServices() = default;
  // Everything submitted up to `completed` has finished.
  virtual void Tick(uint64_t completed) = 0;
};

class VulkanDevice : public GpuDevice {
 public:
  VulkanDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor,
               std::shared_ptr<VulkanInstanceState> instance, std::shared_ptr<const VulkanAdapter> vulkan_adapter,
               VulkanDeviceOptions options = {});

  VulkanInstanceState& instance() const { return *instance_; }
  const VulkanAdapter& vulkan_adapter() const { return *vulkan_adapter_; }
  const VulkanDeviceOptions& options() const { return options_; }
  bool HasWebGpuFeature(uint32_t feature) const { return options_.features.count(feature) != 0; }
  // Bounds checks in shaders and robustBufferAccess: on unless toggle 6 turns them off.
  bool robustness() const { return !IsToggleEnabled(6); }

  const VulkanProcedureTable& procs() const { return procs_; }
  // Tests replace single procedures to make the driver fail.
  VulkanProcedureTable& mutable_procs() { return procs_; }
  // The adapter's features before creation, the enabled ones after.
  const VulkanFeatureChain& features() const { return features_; }
  const VulkanPropertyChain& properties() const { return properties_; }
  const std::vector<VkQueueFamilyProperties>& queue_families() const { return queue_families_; }
  const std::vector<VkMemoryType>& memory_types() const { return memory_types_; }
  const std::vector<VkMemoryHeap>& memory_heaps() const { return memory_heaps_; }
  VkDevice handle() const { return device_; }
  uint32_t queue_family() const { return queue_family_; }
  // Null before initialisation created them.
  VulkanDeferredDeletions* deferred_deletions() const { return deferred_.get(); }
  VulkanMemoryAllocator* memory_allocator() const { return memory_.get(); }
  VulkanQueue* vulkan_queue() const;
  const std::string& debug_prefix() const { return debug_prefix_; }
  VulkanDebugNameTarget debug_name_target() const;
  VulkanPendingMessages& pending_messages() { return pending_messages_; }
  // The resource layer's services; null until it made them and after the teardown (objects that
  // outlive the teardown then hand nothing back).
  VulkanDeviceServices* services() const { return services_.get(); }
  void set_services(std::unique_ptr<VulkanDeviceServices> services) { services_ = std::move(services); }

 protected:
  ~VulkanDevice() override;
  // Submits what was recorded and waits for it, so that the recording's references go.
  GpuErrorPtr ReleaseBackendObjects() override;

 private:
  friend GpuErrorPtr InitializeVulkanDevice(VulkanDevice& device, const GpuDeviceDescriptor& descriptor);
  friend VulkanResultOr<VulkanFeatureChain> CreateVulkanDevice(VulkanDevice& device, VkPhysicalDevice physical);
  friend void DestroyVulkanDevice(VulkanDevice& device);

  std::shared_ptr<VulkanInstanceState> instance_;
  std::shared_ptr<const VulkanAdapter> vulkan_adapter_;
  VulkanDeviceOptions options_;

  VulkanProcedureTable procs_;
  VulkanFeatureChain features_;
  VulkanPropertyChain properties_;
  std::vector<VkQueueFamilyProperties> queue_families_;
  std::vector<VkMemoryType> memory_types_;
  std::vector<VkMemoryHeap> memory_heaps_;
  std::vector<VkLayerProperties> layers_;
  VkDevice device_ = VK_NULL_HANDLE;
  uint32_t queue_family_ = 0;
  std::unique_ptr<VulkanDeferredDeletions> deferred_;
  std::unique_ptr<VulkanMemoryAllocator> memory_;
  std::string debug_prefix_;
  VulkanPendingMessages pending_messages_;
  bool registered_for_messages_ = false;
  bool torn_down_ = false;
  std::unique_ptr<VulkanDeviceServices> services_;
};

// Second-phase initialisation, once, before the device is shared. A failure leaves the device to
// be released by its owner.
GpuErrorPtr InitializeVulkanDevice(VulkanDevice& device, const GpuDeviceDescriptor& descriptor);
// The VkDevice: extensions, features and the queue family; returns the enabled features.
VulkanResultOr<VulkanFeatureChain> CreateVulkanDevice(VulkanDevice& device, VkPhysicalDevice physical);
// The Vulkan part of the device's teardown (from its destructor): the queue drained, every handle
// destroyed, the VkDevice last. A second call does nothing.
void DestroyVulkanDevice(VulkanDevice& device);
void PushVulkanDebugMessage(VulkanDevice& device, std::string message);
// Moves the pending driver messages into the error's details, newest first, when the instance
// routes messages to devices.
void AppendVulkanDebugMessages(VulkanDevice& device, GpuErrorRecord& error);

// The first family with graphics and compute; -1 when none has both.
int32_t ChooseVulkanQueueFamily(const std::vector<VkQueueFamilyProperties>& families);
// The names of the set's extensions that the device's core version does not already contain.
std::vector<const char*> VulkanDeviceExtensionNames(VulkanDeviceExtensionSet set, uint32_t api_version);
// The Vulkan version from which a device extension position is core; 0xFFFFFFFF when never.
uint32_t VulkanDeviceExtensionPromotedVersion(uint32_t position);

// The features and create-info chain vkCreateDevice gets, built from the adapter's features and the
// request; `features2` heads the chain when VK_KHR_get_physical_device_properties2 is available.
struct VulkanDeviceCreateChain {
  VulkanFeatureChain used;
  VkPhysicalDeviceFeatures2 features2{};
  const void* next = nullptr;                  // the create info's pNext
  const VkPhysicalDeviceFeatures* enabled = nullptr;  // the create info's pEnabledFeatures
  std::vector<VkStructureType> chained;        // structure types behind features2, in order
};
// The WebGPU side of the request, as far as it changes the Vulkan features.
struct VulkanRequestedFeatures {
  bool texture_compression_bc = false;
  bool texture_compression_etc2 = false;
  bool texture_compression_astc = false;
  bool depth_clip_control = false;
  bool shader_f16 = false;
  bool dual_source_blending = false;
  bool robustness = true;
  bool subgroup_uniform_control_flow = false;
};
VulkanRequestedFeatures VulkanRequestedFeaturesOf(const VulkanDevice& device);
void BuildVulkanDeviceFeatures(const VulkanFeatureChain& available, const VulkanRequestedFeatures& request,
                               VulkanDeviceCreateChain& out);

// The Vulkan adapter as a physical device of the core's instance.
class VulkanPhysicalDevice : public GpuPhysicalDevice {
 public:
  VulkanPhysicalDevice(GpuInstance* instance, std::shared_ptr<VulkanInstanceState> state,
                       std::shared_ptr<const VulkanAdapter> adapter);
  GpuErrorPtr CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor, GpuRef<GpuDevice>& out) override;
  const VulkanAdapter& vulkan_adapter() const { return *adapter_; }

 private:
  std::shared_ptr<VulkanInstanceState> state_;
  std::shared_ptr<const VulkanAdapter> adapter_;
};
// The physical device with the adapter's computed limits and identity.
GpuErrorPtr CreateVulkanPhysicalDevice(GpuInstance* instance, std::shared_ptr<VulkanInstanceState> state,
                                       std::shared_ptr<VulkanAdapter> adapter, GpuRef<VulkanPhysicalDevice>& out);

inline constexpr int32_t kCheckVulkanDeviceInit = 41;
inline constexpr int32_t kCheckVulkanCreateDevice = 42;
inline constexpr int32_t kCheckVulkanQueueFamily = 43;
inline constexpr int32_t kCheckVulkanDeviceLoad = 44;
inline constexpr int32_t kCheckVulkanDeviceQueue = 45;
inline constexpr int32_t kCheckVulkanPhysicalCreateDevice = 46;
inline constexpr int32_t kCheckVulkanDeviceRelease = 47;

inline constexpr char kNoVulkanQueueFamilyMessage[] = "No Vulkan queue family supports both graphics and compute.";

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_DEVICE_H_
