// The script runtime's event loop embedded in a thread that already runs a message loop.
//
// The owning thread never blocks on the runtime loop (outside PumpLoopUntilAppCodeLoaded). An
// embed thread waits until the loop's back end has an event and then posts a task to the owning
// thread, which runs the loop once without blocking and lets the embed thread wait again:
//
//   embed thread:  wait semaphore -> poll back end -> post wake task -> wait semaphore ...
//   owning thread:                                    run loop once (no wait) -> post semaphore
//
// On Linux the back end is the loop's epoll descriptor: the embed thread polls it for readability
// (which consumes nothing) with the loop's own time-out, computed on the owning thread at the end of
// each turn. A timer that script sets outside a loop turn (from an engine task) shortens that
// time-out after the embed thread began waiting; the bindings observe the owning thread's tasks and
// send the loop's wake-up handle when that happens, so the timer is not missed. The browser's
// script also runs outside both loop turns and observed tasks (the start-up stages emit events,
// and tasks posted to the thread's own runner call into script); its bindings check the deadline
// again after every microtask checkpoint outside a turn, so an immediate or a timer queued by a
// promise continuation there is not left waiting for the loop's next event.
#ifndef BRONTILE_RUNTIME_RENDERER_RUNTIME_BINDINGS_H_
#define BRONTILE_RUNTIME_RENDERER_RUNTIME_BINDINGS_H_

#include <node.h>
#include <uv.h>
#include <v8.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "engine/main/task_observers.h"

namespace runtime {

class RuntimeEnvironment;

enum class RuntimeKind : int32_t { kBrowser = 0, kRenderer = 1, kUtility = 2, kWorker = 3 };

// The loop option every bindings object passes to its loop.
inline constexpr int kRuntimeLoopOption = 2;
// Trace category and event of a loop turn (recorded by every kind but the browser).
inline constexpr char kLoopTurnTraceCategory[] = "brontile.runtime";
inline constexpr char kLoopTurnTraceName[] = "RuntimeLoopTurn";

// The trace category of the runtime's loop turns and start-up ("RuntimeLoopTurn",
// "InitializeScriptRuntime").
inline constexpr char kRuntimeTraceCategory[] = "brontile.runtime";
// The framework's trace category: bridge passes and calls, messages to and from pages.
inline constexpr char kFrameworkTraceCategory[] = "brontile";

// Answers whether the application has shut down (the lifetime object's flag); the browser pump
// stops when it does. Null (the default) answers no.
using AppShutDownQuery = bool (*)();
void SetAppShutDownQuery(AppShutDownQuery query);

class RuntimeBindings : public engine::TaskObserver {
 public:
  // The platform variant for `kind` (CreateRuntimeBindings).
  static std::unique_ptr<RuntimeBindings> Create(RuntimeKind kind);

  explicit RuntimeBindings(RuntimeKind kind);
  RuntimeBindings(const RuntimeBindings&) = delete;
  RuntimeBindings& operator=(const RuntimeBindings&) = delete;
  ~RuntimeBindings() override;

  RuntimeKind kind() const { return kind_; }
  uv_loop_t* loop() const { return loop_; }
  RuntimeEnvironment* environment() const { return environment_; }
  bool started() const { return started_; }
  bool app_code_loaded() const { return app_code_loaded_; }
  // Browser kind: whether the set-up script refused the start (no application where it looked,
  // or a manifest it could not use) before any of the application's code ran.
  bool start_refused() const { return start_refused_; }
  bool embed_thread_prepared() const { return embed_thread_prepared_; }
  // Loop turns run by RunRuntimeLoopOnce that reached the loop (for diagnostics and tests).
  uint64_t loop_turns() const { return loop_turns_; }
  // Trace events recorded for loop turns (begin and end each count one).
  uint64_t trace_events_recorded() const { return trace_events_recorded_; }
  // Whether loop turns record their trace events (the category's enabled state).
  static void SetLoopTraceCategoryEnabled(bool enabled);

  // Browser kind: also hears the microtask checkpoints of the environment's isolate while the
  // environment is set (the owner clears it before the isolate goes).
  void SetRuntimeEnvironment(RuntimeEnvironment* environment);
  // Called on the owning thread after a loop turn that left the loop with nothing to wait for (no
  // active handle or request); null: nothing is called. The browser quits the application then.
  void SetLoopRanDryCallback(void (*callback)()) { loop_ran_dry_ = callback; }

  void PrepareEmbedThread();
  // Starts the loop turns on the first call. A later call resumes them when they stopped for want
  // of an environment (a turn without one leaves the embed thread waiting).
  void StartEventPolling();
  // One turn of the loop, without waiting. Inside a nested wait of the owning thread (a synchronous
  // call of the script's waiting for another program, base::ScopedNestedWait) the turn waits until
  // the wait ends: the script's callbacks never run in the middle of its own call.
  void RunRuntimeLoopOnce();
  void PumpLoopUntilAppCodeLoaded();
  void SetAppCodeLoaded() { app_code_loaded_ = true; }
  void SetStartRefused() { start_refused_ = true; }

  // Blocks the embed thread until the loop has an event to process, without processing it.
  virtual void PollRuntimeEvents();

  // engine::TaskObserver: after each task of the owning thread, wakes the embed thread when the
  // task gave the loop an earlier deadline than the one it waits for.
  void DidProcessTask() override;

 private:
  static void RunEmbedThread(void* bindings);
  static void OnMicrotasksCompleted(v8::Isolate* isolate, void* bindings);
  // Stores the loop's deadline and wakes the embed thread when it is earlier than the one the
  // embed thread waits for.
  void WakeEmbedThreadIfDueEarlier();
  void WakeMainLoop();
  // The monotonic-clock millisecond by which the loop has work (uv_backend_timeout from now);
  // -1: none.
  int64_t ComputeDeadline() const;

  const RuntimeKind kind_;
  uv_loop_t private_loop_;
  uv_loop_t* loop_ = nullptr;
  std::shared_ptr<base::SingleThreadTaskRunner> main_task_runner_;
  bool started_ = false;
  // A turn found no environment: the embed thread waits until the next StartEventPolling.
  bool parked_ = false;
  bool app_code_loaded_ = false;
  bool start_refused_ = false;
  std::atomic<bool> closing_{false};
  uv_async_t* wake_up_handle_ = nullptr;
  // Started for one turn when only unreferenced timers are due: a loop that nothing holds open
  // runs no timers, yet an unreferenced timer still fires while something else keeps the process.
  uv_idle_t* turn_handle_ = nullptr;
  uv_thread_t embed_thread_;
  uv_sem_t embed_semaphore_;
  bool embed_thread_prepared_ = false;
  RuntimeEnvironment* environment_ = nullptr;
  // The isolate whose checkpoints the bindings hear (browser kind).
  v8::Isolate* checkpoint_isolate_ = nullptr;
  // Inside uv_run: the turn computes the deadline itself when it ends.
  bool in_loop_turn_ = false;
  // A turn waits for the end of a nested wait.
  bool turn_deferred_ = false;
  // The last turn left a loop that nothing holds open: the embed thread waits for a wake-up, and
  // work started on the loop later needs a turn before its descriptors are watched.
  bool waiting_on_idle_loop_ = false;
  // Interrupts the embed thread's poll: the loop's own wake-up descriptor is watched only once the
  // loop has polled, which a loop that nothing holds open never does.
  int interrupt_fd_ = -1;
  void InterruptPoll();
  void (*loop_ran_dry_)() = nullptr;
  // The deadline the embed thread waits for, written by the owning thread before it posts the
  // semaphore.
  std::atomic<int64_t> poll_deadline_{-1};
  bool observing_tasks_ = false;
  uint64_t loop_turns_ = 0;
  uint64_t trace_events_recorded_ = 0;
  base::WeakReferenceFactory<RuntimeBindings> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_RUNTIME_BINDINGS_H_
