// The browser process's script-runtime bindings: the runtime's event loop, the runtime environment
// made in the isolate environment's context, loading the application's entry script, and the
// polling thread that wakes the main thread when the runtime loop has work.
#ifndef BRONTILE_RUNTIME_BROWSER_RUNTIME_BINDINGS_H_
#define BRONTILE_RUNTIME_BROWSER_RUNTIME_BINDINGS_H_

#include <node.h>
#include <uv.h>
#include <v8.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/task/task_runner.h"
#include "engine/main/task_observers.h"

namespace runtime {

// A runtime environment and the per-isolate runtime data it was made with. Released by its last
// shared owner, with the isolate locked.
class ScriptEnvironment {
 public:
  ScriptEnvironment(node::IsolateData* isolate_data, node::Environment* env)
      : isolate_data_(isolate_data), env_(env) {}
  ScriptEnvironment(const ScriptEnvironment&) = delete;
  ScriptEnvironment& operator=(const ScriptEnvironment&) = delete;
  ~ScriptEnvironment();

  node::Environment* env() const { return env_; }
  // Stops the environment's script execution from the outside (terminating it).
  void Stop();
  bool trace_sync_io() const { return trace_sync_io_; }
  void set_trace_sync_io(bool value) { trace_sync_io_ = value; }

 private:
  node::IsolateData* isolate_data_;
  node::Environment* env_;
  bool trace_sync_io_ = false;
};

class RuntimeBindings : public engine::TaskObserver {
 public:
  // Kind 0 is the browser's.
  explicit RuntimeBindings(int kind);
  RuntimeBindings(const RuntimeBindings&) = delete;
  RuntimeBindings& operator=(const RuntimeBindings&) = delete;
  ~RuntimeBindings() override;

  uv_loop_t* event_loop() { return &loop_; }

  std::shared_ptr<ScriptEnvironment> CreateScriptEnvironment(v8::Local<v8::Context> context,
                                                             node::MultiIsolatePlatform* platform,
                                                             node::ArrayBufferAllocator* allocator);
  // Runs the application's entry script: the first argument of the process's command line, a
  // path to the main script (nothing when there is none), or the source set for tests.
  void LoadScriptEnvironment(ScriptEnvironment* environment);
  void set_entry_source(std::string source) { entry_source_ = std::move(source); }
  // Runs the runtime loop until what the entry script started without waiting has run.
  void PumpLoopUntilAppCodeLoaded();
  // Starts the polling thread: it waits on the runtime loop's back end and, when the loop has
  // work, has the main thread run it once without blocking.
  void StartEventPolling();
  void StopEventPolling();

  // After a main-thread task: when the task gave the runtime loop an earlier deadline (a new
  // timer) than the polling thread waits for, wakes it to wait again.
  void DidProcessTask() override;

  // Whether the polling thread waits (or is about to) with no deadline.
  bool IsPollingWithoutDeadlineForTesting() const { return wait_deadline_.load() == -1; }

  ScriptEnvironment* environment() const { return environment_; }
  void set_environment(ScriptEnvironment* environment) { environment_ = environment; }

 private:
  void PollThread();
  void RunLoopOnce();
  void WakePollingThread();

  int kind_;
  uv_loop_t loop_;
  // Wakes the polling thread out of its wait.
  int wake_fd_ = -1;
  std::string entry_source_;
  ScriptEnvironment* environment_ = nullptr;
  std::shared_ptr<base::SingleThreadTaskRunner> main_runner_;
  std::thread poll_thread_;
  std::atomic<bool> stopping_{false};
  uv_sem_t loop_ran_;
  // When the polling thread's wait ends, in steady-clock milliseconds; -1 for no deadline, and
  // INT64_MIN while it is not waiting.
  std::atomic<int64_t> wait_deadline_{INT64_MIN};
  v8::Isolate* isolate_ = nullptr;
  // Loop runs posted to the main thread find the bindings through this; gone with them.
  std::shared_ptr<RuntimeBindings*> self_ = std::make_shared<RuntimeBindings*>(this);
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_RUNTIME_BINDINGS_H_
