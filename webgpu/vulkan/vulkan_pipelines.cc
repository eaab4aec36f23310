/*
 * Turns WebGPU render and compute pipelines into VkPipelines on first use and keeps the result as
 * the pipeline's backend part, so later calls return the stored object. Both getters resolve the
 * pipeline layout, fetch shader modules built for that layout, fill the Vulkan create info, create
 * and name the handle, then give the part to the pipeline. The render path also maps
 * fixed-function state through the small switch functions and asks for a render pass that fits the
 * attachments. A reported failure leaves no backend part, so the next call starts over.
 * Destruction queues the handle instead of destroying it at once.
 */
#include "webgpu/vulkan/vulkan_pipelines.h"

#include <vector>

#include "webgpu/vulkan/vulkan_queue.h"
#include "webgpu/vulkan/vulkan_resources.h"
#include "webgpu/vulkan/vulkan_shader_module.h"
#include "webgpu/vulkan/vulkan_texture.h"

namespace webgpu {
namespace {

// Keep has no case of its own: it shares the default with an unset or unknown value, so a face
// that was never filled in leaves the stencil buffer unchanged.
VkStencilOp StencilOpOf(uint32_t op) {
  switch (op) {
    case WGPUStencilOperation_Zero: return VK_STENCIL_OP_ZERO;
    case WGPUStencilOperation_Replace: return VK_STENCIL_OP_REPLACE;
    case WGPUStencilOperation_Invert: return VK_STENCIL_OP_INVERT;
    case WGPUStencilOperation_IncrementClamp: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case WGPUStencilOperation_DecrementClamp: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case WGPUStencilOperation_IncrementWrap: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case WGPUStencilOperation_DecrementWrap: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    default: return VK_STENCIL_OP_KEEP;
  }
}

// Serves both the colour and the alpha half of a blend state. The colour-named Vulkan factors are
// correct for alpha too, because Vulkan uses their alpha component in the alpha equation. An unset
// or unknown factor becomes ONE, which for a destination factor means the old value is added in
// full. The Src1 factors read the fragment shader's second output and need the device's
// dual-source blending feature.
VkBlendFactor BlendFactorOf(uint32_t factor) {
  switch (factor) {
    case WGPUBlendFactor_Zero: return VK_BLEND_FACTOR_ZERO;
    case WGPUBlendFactor_One: return VK_BLEND_FACTOR_ONE;
    case WGPUBlendFactor_Src: return VK_BLEND_FACTOR_SRC_COLOR;
    case WGPUBlendFactor_OneMinusSrc: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case WGPUBlendFactor_SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case WGPUBlendFactor_OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case WGPUBlendFactor_Dst: return VK_BLEND_FACTOR_DST_COLOR;
    case WGPUBlendFactor_OneMinusDst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case WGPUBlendFactor_DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case WGPUBlendFactor_OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case WGPUBlendFactor_SrcAlphaSaturated: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case WGPUBlendFactor_Constant: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case WGPUBlendFactor_OneMinusConstant: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case WGPUBlendFactor_Src1: return VK_BLEND_FACTOR_SRC1_COLOR;
    case WGPUBlendFactor_OneMinusSrc1: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case WGPUBlendFactor_Src1Alpha: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case WGPUBlendFactor_OneMinusSrc1Alpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    default: return VK_BLEND_FACTOR_ONE;
  }
}

// Add is the default, so an unset operation blends as source plus destination.
VkBlendOp BlendOpOf(uint32_t op) {
  switch (op) {
    case WGPUBlendOperation_Subtract: return VK_BLEND_OP_SUBTRACT;
    case WGPUBlendOperation_ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case WGPUBlendOperation_Min: return VK_BLEND_OP_MIN;
    case WGPUBlendOperation_Max: return VK_BLEND_OP_MAX;
    default: return VK_BLEND_OP_ADD;
  }
}

// TriangleList is reached through the default, together with an undefined topology.
VkPrimitiveTopology TopologyOf(WGPUPrimitiveTopology topology) {
  switch (topology) {
    case WGPUPrimitiveTopology_PointList: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case WGPUPrimitiveTopology_LineList: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case WGPUPrimitiveTopology_LineStrip: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case WGPUPrimitiveTopology_TriangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

// Builds the state of one face. WebGPU has a single read mask and a single write mask for both
// faces while Vulkan stores them per face, so the masks come from the shared depth-stencil state
// and end up equal in front and back.
VkStencilOpState StencilStateOf(const WGPUStencilFaceState& face, const WGPUDepthStencilState& state) {
  VkStencilOpState out{};
  out.failOp = StencilOpOf(face.failOp);
  out.passOp = StencilOpOf(face.passOp);
  out.depthFailOp = StencilOpOf(face.depthFailOp);
  // An unset compare function (0) counts as Always, so a face left at its defaults passes and does
  // not by itself turn the stencil test on in GetVulkanRenderPipeline.
  out.compareOp = VulkanCompareOpOf(face.compare ? face.compare : WGPUCompareFunction_Always);
  out.compareMask = state.stencilReadMask;
  out.writeMask = state.stencilWriteMask;
  // Only fills the field: the stencil reference is a dynamic state of the render pipeline, so the
  // value in effect is the one set while recording commands.
  out.reference = 0;
  return out;
}

}  // namespace

// Uses the numeric WebGPU format directly as the table index, so the entries must stay in the
// order of the enum's values; inserting one in the middle shifts every later format. With the 32
// entries here, 1 gives R8G8_UINT, 19 gives R32_SFLOAT, 31 gives the packed 10-10-10-2 format, and
// 32 or more falls back to UNDEFINED instead of reading past the end.
VkFormat VulkanVertexFormatOf(uint32_t format) {
  static constexpr VkFormat kFormats[] = {
      VK_FORMAT_UNDEFINED,          VK_FORMAT_R8G8_UINT,           VK_FORMAT_R8G8B8A8_UINT,
      VK_FORMAT_R8G8_SINT,          VK_FORMAT_R8G8B8A8_SINT,       VK_FORMAT_R8G8_UNORM,
      VK_FORMAT_R8G8B8A8_UNORM,     VK_FORMAT_R8G8_SNORM,          VK_FORMAT_R8G8B8A8_SNORM,
      VK_FORMAT_R16G16_UINT,        VK_FORMAT_R16G16B16A16_UINT,   VK_FORMAT_R16G16_SINT,
      VK_FORMAT_R16G16B16A16_SINT,  VK_FORMAT_R16G16_UNORM,        VK_FORMAT_R16G16B16A16_UNORM,
      VK_FORMAT_R16G16_SNORM,       VK_FORMAT_R16G16B16A16_SNORM,  VK_FORMAT_R16G16_SFLOAT,
      VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R32_SFLOAT,         VK_FORMAT_R32G32_SFLOAT,
      VK_FORMAT_R32G32B32_SFLOAT,   VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32_UINT,
      VK_FORMAT_R32G32_UINT,        VK_FORMAT_R32G32B32_UINT,      VK_FORMAT_R32G32B32A32_UINT,
      VK_FORMAT_R32_SINT,           VK_FORMAT_R32G32_SINT,         VK_FORMAT_R32G32B32_SINT,
      VK_FORMAT_R32G32B32A32_SINT,  VK_FORMAT_A2B10G10R10_UNORM_PACK32,
  };
  return format < std::size(kFormats) ? kFormats[format] : VK_FORMAT_UNDEFINED;
}

// Always is the default, so an undefined or unknown function lets every comparison pass.
VkCompareOp VulkanCompareOpOf(uint32_t function) {
  switch (function) {
    case WGPUCompareFunction_Never: return VK_COMPARE_OP_NEVER;
    case WGPUCompareFunction_Less: return VK_COMPARE_OP_LESS;
    case WGPUCompareFunction_LessEqual: return VK_COMPARE_OP_LESS_OR_EQUAL;
    case WGPUCompareFunction_Greater: return VK_COMPARE_OP_GREATER;
    case WGPUCompareFunction_GreaterEqual: return VK_COMPARE_OP_GREATER_OR_EQUAL;
    case WGPUCompareFunction_Equal: return VK_COMPARE_OP_EQUAL;
    case WGPUCompareFunction_NotEqual: return VK_COMPARE_OP_NOT_EQUAL;
    default: return VK_COMPARE_OP_ALWAYS;
  }
}

// Command buffers that were recorded or submitted earlier may still refer to the pipeline, so the
// handle is queued against the device's pending serial and destroyed once that work is done. The
// queue is used only while the device still has its services. The layout handle is not touched,
// because this object does not own it.
VulkanPipeline::~VulkanPipeline() {
  if (device_->services())
    device_->deferred_deletions()->DeleteWhenUnused(handle_, VulkanPendingSerial(*device_));
}

// The returned pointer is borrowed: the GpuRenderPipeline owns the part. `error` is written only
// on failure and must point to a valid GpuErrorPtr. The stage check code marks a shader module
// failure; the layout, render pass and pipeline creation share the create code.
VulkanPipeline* GetVulkanRenderPipeline(VulkanDevice& device, GpuRenderPipeline* pipeline, GpuErrorPtr* error) {
  if (auto* part = static_cast<VulkanPipeline*>(pipeline->backend_part())) return part;
  auto fail = [error](GpuErrorPtr failed, int32_t check) -> VulkanPipeline* {
    *error = GPU_PASS_ERROR(std::move(failed), check);
    return nullptr;
  };
  GpuErrorPtr failed;
  VulkanPipelineLayout* layout = GetVulkanPipelineLayout(device, pipeline->layout(), &failed);
  if (!layout) return fail(std::move(failed), kCheckVulkanRenderPipelineCreate);

  // The create infos below hold raw pointers into these vectors and locals, so they all have to
  // stay alive and unmoved until vkCreateGraphicsPipelines returns.
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  std::vector<VkSpecializationInfo> unused;
  for (GpuShaderStage stage : {GpuShaderStage::kVertex, GpuShaderStage::kFragment}) {
    // A pipeline without a fragment stage, such as one that writes depth alone, ends up with a
    // single stage entry.
    if (!pipeline->HasStage(stage)) continue;
    const PipelineStageSlot& slot = pipeline->stage(stage);
    CompiledShaderModuleView view;
    if (GpuErrorPtr compiled = GetShaderModuleAndSpirv(device, *slot.module, stage, slot, pipeline->layout(),
                                                       false, view))
      return fail(std::move(compiled), kCheckVulkanRenderPipelineStage);
    VkPipelineShaderStageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage = stage == GpuShaderStage::kVertex ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    info.module = view.module;
    info.pName = view.entry_point;
    stages.push_back(info);
  }

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  // The WebGPU slot number is kept as the Vulkan binding number, and unused slots are skipped
  // without renumbering the rest. With slots 0 and 2 in use and 1 unused, the bindings are 0 and
  // 2, so a vertex buffer can be bound by its WebGPU slot.
  for (uint32_t slot = 0; slot < pipeline->vertex_buffers().size(); ++slot) {
    const GpuVertexBufferInfo& buffer = pipeline->vertex_buffers()[slot];
    if (buffer.step_mode == WGPUVertexStepMode_VertexBufferNotUsed) continue;
    // A step mode other than Instance advances per vertex.
    bindings.push_back({slot, static_cast<uint32_t>(buffer.array_stride),
                        buffer.step_mode == WGPUVertexStepMode_Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                        : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const WGPUVertexAttribute& attribute : buffer.attributes) {
      attributes.push_back({attribute.shaderLocation, slot, VulkanVertexFormatOf(attribute.format),
                            static_cast<uint32_t>(attribute.offset)});
    }
  }
  VkPipelineVertexInputStateCreateInfo vertex{};
  vertex.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  // Counts and pointers are taken only after both loops have finished, since a push_back could
  // reallocate the vectors and leave the pointers dangling. A pipeline without vertex buffers
  // passes two zero counts, which Vulkan accepts.
  vertex.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
  vertex.pVertexBindingDescriptions = bindings.data();
  vertex.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
  vertex.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = TopologyOf(pipeline->topology());
  // WebGPU restarts strips at the highest index value and has no restart for lists. Vulkan also
  // forbids enabling restart for list topologies unless an extra feature is on, so the flag
  // follows the topology.
  assembly.primitiveRestartEnable = pipeline->IsStripTopology() ? VK_TRUE : VK_FALSE;

  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only the counts are fixed here. The rectangles stay null, which is valid because viewport and
  // scissor are dynamic states.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;

  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  // Enabling depth clamping in Vulkan also turns off clipping against the near and far planes,
  // which is what unclipped depth asks for.
  raster.depthClampEnable = pipeline->unclipped_depth() ? VK_TRUE : VK_FALSE;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = pipeline->cull_mode() == WGPUCullMode_Front  ? VK_CULL_MODE_FRONT_BIT
                    : pipeline->cull_mode() == WGPUCullMode_Back ? VK_CULL_MODE_BACK_BIT
                                                                 : VK_CULL_MODE_NONE;
  // The viewport's height is negative: WebGPU's counter-clockwise stays Vulkan's.
  raster.frontFace =
      pipeline->front_face() == WGPUFrontFace_CW ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  const WGPUDepthStencilState& ds = pipeline->depth_stencil();
  // The clamp alone does not enable the bias, since it only limits an offset made from the other
  // two values. Depth bias is not among the dynamic states, so these values are baked into the
  // pipeline.
  if (pipeline->has_depth_stencil() && (ds.depthBias != 0 || ds.depthBiasSlopeScale != 0)) {
    raster.depthBiasEnable = VK_TRUE;
    raster.depthBiasConstantFactor = static_cast<float>(ds.depthBias);
    raster.depthBiasSlopeFactor = ds.depthBiasSlopeScale;
    raster.depthBiasClamp = ds.depthBiasClamp;
  }

  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // Vulkan's sample count flags have the value of the count itself (1 is the 1-sample bit, 4 the
  // 4-sample bit), so the number can be cast.
  multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(pipeline->sample_count());
  // Vulkan takes a pointer to the mask, so it needs a named variable that lives until the create
  // call. One 32-bit word covers up to 32 samples.
  const VkSampleMask sample_mask = pipeline->sample_mask();
  multisample.pSampleMask = &sample_mask;
  multisample.alphaToCoverageEnable = pipeline->alpha_to_coverage() ? VK_TRUE : VK_FALSE;

  VkPipelineDepthStencilStateCreateInfo depth{};
  depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  if (pipeline->has_depth_stencil()) {
    // Stays on even when the comparison is Always, because Vulkan writes depth only while the
    // depth test is enabled.
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = ds.depthWriteEnabled ? VK_TRUE : VK_FALSE;
    depth.depthCompareOp = VulkanCompareOpOf(ds.depthCompare ? ds.depthCompare : WGPUCompareFunction_Always);
    depth.front = StencilStateOf(ds.stencilFront, ds);
    depth.back = StencilStateOf(ds.stencilBack, ds);
    // The stencil test is enabled if either face has a comparison other than Always or an
    // operation other than Keep. Otherwise the test could neither reject a fragment nor change the
    // buffer. For example, front Always with passOp Replace enables it although no fragment is
    // ever rejected.
    depth.stencilTestEnable =
        depth.front.compareOp != VK_COMPARE_OP_ALWAYS || depth.back.compareOp != VK_COMPARE_OP_ALWAYS ||
        depth.front.failOp != VK_STENCIL_OP_KEEP || depth.front.passOp != VK_STENCIL_OP_KEEP ||
        depth.front.depthFailOp != VK_STENCIL_OP_KEEP || depth.back.failOp != VK_STENCIL_OP_KEEP ||
        depth.back.passOp != VK_STENCIL_OP_KEEP || depth.back.depthFailOp != VK_STENCIL_OP_KEEP;
    depth.maxDepthBounds = 1.0f;
  }

  const GpuAttachmentStateContent& attachments = pipeline->attachment_state()->content();
  std::vector<VkPipelineColorBlendAttachmentState> blends;
  VulkanRenderPassQuery query;
  query.sample_count = attachments.sample_count;
  // One past the last used colour slot, not the number of used slots. With formats in slots 0 and
  // 2, `highest` becomes 3, three blend entries are made, and color_mask is binary 101, that is 5.
  uint32_t highest = 0;
  for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i)
    if (attachments.color_formats[i] != WGPUTextureFormat_Undefined) highest = i + 1;
  for (uint32_t i = 0; i < highest; ++i) {
    // A slot without a format still gets a zeroed entry, so that entry i keeps describing colour
    // attachment i. The zero write mask also means nothing is written there.
    VkPipelineColorBlendAttachmentState blend{};
    if (attachments.color_formats[i] != WGPUTextureFormat_Undefined) {
      query.color_mask |= 1u << i;
      query.colors[i] = {attachments.color_formats[i], WGPULoadOp_Load, WGPUStoreOp_Store, false};
      // An attachment with a format but no matching colour target keeps the zero write mask.
      if (i < pipeline->color_targets().size()) {
        const GpuColorTargetInfo& target = pipeline->color_targets()[i];
        // WebGPU and Vulkan use the same bits for the write mask (red 1, green 2, blue 4, alpha
        // 8), so it is copied unchanged.
        blend.colorWriteMask = target.write_mask;
        if (target.has_blend) {
          blend.blendEnable = VK_TRUE;
          blend.srcColorBlendFactor = BlendFactorOf(target.blend.color.srcFactor);
          blend.dstColorBlendFactor = BlendFactorOf(target.blend.color.dstFactor);
          blend.colorBlendOp = BlendOpOf(target.blend.color.operation);
          blend.srcAlphaBlendFactor = BlendFactorOf(target.blend.alpha.srcFactor);
          blend.dstAlphaBlendFactor = BlendFactorOf(target.blend.alpha.dstFactor);
          blend.alphaBlendOp = BlendOpOf(target.blend.alpha.operation);
        }
      }
    }
    blends.push_back(blend);
  }
  if (attachments.depth_stencil_format != WGPUTextureFormat_Undefined) {
    query.has_depth_stencil = true;
    query.depth_stencil_format = attachments.depth_stencil_format;
    query.depth_load_op = query.stencil_load_op = WGPULoadOp_Load;
    query.depth_store_op = query.stencil_store_op = WGPUStoreOp_Store;
  }
  VkRenderPass render_pass = VK_NULL_HANDLE;
  if (GpuErrorPtr made = GetVulkanResourceServices(device).GetRenderPass(query, &render_pass))
    return fail(std::move(made), kCheckVulkanRenderPipelineCreate);

  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = static_cast<uint32_t>(blends.size());
  blend.pAttachments = blends.data();

  // These values are left out of the pipeline and must be set in the command buffer before a draw
  // that uses them. In return one VkPipeline serves different viewports, blend constants and
  // stencil references. The line width, depth bounds and stencil reference filled in above are
  // ignored for the same reason.
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                           VK_DYNAMIC_STATE_LINE_WIDTH, VK_DYNAMIC_STATE_DEPTH_BOUNDS,
                                           VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = static_cast<uint32_t>(std::size(dynamic_states));
  dynamic.pDynamicStates = dynamic_states;

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = static_cast<uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertex;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = layout->handle();
  info.renderPass = render_pass;
  info.subpass = 0;
  VkPipeline handle = VK_NULL_HANDLE;
  if (GpuErrorPtr made = CheckVulkanResult(
          device.procs().vkCreateGraphicsPipelines(device.handle(), VK_NULL_HANDLE, 1, &info, nullptr, &handle),
          "vkCreateGraphicsPipelines"))
    return fail(std::move(made), kCheckVulkanRenderPipelineCreate);
  // No later step reports an error, so a created handle always reaches the part that will release
  // it.
  SetVulkanObjectDebugNameFor(device.debug_name_target(), handle, "RenderPipeline", pipeline->label());
  auto part = std::make_unique<VulkanPipeline>(&device, handle, layout->handle());
  // Taken before the move, since `part` is null afterwards.
  VulkanPipeline* raw = part.get();
  pipeline->set_backend_part(std::move(part));
  return raw;
}

// Follows the same path as the render getter with a single stage and no fixed-function state or
// render pass. The compute stage is read without a HasStage test, so the pipeline must have one. A
// module failure carries the stage check code; layout and creation failures carry the create code.
VulkanPipeline* GetVulkanComputePipeline(VulkanDevice& device, GpuComputePipeline* pipeline, GpuErrorPtr* error) {
  if (auto* part = static_cast<VulkanPipeline*>(pipeline->backend_part())) return part;
  auto fail = [error](GpuErrorPtr failed, int32_t check) -> VulkanPipeline* {
    *error = GPU_PASS_ERROR(std::move(failed), check);
    return nullptr;
  };
  GpuErrorPtr failed;
  VulkanPipelineLayout* layout = GetVulkanPipelineLayout(device, pipeline->layout(), &failed);
  if (!layout) return fail(std::move(failed), kCheckVulkanComputePipelineCreate);
  const PipelineStageSlot& slot = pipeline->stage(GpuShaderStage::kCompute);
  CompiledShaderModuleView view;
  if (GpuErrorPtr compiled = GetShaderModuleAndSpirv(device, *slot.module, GpuShaderStage::kCompute, slot,
                                                     pipeline->layout(), false, view))
    return fail(std::move(compiled), kCheckVulkanComputePipelineStage);
  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = view.module;
  info.stage.pName = view.entry_point;
  info.layout = layout->handle();
  VkPipeline handle = VK_NULL_HANDLE;
  if (GpuErrorPtr made = CheckVulkanResult(
          device.procs().vkCreateComputePipelines(device.handle(), VK_NULL_HANDLE, 1, &info, nullptr, &handle),
          "vkCreateComputePipelines"))
    return fail(std::move(made), kCheckVulkanComputePipelineCreate);
  SetVulkanObjectDebugNameFor(device.debug_name_target(), handle, "ComputePipeline", pipeline->label());
  auto part = std::make_unique<VulkanPipeline>(&device, handle, layout->handle());
  VulkanPipeline* raw = part.get();
  // From here on the early return at the top finds this part, so the shader is not compiled again
  // for this pipeline.
  pipeline->set_backend_part(std::move(part));
  return raw;
}

}  // namespace webgpu
