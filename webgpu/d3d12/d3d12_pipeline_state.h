// Direct3D 12 pipeline states from WebGPU pipelines: the graphics description (rasterizer, blend
// targets, depth-stencil, topology, strip cut) in Direct3D terms, and the creation step that
// offers the driver's cached pipeline blob from the device's blob cache, retries without it when
// the driver rejects it, and stores a new blob after a miss.
#ifndef BRONTILE_WEBGPU_D3D12_D3D12_PIPELINE_STATE_H_
#define BRONTILE_WEBGPU_D3D12_D3D12_PIPELINE_STATE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "webgpu/core/pipelines.h"
#include "webgpu/d3d/hlsl_compile.h"

namespace webgpu {

struct D3D12InputElement {
  uint32_t semantic_index = 0;  // the shader location
  uint32_t format = 0;          // DXGI
  uint32_t input_slot = 0;
  uint32_t aligned_byte_offset = 0;
  uint32_t classification = 0;  // 0 per vertex, 1 per instance
  uint32_t instance_step_rate = 0;
  bool operator==(const D3D12InputElement&) const = default;
};

struct D3D12RenderTargetBlend {
  bool blend_enable = false;
  uint32_t src_blend = 2, dest_blend = 1, blend_op = 1;
  uint32_t src_blend_alpha = 2, dest_blend_alpha = 1, blend_op_alpha = 1;
  uint32_t logic_op = 4;  // D3D12_LOGIC_OP_NOOP
  uint8_t write_mask = 0;
  bool operator==(const D3D12RenderTargetBlend&) const = default;
};

struct D3D12StencilFace {
  uint32_t fail_op = 1, depth_fail_op = 1, pass_op = 1, func = 8;
  bool operator==(const D3D12StencilFace&) const = default;
};

// D3D12_GRAPHICS_PIPELINE_STATE_DESC without its shaders, root signature and cached blob.
struct D3D12GraphicsPipelineDescription {
  std::vector<D3D12InputElement> input_layout;
  uint32_t strip_cut_value = 0;  // 0 disabled, 1 0xFFFF, 2 0xFFFFFFFF
  // Rasterizer.
  uint32_t fill_mode = 3;
  uint32_t cull_mode = 1;
  bool front_counter_clockwise = false;
  int32_t depth_bias = 0;
  float depth_bias_clamp = 0;
  float slope_scaled_depth_bias = 0;
  bool depth_clip_enable = true;
  bool multisample_enable = false;
  // Blend.
  std::array<uint32_t, 8> rtv_formats{};
  std::array<D3D12RenderTargetBlend, 8> targets{};
  uint32_t num_render_targets = 0;
  bool independent_blend_enable = true;
  bool alpha_to_coverage_enable = false;
  // Depth-stencil.
  bool depth_enable = false;
  uint32_t depth_write_mask = 0;  // 0 zero, 1 all
  uint32_t depth_func = 8;
  bool stencil_enable = false;
  uint8_t stencil_read_mask = 0xFF;
  uint8_t stencil_write_mask = 0xFF;
  D3D12StencilFace front_face;
  D3D12StencilFace back_face;
  uint32_t dsv_format = 0;
  uint32_t sample_mask = 0xFFFFFFFF;
  uint32_t sample_count = 1;
  uint32_t topology_type = 3;  // D3D12_PRIMITIVE_TOPOLOGY_TYPE
  uint32_t primitive_topology = 4;  // D3D_PRIMITIVE_TOPOLOGY
};

uint32_t D3D12BlendOf(WGPUBlendFactor factor);
uint32_t D3D12AlphaBlendOf(WGPUBlendFactor factor);
uint32_t D3D12BlendOpOf(WGPUBlendOperation operation);
uint32_t D3D12CompareOf(WGPUCompareFunction function);
uint32_t D3D12StencilOpOf(WGPUStencilOperation operation);
uint32_t D3D12VertexFormatOf(WGPUVertexFormat format);

// `dxgi_format_of` converts texture formats; toggle 68 swaps the destination-alpha blend that
// some drivers get wrong for a subtraction.
D3D12GraphicsPipelineDescription DescribeD3D12RenderPipeline(const GpuRenderPipeline& pipeline,
                                                             uint32_t (*dxgi_format_of)(uint32_t), bool toggle68);

inline constexpr int32_t kD3D12ErrorDriverVersionMismatch = static_cast<int32_t>(0x887E0002);
inline constexpr char kD3D12PipelineCacheHitHistogram[] = "GPU.D3D12.PipelineCreation.CacheHit";
inline constexpr char kD3D12PipelineCacheMissHistogram[] = "GPU.D3D12.PipelineCreation.CacheMiss";

// The device's part of a creation: create with the cached blob (empty: none), and read the created
// pipeline's blob.
struct D3D12PipelineCreation {
  std::function<HResult(const std::string& cached_blob)> create;
  std::function<HResult(std::string& blob)> get_cached_blob;
  const char* create_context = "ID3D12Device::CreateGraphicsPipelineState";
};
struct D3D12PipelineCacheResult {
  bool hit = false;
  bool retried = false;
};
// Offers the cache's blob for `key`; a driver-version mismatch is retried without it and counts
// as a miss; after a miss the new blob is stored. `cache` may be null (no blob offered or kept).
GpuErrorPtr CreateD3D12PipelineWithCache(D3DBlobCache* cache, const std::string& key, const D3D12PipelineCreation& creation,
                                         D3D12PipelineCacheResult* result = nullptr);

inline constexpr char kD3D12NoShaderBytecode[] =
    "Unimplemented: Direct3D 12 pipeline states need shader bytecode, and no HLSL compiler is available";

enum D3D12PipelineCheck : int32_t {
  kCheckPipelineCreate = 7901,
  kCheckPipelineGetBlob = 7902,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D12_D3D12_PIPELINE_STATE_H_
