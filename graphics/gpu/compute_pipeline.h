// Compute pipelines of the GPU back end: a compute step's program compiled into a shader module,
// its resources described as one bind group layout, and the pipeline created inside an error
// scope, so that a rejected pipeline is a failure and not an error event.
#ifndef BRONTILE_GRAPHICS_GPU_COMPUTE_PIPELINE_H_
#define BRONTILE_GRAPHICS_GPU_COMPUTE_PIPELINE_H_

#include <memory>
#include <vector>

#include "graphics/gpu/program_assembly.h"
#include "webgpu/core/bind_group.h"
#include "webgpu/core/pipelines.h"

namespace graphics::gpu {

// What pipeline creation asks of the device.
struct ComputeDeviceCapabilities {
  ProgramCapabilities programs;
  // The storage format the device writes for a step's texture format (the same by default).
  uint32_t (*storage_texture_format)(uint32_t step_format) = nullptr;
};

// The back end's pipeline object.
struct ComputePipelineObject {
  webgpu::GpuRef<webgpu::GpuComputePipeline> pipeline;
  webgpu::GpuRef<webgpu::GpuBindGroupLayout> layout;
};

// The layout entries of a step's resources: one per resource, and a sampler before the texture
// of each sampled texture; bindings are the positions.
std::vector<WGPUBindGroupLayoutEntry> ComputeLayoutEntries(const ComputeDeviceCapabilities& capabilities,
                                                           const ComputeStep& step);

// None on every failure (a program that does not compile, a module, layout or pipeline the
// device rejects); no error reaches the device's uncaptured-error callback.
std::unique_ptr<ComputePipelineObject> CreateComputePipeline(webgpu::GpuDevice& device,
                                                             const ComputeDeviceCapabilities& capabilities,
                                                             const ComputeStep& step);

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_COMPUTE_PIPELINE_H_
