// ScopedDeferredCall, command blocks, serial-ordered tasks, asynchronous tasks and callback tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/task/thread_pool.h"
#include "webgpu/core/async_tasks.h"
#include "webgpu/core/callback_tasks.h"
#include "webgpu/core/command_blocks.h"
#include "webgpu/core/deferred_call.h"
#include "webgpu/core/serial_tasks.h"
#include "webgpu/core/webgpu_trace.h"

namespace webgpu {
namespace {

// Covers both storage forms: a lambda that captures one reference fits the inline buffer, while
// one that also carries a string goes to the heap. A callable runs when its holder is destroyed or
// overwritten, so the counters stay 0 until then.
TEST(ScopedDeferredCallTest, RunsEachCallableOnce) {
  int inline_runs = 0, heap_runs = 0;
  std::string big(64, 'x');  // too large for the inline buffer together with the counter
  {
    ScopedDeferredCall a(nullptr, 1, [&inline_runs] { ++inline_runs; });
    // Capturing big by value gives the callable its own copy. Adding 100 for a wrong size makes a
    // damaged capture visible in the final count, which must be exactly 1.
    ScopedDeferredCall b(nullptr, 2, [&heap_runs, big] { heap_runs += big.size() == 64 ? 1 : 100; });
    EXPECT_TRUE(a.callable_is_inline());
    EXPECT_FALSE(b.callable_is_inline());

    // The move takes the callable and its size along and leaves the source empty, so destroying
    // the source at the end of the block runs nothing.
    ScopedDeferredCall moved(std::move(a));
    EXPECT_FALSE(a.has_callable());
    EXPECT_TRUE(moved.callable_is_inline());
    EXPECT_EQ(moved.size(), 1u);

    // Move-assigning onto a holder with a callable runs the old one exactly once, first.
    moved = std::move(b);
    EXPECT_EQ(inline_runs, 1);
    EXPECT_EQ(heap_runs, 0);
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_FALSE(moved.callable_is_inline());

    moved = std::move(moved);  // self-assignment keeps the callable
    EXPECT_EQ(heap_runs, 0);
  }
  // Leaving the block destroys moved, which runs the callable that came from b.
  EXPECT_EQ(inline_runs, 1);
  EXPECT_EQ(heap_runs, 1);
}

TEST(CommandBlocksTest, NewBlockSizes) {
  struct Case {
    uint64_t last, minimum, expected;
  };
  // The new size is twice the last one, held to 16384, but at least the minimum. So 100 gives 200
  // and 2048 gives 4096; 10000 would give 20000 and is cut to 16384, while a minimum of 40000 wins
  // over that limit.
  for (Case c : {Case{10000, 64, 16384}, Case{10000, 40000, 40000}, Case{2048, 64, 4096}, Case{100, 64, 200}}) {
    GpuCommandAllocator allocator;
    allocator.last_allocation_size = c.last;
    ASSERT_TRUE(GetNewCommandBlock(allocator, c.minimum));
    ASSERT_EQ(allocator.blocks.size(), 1u);
    EXPECT_EQ(allocator.blocks[0].size, c.expected) << c.last << " " << c.minimum;
    // The size just granted becomes the base for the next doubling.
    EXPECT_EQ(allocator.last_allocation_size, c.expected);
    EXPECT_EQ(allocator.end - allocator.blocks[0].block, static_cast<ptrdiff_t>(c.expected));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(allocator.write) % 4, 0u);
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer allocators can abort on a request this large instead of returning null, so this part
  // is compiled out there. A failed request adds no block and leaves write null, yet
  // last_allocation_size has already taken the requested size.
  GpuCommandAllocator allocator;
  EXPECT_FALSE(GetNewCommandBlock(allocator, uint64_t{1} << 62));
  EXPECT_TRUE(allocator.blocks.empty());
  EXPECT_EQ(allocator.write, nullptr);
  EXPECT_EQ(allocator.last_allocation_size, uint64_t{1} << 62);
#endif
}

TEST(CommandBlocksTest, StreamReadsEncodersBlocksInOrder) {
  GpuCommandStream empty;
  ResetCommandAllocator(empty);
  uint32_t id = 0;
  EXPECT_FALSE(empty.NextCommandId(&id));  // the end-of-block marker at once

  GpuCommandAllocator first, second;
  first.last_allocation_size = 4;  // small blocks, so that commands cross blocks
  for (uint32_t i = 1; i <= 40; ++i) {
    // Commands 1 to 30 go to the first allocator and 31 to 40 to the second. The payload i * 1000
    // ties each record to its id, and memcpy avoids accessing the raw bytes through a uint64_t
    // pointer.
    uint8_t* record = (i <= 30 ? first : second).AllocateCommand(i, 8, 8);
    ASSERT_NE(record, nullptr);
    uint64_t value = i * 1000ull;
    std::memcpy(record, &value, 8);
  }
  EXPECT_GT(first.blocks.size(), 1u);
  GpuCommandStream stream;
  // Blocks are taken over in list order, so first must precede second for the ids to ascend.
  // Ownership moves to the stream, which leaves first with no blocks and a null write pointer.
  AcquireCommandBlocks(stream, {&first, &second});
  EXPECT_TRUE(first.blocks.empty());
  EXPECT_EQ(first.write, nullptr);
  // Two passes show that reading does not consume the commands: the reset at the end of a pass
  // rewinds the stream to command 1.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 1; i <= 40; ++i) {
      ASSERT_TRUE(stream.NextCommandId(&id));
      ASSERT_EQ(id, i);
      uint64_t value;
      // Reads the record with the same size and alignment it was written with; they must agree for
      // the reader to land on the next command.
      std::memcpy(&value, stream.NextRecord(8, 8), 8);
      ASSERT_EQ(value, i * 1000ull);
    }
    EXPECT_FALSE(stream.NextCommandId(&id));
    ResetCommandAllocator(stream);  // replayable
  }
}

// Logs the inherited serial as it stands when Run is called, so a test sees both the running order
// and the serial stamped on the task. The log is borrowed and must still exist at that moment.
class StampTask : public GpuCallbackTask {
 public:
  StampTask(int tag, std::vector<std::pair<int, uint64_t>>* log) : tag_(tag), log_(log) {}
  void Run() override { log_->push_back({tag_, serial}); }

 private:
  int tag_;
  std::vector<std::pair<int, uint64_t>>* log_;
};

// The sink is a plain function without user data, so its events are collected at namespace scope
// and have to be cleared before each use.
std::vector<WebGpuTraceEvent> g_trace;
void RecordTrace(const WebGpuTraceEvent& event) { g_trace.push_back(event); }

TEST(SerialTasksTest, HandsOverCompletedSerialsInOrder) {
  SerialTaskTracker tracker;
  GpuCallbackQueue queue;
  std::vector<std::pair<int, uint64_t>> log;
  tracker.Track(std::make_unique<StampTask>(1, &log), 5);
  tracker.Track(std::make_unique<StampTask>(2, &log), 3);
  tracker.Track(std::make_unique<StampTask>(3, &log), 5);
  tracker.Track(std::make_unique<StampTask>(4, &log), 6);

  HandOverCompletedTasks(tracker, 2, queue);
  EXPECT_EQ(queue.PendingCount(), 0u);
  // Four tasks make three entries, because the two tracked for serial 5 share one. Completing
  // serial 2 releases none of them.
  EXPECT_EQ(tracker.tasks.size(), 3u);

  g_trace.clear();
  SetWebGpuTraceSink(RecordTrace);
  HandOverCompletedTasks(tracker, 5, queue);
  // Removing the sink right after the handover keeps later work out of the recorded pair of begin
  // and end events.
  SetWebGpuTraceSink(nullptr);
  ASSERT_EQ(g_trace.size(), 2u);
  EXPECT_EQ(g_trace[0].phase, 'B');
  EXPECT_EQ(g_trace[0].argument, 5u);
  EXPECT_EQ(g_trace[1].phase, 'E');

  EXPECT_EQ(queue.RunPendingTasks(), 3u);
  // Tasks leave by ascending serial and, within one serial, in tracking order: task 2 (serial 3),
  // then 1 and 3 (serial 5). Each is stamped with the completed serial passed in, so task 2 logs 5
  // and not 3.
  EXPECT_EQ(log, (std::vector<std::pair<int, uint64_t>>{{2, 5}, {1, 5}, {3, 5}}));
  ASSERT_EQ(tracker.tasks.size(), 1u);
  EXPECT_EQ(tracker.tasks.begin()->first, 6u);
}

TEST(SerialTasksTest, BucketQueueGroups) {
  SerialBucketQueue<int> queue;
  EnqueueForSerial(queue, 10, 1);
  EnqueueForSerial(queue, 11, 1);
  EnqueueForSerial(queue, 20, 2);
  // Joining group 2 keeps the groups in ascending order without a search. Item 12 then waits for
  // serial 2, which is later than it asked for but never too early.
  EnqueueForSerial(queue, 12, 1);  // below the last group: joins it
  ASSERT_EQ(queue.groups.size(), 2u);
  EXPECT_EQ(queue.groups[0].items, (std::vector<int>{10, 11}));
  EXPECT_EQ(queue.groups[1].serial, 2u);
  EXPECT_EQ(queue.groups[1].items, (std::vector<int>{20, 12}));
}

TEST(AsyncTasksTest, RunsPostedWorkOnThePool) {
  // Declaration order matters: the manager uses the workers and the workers use the pool, so
  // reverse destruction ends the users first.
  base::ThreadPool pool("webgpu-test", 3);
  std::unique_ptr<GpuWorkerPool> workers = CreateThreadPoolGpuWorkerPool(&pool);
  std::atomic<int> runs{0};
  {
    GpuAsyncTaskManager manager(workers.get());
    for (int i = 0; i < 100; ++i) PostAsyncTask(manager, [&runs] { runs.fetch_add(1); });
    // The count of 100 holds only once the posted work has finished. The counter is atomic because
    // several pool threads may add to it at the same time.
    manager.WaitAllPendingTasks();
    EXPECT_FALSE(manager.HasPendingTasks());
  }
  EXPECT_EQ(runs, 100);
}

// Serves both callback kinds: code holds either a lost reason or an error type. The call count
// accumulates, while code and message keep just the latest call.
struct CallbackRecord {
  int calls = 0;
  uint32_t code = 0;
  std::string message;
};

TEST(CallbackTasksTest, DeviceErrorsReachScopesAndCallbacks) {
  GpuRef<GpuDeviceBase> device = GpuRef<GpuDeviceBase>::Adopt(new GpuDeviceBase("dev"));
  GpuCallbackQueue queue;
  GpuDeviceErrorState state;
  state.device = device.get();
  state.queue = &queue;
  CallbackRecord lost, uncaptured, popped;
  state.device_lost_callback = [](WGPUDeviceLostReason reason, const char* message, void* userdata) {
    auto* r = static_cast<CallbackRecord*>(userdata);
    ++r->calls;
    r->code = reason;
    r->message = message;
  };
  state.device_lost_userdata = &lost;
  state.uncaptured_error_callback = [](WGPUErrorType type, const char* message, void* userdata) {
    auto* r = static_cast<CallbackRecord*>(userdata);
    ++r->calls;
    r->code = type;
    r->message = message;
  };
  state.uncaptured_error_userdata = &uncaptured;
  auto scope_callback = [](WGPUErrorType type, const char* message, void* userdata) {
    auto* r = static_cast<CallbackRecord*>(userdata);
    ++r->calls;
    r->code = type;
    r->message = message;
  };

  // The validation scope takes the first error and lets the internal one through to the
  // uncaptured-error callback. Capturing in a scope queues nothing, so the two tasks run below are
  // that callback and the pop.
  PushGpuErrorScope(state.scopes, WGPUErrorFilter_Validation);
  GpuErrorPtr error = CreateGpuError(GpuErrorKind::Validation, "scoped", "a.cc", "f", 1);
  HandleDeviceError(state, error, WGPUDeviceLostReason_Undefined);
  error = CreateGpuError(GpuErrorKind::Internal, "loose", "a.cc", "f", 1);
  HandleDeviceError(state, error, WGPUDeviceLostReason_Undefined);
  PopDeviceErrorScope(state, scope_callback, &popped);
  EXPECT_EQ(queue.RunPendingTasks(), 2u);
  EXPECT_EQ(uncaptured.code, WGPUErrorType_Internal);
  EXPECT_EQ(uncaptured.message, "loose\n    at f (a.cc:1)\n");
  EXPECT_EQ(popped.code, WGPUErrorType_Validation);
  EXPECT_EQ(popped.message, "scoped\n    at f (a.cc:1)\n");

  // The one scope is already gone, so this pop finds an empty stack and answers with the Unknown
  // type and a fixed message.
  PopDeviceErrorScope(state, scope_callback, &popped);
  queue.RunPendingTasks();
  EXPECT_EQ(popped.code, WGPUErrorType_Unknown);
  EXPECT_EQ(popped.message, kScopePopEmptyStackMessage);

  // The device-lost task keeps what was captured though the callback is cleared meanwhile.
  error = CreateGpuError(GpuErrorKind::DeviceLost, "gone", "a.cc", "f", 1);
  HandleDeviceError(state, error, WGPUDeviceLostReason_Destroyed);
  // The callback is cleared as soon as its task is queued, which keeps the second loss from being
  // reported: lost.calls stays at 1.
  EXPECT_EQ(state.device_lost_callback, nullptr);
  error = CreateGpuError(GpuErrorKind::DeviceLost, "gone again", "a.cc", "f", 1);
  HandleDeviceError(state, error, WGPUDeviceLostReason_Destroyed);
  PopDeviceErrorScope(state, nullptr, nullptr);  // a null callback is harmless
  // The stack is empty here too, but on a lost device the answer is DeviceLost instead of Unknown.
  PopDeviceErrorScope(state, scope_callback, &popped);
  queue.RunPendingTasks();
  EXPECT_EQ(lost.calls, 1);
  EXPECT_EQ(lost.code, WGPUDeviceLostReason_Destroyed);
  EXPECT_EQ(lost.message, "gone\n    at f (a.cc:1)\n");
  EXPECT_EQ(popped.code, WGPUErrorType_DeviceLost);
}

class CachedPipeline : public GpuRefCounted {
 public:
  CachedPipeline(GpuObjectCache<CachedPipeline>* cache, int value) : cache_(cache), value_(value) {}
  // Hash and equality look at the value alone, so two separate objects holding 7 count as
  // equivalent to the cache.
  size_t ContentHash() const { return static_cast<size_t>(value_); }
  bool ContentEquals(const CachedPipeline& other) const { return value_ == other.value_; }

 protected:
  // Runs once the last reference is gone. A duplicate that never entered the cache gets here too,
  // so Erase has to remove this very object and not an entry that merely compares equal. The cache
  // must outlive its objects.
  ~CachedPipeline() override { cache_->Erase(this); }

 private:
  GpuObjectCache<CachedPipeline>* cache_;
  int value_;
};

TEST(CallbackTasksTest, CreatedPipelinesAreCachedWhileTheDeviceLives) {
  using Task = CachedPipelineCreatedTask<CachedPipeline, WGPURenderPipeline, WGPUCreateRenderPipelineAsyncCallback>;
  GpuRef<GpuDeviceBase> device = GpuRef<GpuDeviceBase>::Adopt(new GpuDeviceBase);
  GpuObjectCache<CachedPipeline> cache;
  std::vector<CachedPipeline*> delivered;
  auto callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline, const char* message,
                     void* userdata) {
    EXPECT_EQ(status, WGPUCreatePipelineAsyncStatus_Success);
    EXPECT_STREQ(message, "");
    static_cast<std::vector<CachedPipeline*>*>(userdata)->push_back(reinterpret_cast<CachedPipeline*>(pipeline));
  };
  // Both rounds create a pipeline with value 7. The second finds the first one in the cache, drops
  // its own and delivers another reference to the cached one.
  for (int i = 0; i < 2; ++i) {
    Task task(callback, device.get(), &cache,
              GpuRef<CachedPipeline>::Adopt(new CachedPipeline(&cache, 7)), &delivered);
    task.Run();
  }
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], delivered[1]);  // the second got the cached equivalent
  EXPECT_EQ(cache.Size(), 1u);

  device->MarkLost();
  Task lost(callback, device.get(), &cache, GpuRef<CachedPipeline>::Adopt(new CachedPipeline(&cache, 7)), &delivered);
  lost.Run();
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_NE(delivered[2], delivered[0]);  // handed over uncached
  EXPECT_EQ(cache.Size(), 1u);
  // Each delivery handed over a reference that the receiver must release. The first two releases
  // end the cached pipeline, which then erases itself; the third ends the uncached one.
  for (CachedPipeline* p : delivered) p->Release();
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(CallbackTasksTest, PipelineFailureCarriesTheFormattedError) {
  GpuCallbackQueue queue;
  std::string message;
  auto callback = [](WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline, const char* text,
                     void* userdata) {
    EXPECT_EQ(status, WGPUCreatePipelineAsyncStatus_ValidationError);
    EXPECT_EQ(pipeline, nullptr);
    *static_cast<std::string*>(userdata) = text;
  };
  // The result is queued rather than delivered at once, so message is filled only by
  // RunPendingTasks. The cast turns the captureless lambda into the function pointer type named
  // there.
  ReportPipelineCreationResult(queue, WGPUComputePipeline{}, CreateGpuError(GpuErrorKind::Validation, "bad", "a.cc", "f", 3),
                               WGPUCreatePipelineAsyncStatus_ValidationError,
                               static_cast<WGPUCreateComputePipelineAsyncCallback>(callback), &message);
  queue.RunPendingTasks();
  EXPECT_EQ(message, "bad\n    at f (a.cc:3)\n");
}

}  // namespace
}  // namespace webgpu
