// The script runtime in dedicated workers of a page, when the browser turns it on (the
// runtime-in-workers switch): each worker thread gets a WorkerRuntime, with a private runtime
// loop polled by its own embed thread and one environment for the worker's context, made when the
// worker's script is about to run and torn down ("exit" first) when its context goes.
#ifndef BRONTILE_RUNTIME_RENDERER_WORKER_RUNTIME_H_
#define BRONTILE_RUNTIME_RENDERER_WORKER_RUNTIME_H_

#include <v8.h>

#include <memory>
#include <set>

#include "runtime/common/renderer_switches.h"
#include "runtime/renderer/process_bindings.h"
#include "runtime/renderer/runtime_bindings.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {

class WorkerRuntime {
 public:
  // The calling thread's runtime; null when it has none.
  static WorkerRuntime* Current();
  // A new runtime for the calling thread, replacing (and destroying) the one it had.
  static WorkerRuntime* Create();

  WorkerRuntime(const WorkerRuntime&) = delete;
  WorkerRuntime& operator=(const WorkerRuntime&) = delete;
  ~WorkerRuntime();

  void ContextReady(v8::Local<v8::Context> context);
  // Ends with the thread's slot cleared: this object is gone when it returns.
  void ContextWillBeDestroyed(v8::Local<v8::Context> context);

  RuntimeBindings* bindings() const { return bindings_.get(); }
  size_t environment_count() const { return environments_.size(); }

 private:
  WorkerRuntime();

  std::unique_ptr<RuntimeBindings> bindings_;
  std::unique_ptr<ProcessBindings> process_bindings_;
  // Ordered by the environments' addresses.
  std::set<RuntimeEnvironmentHandle> environments_;
};

// Whether a worker's context stays without the runtime: not a worker's, a scope the engine keeps
// from embedders, or no runtime-in-workers switch.
bool IsWorkerContextExcluded(v8::Local<v8::Context> context);
// The runtime renderer client's worker hooks, on the worker's thread.
void OnWorkerContextReady(v8::Local<v8::Context> context);
void OnWorkerContextDestroyed(v8::Local<v8::Context> context);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_WORKER_RUNTIME_H_
