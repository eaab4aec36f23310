// The two scopes that every entry into script from native code uses. Both behave differently in
// the browser process (whose isolate runs microtasks explicitly and is shared between threads under
// a lock) and in the other processes (whose isolates run microtasks when the outermost microtasks
// scope closes and are never locked).
#ifndef BRONTILE_RUNTIME_COMMON_ENGINE_SCOPES_H_
#define BRONTILE_RUNTIME_COMMON_ENGINE_SCOPES_H_

#include <node.h>
#include <v8.h>

#include <optional>

namespace runtime {

// Browser process: holds nothing; unless `skip_browser_checkpoint` is set, runs a microtask
// checkpoint of the isolate right away. Other processes: owns an engine microtasks scope over
// `queue` (the isolate's default queue when null) of the given type; the engine runs the queued
// microtasks when the outermost run-microtasks scope closes.
class MicrotaskCheckpointScope {
 public:
  MicrotaskCheckpointScope(v8::Isolate* isolate, v8::MicrotaskQueue* queue,
                           bool skip_browser_checkpoint,
                           v8::MicrotasksScope::Type type = v8::MicrotasksScope::kRunMicrotasks);
  MicrotaskCheckpointScope(const MicrotaskCheckpointScope&) = delete;
  MicrotaskCheckpointScope& operator=(const MicrotaskCheckpointScope&) = delete;
  ~MicrotaskCheckpointScope();

 private:
  std::optional<v8::MicrotasksScope> scope_;
};

// Browser process: owns an engine locker of the isolate for its lifetime. Other processes: nothing.
class EngineLockScope {
 public:
  explicit EngineLockScope(v8::Isolate* isolate);
  EngineLockScope(const EngineLockScope&) = delete;
  EngineLockScope& operator=(const EngineLockScope&) = delete;
  ~EngineLockScope();

 private:
  std::optional<v8::Locker> locker_;
};

// Browser process, entered from a task rather than from script (no context entered): enters
// `context` and, where it has a runtime environment, opens a runtime callback scope, so that what
// happens inside (a promise settled, say) has its reactions and ticks run when this closes, not
// at the loop's next event. Otherwise (inside script, other processes): nothing.
class TaskEntryScope {
 public:
  TaskEntryScope(v8::Isolate* isolate, v8::Local<v8::Context> context);
  TaskEntryScope(const TaskEntryScope&) = delete;
  TaskEntryScope& operator=(const TaskEntryScope&) = delete;
  ~TaskEntryScope();

 private:
  v8::Isolate* isolate_ = nullptr;
  std::optional<v8::Context::Scope> context_scope_;
  std::optional<node::CallbackScope> callback_scope_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_ENGINE_SCOPES_H_
