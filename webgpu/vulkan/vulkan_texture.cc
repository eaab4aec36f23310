/*
 * Creates the VkImage behind a GpuTexture, clears it, and moves its subresources between layouts.
 * WebGPU usage bits drive this: they are translated to Vulkan usages, layouts, accesses and
 * stages, and a VulkanTexture records the last usage per aspect, layer and mip level. A transition
 * compares the wanted usage with that record, emits barriers where needed and updates the record,
 * so a layout changed without it would leave the record wrong. Textures with both depth and
 * stencil share one entry, kept under depth. Zero clears depend on the core texture's flags for
 * initialized content.
 */
#include "webgpu/vulkan/vulkan_texture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/logging.h"
#include "webgpu/core/toggles.h"
#include "webgpu/vulkan/vulkan_device.h"
#include "webgpu/vulkan/vulkan_queue.h"
#include "webgpu/vulkan/vulkan_resources.h"

namespace webgpu {
namespace {

constexpr uint32_t kCopySrc = WGPUTextureUsage_CopySrc;
constexpr uint32_t kCopyDst = WGPUTextureUsage_CopyDst;
constexpr uint32_t kTextureBinding = WGPUTextureUsage_TextureBinding;
constexpr uint32_t kStorageBinding = WGPUTextureUsage_StorageBinding;
constexpr uint32_t kRenderAttachment = WGPUTextureUsage_RenderAttachment;
constexpr uint32_t kReadOnlyStorage = kGpuInternalReadOnlyStorageUsage;  // 0x10000000
constexpr uint32_t kReadOnlyAttachment = kGpuReadOnlyAttachmentUsage;    // 0x20000000

// One of the two aspects is enough, so depth-only and stencil-only formats count too.
bool IsDepthStencil(const GpuFormatRecord& format) {
  return (format.aspects & (kGpuAspectDepth | kGpuAspectStencil)) != 0;
}

// The store's aspects for a range's aspects: the combined record takes both as depth.
uint8_t TrackedAspectsOf(const VulkanTexture& texture, uint8_t aspects) {
  // A stencil-only range of such a texture gives depth, so whatever is done with the result
  // applies to both aspects.
  if (texture.combined_depth_stencil() && (aspects & (kGpuAspectDepth | kGpuAspectStencil))) return kGpuAspectDepth;
  return aspects & texture.tracked_aspects();
}

// The format aspects a tracked aspect stands for.
uint8_t FormatAspectsOf(const VulkanTexture& texture, uint8_t tracked) {
  if (texture.combined_depth_stencil()) return kGpuAspectDepth | kGpuAspectStencil;
  return tracked;
}

// Turns an index in the record back into its aspect bit by counting set bits from the lowest up:
// for the set 0b110, index 0 gives 0b010 and index 1 gives 0b100. An index past the last set bit
// gives 0. The loop ends when the shift pushes the bit out of the 8-bit type.
uint8_t AspectBit(uint8_t set, uint32_t index) {
  uint32_t seen = 0;
  for (uint8_t bit = 1; bit; bit <<= 1) {
    if (!(set & bit)) continue;
    if (seen++ == index) return bit;
  }
  return 0;
}

// A repeated read needs no barrier. A repeated write does, even with the same usage, because the
// second access has to wait for the first. A changed external state forces one too, which gives an
// ownership transfer a barrier to use.
bool NeedsBarrier(const VulkanTexture& texture, uint32_t last, uint32_t usage) {
  return usage != last || (last & kVulkanWritingTextureUsages) != 0 ||
         texture.external_state != texture.last_external_state;
}

}  // namespace

// ---- Tables

VkFormat VulkanFormatOf(uint32_t format) {
  switch (format) {
    case WGPUTextureFormat_R8Unorm: return VK_FORMAT_R8_UNORM;
    case WGPUTextureFormat_R8Snorm: return VK_FORMAT_R8_SNORM;
    case WGPUTextureFormat_R8Uint: return VK_FORMAT_R8_UINT;
    case WGPUTextureFormat_R8Sint: return VK_FORMAT_R8_SINT;
    case WGPUTextureFormat_R16Uint: return VK_FORMAT_R16_UINT;
    case WGPUTextureFormat_R16Sint: return VK_FORMAT_R16_SINT;
    case WGPUTextureFormat_R16Float: return VK_FORMAT_R16_SFLOAT;
    case WGPUTextureFormat_RG8Unorm: return VK_FORMAT_R8G8_UNORM;
    case WGPUTextureFormat_RG8Snorm: return VK_FORMAT_R8G8_SNORM;
    case WGPUTextureFormat_RG8Uint: return VK_FORMAT_R8G8_UINT;
    case WGPUTextureFormat_RG8Sint: return VK_FORMAT_R8G8_SINT;
    case WGPUTextureFormat_R32Float: return VK_FORMAT_R32_SFLOAT;
    case WGPUTextureFormat_R32Uint: return VK_FORMAT_R32_UINT;
    case WGPUTextureFormat_R32Sint: return VK_FORMAT_R32_SINT;
    case WGPUTextureFormat_RG16Uint: return VK_FORMAT_R16G16_UINT;
    case WGPUTextureFormat_RG16Sint: return VK_FORMAT_R16G16_SINT;
    case WGPUTextureFormat_RG16Float: return VK_FORMAT_R16G16_SFLOAT;
    case WGPUTextureFormat_RGBA8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case WGPUTextureFormat_RGBA8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case WGPUTextureFormat_RGBA8Snorm: return VK_FORMAT_R8G8B8A8_SNORM;
    case WGPUTextureFormat_RGBA8Uint: return VK_FORMAT_R8G8B8A8_UINT;
    case WGPUTextureFormat_RGBA8Sint: return VK_FORMAT_R8G8B8A8_SINT;
    case WGPUTextureFormat_BGRA8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case WGPUTextureFormat_BGRA8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    // Vulkan names packed formats from the highest bit down, so the letters run the other way
    // round while red still sits in the lowest bits.
    case WGPUTextureFormat_RGB10A2Uint: return VK_FORMAT_A2B10G10R10_UINT_PACK32;
    case WGPUTextureFormat_RGB10A2Unorm: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case WGPUTextureFormat_RG11B10Ufloat: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case WGPUTextureFormat_RGB9E5Ufloat: return VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
    case WGPUTextureFormat_RG32Float: return VK_FORMAT_R32G32_SFLOAT;
    case WGPUTextureFormat_RG32Uint: return VK_FORMAT_R32G32_UINT;
    case WGPUTextureFormat_RG32Sint: return VK_FORMAT_R32G32_SINT;
    case WGPUTextureFormat_RGBA16Uint: return VK_FORMAT_R16G16B16A16_UINT;
    case WGPUTextureFormat_RGBA16Sint: return VK_FORMAT_R16G16B16A16_SINT;
    case WGPUTextureFormat_RGBA16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case WGPUTextureFormat_RGBA32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case WGPUTextureFormat_RGBA32Uint: return VK_FORMAT_R32G32B32A32_UINT;
    case WGPUTextureFormat_RGBA32Sint: return VK_FORMAT_R32G32B32A32_SINT;
    case WGPUTextureFormat_Stencil8: return VK_FORMAT_S8_UINT;
    case WGPUTextureFormat_Depth16Unorm: return VK_FORMAT_D16_UNORM;
    // The X8 bits are padding, so this format has no stencil aspect, unlike the next one.
    case WGPUTextureFormat_Depth24Plus: return VK_FORMAT_X8_D24_UNORM_PACK32;
    case WGPUTextureFormat_Depth24PlusStencil8: return VK_FORMAT_D24_UNORM_S8_UINT;
    case WGPUTextureFormat_Depth32Float: return VK_FORMAT_D32_SFLOAT;
    case WGPUTextureFormat_Depth32FloatStencil8: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    case WGPUTextureFormat_BC1RGBAUnorm: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case WGPUTextureFormat_BC1RGBAUnormSrgb: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case WGPUTextureFormat_BC2RGBAUnorm: return VK_FORMAT_BC2_UNORM_BLOCK;
    case WGPUTextureFormat_BC2RGBAUnormSrgb: return VK_FORMAT_BC2_SRGB_BLOCK;
    case WGPUTextureFormat_BC3RGBAUnorm: return VK_FORMAT_BC3_UNORM_BLOCK;
    case WGPUTextureFormat_BC3RGBAUnormSrgb: return VK_FORMAT_BC3_SRGB_BLOCK;
    case WGPUTextureFormat_BC4RUnorm: return VK_FORMAT_BC4_UNORM_BLOCK;
    case WGPUTextureFormat_BC4RSnorm: return VK_FORMAT_BC4_SNORM_BLOCK;
    case WGPUTextureFormat_BC5RGUnorm: return VK_FORMAT_BC5_UNORM_BLOCK;
    case WGPUTextureFormat_BC5RGSnorm: return VK_FORMAT_BC5_SNORM_BLOCK;
    case WGPUTextureFormat_BC6HRGBUfloat: return VK_FORMAT_BC6H_UFLOAT_BLOCK;
    case WGPUTextureFormat_BC6HRGBFloat: return VK_FORMAT_BC6H_SFLOAT_BLOCK;
    case WGPUTextureFormat_BC7RGBAUnorm: return VK_FORMAT_BC7_UNORM_BLOCK;
    case WGPUTextureFormat_BC7RGBAUnormSrgb: return VK_FORMAT_BC7_SRGB_BLOCK;
    case WGPUTextureFormat_ETC2RGB8Unorm: return VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK;
    case WGPUTextureFormat_ETC2RGB8UnormSrgb: return VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK;
    case WGPUTextureFormat_ETC2RGB8A1Unorm: return VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK;
    case WGPUTextureFormat_ETC2RGB8A1UnormSrgb: return VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK;
    case WGPUTextureFormat_ETC2RGBA8Unorm: return VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK;
    case WGPUTextureFormat_ETC2RGBA8UnormSrgb: return VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK;
    case WGPUTextureFormat_EACR11Unorm: return VK_FORMAT_EAC_R11_UNORM_BLOCK;
    case WGPUTextureFormat_EACR11Snorm: return VK_FORMAT_EAC_R11_SNORM_BLOCK;
    case WGPUTextureFormat_EACRG11Unorm: return VK_FORMAT_EAC_R11G11_UNORM_BLOCK;
    case WGPUTextureFormat_EACRG11Snorm: return VK_FORMAT_EAC_R11G11_SNORM_BLOCK;
    case WGPUTextureFormat_R16Unorm: return VK_FORMAT_R16_UNORM;
    case WGPUTextureFormat_RG16Unorm: return VK_FORMAT_R16G16_UNORM;
    case WGPUTextureFormat_RGBA16Unorm: return VK_FORMAT_R16G16B16A16_UNORM;
    case WGPUTextureFormat_R16Snorm: return VK_FORMAT_R16_SNORM;
    case WGPUTextureFormat_RG16Snorm: return VK_FORMAT_R16G16_SNORM;
    case WGPUTextureFormat_RGBA16Snorm: return VK_FORMAT_R16G16B16A16_SNORM;
    // Two-plane formats: the first plane holds G, the second holds B and R interleaved at half the
    // width and height.
    case WGPUTextureFormat_R8BG8Biplanar420Unorm: return VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
    case WGPUTextureFormat_R10X6BG10X6Biplanar420Unorm: return VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16;
    default: break;
  }
  // The ASTC formats are numbered in pairs (unorm, srgb) in the block sizes' order, as Vulkan's.
  if (format >= WGPUTextureFormat_ASTC4x4Unorm && format <= WGPUTextureFormat_ASTC12x12UnormSrgb)
    return static_cast<VkFormat>(VK_FORMAT_ASTC_4x4_UNORM_BLOCK + (format - WGPUTextureFormat_ASTC4x4Unorm));
  // Callers test for this value: InitializeVulkanInternalTexture rejects the texture, and
  // ChooseVulkanSwapChainConfig falls back to another format.
  return VK_FORMAT_UNDEFINED;
}

// Vulkan does not allow vkCmdClearColorImage on multi-planar formats, so ClearVulkanTexture fills
// them from a buffer. Image creation uses the same test to permit views with another format.
bool VulkanFormatNeedsStagingClear(const GpuFormatRecord& format) {
  return (format.aspects & (kGpuAspectPlane0 | kGpuAspectPlane1)) != 0;
}

// Translates the bits independently, so a combination of usages gives the union of their flags.
// The present usage has no case, as Vulkan has no image usage flag for it.
VkImageUsageFlags VulkanImageUsageOf(uint32_t usage, const GpuFormatRecord& format) {
  VkImageUsageFlags flags = 0;
  if (usage & kCopySrc) flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (usage & kCopyDst) flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // A resolve source is read by a shader, so it needs the same flag as a texture binding.
  if (usage & (kTextureBinding | kGpuResolveSourceUsage)) flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (usage & (kStorageBinding | kReadOnlyStorage | kGpuInternalStorageUsage)) flags |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (usage & (kRenderAttachment | WGPUTextureUsage_StorageAttachment)) {
    // WebGPU has one attachment usage for both kinds, so the format decides which Vulkan flag
    // applies.
    flags |= IsDepthStencil(format) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  }
  if (usage & WGPUTextureUsage_TransientAttachment) flags |= VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
  return flags;
}

VkImageAspectFlags VulkanAspectMaskOf(uint8_t aspects) {
  VkImageAspectFlags mask = 0;
  if (aspects & kGpuAspectColor) mask |= VK_IMAGE_ASPECT_COLOR_BIT;
  if (aspects & kGpuAspectDepth) mask |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (aspects & kGpuAspectStencil) mask |= VK_IMAGE_ASPECT_STENCIL_BIT;
  if (aspects & kGpuAspectPlane0) mask |= VK_IMAGE_ASPECT_PLANE_0_BIT;
  if (aspects & kGpuAspectPlane1) mask |= VK_IMAGE_ASPECT_PLANE_1_BIT;
  return mask;
}

// Gives the layout an image must be in for a usage. Apart from the mixed depth-stencil values, the
// usage has to equal a case exactly. Storage, or a mix such as CopySrc with TextureBinding, ends
// in GENERAL, which supports every kind of device access.
VkImageLayout VulkanImageLayoutOf(uint32_t usage, const GpuFormatRecord& format) {
  // Usage 0 stands for a subresource not used yet. A barrier from UNDEFINED may discard the
  // contents, so 0 must not be recorded for a subresource whose contents matter.
  if (usage == 0) return VK_IMAGE_LAYOUT_UNDEFINED;
  // Tested before the switch, because a merged value carries several bits and equals none of the
  // cases. The present bit has a second meaning here: it says that depth is the read-only side.
  if (usage & kVulkanMixedDepthStencilUsage) {
    // Merged from a read-only aspect and an attachment aspect.
    return (usage & kVulkanPresentUsage) ? VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL
                                         : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL;
  }
  switch (usage) {
    case kCopySrc: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case kCopyDst: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case kTextureBinding:
    case kGpuResolveSourceUsage:
      return IsDepthStencil(format) ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                    : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case kRenderAttachment:
      return IsDepthStencil(format) ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                    : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case kReadOnlyAttachment:
    // This layout serves both uses, so a pass can test against a depth texture and sample it at
    // the same time.
    case kReadOnlyAttachment | kTextureBinding: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case kVulkanPresentUsage: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    default: return VK_IMAGE_LAYOUT_GENERAL;
  }
}

// Builds the union of the accesses behind each bit. Usage 0 gives no access, as there is no
// earlier write to make available. Presentation gives none either, since the semaphore orders it.
VkAccessFlags VulkanImageAccessOf(uint32_t usage, const GpuFormatRecord& format) {
  VkAccessFlags flags = 0;
  if (usage & kCopySrc) flags |= VK_ACCESS_TRANSFER_READ_BIT;
  if (usage & kCopyDst) flags |= VK_ACCESS_TRANSFER_WRITE_BIT;
  if (usage & (kTextureBinding | kReadOnlyStorage | kGpuResolveSourceUsage)) flags |= VK_ACCESS_SHADER_READ_BIT;
  // Writable storage can be read by the shader too, so it takes both bits, while read-only storage
  // took the read bit above.
  if (usage & kStorageBinding) flags |= VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  const bool depth_stencil = IsDepthStencil(format);
  if (usage & kRenderAttachment) {
    flags |= depth_stencil ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT
                           : VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  }
  if (usage & kReadOnlyAttachment) flags |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
  // One aspect is written and the other read. The barrier covers both together, so it needs the
  // read and the write bit.
  if ((usage & kVulkanMixedDepthStencilUsage) && depth_stencil)
    flags |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  return flags;
}

VkPipelineStageFlags VulkanImageStagesOf(uint32_t usage, const GpuFormatRecord& format) {
  // Nothing has to be waited for before a first use, and TOP_OF_PIPE as a source stage expresses
  // that.
  if (usage == 0) return VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  VkPipelineStageFlags flags = 0;
  if (usage & (kCopySrc | kCopyDst)) flags |= VK_PIPELINE_STAGE_TRANSFER_BIT;
  // The usage does not tell which shader stage is involved, so the vertex, fragment and compute
  // stages are named together.
  if (usage & (kTextureBinding | kStorageBinding | kReadOnlyStorage | kGpuResolveSourceUsage)) {
    flags |= VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  }
  const bool depth_stencil = IsDepthStencil(format);
  // Depth and stencil are accessed in both the early and the late test stage, so naming one of
  // them would leave a gap.
  if (usage & (kRenderAttachment | kReadOnlyAttachment | kVulkanMixedDepthStencilUsage)) {
    flags |= depth_stencil ? VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT
                           : VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  }
  // In a merged depth-stencil value the present bit says which aspect is read-only, so it must not
  // add a presentation stage.
  if ((usage & kVulkanPresentUsage) && !(usage & kVulkanMixedDepthStencilUsage))
    flags |= VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
  // An empty stage mask is not valid for vkCmdPipelineBarrier, so a usage without a case is
  // ordered against all commands.
  return flags ? flags : VkPipelineStageFlags{VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
}

// ---- The texture

namespace {

// Subresources start at usage 0, which matches the undefined layout of a new image. A combined
// texture gets a single entry under depth, while other formats get one for each aspect they have.
PerSubresourceStore<uint32_t> MakeUsageStore(const GpuTexture& texture, bool combined) {
  const uint8_t aspects = combined ? uint8_t{kGpuAspectDepth} : texture.format().aspects;
  return PerSubresourceStore<uint32_t>(aspects, static_cast<uint16_t>(texture.array_layer_count()),
                                       static_cast<uint8_t>(texture.mip_level_count()), 0);
}

// A format with just depth or just stencil is not combined and is tracked under its own aspect.
bool IsCombined(const GpuTexture& texture) {
  const uint8_t aspects = texture.format().aspects;
  return (aspects & kGpuAspectDepth) && (aspects & kGpuAspectStencil);
}

}  // namespace

// Creates no Vulkan object. last_usage_ is built from combined_, and members are initialized in
// the order of their declaration, so combined_ has to stay declared before last_usage_ in the
// class.
VulkanTexture::VulkanTexture(VulkanDevice* device, GpuTexture* texture)
    : device_(device),
      texture_(texture),
      combined_(IsCombined(*texture)),
      vulkan_format_(VulkanFormatOf(texture->format_code())),
      last_usage_(MakeUsageStore(*texture, combined_)) {}

VulkanTexture::~VulkanTexture() {
  // DestroyVulkanTexture: the external memory and owned handles wait for the work recorded so far.
  if (!device_->services()) return;
  const uint64_t serial = VulkanPendingSerial(*device_);
  VulkanDeferredDeletions& deferred = *device_->deferred_deletions();
  if (external_memory != VK_NULL_HANDLE) deferred.DeleteWhenUnused(external_memory, serial);
  external_memory = VK_NULL_HANDLE;
  for (VkSemaphore semaphore : wait_semaphores) deferred.DeleteWhenUnused(semaphore, serial);
  wait_semaphores.clear();
  // owns_image_ is set when InitializeVulkanInternalTexture creates the image. An image owned
  // elsewhere, such as a swapchain's, is left to its owner.
  if (owns_image_ && image_ != VK_NULL_HANDLE) deferred.DeleteWhenUnused(image_, serial);
  // Queued with the same serial as the image, so the memory is not reused while recorded work can
  // still reach the image.
  if (has_memory_) GetVulkanResourceServices(*device_).FreeMemoryWhenUnused(memory_, serial);
  image_ = VK_NULL_HANDLE;
}

// Answers from the record and not from the GPU: the layout is the one after the barriers recorded
// so far, even if they have not run yet. For a combined texture, depth and stencil give the same
// answer.
VkImageLayout VulkanTexture::CurrentLayout(uint8_t aspect, uint32_t layer, uint32_t level) const {
  const uint8_t tracked = TrackedAspectsOf(*this, aspect);
  return VulkanImageLayoutOf(last_usage_.Get(last_usage_.AspectIndex(tracked), layer, level), format());
}

// Creates the backend part on first use and returns the existing one afterwards. The core texture
// owns it, so the pointer must not outlive that texture. On failure the result is null and the
// error is written through `error`, which therefore must not be null.
VulkanTexture* GetVulkanTexture(VulkanDevice& device, GpuTexture* texture, GpuErrorPtr* error) {
  if (auto* part = static_cast<VulkanTexture*>(texture->backend_part())) return part;
  GetVulkanResourceServices(device);
  auto part = std::make_unique<VulkanTexture>(&device, texture);
  VulkanTexture* raw = part.get();
  texture->set_backend_part(std::move(part));
  if (GpuErrorPtr failed = InitializeVulkanInternalTexture(*raw, 0)) {
    *error = std::move(failed);
    // Removing the part runs its destructor, which queues the handles created so far for deletion.
    // A later call can then try again from the start.
    texture->set_backend_part(nullptr);
    return nullptr;
  }
  return raw;
}

// Creates the image, allocates and binds its memory, and then records the clears that the toggles
// ask for. Handles are stored in the texture as soon as they exist, so after a failure at a later
// step the destructor still finds them.
GpuErrorPtr InitializeVulkanInternalTexture(VulkanTexture& texture, VkImageUsageFlags extra_usage) {
  VulkanDevice& device = *texture.device_;
  const GpuTexture& core = *texture.texture_;
  const VulkanProcedureTable& p = device.procs();
  auto fail = [](GpuErrorPtr error) { return GPU_PASS_ERROR(std::move(error), kCheckVulkanTextureInitialize); };
  if (texture.vulkan_format_ == VK_FORMAT_UNDEFINED)
    return fail(GPU_ERROR(GpuErrorKind::Internal, "The texture's format has no Vulkan format.",
                          kCheckVulkanTextureFormat));

  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = core.dimension() == WGPUTextureDimension_1D   ? VK_IMAGE_TYPE_1D
                   : core.dimension() == WGPUTextureDimension_3D ? VK_IMAGE_TYPE_3D
                                                                  : VK_IMAGE_TYPE_2D;
  const bool three_d = core.dimension() == WGPUTextureDimension_3D;
  // WebGPU has one number for depth and array layers, while Vulkan keeps them apart: a 2D texture
  // with 6 layers gets an extent depth of 1 and arrayLayers 6.
  info.extent = {core.width(), core.height(), three_d ? core.depth_or_array_layers() : 1};
  info.mipLevels = core.mip_level_count();
  info.arrayLayers = core.array_layer_count();
  info.samples = static_cast<VkSampleCountFlagBits>(core.sample_count());
  info.flags = 0;
  info.format = texture.vulkan_format_;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // extra_usage adds Vulkan bits that the WebGPU usage does not give; GetVulkanTexture passes 0.
  info.usage = VulkanImageUsageOf(core.internal_usage(), core.format()) | extra_usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

  // A storage BGRA8 image is written through an RGBA8 view.
  std::vector<VkFormat> formats;
  // True if a view may have a format other than the image's own, either from the descriptor or
  // because of the RGBA8 view added next.
  bool has_view_formats = core.view_formats().any();
  if (info.format == VK_FORMAT_B8G8R8A8_UNORM && (info.usage & VK_IMAGE_USAGE_STORAGE_BIT)) {
    formats.push_back(VK_FORMAT_R8G8B8A8_UNORM);
    has_view_formats = true;
  }
  // Planar images need the flag as well, since a view of one plane has a format of its own.
  if (has_view_formats || VulkanFormatNeedsStagingClear(core.format())) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  VkImageFormatListCreateInfo list{};
  const uint64_t extensions = device.features().extensions;
  // Naming the possible view formats can spare a mutable image some of its performance cost.
  // `formats` and `list` must stay alive until vkCreateImage returns, because info.pNext leads to
  // both.
  if (has_view_formats && (extensions & VulkanExtensionBit(VulkanDeviceExtension::ImageFormatList))) {
    formats.push_back(info.format);
    // Format numbers start at 1 while the bits start at 0, hence f - 1.
    for (uint32_t f = 1; f <= kGpuFormatCount; ++f)
      if (core.view_formats().test(f - 1)) formats.push_back(VulkanFormatOf(f));
    list.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
    list.viewFormatCount = static_cast<uint32_t>(formats.size());
    list.pViewFormats = formats.data();
    info.pNext = &list;
    texture.view_format_list_ = formats;
  }
  // Vulkan accepts this flag for square 2D images with at least 6 layers, and cube views need it.
  if (info.arrayLayers >= 6 && core.width() == core.height() && !three_d) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  // Clears need it.
  info.usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Saved after the last change to flags and usage, so that the members match what vkCreateImage
  // is given.
  texture.create_flags_ = info.flags;
  texture.vulkan_usage_ = info.usage;

  if (GpuErrorPtr error = CheckVulkanResult(p.vkCreateImage(device.handle(), &info, nullptr, &texture.image_),
                                            "vkCreateImage")) {
    // The destructor tests image_ against null, so no stray handle may stay there after a failed
    // creation.
    texture.image_ = VK_NULL_HANDLE;
    return fail(GPU_PASS_ERROR(std::move(error), kCheckVulkanTextureCreateImage));
  }
  // From here on the destructor is responsible for the image, including when one of the next steps
  // fails.
  texture.owns_image_ = true;

  VkMemoryRequirements requirements{};
  p.vkGetImageMemoryRequirements(device.handle(), texture.image_, &requirements);
  // Transient attachments prefer lazily allocated memory; everything else device-local memory.
  const bool transient = (core.internal_usage() & WGPUTextureUsage_TransientAttachment) != 0;
  auto allocation = device.memory_allocator()->Allocate(
      requirements, 0, transient ? VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
      false);
  if (!allocation.ok()) return fail(GPU_PASS_ERROR(std::move(allocation.error), kCheckVulkanTextureAllocate));
  texture.memory_ = allocation.value;
  // Set before the bind, so that the memory is given back even if binding fails.
  texture.has_memory_ = true;
  if (GpuErrorPtr error = CheckVulkanResult(
          p.vkBindImageMemory(device.handle(), texture.image_, texture.memory_.memory, texture.memory_.offset),
          "vkBindImageMemory"))
    return fail(GPU_PASS_ERROR(std::move(error), kCheckVulkanTextureBindMemory));

  VulkanRecordingContext& context = device.vulkan_queue()->recording_context();
  // Toggle 70: small mipmapped textures of these formats start cleared.
  constexpr uint64_t kToggle70Formats = 0xA0001001Eull;
  // Bit n of the mask stands for format number n: 16 passes because bit 16 is set, and 5 does not.
  // The highest set bit is 35, and the comparison with 35 also keeps the shift below the 64 bits
  // of the type.
  const uint32_t number = core.format_code();
  if (device.IsToggleEnabled(70) && number <= 35 && ((kToggle70Formats >> number) & 1) &&
      core.mip_level_count() >= 2 && core.sample_count() == 1 && core.width() <= 4096 && core.height() <= 4096) {
    if (GpuErrorPtr error = ClearVulkanTexture(texture, context, core.full_range(), VulkanClearValue::kZero))
      return fail(std::move(error));
  }
  if (device.IsToggleEnabled(kToggleNonzeroClearResourcesOnCreation)) {
    if (GpuErrorPtr error = ClearVulkanTexture(texture, context, core.full_range(), VulkanClearValue::kNonZero))
      return fail(std::move(error));
  }
  SetVulkanObjectDebugNameFor(device.debug_name_target(), texture.image_, "Texture", core.label());
  return nullptr;
}

// Records a clear of the range; nothing runs until the context is submitted. With kZero,
// subresources that already have content are skipped, so a partly drawn range keeps what was
// drawn. With kNonZero they are overwritten too. Compressed and planar formats are filled by a
// buffer copy, other formats by Vulkan's clear commands.
GpuErrorPtr ClearVulkanTexture(VulkanTexture& texture, VulkanRecordingContext& context,
                               const GpuSubresourceRange& range, VulkanClearValue value) {
  VulkanDevice& device = *texture.device();
  GpuTexture& core = *texture.texture();
  const GpuFormatRecord& format = core.format();
  const VulkanProcedureTable& p = device.procs();
  const bool nonzero = value == VulkanClearValue::kNonZero;
  context.needs_submit = true;
  // The commands below name TRANSFER_DST_OPTIMAL, so the range has to be moved there first. This
  // includes subresources that are then skipped; their contents survive the layout change.
  RecordVulkanTextureTransition(texture, context, kCopyDst, range);

  const uint8_t aspects = range.aspects & format.aspects;
  if (format.isCompressed || VulkanFormatNeedsStagingClear(format)) {
    if (aspects == 0) return nullptr;
    const GpuAspectInfo& block = format.GetAspectInfo(static_cast<uint8_t>(aspects & -aspects));
    // Sizes are taken from the base level, the largest in the range, so that the staging buffer is
    // big enough for the smaller levels too.
    const uint32_t width = std::max(1u, core.width() >> range.base_mip_level);
    const uint32_t height = std::max(1u, core.height() >> range.base_mip_level);
    const uint32_t depth =
        core.dimension() == WGPUTextureDimension_3D ? std::max(1u, core.depth_or_array_layers() >> range.base_mip_level) : 1;
    // Raised to at least 1, because the value is used as a divisor below.
    const uint64_t alignment = std::max<uint64_t>(
        1, device.properties().properties.limits.optimalBufferCopyRowPitchAlignment);
    // Rounded up to whole blocks: a width of 10 with blocks of 4 texels takes (10 + 3) / 4 = 3
    // blocks.
    const uint32_t blocks_wide = (width + block.blockWidth - 1) / block.blockWidth;
    const uint32_t rows = (height + block.blockHeight - 1) / block.blockHeight;
    // Rounded up to the alignment: 3 blocks of 16 bytes are 48 bytes, and with an alignment of 64
    // a row takes 64. The 64-bit operand makes the whole calculation 64 bits wide.
    const uint64_t bytes_per_row = (uint64_t{blocks_wide} * block.blockByteSize + alignment - 1) / alignment * alignment;
    const uint64_t size = bytes_per_row * rows * depth;
    VulkanResourceServices::Upload upload;
    if (GpuErrorPtr error = GetVulkanResourceServices(device).AllocateUpload(size, &upload))
      return GPU_PASS_ERROR(std::move(error), kCheckVulkanTextureClear);
    // The fill is bytewise, so the nonzero pattern is the byte 1 repeated and not the value 1 in
    // each channel.
    std::memset(upload.mapped, nonzero ? 1 : 0, size);
    std::vector<VkBufferImageCopy> regions;
    for (uint32_t level = range.base_mip_level; level < range.base_mip_level + range.level_count; ++level) {
      for (uint32_t layer = range.base_array_layer; layer < range.base_array_layer + range.layer_count; ++layer) {
        if (!nonzero && core.IsContentInitialized({aspects, layer, 1, level, 1})) continue;
        VkBufferImageCopy region{};
        // The buffer has the same bytes throughout, so the regions can share it from its start
        // instead of having one part each.
        region.bufferOffset = 0;
        // Vulkan wants the row length in texels and not in bytes: 64 bytes / 16 per block * 4
        // texels per block = 16.
        region.bufferRowLength = static_cast<uint32_t>(bytes_per_row / block.blockByteSize * block.blockWidth);
        region.bufferImageHeight = rows * block.blockHeight;
        region.imageSubresource = {VulkanAspectMaskOf(aspects), level, layer, 1};
        // The level's real size, not rounded up to blocks, since Vulkan allows a partial block
        // where a region reaches the edge. Small levels stop at 1: a width of 4 at level 3 would
        // otherwise be 0.
        region.imageExtent = {std::max(1u, core.width() >> level), std::max(1u, core.height() >> level),
                              core.dimension() == WGPUTextureDimension_3D
                                  ? std::max(1u, core.depth_or_array_layers() >> level)
                                  : 1};
        regions.push_back(region);
      }
    }
    // A copy with zero regions is not valid, and none are left if the whole range was already
    // initialized.
    if (!regions.empty()) {
      p.vkCmdCopyBufferToImage(context.command_buffer, upload.buffer, texture.image(),
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, static_cast<uint32_t>(regions.size()),
                               regions.data());
    }
  } else {
    VkClearColorValue color{};
    const GpuComponentType type = format.aspectInfo[0].componentType;
    if (nonzero) {
      // VkClearColorValue is a union, so the member written must suit the format: the bits of 1.0f
      // read as an integer would be 0x3F800000.
      if (type == GpuComponentType::Float)
        color.float32[0] = color.float32[1] = color.float32[2] = color.float32[3] = 1.0f;
      else
        color.uint32[0] = color.uint32[1] = color.uint32[2] = color.uint32[3] = 1;
    }
    const VkClearDepthStencilValue depth_stencil{nonzero ? 1.0f : 0.0f, nonzero ? 1u : 0u};
    for (uint32_t level = range.base_mip_level; level < range.base_mip_level + range.level_count; ++level) {
      for (uint32_t layer = range.base_array_layer; layer < range.base_array_layer + range.layer_count; ++layer) {
        uint8_t clear = 0;
        // The aspects are checked one at a time. If stencil has content and depth does not, just
        // depth is cleared. The test of `bit` itself ends the loop when the shift overflows the
        // 8-bit type.
        for (uint8_t bit = 1; bit && bit <= aspects; bit <<= 1) {
          if (!(aspects & bit)) continue;
          if (nonzero || !core.IsContentInitialized({bit, layer, 1, level, 1})) clear |= bit;
        }
        if (!clear) continue;
        const VkImageSubresourceRange subresource{VulkanAspectMaskOf(clear), level, 1, layer, 1};
        // Colour and depth-stencil images have separate clear commands in Vulkan, and one call can
        // take depth and stencil together.
        if (clear & (kGpuAspectDepth | kGpuAspectStencil)) {
          p.vkCmdClearDepthStencilImage(context.command_buffer, texture.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                        &depth_stencil, 1, &subresource);
        } else {
          p.vkCmdClearColorImage(context.command_buffer, texture.image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                 &color, 1, &subresource);
        }
      }
    }
  }
  // A nonzero fill leaves the content flags as they are, so contents not marked as initialized are
  // still cleared to zero by EnsureVulkanTextureInitialized before a read.
  if (!nonzero) {
    core.SetContentInitialized(range, true);
    ++GetVulkanResourceServices(device).lazy_clear_count;
  }
  return nullptr;
}

// To be called before commands that read the range. A fully initialized range records nothing.
// Otherwise the full range goes to ClearVulkanTexture, which sorts out the subresources that need
// clearing.
GpuErrorPtr EnsureVulkanTextureInitialized(VulkanTexture& texture, VulkanRecordingContext& context,
                                           const GpuSubresourceRange& range) {
  if (texture.texture()->IsContentInitialized(range)) return nullptr;
  return ClearVulkanTexture(texture, context, range, VulkanClearValue::kZero);
}

// Translates a pair of usages into a barrier without touching the record, which is left to the
// caller. `last` must be the recorded usage, since Vulkan needs the true old layout to keep the
// contents. From CopyDst to TextureBinding on a colour format, the barrier leads from a transfer
// write in TRANSFER_DST_OPTIMAL to a shader read in SHADER_READ_ONLY_OPTIMAL.
VkImageMemoryBarrier BuildVulkanImageBarrier(const VulkanTexture& texture, uint32_t last, uint32_t usage,
                                             const GpuSubresourceRange& range) {
  const GpuFormatRecord& format = texture.format();
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = VulkanImageAccessOf(last, format);
  barrier.dstAccessMask = VulkanImageAccessOf(usage, format);
  barrier.oldLayout = VulkanImageLayoutOf(last, format);
  barrier.newLayout = VulkanImageLayoutOf(usage, format);
  // No ownership transfer by default. TransferVulkanTextureFromExternalQueue overwrites both
  // families where one is due.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture.image();
  barrier.subresourceRange = {VulkanAspectMaskOf(range.aspects), range.base_mip_level, range.level_count,
                              range.base_array_layer, range.layer_count};
  return barrier;
}

namespace {

// One piece of a transition: its usage goes over the range if it needs a barrier.
void TransitionPiece(VulkanTexture& texture, uint32_t a, uint32_t layer, uint32_t layer_count, uint32_t level,
                     uint32_t level_count, uint32_t usage, std::vector<VkImageMemoryBarrier>& barriers,
                     uint32_t& source_usages, uint32_t& destination_usages) {
  // Usage 0 means that the piece is not used by the pass, so its layout and record stay as they
  // are.
  if (usage == 0) return;
  PerSubresourceStore<uint32_t>& last = texture.last_usage();
  const uint8_t tracked = AspectBit(last.aspects(), a);
  // For a combined texture this widens to both aspects, because without separate depth and stencil
  // layouts Vulkan requires a barrier to cover the two together.
  const uint8_t aspects = FormatAspectsOf(texture, tracked);
  // Pieces of the texture's record inside the range that are uniform.
  auto emit = [&](uint32_t l0, uint32_t lc, uint32_t m0, uint32_t mc) {
    // The first subresource is read on behalf of the whole block, which is right only if the block
    // is uniform. The calls below pass a uniform aspect, a uniform layer or a single subresource.
    const uint32_t previous = last.Get(a, l0, m0);
    if (!NeedsBarrier(texture, previous, usage)) return;
    barriers.push_back(BuildVulkanImageBarrier(texture, previous, usage, {aspects, l0, lc, m0, mc}));
    // Usages are collected here and turned into stages by the caller, once for the union. Pieces
    // that needed no barrier add nothing.
    source_usages |= previous;
    destination_usages |= usage;
    // The record changes together with the barrier, so the next transition starts from this usage.
    last.Update(a, l0, lc, m0, mc, [usage](uint32_t& value) { value = usage; });
  };
  // The largest uniform block is tried first, to keep the number of barriers low. With 3 layers of
  // 4 levels, one of the layers uniform, that layer takes one barrier and the other two up to 4
  // each: at most 9 instead of 12.
  const bool whole = layer == 0 && layer_count == last.layer_count() && level == 0 && level_count == last.level_count();
  if (whole && last.AspectUniform(a)) return emit(0, layer_count, 0, level_count);
  for (uint32_t l = layer; l < layer + layer_count; ++l) {
    if (level == 0 && level_count == last.level_count() && last.LayerUniform(a, l)) {
      emit(l, 1, 0, level_count);
      continue;
    }
    for (uint32_t m = level; m < level + level_count; ++m) emit(l, 1, m, 1);
  }
}

}  // namespace

// Folds the usage of one aspect into the value that a combined texture keeps for both. Usages are
// normally joined with OR, so two attachments stay an attachment. If one aspect is an attachment
// and the other a read-only attachment, the result is a mixed value that tells which is which.
// This is why the branches depend on the aspect that `u` comes from, while `v` holds what was
// merged before.
void MergeVulkanCombinedAspectUsage(const VulkanTexture& texture, PerSubresourceStore<uint32_t>& record,
                                    const GpuSubresourceRange& range, uint32_t u) {
  const uint8_t aspects = range.aspects;
  for (uint32_t a = 0; a < static_cast<uint32_t>(std::popcount(record.aspects())); ++a) {
    record.Update(a, range.base_array_layer, range.layer_count, range.base_mip_level, range.level_count,
                  [&](uint32_t& v) {
                    if (aspects == kGpuAspectDepth) {
                      // A depth attachment meets read-only stencil. The bits already in `v` stay,
                      // so a sampling usage is not lost.
                      if (u == kRenderAttachment && (v & kReadOnlyAttachment)) {
                        v |= 0xA0000000u;
                      } else if ((u & kReadOnlyAttachment) && v == kRenderAttachment) {
                        // Read-only depth meets a stencil attachment. The mask clears the top
                        // three bits before two of them are set again, so u = 0x20000004 gives
                        // 0xC0000004: the read-only attachment bit goes and the low usage bits
                        // stay.
                        v = (u & 0x1FFFFFFFu) | 0xC0000000u;
                      } else {
                        v |= u;
                      }
                    } else if (aspects == kGpuAspectStencil) {
                      if ((u & kReadOnlyAttachment) && v == kRenderAttachment) {
                        // Read-only stencil meets a depth attachment, the first depth case seen
                        // from the other side, so the marker is the same: u = 0x20000000 gives
                        // 0xA0000000.
                        v = u | 0xA0000000u;
                      } else if (u == kRenderAttachment && (v & kReadOnlyAttachment)) {
                        // A stencil attachment meets read-only depth. Here `v` carries the
                        // read-only usage, so the mask applies to it: 0x20000004 becomes
                        // 0xC0000004.
                        v = (v & 0x1FFFFFFFu) | 0xC0000000u;
                      } else {
                        v |= u;
                      }
                    } else {
                      // A range that is not a single one of the two aspects replaces the value
                      // instead of merging.
                      v = u;
                    }
                  });
  }
  (void)texture;
}

// Moves a texture to the usages that a whole pass needs. Barriers and stages are added to what the
// arguments already hold, so several textures can share one vkCmdPipelineBarrier. Recording that
// command is left to the caller.
void TransitionVulkanTextureForPass(VulkanTexture& texture, VulkanRecordingContext& context,
                                    const PerSubresourceStore<uint32_t>& pass_usage,
                                    std::vector<VkImageMemoryBarrier>& barriers, VkPipelineStageFlags& source_stages,
                                    VkPipelineStageFlags& destination_stages) {
  // Barriers from this position on belong to this texture, and the external transfer needs to find
  // the first of them.
  const size_t start = barriers.size();
  uint32_t source_usages = 0;
  uint32_t destination_usages = 0;
  const PerSubresourceStore<uint32_t>* pass = &pass_usage;
  // Starts at 0, so a subresource that neither aspect uses stays 0 and is skipped by
  // TransitionPiece.
  PerSubresourceStore<uint32_t> combined(kGpuAspectDepth, pass_usage.layer_count(), pass_usage.level_count(), 0);
  if (texture.combined_depth_stencil()) {
    // Depth and stencil usages merge into the one record, subresource by subresource.
    for (uint8_t aspect : {kGpuAspectDepth, kGpuAspectStencil}) {
      // The pass still stores depth and stencil apart, so the index is looked up for each. Depth
      // is merged first, and stencil then meets its result.
      const uint32_t a = pass_usage.AspectIndex(aspect);
      for (uint32_t l = 0; l < pass_usage.layer_count(); ++l) {
        for (uint32_t m = 0; m < pass_usage.level_count(); ++m) {
          const uint32_t u = pass_usage.Get(a, l, m);
          if (u != 0) MergeVulkanCombinedAspectUsage(texture, combined, {aspect, l, 1, m, 1}, u);
        }
      }
    }
    pass = &combined;
  }
  const PerSubresourceStore<uint32_t>& record = *pass;
  PerSubresourceStore<uint32_t>& last = texture.last_usage();
  for (uint32_t a = 0; a < static_cast<uint32_t>(std::popcount(record.aspects())); ++a) {
    // Both records must be uniform for the single step: one pass usage over differing last usages
    // still needs separate barriers.
    if (record.AspectUniform(a) && last.AspectUniform(a)) {
      TransitionPiece(texture, a, 0, record.layer_count(), 0, record.level_count(), record.AspectValue(a), barriers,
                      source_usages, destination_usages);
      continue;
    }
    for (uint32_t l = 0; l < record.layer_count(); ++l) {
      // The same test one level down: a layer that is uniform in both records is handled in one
      // piece, otherwise its mip levels go one by one.
      if (record.LayerUniform(a, l) && last.LayerUniform(a, l)) {
        TransitionPiece(texture, a, l, 1, 0, record.level_count(), record.Get(a, l, 0), barriers, source_usages,
                        destination_usages);
        continue;
      }
      for (uint32_t m = 0; m < record.level_count(); ++m)
        TransitionPiece(texture, a, l, 1, m, 1, record.Get(a, l, m), barriers, source_usages, destination_usages);
    }
    // Piecewise updates may have made the record uniform again, and recompressing it lets later
    // calls take the short path.
    last.Recompress(a);
  }
  // Runs after the ordinary barriers are in the list, because it rewrites the first of them.
  if (texture.external_state != 0) TransferVulkanTextureFromExternalQueue(texture, context, barriers, start);
  // If both are 0, no piece needed a barrier, and translating usage 0 would add TOP_OF_PIPE for
  // nothing. On a first use the source is 0 and the destination is set, and TOP_OF_PIPE is then
  // the right source stage.
  if (source_usages || destination_usages) {
    source_stages |= VulkanImageStagesOf(source_usages, texture.format());
    destination_stages |= VulkanImageStagesOf(destination_usages, texture.format());
  }
}

// The counterpart for one usage over one range, used for clears, blits and presentation. Like the
// pass version it appends to its arguments and updates the record.
void TransitionVulkanTextureUsage(VulkanTexture& texture, uint32_t usage, const GpuSubresourceRange& range,
                                  std::vector<VkImageMemoryBarrier>& barriers, VkPipelineStageFlags& source_stages,
                                  VkPipelineStageFlags& destination_stages) {
  uint32_t source_usages = 0;
  uint32_t destination_usages = 0;
  PerSubresourceStore<uint32_t>& last = texture.last_usage();
  const uint8_t tracked = TrackedAspectsOf(texture, range.aspects);
  for (uint32_t a = 0; a < static_cast<uint32_t>(std::popcount(last.aspects())); ++a) {
    // A combined texture has a single tracked aspect, so a stencil-only range moves depth along
    // with it.
    if (!(tracked & AspectBit(last.aspects(), a))) continue;
    TransitionPiece(texture, a, range.base_array_layer, range.layer_count, range.base_mip_level, range.level_count,
                    usage, barriers, source_usages, destination_usages);
    last.Recompress(a);
  }
  if (source_usages || destination_usages) {
    source_stages |= VulkanImageStagesOf(source_usages, texture.format());
    destination_stages |= VulkanImageStagesOf(destination_usages, texture.format());
  }
}

// Records the transition straight into the context's command buffer, so the commands that rely on
// the usage have to be recorded after this call.
void RecordVulkanTextureTransition(VulkanTexture& texture, VulkanRecordingContext& context, uint32_t usage,
                                   const GpuSubresourceRange& range) {
  std::vector<VkImageMemoryBarrier> barriers;
  VkPipelineStageFlags source = 0;
  VkPipelineStageFlags destination = 0;
  TransitionVulkanTextureUsage(texture, usage, range, barriers, source, destination);
  // The recorded usage already fits. The stage masks are still 0 in this case, which
  // vkCmdPipelineBarrier would not accept.
  if (barriers.empty()) return;
  context.needs_submit = true;
  texture.device()->procs().vkCmdPipelineBarrier(context.command_buffer, source, destination, 0, 0, nullptr, 0,
                                                 nullptr, static_cast<uint32_t>(barriers.size()), barriers.data());
}

// Turns the texture's first new barrier into the acquiring half of a queue family ownership
// transfer. External states 1 and 3 have a transfer to do, and the function ends them in state 2,
// so a transfer is not repeated.
void TransferVulkanTextureFromExternalQueue(VulkanTexture& texture, VulkanRecordingContext& context,
                                            std::vector<VkImageMemoryBarrier>& barriers, size_t start) {
  if (texture.external_state != 1 && texture.external_state != 3) {
    // Once the two states agree, NeedsBarrier no longer forces a barrier on their account.
    texture.last_external_state = texture.external_state;
    return;
  }
  (void)context;  // the export set holds the back end's export textures, made by the import path
  if (barriers.size() == start) {
    const uint8_t aspects = FormatAspectsOf(texture, texture.tracked_aspects());
    barriers.push_back(BuildVulkanImageBarrier(texture, 0, 0, {aspects, 0, 1, 0, 1}));
  }
  VkImageMemoryBarrier& first = barriers[start];
  // In Vulkan the releasing side records a matching barrier, and both halves must name the same
  // source and destination family.
  first.srcQueueFamilyIndex = texture.export_queue_family;
  first.dstQueueFamilyIndex = texture.device()->queue_family();
  // Vulkan ignores the source access in the acquiring half, as making earlier writes available is
  // the release's part.
  first.srcAccessMask = 0;
  // Kept because newLayout may be overwritten below, while the texture still has to end up in this
  // layout.
  const VkImageLayout wanted = first.newLayout;
  bool second = true;
  if (texture.external_state == 1) {
    // The pending layouts are used if the whole texture has content and a usable new layout is
    // set: the mask lets the values 0 and 8 fail the test.
    if (texture.texture()->IsContentInitialized(texture.texture()->full_range()) &&
        (texture.pending_acquire_new_layout & ~8) != 0) {
      first.oldLayout = texture.pending_acquire_old_layout;
      first.newLayout = texture.pending_acquire_new_layout;
    } else {
      // The contents need not survive, so the barrier can go from undefined directly to the wanted
      // layout, and no second one follows.
      first.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      second = false;
    }
  } else {
    // State 3 changes the owner but not the layout. If another layout is wanted, the second
    // barrier makes that change.
    first.newLayout = first.oldLayout;
  }
  if (second && first.newLayout != wanted) {
    // Leads from the layout the transfer ends in to the wanted one. It is filled completely before
    // push_back, because `first` refers into `barriers` and a reallocation would leave it
    // dangling.
    VkImageMemoryBarrier next{};
    next.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    next.srcAccessMask = 0;
    next.dstAccessMask = first.dstAccessMask;
    next.oldLayout = first.newLayout;
    next.newLayout = wanted;
    next.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    next.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    next.image = texture.image();
    next.subresourceRange = first.subresourceRange;
    barriers.push_back(next);
  }
  // Both states are set together, so later transitions see a finished transfer and no pending
  // change.
  texture.external_state = 2;
  texture.last_external_state = 2;
}

}  // namespace webgpu
