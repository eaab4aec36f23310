// What a pass encoder has set (pipeline, bind groups, vertex and index buffers) and whether a draw
// or dispatch may run with it. Aspects are recomputed lazily: an aspect found missing is
// recomputed once, and only when it is still missing is the error that explains it generated.
#ifndef BRONTILE_WEBGPU_CORE_COMMAND_STATE_H_
#define BRONTILE_WEBGPU_CORE_COMMAND_STATE_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "webgpu/core/bind_group.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/pipelines.h"

namespace webgpu {

enum GpuCommandAspect : uint32_t {
  kAspectPipeline = 1,
  kAspectBindGroups = 2,
  kAspectVertexBuffers = 4,
  kAspectIndexBuffer = 8,
};
inline constexpr uint32_t kDispatchAspects = kAspectPipeline | kAspectBindGroups;
inline constexpr uint32_t kDrawAspects = kAspectPipeline | kAspectBindGroups | kAspectVertexBuffers;
inline constexpr uint32_t kDrawIndexedAspects = kDrawAspects | kAspectIndexBuffer;

enum GpuCommandStateCheck : int32_t {
  kCheckStateNoPipeline = 3601,
  kCheckStateNoIndexBuffer = 3602,
  kCheckStateStripFormatUndefined = 3603,
  kCheckStateStripFormatMismatch = 3604,
  kCheckStateVertexBufferMissing = 3605,
  kCheckStateBindGroupMissing = 3606,
  kCheckStateTokenMismatch = 3607,
  kCheckStateTokenUnexpected = 3608,
  kCheckStateLayoutMismatch = 3609,
  kCheckStateBufferTooSmall = 3610,
  kCheckStateBufferAliasing = 3611,
  kCheckStateTextureAliasing = 3612,
  kCheckStateViewsAlike = 3613,
  kCheckStateVertexRange = 3614,
  kCheckStateInstanceRange = 3615,
  kCheckStateIndexRange = 3616,
};

class CommandStateTracker {
 public:
  explicit CommandStateTracker(const GpuDevice* device) : device_(device) {}
  CommandStateTracker(const CommandStateTracker&) = default;
  CommandStateTracker& operator=(const CommandStateTracker&) = default;
  CommandStateTracker(CommandStateTracker&&) = default;
  CommandStateTracker& operator=(CommandStateTracker&&) = default;

  void SetRenderPipeline(GpuRenderPipeline* pipeline);
  void SetComputePipeline(GpuComputePipeline* pipeline);
  void SetBindGroup(uint32_t index, GpuBindGroup* group, uint32_t offset_count, const uint32_t* offsets);
  void SetVertexBuffer(uint32_t slot, uint64_t size);
  void SetIndexBuffer(WGPUIndexFormat format, uint64_t size);

  // Null when every aspect of the mask holds; else the error of the first missing one.
  GpuErrorPtr CheckAspects(uint32_t aspects) {
    if ((valid_aspects_ & aspects) == aspects) return nullptr;
    return CheckMissingAspects(aspects);
  }
  GpuErrorPtr ValidateCanDispatch() { return CheckAspects(kDispatchAspects); }
  GpuErrorPtr ValidateCanDraw() { return CheckAspects(kDrawAspects); }
  GpuErrorPtr ValidateCanDrawIndexed() { return CheckAspects(kDrawIndexedAspects); }
  // The bound vertex-step and instance-step buffers hold the vertices and instances drawn, the
  // index buffer the indices.
  GpuErrorPtr ValidateVertexRange(uint32_t vertex_count, uint32_t first_vertex) const;
  GpuErrorPtr ValidateInstanceRange(uint32_t instance_count, uint32_t first_instance) const;
  GpuErrorPtr ValidateIndexRange(uint32_t index_count, uint32_t first_index) const;
  // The indices the bound index buffer holds (what an indexed indirect draw may read).
  uint64_t BoundIndexCount() const { return index_buffer_size_ / (index_format_ == WGPUIndexFormat_Uint16 ? 2 : 4); }

  const GpuDevice* device() const { return device_; }
  GpuBindGroup* bind_group(uint32_t index) const { return bind_groups_[index]; }
  const std::vector<uint32_t>& dynamic_offsets(uint32_t index) const { return dynamic_offsets_[index]; }
  GpuPipelineLayout* pipeline_layout() const { return pipeline_layout_; }
  GpuPipelineBase* pipeline() const { return pipeline_; }
  GpuRenderPipeline* render_pipeline() const { return last_render_pipeline_; }
  uint32_t valid_aspects() const { return valid_aspects_; }
  // Bind-group indices the current layout uses.
  uint32_t bind_group_mask() const;

 private:
  friend void RecomputeLazyAspects(CommandStateTracker& tracker, uint32_t aspects);
  friend GpuErrorPtr GenerateAspectError(const CommandStateTracker& tracker, uint32_t missing);
  friend GpuErrorPtr ValidateTextureViewsAlike(const CommandStateTracker& tracker);
  GpuErrorPtr CheckMissingAspects(uint32_t aspects);

  const GpuDevice* device_;
  std::array<GpuBindGroup*, kGpuMaxBindGroups> bind_groups_{};
  std::array<std::vector<uint32_t>, kGpuMaxBindGroups> dynamic_offsets_;
  std::bitset<8> vertex_slots_set_;
  std::array<uint64_t, 8> vertex_buffer_sizes_{};
  bool index_buffer_set_ = false;
  WGPUIndexFormat index_format_ = WGPUIndexFormat_Undefined;
  uint64_t index_buffer_size_ = 0;
  GpuPipelineLayout* pipeline_layout_ = nullptr;
  GpuPipelineBase* pipeline_ = nullptr;
  GpuRenderPipeline* last_render_pipeline_ = nullptr;
  std::array<std::vector<uint64_t>, kGpuMaxBindGroups> minimum_buffer_sizes_;
  uint32_t valid_aspects_ = 0;
};

// Marks the requested aspects valid that the current state satisfies.
void RecomputeLazyAspects(CommandStateTracker& tracker, uint32_t aspects);
// The error of the first missing aspect, in the order pipeline, index buffer, vertex buffers, bind
// groups; none when nothing is missing.
GpuErrorPtr GenerateAspectError(const CommandStateTracker& tracker, uint32_t missing);
// Every view of one texture that the current bind groups bind must match the first in format,
// dimension and subresource range (a rule of the restricted compatibility mode).
GpuErrorPtr ValidateTextureViewsAlike(const CommandStateTracker& tracker);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_COMMAND_STATE_H_
