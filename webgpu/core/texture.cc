#include "webgpu/core/texture.h"

#include <bit>
#include <string>

namespace webgpu {

bool IsSnormColorFormat(const GpuFormatRecord& format) {
  if (format.isCompressed || format.aspects != kGpuAspectColor) return false;
  std::string_view name = GpuFormatName(format.format);
  return name.size() >= 5 && name.substr(name.size() - 5) == "snorm";
}

uint32_t ComputeTextureInternalUsage(const GpuDevice& device, const GpuFormatRecord& format, uint32_t dimension,
                                     uint32_t depth_or_array_layers, uint32_t mip_level_count, uint32_t usage) {
  const bool has_depth = (format.aspects & kGpuAspectDepth) != 0;
  const bool has_stencil = (format.aspects & kGpuAspectStencil) != 0;
  const bool layered = dimension != WGPUTextureDimension_3D && depth_or_array_layers > 1;

  if (device.IsToggleEnabled(kToggleLazyClearThroughRenderAttachment) && (layered || mip_level_count >= 2) &&
      (usage & WGPUTextureUsage_RenderAttachment))
    usage |= WGPUTextureUsage_CopyDst;

  if (usage & WGPUTextureUsage_CopyDst) {
    if ((has_depth && (device.IsToggleEnabled(kToggleUseBlitForBufferToDepthTextureCopy) ||
                       device.IsToggleEnabled(kToggleUseBlitForDepthTextureCopies))) ||
        (has_stencil && device.IsToggleEnabled(kToggleUseBlitForBufferToStencilTextureCopy)))
      usage |= WGPUTextureUsage_RenderAttachment;
  }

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
    : GpuApiObjectBase(device, descriptor.label ? descriptor.label : ""),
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
  content_initialized_.assign(subresource_count(), false);

  for (size_t i = 0; i < descriptor.viewFormatCount; ++i) {
    const WGPUTextureFormat view_format = descriptor.viewFormats[i];
    if (view_format == descriptor.format) continue;
    view_formats_.set(device->GetFormat(view_format).format - 1);
  }

  for (const WGPUChainedStruct* chain = descriptor.nextInChain; chain; chain = chain->next) {
    if (chain->sType == WGPUSType_TextureInternalUsageDescriptor) {
      internal_usage_ |= reinterpret_cast<const WGPUTextureInternalUsageDescriptor*>(chain)->internalUsage;
      break;
    }
  }

  TrackInDevice();

  internal_usage_ = ComputeTextureInternalUsage(*device, *format_, dimension_, depth_or_array_layers_,
                                                mip_level_count_, internal_usage_);
}

uint32_t GpuTexture::array_layer_count() const {
  return dimension_ == WGPUTextureDimension_3D ? 1 : depth_or_array_layers_;
}

uint32_t GpuTexture::subresource_count() const {
  return array_layer_count() * mip_level_count_ * static_cast<uint32_t>(std::popcount(format_->aspects));
}

}  // namespace webgpu
