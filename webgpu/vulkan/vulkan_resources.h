// The Vulkan parts of the core's objects: each is attached to its object the first time the back end
// needs it (a buffer's VkBuffer, a view's VkImageView, a bind group's descriptor set, a layout's
// VkPipelineLayout, ...), and hands its handles to the device's deferred destruction when the object
// goes. The device-wide services of this layer: the render pass cache, memory waiting for its
// serial, upload buffers and the descriptor-set tracker of a pass.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_RESOURCES_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_RESOURCES_H_

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <vector>

#include "webgpu/core/automatic_layout.h"
#include "webgpu/core/bind_group.h"
#include "webgpu/core/binding_resources.h"
#include "webgpu/core/serial_tasks.h"
#include "webgpu/vulkan/vulkan_descriptor_allocator.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_memory.h"

namespace webgpu {

struct VulkanRecordingContext;

// ---- Render pass cache

struct VulkanColorAttachmentQuery {
  uint32_t format = 0;
  uint32_t load_op = 0;
  uint32_t store_op = 0;
  bool has_resolve_target = false;
  auto operator<=>(const VulkanColorAttachmentQuery&) const = default;
};

// What a VkRenderPass is made from.
struct VulkanRenderPassQuery {
  uint8_t color_mask = 0;  // bit i: colour attachment i
  std::array<VulkanColorAttachmentQuery, 8> colors{};
  bool has_depth_stencil = false;
  uint32_t depth_stencil_format = 0;
  uint32_t depth_load_op = 0;
  uint32_t depth_store_op = 0;
  bool depth_read_only = false;
  uint32_t stencil_load_op = 0;
  uint32_t stencil_store_op = 0;
  bool stencil_read_only = false;
  uint32_t sample_count = 1;
  auto operator<=>(const VulkanRenderPassQuery&) const = default;
};

// The layout a depth-stencil attachment has in a pass with these read-only flags.
VkImageLayout VulkanDepthStencilAttachmentLayout(const GpuFormatRecord& format, bool depth_read_only,
                                                 bool stencil_read_only);

class VulkanResourceServices : public VulkanDeviceServices {
 public:
  explicit VulkanResourceServices(VulkanDevice* device) : device_(device) {}
  // The device is idle: the render passes are destroyed and every waiting allocation freed.
  ~VulkanResourceServices() override;
  void Tick(uint64_t completed) override;

  void FreeMemoryWhenUnused(const VulkanMemoryAllocation& allocation, uint64_t serial);
  size_t pending_memory_count() const;
  // The cached render pass of the query, made on first use.
  GpuErrorPtr GetRenderPass(const VulkanRenderPassQuery& query, VkRenderPass* out);
  size_t render_pass_count() const { return render_passes_.size(); }

  // Host-visible bytes that copies of the work being recorded read; freed once it has completed.
  struct Upload {
    VkBuffer buffer = VK_NULL_HANDLE;
    uint8_t* mapped = nullptr;
  };
  GpuErrorPtr AllocateUpload(uint64_t size, Upload* out);

  // Zero-clears of texture ranges made for lazy initialisation.
  uint64_t lazy_clear_count = 0;

 private:
  VulkanDevice* device_;
  std::map<VulkanRenderPassQuery, VkRenderPass> render_passes_;
  SerialBucketQueue<VulkanMemoryAllocation> pending_frees_;
};

// The serial of the work being recorded: what a handle let go of now waits for. 0 once the queue is
// gone (the teardown, after the device went idle).
uint64_t VulkanPendingSerial(VulkanDevice& device);

// The device's services, made on first use.
VulkanResourceServices& GetVulkanResourceServices(VulkanDevice& device);
// The Vulkan device of a core object.
VulkanDevice& VulkanDeviceOf(const GpuApiObjectBase& object);

// ---- Buffers

class VulkanBuffer : public GpuBackendPart {
 public:
  VulkanBuffer(VulkanDevice* device, GpuBuffer* buffer) : device_(device), buffer_(buffer) {}
  ~VulkanBuffer() override;

  GpuBuffer* buffer() const { return buffer_; }
  VkBuffer handle() const { return handle_; }
  // Null unless the memory is host-visible.
  uint8_t* mapped() const { return memory_.mapped; }
  uint64_t allocated_size() const { return allocated_size_; }
  bool initialized() const { return initialized_; }
  void set_initialized() { initialized_ = true; }
  uint32_t last_usage() const { return last_usage_; }

  // Zero-fills a buffer whose contents were never written.
  void EnsureInitialized(VulkanRecordingContext& context);
  // Whether moving to `usage` needs a barrier; when it does, fills it and adds the stages.
  bool TrackUsage(uint32_t usage, VkBufferMemoryBarrier* barrier, VkPipelineStageFlags* source_stages,
                  VkPipelineStageFlags* destination_stages);
  // TrackUsage with the barrier recorded into the context's command buffer.
  void RecordUsage(VulkanRecordingContext& context, uint32_t usage);

 private:
  friend VulkanBuffer* GetVulkanBuffer(VulkanDevice& device, GpuBuffer* buffer, GpuErrorPtr* error);
  GpuErrorPtr Initialize();

  VulkanDevice* device_;
  GpuBuffer* buffer_;
  VkBuffer handle_ = VK_NULL_HANDLE;
  VulkanMemoryAllocation memory_;
  bool has_memory_ = false;
  uint64_t allocated_size_ = 0;
  bool initialized_ = false;
  uint32_t last_usage_ = 0;
};

// Made on first use (the contents of a buffer mapped at creation are copied in); null with `error`
// set when that failed.
VulkanBuffer* GetVulkanBuffer(VulkanDevice& device, GpuBuffer* buffer, GpuErrorPtr* error);
VkBufferUsageFlags VulkanBufferUsageOf(uint32_t usage);
VkAccessFlags VulkanBufferAccessOf(uint32_t usage);
VkPipelineStageFlags VulkanBufferStagesOf(uint32_t usage);

// ---- Views, samplers, query sets

class VulkanTextureView : public GpuBackendPart {
 public:
  VulkanTextureView(VulkanDevice* device, VkImageView handle) : device_(device), handle_(handle) {}
  ~VulkanTextureView() override;
  VkImageView handle() const { return handle_; }

 private:
  VulkanDevice* device_;
  VkImageView handle_;
};
// The view's VkImageView (its texture's image made first); null with `error` set on failure.
VulkanTextureView* GetVulkanTextureView(VulkanDevice& device, GpuTextureView* view, GpuErrorPtr* error);

class VulkanSampler : public GpuBackendPart {
 public:
  VulkanSampler(VulkanDevice* device, VkSampler handle) : device_(device), handle_(handle) {}
  ~VulkanSampler() override;
  VkSampler handle() const { return handle_; }

 private:
  VulkanDevice* device_;
  VkSampler handle_;
};
// A linear sampler for filtering samplers, nearest otherwise; comparison samplers compare "less".
VulkanSampler* GetVulkanSampler(VulkanDevice& device, GpuSampler* sampler, GpuErrorPtr* error);

class VulkanQuerySet : public GpuBackendPart {
 public:
  VulkanQuerySet(VulkanDevice* device, VkQueryPool handle) : device_(device), handle_(handle) {}
  ~VulkanQuerySet() override;
  VkQueryPool handle() const { return handle_; }

 private:
  VulkanDevice* device_;
  VkQueryPool handle_;
};
VulkanQuerySet* GetVulkanQuerySet(VulkanDevice& device, GpuQuerySet* set, GpuErrorPtr* error);

// ---- Layouts and bind groups

// The binding shape a VkDescriptorSetLayout was made with: the descriptor type of each binding index.
class VulkanDescriptorShape : public GpuRefCounted {
 public:
  std::vector<VkDescriptorType> types;
};

class VulkanBindGroupLayout : public GpuBackendPart {
 public:
  VulkanBindGroupLayout(VulkanDevice* device, GpuBindGroupLayout* layout) : device_(device), layout_(layout) {}
  // DestroyVulkanBindGroupLayout.
  ~VulkanBindGroupLayout() override;
  VulkanDevice* device() const { return device_; }
  GpuBindGroupLayout* layout() const { return layout_; }
  VkDescriptorSetLayout handle() const { return handle_; }
  LayoutDescriptorAllocator* allocator() const { return allocator_.get(); }
  const VulkanDescriptorShape* shape() const { return shape_.get(); }

 private:
  friend GpuErrorPtr InitializeVulkanBindGroupLayout(VulkanBindGroupLayout& layout);
  friend void DestroyVulkanBindGroupLayout(VulkanBindGroupLayout& layout);
  VulkanDevice* device_;
  GpuBindGroupLayout* layout_;
  VkDescriptorSetLayout handle_ = VK_NULL_HANDLE;
  GpuRef<LayoutDescriptorAllocator> allocator_;
  GpuRef<VulkanDescriptorShape> shape_;
};
VulkanBindGroupLayout* GetVulkanBindGroupLayout(VulkanDevice& device, GpuBindGroupLayout* layout, GpuErrorPtr* error);
// The Vulkan descriptor type of a layout binding (dynamic offsets included).
VkDescriptorType VulkanDescriptorTypeOf(const GpuBindingInfo& info);

class VulkanPipelineLayout : public GpuBackendPart {
 public:
  VulkanPipelineLayout(VulkanDevice* device, VkPipelineLayout handle) : device_(device), handle_(handle) {}
  ~VulkanPipelineLayout() override;
  VkPipelineLayout handle() const { return handle_; }

 private:
  VulkanDevice* device_;
  VkPipelineLayout handle_;
};
// Every group's set layout, and 8 bytes of fragment push constants (the depth range).
VulkanPipelineLayout* GetVulkanPipelineLayout(VulkanDevice& device, GpuPipelineLayout* layout, GpuErrorPtr* error);
inline constexpr uint32_t kVulkanDepthRangePushConstantSize = 8;

class VulkanBindGroup : public GpuBackendPart {
 public:
  VulkanBindGroup(VulkanDevice* device, GpuRef<LayoutDescriptorAllocator> allocator, AllocatedDescriptorSet set)
      : device_(device), allocator_(std::move(allocator)), set_(set) {}
  // The set goes back to its allocator once the work recorded so far has completed.
  ~VulkanBindGroup() override;
  VkDescriptorSet handle() const { return set_.set; }

 private:
  VulkanDevice* device_;
  GpuRef<LayoutDescriptorAllocator> allocator_;
  AllocatedDescriptorSet set_;
};
// The group's descriptor set, allocated and written on first use.
VulkanBindGroup* GetVulkanBindGroup(VulkanDevice& device, GpuBindGroup* group, GpuErrorPtr* error);

// The bind groups of a pass, bound when a draw or dispatch needs them.
class VulkanDescriptorSetTracker {
 public:
  // Groups stay set across a layout change; the layout's groups are bound again at the next apply.
  void OnSetPipelineLayout(VkPipelineLayout layout, uint32_t group_count) {
    if (layout != layout_) dirty_ = 0xF;
    layout_ = layout;
    group_count_ = group_count;
  }
  void OnSetBindGroup(uint32_t index, VkDescriptorSet set, const uint32_t* offsets, uint32_t count);
  // Binds the changed groups of the layout.
  void Apply(const VulkanProcedureTable& procs, VkCommandBuffer buffer, VkPipelineBindPoint point);

 private:
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  std::array<VkDescriptorSet, 4> sets_{};
  std::array<std::vector<uint32_t>, 4> offsets_;
  uint8_t dirty_ = 0;
  uint32_t group_count_ = 0;
};

inline constexpr int32_t kCheckVulkanBufferCreate = 1601;
inline constexpr int32_t kCheckVulkanBufferMemory = 1602;
inline constexpr int32_t kCheckVulkanViewCreate = 1603;
inline constexpr int32_t kCheckVulkanSamplerCreate = 1604;
inline constexpr int32_t kCheckVulkanQuerySetCreate = 1605;
inline constexpr int32_t kCheckVulkanPipelineLayoutCreate = 1606;
inline constexpr int32_t kCheckVulkanBindGroupCreate = 1607;
inline constexpr int32_t kCheckVulkanRenderPassCreate = 1608;
inline constexpr int32_t kCheckVulkanUploadCreate = 1609;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_RESOURCES_H_
