/*
 * Checks pipeline descriptors, builds render and compute pipelines from them and shares equal
 * pipelines through the device's caches. The device's create functions validate unless a toggle
 * skips it, settle the layout (given, or derived from the shader stages), construct the pipeline
 * and pass it through ShareThroughCache. Checks return null for success; a failure travels up with
 * a check code and, at many levels, a line of context. A new pipeline copies what it needs from
 * the descriptor and computes its content hash in its constructor, because the cache looks it up
 * by that hash and confirms a match with ContentEquals. Its destructor takes it out of the cache
 * again.
 */
#include "webgpu/core/pipelines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "webgpu/core/internal_objects.h"
#include "webgpu/core/object_cache.h"
#include "webgpu/core/render_pass_validation.h"
#include "webgpu/core/shader_stage.h"
#include "webgpu/core/toggles.h"

namespace webgpu {
namespace {

// Each row of the included list becomes one assignment at its own format number, so the order of
// the rows does not matter. The braces zero the array first, so a number without a row keeps an
// all-zero record.
constexpr std::array<VertexFormatInfo, kVertexFormatCount> BuildVertexFormatTable() {
  std::array<VertexFormatInfo, kVertexFormatCount> table{};
#define BRONTILE_WGPU_VERTEX_FORMAT(number, name, size, components, base) table[number] = {number, size, components, base};
#include "webgpu/core/vertex_formats.inc"
#undef BRONTILE_WGPU_VERTEX_FORMAT
  return table;
}

// A stage numbered 2 gives 1 << 2 = 4. ValidateEntryPointAgainstLayout tests this bit against a
// binding's visibility, and GpuPipelineBase builds its stage mask with the same shift.
uint32_t StageBit(GpuShaderStage stage) { return 1u << static_cast<uint32_t>(stage); }

const char* StageName(GpuShaderStage stage) {
  switch (stage) {
    case GpuShaderStage::kVertex: return "vertex";
    case GpuShaderStage::kFragment: return "fragment";
    case GpuShaderStage::kCompute: return "compute";
  }
  return "unknown";
}

// The function name is fixed, whichever helper calls this, so the message and the check code are
// what locate the failing test.
GpuErrorPtr Invalid(std::string message, int32_t check) {
  return CreateGpuError(GpuErrorKind::Validation, std::move(message), __FILE__, "CheckRenderPipelineDescriptor", check);
}

// Hands a lower check's error up under the caller's own check code, without adding text.
GpuErrorPtr Pass(GpuErrorPtr error, int32_t check) { return GPU_PASS_ERROR(std::move(error), check); }

// Adds one line of context, then passes the error on. The error must not be null, since it is
// dereferenced, and the context has to be appended before the move gives the error away. Context
// builds from the inside out: a bad attribute collects "validating attributes[1].", then
// "validating buffers[0].", then "validating the vertex state.".
template <typename... Args>
GpuErrorPtr PassWithContext(GpuErrorPtr error, int32_t check, const absl::FormatSpec<Args...>& format,
                            const Args&... args) {
  AppendGpuErrorContext(*error, absl::StrFormat(format, args...));
  return GPU_PASS_ERROR(std::move(error), check);
}

// An enumeration value is a member when it is at most `last` (all the enumerations checked here are
// dense from 0; `first` excludes an undefined 0 where it is not allowed).
GpuErrorPtr CheckEnum(uint32_t value, uint32_t first, uint32_t last, const char* type) {
  // Both ends are inclusive. With first 1 and last 4, the values 1 to 4 pass while 0 and 5 fail.
  // Callers that accept an undefined value pass first as 0.
  if (value < first || value > last)
    return Invalid(absl::StrFormat("Value %u is not a valid %s.", value, type), kCheckRenderEnumValue);
  return nullptr;
}

// A format the device knows and accepts, or a validation error.
GpuErrorPtr LookUpFormat(const GpuDevice& device, uint32_t format, const GpuFormatRecord*& out) {
  // Format numbers run from 1 to kGpuFormatCount inclusive, and 0 means undefined. The range test
  // has to come before GetFormat, which is asked only about numbers in that range.
  if (format == 0 || format > kGpuFormatCount)
    return Invalid(absl::StrFormat("Texture format %u is not a valid texture format.", format), kCheckRenderEnumValue);
  const GpuFormatRecord& record = device.GetFormat(format);
  if (record.unsupportedReason.kind != kGpuFormatAvailable)
    return Invalid(absl::StrFormat("Texture format %s is not supported on this device.",
                                   std::string(GpuFormatName(format))),
                   kCheckRenderEnumValue);
  // Written on success only. It points at the device's own record, so it stays a borrowed pointer
  // and is not freed by the caller.
  out = &record;
  return nullptr;
}

// Gives 0 a readable word of its own, so that GpuFormatName is asked only about real format
// numbers.
std::string FormatText(uint32_t format) {
  return format == 0 ? std::string("undefined") : std::string(GpuFormatName(format));
}

bool HasDepth(const GpuFormatRecord& format) { return format.aspects & kGpuAspectDepth; }
bool HasStencil(const GpuFormatRecord& format) { return format.aspects & kGpuAspectStencil; }
bool IsDepthOrStencil(const GpuFormatRecord& format) { return format.aspects & (kGpuAspectDepth | kGpuAspectStencil); }
bool IsColor(const GpuFormatRecord& format) { return format.aspects & kGpuAspectColor; }
// Reads the first aspect only, which is enough for the colour formats that CheckTarget passes in
// after its IsColor test.
uint32_t BaseTypeOf(const GpuFormatRecord& format) {
  return static_cast<uint32_t>(format.aspectInfo[0].componentType);
}
// Float formats below 32 bits per component blend.
bool IsBlendable(const GpuFormatRecord& format) {
  // Bytes per component come from the block size divided by the component count: four 16-bit
  // floats give 8 / 4 = 2, which blends, while four 32-bit floats give 16 / 4 = 4, which does not.
  // Testing the count for 0 first keeps the division defined.
  const GpuAspectInfo& info = format.aspectInfo[0];
  if (info.componentType != GpuComponentType::Float || format.componentCount == 0) return false;
  return info.blockByteSize / format.componentCount < 4;
}
// Judged by the component count alone: four components mean that the last one is alpha.
bool HasAlphaChannel(const GpuFormatRecord& format) { return format.componentCount == 4; }

// A face counts as used when it can reject a fragment or change the stored value. Comparing with
// Always, or leaving the comparison undefined, rejects nothing, and Keep changes nothing, so a
// face made only of these is idle even on a format without stencil.
bool StencilFaceInUse(const WGPUStencilFaceState& face) {
  return (face.compare != WGPUCompareFunction_Undefined && face.compare != WGPUCompareFunction_Always) ||
         face.failOp != WGPUStencilOperation_Keep || face.depthFailOp != WGPUStencilOperation_Keep ||
         face.passOp != WGPUStencilOperation_Keep;
}
bool StencilInUse(const WGPUDepthStencilState& state) {
  return StencilFaceInUse(state.stencilFront) || StencilFaceInUse(state.stencilBack);
}

// Relies on the second-source factors having consecutive enumeration values from Src1 to
// OneMinusSrc1Alpha.
bool IsDualSourceFactor(uint32_t factor) { return factor >= WGPUBlendFactor_Src1 && factor <= WGPUBlendFactor_OneMinusSrc1Alpha; }

// Checks one half of a blend state, colour or alpha; CheckTarget calls it for both after the
// enumeration ranges have passed. `dual_source` tells whether the device has the feature that lets
// factors read a second fragment output.
GpuErrorPtr CheckBlendComponent(const WGPUBlendComponent& component, bool dual_source) {
  if (!dual_source && (IsDualSourceFactor(component.srcFactor) || IsDualSourceFactor(component.dstFactor)))
    return Invalid(absl::StrFormat("Blend factors (%u, %u) read a second source without dual-source blending.",
                                   static_cast<uint32_t>(component.srcFactor), static_cast<uint32_t>(component.dstFactor)),
                   kCheckBlendComponent);
  // Minimum and maximum do not weight their operands, so factors other than one would be silently
  // ignored; they are refused instead. Max with (One, One) passes, Max with (One, Zero) fails.
  if ((component.operation == WGPUBlendOperation_Min || component.operation == WGPUBlendOperation_Max) &&
      (component.srcFactor != WGPUBlendFactor_One || component.dstFactor != WGPUBlendFactor_One))
    return Invalid(absl::StrFormat("Blend operation %u requires both blend factors to be one, not (%u, %u).",
                                   static_cast<uint32_t>(component.operation),
                                   static_cast<uint32_t>(component.srcFactor), static_cast<uint32_t>(component.dstFactor)),
                   kCheckBlendComponent);
  return nullptr;
}

// Without a layout there is nothing to compare yet, so the check is empty; an automatic layout is
// derived from the shaders later. With one, the returned function holds a reference to the device
// and a bare pointer to the layout, so it must not outlive the validation call it was made for.
GpuLayoutCompatibilityCheck LayoutCheckFor(const GpuDevice& device, const GpuPipelineLayout* layout) {
  if (!layout) return {};
  return [&device, layout](const EntryPointReflection& reflection) {
    return ValidateEntryPointAgainstLayout(device, reflection, *layout);
  };
}

// Shared by the vertex and fragment checks. A missing module is refused first because the module
// is dereferenced to call CheckShaderStage. The layout comparison goes in as a callback, so it
// runs against the reflection of the chosen entry point.
GpuErrorPtr CheckStage(const GpuDevice& device, WGPUShaderModule module, const char* entry, size_t constant_count,
                       const WGPUConstantEntry* constants, const GpuPipelineLayout* layout, GpuShaderStage stage) {
  if (!module)
    return Invalid(absl::StrFormat("The %s stage has no shader module.", StageName(stage)), kCheckVertexStage);
  return CheckShaderStage(device, *FromApi(module), entry ? entry : "", static_cast<uint32_t>(constant_count),
                          constants, LayoutCheckFor(device, layout), stage);
}

GpuErrorPtr CheckAttribute(const WGPUVertexAttribute& attribute, uint64_t stride, const EntryPointReflection& vertex,
                           const std::bitset<kMaxVertexAttributeLocations>& used) {
  // The lower bound 1 refuses the undefined format, and the upper bound keeps the table lookup
  // below from failing its CHECK.
  if (GpuErrorPtr error = CheckEnum(attribute.format, 1, kVertexFormatCount - 1, "vertex format"))
    return Pass(std::move(error), kCheckAttributeFormat);
  const VertexFormatInfo& info = VertexFormatTraits(attribute.format);
  if (attribute.shaderLocation >= kMaxVertexAttributeLocations)
    return Invalid(absl::StrFormat("Attribute shader location (%u) exceeds the maximum number of vertex attributes (%u).",
                                   attribute.shaderLocation, kMaxVertexAttributeLocations),
                   kCheckAttributeLocation);
  // The size is subtracted from the limit instead of being added to the offset, because a 64-bit
  // offset near its maximum would wrap round to a small sum and pass. With a limit of 2048 and a
  // 16-byte format, 2032 is the last offset accepted. Once this holds, the addition in the stride
  // test below cannot wrap either.
  if (attribute.offset > kMaxVertexBufferArrayStride - info.byte_size)
    return Invalid(absl::StrFormat("Attribute offset (%u) with format %u (size: %u) doesn't fit in the maximum vertex "
                                   "buffer stride (%u).",
                                   attribute.offset, static_cast<uint32_t>(attribute.format), info.byte_size,
                                   kMaxVertexBufferArrayStride),
                   kCheckAttributeOffsetLimit);
  // A stride of 0 is exempt: each vertex then reads the same bytes, so there is no next element to
  // run into and the maximum stride above is the only bound. With stride 16, a 12-byte format fits
  // at offset 4 (4 + 12 = 16) but not at 8.
  if (stride != 0 && attribute.offset + info.byte_size > stride)
    return Invalid(absl::StrFormat("Attribute offset (%u) with format %u (size: %u) doesn't fit in the vertex buffer "
                                   "stride (%u).",
                                   attribute.offset, static_cast<uint32_t>(attribute.format), info.byte_size, stride),
                   kCheckAttributeOffsetStride);
  // Formats smaller than 4 bytes align to their own size, larger ones to 4. Offset 6 suits a
  // 2-byte format (6 % 2 = 0) but not a 4-byte or 12-byte one (6 % 4 = 2).
  const uint64_t alignment = std::min<uint64_t>(4, info.byte_size);
  if (attribute.offset % alignment != 0)
    return Invalid(absl::StrFormat("Attribute offset (%u) is not a multiple of %u.", attribute.offset, alignment),
                   kCheckAttributeOffsetAlignment);
  const uint32_t location = attribute.shaderLocation;
  // The type is compared only when the shader reads the location, so an attribute that the shader
  // ignores may have a type of its own.
  if (vertex.used_vertex_inputs.test(location) && info.base_type != vertex.vertex_input_base_types[location])
    return Invalid(absl::StrFormat("Attribute base type (%u) does not match the shader's base type (%u) in location (%u).",
                                   info.base_type, vertex.vertex_input_base_types[location], location),
                   kCheckAttributeBaseType);
  // `used` spans the attributes of all buffers checked so far, so two different buffers cannot
  // feed the same location either.
  if (used.test(location))
    return Invalid(absl::StrFormat("Attribute shader location (%u) is used more than once.", location),
                   kCheckAttributeLocationTaken);
  return nullptr;
}

// Checks the vertex stage and then its buffers, in the order that later steps need: the stage
// check comes before the entry point's reflection is read, and the buffer loop fills `used` before
// the final pass compares it with what the shader reads.
GpuErrorPtr CheckVertexState(const GpuDevice& device, const WGPURenderPipelineDescriptor& descriptor,
                             const GpuPipelineLayout* layout) {
  const WGPUVertexState& vertex = descriptor.vertex;
  if (vertex.nextInChain) return Invalid("The vertex state takes no chained records.", kCheckVertexChain);
  const GpuLimits& limits = device.limits();
  if (vertex.bufferCount > limits.maxVertexBuffers)
    return Invalid(absl::StrFormat("Vertex buffer count (%u) exceeds the maximum number of vertex buffers (%u).",
                                   vertex.bufferCount, limits.maxVertexBuffers),
                   kCheckVertexBufferCount);
  if (GpuErrorPtr error = CheckStage(device, vertex.module, vertex.entryPoint, vertex.constantCount, vertex.constants,
                                     layout, GpuShaderStage::kVertex))
    return PassWithContext(std::move(error), kCheckVertexStage, "validating the vertex stage (%s, entryPoint: %s).",
                           FromApi(vertex.module), vertex.entryPoint ? vertex.entryPoint : "");
  const EntryPointReflection& metadata = *FromApi(vertex.module)->FindEntryPoint(vertex.entryPoint);
  // Drawing points takes up one more inter-stage component, so the shader may use one fewer. With
  // a limit of 60, a shader with 59 components passes (59 + 1 = 60) and one with 60 fails; the
  // message therefore prints the limit less one.
  if (descriptor.primitive.topology == WGPUPrimitiveTopology_PointList &&
      metadata.inter_stage_component_count + 1 > limits.maxInterStageShaderComponents)
    return Invalid(absl::StrFormat("The vertex stage's inter-stage output components (%u) exceed the maximum (%u) "
                                   "with the point list topology (%u).",
                                   metadata.inter_stage_component_count, limits.maxInterStageShaderComponents - 1,
                                   static_cast<uint32_t>(descriptor.primitive.topology)),
                   kCheckVertexPointListComponents);
  // Locations taken so far, across all buffers. As a repeated location is refused, the attribute
  // total below can never exceed kMaxVertexAttributeLocations.
  std::bitset<kMaxVertexAttributeLocations> used;
  uint64_t total_attributes = 0;
  for (size_t i = 0; i < vertex.bufferCount; ++i) {
    const WGPUVertexBufferLayout& buffer = vertex.buffers[i];
    if (GpuErrorPtr error = CheckEnum(buffer.stepMode, 0, 2, "vertex step mode"))
      return PassWithContext(std::move(error), kCheckVertexStepMode, "validating buffers[%u].", i);
    if (buffer.arrayStride > kMaxVertexBufferArrayStride)
      return Invalid(absl::StrFormat("Vertex buffer arrayStride (%u) is larger than the maximum array stride (%u).",
                                     buffer.arrayStride, kMaxVertexBufferArrayStride),
                     kCheckVertexStrideLimit);
    if (buffer.arrayStride % 4 != 0)
      return Invalid(absl::StrFormat("Vertex buffer arrayStride (%u) is not a multiple of 4.", buffer.arrayStride),
                     kCheckVertexStrideAlignment);
    // An unused slot only keeps the numbering of the slots after it. It may not carry attributes,
    // and it adds nothing to the total.
    if (buffer.stepMode == WGPUVertexStepMode_VertexBufferNotUsed) {
      if (buffer.attributeCount != 0)
        return Invalid(absl::StrFormat("attributeCount (%u) is not 0 with step mode (%u).", buffer.attributeCount,
                                       static_cast<uint32_t>(buffer.stepMode)),
                       kCheckVertexUnusedWithAttributes);
      continue;
    }
    for (size_t j = 0; j < buffer.attributeCount; ++j) {
      const WGPUVertexAttribute& attribute = buffer.attributes[j];
      // The attribute's index is added to the error before the buffer's, so the context reads from
      // the inner item to the outer one.
      if (GpuErrorPtr error = CheckAttribute(attribute, buffer.arrayStride, metadata, used)) {
        AppendGpuErrorContext(*error, absl::StrFormat("validating attributes[%u].", j));
        return PassWithContext(std::move(error), kCheckVertexAttribute, "validating buffers[%u].", i);
      }
      // Marked only after CheckAttribute has shown the location to be in range, because
      // bitset::set throws on a position outside the set.
      used.set(attribute.shaderLocation);
    }
    total_attributes += buffer.attributeCount;
  }
  // In compatibility mode the vertex index and instance index builtins each take an attribute
  // slot. With a limit of 16, 15 attributes and one builtin make 16 and pass, while 15 with both
  // builtins make 17 and fail.
  if (device.compatibility_mode() && (metadata.uses_vertex_index || metadata.uses_instance_index)) {
    const uint64_t sum = total_attributes + (metadata.uses_vertex_index ? 1 : 0) + (metadata.uses_instance_index ? 1 : 0);
    if (sum > limits.maxVertexAttributes)
      return Invalid(absl::StrFormat("Attributes and index builtins (%u) exceed the maximum number of vertex attributes "
                                     "(%u).",
                                     sum, limits.maxVertexAttributes),
                     kCheckVertexAttributeCount);
  }
  // Goes from the highest location down, so of several missing inputs the highest is reported: if
  // the shader reads 0, 2 and 5 and the buffers supply only 0, the error names 5. The reverse
  // case, an attribute the shader does not read, is allowed.
  for (int location = kMaxVertexAttributeLocations - 1; location >= 0; --location) {
    if (metadata.used_vertex_inputs.test(location) && !used.test(location))
      return Invalid(absl::StrFormat("Vertex attribute slot %d used in (%s, entryPoint: %s) is not present in the "
                                     "vertex state.",
                                     location, FromApi(vertex.module), vertex.entryPoint),
                     kCheckVertexInputMissing);
  }
  return nullptr;
}

// Checks the chain, the four enumerations, and then the one rule that ties two fields together.
// The enumerations are tested before that rule, so it compares known values.
GpuErrorPtr CheckPrimitiveState(const GpuDevice& device, const WGPUPrimitiveState& primitive) {
  const WGPUChainedStruct* clip_control = nullptr;
  for (const WGPUChainedStruct* chain = primitive.nextInChain; chain; chain = chain->next) {
    if (chain->sType != WGPUSType_PrimitiveDepthClipControl)
      return Invalid(absl::StrFormat("Unsupported sType (%u) chained on the primitive state.",
                                     static_cast<uint32_t>(chain->sType)),
                     kCheckPrimitiveChain);
    // The first record counts when several are chained. The GpuRenderPipeline constructor makes
    // the same choice, so what is checked here is what takes effect.
    if (!clip_control) clip_control = chain;
  }
  // The presence of the record is enough to require the feature, whatever value its flag holds.
  if (clip_control && !device.HasFeature(kDeviceFeatureDepthClipControl))
    return Invalid(absl::StrFormat("Depth clip control requires the feature %u.",
                                   static_cast<uint32_t>(WGPUFeatureName_DepthClipControl)),
                   kCheckPrimitiveClipControlFeature);
  if (GpuErrorPtr error = CheckEnum(primitive.topology, 0, 4, "primitive topology")) return Pass(std::move(error), kCheckPrimitiveEnums);
  if (GpuErrorPtr error = CheckEnum(primitive.stripIndexFormat, 0, 2, "index format")) return Pass(std::move(error), kCheckPrimitiveEnums);
  if (GpuErrorPtr error = CheckEnum(primitive.frontFace, 0, 1, "front face")) return Pass(std::move(error), kCheckPrimitiveEnums);
  if (GpuErrorPtr error = CheckEnum(primitive.cullMode, 0, 2, "cull mode")) return Pass(std::move(error), kCheckPrimitiveEnums);
  // The strip index format tells which index restarts a strip, so it has no meaning for point,
  // line or triangle lists and must stay undefined there. A strip topology may leave it undefined
  // as far as this check goes.
  const bool strip = primitive.topology == WGPUPrimitiveTopology_LineStrip ||
                     primitive.topology == WGPUPrimitiveTopology_TriangleStrip;
  if (!strip && primitive.stripIndexFormat != WGPUIndexFormat_Undefined)
    return Invalid(absl::StrFormat("StripIndexFormat (%u) is not undefined when using a non-strip primitive topology "
                                   "(%u).",
                                   static_cast<uint32_t>(primitive.stripIndexFormat),
                                   static_cast<uint32_t>(primitive.topology)),
                   kCheckPrimitiveStripIndexFormat);
  return nullptr;
}

// Checks the enumerations and the format first, then the rules that depend on the format's
// aspects. A format with only one of depth and stencil must leave the other aspect's state idle,
// since the hardware would have nothing to test or write.
GpuErrorPtr CheckDepthStencilState(const GpuDevice& device, const WGPUDepthStencilState& state) {
  // One row per field, carrying the highest valid value and both the type and the field name, so
  // that a single loop can report a bad value with its exact place.
  struct EnumField {
    uint32_t value;
    uint32_t last;
    const char* type;
    const char* field;
  };
  std::vector<EnumField> fields;
  if (state.depthCompare != WGPUCompareFunction_Undefined)
    fields.push_back({state.depthCompare, 8, "compare function", "depthCompare"});
  const EnumField faces[] = {
      {state.stencilFront.compare, 8, "compare function", "stencilFront.compare"},
      {state.stencilFront.failOp, 7, "stencil operation", "stencilFront.failOp"},
      {state.stencilFront.depthFailOp, 7, "stencil operation", "stencilFront.depthFailOp"},
      {state.stencilFront.passOp, 7, "stencil operation", "stencilFront.passOp"},
      {state.stencilBack.compare, 8, "compare function", "stencilBack.compare"},
      {state.stencilBack.failOp, 7, "stencil operation", "stencilBack.failOp"},
      {state.stencilBack.depthFailOp, 7, "stencil operation", "stencilBack.depthFailOp"},
      {state.stencilBack.passOp, 7, "stencil operation", "stencilBack.passOp"},
  };
  fields.insert(fields.end(), std::begin(faces), std::end(faces));
  for (const EnumField& field : fields) {
    if (GpuErrorPtr error = CheckEnum(field.value, 0, field.last, field.type))
      return PassWithContext(std::move(error), kCheckDepthStencilEnums, "validating %s.", field.field);
  }
  const GpuFormatRecord* format = nullptr;
  if (GpuErrorPtr error = LookUpFormat(device, state.format, format)) return Pass(std::move(error), kCheckDepthStencilFormatLookup);
  const std::string name = FormatText(state.format);
  // The format must have at least one of the two aspects and be renderable; which of them it has
  // is sorted out by the tests further down.
  if (!IsDepthOrStencil(*format) || !format->isRenderable)
    return Invalid(absl::StrFormat("Depth stencil format (%s) is not depth-stencil renderable.", name),
                   kCheckDepthStencilFormat);
  // Only NaN is refused; infinite values pass this test.
  if (std::isnan(state.depthBiasSlopeScale) || std::isnan(state.depthBiasClamp))
    return Invalid(absl::StrFormat("Either depthBiasSlopeScale (%f) or depthBiasClamp (%f) is NaN.",
                                   state.depthBiasSlopeScale, state.depthBiasClamp),
                   kCheckDepthStencilBiasNaN);
  // An undefined comparison is tolerated while nothing depends on the depth test: depth writes are
  // off and both faces keep their stencil value when it fails. As soon as one of the three is set,
  // the pipeline has to say how depth is compared.
  if (HasDepth(*format) && state.depthCompare == WGPUCompareFunction_Undefined &&
      (state.depthWriteEnabled || state.stencilFront.depthFailOp != WGPUStencilOperation_Keep ||
       state.stencilBack.depthFailOp != WGPUStencilOperation_Keep))
    return Invalid(absl::StrFormat("Depth stencil format (%s) has a depth aspect and depthCompare (%u) is undefined "
                                   "while it is used (depthWriteEnabled: %u, stencilFront.depthFailOp: %u, "
                                   "stencilBack.depthFailOp: %u).",
                                   name, static_cast<uint32_t>(state.depthCompare), state.depthWriteEnabled,
                                   static_cast<uint32_t>(state.stencilFront.depthFailOp),
                                   static_cast<uint32_t>(state.stencilBack.depthFailOp)),
                   kCheckDepthStencilCompareUndefined);
  // depthWriteEnabled is a plain flag and cannot say "not given"; this chained record supplies
  // that. Without the record the flag is taken as it stands. If the record is chained more than
  // once, the first one counts.
  const WGPUDepthStencilStateDepthWriteDefined* defined = nullptr;
  for (const WGPUChainedStruct* chain = state.nextInChain; chain; chain = chain->next) {
    if (chain->sType != WGPUSType_DepthStencilStateDepthWriteDefined)
      return Invalid(absl::StrFormat("Unsupported sType (%u) chained on the depth-stencil state.",
                                     static_cast<uint32_t>(chain->sType)),
                     kCheckDepthStencilChain);
    if (!defined) defined = reinterpret_cast<const WGPUDepthStencilStateDepthWriteDefined*>(chain);
  }
  if (defined && HasDepth(*format) && defined->depthWriteDefined == 0)
    return Invalid(absl::StrFormat("Depth stencil format (%s) has a depth aspect and depthWriteEnabled is undefined.",
                                   name),
                   kCheckDepthStencilWriteUndefined);
  // Always and undefined both leave the result of a draw alone, so they are accepted without a
  // depth aspect; any other comparison would ask for depth values that do not exist.
  if (!HasDepth(*format) && state.depthCompare != WGPUCompareFunction_Undefined &&
      state.depthCompare != WGPUCompareFunction_Always)
    return Invalid(absl::StrFormat("Depth stencil format (%s) doesn't have a depth aspect and depthCompare (%u) is "
                                   "neither %u nor %u.",
                                   name, static_cast<uint32_t>(state.depthCompare), 8u, 0u),
                   kCheckDepthStencilCompareWithoutDepth);
  if (!HasDepth(*format) && state.depthWriteEnabled)
    return Invalid(absl::StrFormat("Depth stencil format (%s) doesn't have a depth aspect and depthWriteEnabled (%u) "
                                   "is set.",
                                   name, state.depthWriteEnabled),
                   kCheckDepthStencilWriteWithoutDepth);
  if (!HasStencil(*format) && StencilInUse(state))
    return Invalid(absl::StrFormat("Depth stencil format (%s) doesn't have a stencil aspect and the stencil test is "
                                   "used.",
                                   name),
                   kCheckDepthStencilStencilWithoutStencil);
  return nullptr;
}

// Checks the implicit sample count extension first, then the count itself, and then alpha to
// coverage, which spreads alpha over several samples and so needs more than one.
GpuErrorPtr CheckMultisampleState(const GpuDevice& device, const WGPUMultisampleState& state) {
  for (const WGPUChainedStruct* chain = state.nextInChain; chain; chain = chain->next) {
    if (chain->sType != WGPUSType_ColorTargetImplicitSampleCount) continue;
    if (!device.HasFeature(kDeviceFeatureImplicitSampleCount))
      return Invalid("Implicit sample counts are not enabled on the device.", kCheckMultisampleImplicitFeature);
    // An implicit count asks for multisampled rendering into single-sampled attachments, so 1
    // would make the request pointless. The count still has to pass the general test below.
    if (state.count <= 1)
      return Invalid(absl::StrFormat("The implicit sample count (%u) is not above 1.", state.count),
                     kCheckMultisampleImplicitCount);
    // The first matching record settles the matter; later records in the chain are not visited.
    break;
  }
  if (!IsValidSampleCount(state.count))
    return Invalid(absl::StrFormat("Multisample count (%u) is not supported.", state.count), kCheckMultisampleCount);
  if (state.alphaToCoverageEnabled && state.count <= 1)
    return Invalid(absl::StrFormat("Multisample count (%u) must be > 1 when alphaToCoverage is enabled.", state.count),
                   kCheckMultisampleAlphaToCoverage);
  return nullptr;
}

// Checks one defined colour target on its own, then against the fragment output with the same
// index. `out` receives the format record on success only; CheckFragmentState collects these
// records for the bytes-per-sample limit.
GpuErrorPtr CheckTarget(const GpuDevice& device, const WGPUColorTargetState& target, uint32_t index,
                        const EntryPointReflection& fragment, const GpuFormatRecord*& out) {
  if (target.nextInChain) return Invalid("A colour target takes no chained records.", kCheckTargetChain);
  if (target.blend) {
    const WGPUBlendState& blend = *target.blend;
    // Pairs of value and highest valid value. The limit also picks the type's name for the message
    // below: 4 stands for an operation, 16 for a factor.
    const std::pair<uint32_t, uint32_t> enums[] = {
        {blend.alpha.operation, 4}, {blend.alpha.srcFactor, 16}, {blend.alpha.dstFactor, 16},
        {blend.color.operation, 4}, {blend.color.srcFactor, 16}, {blend.color.dstFactor, 16},
    };
    // One variable carries the first failure through the three steps that follow, so the blend
    // context is added in a single place.
    GpuErrorPtr error;
    for (const auto& [value, last] : enums) {
      error = CheckEnum(value, 0, last, last == 4 ? "blend operation" : "blend factor");
      if (error) break;
    }
    const bool dual = device.HasFeature(kDeviceFeatureDualSourceBlending);
    if (!error) error = CheckBlendComponent(blend.alpha, dual);
    if (!error) error = CheckBlendComponent(blend.color, dual);
    if (error) return PassWithContext(std::move(error), kCheckTargetBlend, "validating the blend state.");
  }
  if (GpuErrorPtr error = CheckEnum(target.format, 1, kGpuFormatCount, "texture format")) return Pass(std::move(error), kCheckTargetFormat);
  const GpuFormatRecord* format = nullptr;
  if (GpuErrorPtr error = LookUpFormat(device, target.format, format)) return Pass(std::move(error), kCheckTargetFormat);
  const std::string name = FormatText(target.format);
  if (!IsColor(*format) || !format->isRenderable)
    return Invalid(absl::StrFormat("Color format (%s) is not color renderable.", name), kCheckTargetRenderable);
  if (target.blend && !IsBlendable(*format))
    return Invalid(absl::StrFormat("Blending is enabled but color format (%s) is not blendable.", name),
                   kCheckTargetBlendable);
  // A target the shader writes must agree with the output in type and width. A target it does not
  // write has undefined contents to offer, so the other branch demands a write mask of 0.
  if (fragment.used_fragment_outputs.test(index)) {
    const FragmentOutputInfo& output = fragment.fragment_outputs[index];
    if (output.base_type != BaseTypeOf(*format))
      return Invalid(absl::StrFormat("Color format (%s) base type (%u) doesn't match the fragment output base type (%u).",
                                     name, BaseTypeOf(*format), output.base_type),
                     kCheckTargetBaseType);
    // The output may have more components than the format but not fewer. Four components into a
    // two-component format pass and the surplus is dropped; two components into a four-component
    // format would leave two without a value.
    if (output.component_count < format->componentCount)
      return Invalid(absl::StrFormat("The fragment output has fewer components (%u) than color format (%s) has "
                                     "(%u).",
                                     static_cast<uint32_t>(output.component_count), name,
                                     static_cast<uint32_t>(format->componentCount)),
                     kCheckTargetComponents);
    // An output of three components or fewer has no alpha. The test above lets such an output
    // through for formats of equal or smaller width, so a colour factor that multiplies by source
    // alpha has to be caught separately.
    if (output.component_count <= 3 && target.blend) {
      const auto alpha_factor = [](uint32_t f) {
        return f == WGPUBlendFactor_SrcAlpha || f == WGPUBlendFactor_OneMinusSrcAlpha ||
               f == WGPUBlendFactor_SrcAlphaSaturated;
      };
      if (alpha_factor(target.blend->color.srcFactor) || alpha_factor(target.blend->color.dstFactor))
        return Invalid(absl::StrFormat("Color blending srcfactor (%u) or dstFactor (%u) is reading alpha but it is "
                                       "missing from fragment output.",
                                       static_cast<uint32_t>(target.blend->color.srcFactor),
                                       static_cast<uint32_t>(target.blend->color.dstFactor)),
                       kCheckTargetAlphaFactor);
    }
  } else if (target.writeMask != 0) {
    return Invalid(absl::StrFormat("Color target has no corresponding fragment stage output but writeMask (%u) is not "
                                   "zero.",
                                   target.writeMask),
                   kCheckTargetWriteMask);
  }
  out = format;
  return nullptr;
}

// Compatibility mode cannot set blending and write masks per target, so each later target must
// match the first defined one, the reference. Format differences are not looked at here. Masks are
// compared first, then the presence of a blend state, then its six values.
GpuErrorPtr CheckCompatTarget(const WGPUColorTargetState& target, uint32_t index,
                              const WGPUColorTargetState& reference, uint32_t reference_index) {
  if (target.writeMask != reference.writeMask)
    return Invalid(absl::StrFormat("targets[%u].writeMask (%u) does not match targets[%u].writeMask (%u).", index,
                                   target.writeMask, reference_index, reference.writeMask),
                   kCheckTargetCompatWriteMask);
  if ((target.blend != nullptr) != (reference.blend != nullptr))
    return Invalid(absl::StrFormat("targets[%u] and targets[%u] differ in having a blend state.", index, reference_index),
                   kCheckTargetCompatBlendPresence);
  // Both states are absent at this point, because the test above refused a mixed pair. Past this
  // line both pointers can be dereferenced.
  if (!target.blend) return nullptr;
  // The two arrays and the name table share one order, so index k means the same field in all
  // three; a field added to one has to be added to the others at the same place.
  const uint32_t mine[] = {target.blend->color.operation, target.blend->color.srcFactor, target.blend->color.dstFactor,
                           target.blend->alpha.operation, target.blend->alpha.srcFactor, target.blend->alpha.dstFactor};
  const uint32_t theirs[] = {reference.blend->color.operation, reference.blend->color.srcFactor,
                             reference.blend->color.dstFactor, reference.blend->alpha.operation,
                             reference.blend->alpha.srcFactor, reference.blend->alpha.dstFactor};
  static constexpr const char* kNames[] = {"color.operation", "color.srcFactor", "color.dstFactor",
                                           "alpha.operation", "alpha.srcFactor", "alpha.dstFactor"};
  for (int k = 0; k < 6; ++k) {
    if (mine[k] != theirs[k])
      return Invalid(absl::StrFormat("targets[%u].blend.%s (%u) does not match targets[%u].blend.%s (%u).",
                                     reference_index, kNames[k], theirs[k], index, kNames[k], mine[k]),
                     kCheckTargetCompatBlend);
  }
  return nullptr;
}

// Called only when the descriptor has a fragment state, and after the depth-stencil and
// multisample states have passed. It checks the stage, then shader-written depth, then the targets
// one at a time, and last the rules that span several targets or states.
GpuErrorPtr CheckFragmentState(const GpuDevice& device, const WGPURenderPipelineDescriptor& descriptor,
                               const GpuPipelineLayout* layout) {
  const WGPUFragmentState& fragment = *descriptor.fragment;
  if (fragment.nextInChain) return Invalid("The fragment state takes no chained records.", kCheckFragmentChain);
  if (GpuErrorPtr error = CheckStage(device, fragment.module, fragment.entryPoint, fragment.constantCount,
                                     fragment.constants, layout, GpuShaderStage::kFragment))
    return PassWithContext(std::move(error), kCheckFragmentStage, "validating the fragment stage (%s, entryPoint: %s).",
                           FromApi(fragment.module), fragment.entryPoint ? fragment.entryPoint : "");
  if (fragment.targetCount > device.limits().maxColorAttachments)
    return Invalid(absl::StrFormat("Number of targets (%u) exceeds the maximum (%u).", fragment.targetCount,
                                   device.limits().maxColorAttachments),
                   kCheckFragmentTargetCount);
  const EntryPointReflection& metadata = *FromApi(fragment.module)->FindEntryPoint(fragment.entryPoint);
  // A shader that writes depth needs somewhere to put it: a depth-stencil state must exist, and
  // its format must have a depth aspect, so a stencil-only format is refused.
  if (metadata.writes_frag_depth) {
    if (!descriptor.depthStencil)
      return Invalid(absl::StrFormat("Depth stencil state is not present when (%s, entryPoint: %s) writes fragment "
                                     "depth.",
                                     FromApi(fragment.module), fragment.entryPoint),
                     kCheckFragmentDepthWithoutState);
    const GpuFormatRecord* format = nullptr;
    if (GpuErrorPtr error = LookUpFormat(device, descriptor.depthStencil->format, format))
      return Pass(std::move(error), kCheckFragmentDepthFormatLookup);
    if (!HasDepth(*format))
      return Invalid(absl::StrFormat("Depth stencil state format (%s) has no depth aspect when (%s, entryPoint: %s) "
                                     "writes fragment depth.",
                                     FormatText(descriptor.depthStencil->format), FromApi(fragment.module),
                                     fragment.entryPoint),
                     kCheckFragmentDepthWithoutAspect);
  }
  // Holds the defined targets only. Undefined ones are skipped, so positions here are not target
  // indices.
  std::vector<const GpuFormatRecord*> records;
  // Index of the first defined target, or -1 before one is found. With target 0 undefined and
  // targets 1 and 2 defined, target 1 becomes the reference and target 2 is compared with it.
  int32_t reference = -1;
  for (uint32_t i = 0; i < fragment.targetCount; ++i) {
    // The device's limit was tested above; this CHECK also ties the index to the fixed array size
    // that the attachment state uses, should a device ever report a larger limit.
    CHECK_LT(i, kGpuMaxColorAttachments);
    const WGPUColorTargetState& target = fragment.targets[i];
    // An undefined format is a gap that keeps later targets at their index. A gap takes no blend
    // state and is not compared with the shader's outputs.
    if (target.format == WGPUTextureFormat_Undefined) {
      if (target.blend)
        return Invalid(absl::StrFormat("Color target[%u] blend state is set when the format is undefined.", i),
                       kCheckFragmentUndefinedWithBlend);
      continue;
    }
    const GpuFormatRecord* format = nullptr;
    if (GpuErrorPtr error = CheckTarget(device, target, i, metadata, format))
      return PassWithContext(std::move(error), kCheckTarget, "validating targets[%u].", i);
    records.push_back(format);
    if (device.compatibility_mode()) {
      if (reference < 0) {
        reference = static_cast<int32_t>(i);
      } else if (GpuErrorPtr error = CheckCompatTarget(target, i, fragment.targets[reference],
                                                       static_cast<uint32_t>(reference))) {
        return PassWithContext(std::move(error), kCheckTargetCompat, "validating targets[%u] in compatibility mode.", i);
      }
    }
  }
  // The limit concerns the sum over all attachments, so it can be tested only once the loop has
  // gathered their formats.
  if (GpuErrorPtr error = CheckColorAttachmentBytesPerSample(device, records))
    return Pass(std::move(error), kCheckFragmentBytesPerSample);
  if (descriptor.multisample.alphaToCoverageEnabled) {
    // Alpha to coverage derives the sample mask from alpha, which would compete with a mask the
    // shader writes itself.
    if (metadata.writes_sample_mask)
      return Invalid(absl::StrFormat("alphaToCoverageEnabled is true when %s writes sample_mask.",
                                     FromApi(fragment.module)),
                     kCheckFragmentAlphaToCoverageSampleMask);
    // The alpha comes from target 0 and no other, so that target must be defined and, as tested
    // next, have an alpha channel.
    if (fragment.targetCount == 0 || fragment.targets[0].format == WGPUTextureFormat_Undefined)
      return Invalid("alphaToCoverageEnabled is true without a target 0.", kCheckFragmentAlphaToCoverageTarget);
    const GpuFormatRecord* format = nullptr;
    if (GpuErrorPtr error = LookUpFormat(device, fragment.targets[0].format, format))
      return Pass(std::move(error), kCheckFragmentAlphaToCoverageFormat);
    if (!HasAlphaChannel(*format))
      return Invalid(absl::StrFormat("alphaToCoverageEnabled is true while target[0] format (%s) has no alpha "
                                     "channel.",
                                     FormatText(fragment.targets[0].format)),
                     kCheckFragmentAlphaToCoverageAlpha);
  }
  if (device.compatibility_mode() && metadata.writes_sample_mask)
    return Invalid(absl::StrFormat("sample_mask is not supported in compatibility mode in %s, entryPoint: %s.",
                                   FromApi(fragment.module), fragment.entryPoint),
                   kCheckFragmentCompatSampleMask);
  return nullptr;
}

// Matches the fragment stage's inputs with the vertex stage's outputs, location by location. It
// reads both entry points' reflections, so it must run after both stages have passed their own
// checks. A vertex output that the fragment stage ignores is no error.
GpuErrorPtr CheckInterStage(const GpuDevice& device, const WGPURenderPipelineDescriptor& descriptor) {
  const EntryPointReflection& vertex = *FromApi(descriptor.vertex.module)->FindEntryPoint(descriptor.vertex.entryPoint);
  const EntryPointReflection& fragment =
      *FromApi(descriptor.fragment->module)->FindEntryPoint(descriptor.fragment->entryPoint);
  // The flags may be shorter than the device's limit; a location past their end counts as unused
  // instead of being read out of bounds.
  const auto uses = [](const EntryPointReflection& r, uint32_t l) {
    return l < r.used_inter_stage_locations.size() && r.used_inter_stage_locations[l];
  };
  for (uint32_t l = 0; l < device.limits().maxInterStageShaderVariables; ++l) {
    const bool in_fragment = uses(fragment, l);
    if (!in_fragment) continue;
    if (!uses(vertex, l))
      return Invalid(absl::StrFormat("The fragment input at location %u doesn't have a corresponding vertex output.", l),
                     kCheckInterStageMissing);
    if (l >= vertex.inter_stage_variables.size() || l >= fragment.inter_stage_variables.size()) continue;
    const InterStageVariableRecord& v = vertex.inter_stage_variables[l];
    const InterStageVariableRecord& f = fragment.inter_stage_variables[l];
    // Pairs each property with its name and its own check code, so one loop compares all four and
    // still reports exactly which differs. Interpolation is included because both stages declare
    // it and have to agree.
    const struct {
      uint32_t a, b;
      const char* what;
      int32_t check;
    } fields[] = {
        {v.base_type, f.base_type, "base type", kCheckInterStageBaseType},
        {v.component_count, f.component_count, "component count", kCheckInterStageComponents},
        {v.interpolation_type, f.interpolation_type, "interpolation type", kCheckInterStageInterpolation},
        {v.interpolation_sampling, f.interpolation_sampling, "interpolation sampling", kCheckInterStageSampling},
    };
    for (const auto& field : fields) {
      if (field.a != field.b)
        return Invalid(absl::StrFormat("The vertex output %s (%u) at location %u differs from the fragment input %s "
                                       "(%u) at location %u.",
                                       field.what, field.a, l, field.what, field.b, l),
                       field.check);
    }
  }
  return nullptr;
}

}  // namespace

const std::array<VertexFormatInfo, kVertexFormatCount> kVertexFormatTable = BuildVertexFormatTable();

const VertexFormatInfo& VertexFormatTraits(uint32_t format) {
  // For callers in this namespace that already hold a valid number: a number outside the table
  // stops the process, so unchecked input needs the enumeration test first.
  CHECK_LT(format, kVertexFormatCount);
  return kVertexFormatTable[format];
}

// ---- Layout compatibility

GpuErrorPtr ValidateEntryPointAgainstLayout(const GpuDevice& device, const EntryPointReflection& reflection,
                                            const GpuPipelineLayout& layout) {
  (void)device;
  // Walks the bindings the shader declares, not those of the layout, so a layout may hold more
  // than the shader uses. For each binding the order is group, presence, visibility, kind, then
  // the details of that kind; each step relies on the one before it.
  const uint32_t stage_bit = StageBit(reflection.stage);
  for (uint32_t group = 0; group < kGpuMaxBindGroups; ++group) {
    for (const auto& [binding, description] : reflection.bindings[group]) {
      // A group can be missing in two ways, past the end of the list or as an empty entry inside
      // it. The size is tested first so that the entry is read only when it exists.
      if (group >= layout.groups().size() || !layout.groups()[group])
        return Invalid(absl::StrFormat("Binding %u of group %u is used by the shader but the layout has no group %u.",
                                       binding, group, group),
                       kCheckLayoutGroupMissing);
      const GpuBindGroupLayout& bgl = *layout.groups()[group];
      // The layout lists external textures apart from its ordinary bindings, so they are looked up
      // there and the rest of the loop body is skipped, including the visibility test.
      if (description.kind == GpuShaderBindingKind::kExternalTexture) {
        if (!bgl.external_textures().count(binding))
          return Invalid(absl::StrFormat("Binding %u of group %u is an external texture in the shader but not in the "
                                         "layout.",
                                         binding, group),
                         kCheckLayoutBindingKind);
        continue;
      }
      // Maps the binding number written in the shader to the layout's own index; the two differ
      // whenever numbers have gaps or the layout orders its entries otherwise.
      auto it = bgl.binding_map().find(binding);
      if (it == bgl.binding_map().end())
        return Invalid(absl::StrFormat("Binding %u of group %u is used by the shader but not in the layout.", binding,
                                       group),
                       kCheckLayoutBindingMissing);
      const GpuBindingInfo& info = bgl.info(it->second);
      if ((info.visibility & stage_bit) == 0)
        return Invalid(absl::StrFormat("Binding %u of group %u is not visible to the %s stage.", binding, group,
                                       StageName(reflection.stage)),
                       kCheckLayoutBindingVisibility);
      const auto kind_mismatch = [&] {
        return Invalid(absl::StrFormat("Binding %u of group %u has a different kind in the layout and the shader.",
                                       binding, group),
                       kCheckLayoutBindingKind);
      };
      const auto type_mismatch = [&](const char* what) {
        return Invalid(absl::StrFormat("Binding %u of group %u has a %s in the layout the shader cannot use.", binding,
                                       group, what),
                       kCheckLayoutBindingType);
      };
      switch (description.kind) {
        case GpuShaderBindingKind::kBuffer: {
          if (info.kind != GpuBindingKind::Buffer) return kind_mismatch();
          const uint32_t type = info.buffer.type;
          // The internal storage type stands in for both storage and read-only storage in the
          // shader. Apart from this, the buffer types have to be identical.
          const bool internal_storage = type == kGpuInternalStorageBufferBinding &&
                                        (description.buffer.type == WGPUBufferBindingType_Storage ||
                                         description.buffer.type == WGPUBufferBindingType_ReadOnlyStorage);
          if (type != description.buffer.type && !internal_storage) return type_mismatch("buffer type");
          // A minimum of 0 means that the layout makes no promise, so the shader's need is not
          // tested here; ComputeMinimumBufferSizes records it instead. If the shader needs 32
          // bytes, a layout minimum of 16 fails, 32 passes, and 0 passes with 32 recorded.
          if (info.buffer.minBindingSize != 0 && info.buffer.minBindingSize < description.buffer.min_binding_size)
            return Invalid(absl::StrFormat("Binding %u of group %u has a minimum size (%u) below the shader's (%u).",
                                           binding, group, info.buffer.minBindingSize,
                                           description.buffer.min_binding_size),
                           kCheckLayoutBindingMinSize);
          break;
        }
        case GpuShaderBindingKind::kSampler:
          if (info.kind != GpuBindingKind::Sampler) return kind_mismatch();
          // Only the split between comparison samplers and the rest matters here; the filtering
          // and non-filtering types are not told apart.
          if ((info.sampler.type == WGPUSamplerBindingType_Comparison) != description.sampler.is_comparison)
            return type_mismatch("sampler type");
          break;
        case GpuShaderBindingKind::kTexture: {
          if (info.kind != GpuBindingKind::Texture) return kind_mismatch();
          // Turns the layout's single sample type into a mask of the shader sample types it can
          // serve; one shared bit is enough to match. The two float types serve each other, while
          // a shader that accepts only signed integers shares no bit with a float layout and
          // fails.
          uint8_t layout_bits = 0;
          switch (info.texture.sampleType) {
            case WGPUTextureSampleType_Float: layout_bits = kGpuSampleFloat | kGpuSampleUnfilterableFloat; break;
            case WGPUTextureSampleType_UnfilterableFloat: layout_bits = kGpuSampleUnfilterableFloat | kGpuSampleFloat; break;
            case WGPUTextureSampleType_Depth: layout_bits = kGpuSampleDepth; break;
            case WGPUTextureSampleType_Sint: layout_bits = kGpuSampleSint; break;
            case WGPUTextureSampleType_Uint: layout_bits = kGpuSampleUint; break;
            default: layout_bits = 0xFF; break;  // internal sample types
          }
          if ((layout_bits & description.texture.sample_types) == 0) return type_mismatch("texture sample type");
          if (info.texture.viewDimension != description.texture.view_dimension)
            return type_mismatch("texture view dimension");
          // The layout's flag is an integer, so it is reduced to true or false before being
          // compared with the shader's bool.
          if ((info.texture.multisampled != 0) != description.texture.multisampled)
            return type_mismatch("texture multisampling");
          break;
        }
        case GpuShaderBindingKind::kStorageTexture:
          if (info.kind != GpuBindingKind::StorageTexture) return kind_mismatch();
          if (info.storage_texture.access != description.storage_texture.access ||
              info.storage_texture.format != description.storage_texture.format ||
              info.storage_texture.viewDimension != description.storage_texture.view_dimension)
            return type_mismatch("storage texture access, format or dimension");
          break;
        // Not reached with this kind, because external textures left the loop body earlier; the
        // case keeps the switch complete.
        case GpuShaderBindingKind::kExternalTexture: break;
      }
    }
  }
  return nullptr;
}

std::array<std::vector<uint64_t>, kGpuMaxBindGroups> ComputeMinimumBufferSizes(const EntryPointReflection& reflection,
                                                                               const GpuPipelineLayout& layout) {
  // Each group's list has one entry per buffer whose layout minimum is 0, in layout order. The
  // positions depend on the layout alone, so the lists of two stages line up. For buffers with
  // minimums 0, 16 and 0, of which the shader uses only the last and needs 64 bytes, the result is
  // [0, 64].
  std::array<std::vector<uint64_t>, kGpuMaxBindGroups> sizes;
  for (uint32_t group = 0; group < kGpuMaxBindGroups && group < layout.groups().size(); ++group) {
    const GpuBindGroupLayout* bgl = layout.groups()[group].get();
    if (!bgl) continue;
    // Binding indices of buffers come first, in binding-index order.
    for (uint32_t index = 0; index < bgl->buffer_binding_count(); ++index) {
      const GpuBindingInfo& info = bgl->info(index);
      // A buffer with a stated minimum gets no entry, since its size is fixed by the layout.
      // Readers of these lists must skip the same buffers or they will lose the position.
      if (info.kind != GpuBindingKind::Buffer || info.buffer.minBindingSize != 0) continue;
      uint64_t minimum = 0;
      auto it = reflection.bindings[group].find(info.binding);
      // A buffer that this stage does not use still gets an entry of 0; leaving it out would shift
      // the ones after it.
      if (it != reflection.bindings[group].end() && it->second.kind == GpuShaderBindingKind::kBuffer)
        minimum = it->second.buffer.min_binding_size;
      sizes[group].push_back(minimum);
    }
  }
  return sizes;
}

// ---- Pipeline base

GpuPipelineBase::GpuPipelineBase(GpuDevice* device, GpuPipelineLayout* layout, std::string label,
                                 const std::vector<RenderStageRecord>& stages)
    : GpuResourceObject(device, std::move(label)), layout_(layout) {
  // Fills one slot per stage and merges the stages' buffer needs. The layout must not be null, as
  // it is dereferenced for the sizes, and so the create functions settle an automatic layout
  // before constructing.
  for (const RenderStageRecord& record : stages) {
    const EntryPointReflection* reflection = record.module->FindEntryPoint(record.entry_point);
    // Also covers pipelines made with validation turned off: an unknown entry point stops the
    // process here instead of leaving a null reflection behind.
    CHECK(reflection) << record.entry_point;
    const uint32_t previous = stage_mask_;
    const uint32_t stage = static_cast<uint32_t>(record.stage);
    CHECK_LE(stage, 2u);
    stage_mask_ |= 1u << stage;
    PipelineStageSlot& slot = stages_[stage];
    // The slot takes a reference of its own, which keeps the module alive for as long as the slot
    // points at the entry point's reflection. The cast is needed because counting references
    // changes the module.
    slot.module = GpuRef<GpuShaderModule>(const_cast<GpuShaderModule*>(record.module));
    slot.entry_point = record.entry_point;
    slot.reflection = reflection;
    for (uint64_t i = 0; i < record.constant_count; ++i)
      slot.constants.emplace(record.constants[i].key ? record.constants[i].key : "", record.constants[i].value);
    std::array<std::vector<uint64_t>, kGpuMaxBindGroups> sizes = ComputeMinimumBufferSizes(*reflection, *layout);
    // `previous` is the mask from before this stage was added, so 0 marks the first stage, whose
    // sizes are taken over whole.
    if (previous == 0) {
      minimum_sizes_ = std::move(sizes);
      continue;
    }
    // A buffer has to satisfy both stages, so the larger need wins: [0, 64] merged with [32, 16]
    // gives [32, 64]. Both lists come from the same layout and therefore have equal lengths, which
    // the CHECK confirms.
    for (uint32_t g = 0; g < kGpuMaxBindGroups; ++g) {
      for (size_t j = 0; j < sizes[g].size(); ++j) {
        CHECK_LT(j, minimum_sizes_[g].size());
        minimum_sizes_[g][j] = std::max(minimum_sizes_[g][j], sizes[g][j]);
      }
    }
  }
}

// Runs after the derived destructor, which has taken a cached pipeline out of its cache while the
// hash was still valid. The device link belongs to a base class and is let go later, so it still
// holds while the layout and modules are released here.
GpuPipelineBase::~GpuPipelineBase() {
  for (int g = kGpuMaxBindGroups - 1; g >= 0; --g) minimum_sizes_[g].clear();
  layout_ = nullptr;
  for (int s = 2; s >= 0; --s) {
    stages_[s].constants.clear();
    stages_[s].entry_point.clear();
    stages_[s].module = nullptr;
  }
}

namespace {

uint64_t HashString(const std::string& text) { return std::hash<std::string>()(text); }
uint64_t HashDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
// Starts from the compatibility token and adds the groups in order. An empty group adds 0 instead
// of being skipped, so the same group layout in slot 0 and in slot 1 after a gap normally gives
// different hashes.
uint64_t LayoutHash(const GpuPipelineLayout* layout) {
  uint64_t seed = layout ? layout->compatibility_token() : 0;
  if (!layout) return seed;
  for (const auto& group : layout->groups()) seed = CombineContentHash(seed, group ? group->ContentHash() : 0);
  return seed;
}

}  // namespace

// Covers the part that both kinds of pipeline share: the layout, the stage mask and the stages.
// The derived constructors call it once the base is built and store the result, which is why it
// reads the slots and not the descriptor.
uint64_t HashPipelineBase(const GpuPipelineBase& pipeline) {
  uint64_t seed = 0;
  seed = CombineContentHash(seed, LayoutHash(pipeline.layout()));
  seed = CombineContentHash(seed, pipeline.stage_mask());
  for (uint32_t s = 0; s < 3; ++s) {
    // Absent stages add nothing; the mask hashed above already tells which ones there are.
    if (!((pipeline.stage_mask() >> s) & 1)) continue;
    const PipelineStageSlot& slot = pipeline.stages_[s];
    seed = CombineContentHash(seed, slot.module->ContentHash());
    seed = CombineContentHash(seed, HashString(slot.entry_point));
    // Seeded with the number of constants, then extended by each name and value in the container's
    // order, so the result depends on that order.
    uint64_t constants = slot.constants.size();
    for (const auto& [name, value] : slot.constants)
      constants = CombineContentHash(CombineContentHash(constants, HashString(name)), HashDouble(value));
    seed = CombineContentHash(seed, constants);
  }
  return seed;
}

// Layouts and modules are compared by address, not by content, so two separately made modules with
// the same text keep pipelines apart unless something earlier made them one object. The cheap
// comparisons come first.
bool PipelineBasesEqual(const GpuPipelineBase& a, const GpuPipelineBase& b) {
  if (a.layout() != b.layout()) return false;
  if (a.stage_mask() != b.stage_mask()) return false;
  for (uint32_t s = 0; s < 3; ++s) {
    if (!((a.stage_mask() >> s) & 1)) continue;
    const PipelineStageSlot& x = a.stages_[s];
    const PipelineStageSlot& y = b.stages_[s];
    if (x.module.get() != y.module.get()) return false;
    if (x.entry_point != y.entry_point) return false;
    if (x.constants.size() != y.constants.size()) return false;
    // Only the first iterator is tested for the end, which is enough because the sizes were found
    // equal above.
    for (auto i = x.constants.begin(), j = y.constants.begin(); i != x.constants.end(); ++i, ++j) {
      if (i->first != j->first) return false;
      if (!(i->second == j->second)) return false;  // NaN equals nothing
    }
  }
  return true;
}

// ---- Render pipelines

bool GpuVertexBufferInfo::operator==(const GpuVertexBufferInfo& other) const {
  if (array_stride != other.array_stride || step_mode != other.step_mode ||
      attributes.size() != other.attributes.size())
    return false;
  // Attributes are compared in order and field by field. The same attributes listed in another
  // order count as different, and bytes between the fields, which may hold leftovers, take no
  // part.
  for (size_t i = 0; i < attributes.size(); ++i) {
    const WGPUVertexAttribute& x = attributes[i];
    const WGPUVertexAttribute& y = other.attributes[i];
    if (x.format != y.format || x.offset != y.offset || x.shaderLocation != y.shaderLocation) return false;
  }
  return true;
}

bool GpuColorTargetInfo::operator==(const GpuColorTargetInfo& other) const {
  if (format != other.format || has_blend != other.has_blend || write_mask != other.write_mask) return false;
  // Without blending the blend field holds nothing meaningful, so it is not compared.
  if (!has_blend) return true;
  return std::memcmp(&blend, &other.blend, sizeof blend) == 0;
}

GpuRenderPipeline::GpuRenderPipeline(GpuDevice* device, const WGPURenderPipelineDescriptor& descriptor,
                                     GpuPipelineLayout* layout, const std::vector<RenderStageRecord>& stages)
    : GpuPipelineBase(device, layout, descriptor.label ? descriptor.label : "", stages),
      topology_(descriptor.primitive.topology),
      strip_index_format_(descriptor.primitive.stripIndexFormat),
      front_face_(descriptor.primitive.frontFace),
      cull_mode_(descriptor.primitive.cullMode),
      sample_count_(descriptor.multisample.count),
      sample_mask_(descriptor.multisample.mask),
      alpha_to_coverage_(descriptor.multisample.alphaToCoverageEnabled != 0) {
  // Copies the buffers into storage of the pipeline's own, since the descriptor and its arrays
  // belong to the caller. Unused slots are stored too, so an index in the list remains the slot
  // number.
  for (size_t i = 0; i < descriptor.vertex.bufferCount; ++i) {
    const WGPUVertexBufferLayout& buffer = descriptor.vertex.buffers[i];
    GpuVertexBufferInfo info;
    info.array_stride = buffer.arrayStride;
    info.step_mode = buffer.stepMode;
    info.attributes.assign(buffer.attributes, buffer.attributes + buffer.attributeCount);
    // Marks the slots that must have a buffer when drawing; unused ones are left out, and the
    // bound keeps the index inside the set.
    if (buffer.stepMode != WGPUVertexStepMode_VertexBufferNotUsed && i < 8) required_slots_.set(i);
    vertex_buffers_.push_back(std::move(info));
  }
  for (const WGPUChainedStruct* chain = descriptor.primitive.nextInChain; chain; chain = chain->next) {
    if (chain->sType == WGPUSType_PrimitiveDepthClipControl) {
      unclipped_depth_ = reinterpret_cast<const WGPUPrimitiveDepthClipControl*>(chain)->unclippedDepth != 0;
      break;
    }
  }
  GpuAttachmentStateContent content;
  content.sample_count = sample_count_;
  if (descriptor.depthStencil) {
    has_depth_stencil_ = true;
    depth_stencil_ = *descriptor.depthStencil;
    // The chain belongs to the caller and may be gone after this call. Clearing the pointer also
    // matters for ContentEquals, which compares this structure byte by byte: two equal states with
    // different chain addresses would otherwise never match.
    depth_stencil_.nextInChain = nullptr;
    content.depth_stencil_format = depth_stencil_.format;
  }
  if (descriptor.fragment) {
    for (size_t i = 0; i < descriptor.fragment->targetCount; ++i) {
      const WGPUColorTargetState& target = descriptor.fragment->targets[i];
      GpuColorTargetInfo info;
      info.format = target.format;
      info.has_blend = target.blend != nullptr;
      if (target.blend) info.blend = *target.blend;
      info.write_mask = target.writeMask;
      // Stored at the target's own index, and undefined formats are stored as well, so gaps
      // between attachments are part of the state.
      if (i < kGpuMaxColorAttachments) content.color_formats[i] = target.format;
      targets_.push_back(info);
    }
  }
  // ContentEquals compares attachment states by address, so sharing a pipeline depends on getting
  // the same object back for the same formats and sample count.
  attachment_state_ = GetOrCreateAttachmentState(*device, content);
  // The hash has to be complete before the pipeline meets the cache and must not change
  // afterwards, or the entry could not be found again. It leaves out the blend states, the clip
  // control flag and most of the depth-stencil state. Pipelines that differ only there get the
  // same hash and are told apart by ContentEquals, so an omission costs a comparison and not a
  // wrong match.
  uint64_t hash = HashPipelineBase(*this);
  hash = CombineContentHash(hash, attachment_state_->ContentHash());
  for (const GpuVertexBufferInfo& buffer : vertex_buffers_) {
    hash = CombineContentHash(hash, buffer.array_stride);
    hash = CombineContentHash(hash, buffer.step_mode);
    for (const WGPUVertexAttribute& attribute : buffer.attributes)
      hash = CombineContentHash(hash, (uint64_t{attribute.format} << 40) ^ (attribute.offset << 8) ^ attribute.shaderLocation);
  }
  // One byte per field: topology 3, strip index format 1, front face 0 and cull mode 2 give
  // 0x03010002.
  hash = CombineContentHash(hash, (uint64_t{topology_} << 24) | (uint64_t{strip_index_format_} << 16) |
                                      (uint64_t{front_face_} << 8) | cull_mode_);
  // The mask is widened to 64 bits before the shift, so its top bit survives: 0xFFFFFFFF with
  // alpha to coverage on gives 0x1FFFFFFFF.
  hash = CombineContentHash(hash, (uint64_t{sample_mask_} << 1) | (alpha_to_coverage_ ? 1 : 0));
  for (const GpuColorTargetInfo& target : targets_) hash = CombineContentHash(hash, (uint64_t{target.format} << 8) | target.write_mask);
  set_content_hash(hash);
  // Comes last, so that the device's live list shows the pipeline only when its fields and hash
  // are set.
  TrackInDevice();
}

GpuRenderPipeline::~GpuRenderPipeline() {
  // Erasing needs the content hash and the device link, and both still hold here because base
  // classes are torn down after this body. A pipeline that never became the cache's entry has
  // nothing to erase and does not touch the cache's lock.
  auto* gpu_device = static_cast<GpuDevice*>(device());
  if (cached_ && gpu_device && gpu_device->caches()) gpu_device->caches()->render_pipelines.Erase(this);
}

// Called by the cache, under its lock, for entries with the same hash. It must cover every field
// that affects rendering, including those the hash leaves out, because a match hands the caller
// the other pipeline. The label is not compared, so a shared pipeline keeps the label it was first
// made with.
bool GpuRenderPipeline::ContentEquals(const GpuRenderPipeline& other) const {
  if (!PipelineBasesEqual(*this, other)) return false;
  if (attachment_state_.get() != other.attachment_state_.get()) return false;
  if (!(vertex_buffers_ == other.vertex_buffers_)) return false;
  if (topology_ != other.topology_ || strip_index_format_ != other.strip_index_format_ ||
      front_face_ != other.front_face_ || cull_mode_ != other.cull_mode_ || unclipped_depth_ != other.unclipped_depth_)
    return false;
  if (has_depth_stencil_ != other.has_depth_stencil_) return false;
  // A byte comparison works because the constructor cleared the chain pointer. It is done only
  // when both have a state, since otherwise the field was never filled from a descriptor.
  if (has_depth_stencil_ && std::memcmp(&depth_stencil_, &other.depth_stencil_, sizeof depth_stencil_) != 0) return false;
  if (sample_count_ != other.sample_count_ || sample_mask_ != other.sample_mask_ ||
      alpha_to_coverage_ != other.alpha_to_coverage_)
    return false;
  return targets_ == other.targets_;
}

// Runs the partial checks in an order that later ones build on: both stages pass before
// CheckInterStage reads their entry points, and the depth-stencil and multisample states pass
// before the fragment check combines them with the targets. The first failure ends the check. A
// null layout is valid and means that one will be derived.
GpuErrorPtr CheckRenderPipelineDescriptor(const GpuDevice& device, const WGPURenderPipelineDescriptor& descriptor) {
  if (descriptor.nextInChain) return Invalid("A render pipeline descriptor takes no chained records.", kCheckRenderChain);
  const GpuPipelineLayout* layout = FromApi(descriptor.layout);
  if (layout) {
    if (GpuErrorPtr error = ValidateDeviceObject(&device, layout)) return Pass(std::move(error), kCheckRenderLayout);
  }
  if (GpuErrorPtr error = CheckVertexState(device, descriptor, layout))
    return PassWithContext(std::move(error), kCheckRenderVertexState, "validating the vertex state.");
  if (GpuErrorPtr error = CheckPrimitiveState(device, descriptor.primitive))
    return PassWithContext(std::move(error), kCheckRenderPrimitiveState, "validating the primitive state.");
  if (descriptor.depthStencil) {
    if (GpuErrorPtr error = CheckDepthStencilState(device, *descriptor.depthStencil))
      return PassWithContext(std::move(error), kCheckRenderDepthStencilState, "validating the depth stencil state.");
  }
  if (GpuErrorPtr error = CheckMultisampleState(device, descriptor.multisample))
    return PassWithContext(std::move(error), kCheckRenderMultisampleState, "validating the multisample state.");
  // Alpha to coverage takes its alpha from a fragment output, so it cannot work without a fragment
  // stage. This must be tested before the early return for vertex-only pipelines.
  if (descriptor.multisample.alphaToCoverageEnabled && !descriptor.fragment)
    return Invalid("alphaToCoverageEnabled is true when there is no fragment state.",
                   kCheckRenderAlphaToCoverageNoFragment);
  if (!descriptor.fragment) return nullptr;
  if (GpuErrorPtr error = CheckFragmentState(device, descriptor, layout))
    return PassWithContext(std::move(error), kCheckRenderFragmentState, "validating the fragment state.");
  // With a fragment stage there has to be some place for results: a target, a depth-stencil state,
  // or pixel-local storage. The last exists only in a layout the caller supplies, so a null layout
  // counts as having none.
  if (descriptor.fragment->targetCount == 0 && !descriptor.depthStencil &&
      (!layout || !layout->has_pixel_local_storage()))
    return Invalid("The render pipeline has no color targets, no depth-stencil state and no pixel-local storage.",
                   kCheckRenderNoOutput);
  if (GpuErrorPtr error = CheckInterStage(device, descriptor)) return Pass(std::move(error), kCheckRenderInterStage);
  return nullptr;
}

// Lists the stages in the form that the pipeline base takes, vertex first. The records point at
// the caller's modules and constants, so they are usable only while the descriptor is.
void BuildRenderPipelineStages(std::vector<RenderStageRecord>& list, const GpuDevice& device,
                               const WGPURenderPipelineDescriptor& descriptor, const GpuShaderModule* placeholder) {
  list.push_back({GpuShaderStage::kVertex, FromApi(descriptor.vertex.module),
                  descriptor.vertex.entryPoint ? descriptor.vertex.entryPoint : "", descriptor.vertex.constantCount,
                  descriptor.vertex.constants});
  if (descriptor.fragment) {
    list.push_back({GpuShaderStage::kFragment, FromApi(descriptor.fragment->module),
                    descriptor.fragment->entryPoint ? descriptor.fragment->entryPoint : "",
                    descriptor.fragment->constantCount, descriptor.fragment->constants});
  } else if (device.IsToggleEnabled(kToggleUsePlaceholderFragmentInVertexOnlyPipeline)) {
    // The toggle asks for a fragment stage even when the caller gave none, so the caller must have
    // fetched the module already; DeviceCreateRenderPipeline does so under the same condition.
    CHECK(placeholder);
    list.push_back({GpuShaderStage::kFragment, placeholder, kPlaceholderFragmentEntryPoint, 0, nullptr});
  }
}

// Creates the module on first use and keeps it with the device's internal objects, so later
// pipelines reuse it. `out` is a borrowed pointer; the reference stays with those internal
// objects.
GpuErrorPtr GetPlaceholderFragmentModule(GpuDevice* device, GpuShaderModule*& out) {
  GpuInternalObjects& objects = GetInternalObjects(*device);
  if (!objects.placeholder_fragment_module) {
    // The descriptor points into this string, so it has to live until CreateShaderModule has
    // returned.
    const std::string code = std::string("@fragment fn ") + kPlaceholderFragmentEntryPoint + "() {}\n";
    WGPUShaderModuleWGSLDescriptor wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
    wgsl.code = code.c_str();
    WGPUShaderModuleDescriptor descriptor{};
    descriptor.nextInChain = &wgsl.chain;
    if (GpuErrorPtr error = CreateShaderModule(*device, descriptor, objects.placeholder_fragment_module))
      return GPU_PASS_ERROR(std::move(error), kCheckPlaceholderFragmentModule);
  }
  out = objects.placeholder_fragment_module.get();
  return nullptr;
}

namespace {

// Drops the constants: an automatic layout is derived from the modules, entry points and stages
// alone.
std::vector<GpuStageRecord> LayoutStages(const std::vector<RenderStageRecord>& stages) {
  std::vector<GpuStageRecord> out;
  for (const RenderStageRecord& stage : stages) out.push_back({stage.module, stage.entry_point, stage.stage});
  return out;
}

// Returns an existing equal pipeline if there is one, otherwise the new one. The new pipeline
// itself serves as the lookup key, so it has to be fully built first and is thrown away on a hit.
template <typename T>
GpuRef<T> ShareThroughCache(GpuObjectCache<T>& cache, GpuRef<T> pipeline) {
  if (GpuRef<T> cached = cache.Find(pipeline.get())) return cached;
  // Another thread may have inserted an equal pipeline since the lookup; Insert then returns that
  // one and the new pipeline is dropped.
  GpuRef<T> result = cache.Insert(pipeline.get());
  // Only the pipeline that the cache actually stored gets the mark, and the mark is what makes its
  // destructor erase the entry. Without it, the cache would keep a pointer to freed memory.
  if (result.get() == pipeline.get()) pipeline->set_cached();
  // Insert gives null when the equal entry was dying and could not be upgraded. The new pipeline
  // is then used without being cached, and without the mark.
  return result ? result : pipeline;
}

}  // namespace

GpuErrorPtr DeviceCreateRenderPipeline(GpuDevice* device, const WGPURenderPipelineDescriptor& descriptor,
                                       GpuRef<GpuRenderPipeline>& out) {
  // With the skip toggle on, a bad descriptor gets no error from here; the CHECKs in the pipeline
  // base are then what remains, and they stop the process.
  if (!device->IsToggleEnabled(kToggleSkipValidation)) {
    if (GpuErrorPtr error = CheckRenderPipelineDescriptor(*device, descriptor))
      return GPU_PASS_ERROR(std::move(error), kCheckCreateRenderPipeline);
  }
  GpuShaderModule* placeholder = nullptr;
  // The same condition that BuildRenderPipelineStages uses, so its CHECK for the placeholder
  // holds.
  if (!descriptor.fragment && device->IsToggleEnabled(kToggleUsePlaceholderFragmentInVertexOnlyPipeline)) {
    if (GpuErrorPtr error = GetPlaceholderFragmentModule(device, placeholder))
      return GPU_PASS_ERROR(std::move(error), kCheckCreateRenderPipeline);
  }
  std::vector<RenderStageRecord> stages;
  BuildRenderPipelineStages(stages, *device, descriptor, placeholder);
  // A reference of its own, so that a given layout and a derived one are handled alike from here
  // on. The pipeline takes another in its constructor, and this one goes at the end of the
  // function.
  GpuRef<GpuPipelineLayout> layout(FromApi(descriptor.layout));
  if (!layout) {
    // Derived from the complete stage list, with the placeholder included if there is one.
    if (GpuErrorPtr error = MakeAutomaticPipelineLayout(device, LayoutStages(stages), layout))
      return GPU_PASS_ERROR(std::move(error), kCheckCreateRenderPipelineLayout);
  }
  auto pipeline = GpuRef<GpuRenderPipeline>::Adopt(new GpuRenderPipeline(device, descriptor, layout.get(), stages));
  // `out` is written on this path only; an earlier failure leaves it as the caller passed it.
  out = ShareThroughCache(device->caches()->render_pipelines, std::move(pipeline));
  return nullptr;
}

// ---- Compute pipelines

std::string DeviceCacheKey(const GpuDevice& device) {
  std::string key;
  // One character per feature in index order, so three features with the first and last on give
  // "101". This part has the same length for all devices, and so the toggles' text can follow
  // without a separator.
  for (int i = 0; i < kGpuDeviceFeatureCount; ++i) key.push_back(device.HasFeature(i) ? '1' : '0');
  key += device.toggles().to_string();
  return key;
}

GpuComputePipeline::GpuComputePipeline(GpuDevice* device, const WGPUComputePipelineDescriptor& descriptor)
    : GpuPipelineBase(device, FromApi(descriptor.layout), descriptor.label ? descriptor.label : "",
                      {{GpuShaderStage::kCompute, FromApi(descriptor.compute.module),
                        descriptor.compute.entryPoint ? descriptor.compute.entryPoint : "",
                        descriptor.compute.constantCount, descriptor.compute.constants}}) {
  // The shared base covers all that distinguishes a compute pipeline, so its hash serves
  // unchanged. The base constructor has dereferenced the layout by now, so the descriptor passed
  // in must already have one.
  set_content_hash(HashPipelineBase(*this));
  TrackInDevice();
  const uint32_t tag = 0;
  // Appends the tag's raw bytes, so the key is binary and may contain zero bytes; it has to be
  // handled by length and not as a C string.
  cache_key_.append(reinterpret_cast<const char*>(&tag), sizeof tag);
  cache_key_ += DeviceCacheKey(*device);
}

GpuComputePipeline::~GpuComputePipeline() {
  // As for render pipelines: the hash and the device link are still intact in this body, and only
  // a pipeline the cache stored needs erasing.
  auto* gpu_device = static_cast<GpuDevice*>(device());
  if (cached_ && gpu_device && gpu_device->caches()) gpu_device->caches()->compute_pipelines.Erase(this);
}

GpuErrorPtr ValidateComputePipelineDescriptor(const GpuDevice& device, const WGPUComputePipelineDescriptor& descriptor) {
  if (descriptor.nextInChain)
    return GPU_ERROR(GpuErrorKind::Validation, "A compute pipeline descriptor takes no chained records.",
                     kCheckComputeChain);
  const GpuPipelineLayout* layout = FromApi(descriptor.layout);
  if (layout) {
    if (GpuErrorPtr error = ValidateDeviceObject(&device, layout)) return GPU_PASS_ERROR(std::move(error), kCheckComputeLayout);
  }
  const WGPUProgrammableStageDescriptor& stage = descriptor.compute;
  // Both ways of failing end up in one variable, so the stage's context is added once for either.
  GpuErrorPtr error;
  if (!stage.module)
    error = GPU_ERROR(GpuErrorKind::Validation, "The compute stage has no shader module.", kCheckComputeStage);
  else
    error = CheckShaderStage(device, *FromApi(stage.module), stage.entryPoint ? stage.entryPoint : "",
                             static_cast<uint32_t>(stage.constantCount), stage.constants, LayoutCheckFor(device, layout),
                             GpuShaderStage::kCompute);
  if (error) {
    AppendGpuErrorContext(*error, absl::StrFormat("validating compute stage (%s, entryPoint: %s).",
                                                  stage.module ? FromApi(stage.module) : nullptr,
                                                  stage.entryPoint ? stage.entryPoint : ""));
    return GPU_PASS_ERROR(std::move(error), kCheckComputeStage);
  }
  return nullptr;
}

GpuErrorPtr ApplyDefaultComputeLayout(GpuDevice* device, const WGPUComputePipelineDescriptor& descriptor,
                                      WGPUComputePipelineDescriptor& out, GpuRef<GpuPipelineLayout>& layout) {
  // A shallow copy: pointers in `out` still lead to the caller's data. If the caller gave a
  // layout, nothing else changes and `layout` stays empty.
  out = descriptor;
  if (descriptor.layout) return nullptr;
  std::vector<GpuStageRecord> stages = {{FromApi(descriptor.compute.module),
                                         descriptor.compute.entryPoint ? descriptor.compute.entryPoint : "",
                                         GpuShaderStage::kCompute}};
  if (GpuErrorPtr error = MakeAutomaticPipelineLayout(device, stages, layout))
    return GPU_PASS_ERROR(std::move(error), kCheckComputeDefaultLayout);
  // `out` only borrows the new layout, so the caller has to keep `layout` alive for as long as it
  // uses `out`.
  out.layout = ToApi(layout.get());
  return nullptr;
}

GpuErrorPtr DeviceCreateComputePipeline(GpuDevice* device, const WGPUComputePipelineDescriptor& descriptor,
                                        GpuRef<GpuComputePipeline>& out) {
  if (!device->IsToggleEnabled(kToggleSkipValidation)) {
    if (GpuErrorPtr error = ValidateComputePipelineDescriptor(*device, descriptor))
      return GPU_PASS_ERROR(std::move(error), kCheckCreateComputePipeline);
  }
  // Declared here so that both outlive the constructor call below, which reads the layout through
  // `filled` and takes its own reference.
  WGPUComputePipelineDescriptor filled;
  GpuRef<GpuPipelineLayout> layout;
  if (GpuErrorPtr error = ApplyDefaultComputeLayout(device, descriptor, filled, layout))
    return GPU_PASS_ERROR(std::move(error), kCheckCreateComputePipelineLayout);
  auto pipeline = GpuRef<GpuComputePipeline>::Adopt(new GpuComputePipeline(device, filled));
  // Shares by the same steps as render pipelines, in a cache of its own, so the two kinds are
  // never compared with each other.
  out = ShareThroughCache(device->caches()->compute_pipelines, std::move(pipeline));
  return nullptr;
}

}  // namespace webgpu
