// The tracing hub: creates, starts, stops and frees recording sessions and their central buffers.
// All of it runs on the hub's one task runner; nothing blocks and nothing takes a lock.
#ifndef BRONTILE_TRACING_HUB_TRACING_HUB_H_
#define BRONTILE_TRACING_HUB_TRACING_HUB_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "tracing/base/status.h"
#include "tracing/base/task_runner.h"
#include "tracing/core/id_pool.h"
#include "tracing/core/shared_memory_region.h"
#include "tracing/hub/central_trace_buffer.h"
#include "tracing/hub/consumer_link.h"
#include "tracing/hub/producer_link.h"
#include "tracing/hub/recording_session.h"

namespace tracing {

struct TracingHubOptions {
  // Output files are created only inside this directory (links resolved); empty: nowhere.
  std::string trace_directory;
  // The most that all sessions' buffers may hold together.
  uint64_t max_total_buffer_bytes = uint64_t{1} << 30;
  // Compresses a session's output when its config asks the hub to (none: the hub cannot).
  std::function<bool(const std::string& in, std::string* out)> compressor;
  // Whether producers that do not say are scraped when a session stops.
  bool scrape_by_default = false;
};

// A registered data source.
struct SourceRegistration {
  uint16_t producer_id = 0;
  SourceDescriptor descriptor;
};

// The accepted page and region sizes for a producer's shared memory.
struct SharedMemorySize {
  uint64_t page = 0;
  uint64_t size = 0;
  friend bool operator==(const SharedMemorySize&, const SharedMemorySize&) = default;
};
SharedMemorySize SharedMemorySizes(uint64_t page, uint64_t size);

// The service as a consumer sees it.
struct ServiceDescription {
  struct Producer {
    uint16_t id;
    std::string name;
    std::string version;
    uint32_t uid;
    int32_t pid;
  };
  struct Source {
    SourceDescriptor descriptor;
    uint16_t producer_id;
  };
  struct Session {
    uint64_t id;
    uint32_t consumer_uid;
    uint32_t duration_ms;
    uint32_t instance_count;
    std::string unique_name;
    int64_t start_time_ns;
    std::vector<uint32_t> buffer_sizes_kb;
    std::string state;
  };
  std::string version;
  uint32_t session_count = 0;
  uint32_t started_session_count = 0;
  bool supports_queries = true;
  std::vector<Producer> producers;
  std::vector<Source> sources;
  std::vector<Session> sessions;
};

struct ServiceCapabilities {
  std::vector<uint32_t> observable_events = {kObserveInstanceStates, kObserveAllSourcesStarted,
                                             kObserveSnapshotTrigger};
  bool has_query_capabilities = true;
  bool has_trace_config_output_handle = true;
  bool has_clone_session = true;
};

// The hub's version text (made once).
const std::string& HubVersionText();
// The 16 bytes of the read-out's synchronisation marker.
extern const uint8_t kSyncMarker[16];

// Operations that later parts of the hub plug in; any of them may be empty.
struct TracingHubHooks {
  std::function<void(RecordingSession*)> scrape_producers;  // sources beyond the producers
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

  // Producers (attached inside the process for now: the uid and pid are the process's own).
  HubProducerLink* AttachProducer(ProducerCallbacks* producer, uint32_t uid, int32_t pid,
                                  const std::string& name, uint64_t size_hint, uint64_t page_size_hint,
                                  bool in_process, int32_t scraping_mode,
                                  std::unique_ptr<SharedMemoryRegion> region,
                                  const std::string& version_label);
  std::unique_ptr<HubProducerLink> AttachInProcessProducer(ProducerCallbacks* producer, const std::string& name,
                                                           uint64_t size_hint = 0, uint64_t page_size_hint = 0,
                                                           std::unique_ptr<SharedMemoryRegion> region = nullptr,
                                                           bool same_process = false);
  uint16_t NextProducerId();
  void DetachProducer(uint16_t producer_id);
  void RegisterSource(uint16_t producer_id, const SourceDescriptor& descriptor);
  void UnregisterSource(uint16_t producer_id, const std::string& name);
  // `spec_index`: the spec's place in the session's config (for its compiled patterns).
  SourceInstance* CreateSourceInstance(size_t spec_index, const ProducerSpec& producer_spec,
                                       const SourceRegistration& registration, RecordingSession* session);
  void StartSourceInstance(HubProducerLink* producer, RecordingSession* session, SourceInstance* instance);
  void StopSourceInstance(HubProducerLink* producer, RecordingSession* session, SourceInstance* instance,
                          bool immediate);
  void OnSourceStarted(uint16_t producer_id, uint64_t instance_id);
  void OnSourceStopped(uint16_t producer_id, uint64_t instance_id);
  void NoteInstanceStateChange(SessionConsumer* consumer, HubProducerLink* producer, SourceInstance* instance);
  // Patterns are compiled once per session or reconfiguration.
  static bool ProducerMatchesFilters(const std::string& name, const std::vector<std::string>& names,
                                     const ProducerNamePatterns& patterns);
  void ReconfigureSession(SessionConsumer* consumer, const RecordingConfig& config);
  void PatchChunks(uint16_t producer_id, const std::vector<CommitRequest::ChunkToPatch>& entries);
  void AnnounceAllStarted(RecordingSession* session);
  std::unique_ptr<ConsumerLink> AcceptConsumer(ConsumerCallbacks* consumer, uint32_t uid);
  void RemoveConsumer(ConsumerLink* consumer) { consumers_.erase(consumer); }
  // The chunk copier: one committed chunk of `producer` into the buffer it names, when that buffer is
  // one the producer was told to write into.
  void CopyProducerChunk(HubProducerLink* producer, uint16_t writer_id, uint32_t chunk_id, uint16_t target_buffer,
                         uint16_t num_fragments, uint8_t flags, bool complete, const uint8_t* payload, size_t size);
  // Copies the producer's finished chunks that it has not committed yet into the session's buffers.
  void ScrapeProducer(RecordingSession* session, HubProducerLink* producer);

  // Triggers: what each session's trigger rules make of the names a producer reports.
  static constexpr int64_t kTriggerWindowNs = int64_t{86400} * 1000000000;
  void FireTriggers(uint16_t producer_id, const std::vector<std::string>& names);
  // Draws in [0, 1) decide skip probabilities; a value above 0 replaces the draws.
  void set_trigger_probability_for_testing(double p) { trigger_probability_override_ = p; }
  // Snapshots: a final flush, then a read-only copy of the session (FROZEN_COPY) for `consumer`, which
  // is told through SessionCopied. All ones picks the session with the highest snapshot score.
  static constexpr uint64_t kBestSessionForSnapshot = ~uint64_t{0};
  void SnapshotSession(ConsumerLink* consumer, uint64_t session_id);
  OperationStatus CopySession(SessionConsumer* consumer, uint64_t session_id, bool flush_succeeded, Uuid* uuid);
  // Clears the incremental state of the session's instances that keep some, every period.
  void PeriodicIncrementalClear(uint64_t session_id, bool arm_only);

  // Flushes.
  void RequestFlush(uint64_t session_id, uint32_t timeout_ms, std::function<void(bool)> callback, uint64_t flags);
  void OnProducerFlushed(uint16_t producer_id, uint64_t flush_id);

  // Read-out.
  static constexpr uint64_t kReadBatchBytes = 32768;
  static constexpr uint64_t kMaxSliceBytes = 130560;
  bool DeliverBuffers(uint64_t session_id, ConsumerLink* consumer);
  void AppendClockSnapshotPacket(RecordingSession* session, ClockSnapshot* snapshot, std::vector<OutgoingPacket>* list);
  void AppendSyncPacket(std::vector<OutgoingPacket>* list);
  void AppendSessionIdentityPackets(RecordingSession* session, std::vector<OutgoingPacket>* list);
  void AppendTriggerPackets(RecordingSession* session, std::vector<OutgoingPacket>* list);
  void AppendSystemInfoPacket(RecordingSession* session, std::vector<OutgoingPacket>* list);
  void AppendLifecycleEventPackets(RecordingSession* session, std::vector<OutgoingPacket>* list);
  void AppendStatsPacket(RecordingSession* session, std::vector<OutgoingPacket>* list);
  static void AppendSerializedPacket(std::vector<OutgoingPacket>* list, std::vector<uint8_t> bytes);
  void FilterOutgoingPackets(RecordingSession* session, std::vector<OutgoingPacket>* list);
  uint32_t SequenceIdFor(RecordingSession* session, uint16_t producer_id, uint16_t writer_id);
  // One batch: the hub's packets the session is due, then buffer packets up to `threshold` bytes.
  // Returns whether more is left.
  bool ReadBuffers(RecordingSession* session, uint64_t threshold, std::vector<OutgoingPacket>* packets);
  // Writes what the session's buffers hold into its output file as a trace stream.
  void WriteIntoFile(uint64_t session_id);
  SessionStats GetSessionStats(RecordingSession* session);
  void DescribeService(SessionConsumer* consumer, const std::function<void(bool, const ServiceDescription&)>& callback);
  void DescribeCapabilities(const std::function<void(const ServiceCapabilities&)>& callback);
  RecordingSession* FindDetachedSession(uint32_t uid, const std::string& key);
  bool ReattachConsumer(ConsumerLink* consumer, const std::string& key);
  bool DetachConsumer(ConsumerLink* consumer, const std::string& key);
  void WatchEvents(ConsumerLink* consumer, uint32_t mask);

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
  IdPool& buffer_ids_for_testing() { return buffer_ids_; }
  bool lockdown() const { return lockdown_; }
  uint32_t own_uid() const { return own_uid_; }
  TraceTaskRunner* task_runner() const { return task_runner_; }
  const std::string& trace_directory() const { return trace_directory_; }
  const std::map<uint16_t, HubProducerLink*>& producers() const { return producers_; }
  HubProducerLink* GetProducer(uint16_t producer_id);
  const std::multimap<std::string, SourceRegistration>& registry() const { return registry_; }
  uint64_t patches_discarded() const { return patches_discarded_; }
  uint64_t chunks_discarded() const { return chunks_discarded_; }
  void set_last_producer_id_for_testing(uint16_t id) { last_producer_id_ = id; }

 private:
  // Reports a session event code when the config asks for it.
  void ReportEvent(const RecordingConfig& config, const Uuid& uuid, int code);
  OperationStatus Refuse(const RecordingConfig& config, const Uuid& uuid, int code, std::string message);
  // The buffers of a new session; on failure its ids are returned and its buffers freed.
  OperationStatus AllocateBuffers(RecordingSession* session);
  void ReleaseBuffers(RecordingSession* session);
  // An output file inside the trace directory; -1 (with `error` set) otherwise.
  int CreateOutputFile(const std::string& path, std::string* error);
  void OnStopTimeout(uint64_t session_id);
  void OnFlushDeadline(uint64_t session_id, uint64_t flush_id);
  void FinishFlush(uint64_t session_id, const std::function<void(bool)>& callback, bool success);
  // The producer's instance in the session with the id, or null.
  SourceInstance* FindInstance(RecordingSession* session, uint16_t producer_id, uint64_t instance_id);
  // Creates the instances of `spec` on matching registered producers.
  void SetUpSessionInstances(RecordingSession* session);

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
  std::map<uint16_t, HubProducerLink*> producers_;
  uint16_t last_producer_id_ = 0;
  std::multimap<std::string, SourceRegistration> registry_;
  uint64_t last_instance_id_ = 0;
  uint64_t last_flush_id_ = 0;
  bool scrape_by_default_;
  std::set<ConsumerLink*> consumers_;
  uint64_t patches_discarded_ = 0;
  uint64_t chunks_discarded_ = 0;
  uint64_t producers_seen_ = 0;
  uint64_t sources_seen_ = 0;
  std::vector<uint8_t> sync_packet_;  // built once
  TracingHubHooks hooks_;
  struct TriggerActivation {
    int64_t time_ns;
    uint64_t name_hash;
  };
  std::deque<TriggerActivation> trigger_history_;
  double trigger_probability_override_ = 0;
  uint64_t trigger_random_state_ = 0;
  // The final flush and stop a stop trigger arms.
  void FlushAndStopForTrigger(uint64_t session_id);
  double NextTriggerDraw();
  base::WeakReferenceFactory<TracingHub> weak_factory_{this};
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_TRACING_HUB_H_
