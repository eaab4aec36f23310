// The draw pipelines' device over a WebGPU device of our own: shader modules from the programs'
// WGSL, bind group layouts, pipeline layouts and render pipelines made by the WebGPU core. A
// pipeline's creation completes through the device's callback queue (as an asynchronous
// creation does): the callback runs when the queue's pending tasks run, with the pipeline or,
// when the core refused it, with null. A refused module or layout is null, its error logged.
#ifndef BRONTILE_GRAPHICS_GPU_WEBGPU_DRAW_DEVICE_H_
#define BRONTILE_GRAPHICS_GPU_WEBGPU_DRAW_DEVICE_H_

#include <memory>
#include <string>
#include <vector>

#include "graphics/gpu/draw_pipeline.h"
#include "webgpu/core/automatic_layout.h"
#include "webgpu/core/bind_group.h"
#include "webgpu/core/bind_group_validation.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/core/shader_module.h"

namespace graphics::gpu {

class WebGpuDrawDevice : public DrawPipelineDevice {
 public:
  // `device` outlives this object and the pipelines it makes.
  explicit WebGpuDrawDevice(webgpu::GpuDevice* device) : device_(device) {}

  std::shared_ptr<ShaderModule> CreateShaderModule(const std::string& text) override;
  std::shared_ptr<BindGroupLayout> CreateBindGroupLayout(std::vector<LayoutEntry> entries) override;
  std::shared_ptr<PipelineLayout> CreatePipelineLayout(std::vector<std::shared_ptr<BindGroupLayout>> groups) override;
  void CreateRenderPipelineAsync(RenderPipelineDescriptor descriptor, RenderPipelineCallback callback) override;

  // The WebGPU objects behind the objects this device made (null for the recording device's).
  static webgpu::GpuShaderModule* ModuleOf(const ShaderModule* module);
  static webgpu::GpuBindGroupLayout* LayoutOf(const BindGroupLayout* layout);
  static webgpu::GpuPipelineLayout* LayoutOf(const PipelineLayout* layout);
  static webgpu::GpuRenderPipeline* PipelineOf(const RenderPipeline* pipeline);

 private:
  webgpu::GpuDevice* device_;
};

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_WEBGPU_DRAW_DEVICE_H_
