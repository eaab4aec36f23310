/*
 * Records the pipeline layout and bind groups that a pass sets and turns them into Direct3D 11
 * slot bindings when a draw or dispatch asks for them. Setting a layout or a group just stores
 * references, offsets and dirty bits. ApplyD3D11BindGroups compares the new layout with the last
 * applied one, extends the dirty set and has ApplyD3D11BindGroup bind each group in it. A compute
 * pass first nulls the slots of outdated groups, while a render pass gathers its unordered-access
 * views into one output-merger call. The last applied layout is replaced at the end, because
 * unbinding needs its registers.
 */
#include "webgpu/d3d11/d3d11_bind_groups.h"

#include <algorithm>
#include <string>

#include "base/logging.h"
#include "webgpu/core/device.h"
#include "webgpu/d3d11/d3d11_copies.h"

namespace webgpu {
namespace {

// Read-only storage does not count here: it is bound as a shader-resource view, not as an
// unordered-access view.
bool IsStorageBuffer(const GpuBindingInfo& info) {
  return info.kind == GpuBindingKind::Buffer && (info.buffer.type == WGPUBufferBindingType_Storage ||
                                                 static_cast<uint32_t>(info.buffer.type) == kGpuInternalStorageBufferBinding);
}
bool IsWritableStorageTexture(const GpuBindingInfo& info) {
  return info.kind == GpuBindingKind::StorageTexture && info.storage_texture.access != WGPUStorageTextureAccess_ReadOnly;
}

// Calls `set` for each stage of `visible`, in the order vertex, fragment, compute.
template <typename VS, typename PS, typename CS>
void ForEachStage(uint32_t visible, VS vs, PS ps, CS cs) {
  if (visible & kD3D11StageVertex) vs();
  if (visible & kD3D11StageFragment) ps();
  if (visible & kD3D11StageCompute) cs();
}

}  // namespace

void InsertD3D11ViewAtFront(std::vector<D3DRef<D3D11UnorderedAccessView>>& views,
                            std::vector<D3DRef<D3D11UnorderedAccessView>>::iterator position,
                            D3DRef<D3D11UnorderedAccessView> view) {
  views.insert(position, std::move(view));
}

// The context pointer is kept but not owned, so it has to outlive the tracker.
D3D11BindGroupTracker::D3D11BindGroupTracker(D3D11CommandRecordingContext* ctx, bool is_render_pass)
    : ctx_(ctx), is_render_pass_(is_render_pass) {}

// Nothing is bound or marked dirty here. The comparison with the applied layout waits for
// ApplyD3D11BindGroups, so pipeline changes with no draw between them cost no binding calls.
void D3D11BindGroupTracker::OnSetPipeline(GpuPipelineLayout* layout, uint32_t stage_mask) {
  layout_ = GpuRef<GpuPipelineLayout>(layout);
  stage_mask_ = stage_mask;
}

void D3D11BindGroupTracker::OnSetBindGroup(uint32_t index, GpuBindGroup* group, const uint32_t* offsets,
                                           uint32_t count) {
  CHECK_LT(index, kGpuMaxBindGroups);
  groups_[index] = GpuRef<GpuBindGroup>(group);
  std::vector<uint64_t>& by_binding = dynamic_offsets_[index];
  // One entry per binding, zero where there is no dynamic offset, so BufferRange can index it by
  // binding. A null group leaves it empty.
  by_binding.assign(group ? group->layout()->binding_count() : 0, 0);
  uint32_t next = 0;
  // Hands the packed offsets out to the dynamic buffer bindings in turn. With bindings dynamic,
  // texture, dynamic and offsets {256, 512}, the result is {256, 0, 512}. If the offsets run out,
  // the remaining entries stay 0.
  for (uint32_t i = 0; group && i < by_binding.size() && next < count; ++i) {
    const GpuBindingInfo& info = group->layout()->info(i);
    if (info.kind == GpuBindingKind::Buffer && info.buffer.hasDynamicOffset) by_binding[i] = offsets[next++];
  }
  // Marked even when the same group is set again, since its dynamic offsets may differ.
  dirty_groups_ |= static_cast<uint8_t>(1u << index);
}

// Compares group layouts by pointer from group 0 and stops at the first difference. Layouts {A, B,
// C} and {A, X, C} give mask 1: the matching C at index 2 does not count once index 1 differs.
uint8_t D3D11BindGroupTracker::InheritedGroups(const GpuPipelineLayout* from, const GpuPipelineLayout* to) const {
  if (!from || !to) return 0;
  if (from == to) return static_cast<uint8_t>((1u << from->groups().size()) - 1);
  uint8_t inherited = 0;
  const size_t count = std::min(from->groups().size(), to->groups().size());
  for (size_t g = 0; g < count && from->groups()[g].get() == to->groups()[g].get(); ++g)
    inherited |= static_cast<uint8_t>(1u << g);
  return inherited;
}

// Group `index` must be set; both callers make sure of that first.
GpuBufferRange D3D11BindGroupTracker::BufferRange(uint32_t index, uint32_t binding) const {
  const GpuBindGroup& group = *groups_[index];
  GpuBufferRange range = group.buffer_range(binding);
  if (group.layout()->info(binding).buffer.hasDynamicOffset) {
    CHECK_LT(binding, dynamic_offsets_[index].size());
    // A stored range at 256 with a dynamic offset of 512 starts at 768; its size is unchanged.
    range.offset += dynamic_offsets_[index][binding];
  }
  return range;
}

// Works from the last applied layout, because the slots to clear are the ones its registers named.
// It has to run before last_applied_layout_ is replaced.
void D3D11BindGroupTracker::UnbindGroup(uint32_t index) {
  GpuPipelineLayout* layout = last_applied_layout_.get();
  if (index >= layout->groups().size() || !layout->groups()[index]) return;
  const GpuBindGroupLayout& group_layout = *layout->groups()[index];
  const std::vector<uint32_t>& registers = ctx_->device->LayoutRegisters(layout).registers[index];
  D3D11DeviceContext& context = *ctx_->context;
  D3D11Buffer* const no_buffer[1] = {nullptr};
  D3D11ShaderResourceView* const no_srv[1] = {nullptr};
  D3D11UnorderedAccessView* const no_uav[1] = {nullptr};
  D3D11SamplerState* const no_sampler[1] = {nullptr};
  const uint32_t zero[1] = {0};
  for (uint32_t i = 0; i < group_layout.binding_count() && i < registers.size(); ++i) {
    const GpuBindingInfo& info = group_layout.info(i);
    const uint32_t r = registers[i];
    // This is called for compute passes alone, so the other stages are left as they are.
    if (!(info.visibility & kD3D11StageCompute)) continue;
    switch (info.kind) {
      case GpuBindingKind::Buffer:
        if (info.buffer.type == WGPUBufferBindingType_Uniform) {
          context.CSSetConstantBuffers1(r, 1, no_buffer, zero, zero);
        } else if (IsStorageBuffer(info)) {
          context.CSSetUnorderedAccessViews(r, 1, no_uav, nullptr);
        } else if (info.buffer.type == WGPUBufferBindingType_ReadOnlyStorage) {
          context.CSSetShaderResources(r, 1, no_srv);
        }
        break;
      case GpuBindingKind::Sampler:
        context.CSSetSamplers(r, 1, no_sampler);
        break;
      case GpuBindingKind::Texture:
        context.CSSetShaderResources(r, 1, no_srv);
        break;
      case GpuBindingKind::StorageTexture:
        if (IsWritableStorageTexture(info)) {
          context.CSSetUnorderedAccessViews(r, 1, no_uav, nullptr);
        } else {
          context.CSSetShaderResources(r, 1, no_srv);
        }
        break;
    }
  }
}

// Sends each binding of the group to its register, in the stages that both the binding and the
// current pipeline have. An error returns midway, with the earlier bindings already on the
// context.
GpuErrorPtr D3D11BindGroupTracker::ApplyD3D11BindGroup(uint32_t index) {
  CHECK_LT(index, kGpuMaxBindGroups);
  GpuBindGroup* group = groups_[index].get();
  CHECK(group && layout_);
  D3D11BackendServices& device = *ctx_->device;
  D3D11DeviceContext& context = *ctx_->context;
  // Registers belong to the pipeline layout, not to the group, so one group can land in different
  // slots under different layouts.
  const std::vector<uint32_t>& registers = device.LayoutRegisters(layout_.get()).registers[index];
  const GpuBindGroupLayout& group_layout = *group->layout();
  for (uint32_t i = 0; i < group_layout.binding_count(); ++i) {
    const GpuBindingInfo& info = group_layout.info(i);
    CHECK_LT(i, registers.size());
    const uint32_t r = registers[i];
    // A binding with visibility 7 in a pipeline with stages 3 is bound for vertex and fragment. A
    // result of 0 binds nothing.
    const uint32_t visible = static_cast<uint32_t>(info.visibility) & stage_mask_;
    auto set_shader_resource = [&](D3D11ShaderResourceView* view) {
      D3D11ShaderResourceView* const views[1] = {view};
      ForEachStage(
          visible, [&] { context.VSSetShaderResources(r, 1, views); }, [&] { context.PSSetShaderResources(r, 1, views); },
          [&] { context.CSSetShaderResources(r, 1, views); });
    };
    switch (static_cast<uint32_t>(info.kind)) {
      case static_cast<uint32_t>(GpuBindingKind::Buffer): {
        auto* buffer = static_cast<GpuBuffer*>(group->resource(i));
        const GpuBufferRange range = BufferRange(index, i);
        const uint32_t type = static_cast<uint32_t>(info.buffer.type);
        if (type == WGPUBufferBindingType_Uniform) {
          D3D11Buffer* constant_buffer = nullptr;
          if (GpuErrorPtr error = device.PrepareConstantBuffer(buffer, *ctx_, &constant_buffer))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11BindConstantBuffer);
          // The constant-buffer setters used below count in constants of 16 bytes, not in bytes:
          // byte offset 256 is constant 16.
          const D3D11ConstantRange constants = ComputeD3D11ConstantRange(range.offset, range.size);
          D3D11Buffer* const buffers[1] = {constant_buffer};
          const uint32_t first[1] = {constants.first_constant};
          const uint32_t num[1] = {constants.num_constants};
          ForEachStage(
              visible, [&] { context.VSSetConstantBuffers1(r, 1, buffers, first, num); },
              [&] { context.PSSetConstantBuffers1(r, 1, buffers, first, num); },
              [&] { context.CSSetConstantBuffers1(r, 1, buffers, first, num); });
        } else if (IsStorageBuffer(info)) {
          // Other stages get these views with the render targets.
          if (!(visible & kD3D11StageCompute)) break;
          // The context holds its own reference to a bound view, so this one may end with the
          // block.
          D3DRef<D3D11UnorderedAccessView> view;
          if (GpuErrorPtr error = device.CreateBufferUnorderedAccessView(buffer, range.offset, range.size, view))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11BindBufferView);
          device.OnBufferUnorderedAccessViewCreated(buffer);
          D3D11UnorderedAccessView* const views[1] = {view.get()};
          context.CSSetUnorderedAccessViews(r, 1, views, nullptr);
        } else if (type == WGPUBufferBindingType_ReadOnlyStorage) {
          D3DRef<D3D11ShaderResourceView> view;
          if (GpuErrorPtr error = device.CreateBufferShaderResourceView(buffer, range.offset, range.size, view))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11BindBufferView);
          set_shader_resource(view.get());
        }
        break;
      }
      case static_cast<uint32_t>(GpuBindingKind::Sampler): {
        D3D11SamplerState* const samplers[1] = {device.SamplerState(static_cast<GpuSampler*>(group->resource(i)))};
        ForEachStage(
            visible, [&] { context.VSSetSamplers(r, 1, samplers); }, [&] { context.PSSetSamplers(r, 1, samplers); },
            [&] { context.CSSetSamplers(r, 1, samplers); });
        break;
      }
      case static_cast<uint32_t>(GpuBindingKind::Texture): {
        auto* view = static_cast<GpuTextureView*>(group->resource(i));
        D3DRef<D3D11ShaderResourceView> srv;
        GpuErrorPtr error = view->aspects() == kGpuAspectStencil
                                ? GetD3D11StencilShaderResourceView(view->texture(), *ctx_, view, srv)
                                : device.GetShaderResourceView(view, srv);
        if (error) return GPU_PASS_ERROR(std::move(error), kCheckD3D11BindTextureView);
        set_shader_resource(srv.get());
        break;
      }
      case static_cast<uint32_t>(GpuBindingKind::StorageTexture): {
        auto* view = static_cast<GpuTextureView*>(group->resource(i));
        if (info.storage_texture.access == WGPUStorageTextureAccess_ReadOnly) {
          D3DRef<D3D11ShaderResourceView> srv;
          if (GpuErrorPtr error = device.GetShaderResourceView(view, srv))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11BindTextureView);
          set_shader_resource(srv.get());
        } else if (visible & kD3D11StageCompute) {
          // For the fragment stage, writable textures are bound by the render-pass branch of
          // ApplyD3D11BindGroups instead.
          D3DRef<D3D11UnorderedAccessView> uav;
          if (GpuErrorPtr error = device.GetUnorderedAccessView(view, uav))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11BindTextureView);
          D3D11UnorderedAccessView* const views[1] = {uav.get()};
          context.CSSetUnorderedAccessViews(r, 1, views, nullptr);
        }
        break;
      }
      case 4:  // external texture
        return GPU_ERROR(GpuErrorKind::Internal, std::string(kUnimplementedPrefix) + kD3D11ExternalTextureBindingText,
                         kCheckD3D11BindExternalTexture);
      default:
        break;
    }
  }
  return nullptr;
}

// Works out which groups are outdated, then handles the unordered-access views or the stale
// compute slots, and binds the dirty groups last. A layout must have been set.
GpuErrorPtr D3D11BindGroupTracker::ApplyD3D11BindGroups() {
  CHECK(layout_);
  GpuPipelineLayout* layout = layout_.get();
  const uint32_t group_count = static_cast<uint32_t>(layout->groups().size());
  const uint8_t layout_groups = static_cast<uint8_t>((1u << group_count) - 1);
  // Groups the new layout does not inherit are bound again.
  const uint8_t inherited = InheritedGroups(last_applied_layout_.get(), layout);
  // Going from layouts {A, B} to {A, C, D} inherits mask 1 out of 7, so groups 1 and 2 become
  // dirty (mask 6) even if no group was set since. Bits beyond the new layout are dropped; a later
  // layout that has those groups does not inherit them and marks them again.
  dirty_groups_ = static_cast<uint8_t>((dirty_groups_ | (layout_groups & ~inherited)) & layout_groups);
  // A dirty bit without a group would fail the CHECK in ApplyD3D11BindGroup. Setting a group later
  // marks it dirty again.
  for (uint32_t g = 0; g < group_count; ++g)
    if (!groups_[g]) dirty_groups_ &= static_cast<uint8_t>(~(1u << g));

  if (is_render_pass_) {
    // These references keep the views alive until the raw pointers have been handed over. The list
    // is rebuilt on each call, even if no group is dirty.
    std::vector<D3DRef<D3D11UnorderedAccessView>> views;
    D3D11BackendServices& device = *ctx_->device;
    for (uint32_t g = 0; g < group_count; ++g) {
      GpuBindGroup* group = groups_[g].get();
      if (!group) continue;
      const GpuBindGroupLayout& group_layout = *group->layout();
      for (uint32_t i = 0; i < group_layout.binding_count(); ++i) {
        const GpuBindingInfo& info = group_layout.info(i);
        D3DRef<D3D11UnorderedAccessView> view;
        if (IsStorageBuffer(info)) {
          auto* buffer = static_cast<GpuBuffer*>(group->resource(i));
          const GpuBufferRange range = BufferRange(g, i);
          if (GpuErrorPtr error = device.CreateBufferUnorderedAccessView(buffer, range.offset, range.size, view))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11BindRenderPassUavs);
          device.OnBufferUnorderedAccessViewCreated(buffer);
        } else if (IsWritableStorageTexture(info)) {
          if (GpuErrorPtr error = device.GetUnorderedAccessView(static_cast<GpuTextureView*>(group->resource(i)), view))
            return GPU_PASS_ERROR(std::move(error), kCheckD3D11BindRenderPassUavs);
        } else {
          continue;
        }
        // Putting each view in front reverses the order, so the first binding ends up in the
        // highest slot.
        InsertD3D11ViewAtFront(views, views.begin(), std::move(view));
      }
    }
    const uint32_t slots = device.LayoutRegisters(layout).unordered_access_slot_count;
    const uint32_t n = static_cast<uint32_t>(views.size());
    // Keeps the unsigned slots - n below from wrapping around.
    CHECK_LE(n, slots);
    std::vector<D3D11UnorderedAccessView*> raw;
    for (const D3DRef<D3D11UnorderedAccessView>& view : views) raw.push_back(view.get());
    // The views fill the top of the slot range: with 8 slots and 3 views they start at slot 5, and
    // the first binding gets slot 7. The keep constant leaves the render targets of the pass in
    // place.
    ctx_->context->OMSetRenderTargetsAndUnorderedAccessViews(kD3D11KeepRenderTargetsAndDepthStencil, nullptr, nullptr,
                                                             slots - n, n, raw.data(), nullptr);
  } else if (last_applied_layout_) {
    const uint32_t applied = static_cast<uint32_t>(last_applied_layout_->groups().size());
    for (uint32_t g = 0; g < applied; ++g) {
      // Unbinding is finished before any binding starts, because the new layout may reuse an old
      // slot and nulling it afterwards would drop a fresh view. Direct3D 11 also does not let a
      // resource be bound for reading while it is still bound for unordered access.
      if ((dirty_groups_ & (1u << g)) || !(inherited & (1u << g))) UnbindGroup(g);
    }
  }

  for (uint32_t g = 0; g < kGpuMaxBindGroups; ++g) {
    if (!(dirty_groups_ & (1u << g))) continue;
    if (GpuErrorPtr error = ApplyD3D11BindGroup(g)) return GPU_PASS_ERROR(std::move(error), kCheckD3D11BindGroups);
  }
  // Not reached after an error, so the next call then compares with the earlier applied layout
  // again.
  dirty_groups_ = 0;
  last_applied_layout_ = layout_;
  return nullptr;
}

}  // namespace webgpu
