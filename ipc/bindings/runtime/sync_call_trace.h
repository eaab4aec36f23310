// The trace event of a synchronous binding call. The bindings do not link the tracing library:
// the layer above installs the hooks (engine/: the "ipc" category), and until then a call records
// nothing.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_SYNC_CALL_TRACE_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_SYNC_CALL_TRACE_H_

namespace ipc::bindings {

struct SyncCallTraceHooks {
  // Whether the bindings' trace category records now.
  bool (*enabled)() = nullptr;
  // A complete event named `method` ("Interface.Method"): begun before the request is built, ended
  // after the wait for the reply.
  void (*begin)(const char* method) = nullptr;
  void (*end)(const char* method) = nullptr;
};
// Installs the hooks for the process (null members: no events).
void SetSyncCallTraceHooks(const SyncCallTraceHooks& hooks);

class ScopedSyncCallTrace {
 public:
  explicit ScopedSyncCallTrace(const char* method);
  ~ScopedSyncCallTrace();
  ScopedSyncCallTrace(const ScopedSyncCallTrace&) = delete;
  ScopedSyncCallTrace& operator=(const ScopedSyncCallTrace&) = delete;

 private:
  const char* method_ = nullptr;  // set when the begin was recorded
  void (*end_)(const char*) = nullptr;
};

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_SYNC_CALL_TRACE_H_
