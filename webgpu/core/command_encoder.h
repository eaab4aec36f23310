// Command encoders and pass encoders. A command encoder records into the command stream owned by
// its encoding state, which also decides which encoder may record now (the command encoder, or the
// one open pass) and keeps the first error: encoder commands never fail at the call, their errors
// reach the client when the encoder finishes. Render and compute passes keep a command state
// tracker for their draw and dispatch checks and a usage tracker for the resources they touch.
#ifndef BRONTILE_WEBGPU_CORE_COMMAND_ENCODER_H_
#define BRONTILE_WEBGPU_CORE_COMMAND_ENCODER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webgpu/core/command_blocks.h"
#include "webgpu/core/command_state.h"
#include "webgpu/core/commands.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/indirect_validation.h"
#include "webgpu/core/pass_usage.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/core/render_pass_validation.h"

namespace webgpu {

class GpuCommandEncoder;
class GpuRenderBundle;

enum GpuEncoderCheck : int32_t {
  kCheckEncoderFinished = 3701,
  kCheckEncoderLocked = 3702,
  kCheckEncoderPassEnded = 3703,
  kCheckEncoderPassOpen = 3704,
  kCheckEncoderDebugGroups = 3705,
  kCheckPassSecondEnd = 3706,
  kCheckPassOcclusionActive = 3707,
  kCheckPassDrawCount = 3708,
  kCheckPassExit = 3709,
  kCheckPassDebugGroups = 3710,
  kCheckDrawFirstInstance = 3711,
  kCheckDrawBaseVertex = 3712,
  kCheckDrawState = 3713,
  kCheckDrawRange = 3714,
  kCheckDrawViewsAlike = 3715,
  kCheckDispatchState = 3716,
  kCheckDispatchCount = 3717,
  kCheckDispatchViewsAlike = 3718,
  kCheckDispatchScope = 3719,
  kCheckSetPipelineObject = 3720,
  kCheckSetPipelineAttachments = 3721,
  kCheckSetBindGroupObject = 3722,
  kCheckSetBindGroupIndex = 3723,
  kCheckSetBindGroupOffsets = 3724,
  kCheckSetVertexBufferSlot = 3725,
  kCheckSetBufferObject = 3726,
  kCheckSetBufferUsage = 3727,
  kCheckSetBufferRange = 3728,
  kCheckSetIndexFormat = 3729,
  kCheckIndirectOffset = 3730,
  kCheckOcclusionQuery = 3731,
  kCheckBeginRenderPass = 3732,
  kCheckBeginComputePass = 3733,
  kCheckBeginImplicitView = 3734,
  kCheckResolveTemporary = 3735,
  kCheckBeginExtraStep = 3736,
  kCheckTimestampWrites = 3737,
  kCheckBundleSampleCount = 3741,
  kCheckBundleColorCount = 3742,
  kCheckBundleColorFormat = 3743,
  kCheckBundleBytesPerSample = 3744,
  kCheckBundleDepthStencil = 3745,
  kCheckBundleNoAttachment = 3746,
  kCheckPassScope = 3747,
  kCheckBundleAttachments = 3748,
  kCheckBundleCreate = 3749,
  kCheckBundleFinish = 3750,
};

inline constexpr uint64_t kDefaultMaxDrawCount = 50000000;
// Buffer usage of read-only storage bindings inside a scope (an implementation bit).
inline constexpr uint32_t kGpuReadOnlyStorageBufferUsage = 0x40000000;

// The text of a context line whose format did not fit its arguments.
std::string FailedContextText(const char* format);

class CommandEncodingState {
 public:
  CommandEncodingState(GpuDevice* device, const GpuApiObjectBase* top_level);
  // Releases the references of commands that were never handed to a command buffer.
  ~CommandEncodingState();
  CommandEncodingState(const CommandEncodingState&) = delete;
  CommandEncodingState& operator=(const CommandEncodingState&) = delete;

  GpuDevice* device() const { return device_; }
  GpuCommandAllocator& allocator() { return *allocator_; }
  // True when `encoder` may record now. Otherwise the misuse becomes the state's error (unless
  // there is one) and nothing is recorded.
  bool MayRecord(const void* encoder) {
    if (encoder == current_ && !has_error_) [[likely]]
      return true;
    return MayRecordSlow(encoder);
  }
  // The first error is kept; later ones are dropped. After finishing, errors go to the device.
  void HandleError(GpuErrorPtr error);
  bool has_error() const { return has_error_; }
  const GpuErrorRecord* error() const { return error_.get(); }
  bool finished() const { return finished_; }

  // A render pass is about to begin: its commands start a new segment of the stream, preceded by
  // an empty one where work that must run before the pass is recorded when the pass ends.
  void WillBeginRenderPass();
  void EnterPass(const void* pass) { current_ = pass; }
  GpuErrorPtr ExitRenderPass(const void* pass, PassUsageTracker& usage, IndirectDrawRecord indirect,
                             GpuCommandEncoder* encoder);
  GpuErrorPtr ExitComputePass(const void* pass, GpuComputePassUsage usage);

  // Hands the recorded blocks and usages over; an error when a pass is open or an error was kept.
  GpuErrorPtr Finish(GpuCommandStream& stream, std::vector<GpuRenderPassUsage>& render_usages,
                     std::vector<GpuComputePassUsage>& compute_usages);

  std::vector<std::string>& labels() { return labels_; }
  std::vector<GpuRenderPassUsage>& render_pass_usages() { return render_usages_; }
  std::vector<GpuComputePassUsage>& compute_pass_usages() { return compute_usages_; }
  uint32_t render_pass_count() const { return render_pass_count_; }

 private:
  bool MayRecordSlow(const void* encoder);
  void NewSegment();

  GpuDevice* device_;
  const void* top_level_;
  const void* current_;
  bool has_error_ = false;
  bool finished_ = false;
  GpuErrorPtr error_;
  std::vector<std::string> labels_;
  std::vector<std::unique_ptr<GpuCommandAllocator>> allocators_;
  GpuCommandAllocator* allocator_ = nullptr;
  GpuCommandAllocator* prelude_ = nullptr;  // of the open render pass
  std::vector<GpuRenderPassUsage> render_usages_;
  std::vector<GpuComputePassUsage> compute_usages_;
  uint32_t render_pass_count_ = 0;
  std::vector<const void*> ended_passes_;
};

// Adds the command's context to a validation error and hands any error to the state. True when
// `slot` held one.
template <typename... Args>
bool ReportEncoderCommandError(CommandEncodingState& state, GpuErrorPtr& slot, const char* format,
                               const Args&... args) {
  if (!slot) return false;
  if (slot->kind == GpuErrorKind::Validation) AppendGpuErrorContextFormatted(*slot, format, args...);
  state.HandleError(std::move(slot));
  return true;
}

// ---- Render encoders

// What draw, drawIndexed and the other render commands share between render pass and render
// bundle encoders.
class RenderCommandsEncoder : public GpuResourceObject {
 public:
  RenderCommandsEncoder(GpuDevice* device, std::string label, CommandEncodingState* state,
                        GpuRef<GpuAttachmentStateObject> attachment_state, bool depth_read_only,
                        bool stencil_read_only);

  void Draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance);
  void DrawIndexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t base_vertex,
                   uint32_t first_instance);
  void DrawIndirect(GpuBuffer* buffer, uint64_t offset);
  void DrawIndexedIndirect(GpuBuffer* buffer, uint64_t offset);
  void SetPipeline(GpuRenderPipeline* pipeline);
  void SetBindGroup(uint32_t index, GpuBindGroup* group, uint32_t offset_count = 0, const uint32_t* offsets = nullptr);
  void SetVertexBuffer(uint32_t slot, GpuBuffer* buffer, uint64_t offset = 0, uint64_t size = WGPU_WHOLE_SIZE);
  void SetIndexBuffer(GpuBuffer* buffer, WGPUIndexFormat format, uint64_t offset = 0, uint64_t size = WGPU_WHOLE_SIZE);
  // For the core's own draws at the start of a pass: a bind group whose textures are resolve targets
  // of this pass (they count with kGpuResolveSourceUsage, which an attachment may have at once), and
  // forgetting the pipeline and bind groups such a draw set, so that the application's draws need
  // their own.
  void SetResolveSourceBindGroup(uint32_t index, GpuBindGroup* group);
  void ResetCommandState();

  CommandEncodingState* encoding_state() const { return state_; }
  bool ended() const { return ended_; }
  uint64_t draw_count() const { return draw_count_; }
  bool validation_enabled() const { return validation_; }
  CommandStateTracker& command_state() { return tracker_; }
  PassUsageTracker& usage() { return usage_; }
  GpuAttachmentStateObject* attachment_state() const { return attachment_state_.get(); }
  bool forbids_base_vertex() const { return forbid_base_vertex_; }
  bool forbids_first_instance() const { return forbid_first_instance_; }
  void set_forbid_base_vertex(bool on) { forbid_base_vertex_ = on; }
  void set_forbid_first_instance(bool on) { forbid_first_instance_ = on; }

 protected:
  CommandEncodingState* state_;
  bool ended_ = false;
  CommandStateTracker tracker_;
  IndirectDrawRecord indirect_;  // handed to the command encoder when the pass ends
  PassUsageTracker usage_;
  uint64_t draw_count_ = 0;
  GpuRef<GpuAttachmentStateObject> attachment_state_;
  bool forbid_base_vertex_ = false;
  bool forbid_first_instance_ = false;
  bool validation_;
  bool depth_read_only_;
  bool stencil_read_only_;

 private:
  GpuErrorPtr ValidateDraw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
                           uint32_t first_instance);
  GpuErrorPtr ValidateDrawIndexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                                  int32_t base_vertex, uint32_t first_instance);
  void RecordIndirect(GpuBuffer* buffer, uint64_t offset, bool indexed);
};

using GpuEndOfPassCallable = std::function<void()>;

class GpuRenderPassEncoder : public RenderCommandsEncoder {
 public:
  GpuObjectType GetType() const override { return GpuObjectType::RenderPassEncoder; }

  void SetViewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void SetScissorRect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  void SetStencilReference(uint32_t reference);
  void SetBlendConstant(const WGPUColor& color);
  void BeginOcclusionQuery(uint32_t query_index);
  void EndOcclusionQuery();
  void PushDebugGroup(const char* label);
  void PopDebugGroup();
  // Runs finished bundles of the pass's attachments; the command state is reset afterwards.
  void ExecuteBundles(uint32_t count, GpuRenderBundle* const* bundles);
  // Ends the pass; a second end is a validation error for the device. The end-of-pass work runs
  // once, also when the encoding state refused the pass.
  void End();

  GpuCommandEncoder* command_encoder() const { return parent_.get(); }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint64_t max_draw_count() const { return max_draw_count_; }

 private:
  friend GpuRef<GpuRenderPassEncoder> CreateRenderPassEncoder(
      GpuDevice* device, const WGPURenderPassDescriptor& descriptor, GpuCommandEncoder* encoder,
      CommandEncodingState* state, PassUsageTracker usage, GpuRef<GpuAttachmentStateObject> attachment_state,
      uint32_t width, uint32_t height, bool depth_read_only, bool stencil_read_only, GpuEndOfPassCallable end);
  friend GpuRef<GpuRenderPassEncoder> MakeErrorRenderPassEncoder(GpuDevice* device, GpuCommandEncoder* encoder,
                                                                 CommandEncodingState* state, const char* label);
  GpuRenderPassEncoder(GpuDevice* device, std::string label, CommandEncodingState* state,
                       GpuRef<GpuAttachmentStateObject> attachment_state, bool depth_read_only,
                       bool stencil_read_only);

  GpuRef<GpuCommandEncoder> parent_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  GpuRef<GpuQuerySet> occlusion_query_set_;
  uint32_t occlusion_query_index_ = 0;
  bool occlusion_query_active_ = false;
  uint64_t max_draw_count_ = kDefaultMaxDrawCount;
  uint32_t debug_group_depth_ = 0;
  GpuEndOfPassCallable end_callback_;
};

// The render pass encoder of a begun pass: references to the parent and the occlusion query set,
// the maximum draw count of a chained record of type 15, and the end-of-pass work.
GpuRef<GpuRenderPassEncoder> CreateRenderPassEncoder(GpuDevice* device, const WGPURenderPassDescriptor& descriptor,
                                                     GpuCommandEncoder* encoder, CommandEncodingState* state,
                                                     PassUsageTracker usage,
                                                     GpuRef<GpuAttachmentStateObject> attachment_state, uint32_t width,
                                                     uint32_t height, bool depth_read_only, bool stencil_read_only,
                                                     GpuEndOfPassCallable end);
GpuRef<GpuRenderPassEncoder> MakeErrorRenderPassEncoder(GpuDevice* device, GpuCommandEncoder* encoder,
                                                        CommandEncodingState* state, const char* label);

// Draw entry points of the internal operations (errors go to the encoding state).
inline void RecordDraw(GpuRenderPassEncoder& pass, uint32_t vertex_count, uint32_t instance_count,
                       uint32_t first_vertex, uint32_t first_instance) {
  pass.Draw(vertex_count, instance_count, first_vertex, first_instance);
}
inline void EndRenderPass(GpuRenderPassEncoder& pass) { pass.End(); }

// ---- Compute passes

class GpuComputePassEncoder : public GpuResourceObject {
 public:
  GpuComputePassEncoder(GpuDevice* device, GpuCommandEncoder* encoder, CommandEncodingState* state,
                        std::string label);
  // DestroyComputePassEncoder.
  ~GpuComputePassEncoder() override;
  GpuObjectType GetType() const override { return GpuObjectType::ComputePassEncoder; }

  void SetPipeline(GpuComputePipeline* pipeline);
  void SetBindGroup(uint32_t index, GpuBindGroup* group, uint32_t offset_count = 0, const uint32_t* offsets = nullptr);
  void End();

  CommandEncodingState* encoding_state() const { return state_; }
  bool validation_enabled() const { return validation_; }
  CommandStateTracker& command_state() { return tracker_; }
  GpuComputePassUsage& pass_usage() { return pass_usage_; }

 private:
  friend void DispatchWorkgroups(GpuComputePassEncoder& encoder, uint32_t x, uint32_t y, uint32_t z);
  CommandEncodingState* state_;
  bool validation_;
  bool ended_ = false;
  CommandStateTracker tracker_;
  PassUsageTracker scope_;
  GpuComputePassUsage pass_usage_;
  GpuRef<GpuCommandEncoder> parent_;
};

void DispatchWorkgroups(GpuComputePassEncoder& encoder, uint32_t x, uint32_t y, uint32_t z);
inline void DispatchGpuWorkgroups(GpuComputePassEncoder& encoder, uint32_t x, uint32_t y, uint32_t z) {
  DispatchWorkgroups(encoder, x, y, z);
}

// ---- Command encoders and buffers

class GpuCommandBuffer : public GpuApiObjectBase {
 public:
  GpuCommandBuffer(GpuDevice* device, std::string label) : GpuApiObjectBase(device, std::move(label)) {}
  // Releases the commands' references before the blocks go.
  ~GpuCommandBuffer() override;
  GpuObjectType GetType() const override { return GpuObjectType::CommandBuffer; }
  GpuCommandStream& commands() { return commands_; }
  std::vector<GpuRenderPassUsage>& render_pass_usages() { return render_usages_; }
  std::vector<GpuComputePassUsage>& compute_pass_usages() { return compute_usages_; }

 private:
  GpuCommandStream commands_;
  std::vector<GpuRenderPassUsage> render_usages_;
  std::vector<GpuComputePassUsage> compute_usages_;
};

class GpuCommandEncoder : public GpuApiObjectBase {
 public:
  GpuCommandEncoder(GpuDevice* device, std::string label);
  GpuObjectType GetType() const override { return GpuObjectType::CommandEncoder; }

  CommandEncodingState& encoding_state() { return *state_; }
  GpuDevice* gpu_device() const { return state_->device(); }
  GpuUsageValidationMode usage_validation_mode() const { return mode_; }
  void set_usage_validation_mode(GpuUsageValidationMode mode) { mode_ = mode; }
  // Query indices written by passes and timestamps, per query set.
  void TrackQueryAvailability(GpuQuerySet* set, uint32_t index);
  const std::map<GpuQuerySet*, GpuQueryAvailability>& query_availability() const { return queries_; }

  // Commands of the implementation's own work: recorded as given (the caller validated them).
  void RecordCopyTextureToTexture(const TextureCopyRecord& source, const TextureCopyRecord& destination,
                                  const WGPUExtent3D& size);
  void RecordCopyBufferToBuffer(GpuBuffer* source, uint64_t source_offset, GpuBuffer* destination,
                                uint64_t destination_offset, uint64_t size);
  void RecordWriteBuffer(GpuBuffer* buffer, uint64_t offset, const uint8_t* data, uint64_t size);
  void PushDebugGroup(const char* label);
  void PopDebugGroup();

  // The command buffer of everything recorded, or the first error of the encoder (as a
  // validation error with its context).
  GpuErrorPtr Finish(GpuRef<GpuCommandBuffer>& out);

 private:
  std::unique_ptr<CommandEncodingState> state_;
  GpuUsageValidationMode mode_ = GpuUsageValidationMode::Default;
  std::map<GpuQuerySet*, GpuQueryAvailability> queries_;
  uint32_t debug_group_depth_ = 0;
};

GpuRef<GpuCommandEncoder> DeviceCreateCommandEncoder(GpuDevice* device, const WGPUCommandEncoderDescriptor* descriptor);

GpuRef<GpuRenderPassEncoder> BeginRenderPass(GpuCommandEncoder& encoder, const WGPURenderPassDescriptor& descriptor);
GpuRef<GpuComputePassEncoder> BeginComputePass(GpuCommandEncoder& encoder,
                                               const WGPUComputePassDescriptor* descriptor);
inline GpuRef<GpuComputePassEncoder> BeginGpuComputePass(GpuCommandEncoder& encoder,
                                                         const WGPUComputePassDescriptor* descriptor = nullptr) {
  return BeginComputePass(encoder, descriptor);
}

// Toggle 75 resolves each attachment in a pass of its own after the pass; toggle 2 resolves into
// level 0 and layer 0 only, through a temporary texture copied into the client's target. Each
// wraps the end-of-pass work that was there before.
GpuErrorPtr ApplyResolveWorkarounds(GpuDevice* device, GpuCommandEncoder* encoder, BeginRenderPassCmd& command,
                                    PassUsageTracker& usage, GpuEndOfPassCallable& end);

// ---- Render bundles

class GpuRenderBundle : public GpuApiObjectBase {
 public:
  GpuRenderBundle(GpuDevice* device, std::string label, std::string encoder_label)
      : GpuApiObjectBase(device, std::move(label)), encoder_label_(std::move(encoder_label)) {}
  // Releases the recorded commands' references, then the attachment state.
  ~GpuRenderBundle() override;
  GpuObjectType GetType() const override { return GpuObjectType::RenderBundle; }
  const std::string& encoder_label() const { return encoder_label_; }
  void FormatForMessage(std::string& out) const override;
  GpuCommandStream& commands() { return commands_; }
  GpuAttachmentStateObject* attachment_state() const { return attachment_state_.get(); }
  const GpuRenderPassUsage& usage() const { return usage_; }
  uint64_t draw_count() const { return draw_count_; }

 private:
  friend class GpuRenderBundleEncoder;
  std::string encoder_label_;
  GpuRef<GpuAttachmentStateObject> attachment_state_;
  GpuRenderPassUsage usage_;
  GpuCommandStream commands_;
  uint64_t draw_count_ = 0;
};

// Records draws into its own encoding state; finishing turns them into a bundle that render passes
// with the same attachments execute.
class GpuRenderBundleEncoder : public RenderCommandsEncoder {
 public:
  GpuObjectType GetType() const override { return GpuObjectType::RenderBundleEncoder; }
  // The encoder's first error, or the bundle.
  GpuErrorPtr Finish(const char* label, GpuRef<GpuRenderBundle>& out);

 private:
  friend GpuErrorPtr DeviceCreateRenderBundleEncoder(GpuDevice* device,
                                                     const WGPURenderBundleEncoderDescriptor& descriptor,
                                                     GpuRef<GpuRenderBundleEncoder>& out);
  GpuRenderBundleEncoder(GpuDevice* device, std::string label, GpuRef<GpuAttachmentStateObject> attachment_state,
                         bool depth_read_only, bool stencil_read_only);
  std::unique_ptr<CommandEncodingState> own_state_;
};

// Checks the descriptor (unless the device skips validation) and makes the encoder.
GpuErrorPtr DeviceCreateRenderBundleEncoder(GpuDevice* device, const WGPURenderBundleEncoderDescriptor& descriptor,
                                            GpuRef<GpuRenderBundleEncoder>& out);

// `RenderBundle "label"`, then ` from RenderBundleEncoder "label"` when the encoder had a label.
void DescribeRenderBundle(const GpuRenderBundle& bundle, std::string& out);
GpuErrorPtr CheckRenderBundleEncoderDescriptor(const GpuDevice& device,
                                               const WGPURenderBundleEncoderDescriptor& descriptor);

inline GpuTextureView* ViewFromApi(WGPUTextureView view) { return reinterpret_cast<GpuTextureView*>(view); }

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_COMMAND_ENCODER_H_
