/*
 * Builds a compute pipeline from a step in a fixed order: program text, shader module, bind group
 * layout, pipeline layout, pipeline. Each stage needs the result of the one before or of an
 * earlier one, and the first failure returns null, with the references made so far released on the
 * way out. The layout entries come from the step's resource list alone, so their numbering must
 * agree with the bindings in the program text.
 */
#include "graphics/gpu/compute_pipeline.h"

#include <string>

#include "base/logging.h"
#include "graphics/core/fatal_error.h"
#include "graphics/gpu/program_check.h"
#include "webgpu/core/automatic_layout.h"
#include "webgpu/core/bind_group_validation.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/shader_module.h"

namespace graphics::gpu {

using webgpu::GpuRef;

std::vector<WGPUBindGroupLayoutEntry> ComputeLayoutEntries(const ComputeDeviceCapabilities& capabilities,
                                                           const ComputeStep& step) {
  // Counting first fixes the final size. A uniform buffer, a sampled texture and a storage buffer
  // make 3 + 1 = 4 entries: the buffer at 0, the sampler at 1, its texture at 2 and the storage
  // buffer at 3.
  size_t count = step.resources().size();
  for (const ComputeResource& resource : step.resources())
    if (resource.kind == kComputeSampledTexture) ++count;
  std::vector<WGPUBindGroupLayoutEntry> entries;
  // The lambda below hands out references into the vector; with the room reserved, adding an entry
  // never moves the earlier ones.
  entries.reserve(count);
  auto next = [&]() -> WGPUBindGroupLayoutEntry& {
    if (entries.size() >= count) ReportGraphicsFatalError("layout entry past the counted entries");
    WGPUBindGroupLayoutEntry& entry = entries.emplace_back();
    // Zeroing leaves the other binding kinds unset, so an entry describes only the kind its case
    // fills in.
    entry = WGPUBindGroupLayoutEntry{};
    entry.binding = static_cast<uint32_t>(entries.size() - 1);
    entry.visibility = WGPUShaderStage_Compute;
    return entry;
  };
  for (size_t i = 0; i < step.resources().size(); ++i) {
    WGPUBindGroupLayoutEntry& entry = next();
    switch (step.resources()[i].kind) {
      case kComputeUniformBuffer: entry.buffer.type = WGPUBufferBindingType_Uniform; break;
      case kComputeStorageBuffer: entry.buffer.type = WGPUBufferBindingType_Storage; break;
      case kComputeWritableTexture: {
        // The step is asked by resource index, which falls behind the binding number once a
        // sampled texture has taken two entries.
        uint32_t format = step.TextureFormat(static_cast<int32_t>(i));
        if (capabilities.storage_texture_format) format = capabilities.storage_texture_format(format);
        entry.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
        entry.storageTexture.viewDimension = WGPUTextureViewDimension_2D;
        entry.storageTexture.format = static_cast<WGPUTextureFormat>(format);
        break;
      }
      case kComputeReadableTexture:
        entry.texture.sampleType = WGPUTextureSampleType_Float;
        entry.texture.viewDimension = WGPUTextureViewDimension_2D;
        break;
      case kComputeSampledTexture: {
        entry.sampler.type = WGPUSamplerBindingType_Filtering;
        WGPUBindGroupLayoutEntry& texture = next();
        texture.texture.sampleType = WGPUTextureSampleType_Float;
        texture.texture.viewDimension = WGPUTextureViewDimension_2D;
        break;
      }
      default: break;
    }
  }
  return entries;
}

std::unique_ptr<ComputePipelineObject> CreateComputePipeline(webgpu::GpuDevice& device,
                                                             const ComputeDeviceCapabilities& capabilities,
                                                             const ComputeStep& step) {
  // The program.
  std::string text;
  // The default serves translated programs; a native step replaces both the text and the entry
  // name.
  std::string entry_point = ProgramEntryName();
  if (step.flags() & kComputeNativeProgram) {
    text = step.NativeProgramText();
    entry_point = step.NativeEntryPoint();
  } else {
    std::string program;
    BuildComputeProgram(program, capabilities.programs, step);
    std::string diagnostics;
    // The built program is translated into the text the module takes. A failure is logged with its
    // diagnostics and returns before the device is touched.
    if (!TranslateProgram(program, kComputeProgram, diagnostics, &text)) {
      LOG(ERROR) << "compute step " << step.name() << " does not compile: " << diagnostics;
      return nullptr;
    }
  }

  // The shader module.
  WGPUShaderModuleWGSLDescriptor source{};
  source.chain.sType = WGPUSType_ShaderModuleWGSLDescriptor;
  // The descriptor only borrows this pointer, so `text` must stay alive and unchanged until the
  // module has been created.
  source.code = text.c_str();
  WGPUShaderModuleDescriptor module_descriptor{};
  module_descriptor.nextInChain = &source.chain;
  GpuRef<webgpu::GpuShaderModule> module;
  if (webgpu::GpuErrorPtr error = webgpu::CreateShaderModule(device, module_descriptor, module); error || !module)
    return nullptr;

  // The layout.
  std::vector<WGPUBindGroupLayoutEntry> entries = ComputeLayoutEntries(capabilities, step);
  WGPUBindGroupLayoutDescriptor layout_descriptor{nullptr, nullptr, entries.size(), entries.data()};
  GpuRef<webgpu::GpuBindGroupLayout> layout;
  if (webgpu::GpuErrorPtr error = webgpu::DeviceCreateBindGroupLayout(&device, layout_descriptor, false, layout);
      error || !layout)
    return nullptr;
  WGPUBindGroupLayout api_layout = webgpu::ToApi(layout.get());
  // The step's resources all sit in one group, so the pipeline layout has a single bind group
  // layout, at index 0.
  WGPUPipelineLayoutDescriptor pipeline_layout_descriptor{nullptr, nullptr, 1, &api_layout};
  GpuRef<webgpu::GpuPipelineLayout> pipeline_layout;
  if (webgpu::GpuErrorPtr error = webgpu::CreatePipelineLayout(&device, pipeline_layout_descriptor, pipeline_layout);
      error || !pipeline_layout)
    return nullptr;

  // The pipeline, inside an error scope.
  WGPUComputePipelineDescriptor descriptor{};
  descriptor.label = step.name().c_str();
  descriptor.layout = webgpu::ToApi(pipeline_layout.get());
  descriptor.compute.module = webgpu::ToApi(module.get());
  descriptor.compute.entryPoint = entry_point.c_str();
  // The push and the pop below must pair up, so there is no return between them. An early exit
  // here would leave the scope open for later, unrelated errors.
  webgpu::PushGpuErrorScope(device.error_scopes(), 0);
  GpuRef<webgpu::GpuComputePipeline> pipeline;
  webgpu::GpuErrorPtr error = webgpu::DeviceCreateComputePipeline(&device, descriptor, pipeline);
  // Reporting the error while the scope is still open lets the scope capture it; after the pop it
  // would go elsewhere.
  if (error) webgpu::HandleDeviceError(device, std::move(error), 0, WGPUDeviceLostReason_Undefined);
  webgpu::GpuErrorScope scope = webgpu::PopGpuErrorScope(device.error_scopes());
  // Either sign means failure: an error caught by the scope, or no pipeline without one.
  if (scope.captured_type != 0 || !pipeline) return nullptr;

  // The module and the pipeline layout are released on return; the bind group layout is kept
  // beside the pipeline.
  auto object = std::make_unique<ComputePipelineObject>();
  object->pipeline = std::move(pipeline);
  object->layout = std::move(layout);
  return object;
}

}  // namespace graphics::gpu
