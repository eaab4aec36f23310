/*
 * Builds the core texture object, works out its internal usage and tracks which subresources hold
 * initialised content. The constructor gathers the client's and the chained usage bits, then
 * ComputeTextureInternalUsage adds what the device's toggles call for. Content flags live in one
 * flat array, and both setting and querying them go through ForEachSubresource, so they share one
 * index formula. The rest describes a texture for messages, naming its imported memory while that
 * still lives.
 */
#include "webgpu/core/texture.h"

#include <bit>
#include <string>

#include "absl/strings/str_format.h"
#include "webgpu/core/imported_texture_memory.h"

namespace webgpu {

// Decided by the format name's ending. The length test comes first because `size() - 5` would wrap
// for a shorter name.
bool IsSnormColorFormat(const GpuFormatRecord& format) {
  if (format.isCompressed || format.aspects != kGpuAspectColor) return false;
  std::string_view name = GpuFormatName(format.format);
  return name.size() >= 5 && name.substr(name.size() - 5) == "snorm";
}

// Bits are only added, so the result contains all of `usage`. For example, Depth32Float with
// CopySrc and CopyDst on a device with kToggleUseBlitForDepthTextureCopies gains both
// TextureBinding and RenderAttachment.
uint32_t ComputeTextureInternalUsage(const GpuDevice& device, const GpuFormatRecord& format, uint32_t dimension,
                                     uint32_t depth_or_array_layers, uint32_t mip_level_count, uint32_t usage) {
  const bool has_depth = (format.aspects & kGpuAspectDepth) != 0;
  const bool has_stencil = (format.aspects & kGpuAspectStencil) != 0;
  // The depth of a 3D texture does not count as layers, so a 3D texture meets the condition below
  // only through its mip levels.
  const bool layered = dimension != WGPUTextureDimension_3D && depth_or_array_layers > 1;

  if (device.IsToggleEnabled(kToggleLazyClearThroughRenderAttachment) && (layered || mip_level_count >= 2) &&
      (usage & WGPUTextureUsage_RenderAttachment))
    usage |= WGPUTextureUsage_CopyDst;

  // A blit into the texture draws to it, hence the render attachment usage.
  if (usage & WGPUTextureUsage_CopyDst) {
    if ((has_depth && (device.IsToggleEnabled(kToggleUseBlitForBufferToDepthTextureCopy) ||
                       device.IsToggleEnabled(kToggleUseBlitForDepthTextureCopies))) ||
        (has_stencil && device.IsToggleEnabled(kToggleUseBlitForBufferToStencilTextureCopy)))
      usage |= WGPUTextureUsage_RenderAttachment;
  }

  // A blit out of the texture samples it, hence the texture binding usage.
  if (usage & WGPUTextureUsage_CopySrc) {
    const uint32_t code = format.format;
    if ((IsSnormColorFormat(format) && device.IsToggleEnabled(kToggleUseBlitForSnormTextureToBufferCopy)) ||
        (code == WGPUTextureFormat_BGRA8Unorm && device.IsToggleEnabled(kToggleUseBlitForBgra8UnormTextureToBufferCopy)) ||
        (code == WGPUTextureFormat_RGB9E5Ufloat &&
         device.IsToggleEnabled(kToggleUseBlitForRgb9e5UfloatTextureToBufferCopy)) ||
        (has_depth && device.IsToggleEnabled(kToggleUseBlitForDepthTextureCopies)) ||
        (code == WGPUTextureFormat_Depth16Unorm &&
         device.IsToggleEnabled(kToggleUseBlitForDepth16UnormTextureToBufferCopy)) ||
        (code == WGPUTextureFormat_Depth32Float &&
         device.IsToggleEnabled(kToggleUseBlitForDepth32FloatTextureToBufferCopy)) ||
        (has_stencil && device.IsToggleEnabled(kToggleUseBlitForStencilTextureToBufferCopy)))
      usage |= WGPUTextureUsage_TextureBinding;
  }

  if (usage & WGPUTextureUsage_StorageBinding) usage |= kGpuInternalStorageUsage | kGpuInternalReadOnlyStorageUsage;
  return usage;
}

GpuTexture::GpuTexture(GpuDevice* device, const WGPUTextureDescriptor& descriptor)
    : GpuResourceObject(device, descriptor.label ? descriptor.label : ""),
      dimension_(descriptor.dimension),
      format_(&device->GetFormat(descriptor.format)),
      width_(descriptor.size.width),
      height_(descriptor.size.height),
      depth_or_array_layers_(descriptor.size.depthOrArrayLayers),
      mip_level_count_(descriptor.mipLevelCount),
      sample_count_(descriptor.sampleCount),
      usage_(descriptor.usage),
      internal_usage_(descriptor.usage),
      format_code_(descriptor.format) {
  // subresource_count() reads the format, dimension, layers and mip count, which the initialisers
  // have set by now. Every subresource starts as uninitialised.
  content_initialized_.assign(subresource_count(), false);

  for (size_t i = 0; i < descriptor.viewFormatCount; ++i) {
    const WGPUTextureFormat view_format = descriptor.viewFormats[i];
    if (view_format == descriptor.format) continue;
    // Format code 1 lands in bit 0. bitset::set throws for a position of 128 or more, so this
    // depends on the formats having been validated.
    view_formats_.set(device->GetFormat(view_format).format - 1);
  }

  // Only the first internal usage descriptor in the chain counts. Its bits go into
  // `internal_usage_` alone, so usage() still returns what the client asked for.
  for (const WGPUChainedStruct* chain = descriptor.nextInChain; chain; chain = chain->next) {
    if (chain->sType == WGPUSType_TextureInternalUsageDescriptor) {
      internal_usage_ |= reinterpret_cast<const WGPUTextureInternalUsageDescriptor*>(chain)->internalUsage;
      break;
    }
  }

  TrackInDevice();

  // Runs after the chain walk so that chained bits can trigger additions too, such as a CopySrc
  // that only the chained descriptor asks for.
  internal_usage_ = ComputeTextureInternalUsage(*device, *format_, dimension_, depth_or_array_layers_,
                                                mip_level_count_, internal_usage_);
}

uint32_t GpuTexture::array_layer_count() const {
  return dimension_ == WGPUTextureDimension_3D ? 1 : depth_or_array_layers_;
}

// Each aspect has its own flags: two aspects, 6 layers and 3 mip levels make 36.
uint32_t GpuTexture::subresource_count() const {
  return array_layer_count() * mip_level_count_ * static_cast<uint32_t>(std::popcount(format_->aspects));
}

GpuRef<ImportedTextureMemory> GpuTexture::source_memory() const {
  return source_memory_.Promote<ImportedTextureMemory>();
}

GpuSubresourceRange GpuTexture::full_range() const {
  return {format_->aspects, 0, array_layer_count(), 0, mip_level_count_};
}

namespace {

// Calls `visit(index)` for the content-initialised slot of each subresource of `range`.
template <typename Visit>
bool ForEachSubresource(const GpuTexture& texture, const GpuSubresourceRange& range, Visit visit) {
  const uint8_t aspects = texture.format().aspects;
  const uint32_t layers = texture.array_layer_count();
  const uint32_t levels = texture.mip_level_count();
  // An out-of-range layer or level would give an index belonging to another subresource, so it is
  // stopped here.
  CHECK_LE(range.base_array_layer + range.layer_count, layers);
  CHECK_LE(range.base_mip_level + range.level_count, levels);
  for (uint32_t bit = 1; bit < 0x20; bit <<= 1) {
    if (!(range.aspects & bit)) continue;
    CHECK(aspects & bit) << "aspect " << bit << " is not an aspect of the texture's format";
    // The slot counts the format's aspects below this bit. With aspects 0b110, bit 4 gets slot 1;
    // with 4 layers and 3 levels, layer 2 and level 1 then give index (1 * 4 + 2) * 3 + 1 = 19.
    const uint32_t slot = std::popcount(static_cast<uint32_t>(aspects & (bit - 1)));
    // The walk ends as soon as `visit` returns false, and that becomes the result.
    for (uint32_t layer = range.base_array_layer; layer < range.base_array_layer + range.layer_count; ++layer)
      for (uint32_t level = range.base_mip_level; level < range.base_mip_level + range.level_count; ++level)
        if (!visit((slot * layers + layer) * levels + level)) return false;
  }
  return true;
}

}  // namespace

void GpuTexture::SetContentInitialized(const GpuSubresourceRange& range, bool initialized) {
  ForEachSubresource(*this, range, [&](uint32_t index) {
    content_initialized_[index] = initialized;
    return true;
  });
}

// Stops at the first uninitialised subresource. A range without layers, levels or aspects visits
// nothing and counts as initialised.
bool GpuTexture::IsContentInitialized(const GpuSubresourceRange& range) const {
  return ForEachSubresource(*this, range, [&](uint32_t index) { return static_cast<bool>(content_initialized_[index]); });
}

void GpuTexture::FormatForMessage(std::string& out) const { DescribeTexture(*this, out); }

void DescribeTexture(const GpuTexture& texture, std::string& out) {
  out += GpuObjectTypeName(texture.GetType());
  if (!texture.label().empty()) absl::StrAppendFormat(&out, " \"%s\"", texture.label());
  // An error texture is described by type and label only.
  if (texture.is_error()) return;
  // Holding a reference here keeps the memory alive while its label is read and its description
  // appended.
  GpuRef<ImportedTextureMemory> memory = texture.source_memory();
  if (memory && !memory->label().empty()) {
    out += " of ";
    memory->FormatForMessage(out);
  }
}

}  // namespace webgpu
