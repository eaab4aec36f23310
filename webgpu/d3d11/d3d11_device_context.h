// What the Direct3D 11 back end's command replay, bind groups and copies run on: the Direct3D
// objects as counted handles, a device-context-shaped interface (the calls of ID3D11DeviceContext1
// and ID3DUserDefinedAnnotation this back end makes), the recording context that owns them during
// a submission, and the back end's per-object services (buffer and texture storage, views,
// pipelines, queries) that the replay hands its work to.
#ifndef BRONTILE_WEBGPU_D3D11_D3D11_DEVICE_CONTEXT_H_
#define BRONTILE_WEBGPU_D3D11_D3D11_DEVICE_CONTEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "webgpu/core/binding_resources.h"
#include "webgpu/core/commands.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/texture.h"
#include "webgpu/d3d/d3d_shared.h"
#include "webgpu/d3d11/d3d11_backend.h"

namespace webgpu {

// ---- Direct3D objects

// A Direct3D object this back end holds a reference to; the name is what logs and messages show.
class D3D11Object : public D3DUnknown {
 public:
  explicit D3D11Object(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};
// ID3D11Resource: a buffer or a texture.
class D3D11Resource : public D3D11Object {
 public:
  using D3D11Object::D3D11Object;
};
class D3D11Buffer : public D3D11Resource {
 public:
  using D3D11Resource::D3D11Resource;
};
class D3D11ShaderResourceView : public D3D11Object {
 public:
  using D3D11Object::D3D11Object;
};
class D3D11UnorderedAccessView : public D3D11Object {
 public:
  using D3D11Object::D3D11Object;
};
class D3D11RenderTargetView : public D3D11Object {
 public:
  using D3D11Object::D3D11Object;
};
class D3D11DepthStencilView : public D3D11Object {
 public:
  using D3D11Object::D3D11Object;
};
class D3D11SamplerState : public D3D11Object {
 public:
  using D3D11Object::D3D11Object;
};

// ---- The device context

inline constexpr uint32_t kD3D11MapRead = 1;  // D3D11_MAP_READ
// D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL: the render targets stay as they are.
inline constexpr uint32_t kD3D11KeepRenderTargetsAndDepthStencil = 0xFFFFFFFF;
inline constexpr uint32_t kDxgiFormatR32Uint = 42;
inline constexpr uint32_t kDxgiFormatR16Uint = 57;
inline constexpr uint32_t kD3D11VertexBufferSlotCount = 8;

struct D3D11MappedSubresource {
  uint8_t* data = nullptr;
  uint32_t row_pitch = 0;
  uint32_t depth_pitch = 0;
};

// D3D11_BOX: [left, right) x [top, bottom) x [front, back).
struct D3D11Box {
  uint32_t left, top, front, right, bottom, back;
  bool operator==(const D3D11Box&) const = default;
};

// The calls of ID3D11DeviceContext1 the back end makes, with the platform's argument order.
class D3D11DeviceContext {
 public:
  virtual ~D3D11DeviceContext() = default;

  virtual void VSSetConstantBuffers1(uint32_t slot, uint32_t count, D3D11Buffer* const* buffers,
                                     const uint32_t* first_constant, const uint32_t* num_constants) = 0;
  virtual void PSSetConstantBuffers1(uint32_t slot, uint32_t count, D3D11Buffer* const* buffers,
                                     const uint32_t* first_constant, const uint32_t* num_constants) = 0;
  virtual void CSSetConstantBuffers1(uint32_t slot, uint32_t count, D3D11Buffer* const* buffers,
                                     const uint32_t* first_constant, const uint32_t* num_constants) = 0;
  virtual void VSSetShaderResources(uint32_t slot, uint32_t count, D3D11ShaderResourceView* const* views) = 0;
  virtual void PSSetShaderResources(uint32_t slot, uint32_t count, D3D11ShaderResourceView* const* views) = 0;
  virtual void CSSetShaderResources(uint32_t slot, uint32_t count, D3D11ShaderResourceView* const* views) = 0;
  virtual void VSSetSamplers(uint32_t slot, uint32_t count, D3D11SamplerState* const* samplers) = 0;
  virtual void PSSetSamplers(uint32_t slot, uint32_t count, D3D11SamplerState* const* samplers) = 0;
  virtual void CSSetSamplers(uint32_t slot, uint32_t count, D3D11SamplerState* const* samplers) = 0;
  virtual void CSSetUnorderedAccessViews(uint32_t slot, uint32_t count, D3D11UnorderedAccessView* const* views,
                                         const uint32_t* initial_counts) = 0;

  virtual void OMSetRenderTargets(uint32_t count, D3D11RenderTargetView* const* views,
                                  D3D11DepthStencilView* depth_stencil) = 0;
  virtual void OMSetRenderTargetsAndUnorderedAccessViews(uint32_t render_target_count,
                                                         D3D11RenderTargetView* const* views,
                                                         D3D11DepthStencilView* depth_stencil, uint32_t uav_start_slot,
                                                         uint32_t uav_count, D3D11UnorderedAccessView* const* uavs,
                                                         const uint32_t* initial_counts) = 0;
  virtual void ClearRenderTargetView(D3D11RenderTargetView* view, const float color[4]) = 0;
  virtual void ClearDepthStencilView(D3D11DepthStencilView* view, uint32_t flags, float depth, uint8_t stencil) = 0;
  virtual void RSSetViewports(uint32_t count, const D3D11Viewport* viewports) = 0;
  virtual void RSSetScissorRects(uint32_t count, const D3D11Rect* rects) = 0;
  virtual void IASetVertexBuffers(uint32_t slot, uint32_t count, D3D11Buffer* const* buffers, const uint32_t* strides,
                                  const uint32_t* offsets) = 0;
  virtual void IASetIndexBuffer(D3D11Buffer* buffer, uint32_t dxgi_format, uint32_t offset) = 0;
  virtual void ResolveSubresource(D3D11Resource* destination, uint32_t destination_subresource, D3D11Resource* source,
                                  uint32_t source_subresource, uint32_t dxgi_format) = 0;

  virtual void DrawInstanced(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                             uint32_t first_instance) = 0;
  virtual void DrawIndexedInstanced(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                                    int32_t base_vertex, uint32_t first_instance) = 0;
  virtual void DrawInstancedIndirect(D3D11Buffer* buffer, uint32_t offset) = 0;
  virtual void DrawIndexedInstancedIndirect(D3D11Buffer* buffer, uint32_t offset) = 0;
  virtual void Dispatch(uint32_t x, uint32_t y, uint32_t z) = 0;
  virtual void DispatchIndirect(D3D11Buffer* buffer, uint32_t offset) = 0;

  virtual void CopySubresourceRegion(D3D11Resource* destination, uint32_t destination_subresource, uint32_t x,
                                     uint32_t y, uint32_t z, D3D11Resource* source, uint32_t source_subresource,
                                     const D3D11Box* box) = 0;
  virtual HResult Map(D3D11Resource* resource, uint32_t subresource, uint32_t map_type, uint32_t flags,
                      D3D11MappedSubresource* mapped) = 0;
  virtual void Unmap(D3D11Resource* resource, uint32_t subresource) = 0;
};

// ID3DUserDefinedAnnotation: the debug groups and markers of tools that capture the context.
class D3D11UserDefinedAnnotation {
 public:
  virtual ~D3D11UserDefinedAnnotation() = default;
  virtual int32_t BeginEvent(std::u16string_view name) = 0;
  virtual int32_t EndEvent() = 0;
  virtual void SetMarker(std::u16string_view name) = 0;
};

class D3D11BackendServices;

// The device's command recording context, held for the length of a submission: the immediate
// context, its annotation interface, the device's services and its internal constant buffer (the
// workgroup counts of dispatches whose shader reads them).
struct D3D11CommandRecordingContext {
  D3D11DeviceContext* context = nullptr;
  D3D11UserDefinedAnnotation* annotation = nullptr;
  D3D11BackendServices* device = nullptr;
  GpuBuffer* internal_constant_buffer = nullptr;
};

// ---- The back end's object services

// What a pipeline layout assigned: per group, binding index -> register, and how many unordered
// access slots its render pipelines have.
struct D3D11LayoutRegisters {
  std::array<std::vector<uint32_t>, kGpuMaxBindGroups> registers;
  uint32_t unordered_access_slot_count = 0;
};

// The Direct3D 11 parts of the core's objects: each call works on the back end's storage of the
// object it is given. Calls that can fail return a GpuErrorRecord.
class D3D11BackendServices {
 public:
  virtual ~D3D11BackendServices() = default;

  // Buffers.
  virtual D3D11Buffer* BufferResource(GpuBuffer* buffer) = 0;
  virtual GpuErrorPtr EnsureBufferInitialized(GpuBuffer* buffer, D3D11CommandRecordingContext& ctx) = 0;
  virtual GpuErrorPtr EnsureBufferInitializedAsCopyDestination(GpuBuffer* buffer, D3D11CommandRecordingContext& ctx,
                                                               const CopyTextureToBufferCmd& copy) = 0;
  virtual GpuErrorPtr WriteBuffer(GpuBuffer* buffer, D3D11CommandRecordingContext& ctx, uint64_t offset,
                                  const uint8_t* data, uint64_t size) = 0;
  virtual GpuErrorPtr CopyBuffer(D3D11CommandRecordingContext& ctx, GpuBuffer* source, uint64_t source_offset,
                                 uint64_t size, GpuBuffer* destination, uint64_t destination_offset) = 0;
  virtual GpuErrorPtr ClearBuffer(GpuBuffer* buffer, D3D11CommandRecordingContext& ctx, uint8_t value,
                                  uint64_t offset, uint64_t size) = 0;
  // The buffer was used by the submission being recorded.
  virtual void UpdateBufferLastUsage(GpuBuffer* buffer) = 0;
  virtual GpuErrorPtr MapBuffer(GpuBuffer* buffer, D3D11CommandRecordingContext& ctx, uint8_t** data) = 0;
  virtual void UnmapBuffer(GpuBuffer* buffer, D3D11CommandRecordingContext& ctx) = 0;
  virtual GpuErrorPtr CreateBuffer(uint32_t usage, uint64_t size, GpuRef<GpuBuffer>& out) = 0;
  // The buffer's constant-buffer copy, brought up to date for use as a uniform buffer.
  virtual GpuErrorPtr PrepareConstantBuffer(GpuBuffer* buffer, D3D11CommandRecordingContext& ctx,
                                            D3D11Buffer** constant_buffer) = 0;
  virtual GpuErrorPtr CreateBufferShaderResourceView(GpuBuffer* buffer, uint64_t offset, uint64_t size,
                                                     D3DRef<D3D11ShaderResourceView>& out) = 0;
  virtual GpuErrorPtr CreateBufferUnorderedAccessView(GpuBuffer* buffer, uint64_t offset, uint64_t size,
                                                      D3DRef<D3D11UnorderedAccessView>& out) = 0;
  // Follows every creation of an unordered-access view of the buffer (shaders may write it).
  virtual void OnBufferUnorderedAccessViewCreated(GpuBuffer* buffer) = 0;

  // Textures and views.
  virtual D3D11Resource* TextureResource(GpuTexture* texture) = 0;
  virtual uint32_t DxgiFormat(WGPUTextureFormat format) = 0;
  virtual GpuErrorPtr EnsureTextureInitialized(GpuTexture* texture, D3D11CommandRecordingContext& ctx,
                                               const GpuSubresourceRange& range) = 0;
  // Shared and imported textures wait for their other users before this submission uses them.
  virtual GpuErrorPtr SynchronizeTextureForUse(GpuTexture* texture, D3D11CommandRecordingContext& ctx) = 0;
  virtual GpuErrorPtr WriteTexture(GpuTexture* texture, D3D11CommandRecordingContext& ctx,
                                   const GpuSubresourceRange& range, const WGPUOrigin3D& origin,
                                   const WGPUExtent3D& size, const uint8_t* data, uint32_t bytes_per_row,
                                   uint32_t rows_per_image) = 0;
  virtual GpuErrorPtr CreateInternalTexture(const WGPUTextureDescriptor& descriptor, uint32_t extra,
                                            GpuRef<GpuTexture>& out) = 0;
  virtual GpuErrorPtr WriteInternalTexture(GpuTexture* texture, uint32_t mip_level, uint32_t layer,
                                           const uint8_t* data, uint32_t bytes_per_row, uint32_t rows_per_image,
                                           const WGPUExtent3D& size) = 0;
  // The stencil shadow slot of a depth-stencil texture (empty until first made).
  virtual GpuRef<GpuTexture>& StencilShadow(GpuTexture* texture) = 0;
  virtual GpuErrorPtr GetRenderTargetView(GpuTextureView* view, D3DRef<D3D11RenderTargetView>& out) = 0;
  virtual GpuErrorPtr GetDepthStencilView(GpuTextureView* view, bool depth_read_only, bool stencil_read_only,
                                          D3DRef<D3D11DepthStencilView>& out) = 0;
  virtual GpuErrorPtr GetShaderResourceView(GpuTextureView* view, D3DRef<D3D11ShaderResourceView>& out) = 0;
  virtual GpuErrorPtr GetUnorderedAccessView(GpuTextureView* view, D3DRef<D3D11UnorderedAccessView>& out) = 0;

  // Samplers, queries, pipelines.
  virtual D3D11SamplerState* SamplerState(GpuSampler* sampler) = 0;
  virtual GpuErrorPtr BeginOcclusionQuery(GpuQuerySet* query_set, uint32_t index,
                                          D3D11CommandRecordingContext& ctx) = 0;
  virtual GpuErrorPtr EndOcclusionQuery(GpuQuerySet* query_set, uint32_t index,
                                        D3D11CommandRecordingContext& ctx) = 0;
  virtual GpuErrorPtr ResolveQuerySet(GpuQuerySet* query_set, uint32_t first_query, uint32_t query_count,
                                      GpuBuffer* destination, uint64_t destination_offset,
                                      D3D11CommandRecordingContext& ctx) = 0;
  virtual const D3D11LayoutRegisters& LayoutRegisters(GpuPipelineLayout* layout) = 0;
  // Sets the compute shader.
  virtual void ApplyComputePipeline(GpuComputePipeline* pipeline, D3D11CommandRecordingContext& ctx) = 0;
  // Whether the compute shader reads num_workgroups from the internal constant buffer.
  virtual bool ReadsWorkgroupCount(GpuComputePipeline* pipeline) = 0;
  // Sets the shaders, input layout and states, the blend state with the pass's blend constant and
  // the depth-stencil state with its stencil reference.
  virtual void ApplyRenderPipeline(GpuRenderPipeline* pipeline, D3D11CommandRecordingContext& ctx,
                                   const std::array<float, 4>& blend_constant, uint32_t stencil_reference) = 0;
  // The set pipeline's states again, after the pass changed the value they are set with.
  virtual void ApplyBlendState(GpuRenderPipeline* pipeline, D3D11CommandRecordingContext& ctx,
                               const std::array<float, 4>& blend_constant) = 0;
  virtual void ApplyDepthStencilState(GpuRenderPipeline* pipeline, D3D11CommandRecordingContext& ctx,
                                      uint32_t stencil_reference) = 0;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D11_D3D11_DEVICE_CONTEXT_H_
