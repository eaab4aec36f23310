// Texture paths of the Direct3D 11 back end: texture-to-texture copies that keep both textures'
// lazy initialisation right, CPU read-back of a texture region through a staging texture (depth
// and stencil split on the way), and the stencil shadow: an 8-bit copy of a depth-stencil
// texture's stencil values that shaders sample in place of the stencil aspect.
#ifndef BRONTILE_WEBGPU_D3D11_D3D11_COPIES_H_
#define BRONTILE_WEBGPU_D3D11_D3D11_COPIES_H_

#include <cstdint>

#include "webgpu/core/commands.h"
#include "webgpu/d3d11/d3d11_backend.h"
#include "webgpu/d3d11/d3d11_device_context.h"

namespace webgpu {

// The subresources a copy touches: its aspects and mip level, and the copied layers (a 3-D
// texture's one layer).
GpuSubresourceRange D3D11CopySubresourceRange(const TextureCopyRecord& copy, const WGPUExtent3D& size);
// True when the copy writes every texel of the subresources it touches.
bool D3D11CopyCoversWholeSubresources(const TextureCopyRecord& copy, const WGPUExtent3D& size);
// The bytes of a buffer that a buffer-texture copy reads or writes, for one aspect's blocks.
GpuErrorPtr ComputeD3D11RequiredBytesInCopy(const GpuAspectInfo& block, const WGPUExtent3D& size,
                                            uint32_t bytes_per_row, uint32_t rows_per_image, uint64_t& out);

// Copies between two textures of the same dimension.
GpuErrorPtr CopyD3D11TextureToTexture(D3D11CommandRecordingContext& ctx, const CopyTextureToTextureCmd& copy);

// A region of one mip level and aspect, delivered to `callback` in the caller's layout.
struct D3D11TextureReadRequest {
  uint32_t mip_level = 0;
  WGPUOrigin3D origin{0, 0, 0};
  uint8_t aspect = kGpuAspectColor;
  WGPUExtent3D size{0, 0, 0};
  uint32_t bytes_per_row = 0;
  uint32_t rows_per_image = 0;
  D3D11ReadCallback callback;
};
// Through a staging texture of the region's size, released on every path.
GpuErrorPtr ReadD3D11Texture(GpuTexture* texture, D3D11CommandRecordingContext& ctx,
                             const D3D11TextureReadRequest& request);
// The mapping step: the staging texture holds the region at origin 0.
GpuErrorPtr ReadD3D11StagingTexture(GpuTexture* staging, D3D11CommandRecordingContext& ctx,
                                    const D3D11TextureReadRequest& request);

// The shader-resource view of the stencil shadow of `texture` over the view's levels and layers,
// refreshed from the texture's stencil values first.
GpuErrorPtr GetD3D11StencilShaderResourceView(GpuTexture* texture, D3D11CommandRecordingContext& ctx,
                                              GpuTextureView* view, D3DRef<D3D11ShaderResourceView>& out);

inline constexpr char kD3D11StencilShadowLabel[] = "D3D11 stencil texture";
static_assert(sizeof(kD3D11StencilShadowLabel) - 1 == 21);
inline constexpr char kD3D11StencilShadowViewLabel[] = "D3D11 stencil view";
inline constexpr char kD3D11ReadStagingLabel[] = "D3D11 read-back staging";
// The extra value of the device's internal texture creation: a staging texture, a stencil shadow.
inline constexpr uint32_t kD3D11InternalTextureStaging = 1;
inline constexpr uint32_t kD3D11InternalTextureStencilShadow = 2;
inline constexpr char kD3D11CopySizeOverflow[] = "Required size for texture data layout overflows uint64_t.";

enum D3D11CopyCheck : int32_t {
  kCheckD3D11CopySource = 7360,
  kCheckD3D11CopyDestination = 7361,
  kCheckD3D11CopyRegion = 7362,
  kCheckD3D11ReadInitialize = 7363,
  kCheckD3D11ReadStagingCreate = 7364,
  kCheckD3D11ReadCopy = 7365,
  kCheckD3D11StencilShadowCreate = 7366,
  kCheckD3D11StencilShadowRead = 7367,
  kCheckD3D11StencilShadowWrite = 7368,
  kCheckD3D11StencilShadowView = 7369,
  kCheckD3D11CopySizeOverflow = 7370,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D11_D3D11_COPIES_H_
