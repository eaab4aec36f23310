/*
 * Replays a recorded command buffer on a Direct3D 11 context. ExecuteD3D11CommandBuffer reads
 * command ids in order, carries out copies, clears and writes, and hands the same stream to
 * ExecuteD3D11ComputePass or ExecuteD3D11RenderPass, which read on through their end command.
 * Before a pass runs, its textures are synchronized and the resources in its usage lists
 * initialized. An id has to be followed by a read of its record and of any trailing data, or the
 * next id is taken from the wrong place. A null GpuErrorPtr means success; another result ends the
 * replay and is passed up.
 */
#include "webgpu/d3d11/d3d11_command_replay.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "webgpu/core/device.h"
#include "webgpu/d3d11/d3d11_copies.h"

namespace webgpu {
namespace {

// Reports the command as an error value rather than stopping the process, so the callers end the
// replay and pass it on.
GpuErrorPtr Unimplemented() {
  return GPU_ERROR(GpuErrorKind::Internal, std::string(kUnimplementedPrefix) + kD3D11UnimplementedCommandText,
                   kCheckD3D11ReplayUnimplemented);
}

GpuErrorPtr UnknownCommand(uint32_t id) {
  // The format's size already includes the terminator, and a 32-bit id needs at most 10 decimal
  // digits, so 16 extra bytes are enough. snprintf would cut the text off rather than write past
  // the end.
  char text[sizeof(kD3D11UnknownCommandFormat) + 16];
  std::snprintf(text, sizeof text, kD3D11UnknownCommandFormat, id);
  return GPU_ERROR(GpuErrorKind::Internal, text, kCheckD3D11ReplayUnknown);
}

// One zero extent is enough for an empty copy: 16 x 16 x 0 has no texels. Callers test this after
// reading the record, so the stream has already moved on.
bool IsZeroSize(const WGPUExtent3D& size) {
  return size.width == 0 || size.height == 0 || size.depthOrArrayLayers == 0;
}

// Direct3D 11 takes the byte offsets of vertex, index and indirect buffers as 32-bit values, while
// the commands hold 64-bit ones.
uint32_t ContextOffset(uint64_t offset) { return static_cast<uint32_t>(offset); }

// The length comes from the record, so no terminator is needed. The view points into the given
// data and must not outlive it; null data gives an empty view.
std::string_view Label(const uint8_t* data, uint32_t length) {
  return data ? std::string_view(reinterpret_cast<const char*>(data), length) : std::string_view();
}

// Runs `step` with the mapped pointer; the mapping ends on every path.
template <typename Step>
GpuErrorPtr WithMappedBuffer(D3D11CommandRecordingContext& ctx, GpuBuffer* buffer, Step step) {
  uint8_t* mapped = nullptr;
  // When mapping fails there is nothing to unmap, so this is the one exit that skips UnmapBuffer.
  if (GpuErrorPtr error = ctx.device->MapBuffer(buffer, ctx, &mapped)) return error;
  GpuErrorPtr error = step(mapped);
  // The usage is recorded only if the step succeeded, and before the mapping ends. The step must
  // not keep the mapped pointer, which is no longer valid after the unmap.
  if (!error) ctx.device->UpdateBufferLastUsage(buffer);
  ctx.device->UnmapBuffer(buffer, ctx);
  return error;
}

// Uploads from CPU memory: the source, or a staging copy of it, is mapped and its bytes are passed
// to WriteTexture. The caller has already ruled out empty copies.
GpuErrorPtr CopyBufferToTexture(D3D11CommandRecordingContext& ctx, const CopyBufferToTextureCmd& cmd) {
  D3D11BackendServices& device = *ctx.device;
  GpuBuffer* source = cmd.source.buffer.get();
  uint64_t source_offset = cmd.source.offset;
  GpuTexture* texture = cmd.destination.texture.get();
  // Only mappable buffers have CPU memory: any other is copied into a staging buffer first.
  GpuRef<GpuBuffer> staging;
  if (!(source->usage() & (WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite))) {
    const GpuAspectInfo& block = texture->format().GetAspectInfo(cmd.destination.aspects);
    uint64_t bytes = 0;
    // The size is computed with the source's own row and image pitch. The staging buffer therefore
    // keeps the source's layout, and the write below can use the same bytes_per_row and
    // rows_per_image in both cases.
    if (GpuErrorPtr error = ComputeD3D11RequiredBytesInCopy(block, cmd.copy_size, cmd.source.bytes_per_row,
                                                            cmd.source.rows_per_image, bytes))
      return error;
    if (GpuErrorPtr error = device.CreateBuffer(WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, bytes, staging))
      return error;
    if (GpuErrorPtr error = device.CopyBuffer(ctx, source, source_offset, bytes, staging.get(), 0)) return error;
    // From here on the staging buffer stands in for the source. The needed bytes were copied to
    // its start, so an offset of 1024 in the original becomes 0. The `staging` reference is
    // declared at function level so that the buffer outlives the mapped write.
    source = staging.get();
    source_offset = 0;
  }
  return WithMappedBuffer(ctx, source, [&](uint8_t* mapped) -> GpuErrorPtr {
    // `source` is the buffer that is mapped here, which may be the staging one.
    if (GpuErrorPtr error = device.EnsureBufferInitialized(source, ctx)) return error;
    if (GpuErrorPtr error = device.SynchronizeTextureForUse(texture, ctx)) return error;
    const GpuSubresourceRange range = D3D11CopySubresourceRange(cmd.destination, cmd.copy_size);
    return device.WriteTexture(texture, ctx, range, cmd.destination.origin, cmd.copy_size, mapped + source_offset,
                               cmd.source.bytes_per_row, cmd.source.rows_per_image);
  });
}

// Prepares the texture first, then maps the destination and has ReadD3D11Texture deliver the
// texels through a callback that copies them into the mapping.
GpuErrorPtr CopyTextureToBuffer(D3D11CommandRecordingContext& ctx, const CopyTextureToBufferCmd& cmd) {
  D3D11BackendServices& device = *ctx.device;
  GpuTexture* texture = cmd.source.texture.get();
  GpuBuffer* destination = cmd.destination.buffer.get();
  const GpuSubresourceRange range = D3D11CopySubresourceRange(cmd.source, cmd.copy_size);
  if (GpuErrorPtr error = device.SynchronizeTextureForUse(texture, ctx)) return error;
  // The texture must have defined contents before it is read, so the initialization covers exactly
  // the subresources of this copy.
  if (GpuErrorPtr error = device.EnsureTextureInitialized(texture, ctx, range)) return error;
  return WithMappedBuffer(ctx, destination, [&](uint8_t* mapped) -> GpuErrorPtr {
    // Has to come before the read: initializing the buffer afterwards could overwrite bytes just
    // copied.
    if (GpuErrorPtr error = device.EnsureBufferInitializedAsCopyDestination(destination, ctx, cmd)) return error;
    D3D11TextureReadRequest read;
    read.mip_level = cmd.source.mip_level;
    read.origin = cmd.source.origin;
    read.aspect = cmd.source.aspects;
    read.size = cmd.copy_size;
    read.bytes_per_row = cmd.destination.bytes_per_row;
    read.rows_per_image = cmd.destination.rows_per_image;
    // Callback offsets count from the start of the copy, not of the buffer. With a destination
    // offset of 256, a chunk at offset 512 goes to byte 768 of the mapping.
    uint8_t* base = mapped + cmd.destination.offset;
    // `base` is captured by value but points into the mapping, so the callback may be used only
    // until the step returns.
    read.callback = [base](const uint8_t* data, uint64_t offset, uint64_t size) -> GpuErrorPtr {
      std::memcpy(base + offset, data, size);
      return nullptr;
    };
    return ReadD3D11Texture(texture, ctx, read);
  });
}

// The texture and external-texture plane views a render pass uses.
GpuErrorPtr SynchronizeRenderPassTextures(D3D11CommandRecordingContext& ctx, const GpuRenderPassUsage& usage) {
  for (GpuTexture* texture : usage.scope.textures) {
    if (GpuErrorPtr error = ctx.device->SynchronizeTextureForUse(texture, ctx)) return error;
  }
  for (GpuExternalTexture* external : usage.scope.external_textures) {
    // Either plane may be null and is then skipped.
    for (GpuTextureView* plane : {external->plane0(), external->plane1()}) {
      if (!plane) continue;
      if (GpuErrorPtr error = ctx.device->SynchronizeTextureForUse(plane->texture(), ctx)) return error;
    }
  }
  return nullptr;
}

}  // namespace

// Settles load operations and initialization state before the pass starts. It edits the recorded
// command itself, and ExecuteD3D11RenderPass later decides from these edited fields what to clear.
void PrepareD3D11RenderPassAttachments(BeginRenderPassCmd& begin) {
  // An attachment is a single mip level of a single array layer, so both counts are 1.
  auto level_range = [](const GpuTextureView& view, uint8_t aspect) {
    return GpuSubresourceRange{aspect, view.base_array_layer(), 1, view.base_mip_level(), 1};
  };
  for (ColorAttachmentRecord& attachment : begin.color_attachments) {
    // Color attachments can have gaps; an entry without a view has nothing to track.
    if (!attachment.view) continue;
    GpuTextureView& view = *attachment.view;
    const GpuSubresourceRange range = level_range(view, kGpuAspectColor);
    // Loading contents that were never written would expose undefined texels, so the load becomes
    // a clear to zero. The test has to precede SetContentInitialized below, which replaces the
    // state it reads.
    if (attachment.load_op == WGPULoadOp_Load && !view.texture()->IsContentInitialized(range)) {
      attachment.load_op = WGPULoadOp_Clear;
      attachment.clear_color = {0, 0, 0, 0};
    }
    // The resolve at the end of the pass writes the target's whole subresource, so it needs no
    // clear and counts as initialized from now on.
    if (attachment.resolve_target) {
      GpuTextureView& target = *attachment.resolve_target;
      target.texture()->SetContentInitialized(level_range(target, kGpuAspectColor), true);
    }
    // A discarded attachment counts as uninitialized again. If one pass discards it and the next
    // one loads it, that load is turned into a clear to zero.
    view.texture()->SetContentInitialized(range, attachment.store_op != WGPUStoreOp_Discard);
  }
  DepthStencilAttachmentRecord& ds = begin.depth_stencil;
  if (!ds.view) return;
  GpuTextureView& view = *ds.view;
  const uint8_t aspects = view.format().aspects;
  // Depth and stencil are handled apart, since each has its own load and store operation: a pass
  // can keep depth and discard stencil. An aspect that the format lacks is skipped.
  if (aspects & kGpuAspectDepth) {
    const GpuSubresourceRange range = level_range(view, kGpuAspectDepth);
    if (ds.depth_load_op == WGPULoadOp_Load && !view.texture()->IsContentInitialized(range)) {
      ds.depth_load_op = WGPULoadOp_Clear;
      ds.depth_clear_value = 0;
    }
    view.texture()->SetContentInitialized(range, ds.depth_store_op != WGPUStoreOp_Discard);
  }
  if (aspects & kGpuAspectStencil) {
    const GpuSubresourceRange range = level_range(view, kGpuAspectStencil);
    // Same rule as for depth, but with the stencil aspect's own state and clear value.
    if (ds.stencil_load_op == WGPULoadOp_Load && !view.texture()->IsContentInitialized(range)) {
      ds.stencil_load_op = WGPULoadOp_Clear;
      ds.stencil_clear_value = 0;
    }
    view.texture()->SetContentInitialized(range, ds.stencil_store_op != WGPUStoreOp_Discard);
  }
}

// Runs the commands that stand outside passes and hands each pass to its own function, which reads
// from the same stream. The first error ends the replay; commands before it have already been
// issued.
GpuErrorPtr ExecuteD3D11CommandBuffer(GpuCommandBuffer& buffer, D3D11CommandRecordingContext& ctx) {
  D3D11BackendServices& device = *ctx.device;
  GpuCommandStream& stream = buffer.commands();
  ResetCommandAllocator(stream);
  // The usage lists hold one entry per pass in recording order, with compute and render passes
  // counted separately. For compute, render, compute the indices are 0, 0, 1.
  size_t compute_pass = 0;
  size_t render_pass = 0;
  uint32_t id = 0;
  while (stream.NextCommandId(&id)) {
    switch (id) {
      case static_cast<uint32_t>(GpuCommand::BeginComputePass): {
        // The record is not used, but it must be read to move the stream past it.
        NextCommand<BeginComputePassCmd>(stream);
        CHECK_LT(compute_pass, buffer.compute_pass_usages().size());
        const GpuComputePassUsage& usage = buffer.compute_pass_usages()[compute_pass];
        for (GpuTexture* texture : usage.referenced_textures) {
          if (GpuErrorPtr error = device.SynchronizeTextureForUse(texture, ctx))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11PassSync);
        }
        // The resources of all dispatches are initialized here, before the first one runs.
        for (const GpuSyncScopeUsage& scope : usage.dispatch_usages) {
          if (GpuErrorPtr error = PrepareD3D11PassResources(scope, ctx))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReplayComputePass);
        }
        // Reads up to and including the end command, so the next id of this loop is the one after
        // the pass.
        if (GpuErrorPtr error = ExecuteD3D11ComputePass(stream, ctx))
          return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReplayComputePass);
        ++compute_pass;
        break;
      }
      case static_cast<uint32_t>(GpuCommand::BeginRenderPass): {
        auto* cmd = NextCommand<BeginRenderPassCmd>(stream);
        CHECK_LT(render_pass, buffer.render_pass_usages().size());
        const GpuRenderPassUsage& usage = buffer.render_pass_usages()[render_pass];
        if (GpuErrorPtr error = SynchronizeRenderPassTextures(ctx, usage))
          return GPU_PASS_ERROR(std::move(error), kCheckD3D11PassSync);
        if (GpuErrorPtr error = PrepareD3D11PassResources(usage.scope, ctx))
          return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReplayRenderPass);
        // This marks stored attachments as initialized ahead of the pass that writes them, so it
        // comes after the preparation steps that can fail.
        PrepareD3D11RenderPassAttachments(*cmd);
        if (GpuErrorPtr error = ExecuteD3D11RenderPass(stream, ctx, *cmd))
          return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReplayRenderPass);
        ++render_pass;
        break;
      }
      case static_cast<uint32_t>(GpuCommand::CopyBufferToBuffer): {
        auto* cmd = NextCommand<CopyBufferToBufferCmd>(stream);
        // An empty copy is skipped before it reaches the device, and neither buffer's last usage
        // changes.
        if (cmd->size == 0) break;
        if (GpuErrorPtr error = device.CopyBuffer(ctx, cmd->source.get(), cmd->source_offset, cmd->size,
                                                  cmd->destination.get(), cmd->destination_offset))
          return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReplayCommand);
        device.UpdateBufferLastUsage(cmd->source.get());
        device.UpdateBufferLastUsage(cmd->destination.get());
        break;
      }
      case static_cast<uint32_t>(GpuCommand::ClearBuffer): {
        auto* cmd = NextCommand<ClearBufferCmd>(stream);
        if (cmd->size == 0) break;
        if (GpuErrorPtr error = device.ClearBuffer(cmd->buffer.get(), ctx, 0, cmd->offset, cmd->size))
          return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReplayCommand);
        break;
      }
      case static_cast<uint32_t>(GpuCommand::ResolveQuerySet): {
        auto* cmd = NextCommand<ResolveQuerySetCmd>(stream);
        if (GpuErrorPtr error = device.ResolveQuerySet(cmd->query_set.get(), cmd->first_query, cmd->query_count,
                                                       cmd->destination.get(), cmd->destination_offset, ctx))
          return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReplayCommand);
        device.UpdateBufferLastUsage(cmd->destination.get());
        break;
      }
      case static_cast<uint32_t>(GpuCommand::WriteBuffer): {
        auto* cmd = NextCommand<WriteBufferCmd>(stream);
        // The bytes to write follow the record in the stream. They are fetched before the size
        // test so that the stream also moves on correctly for an empty write.
        const uint8_t* data = NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<WriteBufferCmd>());
        if (cmd->size == 0) break;
        if (GpuErrorPtr error = WriteD3D11BufferFromStream(ctx, *cmd, 0, data, cmd->size))
          return GPU_PASS_ERROR(std::move(error), kCheckD3D11ReplayCommand);
        break;
      }
      case static_cast<uint32_t>(GpuCommand::CopyBufferToTexture): {
        auto* cmd = NextCommand<CopyBufferToTextureCmd>(stream);
        if (IsZeroSize(cmd->copy_size)) break;
        if (GpuErrorPtr error = CopyBufferToTexture(ctx, *cmd))
          return GPU_PASS_ERROR(std::move(error), kCheckD3D11CopyBufferToTexture);
        break;
      }
      case static_cast<uint32_t>(GpuCommand::CopyTextureToBuffer): {
        auto* cmd = NextCommand<CopyTextureToBufferCmd>(stream);
        if (IsZeroSize(cmd->copy_size)) break;
        if (GpuErrorPtr error = CopyTextureToBuffer(ctx, *cmd))
          return GPU_PASS_ERROR(std::move(error), kCheckD3D11CopyTextureToBuffer);
        break;
      }
      case static_cast<uint32_t>(GpuCommand::CopyTextureToTexture): {
        auto* cmd = NextCommand<CopyTextureToTextureCmd>(stream);
        if (IsZeroSize(cmd->copy_size)) break;
        // Each step runs only if the ones before it succeeded, so a single check at the end
        // reports the first error.
        GpuErrorPtr error = device.SynchronizeTextureForUse(cmd->source.texture.get(), ctx);
        if (!error) error = device.SynchronizeTextureForUse(cmd->destination.texture.get(), ctx);
        if (!error) error = CopyD3D11TextureToTexture(ctx, *cmd);
        if (error) return GPU_PASS_ERROR(std::move(error), kCheckD3D11CopyTextures);
        break;
      }
      case static_cast<uint32_t>(GpuCommand::InsertDebugMarker):
      case static_cast<uint32_t>(GpuCommand::PopDebugGroup):
      case static_cast<uint32_t>(GpuCommand::PushDebugGroup):
        // The handler reads the record itself; reading it here as well would advance the stream
        // twice.
        ExecuteD3D11DebugMarker(ctx, stream, id);
        break;
      case static_cast<uint32_t>(GpuCommand::WriteTimestamp):
        return Unimplemented();
      default:
        // The length of an unknown record is not known either, so the stream cannot be read any
        // further.
        return UnknownCommand(id);
    }
  }
  return nullptr;
}

// Initializes what a scope uses before its commands run. The textures and texture_usages lists run
// in parallel, so index t must mean the same texture in both.
GpuErrorPtr PrepareD3D11PassResources(const GpuSyncScopeUsage& usage, D3D11CommandRecordingContext& ctx) {
  for (size_t t = 0; t < usage.textures.size(); ++t) {
    // One texture can yield several ranges, and each is initialized separately.
    for (const D3D11SubresourceRange& r : D3D11PassInitializationRanges(usage.texture_usages[t])) {
      const GpuSubresourceRange range{r.aspect, r.base_layer, r.layer_count, r.base_level, r.level_count};
      if (GpuErrorPtr error = ctx.device->EnsureTextureInitialized(usage.textures[t], ctx, range))
        return GPU_PASS_ERROR(std::move(error), kCheckD3D11PrepareTexture);
    }
  }
  // Buffers have no subresources here, so each one is handled as a whole.
  for (GpuBuffer* buffer : usage.buffers) {
    if (GpuErrorPtr error = ctx.device->EnsureBufferInitialized(buffer, ctx))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D11PrepareBuffer);
  }
  return nullptr;
}

// Used both inside and outside passes. Each case reads its record and label even when there is no
// annotation interface, because the stream has to advance in step with the ids.
void ExecuteD3D11DebugMarker(D3D11CommandRecordingContext& ctx, GpuCommandStream& stream, uint32_t id) {
  switch (id) {
    case static_cast<uint32_t>(GpuCommand::PushDebugGroup): {
      auto* cmd = NextCommand<PushDebugGroupCmd>(stream);
      const uint8_t* label = NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<PushDebugGroupCmd>());
      // The annotation interface takes UTF-16 text, while labels are recorded as UTF-8.
      if (ctx.annotation) ctx.annotation->BeginEvent(base::Utf8ToUtf16(Label(label, cmd->length)));
      break;
    }
    case static_cast<uint32_t>(GpuCommand::PopDebugGroup):
      NextCommand<PopDebugGroupCmd>(stream);
      if (ctx.annotation) ctx.annotation->EndEvent();
      break;
    case static_cast<uint32_t>(GpuCommand::InsertDebugMarker): {
      auto* cmd = NextCommand<InsertDebugMarkerCmd>(stream);
      const uint8_t* label =
          NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<InsertDebugMarkerCmd>());
      if (ctx.annotation) ctx.annotation->SetMarker(base::Utf8ToUtf16(Label(label, cmd->length)));
      break;
    }
    default:
      // The callers pass on just the three marker ids, so another id here is a programming error.
      LOG(FATAL) << "not a debug marker command: " << id;
  }
}

// `offset` is relative to the record's own offset: a record at 16 with an offset of 4 writes at
// byte 20 of the buffer.
GpuErrorPtr WriteD3D11BufferFromStream(D3D11CommandRecordingContext& ctx, const WriteBufferCmd& record,
                                       uint64_t offset, const uint8_t* data, uint64_t size) {
  if (GpuErrorPtr error = ctx.device->WriteBuffer(record.buffer.get(), ctx, record.offset + offset, data, size))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D11WriteBuffer);
  return nullptr;
}

// Keeps the current pipeline and a bind-group tracker for the length of one pass. Pipeline state
// goes to the context at once, but bind groups wait until a dispatch needs them.
GpuErrorPtr ExecuteD3D11ComputePass(GpuCommandStream& stream, D3D11CommandRecordingContext& ctx) {
  D3D11BackendServices& device = *ctx.device;
  D3D11DeviceContext& context = *ctx.context;
  // A new tracker has no applied layout, so the first dispatch binds every group that is set and
  // in the pipeline's layout.
  D3D11BindGroupTracker tracker(&ctx, false);
  GpuComputePipeline* pipeline = nullptr;
  uint32_t id = 0;
  while (stream.NextCommandId(&id)) {
    switch (id) {
      case static_cast<uint32_t>(GpuCommand::EndComputePass):
        NextCommand<EndComputePassCmd>(stream);
        return nullptr;
      case static_cast<uint32_t>(GpuCommand::Dispatch): {
        auto* cmd = NextCommand<DispatchCmd>(stream);
        // A dispatch without a pipeline has no layout or shader to run with.
        CHECK(pipeline);
        if (GpuErrorPtr error = tracker.ApplyD3D11BindGroups()) return GPU_PASS_ERROR(std::move(error), kCheckD3D11Dispatch);
        // Direct3D 11 shaders have no built-in value for the number of workgroups. A pipeline that
        // reads it gets x, y and z from the internal constant buffer, which must be filled before
        // the dispatch.
        if (device.ReadsWorkgroupCount(pipeline)) {
          const uint32_t counts[3] = {cmd->x, cmd->y, cmd->z};
          if (GpuErrorPtr error = device.WriteBuffer(ctx.internal_constant_buffer, ctx, 0,
                                                     reinterpret_cast<const uint8_t*>(counts), sizeof counts))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11Dispatch);
        }
        context.Dispatch(cmd->x, cmd->y, cmd->z);
        break;
      }
      case static_cast<uint32_t>(GpuCommand::DispatchIndirect): {
        auto* cmd = NextCommand<DispatchIndirectCmd>(stream);
        CHECK(pipeline);
        if (GpuErrorPtr error = tracker.ApplyD3D11BindGroups()) return GPU_PASS_ERROR(std::move(error), kCheckD3D11Dispatch);
        if (device.ReadsWorkgroupCount(pipeline)) {
          // The counts are in a buffer and not in the command, so the three 32-bit values (12
          // bytes) are copied from buffer to buffer.
          if (GpuErrorPtr error = device.CopyBuffer(ctx, cmd->indirect_buffer.get(), cmd->indirect_offset,
                                                    3 * sizeof(uint32_t), ctx.internal_constant_buffer, 0))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11Dispatch);
        }
        context.DispatchIndirect(device.BufferResource(cmd->indirect_buffer.get()), ContextOffset(cmd->indirect_offset));
        break;
      }
      case static_cast<uint32_t>(GpuCommand::SetComputePipeline): {
        auto* cmd = NextCommand<SetComputePipelineCmd>(stream);
        pipeline = cmd->pipeline.get();
        device.ApplyComputePipeline(pipeline, ctx);
        tracker.OnSetPipeline(pipeline->layout(), pipeline->stage_mask());
        break;
      }
      case static_cast<uint32_t>(GpuCommand::SetBindGroup): {
        auto* cmd = NextCommand<SetBindGroupCmd>(stream);
        // The offsets still lie in the stream's memory. OnSetBindGroup copies the values, so the
        // pointer is not kept.
        const auto* offsets = reinterpret_cast<const uint32_t*>(
            NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<SetBindGroupCmd>()));
        tracker.OnSetBindGroup(cmd->index, cmd->group.get(), offsets, cmd->dynamic_offset_count);
        break;
      }
      case static_cast<uint32_t>(GpuCommand::InsertDebugMarker):
      case static_cast<uint32_t>(GpuCommand::PopDebugGroup):
      case static_cast<uint32_t>(GpuCommand::PushDebugGroup):
        ExecuteD3D11DebugMarker(ctx, stream, id);
        break;
      default:
        return Unimplemented();
    }
  }
  return nullptr;
}

// Runs one command that can occur both directly in a render pass and in a bundle. `stream` may be
// either one's stream, while `state` is the pass's, so pipeline, bind groups and vertex buffers
// carry over between them.
GpuErrorPtr ExecuteD3D11RenderCommand(D3D11RenderPassState& state, GpuCommandStream& stream, uint32_t id) {
  D3D11CommandRecordingContext& ctx = *state.ctx;
  D3D11BackendServices& device = *ctx.device;
  D3D11DeviceContext& context = *ctx.context;
  // Binds whatever is outstanding right before a draw, so state that is set several times between
  // draws is sent once.
  auto before_draw = [&]() -> GpuErrorPtr {
    CHECK(state.pipeline);
    if (GpuErrorPtr error = state.bind_groups.ApplyD3D11BindGroups()) return GPU_PASS_ERROR(std::move(error), kCheckD3D11Draw);
    if (state.vertex_buffers_dirty) {
      const std::vector<GpuVertexBufferInfo>& layouts = state.pipeline->vertex_buffers();
      for (uint32_t slot = 0; slot < kD3D11VertexBufferSlotCount; ++slot) {
        const D3D11RenderPassState::VertexBuffer& bound = state.vertex_buffers[slot];
        if (!bound.buffer) continue;
        D3D11Buffer* const buffers[1] = {bound.buffer};
        // The stride belongs to the pipeline, the buffer and offset to SetVertexBuffer, so they
        // can be joined only here. With two vertex layouts, a buffer in slot 2 gets stride 0.
        const uint32_t strides[1] = {slot < layouts.size() ? static_cast<uint32_t>(layouts[slot].array_stride) : 0};
        const uint32_t offsets[1] = {ContextOffset(bound.offset)};
        context.IASetVertexBuffers(slot, 1, buffers, strides, offsets);
      }
      state.vertex_buffers_dirty = false;
    }
    return nullptr;
  };
  switch (id) {
    case static_cast<uint32_t>(GpuCommand::SetRenderPipeline): {
      auto* cmd = NextCommand<SetRenderPipelineCmd>(stream);
      state.pipeline = cmd->pipeline.get();
      // Direct3D 11 sets the blend factor and stencil reference together with the blend and
      // depth-stencil state objects, so the pass's current values go along with the pipeline.
      device.ApplyRenderPipeline(state.pipeline, ctx, state.blend_constant, state.stencil_reference);
      state.bind_groups.OnSetPipeline(state.pipeline->layout(), state.pipeline->stage_mask());
      // A new pipeline can bring other strides, so the vertex buffers are bound again even if they
      // did not change.
      state.vertex_buffers_dirty = true;
      return nullptr;
    }
    case static_cast<uint32_t>(GpuCommand::SetBindGroup): {
      auto* cmd = NextCommand<SetBindGroupCmd>(stream);
      const auto* offsets = reinterpret_cast<const uint32_t*>(
          NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<SetBindGroupCmd>()));
      state.bind_groups.OnSetBindGroup(cmd->index, cmd->group.get(), offsets, cmd->dynamic_offset_count);
      return nullptr;
    }
    case static_cast<uint32_t>(GpuCommand::SetVertexBuffer): {
      auto* cmd = NextCommand<SetVertexBufferCmd>(stream);
      // The slot indexes a fixed array, so it must be in range before the write.
      CHECK_LT(cmd->slot, kD3D11VertexBufferSlotCount);
      state.vertex_buffers[cmd->slot] = {cmd->buffer ? device.BufferResource(cmd->buffer.get()) : nullptr, cmd->offset};
      state.vertex_buffers_dirty = true;
      return nullptr;
    }
    case static_cast<uint32_t>(GpuCommand::SetIndexBuffer): {
      auto* cmd = NextCommand<SetIndexBufferCmd>(stream);
      // Bound at once and not before a draw, since nothing in this call depends on the pipeline.
      context.IASetIndexBuffer(device.BufferResource(cmd->buffer.get()),
                               cmd->format == WGPUIndexFormat_Uint32 ? kDxgiFormatR32Uint : kDxgiFormatR16Uint,
                               ContextOffset(cmd->offset));
      return nullptr;
    }
    case static_cast<uint32_t>(GpuCommand::Draw): {
      auto* cmd = NextCommand<DrawCmd>(stream);
      if (GpuErrorPtr error = before_draw()) return error;
      context.DrawInstanced(cmd->vertex_count, cmd->instance_count, cmd->first_vertex, cmd->first_instance);
      return nullptr;
    }
    case static_cast<uint32_t>(GpuCommand::DrawIndexed): {
      auto* cmd = NextCommand<DrawIndexedCmd>(stream);
      if (GpuErrorPtr error = before_draw()) return error;
      // base_vertex is added to each index after it is read: index 3 with a base of 100 fetches
      // vertex 103.
      context.DrawIndexedInstanced(cmd->index_count, cmd->instance_count, cmd->first_index, cmd->base_vertex,
                                   cmd->first_instance);
      return nullptr;
    }
    case static_cast<uint32_t>(GpuCommand::DrawIndirect): {
      auto* cmd = NextCommand<DrawIndirectCmd>(stream);
      if (GpuErrorPtr error = before_draw()) return error;
      // The vertex and instance counts are read from the buffer when the draw runs, so they are
      // not known here.
      context.DrawInstancedIndirect(device.BufferResource(cmd->indirect_buffer.get()), ContextOffset(cmd->indirect_offset));
      return nullptr;
    }
    case static_cast<uint32_t>(GpuCommand::DrawIndexedIndirect): {
      auto* cmd = NextCommand<DrawIndexedIndirectCmd>(stream);
      if (GpuErrorPtr error = before_draw()) return error;
      context.DrawIndexedInstancedIndirect(device.BufferResource(cmd->indirect_buffer.get()),
                                           ContextOffset(cmd->indirect_offset));
      return nullptr;
    }
    case static_cast<uint32_t>(GpuCommand::InsertDebugMarker):
    case static_cast<uint32_t>(GpuCommand::PopDebugGroup):
    case static_cast<uint32_t>(GpuCommand::PushDebugGroup):
      ExecuteD3D11DebugMarker(ctx, stream, id);
      return nullptr;
    default:
      return Unimplemented();
  }
}

// Clears and binds the attachments, runs commands until the end of the pass, and resolves
// multisampled targets at that end. Errors in the setup return at once; errors in the loop go
// through `failure` so that the final unbinding still happens.
GpuErrorPtr ExecuteD3D11RenderPass(GpuCommandStream& stream, D3D11CommandRecordingContext& ctx,
                                   const BeginRenderPassCmd& begin) {
  D3D11BackendServices& device = *ctx.device;
  D3D11DeviceContext& context = *ctx.context;
  const GpuAttachmentStateContent& attachments = begin.attachment_state->content();

  std::array<D3DRef<D3D11RenderTargetView>, kGpuMaxColorAttachments> targets;
  uint8_t color_mask = 0;
  for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) {
    if (attachments.color_formats[i] == WGPUTextureFormat_Undefined) continue;
    // One bit per used target: formats at indices 0 and 2 give mask 5.
    color_mask |= static_cast<uint8_t>(1u << i);
    const ColorAttachmentRecord& attachment = begin.color_attachments[i];
    CHECK(attachment.view);
    if (GpuErrorPtr error = device.GetRenderTargetView(attachment.view.get(), targets[i]))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D11PassAttachmentView);
    // Direct3D 11 has no load operations on its targets, so the clear is an explicit call. It
    // covers the whole view and ignores viewport and scissor.
    if (attachment.load_op == WGPULoadOp_Clear) {
      const float color[4] = {static_cast<float>(attachment.clear_color.r), static_cast<float>(attachment.clear_color.g),
                              static_cast<float>(attachment.clear_color.b), static_cast<float>(attachment.clear_color.a)};
      context.ClearRenderTargetView(targets[i].get(), color);
    }
  }
  D3DRef<D3D11DepthStencilView> depth_stencil;
  if (const DepthStencilAttachmentRecord& ds = begin.depth_stencil; ds.view) {
    // The read-only flags are part of the view. With a read-only view, the same depth or stencil
    // data can also be sampled during the pass.
    if (GpuErrorPtr error =
            device.GetDepthStencilView(ds.view.get(), ds.depth_read_only, ds.stencil_read_only, depth_stencil))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D11PassAttachmentView);
    const uint8_t aspects = ds.view->format().aspects;
    // An aspect has to exist in the format and have a clear load operation to be cleared. A
    // depth-only format never asks for a stencil clear, whatever the record says.
    const uint32_t flags =
        D3D11DepthStencilClearFlags((aspects & kGpuAspectDepth) != 0, (aspects & kGpuAspectStencil) != 0,
                                    ds.depth_load_op == WGPULoadOp_Clear, ds.stencil_load_op == WGPULoadOp_Clear);
    context.ClearDepthStencilView(depth_stencil.get(), flags, ds.depth_clear_value,
                                  static_cast<uint8_t>(ds.stencil_clear_value));
  }
  std::array<D3D11RenderTargetView*, kGpuMaxColorAttachments> raw_targets{};
  for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) raw_targets[i] = targets[i].get();
  // The count has to reach the highest used target, not the number of targets: mask 5 needs 3
  // entries, with null in the middle.
  context.OMSetRenderTargets(D3D11RenderTargetCount(color_mask), raw_targets.data(), depth_stencil.get());
  // A pass starts with viewport and scissor covering the full attachment size, until its own
  // commands change them.
  const D3D11Viewport viewport = PassViewport(begin.width, begin.height);
  context.RSSetViewports(1, &viewport);
  const D3D11Rect scissor = ScissorToD3D11Rect(0, 0, begin.width, begin.height);
  context.RSSetScissorRects(1, &scissor);

  GpuErrorPtr failure;
  {
    D3D11RenderPassState state(&ctx);
    bool ended = false;
    uint32_t id = 0;
    // The flags are tested before the next id is read. After the end command, the stream is left
    // at the command that follows the pass.
    while (!failure && !ended && stream.NextCommandId(&id)) {
      switch (id) {
        case static_cast<uint32_t>(GpuCommand::EndRenderPass): {
          NextCommand<EndRenderPassCmd>(stream);
          // The targets are unbound before they are resolved or used by later commands, since a
          // texture still bound for output cannot be read by a shader.
          context.OMSetRenderTargets(0, nullptr, nullptr);
          if (attachments.sample_count > 1) {
            for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) {
              const ColorAttachmentRecord& attachment = begin.color_attachments[i];
              // The mask skips entries whose format is undefined and which have no view to resolve
              // from.
              if (!(color_mask & (1u << i)) || !attachment.resolve_target) continue;
              GpuTextureView& source = *attachment.view;
              GpuTextureView& target = *attachment.resolve_target;
              // The destination comes first, then the source. Subresources are numbered mip +
              // layer * mip count, so mip 1 of layer 2 in a texture with 4 levels is 9.
              context.ResolveSubresource(
                  device.TextureResource(target.texture()),
                  D3D11Subresource(target.base_mip_level(), target.base_array_layer(), target.texture()->mip_level_count()),
                  device.TextureResource(source.texture()),
                  D3D11Subresource(source.base_mip_level(), source.base_array_layer(), source.texture()->mip_level_count()),
                  device.DxgiFormat(source.format_code()));
            }
          }
          ended = true;
          break;
        }
        case static_cast<uint32_t>(GpuCommand::SetViewport): {
          auto* cmd = NextCommand<SetViewportCmd>(stream);
          const D3D11Viewport set{cmd->x, cmd->y, cmd->width, cmd->height, cmd->min_depth, cmd->max_depth};
          context.RSSetViewports(1, &set);
          break;
        }
        case static_cast<uint32_t>(GpuCommand::SetScissorRect): {
          auto* cmd = NextCommand<SetScissorRectCmd>(stream);
          // Direct3D 11 rectangles hold edges instead of sizes: x = 10 with width 20 has its right
          // edge at 30.
          const D3D11Rect rect = ScissorToD3D11Rect(cmd->x, cmd->y, cmd->width, cmd->height);
          context.RSSetScissorRects(1, &rect);
          break;
        }
        case static_cast<uint32_t>(GpuCommand::SetStencilReference): {
          auto* cmd = NextCommand<SetStencilReferenceCmd>(stream);
          // Stored even if no pipeline is set yet; SetRenderPipeline then applies it. With a
          // pipeline, it takes effect at once.
          state.stencil_reference = cmd->reference;
          if (state.pipeline) device.ApplyDepthStencilState(state.pipeline, ctx, state.stencil_reference);
          break;
        }
        case static_cast<uint32_t>(GpuCommand::SetBlendConstant): {
          auto* cmd = NextCommand<SetBlendConstantCmd>(stream);
          // Handled like the stencil reference: remembered for later pipelines and applied now if
          // there is one.
          state.blend_constant = BlendConstantToFloats({cmd->color.r, cmd->color.g, cmd->color.b, cmd->color.a});
          if (state.pipeline) device.ApplyBlendState(state.pipeline, ctx, state.blend_constant);
          break;
        }
        case static_cast<uint32_t>(GpuCommand::BeginOcclusionQuery): {
          auto* cmd = NextCommand<BeginOcclusionQueryCmd>(stream);
          // Sets `failure` instead of returning, so the loop stops and the vertex buffers are
          // still unbound.
          if (GpuErrorPtr error = device.BeginOcclusionQuery(cmd->query_set.get(), cmd->query_index, ctx))
            failure = GPU_PASS_ERROR(std::move(error), kCheckD3D11PassCommand);
          break;
        }
        case static_cast<uint32_t>(GpuCommand::EndOcclusionQuery): {
          auto* cmd = NextCommand<EndOcclusionQueryCmd>(stream);
          if (GpuErrorPtr error = device.EndOcclusionQuery(cmd->query_set.get(), cmd->query_index, ctx))
            failure = GPU_PASS_ERROR(std::move(error), kCheckD3D11PassCommand);
          break;
        }
        case static_cast<uint32_t>(GpuCommand::ExecuteBundles): {
          auto* cmd = NextCommand<ExecuteBundlesCmd>(stream);
          const uint8_t* data =
              NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<ExecuteBundlesCmd>());
          for (uint32_t b = 0; b < cmd->count && !failure; ++b) {
            GpuRenderBundle* bundle = nullptr;
            // The trailing data is an array of bundle pointers stored as bytes. memcpy reads entry
            // b without relying on the alignment of `data`.
            std::memcpy(&bundle, data + b * sizeof(GpuRenderBundle*), sizeof bundle);
            GpuCommandStream& commands = bundle->commands();
            ResetCommandAllocator(commands);
            uint32_t bundle_id = 0;
            // A bundle has its own stream and no end command; it is finished when there are no
            // more ids. An error also stops the remaining bundles.
            while (!failure && commands.NextCommandId(&bundle_id)) {
              if (GpuErrorPtr error = ExecuteD3D11RenderCommand(state, commands, bundle_id))
                failure = GPU_PASS_ERROR(std::move(error), kCheckD3D11PassBundle);
            }
          }
          break;
        }
        case static_cast<uint32_t>(GpuCommand::PixelLocalStorageBarrier):
        case static_cast<uint32_t>(GpuCommand::WriteTimestamp):
          failure = Unimplemented();
          break;
        default:
          // Whatever is not specific to the pass goes to the function shared with bundles, which
          // rejects ids it does not handle.
          if (GpuErrorPtr error = ExecuteD3D11RenderCommand(state, stream, id))
            failure = GPU_PASS_ERROR(std::move(error), kCheckD3D11PassCommand);
          break;
      }
    }
    // The vertex buffers are unbound before the tracker goes, whether the pass ended or failed.
    std::array<D3D11Buffer*, kD3D11VertexBufferSlotCount> no_buffers{};
    std::array<uint32_t, kD3D11VertexBufferSlotCount> zeros{};
    // The same zero array serves as strides and as offsets. All slots are cleared, whichever of
    // them the pass used.
    context.IASetVertexBuffers(0, kD3D11VertexBufferSlotCount, no_buffers.data(), zeros.data(), zeros.data());
  }
  // Null if the pass ran to its end, otherwise the first error.
  return failure;
}

}  // namespace webgpu
