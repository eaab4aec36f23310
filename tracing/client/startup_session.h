// Startup tracing sessions: the process's data sources start writing before any hub asked for
// them, into startup buffer reservations; when the hub later starts the same instances they are
// adopted into its buffers, and whatever was not adopted when the session is aborted (through the
// handle, or when its timeout runs out) is stopped.
#ifndef BRONTILE_TRACING_CLIENT_STARTUP_SESSION_H_
#define BRONTILE_TRACING_CLIENT_STARTUP_SESSION_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "tracing/client/tracing_muxer.h"
#include "tracing/hub/recording_config.h"

namespace tracing {

struct StartupSessionOptions {
  uint32_t backend_kind = kBackendUnspecified;
  uint32_t timeout_ms = 0;  // 0: no timeout
  std::function<void(uint32_t instances_set_up)> on_setup;
  Callable on_aborted;
  Callable on_adopted;
};

class StartupTracingSessionHandle {
 public:
  StartupTracingSessionHandle(TracingMuxer* muxer, uint64_t session_id, uint32_t backend_kind)
      : muxer_(muxer), session_id_(session_id), backend_kind_(backend_kind) {}
  virtual ~StartupTracingSessionHandle() = default;

  // Stops the instances not adopted yet; on-aborted is posted once they have ended.
  void Abort();
  // Aborts and waits until the abort has been asked for (never from the muxer's thread).
  void AbortBlocking();

  uint64_t session_id() const { return session_id_; }
  uint32_t backend_kind() const { return backend_kind_; }

 private:
  TracingMuxer* muxer_;
  uint64_t session_id_;
  uint32_t backend_kind_;
};

// Startup sessions on the process's muxer (which must exist).
std::unique_ptr<StartupTracingSessionHandle> CreateStartupTracingSession(const RecordingConfig& config,
                                                                         StartupSessionOptions options);
std::unique_ptr<StartupTracingSessionHandle> CreateStartupTracingSessionBlocking(const RecordingConfig& config,
                                                                                 StartupSessionOptions options);

}  // namespace tracing

#endif  // BRONTILE_TRACING_CLIENT_STARTUP_SESSION_H_
