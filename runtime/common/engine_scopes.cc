#include "runtime/common/engine_scopes.h"

#include "runtime/common/event_emission.h"
#include "runtime/common/process_kind.h"

namespace runtime {

MicrotaskCheckpointScope::MicrotaskCheckpointScope(v8::Isolate* isolate, v8::MicrotaskQueue* queue,
                                                   bool skip_browser_checkpoint,
                                                   v8::MicrotasksScope::Type type) {
  if (IsBrowserProcess()) {
    if (!skip_browser_checkpoint) isolate->PerformMicrotaskCheckpoint();
    return;
  }
  if (queue)
    scope_.emplace(isolate, queue, type);
  else
    scope_.emplace(isolate, type);
}

MicrotaskCheckpointScope::~MicrotaskCheckpointScope() = default;

EngineLockScope::EngineLockScope(v8::Isolate* isolate) {
  if (IsBrowserProcess()) locker_.emplace(isolate);
}

EngineLockScope::~EngineLockScope() = default;

TaskEntryScope::TaskEntryScope(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  if (!IsBrowserProcess() || isolate->InContext() || context.IsEmpty()) return;
  isolate_ = isolate;
  context_scope_.emplace(context);
  if (GetRuntimeEnvironmentOfCurrentContext(isolate))
    callback_scope_.emplace(isolate, v8::Object::New(isolate), node::async_context{0, 0});
}

TaskEntryScope::~TaskEntryScope() {
  if (!isolate_) return;
  // Without a runtime environment nothing else would run the reactions.
  if (callback_scope_)
    callback_scope_.reset();
  else
    isolate_->PerformMicrotaskCheckpoint();
}

}  // namespace runtime
