/*
 * Translates the draw layer's plain descriptions into WebGPU structs, passes them to the device's
 * core, and keeps each object the core returns behind a type-erased device_object. Modules and
 * layouts are made at once, and a refusal is logged and returned as null. Render pipelines are
 * reported through the device's callback queue, so their callback gets its pipeline, or null, when
 * that queue runs. ModuleOf, LayoutOf and PipelineOf turn the wrappers back into core objects,
 * which is how a later creation uses the results of earlier ones.
 */
#include "graphics/gpu/webgpu_draw_device.h"

#include <utility>

#include "base/logging.h"
#include "webgpu/core/callback_tasks.h"

namespace graphics::gpu {
namespace {

// Boxes the reference on the heap. The deleter casts back to the real type, so the GpuRef
// destructor runs and gives up its reference when the last copy of the shared_ptr goes.
template <typename T>
std::shared_ptr<void> Hold(webgpu::GpuRef<T> object) {
  return std::shared_ptr<void>(new webgpu::GpuRef<T>(std::move(object)),
                               [](void* held) { delete static_cast<webgpu::GpuRef<T>*>(held); });
}

// T must be the type given to Hold, since the void pointer carries nothing to check it by. The
// result is borrowed: it is good only while something keeps the object alive.
template <typename T>
T* Held(const std::shared_ptr<void>& held) {
  return held ? static_cast<webgpu::GpuRef<T>*>(held.get())->get() : nullptr;
}

// False, with the error logged, when the core refused.
bool Accepted(webgpu::GpuErrorPtr error, const char* what) {
  if (!error) return true;
  LOG(WARNING) << "The GPU device refused a draw pipeline's " << what << ": " << webgpu::FormatGpuErrorMessage(*error);
  return false;
}

// Starts from zeros and fills only the member of the entry's kind. WebGPU tells the kind of a
// binding by which member has a type set, so the others must stay zero. The switch has no default:
// a new kind needs its own case here, or its entry names no resource at all.
WGPUBindGroupLayoutEntry ToEntry(const LayoutEntry& entry) {
  WGPUBindGroupLayoutEntry out{};
  out.binding = entry.binding;
  out.visibility = entry.visibility;
  switch (entry.kind) {
    case LayoutEntryKind::kUniformBuffer:
      out.buffer.type = WGPUBufferBindingType_Uniform;
      out.buffer.hasDynamicOffset = entry.dynamic_offset;
      out.buffer.minBindingSize = entry.min_binding_size;
      break;
    case LayoutEntryKind::kFilteringSampler:
      out.sampler.type = WGPUSamplerBindingType_Filtering;
      break;
    case LayoutEntryKind::kFloatTexture2D:
      out.texture.sampleType = WGPUTextureSampleType_Float;
      out.texture.viewDimension = WGPUTextureViewDimension_2D;
      out.texture.multisampled = entry.multisampled;
      break;
  }
  return out;
}

// The casts keep the number as it is, so the values stored in a StencilFace must be those of the
// WebGPU enums. The same holds for the blend, format, topology and step mode casts below. The
// fields are filled by position: compare, fail, depth fail, pass.
WGPUStencilFaceState ToFace(const StencilFace& face) {
  return {static_cast<WGPUCompareFunction>(face.compare), static_cast<WGPUStencilOperation>(face.fail_op),
          static_cast<WGPUStencilOperation>(face.depth_fail_op), static_cast<WGPUStencilOperation>(face.pass_op)};
}

WGPUBlendComponent ToBlend(const BlendComponent& component) {
  return {static_cast<WGPUBlendOperation>(component.operation), static_cast<WGPUBlendFactor>(component.src_factor),
          static_cast<WGPUBlendFactor>(component.dst_factor)};
}

// The creation's callback, until the queue runs it.
struct PendingCreation {
  RenderPipelineCallback callback;
  // A copy of its own, because the descriptor is gone by the time the queue runs the callback.
  std::string label;
};

void OnCreated(WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline, const char* message, void* userdata) {
  // Takes back the object that CreateRenderPipelineAsync released as a raw pointer, so this must
  // run exactly once for each creation. Both ways out then free it.
  std::unique_ptr<PendingCreation> pending(static_cast<PendingCreation*>(userdata));
  if (status != WGPUCreatePipelineAsyncStatus_Success || !pipeline) {
    LOG(WARNING) << "The GPU device refused the draw pipeline \"" << pending->label << "\": " << (message ? message : "");
    pending->callback(nullptr);
    return;
  }
  auto made = std::make_shared<RenderPipeline>();
  made->label = pending->label;
  // The pointer arrives with the reference that Detach gave up. Adopt takes that one over without
  // adding another, which would keep the pipeline alive for good.
  made->device_object =
      Hold(webgpu::GpuRef<webgpu::GpuRenderPipeline>::Adopt(reinterpret_cast<webgpu::GpuRenderPipeline*>(pipeline)));
  pending->callback(std::move(made));
}

}  // namespace

std::shared_ptr<ShaderModule> WebGpuDrawDevice::CreateShaderModule(const std::string& text) {
  WGPUShaderModuleWGSLDescriptor wgsl{};
  // The core knows a chained struct by its sType, so the WGSL text is found only with this set.
  wgsl.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
  // Borrowed from text, which outlives the creation call; the wrapper below keeps a copy of its
  // own.
  wgsl.code = text.c_str();
  WGPUShaderModuleDescriptor descriptor{};
  descriptor.nextInChain = &wgsl.chain;
  webgpu::GpuRef<webgpu::GpuShaderModule> module;
  if (!Accepted(webgpu::CreateShaderModule(*device_, descriptor, module), "shader module") || !module) return nullptr;
  auto made = std::make_shared<ShaderModule>();
  made->text = text;
  made->device_object = Hold(std::move(module));
  return made;
}

std::shared_ptr<BindGroupLayout> WebGpuDrawDevice::CreateBindGroupLayout(std::vector<LayoutEntry> entries) {
  std::vector<WGPUBindGroupLayoutEntry> api;
  // The entries must be converted before they are moved into the wrapper below.
  for (const LayoutEntry& entry : entries) api.push_back(ToEntry(entry));
  WGPUBindGroupLayoutDescriptor descriptor{nullptr, nullptr, api.size(), api.data()};
  webgpu::GpuRef<webgpu::GpuBindGroupLayout> layout;
  if (!Accepted(webgpu::DeviceCreateBindGroupLayout(device_, descriptor, false, layout), "bind group layout") ||
      !layout)
    return nullptr;
  auto made = std::make_shared<BindGroupLayout>();
  made->entries = std::move(entries);
  made->device_object = Hold(std::move(layout));
  return made;
}

std::shared_ptr<PipelineLayout> WebGpuDrawDevice::CreatePipelineLayout(std::vector<std::shared_ptr<BindGroupLayout>> groups) {
  std::vector<WGPUBindGroupLayout> api;
  for (const auto& group : groups) {
    webgpu::GpuBindGroupLayout* layout = group ? LayoutOf(group.get()) : nullptr;
    // One missing group fails the whole layout. A group's place in the list is its group number,
    // so skipping a null at index 0 would turn group 1 into group 0.
    if (!layout) return nullptr;
    api.push_back(webgpu::ToApi(layout));
  }
  WGPUPipelineLayoutDescriptor descriptor{nullptr, nullptr, api.size(), api.data()};
  webgpu::GpuRef<webgpu::GpuPipelineLayout> layout;
  if (!Accepted(webgpu::CreatePipelineLayout(device_, descriptor, layout), "pipeline layout") || !layout)
    return nullptr;
  auto made = std::make_shared<PipelineLayout>();
  // The wrapper shares ownership of its group layouts, so they live at least as long as it does.
  made->groups = std::move(groups);
  made->device_object = Hold(std::move(layout));
  return made;
}

// The core makes the pipeline during this call and only the report is queued. The structs and
// strings the descriptor points to therefore need to live just until DeviceCreateRenderPipeline
// returns. Every failure also goes through the queue, so the caller has one path to handle.
void WebGpuDrawDevice::CreateRenderPipelineAsync(RenderPipelineDescriptor d, RenderPipelineCallback callback) {
  std::vector<std::vector<WGPUVertexAttribute>> attributes;
  std::vector<WGPUVertexBufferLayout> buffers;
  attributes.reserve(d.buffers.size());
  for (const VertexBufferLayout& buffer : d.buffers) {
    std::vector<WGPUVertexAttribute>& list = attributes.emplace_back();
    for (const DeviceVertexAttribute& a : buffer.attributes)
      list.push_back({static_cast<WGPUVertexFormat>(a.format), a.offset, a.shader_location});
    // The pointer is taken once the list is complete, since a later push_back could move its
    // storage.
    buffers.push_back({buffer.stride, static_cast<WGPUVertexStepMode>(buffer.step_mode), list.size(), list.data()});
  }
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.label = d.label.c_str();
  // In WebGPU a null layout asks for one derived from the shaders.
  descriptor.layout = d.layout ? webgpu::ToApi(LayoutOf(d.layout.get())) : nullptr;
  descriptor.vertex.module = webgpu::ToApi(ModuleOf(d.vertex_module.get()));
  descriptor.vertex.entryPoint = d.vertex_entry.c_str();
  descriptor.vertex.bufferCount = buffers.size();
  descriptor.vertex.buffers = buffers.data();
  descriptor.primitive.topology = static_cast<WGPUPrimitiveTopology>(d.topology);
  descriptor.primitive.stripIndexFormat = static_cast<WGPUIndexFormat>(d.strip_index_format);
  // Declared outside the block because the descriptor keeps its address; the same goes for
  // resolve, blend, target and fragment.
  WGPUDepthStencilState depth_stencil{};
  if (d.depth_stencil) {
    const DepthStencilState& ds = *d.depth_stencil;
    depth_stencil.format = static_cast<WGPUTextureFormat>(ds.format);
    depth_stencil.depthWriteEnabled = ds.depth_write;
    depth_stencil.depthCompare = static_cast<WGPUCompareFunction>(ds.depth_compare);
    depth_stencil.stencilFront = ToFace(ds.front);
    depth_stencil.stencilBack = ToFace(ds.back);
    depth_stencil.stencilReadMask = ds.stencil_read_mask;
    depth_stencil.stencilWriteMask = ds.stencil_write_mask;
    depth_stencil.depthBias = ds.depth_bias;
    depth_stencil.depthBiasSlopeScale = ds.depth_bias_slope_scale;
    depth_stencil.depthBiasClamp = ds.depth_bias_clamp;
    descriptor.depthStencil = &depth_stencil;
  }
  WGPUColorTargetStateImplicitSampleCount resolve{};
  // Sets the whole struct, nextInChain included, so the extension has to be chained after this
  // line.
  descriptor.multisample = {nullptr, d.sample_count, d.sample_mask, d.alpha_to_coverage};
  if (d.multisample_extension != 0) {
    resolve.chain.sType = static_cast<WGPUSType>(d.multisample_extension);
    resolve.reserved = d.multisample_extension_enabled;
    descriptor.multisample.nextInChain = &resolve.chain;
  }
  WGPUBlendState blend{};
  if (d.blend) blend = {ToBlend(d.blend->color), ToBlend(d.blend->alpha)};
  // Without a blend the pointer stays null, and the fragment's colour replaces the target's
  // instead of being mixed with it.
  WGPUColorTargetState target{nullptr, static_cast<WGPUTextureFormat>(d.color_format), d.blend ? &blend : nullptr,
                              d.write_mask};
  WGPUFragmentState fragment{};
  // With no fragment module the descriptor has no fragment state, and so no colour target either:
  // the format, blend and write mask above are then not used.
  if (webgpu::GpuShaderModule* module = ModuleOf(d.fragment_module.get())) {
    fragment.module = webgpu::ToApi(module);
    fragment.entryPoint = d.fragment_entry.c_str();
    fragment.targetCount = 1;
    fragment.targets = &target;
    descriptor.fragment = &fragment;
  }

  webgpu::GpuRef<webgpu::GpuRenderPipeline> pipeline;
  webgpu::GpuErrorPtr error;
  // The missing module is turned into an error here, without a call to the core, and takes the
  // same way out as the core's own refusals.
  if (!descriptor.vertex.module)
    error = GPU_ERROR(webgpu::GpuErrorKind::Validation, "The draw has no vertex module of this device.", 0);
  else
    error = webgpu::DeviceCreateRenderPipeline(device_, descriptor, pipeline);
  // Owned by nobody until OnCreated takes it back.
  auto* pending = new PendingCreation{std::move(callback), d.label};
  // Detach hands the reference over to the report. After a refusal there is no pipeline to hand
  // over, and OnCreated calls back with null.
  webgpu::ReportPipelineCreationResult(*device_->callback_queue(),
                                       reinterpret_cast<WGPURenderPipeline>(pipeline.Detach()), std::move(error),
                                       WGPUCreatePipelineAsyncStatus_ValidationError, &OnCreated, pending);
}

// Gives null both for a null wrapper and for one without a device object, so callers need just one
// test. The three functions below work the same way.
webgpu::GpuShaderModule* WebGpuDrawDevice::ModuleOf(const ShaderModule* module) {
  return module ? Held<webgpu::GpuShaderModule>(module->device_object) : nullptr;
}
webgpu::GpuBindGroupLayout* WebGpuDrawDevice::LayoutOf(const BindGroupLayout* layout) {
  return layout ? Held<webgpu::GpuBindGroupLayout>(layout->device_object) : nullptr;
}
webgpu::GpuPipelineLayout* WebGpuDrawDevice::LayoutOf(const PipelineLayout* layout) {
  return layout ? Held<webgpu::GpuPipelineLayout>(layout->device_object) : nullptr;
}
webgpu::GpuRenderPipeline* WebGpuDrawDevice::PipelineOf(const RenderPipeline* pipeline) {
  return pipeline ? Held<webgpu::GpuRenderPipeline>(pipeline->device_object) : nullptr;
}

}  // namespace graphics::gpu
