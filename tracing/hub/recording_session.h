// The hub's record of one recording session: its configuration, consumer, instances, flushes,
// buffers, what the read-out still owes, output file, timers, packet filter and counters.
#ifndef BRONTILE_TRACING_HUB_RECORDING_SESSION_H_
#define BRONTILE_TRACING_HUB_RECORDING_SESSION_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <regex.h>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tracing/base/callable.h"
#include "tracing/base/periodic_task.h"
#include "tracing/base/scoped_handle.h"
#include "tracing/base/uuid.h"
#include "tracing/hub/packet_filter.h"
#include "tracing/hub/recording_config.h"
#include "tracing/hub/ring_queue.h"

namespace tracing {

enum SessionState : int32_t {
  kSessionDisabled = 0,
  kSessionConfigured = 1,
  kSessionStarted = 2,
  kSessionStopWait = 3,
  kSessionFrozenCopy = 4,
};
// "DISABLED", "CONFIGURED", "STARTED", "STOP_WAIT", "FROZEN_COPY".
const char* SessionStateName(int32_t state);

// Lifecycle events, by the field they are written under.
enum LifecycleEvent : uint32_t {
  kEventAllSourcesStarted = 1,
  kEventSessionStarted = 2,
  kEventFlushCompleted = 3,
  kEventSessionStopped = 5,
};

// The consumer that drives a session, as the hub sees it.
class SessionConsumer {
 public:
  virtual ~SessionConsumer() = default;
  virtual uint32_t uid() const = 0;
  // The consumer's session (0 none).
  virtual uint64_t session_id() const = 0;
  virtual void set_session_id(uint64_t id) = 0;
  // The session stopped: `error` is empty, or says why it never started.
  virtual void NotifySessionStopped(const std::string& error) = 0;
};

struct ClockReading {
  uint32_t clock_id = 0;
  int64_t timestamp = 0;
};
using ClockSnapshot = std::vector<ClockReading>;

struct TriggerRecord {
  int64_t time_ns = 0;
  std::string trigger_name;
  std::string producer_name;
  uint32_t producer_uid = 0;
};

struct LifecycleEventHistory {
  uint32_t event_id = 0;
  uint32_t max_length = 1;
  RingQueue<int64_t> times;
  LifecycleEventHistory(uint32_t id, uint32_t max) : event_id(id), max_length(max), times(max) {}
};

enum SourceInstanceState : int32_t {
  kInstanceConfigured = 0,
  kInstanceStarting = 1,
  kInstanceStarted = 2,
  kInstanceStopping = 3,
  kInstanceStopped = 4,
};

struct SourceInstance {
  uint64_t instance_id = 0;
  SourceConfig config;
  std::string source_name;
  int32_t state = kInstanceConfigured;
  bool will_notify_on_start = false;
  bool will_notify_on_stop = false;
  bool handles_incremental_clear = false;
};

struct FlushRequest {
  std::set<uint16_t> pending_producers;
  std::function<void(bool)> callback;  // destroyed without a call when the session goes first
  uint32_t flags = 0;
};

// A producer-name pattern (POSIX extended, searched in the name), compiled once. A pattern that is
// invalid or longer than 256 characters matches nothing.
class ProducerNamePattern {
 public:
  static constexpr size_t kMaxLength = 256;
  explicit ProducerNamePattern(const std::string& pattern);
  ProducerNamePattern(const ProducerNamePattern&) = delete;
  ProducerNamePattern& operator=(const ProducerNamePattern&) = delete;
  ~ProducerNamePattern();
  bool Matches(const std::string& name) const;
  bool valid() const { return valid_; }

 private:
  regex_t regex_;
  bool valid_ = false;
};
using ProducerNamePatterns = std::vector<std::unique_ptr<ProducerNamePattern>>;
ProducerNamePatterns CompileProducerNamePatterns(const std::vector<std::string>& patterns);

struct RecordingSession {
  RecordingSession(uint64_t id, SessionConsumer* consumer, const RecordingConfig& config,
                   TraceTaskRunner* task_runner);
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;
  ~RecordingSession();

  // Appends the current time to the event's history (making a history of one entry when there is
  // none), dropping the oldest beyond its maximum.
  void RecordLifecycleEvent(uint32_t event_id, int64_t now_ns);
  LifecycleEventHistory* FindEventHistory(uint32_t event_id);

  uint64_t id;
  SessionConsumer* consumer;
  uint32_t owner_uid;
  std::vector<TriggerRecord> triggers_seen;
  RecordingConfig config;
  std::multimap<uint16_t, SourceInstance> instances;
  std::map<uint64_t, FlushRequest> open_flushes;
  std::vector<uint16_t> buffer_ids;
  std::map<std::pair<uint16_t, uint16_t>, uint32_t> sequence_ids;
  uint32_t last_sequence_id = 1;
  bool sync_marker_due = false;
  bool stats_due = false;
  bool identity_written = false;
  bool system_info_written = false;
  bool deflate_output = false;
  uint64_t triggers_written = 0;
  uint64_t copied_counter = 0;
  uint64_t flush_count = 0;
  uint64_t flush_ok_count = 0;
  uint64_t flush_fail_count = 0;
  int32_t stop_flush_result = 0;
  bool all_started_reported = false;
  std::list<LifecycleEventHistory> event_histories;
  ClockSnapshot start_clocks;
  RingQueue<ClockSnapshot> clock_snapshots{1024};
  int32_t state = kSessionDisabled;
  std::string parking_key;
  ScopedFileDescriptor output_file;
  uint32_t file_write_interval_ms = 0;
  uint64_t file_size_limit = 0;
  uint64_t file_bytes_out = 0;
  PeriodicTaskScheduler snapshot_task;
  PeriodicTaskScheduler duration_task;
  std::unique_ptr<PacketFilter> packet_filter;
  uint64_t filtered_packets = 0;
  uint64_t filtered_bytes_in = 0;
  uint64_t filtered_bytes_out = 0;
  uint64_t filter_failures = 0;
  uint64_t filter_ns = 0;
  Uuid identity;
  // Ours: the compiled producer-name patterns of each source spec, and the read pass in progress.
  std::vector<ProducerNamePatterns> source_patterns;
  // The compiled producer-name patterns of the config's trigger rules (compiled on first use).
  ProducerNamePatterns trigger_patterns;
  bool trigger_patterns_compiled = false;
  bool read_pass_active = false;
  size_t read_buffer_index = 0;
  // The trusted fields appended to the packets of the latest batch (addresses stay put).
  std::deque<std::array<uint8_t, 32>> trailers;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_RECORDING_SESSION_H_
