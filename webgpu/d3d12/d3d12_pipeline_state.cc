/*
 * Translates a WebGPU render pipeline into the numeric values of a Direct3D 12 pipeline
 * description, and creates pipelines through a cache of driver blobs. The small mapping functions
 * each turn one WebGPU enum into its D3D12 or DXGI number, and values they do not list fall back
 * to a fixed default. DescribeD3D12RenderPipeline puts them together and makes no D3D12 calls
 * itself. CreateD3D12PipelineWithCache is separate from it: the caller supplies the creation
 * callbacks, and the function handles loading, one retry, timing and storing.
 */
#include "webgpu/d3d12/d3d12_pipeline_state.h"

#include <iterator>
#include <utility>

#include "base/metrics/histogram.h"
#include "base/time/time.h"
#include "webgpu/core/device.h"
#include "webgpu/d3d/d3d_shared.h"

namespace webgpu {
namespace {

// Named here because DescribeD3D12RenderPipeline compares mapped values against them; they must
// stay equal to what D3D12BlendOf and D3D12BlendOpOf return.
constexpr uint32_t kBlendZero = 1;
constexpr uint32_t kBlendOne = 2;
constexpr uint32_t kBlendDestAlpha = 7;
constexpr uint32_t kBlendOpAdd = 1;
constexpr uint32_t kBlendOpSubtract = 2;

}  // namespace

// The numbers are those of D3D12_BLEND, which skips 12 and 13, so the result cannot be computed
// from the WebGPU value by a fixed offset.
uint32_t D3D12BlendOf(WGPUBlendFactor factor) {
  switch (factor) {
    case WGPUBlendFactor_Zero: return 1;
    case WGPUBlendFactor_One: return 2;
    case WGPUBlendFactor_Src: return 3;                 // SRC_COLOR
    case WGPUBlendFactor_OneMinusSrc: return 4;         // INV_SRC_COLOR
    case WGPUBlendFactor_SrcAlpha: return 5;
    case WGPUBlendFactor_OneMinusSrcAlpha: return 6;
    case WGPUBlendFactor_DstAlpha: return 7;
    case WGPUBlendFactor_OneMinusDstAlpha: return 8;
    case WGPUBlendFactor_Dst: return 9;                 // DEST_COLOR
    case WGPUBlendFactor_OneMinusDst: return 10;        // INV_DEST_COLOR
    case WGPUBlendFactor_SrcAlphaSaturated: return 11;
    case WGPUBlendFactor_Constant: return 14;           // BLEND_FACTOR
    case WGPUBlendFactor_OneMinusConstant: return 15;   // INV_BLEND_FACTOR
    case WGPUBlendFactor_Src1: return 16;               // SRC1_COLOR
    case WGPUBlendFactor_OneMinusSrc1: return 17;
    case WGPUBlendFactor_Src1Alpha: return 18;
    case WGPUBlendFactor_OneMinusSrc1Alpha: return 19;
    default: return kBlendZero;
  }
}

// The alpha channel takes the alpha forms of the colour factors.
uint32_t D3D12AlphaBlendOf(WGPUBlendFactor factor) {
  switch (factor) {
    case WGPUBlendFactor_Src: return 5;           // SRC_ALPHA
    case WGPUBlendFactor_OneMinusSrc: return 6;   // INV_SRC_ALPHA
    case WGPUBlendFactor_Dst: return 7;           // DEST_ALPHA
    case WGPUBlendFactor_OneMinusDst: return 8;   // INV_DEST_ALPHA
    case WGPUBlendFactor_Src1: return 18;         // SRC1_ALPHA
    case WGPUBlendFactor_OneMinusSrc1: return 19;
    // D3D12 refuses colour factors in the alpha slots, hence the cases above. The factors left
    // over are valid for alpha as they stand, so DstAlpha still gives 7.
    default: return D3D12BlendOf(factor);
  }
}

uint32_t D3D12BlendOpOf(WGPUBlendOperation operation) {
  switch (operation) {
    case WGPUBlendOperation_Subtract: return 2;
    case WGPUBlendOperation_ReverseSubtract: return 3;
    case WGPUBlendOperation_Min: return 4;
    case WGPUBlendOperation_Max: return 5;
    default: return kBlendOpAdd;
  }
}

// D3D12_COMPARISON_FUNC has the same order as WebGPU's functions.
uint32_t D3D12CompareOf(WGPUCompareFunction function) {
  // Undefined or unknown functions become 8, which is ALWAYS, so the test passes.
  return function >= WGPUCompareFunction_Never && function <= WGPUCompareFunction_Always
             ? static_cast<uint32_t>(function)
             : 8;
}

// D3D12_STENCIL_OP: keep 1, zero 2, replace 3, incr-sat 4, decr-sat 5, invert 6, incr 7, decr 8.
uint32_t D3D12StencilOpOf(WGPUStencilOperation operation) {
  switch (operation) {
    case WGPUStencilOperation_Zero: return 2;
    case WGPUStencilOperation_Replace: return 3;
    case WGPUStencilOperation_Invert: return 6;
    case WGPUStencilOperation_IncrementClamp: return 4;
    case WGPUStencilOperation_DecrementClamp: return 5;
    case WGPUStencilOperation_IncrementWrap: return 7;
    case WGPUStencilOperation_DecrementWrap: return 8;
    default: return 1;
  }
}

uint32_t D3D12VertexFormatOf(WGPUVertexFormat format) {
  // DXGI formats by vertex format number (1 to 31).
  static constexpr uint32_t kTable[] = {
      0,                                       // undefined
      50, 30, 52, 32, 49, 28, 51, 31,          // 8-bit
      36, 12, 38, 14, 35, 11, 37, 13, 34, 10,  // 16-bit
      41, 16, 6, 2,                            // float32
      42, 17, 7, 3, 43, 18, 8, 4,              // 32-bit integers
      24,                                      // unorm10-10-10-2
  };
  // The format's number is the index, so a missing or extra entry would shift all later formats.
  // The rows add up as 1 + 8 + 10 + 4 + 8 + 1 = 32.
  static_assert(std::size(kTable) == 32);
  const uint32_t index = static_cast<uint32_t>(format);
  return index < std::size(kTable) ? kTable[index] : 0;
}

// Builds the description from the pipeline's state alone. Fields for absent parts, such as
// depth-stencil state or an unused colour slot, keep the description's own defaults. The format
// callback supplies the DXGI numbers for colour and depth targets.
D3D12GraphicsPipelineDescription DescribeD3D12RenderPipeline(const GpuRenderPipeline& pipeline,
                                                             uint32_t (*dxgi_format_of)(uint32_t), bool toggle68) {
  D3D12GraphicsPipelineDescription d;
  for (size_t slot = 0; slot < pipeline.vertex_buffers().size(); ++slot) {
    const GpuVertexBufferInfo& buffer = pipeline.vertex_buffers()[slot];
    for (const WGPUVertexAttribute& attribute : buffer.attributes) {
      D3D12InputElement element;
      // The shader location serves as the semantic index, which is how D3D12 matches an element to
      // a vertex shader input.
      element.semantic_index = attribute.shaderLocation;
      element.format = D3D12VertexFormatOf(attribute.format);
      element.input_slot = static_cast<uint32_t>(slot);
      element.aligned_byte_offset = static_cast<uint32_t>(attribute.offset);
      const bool instance = buffer.step_mode == WGPUVertexStepMode_Instance;
      element.classification = instance ? 1 : 0;
      // D3D12 requires a step rate of 0 for per-vertex data; 1 moves on to the next element with
      // each instance.
      element.instance_step_rate = instance ? 1 : 0;
      d.input_layout.push_back(element);
    }
  }
  // The cut value has to match the index width: 1 cuts at 0xFFFF and 2 at 0xFFFFFFFF. List
  // topologies have no strips to cut, so they keep the default.
  if (pipeline.IsStripTopology()) {
    if (pipeline.strip_index_format() == WGPUIndexFormat_Uint16) d.strip_cut_value = 1;
    if (pipeline.strip_index_format() == WGPUIndexFormat_Uint32) d.strip_cut_value = 2;
  }

  d.fill_mode = 3;
  // D3D12 numbers these none 1, front 2 and back 3.
  d.cull_mode = pipeline.cull_mode() == WGPUCullMode_Back ? 3 : pipeline.cull_mode() == WGPUCullMode_Front ? 2 : 1;
  d.front_counter_clockwise = pipeline.front_face() == WGPUFrontFace_CCW;
  const WGPUDepthStencilState& ds = pipeline.depth_stencil();
  if (pipeline.has_depth_stencil()) {
    d.depth_bias = ds.depthBias;
    d.depth_bias_clamp = ds.depthBiasClamp;
    d.slope_scaled_depth_bias = ds.depthBiasSlopeScale;
  }
  // WebGPU states the opposite of D3D12 here, so the flag is inverted.
  d.depth_clip_enable = !pipeline.unclipped_depth();
  d.multisample_enable = pipeline.sample_count() >= 2;

  const auto* device = static_cast<const GpuDevice*>(pipeline.device());
  uint32_t highest = 0;
  bool any = false;
  // D3D12 has eight render target slots, and the fixed arrays are indexed by slot, so the loop
  // stops there.
  for (size_t i = 0; i < pipeline.color_targets().size() && i < 8; ++i) {
    const GpuColorTargetInfo& target = pipeline.color_targets()[i];
    // An undefined target is a hole: its slot stays at the defaults, and later targets keep their
    // own index.
    if (target.format == WGPUTextureFormat_Undefined) continue;
    any = true;
    highest = static_cast<uint32_t>(i);
    d.rtv_formats[i] = dxgi_format_of(target.format);
    D3D12RenderTargetBlend& blend = d.targets[i];
    blend.blend_enable = target.has_blend;
    if (target.has_blend) {
      blend.src_blend = D3D12BlendOf(target.blend.color.srcFactor);
      blend.dest_blend = D3D12BlendOf(target.blend.color.dstFactor);
      blend.blend_op = D3D12BlendOpOf(target.blend.color.operation);
      blend.src_blend_alpha = D3D12AlphaBlendOf(target.blend.alpha.srcFactor);
      blend.dest_blend_alpha = D3D12AlphaBlendOf(target.blend.alpha.dstFactor);
      blend.blend_op_alpha = D3D12BlendOpOf(target.blend.alpha.operation);
      // Without an alpha channel the destination's alpha reads as one.
      if (blend.src_blend == kBlendDestAlpha && device && device->GetFormat(target.format).componentCount < 4)
        blend.src_blend = kBlendOne;
      // Both destination factors are zero here, so adding and subtracting the destination term
      // give the same result: a source of 0.5 with a destination alpha of 0.4 yields 0.2 either
      // way. This test comes after the change to one above, so a target without alpha no longer
      // matches it.
      if (toggle68 && blend.src_blend == kBlendDestAlpha && blend.src_blend_alpha == kBlendDestAlpha &&
          blend.dest_blend == kBlendZero && blend.dest_blend_alpha == kBlendZero && blend.blend_op == kBlendOpAdd &&
          blend.blend_op_alpha == kBlendOpAdd) {
        blend.blend_op = kBlendOpSubtract;
        blend.blend_op_alpha = kBlendOpSubtract;
      }
    }
    // Set outside the blend branch, because the mask applies to unblended writes too.
    blend.write_mask = static_cast<uint8_t>(target.write_mask);
  }
  // Counts up to the highest used slot, not the number of used slots. Targets in slots 0 and 2
  // give 3, so that slot 2 is still covered.
  d.num_render_targets = any ? highest + 1 : 0;
  // Without this, D3D12 applies the blend state of target 0 to all targets.
  d.independent_blend_enable = true;
  d.alpha_to_coverage_enable = pipeline.alpha_to_coverage();

  if (pipeline.has_depth_stencil()) {
    // A test that always passes and writes nothing has no effect, so it is turned off. With writes
    // on it must stay enabled even for Always, since D3D12 writes no depth while the test is
    // disabled.
    d.depth_enable = ds.depthCompare != WGPUCompareFunction_Always || ds.depthWriteEnabled;
    d.depth_write_mask = ds.depthWriteEnabled ? 1 : 0;
    d.depth_func = D3D12CompareOf(ds.depthCompare);
    // A face has an effect if its comparison can fail or if one of its operations changes the
    // stencil value.
    auto uses_stencil = [](const WGPUStencilFaceState& face) {
      return face.compare != WGPUCompareFunction_Always || face.failOp != WGPUStencilOperation_Keep ||
             face.depthFailOp != WGPUStencilOperation_Keep || face.passOp != WGPUStencilOperation_Keep;
    };
    // D3D12 has a single switch for both faces, so one active face enables stencil for the pair.
    d.stencil_enable = uses_stencil(ds.stencilFront) || uses_stencil(ds.stencilBack);
    // D3D12 masks are 8 bits wide, so only the low byte of each WebGPU mask is kept.
    d.stencil_read_mask = static_cast<uint8_t>(ds.stencilReadMask);
    d.stencil_write_mask = static_cast<uint8_t>(ds.stencilWriteMask);
    auto face = [](const WGPUStencilFaceState& f) {
      return D3D12StencilFace{D3D12StencilOpOf(f.failOp), D3D12StencilOpOf(f.depthFailOp), D3D12StencilOpOf(f.passOp),
                              D3D12CompareOf(f.compare)};
    };
    d.front_face = face(ds.stencilFront);
    d.back_face = face(ds.stencilBack);
    d.dsv_format = dxgi_format_of(ds.format);
  }
  d.sample_mask = pipeline.sample_mask();
  d.sample_count = pipeline.sample_count();
  // Two values are needed: the pipeline state takes the broad class, while drawing needs the exact
  // topology. Line lists and line strips share class 2 but differ as topologies 2 and 3. The
  // default is the triangle list.
  switch (pipeline.topology()) {
    case WGPUPrimitiveTopology_PointList:
      d.topology_type = 1;
      d.primitive_topology = 1;
      break;
    case WGPUPrimitiveTopology_LineList:
      d.topology_type = 2;
      d.primitive_topology = 2;
      break;
    case WGPUPrimitiveTopology_LineStrip:
      d.topology_type = 2;
      d.primitive_topology = 3;
      break;
    case WGPUPrimitiveTopology_TriangleStrip:
      d.topology_type = 3;
      d.primitive_topology = 5;
      break;
    default:
      d.topology_type = 3;
      d.primitive_topology = 4;
      break;
  }
  return d;
}

// Creates a pipeline from a cached blob where one exists, and otherwise stores the new pipeline's
// blob for next time. A null cache counts as a miss, and a null return means success.
GpuErrorPtr CreateD3D12PipelineWithCache(D3DBlobCache* cache, const std::string& key,
                                         const D3D12PipelineCreation& creation, D3D12PipelineCacheResult* result) {
  // An empty string stands for no blob, both here and in the create callback's argument.
  const std::string cached = cache ? cache->Load(key) : std::string();
  base::TimeTicks started = base::TimeTicks::Now();
  HResult hr = creation.create(cached);
  bool hit = !cached.empty();
  bool retried = false;
  // Without a blob in play, a second attempt would only repeat the first, so a mismatch on a miss
  // goes straight to the error check.
  if (hr == kD3D12ErrorDriverVersionMismatch && hit) {
    // A blob of another driver: made again without it, which counts as a miss.
    started = base::TimeTicks::Now();
    hr = creation.create(std::string());
    hit = false;
    retried = true;
  }
  if (GpuErrorPtr error = CheckHResult(hr, creation.create_context))
    return GPU_PASS_ERROR(std::move(error), kCheckPipelineCreate);
  // Written once creation has succeeded, so a failed creation leaves it untouched, while an error
  // in reading the blob further down comes after it is set.
  if (result) *result = {hit, retried};
  base::RecordHistogramTimes(hit ? kD3D12PipelineCacheHitHistogram : kD3D12PipelineCacheMissHistogram,
                             base::TimeTicks::Now() - started);
  // The cache already holds the blob that worked, so there is nothing to store.
  if (hit) return nullptr;
  std::string blob;
  if (GpuErrorPtr error = CheckHResult(creation.get_cached_blob(blob), "ID3D12PipelineState::GetCachedBlob"))
    return GPU_PASS_ERROR(std::move(error), kCheckPipelineGetBlob);
  // After a retry this uses the key whose blob the driver refused, so the new blob is filed where
  // the next load will look.
  if (cache && !blob.empty()) cache->Store(key, blob);
  return nullptr;
}

}  // namespace webgpu
