/*
 * Turns the core's buffers, views, samplers, query sets, layouts and bind groups into Vulkan
 * objects, and keeps the services they share. The getters of these parts follow one path: return
 * the part already attached, otherwise make the Vulkan object and attach it last, so a failure
 * sets the error, returns null and leaves the object ready for another try. Making one part pulls
 * in those it depends on: a bind group makes its layout, buffers, samplers and views, and a view
 * makes its texture's image. Destructors tag what they give up with the serial of the work being
 * recorded, and do nothing once the device's services are gone. Buffers also remember their last
 * usage, from which the barriers between commands are worked out.
 */
#include "webgpu/vulkan/vulkan_resources.h"

#include <cstring>

#include "base/logging.h"
#include "webgpu/core/command_encoder.h"
#include "webgpu/vulkan/vulkan_queue.h"
#include "webgpu/vulkan/vulkan_texture.h"

namespace webgpu {
namespace {

uint64_t PendingSerial(VulkanDevice& device) { return VulkanPendingSerial(device); }

// Anything other than Clear loads, so an op left unset keeps the attachment's contents.
VkAttachmentLoadOp LoadOpOf(uint32_t op) {
  return op == WGPULoadOp_Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
}
// Anything other than Discard stores, so an op left unset keeps what the pass wrote.
VkAttachmentStoreOp StoreOpOf(uint32_t op) {
  return op == WGPUStoreOp_Discard ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
}

}  // namespace

// ---- Services

VkImageLayout VulkanDepthStencilAttachmentLayout(const GpuFormatRecord& format, bool depth_read_only,
                                                 bool stencil_read_only) {
  // A read-only flag counts only for an aspect the format has. An aspect that is missing cannot be
  // written, so the test for the fully read-only layout treats it like a read-only one: a
  // depth-only format with depth_read_only set gets that layout whatever stencil_read_only says.
  const bool has_depth = format.aspects & kGpuAspectDepth;
  const bool has_stencil = format.aspects & kGpuAspectStencil;
  const bool depth_ro = has_depth && depth_read_only;
  const bool stencil_ro = has_stencil && stencil_read_only;
  if ((depth_ro || !has_depth) && (stencil_ro || !has_stencil)) return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  // Reached with depth_ro set only when the format also has a stencil aspect that is writable; the
  // next line is the mirror case.
  if (depth_ro) return VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL;
  if (stencil_ro) return VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL;
  return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
}

// Calls through the device's handle, procedure table and memory allocator, so all three must still
// exist when the services are destroyed.
VulkanResourceServices::~VulkanResourceServices() {
  const VulkanProcedureTable& p = device_->procs();
  for (auto& [query, pass] : render_passes_) p.vkDestroyRenderPass(device_->handle(), pass, nullptr);
  for (auto& group : pending_frees_.groups)
    for (const VulkanMemoryAllocation& allocation : group.items) device_->memory_allocator()->Free(allocation);
}

// Relies on the groups being in ascending serial order, since it stops at the first one that is
// still pending. With groups 3, 5 and 6 and completed = 5, the first two are freed and 6 stays.
void VulkanResourceServices::Tick(uint64_t completed) {
  size_t done = 0;
  for (auto& group : pending_frees_.groups) {
    if (group.serial > completed) break;
    for (const VulkanMemoryAllocation& allocation : group.items) device_->memory_allocator()->Free(allocation);
    ++done;
  }
  // Erased in one go after the loop, because erasing inside it would invalidate the iteration.
  pending_frees_.groups.erase(pending_frees_.groups.begin(), pending_frees_.groups.begin() + done);
}

void VulkanResourceServices::FreeMemoryWhenUnused(const VulkanMemoryAllocation& allocation, uint64_t serial) {
  EnqueueForSerial(pending_frees_, allocation, serial);
}

// Counts allocations, not bytes or serial groups.
size_t VulkanResourceServices::pending_memory_count() const {
  size_t count = 0;
  for (const auto& group : pending_frees_.groups) count += group.items.size();
  return count;
}

// The cache key is the whole query, compared field by field. Fields that have no effect on the
// pass, such as the entry of a colour attachment whose mask bit is clear, still take part, so
// callers should leave them at their defaults or equal passes are made twice. Entries stay until
// the services are destroyed.
GpuErrorPtr VulkanResourceServices::GetRenderPass(const VulkanRenderPassQuery& query, VkRenderPass* out) {
  auto found = render_passes_.find(query);
  if (found != render_passes_.end()) {
    *out = found->second;
    return nullptr;
  }
  // Vulkan's sample count bits have the value of the count itself (4 samples is the bit 0x4), so
  // the cast is enough for a power of two.
  const VkSampleCountFlagBits samples = static_cast<VkSampleCountFlagBits>(query.sample_count);
  std::vector<VkAttachmentDescription> attachments;
  std::vector<VkAttachmentReference> colors;
  std::vector<VkAttachmentReference> resolves;
  bool any_resolve = false;
  // One past the highest colour attachment in use, which keeps shader output locations equal to
  // attachment indices. A mask of 0b101 gives 3, with slot 1 left as VK_ATTACHMENT_UNUSED; a mask
  // of 0 gives 0 and no colour references.
  uint32_t highest = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (query.color_mask & (1u << i)) highest = i + 1;
  colors.assign(highest, {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED});
  resolves.assign(highest, {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED});
  // Attachments are numbered in the order they are pushed: the colours in use, then depth-stencil,
  // then resolve targets. With colours 0 and 2, a depth buffer and a resolve of colour 0, they are
  // 0, 1, 2 and 3. A framebuffer for this pass must list its views, and the begin command its
  // clear values, in the same order.
  for (uint32_t i = 0; i < highest; ++i) {
    if (!(query.color_mask & (1u << i))) continue;
    const VulkanColorAttachmentQuery& color = query.colors[i];
    VkAttachmentDescription description{};
    description.format = VulkanFormatOf(color.format);
    description.samples = samples;
    description.loadOp = LoadOpOf(color.load_op);
    description.storeOp = StoreOpOf(color.store_op);
    description.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    description.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The initial, subpass and final layouts are the same, so the pass does no layout transition.
    // The image must already be in this layout when the pass begins, and is still in it
    // afterwards.
    description.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    description.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colors[i] = {static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    attachments.push_back(description);
  }
  VkAttachmentReference depth_stencil{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED};
  if (query.has_depth_stencil) {
    const GpuFormatRecord& format = device_->GetFormat(query.depth_stencil_format);
    // One layout covers both aspects and is used before, during and after the pass, so the barrier
    // that prepares the image has to arrive at the same layout, computed from the same read-only
    // flags.
    const VkImageLayout layout =
        VulkanDepthStencilAttachmentLayout(format, query.depth_read_only, query.stencil_read_only);
    VkAttachmentDescription description{};
    description.format = VulkanFormatOf(query.depth_stencil_format);
    description.samples = samples;
    description.loadOp = LoadOpOf(query.depth_load_op);
    description.storeOp = StoreOpOf(query.depth_store_op);
    description.stencilLoadOp = LoadOpOf(query.stencil_load_op);
    description.stencilStoreOp = StoreOpOf(query.stencil_store_op);
    description.initialLayout = layout;
    description.finalLayout = layout;
    depth_stencil = {static_cast<uint32_t>(attachments.size()), layout};
    attachments.push_back(description);
  }
  for (uint32_t i = 0; i < highest; ++i) {
    if (!(query.color_mask & (1u << i)) || !query.colors[i].has_resolve_target) continue;
    VkAttachmentDescription description{};
    description.format = VulkanFormatOf(query.colors[i].format);
    // A resolve target is single-sampled whatever the sample count of the pass. Its old contents
    // are not loaded, since the resolve writes over them.
    description.samples = VK_SAMPLE_COUNT_1_BIT;
    description.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    description.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    description.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    description.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    description.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    description.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    resolves[i] = {static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    attachments.push_back(description);
    any_resolve = true;
  }
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = highest;
  subpass.pColorAttachments = colors.data();
  // Vulkan reads colorAttachmentCount entries from this array, which is why resolves has the same
  // length as colors, with unused entries for attachments that do not resolve. Without any resolve
  // the pointer must be null or the array all unused.
  subpass.pResolveAttachments = any_resolve ? resolves.data() : nullptr;
  subpass.pDepthStencilAttachment = query.has_depth_stencil ? &depth_stencil : nullptr;
  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = static_cast<uint32_t>(attachments.size());
  info.pAttachments = attachments.data();
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  VkRenderPass pass = VK_NULL_HANDLE;
  if (GpuErrorPtr error =
          CheckVulkanResult(device_->procs().vkCreateRenderPass(device_->handle(), &info, nullptr, &pass),
                            "vkCreateRenderPass"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanRenderPassCreate);
  // Stored only after creation succeeded, so a failed query is tried again at the next call.
  render_passes_.emplace(query, pass);
  *out = pass;
  return nullptr;
}

// The caller owns nothing it gets here: buffer and memory are queued for release under the pending
// serial as soon as they exist. They must therefore be used by the work being recorded now, and
// the mapped pointer must not be kept beyond it. The memory is host-coherent, so writes through
// the pointer need no flush.
GpuErrorPtr VulkanResourceServices::AllocateUpload(uint64_t size, Upload* out) {
  const VulkanProcedureTable& p = device_->procs();
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  // Vulkan does not allow a buffer of size 0, so an empty upload still gets 4 bytes.
  info.size = std::max<uint64_t>(size, 4);
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buffer = VK_NULL_HANDLE;
  if (GpuErrorPtr error = CheckVulkanResult(p.vkCreateBuffer(device_->handle(), &info, nullptr, &buffer), "vkCreateBuffer"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanUploadCreate);
  VkMemoryRequirements requirements{};
  p.vkGetBufferMemoryRequirements(device_->handle(), buffer, &requirements);
  auto allocation = device_->memory_allocator()->Allocate(
      requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0, true);
  const uint64_t serial = PendingSerial(*device_);
  if (!allocation.ok()) {
    // The buffer already exists although its memory could not be had, so it is queued here before
    // the error returns.
    device_->deferred_deletions()->DeleteWhenUnused(buffer, serial);
    return GPU_PASS_ERROR(std::move(allocation.error), kCheckVulkanUploadCreate);
  }
  // Both are queued before the bind, so that a failing bind leaks neither of them.
  device_->deferred_deletions()->DeleteWhenUnused(buffer, serial);
  FreeMemoryWhenUnused(allocation.value, serial);
  if (GpuErrorPtr error = CheckVulkanResult(
          p.vkBindBufferMemory(device_->handle(), buffer, allocation.value.memory, allocation.value.offset),
          "vkBindBufferMemory"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanUploadCreate);
  out->buffer = buffer;
  out->mapped = allocation.value.mapped;
  return nullptr;
}

uint64_t VulkanPendingSerial(VulkanDevice& device) {
  VulkanQueue* queue = device.vulkan_queue();
  return queue ? queue->pending_serial() : 0;
}

// The cast holds only while VulkanResourceServices is the one kind of services set on a Vulkan
// device. Making a part calls this early for another reason too: the destructors check services()
// and queue nothing when it is null.
VulkanResourceServices& GetVulkanResourceServices(VulkanDevice& device) {
  if (!device.services()) device.set_services(std::make_unique<VulkanResourceServices>(&device));
  return *static_cast<VulkanResourceServices*>(device.services());
}

// Both casts are unchecked, so the object must belong to a Vulkan device.
VulkanDevice& VulkanDeviceOf(const GpuApiObjectBase& object) {
  return *static_cast<VulkanDevice*>(static_cast<GpuDevice*>(object.device()));
}

// ---- Buffers

VkBufferUsageFlags VulkanBufferUsageOf(uint32_t usage) {
  // Every buffer can be copied from and to: clears, uploads and read-backs use it.
  VkBufferUsageFlags flags = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (usage & WGPUBufferUsage_Index) flags |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (usage & WGPUBufferUsage_Vertex) flags |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (usage & WGPUBufferUsage_Uniform) flags |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  // Vulkan has no separate usage for read-only storage, so it shares the storage flag here; the
  // difference shows up in the access flags instead.
  if (usage & (WGPUBufferUsage_Storage | kGpuInternalStorageBufferUsage | kGpuReadOnlyStorageBufferUsage |
               WGPUBufferUsage_QueryResolve))
    flags |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (usage & WGPUBufferUsage_Indirect) flags |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  return flags;
}

// Adds up the access of every usage bit, so a set of merged read usages gives one mask covering
// all of them. A query resolve counts as a transfer write here. Keep this in step with
// VulkanBufferStagesOf: Vulkan requires each access flag in a barrier to be supported by one of
// its stages.
VkAccessFlags VulkanBufferAccessOf(uint32_t usage) {
  VkAccessFlags flags = 0;
  if (usage & WGPUBufferUsage_MapRead) flags |= VK_ACCESS_HOST_READ_BIT;
  if (usage & WGPUBufferUsage_MapWrite) flags |= VK_ACCESS_HOST_WRITE_BIT;
  if (usage & WGPUBufferUsage_CopySrc) flags |= VK_ACCESS_TRANSFER_READ_BIT;
  if (usage & (WGPUBufferUsage_CopyDst | WGPUBufferUsage_QueryResolve)) flags |= VK_ACCESS_TRANSFER_WRITE_BIT;
  if (usage & WGPUBufferUsage_Index) flags |= VK_ACCESS_INDEX_READ_BIT;
  if (usage & WGPUBufferUsage_Vertex) flags |= VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
  if (usage & WGPUBufferUsage_Uniform) flags |= VK_ACCESS_UNIFORM_READ_BIT;
  if (usage & (WGPUBufferUsage_Storage | kGpuInternalStorageBufferUsage))
    flags |= VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  if (usage & kGpuReadOnlyStorageBufferUsage) flags |= VK_ACCESS_SHADER_READ_BIT;
  if (usage & WGPUBufferUsage_Indirect) flags |= VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
  return flags;
}

VkPipelineStageFlags VulkanBufferStagesOf(uint32_t usage) {
  VkPipelineStageFlags flags = 0;
  if (usage & (WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite)) flags |= VK_PIPELINE_STAGE_HOST_BIT;
  if (usage & (WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst | WGPUBufferUsage_QueryResolve))
    flags |= VK_PIPELINE_STAGE_TRANSFER_BIT;
  if (usage & (WGPUBufferUsage_Index | WGPUBufferUsage_Vertex)) flags |= VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
  // The usage does not say which shader stage touches the buffer, so all three are named.
  if (usage & (WGPUBufferUsage_Uniform | WGPUBufferUsage_Storage | kGpuInternalStorageBufferUsage |
               kGpuReadOnlyStorageBufferUsage))
    flags |= VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
  if (usage & WGPUBufferUsage_Indirect) flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
  // A barrier's stage mask may not be 0 in the original synchronisation commands, so a usage
  // without any known bit falls back to the top of the pipe, which waits for nothing.
  return flags ? flags : VkPipelineStageFlags{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
}

// Buffer and memory go under the same serial, so neither is released while recorded work may still
// use it. has_memory_ is false when initialisation stopped before memory was obtained, and then
// there is no allocation to give back.
VulkanBuffer::~VulkanBuffer() {
  if (!device_->services()) return;
  const uint64_t serial = PendingSerial(*device_);
  device_->deferred_deletions()->DeleteWhenUnused(handle_, serial);
  if (has_memory_) GetVulkanResourceServices(*device_).FreeMemoryWhenUnused(memory_, serial);
}

// Creates the buffer, allocates memory that fits its requirements, binds it and copies in any
// mapped contents. The size is rounded up to a multiple of 4 with a minimum of 4: 10 becomes 12,
// and 0 becomes 4. Fields are filled as soon as each step succeeds, so that after a failure the
// destructor can release what was made.
GpuErrorPtr VulkanBuffer::Initialize() {
  const VulkanProcedureTable& p = device_->procs();
  // Whole words, so that fills and copies of the buffer's end stay inside it.
  allocated_size_ = std::max<uint64_t>(4, (buffer_->size() + 3) & ~uint64_t{3});
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = allocated_size_;
  info.usage = VulkanBufferUsageOf(buffer_->usage());
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (GpuErrorPtr error = CheckVulkanResult(p.vkCreateBuffer(device_->handle(), &info, nullptr, &handle_), "vkCreateBuffer"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanBufferCreate);
  VkMemoryRequirements requirements{};
  p.vkGetBufferMemoryRequirements(device_->handle(), handle_, &requirements);
  // A buffer mapped at creation needs host-visible memory even without a map usage, because its
  // contents are copied through the mapped pointer below. Other buffers require no property and
  // merely prefer device-local memory.
  const bool host = (buffer_->usage() & (WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite)) ||
                    buffer_->GetMappedPointer() != nullptr;
  const VkMemoryPropertyFlags required =
      host ? VkMemoryPropertyFlags{VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT} : VkMemoryPropertyFlags{0};
  auto allocation = device_->memory_allocator()->Allocate(
      requirements, required, host ? VkMemoryPropertyFlags{0} : VkMemoryPropertyFlags{VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT}, host);
  if (!allocation.ok()) return GPU_PASS_ERROR(std::move(allocation.error), kCheckVulkanBufferMemory);
  memory_ = allocation.value;
  has_memory_ = true;
  if (GpuErrorPtr error = CheckVulkanResult(
          p.vkBindBufferMemory(device_->handle(), handle_, memory_.memory, memory_.offset), "vkBindBufferMemory"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanBufferMemory);
  // A buffer mapped at creation starts with what the client wrote.
  if (const uint8_t* contents = buffer_->GetMappedPointer()) {
    // The memory was required to be host-coherent, so this copy needs no flush. Setting
    // initialized_ keeps EnsureInitialized from later zero-filling over the client's data.
    std::memcpy(memory_.mapped, contents, buffer_->size());
    initialized_ = true;
  }
  SetVulkanObjectDebugNameFor(device_->debug_name_target(), handle_, "Buffer", buffer_->label());
  return nullptr;
}

VulkanBuffer* GetVulkanBuffer(VulkanDevice& device, GpuBuffer* buffer, GpuErrorPtr* error) {
  if (auto* part = static_cast<VulkanBuffer*>(buffer->backend_part())) return part;
  // The services must exist before the part does: if Initialize fails, the part's destructor
  // queues the handle and memory only when they are there.
  GetVulkanResourceServices(device);
  auto part = std::make_unique<VulkanBuffer>(&device, buffer);
  if (GpuErrorPtr failed = part->Initialize()) {
    *error = std::move(failed);
    return nullptr;
  }
  VulkanBuffer* raw = part.get();
  buffer->set_backend_part(std::move(part));
  return raw;
}

// Must run before the command that uses the buffer records its own usage, and outside a render
// pass, where Vulkan allows no fill. The flag is set first, so the fill is recorded at most once.
void VulkanBuffer::EnsureInitialized(VulkanRecordingContext& context) {
  if (initialized_) return;
  initialized_ = true;
  // Waits for earlier uses and leaves CopyDst as the last usage, so the next RecordUsage puts a
  // barrier between the fill and whatever follows.
  RecordUsage(context, WGPUBufferUsage_CopyDst);
  // Vulkan wants a fill size that is a multiple of 4, which allocated_size_ is by construction.
  device_->procs().vkCmdFillBuffer(context.command_buffer, handle_, 0, allocated_size_, 0);
  context.needs_submit = true;
}

// Returns false with the barrier untouched when none is needed. The stage masks are added to
// rather than assigned, so a caller can gather the barriers of several buffers and record them in
// one command; it must start both masks at 0. A writable usage following itself still gets a
// barrier, as the second write has to wait for the first.
bool VulkanBuffer::TrackUsage(uint32_t usage, VkBufferMemoryBarrier* barrier, VkPipelineStageFlags* source_stages,
                              VkPipelineStageFlags* destination_stages) {
  const bool last_writes = (last_usage_ & kGpuWritableBufferUsages) != 0;
  const bool writes = (usage & kGpuWritableBufferUsages) != 0;
  // Reads after reads need no barrier; they join the last usage.
  if (!last_writes && !writes) {
    // Merging keeps every reader on record. After Vertex and then Index, a CopyDst gets a barrier
    // whose source covers both kinds of read, not just the later one.
    last_usage_ |= usage;
    return false;
  }
  // The first tracked use of the buffer is a write: there is nothing earlier to wait for. A first
  // use that reads has already returned above.
  if (last_usage_ == 0) {
    last_usage_ = usage;
    return false;
  }
  *barrier = VkBufferMemoryBarrier{};
  barrier->sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  barrier->srcAccessMask = VulkanBufferAccessOf(last_usage_);
  barrier->dstAccessMask = VulkanBufferAccessOf(usage);
  // The buffer stays on one queue family, so the barrier transfers no ownership.
  barrier->srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier->dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier->buffer = handle_;
  barrier->offset = 0;
  barrier->size = VK_WHOLE_SIZE;
  *source_stages |= VulkanBufferStagesOf(last_usage_);
  *destination_stages |= VulkanBufferStagesOf(usage);
  // Replaces the old usage instead of joining it, since the barrier has dealt with everything
  // before.
  last_usage_ = usage;
  return true;
}

// Call it outside a render pass: Vulkan does not allow buffer barriers inside one begun from a
// VkRenderPass like those made here, which declare no self-dependency. The order of calls matters,
// since each barrier is derived from the usage recorded before it.
void VulkanBuffer::RecordUsage(VulkanRecordingContext& context, uint32_t usage) {
  VkBufferMemoryBarrier barrier;
  VkPipelineStageFlags source = 0;
  VkPipelineStageFlags destination = 0;
  if (!TrackUsage(usage, &barrier, &source, &destination)) return;
  context.needs_submit = true;
  device_->procs().vkCmdPipelineBarrier(context.command_buffer, source, destination, 0, 0, nullptr, 1, &barrier, 0,
                                        nullptr);
}

// ---- Views, samplers, query sets

VulkanTextureView::~VulkanTextureView() {
  if (device_->services()) device_->deferred_deletions()->DeleteWhenUnused(handle_, PendingSerial(*device_));
}

// The texture's image is made first because the view is created on it; if that fails, the error is
// the one GetVulkanTexture set.
VulkanTextureView* GetVulkanTextureView(VulkanDevice& device, GpuTextureView* view, GpuErrorPtr* error) {
  if (auto* part = static_cast<VulkanTextureView*>(view->backend_part())) return part;
  VulkanTexture* texture = GetVulkanTexture(device, view->texture(), error);
  if (!texture) return nullptr;
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = texture->image();
  switch (view->dimension()) {
    case WGPUTextureViewDimension_1D: info.viewType = VK_IMAGE_VIEW_TYPE_1D; break;
    case WGPUTextureViewDimension_2DArray: info.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY; break;
    case WGPUTextureViewDimension_Cube: info.viewType = VK_IMAGE_VIEW_TYPE_CUBE; break;
    case WGPUTextureViewDimension_CubeArray: info.viewType = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY; break;
    case WGPUTextureViewDimension_3D: info.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    // 2D is also the fallback for a dimension that has no case above.
    default: info.viewType = VK_IMAGE_VIEW_TYPE_2D; break;
  }
  // A view format of 0 means the view names none and takes the texture's.
  info.format = VulkanFormatOf(view->format_code() ? view->format_code() : view->texture()->format_code());
  // A view of one aspect of a depth-stencil format names that aspect; its format stays the texture's.
  if (view->texture()->format().aspects & (kGpuAspectDepth | kGpuAspectStencil))
    info.format = VulkanFormatOf(view->texture()->format_code());
  info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                     VK_COMPONENT_SWIZZLE_IDENTITY};
  // Aspects of 0 likewise stand for every aspect of the texture's format.
  const uint8_t aspects = view->aspects() ? view->aspects() : view->texture()->format().aspects;
  info.subresourceRange = {VulkanAspectMaskOf(aspects), view->base_mip_level(), view->mip_level_count(),
                           view->base_array_layer(), view->array_layer_count()};
  VkImageView handle = VK_NULL_HANDLE;
  if (GpuErrorPtr failed =
          CheckVulkanResult(device.procs().vkCreateImageView(device.handle(), &info, nullptr, &handle), "vkCreateImageView")) {
    *error = GPU_PASS_ERROR(std::move(failed), kCheckVulkanViewCreate);
    return nullptr;
  }
  auto part = std::make_unique<VulkanTextureView>(&device, handle);
  VulkanTextureView* raw = part.get();
  view->set_backend_part(std::move(part));
  return raw;
}

VulkanSampler::~VulkanSampler() {
  if (device_->services()) device_->deferred_deletions()->DeleteWhenUnused(handle_, PendingSerial(*device_));
}

VulkanSampler* GetVulkanSampler(VulkanDevice& device, GpuSampler* sampler, GpuErrorPtr* error) {
  if (auto* part = static_cast<VulkanSampler*>(sampler->backend_part())) return part;
  GetVulkanResourceServices(device);
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  // One decision drives magnification, minification and mipmap filtering together.
  const VkFilter filter = sampler->IsFiltering() ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.magFilter = filter;
  info.minFilter = filter;
  info.mipmapMode = sampler->IsFiltering() ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.compareEnable = sampler->IsComparison() ? VK_TRUE : VK_FALSE;
  // Ignored by Vulkan while compareEnable is false.
  info.compareOp = VK_COMPARE_OP_LESS;
  // Beyond the last level of any mip chain a 32-bit extent allows, so the sampler does not cut the
  // chain short.
  info.maxLod = 32.0f;
  VkSampler handle = VK_NULL_HANDLE;
  if (GpuErrorPtr failed =
          CheckVulkanResult(device.procs().vkCreateSampler(device.handle(), &info, nullptr, &handle), "vkCreateSampler")) {
    *error = GPU_PASS_ERROR(std::move(failed), kCheckVulkanSamplerCreate);
    return nullptr;
  }
  auto part = std::make_unique<VulkanSampler>(&device, handle);
  VulkanSampler* raw = part.get();
  sampler->set_backend_part(std::move(part));
  return raw;
}

VulkanQuerySet::~VulkanQuerySet() {
  if (device_->services()) device_->deferred_deletions()->DeleteWhenUnused(handle_, PendingSerial(*device_));
}

VulkanQuerySet* GetVulkanQuerySet(VulkanDevice& device, GpuQuerySet* set, GpuErrorPtr* error) {
  if (auto* part = static_cast<VulkanQuerySet*>(set->backend_part())) return part;
  GetVulkanResourceServices(device);
  VkQueryPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  info.queryType = set->query_type() == WGPUQueryType_Timestamp ? VK_QUERY_TYPE_TIMESTAMP : VK_QUERY_TYPE_OCCLUSION;
  // Vulkan does not allow an empty query pool, so a set of 0 queries gets a pool of one. The
  // queries of a new pool are uninitialised and must be reset before use.
  info.queryCount = std::max(1u, set->count());
  VkQueryPool handle = VK_NULL_HANDLE;
  if (GpuErrorPtr failed = CheckVulkanResult(
          device.procs().vkCreateQueryPool(device.handle(), &info, nullptr, &handle), "vkCreateQueryPool")) {
    *error = GPU_PASS_ERROR(std::move(failed), kCheckVulkanQuerySetCreate);
    return nullptr;
  }
  auto part = std::make_unique<VulkanQuerySet>(&device, handle);
  VulkanQuerySet* raw = part.get();
  set->set_backend_part(std::move(part));
  return raw;
}

// ---- Layouts and bind groups

VkDescriptorType VulkanDescriptorTypeOf(const GpuBindingInfo& info) {
  // The result has to match the type the set layout declares for the binding, as Vulkan checks
  // descriptor writes against it. Dynamic types also decide how many offsets a bind must pass: one
  // for each dynamic buffer in the set.
  switch (info.kind) {
    case GpuBindingKind::Buffer:
      if (info.buffer.type == WGPUBufferBindingType_Uniform)
        return info.buffer.hasDynamicOffset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      // Reached by every buffer type but uniform, so read-only storage shares the storage
      // descriptor type.
      return info.buffer.hasDynamicOffset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case GpuBindingKind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case GpuBindingKind::Texture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case GpuBindingKind::StorageTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  }
  return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
}

VulkanBindGroupLayout::~VulkanBindGroupLayout() { DestroyVulkanBindGroupLayout(*this); }

VulkanBindGroupLayout* GetVulkanBindGroupLayout(VulkanDevice& device, GpuBindGroupLayout* layout, GpuErrorPtr* error) {
  if (auto* part = static_cast<VulkanBindGroupLayout*>(layout->backend_part())) return part;
  GetVulkanResourceServices(device);
  auto part = std::make_unique<VulkanBindGroupLayout>(&device, layout);
  // When this fails, the part is destroyed on return and DestroyVulkanBindGroupLayout runs on it,
  // so that function has to cope with a layout that is only partly set up.
  if (GpuErrorPtr failed = InitializeVulkanBindGroupLayout(*part)) {
    *error = std::move(failed);
    return nullptr;
  }
  VulkanBindGroupLayout* raw = part.get();
  layout->set_backend_part(std::move(part));
  return raw;
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
  if (device_->services()) device_->deferred_deletions()->DeleteWhenUnused(handle_, PendingSerial(*device_));
}

VulkanPipelineLayout* GetVulkanPipelineLayout(VulkanDevice& device, GpuPipelineLayout* layout, GpuErrorPtr* error) {
  if (auto* part = static_cast<VulkanPipelineLayout*>(layout->backend_part())) return part;
  std::vector<VkDescriptorSetLayout> sets;
  // A group's position here becomes its set number in the shaders and the index the descriptor-set
  // tracker binds it at. If a later group fails, the layouts already made stay attached to their
  // objects and are found again next time.
  for (const GpuRef<GpuBindGroupLayout>& group : layout->groups()) {
    VulkanBindGroupLayout* vulkan = GetVulkanBindGroupLayout(device, group.get(), error);
    if (!vulkan) return nullptr;
    sets.push_back(vulkan->handle());
  }
  // Every pipeline layout declares the same range, whether or not its shaders read it. Vulkan
  // counts two layouts as compatible for bound sets only if their push constant ranges are
  // identical.
  const VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, kVulkanDepthRangePushConstantSize};
  VkPipelineLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = static_cast<uint32_t>(sets.size());
  info.pSetLayouts = sets.data();
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &push;
  VkPipelineLayout handle = VK_NULL_HANDLE;
  if (GpuErrorPtr failed = CheckVulkanResult(
          device.procs().vkCreatePipelineLayout(device.handle(), &info, nullptr, &handle), "vkCreatePipelineLayout")) {
    *error = GPU_PASS_ERROR(std::move(failed), kCheckVulkanPipelineLayoutCreate);
    return nullptr;
  }
  auto part = std::make_unique<VulkanPipelineLayout>(&device, handle);
  VulkanPipelineLayout* raw = part.get();
  layout->set_backend_part(std::move(part));
  return raw;
}

// The reference to the allocator keeps it alive until the set is back, even if the bind group
// layout has gone first.
VulkanBindGroup::~VulkanBindGroup() {
  if (device_->services() && allocator_) allocator_->Return(set_, PendingSerial(*device_));
}

// Makes a descriptor set and writes the layout's bindings into it, creating the parts of the bound
// resources on the way. The queue must exist, since its completed serial decides which returned
// sets can be reused.
VulkanBindGroup* GetVulkanBindGroup(VulkanDevice& device, GpuBindGroup* group, GpuErrorPtr* error) {
  if (auto* part = static_cast<VulkanBindGroup*>(group->backend_part())) return part;
  GpuBindGroupLayout* layout = group->layout();
  VulkanBindGroupLayout* vulkan_layout = GetVulkanBindGroupLayout(device, layout, error);
  if (!vulkan_layout) return nullptr;
  // Sets of returned groups whose work completed are reusable.
  FinishDescriptorSetReturns(*vulkan_layout->allocator(), device.vulkan_queue()->last_completed_serial());
  auto set = AllocateDescriptorSet(*vulkan_layout->allocator());
  if (!set.ok()) {
    *error = GPU_PASS_ERROR(std::move(set.error), kCheckVulkanBindGroupCreate);
    return nullptr;
  }
  // Takes ownership of the set right after the allocation: the early returns below then give it
  // back through the destructor.
  auto part = std::make_unique<VulkanBindGroup>(&device, GpuRef<LayoutDescriptorAllocator>(vulkan_layout->allocator()),
                                                set.value);
  const uint32_t count = layout->binding_count();
  std::vector<VkWriteDescriptorSet> writes;
  // Sized for every binding up front because the writes keep pointers to the elements; growing
  // these vectors later would leave those pointers dangling before vkUpdateDescriptorSets reads
  // them.
  std::vector<VkDescriptorBufferInfo> buffers(count);
  std::vector<VkDescriptorImageInfo> images(count);
  for (uint32_t i = 0; i < count; ++i) {
    const GpuBindingInfo& info = layout->info(i);
    GpuApiObjectBase* resource = group->resource(i);
    // A binding without a resource gets no write, so its descriptor stays undefined.
    if (!resource) continue;
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set.value.set;
    // The index within the layout is used as the Vulkan binding number, so the set layout must
    // number its bindings the same way.
    write.dstBinding = i;
    write.descriptorCount = 1;
    write.descriptorType = VulkanDescriptorTypeOf(info);
    switch (info.kind) {
      case GpuBindingKind::Buffer: {
        VulkanBuffer* buffer = GetVulkanBuffer(device, static_cast<GpuBuffer*>(resource), error);
        if (!buffer) return nullptr;
        const GpuBufferRange& range = group->buffer_range(i);
        // The offset is the fixed part of the address. For a dynamic binding, Vulkan adds the
        // offset given at bind time to it.
        buffers[i] = {buffer->handle(), range.offset, range.size};
        write.pBufferInfo = &buffers[i];
        break;
      }
      case GpuBindingKind::Sampler: {
        VulkanSampler* sampler = GetVulkanSampler(device, static_cast<GpuSampler*>(resource), error);
        if (!sampler) return nullptr;
        // Vulkan reads only the sampler member for this descriptor type, so the view and layout
        // are placeholders.
        images[i] = {sampler->handle(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        write.pImageInfo = &images[i];
        break;
      }
      case GpuBindingKind::Texture:
      case GpuBindingKind::StorageTexture: {
        auto* core_view = static_cast<GpuTextureView*>(resource);
        VulkanTextureView* view = GetVulkanTextureView(device, core_view, error);
        if (!view) return nullptr;
        // Storage images are accessed in the general layout. A sampled texture uses the layout
        // that goes with the TextureBinding usage, and the image must really be in the layout
        // written here when a command reads it through this set.
        VkImageLayout layout_in_use = VK_IMAGE_LAYOUT_GENERAL;
        if (info.kind == GpuBindingKind::Texture)
          layout_in_use = VulkanImageLayoutOf(WGPUTextureUsage_TextureBinding, core_view->texture()->format());
        images[i] = {VK_NULL_HANDLE, view->handle(), layout_in_use};
        write.pImageInfo = &images[i];
        break;
      }
    }
    writes.push_back(write);
  }
  // Takes effect at once on the host, not when commands run, so the set must not be in use by
  // pending work. Reusing only sets whose serial has completed ensures that.
  device.procs().vkUpdateDescriptorSets(device.handle(), static_cast<uint32_t>(writes.size()), writes.data(), 0,
                                        nullptr);
  VulkanBindGroup* raw = part.get();
  group->set_backend_part(std::move(part));
  return raw;
}

// Marks the group dirty even if the set is the one already there, because the dynamic offsets may
// differ. The offsets are copied, so the caller's array need not outlive the call.
void VulkanDescriptorSetTracker::OnSetBindGroup(uint32_t index, VkDescriptorSet set, const uint32_t* offsets,
                                                uint32_t count) {
  CHECK_LT(index, 4u);
  sets_[index] = set;
  offsets_[index].assign(offsets, offsets + count);
  dirty_ |= 1u << index;
}

void VulkanDescriptorSetTracker::Apply(const VulkanProcedureTable& procs, VkCommandBuffer buffer,
                                       VkPipelineBindPoint point) {
  // Without a pipeline layout nothing can be bound; the dirty bits are kept for the first call
  // that has one.
  if (layout_ == VK_NULL_HANDLE) return;
  // Stops at the layout's own group count, since binding a set number the layout lacks is invalid.
  // With 2 groups and dirty bits 0b101, group 0 is bound and group 2 is not.
  for (uint32_t i = 0; i < group_count_ && i < 4; ++i) {
    if (!(dirty_ & (1u << i)) || sets_[i] == VK_NULL_HANDLE) continue;
    procs.vkCmdBindDescriptorSets(buffer, point, layout_, i, 1, &sets_[i], static_cast<uint32_t>(offsets_[i].size()),
                                  offsets_[i].data());
  }
  // Also clears the bits of groups that were skipped. Those beyond the layout's count come back
  // when a different layout marks all four dirty, and an empty slot when OnSetBindGroup fills it.
  dirty_ = 0;
}

}  // namespace webgpu
