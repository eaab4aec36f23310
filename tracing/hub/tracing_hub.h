// The tracing hub: creates, starts, stops and frees recording sessions and their central buffers.
// All of it runs on the hub's one task runner; nothing blocks and nothing takes a lock.
#ifndef BRONTILE_TRACING_HUB_TRACING_HUB_H_
#define BRONTILE_TRACING_HUB_TRACING_HUB_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/memory/weak_reference.h"
#include "tracing/base/status.h"
#include "tracing/base/task_runner.h"
#include "tracing/core/id_pool.h"
#include "tracing/hub/central_trace_buffer.h"
#include "tracing/hub/recording_session.h"

namespace tracing {

struct TracingHubOptions {
  // Output files are created only inside this directory (links resolved); empty: nowhere.
  std::string trace_directory;
  // The most that all sessions' buffers may hold together.
  uint64_t max_total_buffer_bytes = uint64_t{1} << 30;
  // Compresses a session's output when its config asks the hub to (none: the hub cannot).
  std::function<bool(const std::string& in, std::string* out)> compressor;
};

// Operations that later parts of the hub plug in; any of them may be empty.
struct TracingHubHooks {
  std::function<void(RecordingSession*)> scrape_producers;             // into the session's buffers
  std::function<void(uint64_t session_id)> write_into_file;            // the session's buffers
  std::function<void(uint64_t session_id, bool arm_only)> periodic_flush;
  std::function<void(uint64_t session_id, bool arm_only)> incremental_clear;
};

class TracingHub {
 public:
  static constexpr size_t kMaxSessions = 15;
  static constexpr size_t kMaxSessionsPerUid = 5;
  static constexpr size_t kMaxSessionsForUid1066 = 10;
  static constexpr uint32_t kMaxBuffersPerSession = 128;
  static constexpr uint32_t kMaxBufferSizeKb = 4194303;
  static constexpr uint32_t kGuardrailMaxDurationMs = 86400000;
  static constexpr uint32_t kMaxDurationMs = 604800000;
  static constexpr uint32_t kDefaultGuardrailBufferKb = 131072;
  static constexpr int64_t kUniqueNameCooldownS = 300;
  static constexpr uint32_t kDefaultSnapshotIntervalMs = 10000;
  static constexpr uint32_t kDefaultStopTimeoutMs = 5000;
  static constexpr uint32_t kDefaultFileWritePeriodMs = 5000;

  TracingHub(TraceTaskRunner* task_runner, TracingHubOptions options = TracingHubOptions());
  TracingHub(const TracingHub&) = delete;
  TracingHub& operator=(const TracingHub&) = delete;
  ~TracingHub();

  // A consumer's enable request. `file` (-1 none) is taken over: owned by the session or closed.
  OperationStatus CreateSession(SessionConsumer* consumer, const RecordingConfig& config, int file = -1);
  OperationStatus BeginSession(uint64_t session_id);
  void EndSession(uint64_t session_id, bool immediate);
  void FinishSessionStop(RecordingSession* session);
  void DropSession(uint64_t session_id);
  void MarkLifecycleEvent(RecordingSession* session, uint32_t event_id, bool take_clock_snapshot);

  // A new snapshot of the hub's clocks into `previous` when it is empty or the clocks drifted apart
  // by more than 10 ms since; true when it was stored.
  static bool SampleClocks(ClockSnapshot* previous);
  void RecordClockSnapshot(RecordingSession* session);

  // Receives the session event codes with the session's uuid (when the config asks for them).
  void set_event_logger(std::function<void(int code, const Uuid& uuid)> logger) {
    event_logger_ = std::move(logger);
  }
  TracingHubHooks& hooks() { return hooks_; }

  RecordingSession* GetSession(uint64_t session_id);
  const std::map<uint64_t, std::unique_ptr<RecordingSession>>& sessions() const { return sessions_; }
  const std::map<uint16_t, std::unique_ptr<CentralTraceBuffer>>& buffers() const { return buffers_; }
  CentralTraceBuffer* GetBuffer(uint16_t buffer_id);
  const IdPool& buffer_ids() const { return buffer_ids_; }
  bool lockdown() const { return lockdown_; }
  uint32_t own_uid() const { return own_uid_; }
  TraceTaskRunner* task_runner() const { return task_runner_; }
  const std::string& trace_directory() const { return trace_directory_; }

 private:
  // Reports a session event code when the config asks for it.
  void ReportEvent(const RecordingConfig& config, const Uuid& uuid, int code);
  OperationStatus Refuse(const RecordingConfig& config, const Uuid& uuid, int code, std::string message);
  // The buffers of a new session; on failure its ids are returned and its buffers freed.
  OperationStatus AllocateBuffers(RecordingSession* session);
  void ReleaseBuffers(RecordingSession* session);
  // An output file inside the trace directory; -1 (with `error` set) otherwise.
  int CreateOutputFile(const std::string& path, std::string* error);
  void StopInstance(RecordingSession* session, SourceInstance* instance, bool immediate);
  void OnStopTimeout(uint64_t session_id);

  TraceTaskRunner* task_runner_;
  std::function<bool(const std::string&, std::string*)> compressor_;
  uint64_t last_session_id_ = 0;
  uint32_t own_uid_;
  IdPool buffer_ids_{65535};
  std::map<uint64_t, std::unique_ptr<RecordingSession>> sessions_;
  std::map<uint16_t, std::unique_ptr<CentralTraceBuffer>> buffers_;
  uint64_t buffer_bytes_ = 0;  // held by all buffers
  std::map<std::string, int64_t> recent_names_;
  bool lockdown_ = false;
  uint32_t min_write_period_ms_ = 100;
  std::string trace_directory_;  // resolved; empty: no output files
  uint64_t max_total_buffer_bytes_;
  std::function<void(int, const Uuid&)> event_logger_;
  TracingHubHooks hooks_;
  base::WeakReferenceFactory<TracingHub> weak_factory_{this};
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_TRACING_HUB_H_
