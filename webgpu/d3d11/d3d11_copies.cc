/*
 * Moves texel data for Direct3D 11 textures: texture to texture on the GPU, texture to CPU through
 * a staging copy, and stencil values into a separate readable texture. The read-back builds on the
 * copy, and the stencil path builds on the read-back: it reads one layer and level at a time, then
 * uploads the bytes to the shadow texture. Each path works out the subresources it touches first,
 * because the device's lazy initialisation must run on them before their contents are used.
 * Failures travel up as error pointers, with a check code added at most of the steps, and null
 * means success.
 */
#include "webgpu/d3d11/d3d11_copies.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "base/logging.h"

namespace webgpu {
namespace {

// Decides how a copy's z is read throughout: as a depth slice in a 3-D texture, as an array layer
// otherwise.
bool Is3D(const GpuTexture& texture) { return texture.dimension() == WGPUTextureDimension_3D; }

// Halves each side per level and stops at 1, so 10 x 5 at level 2 gives 2 x 1. Depth shrinks only
// for 3-D textures; array layers keep their count at every level, and a 1-D texture keeps height
// 1.
WGPUExtent3D LevelSize(const GpuTexture& texture, uint32_t level) {
  auto shrink = [&](uint32_t size) { return std::max<uint32_t>(1, size >> level); };
  return {shrink(texture.width()), texture.dimension() == WGPUTextureDimension_1D ? 1u : shrink(texture.height()),
          Is3D(texture) ? shrink(texture.depth_or_array_layers()) : texture.depth_or_array_layers()};
}

// The texture's mapping through the device context, for the staging read-back.
class ContextStagingMapper : public D3D11StagingMapper {
 public:
  // Both pointers are borrowed and neither is released here, so the context and the resource must
  // outlive the mapper.
  ContextStagingMapper(D3D11DeviceContext* context, D3D11Resource* resource) : context_(context), resource_(resource) {}
  HResult Map(uint32_t subresource, D3D11MappedImage& image) override {
    D3D11MappedSubresource mapped;
    // With no flags set, the map waits until the GPU has finished the copies into this resource.
    // The image means something only when the returned result is a success, so callers must test
    // that first.
    const HResult result = context_->Map(resource_, subresource, kD3D11MapRead, 0, &mapped);
    image = {mapped.data, mapped.row_pitch, mapped.depth_pitch};
    return result;
  }
  void Unmap(uint32_t subresource) override { context_->Unmap(resource_, subresource); }

 private:
  D3D11DeviceContext* context_;
  D3D11Resource* resource_;
};

}  // namespace

// A mip level of a 3-D texture is a single subresource whatever slices are copied, hence layer 0
// and count 1. For arrays, origin z 2 with 3 layers gives layers 2 to 4.
GpuSubresourceRange D3D11CopySubresourceRange(const TextureCopyRecord& copy, const WGPUExtent3D& size) {
  const bool is_3d = Is3D(*copy.texture);
  return {copy.aspects, is_3d ? 0 : copy.origin.z, is_3d ? 1 : size.depthOrArrayLayers, copy.mip_level, 1};
}

// Tells whether a copy overwrites all earlier contents, in which case clearing the destination
// first would be wasted work. The layer origin of an array is not tested, because the matching
// range names only the layers copied.
bool D3D11CopyCoversWholeSubresources(const TextureCopyRecord& copy, const WGPUExtent3D& size) {
  const GpuTexture& texture = *copy.texture;
  const WGPUExtent3D level = LevelSize(texture, copy.mip_level);
  // A compressed level smaller than a block is copied as whole blocks: the size is then larger.
  if (copy.origin.x != 0 || copy.origin.y != 0 || size.width < level.width || size.height < level.height) return false;
  return !Is3D(texture) || (copy.origin.z == 0 && size.depthOrArrayLayers >= level.depthOrArrayLayers);
}

GpuErrorPtr ComputeD3D11RequiredBytesInCopy(const GpuAspectInfo& block, const WGPUExtent3D& size,
                                            uint32_t bytes_per_row, uint32_t rows_per_image, uint64_t& out) {
  out = 0;
  // An empty copy needs no bytes. Leaving here also keeps the "minus 1" terms below from wrapping
  // around at zero.
  if (size.width == 0 || size.height == 0 || size.depthOrArrayLayers == 0) return nullptr;
  const uint64_t bw = std::max<uint32_t>(1, block.blockWidth), bh = std::max<uint32_t>(1, block.blockHeight);
  const uint64_t width_in_blocks = (size.width + bw - 1) / bw;
  const uint64_t height_in_blocks = (size.height + bh - 1) / bh;
  const uint64_t last_row = width_in_blocks * block.blockByteSize;
  // Rows are counted in blocks, not texels, and zero means the images are packed with no spare
  // rows.
  const uint64_t rows = rows_per_image ? rows_per_image : height_in_blocks;
  // bytes per row x rows x (depth - 1) + bytes per row x (height - 1) + the last row.
  uint64_t images = 0, image_rows = 0, total = 0;
  // The last image and the last row are counted without padding. For 10 x 3 x 2 texels of 4 bytes,
  // with 256 bytes per row and 4 rows per image: 256 x 4 x 1 + 256 x 2 + 40 = 1576. The first
  // product cannot overflow, as both factors fit in 32 bits; each later step is checked.
  const bool overflow = __builtin_mul_overflow(uint64_t{bytes_per_row} * rows, size.depthOrArrayLayers - 1, &images) ||
                        __builtin_mul_overflow(uint64_t{bytes_per_row}, height_in_blocks - 1, &image_rows) ||
                        __builtin_add_overflow(images, image_rows, &total) ||
                        __builtin_add_overflow(total, last_row, &total);
  // On overflow the output stays 0, so the error must be tested before the size is used.
  if (overflow) return GPU_ERROR(GpuErrorKind::Validation, kD3D11CopySizeOverflow, kCheckD3D11CopySizeOverflow);
  out = total;
  return nullptr;
}

GpuErrorPtr CopyD3D11TextureToTexture(D3D11CommandRecordingContext& ctx, const CopyTextureToTextureCmd& copy) {
  GpuTexture* source = copy.source.texture.get();
  GpuTexture* destination = copy.destination.texture.get();
  // Checked before anything is changed, since the code below applies the source's dimension to
  // both textures.
  if (GpuErrorPtr error = CheckD3D11TextureCopyDimensions(source->dimension(), destination->dimension()))
    return error;
  D3D11BackendServices& device = *ctx.device;
  // The source may never have been written, so it is initialised before the copy reads it.
  if (GpuErrorPtr error =
          device.EnsureTextureInitialized(source, ctx, D3D11CopySubresourceRange(copy.source, copy.copy_size)))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11CopySource);
  const GpuSubresourceRange written = D3D11CopySubresourceRange(copy.destination, copy.copy_size);
  if (D3D11CopyCoversWholeSubresources(copy.destination, copy.copy_size)) {
    // Marked before the copy is issued, which is sound because no error return follows. A partial
    // copy takes the other branch, so that the texels it leaves untouched have defined contents.
    destination->SetContentInitialized(written, true);
  } else if (GpuErrorPtr error = device.EnsureTextureInitialized(destination, ctx, written)) {
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11CopyDestination);
  }

  // One region per layer of a 2-D array; a 3-D region at once.
  D3D11Resource* from = device.TextureResource(source);
  D3D11Resource* to = device.TextureResource(destination);
  const WGPUExtent3D& size = copy.copy_size;
  const bool is_3d = Is3D(*source);
  const uint32_t regions = is_3d ? 1 : size.depthOrArrayLayers;
  // For an array with source z 2, destination z 5 and 3 layers, the regions go 2 to 5, 3 to 6 and
  // 4 to 7, each with a box from depth 0 to 1. The far edges of a box are exclusive.
  for (uint32_t i = 0; i < regions; ++i) {
    const uint32_t source_layer = is_3d ? 0 : copy.source.origin.z + i;
    const uint32_t destination_layer = is_3d ? 0 : copy.destination.origin.z + i;
    const uint32_t source_z = is_3d ? copy.source.origin.z : 0;
    const D3D11Box box{copy.source.origin.x, copy.source.origin.y, source_z, copy.source.origin.x + size.width,
                       copy.source.origin.y + size.height, source_z + (is_3d ? size.depthOrArrayLayers : 1)};
    ctx.context->CopySubresourceRegion(
        to, D3D11Subresource(copy.destination.mip_level, destination_layer, destination->mip_level_count()),
        copy.destination.origin.x, copy.destination.origin.y, is_3d ? copy.destination.origin.z : 0, from,
        D3D11Subresource(copy.source.mip_level, source_layer, source->mip_level_count()), &box);
  }
  return nullptr;
}

GpuErrorPtr ReadD3D11Texture(GpuTexture* texture, D3D11CommandRecordingContext& ctx,
                             const D3D11TextureReadRequest& request) {
  D3D11BackendServices& device = *ctx.device;
  TextureCopyRecord source{GpuRef<GpuTexture>(texture), request.mip_level, request.origin, request.aspect};
  if (GpuErrorPtr error = device.EnsureTextureInitialized(texture, ctx, D3D11CopySubresourceRange(source, request.size)))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReadInitialize);

  // The staging texture is only as large as the requested region and has one level, so the copy
  // below covers it whole and marks it initialised without a clear.
  WGPUTextureDescriptor descriptor{};
  descriptor.label = kD3D11ReadStagingLabel;
  descriptor.usage = WGPUTextureUsage_CopyDst;
  descriptor.dimension = static_cast<WGPUTextureDimension>(texture->dimension());
  descriptor.size = request.size;
  descriptor.format = texture->format_code();
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = texture->sample_count();
  GpuRef<GpuTexture> staging;
  if (GpuErrorPtr error = device.CreateInternalTexture(descriptor, kD3D11InternalTextureStaging, staging))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReadStagingCreate);

  CopyTextureToTextureCmd copy{std::move(source), TextureCopyRecord{staging, 0, {0, 0, 0}, request.aspect},
                               request.size};
  if (GpuErrorPtr error = CopyD3D11TextureToTexture(ctx, copy)) return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReadCopy);
  // The region now starts at the origin of level 0, so only the position is reset; the size, row
  // layout and callback still hold.
  D3D11TextureReadRequest staged = request;
  staged.origin = {0, 0, 0};
  staged.mip_level = 0;
  return ReadD3D11StagingTexture(staging.get(), ctx, staged);
}

// Turns the request and the format into a layout, then hands the mapping and row copying to the
// overload that takes a mapper.
GpuErrorPtr ReadD3D11StagingTexture(GpuTexture* staging, D3D11CommandRecordingContext& ctx,
                                    const D3D11TextureReadRequest& request) {
  const GpuFormatRecord& format = staging->format();
  const GpuAspectInfo& block = format.GetAspectInfo(request.aspect);
  D3D11ReadLayout layout;
  layout.width = request.size.width;
  layout.height = request.size.height;
  // Formats that report a block size of zero are treated as 1 x 1, which keeps the division below
  // valid.
  layout.block_width = std::max<uint32_t>(1, block.blockWidth);
  layout.block_height = std::max<uint32_t>(1, block.blockHeight);
  layout.block_bytes = block.blockByteSize;
  layout.bytes_per_row = request.bytes_per_row;
  // Without a given value, the rows follow from the height: 8 texels in blocks 4 high make 2 rows.
  layout.rows_per_image = request.rows_per_image ? request.rows_per_image : request.size.height / layout.block_height;
  layout.has_stencil = (format.aspects & kGpuAspectStencil) != 0;
  layout.stencil_aspect = request.aspect == kGpuAspectStencil;
  layout.dxgi_format = ctx.device->DxgiFormat(staging->format_code());
  ContextStagingMapper mapper(ctx.context, ctx.device->TextureResource(staging));
  return ReadD3D11StagingTexture(mapper, layout, staging->dimension() == WGPUTextureDimension_2D,
                                 request.size.depthOrArrayLayers, request.callback);
}

GpuErrorPtr GetD3D11StencilShaderResourceView(GpuTexture* texture, D3D11CommandRecordingContext& ctx,
                                              GpuTextureView* view, D3DRef<D3D11ShaderResourceView>& out) {
  D3D11BackendServices& device = *ctx.device;
  // A reference to the device's own slot, so a texture created below is stored there and not just
  // in this function.
  GpuRef<GpuTexture>& shadow = device.StencilShadow(texture);
  if (!shadow) {
    WGPUTextureDescriptor descriptor{};
    descriptor.label = kD3D11StencilShadowLabel;
    descriptor.usage = WGPUTextureUsage_TextureBinding;
    descriptor.dimension = static_cast<WGPUTextureDimension>(texture->dimension());
    // The stencil aspect is as large as the texture.
    descriptor.size = {texture->width(), texture->height(), texture->depth_or_array_layers()};
    descriptor.format = WGPUTextureFormat_R8Uint;
    descriptor.mipLevelCount = texture->mip_level_count();
    descriptor.sampleCount = texture->sample_count();
    if (GpuErrorPtr error = device.CreateInternalTexture(descriptor, kD3D11InternalTextureStencilShadow, shadow))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D11StencilShadowCreate);
  }

  std::vector<uint8_t> values;
  // The view's layers and levels are copied again on every call, even when the shadow already
  // exists, so it follows later stencil writes.
  for (uint32_t layer = view->base_array_layer(); layer < view->base_array_layer() + view->array_layer_count(); ++layer) {
    for (uint32_t level = view->base_mip_level(); level < view->base_mip_level() + view->mip_level_count(); ++level) {
      const WGPUExtent3D size = LevelSize(*texture, level);
      // One byte per texel, resized for each level: a 256 x 128 texture at level 1 needs 128 x 64
      // = 8192 bytes. Widening before the multiplication avoids 32-bit overflow.
      values.assign(size_t{size.width} * size.height, 0);
      D3D11TextureReadRequest read;
      read.mip_level = level;
      read.origin = {0, 0, layer};
      read.aspect = kGpuAspectStencil;
      read.size = {size.width, size.height, 1};
      // Rows and images are tightly packed, so the offsets given to the callback index the buffer
      // directly.
      read.bytes_per_row = size.width;
      read.rows_per_image = size.height;
      // The buffer is captured by reference and reused by the next pass of the loop, so the
      // callback must have run before the read returns. The check stops a write past its end.
      read.callback = [&values](const uint8_t* data, uint64_t offset, uint64_t count) -> GpuErrorPtr {
        CHECK_LE(offset + count, values.size());
        std::memcpy(values.data() + offset, data, count);
        return nullptr;
      };
      if (GpuErrorPtr error = ReadD3D11Texture(texture, ctx, read))
        return GPU_PASS_ERROR(std::move(error), kCheckD3D11StencilShadowRead);
      if (GpuErrorPtr error = device.WriteInternalTexture(shadow.get(), level, layer, values.data(), size.width,
                                                          size.height, {size.width, size.height, 1}))
        return GPU_PASS_ERROR(std::move(error), kCheckD3D11StencilShadowWrite);
    }
  }

  // The shadow has the texture's level and layer counts, so the view's ranges carry over unchanged
  // and shader indices reach the same subresources.
  GpuTextureViewInfo info;
  info.format = WGPUTextureFormat_R8Uint;
  info.dimension = view->dimension();
  info.aspects = 0;
  info.base_mip_level = view->base_mip_level();
  info.mip_level_count = view->mip_level_count();
  info.base_array_layer = view->base_array_layer();
  info.array_layer_count = view->array_layer_count();
  auto shadow_view = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(shadow.get(), info, kD3D11StencilShadowViewLabel));
  if (GpuErrorPtr error = device.GetShaderResourceView(shadow_view.get(), out))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11StencilShadowView);
  return nullptr;
}

}  // namespace webgpu
