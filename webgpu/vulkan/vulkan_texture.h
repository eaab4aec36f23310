// Vulkan textures: the VkImage behind a core texture with its memory and the last usage of every
// subresource, from which transitions build image barriers; clears of texture ranges (zero for
// lazy initialisation, or a non-zero pattern); the hand-over of shared textures from a foreign queue
// family; and the format, usage, layout, access and stage tables the barriers are built from.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_TEXTURE_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_TEXTURE_H_

#include <cstdint>
#include <vector>

#include "webgpu/core/sync_scope.h"
#include "webgpu/core/texture.h"
#include "webgpu/vulkan/vulkan_memory.h"
#include "webgpu/vulkan/vulkan_procs.h"

namespace webgpu {

class VulkanDevice;
struct VulkanRecordingContext;

// Texture usage bits the back end adds to the WebGPU ones.
inline constexpr uint32_t kVulkanPresentUsage = 0x40000000;
// A mask with a bit outside {CopySrc, TextureBinding, 0x10000000, 0x20000000} writes.
inline constexpr uint32_t kVulkanWritingTextureUsages = 0xCFFFFFFA;
// Merged depth-stencil usages: one aspect read-only, the other an attachment.
inline constexpr uint32_t kVulkanMixedDepthStencilUsage = 0x80000000;

// ---- Tables

// VK_FORMAT_UNDEFINED for a format Vulkan has no counterpart of.
VkFormat VulkanFormatOf(uint32_t format);
// Formats cleared through a staging buffer and created mutable: the multi-planar ones.
bool VulkanFormatNeedsStagingClear(const GpuFormatRecord& format);
VkImageUsageFlags VulkanImageUsageOf(uint32_t usage, const GpuFormatRecord& format);
VkImageAspectFlags VulkanAspectMaskOf(uint8_t aspects);
// The layout a usage mask needs; UNDEFINED for 0, GENERAL for masks that mix kinds.
VkImageLayout VulkanImageLayoutOf(uint32_t usage, const GpuFormatRecord& format);
VkAccessFlags VulkanImageAccessOf(uint32_t usage, const GpuFormatRecord& format);
// TOP_OF_PIPE for 0.
VkPipelineStageFlags VulkanImageStagesOf(uint32_t usage, const GpuFormatRecord& format);

// ---- The texture

class VulkanTexture : public GpuBackendPart {
 public:
  // `texture` owns the part; nothing is created until InitializeVulkanInternalTexture (or the
  // caller sets an image it does not own).
  VulkanTexture(VulkanDevice* device, GpuTexture* texture);
  // DestroyVulkanTexture.
  ~VulkanTexture() override;

  VulkanDevice* device() const { return device_; }
  GpuTexture* texture() const { return texture_; }
  const GpuFormatRecord& format() const { return texture_->format(); }
  VkImage image() const { return image_; }
  bool owns_image() const { return owns_image_; }
  // An image made elsewhere (a swapchain's), not destroyed with the texture.
  void SetForeignImage(VkImage image) {
    image_ = image;
    owns_image_ = false;
  }
  // Depth and stencil share one record (and one layout): Vulkan without separate depth-stencil
  // layouts transitions both aspects together.
  bool combined_depth_stencil() const { return combined_; }
  // The aspects of the last-usage record.
  uint8_t tracked_aspects() const { return last_usage_.aspects(); }
  PerSubresourceStore<uint32_t>& last_usage() { return last_usage_; }
  // The layout the subresource was left in.
  VkImageLayout CurrentLayout(uint8_t aspect, uint32_t layer, uint32_t level) const;

  // What creation asked of the driver.
  VkImageCreateFlags create_flags() const { return create_flags_; }
  VkImageUsageFlags vulkan_usage() const { return vulkan_usage_; }
  VkFormat vulkan_format() const { return vulkan_format_; }
  // The VkImageFormatListCreateInfo's formats (empty when none was chained).
  const std::vector<VkFormat>& view_format_list() const { return view_format_list_; }

  // Sharing with another API.
  uint32_t external_state = 0;
  uint32_t last_external_state = 0;
  uint32_t export_queue_family = 0;
  VkImageLayout pending_acquire_old_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageLayout pending_acquire_new_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkDeviceMemory external_memory = VK_NULL_HANDLE;
  // Semaphores an import handed over and no submission waited on yet; destroyed with the texture.
  std::vector<VkSemaphore> wait_semaphores;

 private:
  friend GpuErrorPtr InitializeVulkanInternalTexture(VulkanTexture& texture, VkImageUsageFlags extra_usage);

  VulkanDevice* device_;
  GpuTexture* texture_;
  VkImage image_ = VK_NULL_HANDLE;
  bool owns_image_ = false;
  bool has_memory_ = false;
  bool combined_ = false;
  VulkanMemoryAllocation memory_;
  VkImageCreateFlags create_flags_ = 0;
  VkImageUsageFlags vulkan_usage_ = 0;
  VkFormat vulkan_format_ = VK_FORMAT_UNDEFINED;
  std::vector<VkFormat> view_format_list_;
  PerSubresourceStore<uint32_t> last_usage_;
};

// The texture's part, made (with its image) on first use; null with `error` set when making it
// failed.
VulkanTexture* GetVulkanTexture(VulkanDevice& device, GpuTexture* texture, GpuErrorPtr* error);

// Creates the image and its memory, then runs the creation clears of toggles 70 and 1.
GpuErrorPtr InitializeVulkanInternalTexture(VulkanTexture& texture, VkImageUsageFlags extra_usage);

enum class VulkanClearValue : uint32_t { kZero = 0, kNonZero = 1 };
GpuErrorPtr ClearVulkanTexture(VulkanTexture& texture, VulkanRecordingContext& context,
                               const GpuSubresourceRange& range, VulkanClearValue value);
// Zero-clears the parts of `range` that are not initialised yet.
GpuErrorPtr EnsureVulkanTextureInitialized(VulkanTexture& texture, VulkanRecordingContext& context,
                                           const GpuSubresourceRange& range);

// One barrier from `last` to `usage` over the range (aspects in format terms).
VkImageMemoryBarrier BuildVulkanImageBarrier(const VulkanTexture& texture, uint32_t last, uint32_t usage,
                                             const GpuSubresourceRange& range);

// `pass_usage` has the format's aspects, the texture's layers and levels.
void TransitionVulkanTextureForPass(VulkanTexture& texture, VulkanRecordingContext& context,
                                    const PerSubresourceStore<uint32_t>& pass_usage,
                                    std::vector<VkImageMemoryBarrier>& barriers, VkPipelineStageFlags& source_stages,
                                    VkPipelineStageFlags& destination_stages);
void TransitionVulkanTextureUsage(VulkanTexture& texture, uint32_t usage, const GpuSubresourceRange& range,
                                  std::vector<VkImageMemoryBarrier>& barriers, VkPipelineStageFlags& source_stages,
                                  VkPipelineStageFlags& destination_stages);
// TransitionVulkanTextureUsage, with its barriers recorded into the context's command buffer.
void RecordVulkanTextureTransition(VulkanTexture& texture, VulkanRecordingContext& context, uint32_t usage,
                                   const GpuSubresourceRange& range);
void TransferVulkanTextureFromExternalQueue(VulkanTexture& texture, VulkanRecordingContext& context,
                                            std::vector<VkImageMemoryBarrier>& barriers, size_t start);
// Sets `usage` of `range` into a record of the texture's tracked aspects (a combined depth-stencil
// record takes depth and stencil usages by the read-only attachment rules).
void MergeVulkanCombinedAspectUsage(const VulkanTexture& texture, PerSubresourceStore<uint32_t>& record,
                                    const GpuSubresourceRange& range, uint32_t usage);

inline constexpr int32_t kCheckVulkanTextureCreateImage = 1531;
inline constexpr int32_t kCheckVulkanTextureAllocate = 1532;
inline constexpr int32_t kCheckVulkanTextureBindMemory = 1533;
inline constexpr int32_t kCheckVulkanTextureInitialize = 1534;
inline constexpr int32_t kCheckVulkanTextureClear = 1535;
inline constexpr int32_t kCheckVulkanTextureFormat = 1536;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_TEXTURE_H_
