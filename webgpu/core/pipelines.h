// Render and compute pipelines: the checks of their descriptors against the WebGPU rules, the
// device's limits and features and the reflection of their entry points; the pipeline base that
// keeps each stage's module, entry point and constants and gives the content hash and equality by
// which the device shares identical pipelines; and the device's creation paths.
#ifndef BRONTILE_WEBGPU_CORE_PIPELINES_H_
#define BRONTILE_WEBGPU_CORE_PIPELINES_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "webgpu/core/automatic_layout.h"
#include "webgpu/core/binding_resources.h"
#include "webgpu/core/device.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/shader_module.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

// ---- Vertex formats

struct VertexFormatInfo {
  uint32_t format = 0;
  uint32_t byte_size = 0;
  uint32_t component_count = 0;
  uint32_t base_type = 0;  // GpuBaseType
};
inline constexpr uint32_t kVertexFormatCount = 32;
// Indexed by the vertex format value (0 undefined); built from vertex_formats.inc.
extern const std::array<VertexFormatInfo, kVertexFormatCount> kVertexFormatTable;
// The entry of `format`; a value of 32 or more is a programming error.
const VertexFormatInfo& VertexFormatTraits(uint32_t format);

inline constexpr uint64_t kMaxVertexBufferArrayStride = 2048;
inline constexpr uint32_t kMaxVertexAttributeLocations = 16;

// ---- Stages

// One programmable stage of a pipeline as the pipeline base takes it.
struct RenderStageRecord {
  GpuShaderStage stage = GpuShaderStage::kVertex;
  const GpuShaderModule* module = nullptr;
  std::string entry_point;
  uint64_t constant_count = 0;
  const WGPUConstantEntry* constants = nullptr;
};

struct PipelineStageSlot {
  GpuRef<GpuShaderModule> module;
  std::string entry_point;
  const EntryPointReflection* reflection = nullptr;  // the module's, not owned
  std::map<std::string, double> constants;
};

// The entry point of the internal empty fragment stage that vertex-only pipelines get under
// toggle 35.
inline constexpr char kPlaceholderFragmentEntryPoint[] = "brontile_placeholder_fragment";

// Whether an entry point's bindings fit a pipeline layout: every binding is in the layout, of the
// same kind and compatible type, visible to the stage, with a layout minimum size that covers the
// shader's.
GpuErrorPtr ValidateEntryPointAgainstLayout(const GpuDevice& device, const EntryPointReflection& reflection,
                                            const GpuPipelineLayout& layout);

// Per bind group, the minimum sizes the entry point requires of the layout's buffer bindings that
// have no minimum size of their own, in binding-index order (0 where the stage does not use one).
std::array<std::vector<uint64_t>, kGpuMaxBindGroups> ComputeMinimumBufferSizes(const EntryPointReflection& reflection,
                                                                               const GpuPipelineLayout& layout);

// ---- The pipeline base

class GpuPipelineBase : public GpuResourceObject {
 public:
  // InitPipelineBase.
  GpuPipelineBase(GpuDevice* device, GpuPipelineLayout* layout, std::string label,
                  const std::vector<RenderStageRecord>& stages);
  // DestroyPipelineBase.
  ~GpuPipelineBase() override;

  uint32_t stage_mask() const { return stage_mask_; }
  bool HasStage(GpuShaderStage stage) const { return (stage_mask_ >> static_cast<uint32_t>(stage)) & 1; }
  const PipelineStageSlot& stage(GpuShaderStage stage) const { return stages_[static_cast<uint32_t>(stage)]; }
  GpuPipelineLayout* layout() const { return layout_.get(); }
  const std::array<std::vector<uint64_t>, kGpuMaxBindGroups>& minimum_buffer_sizes() const { return minimum_sizes_; }
  // The content hash the device's cache keys by (set by the derived pipeline's constructor).
  size_t ContentHash() const { return content_hash_; }
  GpuWeakRef GetWeakRef() const { return weak_.GetWeakRef(); }

 protected:
  void set_content_hash(uint64_t hash) { content_hash_ = hash; }
  bool cached_ = false;

 private:
  friend uint64_t HashPipelineBase(const GpuPipelineBase& pipeline);
  friend bool PipelineBasesEqual(const GpuPipelineBase& a, const GpuPipelineBase& b);
  uint32_t stage_mask_ = 0;
  std::array<PipelineStageSlot, 3> stages_;
  GpuRef<GpuPipelineLayout> layout_;
  std::array<std::vector<uint64_t>, kGpuMaxBindGroups> minimum_sizes_;
  uint64_t content_hash_ = 0;
  GpuWeakRefSupport weak_{this};
};

// Layout, stage mask, then per stage its module, entry point and constants.
uint64_t HashPipelineBase(const GpuPipelineBase& pipeline);
// The same layout object, stage mask, modules, entry points and constants (NaN equals nothing).
bool PipelineBasesEqual(const GpuPipelineBase& a, const GpuPipelineBase& b);

// ---- Render pipelines

struct GpuVertexBufferInfo {
  uint64_t array_stride = 0;
  WGPUVertexStepMode step_mode = WGPUVertexStepMode_Vertex;
  std::vector<WGPUVertexAttribute> attributes;
  bool operator==(const GpuVertexBufferInfo& other) const;
};

struct GpuColorTargetInfo {
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  bool has_blend = false;
  WGPUBlendState blend{};
  uint32_t write_mask = 0;
  bool operator==(const GpuColorTargetInfo& other) const;
};

class GpuRenderPipeline : public GpuPipelineBase {
 public:
  // `descriptor` passed the checks; `layout` is its layout or the automatic one.
  GpuRenderPipeline(GpuDevice* device, const WGPURenderPipelineDescriptor& descriptor, GpuPipelineLayout* layout,
                    const std::vector<RenderStageRecord>& stages);
  ~GpuRenderPipeline() override;
  GpuObjectType GetType() const override { return GpuObjectType::RenderPipeline; }

  bool ContentEquals(const GpuRenderPipeline& other) const;

  WGPUPrimitiveTopology topology() const { return topology_; }
  WGPUIndexFormat strip_index_format() const { return strip_index_format_; }
  bool IsStripTopology() const {
    return topology_ == WGPUPrimitiveTopology_LineStrip || topology_ == WGPUPrimitiveTopology_TriangleStrip;
  }
  // Slots with a buffer the vertex stage reads (step mode other than not-used).
  const std::bitset<8>& required_vertex_slots() const { return required_slots_; }
  const std::vector<GpuVertexBufferInfo>& vertex_buffers() const { return vertex_buffers_; }
  const std::vector<GpuColorTargetInfo>& color_targets() const { return targets_; }
  WGPUFrontFace front_face() const { return front_face_; }
  WGPUCullMode cull_mode() const { return cull_mode_; }
  bool has_depth_stencil() const { return has_depth_stencil_; }
  bool unclipped_depth() const { return unclipped_depth_; }
  const WGPUDepthStencilState& depth_stencil() const { return depth_stencil_; }
  uint32_t sample_count() const { return sample_count_; }
  uint32_t sample_mask() const { return sample_mask_; }
  bool alpha_to_coverage() const { return alpha_to_coverage_; }
  GpuAttachmentStateObject* attachment_state() const { return attachment_state_.get(); }
  void set_cached() { cached_ = true; }

 private:
  std::vector<GpuVertexBufferInfo> vertex_buffers_;
  std::bitset<8> required_slots_;
  WGPUPrimitiveTopology topology_;
  WGPUIndexFormat strip_index_format_;
  WGPUFrontFace front_face_;
  WGPUCullMode cull_mode_;
  bool unclipped_depth_ = false;
  bool has_depth_stencil_ = false;
  WGPUDepthStencilState depth_stencil_{};
  uint32_t sample_count_;
  uint32_t sample_mask_;
  bool alpha_to_coverage_;
  std::vector<GpuColorTargetInfo> targets_;
  GpuRef<GpuAttachmentStateObject> attachment_state_;
};

enum GpuRenderPipelineCheck : int32_t {
  kCheckRenderEnumValue = 3401,
  kCheckRenderChain = 3402,
  kCheckRenderLayout = 3403,
  kCheckRenderVertexState = 3404,
  kCheckRenderPrimitiveState = 3405,
  kCheckRenderDepthStencilState = 3406,
  kCheckRenderMultisampleState = 3407,
  kCheckRenderAlphaToCoverageNoFragment = 3408,
  kCheckRenderFragmentState = 3409,
  kCheckRenderNoOutput = 3410,
  kCheckRenderInterStage = 3411,
  // Vertex state.
  kCheckVertexChain = 3421,
  kCheckVertexBufferCount = 3422,
  kCheckVertexStage = 3423,
  kCheckVertexPointListComponents = 3424,
  kCheckVertexStepMode = 3425,
  kCheckVertexStrideLimit = 3426,
  kCheckVertexStrideAlignment = 3427,
  kCheckVertexUnusedWithAttributes = 3428,
  kCheckVertexAttribute = 3429,
  kCheckVertexAttributeCount = 3430,
  kCheckVertexInputMissing = 3431,
  kCheckAttributeFormat = 3432,
  kCheckAttributeLocation = 3433,
  kCheckAttributeOffsetLimit = 3434,
  kCheckAttributeOffsetStride = 3435,
  kCheckAttributeOffsetAlignment = 3436,
  kCheckAttributeBaseType = 3437,
  kCheckAttributeLocationTaken = 3438,
  // Primitive state.
  kCheckPrimitiveChain = 3441,
  kCheckPrimitiveClipControlFeature = 3442,
  kCheckPrimitiveEnums = 3443,
  kCheckPrimitiveStripIndexFormat = 3444,
  // Depth-stencil state.
  kCheckDepthStencilEnums = 3451,
  kCheckDepthStencilFormatLookup = 3452,
  kCheckDepthStencilFormat = 3453,
  kCheckDepthStencilBiasNaN = 3454,
  kCheckDepthStencilCompareUndefined = 3455,
  kCheckDepthStencilChain = 3456,
  kCheckDepthStencilWriteUndefined = 3457,
  kCheckDepthStencilCompareWithoutDepth = 3458,
  kCheckDepthStencilWriteWithoutDepth = 3459,
  kCheckDepthStencilStencilWithoutStencil = 3460,
  // Multisample state.
  kCheckMultisampleImplicitFeature = 3471,
  kCheckMultisampleImplicitCount = 3472,
  kCheckMultisampleCount = 3473,
  kCheckMultisampleAlphaToCoverage = 3474,
  // Fragment state.
  kCheckFragmentChain = 3481,
  kCheckFragmentStage = 3482,
  kCheckFragmentTargetCount = 3483,
  kCheckFragmentDepthWithoutState = 3484,
  kCheckFragmentDepthFormatLookup = 3485,
  kCheckFragmentDepthWithoutAspect = 3486,
  kCheckFragmentUndefinedWithBlend = 3487,
  kCheckTargetChain = 3488,
  kCheckTargetBlend = 3489,
  kCheckTargetFormat = 3490,
  kCheckTargetRenderable = 3491,
  kCheckTargetBlendable = 3492,
  kCheckTargetBaseType = 3493,
  kCheckTargetComponents = 3494,
  kCheckTargetAlphaFactor = 3495,
  kCheckTargetWriteMask = 3496,
  kCheckTargetCompatWriteMask = 3497,
  kCheckTargetCompatBlendPresence = 3498,
  kCheckTargetCompatBlend = 3499,
  kCheckTarget = 3500,
  kCheckTargetCompat = 3501,
  kCheckFragmentBytesPerSample = 3502,
  kCheckFragmentAlphaToCoverageSampleMask = 3503,
  kCheckFragmentAlphaToCoverageTarget = 3504,
  kCheckFragmentAlphaToCoverageFormat = 3505,
  kCheckFragmentAlphaToCoverageAlpha = 3506,
  kCheckFragmentCompatSampleMask = 3507,
  kCheckBlendComponent = 3508,
  // Inter-stage matching.
  kCheckInterStageMissing = 3511,
  kCheckInterStageBaseType = 3512,
  kCheckInterStageComponents = 3513,
  kCheckInterStageInterpolation = 3514,
  kCheckInterStageSampling = 3515,
  // Layout compatibility.
  kCheckLayoutGroupMissing = 3521,
  kCheckLayoutBindingMissing = 3522,
  kCheckLayoutBindingVisibility = 3523,
  kCheckLayoutBindingKind = 3524,
  kCheckLayoutBindingType = 3525,
  kCheckLayoutBindingMinSize = 3526,
  // Creation.
  kCheckCreateRenderPipeline = 3531,
  kCheckCreateRenderPipelineLayout = 3532,
  kCheckCreateComputePipeline = 3533,
  kCheckCreateComputePipelineLayout = 3534,
  kCheckPlaceholderFragmentModule = 3535,
  // Compute pipelines.
  kCheckComputeChain = 3541,
  kCheckComputeLayout = 3542,
  kCheckComputeStage = 3543,
  kCheckComputeDefaultLayout = 3544,
};

GpuErrorPtr CheckRenderPipelineDescriptor(const GpuDevice& device, const WGPURenderPipelineDescriptor& descriptor);

// The vertex stage, then the fragment stage, or the device's placeholder fragment stage under
// toggle 35 when the descriptor has none (`placeholder` is that module).
void BuildRenderPipelineStages(std::vector<RenderStageRecord>& list, const GpuDevice& device,
                               const WGPURenderPipelineDescriptor& descriptor, const GpuShaderModule* placeholder);

// Checks (unless the device skips validation), fills in the automatic layout, and returns the
// device's live equal pipeline or a new one that joins the device's cache.
GpuErrorPtr DeviceCreateRenderPipeline(GpuDevice* device, const WGPURenderPipelineDescriptor& descriptor,
                                       GpuRef<GpuRenderPipeline>& out);

// The module of the placeholder fragment stage, made once per device.
GpuErrorPtr GetPlaceholderFragmentModule(GpuDevice* device, GpuShaderModule*& out);

// ---- Compute pipelines

class GpuComputePipeline : public GpuPipelineBase {
 public:
  // ConstructComputePipeline: `descriptor` has its layout.
  GpuComputePipeline(GpuDevice* device, const WGPUComputePipelineDescriptor& descriptor);
  // DestroyComputePipeline.
  ~GpuComputePipeline() override;
  GpuObjectType GetType() const override { return GpuObjectType::ComputePipeline; }
  bool ContentEquals(const GpuComputePipeline& other) const { return PipelineBasesEqual(*this, other); }
  // The u32 type tag 0, then the device's cache key.
  const std::string& cache_key() const { return cache_key_; }
  void set_cached() { cached_ = true; }

 private:
  std::string cache_key_;
};

// The bytes that identify a device's configuration (features and toggles) in pipeline cache keys.
std::string DeviceCacheKey(const GpuDevice& device);

GpuErrorPtr ValidateComputePipelineDescriptor(const GpuDevice& device, const WGPUComputePipelineDescriptor& descriptor);
// `out` is a copy of `descriptor` whose layout is the automatic one when it had none; `layout` then
// keeps that layout's reference.
GpuErrorPtr ApplyDefaultComputeLayout(GpuDevice* device, const WGPUComputePipelineDescriptor& descriptor,
                                      WGPUComputePipelineDescriptor& out, GpuRef<GpuPipelineLayout>& layout);
GpuErrorPtr DeviceCreateComputePipeline(GpuDevice* device, const WGPUComputePipelineDescriptor& descriptor,
                                        GpuRef<GpuComputePipeline>& out);

inline GpuShaderModule* FromApi(WGPUShaderModule module) { return reinterpret_cast<GpuShaderModule*>(module); }
inline WGPUShaderModule ToApi(GpuShaderModule* module) { return reinterpret_cast<WGPUShaderModule>(module); }
inline GpuPipelineLayout* FromApi(WGPUPipelineLayout layout) { return reinterpret_cast<GpuPipelineLayout*>(layout); }
inline WGPUPipelineLayout ToApi(GpuPipelineLayout* layout) { return reinterpret_cast<WGPUPipelineLayout>(layout); }

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_PIPELINES_H_
