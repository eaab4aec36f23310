/*
 * Records commands into block storage and hands them over as command buffers or render bundles. A
 * typical call asks the shared CommandEncodingState whether this encoder may record, checks its
 * arguments unless validation is skipped, updates tracked state and resource usage, and appends a
 * record to the current allocator. One encoder holds the turn at a time: beginning a pass gives it
 * to the pass, and ending the pass returns it to the command encoder. The state keeps the first
 * error, refuses later commands and returns that error from Finish.
 */
#include "webgpu/core/command_encoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "webgpu/core/internal_operations.h"
#include "webgpu/core/sync_scope.h"
#include "webgpu/core/toggles.h"

namespace webgpu {
namespace {

// Context lines for failed calls. The first %s is the encoder, given through Obj, and the rest are
// the call's arguments in order, so a change here must be matched at the ReportEncoderCommandError
// call. The fourth number of DrawIndexed is %d because a base vertex can be negative.
constexpr char kDrawContext[] = "encoding %s.Draw(%u, %u, %u, %u).";
constexpr char kDrawIndexedContext[] = "encoding %s.DrawIndexed(%u, %u, %u, %d, %u).";
constexpr char kEndContext[] = "encoding %s.End().";
constexpr char kDispatchContext[] = "encoding %s.DispatchWorkgroups(%u, %u, %u).";
constexpr char kZeroVertexWarning[] = "Calling %s.Draw with a vertex count of 0 draws nothing.";
constexpr char kZeroIndexWarning[] = "Calling %s.DrawIndexed with an index count of 0 draws nothing.";
constexpr char kZeroInstanceWarning[] = "Calling %s draws with an instance count of 0, which draws nothing.";

// Converts to the common base, so the format calls receive one pointer type whatever kind of
// object they name.
const GpuApiObjectBase* Obj(const GpuApiObjectBase* object) { return object; }

// Builds a validation error. __FILE__ expands here and is the same for every caller, so the
// function name and the check id are what tell the call sites apart.
GpuErrorPtr Invalid(std::string message, const char* function, int32_t check) {
  return CreateGpuError(GpuErrorKind::Validation, std::move(message), __FILE__, function, check);
}

void Warn(GpuDevice* device, const std::string& text) { device->EmitLog(kGpuLogWarning, text); }

// `aspects` is a parameter rather than being read from the view, so that a depth-stencil
// attachment can have its depth and its stencil tracked with different usages.
GpuSubresourceRange ViewRange(const GpuTextureView& view, uint8_t aspects) {
  return {aspects, view.base_array_layer(), view.array_layer_count(), view.base_mip_level(), view.mip_level_count()};
}

void ViewUsedAs(PassUsageTracker& usage, GpuTextureView* view, uint32_t texture_usage) {
  usage.TextureRangeUsedAs(view->texture(), ViewRange(*view, view->aspects()), texture_usage);
}

// Every resource of a bind group, with the usage its binding gives it.
void BindGroupUsedIn(PassUsageTracker& usage, GpuBindGroup* group) {
  const GpuBindGroupLayout& layout = *group->layout();
  for (uint32_t i = 0; i < layout.binding_count(); ++i) {
    const GpuBindingInfo& info = layout.info(i);
    GpuApiObjectBase* resource = group->resource(i);
    if (!resource) continue;
    switch (info.kind) {
      case GpuBindingKind::Buffer: {
        auto* buffer = static_cast<GpuBuffer*>(resource);
        // Starts from read-write storage and lets the more specific binding types replace it.
        // Read-only storage gets a bit of its own, so the scope check can tell a reader from a
        // writer of the same buffer.
        uint32_t bits = WGPUBufferUsage_Storage;
        if (info.buffer.type == WGPUBufferBindingType_Uniform) bits = WGPUBufferUsage_Uniform;
        if (info.buffer.type == WGPUBufferBindingType_ReadOnlyStorage) bits = kGpuReadOnlyStorageBufferUsage;
        if (info.buffer.type == kGpuInternalStorageBufferBinding) bits = kGpuInternalStorageBufferUsage;
        usage.BufferUsedAs(buffer, bits);
        break;
      }
      case GpuBindingKind::Texture:
        ViewUsedAs(usage, static_cast<GpuTextureView*>(resource), WGPUTextureUsage_TextureBinding);
        break;
      case GpuBindingKind::StorageTexture:
        // The same distinction for textures: a read-only storage binding is tracked apart from a
        // writable one, which gets the plain StorageBinding bit.
        ViewUsedAs(usage, static_cast<GpuTextureView*>(resource),
                   info.storage_texture.access == WGPUStorageTextureAccess_ReadOnly ? kGpuInternalReadOnlyStorageUsage
                                                                                    : WGPUTextureUsage_StorageBinding);
        break;
      case GpuBindingKind::Sampler: break;
    }
  }
  for (const GpuRef<GpuExternalTexture>& external : group->external_textures()) usage.AddExternalTexture(external.get());
}

// Checks a bind group and its dynamic offsets before either encoder kind records it. The index is
// tested first, then the group's device, and then the offsets against the buffers they move
// within. Nothing is changed here, so a failing call leaves the tracked state as it was.
GpuErrorPtr ValidateSetBindGroup(const GpuDevice& device, uint32_t index, GpuBindGroup* group, uint32_t offset_count,
                                 const uint32_t* offsets) {
  if (index >= kGpuMaxBindGroups)
    return Invalid(absl::StrFormat("Bind group index (%u) exceeds the maximum (%u).", index, kGpuMaxBindGroups),
                   "SetBindGroup", kCheckSetBindGroupIndex);
  // A null group is accepted, and the offsets are not looked at in that case.
  if (!group) return nullptr;
  if (GpuErrorPtr error = ValidateDeviceObject(&device, group)) return GPU_PASS_ERROR(std::move(error), kCheckSetBindGroupObject);
  const GpuBindGroupLayout& layout = *group->layout();
  uint32_t dynamic = 0;
  for (uint32_t i = 0; i < layout.binding_count(); ++i) {
    const GpuBindingInfo& info = layout.info(i);
    if (info.kind != GpuBindingKind::Buffer || !info.buffer.hasDynamicOffset) continue;
    if (dynamic >= offset_count) break;
    const uint32_t alignment = info.buffer.type == WGPUBufferBindingType_Uniform
                                   ? device.limits().minUniformBufferOffsetAlignment
                                   : device.limits().minStorageBufferOffsetAlignment;
    // Offsets are used up in layout order by the dynamic buffer bindings alone. With a dynamic
    // buffer, a texture and another dynamic buffer, offsets[0] belongs to the first binding and
    // offsets[1] to the third.
    const uint32_t offset = offsets[dynamic++];
    if (offset % alignment != 0)
      return Invalid(absl::StrFormat("Dynamic offset (%u) is not a multiple of %u.", offset, alignment),
                     "SetBindGroup", kCheckSetBindGroupOffsets);
    const auto* buffer = static_cast<const GpuBuffer*>(group->resource(i));
    const GpuBufferRange& range = group->buffer_range(i);
    // The dynamic offset is added to the binding's own. For a range at 256 of 256 bytes in a
    // 1024-byte buffer, 512 ends exactly at 1024 and passes, while 768 ends at 1280 and fails.
    if (range.offset + offset + range.size > buffer->size())
      return Invalid(absl::StrFormat("Dynamic offset (%u) out of bounds of %s.", offset, Obj(buffer)), "SetBindGroup",
                     kCheckSetBindGroupOffsets);
  }
  if (dynamic != offset_count)
    return Invalid(absl::StrFormat("Dynamic offset count (%u) does not match the layout's dynamic bindings (%u).",
                                   offset_count, dynamic),
                   "SetBindGroup", kCheckSetBindGroupOffsets);
  return nullptr;
}

void RecordSetBindGroup(GpuCommandAllocator& allocator, uint32_t index, GpuBindGroup* group, uint32_t count,
                        const uint32_t* offsets) {
  // The record carries only the count; the offsets follow as separate data. A reader has to
  // consume that data with the same size and alignment, or the stream's position is wrong for the
  // next command id.
  AllocateCommand<GpuCommand::SetBindGroup>(allocator, index, GpuRef<GpuBindGroup>(group), count);
  if (count) std::memcpy(AllocateCommandData(allocator, count * sizeof(uint32_t), 4), offsets, count * sizeof(uint32_t));
}

// Shared check for vertex, index and indirect buffers. Every bit of `usage` must be present in the
// buffer's usage. `check` is the id reported for a range failure only; the object and usage
// failures have fixed ids.
GpuErrorPtr ValidateBufferUse(const GpuDevice& device, GpuBuffer* buffer, uint32_t usage, uint64_t offset,
                              uint64_t size, int32_t check) {
  if (!buffer) return Invalid("No buffer was given.", "ValidateBufferUse", kCheckSetBufferObject);
  if (GpuErrorPtr error = ValidateDeviceObject(&device, buffer)) return GPU_PASS_ERROR(std::move(error), kCheckSetBufferObject);
  if ((buffer->usage() & usage) != usage)
    return Invalid(absl::StrFormat("%s usage (0x%x) does not include 0x%x.", Obj(buffer), buffer->usage(), usage),
                   "ValidateBufferUse", kCheckSetBufferUsage);
  // The offset is compared first, so the subtraction cannot wrap below zero. In a 100-byte buffer,
  // offset 40 leaves 60 bytes, so size 80 fails. Subtracting rather than adding also keeps a huge
  // size from overflowing into a small sum.
  if (offset > buffer->size() || (size != WGPU_WHOLE_SIZE && size > buffer->size() - offset))
    return Invalid(absl::StrFormat("Offset (%u) and size (%u) do not fit in %s of size %u.", offset, size, Obj(buffer),
                                   buffer->size()),
                   "ValidateBufferUse", check);
  return nullptr;
}

}  // namespace

std::string FailedContextText(const char* format) { return internal::FormatFailedContextText(format); }

// ---- Encoding state

CommandEncodingState::CommandEncodingState(GpuDevice* device, const GpuApiObjectBase* top_level)
    : device_(device), top_level_(top_level), current_(top_level) {
  NewSegment();
}

// Starts a fresh allocator that takes the commands from now on. Segments are joined in the order
// of allocators_ when the encoder finishes. The allocator sits behind a unique_ptr, so allocator_
// and prelude_ stay valid while the vector grows.
void CommandEncodingState::NewSegment() {
  allocators_.push_back(std::make_unique<GpuCommandAllocator>());
  allocator_ = allocators_.back().get();
}

// Deals with commands that Finish did not hand over, as after an error or when the encoder is
// dropped. Records can hold GpuRef members in raw block memory, and freeing the blocks runs no
// destructors, so the commands are gathered into a stream and given to ReleaseCommandStream first.
CommandEncodingState::~CommandEncodingState() {
  if (allocators_.empty()) return;
  GpuCommandStream leftover;
  std::vector<GpuCommandAllocator*> list;
  for (auto& allocator : allocators_) list.push_back(allocator.get());
  AcquireCommandBlocks(leftover, list);
  ReleaseCommandStream(leftover);
}

// Tells whether `encoder` has the turn to record, and reports the reason if not. The order of the
// tests decides the message: a finished encoder is reported before anything else, an earlier error
// silences the rest, and only then does it matter who is current.
bool CommandEncodingState::MayRecordSlow(const void* encoder) {
  if (finished_) {
    HandleError(Invalid("Commands cannot be recorded into an encoder that was finished.", "MayRecord",
                        kCheckEncoderFinished));
    return false;
  }
  // No new report here: the first error already stands for the whole encoding, and what follows is
  // usually its consequence.
  if (has_error_) return false;
  if (encoder == current_) return true;
  // Three ways of being out of turn. The pass has ended; or another encoder is used while a pass
  // is open; or no pass is open and the caller is not the top-level encoder, as with an error pass
  // that was never entered.
  if (std::find(ended_passes_.begin(), ended_passes_.end(), encoder) != ended_passes_.end())
    HandleError(Invalid("Commands cannot be recorded into a pass that has ended.", "MayRecord", kCheckEncoderPassEnded));
  else if (current_ != top_level_)
    HandleError(Invalid("Commands cannot be recorded while a pass is open on the command encoder.", "MayRecord",
                        kCheckEncoderLocked));
  else
    HandleError(Invalid("The encoder cannot record: it is an error encoder or not the open pass.", "MayRecord",
                        kCheckEncoderLocked));
  return false;
}

void CommandEncodingState::HandleError(GpuErrorPtr error) {
  if (!error) return;
  // After Finish no later call would deliver a stored error, so it goes to the device straight
  // away.
  if (finished_) {
    HandleDeviceError(*device_, std::move(error), 0, WGPUDeviceLostReason_Undefined);
    return;
  }
  if (has_error_) return;
  // Copies the open debug groups from the innermost outwards: with "frame" pushed before
  // "shadows", the error lists "shadows" and then "frame".
  for (auto it = labels_.rbegin(); it != labels_.rend(); ++it) error->labels.push_back(*it);
  error_ = std::move(error);
  has_error_ = true;
}

// Opens two segments for a pass. The first stays empty as the prelude, and the second receives the
// pass's commands. What is known only at the end of the pass can then still be recorded ahead of
// it, because segments are read back in the order they were opened.
void CommandEncodingState::WillBeginRenderPass() {
  ++render_pass_count_;
  NewSegment();
  prelude_ = allocator_;
  NewSegment();
}

// Closes a render pass: gives the turn back, turns the tracked usage into the pass's final form,
// checks it for conflicts, and encodes the validation of its indirect draws. The usage is stored
// before the conflict is reported, so render_usages_ gains an entry either way.
GpuErrorPtr CommandEncodingState::ExitRenderPass(const void* pass, PassUsageTracker& usage,
                                                 IndirectDrawRecord indirect, GpuCommandEncoder* encoder) {
  ended_passes_.push_back(pass);
  // Has to come before the indirect validation below: commands recorded through the command
  // encoder pass MayRecord only while it is current.
  current_ = top_level_;
  GpuRenderPassUsage acquired = AcquireRenderPassUsage(usage);
  GpuErrorPtr error = ValidateSyncScopeUsage(acquired.scope);
  render_usages_.push_back(std::move(acquired));
  if (error) return GPU_PASS_ERROR(std::move(error), kCheckPassScope);
  if (!indirect.empty() && prelude_) {
    // Points recording at the prelude for the length of this call, so the validation commands come
    // before the pass whose draws they check. The allocator is restored before the error is looked
    // at, so that later commands do not land in front of the pass on either path.
    GpuCommandAllocator* after = allocator_;
    allocator_ = prelude_;
    error = EncodeIndirectDrawValidation(device_, encoder, indirect);
    allocator_ = after;
    if (error) return GPU_PASS_ERROR(std::move(error), kCheckPassExit);
  }
  prelude_ = nullptr;
  return nullptr;
}

GpuErrorPtr CommandEncodingState::ExitComputePass(const void* pass, GpuComputePassUsage usage) {
  ended_passes_.push_back(pass);
  current_ = top_level_;
  // Compute passes need no prelude and no check here, since each dispatch was checked as a scope
  // of its own when it was recorded.
  compute_usages_.push_back(std::move(usage));
  return nullptr;
}

// Ends the encoding and moves its commands and usages to the caller. With an error nothing is
// moved: the outputs stay as they were, and the recorded commands remain in allocators_ for the
// destructor to release.
GpuErrorPtr CommandEncodingState::Finish(GpuCommandStream& stream, std::vector<GpuRenderPassUsage>& render_usages,
                                         std::vector<GpuComputePassUsage>& compute_usages) {
  if (!has_error_ && current_ != top_level_)
    HandleError(Invalid("The command encoder was finished while a pass is open.", "Finish", kCheckEncoderPassOpen));
  // Set only after the open-pass check. HandleError sends errors to the device once finished_ is
  // true, and this one has to be kept so that the next line can return it.
  finished_ = true;
  if (has_error_) return std::move(error_);
  std::vector<GpuCommandAllocator*> list;
  for (auto& allocator : allocators_) list.push_back(allocator.get());
  // The stream takes the blocks themselves. The allocators left behind are empty, so dropping them
  // on the next line frees no command memory.
  AcquireCommandBlocks(stream, list);
  allocators_.clear();
  allocator_ = nullptr;
  render_usages = std::move(render_usages_);
  compute_usages = std::move(compute_usages_);
  return nullptr;
}

// ---- Render commands

RenderCommandsEncoder::RenderCommandsEncoder(GpuDevice* device, std::string label, CommandEncodingState* state,
                                             GpuRef<GpuAttachmentStateObject> attachment_state, bool depth_read_only,
                                             bool stencil_read_only)
    : GpuResourceObject(device, std::move(label)),
      state_(state),
      tracker_(device),
      attachment_state_(std::move(attachment_state)),
      forbid_base_vertex_(device->IsToggleEnabled(9)),
      forbid_first_instance_(device->IsToggleEnabled(10)),
      validation_(!device->IsToggleEnabled(kToggleSkipValidation)),
      depth_read_only_(depth_read_only),
      stencil_read_only_(stencil_read_only) {}

// Runs the checks of a non-indexed draw and returns the first failure. Zero counts only produce a
// warning; such a draw is still checked and recorded. The pipeline and binding state is checked
// before the ranges, so a draw with incomplete state is reported as that and not as an
// out-of-range vertex.
GpuErrorPtr RenderCommandsEncoder::ValidateDraw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                                                uint32_t first_instance) {
  if (vertex_count == 0) [[unlikely]]
    Warn(static_cast<GpuDevice*>(device()), absl::StrFormat(kZeroVertexWarning, Obj(this)));
  if (instance_count == 0) [[unlikely]]
    Warn(static_cast<GpuDevice*>(device()), absl::StrFormat(kZeroInstanceWarning, Obj(this)));
  if (GpuErrorPtr error = tracker_.ValidateCanDraw()) [[unlikely]]
    return GPU_PASS_ERROR(std::move(error), kCheckDrawState);
  if (tracker_.device()->compatibility_mode()) {
    if (GpuErrorPtr error = ValidateTextureViewsAlike(tracker_)) return GPU_PASS_ERROR(std::move(error), kCheckDrawViewsAlike);
  }
  if (forbid_first_instance_ && first_instance != 0)
    return Invalid(absl::StrFormat("First instance (%u) must be zero.", first_instance), "Draw", kCheckDrawFirstInstance);
  // The range checks take the count and the first element together, since it is the end of the
  // range that must fit: 3 vertices from vertex 4 need elements 4 to 6.
  if (GpuErrorPtr error = tracker_.ValidateVertexRange(vertex_count, first_vertex)) return GPU_PASS_ERROR(std::move(error), kCheckDrawRange);
  if (GpuErrorPtr error = tracker_.ValidateInstanceRange(instance_count, first_instance))
    return GPU_PASS_ERROR(std::move(error), kCheckDrawRange);
  return nullptr;
}

// Checks and records one draw. Nothing is written when a check fails, so the stream holds no
// half-recorded draw and draw_count_ covers recorded draws only. The write is spelled out here for
// the common case and falls back to AllocateCommand when the block is nearly full.
void RenderCommandsEncoder::Draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                                 uint32_t first_instance) {
  if (!state_->MayRecord(this)) [[unlikely]]
    return;
  if (validation_) {
    GpuErrorPtr error = ValidateDraw(vertex_count, instance_count, first_vertex, first_instance);
    if (error) [[unlikely]] {
      ReportEncoderCommandError(*state_, error, kDrawContext, Obj(this), vertex_count, instance_count, first_vertex,
                                first_instance);
      return;
    }
  }
  GpuCommandAllocator& allocator = state_->allocator();
  const DrawCmd record{vertex_count, instance_count, first_vertex, first_instance};
  // Must leave room for the 4-byte end-of-block marker. AllocateCommand would ask 4 + 3 + 16 + 4 +
  // 3 = 30 bytes for a 16-byte record, so 36 is on the cautious side: after 20 bytes are written,
  // at least 16 remain. Before the first block both pointers are null, the difference is 0, and
  // the slow path gets a block.
  if (allocator.end - allocator.write >= 36) [[likely]] {
    const uint32_t id = static_cast<uint32_t>(GpuCommand::Draw);
    std::memcpy(allocator.write, &id, 4);
    std::memcpy(allocator.write + 4, &record, sizeof record);
    // The id and the record are moved past together. `write` has to stay on a 4-byte boundary, as
    // the stream looks for the next id there.
    allocator.write += 4 + sizeof record;
  } else {
    uint8_t* payload = allocator.AllocateCommand(static_cast<uint32_t>(GpuCommand::Draw), sizeof record, 4);
    CHECK(payload);
    std::memcpy(payload, &record, sizeof record);
  }
  ++draw_count_;
}

// The indexed counterpart of ValidateDraw. The index range is checked against the bound index
// buffer, while no vertex range is checked, because the vertices a draw reaches depend on the
// values in that buffer.
GpuErrorPtr RenderCommandsEncoder::ValidateDrawIndexed(uint32_t index_count, uint32_t instance_count,
                                                       uint32_t first_index, int32_t base_vertex,
                                                       uint32_t first_instance) {
  if (index_count == 0) [[unlikely]]
    Warn(static_cast<GpuDevice*>(device()), absl::StrFormat(kZeroIndexWarning, Obj(this)));
  if (instance_count == 0) [[unlikely]]
    Warn(static_cast<GpuDevice*>(device()), absl::StrFormat(kZeroInstanceWarning, Obj(this)));
  if (GpuErrorPtr error = tracker_.ValidateCanDrawIndexed()) [[unlikely]]
    return GPU_PASS_ERROR(std::move(error), kCheckDrawState);
  if (tracker_.device()->compatibility_mode()) {
    if (GpuErrorPtr error = ValidateTextureViewsAlike(tracker_)) return GPU_PASS_ERROR(std::move(error), kCheckDrawViewsAlike);
  }
  if (forbid_first_instance_ && first_instance != 0)
    return Invalid(absl::StrFormat("First instance (%u) must be zero.", first_instance), "DrawIndexed",
                   kCheckDrawFirstInstance);
  if (forbid_base_vertex_ && base_vertex != 0)
    return Invalid(absl::StrFormat("Base vertex (%d) must be zero.", base_vertex), "DrawIndexed", kCheckDrawBaseVertex);
  if (GpuErrorPtr error = tracker_.ValidateIndexRange(index_count, first_index)) return GPU_PASS_ERROR(std::move(error), kCheckDrawRange);
  if (GpuErrorPtr error = tracker_.ValidateInstanceRange(instance_count, first_instance))
    return GPU_PASS_ERROR(std::move(error), kCheckDrawRange);
  return nullptr;
}

void RenderCommandsEncoder::DrawIndexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                                        int32_t base_vertex, uint32_t first_instance) {
  if (!state_->MayRecord(this)) [[unlikely]]
    return;
  if (validation_) {
    GpuErrorPtr error = ValidateDrawIndexed(index_count, instance_count, first_index, base_vertex, first_instance);
    if (error) [[unlikely]] {
      ReportEncoderCommandError(*state_, error, kDrawIndexedContext, Obj(this), index_count, instance_count,
                                first_index, base_vertex, first_instance);
      return;
    }
  }
  GpuCommandAllocator& allocator = state_->allocator();
  const DrawIndexedCmd record{index_count, instance_count, first_index, base_vertex, first_instance};
  // Same reasoning as in Draw with one more word: a 20-byte record needs 34 bytes by
  // AllocateCommand's measure, and the test asks for 40.
  if (allocator.end - allocator.write >= 40) [[likely]] {
    const uint32_t id = static_cast<uint32_t>(GpuCommand::DrawIndexed);
    std::memcpy(allocator.write, &id, 4);
    std::memcpy(allocator.write + 4, &record, sizeof record);
    allocator.write += 4 + sizeof record;
  } else {
    uint8_t* payload = allocator.AllocateCommand(static_cast<uint32_t>(GpuCommand::DrawIndexed), sizeof record, 4);
    CHECK(payload);
    std::memcpy(payload, &record, sizeof record);
  }
  ++draw_count_;
}

// Records a draw whose arguments are read from a buffer. The counts are unknown while encoding, so
// only the state, the buffer and the offset are checked here. With validation on, the draw is also
// noted in indirect_, which End passes to ExitRenderPass.
void RenderCommandsEncoder::RecordIndirect(GpuBuffer* buffer, uint64_t offset, bool indexed) {
  if (!state_->MayRecord(this)) return;
  GpuErrorPtr error;
  if (validation_) {
    // Each later check runs only if no error was found so far, so the first failure is the one
    // reported and ValidateBufferUse does not replace a state error.
    error = indexed ? tracker_.ValidateCanDrawIndexed() : tracker_.ValidateCanDraw();
    if (error) error = GPU_PASS_ERROR(std::move(error), kCheckDrawState);
    const uint64_t block = indexed ? kDrawIndexedIndirectSize : kDrawIndirectSize;
    if (!error) error = ValidateBufferUse(*tracker_.device(), buffer, WGPUBufferUsage_Indirect, offset, block, kCheckIndirectOffset);
    if (!error && offset % 4 != 0)
      error = Invalid(absl::StrFormat("Indirect offset (%u) is not a multiple of 4.", offset), "DrawIndirect",
                      kCheckIndirectOffset);
  }
  if (error) {
    ReportEncoderCommandError(*state_, error, "encoding %s.DrawIndirect(%s, %u).", Obj(this), Obj(buffer), offset);
    return;
  }
  // Counts as a use within the pass like any binding, so a pass that also writes this buffer can
  // be caught by the scope check.
  usage_.BufferUsedAs(buffer, WGPUBufferUsage_Indirect);
  GpuRef<GpuBuffer>* buffer_field;
  uint64_t* offset_field;
  if (indexed) {
    auto* cmd = AllocateCommand<GpuCommand::DrawIndexedIndirect>(state_->allocator(), GpuRef<GpuBuffer>(buffer), offset);
    // Addresses inside the recorded command, kept so that the buffer and offset can still be
    // reached when the draw's batch is encoded. They stay valid because blocks are not
    // reallocated: a full block is left in place, and handing blocks over moves only their
    // pointers.
    buffer_field = &cmd->indirect_buffer;
    offset_field = &cmd->indirect_offset;
  } else {
    auto* cmd = AllocateCommand<GpuCommand::DrawIndirect>(state_->allocator(), GpuRef<GpuBuffer>(buffer), offset);
    buffer_field = &cmd->indirect_buffer;
    offset_field = &cmd->indirect_offset;
  }
  if (validation_) {
    // Draws with equal keys share batches. Indexed draws over the same indirect buffer are
    // therefore kept apart when different index counts were bound.
    IndirectDrawGroupKey key;
    key.buffer = buffer;
    key.kind = indexed ? kIndirectDrawIndexed : kIndirectDrawNonIndexed;
    // The validation lets an indexed draw read only the indices the bound buffer holds.
    if (indexed) key.value = tracker_.BoundIndexCount();
    key.duplicate_first_vertex_instance = false;
    AddIndirectDrawToBatches(indirect_[key], kMaxIndirectDrawsPerBatch, MaxIndirectBatchRange(*tracker_.device()),
                             {offset, buffer_field, offset_field});
  }
  ++draw_count_;
}

void RenderCommandsEncoder::DrawIndirect(GpuBuffer* buffer, uint64_t offset) { RecordIndirect(buffer, offset, false); }
void RenderCommandsEncoder::DrawIndexedIndirect(GpuBuffer* buffer, uint64_t offset) {
  RecordIndirect(buffer, offset, true);
}

// Makes a pipeline current for the draws that follow. The tracker is updated only after the checks
// pass, so a refused call leaves the former pipeline in place.
void RenderCommandsEncoder::SetPipeline(GpuRenderPipeline* pipeline) {
  if (!state_->MayRecord(this)) return;
  if (validation_) {
    GpuErrorPtr error = pipeline ? ValidateDeviceObject(tracker_.device(), pipeline)
                                 : Invalid("No pipeline was given.", "SetPipeline", kCheckSetPipelineObject);
    if (error) error = GPU_PASS_ERROR(std::move(error), kCheckSetPipelineObject);
    // Compares addresses, not contents. This works as long as equal attachment formats share one
    // state object, which is why passes and bundle encoders here get theirs from
    // GetOrCreateAttachmentState.
    if (!error && pipeline->attachment_state() != attachment_state_.get())
      error = Invalid(absl::StrFormat("The attachments of %s do not match those of %s.", Obj(pipeline), Obj(this)),
                      "SetPipeline", kCheckSetPipelineAttachments);
    if (error) {
      ReportEncoderCommandError(*state_, error, "encoding %s.SetPipeline(%s).", Obj(this), Obj(pipeline));
      return;
    }
  }
  tracker_.SetRenderPipeline(pipeline);
  AllocateCommand<GpuCommand::SetRenderPipeline>(state_->allocator(), GpuRef<GpuRenderPipeline>(pipeline));
}

// Binds a group for later draws. Unlike in a compute pass, its resources are added to the usage at
// once, because the whole render pass is one scope. A group replaced before any draw still counts
// towards that scope.
void RenderCommandsEncoder::SetBindGroup(uint32_t index, GpuBindGroup* group, uint32_t offset_count,
                                         const uint32_t* offsets) {
  if (!state_->MayRecord(this)) return;
  if (validation_) {
    GpuErrorPtr error = ValidateSetBindGroup(*tracker_.device(), index, group, offset_count, offsets);
    if (error) {
      ReportEncoderCommandError(*state_, error, "encoding %s.SetBindGroup(%u, %s).", Obj(this), index, Obj(group));
      return;
    }
  }
  tracker_.SetBindGroup(index, group, offset_count, offsets);
  // A null group has no resources to track, but it still goes to the tracker and into the stream.
  if (group) BindGroupUsedIn(usage_, group);
  RecordSetBindGroup(state_->allocator(), index, group, offset_count, offsets);
}

// Binds a group whose textures are the pass's resolve sources. They are tracked as
// kGpuResolveSourceUsage instead of TextureBinding, so the scope check can treat them differently
// from sampled textures. No arguments are checked: `group` must not be null, and its other binding
// kinds are not tracked.
void RenderCommandsEncoder::SetResolveSourceBindGroup(uint32_t index, GpuBindGroup* group) {
  if (!state_->MayRecord(this)) return;
  tracker_.SetBindGroup(index, group, 0, nullptr);
  const GpuBindGroupLayout& layout = *group->layout();
  for (uint32_t i = 0; i < layout.binding_count(); ++i)
    if (layout.info(i).kind == GpuBindingKind::Texture && group->resource(i))
      ViewUsedAs(usage_, static_cast<GpuTextureView*>(group->resource(i)), kGpuResolveSourceUsage);
  RecordSetBindGroup(state_->allocator(), index, group, 0, nullptr);
}

// Forgets the pipeline, groups and buffers set so far, so a later draw has to set them again.
// Usage already tracked and commands already recorded are kept.
void RenderCommandsEncoder::ResetCommandState() { tracker_ = CommandStateTracker(tracker_.device()); }

// Binds a vertex buffer range to a slot. The tracker is given only the size of the range, which is
// enough for the range checks of later draws; the buffer itself is kept by the usage and by the
// record.
void RenderCommandsEncoder::SetVertexBuffer(uint32_t slot, GpuBuffer* buffer, uint64_t offset, uint64_t size) {
  if (!state_->MayRecord(this)) return;
  if (validation_) {
    GpuErrorPtr error;
    if (slot >= tracker_.device()->limits().maxVertexBuffers || slot >= 8)
      error = Invalid(absl::StrFormat("Vertex buffer slot (%u) is larger than the maximum (%u).", slot,
                                      tracker_.device()->limits().maxVertexBuffers - 1),
                      "SetVertexBuffer", kCheckSetVertexBufferSlot);
    if (!error) error = ValidateBufferUse(*tracker_.device(), buffer, WGPUBufferUsage_Vertex, offset, size, kCheckSetBufferRange);
    if (error) {
      ReportEncoderCommandError(*state_, error, "encoding %s.SetVertexBuffer(%u, %s, %u, %u).", Obj(this), slot,
                                Obj(buffer), offset, size);
      return;
    }
  }
  // Resolves "whole size" to a number, so the tracker and the stream see real sizes: offset 256 in
  // a 1024-byte buffer binds 768. The subtraction relies on offset being at most the buffer's
  // size, which ValidateBufferUse has checked when validation is on.
  const uint64_t bound = size == WGPU_WHOLE_SIZE ? buffer->size() - offset : size;
  tracker_.SetVertexBuffer(slot, bound);
  usage_.BufferUsedAs(buffer, WGPUBufferUsage_Vertex);
  AllocateCommand<GpuCommand::SetVertexBuffer>(state_->allocator(), slot, GpuRef<GpuBuffer>(buffer), offset, bound);
}

// Binds the index buffer. The format goes to the tracker with the size, because both are needed to
// know how many indices fit: 768 bytes hold 384 uint16 indices or 192 uint32 ones.
void RenderCommandsEncoder::SetIndexBuffer(GpuBuffer* buffer, WGPUIndexFormat format, uint64_t offset, uint64_t size) {
  if (!state_->MayRecord(this)) return;
  if (validation_) {
    GpuErrorPtr error;
    if (format != WGPUIndexFormat_Uint16 && format != WGPUIndexFormat_Uint32)
      error = Invalid(absl::StrFormat("Index format (%u) is not uint16 or uint32.", static_cast<uint32_t>(format)),
                      "SetIndexBuffer", kCheckSetIndexFormat);
    if (!error) error = ValidateBufferUse(*tracker_.device(), buffer, WGPUBufferUsage_Index, offset, size, kCheckSetBufferRange);
    if (error) {
      ReportEncoderCommandError(*state_, error, "encoding %s.SetIndexBuffer(%s, %u, %u, %u).", Obj(this), Obj(buffer),
                                static_cast<uint32_t>(format), offset, size);
      return;
    }
  }
  const uint64_t bound = size == WGPU_WHOLE_SIZE ? buffer->size() - offset : size;
  tracker_.SetIndexBuffer(format, bound);
  usage_.BufferUsedAs(buffer, WGPUBufferUsage_Index);
  AllocateCommand<GpuCommand::SetIndexBuffer>(state_->allocator(), GpuRef<GpuBuffer>(buffer), format, offset, bound);
}

// ---- Render passes

GpuRenderPassEncoder::GpuRenderPassEncoder(GpuDevice* device, std::string label, CommandEncodingState* state,
                                           GpuRef<GpuAttachmentStateObject> attachment_state, bool depth_read_only,
                                           bool stencil_read_only)
    : RenderCommandsEncoder(device, std::move(label), state, std::move(attachment_state), depth_read_only,
                            stencil_read_only) {}

// Builds the encoder of a pass whose begin command is already recorded. `usage` arrives holding
// the attachments, and the pass adds its own resources to it, so conflicts between an attachment
// and a binding show up in one scope. `end` is work to run once the pass has ended.
GpuRef<GpuRenderPassEncoder> CreateRenderPassEncoder(GpuDevice* device, const WGPURenderPassDescriptor& descriptor,
                                                     GpuCommandEncoder* encoder, CommandEncodingState* state,
                                                     PassUsageTracker usage,
                                                     GpuRef<GpuAttachmentStateObject> attachment_state, uint32_t width,
                                                     uint32_t height, bool depth_read_only, bool stencil_read_only,
                                                     GpuEndOfPassCallable end) {
  auto pass = GpuRef<GpuRenderPassEncoder>::Adopt(
      new GpuRenderPassEncoder(device, descriptor.label ? descriptor.label : "", state, std::move(attachment_state),
                               depth_read_only, stencil_read_only));
  // The reference keeps the command encoder alive, and with it the CommandEncodingState that the
  // pass uses through a plain pointer.
  pass->parent_ = GpuRef<GpuCommandEncoder>(encoder);
  pass->width_ = width;
  pass->height_ = height;
  pass->occlusion_query_set_ = GpuRef<GpuQuerySet>(FromApi(descriptor.occlusionQuerySet));
  pass->end_callback_ = std::move(end);
  pass->usage_ = std::move(usage);
  for (const WGPUChainedStruct* chain = descriptor.nextInChain; chain; chain = chain->next) {
    // Only the first record of this type counts. Without one, max_draw_count_ keeps its default.
    if (chain->sType == WGPUSType_RenderPassDescriptorMaxDrawCount) {
      pass->max_draw_count_ = reinterpret_cast<const WGPURenderPassDescriptorMaxDrawCount*>(chain)->maxDrawCount;
      break;
    }
  }
  pass->TrackInDevice();
  return pass;
}

// Gives the client an object to call when a pass could not begin. It shares the encoder's state
// but does not become current, so MayRecord refuses its commands. It also has no attachment state
// and is not tracked in the device.
GpuRef<GpuRenderPassEncoder> MakeErrorRenderPassEncoder(GpuDevice* device, GpuCommandEncoder* encoder,
                                                        CommandEncodingState* state, const char* label) {
  auto pass = GpuRef<GpuRenderPassEncoder>::Adopt(
      new GpuRenderPassEncoder(device, label ? label : "", state, nullptr, false, false));
  pass->parent_ = GpuRef<GpuCommandEncoder>(encoder);
  pass->MarkError();
  return pass;
}

void GpuRenderPassEncoder::SetViewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  if (!state_->MayRecord(this)) return;
  AllocateCommand<GpuCommand::SetViewport>(state_->allocator(), x, y, width, height, min_depth, max_depth);
}

void GpuRenderPassEncoder::SetScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (!state_->MayRecord(this)) return;
  // Widened to 64 bits so the sum cannot wrap: x = 0xFFFFFFFF with width 2 would come out as 1 in
  // 32 bits and pass. A rectangle that ends exactly at the edge is accepted.
  if (validation_ && (uint64_t{x} + width > width_ || uint64_t{y} + height > height_)) {
    GpuErrorPtr error = Invalid(absl::StrFormat("Scissor rect (x: %u, y: %u, width: %u, height: %u) is not contained in "
                                                "the render target dimensions (%u x %u).",
                                                x, y, width, height, width_, height_),
                                "SetScissorRect", kCheckSetBufferRange);
    ReportEncoderCommandError(*state_, error, "encoding %s.SetScissorRect(%u, %u, %u, %u).", Obj(this), x, y, width,
                              height);
    return;
  }
  AllocateCommand<GpuCommand::SetScissorRect>(state_->allocator(), x, y, width, height);
}

void GpuRenderPassEncoder::SetStencilReference(uint32_t reference) {
  if (!state_->MayRecord(this)) return;
  AllocateCommand<GpuCommand::SetStencilReference>(state_->allocator(), reference);
}

void GpuRenderPassEncoder::SetBlendConstant(const WGPUColor& color) {
  if (!state_->MayRecord(this)) return;
  AllocateCommand<GpuCommand::SetBlendConstant>(state_->allocator(), color);
}

// Starts an occlusion query in the pass's query set. The set's presence is checked first because
// the index check reads its count. Queries do not nest, so a second begin fails until the active
// one has ended.
void GpuRenderPassEncoder::BeginOcclusionQuery(uint32_t query_index) {
  if (!state_->MayRecord(this)) return;
  if (validation_) {
    GpuErrorPtr error;
    if (!occlusion_query_set_)
      error = Invalid("The render pass has no occlusion query set.", "BeginOcclusionQuery", kCheckOcclusionQuery);
    else if (occlusion_query_active_)
      error = Invalid("An occlusion query is already active.", "BeginOcclusionQuery", kCheckOcclusionQuery);
    else if (query_index >= occlusion_query_set_->count())
      error = Invalid(absl::StrFormat("Query index (%u) exceeds the query count (%u).", query_index,
                                      occlusion_query_set_->count()),
                      "BeginOcclusionQuery", kCheckOcclusionQuery);
    if (error) {
      ReportEncoderCommandError(*state_, error, "encoding %s.BeginOcclusionQuery(%u).", Obj(this), query_index);
      return;
    }
  }
  occlusion_query_active_ = true;
  // Remembered because EndOcclusionQuery takes no index; its record and End's error message both
  // use this one.
  occlusion_query_index_ = query_index;
  usage_.TrackQueryAvailability(occlusion_query_set_.get(), query_index);
  AllocateCommand<GpuCommand::BeginOcclusionQuery>(state_->allocator(), occlusion_query_set_, query_index);
}

void GpuRenderPassEncoder::EndOcclusionQuery() {
  if (!state_->MayRecord(this)) return;
  if (validation_ && !occlusion_query_active_) {
    GpuErrorPtr error = Invalid("No occlusion query is active.", "EndOcclusionQuery", kCheckOcclusionQuery);
    ReportEncoderCommandError(*state_, error, "encoding %s.EndOcclusionQuery().", Obj(this));
    return;
  }
  occlusion_query_active_ = false;
  AllocateCommand<GpuCommand::EndOcclusionQuery>(state_->allocator(), occlusion_query_set_, occlusion_query_index_);
}

void GpuRenderPassEncoder::PushDebugGroup(const char* label) {
  if (!state_->MayRecord(this)) return;
  // The record holds the length without the terminator, while the data after it includes the
  // terminator. For "abc" the record says 3 and 4 bytes follow, so a reader has to add one when it
  // consumes the text.
  const uint32_t length = static_cast<uint32_t>(std::strlen(label));
  AllocateCommand<GpuCommand::PushDebugGroup>(state_->allocator(), length);
  std::memcpy(AllocateCommandData(state_->allocator(), length + 1, 4), label, length + 1);
  ++debug_group_depth_;
}

// Closes the innermost debug group. Groups are counted per pass, so a pass can close only groups
// it opened itself and not those of its command encoder.
void GpuRenderPassEncoder::PopDebugGroup() {
  if (!state_->MayRecord(this)) return;
  if (validation_ && debug_group_depth_ == 0) {
    GpuErrorPtr error = Invalid("PopDebugGroup without a matching PushDebugGroup.", "PopDebugGroup", kCheckPassDebugGroups);
    ReportEncoderCommandError(*state_, error, "encoding %s.PopDebugGroup().", Obj(this));
    return;
  }
  // With validation skipped an unmatched pop gets this far; the test keeps the unsigned depth from
  // wrapping to its largest value.
  if (debug_group_depth_) --debug_group_depth_;
  AllocateCommand<GpuCommand::PopDebugGroup>(state_->allocator());
}

// Ends the pass in three steps: checks that nothing is left open, records the end command and lets
// the state close the pass, then runs the deferred work. A failed check skips the second step, so
// neither the end command nor the pass's usage is added.
void GpuRenderPassEncoder::End() {
  GpuDevice* gpu_device = static_cast<GpuDevice*>(device());
  if (ended_ && validation_) {
    GpuErrorPtr error =
        Invalid(absl::StrFormat("%s was already ended.", Obj(this)), "End", kCheckPassSecondEnd);
    // Sent to the device and not to the encoding state, so a repeated End does not spoil commands
    // that were recorded properly.
    HandleDeviceError(*gpu_device, std::move(error), 0, WGPUDeviceLostReason_Undefined);
    return;
  }
  ended_ = true;
  if (state_->MayRecord(this)) {
    GpuErrorPtr error;
    if (validation_) {
      if (debug_group_depth_ != 0)
        error = Invalid(absl::StrFormat("%s has %u unclosed debug groups.", Obj(this), debug_group_depth_), "End",
                        kCheckPassDebugGroups);
      else if (occlusion_query_active_)
        error = Invalid(absl::StrFormat("%s ended while occlusion query %u of %s is active.", Obj(this),
                                        occlusion_query_index_, Obj(occlusion_query_set_.get())),
                        "End", kCheckPassOcclusionActive);
      else if (draw_count_ > max_draw_count_)
        error = Invalid(absl::StrFormat("The draw count (%u) of %s exceeds the maximum draw count (%u).", draw_count_,
                                        Obj(this), max_draw_count_),
                        "End", kCheckPassDrawCount);
    }
    // ExitRenderPass takes over indirect_ and may record validation commands into the prelude,
    // ahead of the begin command of this pass.
    if (!error) {
      AllocateCommand<GpuCommand::EndRenderPass>(state_->allocator());
      error = state_->ExitRenderPass(this, usage_, std::move(indirect_), parent_.get());
      if (error) error = GPU_PASS_ERROR(std::move(error), kCheckPassExit);
    }
    ReportEncoderCommandError(*state_, error, kEndContext, Obj(this));
  }
  // Runs after the pass has given the turn back, because the work records on the command encoder:
  // resolve passes or copies. It is also reached when recording was refused.
  if (end_callback_) {
    // Moved out and cleared before the call, so the work runs once at most, and the encoder
    // reference it captured is let go when this scope ends.
    GpuEndOfPassCallable callback = std::move(end_callback_);
    end_callback_ = nullptr;
    callback();
  }
}

// ---- Compute passes

GpuComputePassEncoder::GpuComputePassEncoder(GpuDevice* device, GpuCommandEncoder* encoder,
                                             CommandEncodingState* state, std::string label)
    : GpuResourceObject(device, std::move(label)),
      state_(state),
      validation_(!device->IsToggleEnabled(kToggleSkipValidation)),
      tracker_(device),
      parent_(encoder) {}

// The pass usage is torn down here for a pass that was dropped without End; after a normal End it
// is already empty.
GpuComputePassEncoder::~GpuComputePassEncoder() {
  parent_ = nullptr;
  DestroyComputePassUsage(pass_usage_);
}

// Makes a compute pipeline current. Only the object's presence and its device are checked here;
// whether the bound groups fit it is left to the next dispatch.
void GpuComputePassEncoder::SetPipeline(GpuComputePipeline* pipeline) {
  if (!state_->MayRecord(this)) return;
  if (validation_) {
    GpuErrorPtr error = pipeline ? ValidateDeviceObject(tracker_.device(), pipeline)
                                 : Invalid("No pipeline was given.", "SetPipeline", kCheckSetPipelineObject);
    if (error) {
      error = GPU_PASS_ERROR(std::move(error), kCheckSetPipelineObject);
      ReportEncoderCommandError(*state_, error, "encoding %s.SetPipeline(%s).", Obj(this), Obj(pipeline));
      return;
    }
  }
  tracker_.SetComputePipeline(pipeline);
  AllocateCommand<GpuCommand::SetComputePipeline>(state_->allocator(), GpuRef<GpuComputePipeline>(pipeline));
}

// Binds a group for later dispatches. Its resources are not added to any usage yet: each dispatch
// is a scope of its own and collects the groups bound at that moment. A group that is replaced
// before a dispatch does not enter that dispatch's scope.
void GpuComputePassEncoder::SetBindGroup(uint32_t index, GpuBindGroup* group, uint32_t offset_count,
                                         const uint32_t* offsets) {
  if (!state_->MayRecord(this)) return;
  if (validation_) {
    GpuErrorPtr error = ValidateSetBindGroup(*tracker_.device(), index, group, offset_count, offsets);
    if (error) {
      ReportEncoderCommandError(*state_, error, "encoding %s.SetBindGroup(%u, %s).", Obj(this), index, Obj(group));
      return;
    }
  }
  tracker_.SetBindGroup(index, group, offset_count, offsets);
  RecordSetBindGroup(state_->allocator(), index, group, offset_count, offsets);
}

// Checks and records one dispatch together with its own synchronisation scope. The error is
// carried through the steps, each of which is skipped once it is set, and is reported at the end.
// A count of zero only gives a warning, and the dispatch is still recorded.
void DispatchWorkgroups(GpuComputePassEncoder& encoder, uint32_t x, uint32_t y, uint32_t z) {
  CommandEncodingState& state = *encoder.state_;
  if (!state.MayRecord(&encoder)) return;
  GpuErrorPtr error;
  if (encoder.validation_) {
    GpuDevice* device = static_cast<GpuDevice*>(encoder.device());
    if (x == 0 || y == 0 || z == 0)
      Warn(device, absl::StrFormat("Calling %s.DispatchWorkgroups with a workgroup count of 0 dispatches nothing.",
                                   Obj(&encoder)));
    error = encoder.tracker_.ValidateCanDispatch();
    if (error) error = GPU_PASS_ERROR(std::move(error), kCheckDispatchState);
    const uint32_t limit = device->limits().maxComputeWorkgroupsPerDimension;
    const struct {
      uint32_t count;
      const char* name;
    } dimensions[] = {{x, "x"}, {y, "y"}, {z, "z"}};
    for (const auto& dimension : dimensions) {
      // Stops at the first failure, so an error in the state is not replaced by a count error, and
      // x is named before y or z.
      if (error) break;
      if (dimension.count > limit)
        error = Invalid(absl::StrFormat("Dispatch workgroup count %s (%u) exceeds max compute workgroups per dimension "
                                        "(%u).",
                                        dimension.name, dimension.count, limit),
                        "DispatchWorkgroups", kCheckDispatchCount);
    }
    if (!error && device->compatibility_mode()) {
      error = ValidateTextureViewsAlike(encoder.tracker_);
      if (error) error = GPU_PASS_ERROR(std::move(error), kCheckDispatchViewsAlike);
    }
  }
  if (!error) {
    // The dispatch's synchronisation scope: the bind groups it reads.
    const uint32_t mask = encoder.tracker_.bind_group_mask();
    // The mask tells which slots are set; the pointer test then drops slots that were set to a
    // null group. With mask 5, groups 0 and 2 are looked at.
    for (uint32_t g = 0; g < kGpuMaxBindGroups; ++g)
      if (((mask >> g) & 1) && encoder.tracker_.bind_group(g)) BindGroupUsedIn(encoder.scope_, encoder.tracker_.bind_group(g));
    // scope_ is reused from one dispatch to the next; this turns what the bound groups added to it
    // into the usage of this dispatch.
    GpuSyncScopeUsage scope = AcquireSyncScopeUsage(encoder.scope_);
    if (encoder.validation_) {
      error = ValidateSyncScopeUsage(scope);
      if (error) error = GPU_PASS_ERROR(std::move(error), kCheckDispatchScope);
    }
    if (!error) {
      // Stored together with the recorded command, so the n-th entry of dispatch_usages belongs to
      // the n-th dispatch of the pass. Adding one without the other would shift all later pairs.
      encoder.pass_usage_.dispatch_usages.push_back(std::move(scope));
      GpuCommandAllocator& allocator = state.allocator();
      const DispatchCmd record{x, y, z};
      // As in Draw, leaves room for the end marker: a 12-byte record needs 26 bytes by
      // AllocateCommand's measure.
      if (allocator.end - allocator.write >= 32) {
        const uint32_t id = static_cast<uint32_t>(GpuCommand::Dispatch);
        std::memcpy(allocator.write, &id, 4);
        std::memcpy(allocator.write + 4, &record, sizeof record);
        allocator.write += 4 + sizeof record;
      } else {
        uint8_t* payload = allocator.AllocateCommand(static_cast<uint32_t>(GpuCommand::Dispatch), sizeof record, 4);
        CHECK(payload);
        std::memcpy(payload, &record, sizeof record);
      }
    }
  }
  // Also reached on success, with a null error.
  ReportEncoderCommandError(state, error, kDispatchContext, Obj(&encoder), x, y, z);
}

// Ends a compute pass and hands its dispatch usages to the encoding state. No open groups or
// queries are checked here, and there is no deferred work to run as there is for render passes.
void GpuComputePassEncoder::End() {
  if (ended_ && validation_) {
    GpuErrorPtr error = Invalid(absl::StrFormat("%s was already ended.", Obj(this)), "End", kCheckPassSecondEnd);
    HandleDeviceError(*static_cast<GpuDevice*>(device()), std::move(error), 0, WGPUDeviceLostReason_Undefined);
    return;
  }
  ended_ = true;
  if (!state_->MayRecord(this)) return;
  AllocateCommand<GpuCommand::EndComputePass>(state_->allocator());
  GpuErrorPtr error = state_->ExitComputePass(this, std::move(pass_usage_));
  // Leaves a definitely empty usage after the move, which the destructor can then destroy.
  pass_usage_ = {};
  ReportEncoderCommandError(*state_, error, kEndContext, Obj(this));
}

// ---- Command encoders

GpuCommandBuffer::~GpuCommandBuffer() {
  // The records may own references, so they are released while the blocks still exist; the
  // stream's own destructor frees only the memory.
  ReleaseCommandStream(commands_);
  for (GpuComputePassUsage& usage : compute_usages_) DestroyComputePassUsage(usage);
}

GpuCommandEncoder::GpuCommandEncoder(GpuDevice* device, std::string label)
    : GpuApiObjectBase(device, std::move(label)), state_(std::make_unique<CommandEncodingState>(device, this)) {}

GpuRef<GpuCommandEncoder> DeviceCreateCommandEncoder(GpuDevice* device, const WGPUCommandEncoderDescriptor* descriptor) {
  auto encoder = GpuRef<GpuCommandEncoder>::Adopt(
      new GpuCommandEncoder(device, descriptor && descriptor->label ? descriptor->label : ""));
  encoder->TrackInDevice();
  return encoder;
}

// Marks a query as written by this encoder. The list is sized on the first use of a set: for 4
// queries, index 2 gives false, false, true, false. An index beyond the count is ignored.
void GpuCommandEncoder::TrackQueryAvailability(GpuQuerySet* set, uint32_t index) {
  GpuQueryAvailability& list = queries_[set];
  if (list.empty()) list.resize(set->count(), false);
  if (index < list.size()) list[index] = true;
}

// Appends a copy whose arguments are already decided. Only the turn to record is checked, so
// callers are responsible for formats, ranges and usages. The resolve workaround uses it for its
// copies.
void GpuCommandEncoder::RecordCopyTextureToTexture(const TextureCopyRecord& source,
                                                   const TextureCopyRecord& destination, const WGPUExtent3D& size) {
  if (!state_->MayRecord(this)) return;
  AllocateCommand<GpuCommand::CopyTextureToTexture>(state_->allocator(), source, destination, size);
}

// Appends a buffer copy in the same way. The record holds references to both buffers, so they
// outlive the caller's own references until the commands are released.
void GpuCommandEncoder::RecordCopyBufferToBuffer(GpuBuffer* source, uint64_t source_offset, GpuBuffer* destination,
                                                 uint64_t destination_offset, uint64_t size) {
  if (!state_->MayRecord(this)) return;
  AllocateCommand<GpuCommand::CopyBufferToBuffer>(state_->allocator(), GpuRef<GpuBuffer>(source), source_offset,
                                                  GpuRef<GpuBuffer>(destination), destination_offset, size);
}

void GpuCommandEncoder::RecordWriteBuffer(GpuBuffer* buffer, uint64_t offset, const uint8_t* data, uint64_t size) {
  if (!state_->MayRecord(this)) return;
  AllocateCommand<GpuCommand::WriteBuffer>(state_->allocator(), GpuRef<GpuBuffer>(buffer), offset, size);
  // The bytes are copied into the stream, so the caller may reuse `data` as soon as this returns.
  // A size of 0 records the command with no data block, and a reader has to skip reading data in
  // that case too.
  if (size) std::memcpy(AllocateCommandData(state_->allocator(), size, 8), data, size);
}

void GpuCommandEncoder::PushDebugGroup(const char* label) {
  if (!state_->MayRecord(this)) return;
  const uint32_t length = static_cast<uint32_t>(std::strlen(label));
  AllocateCommand<GpuCommand::PushDebugGroup>(state_->allocator(), length);
  std::memcpy(AllocateCommandData(state_->allocator(), length + 1, 4), label, length + 1);
  // Besides recording the group, keeps its label, so that an error raised while the group is open
  // can name it. The pass version does not do this.
  state_->labels().push_back(label);
  ++debug_group_depth_;
}

void GpuCommandEncoder::PopDebugGroup() {
  if (!state_->MayRecord(this)) return;
  // Checked even when validation is skipped, because the lines below would otherwise wrap the
  // depth and pop from an empty label list.
  if (debug_group_depth_ == 0) {
    GpuErrorPtr error = Invalid("PopDebugGroup without a matching PushDebugGroup.", "PopDebugGroup",
                                kCheckEncoderDebugGroups);
    ReportEncoderCommandError(*state_, error, "encoding %s.PopDebugGroup().", Obj(this));
    return;
  }
  --debug_group_depth_;
  state_->labels().pop_back();
  AllocateCommand<GpuCommand::PopDebugGroup>(state_->allocator());
}

// Produces the command buffer. Unclosed debug groups are turned into the encoder's error first, so
// that the state's Finish returns them like any other error. On failure the half-made buffer is
// dropped and `out` is untouched.
GpuErrorPtr GpuCommandEncoder::Finish(GpuRef<GpuCommandBuffer>& out) {
  if (!state_->has_error() && debug_group_depth_ != 0)
    state_->HandleError(Invalid(absl::StrFormat("%s has %u unclosed debug groups.", Obj(this), debug_group_depth_),
                                "Finish", kCheckEncoderDebugGroups));
  auto buffer = GpuRef<GpuCommandBuffer>::Adopt(new GpuCommandBuffer(gpu_device(), label()));
  // Fills the new buffer's own members directly, so its destructor is in charge of the commands
  // from here on.
  GpuErrorPtr error = state_->Finish(buffer->commands(), buffer->render_pass_usages(), buffer->compute_pass_usages());
  if (error) {
    AppendGpuErrorContextFormatted(*error, "finishing %s.", Obj(this));
    return error;
  }
  buffer->TrackInDevice();
  out = std::move(buffer);
  return nullptr;
}

// ---- Beginning passes

namespace {

// The clear colour stored for a view's format: integers truncated toward zero, the rest as given.
WGPUColor ConvertClearColor(const GpuFormatRecord& format, const WGPUColor& color) {
  // Looks at the first aspect's component type only. For an integer format, 1.9 becomes 1 and -1.9
  // becomes -1.
  if (format.aspectInfo[0].componentType == GpuComponentType::Float) return color;
  return {std::trunc(color.r), std::trunc(color.g), std::trunc(color.b), std::trunc(color.a)};
}

// Makes the multisampled texture that stands in for a single-sampled attachment, with the view's
// format and the size of its mip level. It has one level and one layer and can only be rendered
// to. A view of level 1 of a 512 x 256 texture gives 256 x 128.
GpuErrorPtr MakeImplicitView(GpuDevice* device, GpuTextureView* view, uint32_t count, GpuRef<GpuTextureView>& out) {
  const WGPUExtent3D size = view->MipSize();
  WGPUTextureDescriptor descriptor{};
  descriptor.label = "implicit multisampled attachment";
  descriptor.usage = WGPUTextureUsage_RenderAttachment;
  descriptor.dimension = WGPUTextureDimension_2D;
  descriptor.size = {size.width, size.height, 1};
  descriptor.format = view->format_code();
  descriptor.mipLevelCount = 1;
  descriptor.sampleCount = count;
  auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device, descriptor));
  out = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), GpuTextureViewInfo{}));
  return nullptr;
}

// Stores a pass's timestamp writes and marks their queries as written, in the encoder and, for a
// render pass, in the pass usage. Compute passes give a null `usage`, as they have no such
// tracker.
void RecordTimestampWrites(GpuCommandEncoder& encoder, PassUsageTracker* usage, TimestampWritesRecord& out,
                           GpuQuerySet* set, uint32_t beginning, uint32_t end) {
  out.query_set = GpuRef<GpuQuerySet>(set);
  out.beginning_index = beginning;
  out.end_index = end;
  for (uint32_t index : {beginning, end}) {
    // Either index may be left undefined, which means no timestamp at that end of the pass.
    if (index == WGPU_QUERY_SET_INDEX_UNDEFINED) continue;
    encoder.TrackQueryAvailability(set, index);
    if (usage) usage->TrackQueryAvailability(set, index);
  }
}

// One postponed resolve. It owns references to both views, because the resolve runs only when the
// pass ends, and it keeps the store op the client asked for.
struct ResolvePassEntry {
  GpuRef<GpuTextureView> view;
  GpuRef<GpuTextureView> resolve_target;
  WGPUStoreOp store_op;
};

// Pairs a temporary resolve target with the client's target it must be copied to, and holds both
// until then.
struct TemporaryResolveEntry {
  GpuRef<GpuTextureView> temporary;
  GpuRef<GpuTextureView> resolve_target;
};

}  // namespace

// Changes a begin command for devices that cannot resolve as asked, and adds the missing work to
// `end`. One toggle moves resolves into separate passes, the other resolves into a temporary
// texture and copies from it. If the first one applies, it clears the resolve targets, so the
// second finds none in this command. The later single-attachment passes come through here again
// and get the second treatment then, if they need it.
GpuErrorPtr ApplyResolveWorkarounds(GpuDevice* device, GpuCommandEncoder* encoder, BeginRenderPassCmd& command,
                                    PassUsageTracker& usage, GpuEndOfPassCallable& end) {
  const std::bitset<kGpuMaxColorAttachments> slots = [&] {
    std::bitset<kGpuMaxColorAttachments> bits;
    for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i)
      if (command.color_attachments[i].view) bits.set(i);
    return bits;
  }();
  // Counts attachments with a view, not those with a resolve target. Two attachments with one
  // resolve are split; a lone attachment is not, which also stops the separate passes from
  // splitting again.
  if (device->IsToggleEnabled(kToggleResolveMultipleAttachmentsInSeparatePasses) && slots.count() > 1) {
    std::vector<ResolvePassEntry> entries;
    for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) {
      ColorAttachmentRecord& attachment = command.color_attachments[i];
      if (!attachment.view || !attachment.resolve_target) continue;
      entries.push_back({attachment.view, attachment.resolve_target, attachment.store_op});
      // The samples must survive the pass so that the separate one can load them. The client's own
      // choice, perhaps Discard, is saved in the entry and used there.
      attachment.store_op = WGPUStoreOp_Store;
      attachment.resolve_target = nullptr;
    }
    if (!entries.empty()) {
      GpuRef<GpuCommandEncoder> owner(encoder);
      // Puts the new work in front of any work already in `end`. The capture moves the old
      // callable out before the assignment replaces it. `owner` keeps the encoder alive until the
      // pass ends.
      end = [owner, previous = std::move(end), entries]() {
        for (const ResolvePassEntry& entry : entries) {
          WGPURenderPassColorAttachment attachment{};
          attachment.view = reinterpret_cast<WGPUTextureView>(entry.view.get());
          attachment.depthSlice = 0;
          attachment.resolveTarget = reinterpret_cast<WGPUTextureView>(entry.resolve_target.get());
          attachment.loadOp = WGPULoadOp_Load;
          attachment.storeOp = entry.store_op;
          WGPURenderPassDescriptor descriptor{};
          descriptor.colorAttachmentCount = 1;
          descriptor.colorAttachments = &attachment;
          // Loads the stored samples and resolves them in a pass without draws. This is possible
          // only because End gives the turn back to the encoder before it calls the deferred work.
          GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*owner, descriptor);
          pass->End();
        }
        if (previous) previous();
      };
    }
  }
  if (device->IsToggleEnabled(kToggleResolveIntoLevelZeroLayerZero)) {
    std::vector<TemporaryResolveEntry> entries;
    for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) {
      ColorAttachmentRecord& attachment = command.color_attachments[i];
      GpuTextureView* target = attachment.resolve_target.get();
      // Targets at level 0 and layer 0 are fine as they are. Anything else gets a temporary of its
      // mip size: level 2 of a 1024 x 512 texture means 256 x 128.
      if (!target || (target->base_mip_level() == 0 && target->base_array_layer() == 0)) continue;
      const WGPUExtent3D size = target->MipSize();
      WGPUTextureDescriptor descriptor{};
      descriptor.label = "temporary resolve target";
      descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
      descriptor.dimension = WGPUTextureDimension_2D;
      descriptor.size = {size.width, size.height, 1};
      descriptor.format = target->format_code();
      descriptor.mipLevelCount = 1;
      descriptor.sampleCount = 1;
      auto texture = GpuRef<GpuTexture>::Adopt(new GpuTexture(device, descriptor));
      auto view = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture.get(), GpuTextureViewInfo{}));
      // The temporary replaces the client's target in the command, so it needs its own entry in
      // the pass's usage.
      ViewUsedAs(usage, view.get(), WGPUTextureUsage_RenderAttachment);
      entries.push_back({view, attachment.resolve_target});
      attachment.resolve_target = view;
    }
    if (!entries.empty()) {
      GpuRef<GpuCommandEncoder> owner(encoder);
      end = [owner, previous = std::move(end), entries]() {
        for (const TemporaryResolveEntry& entry : entries) {
          const GpuTextureView& target = *entry.resolve_target;
          TextureCopyRecord source{GpuRef<GpuTexture>(entry.temporary->texture()), 0, {0, 0, 0}, kGpuAspectColor};
          // The copy writes to the level and layer of the original target; the layer is passed as
          // the origin's third coordinate.
          TextureCopyRecord destination{GpuRef<GpuTexture>(target.texture()), target.base_mip_level(),
                                        {0, 0, target.base_array_layer()}, kGpuAspectColor};
          const WGPUExtent3D size = entry.temporary->MipSize();
          const GpuUsageValidationMode mode = owner->usage_validation_mode();
          // Internal mode applies to this copy alone. The former mode is put back straight after
          // it, so the client's next commands are judged as before.
          owner->set_usage_validation_mode(GpuUsageValidationMode::Internal);
          owner->RecordCopyTextureToTexture(source, destination, {size.width, size.height, 1});
          owner->set_usage_validation_mode(mode);
        }
        if (previous) previous();
      };
    }
  }
  return nullptr;
}

// Begins a render pass: validates the descriptor, records the begin command with its attachments,
// and creates the pass encoder. The usage of the attachments is collected on the way and handed to
// the pass. Some clears and loads that the command cannot express are then drawn as the first
// content of the pass. On any failure the client gets an error encoder rather than null.
GpuRef<GpuRenderPassEncoder> BeginRenderPass(GpuCommandEncoder& encoder, const WGPURenderPassDescriptor& descriptor) {
  GpuDevice* device = encoder.gpu_device();
  CommandEncodingState& state = encoder.encoding_state();
  if (!state.MayRecord(&encoder)) return MakeErrorRenderPassEncoder(device, &encoder, &state, descriptor.label);

  GpuRenderPassValidationResult result;
  PassUsageTracker usage;
  GpuEndOfPassCallable end;
  bool depth_read_only = false;
  bool stencil_read_only = false;
  GpuRef<GpuAttachmentStateObject> attachment_state;
  GpuErrorPtr error;
  if (!device->IsToggleEnabled(kToggleSkipValidation))
    error = ValidateRenderPassDescriptor(*device, descriptor, result, encoder.usage_validation_mode());
  if (!error) {
    // Must come before the command is allocated, so that the command lands in the pass's segment,
    // behind the empty prelude.
    state.WillBeginRenderPass();
    BeginRenderPassCmd* command = AllocateCommand<GpuCommand::BeginRenderPass>(state.allocator());
    command->label = descriptor.label ? descriptor.label : "";
    GpuAttachmentStateContent content;
    // Falls back to one sample if the result holds zero.
    content.sample_count = result.sample_count ? result.sample_count : 1;
    for (size_t i = 0; i < descriptor.colorAttachmentCount && i < kGpuMaxColorAttachments; ++i)
      if (descriptor.colorAttachments[i].view)
        content.color_formats[i] = ViewFromApi(descriptor.colorAttachments[i].view)->format_code();
    if (descriptor.depthStencilAttachment && descriptor.depthStencilAttachment->view)
      content.depth_stencil_format = ViewFromApi(descriptor.depthStencilAttachment->view)->format_code();
    // Missing attachments leave their slot at its default, so a pass with a gap at slot 0 differs
    // from one with the same format in slot 0.
    attachment_state = GetOrCreateAttachmentState(*device, content);
    command->attachment_state = attachment_state;
    const uint32_t implicit = result.implicit_sample_count;

    for (size_t i = 0; i < descriptor.colorAttachmentCount && i < kGpuMaxColorAttachments && !error; ++i) {
      const WGPURenderPassColorAttachment& source = descriptor.colorAttachments[i];
      if (!source.view) continue;
      ColorAttachmentRecord& target = command->color_attachments[i];
      GpuTextureView* view = ViewFromApi(source.view);
      // Below 2 the client's attachment is used as given. Otherwise the roles change: a new
      // multisampled texture is rendered to, and the client's view becomes its resolve target. The
      // samples are discarded after the resolve, as the client knows nothing of that texture.
      if (implicit < 2) {
        target.view = GpuRef<GpuTextureView>(view);
        target.resolve_target = GpuRef<GpuTextureView>(ViewFromApi(source.resolveTarget));
        target.depth_slice = source.depthSlice;
        target.load_op = source.loadOp;
        target.store_op = source.storeOp;
      } else {
        GpuRef<GpuTextureView> multisampled;
        error = MakeImplicitView(device, view, implicit, multisampled);
        if (error) {
          error = GPU_PASS_ERROR(std::move(error), kCheckBeginImplicitView);
          break;
        }
        target.view = multisampled;
        target.resolve_target = GpuRef<GpuTextureView>(view);
        target.depth_slice = 0;
        // The new texture has no earlier content to load. If the client asked for Load, the
        // content is drawn into it after the pass has begun.
        target.load_op = WGPULoadOp_Clear;
        target.store_op = WGPUStoreOp_Discard;
      }
      target.clear_color = ConvertClearColor(view->format(), source.clearValue);
      if (implicit < 2 && source.loadOp == WGPULoadOp_Clear && AttachmentNeedsClearWithDraw(*device, source))
        target.load_op = WGPULoadOp_Load;  // the pass's first draw clears it
      // Tracks what the command will really use, so with implicit multisampling that is the new
      // texture first and the client's view as resolve target.
      ViewUsedAs(usage, target.view.get(), WGPUTextureUsage_RenderAttachment);
      if (target.resolve_target) ViewUsedAs(usage, target.resolve_target.get(), WGPUTextureUsage_RenderAttachment);
    }

    if (!error && descriptor.depthStencilAttachment && descriptor.depthStencilAttachment->view) {
      const WGPURenderPassDepthStencilAttachment& source = *descriptor.depthStencilAttachment;
      DepthStencilAttachmentRecord& target = command->depth_stencil;
      GpuTextureView* view = ViewFromApi(source.view);
      target.view = GpuRef<GpuTextureView>(view);
      // Without a clear the client's value is unused, so 0 is stored instead of whatever the
      // descriptor holds.
      target.depth_clear_value = source.depthLoadOp == WGPULoadOp_Clear ? source.depthClearValue : 0.0f;
      target.stencil_clear_value = source.stencilClearValue;
      const uint8_t aspects = view->texture()->format().aspects;
      // Depth and stencil are handled one by one, since one may be read-only while the other is
      // written. A read-only aspect gets the read-only usage, which lets the scope check tell it
      // from a written one, and its load and store ops keep their defaults.
      if (aspects & kGpuAspectDepth) {
        target.depth_read_only = depth_read_only = source.depthReadOnly != 0;
        if (depth_read_only) {
          usage.TextureRangeUsedAs(view->texture(), ViewRange(*view, kGpuAspectDepth), kGpuReadOnlyAttachmentUsage);
        } else {
          target.depth_load_op = source.depthLoadOp;
          target.depth_store_op = source.depthStoreOp;
          usage.TextureRangeUsedAs(view->texture(), ViewRange(*view, kGpuAspectDepth), WGPUTextureUsage_RenderAttachment);
        }
      }
      if (aspects & kGpuAspectStencil) {
        target.stencil_read_only = stencil_read_only = source.stencilReadOnly != 0;
        if (stencil_read_only) {
          usage.TextureRangeUsedAs(view->texture(), ViewRange(*view, kGpuAspectStencil), kGpuReadOnlyAttachmentUsage);
        } else {
          target.stencil_load_op = source.stencilLoadOp;
          target.stencil_store_op = source.stencilStoreOp;
          usage.TextureRangeUsedAs(view->texture(), ViewRange(*view, kGpuAspectStencil),
                                   WGPUTextureUsage_RenderAttachment);
        }
      }
    }

    // The remaining fields are filled only when the attachments succeeded. Query sets are held by
    // reference in the record, so they last as long as the command.
    if (!error) {
      command->width = result.width;
      command->height = result.height;
      command->occlusion_query_set = GpuRef<GpuQuerySet>(FromApi(descriptor.occlusionQuerySet));
      if (descriptor.timestampWrites)
        RecordTimestampWrites(encoder, &usage, command->timestamp_writes, FromApi(descriptor.timestampWrites->querySet),
                              descriptor.timestampWrites->beginningOfPassWriteIndex,
                              descriptor.timestampWrites->endOfPassWriteIndex);
      for (const WGPUChainedStruct* chain = descriptor.nextInChain; chain; chain = chain->next) {
        if (chain->sType != WGPUSType_RenderPassPixelLocalStorage) continue;
        const auto* storage = reinterpret_cast<const WGPURenderPassPixelLocalStorage*>(chain);
        for (size_t i = 0; i < storage->storageAttachmentCount; ++i)
          ViewUsedAs(usage, ViewFromApi(storage->storageAttachments[i].storage), WGPUTextureUsage_StorageAttachment);
      }
      // Runs after the attachments are recorded, as it rewrites them in place, and before the pass
      // encoder exists, because that takes `usage` and `end` over.
      error = ApplyResolveWorkarounds(device, &encoder, *command, usage, end);
    }
  }
  if (error) {
    AppendGpuErrorContextFormatted(*error, "encoding %s.BeginRenderPass(%s).", Obj(&encoder),
                                   descriptor.label ? descriptor.label : "");
    // The begin command may already be in the stream, half filled. It is not played back: the
    // encoder now holds an error, and its destructor releases the records.
    state.HandleError(std::move(error));
    return MakeErrorRenderPassEncoder(device, &encoder, &state, descriptor.label);
  }
  GpuRef<GpuRenderPassEncoder> pass =
      CreateRenderPassEncoder(device, descriptor, &encoder, &state, std::move(usage), std::move(attachment_state),
                              result.width, result.height, depth_read_only, stencil_read_only, std::move(end));
  // From here the pass has the turn. The extra steps below record through the pass, and MayRecord
  // would refuse them if it were not yet current.
  state.EnterPass(pass.get());

  GpuErrorPtr extra;
  // The two extra steps exclude each other. With implicit multisampling the old content is drawn
  // into the new texture; otherwise a clear that was changed to a load above is drawn now.
  if (result.implicit_sample_count > 1 && DescriptorNeedsResolveLoad(descriptor))
    extra = LoadResolveTargetsIntoImplicitAttachments(device, *pass, descriptor, result.implicit_sample_count);
  else if (result.implicit_sample_count < 2 && DescriptorNeedsClearWithDraw(*device, descriptor))
    extra = ApplyClearWithDraw(device, *pass, descriptor);
  if (extra) {
    // Reported to the device, since the pass itself has begun properly. It is ended before the
    // error encoder is returned, as the client gets no reference with which to end it.
    HandleDeviceError(*device, GPU_PASS_ERROR(std::move(extra), kCheckBeginExtraStep), 0,
                      WGPUDeviceLostReason_Undefined);
    pass->End();
    return MakeErrorRenderPassEncoder(device, &encoder, &state, descriptor.label);
  }
  return pass;
}

// Begins a compute pass. The descriptor may be null, which means no label and no timestamps.
// Unlike a render pass it stays in the current segment, because nothing has to be put in front of
// it later.
GpuRef<GpuComputePassEncoder> BeginComputePass(GpuCommandEncoder& encoder,
                                               const WGPUComputePassDescriptor* descriptor) {
  GpuDevice* device = encoder.gpu_device();
  CommandEncodingState& state = encoder.encoding_state();
  const char* label = descriptor && descriptor->label ? descriptor->label : "";
  // Shares the encoder's state but is not entered, so its commands are refused. Both failure paths
  // use it.
  const auto error_encoder = [&] {
    auto pass = GpuRef<GpuComputePassEncoder>::Adopt(new GpuComputePassEncoder(device, &encoder, &state, label));
    pass->MarkError();
    return pass;
  };
  if (!state.MayRecord(&encoder)) return error_encoder();
  GpuErrorPtr error;
  const WGPUComputePassTimestampWrites* timestamps = descriptor ? descriptor->timestampWrites : nullptr;
  if (timestamps && !device->IsToggleEnabled(kToggleSkipValidation)) {
    GpuQuerySet* set = FromApi(timestamps->querySet);
    // The tests build on each other: the set must exist before its type is read, and it must be a
    // timestamp set with at least one index before indices are compared with its count. For a set
    // of 4, index 3 passes and 4 fails.
    if (!device->HasFeature(kDeviceFeatureTimestampQuery))
      error = Invalid("Timestamp writes need the timestamp-query feature.", "BeginComputePass", kCheckTimestampWrites);
    else if (!set || set->query_type() != WGPUQueryType_Timestamp)
      error = Invalid("Timestamp writes need a timestamp query set.", "BeginComputePass", kCheckTimestampWrites);
    else if (timestamps->beginningOfPassWriteIndex == WGPU_QUERY_SET_INDEX_UNDEFINED &&
             timestamps->endOfPassWriteIndex == WGPU_QUERY_SET_INDEX_UNDEFINED)
      error = Invalid("Timestamp writes name no query index.", "BeginComputePass", kCheckTimestampWrites);
    else
      for (uint32_t index : {timestamps->beginningOfPassWriteIndex, timestamps->endOfPassWriteIndex})
        if (!error && index != WGPU_QUERY_SET_INDEX_UNDEFINED && index >= set->count())
          error = Invalid(absl::StrFormat("Timestamp query index (%u) exceeds the query count (%u).", index, set->count()),
                          "BeginComputePass", kCheckTimestampWrites);
    if (error) AppendGpuErrorContext(*error, "validating timestamp writes.");
  }
  if (!error) {
    BeginComputePassCmd* command = AllocateCommand<GpuCommand::BeginComputePass>(state.allocator());
    command->label = label;
    if (timestamps)
      RecordTimestampWrites(encoder, nullptr, command->timestamp_writes, FromApi(timestamps->querySet),
                            timestamps->beginningOfPassWriteIndex, timestamps->endOfPassWriteIndex);
  }
  if (error) {
    AppendGpuErrorContextFormatted(*error, "encoding %s.BeginComputePass(%s).", Obj(&encoder), label);
    state.HandleError(std::move(error));
    return error_encoder();
  }
  auto pass = GpuRef<GpuComputePassEncoder>::Adopt(new GpuComputePassEncoder(device, &encoder, &state, label));
  pass->TrackInDevice();
  // Makes the pass current only once it exists and its begin command is recorded; until its End
  // the command encoder's own commands are refused.
  state.EnterPass(pass.get());
  return pass;
}

// ---- Render bundles

GpuRenderBundle::~GpuRenderBundle() {
  // Same order as for command buffers: the records' references go first, while the blocks are
  // still there.
  ReleaseCommandStream(commands_);
  attachment_state_ = nullptr;
}

GpuRenderBundleEncoder::GpuRenderBundleEncoder(GpuDevice* device, std::string label,
                                               GpuRef<GpuAttachmentStateObject> attachment_state, bool depth_read_only,
                                               bool stencil_read_only)
    : RenderCommandsEncoder(device, std::move(label), nullptr, std::move(attachment_state), depth_read_only,
                            stencil_read_only),
      own_state_(std::make_unique<CommandEncodingState>(device, this)) {
  // The base class was built with a null state, because own_state_ is a member of this class and
  // did not exist yet. Here the bundle encoder is its own top-level object and therefore current
  // from the start, so no pass has to be entered before recording.
  state_ = own_state_.get();
}

// Creates an encoder for commands that are replayed inside render passes. There are no views yet,
// so the attachment state is built from the formats in the descriptor. A pass accepts the bundle
// only if its own state is the same object.
GpuErrorPtr DeviceCreateRenderBundleEncoder(GpuDevice* device, const WGPURenderBundleEncoderDescriptor& descriptor,
                                            GpuRef<GpuRenderBundleEncoder>& out) {
  if (!device->IsToggleEnabled(kToggleSkipValidation)) {
    if (GpuErrorPtr error = CheckRenderBundleEncoderDescriptor(*device, descriptor))
      return GPU_PASS_ERROR(std::move(error), kCheckBundleCreate);
  }
  GpuAttachmentStateContent content;
  // The second bound matters when validation is skipped, as the count has not been compared with
  // any limit then and color_formats has a fixed number of slots.
  for (size_t i = 0; i < descriptor.colorFormatCount && i < kGpuMaxColorAttachments; ++i)
    content.color_formats[i] = descriptor.colorFormats[i];
  content.depth_stencil_format = descriptor.depthStencilFormat;
  content.sample_count = descriptor.sampleCount;
  out = GpuRef<GpuRenderBundleEncoder>::Adopt(new GpuRenderBundleEncoder(
      device, descriptor.label ? descriptor.label : "", GetOrCreateAttachmentState(*device, content),
      descriptor.depthReadOnly != 0, descriptor.stencilReadOnly != 0));
  out->TrackInDevice();
  return nullptr;
}

// Turns the encoder's commands into a bundle. The bundle also takes the attachment state, the
// resource usage and the draw count, which a pass needs when it executes the bundle.
GpuErrorPtr GpuRenderBundleEncoder::Finish(const char* label, GpuRef<GpuRenderBundle>& out) {
  auto bundle = GpuRef<GpuRenderBundle>::Adopt(
      new GpuRenderBundle(static_cast<GpuDevice*>(device()), label ? label : "", this->label()));
  // Needed only for the shared Finish signature. A bundle encoder opens no passes, so both lists
  // stay empty, and the bundle's usage comes from usage_ below.
  std::vector<GpuRenderPassUsage> render_usages;
  std::vector<GpuComputePassUsage> compute_usages;
  if (GpuErrorPtr error = state_->Finish(bundle->commands_, render_usages, compute_usages)) {
    AppendGpuErrorContextFormatted(*error, "finishing %s.", Obj(this));
    return GPU_PASS_ERROR(std::move(error), kCheckBundleFinish);
  }
  bundle->attachment_state_ = attachment_state_;
  bundle->usage_ = AcquireRenderPassUsage(usage_);
  bundle->draw_count_ = draw_count_;
  bundle->TrackInDevice();
  out = std::move(bundle);
  return nullptr;
}

// Replays bundles inside this pass. All of them are checked before anything is recorded, so a bad
// third bundle does not leave the first two behind. The pass then takes on each bundle's usage and
// draw count as if the commands had been recorded directly.
void GpuRenderPassEncoder::ExecuteBundles(uint32_t count, GpuRenderBundle* const* bundles) {
  if (!state_->MayRecord(this)) return;
  if (validation_) {
    for (uint32_t i = 0; i < count; ++i) {
      GpuErrorPtr error = bundles[i] ? ValidateDeviceObject(tracker_.device(), bundles[i])
                                     : Invalid("No bundle was given.", "ExecuteBundles", kCheckBundleAttachments);
      if (!error && bundles[i]->attachment_state() != attachment_state_.get())
        error = Invalid(absl::StrFormat("The attachments of %s do not match those of %s.", Obj(bundles[i]), Obj(this)),
                        "ExecuteBundles", kCheckBundleAttachments);
      if (error) {
        AppendGpuErrorContext(*error, absl::StrFormat("validating bundles[%u].", i));
        ReportEncoderCommandError(*state_, error, "encoding %s.ExecuteBundles(%u).", Obj(this), count);
        return;
      }
    }
  }
  AllocateCommand<GpuCommand::ExecuteBundles>(state_->allocator(), count);
  if (count) {
    uint8_t* data = AllocateCommandData(state_->allocator(), count * sizeof(GpuRenderBundle*), 8);
    for (uint32_t i = 0; i < count; ++i) {
      // The stream holds plain pointers copied as bytes, so the reference each one stands for has
      // to be added by hand.
      bundles[i]->AddRef();
      std::memcpy(data + i * sizeof(GpuRenderBundle*), &bundles[i], sizeof(GpuRenderBundle*));
      // Merged into the pass's usage so that conflicts across bundles are seen: a buffer read in
      // one bundle and written in another belongs to the same scope.
      const GpuRenderPassUsage& usage = bundles[i]->usage();
      for (size_t b = 0; b < usage.scope.buffers.size(); ++b)
        usage_.BufferUsedAs(usage.scope.buffers[b], usage.scope.buffer_usages[b]);
      for (size_t t = 0; t < usage.scope.textures.size(); ++t) {
        const PerSubresourceStore<uint32_t>& store = usage.scope.texture_usages[t];
        // Visits the aspect bits from lowest to highest. With aspects 6 it skips 1, handles 2 and
        // 4, and stops at 8. The test for 0 ends the loop when bit 128 is shifted out of the 8-bit
        // variable, since 0 would otherwise still be at most aspects().
        for (uint8_t aspect = 1; aspect != 0 && aspect <= store.aspects(); aspect <<= 1) {
          if (!(store.aspects() & aspect)) continue;
          const uint32_t a = store.AspectIndex(aspect);
          for (uint32_t layer = 0; layer < store.layer_count(); ++layer)
            for (uint32_t level = 0; level < store.level_count(); ++level)
              if (const uint32_t bits = store.Get(a, layer, level))
                usage_.TextureRangeUsedAs(usage.scope.textures[t], {aspect, layer, 1, level, 1}, bits);
        }
      }
      for (GpuExternalTexture* external : usage.scope.external_textures) usage_.AddExternalTexture(external);
      // Keeps the maximum draw count check in End honest, as it covers draws inside bundles too.
      draw_count_ += bundles[i]->draw_count();
    }
  }
  // After bundles the pass's state is undefined: everything must be set again.
  tracker_ = CommandStateTracker(tracker_.device());
}

void GpuRenderBundle::FormatForMessage(std::string& out) const { DescribeRenderBundle(*this, out); }

// Names the bundle by its type, its own label and the label of the encoder that made it. Empty
// labels are left out, so an unlabelled bundle from an unlabelled encoder prints as the type name
// alone.
void DescribeRenderBundle(const GpuRenderBundle& bundle, std::string& out) {
  out += GpuObjectTypeName(GpuObjectType::RenderBundle);
  if (!bundle.label().empty()) out += absl::StrFormat(" \"%s\"", bundle.label());
  if (!bundle.encoder_label().empty())
    out += absl::StrFormat(" from %s \"%s\"", std::string(GpuObjectTypeName(GpuObjectType::RenderBundleEncoder)),
                           bundle.encoder_label());
}

// Checks the formats a bundle is recorded for. The number of colors is compared with the limit
// before the formats are looped over. Each failure gets a context naming the field or index where
// that helps, as in "validating colorFormats[2]."
GpuErrorPtr CheckRenderBundleEncoderDescriptor(const GpuDevice& device,
                                               const WGPURenderBundleEncoderDescriptor& descriptor) {
  if (!IsValidSampleCount(descriptor.sampleCount))
    return Invalid(absl::StrFormat("Sample count (%u) is not supported.", descriptor.sampleCount),
                   "CheckRenderBundleEncoderDescriptor", kCheckBundleSampleCount);
  if (descriptor.colorFormatCount > device.limits().maxColorAttachments)
    return Invalid(absl::StrFormat("Color formats count (%u) exceeds maximum number of color attachments (%u).",
                                   descriptor.colorFormatCount, device.limits().maxColorAttachments),
                   "CheckRenderBundleEncoderDescriptor", kCheckBundleColorCount);
  std::vector<const GpuFormatRecord*> records;
  for (size_t i = 0; i < descriptor.colorFormatCount; ++i) {
    const uint32_t format = descriptor.colorFormats[i];
    // An undefined format is an allowed gap. It is not added to `records`, so that list counts
    // only the slots in use.
    if (format == WGPUTextureFormat_Undefined) continue;
    GpuErrorPtr error;
    if (format > kGpuFormatCount || device.GetFormat(format).unsupportedReason.kind != kGpuFormatAvailable)
      error = Invalid(absl::StrFormat("Texture format %u is not a usable texture format.", format),
                      "CheckRenderBundleEncoderDescriptor", kCheckBundleColorFormat);
    else if (!(device.GetFormat(format).aspects & kGpuAspectColor) || !device.GetFormat(format).isRenderable)
      error = Invalid(absl::StrFormat("Texture format %s is not color renderable.", std::string(GpuFormatName(format))),
                      "CheckRenderBundleEncoderDescriptor", kCheckBundleColorFormat);
    if (error) {
      AppendGpuErrorContext(*error, absl::StrFormat("validating colorFormats[%u].", i));
      return GPU_PASS_ERROR(std::move(error), kCheckBundleColorFormat);
    }
    records.push_back(&device.GetFormat(format));
  }
  // Judges the color formats together, since their sum per sample is limited even when each format
  // is usable by itself.
  if (GpuErrorPtr error = CheckColorAttachmentBytesPerSample(device, records)) {
    AppendGpuErrorContext(*error, "validating the color formats' bytes per sample.");
    return GPU_PASS_ERROR(std::move(error), kCheckBundleBytesPerSample);
  }
  if (descriptor.depthStencilFormat != WGPUTextureFormat_Undefined) {
    const uint32_t format = descriptor.depthStencilFormat;
    GpuErrorPtr error;
    if (format > kGpuFormatCount || device.GetFormat(format).unsupportedReason.kind != kGpuFormatAvailable)
      error = Invalid(absl::StrFormat("Texture format %u is not a usable texture format.", format),
                      "CheckRenderBundleEncoderDescriptor", kCheckBundleDepthStencil);
    else if (!(device.GetFormat(format).aspects & (kGpuAspectDepth | kGpuAspectStencil)) ||
             !device.GetFormat(format).isRenderable)
      error = Invalid(absl::StrFormat("Texture format %s is not depth-stencil renderable.",
                                      std::string(GpuFormatName(format))),
                      "CheckRenderBundleEncoderDescriptor", kCheckBundleDepthStencil);
    if (error) {
      AppendGpuErrorContext(*error, absl::StrFormat("validating depthStencilFormat (read-only: depth %u, stencil %u).",
                                                    descriptor.depthReadOnly, descriptor.stencilReadOnly));
      return GPU_PASS_ERROR(std::move(error), kCheckBundleDepthStencil);
    }
  } else if (records.empty()) {
    // Reached when each color slot is a gap and there is no depth-stencil format. Two undefined
    // color formats alone end up here, although the count is 2.
    return Invalid("No color or depthStencil attachments specified. At least one is required.",
                   "CheckRenderBundleEncoderDescriptor", kCheckBundleNoAttachment);
  }
  return nullptr;
}

}  // namespace webgpu
