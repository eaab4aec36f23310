// A process's script-engine environment: brings the script engine up in a process that runs the
// application's main script or its child scripts, and takes it down again. It creates the script
// runtime's platform, hands the engine its flags, allocates the process's single isolate, keeps it
// locked and entered, and creates and enters the one context in which the runtime and the
// application's modules are then set up. The isolate is published process-wide for
// GetScriptIsolate. One environment at a time, on the thread that runs scripts.
#ifndef BRONTILE_RUNTIME_BROWSER_ISOLATE_ENVIRONMENT_H_
#define BRONTILE_RUNTIME_BROWSER_ISOLATE_ENVIRONMENT_H_

#include <node.h>
#include <uv.h>
#include <v8.h>

#include <functional>
#include <memory>
#include <optional>

#include "engine/main/task_observers.h"
#include "runtime/renderer/prepared_heap.h"

namespace runtime {

// The engine-flags switch; its value goes to the engine's flag parser before the environment's
// own flag.
inline constexpr char kEngineFlagsSwitch[] = "js-flags";

// After every observed task of the thread's loop, lets the script runtime run its microtask
// checkpoint and its pending tick callbacks.
class MicrotaskRunner : public engine::TaskObserver {
 public:
  explicit MicrotaskRunner(v8::Isolate* isolate) : isolate_(isolate) {}
  ~MicrotaskRunner() override { isolate_ = nullptr; }
  void DidProcessTask() override;

 private:
  v8::Isolate* isolate_;
};

class IsolateEnvironment {
 public:
  // `event_loop` is the script runtime's loop the isolate's platform tasks belong to. With a
  // prepared heap the isolate starts from it and no context is made: the environment made from the
  // heap brings its own, handed over with AdoptContext.
  IsolateEnvironment(uv_loop_t* event_loop, bool install_runtime_callback,
                     std::unique_ptr<PreparedHeap> heap = nullptr);
  IsolateEnvironment(const IsolateEnvironment&) = delete;
  IsolateEnvironment& operator=(const IsolateEnvironment&) = delete;
  ~IsolateEnvironment();

  v8::Isolate* isolate() const { return isolate_; }
  node::MultiIsolatePlatform* platform() const { return platform_; }
  node::ArrayBufferAllocator* array_buffer_allocator() const { return allocator_.get(); }
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }
  const PreparedHeap* prepared_heap() const { return heap_.get(); }
  // The context an environment made from the prepared heap entered.
  void AdoptContext(v8::Local<v8::Context> context);

  // Brings the engine up once per process (its platform and flags): a prepared heap is checked
  // against the flags before an environment is made.
  static node::MultiIsolatePlatform* InitializeEngineForProcess();

  // Creates the microtask runner and makes it observe this thread's tasks.
  void CreateMicrotaskRunner();
  MicrotaskRunner* microtask_runner() const { return microtask_runner_.get(); }
  // After the main loop has ended: deletes the objects registered for deletion at script shutdown
  // and stops the microtask runner observing tasks.
  void OnMainLoopDestroying();

 private:
  v8::Isolate* InitializeEngine(uv_loop_t* event_loop, bool install_runtime_callback);

  node::MultiIsolatePlatform* platform_ = nullptr;
  // Outlives the isolate, which reads its contexts from it.
  std::unique_ptr<PreparedHeap> heap_;
  std::unique_ptr<node::ArrayBufferAllocator> allocator_;
  v8::Isolate* isolate_ = nullptr;
  std::optional<v8::Locker> locker_;
  std::unique_ptr<MicrotaskRunner> microtask_runner_;
  v8::Global<v8::Context> context_;
};

// The process's isolate; ends the process when no environment has published one.
v8::Isolate* GetScriptIsolate();
// Tests without an environment: GetScriptIsolate answers `isolate` until it is reset (null).
void SetScriptIsolateForTesting(v8::Isolate* isolate);

// Runs `task` when `isolate` is the only isolate of the engine's platform in this process (no
// worker's, none starting) and keeps any other from registering, and so from making a context,
// until it returns. False, without running it, otherwise or before the engine is up.
bool RunWhileIsolateIsAlone(v8::Isolate* isolate, const std::function<void()>& task);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_ISOLATE_ENVIRONMENT_H_
