#include "runtime/common/engine_scopes.h"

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

}  // namespace runtime
