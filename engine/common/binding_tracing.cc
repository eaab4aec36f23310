/*
 * Forwards the start and end of synchronous binding calls to the trace log as paired 'B' and 'E'
 * events named by the method, with all three hooks sharing one category pointer.
 */
#include "engine/common/binding_tracing.h"

#include "ipc/bindings/runtime/sync_call_trace.h"
#include "tracing/client/trace_event.h"

namespace engine {
namespace {

tracing::TraceCategory* BindingsCategory() {
  // The function-local static does the lookup once, and its initialisation is thread-safe, so
  // hooks may race here.
  static tracing::TraceCategory* const category = tracing::GetTraceCategory(kBindingsTraceCategory);
  return category;
}

bool BindingsTraceEnabled() { return BindingsCategory()->enabled(); }

void BeginSyncCall(const char* method) {
  tracing::AddTraceLogEvent('B', BindingsCategory()->flag_pointer(), method, tracing::TraceLogArgs{});
}

void EndSyncCall(const char* method) {
  tracing::AddTraceLogEvent('E', BindingsCategory()->flag_pointer(), method, tracing::TraceLogArgs{});
}

}  // namespace

void InstallBindingTraceHooks() {
  ipc::bindings::SyncCallTraceHooks hooks;
  hooks.enabled = BindingsTraceEnabled;
  hooks.begin = BeginSyncCall;
  hooks.end = EndSyncCall;
  ipc::bindings::SetSyncCallTraceHooks(hooks);
}

}  // namespace engine
