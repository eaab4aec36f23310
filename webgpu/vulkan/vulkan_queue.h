// The device's one queue: a recording context always open, submitted with one fence per
// submission; submissions are numbered by serials, and command pools, fences and deferred
// deletions are recycled once their serial has completed.
#ifndef BRONTILE_WEBGPU_VULKAN_VULKAN_QUEUE_H_
#define BRONTILE_WEBGPU_VULKAN_VULKAN_QUEUE_H_

#include <cstdint>
#include <deque>
#include <vector>

#include "webgpu/core/device.h"
#include "webgpu/core/serial_tasks.h"
#include "webgpu/vulkan/vulkan_info.h"
#include "webgpu/vulkan/vulkan_procs.h"

namespace webgpu {

class VulkanDevice;
struct VulkanRecordingContext;

struct VulkanCommandPoolAndBuffer {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
};

// A texture shared with another API, made ready for export with a submission.
class VulkanExportTexture : public GpuRefCounted {
 public:
  // Records the transition that hands the texture over for export.
  virtual GpuErrorPtr TransitionForExport(VulkanRecordingContext& context) = 0;
  // The semaphores the texture must wait on before the submission uses it; the submission owns them.
  virtual std::vector<VkSemaphore> TakeWaitSemaphores() = 0;
  // The platform handle of the semaphore the submission signals for the texture.
  virtual void SetExportedSemaphoreHandle(int handle) = 0;
};

// Creates semaphores that can be exported, and exports them to platform handles.
class VulkanExternalSemaphoreService {
 public:
  virtual ~VulkanExternalSemaphoreService() = default;
  virtual GpuErrorPtr CreateExportableSemaphore(VkSemaphore* out) = 0;
  virtual GpuErrorPtr ExportSemaphore(VkSemaphore semaphore, int* handle) = 0;
};

// A buffer that must be host-accessible right after the submission.
class VulkanMappableBuffer : public GpuRefCounted {
 public:
  virtual void RecordMapBarrier(VulkanDevice& device, VulkanRecordingContext& context) = 0;
};

struct VulkanRecordingContext {
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  std::vector<VkSemaphore> wait_semaphores;    // destroyed once the submission completes
  std::vector<VkSemaphore> signal_semaphores;
  std::vector<GpuRef<GpuRefCounted>> references;  // kept alive until the context is submitted
  std::vector<GpuRef<VulkanExportTexture>> export_textures;     // ordered, no duplicates
  std::vector<GpuRef<VulkanMappableBuffer>> mappable_buffers;   // ordered, no duplicates
  VkCommandPool command_pool = VK_NULL_HANDLE;
  bool needs_submit = false;
  bool used = false;
  std::vector<VkCommandBuffer> command_buffers;
  std::vector<VkCommandPool> command_pools;
  bool current_buffer_flag = false;
  // Set once the current buffer was ended for a submission that then failed: a retry submits it as
  // it is, without ending it again or recording the export transitions twice.
  bool ended = false;

  void AddExportTexture(GpuRef<VulkanExportTexture> texture);
  void AddMappableBuffer(GpuRef<VulkanMappableBuffer> buffer);
};

class VulkanQueue : public GpuQueue {
 public:
  // Fence waits at shutdown that time out before the device is taken as lost.
  static constexpr uint32_t kShutdownFenceWaitAttempts = 8;

  VulkanQueue(VulkanDevice* device, VkQueue queue, uint32_t family);

  VkQueue handle() const { return queue_; }
  uint32_t family() const { return family_; }
  VulkanRecordingContext& recording_context() { return context_; }
  uint64_t last_submitted_serial() const { return last_submitted_; }
  uint64_t last_completed_serial() const { return last_completed_; }
  // The serial the work being recorded will be submitted under.
  uint64_t pending_serial() const { return last_submitted_ + 1; }
  void set_external_semaphores(VulkanExternalSemaphoreService* service) { external_semaphores_ = service; }

  size_t fences_in_flight() const { return fences_in_flight_.size(); }
  size_t spare_fence_count() const { return spare_fences_.size(); }
  size_t spare_command_count() const { return spare_commands_.size(); }
  const SerialBucketQueue<VulkanCommandPoolAndBuffer>& commands_in_flight() const { return commands_in_flight_; }
  const std::vector<VulkanCommandPoolAndBuffer>& spare_commands() const { return spare_commands_; }

  // Polls the fences, then recycles what the completed serials freed (pools, deferred deletions).
  GpuErrorPtr Tick();
  // GpuQueue: submits what was recorded and waits for everything submitted.
  GpuErrorPtr WaitForIdle() override;
  void AssumeCommandsComplete() override;

 protected:
  ~VulkanQueue() override;

 private:
  friend GpuErrorPtr OpenRecordingContext(VulkanQueue& queue);
  friend GpuErrorPtr StartNextCommandBuffer(VulkanQueue& queue, VulkanRecordingContext& context);
  friend GpuErrorPtr SubmitVulkanRecordingContext(VulkanQueue& queue);
  friend VulkanResultOr<VulkanCommandPoolAndBuffer> AcquireCommandPoolAndBuffer(VulkanQueue& queue);
  friend VulkanResultOr<VkFence> AcquireFence(VulkanQueue& queue);
  friend VulkanResultOr<uint64_t> CheckCompletedFences(VulkanQueue& queue);
  friend void ReleaseCompletedCommandPools(VulkanQueue& queue, uint64_t completed);
  friend void WaitForIdleAndDestroyFences(VulkanQueue& queue);
  friend void DestroyVulkanQueueObjects(VulkanQueue& queue);

  VulkanDevice* device_;
  uint64_t last_submitted_ = 0;
  uint64_t last_completed_ = 0;
  struct FenceInFlight {
    VkFence fence;
    uint64_t serial;
  };
  std::deque<FenceInFlight> fences_in_flight_;
  std::vector<VkFence> spare_fences_;
  SerialBucketQueue<VulkanCommandPoolAndBuffer> commands_in_flight_;
  std::vector<VulkanCommandPoolAndBuffer> spare_commands_;
  VulkanRecordingContext context_;
  VkQueue queue_;
  uint32_t family_;
  VulkanExternalSemaphoreService* external_semaphores_ = nullptr;
  bool destroyed_ = false;
};

// Makes the device's queue (VkQueue 0 of the family) and opens its first recording context.
GpuErrorPtr CreateVulkanQueue(VulkanDevice& device, uint32_t family, GpuRef<VulkanQueue>& out);
GpuErrorPtr OpenRecordingContext(VulkanQueue& queue);
// Ends the current command buffer and goes on recording into a new one of the same context.
GpuErrorPtr StartNextCommandBuffer(VulkanQueue& queue, VulkanRecordingContext& context);
GpuErrorPtr SubmitVulkanRecordingContext(VulkanQueue& queue);
VulkanResultOr<VulkanCommandPoolAndBuffer> AcquireCommandPoolAndBuffer(VulkanQueue& queue);
VulkanResultOr<VkFence> AcquireFence(VulkanQueue& queue);
// The serial of the newest submission found complete in this call; 0 when none was.
VulkanResultOr<uint64_t> CheckCompletedFences(VulkanQueue& queue);
void ReleaseCompletedCommandPools(VulkanQueue& queue, uint64_t completed);
// Shutdown: the open context is dropped unsubmitted, the queue waited for, every fence in flight
// waited for (a bounded number of timed-out waits, then the device is lost) and destroyed.
void WaitForIdleAndDestroyFences(VulkanQueue& queue);
// Shutdown, after the wait: destroys the spare fences and every command pool. Once.
void DestroyVulkanQueueObjects(VulkanQueue& queue);

inline constexpr int32_t kCheckVulkanAcquireCommands = 51;
inline constexpr int32_t kCheckVulkanOpenContext = 52;
inline constexpr int32_t kCheckVulkanNextBuffer = 53;
inline constexpr int32_t kCheckVulkanSubmit = 54;
inline constexpr int32_t kCheckVulkanAcquireFence = 55;
inline constexpr int32_t kCheckVulkanCompletedFences = 56;
inline constexpr int32_t kCheckVulkanQueueIdle = 57;

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_VULKAN_VULKAN_QUEUE_H_
