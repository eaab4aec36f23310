/*
 * Brackets a synchronous call with begin and end events through process-wide hooks, or does
 * nothing without them.
 */
#include "ipc/bindings/runtime/sync_call_trace.h"

#include <atomic>

namespace ipc::bindings {
namespace {

// Set once at start-up, read by every synchronous call.
std::atomic<bool (*)()> g_enabled{nullptr};
std::atomic<void (*)(const char*)> g_begin{nullptr};
std::atomic<void (*)(const char*)> g_end{nullptr};

}  // namespace

void SetSyncCallTraceHooks(const SyncCallTraceHooks& hooks) {
  g_begin.store(hooks.begin, std::memory_order_relaxed);
  g_end.store(hooks.end, std::memory_order_relaxed);
  // Stored last, with release: a call that acquires this pointer also sees both stores above.
  g_enabled.store(hooks.enabled, std::memory_order_release);
}

ScopedSyncCallTrace::ScopedSyncCallTrace(const char* method) {
  bool (*enabled)() = g_enabled.load(std::memory_order_acquire);
  if (!enabled || !enabled())
    return;
  void (*begin)(const char*) = g_begin.load(std::memory_order_relaxed);
  // Kept for the destructor, so replacing the hooks mid-call doesn't change which one ends this
  // event.
  end_ = g_end.load(std::memory_order_relaxed);
  if (!begin || !end_)
    return;
  begin(method);
  method_ = method;
}

ScopedSyncCallTrace::~ScopedSyncCallTrace() {
  if (method_)
    end_(method_);
}

}  // namespace ipc::bindings
