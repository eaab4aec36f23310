/*
 * Keeps one open recording context for a Vulkan queue, submits it with a fence and a serial, and
 * reuses command pools and fences once the GPU is done with them. A submission that goes through
 * moves its fence and pools to in-flight lists under its serial and opens a fresh context. Tick
 * polls the fences in order, advances the completed serial, and returns pools to the spare list
 * before deferred deletions and services see that serial. At shutdown WaitForIdleAndDestroyFences
 * has to run before DestroyVulkanQueueObjects, which destroys pools and fences without waiting for
 * the GPU.
 */
#include "webgpu/vulkan/vulkan_queue.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "webgpu/vulkan/vulkan_device.h"

namespace webgpu {
namespace {

// Compares by object identity with a linear scan and keeps insertion order. A null reference is
// dropped, so the users of these lists can dereference each entry without a test.
template <typename T>
void AddUnique(std::vector<GpuRef<T>>& list, GpuRef<T> item) {
  if (!item) return;
  for (const auto& existing : list)
    if (existing.get() == item.get()) return;
  list.push_back(std::move(item));
}

}  // namespace

// Submission makes one semaphore per list entry and transitions each entry, so a texture listed
// twice would be exported twice.
void VulkanRecordingContext::AddExportTexture(GpuRef<VulkanExportTexture> texture) {
  AddUnique(export_textures, std::move(texture));
}

// Each entry gets a map barrier at submission; uniqueness keeps that to one per buffer.
void VulkanRecordingContext::AddMappableBuffer(GpuRef<VulkanMappableBuffer> buffer) {
  AddUnique(mappable_buffers, std::move(buffer));
}

// Only stores its arguments. The queue can't record until OpenRecordingContext has given it a
// command buffer, which CreateVulkanQueue does.
VulkanQueue::VulkanQueue(VulkanDevice* device, VkQueue queue, uint32_t family)
    : device_(device), queue_(queue), family_(family) {}

// The device's teardown destroys the queue's Vulkan objects; a queue that outlives its device
// touches nothing.
VulkanQueue::~VulkanQueue() = default;

// out is assigned only on success; on failure it keeps what it held.
GpuErrorPtr CreateVulkanQueue(VulkanDevice& device, uint32_t family, GpuRef<VulkanQueue>& out) {
  VkQueue handle = VK_NULL_HANDLE;
  // Takes queue 0 of the family, so the device must have been created with at least one queue in
  // it.
  device.procs().vkGetDeviceQueue(device.handle(), family, 0, &handle);
  auto queue = GpuRef<VulkanQueue>::Adopt(new VulkanQueue(&device, handle, family));
  SetVulkanObjectDebugNameFor(device.debug_name_target(), handle, "Queue", device.label());
  if (GpuErrorPtr error = OpenRecordingContext(*queue)) {
    // The destructor destroys no Vulkan objects, so they have to go here, before the last
    // reference is dropped.
    DestroyVulkanQueueObjects(*queue);
    return error;
  }
  out = std::move(queue);
  return nullptr;
}

// Gives a pool and its single buffer, already in the recording state. A spare pair is preferred; a
// new one is made only when there is none.
VulkanResultOr<VulkanCommandPoolAndBuffer> AcquireCommandPoolAndBuffer(VulkanQueue& queue) {
  VulkanResultOr<VulkanCommandPoolAndBuffer> out;
  const VulkanProcedureTable& p = queue.device_->procs();
  const VkDevice device = queue.device_->handle();
  VulkanCommandPoolAndBuffer pair;
  // The handles in pair record how far the work got, and only those that are not null are undone.
  // The buffer goes first because freeing it needs a live pool. A spare pair that fails to reset
  // or begin is destroyed too, since it has already left the spare list.
  auto fail = [&](GpuErrorPtr error) {
    if (pair.buffer != VK_NULL_HANDLE) p.vkFreeCommandBuffers(device, pair.pool, 1, &pair.buffer);
    if (pair.pool != VK_NULL_HANDLE) p.vkDestroyCommandPool(device, pair.pool, nullptr);
    out.error = GPU_PASS_ERROR(std::move(error), kCheckVulkanAcquireCommands);
    return std::move(out);
  };
  if (queue.spare_commands_.empty()) {
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Without the flag for resetting single buffers, a buffer can be reset only through its whole
    // pool. That is why each buffer has a pool of its own.
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = queue.family_;
    if (GpuErrorPtr error =
            CheckVulkanResult(p.vkCreateCommandPool(device, &pool_info, nullptr, &pair.pool), "vkCreateCommandPool")) {
      // A failed creation leaves no usable handle; null keeps fail from destroying it.
      pair.pool = VK_NULL_HANDLE;
      return fail(std::move(error));
    }
    VkCommandBufferAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocate.commandPool = pair.pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    if (GpuErrorPtr error = CheckVulkanResult(p.vkAllocateCommandBuffers(device, &allocate, &pair.buffer),
                                              "vkAllocateCommandBuffers")) {
      pair.buffer = VK_NULL_HANDLE;
      return fail(std::move(error));
    }
    const VulkanDebugNameTarget target = queue.device_->debug_name_target();
    SetVulkanObjectDebugNameFor(target, pair.pool, "CommandPool", "");
    SetVulkanObjectDebugNameFor(target, pair.buffer, "CommandBuffer", "");
  } else {
    pair = queue.spare_commands_.back();
    // Removed before the reset, so that a pair destroyed by fail is no longer in the list.
    queue.spare_commands_.pop_back();
    // Flags of 0 let the pool keep its memory for the next recording. Pools come back to the spare
    // list unreset, so the old commands are discarded here.
    if (GpuErrorPtr error = CheckVulkanResult(p.vkResetCommandPool(device, pair.pool, 0), "vkResetCommandPool"))
      return fail(std::move(error));
  }
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (GpuErrorPtr error = CheckVulkanResult(p.vkBeginCommandBuffer(pair.buffer, &begin), "vkBeginCommandBuffer"))
    return fail(std::move(error));
  out.value = pair;
  return out;
}

// Expects a context without command buffers, either newly made or just replaced. On failure the
// context is left as it was.
GpuErrorPtr OpenRecordingContext(VulkanQueue& queue) {
  auto pair = AcquireCommandPoolAndBuffer(queue);
  if (!pair.ok()) return GPU_PASS_ERROR(std::move(pair.error), kCheckVulkanOpenContext);
  VulkanRecordingContext& context = queue.context_;
  context.command_buffer = pair.value.buffer;
  context.command_pool = pair.value.pool;
  // command_buffer is the one being recorded, while the vectors keep those of the whole
  // submission. Both vectors grow together, because later code pairs pool i with buffer i.
  context.command_buffers.push_back(pair.value.buffer);
  context.command_pools.push_back(pair.value.pool);
  return nullptr;
}

// Splits the recording: the finished buffer stays in command_buffers and the new one is added
// behind it, so after one split the submission carries two buffers, run in order.
GpuErrorPtr StartNextCommandBuffer(VulkanQueue& queue, VulkanRecordingContext& context) {
  const VulkanProcedureTable& p = queue.device_->procs();
  // Submission ends only the current buffer, so this one must be ended before it stops being
  // current.
  if (GpuErrorPtr error = CheckVulkanResult(p.vkEndCommandBuffer(context.command_buffer), "vkEndCommandBuffer"))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanNextBuffer);
  auto pair = AcquireCommandPoolAndBuffer(queue);
  if (!pair.ok()) return GPU_PASS_ERROR(std::move(pair.error), kCheckVulkanNextBuffer);
  context.command_buffer = pair.value.buffer;
  context.command_pool = pair.value.pool;
  context.command_buffers.push_back(pair.value.buffer);
  context.command_pools.push_back(pair.value.pool);
  context.current_buffer_flag = false;
  return nullptr;
}

// Hands out an unsignaled fence: a new one is created without the signaled flag, and a spare one,
// which may still be signaled, is reset first.
VulkanResultOr<VkFence> AcquireFence(VulkanQueue& queue) {
  VulkanResultOr<VkFence> out;
  const VulkanProcedureTable& p = queue.device_->procs();
  const VkDevice device = queue.device_->handle();
  if (queue.spare_fences_.empty()) {
    VkFenceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if ((out.error = CheckVulkanResult(p.vkCreateFence(device, &info, nullptr, &out.value), "vkCreateFence"))) {
      out.value = VK_NULL_HANDLE;
      out.error = GPU_PASS_ERROR(std::move(out.error), kCheckVulkanAcquireFence);
      return out;
    }
    SetVulkanObjectDebugNameFor(queue.device_->debug_name_target(), out.value, "Fence", "");
    return out;
  }
  VkFence fence = queue.spare_fences_.back();
  if ((out.error = CheckVulkanResult(p.vkResetFences(device, 1, &fence), "vkResetFences"))) {
    out.error = GPU_PASS_ERROR(std::move(out.error), kCheckVulkanAcquireFence);
    return out;
  }
  // Popped only after the reset has worked; on failure the fence stays in the spare list and is
  // destroyed with it.
  queue.spare_fences_.pop_back();
  out.value = fence;
  return out;
}

GpuErrorPtr SubmitVulkanRecordingContext(VulkanQueue& queue) {
  VulkanRecordingContext& context = queue.context_;
  // With nothing to submit the context stays open and no serial is used up.
  if (!context.needs_submit) return nullptr;
  VulkanDevice& device = *queue.device_;
  const VulkanProcedureTable& p = device.procs();
  auto fail = [&device](GpuErrorPtr error) {
    AppendVulkanDebugMessages(device, *error);
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanSubmit);
  };

  // The export semaphores are made for each attempt; an attempt that fails destroys its own, since
  // nothing can signal them.
  std::vector<VkSemaphore> exported;
  auto release_exported = [&] {
    for (VkSemaphore semaphore : exported) p.vkDestroySemaphore(device.handle(), semaphore, nullptr);
    exported.clear();
  };
  if (!context.export_textures.empty()) {
    if (!queue.external_semaphores_)
      return fail(GPU_ERROR(GpuErrorKind::Internal, "Exporting textures needs the external semaphore service.",
                            kCheckVulkanSubmit));
    // The semaphores come before any recording, so a failure here leaves the command buffer
    // untouched. Index i ties a semaphore to export texture i, and the export after submission
    // relies on that.
    for (size_t i = 0; i < context.export_textures.size(); ++i) {
      VkSemaphore semaphore = VK_NULL_HANDLE;
      if (GpuErrorPtr error = queue.external_semaphores_->CreateExportableSemaphore(&semaphore)) {
        release_exported();
        return fail(std::move(error));
      }
      exported.push_back(semaphore);
    }
  }

  // What goes into the command buffer happens once, however often the submission is tried.
  if (!context.ended) {
    for (const auto& buffer : context.mappable_buffers) buffer->RecordMapBarrier(device, context);
    for (const auto& texture : context.export_textures) {
      if (GpuErrorPtr error = texture->TransitionForExport(context)) {
        release_exported();
        return fail(std::move(error));
      }
      // The semaphores are kept in the context, so they are still there when a later attempt skips
      // this block.
      for (VkSemaphore semaphore : texture->TakeWaitSemaphores()) context.wait_semaphores.push_back(semaphore);
    }
    if (GpuErrorPtr error = CheckVulkanResult(p.vkEndCommandBuffer(context.command_buffer), "vkEndCommandBuffer")) {
      release_exported();
      return fail(std::move(error));
    }
    context.ended = true;
  }

  // Vulkan reads one stage mask per wait semaphore, so the sizes must match. ALL_COMMANDS holds
  // back the whole submission until the semaphores signal.
  std::vector<VkPipelineStageFlags> stages(context.wait_semaphores.size(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  // A copy, so that this attempt's export semaphores don't enter the context; after a failure they
  // are destroyed, and a retry would otherwise signal dead handles.
  std::vector<VkSemaphore> signals = context.signal_semaphores;
  signals.insert(signals.end(), exported.begin(), exported.end());
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.waitSemaphoreCount = static_cast<uint32_t>(context.wait_semaphores.size());
  submit.pWaitSemaphores = context.wait_semaphores.data();
  submit.pWaitDstStageMask = stages.data();
  submit.commandBufferCount = static_cast<uint32_t>(context.command_buffers.size());
  submit.pCommandBuffers = context.command_buffers.data();
  submit.signalSemaphoreCount = static_cast<uint32_t>(signals.size());
  submit.pSignalSemaphores = signals.data();

  auto fence = AcquireFence(queue);
  if (!fence.ok()) {
    release_exported();
    return fail(std::move(fence.error));
  }
  if (GpuErrorPtr error = CheckVulkanResult(p.vkQueueSubmit(queue.queue_, 1, &submit, fence.value), "vkQueueSubmit")) {
    // A failed submission doesn't use the fence, so it can serve again. The context is kept with
    // ended set, ready for another attempt.
    queue.spare_fences_.push_back(fence.value);
    release_exported();
    return fail(std::move(error));
  }

  // Read once, before last_submitted_ moves, so that fence, pools and semaphores carry the same
  // serial.
  const uint64_t serial = queue.pending_serial();
  for (VkSemaphore semaphore : context.wait_semaphores)
    device.deferred_deletions()->DeleteWhenUnused(semaphore, serial);
  queue.last_submitted_ = serial;
  // Appended in submission order, which lets CheckCompletedFences stop at the first fence that is
  // not ready.
  queue.fences_in_flight_.push_back({fence.value, serial});
  for (size_t i = 0; i < context.command_buffers.size(); ++i)
    EnqueueForSerial(queue.commands_in_flight_,
                     VulkanCommandPoolAndBuffer{context.command_pools[i], context.command_buffers[i]}, serial);

  // The submission is made: whatever the export below gives, the context must not be submitted
  // again, so it is replaced in every case and the first export failure is returned afterwards.
  GpuErrorPtr export_error;
  // Exporting follows the submission because some external handle types need a pending signal
  // operation. After a failure the remaining exports are skipped, but each semaphore is still
  // queued for deletion. If the second of three fails, only the first texture gets a handle.
  for (size_t i = 0; i < exported.size(); ++i) {
    int handle = -1;
    if (!export_error) export_error = queue.external_semaphores_->ExportSemaphore(exported[i], &handle);
    if (!export_error) context.export_textures[i]->SetExportedSemaphoreHandle(handle);
    device.deferred_deletions()->DeleteWhenUnused(exported[i], serial);
  }
  // Has to follow the loop above, which still reads export_textures. The pools are already tracked
  // in commands_in_flight_.
  context = VulkanRecordingContext{};
  GpuErrorPtr open_error = OpenRecordingContext(queue);
  if (export_error) return fail(std::move(export_error));
  if (open_error) return fail(std::move(open_error));
  return nullptr;
}

VulkanResultOr<uint64_t> CheckCompletedFences(VulkanQueue& queue) {
  VulkanResultOr<uint64_t> out;
  const VulkanProcedureTable& p = queue.device_->procs();
  while (!queue.fences_in_flight_.empty()) {
    // A copy, because the serial is read after pop_front has removed the entry.
    const VulkanQueue::FenceInFlight entry = queue.fences_in_flight_.front();
    VkResult result = p.vkGetFenceStatus(queue.device_->handle(), entry.fence);
    // Later fences belong to later submissions and are not polled. With serials 5, 6 and 7 in
    // flight and the first two signaled, the result is 6 and 7 stays queued.
    if (result == VK_NOT_READY) break;
    if ((out.error = CheckVulkanResult(result, "vkGetFenceStatus"))) {
      out.error = GPU_PASS_ERROR(std::move(out.error), kCheckVulkanCompletedFences);
      return out;
    }
    queue.spare_fences_.push_back(entry.fence);
    queue.fences_in_flight_.pop_front();
    out.value = entry.serial;
  }
  return out;
}

// Relies on the groups being in ascending serial order: with serials 3, 4 and 6 and completed 4,
// the first two are released and erased in one step.
void ReleaseCompletedCommandPools(VulkanQueue& queue, uint64_t completed) {
  auto& groups = queue.commands_in_flight_.groups;
  size_t done = 0;
  while (done < groups.size() && groups[done].serial <= completed) {
    for (const VulkanCommandPoolAndBuffer& pair : groups[done].items) queue.spare_commands_.push_back(pair);
    ++done;
  }
  groups.erase(groups.begin(), groups.begin() + static_cast<ptrdiff_t>(done));
}

GpuErrorPtr VulkanQueue::Tick() {
  auto completed = CheckCompletedFences(*this);
  if (!completed.ok()) return std::move(completed.error);
  // A poll that finds nothing finished must not move the completed serial backwards.
  last_completed_ = std::max(last_completed_, completed.value);
  ReleaseCompletedCommandPools(*this, last_completed_);
  if (device_->deferred_deletions()) device_->deferred_deletions()->Tick(last_completed_);
  if (device_->services()) device_->services()->Tick(last_completed_);
  return nullptr;
}

// Submits first, so that work still in the open context is waited for as well. The waits leave the
// fence list alone; the closing Tick retires the fences and releases what they covered.
GpuErrorPtr VulkanQueue::WaitForIdle() {
  if (GpuErrorPtr error = SubmitVulkanRecordingContext(*this))
    return GPU_PASS_ERROR(std::move(error), kCheckVulkanQueueIdle);
  const VulkanProcedureTable& p = device_->procs();
  for (const FenceInFlight& entry : fences_in_flight_) {
    if (GpuErrorPtr error = CheckVulkanResult(
            p.vkWaitForFences(device_->handle(), 1, &entry.fence, VK_TRUE, UINT64_MAX), "vkWaitForFences"))
      return GPU_PASS_ERROR(std::move(error), kCheckVulkanQueueIdle);
  }
  return Tick();
}

// Claims completion without asking the GPU, so it is right only when no submitted work is still
// tracked by a fence. It releases nothing itself.
void VulkanQueue::AssumeCommandsComplete() { last_completed_ = last_submitted_; }

void WaitForIdleAndDestroyFences(VulkanQueue& queue) {
  VulkanRecordingContext& context = queue.context_;
  // The open context is never submitted; every pool it holds (the split ones too) becomes spare.
  for (size_t i = 0; i < context.command_pools.size(); ++i)
    queue.spare_commands_.push_back({context.command_pools[i], context.command_buffers[i]});
  if (VulkanDeferredDeletions* deferred = queue.device_->deferred_deletions())
    for (VkSemaphore semaphore : context.wait_semaphores) deferred->DeleteWhenUnused(semaphore, queue.pending_serial());
  context = VulkanRecordingContext{};

  const VulkanProcedureTable& p = queue.device_->procs();
  const VkDevice device = queue.device_->handle();
  (void)p.vkQueueWaitIdle(queue.queue_);
  bool lost = false;
  while (!queue.fences_in_flight_.empty()) {
    const VkFence fence = queue.fences_in_flight_.front().fence;
    if (!lost) {
      // Starts as VK_TIMEOUT so that the loop is entered. Success and errors such as a lost device
      // both end the retries; only a timeout repeats the wait.
      VkResult result = VK_TIMEOUT;
      for (uint32_t attempt = 0; attempt < VulkanQueue::kShutdownFenceWaitAttempts && result == VK_TIMEOUT; ++attempt)
        result = p.vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
      if (result == VK_TIMEOUT) {
        // A GPU that never finishes: the device is lost rather than the process kept waiting.
        LOG(ERROR) << "Vulkan: a fence did not signal at device shutdown; the device is lost";
        queue.device_->MarkLost();
        // The remaining fences are then destroyed without further waiting.
        lost = true;
      }
    }
    p.vkDestroyFence(device, fence, nullptr);
    queue.fences_in_flight_.pop_front();
  }
  // With the fences gone, polling can no longer advance the completed serial.
  queue.AssumeCommandsComplete();
}

// Safe to repeat: the destroyed_ flag turns a second call into a no-op.
void DestroyVulkanQueueObjects(VulkanQueue& queue) {
  if (queue.destroyed_) return;
  queue.destroyed_ = true;
  const VulkanProcedureTable& p = queue.device_->procs();
  const VkDevice device = queue.device_->handle();
  for (VkFence fence : queue.spare_fences_) p.vkDestroyFence(device, fence, nullptr);
  queue.spare_fences_.clear();
  for (const auto& entry : queue.fences_in_flight_) p.vkDestroyFence(device, entry.fence, nullptr);
  queue.fences_in_flight_.clear();
  // UINT64_MAX is at or above any serial, so the in-flight pools all join the spare list and a
  // single loop below destroys them.
  ReleaseCompletedCommandPools(queue, UINT64_MAX);
  VulkanRecordingContext& context = queue.context_;
  for (size_t i = 0; i < context.command_pools.size(); ++i)
    queue.spare_commands_.push_back({context.command_pools[i], context.command_buffers[i]});
  context = VulkanRecordingContext{};
  // Destroying a pool also frees the command buffers allocated from it, so they need no call of
  // their own.
  for (const VulkanCommandPoolAndBuffer& pair : queue.spare_commands_)
    p.vkDestroyCommandPool(device, pair.pool, nullptr);
  queue.spare_commands_.clear();
}

}  // namespace webgpu
