/*
 * Drives a GpuDevice through creation, errors, loss and object caching, using fakes that log what
 * is asked of them. MakeDevice builds a TestDevice and initializes it with a RecordingQueue; both
 * append to one event list, so tests can compare the order of steps across device and queue.
 * Application callbacks go to a CallbackLog instead and arrive when the device's callback queue is
 * run. Further tests cover compiler extensions, limits, the device mutex and attachment states,
 * which the cache shares without keeping them alive.
 */
#include "webgpu/core/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "webgpu/core/adapter.h"

namespace webgpu {
namespace {

class RecordingQueue;

// Records what the device's error handling asks of it.
struct DeviceEvents {
  // Compared as a whole vector, so a missing, extra or reordered step fails the test.
  std::vector<std::string> calls;
};

// Holds the address of a device pointer instead of the device and reads it at each wait, so that
// pointer must be set by then. When one fixture makes several devices, it leads to the latest.
class RecordingQueue : public GpuQueue {
 public:
  RecordingQueue(DeviceEvents* events, GpuDevice** device) : events_(events), device_(device) {}
  GpuErrorPtr WaitForIdle() override {
    // Records the state as its number, so the expected strings show at which stage of the loss the
    // wait happens.
    events_->calls.push_back("wait state " + std::to_string(static_cast<int>((*device_)->state())));
    return GPU_ERROR(GpuErrorKind::Internal, "wait failed", 1);  // discarded by the caller
  }
  void AssumeCommandsComplete() override { events_->calls.push_back("complete"); }
  void HandleDeviceLoss() override { events_->calls.push_back("queue lost"); }

 private:
  DeviceEvents* events_;
  GpuDevice** device_;
};

class TestDevice : public GpuDevice {
 public:
  TestDevice(const GpuDeviceDescriptor& descriptor, DeviceEvents* events) : GpuDevice(nullptr, descriptor), events_(events) {}
  // Has to be set after construction and before InitializeGpuDevice, since the empty pipeline
  // layout is created during initialization.
  bool fail_pipeline_layout = false;

 protected:
  void OnError(const GpuErrorRecord&) override { events_->calls.push_back("hook"); }
  void OnNonValidationError(const GpuErrorRecord&) override { events_->calls.push_back("non-validation hook"); }
  GpuErrorPtr ForceLossWork() override {
    events_->calls.push_back("force loss state " + std::to_string(static_cast<int>(state())));
    // A failure here must not stop the loss: the queue steps are still expected after it.
    return GPU_ERROR(GpuErrorKind::Internal, "ignored", 2);
  }
  GpuErrorPtr CreateEmptyPipelineLayout(GpuRef<GpuRefCounted>& out) override {
    // The 77 ends up as the line of the first backtrace entry, by which the test recognizes where
    // the error began.
    if (fail_pipeline_layout) return GPU_ERROR(GpuErrorKind::Validation, "layout refused", 77);
    return GpuDevice::CreateEmptyPipelineLayout(out);
  }

 private:
  DeviceEvents* events_;
};

// Static functions fit the plain C callback pointers, with the log itself passed as userdata. The
// message is copied into a std::string, so its text need not stay valid after the call.
struct CallbackLog {
  std::vector<std::pair<int, std::string>> calls;
  static void Lost(WGPUDeviceLostReason reason, const char* message, void* userdata) {
    static_cast<CallbackLog*>(userdata)->calls.emplace_back(reason, message);
  }
  static void Error(WGPUErrorType type, const char* message, void* userdata) {
    static_cast<CallbackLog*>(userdata)->calls.emplace_back(type, message);
  }
};

class DeviceTest : public ::testing::Test {
 protected:
  // Returns the device even when initialization fails and leaves the error in init_error_, so a
  // test can inspect the half-initialized device. A later call overwrites both raw_ and
  // init_error_.
  GpuRef<TestDevice> MakeDevice(const GpuDeviceDescriptor& descriptor = {}, bool fail_layout = false) {
    auto device = GpuRef<TestDevice>::Adopt(new TestDevice(descriptor, &events_));
    device->fail_pipeline_layout = fail_layout;
    // Set before initialization so that the queue can reach the device from the moment it is
    // handed over.
    raw_ = device.get();
    init_error_ = InitializeGpuDevice(*device, GpuRef<GpuQueue>::Adopt(new RecordingQueue(&events_, &raw_)));
    return device;
  }
  // Devices and queues write here through borrowed pointers. That works because the locals of a
  // test body are destroyed before the fixture's members.
  DeviceEvents events_;
  GpuDevice* raw_ = nullptr;
  GpuErrorPtr init_error_;
};

TEST_F(DeviceTest, DisallowedInternalErrorLosesTheDeviceOnceWithTheContextLine) {
  GpuRef<TestDevice> device = MakeDevice();
  ASSERT_FALSE(init_error_);
  CallbackLog log;
  device->SetDeviceLostCallback(&CallbackLog::Lost, &log);
  EXPECT_EQ(device->state(), GpuDeviceState::kAlive);

  // The third argument is a bit set of additionally allowed kinds. With 0 passed, the context line
  // still reports 3 as allowed, and Internal is 4; 4 & 3 is 0, so the error is turned into a
  // device loss.
  HandleDeviceError(*device, GPU_ERROR(GpuErrorKind::Internal, "driver fault", 3), 0, WGPUDeviceLostReason_Destroyed);
  EXPECT_EQ(device->state(), GpuDeviceState::kLost);
  EXPECT_FALSE(device->IsAlive());
  // A device that was still working is first waited for and then forced down, both in state 2;
  // only then are its commands assumed complete and the queue told of the loss. The errors
  // returned by the first two steps do not interrupt the sequence.
  EXPECT_EQ(events_.calls, (std::vector<std::string>{"hook", "non-validation hook", "wait state 2", "force loss state 2",
                                                     "complete", "queue lost"}));
  ASSERT_EQ(device->callback_queue()->RunPendingTasks(), 1u);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].first, WGPUDeviceLostReason_Destroyed);
  EXPECT_NE(log.calls[0].second.find("driver fault"), std::string::npos);
  EXPECT_NE(log.calls[0].second.find("handling an error of kind 4 outside the allowed kinds 3"), std::string::npos)
      << log.calls[0].second;

  // A second loss queues nothing.
  HandleDeviceError(*device, GPU_ERROR(GpuErrorKind::DeviceLost, "again", 4), 0, WGPUDeviceLostReason_Undefined);
  EXPECT_EQ(device->callback_queue()->PendingCount(), 0u);
  EXPECT_EQ(device->state(), GpuDeviceState::kLost);
}

TEST_F(DeviceTest, DeviceLostErrorGoesStraightToLost) {
  GpuRef<TestDevice> device = MakeDevice();
  CallbackLog log;
  device->SetDeviceLostCallback(&CallbackLog::Lost, &log);
  // The error itself says that the device is gone, so neither the wait nor the forced loss is
  // attempted; the remaining steps match the case above.
  HandleDeviceError(*device, GPU_ERROR(GpuErrorKind::DeviceLost, "gone", 5), 0, WGPUDeviceLostReason_Undefined);
  EXPECT_EQ(device->state(), GpuDeviceState::kLost);
  EXPECT_EQ(events_.calls, (std::vector<std::string>{"hook", "non-validation hook", "complete", "queue lost"}));
  device->callback_queue()->RunPendingTasks();
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].first, WGPUDeviceLostReason_Undefined);
}

TEST_F(DeviceTest, AllowedInternalErrorReachesTheScopesAndValidationErrorsWithoutAHomeAreDropped) {
  GpuRef<TestDevice> device = MakeDevice();
  PushGpuErrorScope(device->error_scopes(), WGPUErrorFilter_Internal);
  // Passing 4 allows the Internal kind, so the error goes to the matching scope and the device
  // stays alive.
  HandleDeviceError(*device, GPU_ERROR(GpuErrorKind::Internal, "recoverable", 6), 4, WGPUDeviceLostReason_Undefined);
  EXPECT_EQ(device->state(), GpuDeviceState::kAlive);

  // No scope for validation and no uncaptured-error callback: dropped without a task.
  HandleDeviceError(*device, GPU_ERROR(GpuErrorKind::Validation, "bad", 7), 0, WGPUDeviceLostReason_Undefined);
  EXPECT_EQ(device->callback_queue()->PendingCount(), 0u);

  CallbackLog log;
  // Queues its answer before the uncaught error is raised, which is why the internal error comes
  // first in the log.
  PopDeviceErrorScope(*device, &CallbackLog::Error, &log);
  device->SetUncapturedErrorCallback(&CallbackLog::Error, &log);
  HandleDeviceError(*device, GPU_ERROR(GpuErrorKind::Validation, "uncaught", 8), 0, WGPUDeviceLostReason_Undefined);
  device->callback_queue()->RunPendingTasks();
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[0].first, WGPUErrorType_Internal);
  EXPECT_NE(log.calls[0].second.find("recoverable"), std::string::npos);
  EXPECT_EQ(log.calls[1].first, WGPUErrorType_Validation);
  EXPECT_NE(log.calls[1].second.find("uncaught"), std::string::npos);
}

TEST_F(DeviceTest, PoppingAnEmptyStackAnswersFourAliveAndFiveLost) {
  GpuRef<TestDevice> device = MakeDevice();
  CallbackLog log;
  // The answer is settled at the time of the pop, not when the task runs: this one reports 4
  // although the device is lost before the queue is run.
  PopDeviceErrorScope(*device, &CallbackLog::Error, &log);
  PopDeviceErrorScope(*device, nullptr, nullptr);  // a null callback is harmless
  PushGpuErrorScope(device->error_scopes(), WGPUErrorFilter_Validation);
  HandleDeviceError(*device, GPU_ERROR(GpuErrorKind::DeviceLost, "gone", 9), 0, WGPUDeviceLostReason_Undefined);
  PopDeviceErrorScope(*device, &CallbackLog::Error, &log);  // lost, whatever the stack holds
  device->callback_queue()->RunPendingTasks();
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[0].first, 4);
  EXPECT_EQ(log.calls[1].first, 5);
  // On a lost device the pop answers without touching the stack, so the pushed scope is still
  // there.
  EXPECT_EQ(device->error_scopes().size(), 1u);
}

TEST_F(DeviceTest, FailedEmptyPipelineLayoutReturnsTheErrorWithThisStepsEntryOnALiveDevice) {
  GpuRef<TestDevice> device = MakeDevice({}, /*fail_layout=*/true);
  ASSERT_TRUE(init_error_);
  // The failing step adds the first entry and InitializeGpuDevice appends its own on the way out,
  // so the entries run from the origin outwards.
  ASSERT_EQ(init_error_->backtrace.size(), 2u);
  EXPECT_EQ(init_error_->backtrace[0].line, 77);
  EXPECT_EQ(init_error_->backtrace[1].line, kCheckInitEmptyPipelineLayout);
  EXPECT_EQ(device->state(), GpuDeviceState::kAlive);
  // The bind group layout is created before the pipeline layout, so it exists although
  // initialization failed; the failure does not make the device lost.
  EXPECT_TRUE(device->empty_bind_group_layout());
  EXPECT_FALSE(device->empty_pipeline_layout());
}

TEST_F(DeviceTest, CompilerExtensionsFollowFeaturesAndTheUnsafeToggle) {
  struct Case {
    std::vector<int> features;
    std::vector<std::string> expected;
  };
  // The two pixel local storage features map to the same extension name, so having both must still
  // give it once. Expected names are listed alphabetically to match the sort below.
  const Case cases[] = {
      {{}, {}},
      {{kDeviceFeaturePixelLocalStorageCoherent}, {"pixel_local"}},
      {{kDeviceFeaturePixelLocalStorageNonCoherent}, {"pixel_local"}},
      {{kDeviceFeaturePixelLocalStorageCoherent, kDeviceFeaturePixelLocalStorageNonCoherent}, {"pixel_local"}},
      {{kDeviceFeatureShaderF16, kDeviceFeatureDualSourceBlending}, {"dual_source_blending", "f16"}},
      {{kDeviceFeatureSubgroups, kDeviceFeatureSubgroupsF16, kDeviceFeatureFramebufferFetch},
       {"framebuffer_fetch", "subgroups", "subgroups_f16"}},
  };
  for (const Case& c : cases) {
    GpuDeviceDescriptor descriptor;
    for (int feature : c.features) descriptor.features.set(feature);
    GpuRef<TestDevice> device = MakeDevice(descriptor);
    std::vector<std::string> names(device->allowed_compiler_extensions().begin(),
                                   device->allowed_compiler_extensions().end());
    // Sorting makes the comparison independent of the order in which the device's container yields
    // the names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected) << c.features.size();
  }
  // With no features set, the toggle alone must not add an extension.
  GpuDeviceDescriptor unsafe;
  unsafe.toggles.set(kToggleAllowUnsafeApis);
  EXPECT_TRUE(MakeDevice(unsafe)->allowed_compiler_extensions().empty());
}

TEST_F(DeviceTest, LimitsQueryChecksTheChainAndReportsSubgroupSizesOnlyWithTheToggle) {
  GpuDeviceDescriptor descriptor;
  descriptor.limits.maxBindGroups = 6;
  descriptor.subgroup_sizes.minSubgroupSize = 8;
  descriptor.subgroup_sizes.maxSubgroupSize = 64;
  {
    GpuRef<TestDevice> device = MakeDevice(descriptor);
    GpuSubgroupSizeLimits subgroups;
    // Filled with 1 and 2 beforehand to show that the query overwrites them with the undefined
    // marker when the toggle is off, rather than leaving them alone.
    subgroups.minSubgroupSize = 1;
    subgroups.maxSubgroupSize = 2;
    GpuSupportedLimits out;
    out.nextInChain = &subgroups.chain;
    ASSERT_TRUE(GetDeviceLimits(*device, out));
    EXPECT_EQ(out.limits.maxBindGroups, 6u);
    EXPECT_EQ(subgroups.minSubgroupSize, kGpuUndefinedLimit32);
    EXPECT_EQ(subgroups.maxSubgroupSize, kGpuUndefinedLimit32);
    EXPECT_EQ(static_cast<uint32_t>(subgroups.chain.sType), kGpuSTypeSubgroupSizeLimits);

    WGPUChainedStructOut other{nullptr, static_cast<WGPUSType>(1016)};
    GpuSupportedLimits refused;
    // The preset 123 must survive: the chain is checked before any limit is written, so a refused
    // query leaves the output as it was.
    refused.limits.maxBindGroups = 123;
    refused.nextInChain = &other;
    EXPECT_FALSE(GetDeviceLimits(*device, refused));
    EXPECT_EQ(refused.limits.maxBindGroups, 123u);
  }
  // Same descriptor, now with the toggle: the configured sizes 8 and 64 are reported in place of
  // the marker.
  descriptor.toggles.set(kToggleAllowUnsafeApis);
  GpuRef<TestDevice> device = MakeDevice(descriptor);
  GpuSubgroupSizeLimits subgroups;
  GpuSupportedLimits out;
  out.nextInChain = &subgroups.chain;
  ASSERT_TRUE(GetDeviceLimits(*device, out));
  EXPECT_EQ(subgroups.minSubgroupSize, 8u);
  EXPECT_EQ(subgroups.maxSubgroupSize, 64u);
}

TEST_F(DeviceTest, DeviceMutexOnlyWithImplicitSynchronization) {
  // The temporary device lives until the expression has been evaluated, so the mutex is tested
  // while its device still exists.
  EXPECT_FALSE(MakeDevice()->device_mutex());
  GpuDeviceDescriptor descriptor;
  descriptor.features.set(kDeviceFeatureImplicitDeviceSynchronization);
  EXPECT_TRUE(MakeDevice(descriptor)->device_mutex());
}

TEST_F(DeviceTest, UnimplementedErrorIsInternalWithItsPrefix) {
  GpuErrorPtr error = MakeUnimplementedError("CreateExternalTexture", 5);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  // The function name goes into the backtrace entry and not into the message text.
  EXPECT_EQ(error->message, "Unimplemented: not implemented");
  EXPECT_STREQ(error->backtrace[0].function, "CreateExternalTexture");
}

// Sets just the first color slot and the sample count; what remains at its defaults is the same
// for each call, so these two values decide equality.
GpuAttachmentStateContent Content(WGPUTextureFormat format, uint32_t samples) {
  GpuAttachmentStateContent content;
  content.color_formats[0] = format;
  content.sample_count = samples;
  return content;
}

TEST_F(DeviceTest, AttachmentStatesAreSharedWhileAliveAndMissAfterTheLastRelease) {
  GpuRef<TestDevice> device = MakeDevice();
  auto a = GetOrCreateAttachmentState(*device, Content(WGPUTextureFormat_RGBA8Unorm, 4));
  auto b = GetOrCreateAttachmentState(*device, Content(WGPUTextureFormat_RGBA8Unorm, 4));
  auto c = GetOrCreateAttachmentState(*device, Content(WGPUTextureFormat_RGBA8Unorm, 1));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(device->caches()->attachment_states.Size(), 2u);
  // The 4-sample state is held by both a and b, so it leaves the cache only when the second of
  // them is reset. The 1-sample state in c remains.
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(device->caches()->attachment_states.Size(), 1u);
  // A stack object used as a lookup key. It is equal in content to the released state, so a miss
  // proves that the entry is really gone.
  GpuAttachmentStateObject blueprint(Content(WGPUTextureFormat_RGBA8Unorm, 4));
  EXPECT_FALSE(device->caches()->attachment_states.Find(&blueprint));
}

TEST_F(DeviceTest, ACachedStateKeepsItsDeviceAlive) {
  GpuRef<TestDevice> device = MakeDevice();
  auto state = GetOrCreateAttachmentState(*device, Content(WGPUTextureFormat_RGBA8Unorm, 1));
  // A plain pointer that adds no reference. It stays valid only as long as the state holds the
  // device and must not be used after the state is reset.
  TestDevice* raw = device.get();
  device = nullptr;  // the state still holds the device and its cache
  EXPECT_EQ(raw->caches()->attachment_states.Size(), 1u);
  state = nullptr;  // leaves the cache, then releases the device
}

// Lookups race the release of the last reference to an equal state: a dying state is never handed
// out (the thread sanitizer and the reference counts catch one that is).
TEST_F(DeviceTest, LookupRacingTheLastReleaseNeverReturnsADyingState) {
  GpuRef<TestDevice> device = MakeDevice();
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the thread
    // runs; the other captures outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Sample counts alternate between 1 (even i) and 4 (odd i), so the threads compete for two
        // cache keys. The reference is dropped at the end of each round, which often makes it the
        // last one.
        auto state = GetOrCreateAttachmentState(*device, Content(WGPUTextureFormat_BGRA8Unorm, 1 + (i & 1) * 3));
        if (!state || state->RefCountForTesting() == 0 || state->content().sample_count != 1u + (i & 1) * 3) ++bad;
        // The thread number shifts the rounds in which each thread yields, which varies how
        // lookups and releases interleave.
        if ((i + t) % 3 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  // With the threads joined no references remain, so the final release of each state must have
  // removed its entry.
  EXPECT_EQ(device->caches()->attachment_states.Size(), 0u);
}

}  // namespace
}  // namespace webgpu
