/*
 * Replays recorded WebGPU command buffers as Vulkan commands and offers direct writes to buffers
 * and textures and a direct buffer read. Writes and replays record into the queue's one recording
 * context in call order, and SubmitVulkanCommandBuffers then submits that context and updates the
 * device's serials. Before a copy uses a resource, its Vulkan part is looked up, contents the copy
 * could expose are initialized and the new usage is recorded, in that order. Commands are read
 * from the stream in sequence, so each handler must consume exactly its own command and trailing
 * data.
 */
#include "webgpu/vulkan/vulkan_command_buffer.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/logging.h"
#include "webgpu/vulkan/vulkan_pipelines.h"
#include "webgpu/vulkan/vulkan_queue.h"
#include "webgpu/vulkan/vulkan_render_pass.h"
#include "webgpu/vulkan/vulkan_resources.h"
#include "webgpu/vulkan/vulkan_texture.h"

namespace webgpu {
namespace {

// The subresources a copy touches.
GpuSubresourceRange CopyRange(const TextureCopyRecord& copy, const WGPUExtent3D& size) {
  const GpuTexture& texture = *copy.texture;
  // No aspects given stands for all aspects of the format.
  const uint8_t aspects = copy.aspects ? copy.aspects : texture.format().aspects;
  // A 3D texture has a single layer, and the copy's z and depth are slices inside it. For other
  // textures they select array layers: origin.z 2 with a depth of 3 covers layers 2 to 4.
  if (texture.dimension() == WGPUTextureDimension_3D) return {aspects, 0, 1, copy.mip_level, 1};
  return {aspects, copy.origin.z, size.depthOrArrayLayers, copy.mip_level, 1};
}

// Whether the copy writes every texel of its subresources.
bool CoversSubresources(const TextureCopyRecord& copy, const WGPUExtent3D& size) {
  const GpuTexture& texture = *copy.texture;
  // Each mip level halves the size, rounded down but not below 1: a width of 20 is 5 at level 2,
  // and a width of 4 is still 1 at level 5.
  const uint32_t width = std::max(1u, texture.width() >> copy.mip_level);
  const uint32_t height = std::max(1u, texture.height() >> copy.mip_level);
  // The copy may be larger than the level, as whole compressed blocks can reach past its edge: a
  // copy 8 wide covers a level 5 wide.
  if (copy.origin.x != 0 || copy.origin.y != 0 || size.width < width || size.height < height) return false;
  if (texture.dimension() == WGPUTextureDimension_3D) {
    const uint32_t depth = std::max(1u, texture.depth_or_array_layers() >> copy.mip_level);
    return copy.origin.z == 0 && size.depthOrArrayLayers >= depth;
  }
  // Layers outside the copy do not matter, because CopyRange names only the layers that are
  // copied.
  return true;
}

// Serves copies in both directions. WebGPU gives the buffer layout in bytes and rows of blocks,
// while Vulkan wants it in texels, hence the conversions.
VkBufferImageCopy BufferImageRegion(const BufferCopyRecord& buffer, const TextureCopyRecord& texture,
                                    const WGPUExtent3D& size) {
  const GpuFormatRecord& format = texture.texture->format();
  const uint8_t aspects = texture.aspects ? texture.aspects : format.aspects;
  // x & -x keeps the lowest set bit, so a single aspect supplies the block size: a mask of 6 gives
  // 2.
  const GpuAspectInfo& block = format.GetAspectInfo(static_cast<uint8_t>(aspects & -aspects));
  VkBufferImageCopy region{};
  region.bufferOffset = buffer.offset;
  // A row length of 0 tells Vulkan that rows are tightly packed. It is used when the stride is
  // 0xFFFFFFFF, and when the block size is 0, where the division would fail. With 8-byte blocks of
  // 4x4 texels, 256 bytes per row are 32 blocks, or 128 texels.
  region.bufferRowLength =
      buffer.bytes_per_row == 0xFFFFFFFFu || block.blockByteSize == 0
          ? 0
          : buffer.bytes_per_row / block.blockByteSize * block.blockWidth;
  // Rows here are rows of blocks: 16 rows of blocks 4 texels high give a height of 64.
  region.bufferImageHeight = buffer.rows_per_image == 0xFFFFFFFFu ? 0 : buffer.rows_per_image * block.blockHeight;
  // The same split as in CopyRange: z and depth go into the offset and extent of a 3D image, but
  // into the base layer and layer count of others. The place not used gets 0 or 1.
  const bool three_d = texture.texture->dimension() == WGPUTextureDimension_3D;
  region.imageSubresource = {VulkanAspectMaskOf(aspects), texture.mip_level, three_d ? 0 : texture.origin.z,
                             three_d ? 1 : size.depthOrArrayLayers};
  region.imageOffset = {static_cast<int32_t>(texture.origin.x), static_cast<int32_t>(texture.origin.y),
                        three_d ? static_cast<int32_t>(texture.origin.z) : 0};
  region.imageExtent = {size.width, size.height, three_d ? size.depthOrArrayLayers : 1};
  return region;
}

// Plays one command buffer into the device's recording context. An object is good for one Run,
// since the pass counters only move forward, and it holds plain references, so the device and the
// buffer must outlive it.
class Replay {
 public:
  Replay(VulkanDevice& device, GpuCommandBuffer& buffer)
      : device_(device), p_(device.procs()), context_(device.vulkan_queue()->recording_context()), buffer_(buffer) {}

  GpuErrorPtr Run() {
    // The context takes a reference to the command buffer before anything is recorded, which keeps
    // the buffer alive for as long as the context holds that reference.
    context_.references.push_back(GpuRef<GpuRefCounted>(&buffer_));
    context_.needs_submit = true;
    GpuCommandStream& stream = buffer_.commands();
    ResetCommandAllocator(stream);
    uint32_t id = 0;
    while (stream.NextCommandId(&id)) {
      if (GpuErrorPtr error = Command(stream, id)) return GPU_PASS_ERROR(std::move(error), kCheckVulkanRecordCommands);
    }
    // This waits for the end of the stream because mappable_ is filled in as commands are
    // replayed, and the barriers have to come after the last of those commands.
    RecordMappableBufferBarriers(device_, context_, mappable_);
    return nullptr;
  }

 private:
  VkCommandBuffer commands() const { return context_.command_buffer; }

  // Besides the lookup, this notes each buffer the host can map, once, for the barriers at the end
  // of Run. A null result comes with error set, which callers return.
  VulkanBuffer* Buffer(GpuBuffer* buffer, GpuErrorPtr& error) {
    VulkanBuffer* part = GetVulkanBuffer(device_, buffer, &error);
    if (part && (buffer->usage() & (WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite)) &&
        std::find(mappable_.begin(), mappable_.end(), buffer) == mappable_.end())
      mappable_.push_back(buffer);
    return part;
  }

  // The destination of a copy: contents kept where the copy does not write them all.
  GpuErrorPtr PrepareDestination(VulkanTexture& texture, const TextureCopyRecord& copy, const WGPUExtent3D& size) {
    const GpuSubresourceRange range = CopyRange(copy, size);
    // A full overwrite is only marked as initialized, which saves filling contents that are about
    // to be replaced. For a partial one the rest must be initialized first, or old memory would
    // stay readable around the copy. The transition comes last, so the copy finds the image in its
    // destination layout whatever initializing did.
    if (CoversSubresources(copy, size)) {
      texture.texture()->SetContentInitialized(range, true);
    } else if (GpuErrorPtr error = EnsureVulkanTextureInitialized(texture, context_, range)) {
      return error;
    }
    RecordVulkanTextureTransition(texture, context_, WGPUTextureUsage_CopyDst, range);
    return nullptr;
  }

  GpuErrorPtr PrepareSource(VulkanTexture& texture, const TextureCopyRecord& copy, const WGPUExtent3D& size) {
    const GpuSubresourceRange range = CopyRange(copy, size);
    // The copy reads all of its range, so anything not yet written has to be given defined
    // contents first.
    if (GpuErrorPtr error = EnsureVulkanTextureInitialized(texture, context_, range)) return error;
    RecordVulkanTextureTransition(texture, context_, WGPUTextureUsage_CopySrc, range);
    return nullptr;
  }

  // Indirect draws whose arguments were validated read them from the device's own buffer, which the
  // pass's usage does not name: it is made ready for them before the pass begins.
  GpuErrorPtr PrepareIndirectArguments(GpuCommandStream& stream) {
    // Looks ahead to the end of the pass and then puts the position back, so that the render pass
    // recording reads the same commands again. The pointer and the block index belong together and
    // are restored together.
    const uint8_t* read = stream.read;
    const size_t block = stream.block_index;
    std::vector<GpuBuffer*> arguments;
    uint32_t id = 0;
    while (stream.NextCommandId(&id) && id != static_cast<uint32_t>(GpuCommand::EndRenderPass)) {
      if (id == static_cast<uint32_t>(GpuCommand::DrawIndirect)) {
        arguments.push_back(NextCommand<DrawIndirectCmd>(stream)->indirect_buffer.get());
      } else if (id == static_cast<uint32_t>(GpuCommand::DrawIndexedIndirect)) {
        arguments.push_back(NextCommand<DrawIndexedIndirectCmd>(stream)->indirect_buffer.get());
      } else {
        // Commands of no interest must still be stepped over, or the next id would be read from
        // the wrong place.
        SkipGpuCommand(stream, id);
      }
    }
    stream.read = read;
    stream.block_index = block;
    VkPipelineStageFlags source = 0;
    VkPipelineStageFlags destination = 0;
    std::vector<VkBufferMemoryBarrier> barriers;
    GpuErrorPtr error;
    // Initializing runs for each buffer before the shared barrier is recorded, so the barrier also
    // stands after any commands that initializing adds.
    for (GpuBuffer* core : arguments) {
      VulkanBuffer* buffer = Buffer(core, error);
      if (!buffer) return error;
      buffer->EnsureInitialized(context_);
      VkBufferMemoryBarrier barrier;
      if (buffer->TrackUsage(WGPUBufferUsage_Indirect, &barrier, &source, &destination)) barriers.push_back(barrier);
    }
    // The buffers share one barrier call. With nothing to wait for it is skipped, as the stage
    // masks could then still be 0, which this call does not accept by default.
    if (!barriers.empty())
      p_.vkCmdPipelineBarrier(commands(), source, destination, 0, 0, nullptr, static_cast<uint32_t>(barriers.size()),
                              barriers.data(), 0, nullptr);
    return nullptr;
  }

  GpuErrorPtr DebugCommand(GpuCommandStream& stream, uint32_t id) {
    // Labels need both the instance extension and a loaded function; without them debug commands
    // are consumed and have no effect.
    const bool labels = (device_.instance().global.extensions &
                         VulkanExtensionBit(VulkanInstanceExtension::DebugUtils)) != 0 &&
                        p_.vkCmdBeginDebugUtilsLabelEXT != nullptr;
    if (id == static_cast<uint32_t>(GpuCommand::PopDebugGroup)) {
      NextCommand<PopDebugGroupCmd>(stream);
      if (labels) p_.vkCmdEndDebugUtilsLabelEXT(commands());
      return nullptr;
    }
    auto* cmd = NextCommand<PushDebugGroupCmd>(stream);
    const char* text = reinterpret_cast<const char*>(
        NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<PushDebugGroupCmd>()));
    // This test comes after the text has been taken from the stream. Returning earlier would leave
    // the text to be read as the next command.
    if (!labels) return nullptr;
    VkDebugUtilsLabelEXT label{};
    label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
    // Vulkan requires a label name, so missing text becomes an empty one.
    label.pLabelName = text ? text : "";
    for (int i = 0; i < 4; ++i) label.color[i] = kVulkanDebugLabelColor[i];
    if (id == static_cast<uint32_t>(GpuCommand::PushDebugGroup))
      p_.vkCmdBeginDebugUtilsLabelEXT(commands(), &label);
    else
      p_.vkCmdInsertDebugUtilsLabelEXT(commands(), &label);
    return nullptr;
  }

  // Runs from just after BeginComputePass through EndComputePass. Pipeline binds are recorded at
  // once, while bind groups are collected in the tracker and applied at the next dispatch.
  GpuErrorPtr ComputePass(GpuCommandStream& stream) {
    CHECK_LT(compute_index_, buffer_.compute_pass_usages().size());
    // Usage records are matched by position: the second compute pass in the stream takes the
    // second record. The counter therefore has to advance exactly once per pass.
    const GpuComputePassUsage& usage = buffer_.compute_pass_usages()[compute_index_++];
    size_t dispatch = 0;
    VulkanDescriptorSetTracker tracker;
    GpuErrorPtr error;
    uint32_t id = 0;
    while (stream.NextCommandId(&id)) {
      switch (static_cast<GpuCommand>(id)) {
        case GpuCommand::EndComputePass: NextCommand<EndComputePassCmd>(stream); return nullptr;
        case GpuCommand::SetComputePipeline: {
          auto* cmd = NextCommand<SetComputePipelineCmd>(stream);
          VulkanPipeline* pipeline = GetVulkanComputePipeline(device_, cmd->pipeline.get(), &error);
          if (!pipeline) return error;
          p_.vkCmdBindPipeline(commands(), VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->handle());
          // The tracker needs the layout and its group count to bind the groups, and is told of
          // them again whenever the pipeline changes.
          tracker.OnSetPipelineLayout(pipeline->layout(),
                                      static_cast<uint32_t>(cmd->pipeline->layout()->groups().size()));
          break;
        }
        case GpuCommand::SetBindGroup: {
          auto* cmd = NextCommand<SetBindGroupCmd>(stream);
          const uint32_t* offsets = nullptr;
          // Trailing data is read only when there are dynamic offsets; otherwise the tracker gets
          // a null pointer and a count of 0.
          if (cmd->dynamic_offset_count != 0)
            offsets = reinterpret_cast<const uint32_t*>(
                NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<SetBindGroupCmd>()));
          VulkanBindGroup* group = GetVulkanBindGroup(device_, cmd->group.get(), &error);
          if (!group) return error;
          tracker.OnSetBindGroup(cmd->index, group->handle(), offsets, cmd->dynamic_offset_count);
          break;
        }
        case GpuCommand::Dispatch:
        case GpuCommand::DispatchIndirect: {
          CHECK_LT(dispatch, usage.dispatch_usages.size());
          // Within a pass, direct and indirect dispatches share one counter, so the third dispatch
          // of either kind uses the third scope.
          const GpuSyncScopeUsage& scope = usage.dispatch_usages[dispatch++];
          // The results are not used here. The loop reports a failed lookup before any barrier is
          // recorded and lets Buffer note the mappable ones.
          for (GpuBuffer* buffer : scope.buffers)
            if (!Buffer(buffer, error)) return error;
          // Barriers for this dispatch's resources come first, then the descriptor sets, then the
          // dispatch itself, so that it sees the results of earlier work.
          if (GpuErrorPtr failed = TransitionVulkanPassResources(device_, context_, scope)) return failed;
          tracker.Apply(p_, commands(), VK_PIPELINE_BIND_POINT_COMPUTE);
          if (static_cast<GpuCommand>(id) == GpuCommand::Dispatch) {
            auto* cmd = NextCommand<DispatchCmd>(stream);
            p_.vkCmdDispatch(commands(), cmd->x, cmd->y, cmd->z);
          } else {
            auto* cmd = NextCommand<DispatchIndirectCmd>(stream);
            VulkanBuffer* buffer = Buffer(cmd->indirect_buffer.get(), error);
            if (!buffer) return error;
            p_.vkCmdDispatchIndirect(commands(), buffer->handle(), cmd->indirect_offset);
          }
          break;
        }
        case GpuCommand::PushDebugGroup:
        case GpuCommand::InsertDebugMarker:
        case GpuCommand::PopDebugGroup:
          if (GpuErrorPtr failed = DebugCommand(stream, id)) return failed;
          break;
        case GpuCommand::WriteTimestamp: {
          auto* cmd = NextCommand<WriteTimestampCmd>(stream);
          VulkanQuerySet* set = GetVulkanQuerySet(device_, cmd->query_set.get(), &error);
          if (!set) return error;
          p_.vkCmdWriteTimestamp(commands(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, set->handle(), cmd->query_index);
          break;
        }
        // Also reached by commands that are valid elsewhere, such as copies, which have no case
        // inside a compute pass.
        default:
          return GPU_ERROR(GpuErrorKind::Internal, "A compute pass holds a command it cannot run.",
                           kCheckVulkanRecordCommands);
      }
    }
    // Reached when the stream runs out before an EndComputePass.
    return GPU_ERROR(GpuErrorKind::Internal, "The compute pass has no end.", kCheckVulkanRecordCommands);
  }

  // Handles one command outside a pass, or a whole pass when the command begins one; on return the
  // stream stands at the next command to run at this level.
  GpuErrorPtr Command(GpuCommandStream& stream, uint32_t id) {
    GpuErrorPtr error;
    switch (static_cast<GpuCommand>(id)) {
      case GpuCommand::BeginComputePass: {
        NextCommand<BeginComputePassCmd>(stream);
        return ComputePass(stream);
      }
      case GpuCommand::BeginRenderPass: {
        auto* cmd = NextCommand<BeginRenderPassCmd>(stream);
        CHECK_LT(render_index_, buffer_.render_pass_usages().size());
        // Matched by position like the compute passes, with a counter of its own.
        const GpuRenderPassUsage& usage = buffer_.render_pass_usages()[render_index_++];
        for (GpuBuffer* buffer : usage.scope.buffers)
          if (!Buffer(buffer, error)) return error;
        // Resource transitions, including those for indirect arguments, are recorded here because
        // RecordVulkanRenderPass begins the pass, and inside it general barriers are not
        // available.
        if (GpuErrorPtr failed = TransitionVulkanPassResources(device_, context_, usage.scope)) return failed;
        if (GpuErrorPtr failed = PrepareIndirectArguments(stream)) return failed;
        // The pass's queries start unwritten.
        for (GpuQuerySet* set : usage.query_sets) {
          VulkanQuerySet* part = GetVulkanQuerySet(device_, set, &error);
          if (!part) return error;
          p_.vkCmdResetQueryPool(commands(), part->handle(), 0, std::max(1u, set->count()));
        }
        return RecordVulkanRenderPass(stream, context_, device_, *cmd);
      }
      case GpuCommand::ClearBuffer: {
        auto* cmd = NextCommand<ClearBufferCmd>(stream);
        VulkanBuffer* buffer = Buffer(cmd->buffer.get(), error);
        if (!buffer) return error;
        // Vulkan does not accept a fill of size 0. The lookup above still runs, so a failing
        // buffer is reported even for an empty clear.
        if (cmd->size == 0) return nullptr;
        buffer->EnsureInitialized(context_);
        buffer->RecordUsage(context_, WGPUBufferUsage_CopyDst);
        // vkCmdFillBuffer takes offsets and sizes in multiples of 4; nothing is rounded here, so
        // the recorded command must already comply.
        p_.vkCmdFillBuffer(commands(), buffer->handle(), cmd->offset, cmd->size, 0);
        return nullptr;
      }
      case GpuCommand::CopyBufferToBuffer: {
        auto* cmd = NextCommand<CopyBufferToBufferCmd>(stream);
        VulkanBuffer* source = Buffer(cmd->source.get(), error);
        if (!source) return error;
        VulkanBuffer* destination = Buffer(cmd->destination.get(), error);
        if (!destination) return error;
        // A copy region of size 0 is not valid in Vulkan, so an empty copy ends here, after both
        // buffers have been looked up.
        if (cmd->size == 0) return nullptr;
        source->EnsureInitialized(context_);
        // Only a copy over the whole destination makes initializing it unnecessary: for a buffer
        // of 256 bytes, 256 bytes at offset 0 do, but 128 bytes leave the other half to be
        // initialized first.
        if (cmd->destination_offset == 0 && cmd->size >= cmd->destination->size())
          destination->set_initialized();
        else
          destination->EnsureInitialized(context_);
        source->RecordUsage(context_, WGPUBufferUsage_CopySrc);
        destination->RecordUsage(context_, WGPUBufferUsage_CopyDst);
        const VkBufferCopy region{cmd->source_offset, cmd->destination_offset, cmd->size};
        p_.vkCmdCopyBuffer(commands(), source->handle(), destination->handle(), 1, &region);
        return nullptr;
      }
      case GpuCommand::WriteBuffer: {
        auto* cmd = NextCommand<WriteBufferCmd>(stream);
        const uint8_t* data = NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<WriteBufferCmd>());
        // This records into the same context as the replay, so the write takes its place between
        // the commands before and after it.
        return WriteVulkanBuffer(device_, cmd->buffer.get(), cmd->offset, data, cmd->size);
      }
      case GpuCommand::CopyBufferToTexture: {
        auto* cmd = NextCommand<CopyBufferToTextureCmd>(stream);
        VulkanBuffer* source = Buffer(cmd->source.buffer.get(), error);
        if (!source) return error;
        VulkanTexture* texture = GetVulkanTexture(device_, cmd->destination.texture.get(), &error);
        if (!texture) return error;
        // Vulkan image copies need every extent to be at least 1, so an empty copy in any
        // direction ends here without touching contents or layouts.
        if (cmd->copy_size.width == 0 || cmd->copy_size.height == 0 || cmd->copy_size.depthOrArrayLayers == 0)
          return nullptr;
        source->EnsureInitialized(context_);
        source->RecordUsage(context_, WGPUBufferUsage_CopySrc);
        // The destination is left in the transfer destination layout, which the copy call below
        // names; the two have to agree.
        if (GpuErrorPtr failed = PrepareDestination(*texture, cmd->destination, cmd->copy_size)) return failed;
        const VkBufferImageCopy region = BufferImageRegion(cmd->source, cmd->destination, cmd->copy_size);
        p_.vkCmdCopyBufferToImage(commands(), source->handle(), texture->image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                  1, &region);
        return nullptr;
      }
      case GpuCommand::CopyTextureToBuffer: {
        auto* cmd = NextCommand<CopyTextureToBufferCmd>(stream);
        VulkanTexture* texture = GetVulkanTexture(device_, cmd->source.texture.get(), &error);
        if (!texture) return error;
        VulkanBuffer* destination = Buffer(cmd->destination.buffer.get(), error);
        if (!destination) return error;
        if (cmd->copy_size.width == 0 || cmd->copy_size.height == 0 || cmd->copy_size.depthOrArrayLayers == 0)
          return nullptr;
        // The source is prepared before the destination buffer, and both before the copy, so no
        // barrier falls between the copy and the usages it relies on.
        if (GpuErrorPtr failed = PrepareSource(*texture, cmd->source, cmd->copy_size)) return failed;
        destination->EnsureInitialized(context_);
        destination->RecordUsage(context_, WGPUBufferUsage_CopyDst);
        const VkBufferImageCopy region = BufferImageRegion(cmd->destination, cmd->source, cmd->copy_size);
        p_.vkCmdCopyImageToBuffer(commands(), texture->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                  destination->handle(), 1, &region);
        return nullptr;
      }
      case GpuCommand::CopyTextureToTexture: {
        auto* cmd = NextCommand<CopyTextureToTextureCmd>(stream);
        VulkanTexture* source = GetVulkanTexture(device_, cmd->source.texture.get(), &error);
        if (!source) return error;
        VulkanTexture* destination = GetVulkanTexture(device_, cmd->destination.texture.get(), &error);
        if (!destination) return error;
        if (cmd->copy_size.width == 0 || cmd->copy_size.height == 0 || cmd->copy_size.depthOrArrayLayers == 0)
          return nullptr;
        if (GpuErrorPtr failed = PrepareSource(*source, cmd->source, cmd->copy_size)) return failed;
        if (GpuErrorPtr failed = PrepareDestination(*destination, cmd->destination, cmd->copy_size)) return failed;
        // No buffer takes part: the helper is used only for its subresources, offsets and extent,
        // and its buffer fields are ignored.
        const VkBufferImageCopy from = BufferImageRegion({}, cmd->source, cmd->copy_size);
        const VkBufferImageCopy to = BufferImageRegion({}, cmd->destination, cmd->copy_size);
        const VkImageCopy region{from.imageSubresource, from.imageOffset, to.imageSubresource, to.imageOffset,
                                 from.imageExtent};
        p_.vkCmdCopyImage(commands(), source->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination->image(),
                          VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        return nullptr;
      }
      case GpuCommand::ResolveQuerySet: {
        auto* cmd = NextCommand<ResolveQuerySetCmd>(stream);
        VulkanQuerySet* set = GetVulkanQuerySet(device_, cmd->query_set.get(), &error);
        if (!set) return error;
        VulkanBuffer* destination = Buffer(cmd->destination.get(), error);
        if (!destination) return error;
        destination->EnsureInitialized(context_);
        destination->RecordUsage(context_, WGPUBufferUsage_CopyDst);
        // Results are 64 bits wide and 8 bytes apart, so the place of query first_query + i is
        // destination_offset + 8 * i.
        p_.vkCmdCopyQueryPoolResults(commands(), set->handle(), cmd->first_query, cmd->query_count,
                                     destination->handle(), cmd->destination_offset, 8,
                                     VK_QUERY_RESULT_64_BIT);
        return nullptr;
      }
      case GpuCommand::WriteTimestamp: {
        auto* cmd = NextCommand<WriteTimestampCmd>(stream);
        VulkanQuerySet* set = GetVulkanQuerySet(device_, cmd->query_set.get(), &error);
        if (!set) return error;
        p_.vkCmdWriteTimestamp(commands(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, set->handle(), cmd->query_index);
        return nullptr;
      }
      case GpuCommand::PushDebugGroup:
      case GpuCommand::InsertDebugMarker:
      case GpuCommand::PopDebugGroup: return DebugCommand(stream, id);
      default:
        return GPU_ERROR(GpuErrorKind::Internal, "A command buffer holds a command outside any pass it cannot run.",
                         kCheckVulkanRecordCommands);
    }
  }

  VulkanDevice& device_;
  const VulkanProcedureTable& p_;
  VulkanRecordingContext& context_;
  GpuCommandBuffer& buffer_;
  // Index of the next render pass usage record; kept apart from the compute index because the two
  // lists are separate.
  size_t render_index_ = 0;
  size_t compute_index_ = 0;
  // Mappable buffers seen so far, without duplicates. The pointers are not owning; the reference
  // taken in Run keeps the command buffer they come from.
  std::vector<GpuBuffer*> mappable_;
};

}  // namespace

// Only stores the copy in the encoder's command stream; Replay carries it out later. Offsets and
// extents are not checked here, and when the encoder may not record, the call returns without
// storing anything.
void RecordCopyBufferToTexture(GpuCommandEncoder& encoder, const BufferCopyRecord& source,
                               const TextureCopyRecord& destination, const WGPUExtent3D& size) {
  CommandEncodingState& state = encoder.encoding_state();
  if (!state.MayRecord(&encoder)) return;
  AllocateCommand<GpuCommand::CopyBufferToTexture>(state.allocator(), source, destination, size);
}

void RecordCopyTextureToBuffer(GpuCommandEncoder& encoder, const TextureCopyRecord& source,
                               const BufferCopyRecord& destination, const WGPUExtent3D& size) {
  CommandEncodingState& state = encoder.encoding_state();
  if (!state.MayRecord(&encoder)) return;
  AllocateCommand<GpuCommand::CopyTextureToBuffer>(state.allocator(), source, destination, size);
}

// Records without submitting; the commands wait in the queue's context until it is submitted.
GpuErrorPtr RecordVulkanCommandBuffer(VulkanDevice& device, GpuCommandBuffer& buffer) {
  return Replay(device, buffer).Run();
}

GpuErrorPtr SubmitVulkanCommandBuffers(VulkanDevice& device, GpuCommandBuffer* const* buffers, size_t count) {
  // All buffers are recorded into the one context first, in array order, and then go out in a
  // single submit.
  for (size_t i = 0; i < count; ++i) {
    if (GpuErrorPtr error = RecordVulkanCommandBuffer(device, *buffers[i]))
      return GPU_PASS_ERROR(std::move(error), kCheckVulkanSubmitCommands);
  }
  VulkanQueue& queue = *device.vulkan_queue();
  if (GpuErrorPtr error = SubmitVulkanRecordingContext(queue))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanSubmitCommands);
  // The device does not read the queue's serials itself in this code; they are passed on after the
  // submit here and after the wait in ReadVulkanBuffer.
  device.SetCommandSerials(queue.pending_serial(), queue.last_completed_serial());
  if (GpuErrorPtr error = queue.Tick()) return GPU_PASS_ERROR(std::move(error), kCheckVulkanSubmitCommands);
  return nullptr;
}

GpuErrorPtr WriteVulkanBuffer(VulkanDevice& device, GpuBuffer* buffer, uint64_t offset, const void* data,
                              uint64_t size) {
  // Written as a subtraction because offset + size could wrap. The first test keeps the
  // subtraction from going below zero: with 256 bytes and offset 250, only 6 remain, so a size of
  // 10 is refused.
  if (offset > buffer->size() || size > buffer->size() - offset)
    return GPU_ERROR(GpuErrorKind::Validation, "The write does not fit in the buffer.", kCheckVulkanWriteBuffer);
  GpuErrorPtr error;
  VulkanBuffer* part = GetVulkanBuffer(device, buffer, &error);
  if (!part) return GPU_PASS_ERROR(std::move(error), kCheckVulkanWriteBuffer);
  // Nothing is allocated or recorded for an empty write, and data may then be null, as it is not
  // read.
  if (size == 0) return nullptr;
  VulkanRecordingContext& context = device.vulkan_queue()->recording_context();
  VulkanResourceServices::Upload upload;
  if (GpuErrorPtr failed = GetVulkanResourceServices(device).AllocateUpload(size, &upload))
    return GPU_PASS_ERROR(std::move(failed), kCheckVulkanWriteBuffer);
  // The bytes are copied now and the GPU copy runs later, so the caller may release data as soon
  // as this returns.
  std::memcpy(upload.mapped, data, size);
  if (offset == 0 && size >= buffer->size())
    part->set_initialized();
  else
    part->EnsureInitialized(context);
  part->RecordUsage(context, WGPUBufferUsage_CopyDst);
  const VkBufferCopy region{0, offset, size};
  device.procs().vkCmdCopyBuffer(context.command_buffer, upload.buffer, part->handle(), 1, &region);
  // The write is only recorded. The flag marks the context as holding work, so that the write is
  // not left behind when no command buffer follows.
  context.needs_submit = true;
  return nullptr;
}

GpuErrorPtr WriteVulkanTexture(VulkanDevice& device, const TextureCopyRecord& destination, const void* data,
                               uint64_t size, uint32_t bytes_per_row, uint32_t rows_per_image,
                               const WGPUExtent3D& copy_size) {
  // The copy reads only bytes the caller gave.
  const GpuFormatRecord& format = destination.texture->format();
  const uint8_t aspects = destination.aspects ? destination.aspects : format.aspects;
  const GpuAspectInfo& block = format.GetAspectInfo(static_cast<uint8_t>(aspects & -aspects));
  // Zero block sizes would divide by zero in the lines below, and Vulkan does not take empty
  // extents, so both are refused here as errors.
  if (block.blockWidth == 0 || block.blockHeight == 0 || copy_size.width == 0 || copy_size.height == 0 ||
      copy_size.depthOrArrayLayers == 0)
    return GPU_ERROR(GpuErrorKind::Validation, "The write copies nothing it can describe.", kCheckVulkanWriteTexture);
  // Partial blocks count as whole ones: 10 texels in blocks of 4 are 3 blocks, or 24 bytes at 8
  // bytes a block.
  const uint64_t row_bytes = uint64_t{(copy_size.width + block.blockWidth - 1) / block.blockWidth} * block.blockByteSize;
  const uint64_t rows = (copy_size.height + block.blockHeight - 1) / block.blockHeight;
  // The last row needs only its own bytes, not a full stride. With 256 bytes per row, 4 rows per
  // image, 2 layers, 4 rows copied and 100 bytes in a row, the need is 256 * 4 + 256 * 3 + 100 =
  // 1892 bytes.
  if (bytes_per_row < row_bytes || rows_per_image < rows ||
      uint64_t{bytes_per_row} * rows_per_image * (copy_size.depthOrArrayLayers - 1) + bytes_per_row * (rows - 1) +
              row_bytes >
          size)
    return GPU_ERROR(GpuErrorKind::Validation, "The data is smaller than the write's layout needs.",
                     kCheckVulkanWriteTexture);
  GpuErrorPtr error;
  VulkanTexture* texture = GetVulkanTexture(device, destination.texture.get(), &error);
  if (!texture) return GPU_PASS_ERROR(std::move(error), kCheckVulkanWriteTexture);
  VulkanRecordingContext& context = device.vulkan_queue()->recording_context();
  VulkanResourceServices::Upload upload;
  if (GpuErrorPtr failed = GetVulkanResourceServices(device).AllocateUpload(size, &upload))
    return GPU_PASS_ERROR(std::move(failed), kCheckVulkanWriteTexture);
  std::memcpy(upload.mapped, data, size);
  const GpuSubresourceRange range = CopyRange(destination, copy_size);
  // The same rule as in Replay::PrepareDestination: a full overwrite is marked, a partial one is
  // initialized first, and the transition follows either way.
  if (CoversSubresources(destination, copy_size)) {
    texture->texture()->SetContentInitialized(range, true);
  } else if (GpuErrorPtr failed = EnsureVulkanTextureInitialized(*texture, context, range)) {
    return GPU_PASS_ERROR(std::move(failed), kCheckVulkanWriteTexture);
  }
  RecordVulkanTextureTransition(*texture, context, WGPUTextureUsage_CopyDst, range);
  // The upload holds a copy that starts at the first byte of data, hence offset 0. The record's
  // buffer stays null because the region only takes the layout from it.
  const VkBufferImageCopy region = BufferImageRegion({nullptr, 0, bytes_per_row, rows_per_image}, destination, copy_size);
  device.procs().vkCmdCopyBufferToImage(context.command_buffer, upload.buffer, texture->image(),
                                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  context.needs_submit = true;
  return nullptr;
}

GpuErrorPtr ReadVulkanBuffer(VulkanDevice& device, GpuBuffer* buffer, uint64_t offset, uint64_t size,
                             std::vector<uint8_t>& out) {
  if (offset > buffer->size() || size > buffer->size() - offset)
    return GPU_ERROR(GpuErrorKind::Validation, "The read does not fit in the buffer.", kCheckVulkanReadBuffer);
  GpuErrorPtr error;
  VulkanBuffer* part = GetVulkanBuffer(device, buffer, &error);
  if (!part) return GPU_PASS_ERROR(std::move(error), kCheckVulkanReadBuffer);
  // The read goes through the host mapping, so a buffer without one cannot be served; nothing is
  // copied to a staging buffer instead.
  if (!part->mapped())
    return GPU_ERROR(GpuErrorKind::Validation, "Only a buffer with a map usage can be read.", kCheckVulkanReadBuffer);
  VulkanQueue& queue = *device.vulkan_queue();
  // The host reads after everything written so far.
  VulkanRecordingContext& context = queue.recording_context();
  // Initializing and the barrier for host reading are recorded before the wait, so that they are
  // part of the work waited for.
  part->EnsureInitialized(context);
  part->RecordUsage(context, WGPUBufferUsage_MapRead);
  if (GpuErrorPtr failed = queue.WaitForIdle()) return GPU_PASS_ERROR(std::move(failed), kCheckVulkanReadBuffer);
  device.SetCommandSerials(queue.pending_serial(), queue.last_completed_serial());
  // The mapping is read only after the wait has succeeded; earlier the GPU could still be writing.
  // The contents of out are replaced, and a size of 0 leaves it empty.
  out.assign(part->mapped() + offset, part->mapped() + offset + size);
  return nullptr;
}

}  // namespace webgpu
