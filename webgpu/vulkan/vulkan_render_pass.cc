/*
 * Turns WebGPU render passes, bind group layouts and resource usages into Vulkan objects and
 * commands in the queue's open recording context. TransitionVulkanPassResources records
 * initialization and barriers, which must come before the pass starts. RecordVulkanRenderPass then
 * builds the attachments, begins the pass and reads the command stream up to its end command.
 * Commands that may also occur in bundles go through EncodeVulkanRenderCommand, which shares one
 * VulkanRenderCommandState between the pass and its bundles. That state carries the current
 * pipeline, the bind group tracker, the pending depth range and the first error, which is reported
 * once the pass has been closed.
 */
#include "webgpu/vulkan/vulkan_render_pass.h"

#include <bit>
#include <map>

#include "base/logging.h"
#include "webgpu/vulkan/vulkan_queue.h"
#include "webgpu/vulkan/vulkan_texture.h"

namespace webgpu {
namespace {

// Index value meaning that no timestamp is wanted at that end of the pass; the beginning and the
// end are tested separately, so a pass can write just one of them.
constexpr uint32_t kNoQuery = 0xFFFFFFFFu;

}  // namespace

namespace {

// Keeps the first error and drops later ones, since the first is the cause and the rest may only
// follow from it. Once it is set, EncodeVulkanRenderCommand skips whatever it is given.
void Fail(VulkanRenderCommandState& state, GpuErrorPtr error) {
  if (!state.error) state.error = std::move(error);
}

// Sends the viewport's depth range to the fragment stage as two floats, min at byte 0 and max at
// byte 4. vkCmdPushConstants needs a pipeline layout, so without a pipeline the range stays dirty
// and goes out at the next SetRenderPipeline. The layout must declare a fragment push constant
// range covering these 8 bytes.
void PushDepthRange(VulkanRenderCommandState& state) {
  if (!state.depth_range.dirty || !state.pipeline) return;
  const float range[2] = {state.depth_range.min, state.depth_range.max};
  state.device->procs().vkCmdPushConstants(state.context->command_buffer, state.pipeline_layout,
                                           VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(range), range);
  state.depth_range.dirty = false;
}

// Tests both the instance extension bit and the loaded entry point, so the label calls are never
// made through a null pointer.
bool HasDebugUtils(const VulkanDevice& device) {
  return (device.instance().global.extensions & VulkanExtensionBit(VulkanInstanceExtension::DebugUtils)) != 0 &&
         device.procs().vkCmdBeginDebugUtilsLabelEXT != nullptr;
}

// The subresources a view covers, in the form the texture's initialization tracking takes. A view
// with an aspect mask of 0 stands for all aspects of the texture's format.
GpuSubresourceRange ViewRange(const GpuTextureView& view) {
  const uint8_t aspects = view.aspects() ? view.aspects() : view.texture()->format().aspects;
  return {aspects, view.base_array_layer(), view.array_layer_count(), view.base_mip_level(), view.mip_level_count()};
}

}  // namespace

// ---- Bind group layouts

GpuErrorPtr InitializeVulkanBindGroupLayout(VulkanBindGroupLayout& layout) {
  // Builds the Vulkan layout and, from the same bindings, the per-type descriptor counts for the
  // allocator and the type table kept as the shape. The shape and allocator are stored only after
  // the Vulkan call succeeds, so a failure leaves both as they were.
  VulkanDevice& device = *layout.device_;
  const GpuBindGroupLayout& core = *layout.layout_;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  bindings.reserve(core.binding_count());
  auto shape = GpuRef<VulkanDescriptorShape>::Adopt(new VulkanDescriptorShape());
  shape->types.resize(core.binding_count());
  for (const auto& [number, index] : core.binding_map()) {
    const GpuBindingInfo& info = core.info(index);
    VkDescriptorSetLayoutBinding binding{};
    // Vulkan gets the packed index, not the binding number from the API: an entry numbered 7 and
    // held at index 1 becomes Vulkan binding 1 and slot 1 of the shape. Code that writes
    // descriptors must use the index too.
    binding.binding = index;
    binding.descriptorType = VulkanDescriptorTypeOf(info);
    binding.descriptorCount = 1;
    const uint32_t visibility = info.visibility;
    // Vertex is bit 1 in both APIs, but fragment moves from 2 to 0x10 and compute from 4 to 0x20,
    // which is a shift by 3. Vertex plus fragment, 3, gives 1 | (2 << 3) = 0x11.
    binding.stageFlags = (visibility & 1) | ((visibility & 6) << 3);
    bindings.push_back(binding);
    shape->types[index] = binding.descriptorType;
  }
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = static_cast<uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  if (GpuErrorPtr error = CheckVulkanResult(
          device.procs().vkCreateDescriptorSetLayout(device.handle(), &info, nullptr, &layout.handle_),
          "vkCreateDescriptorSetLayout")) {
    // Leaves a null handle behind, so that DestroyVulkanBindGroupLayout has nothing to destroy
    // after a failed creation.
    layout.handle_ = VK_NULL_HANDLE;
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanBindGroupLayoutCreate);
  }
  std::map<VkDescriptorType, uint32_t> counts;
  // Each binding holds one descriptor, so counting bindings by type gives the descriptors that one
  // set needs.
  for (const VkDescriptorSetLayoutBinding& binding : bindings) ++counts[binding.descriptorType];
  layout.allocator_ = GpuRef<LayoutDescriptorAllocator>::Adopt(
      new LayoutDescriptorAllocator(&device, layout.handle_, std::move(counts)));
  layout.shape_ = std::move(shape);
  SetVulkanObjectDebugNameFor(device.debug_name_target(), layout.handle_, "BindGroupLayout", core.label());
  return nullptr;
}

void DestroyVulkanBindGroupLayout(VulkanBindGroupLayout& layout) {
  // Can run twice, because the handle is nulled after the first call. The Vulkan call is made only
  // while the device still has its services. The shape is replaced by an empty one instead of
  // null, so readers of shape_ need no null check.
  VulkanDevice& device = *layout.device_;
  if (layout.handle_ != VK_NULL_HANDLE && device.services())
    device.procs().vkDestroyDescriptorSetLayout(device.handle(), layout.handle_, nullptr);
  layout.handle_ = VK_NULL_HANDLE;
  layout.shape_ = GpuRef<VulkanDescriptorShape>::Adopt(new VulkanDescriptorShape());
  layout.allocator_ = nullptr;
}

// ---- Render passes

VkViewport VulkanViewportOf(const SetViewportCmd& v) {
  // Vulkan requires a viewport width greater than 0, while WebGPU allows 0. A width of 1 with a
  // height of 0 is valid and still covers no area, so nothing is rasterized.
  if (v.width == 0) return VkViewport{0.0f, v.y + v.height, 1.0f, 0.0f, v.min_depth, v.max_depth};
  // WebGPU's clip space has y pointing up and Vulkan's has it pointing down. Starting at the
  // bottom edge with a negative height flips it: y = 10 and height = 100 become y = 110 and height
  // = -100.
  return VkViewport{v.x, v.y + v.height, v.width, -v.height, v.min_depth, v.max_depth};
}

// Works in three stages: collect views and clear values, create the framebuffer and begin the
// pass, then translate commands until EndRenderPass. The views go in as used color slots in
// ascending order, then depth-stencil, then resolve targets. The framebuffer must list them in the
// order the render pass numbers its attachments, so a change here has to be matched where the
// query is turned into a render pass.
GpuErrorPtr RecordVulkanRenderPass(GpuCommandStream& stream, VulkanRecordingContext& context, VulkanDevice& device,
                                   const BeginRenderPassCmd& begin) {
  const VulkanProcedureTable& p = device.procs();
  auto fail = [](GpuErrorPtr error) {
    return GPU_PASS_ERROR(GPU_PASS_ERROR(std::move(error), kCheckVulkanRenderPassBegin), kCheckVulkanRenderPassRecord);
  };
  const GpuAttachmentStateContent& attachments = begin.attachment_state->content();
  VulkanRenderPassQuery query;
  query.sample_count = attachments.sample_count;
  std::vector<VkImageView> views;
  std::vector<VkClearValue> clears;
  std::vector<VkImageView> resolves;
  GpuErrorPtr error;
  for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) {
    // Unused slots add no view but keep their number in the query. With slots 0 and 2 in use,
    // color_mask is 0b101 while the views sit at positions 0 and 1.
    if (attachments.color_formats[i] == WGPUTextureFormat_Undefined) continue;
    const ColorAttachmentRecord& color = begin.color_attachments[i];
    GpuTextureView* view = color.view.get();
    uint32_t load = color.load_op;
    WGPUColor value = color.clear_color;
    // Contents never written load as zeros.
    if (load == WGPULoadOp_Load && !view->texture()->IsContentInitialized(ViewRange(*view))) {
      load = WGPULoadOp_Clear;
      value = {0, 0, 0, 0};
    }
    query.color_mask |= 1u << i;
    query.colors[i] = {view->format().format, load, static_cast<uint32_t>(color.store_op),
                      static_cast<bool>(color.resolve_target)};
    VulkanTextureView* vulkan = GetVulkanTextureView(device, view, &error);
    if (!vulkan) return fail(std::move(error));
    views.push_back(vulkan->handle());
    VkClearValue clear{};
    // VkClearValue is a union that Vulkan reads according to the attachment's format, so the
    // double has to be converted into the matching member. A clear of 3.0 on a Uint format must be
    // stored as the integer 3, not as the bits of a float.
    switch (view->format().aspectInfo[0].componentType) {
      case GpuComponentType::Float:
        clear.color.float32[0] = static_cast<float>(value.r);
        clear.color.float32[1] = static_cast<float>(value.g);
        clear.color.float32[2] = static_cast<float>(value.b);
        clear.color.float32[3] = static_cast<float>(value.a);
        break;
      case GpuComponentType::Sint:
        clear.color.int32[0] = static_cast<int32_t>(value.r);
        clear.color.int32[1] = static_cast<int32_t>(value.g);
        clear.color.int32[2] = static_cast<int32_t>(value.b);
        clear.color.int32[3] = static_cast<int32_t>(value.a);
        break;
      case GpuComponentType::Uint:
        clear.color.uint32[0] = static_cast<uint32_t>(value.r);
        clear.color.uint32[1] = static_cast<uint32_t>(value.g);
        clear.color.uint32[2] = static_cast<uint32_t>(value.b);
        clear.color.uint32[3] = static_cast<uint32_t>(value.a);
        break;
    }
    clears.push_back(clear);
    // Resolve views are set aside here, because they may enter the list only after all color views
    // and the depth-stencil view.
    if (color.resolve_target) {
      VulkanTextureView* target = GetVulkanTextureView(device, color.resolve_target.get(), &error);
      if (!target) return fail(std::move(error));
      resolves.push_back(target->handle());
    }
  }
  if (attachments.depth_stencil_format != WGPUTextureFormat_Undefined && begin.depth_stencil.view) {
    const DepthStencilAttachmentRecord& ds = begin.depth_stencil;
    GpuTextureView* view = ds.view.get();
    // One answer covers every aspect of the view: if it is not fully initialized, a Load of depth
    // and a Load of stencil both become clears.
    const bool initialized = view->texture()->IsContentInitialized(ViewRange(*view));
    query.has_depth_stencil = true;
    query.depth_stencil_format = view->texture()->format_code();
    query.depth_load_op = ds.depth_load_op == WGPULoadOp_Load && !initialized ? WGPULoadOp_Clear : ds.depth_load_op;
    query.depth_store_op = ds.depth_store_op;
    query.depth_read_only = ds.depth_read_only;
    query.stencil_load_op =
        ds.stencil_load_op == WGPULoadOp_Load && !initialized ? WGPULoadOp_Clear : ds.stencil_load_op;
    query.stencil_store_op = ds.stencil_store_op;
    query.stencil_read_only = ds.stencil_read_only;
    VulkanTextureView* vulkan = GetVulkanTextureView(device, view, &error);
    if (!vulkan) return fail(std::move(error));
    views.push_back(vulkan->handle());
    VkClearValue clear{};
    clear.depthStencil = {initialized ? ds.depth_clear_value : 0.0f, initialized ? ds.stencil_clear_value : 0u};
    clears.push_back(clear);
  }
  // Clear values are looked up by attachment number, so resolve targets get an empty entry to keep
  // both arrays the same length. Vulkan ignores the value for attachments that are not cleared on
  // load.
  for (VkImageView resolve : resolves) {
    views.push_back(resolve);
    clears.push_back(VkClearValue{});
  }
  VkRenderPass render_pass = VK_NULL_HANDLE;
  if (GpuErrorPtr made = GetVulkanResourceServices(device).GetRenderPass(query, &render_pass))
    return fail(std::move(made));

  VkFramebufferCreateInfo framebuffer_info{};
  framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  framebuffer_info.renderPass = render_pass;
  framebuffer_info.attachmentCount = static_cast<uint32_t>(views.size());
  framebuffer_info.pAttachments = views.data();
  framebuffer_info.width = begin.width;
  framebuffer_info.height = begin.height;
  framebuffer_info.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  if (GpuErrorPtr made = CheckVulkanResult(p.vkCreateFramebuffer(device.handle(), &framebuffer_info, nullptr, &framebuffer),
                                           "vkCreateFramebuffer"))
    return fail(GPU_PASS_ERROR(std::move(made), kCheckVulkanFramebufferCreate));
  // The framebuffer has to outlive the GPU's use of it, so it is handed over for deletion under
  // the serial this recording will be submitted as. Doing so right after creation also covers the
  // early returns further down.
  device.deferred_deletions()->DeleteWhenUnused(framebuffer, VulkanPendingSerial(device));

  const VkCommandBuffer commands = context.command_buffer;
  // Marks the context as holding work, so that the submission is not passed over as empty.
  context.needs_submit = true;
  VkRenderPassBeginInfo begin_info{};
  begin_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin_info.renderPass = render_pass;
  begin_info.framebuffer = framebuffer;
  begin_info.renderArea = {{0, 0}, {begin.width, begin.height}};
  begin_info.clearValueCount = static_cast<uint32_t>(clears.size());
  begin_info.pClearValues = clears.data();
  p.vkCmdBeginRenderPass(commands, &begin_info, VK_SUBPASS_CONTENTS_INLINE);

  VkQueryPool timestamps = VK_NULL_HANDLE;
  if (begin.timestamp_writes.query_set) {
    VulkanQuerySet* set = GetVulkanQuerySet(device, begin.timestamp_writes.query_set.get(), &error);
    if (!set) return fail(std::move(error));
    timestamps = set->handle();
  }
  if (timestamps && begin.timestamp_writes.beginning_index != kNoQuery)
    p.vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, timestamps,
                          begin.timestamp_writes.beginning_index);

  // Vulkan leaves dynamic state undefined in a new command buffer, and earlier passes in this one
  // may have changed it. Each pass therefore starts from WebGPU's defaults: stencil reference 0, a
  // blend constant of zeros, and a viewport and scissor covering the whole attachment.
  p.vkCmdSetLineWidth(commands, 1.0f);
  p.vkCmdSetDepthBounds(commands, 0.0f, 1.0f);
  p.vkCmdSetStencilReference(commands, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
  const float blend[4] = {0, 0, 0, 0};
  p.vkCmdSetBlendConstants(commands, blend);
  // The full-size viewport is flipped just as in VulkanViewportOf: for a height of 600 it starts
  // at y = 600 and has height -600.
  const VkViewport viewport{0.0f, static_cast<float>(begin.height), static_cast<float>(begin.width),
                            -static_cast<float>(begin.height), 0.0f, 1.0f};
  p.vkCmdSetViewport(commands, 0, 1, &viewport);
  const VkRect2D scissor{{0, 0}, {begin.width, begin.height}};
  p.vkCmdSetScissor(commands, 0, 1, &scissor);

  VulkanRenderCommandState state;
  state.device = &device;
  state.context = &context;
  uint32_t id = 0;
  // Handled here are the commands that belong to the pass itself; everything else is passed on.
  // The normal way out is the EndRenderPass case, so falling out of the loop means the stream
  // stopped too early.
  while (stream.NextCommandId(&id)) {
    switch (static_cast<GpuCommand>(id)) {
      case GpuCommand::ExecuteBundles: {
        auto* cmd = NextCommand<ExecuteBundlesCmd>(stream);
        auto* bundles = reinterpret_cast<const GpuRef<GpuRenderBundle>*>(
            NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<ExecuteBundlesCmd>()));
        for (uint32_t b = 0; b < cmd->count; ++b) {
          GpuCommandStream& bundle = bundles[b]->commands();
          // The bundle's own stream is read in place, not copied, so it is reset before every run;
          // WebGPU lets the same bundle be executed many times.
          ResetCommandAllocator(bundle);
          // Bundle commands run on the pass's state, so an error inside a bundle also stops the
          // draws that follow it in the pass.
          uint32_t bundle_id = 0;
          while (bundle.NextCommandId(&bundle_id)) EncodeVulkanRenderCommand(state, bundle, bundle_id);
        }
        break;
      }
      case GpuCommand::SetScissorRect: {
        auto* cmd = NextCommand<SetScissorRectCmd>(stream);
        const VkRect2D rect{{static_cast<int32_t>(cmd->x), static_cast<int32_t>(cmd->y)}, {cmd->width, cmd->height}};
        p.vkCmdSetScissor(commands, 0, 1, &rect);
        break;
      }
      case GpuCommand::WriteTimestamp: {
        auto* cmd = NextCommand<WriteTimestampCmd>(stream);
        // A failed lookup is noted and the loop carries on, because the pass must still reach
        // vkCmdEndRenderPass.
        if (VulkanQuerySet* set = GetVulkanQuerySet(device, cmd->query_set.get(), &error))
          p.vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, set->handle(), cmd->query_index);
        else
          Fail(state, std::move(error));
        break;
      }
      case GpuCommand::BeginOcclusionQuery: {
        auto* cmd = NextCommand<BeginOcclusionQueryCmd>(stream);
        // With flags of 0 the query is not precise: a nonzero result says only that some samples
        // passed, not how many. That is all WebGPU promises for occlusion queries.
        if (VulkanQuerySet* set = GetVulkanQuerySet(device, cmd->query_set.get(), &error))
          p.vkCmdBeginQuery(commands, set->handle(), cmd->query_index, 0);
        else
          Fail(state, std::move(error));
        break;
      }
      case GpuCommand::EndOcclusionQuery: {
        auto* cmd = NextCommand<EndOcclusionQueryCmd>(stream);
        if (VulkanQuerySet* set = GetVulkanQuerySet(device, cmd->query_set.get(), &error))
          p.vkCmdEndQuery(commands, set->handle(), cmd->query_index);
        else
          Fail(state, std::move(error));
        break;
      }
      case GpuCommand::SetStencilReference: {
        auto* cmd = NextCommand<SetStencilReferenceCmd>(stream);
        p.vkCmdSetStencilReference(commands, VK_STENCIL_FACE_FRONT_AND_BACK, cmd->reference);
        break;
      }
      case GpuCommand::SetBlendConstant: {
        auto* cmd = NextCommand<SetBlendConstantCmd>(stream);
        const float constants[4] = {static_cast<float>(cmd->color.r), static_cast<float>(cmd->color.g),
                                    static_cast<float>(cmd->color.b), static_cast<float>(cmd->color.a)};
        p.vkCmdSetBlendConstants(commands, constants);
        break;
      }
      case GpuCommand::SetViewport: {
        auto* cmd = NextCommand<SetViewportCmd>(stream);
        const VkViewport set = VulkanViewportOf(*cmd);
        p.vkCmdSetViewport(commands, 0, 1, &set);
        // Marks the range dirty and tries to push it at once. If no pipeline has been set yet,
        // SetRenderPipeline pushes it later.
        state.depth_range = {true, cmd->min_depth, cmd->max_depth};
        PushDepthRange(state);
        break;
      }
      case GpuCommand::EndRenderPass: {
        NextCommand<EndRenderPassCmd>(stream);
        if (timestamps && begin.timestamp_writes.end_index != kNoQuery)
          p.vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, timestamps,
                                begin.timestamp_writes.end_index);
        p.vkCmdEndRenderPass(commands);
        // What the pass stored is the attachments' contents from now on.
        for (uint32_t i = 0; i < kGpuMaxColorAttachments; ++i) {
          if (attachments.color_formats[i] == WGPUTextureFormat_Undefined) continue;
          const ColorAttachmentRecord& color = begin.color_attachments[i];
          // A discarded attachment counts as uninitialized again, so the next pass that loads it
          // gets zeros instead of leftover memory.
          color.view->texture()->SetContentInitialized(ViewRange(*color.view), color.store_op != WGPUStoreOp_Discard);
          // The resolve target is written whether or not the color attachment itself is stored, so
          // it is marked initialized in either case.
          if (color.resolve_target)
            color.resolve_target->texture()->SetContentInitialized(ViewRange(*color.resolve_target), true);
        }
        if (query.has_depth_stencil) {
          const DepthStencilAttachmentRecord& ds = begin.depth_stencil;
          // A read-only aspect counts as kept whatever its store operation says, since the pass
          // cannot have changed it.
          const bool kept = (ds.depth_read_only || ds.depth_store_op != WGPUStoreOp_Discard) &&
                            (ds.stencil_read_only || ds.stencil_store_op != WGPUStoreOp_Discard);
          ds.view->texture()->SetContentInitialized(ViewRange(*ds.view), kept);
        }
        // Reported only now, after the pass has been ended, so the command buffer is not left
        // inside an open render pass.
        if (state.error) return GPU_PASS_ERROR(std::move(state.error), kCheckVulkanRenderPassRecord);
        return nullptr;
      }
      default: EncodeVulkanRenderCommand(state, stream, id); break;
    }
  }
  return GPU_ERROR(GpuErrorKind::Internal, "The render pass has no end.", kCheckVulkanRenderPassRecord);
}

// Translates one command from either the pass's stream or a bundle's. Every path must consume the
// whole record, trailing data included, or the next read would take leftover bytes for a command
// id.
void EncodeVulkanRenderCommand(VulkanRenderCommandState& state, GpuCommandStream& stream, uint32_t id) {
  VulkanDevice& device = *state.device;
  const VulkanProcedureTable& p = device.procs();
  const VkCommandBuffer commands = state.context->command_buffer;
  GpuErrorPtr error;
  // After a failure the pass records no more draws: nothing may draw with what could not be made.
  if (state.error) return SkipGpuCommand(stream, id);
  switch (static_cast<GpuCommand>(id)) {
    case GpuCommand::SetRenderPipeline: {
      auto* cmd = NextCommand<SetRenderPipelineCmd>(stream);
      VulkanPipeline* pipeline = GetVulkanRenderPipeline(device, cmd->pipeline.get(), &error);
      if (!pipeline) return Fail(state, std::move(error));
      p.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->handle());
      state.pipeline = cmd->pipeline.get();
      state.pipeline_layout = pipeline->layout();
      // The tracker is told the layout and its number of groups here and the groups in
      // SetBindGroup. Apply then runs before each draw, so the two commands may arrive in either
      // order.
      state.tracker.OnSetPipelineLayout(pipeline->layout(),
                                        static_cast<uint32_t>(cmd->pipeline->layout()->groups().size()));
      PushDepthRange(state);
      return;
    }
    case GpuCommand::SetBindGroup: {
      auto* cmd = NextCommand<SetBindGroupCmd>(stream);
      const uint32_t* offsets = nullptr;
      // The offsets are read before the group is looked up, since a failed lookup returns early
      // and would otherwise leave them in the stream. A count of 0 has no trailing data to read.
      if (cmd->dynamic_offset_count != 0)
        offsets = reinterpret_cast<const uint32_t*>(
            NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<SetBindGroupCmd>()));
      VulkanBindGroup* group = GetVulkanBindGroup(device, cmd->group.get(), &error);
      if (!group) return Fail(state, std::move(error));
      state.tracker.OnSetBindGroup(cmd->index, group->handle(), offsets, cmd->dynamic_offset_count);
      return;
    }
    case GpuCommand::SetVertexBuffer: {
      auto* cmd = NextCommand<SetVertexBufferCmd>(stream);
      VulkanBuffer* buffer = GetVulkanBuffer(device, cmd->buffer.get(), &error);
      if (!buffer) return Fail(state, std::move(error));
      const VkBuffer handle = buffer->handle();
      const VkDeviceSize offset = cmd->offset;
      p.vkCmdBindVertexBuffers(commands, cmd->slot, 1, &handle, &offset);
      return;
    }
    case GpuCommand::SetIndexBuffer: {
      auto* cmd = NextCommand<SetIndexBufferCmd>(stream);
      VulkanBuffer* buffer = GetVulkanBuffer(device, cmd->buffer.get(), &error);
      if (!buffer) return Fail(state, std::move(error));
      // Format 1 selects 16-bit indices; any other value is taken as 32-bit.
      p.vkCmdBindIndexBuffer(commands, buffer->handle(), cmd->offset,
                             cmd->format == 1 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
      return;
    }
    case GpuCommand::Draw: {
      auto* cmd = NextCommand<DrawCmd>(stream);
      state.tracker.Apply(p, commands, VK_PIPELINE_BIND_POINT_GRAPHICS);
      p.vkCmdDraw(commands, cmd->vertex_count, cmd->instance_count, cmd->first_vertex, cmd->first_instance);
      return;
    }
    case GpuCommand::DrawIndexed: {
      auto* cmd = NextCommand<DrawIndexedCmd>(stream);
      state.tracker.Apply(p, commands, VK_PIPELINE_BIND_POINT_GRAPHICS);
      p.vkCmdDrawIndexed(commands, cmd->index_count, cmd->instance_count, cmd->first_index, cmd->base_vertex,
                         cmd->first_instance);
      return;
    }
    case GpuCommand::DrawIndirect: {
      auto* cmd = NextCommand<DrawIndirectCmd>(stream);
      VulkanBuffer* buffer = GetVulkanBuffer(device, cmd->indirect_buffer.get(), &error);
      if (!buffer) return Fail(state, std::move(error));
      state.tracker.Apply(p, commands, VK_PIPELINE_BIND_POINT_GRAPHICS);
      // One draw is read from the buffer, so the stride of 0 is never used; Vulkan looks at it
      // only when the draw count is above 1.
      p.vkCmdDrawIndirect(commands, buffer->handle(), cmd->indirect_offset, 1, 0);
      return;
    }
    case GpuCommand::DrawIndexedIndirect: {
      auto* cmd = NextCommand<DrawIndexedIndirectCmd>(stream);
      VulkanBuffer* buffer = GetVulkanBuffer(device, cmd->indirect_buffer.get(), &error);
      if (!buffer) return Fail(state, std::move(error));
      state.tracker.Apply(p, commands, VK_PIPELINE_BIND_POINT_GRAPHICS);
      p.vkCmdDrawIndexedIndirect(commands, buffer->handle(), cmd->indirect_offset, 1, 0);
      return;
    }
    case GpuCommand::PushDebugGroup:
    case GpuCommand::InsertDebugMarker: {
      // Skipping also has to step over the text behind the record, which is why this is not a
      // plain return.
      if (!HasDebugUtils(device)) return SkipGpuCommand(stream, id);
      // Both records are a length; the text and its zero follow.
      auto* cmd = NextCommand<PushDebugGroupCmd>(stream);
      const char* text = reinterpret_cast<const char*>(
          NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<PushDebugGroupCmd>()));
      VkDebugUtilsLabelEXT label{};
      label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
      label.pLabelName = text ? text : "";
      for (int i = 0; i < 4; ++i) label.color[i] = kVulkanDebugLabelColor[i];
      if (static_cast<GpuCommand>(id) == GpuCommand::PushDebugGroup)
        p.vkCmdBeginDebugUtilsLabelEXT(commands, &label);
      else
        p.vkCmdInsertDebugUtilsLabelEXT(commands, &label);
      return;
    }
    case GpuCommand::PopDebugGroup: {
      NextCommand<PopDebugGroupCmd>(stream);
      // The record is consumed in any case. The test matches the one for pushes, so no end is
      // recorded where the begins were skipped for lack of the extension.
      if (HasDebugUtils(device)) p.vkCmdEndDebugUtilsLabelEXT(commands);
      return;
    }
    default: return SkipGpuCommand(stream, id);
  }
}

// ---- Pass transitions

GpuErrorPtr TransitionVulkanPassResources(VulkanDevice& device, VulkanRecordingContext& context,
                                          const GpuSyncScopeUsage& usage) {
  // The stage masks collect the stages of every resource in the scope, so that a single
  // vkCmdPipelineBarrier can serve them all. This has to be recorded outside a render pass, since
  // initializing contents may need clears or copies that Vulkan forbids inside one.
  VkPipelineStageFlags source = 0;
  VkPipelineStageFlags destination = 0;
  std::vector<VkBufferMemoryBarrier> buffer_barriers;
  std::vector<VkImageMemoryBarrier> image_barriers;
  GpuErrorPtr error;
  for (size_t i = 0; i < usage.buffers.size(); ++i) {
    VulkanBuffer* buffer = GetVulkanBuffer(device, usage.buffers[i], &error);
    if (!buffer) return GPU_PASS_ERROR(std::move(error), kCheckVulkanPassTransitions);
    // Comes before TrackUsage, so that the barrier worked out next starts from the state that
    // initialization leaves behind.
    buffer->EnsureInitialized(context);
    VkBufferMemoryBarrier barrier;
    if (buffer->TrackUsage(usage.buffer_usages[i], &barrier, &source, &destination)) buffer_barriers.push_back(barrier);
  }
  for (size_t t = 0; t < usage.textures.size(); ++t) {
    VulkanTexture* texture = GetVulkanTexture(device, usage.textures[t], &error);
    if (!texture) return GPU_PASS_ERROR(std::move(error), kCheckVulkanPassTransitions);
    const PerSubresourceStore<uint32_t>& record = usage.texture_usages[t];
    // Parts the pass only renders to are left to its load operations.
    auto needs_contents = [](uint32_t u) { return (u & ~uint32_t{WGPUTextureUsage_RenderAttachment}) != 0; };
    for (uint32_t a = 0; a < static_cast<uint32_t>(std::popcount(record.aspects())); ++a) {
      uint8_t aspect = 0;
      // Finds the aspect bit for position a by counting set bits from the lowest. With aspects
      // 0b110, position 0 gives 2 and position 1 gives 4. Shifting past the top bit turns the
      // uint8_t into 0, which ends the loop.
      for (uint8_t bit = 1, seen = 0; bit; bit <<= 1) {
        if (!(record.aspects() & bit)) continue;
        if (seen++ == a) {
          aspect = bit;
          break;
        }
      }
      GpuErrorPtr failed;
      auto ensure = [&](uint32_t layer, uint32_t layers, uint32_t level, uint32_t levels) {
        // After the first failure further calls do nothing, which lets the nested loops below go
        // without error checks of their own.
        if (!failed)
          failed = EnsureVulkanTextureInitialized(*texture, context, {aspect, layer, layers, level, levels});
      };
      // Follows the record's own granularity to make as few calls as possible: one for a uniform
      // aspect, one per uniform layer, and one per mip level only where levels differ.
      if (record.AspectUniform(a)) {
        if (needs_contents(record.AspectValue(a))) ensure(0, record.layer_count(), 0, record.level_count());
      } else {
        for (uint32_t l = 0; l < record.layer_count(); ++l) {
          if (record.LayerUniform(a, l)) {
            // In a uniform layer all levels share one value, so level 0 speaks for them all.
            if (needs_contents(record.Get(a, l, 0))) ensure(l, 1, 0, record.level_count());
            continue;
          }
          for (uint32_t m = 0; m < record.level_count(); ++m)
            if (needs_contents(record.Get(a, l, m))) ensure(l, 1, m, 1);
        }
      }
      if (failed) return GPU_PASS_ERROR(std::move(failed), kCheckVulkanPassTransitions);
    }
    // Runs after the contents are ensured, for the same reason as with buffers, and adds to the
    // shared barrier list and stage masks.
    TransitionVulkanTextureForPass(*texture, context, record, image_barriers, source, destination);
  }
  // When every resource is already in the right state nothing is recorded, and needs_submit keeps
  // its value.
  if (!buffer_barriers.empty() || !image_barriers.empty()) {
    context.needs_submit = true;
    device.procs().vkCmdPipelineBarrier(context.command_buffer, source, destination, 0, 0, nullptr,
                                        static_cast<uint32_t>(buffer_barriers.size()), buffer_barriers.data(),
                                        static_cast<uint32_t>(image_barriers.size()), image_barriers.data());
  }
  return nullptr;
}

// Gives mappable buffers a barrier towards host access, so that the CPU can map them once the GPU
// work is done. All buffers share one pipeline barrier.
void RecordMappableBufferBarriers(VulkanDevice& device, VulkanRecordingContext& context,
                                  const std::vector<GpuBuffer*>& buffers) {
  VkPipelineStageFlags source = 0;
  VkPipelineStageFlags destination = 0;
  std::vector<VkBufferMemoryBarrier> barriers;
  for (GpuBuffer* core : buffers) {
    auto* buffer = static_cast<VulkanBuffer*>(core->backend_part());
    // A buffer without a backend part has no Vulkan buffer to make a barrier for, and none is
    // created just for this.
    if (!buffer) continue;
    VkBufferMemoryBarrier barrier;
    // The lowest two usage bits are MapRead (1) and MapWrite (2). A buffer with MapRead and
    // CopyDst, 1 | 8 = 9, is tracked here as 1, host reads alone.
    if (buffer->TrackUsage(core->usage() & 3, &barrier, &source, &destination)) barriers.push_back(barrier);
  }
  if (barriers.empty()) return;
  device.procs().vkCmdPipelineBarrier(context.command_buffer, source, destination, 0, 0, nullptr,
                                      static_cast<uint32_t>(barriers.size()), barriers.data(), 0, nullptr);
}

}  // namespace webgpu
