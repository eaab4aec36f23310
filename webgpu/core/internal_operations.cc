/*
 * Carries out clears, loads and copies with the device's own draws and dispatches: clearing colour
 * attachments, filling multisampled attachments from their resolve targets, writing stencil bytes,
 * copying depth, and copying texels into a buffer. An operation reduces its input to a cache key,
 * looks the pipeline up in the GpuInternalObjects kept in the device's store, and on a miss builds
 * WGSL, a module and a pipeline before storing the result there. It then builds a bind group for
 * this call and records into the caller's encoder or open pass. The WGSL text, the layout entries
 * and the bytes uploaded for the shader are written in separate functions, so binding numbers,
 * member order and vertex counts have to be changed together.
 */
#include "webgpu/core/internal_operations.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "absl/strings/str_format.h"
#include "webgpu/core/bind_group_validation.h"
#include "base/logging.h"
#include "webgpu/core/toggles.h"

namespace webgpu {
namespace {

// Two triangles that together cover clip space from -1 to 1. The array has six positions indexed
// by the vertex number, so a pipeline using this shader must be drawn with 6 vertices, as
// ApplyClearWithDraw does.
constexpr char kFullScreenVertex[] = R"(
@vertex fn vs_main(@builtin(vertex_index) index : u32) -> @builtin(position) vec4<f32> {
  var positions = array<vec2<f32>, 6>(vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0),
                                      vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0));
  return vec4<f32>(positions[index], 0.0, 1.0);
}
)";

// Tags an error on its way up. Calls can be nested: a failed clear module gets kCheckClearModule
// first and kCheckClearGetPipeline around it, so both the step and the stage can be told apart.
GpuErrorPtr Pass(GpuErrorPtr error, int32_t check) { return GPU_PASS_ERROR(std::move(error), check); }

// API handles are the object pointers under another type. The cast takes no reference, so the
// object has to be kept alive by someone else while the handle is in use.
WGPUTextureView ApiView(GpuTextureView* view) { return reinterpret_cast<WGPUTextureView>(view); }

// Gives the WGSL scalar type for a format's component type. A fragment output or a sampled texture
// must be of the same numeric class as its format, or pipeline creation fails; whatever is neither
// signed nor unsigned integer is treated as f32.
const char* ElementType(GpuComponentType type) {
  switch (type) {
    case GpuComponentType::Sint: return "i32";
    case GpuComponentType::Uint: return "u32";
    default: return "f32";
  }
}

// The range of one integer component of a colour format.
void IntegerRange(const GpuFormatRecord& format, double& low, double& high) {
  // The block's bits are shared out evenly among the components: a 4-byte block with 4 components
  // gives 8 bits each, so 0 to 255 unsigned and -128 to 127 signed. A record with no components
  // falls back to 32 bits, which also avoids dividing by zero. Doubles hold 32-bit limits exactly,
  // which a float would not.
  const GpuAspectInfo& info = format.aspectInfo[0];
  const uint32_t bits = format.componentCount ? info.blockByteSize * 8 / format.componentCount : 32;
  if (info.componentType == GpuComponentType::Uint) {
    low = 0;
    high = std::ldexp(1.0, static_cast<int>(bits)) - 1;
  } else {
    low = -std::ldexp(1.0, static_cast<int>(bits) - 1);
    high = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
  }
}

// Constructs the view and hands its first reference to `out`. It returns null in every case, so
// the callers that ignore the result lose no error.
GpuErrorPtr NewTextureView(GpuTexture* texture, const GpuTextureViewInfo& info, GpuRef<GpuTextureView>& out) {
  out = GpuRef<GpuTextureView>::Adopt(new GpuTextureView(texture, info));
  return nullptr;
}

WGPUShaderModule ApiModule(GpuShaderModule* module) { return reinterpret_cast<WGPUShaderModule>(module); }

}  // namespace

// Defined here because the header only forward-declares the pipeline classes, and the GpuRef
// members need the complete types when they are destroyed.
GpuInternalObjects::~GpuInternalObjects() = default;

// The downcast relies on `operations` holding nothing but a GpuInternalObjects; this function
// fills it with one when it is empty. Calling it on a device that has no pipeline store is a
// programming error and stops at the CHECK. The returned reference belongs to the store.
GpuInternalObjects& GetInternalObjects(GpuDevice& device) {
  GpuInternalPipelineStore* store = device.internal_pipelines();
  CHECK(store) << "the device is not initialised";
  if (!store->operations) store->operations = std::make_unique<GpuInternalObjects>();
  return static_cast<GpuInternalObjects&>(*store->operations);
}

// The WGSL text travels in a chained struct on the stack, so the descriptor is valid just for the
// duration of the call. `code` must be NUL-terminated, since no length is given.
GpuErrorPtr CreateInternalWgslModule(GpuDevice* device, const char* code, GpuRef<GpuShaderModule>& out) {
  WGPUShaderModuleWGSLDescriptor wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
  wgsl.code = code;
  WGPUShaderModuleDescriptor descriptor{};
  descriptor.nextInChain = &wgsl.chain;
  return CreateShaderModule(*device, descriptor, out);
}

// Keeps the current buffer when it is large enough, otherwise puts a new one in its place. Nothing
// copies the old contents across, so callers must fill the buffer again after asking for more
// room.
GpuErrorPtr EnsureScratchCapacity(GpuDevice* device, GpuScratchBuffer& scratch, uint64_t size) {
  if (scratch.buffer && scratch.buffer->size() >= size) return nullptr;
  WGPUBufferDescriptor descriptor{};
  descriptor.label = "internal scratch buffer";
  descriptor.usage = scratch.usage;
  // The size is at least 4 bytes and rounded up to a multiple of 4: 0 gives 4 and 10 gives 12.
  // Growth is to the requested size, with no spare capacity, so a slowly rising demand makes a new
  // buffer at each step beyond the rounding.
  descriptor.size = (std::max<uint64_t>(size, 4) + 3) & ~uint64_t{3};
  return DeviceCreateBuffer(device, descriptor, scratch.buffer);
}

// Translates the entries into the form MakeInternalBindGroup takes, leaving the external-texture
// extension unset. `allow_internal` selects the usage validation mode, and must be true when the
// layout was made with internal binding types, as for the texture-to-buffer copy.
GpuErrorPtr CreateBindGroupFromEntries(GpuDevice* device, GpuRef<GpuBindGroup>& out, GpuBindGroupLayout* layout,
                                       const std::vector<BindGroupEntryInit>& entries, bool allow_internal) {
  std::vector<InternalBindGroupEntry> compact;
  for (const BindGroupEntryInit& entry : entries) {
    InternalBindGroupEntry e;
    e.binding = entry.binding;
    e.buffer = entry.buffer;
    e.offset = entry.offset;
    e.size = entry.size;
    e.sampler = entry.sampler;
    e.texture_view = entry.texture_view;
    compact.push_back(e);
  }
  GpuErrorPtr error = MakeInternalBindGroup(device, layout, compact,
                                            allow_internal ? GpuUsageValidationMode::Internal
                                                           : GpuUsageValidationMode::Default,
                                            out);
  if (error) return Pass(std::move(error), kCheckEntriesBindGroup);
  return nullptr;
}

// ---- Clearing with a draw

bool AttachmentNeedsClearWithDraw(const GpuDevice& device, const WGPURenderPassColorAttachment& attachment) {
  // The tests run from cheap to specific. A missing view or a load op other than clear rules the
  // attachment out, the first toggle then forces a draw for any format, and the second one leads
  // on to the check of the clear value itself.
  if (!attachment.view || attachment.loadOp != WGPULoadOp_Clear) return false;
  if (device.IsToggleEnabled(kToggleClearColorWithDraw)) return true;
  if (!device.IsToggleEnabled(kToggleApplyClearBigIntegerColorValueWithDraw)) return false;
  const GpuFormatRecord& format = reinterpret_cast<const GpuTextureView*>(attachment.view)->format();
  // Just integer formats with 4-byte components go on. For rgba32uint 16 / 4 = 4 qualifies, while
  // rgba16uint gives 8 / 4 = 2 and does not need a draw, because 16-bit integers fit in a float
  // exactly. The zero test on the component count has to come before the division.
  const GpuAspectInfo& info = format.aspectInfo[0];
  if (info.componentType == GpuComponentType::Float || format.componentCount == 0 ||
      info.blockByteSize / format.componentCount != 4)
    return false;
  const double limit = 16777216.0;  // 2^24: beyond it a float drops integer bits
  // All four components count, even those the format does not store. The comparison is strict
  // because 16777216 itself is exact in a float, while 16777217 is not. A NaN compares false and
  // does not ask for a draw.
  for (double value : {attachment.clearValue.r, attachment.clearValue.g, attachment.clearValue.b,
                       attachment.clearValue.a})
    if (std::fabs(value) > limit) return true;
  return false;
}

// One such attachment is enough; an empty list gives false. ApplyClearWithDraw relies on a true
// answer here, because its shader needs at least one output.
bool DescriptorNeedsClearWithDraw(const GpuDevice& device, const WGPURenderPassDescriptor& descriptor) {
  for (size_t i = 0; i < descriptor.colorAttachmentCount; ++i)
    if (AttachmentNeedsClearWithDraw(device, descriptor.colorAttachments[i])) return true;
  return false;
}

// Limits an integer clear value to what the format's components can hold, so that the casts in
// ClearWithDrawUniforms stay in range. For rgba8uint 300 becomes 255 and -5 becomes 0. NaN becomes
// 0, since min and max would not give it a dependable result. Float formats take the value
// unchanged.
WGPUColor AdjustClearValue(const GpuFormatRecord& format, const WGPUColor& value) {
  if (format.aspectInfo[0].componentType == GpuComponentType::Float) return value;
  double low, high;
  IntegerRange(format, low, high);
  const auto clamp = [&](double v) { return std::isnan(v) ? 0.0 : std::min(std::max(v, low), high); };
  return {clamp(value.r), clamp(value.g), clamp(value.b), clamp(value.a)};
}

// Collects what the pipeline depends on and leaves the clear colours out, so one pipeline serves
// different colours and the values go through a uniform buffer. The colour can still affect the
// mask, because AttachmentNeedsClearWithDraw may look at its size.
ClearWithDrawKey MakeClearWithDrawKey(const GpuDevice& device, const WGPURenderPassDescriptor& descriptor) {
  ClearWithDrawKey key;
  for (size_t i = 0; i < descriptor.colorAttachmentCount; ++i) {
    CHECK_LT(i, size_t{8});
    const WGPURenderPassColorAttachment& attachment = descriptor.colorAttachments[i];
    if (!attachment.view) continue;
    const GpuTextureView* view = reinterpret_cast<const GpuTextureView*>(attachment.view);
    // The format is recorded for each attachment that is present, drawn or not, because the
    // pipeline's targets must match those of the pass. Empty slots keep format 0. The sample count
    // is simply overwritten by each view in turn, which relies on the attachments of a pass
    // sharing one count.
    key.formats[i] = view->format_code();
    key.sample_count = view->texture()->sample_count();
    if (AttachmentNeedsClearWithDraw(device, attachment)) key.mask |= 1u << i;
  }
  if (descriptor.depthStencilAttachment && descriptor.depthStencilAttachment->view) {
    const GpuTextureView* view = reinterpret_cast<const GpuTextureView*>(descriptor.depthStencilAttachment->view);
    key.depth_stencil_format = view->format_code();
    key.sample_count = view->texture()->sample_count();
  }
  return key;
}

// Writes one output and one uniform member per bit in the mask. With mask 0b101 the uniform struct
// holds value_0 and value_2 with no gap, so value_2 sits at byte 16, while the output locations
// stay 0 and 2. The mask must not be zero: WGSL does not accept a struct without members.
std::string ClearWithDrawWgsl(const GpuDevice& device, const ClearWithDrawKey& key) {
  std::string outputs, uniforms, assignments;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!((key.mask >> i) & 1)) continue;
    const char* type = ElementType(device.GetFormat(key.formats[i]).aspectInfo[0].componentType);
    outputs += absl::StrFormat("  @location(%u) output_%u : vec4<%s>,\n", i, i, type);
    uniforms += absl::StrFormat("  value_%u : vec4<%s>,\n", i, type);
    assignments += absl::StrFormat("  outputs.output_%u = clear_values.value_%u;\n", i, i);
  }
  return "struct Outputs {\n" + outputs + "};\nstruct ClearValues {\n" + uniforms +
         "};\n@group(0) @binding(0) var<uniform> clear_values : ClearValues;\n" + kFullScreenVertex +
         "@fragment fn fs_main() -> Outputs {\n  var outputs : Outputs;\n" + assignments + "  return outputs;\n}\n";
}

// Produces the bytes of the shader's ClearValues struct: 16 per bit in the mask, in ascending slot
// order, exactly as ClearWithDrawWgsl declares its members. Changing the order or skipping rule in
// one of the two would give attachments each other's colours.
std::vector<uint8_t> ClearWithDrawUniforms(const GpuDevice& device, const WGPURenderPassDescriptor& descriptor,
                                           const ClearWithDrawKey& key) {
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!((key.mask >> i) & 1)) continue;
    const GpuFormatRecord& format = device.GetFormat(key.formats[i]);
    const WGPUColor value = AdjustClearValue(format, descriptor.colorAttachments[i].clearValue);
    const double components[4] = {value.r, value.g, value.b, value.a};
    uint8_t bytes[16] = {};
    for (int c = 0; c < 4; ++c) {
      // Each component is stored in the representation of the shader's type, 4 bytes wide whatever
      // the format's own width, because the uniform is a vec4 of f32, i32 or u32. Integers are
      // truncated toward zero, so 2.7 is stored as 2; the clamp before this keeps the casts
      // defined.
      switch (format.aspectInfo[0].componentType) {
        case GpuComponentType::Float: {
          const float f = static_cast<float>(components[c]);
          std::memcpy(bytes + 4 * c, &f, 4);
          break;
        }
        case GpuComponentType::Sint: {
          const int32_t v = static_cast<int32_t>(std::trunc(components[c]));
          std::memcpy(bytes + 4 * c, &v, 4);
          break;
        }
        case GpuComponentType::Uint: {
          const uint32_t v = static_cast<uint32_t>(std::trunc(components[c]));
          std::memcpy(bytes + 4 * c, &v, 4);
          break;
        }
      }
    }
    data.insert(data.end(), bytes, bytes + 16);
  }
  return data;
}

// Records the clear into a pass that has already begun and was opened with the same descriptor.
// Pipelines are cached by key, while the buffer with the values and its bind group are made anew
// on each call.
GpuErrorPtr ApplyClearWithDraw(GpuDevice* device, GpuRenderPassEncoder& pass, const WGPURenderPassDescriptor& descriptor) {
  const ClearWithDrawKey key = MakeClearWithDrawKey(*device, descriptor);
  GpuInternalObjects& objects = GetInternalObjects(*device);
  // operator[] puts an empty entry in the map when the key is new. An empty entry counts as a
  // miss, so a failed attempt is tried again on the next call.
  GpuRef<GpuRenderPipeline>& pipeline = objects.clear_with_draw[key];
  if (!pipeline) {
    const std::string code = ClearWithDrawWgsl(*device, key);
    GpuRef<GpuShaderModule> module;
    if (GpuErrorPtr error = CreateInternalWgslModule(device, code.c_str(), module))
      return Pass(Pass(std::move(error), kCheckClearModule), kCheckClearGetPipeline);
    std::vector<WGPUColorTargetState> targets;
    // The target list runs up to the highest slot in use and keeps the holes, so that list index
    // and shader location agree. With formats in slots 0 and 2, `last` is 3 and slot 1 becomes a
    // target with format 0. Targets outside the mask are listed with no write mask, since the
    // shader has no output for them and their contents must stay.
    uint32_t last = 0;
    for (uint32_t i = 0; i < 8; ++i)
      if (key.formats[i]) last = i + 1;
    for (uint32_t i = 0; i < last; ++i) {
      WGPUColorTargetState target{};
      target.format = static_cast<WGPUTextureFormat>(key.formats[i]);
      target.writeMask = ((key.mask >> i) & 1) ? WGPUColorWriteMask_All : WGPUColorWriteMask_None;
      targets.push_back(target);
    }
    WGPUFragmentState fragment{};
    fragment.module = ApiModule(module.get());
    fragment.entryPoint = "fs_main";
    fragment.targetCount = targets.size();
    fragment.targets = targets.data();
    WGPUDepthStencilState depth{};
    WGPURenderPipelineDescriptor descriptor_out{};
    descriptor_out.label = "clear with draw";
    descriptor_out.vertex.module = ApiModule(module.get());
    descriptor_out.vertex.entryPoint = "vs_main";
    descriptor_out.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    // The pipeline has to name the pass's depth-stencil format to be usable in it. Depth writing
    // stays off through the zero initialisation and the compare function lets every fragment
    // through, so the draw neither changes depth nor is hidden by it.
    if (key.depth_stencil_format) {
      depth.format = static_cast<WGPUTextureFormat>(key.depth_stencil_format);
      depth.depthCompare = WGPUCompareFunction_Always;
      depth.stencilReadMask = depth.stencilWriteMask = 0xFFFFFFFF;
      descriptor_out.depthStencil = &depth;
    }
    descriptor_out.multisample.count = key.sample_count;
    descriptor_out.multisample.mask = 0xFFFFFFFF;
    descriptor_out.fragment = &fragment;
    GpuRef<GpuRenderPipeline> created;
    if (GpuErrorPtr error = DeviceCreateRenderPipeline(device, descriptor_out, created)) {
      // Takes out the empty entry made by the lookup above. This ends the life of the object
      // `pipeline` refers to, so the reference must not be used past this point.
      objects.clear_with_draw.erase(key);
      return Pass(Pass(std::move(error), kCheckClearPipeline), kCheckClearGetPipeline);
    }
    objects.clear_with_draw[key] = created;
  }
  GpuRenderPipeline* render_pipeline = objects.clear_with_draw[key].get();
  // No layout was given to the pipeline, so it is derived from the shader, and group 0 exists
  // because the fragment stage reads the uniform. The bind group must be made from this very
  // layout.
  GpuBindGroupLayout* layout =
      render_pipeline->layout()->groups().empty() ? nullptr : render_pipeline->layout()->groups()[0].get();
  if (!layout)
    return GPU_ERROR(GpuErrorKind::Internal, "The clear pipeline has no bind group layout 0.", kCheckClearLayout);
  const std::vector<uint8_t> data = ClearWithDrawUniforms(*device, descriptor, key);
  WGPUBufferDescriptor buffer_descriptor{};
  buffer_descriptor.label = "clear values";
  buffer_descriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  buffer_descriptor.size = data.size();
  buffer_descriptor.mappedAtCreation = 1;
  GpuRef<GpuBuffer> buffer;
  if (GpuErrorPtr error = DeviceCreateBuffer(device, buffer_descriptor, buffer)) return Pass(std::move(error), kCheckClearBuffer);
  std::memcpy(buffer->GetMappedPointer(), data.data(), data.size());
  GpuRef<GpuBindGroup> group;
  if (GpuErrorPtr error = CreateBindGroupFromEntries(device, group, layout, {{0, buffer.get(), 0, data.size()}}, false))
    return Pass(std::move(error), kCheckClearBindGroup);
  pass.SetBindGroup(0, group.get());
  pass.SetPipeline(render_pipeline);
  // Six vertices match the two triangles of kFullScreenVertex. The state is reset only after the
  // draw, which needs the pipeline and bind group set just before it.
  RecordDraw(pass, 6, 1, 0, 0);
  pass.ResetCommandState();
  return nullptr;
}

// ---- Loading resolve targets into implicit multisampled attachments

bool DescriptorNeedsResolveLoad(const WGPURenderPassDescriptor& descriptor) {
  return descriptor.colorAttachmentCount > 0 && descriptor.colorAttachments[0].view &&
         descriptor.colorAttachments[0].loadOp == WGPULoadOp_Load;
}

// The sample count comes from the caller because the views here are the single-sampled textures
// the shader reads, while the pipeline must match the multisampled attachments it draws to.
// Formats are recorded for attachments that are not loaded as well, since the pipeline has to list
// them.
ResolveLoadKey MakeResolveLoadKey(const WGPURenderPassDescriptor& descriptor, uint32_t sample_count) {
  ResolveLoadKey key;
  key.sample_count = sample_count;
  for (size_t i = 0; i < descriptor.colorAttachmentCount; ++i) {
    CHECK_LT(i, size_t{8});
    const WGPURenderPassColorAttachment& attachment = descriptor.colorAttachments[i];
    if (!attachment.view) continue;
    key.formats[i] = reinterpret_cast<const GpuTextureView*>(attachment.view)->format_code();
    if (attachment.loadOp == WGPULoadOp_Load) key.mask |= 1u << i;
  }
  if (descriptor.depthStencilAttachment && descriptor.depthStencilAttachment->view)
    key.depth_stencil_format =
        reinterpret_cast<const GpuTextureView*>(descriptor.depthStencilAttachment->view)->format_code();
  return key;
}

// The source for slot i is at binding i, so binding numbers can have gaps: mask 0b101 declares
// bindings 0 and 2. The vertices form one triangle reaching to 3, whose visible part is the whole
// clip square. A fragment's position is the pixel centre, so (5.5, 2.5) truncates to texel (5, 2)
// and each pixel reads the texel at its own place.
std::string ResolveLoadWgsl(const GpuDevice& device, const ResolveLoadKey& key) {
  std::string textures, outputs, assignments;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!((key.mask >> i) & 1)) continue;
    const char* type = ElementType(device.GetFormat(key.formats[i]).aspectInfo[0].componentType);
    textures += absl::StrFormat("@group(0) @binding(%u) var source_%u : texture_2d<%s>;\n", i, i, type);
    outputs += absl::StrFormat("  @location(%u) output_%u : vec4<%s>,\n", i, i, type);
    assignments += absl::StrFormat("  outputs.output_%u = textureLoad(source_%u, texel, 0);\n", i, i);
  }
  // Without per-sample shading every covered sample of a texel takes the fragment's value.
  return textures + "struct Outputs {\n" + outputs + "};\n" +
         "@vertex fn vs_main(@builtin(vertex_index) index : u32) -> @builtin(position) vec4<f32> {\n"
         "  var positions = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));\n"
         "  return vec4<f32>(positions[index], 0.0, 1.0);\n"
         "}\n"
         "@fragment fn fs_main(@builtin(position) position : vec4<f32>) -> Outputs {\n"
         "  let texel = vec2<i32>(position.xy);\n"
         "  var outputs : Outputs;\n" +
         assignments + "  return outputs;\n}\n";
}

namespace {

// Hands out a borrowed pointer; the cache holds the reference. An entry is added only after the
// last step has succeeded, so a failure leaves nothing behind in the map and the next call starts
// again.
GpuErrorPtr GetResolveLoadPipeline(GpuDevice* device, const ResolveLoadKey& key, GpuRenderPipeline*& out) {
  GpuInternalObjects& objects = GetInternalObjects(*device);
  if (auto it = objects.resolve_load.find(key); it != objects.resolve_load.end()) {
    out = it->second.get();
    return nullptr;
  }
  const std::string code = ResolveLoadWgsl(*device, key);
  GpuRef<GpuShaderModule> module;
  if (GpuErrorPtr error = CreateInternalWgslModule(device, code.c_str(), module))
    return Pass(std::move(error), kCheckResolveLoadModule);
  // An explicit layout: unfilterable float textures are loaded too.
  std::vector<WGPUBindGroupLayoutEntry> entries;
  // The entries must mirror the declarations in ResolveLoadWgsl: the same slots, the slot number
  // as binding, and a sample type that agrees with the WGSL element type.
  for (uint32_t i = 0; i < 8; ++i) {
    if (!((key.mask >> i) & 1)) continue;
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = i;
    entry.visibility = WGPUShaderStage_Fragment;
    switch (device->GetFormat(key.formats[i]).aspectInfo[0].componentType) {
      case GpuComponentType::Sint: entry.texture.sampleType = WGPUTextureSampleType_Sint; break;
      case GpuComponentType::Uint: entry.texture.sampleType = WGPUTextureSampleType_Uint; break;
      default: entry.texture.sampleType = WGPUTextureSampleType_UnfilterableFloat; break;
    }
    entry.texture.viewDimension = WGPUTextureViewDimension_2D;
    entries.push_back(entry);
  }
  GpuRef<GpuBindGroupLayout> group_layout;
  if (GpuErrorPtr error = MakeInternalBindGroupLayout(device, entries, false, group_layout))
    return Pass(std::move(error), kCheckResolveLoadLayout);
  // The descriptor points at this local, so it has to outlive the CreatePipelineLayout call.
  WGPUBindGroupLayout api_layout = ToApi(group_layout.get());
  WGPUPipelineLayoutDescriptor layout_descriptor{};
  layout_descriptor.bindGroupLayoutCount = 1;
  layout_descriptor.bindGroupLayouts = &api_layout;
  GpuRef<GpuPipelineLayout> layout;
  if (GpuErrorPtr error = CreatePipelineLayout(device, layout_descriptor, layout))
    return Pass(std::move(error), kCheckResolveLoadLayout);

  std::vector<WGPUColorTargetState> targets;
  // As in the clear pipeline, slots without a view stay in the list as holes so that index and
  // location match, and attachments that are not loaded get no write mask and keep what their own
  // load op gave them.
  uint32_t last = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (key.formats[i]) last = i + 1;
  for (uint32_t i = 0; i < last; ++i) {
    WGPUColorTargetState target{};
    target.format = static_cast<WGPUTextureFormat>(key.formats[i]);
    target.writeMask = ((key.mask >> i) & 1) ? WGPUColorWriteMask_All : WGPUColorWriteMask_None;
    targets.push_back(target);
  }
  WGPUFragmentState fragment{};
  fragment.module = ApiModule(module.get());
  fragment.entryPoint = "fs_main";
  fragment.targetCount = targets.size();
  fragment.targets = targets.data();
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.label = "load resolve targets";
  descriptor.layout = ToApi(layout.get());
  descriptor.vertex.module = ApiModule(module.get());
  descriptor.vertex.entryPoint = "vs_main";
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  // The depth-stencil attachment, if any, is left as its own load op made it.
  WGPUDepthStencilState depth{};
  if (key.depth_stencil_format) {
    const WGPUStencilFaceState keep{WGPUCompareFunction_Always, WGPUStencilOperation_Keep, WGPUStencilOperation_Keep,
                                    WGPUStencilOperation_Keep};
    depth.format = static_cast<WGPUTextureFormat>(key.depth_stencil_format);
    depth.depthWriteEnabled = 0;
    depth.depthCompare = WGPUCompareFunction_Always;
    depth.stencilFront = depth.stencilBack = keep;
    depth.stencilReadMask = 0xFFFFFFFF;
    depth.stencilWriteMask = 0;
    descriptor.depthStencil = &depth;
  }
  descriptor.multisample.count = key.sample_count;
  descriptor.multisample.mask = 0xFFFFFFFF;
  descriptor.fragment = &fragment;
  GpuRef<GpuRenderPipeline> created;
  if (GpuErrorPtr error = DeviceCreateRenderPipeline(device, descriptor, created))
    return Pass(std::move(error), kCheckResolveLoadPipeline);
  // The pointer is taken before the move, which leaves `created` without the pipeline.
  out = created.get();
  objects.resolve_load[key] = std::move(created);
  return nullptr;
}

}  // namespace

// Must be called at the start of the pass, before the draws that expect the old contents, because
// it overwrites the loaded attachments completely. With nothing to load it records nothing and
// succeeds.
GpuErrorPtr LoadResolveTargetsIntoImplicitAttachments(GpuDevice* device, GpuRenderPassEncoder& pass,
                                                      const WGPURenderPassDescriptor& descriptor,
                                                      uint32_t sample_count) {
  const ResolveLoadKey key = MakeResolveLoadKey(descriptor, sample_count);
  if (!key.mask) return nullptr;
  GpuRenderPipeline* pipeline = nullptr;
  // The error is returned as it is, since GetResolveLoadPipeline has already tagged the step that
  // failed.
  if (GpuErrorPtr error = GetResolveLoadPipeline(device, key, pipeline)) return error;
  GpuBindGroupLayout* layout = pipeline->layout()->groups()[0].get();
  std::vector<BindGroupEntryInit> entries;
  // The same mask test as in the layout and the shader, so the group has exactly the bindings the
  // layout asks for. An extra or a missing entry would make bind group creation fail.
  for (uint32_t i = 0; i < 8; ++i) {
    if (!((key.mask >> i) & 1)) continue;
    BindGroupEntryInit entry;
    entry.binding = i;
    entry.texture_view = reinterpret_cast<GpuTextureView*>(descriptor.colorAttachments[i].view);
    entries.push_back(entry);
  }
  GpuRef<GpuBindGroup> group;
  if (GpuErrorPtr error = CreateBindGroupFromEntries(device, group, layout, entries, false))
    return Pass(std::move(error), kCheckResolveLoadBindGroup);
  // The bound views are also colour attachments in this pass's descriptor, and they go through a
  // call of their own instead of the SetBindGroup used elsewhere here.
  pass.SetResolveSourceBindGroup(0, group.get());
  pass.SetPipeline(pipeline);
  // Three vertices for the single large triangle in ResolveLoadWgsl.
  RecordDraw(pass, 3, 1, 0, 0);
  pass.ResetCommandState();
  return nullptr;
}

// ---- Stencil by draws

const char kStencilWriteWgsl[] = R"(
@group(0) @binding(0) var source_texels : texture_2d<u32>;
struct VertexOutput {
  @builtin(position) position : vec4<f32>,
  @location(0) @interpolate(flat) bit : u32,
};
@vertex fn vs_main(@builtin(vertex_index) index : u32, @builtin(instance_index) instance : u32) -> VertexOutput {
  var positions = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  var output : VertexOutput;
  output.position = vec4<f32>(positions[index], 0.0, 1.0);
  output.bit = instance;
  return output;
}
@fragment fn clear_main() {}
@fragment fn bit_main(input : VertexOutput) {
  let texel = textureLoad(source_texels, vec2<i32>(input.position.xy), 0).r;
  if ((texel & input.bit) == 0u) {
    discard;
  }
}
)";

namespace {

// Element 0 clears the stencil and elements 1 to 8 each write one bit. `out` points into the
// cache; an unordered_map keeps its elements in place when it grows, so the pointer stays valid
// until the entry is erased or the store is destroyed.
GpuErrorPtr GetStencilPipelines(GpuDevice* device, uint32_t format, std::array<GpuRef<GpuRenderPipeline>, 9>*& out) {
  GpuInternalObjects& objects = GetInternalObjects(*device);
  auto it = objects.stencil_write.find(format);
  if (it != objects.stencil_write.end()) {
    out = &it->second;
    return nullptr;
  }
  // One module serves all formats and stays cached even if a later step fails. The pipelines are
  // first collected in a local array, so a failure halfway does not put an incomplete set into the
  // cache.
  if (!objects.stencil_write_module) {
    if (GpuErrorPtr error = CreateInternalWgslModule(device, kStencilWriteWgsl, objects.stencil_write_module))
      return Pass(std::move(error), kCheckStencilPipelines);
  }
  // One explicit layout, so that one bind group serves all nine pipelines.
  std::vector<WGPUBindGroupLayoutEntry> entries(1);
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Fragment;
  entries[0].texture.sampleType = WGPUTextureSampleType_Uint;
  entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  GpuRef<GpuBindGroupLayout> group_layout;
  if (GpuErrorPtr error = MakeInternalBindGroupLayout(device, entries, false, group_layout))
    return Pass(std::move(error), kCheckStencilPipelines);
  WGPUBindGroupLayout api_layout = ToApi(group_layout.get());
  WGPUPipelineLayoutDescriptor layout_descriptor{};
  layout_descriptor.bindGroupLayoutCount = 1;
  layout_descriptor.bindGroupLayouts = &api_layout;
  GpuRef<GpuPipelineLayout> layout;
  if (GpuErrorPtr error = CreatePipelineLayout(device, layout_descriptor, layout))
    return Pass(std::move(error), kCheckStencilPipelines);
  std::array<GpuRef<GpuRenderPipeline>, 9> pipelines;
  for (uint32_t k = 0; k < 9; ++k) {
    // With the stencil test and depth test always passing, Replace writes the reference value
    // wherever a fragment is not discarded. Which bits change is then decided by the write mask
    // and the reference alone.
    WGPUStencilFaceState face{WGPUCompareFunction_Always, WGPUStencilOperation_Keep, WGPUStencilOperation_Keep,
                              WGPUStencilOperation_Replace};
    WGPUDepthStencilState depth{};
    depth.format = static_cast<WGPUTextureFormat>(format);
    depth.depthWriteEnabled = 0;
    depth.depthCompare = WGPUCompareFunction_Always;
    depth.stencilFront = depth.stencilBack = face;
    depth.stencilReadMask = 0xFFFFFFFF;
    // Pipeline 0 may write all bits and pipeline k just bit k - 1, so k = 3 has mask 0b100.
    // WriteStencilByDraws depends on this numbering when it picks pipeline k + 1 for bit k.
    depth.stencilWriteMask = k == 0 ? 0xFFFFFFFF : 1u << (k - 1);
    WGPUFragmentState fragment{};
    fragment.module = ApiModule(objects.stencil_write_module.get());
    fragment.entryPoint = k == 0 ? "clear_main" : "bit_main";
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = "stencil write";
    descriptor.layout = ToApi(layout.get());
    descriptor.vertex.module = ApiModule(objects.stencil_write_module.get());
    descriptor.vertex.entryPoint = "vs_main";
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.depthStencil = &depth;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
    if (GpuErrorPtr error = DeviceCreateRenderPipeline(device, descriptor, pipelines[k]))
      return Pass(std::move(error), kCheckStencilPipelines);
  }
  out = &(objects.stencil_write[format] = std::move(pipelines));
  return nullptr;
}

// Opens a pass with a single depth-stencil attachment that keeps existing contents, so that
// writing one aspect leaves the other intact. The caller must end the pass. If it cannot begin,
// `out` still holds the error pass and must not be recorded into.
GpuErrorPtr DepthStencilPass(GpuCommandEncoder& encoder, GpuTextureView* view, GpuRef<GpuRenderPassEncoder>& out) {
  WGPURenderPassDepthStencilAttachment attachment{};
  attachment.view = ApiView(view);
  // Load and store ops are set only for the aspects the format has; WebGPU rejects ops for an
  // aspect that is absent. Load and store are both needed, since the draws may touch only part of
  // the attachment.
  const uint8_t aspects = view->texture()->format().aspects;
  if (aspects & kGpuAspectDepth) {
    attachment.depthLoadOp = WGPULoadOp_Load;
    attachment.depthStoreOp = WGPUStoreOp_Store;
  }
  if (aspects & kGpuAspectStencil) {
    attachment.stencilLoadOp = WGPULoadOp_Load;
    attachment.stencilStoreOp = WGPUStoreOp_Store;
  }
  WGPURenderPassDescriptor descriptor{};
  descriptor.label = "internal depth-stencil pass";
  descriptor.depthStencilAttachment = &attachment;
  out = BeginRenderPass(encoder, descriptor);
  if (out->is_error()) {
    // The encoder may already hold the underlying error. Its text is appended as detail, because
    // the message made here does not say what went wrong.
    GpuErrorPtr error =
        GPU_ERROR(GpuErrorKind::Internal, "The internal depth-stencil pass could not begin.", kCheckStencilPass);
    if (const GpuErrorRecord* cause = encoder.encoding_state().error())
      AppendGpuErrorDetail(*error, FormatGpuErrorMessage(*cause));
    return error;
  }
  return nullptr;
}

// Selects exactly one mip level and one layer as a 2D view, which is what an attachment or a
// texture_depth_2d binding takes.
GpuTextureViewInfo LayerView(const GpuTexture& texture, uint32_t mip, uint32_t layer, uint8_t aspects) {
  GpuTextureViewInfo info;
  info.dimension = WGPUTextureViewDimension_2D;
  info.aspects = aspects;
  info.base_mip_level = mip;
  info.mip_level_count = 1;
  info.base_array_layer = layer;
  info.array_layer_count = 1;
  // A depth-only view of a combined depth-stencil format takes the depth aspect's own format in
  // place of the combined one. In the other cases the format stays at its default in the view
  // info.
  if (aspects == kGpuAspectDepth && (texture.format().aspects & kGpuAspectStencil))
    info.format = static_cast<WGPUTextureFormat>(texture.format().aspectInfo[0].format);
  return info;
}

}  // namespace

// Builds stencil values out of draws, for each layer: upload the bytes into an R8Uint texture, set
// the region to 0, then switch on one bit per draw. `data` holds one byte per texel with rows and
// layers packed without gaps. Layers already recorded stay in the encoder if a later one fails.
GpuErrorPtr WriteStencilByDraws(GpuDevice* device, GpuCommandEncoder& encoder, const uint8_t* data, size_t size,
                                const InternalTextureCopy& destination, const WGPUExtent3D& copy_size) {
  std::array<GpuRef<GpuRenderPipeline>, 9>* pipelines = nullptr;
  if (GpuErrorPtr error = GetStencilPipelines(device, destination.texture->format_code(), pipelines))
    return Pass(std::move(error), kCheckStencilPipelines);
  // All nine pipelines were made with the same layout, so the group built from this one can stay
  // bound while the pipelines change.
  GpuBindGroupLayout* layout = (*pipelines)[1]->layout()->groups()[0].get();
  // Widened before multiplying, since width times height of two 32-bit values could overflow. For
  // a 5 by 3 copy a layer is 15 bytes, and layer 1 starts at byte 15 of `data`.
  const uint64_t layer_bytes = uint64_t{copy_size.width} * copy_size.height;
  for (uint32_t layer = 0; layer < copy_size.depthOrArrayLayers; ++layer) {
    WGPUTextureDescriptor texel_descriptor{};
    texel_descriptor.label = "stencil source texels";
    texel_descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    texel_descriptor.dimension = WGPUTextureDimension_2D;
    texel_descriptor.size = {copy_size.width, copy_size.height, 1};
    texel_descriptor.format = WGPUTextureFormat_R8Uint;
    texel_descriptor.mipLevelCount = 1;
    texel_descriptor.sampleCount = 1;
    auto texels = GpuRef<GpuTexture>::Adopt(new GpuTexture(device, texel_descriptor));
    WGPUBufferDescriptor staging{};
    staging.label = "stencil source bytes";
    staging.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    // Rounded up to a multiple of 4, which WebGPU demands of a buffer mapped at creation: 15 bytes
    // need a 16-byte buffer. The extra byte is not part of a texel.
    staging.size = (layer_bytes + 3) & ~uint64_t{3};
    staging.mappedAtCreation = 1;
    GpuRef<GpuBuffer> bytes;
    if (GpuErrorPtr error = DeviceCreateBuffer(device, staging, bytes)) return Pass(std::move(error), kCheckStencilSource);
    if (layer_bytes * (layer + 1) <= size) std::memcpy(bytes->GetMappedPointer(), data + layer_bytes * layer, layer_bytes);
    // The copy is written straight into the encoder's command list, with the plain width as row
    // pitch, and only if the encoder may still record. It has to come before the pass below
    // begins, because copies cannot be recorded inside a render pass.
    if (encoder.encoding_state().MayRecord(&encoder))
      AllocateCommand<GpuCommand::CopyBufferToTexture>(
          encoder.encoding_state().allocator(), BufferCopyRecord{bytes, 0, copy_size.width, copy_size.height},
          TextureCopyRecord{texels, 0, {0, 0, 0}, kGpuAspectColor}, WGPUExtent3D{copy_size.width, copy_size.height, 1});
    GpuRef<GpuTextureView> source_view;
    NewTextureView(texels.get(), GpuTextureViewInfo{}, source_view);
    GpuRef<GpuBindGroup> group;
    if (GpuErrorPtr error = CreateBindGroupFromEntries(device, group, layout, {{0, nullptr, 0, WGPU_WHOLE_SIZE, nullptr, source_view.get()}}, false))
      return Pass(std::move(error), kCheckStencilBindGroup);
    // The target view covers all aspects of the texture, as a depth-stencil attachment must, and
    // its format is then the one the pipelines were made for. DepthStencilPass loads and stores
    // depth, so it survives.
    GpuRef<GpuTextureView> target;
    NewTextureView(destination.texture,
                   LayerView(*destination.texture, destination.mip_level, destination.origin.z + layer,
                             destination.texture->format().aspects),
                   target);
    GpuRef<GpuRenderPassEncoder> pass;
    if (GpuErrorPtr error = DepthStencilPass(encoder, target.get(), pass)) return Pass(std::move(error), kCheckStencilPass);
    pass->SetBindGroup(0, group.get());
    // The triangle covers the whole level, so the scissor is what confines both the clearing draw
    // and the bit draws to the copied rectangle. Stencil values outside it are kept.
    pass->SetScissorRect(destination.origin.x, destination.origin.y, copy_size.width, copy_size.height);
    // Clearing must come first: the bit draws discard fragments whose bit is 0 and so can only
    // switch bits on. Without it, ones from the old contents would survive.
    pass->SetStencilReference(0);
    pass->SetPipeline((*pipelines)[0].get());
    RecordDraw(*pass, 3, 1, 0, 0);
    // Reference 255 has every bit set, so the write mask of each pipeline puts a 1 into its own
    // bit. A source value of 5 passes the draws for bits 0 and 2 and is discarded in the other
    // six, giving 1 + 4 = 5.
    pass->SetStencilReference(255);
    for (uint32_t k = 0; k < 8; ++k) {
      pass->SetPipeline((*pipelines)[k + 1].get());
      // The bit to test travels as the first instance: WGSL's instance index includes it, so the
      // one instance drawn sees 1, 2, 4 up to 128. This saves a uniform buffer per bit.
      RecordDraw(*pass, 3, 1, 0, 1u << k);
    }
    EndRenderPass(*pass);
  }
  return nullptr;
}

// ---- Depth by draws

const char kDepthCopyWgsl[] = R"(
@group(0) @binding(0) var source_depth : texture_depth_2d;
@vertex fn vs_main(@builtin(vertex_index) index : u32) -> @builtin(position) vec4<f32> {
  var positions = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(positions[index], 0.0, 1.0);
}
@fragment fn fs_main(@builtin(position) position : vec4<f32>) -> @builtin(frag_depth) f32 {
  return textureLoad(source_depth, vec2<i32>(position.xy), 0);
}
)";

// Copies one layer per render pass by writing the source value as fragment depth. Of the origins
// only z is read, as the first layer. Each draw covers the whole target level and reads the source
// texel at the same position, so both levels need to be of equal size.
GpuErrorPtr CopyDepthByDraws(GpuDevice* device, GpuCommandEncoder& encoder, const InternalTextureCopy& source,
                             const InternalTextureCopy& destination, const WGPUExtent3D& copy_size) {
  GpuInternalObjects& objects = GetInternalObjects(*device);
  const uint32_t format = destination.texture->format_code();
  GpuRef<GpuRenderPipeline>& pipeline = objects.depth_copy[format];
  if (!pipeline) {
    if (!objects.depth_copy_module) {
      if (GpuErrorPtr error = CreateInternalWgslModule(device, kDepthCopyWgsl, objects.depth_copy_module)) {
        // The lookup above has already inserted an empty entry, which is removed on both failure
        // paths. `pipeline` refers to that entry and is not valid after this.
        objects.depth_copy.erase(format);
        return Pass(std::move(error), kCheckDepthCopyModule);
      }
    }
    WGPUDepthStencilState depth{};
    depth.format = static_cast<WGPUTextureFormat>(format);
    // Depth writing must be on for frag_depth to reach the attachment, and the compare function
    // must let all fragments pass, or the old depth would decide which texels are copied.
    depth.depthWriteEnabled = 1;
    depth.depthCompare = WGPUCompareFunction_Always;
    depth.stencilReadMask = depth.stencilWriteMask = 0xFFFFFFFF;
    WGPUFragmentState fragment{};
    fragment.module = ApiModule(objects.depth_copy_module.get());
    fragment.entryPoint = "fs_main";
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = "depth copy";
    descriptor.vertex.module = ApiModule(objects.depth_copy_module.get());
    descriptor.vertex.entryPoint = "vs_main";
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.depthStencil = &depth;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
    GpuRef<GpuRenderPipeline> created;
    if (GpuErrorPtr error = DeviceCreateRenderPipeline(device, descriptor, created)) {
      objects.depth_copy.erase(format);
      return Pass(std::move(error), kCheckDepthCopyPipeline);
    }
    objects.depth_copy[format] = created;
  }
  GpuRenderPipeline* render_pipeline = objects.depth_copy[format].get();
  // The layout is derived from the shader here, so its group 0 comes from the source_depth
  // declaration. The check keeps the indexing on the next line within bounds.
  if (render_pipeline->layout()->groups().empty())
    return GPU_ERROR(GpuErrorKind::Internal, "The depth copy pipeline has no bind group layout 0.", kCheckDepthCopyLayout);
  GpuBindGroupLayout* layout = render_pipeline->layout()->groups()[0].get();
  for (uint32_t i = 0; i < copy_size.depthOrArrayLayers; ++i) {
    // The source view is limited to the depth aspect because a texture binding can read just one
    // aspect, while the target view below has to carry all aspects to serve as an attachment.
    GpuRef<GpuTextureView> source_view;
    if (GpuErrorPtr error = NewTextureView(source.texture,
                                           LayerView(*source.texture, source.mip_level, source.origin.z + i,
                                                     kGpuAspectDepth),
                                           source_view))
      return Pass(std::move(error), kCheckDepthCopySourceView);
    GpuRef<GpuBindGroup> group;
    if (GpuErrorPtr error = CreateBindGroupFromEntries(
            device, group, layout, {{0, nullptr, 0, WGPU_WHOLE_SIZE, nullptr, source_view.get()}}, false))
      return Pass(std::move(error), kCheckDepthCopyBindGroup);
    GpuRef<GpuTextureView> target;
    NewTextureView(destination.texture,
                   LayerView(*destination.texture, destination.mip_level, destination.origin.z + i,
                             destination.texture->format().aspects),
                   target);
    GpuRef<GpuRenderPassEncoder> pass;
    if (GpuErrorPtr error = DepthStencilPass(encoder, target.get(), pass)) return Pass(std::move(error), kCheckDepthCopyBindGroup);
    pass->SetBindGroup(0, group.get());
    pass->SetPipeline(render_pipeline);
    RecordDraw(*pass, 3, 1, 0, 0);
    EndRenderPass(*pass);
  }
  return nullptr;
}

// ---- Texture to buffer by compute

WGPUTextureViewDimension TextureToBufferViewDimension(const GpuTexture& texture) {
  switch (texture.dimension()) {
    case WGPUTextureDimension_3D: return WGPUTextureViewDimension_3D;
    case WGPUTextureDimension_2D:
      return texture.array_layer_count() >= 2 ? WGPUTextureViewDimension_2DArray : WGPUTextureViewDimension_2D;
    default: return WGPUTextureViewDimension_1D;
  }
}

namespace {

// Bytes of one texel of the copied aspect.
uint32_t TexelBytes(const GpuFormatRecord& format, uint8_t aspect) {
  return format.GetAspectInfo(aspect).blockByteSize;
}

// The returned text lives in a per-thread string that the next call on the same thread overwrites,
// so it must be used or copied at once. For depth textures the element type is ignored, since
// WGSL's depth types have none.
const char* TextureType(WGPUTextureViewDimension dimension, const char* element, bool depth) {
  static thread_local std::string text;
  const char* suffix = "2d";
  switch (dimension) {
    case WGPUTextureViewDimension_1D: suffix = "1d"; break;
    case WGPUTextureViewDimension_2DArray: suffix = "2d_array"; break;
    case WGPUTextureViewDimension_3D: suffix = "3d"; break;
    default: break;
  }
  text = depth ? absl::StrFormat("texture_depth_%s", suffix) : absl::StrFormat("texture_%s<%s>", suffix, element);
  return text.c_str();
}

// How a texel's location reads in each dimension.
std::string LoadExpression(WGPUTextureViewDimension dimension, bool depth, const std::string& x) {
  switch (dimension) {
    case WGPUTextureViewDimension_1D: return "textureLoad(source_texture, i32(" + x + "), 0)";
    case WGPUTextureViewDimension_2DArray:
      return std::string("textureLoad(source_texture, vec2<i32>(i32(") + x +
             "), i32(coord.y)), i32(coord.z), 0)";
    case WGPUTextureViewDimension_3D:
      return "textureLoad(source_texture, vec3<i32>(i32(" + x + "), i32(coord.y), i32(coord.z)), 0)";
    default: return (depth ? "" : "") + std::string("textureLoad(source_texture, vec2<i32>(i32(") + x + "), i32(coord.y)), 0)";
  }
}

// The layout of CopyParams is matched by hand in CopyTextureToBufferByCompute. A vec3 takes 12
// bytes but is aligned to 16, so each u32 after one fills its fourth word: size starts at byte 16,
// rows_per_image at 32 and first_word at 36, and the struct is rounded up to 48 bytes.
constexpr char kToBufferCommon[] = R"(
struct CopyParams {
  origin : vec3<u32>,
  texels_per_row : u32,
  size : vec3<u32>,
  words_per_row : u32,
  rows_per_image : u32,
  first_word : u32,
};
@group(0) @binding(1) var<storage, read_write> destination_words : array<u32>;
@group(0) @binding(2) var<uniform> params : CopyParams;
)";

}  // namespace

// Generates a shader in which one invocation assembles one 32-bit word of the buffer, since a
// storage buffer of u32 cannot be written in smaller units. Several narrow texels that share a
// word are therefore gathered by the same invocation, and no two of them race for it.
GpuErrorPtr TextureToBufferWgsl(const GpuFormatRecord& format, uint8_t aspect, WGPUTextureViewDimension dimension,
                                std::string& out) {
  const uint32_t texel = TexelBytes(format, aspect);
  const GpuAspectInfo& info = format.GetAspectInfo(aspect);
  const bool depth = aspect == kGpuAspectDepth;
  // Texels per word: 4 for 1-byte texels, 2 for 2-byte ones and 1 for 4-byte ones. Other sizes
  // give 0 and are refused here, before a shader is built.
  const uint32_t per_word = texel == 1 ? 4 : texel == 2 ? 2 : texel == 4 ? 1 : 0;
  if (per_word == 0)
    return GPU_ERROR(GpuErrorKind::Internal,
                     absl::StrFormat("Copying %s to a buffer by compute is not supported.",
                                     std::string(GpuFormatName(format.format))),
                     kCheckToBufferFormat);
  const char* element = info.componentType == GpuComponentType::Uint   ? "u32"
                        : info.componentType == GpuComponentType::Sint ? "i32"
                                                                       : "f32";
  // Has to agree with TextureToBufferWorkgroups, which counts on 8 words per group in x and 8 rows
  // in y.
  const uint32_t workgroup_x = 8;
  std::string body;
  // Each invocation writes one word of `per_word` texels.
  body += absl::StrFormat("  let first_x = id.x * %uu;\n", per_word);
  // The dispatch is rounded up to whole workgroups, so invocations beyond the copy exist and must
  // leave without writing. Otherwise they would overwrite words that belong to the next row or lie
  // behind the copy.
  body += "  if (first_x >= params.size.x || id.y >= params.size.y || id.z >= params.size.z) {\n    return;\n  }\n";
  body += "  var word = 0u;\n";
  body += absl::StrFormat("  for (var k = 0u; k < %uu; k = k + 1u) {\n", per_word);
  // The last word of a row may be only partly filled. With 6 one-byte texels, invocation 0 gathers
  // texels 0 to 3 and invocation 1 starts at 4 and stops when x reaches 6.
  body += "    let x = first_x + k;\n    if (x >= params.size.x) {\n      break;\n    }\n";
  body += "    let coord = params.origin + vec3<u32>(x, id.y, id.z);\n";
  const std::string load = LoadExpression(dimension, depth, "coord.x");
  std::string bits;
  // A 4-byte depth value is copied as its float bits. The 16-bit case scales to the unorm range
  // instead, so 1.0 becomes 65535; the clamp keeps the result within 16 bits, so it cannot spill
  // into the neighbouring texel.
  if (depth && texel == 4) {
    bits = "bitcast<u32>(" + load + ")";
  } else if (depth) {
    bits = "u32(round(clamp(" + load + ", 0.0, 1.0) * 65535.0))";
  } else if (info.componentType == GpuComponentType::Float) {
    const bool snorm = format.baseFormat != 0 && GpuFormatName(format.format).find("snorm") != std::string_view::npos;
    // textureLoad gives components in r, g, b, a order whatever the memory order, and the pack
    // functions put the first component in the lowest byte. The swizzle therefore restores blue as
    // the first byte for bgra formats.
    const bool bgra = GpuFormatName(format.format).find("bgra") != std::string_view::npos;
    const std::string texel_value = load + (bgra ? ".bgra" : "");
    if (texel == 4 && format.componentCount == 4)
      bits = (snorm ? "pack4x8snorm(" : "pack4x8unorm(") + texel_value + ")";
    else if (texel == 4)
      bits = "bitcast<u32>(" + texel_value + ".r)";
    else if (texel == 2 && format.componentCount == 2)
      bits = std::string("(pack4x8") + (snorm ? "snorm" : "unorm") + "(vec4<f32>(" + texel_value +
             ".rg, 0.0, 0.0)) & 0xFFFFu)";
    else if (texel == 2)
      bits = "(pack2x16float(vec2<f32>(" + texel_value + ".r, 0.0)) & 0xFFFFu)";
    else
      bits = std::string("(pack4x8") + (snorm ? "snorm" : "unorm") + "(vec4<f32>(" + texel_value +
             ".r, 0.0, 0.0, 0.0)) & 0xFFu)";
  } else {
    // The mask cuts off sign extension. An r8sint texel of -1 turns into 0xFFFFFFFF as u32, and
    // without `& 0xFF` its upper bits would set those of the other texels in the word.
    const uint32_t mask = texel == 4 ? 0xFFFFFFFFu : texel == 2 ? 0xFFFFu : 0xFFu;
    bits = absl::StrFormat("(u32(%s.r) & 0x%Xu)", load, mask);
  }
  // Texel k goes to the k-th position from the low end, which is its place in memory on a
  // little-endian layout: 1-byte texels shift by 0, 8, 16 and 24.
  body += "    word = word | (" + bits + absl::StrFormat(" << (k * %uu));\n", texel * 8);
  body += "  }\n";
  // All terms are in words, not bytes. With 64 words per row, 4 rows per image and first_word 0,
  // invocation (3, 2, 1) writes word 1 * 4 * 64 + 2 * 64 + 3 = 387.
  body += "  let index = params.first_word + id.z * params.rows_per_image * params.words_per_row + id.y * "
          "params.words_per_row + id.x;\n";
  body += "  destination_words[index] = word;\n";
  out = absl::StrFormat("@group(0) @binding(0) var source_texture : %s;\n", TextureType(dimension, element, depth));
  out += kToBufferCommon;
  out += absl::StrFormat("@compute @workgroup_size(%u, 8, 1)\nfn main(@builtin(global_invocation_id) id : vec3<u32>) {\n",
                         workgroup_x);
  out += body;
  out += "}\n";
  return nullptr;
}

// A group covers 8 words in x, which is 32, 16 or 8 texels depending on their size, and 8 rows in
// y; both are rounded up. A copy of 100 by 20 one-byte texels needs 131 / 32 = 4 by 27 / 8 = 3
// groups. The group is 1 deep, so z is the layer or slice count.
WGPUExtent3D TextureToBufferWorkgroups(const GpuTexture& texture, uint8_t aspect, const WGPUExtent3D& copy_size) {
  const uint32_t texel = TexelBytes(texture.format(), aspect);
  const uint32_t per_group = texel == 1 ? 32 : texel == 4 ? 8 : 16;
  const uint32_t x = (copy_size.width + per_group - 1) / per_group;
  const uint32_t y = texture.dimension() == WGPUTextureDimension_1D ? 1 : (copy_size.height + 7) / 8;
  return {x, y, copy_size.depthOrArrayLayers};
}

GpuErrorPtr CreateInternalComputePipeline(GpuDevice* device, const GpuFormatRecord& format, uint8_t aspect,
                                          WGPUTextureViewDimension dimension, GpuRef<GpuComputePipeline>& out) {
  std::string code;
  if (GpuErrorPtr error = TextureToBufferWgsl(format, aspect, dimension, code)) return Pass(std::move(error), kCheckToBufferFormat);
  GpuRef<GpuShaderModule> module;
  if (GpuErrorPtr error = CreateInternalWgslModule(device, code.c_str(), module)) return Pass(std::move(error), kCheckToBufferModule);
  const GpuAspectInfo& info = format.GetAspectInfo(aspect);
  std::vector<WGPUBindGroupLayoutEntry> entries(3);
  for (uint32_t i = 0; i < 3; ++i) {
    entries[i].binding = i;
    entries[i].visibility = WGPUShaderStage_Compute;
  }
  // Must agree with the texture type that TextureToBufferWgsl declares. Float textures are
  // declared unfilterable, which also admits 32-bit float formats; the shader only loads texels
  // and never samples them.
  entries[0].texture.sampleType = aspect == kGpuAspectDepth                      ? WGPUTextureSampleType_Depth
                                  : info.componentType == GpuComponentType::Uint ? WGPUTextureSampleType_Uint
                                  : info.componentType == GpuComponentType::Sint ? WGPUTextureSampleType_Sint
                                                                                 : WGPUTextureSampleType_UnfilterableFloat;
  entries[0].texture.viewDimension = dimension;
  // The destination uses the internal storage binding type. That goes with passing true to
  // MakeInternalBindGroupLayout below and to CreateBindGroupFromEntries when the group is made.
  entries[1].buffer.type = static_cast<WGPUBufferBindingType>(kGpuInternalStorageBufferBinding);
  entries[2].buffer.type = WGPUBufferBindingType_Uniform;
  GpuRef<GpuBindGroupLayout> layout;
  if (GpuErrorPtr error = MakeInternalBindGroupLayout(device, entries, true, layout))
    return Pass(std::move(error), kCheckToBufferLayout);
  WGPUBindGroupLayout api_layout = ToApi(layout.get());
  WGPUPipelineLayoutDescriptor pipeline_layout_descriptor{};
  pipeline_layout_descriptor.bindGroupLayoutCount = 1;
  pipeline_layout_descriptor.bindGroupLayouts = &api_layout;
  GpuRef<GpuPipelineLayout> pipeline_layout;
  if (GpuErrorPtr error = CreatePipelineLayout(device, pipeline_layout_descriptor, pipeline_layout))
    return Pass(std::move(error), kCheckToBufferPipelineLayout);
  WGPUComputePipelineDescriptor descriptor{};
  descriptor.label = "texture to buffer copy";
  descriptor.layout = ToApi(pipeline_layout.get());
  descriptor.compute.module = ApiModule(module.get());
  descriptor.compute.entryPoint = "main";
  if (GpuErrorPtr error = DeviceCreateComputePipeline(device, descriptor, out)) return Pass(std::move(error), kCheckToBufferPipeline);
  return nullptr;
}

// Records one compute pass that writes the copied texels into the destination buffer. The buffer
// offset and the bytes per row must be multiples of 4, because the shader addresses whole words
// and the divisions below drop any remainder.
GpuErrorPtr CopyTextureToBufferByCompute(GpuDevice* device, GpuCommandEncoder& encoder,
                                         const InternalTextureCopy& source, uint8_t aspect,
                                         const InternalBufferCopy& destination, const WGPUExtent3D& copy_size) {
  const GpuTexture& texture = *source.texture;
  const WGPUTextureViewDimension dimension = TextureToBufferViewDimension(texture);
  GpuInternalObjects& objects = GetInternalObjects(*device);
  const std::pair<uint32_t, uint32_t> key{texture.format_code(), dimension};
  auto it = objects.texture_to_buffer.find(key);
  if (it == objects.texture_to_buffer.end()) {
    GpuRef<GpuComputePipeline> created;
    // Nothing is stored when creation fails, so an unsupported format is refused again on each
    // call, before anything has been recorded into the encoder.
    if (GpuErrorPtr error = CreateInternalComputePipeline(device, texture.format(), aspect, dimension, created))
      return Pass(std::move(error), kCheckToBufferPipeline);
    it = objects.texture_to_buffer.emplace(key, created).first;
  }
  GpuComputePipeline* pipeline = it->second.get();
  const WGPUExtent3D groups = TextureToBufferWorkgroups(texture, aspect, copy_size);

  GpuTextureViewInfo view_info;
  view_info.dimension = dimension;
  view_info.aspects = aspect;
  view_info.base_mip_level = source.mip_level;
  view_info.mip_level_count = 1;
  view_info.base_array_layer = dimension == WGPUTextureViewDimension_3D ? 0 : 0;
  // An array view starts at layer 0 and spans all layers, because the shader adds the origin
  // itself: with origin z 3, invocation z 1 loads layer 4 of the view. Starting the view at the
  // origin's layer would count that offset twice. A 3D texture has a single layer and uses z for
  // the slice.
  view_info.array_layer_count = dimension == WGPUTextureViewDimension_2DArray ? texture.array_layer_count() : 1;
  // When the copied aspect is not the only depth or stencil aspect of the format, the view takes
  // that aspect's own format. A format with just the copied aspect keeps the default.
  if (aspect != kGpuAspectColor && (texture.format().aspects & (kGpuAspectDepth | kGpuAspectStencil)) !=
                                       aspect)
    view_info.format = static_cast<WGPUTextureFormat>(texture.format().GetAspectInfo(aspect).format);
  GpuRef<GpuTextureView> view;
  NewTextureView(source.texture, view_info, view);

  const uint32_t texel = TexelBytes(texture.format(), aspect);
  // The order follows CopyParams member by member, and the two zeros at the end fill the struct up
  // to its 48 bytes. Row pitch and offset are turned into words: 256 bytes per row become 64, and
  // an offset of 512 becomes first word 128.
  const uint32_t params[12] = {source.origin.x,
                               source.origin.y,
                               source.origin.z,
                               texel ? destination.bytes_per_row / texel : 0,
                               copy_size.width,
                               copy_size.height,
                               copy_size.depthOrArrayLayers,
                               destination.bytes_per_row / 4,
                               destination.rows_per_image,
                               static_cast<uint32_t>(destination.offset / 4),
                               0,
                               0};
  WGPUBufferDescriptor params_descriptor{};
  params_descriptor.label = "texture to buffer parameters";
  params_descriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  params_descriptor.size = sizeof params;
  params_descriptor.mappedAtCreation = 1;
  GpuRef<GpuBuffer> params_buffer;
  if (GpuErrorPtr error = DeviceCreateBuffer(device, params_descriptor, params_buffer))
    return Pass(std::move(error), kCheckToBufferParams);
  std::memcpy(params_buffer->GetMappedPointer(), params, sizeof params);
  GpuRef<GpuBindGroup> group;
  // The destination is bound whole, from byte 0, and the copy's offset reaches the shader as
  // first_word. A binding offset would have to meet the device's storage buffer alignment, which
  // is coarser than the 4 bytes needed this way.
  if (GpuErrorPtr error = CreateBindGroupFromEntries(device, group, pipeline->layout()->groups()[0].get(),
                                                     {{0, nullptr, 0, WGPU_WHOLE_SIZE, nullptr, view.get()},
                                                      {1, destination.buffer, 0, WGPU_WHOLE_SIZE},
                                                      {2, params_buffer.get(), 0, sizeof params}},
                                                     true))
    return Pass(std::move(error), kCheckToBufferBindGroup);
  // The pass is opened only after the pipeline, buffer and bind group exist, so the error returns
  // above cannot leave an unfinished pass in the encoder.
  GpuRef<GpuComputePassEncoder> pass = BeginComputePass(encoder, nullptr);
  pass->SetPipeline(pipeline);
  pass->SetBindGroup(0, group.get());
  DispatchWorkgroups(*pass, groups.width, groups.height, groups.depthOrArrayLayers);
  pass->End();
  return nullptr;
}

}  // namespace webgpu
