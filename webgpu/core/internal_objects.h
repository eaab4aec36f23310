// The objects the device keeps for its internal operations: pipelines by format, their shader
// modules, the placeholder fragment module and the scratch buffers of indirect-draw validation.
// Made on first use, destroyed with the device's internal pipeline store.
#ifndef BRONTILE_WEBGPU_CORE_INTERNAL_OBJECTS_H_
#define BRONTILE_WEBGPU_CORE_INTERNAL_OBJECTS_H_

#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "webgpu/core/binding_resources.h"
#include "webgpu/core/device.h"
#include "webgpu/core/shader_module.h"

namespace webgpu {

class GpuRenderPipeline;
class GpuComputePipeline;

// A device buffer that only grows.
struct GpuScratchBuffer {
  uint32_t usage = 0;
  GpuRef<GpuBuffer> buffer;
};
GpuErrorPtr EnsureScratchCapacity(GpuDevice* device, GpuScratchBuffer& scratch, uint64_t size);

struct ClearWithDrawKey {
  uint8_t mask = 0;
  std::array<uint32_t, 8> formats{};
  uint32_t depth_stencil_format = 0;
  uint32_t sample_count = 1;
  bool operator<(const ClearWithDrawKey& other) const {
    return std::tie(mask, formats, depth_stencil_format, sample_count) <
           std::tie(other.mask, other.formats, other.depth_stencil_format, other.sample_count);
  }
};

// The pipelines that load resolve targets into implicit multisampled attachments share the key's
// shape: the mask names the loaded attachments.
using ResolveLoadKey = ClearWithDrawKey;

struct GpuInternalObjects : GpuInternalOperationObjects {
  GpuRef<GpuShaderModule> placeholder_fragment_module;
  std::map<ClearWithDrawKey, GpuRef<GpuRenderPipeline>> clear_with_draw;
  std::map<ResolveLoadKey, GpuRef<GpuRenderPipeline>> resolve_load;
  GpuRef<GpuShaderModule> stencil_write_module;
  std::unordered_map<uint32_t, std::array<GpuRef<GpuRenderPipeline>, 9>> stencil_write;
  GpuRef<GpuShaderModule> depth_copy_module;
  std::map<uint32_t, GpuRef<GpuRenderPipeline>> depth_copy;
  std::map<std::pair<uint32_t, uint32_t>, GpuRef<GpuComputePipeline>> texture_to_buffer;
  GpuRef<GpuShaderModule> indirect_validation_module;
  GpuRef<GpuComputePipeline> indirect_validation_pipeline;
  GpuScratchBuffer indirect_batch_data{WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, nullptr};
  GpuScratchBuffer indirect_output{WGPUBufferUsage_Storage | WGPUBufferUsage_Indirect, nullptr};
  ~GpuInternalObjects() override;
};

// The device's store, made on first use.
GpuInternalObjects& GetInternalObjects(GpuDevice& device);

// A shader module of WGSL text; errors pass up with `check`.
GpuErrorPtr CreateInternalWgslModule(GpuDevice* device, const char* code, GpuRef<GpuShaderModule>& out);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_INTERNAL_OBJECTS_H_
