// Command buffers on Direct3D 11: its immediate context needs no platform command list, so a
// submitted command buffer's recorded stream is replayed directly on the device context. Before
// each pass the textures and buffers it uses are synchronised and lazily initialised; buffer and
// texture copies between the two kinds go through mapped memory.
#ifndef BRONTILE_WEBGPU_D3D11_D3D11_COMMAND_REPLAY_H_
#define BRONTILE_WEBGPU_D3D11_D3D11_COMMAND_REPLAY_H_

#include <array>
#include <cstdint>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/commands.h"
#include "webgpu/d3d11/d3d11_bind_groups.h"
#include "webgpu/d3d11/d3d11_device_context.h"

namespace webgpu {

GpuErrorPtr ExecuteD3D11CommandBuffer(GpuCommandBuffer& buffer, D3D11CommandRecordingContext& ctx);
// Initialises what the pass reads before it runs: every texture subresource whose usage is more
// than render attachment (the pass's load defines those), and every buffer.
GpuErrorPtr PrepareD3D11PassResources(const GpuSyncScopeUsage& usage, D3D11CommandRecordingContext& ctx);
// Read from the command after BeginComputePass to EndComputePass.
GpuErrorPtr ExecuteD3D11ComputePass(GpuCommandStream& stream, D3D11CommandRecordingContext& ctx);
// Read from the command after BeginRenderPass to EndRenderPass.
GpuErrorPtr ExecuteD3D11RenderPass(GpuCommandStream& stream, D3D11CommandRecordingContext& ctx,
                                   const BeginRenderPassCmd& begin);
// Push (21), pop (20) and insert (18) of debug groups and markers, read from the stream.
void ExecuteD3D11DebugMarker(D3D11CommandRecordingContext& ctx, GpuCommandStream& stream, uint32_t id);
// The buffer write of a write record, `offset` bytes past the record's own.
GpuErrorPtr WriteD3D11BufferFromStream(D3D11CommandRecordingContext& ctx, const WriteBufferCmd& record,
                                       uint64_t offset, const uint8_t* data, uint64_t size);

// An attachment loaded before anything initialised it is cleared to zero instead; afterwards what
// the pass stores (and every resolve target) is initialised, a discarded attachment is not.
void PrepareD3D11RenderPassAttachments(BeginRenderPassCmd& begin);

// What a render pass keeps across its commands and bundles.
struct D3D11RenderPassState {
  explicit D3D11RenderPassState(D3D11CommandRecordingContext* ctx) : ctx(ctx), bind_groups(ctx, true) {}
  D3D11CommandRecordingContext* ctx;
  D3D11BindGroupTracker bind_groups;
  GpuRenderPipeline* pipeline = nullptr;
  std::array<float, 4> blend_constant{0, 0, 0, 0};
  uint32_t stencil_reference = 0;
  // Bound at the next draw, with the strides of the pipeline then set.
  struct VertexBuffer {
    D3D11Buffer* buffer = nullptr;
    uint64_t offset = 0;
  };
  std::array<VertexBuffer, kD3D11VertexBufferSlotCount> vertex_buffers{};
  bool vertex_buffers_dirty = false;
};
// The commands render passes and bundles share: pipelines, bind groups, vertex and index
// buffers, draws and debug markers.
GpuErrorPtr ExecuteD3D11RenderCommand(D3D11RenderPassState& state, GpuCommandStream& stream, uint32_t id);

// Text after "Unimplemented: " (28 characters).
inline constexpr char kD3D11UnimplementedCommandText[] = "this command on Direct3D 11.";
static_assert(sizeof(kD3D11UnimplementedCommandText) - 1 == 28);

enum D3D11ReplayCheck : int32_t {
  kCheckD3D11ReplayUnknown = 7380,
  kCheckD3D11ReplayUnimplemented = 7381,
  kCheckD3D11ReplayCommand = 7382,
  kCheckD3D11ReplayComputePass = 7383,
  kCheckD3D11ReplayRenderPass = 7384,
  kCheckD3D11PrepareTexture = 7385,
  kCheckD3D11PrepareBuffer = 7386,
  kCheckD3D11PassAttachmentView = 7387,
  kCheckD3D11PassCommand = 7388,
  kCheckD3D11PassBundle = 7389,
  kCheckD3D11Dispatch = 7390,
  kCheckD3D11Draw = 7391,
  kCheckD3D11WriteBuffer = 7392,
  kCheckD3D11CopyBufferToTexture = 7393,
  kCheckD3D11CopyTextureToBuffer = 7394,
  kCheckD3D11CopyTextures = 7395,
  kCheckD3D11PassSync = 7396,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D11_D3D11_COMMAND_REPLAY_H_
