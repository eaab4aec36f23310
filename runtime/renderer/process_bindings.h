// The framework's native methods on the runtime's process object: process and system figures,
// engine heap statistics and snapshots, crash and hang helpers, and a method that asks the loop to
// run the calling environment's pending ticks.
//
// One ProcessBindings per event loop that runs script; it owns a wake-up handle on that loop and
// the list of environments waiting for it. Everything runs on the loop's thread.
#ifndef BRONTILE_RUNTIME_RENDERER_PROCESS_BINDINGS_H_
#define BRONTILE_RUNTIME_RENDERER_PROCESS_BINDINGS_H_

#include <node.h>
#include <uv.h>
#include <v8.h>

#include <list>
#include <memory>

#include "platform/process_metrics.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {

// Script-visible names of the process object's methods.
inline constexpr char kCrashMethod[] = "crash";
inline constexpr char kHangMethod[] = "hang";
inline constexpr char kCreationTimeMethod[] = "getCreationTime";
inline constexpr char kHeapStatisticsMethod[] = "getHeapStatistics";
inline constexpr char kRenderHeapMethod[] = "getRenderHeapStats";
inline constexpr char kProcessMemoryMethod[] = "getProcessMemoryInfo";
inline constexpr char kSystemMemoryMethod[] = "getSystemMemoryInfo";
inline constexpr char kSystemVersionMethod[] = "getSystemVersion";
inline constexpr char kIoCountersMethod[] = "getIOCounters";
inline constexpr char kCpuUsageMethod[] = "getCPUUsage";
inline constexpr char kPackageIdentityProperty[] = "hasPackageId";
inline constexpr char kHeapSnapshotMethod[] = "takeHeapSnapshot";
inline constexpr char kEnvironmentTickMethod[] = "scheduleUvTick";

bool SetReadOnlyBoolProperty(ScriptDictionary& dictionary, std::string_view key, bool value);

// A process's memory figures as script sees them: {residentSet, private, shared} in kilobytes.
v8::Local<v8::Object> MemoryFootprintToScript(v8::Isolate* isolate, const platform::ProcessMemoryFootprint& footprint);

// The methods shared with the renderer's process object.
void InstallProcessMethods(ScriptDictionary& process, platform::ProcessMetrics* metrics);

class ProcessBindings {
 public:
  explicit ProcessBindings(uv_loop_t* loop);
  ProcessBindings(const ProcessBindings&) = delete;
  ProcessBindings& operator=(const ProcessBindings&) = delete;
  virtual ~ProcessBindings();

  // InstallProcessMethods, then the heap-snapshot and tick methods (the environment's process
  // object of a page, a worker or the browser).
  void BindProcessObject(v8::Isolate* isolate, v8::Local<v8::Object> process);
  // The wake-up handle no longer keeps the loop alive (a loop whose end means the script is done).
  void LetLoopEnd();
  // Queues the environment of the isolate's current context (once) and signals the loop.
  void RequestEnvironmentTick(v8::Isolate* isolate);
  void ForgetEnvironment(node::Environment* env);

  size_t pending_environment_count() const { return pending_.size(); }

 private:
  static void RunPendingEnvironmentTicks(uv_async_t* handle);

  struct PendingEnvironment {
    node::Environment* env;
    v8::Isolate* isolate;
    v8::Global<v8::Context> context;
  };
  uv_async_t* wake_up_;
  std::list<PendingEnvironment> pending_;
  std::unique_ptr<platform::ProcessMetrics> metrics_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_PROCESS_BINDINGS_H_
