// The queue on Mesa's CPU driver: splitting and submitting recording contexts, serials, recycling
// of command pools and fences, failing submissions, export semaphores and the shutdown wait.
#include "webgpu/vulkan/vulkan_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "webgpu/vulkan/tests/vulkan_test_device.h"

namespace webgpu {
namespace {

class VulkanQueueTest : public VulkanLavapipeDeviceTest {
 protected:
  void SetUp() override {
    VulkanLavapipeDeviceTest::SetUp();
    // GTEST_SKIP and ASSERT in the base SetUp return from that function alone, so the outcome has
    // to be checked here before a device is made.
    if (IsSkipped() || HasFatalFailure()) return;
    device_ = MakeDevice();
    ASSERT_TRUE(device_);
    queue_ = device_->vulkan_queue();
  }
  void TearDown() override {
    queue_ = nullptr;
    device_ = nullptr;
    VulkanLavapipeDeviceTest::TearDown();
  }

  // A host event the GPU work waits on, so that the test decides when a submission completes.
  VkEvent RecordWaitForHostEvent() {
    // The caller must set the event before waiting for idle, or the submission never completes,
    // and must destroy it once the GPU is done with it.
    const VulkanProcedureTable& p = device_->procs();
    VkEventCreateInfo info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO, nullptr, 0};
    VkEvent event = VK_NULL_HANDLE;
    EXPECT_EQ(p.vkCreateEvent(device_->handle(), &info, nullptr, &event), VK_SUCCESS);
    p.vkCmdWaitEvents(queue_->recording_context().command_buffer, 1, &event, VK_PIPELINE_STAGE_HOST_BIT,
                      VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
    // Set by hand because the command was recorded directly on the buffer: with the flag false,
    // submission returns without submitting anything, as the next test shows.
    queue_->recording_context().needs_submit = true;
    return event;
  }

  GpuRef<VulkanDevice> device_;
  VulkanQueue* queue_ = nullptr;
};

TEST_F(VulkanQueueTest, NothingToSubmitTakesNoFenceAndNoSerial) {
  ASSERT_EQ(SubmitVulkanRecordingContext(*queue_), nullptr);
  EXPECT_EQ(queue_->last_submitted_serial(), 0u);
  EXPECT_EQ(queue_->fences_in_flight(), 0u);
  EXPECT_EQ(queue_->spare_fence_count(), 0u);
}

TEST_F(VulkanQueueTest, SplitContextSubmitsThreeBuffersUnderOneSerial) {
  VulkanRecordingContext& context = queue_->recording_context();
  const VkCommandBuffer first = context.command_buffer;
  // Appends a buffer and makes it the current one. The earlier ones stay in command_buffers in
  // order, so two calls make three.
  ASSERT_EQ(StartNextCommandBuffer(*queue_, context), nullptr);
  ASSERT_EQ(StartNextCommandBuffer(*queue_, context), nullptr);
  ASSERT_EQ(context.command_buffers.size(), 3u);
  EXPECT_EQ(context.command_buffers[0], first);
  EXPECT_NE(context.command_buffer, first);
  context.needs_submit = true;
  ASSERT_EQ(SubmitVulkanRecordingContext(*queue_), nullptr);
  EXPECT_EQ(queue_->last_submitted_serial(), 1u);
  // The three buffers go out together: one serial, one fence, and one group that comes back as a
  // whole.
  ASSERT_EQ(queue_->commands_in_flight().groups.size(), 1u);
  EXPECT_EQ(queue_->commands_in_flight().groups[0].serial, 1u);
  EXPECT_EQ(queue_->commands_in_flight().groups[0].items.size(), 3u);
  EXPECT_EQ(queue_->fences_in_flight(), 1u);
  // A fresh context is open at once, with one new buffer.
  EXPECT_EQ(queue_->recording_context().command_buffers.size(), 1u);
  EXPECT_FALSE(queue_->recording_context().needs_submit);
  ASSERT_EQ(queue_->WaitForIdle(), nullptr);
  EXPECT_EQ(queue_->last_completed_serial(), 1u);
  // Each buffer is kept with its own pool, so the split context returns three entries but one
  // fence.
  EXPECT_EQ(queue_->spare_command_count(), 3u);
  EXPECT_EQ(queue_->spare_fence_count(), 1u);
}

TEST_F(VulkanQueueTest, PoolsAndFencesRecycleOnlyAfterTheirSerialCompletes) {
  const VkEvent event = RecordWaitForHostEvent();
  ASSERT_EQ(SubmitVulkanRecordingContext(*queue_), nullptr);  // serial 1, held by the event
  // The flag belongs to the context, and the submission above opened a new one with it false.
  queue_->recording_context().needs_submit = true;
  // Until the event is set the GPU is held: nothing here may end the test early.
  EXPECT_EQ(SubmitVulkanRecordingContext(*queue_), nullptr);  // serial 2, after it
  // Tick must return without blocking and find nothing finished, since both submissions are behind
  // the event.
  EXPECT_EQ(queue_->Tick(), nullptr);
  EXPECT_EQ(queue_->last_completed_serial(), 0u);
  EXPECT_EQ(queue_->spare_command_count(), 0u);
  EXPECT_EQ(queue_->fences_in_flight(), 2u);

  // Must come before WaitForIdle, which would otherwise wait on work that can't finish.
  EXPECT_EQ(device_->procs().vkSetEvent(device_->handle(), event), VK_SUCCESS);
  ASSERT_EQ(queue_->WaitForIdle(), nullptr);
  EXPECT_EQ(queue_->last_completed_serial(), 2u);
  EXPECT_EQ(queue_->spare_command_count(), 2u);
  EXPECT_EQ(queue_->spare_fence_count(), 2u);

  // The next context reuses a spare pool (reset, not made anew) and a spare fence.
  const VkCommandPool spare = queue_->spare_commands().back().pool;
  // The spare is noted beforehand because submitting is what opens the next context and takes it.
  // One of the two spare fences goes to this submission, which leaves 1.
  queue_->recording_context().needs_submit = true;
  ASSERT_EQ(SubmitVulkanRecordingContext(*queue_), nullptr);
  EXPECT_EQ(queue_->recording_context().command_pool, spare);
  EXPECT_EQ(queue_->spare_fence_count(), 1u);
  ASSERT_EQ(queue_->WaitForIdle(), nullptr);
  device_->procs().vkDestroyEvent(device_->handle(), event, nullptr);
}

// Driver procedures replaced by the tests below; the real ones are kept to forward to.
struct Forward {
  // The fixture fills these five by position, so their order must match its initialiser. The
  // members after them go back to their defaults with that assignment.
  PFN_vkQueueSubmit submit = nullptr;
  PFN_vkEndCommandBuffer end = nullptr;
  PFN_vkDestroySemaphore destroy_semaphore = nullptr;
  PFN_vkWaitForFences wait = nullptr;
  PFN_vkGetFenceStatus status = nullptr;
  // Any value but VK_SUCCESS is returned in place of calling the driver.
  VkResult submit_result = VK_SUCCESS;
  int submits = 0, ends = 0, destroyed_semaphores = 0, waits = 0, status_calls = 0;
} g_forward;

// Counts failed attempts as well. A forced failure never reaches the driver, so the buffers and
// the fence stay unused and can be submitted again.
VKAPI_ATTR VkResult VKAPI_CALL CountingSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* info, VkFence fence) {
  ++g_forward.submits;
  if (g_forward.submit_result != VK_SUCCESS) return g_forward.submit_result;
  return g_forward.submit(queue, count, info, fence);
}
// Lets a test see that a retried context is not ended a second time, which Vulkan does not allow
// for a buffer that is no longer recording.
VKAPI_ATTR VkResult VKAPI_CALL CountingEnd(VkCommandBuffer buffer) {
  ++g_forward.ends;
  return g_forward.end(buffer);
}
VKAPI_ATTR void VKAPI_CALL CountingDestroySemaphore(VkDevice device, VkSemaphore semaphore,
                                                    const VkAllocationCallbacks* allocator) {
  ++g_forward.destroyed_semaphores;
  g_forward.destroy_semaphore(device, semaphore, allocator);
}
// The first fence asked about is not ready yet, whatever the driver says.
VKAPI_ATTR VkResult VKAPI_CALL FirstFenceNotReady(VkDevice device, VkFence fence) {
  // The counter is read before it goes up: the first call gets VK_NOT_READY, the second and later
  // ones get the driver's answer.
  if (g_forward.status_calls++ == 0) return VK_NOT_READY;
  return g_forward.status(device, fence);
}
// Returns at once, so using up the attempts takes no real waiting time.
VKAPI_ATTR VkResult VKAPI_CALL TimingOutWait(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) {
  ++g_forward.waits;
  return VK_TIMEOUT;
}

class VulkanQueueFakeTest : public VulkanQueueTest {
 protected:
  void SetUp() override {
    VulkanQueueTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VulkanProcedureTable& p = device_->mutable_procs();
    // Taken after the device is made, so calls during its creation aren't counted. The wait and
    // status procedures are saved but left in place; the tests that need fakes for them put them
    // in.
    g_forward =
        Forward{p.vkQueueSubmit, p.vkEndCommandBuffer, p.vkDestroySemaphore, p.vkWaitForFences, p.vkGetFenceStatus};
    p.vkQueueSubmit = CountingSubmit;
    p.vkEndCommandBuffer = CountingEnd;
    p.vkDestroySemaphore = CountingDestroySemaphore;
  }
  void TearDown() override {
    // No device means SetUp stopped early and nothing was replaced. Otherwise the real procedures
    // go back first, so that the base teardown runs on the driver's own.
    if (device_) {
      VulkanProcedureTable& p = device_->mutable_procs();
      p.vkQueueSubmit = g_forward.submit;
      p.vkEndCommandBuffer = g_forward.end;
      p.vkDestroySemaphore = g_forward.destroy_semaphore;
      p.vkWaitForFences = g_forward.wait;
      p.vkGetFenceStatus = g_forward.status;
    }
    VulkanQueueTest::TearDown();
  }
};

// Plain semaphores stand in for exportable ones; the handle is made up.
class FakeSemaphoreService : public VulkanExternalSemaphoreService {
 public:
  explicit FakeSemaphoreService(VulkanDevice* device) : device_(device) {}
  GpuErrorPtr CreateExportableSemaphore(VkSemaphore* out) override {
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    ++created;
    return CheckVulkanResult(device_->procs().vkCreateSemaphore(device_->handle(), &info, nullptr, out),
                             "vkCreateSemaphore");
  }
  // The first export gives 40 and the next 41, so the number tells how many exports came before.
  GpuErrorPtr ExportSemaphore(VkSemaphore, int* handle) override {
    *handle = 40 + exported++;
    return nullptr;
  }
  int created = 0, exported = 0;

 private:
  VulkanDevice* device_;
};

class FakeExportTexture : public VulkanExportTexture {
 public:
  GpuErrorPtr TransitionForExport(VulkanRecordingContext&) override {
    ++transitions;
    return nullptr;
  }
  std::vector<VkSemaphore> TakeWaitSemaphores() override { return {}; }
  void SetExportedSemaphoreHandle(int handle) override { this->handle = handle; }
  int transitions = 0;
  int handle = -1;
};

TEST_F(VulkanQueueFakeTest, FailedSubmitKeepsSerialFenceAndContextAndReleasesItsSemaphores) {
  FakeSemaphoreService service(device_.get());
  queue_->set_external_semaphores(&service);
  auto texture = GpuRef<FakeExportTexture>::Adopt(new FakeExportTexture());
  VulkanRecordingContext& context = queue_->recording_context();
  const VkCommandBuffer buffer = context.command_buffer;
  context.AddExportTexture(GpuRef<VulkanExportTexture>(texture.get()));
  context.AddExportTexture(GpuRef<VulkanExportTexture>(texture.get()));  // once in the set
  ASSERT_EQ(context.export_textures.size(), 1u);
  context.needs_submit = true;

  g_forward.submit_result = VK_ERROR_OUT_OF_HOST_MEMORY;
  // The attempt gets as far as ending the buffer, recording the transition and creating a
  // semaphore, then fails in vkQueueSubmit. The semaphore is thrown away; the buffer, the flag and
  // the export set stay for the retry, and no serial is used up.
  GpuErrorPtr error = SubmitVulkanRecordingContext(*queue_);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "vkQueueSubmit failed with VK_ERROR_OUT_OF_HOST_MEMORY");
  // Submits go by the plain result check, where running out of memory is Internal.
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(queue_->last_submitted_serial(), 0u);
  EXPECT_EQ(queue_->fences_in_flight(), 0u);
  EXPECT_EQ(queue_->spare_fence_count(), 1u);  // the fence is back, not lost
  EXPECT_EQ(queue_->recording_context().command_buffer, buffer);
  EXPECT_TRUE(queue_->recording_context().needs_submit);
  EXPECT_EQ(service.created, 1);
  EXPECT_EQ(g_forward.destroyed_semaphores, 1);  // the attempt's export semaphore is released

  g_forward.submit_result = VK_SUCCESS;
  ASSERT_EQ(SubmitVulkanRecordingContext(*queue_), nullptr);
  EXPECT_EQ(g_forward.submits, 2);
  EXPECT_EQ(g_forward.ends, 1);        // the buffer was ended once
  EXPECT_EQ(texture->transitions, 1);  // and its transition recorded once
  EXPECT_EQ(service.created, 2);
  // Still the first number, so the failed attempt exported nothing.
  EXPECT_EQ(texture->handle, 40);
  EXPECT_EQ(queue_->last_submitted_serial(), 1u);
  EXPECT_EQ(queue_->spare_fence_count(), 0u);  // the returned fence was reused
  ASSERT_EQ(queue_->WaitForIdle(), nullptr);
  EXPECT_EQ(g_forward.destroyed_semaphores, 2);  // the signalled one, once its serial completed
}

TEST_F(VulkanQueueFakeTest, DeviceLossOnSubmitIsDeviceLost) {
  queue_->recording_context().needs_submit = true;
  g_forward.submit_result = VK_ERROR_DEVICE_LOST;
  GpuErrorPtr error = SubmitVulkanRecordingContext(*queue_);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::DeviceLost);
  g_forward.submit_result = VK_SUCCESS;
}

TEST_F(VulkanQueueFakeTest, CompletionStopsAtTheOldestFenceThatIsNotReady) {
  for (int i = 0; i < 2; ++i) {
    queue_->recording_context().needs_submit = true;
    ASSERT_EQ(SubmitVulkanRecordingContext(*queue_), nullptr);
  }
  // Waits in the driver and bypasses queue_->WaitForIdle(), which would collect the fences itself.
  ASSERT_EQ(device_->procs().vkQueueWaitIdle(queue_->handle()), VK_SUCCESS);  // both fences signalled
  device_->mutable_procs().vkGetFenceStatus = FirstFenceNotReady;
  // Fences are checked oldest first and the walk ends at one that isn't ready, so a completed
  // serial implies that those below it are done. Here that gives 0 after one status call; the
  // second check gets through both and gives 2.
  auto completed = CheckCompletedFences(*queue_);
  ASSERT_TRUE(completed.ok());
  EXPECT_EQ(completed.value, 0u);  // the newer signalled fence is not looked at
  EXPECT_EQ(queue_->fences_in_flight(), 2u);
  EXPECT_EQ(g_forward.status_calls, 1);
  completed = CheckCompletedFences(*queue_);
  EXPECT_EQ(completed.value, 2u);
  EXPECT_EQ(queue_->fences_in_flight(), 0u);
  // Checking fences does not recycle pools by itself. This call releases groups up to the serial
  // given, so serial 2's group stays in flight though its fence has signalled.
  ReleaseCompletedCommandPools(*queue_, 1);  // serial 1's pair only
  EXPECT_EQ(queue_->spare_command_count(), 1u);
  ASSERT_EQ(queue_->commands_in_flight().groups.size(), 1u);
  EXPECT_EQ(queue_->commands_in_flight().groups[0].serial, 2u);
}

TEST_F(VulkanQueueFakeTest, ShutdownStopsWaitingForAFenceThatNeverSignals) {
  queue_->recording_context().needs_submit = true;
  ASSERT_EQ(SubmitVulkanRecordingContext(*queue_), nullptr);
  // The real fence does signal; the faked wait makes the queue see one that never does.
  device_->mutable_procs().vkWaitForFences = TimingOutWait;
  WaitForIdleAndDestroyFences(*queue_);  // returns: the waits are bounded
  EXPECT_EQ(g_forward.waits, static_cast<int>(VulkanQueue::kShutdownFenceWaitAttempts));
  EXPECT_EQ(queue_->fences_in_flight(), 0u);
  // Giving up marks the device as no longer alive and moves the completed serial up to the
  // submitted one, 1 here, so no serial is left pending.
  EXPECT_FALSE(device_->IsAlive());
  EXPECT_EQ(queue_->last_completed_serial(), queue_->last_submitted_serial());
}

}  // namespace
}  // namespace webgpu
