/*
 * Keeps the pipeline, bind groups, vertex buffers and index buffer currently set, and decides
 * whether they form a usable state. The setters store a value and clear the bits in valid_aspects_
 * that depend on it. CheckMissingAspects later recomputes the requested bits that are still clear
 * through RecomputeLazyAspects, and turns what stays missing into one error through
 * GenerateAspectError. The yes/no pass and the error pass apply the same rules and share the
 * aliasing helpers, so a rule changed in one has to change in the other. The range checks stand
 * apart: they depend on the counts of a single call, so their results are not cached.
 */
#include "webgpu/core/command_state.h"

#include <algorithm>
#include <string>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "webgpu/core/compat_texture_views.h"

namespace webgpu {
namespace {

// Builds a validation error that names GenerateAspectError as its source function, whichever
// branch raised it; `check` is what tells the branches apart.
GpuErrorPtr Invalid(std::string message, int32_t check) {
  return CreateGpuError(GpuErrorKind::Validation, std::move(message), __FILE__, "GenerateAspectError", check);
}

// Gives the format's spelling for error messages. Any value other than the two real formats reads
// as "undefined".
const char* IndexFormatName(WGPUIndexFormat format) {
  switch (format) {
    case WGPUIndexFormat_Uint16: return "uint16";
    case WGPUIndexFormat_Uint32: return "uint32";
    default: return "undefined";
  }
}

// One writable storage buffer range. `offset` already includes the dynamic offset, while `group`
// and `binding` serve only to name the range in an error. The buffer pointer is borrowed from the
// bind group.
struct BufferRangeUse {
  uint32_t group;
  uint32_t binding;
  const GpuBuffer* buffer;
  uint64_t offset;
  uint64_t size;
};

// One writable storage texture view, with the same borrowed pointer and naming fields as
// BufferRangeUse.
struct ViewUse {
  uint32_t group;
  uint32_t binding;
  const GpuTextureView* view;
};

// Compares inclusive last bytes, so ranges that merely touch do not alias: offset 0 size 256
// against offset 256 size 256 gives 256 <= 255, which is false. Empty ranges must be rejected
// first, because size - 1 would otherwise turn into a range covering a byte it does not have.
bool RangesAlias(const BufferRangeUse& a, const BufferRangeUse& b) {
  if (a.buffer != b.buffer || a.size == 0 || b.size == 0) return false;
  return a.offset <= b.offset + b.size - 1 && b.offset <= a.offset + a.size - 1;
}

// The same inclusive test for mip levels and array layers. Base 0 count 1 against base 1 count 2
// fails on 1 <= 0, so the two are disjoint.
bool Overlap(uint32_t base_a, uint32_t count_a, uint32_t base_b, uint32_t count_b) {
  if (count_a == 0 || count_b == 0) return false;
  return base_a <= base_b + count_b - 1 && base_b <= base_a + count_a - 1;
}

// Two views alias when they share a texture and overlap in both mip levels and array layers. Views
// of mip 0 on layer 0 and mip 0 on layer 1 therefore do not alias.
bool ViewsAlias(const ViewUse& a, const ViewUse& b) {
  return a.view->texture() == b.view->texture() &&
         Overlap(a.view->base_mip_level(), a.view->mip_level_count(), b.view->base_mip_level(),
                 b.view->mip_level_count()) &&
         Overlap(a.view->base_array_layer(), a.view->array_layer_count(), b.view->base_array_layer(),
                 b.view->array_layer_count());
}

// The writable bindings of the groups in `mask`.
void CollectWritableBindings(const CommandStateTracker& tracker, uint32_t mask, std::vector<BufferRangeUse>& buffers,
                             std::vector<ViewUse>& views) {
  for (uint32_t g = 0; g < kGpuMaxBindGroups; ++g) {
    if (!((mask >> g) & 1)) continue;
    // An unset group is skipped here rather than reported; both callers look for missing groups
    // before they collect.
    const GpuBindGroup* group = tracker.bind_group(g);
    if (!group) continue;
    const GpuBindGroupLayout& layout = *group->layout();
    uint32_t dynamic_index = 0;
    for (uint32_t i = 0; i < layout.binding_count(); ++i) {
      const GpuBindingInfo& info = layout.info(i);
      if (info.kind == GpuBindingKind::Buffer) {
        uint64_t dynamic_offset = 0;
        // Dynamic offsets are consumed in layout order by every dynamic buffer, writable or not,
        // so this has to run before the storage filter below. With a dynamic uniform buffer
        // followed by a dynamic storage buffer and offsets {256, 512}, the storage buffer must get
        // 512; filtering first would hand it 256.
        if (info.buffer.hasDynamicOffset) {
          const std::vector<uint32_t>& offsets = tracker.dynamic_offsets(g);
          CHECK_LT(dynamic_index, offsets.size());
          dynamic_offset = offsets[dynamic_index++];
        }
        // Uniform and read-only storage buffers stop here, since just writable bindings take part
        // in the aliasing rule.
        if (info.buffer.type != WGPUBufferBindingType_Storage) continue;
        const auto* buffer = dynamic_cast<const GpuBuffer*>(group->resource(i));
        if (!buffer) continue;
        const GpuBufferRange& range = group->buffer_range(i);
        buffers.push_back({g, info.binding, buffer, range.offset + dynamic_offset, range.size});
      } else if (info.kind == GpuBindingKind::StorageTexture &&
                 info.storage_texture.access != WGPUStorageTextureAccess_ReadOnly) {
        const auto* view = dynamic_cast<const GpuTextureView*>(group->resource(i));
        if (view) views.push_back({g, info.binding, view});
      }
    }
  }
}

// The first aliasing pair of buffers, then of views; false when there is none.
bool FindAliasing(const std::vector<BufferRangeUse>& buffers, const std::vector<ViewUse>& views,
                  std::pair<size_t, size_t>& buffer_pair, std::pair<size_t, size_t>& view_pair, bool& is_buffer) {
  for (size_t i = 0; i < buffers.size(); ++i)
    for (size_t j = i + 1; j < buffers.size(); ++j)
      if (RangesAlias(buffers[i], buffers[j])) {
        buffer_pair = {i, j};
        is_buffer = true;
        return true;
      }
  for (size_t i = 0; i < views.size(); ++i)
    for (size_t j = i + 1; j < views.size(); ++j)
      if (ViewsAlias(views[i], views[j])) {
        view_pair = {i, j};
        is_buffer = false;
        return true;
      }
  return false;
}

// Null means the pipeline layout has no group at this index. Callers pass indices taken from
// bind_group_mask, which stays within the layout's group count.
const GpuBindGroupLayout* ExpectedLayout(const GpuPipelineLayout& layout, uint32_t index) {
  return index < layout.groups().size() ? layout.groups()[index].get() : nullptr;
}

// The yes/no form of the bind group checks in GenerateAspectError, without building messages.
// Every group of the pipeline layout needs a bind group with the very same layout object, large
// enough buffers and no writable aliasing.
bool BindGroupsValid(const CommandStateTracker& tracker) {
  const GpuPipelineLayout* layout = tracker.pipeline_layout();
  if (!layout) return false;
  const uint32_t mask = tracker.bind_group_mask();
  const auto& minimum = tracker.pipeline()->minimum_buffer_sizes();
  for (uint32_t g = 0; g < kGpuMaxBindGroups; ++g) {
    if (!((mask >> g) & 1)) continue;
    const GpuBindGroup* group = tracker.bind_group(g);
    if (!group) return false;
    // Layouts are compared by pointer, so equal entries in two distinct layout objects do not
    // match. Equal pointers also imply equal compatibility tokens, which is why tokens are not
    // examined here.
    if (group->layout() != ExpectedLayout(*layout, g)) return false;
    const std::vector<uint64_t>& sizes = group->unverified_buffer_sizes();
    // Both lists are matched by position among the group's unverified buffers, not by binding
    // number. Sizes {64, 16} against minimums {64, 32} fail at position 1.
    for (size_t j = 0; j < minimum[g].size() && j < sizes.size(); ++j)
      if (sizes[j] < minimum[g][j]) return false;
  }
  std::vector<BufferRangeUse> buffers;
  std::vector<ViewUse> views;
  CollectWritableBindings(tracker, mask, buffers, views);
  std::pair<size_t, size_t> a, b;
  bool is_buffer = false;
  return !FindAliasing(buffers, views, a, b, is_buffer);
}

}  // namespace

// Sets one bit per group of the pipeline layout, so three groups give 1 | 2 | 4 = 7. Bind groups
// set at indices beyond the layout are left out and thus ignored by the checks. Without a pipeline
// layout the mask is 0.
uint32_t CommandStateTracker::bind_group_mask() const {
  if (!pipeline_layout_) return 0;
  uint32_t mask = 0;
  for (uint32_t g = 0; g < pipeline_layout_->groups().size() && g < kGpuMaxBindGroups; ++g) mask |= 1u << g;
  return mask;
}

// Bind group, vertex and index validity are all judged against the pipeline, so their bits are
// dropped here even though the bound resources stay in place. `pipeline` must not be null, as it
// is dereferenced at once.
void CommandStateTracker::SetRenderPipeline(GpuRenderPipeline* pipeline) {
  last_render_pipeline_ = pipeline;
  pipeline_ = pipeline;
  pipeline_layout_ = pipeline->layout();
  minimum_buffer_sizes_ = pipeline->minimum_buffer_sizes();
  valid_aspects_ &= ~(kAspectBindGroups | kAspectVertexBuffers | kAspectIndexBuffer);
  valid_aspects_ |= kAspectPipeline;
}

// Drops just the bind group bit; the vertex and index bits are judged against
// last_render_pipeline_, which this leaves alone.
void CommandStateTracker::SetComputePipeline(GpuComputePipeline* pipeline) {
  pipeline_ = pipeline;
  pipeline_layout_ = pipeline->layout();
  minimum_buffer_sizes_ = pipeline->minimum_buffer_sizes();
  valid_aspects_ &= ~kAspectBindGroups;
  valid_aspects_ |= kAspectPipeline;
}

void CommandStateTracker::SetBindGroup(uint32_t index, GpuBindGroup* group, uint32_t offset_count,
                                       const uint32_t* offsets) {
  CHECK_LT(index, kGpuMaxBindGroups);
  bind_groups_[index] = group;
  // The offsets are copied, so the caller's array need not outlive the call. Rebinding the same
  // group with other offsets still has to clear the bit below, because offsets move buffer ranges
  // and can create or remove aliasing.
  dynamic_offsets_[index].assign(offsets, offsets + offset_count);
  valid_aspects_ &= ~kAspectBindGroups;
}

// The size plays no part in the vertex buffer aspect, which asks only whether required slots are
// set; it is kept for the vertex and instance range checks.
void CommandStateTracker::SetVertexBuffer(uint32_t slot, uint64_t size) {
  CHECK_LT(slot, 8u);
  vertex_slots_set_.set(slot);
  vertex_buffer_sizes_[slot] = size;
  valid_aspects_ &= ~kAspectVertexBuffers;
}

// The format can decide the index buffer aspect for strip topologies, hence the cleared bit. The
// size is kept for ValidateIndexRange.
void CommandStateTracker::SetIndexBuffer(WGPUIndexFormat format, uint64_t size) {
  index_buffer_set_ = true;
  index_format_ = format;
  index_buffer_size_ = size;
  valid_aspects_ &= ~kAspectIndexBuffer;
}

// Returns null when all requested aspects hold. Bits already valid are not recomputed, so repeated
// calls with unchanged state cost little more than a mask test.
GpuErrorPtr CommandStateTracker::CheckMissingAspects(uint32_t aspects) {
  RecomputeLazyAspects(*this, aspects & ~valid_aspects_);
  const uint32_t missing = aspects & ~valid_aspects_;
  if (missing == 0) return nullptr;
  return GenerateAspectError(*this, missing);
}

// Only ever adds bits; clearing them is the setters' job. The pipeline bit is not handled here
// because the pipeline setters set it directly. Without a pipeline there is nothing to judge
// against, so the requested aspects stay missing.
void RecomputeLazyAspects(CommandStateTracker& tracker, uint32_t aspects) {
  if (!tracker.pipeline_) return;
  uint32_t valid = 0;
  if ((aspects & kAspectBindGroups) && BindGroupsValid(tracker)) valid |= kAspectBindGroups;
  if (aspects & kAspectVertexBuffers) {
    const GpuRenderPipeline* pipeline = tracker.last_render_pipeline_;
    // Required slots 00000101 with only slot 0 set leave 00000100, so the aspect stays missing.
    // Extra slots that the pipeline does not use do no harm.
    if (pipeline && (pipeline->required_vertex_slots() & ~tracker.vertex_slots_set_).none()) valid |= kAspectVertexBuffers;
  }
  if ((aspects & kAspectIndexBuffer) && tracker.index_buffer_set_) {
    const GpuRenderPipeline* pipeline = tracker.last_render_pipeline_;
    // Non-strip topologies accept either index format; a strip pipeline needs the bound format to
    // equal the one it was created with.
    if (pipeline && (!pipeline->IsStripTopology() || tracker.index_format_ == pipeline->strip_index_format()))
      valid |= kAspectIndexBuffer;
  }
  tracker.valid_aspects_ |= valid;
}

// Reports a single cause, tried in the order pipeline, index buffer, vertex buffers, bind groups.
// The pipeline comes first because the later branches read from it.
GpuErrorPtr GenerateAspectError(const CommandStateTracker& tracker, uint32_t missing) {
  if (missing == 0) return nullptr;
  if (missing & kAspectPipeline) return Invalid("No pipeline set.", kCheckStateNoPipeline);
  const GpuRenderPipeline* render = tracker.last_render_pipeline_;
  if (missing & kAspectIndexBuffer) {
    if (!tracker.index_buffer_set_) return Invalid("Index buffer was not set.", kCheckStateNoIndexBuffer);
    // For a render pipeline with an index buffer set, RecomputeLazyAspects withholds this aspect
    // only when the topology is a strip and the formats differ. What remains is to tell a pipeline
    // with no strip format from one with a different format.
    if (render->strip_index_format() == WGPUIndexFormat_Undefined)
      return Invalid(absl::StrFormat("%s has a strip primitive topology (%u) but a strip index format of %s, which "
                                     "prevents it for being used for indexed draw calls.",
                                     static_cast<const GpuApiObjectBase*>(render),
                                     static_cast<uint32_t>(render->topology()),
                                     IndexFormatName(render->strip_index_format())),
                     kCheckStateStripFormatUndefined);
    return Invalid(absl::StrFormat("Strip index format (%s) of %s does not match index buffer format (%s).",
                                   IndexFormatName(render->strip_index_format()),
                                   static_cast<const GpuApiObjectBase*>(render), IndexFormatName(tracker.index_format_)),
                   kCheckStateStripFormatMismatch);
  }
  if (missing & kAspectVertexBuffers) {
    const std::bitset<8> absent = render->required_vertex_slots() & ~tracker.vertex_slots_set_;
    // Runs from the top, so the highest missing slot is named: with slots 1 and 2 absent, the
    // error mentions slot 2.
    for (int slot = 7; slot >= 0; --slot) {
      if (absent.test(slot))
        return Invalid(absl::StrFormat("Vertex buffer slot %u required by %s was not set.",
                                       static_cast<uint8_t>(slot), static_cast<const GpuApiObjectBase*>(render)),
                       kCheckStateVertexBufferMissing);
    }
  }
  if (missing & kAspectBindGroups) {
    const GpuPipelineLayout& layout = *tracker.pipeline_layout_;
    const GpuApiObjectBase* pipeline = tracker.pipeline_;
    const uint32_t mask = tracker.bind_group_mask();
    for (uint32_t i = 0; i < kGpuMaxBindGroups; ++i) {
      if (!((mask >> i) & 1)) continue;
      const GpuBindGroup* group = tracker.bind_groups_[i];
      if (!group) return Invalid(absl::StrFormat("No bind group set at group index %u.", i), kCheckStateBindGroupMissing);
      const GpuBindGroupLayout* expected = ExpectedLayout(layout, i);
      const GpuBindGroupLayout* bound = group->layout();
      const GpuApiObjectBase* group_object = group;
      // The two token cases are narrower forms of the layout mismatch tested after them. They must
      // come first, or their more helpful messages would be replaced by the general one. A zero
      // token marks a layout that does not belong to a pipeline's automatic layout.
      if (expected->compatibility_token() != 0 && expected->compatibility_token() != bound->compatibility_token())
        return Invalid(absl::StrFormat("The layout of %s at index %u (%s) was not made for %s: a pipeline's automatic "
                                       "layout is compatible only with bind groups made from that pipeline's own "
                                       "layouts (group %u expects the layout %s of the pipeline).",
                                       group_object, i, static_cast<const GpuApiObjectBase*>(bound), pipeline, i,
                                       static_cast<const GpuApiObjectBase*>(expected)),
                       kCheckStateTokenMismatch);
      if (expected->compatibility_token() == 0 && bound->compatibility_token() != 0)
        return Invalid(absl::StrFormat("%s at index %u uses %s, made for another pipeline's automatic layout, which is "
                                       "not compatible with the explicit layout of %s.",
                                       group_object, i, static_cast<const GpuApiObjectBase*>(bound), pipeline),
                       kCheckStateTokenUnexpected);
      if (expected != bound)
        return Invalid(absl::StrFormat("%s %s of %s does not match %s %s of %s at index %u.",
                                       static_cast<const GpuApiObjectBase*>(expected),
                                       DescribeBindGroupLayoutEntries(*expected),
                                       static_cast<const GpuApiObjectBase*>(&layout),
                                       static_cast<const GpuApiObjectBase*>(bound), DescribeBindGroupLayoutEntries(*bound),
                                       group_object, i),
                       kCheckStateLayoutMismatch);
      const std::vector<uint64_t>& sizes = group->unverified_buffer_sizes();
      const std::vector<uint64_t>& minimum = tracker.pipeline_->minimum_buffer_sizes()[i];
      for (size_t j = 0; j < minimum.size() && j < sizes.size(); ++j) {
        if (sizes[j] >= minimum[j]) continue;
        uint32_t binding_index = 0;
        bool found = false;
        // `j` counts unverified buffers, whereas resource() and info() take a layout index, so the
        // position is mapped back. If the only such buffer sat at layout index 2, j = 0 would map
        // to 2.
        ForEachUnverifiedBufferBinding(*group, [&](uint32_t index, uint32_t packed) {
          if (packed == j) {
            binding_index = index;
            found = true;
          }
        });
        CHECK(found);
        const GpuBindingInfo& info = bound->info(binding_index);
        return Invalid(absl::StrFormat("%s bound with size %u at group %u, binding %u is too small. The pipeline (%s) "
                                       "requires a buffer binding which is at least %u bytes.%s",
                                       group->resource(binding_index), sizes[j], i, info.binding, pipeline, minimum[j],
                                       info.buffer.type == WGPUBufferBindingType_Uniform
                                           ? " (Note that uniform buffer bindings round up to 16 bytes.)"
                                           : ""),
                       kCheckStateBufferTooSmall);
      }
    }
    // Aliasing is examined once all groups are known to be present and matching. Collecting again
    // in the same order finds the pair that made BindGroupsValid fail.
    std::vector<BufferRangeUse> buffers;
    std::vector<ViewUse> views;
    CollectWritableBindings(tracker, mask, buffers, views);
    std::pair<size_t, size_t> buffer_pair, view_pair;
    bool is_buffer = false;
    if (FindAliasing(buffers, views, buffer_pair, view_pair, is_buffer)) {
      if (is_buffer) {
        const BufferRangeUse& a = buffers[buffer_pair.first];
        const BufferRangeUse& b = buffers[buffer_pair.second];
        return Invalid(absl::StrFormat("Writable storage buffer binding aliasing found between group %u binding %u "
                                       "(%s, offset %u, size %u) and group %u binding %u (%s, offset %u, size %u).",
                                       a.group, a.binding, static_cast<const GpuApiObjectBase*>(a.buffer), a.offset,
                                       a.size, b.group, b.binding, static_cast<const GpuApiObjectBase*>(b.buffer),
                                       b.offset, b.size),
                       kCheckStateBufferAliasing);
      }
      const ViewUse& a = views[view_pair.first];
      const ViewUse& b = views[view_pair.second];
      // Prints a base and a count, not an end: "[2, +3)" stands for levels 2, 3 and 4.
      const auto describe = [](const GpuTextureView* view) {
        return absl::StrFormat("%s, mip levels [%u, +%u), array layers [%u, +%u)",
                               static_cast<const GpuApiObjectBase*>(view), view->base_mip_level(),
                               view->mip_level_count(), view->base_array_layer(), view->array_layer_count());
      };
      return Invalid(absl::StrFormat("Writable storage texture binding aliasing found between group %u binding %u (%s) "
                                     "and group %u binding %u (%s) of %s.",
                                     a.group, a.binding, describe(a.view), b.group, b.binding, describe(b.view),
                                     static_cast<const GpuApiObjectBase*>(a.view->texture())),
                     kCheckStateTextureAliasing);
    }
  }
  // Reached when no branch above found a specific cause. Returning an error still matters, since
  // null would tell the caller that the missing aspect is fine.
  return Invalid("The command state is not valid for this operation.", kCheckStateBindGroupMissing);
}

// Hands the bound groups to the compatibility mode check through a temporary readiness object.
// That check reports through `error`, which is then passed on with this function's own check code.
// Without a pipeline layout the group count is 0.
GpuErrorPtr ValidateTextureViewsAlike(const CommandStateTracker& tracker) {
  GpuDrawReadinessTracker readiness;
  readiness.device = tracker.device_;
  readiness.group_count = tracker.pipeline_layout_ ? static_cast<uint32_t>(tracker.pipeline_layout_->groups().size()) : 0;
  readiness.bind_groups = tracker.bind_groups_;
  GpuErrorPtr error;
  CheckCompatibilityModeTextureViews(readiness, error);
  if (error) return GPU_PASS_ERROR(std::move(error), kCheckStateViewsAlike);
  return nullptr;
}

// Checks that the bound vertex-stepped buffers hold the last vertex read. A zero count reads
// nothing and returns early, which also keeps first + count - 1 from going below zero.
GpuErrorPtr CommandStateTracker::ValidateVertexRange(uint32_t vertex_count, uint32_t first_vertex) const {
  if (!last_render_pipeline_ || vertex_count == 0) return nullptr;
  const auto& buffers = last_render_pipeline_->vertex_buffers();
  for (size_t slot = 0; slot < buffers.size() && slot < 8; ++slot) {
    const GpuVertexBufferInfo& info = buffers[slot];
    if (info.step_mode != WGPUVertexStepMode_Vertex || info.attributes.empty()) continue;
    // Furthest byte any attribute reaches within one element, whatever order the attributes are
    // in: 12 bytes at offset 0 and 8 bytes at offset 12 give 20.
    uint64_t last_end = 0;
    for (const WGPUVertexAttribute& a : info.attributes)
      last_end = std::max<uint64_t>(last_end, a.offset + VertexFormatTraits(a.format).byte_size);
    // The last vertex needs only its attributes, not a full stride. First 2, count 3, stride 16
    // and last_end 12 need 4 * 16 + 12 = 76 bytes, not 80. Widening first_vertex before the
    // addition prevents a 32-bit wrap.
    const uint64_t needed = (uint64_t{first_vertex} + vertex_count - 1) * info.array_stride + last_end;
    if (needed > vertex_buffer_sizes_[slot])
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Vertex range (first: %u, count: %u) requires a larger buffer (%u) than the "
                                       "bound buffer size (%u) of the vertex buffer at slot %u with stride %u.",
                                       first_vertex, vertex_count, needed, vertex_buffer_sizes_[slot], slot,
                                       info.array_stride),
                       kCheckStateVertexRange);
  }
  return nullptr;
}

// The counterpart of ValidateVertexRange for instance-stepped buffers; a buffer is covered by one
// of the two checks according to its step mode.
GpuErrorPtr CommandStateTracker::ValidateInstanceRange(uint32_t instance_count, uint32_t first_instance) const {
  if (!last_render_pipeline_ || instance_count == 0) return nullptr;
  const auto& buffers = last_render_pipeline_->vertex_buffers();
  for (size_t slot = 0; slot < buffers.size() && slot < 8; ++slot) {
    const GpuVertexBufferInfo& info = buffers[slot];
    if (info.step_mode != WGPUVertexStepMode_Instance || info.attributes.empty()) continue;
    uint64_t last_end = 0;
    for (const WGPUVertexAttribute& a : info.attributes)
      last_end = std::max<uint64_t>(last_end, a.offset + VertexFormatTraits(a.format).byte_size);
    // With stride 0 all instances read the same element, so the need shrinks to last_end whatever
    // the count.
    const uint64_t needed = (uint64_t{first_instance} + instance_count - 1) * info.array_stride + last_end;
    if (needed > vertex_buffer_sizes_[slot])
      return GPU_ERROR(GpuErrorKind::Validation,
                       absl::StrFormat("Instance range (first: %u, count: %u) requires a larger buffer (%u) than the "
                                       "bound buffer size (%u) of the vertex buffer at slot %u with stride %u.",
                                       first_instance, instance_count, needed, vertex_buffer_sizes_[slot], slot,
                                       info.array_stride),
                       kCheckStateInstanceRange);
  }
  return nullptr;
}

// Works in whole indices, so leftover bytes do not count: 10 bytes hold 5 uint16 indices but only
// 2 uint32 ones. Unlike the vertex and instance checks there is no early return for a zero count,
// so with 5 available indices first 5 passes and first 6 fails even when nothing is drawn.
GpuErrorPtr CommandStateTracker::ValidateIndexRange(uint32_t index_count, uint32_t first_index) const {
  const uint64_t index_size = index_format_ == WGPUIndexFormat_Uint16 ? 2 : 4;
  const uint64_t available = index_buffer_size_ / index_size;
  if (uint64_t{first_index} + index_count > available)
    return GPU_ERROR(GpuErrorKind::Validation,
                     absl::StrFormat("Index range (first: %u, count: %u) does not fit in index buffer size (%u).",
                                     first_index, index_count, index_buffer_size_),
                     kCheckStateIndexRange);
  return nullptr;
}

}  // namespace webgpu
