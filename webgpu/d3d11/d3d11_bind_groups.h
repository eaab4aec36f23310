// Bind groups on Direct3D 11, which has none: before each draw or dispatch the tracker binds what
// changed since the last one to the numbered slots of each stage, with the registers the pipeline
// layout assigned. In a render pass the unordered-access views of all groups are bound in one call
// together with the render targets.
#ifndef BRONTILE_WEBGPU_D3D11_D3D11_BIND_GROUPS_H_
#define BRONTILE_WEBGPU_D3D11_D3D11_BIND_GROUPS_H_

#include <array>
#include <cstdint>
#include <vector>

#include "webgpu/core/bind_group.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/d3d11/d3d11_device_context.h"

namespace webgpu {

// Stage bits of the tracker's stage mask and of binding visibility.
inline constexpr uint32_t kD3D11StageVertex = 1;
inline constexpr uint32_t kD3D11StageFragment = 2;
inline constexpr uint32_t kD3D11StageCompute = 4;

// Inserts a counted view at `position` of `views`.
void InsertD3D11ViewAtFront(std::vector<D3DRef<D3D11UnorderedAccessView>>& views,
                            std::vector<D3DRef<D3D11UnorderedAccessView>>::iterator position,
                            D3DRef<D3D11UnorderedAccessView> view);

// One per compute or render pass.
class D3D11BindGroupTracker {
 public:
  D3D11BindGroupTracker(D3D11CommandRecordingContext* ctx, bool is_render_pass);

  // A pipeline was set: its layout and the stages it has.
  void OnSetPipeline(GpuPipelineLayout* layout, uint32_t stage_mask);
  // `offsets` are the dynamic offsets in the order of the group's dynamic bindings.
  void OnSetBindGroup(uint32_t index, GpuBindGroup* group, const uint32_t* offsets, uint32_t count);

  // Binds every dirty group (and, in a render pass, the unordered-access views of all groups);
  // afterwards nothing is dirty and the current layout is the applied one.
  GpuErrorPtr ApplyD3D11BindGroups();
  // Binds group `index` (below 4).
  GpuErrorPtr ApplyD3D11BindGroup(uint32_t index);

  uint8_t dirty_groups() const { return dirty_groups_; }
  GpuPipelineLayout* last_applied_layout() const { return last_applied_layout_.get(); }

 private:
  // Groups [0, n) whose layouts the two pipeline layouts share; none without an applied layout.
  uint8_t InheritedGroups(const GpuPipelineLayout* from, const GpuPipelineLayout* to) const;
  // Sets nulls where the applied layout's group `index` bound its resources.
  void UnbindGroup(uint32_t index);
  // The range of buffer binding `binding` of group `index`, dynamic offset included.
  GpuBufferRange BufferRange(uint32_t index, uint32_t binding) const;

  std::array<GpuRef<GpuBindGroup>, kGpuMaxBindGroups> groups_;
  // Per group, by binding index.
  std::array<std::vector<uint64_t>, kGpuMaxBindGroups> dynamic_offsets_;
  uint8_t dirty_groups_ = 0;
  GpuRef<GpuPipelineLayout> layout_;
  GpuRef<GpuPipelineLayout> last_applied_layout_;
  D3D11CommandRecordingContext* ctx_;
  bool is_render_pass_;
  uint32_t stage_mask_ = 0;
};

// Text after "Unimplemented: " (35 characters).
inline constexpr char kD3D11ExternalTextureBindingText[] = "external texture bindings in D3D11.";
static_assert(sizeof(kD3D11ExternalTextureBindingText) - 1 == 35);

enum D3D11BindGroupCheck : int32_t {
  kCheckD3D11BindExternalTexture = 7350,
  kCheckD3D11BindConstantBuffer = 7351,
  kCheckD3D11BindBufferView = 7352,
  kCheckD3D11BindTextureView = 7353,
  kCheckD3D11BindGroups = 7354,
  kCheckD3D11BindRenderPassUavs = 7355,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D11_D3D11_BIND_GROUPS_H_
