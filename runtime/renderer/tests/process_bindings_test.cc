/*
 * Binds ProcessBindings to the script environment's own `process` object and checks it from
 * script: result shapes, the ready gate on memory info, the queue of tick requests and the heap
 * snapshot file. Asynchronous results are written to script globals, and nothing runs them by
 * itself: a test must run microtasks, main-thread tasks or a turn of the event loop before it
 * reads them. The ready query is set for the whole process, so the test that installs it also
 * takes it away.
 */
#include "runtime/renderer/process_bindings.h"

#include <gtest/gtest.h>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

// A global because the ready query is passed as a plain function pointer, which cannot carry
// state. TearDown resets it for the next test.
bool g_ready = false;
bool ReadyForTest() { return g_ready; }

class ProcessBindingsTest : public test::ScriptTest {
 protected:
  // The base set-up goes first, since the event loop and `process` are looked up right after it.
  void SetUp() override {
    ScriptTest::SetUp();
    bindings_ = std::make_unique<ProcessBindings>(node::GetCurrentEventLoop(isolate()));
    v8::Local<v8::Value> process = Run("process");
    ASSERT_TRUE(process->IsObject());
    bindings_->BindProcessObject(isolate(), process.As<v8::Object>());
  }
  void TearDown() override {
    // The bindings go while the isolate and its loop still exist; the turn that follows lets libuv
    // run close callbacks that are still due.
    bindings_.reset();
    RunLoopOnce();
    g_ready = false;
    ScriptTest::TearDown();
  }
  void RunLoopOnce() { uv_run(node::GetCurrentEventLoop(isolate()), UV_RUN_NOWAIT); }

  std::unique_ptr<ProcessBindings> bindings_;
};

TEST_F(ProcessBindingsTest, MethodsAndTheShapesOfTheirResults) {
  // Lists the names that are not functions, so a failure prints exactly the missing methods.
  EXPECT_EQ(RunAs<std::string>(
                "['crash','hang','getCreationTime','getHeapStatistics','getRenderHeapStats','getProcessMemoryInfo',"
                "'getSystemMemoryInfo','getSystemVersion','getIOCounters','getCPUUsage','takeHeapSnapshot',"
                "'scheduleUvTick'].filter((n) => typeof process[n] !== 'function').join()"),
            "");
  // Object.keys follows insertion order, so this fixes the order of the fields as well as their
  // names.
  EXPECT_EQ(RunAs<std::string>("Object.keys(process.getHeapStatistics()).join()"),
            "totalHeapSize,totalHeapSizeExecutable,totalPhysicalSize,totalAvailableSize,usedHeapSize,"
            "heapSizeLimit,mallocedMemory,peakMallocedMemory,doesZapGarbage");
  EXPECT_TRUE(RunAs<bool>("const h = process.getHeapStatistics(); h.usedHeapSize > 0 && "
                          "h.usedHeapSize < h.heapSizeLimit && typeof h.doesZapGarbage === 'boolean'"));
  EXPECT_EQ(RunAs<std::string>("Object.keys(process.getSystemMemoryInfo()).join()"), "total,free,swapTotal,swapFree");
  EXPECT_TRUE(RunAs<bool>("const m = process.getSystemMemoryInfo(); Number.isInteger(m.total) && m.free <= m.total"));
  EXPECT_EQ(RunAs<std::string>("Object.keys(process.getIOCounters()).length + ''"), "6");
  EXPECT_EQ(RunAs<std::string>("Object.keys(process.getCPUUsage()).join()"), "percentCPUUsage,idleWakeupsPerSecond");
  EXPECT_EQ(RunAs<std::string>("Object.keys(process.getRenderHeapStats()).join()"), "allocated,total");
  // Accepts a start within the last hour (3600e3 ms) and up to one second ahead of the script's
  // clock.
  EXPECT_TRUE(RunAs<bool>("const t = process.getCreationTime(); t instanceof Date && "
                          "t <= Date.now() + 1000 && Date.now() - t < 3600e3"));
  EXPECT_TRUE(RunAs<bool>("process.getSystemVersion().startsWith('Linux ')"));
  // No package identity on this system.
  EXPECT_TRUE(RunAs<bool>("!('hasPackageId' in process)"));
}

TEST_F(ProcessBindingsTest, ProcessMemoryInfoWaitsForReady) {
  Run("globalThis.outcome = ''; process.getProcessMemoryInfo().then((m) => outcome = 'resolved',"
      " (e) => outcome = e.message);");
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(RunAs<std::string>("outcome"), "Memory info is only available after app ready");

  g_ready = true;
  SetApplicationReadyQuery(&ReadyForTest);
  Run("outcome = ''; process.getProcessMemoryInfo().then((m) => outcome = Object.keys(m).join() + ':' +"
      " (m.residentSet > 0), (e) => outcome = e.message);");
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(RunAs<std::string>("outcome"), "");  // answered later, like a dump
  // The result arrives in a main-thread task, and the promise's handler then needs the microtask
  // checkpoint below.
  RunMainThreadTasks();
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(RunAs<std::string>("outcome"), "residentSet,private,shared:true");
  SetApplicationReadyQuery(nullptr);
}

TEST_F(ProcessBindingsTest, TickRequestsAreQueuedOnceAndCanBeForgotten) {
  Run("globalThis.ticks = 0; process.nextTick(() => ticks++);");
  Run("process.scheduleUvTick(); process.scheduleUvTick();");
  // Two requests from one environment make one entry, so the single loop turn below runs the
  // nextTick callback and empties the queue.
  EXPECT_EQ(bindings_->pending_environment_count(), 1u);
  RunLoopOnce();
  EXPECT_EQ(bindings_->pending_environment_count(), 0u);
  EXPECT_EQ(RunAs<double>("ticks"), 1);

  Run("process.scheduleUvTick();");
  EXPECT_EQ(bindings_->pending_environment_count(), 1u);
  bindings_->ForgetEnvironment(GetRuntimeEnvironmentOfCurrentContext(isolate()));
  EXPECT_EQ(bindings_->pending_environment_count(), 0u);
  RunLoopOnce();  // the wake-up finds nothing to visit
}

TEST_F(ProcessBindingsTest, HeapSnapshotFile) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::string path = temp.GetPath().Append("heap.json").value();
  EXPECT_TRUE(RunAs<bool>("process.takeHeapSnapshot('" + path + "')"));
  // A failed read becomes an empty string, which fails the prefix check instead of crashing.
  EXPECT_EQ(base::ReadFileToString(base::FilePath(path)).value_or("").rfind("{\"snapshot\":", 0), 0u);
  // The parent folder does not exist: the call answers false and does not throw.
  EXPECT_FALSE(RunAs<bool>("process.takeHeapSnapshot('" + temp.GetPath().value() + "/missing/heap.json')"));
}

}  // namespace
}  // namespace runtime
