// Operations the core carries out with its own passes where a back end cannot do them directly:
// clearing colour attachments by drawing their clear values, writing a stencil aspect from bytes,
// copying a depth aspect, and copying texture data into a buffer with a compute pass. Each builds
// its pipeline once per format (kept in the device's internal objects), records into the caller's
// encoder and passes every error up.
#ifndef BRONTILE_WEBGPU_CORE_INTERNAL_OPERATIONS_H_
#define BRONTILE_WEBGPU_CORE_INTERNAL_OPERATIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/internal_bind_groups.h"
#include "webgpu/core/internal_objects.h"

namespace webgpu {

enum GpuInternalOperationCheck : int32_t {
  kCheckClearModule = 3801,
  kCheckClearPipeline = 3802,
  kCheckClearGetPipeline = 3803,
  kCheckClearLayout = 3804,
  kCheckClearBuffer = 3805,
  kCheckClearBindGroup = 3806,
  kCheckStencilPipelines = 3811,
  kCheckStencilSource = 3812,
  kCheckStencilBindGroup = 3813,
  kCheckStencilPass = 3814,
  kCheckDepthCopyModule = 3821,
  kCheckDepthCopyPipeline = 3822,
  kCheckDepthCopyLayout = 3823,
  kCheckDepthCopySourceView = 3824,
  kCheckDepthCopyBindGroup = 3825,
  kCheckToBufferFormat = 3831,
  kCheckToBufferModule = 3832,
  kCheckToBufferLayout = 3833,
  kCheckToBufferPipelineLayout = 3834,
  kCheckToBufferPipeline = 3835,
  kCheckToBufferParams = 3836,
  kCheckToBufferBindGroup = 3837,
  kCheckEntriesBindGroup = 3841,
  kCheckResolveLoadModule = 3851,
  kCheckResolveLoadLayout = 3852,
  kCheckResolveLoadPipeline = 3853,
  kCheckResolveLoadBindGroup = 3854,
};

// One entry of CreateBindGroupFromEntries: a buffer range, a sampler or a texture view.
struct BindGroupEntryInit {
  uint32_t binding = 0;
  GpuBuffer* buffer = nullptr;
  uint64_t offset = 0;
  uint64_t size = WGPU_WHOLE_SIZE;
  GpuSampler* sampler = nullptr;
  GpuTextureView* texture_view = nullptr;
};
GpuErrorPtr CreateBindGroupFromEntries(GpuDevice* device, GpuRef<GpuBindGroup>& out, GpuBindGroupLayout* layout,
                                       const std::vector<BindGroupEntryInit>& entries, bool allow_internal);

// ---- Clearing with a draw

// Under toggle 39 every cleared colour attachment; under toggle 42 a cleared 32-bit integer
// attachment whose clear value a float cannot hold exactly.
bool AttachmentNeedsClearWithDraw(const GpuDevice& device, const WGPURenderPassColorAttachment& attachment);
bool DescriptorNeedsClearWithDraw(const GpuDevice& device, const WGPURenderPassDescriptor& descriptor);
// Integer clear values clamped to the component's range; float values as given.
WGPUColor AdjustClearValue(const GpuFormatRecord& format, const WGPUColor& value);

// The key also names the pass's depth-stencil format and sample count: the pipeline must match the
// pass's attachments.
ClearWithDrawKey MakeClearWithDrawKey(const GpuDevice& device, const WGPURenderPassDescriptor& descriptor);
// The fragment program of a key.
std::string ClearWithDrawWgsl(const GpuDevice& device, const ClearWithDrawKey& key);
// 16 bytes per selected attachment in index order: f32 rounded, i32 and u32 truncated toward zero.
std::vector<uint8_t> ClearWithDrawUniforms(const GpuDevice& device, const WGPURenderPassDescriptor& descriptor,
                                           const ClearWithDrawKey& key);
GpuErrorPtr ApplyClearWithDraw(GpuDevice* device, GpuRenderPassEncoder& pass, const WGPURenderPassDescriptor& descriptor);

// ---- Loading resolve targets into implicit multisampled attachments

// A pass at an implicit sample count renders into multisampled textures of its own and resolves
// them into the application's views; a colour attachment whose load op is load must first have its
// view's contents drawn into every sample of the multisampled texture. The key's mask holds those
// attachments; its formats, depth-stencil format and sample count are the pass's.
ResolveLoadKey MakeResolveLoadKey(const WGPURenderPassDescriptor& descriptor, uint32_t sample_count);
// The program of a key: one texture per loaded attachment at binding i, read at the fragment's texel.
std::string ResolveLoadWgsl(const GpuDevice& device, const ResolveLoadKey& key);
// True when the first colour attachment loads its contents (a pass at an implicit sample count has
// only that one).
bool DescriptorNeedsResolveLoad(const WGPURenderPassDescriptor& descriptor);
// Records, into the just-begun pass: the bind group of the application's views, the pipeline of the
// key and one full-screen draw; then the pass's draw state is reset.
GpuErrorPtr LoadResolveTargetsIntoImplicitAttachments(GpuDevice* device, GpuRenderPassEncoder& pass,
                                                      const WGPURenderPassDescriptor& descriptor,
                                                      uint32_t sample_count);

// ---- Stencil and depth by draws

struct InternalTextureCopy {
  GpuTexture* texture = nullptr;
  uint32_t mip_level = 0;
  WGPUOrigin3D origin{0, 0, 0};
};

extern const char kStencilWriteWgsl[];
extern const char kDepthCopyWgsl[];

// Writes the stencil aspect of each layer from `data` (one byte per texel, rows of the copy width,
// layer after layer): a clear draw, then one draw per bit.
GpuErrorPtr WriteStencilByDraws(GpuDevice* device, GpuCommandEncoder& encoder, const uint8_t* data, size_t size,
                                const InternalTextureCopy& destination, const WGPUExtent3D& copy_size);
GpuErrorPtr CopyDepthByDraws(GpuDevice* device, GpuCommandEncoder& encoder, const InternalTextureCopy& source,
                             const InternalTextureCopy& destination, const WGPUExtent3D& copy_size);

// ---- Texture to buffer by compute

struct InternalBufferCopy {
  GpuBuffer* buffer = nullptr;
  uint64_t offset = 0;
  uint32_t bytes_per_row = 0;
  uint32_t rows_per_image = 0;
};

// The view dimension of the pipeline key: 3d for 3D textures, 2d-array for 2D textures of two or
// more layers, else 2d or 1d.
WGPUTextureViewDimension TextureToBufferViewDimension(const GpuTexture& texture);
// The program of a format; an Internal error for a format the compute copy does not handle.
GpuErrorPtr TextureToBufferWgsl(const GpuFormatRecord& format, uint8_t aspect, WGPUTextureViewDimension dimension,
                                std::string& out);
WGPUExtent3D TextureToBufferWorkgroups(const GpuTexture& texture, uint8_t aspect, const WGPUExtent3D& copy_size);
GpuErrorPtr CreateInternalComputePipeline(GpuDevice* device, const GpuFormatRecord& format, uint8_t aspect,
                                          WGPUTextureViewDimension dimension, GpuRef<GpuComputePipeline>& out);
GpuErrorPtr CopyTextureToBufferByCompute(GpuDevice* device, GpuCommandEncoder& encoder,
                                         const InternalTextureCopy& source, uint8_t aspect,
                                         const InternalBufferCopy& destination, const WGPUExtent3D& copy_size);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_INTERNAL_OPERATIONS_H_
