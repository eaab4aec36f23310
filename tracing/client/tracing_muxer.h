// The tracing client: one `TracingMuxer` per process connects the process's data sources and trace
// writers with its tracing backends (the in-process hub, a system hub, an embedder's backend). All
// of its bookkeeping runs on its own task runner, "TracingMuxer"; calls from other threads post.
//
//   TracingStartOptions options;
//   options.backends = kBackendInProcess;
//   options.in_process_backend_factory = [] { return GetInProcessTracingBackend(); };
//   InitializeTracingMuxer(options);
//   RegisterDataSourceType(descriptor, factory, params, &my_type_state);
#ifndef BRONTILE_TRACING_CLIENT_TRACING_MUXER_H_
#define BRONTILE_TRACING_CLIENT_TRACING_MUXER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tracing/base/task_runner.h"
#include "tracing/client/data_source.h"
#include "tracing/client/thread_state.h"
#include "tracing/core/commit_request.h"
#include "tracing/hub/consumer_link.h"
#include "tracing/hub/producer_link.h"

namespace tracing {

class TracingMuxer;
class ProducerConnection;
class ConsumerConnection;
class TracingSessionHandle;
class StartupTracingSessionHandle;
struct StartupSessionOptions;
struct RecordingConfig;

// Where task runners, the process name and the per-thread state come from.
class TracingPlatform {
 public:
  virtual ~TracingPlatform() = default;
  // This thread's state, made on first use and destroyed when the thread ends.
  virtual ThreadTracingState* GetOrCreateThreadState();
  // A runner with a thread of its own, named `name`.
  virtual std::unique_ptr<TraceTaskRunner> CreateTaskRunner(const std::string& name);
  // The process's name as the system keeps it (`/proc/self/comm`).
  virtual std::string GetCurrentProcessName();

  static TracingPlatform* GetDefault();
};

enum BackendKind : uint32_t {
  kBackendUnspecified = 0,
  kBackendInProcess = 1,
  kBackendSystem = 2,
  kBackendCustom = 4,
};
// 0 system, 1 in-process, 2 custom, 3 everything else: the lists' order.
uint32_t BackendPriority(uint32_t kind);

struct ProducerConnectArgs {
  std::string producer_name;
  ProducerConnection* producer = nullptr;  // its callbacks are to run on `task_runner`
  TraceTaskRunner* task_runner = nullptr;
  uint32_t shared_memory_size = 0;       // bytes
  uint32_t shared_memory_page_size = 0;  // bytes
  bool use_producer_provided_shared_memory = false;
};

// A session's statistics or the hub's description, serialised; `success` false with no bytes
// when there was nothing to answer with.
using SerializedAnswerCallback = std::function<void(bool success, std::vector<uint8_t> bytes)>;

// The client's side of a consumer's connection (what a consumer backend returns). Its notices go
// to the consumer's callbacks on the runner it was connected with.
class ConsumerEndpoint {
 public:
  virtual ~ConsumerEndpoint() = default;
  // Takes over `file` (-1 none).
  virtual void SubmitConfig(const RecordingConfig& config, int file);
  virtual void StartSession() {}
  virtual void StopSession() {}
  virtual void Flush(uint32_t timeout_ms, std::function<void(bool)> callback, uint64_t flags = 0) {
    callback(false);
  }
  virtual void ReadSession() {}
  virtual void QueryStats() {}
  virtual void SetObservedEvents(uint32_t mask) {}
  virtual void QueryServiceDescription(SerializedAnswerCallback callback) { callback(false, {}); }
};

// Decides whether a consumer may use a backend; `result` may run on any thread.
class ConsumerAdmissionPolicy {
 public:
  virtual ~ConsumerAdmissionPolicy() = default;
  virtual void ShouldAllowConsumerSession(uint32_t backend_kind, std::function<void(bool)> result) = 0;
};

class ProducerBackend {
 public:
  virtual ~ProducerBackend() = default;
  virtual std::unique_ptr<ProducerLink> ConnectProducer(const ProducerConnectArgs& args) = 0;
};

class ConsumerBackend {
 public:
  virtual ~ConsumerBackend() = default;
  // `consumer`'s callbacks are to run on `task_runner`.
  virtual std::unique_ptr<ConsumerEndpoint> ConnectConsumer(ConsumerCallbacks* consumer,
                                                            TraceTaskRunner* task_runner) = 0;
};

// A backend in both roles.
class TracingBackend : public ProducerBackend, public ConsumerBackend {};

struct TracingStartOptions {
  uint32_t backends = 0;  // BackendKind bits
  TracingBackend* custom_backend = nullptr;
  TracingPlatform* platform = nullptr;
  uint32_t shared_memory_size_hint_kb = 0;
  uint32_t shared_memory_page_size_hint_kb = 0;
  uint32_t batch_commits_duration_ms = 0;
  bool direct_patching_enabled = false;
  ConsumerAdmissionPolicy* admission_policy = nullptr;
  bool multiple_instances_allowed = true;
  bool enable_system_consumer = true;
  std::function<TracingBackend*()> in_process_backend_factory;
  std::function<ProducerBackend*()> system_producer_backend_factory;
  std::function<ConsumerBackend*()> system_consumer_backend_factory;
};

struct StartupSessionRecord {
  uint64_t session_id = 0;
  int32_t unbound_instance_count = 0;
  bool aborting = false;
  int32_t aborting_instance_count = 0;
  Callable on_aborted;
  Callable on_adopted;
};

struct ProducerBackendRecord {
  ProducerBackend* backend = nullptr;
  uint64_t id = 0;
  uint32_t kind = 0;
  ProducerConnectArgs connect_args;
  std::unique_ptr<ProducerConnection> producer;
  std::vector<StartupSessionRecord> startup_sessions;
};

struct ConsumerBackendRecord {
  ConsumerBackend* backend = nullptr;
  uint32_t kind = 0;
  std::vector<std::unique_ptr<ConsumerConnection>> consumers;
};

struct SourceTypeRecord {
  SourceDescriptor descriptor;
  DataSourceFactory factory;
  bool multiple_instances = true;
  bool callbacks_under_lock = false;
  SourceTypeState* static_state = nullptr;
};

struct InterceptorSpec {
  std::string name;
};
using InterceptorPacketCallback = void (*)(void* thread_state, uint32_t instance_index, uint32_t zero,
                                           const uint8_t* data, size_t size, uint64_t sequence_id);
struct InterceptorRecord {
  InterceptorSpec descriptor;
  InterceptorFactory factory;
  void* (*thread_state_factory)() = nullptr;
  InterceptorPacketCallback packet_callback = nullptr;
};

// What set-up and the instance lookup return; copied into closures.
struct InstanceRef {
  SourceTypeState* static_state = nullptr;
  InstanceSlotState* instance = nullptr;  // null: nothing
  uint32_t index = 0;
  bool callbacks_under_lock = false;
  explicit operator bool() const { return instance != nullptr; }
};

// The muxer's runner: forwards to the inner runner with the calling thread's reentrancy flag set.
class GuardedTaskRunner : public TraceTaskRunner {
 public:
  GuardedTaskRunner(TracingMuxer* muxer, std::unique_ptr<TraceTaskRunner> inner);
  void PostTask(Callable task) override;
  void PostDelayedTask(Callable task, uint32_t delay_ms) override;
  void AddHandleWatch(PlatformHandle handle, Callable task) override;
  void RemoveHandleWatch(PlatformHandle handle) override { inner_->RemoveHandleWatch(handle); }
  bool RunsTasksOnCurrentThread() const override { return inner_->RunsTasksOnCurrentThread(); }

 private:
  template <typename F>
  void Guarded(F forward);
  TracingMuxer* muxer_;
  std::unique_ptr<TraceTaskRunner> inner_;
};

// The process's producer as one backend's hub sees it.
class ProducerConnection : public ProducerCallbacks {
 public:
  ProducerConnection(TracingMuxer* muxer, uint64_t backend_id, uint32_t batch_commits_duration_ms,
                     bool direct_patching_enabled);
  ~ProducerConnection() override;

  struct PendingTrigger {
    std::string name;
    int64_t expiry_ms = 0;
  };

  void AttachProducerLink(std::unique_ptr<ProducerLink> link);
  void SendOnConnectTriggers();
  // The link as it is now (any thread); null before the first attach.
  std::shared_ptr<ProducerLink> link() const { return std::atomic_load(&link_); }
  // The link's buffer manager: the link's own one inside the process.
  TraceSharedBufferManager* buffer_manager() const;

  // ProducerCallbacks (muxer thread):
  void Connected() override;
  void Disconnected() override;
  void SetUpInstance(uint64_t instance_id, const SourceConfig& config) override;
  void StartInstance(uint64_t instance_id, const SourceConfig& config) override;
  void StopInstance(uint64_t instance_id) override;
  void FlushInstances(uint64_t flush_id, const uint64_t* instance_ids, size_t count, uint64_t flags) override;
  void ResetIncrementalState(const uint64_t* instance_ids, size_t count) override;
  void SetUpsDone(const std::string& source_name) override;
  // Whether the hub of this connection has set up all it will of the source (said after its
  // registration): a startup instance of it would never be adopted.
  bool SetUpsDoneFor(const std::string& source_name) const { return set_ups_done_.count(source_name) != 0; }

  TracingMuxer* muxer() const { return muxer_; }
  uint64_t backend_id() const { return backend_id_; }
  bool connected() const { return connected_; }
  uint32_t connection_counter() const { return connection_counter_.load(std::memory_order_relaxed); }
  uint16_t startup_reservation_counter = 0;
  bool producer_provided_shared_memory = false;
  bool producer_provided_shared_memory_failed = false;
  std::list<PendingTrigger>& on_connect_triggers() { return on_connect_triggers_; }

 private:
  TracingMuxer* muxer_;
  uint64_t backend_id_;
  bool connected_ = false;
  std::atomic<uint32_t> connection_counter_{0};
  uint32_t batch_commits_duration_ms_;
  bool direct_patching_enabled_;
  std::list<PendingTrigger> on_connect_triggers_;
  std::shared_ptr<ProducerLink> link_;
  std::set<std::string> set_ups_done_;
};

class TracingMuxer {
 public:
  explicit TracingMuxer(const TracingStartOptions& options);
  TracingMuxer(const TracingMuxer&) = delete;
  TracingMuxer& operator=(const TracingMuxer&) = delete;
  ~TracingMuxer();

  // The process's muxer (null before InitializeTracingMuxer).
  static TracingMuxer* Get();

  // Muxer thread:
  void InitializeMuxer(const TracingStartOptions& options);
  void AddBackends(const TracingStartOptions& options);
  void AddProducerBackend(ProducerBackend* backend, uint32_t kind, const TracingStartOptions& options);
  void AddConsumerBackend(ConsumerBackend* backend, uint32_t kind);
  ProducerBackendRecord* FindProducerBackendByKind(uint32_t kind);
  ProducerBackendRecord* FindProducerBackendById(uint64_t id);
  ConsumerBackendRecord* FindConsumerBackendByKind(uint32_t kind);

  // Data-source types and interceptors.
  bool RegisterDataSourceType(const SourceDescriptor& descriptor, DataSourceFactory factory,
                              SourceTypeParams params, SourceTypeState* state);
  void RegisterInterceptor(const InterceptorSpec& spec, InterceptorFactory factory,
                           void* (*thread_state_factory)(), InterceptorPacketCallback packet_callback);
  void AnnounceDataSourceType(const SourceTypeRecord& record, bool changed);

  // Instance lifecycle (muxer thread).
  void RouteSetUpRequest(uint64_t backend_id, uint32_t connection_id, uint64_t instance_id,
                         const SourceConfig& config);
  InstanceRef SetUpDataSourceInstance(const SourceTypeRecord& type, uint64_t backend_id, uint32_t connection_id,
                                      uint64_t instance_id, const SourceConfig& config, uint64_t startup_session_id);
  void StartDataSourceInstance(uint64_t backend_id, uint64_t instance_id);
  void BeginInstanceStop(const InstanceRef& ref);
  void FinishInstanceStop(uint64_t backend_id, uint32_t connection_id, uint64_t instance_id, InstanceRef ref);
  bool BeginInstanceFlush(uint64_t backend_id, uint64_t instance_id, uint64_t flush_id, uint64_t flags);
  InstanceRef FindInstance(uint64_t backend_id, uint64_t instance_id);
  void StopInstanceRequest(uint64_t backend_id, uint64_t instance_id);
  void FlushRequest(uint64_t backend_id, uint32_t connection_id, uint64_t flush_id, const std::vector<uint64_t>& ids,
                    uint64_t flags);

  // Consumer sessions (consumer_connection.cc). Creation from any thread; a requested kind
  // other than 0 or a single bit is fatal.
  std::unique_ptr<TracingSessionHandle> CreateTracingSession(uint32_t requested_kind,
                                                             std::function<ConsumerBackend*()> system_factory = {});
  // Muxer thread:
  void CreateConsumerTask(uint32_t requested_kind, uint64_t session_id,
                          const std::function<ConsumerBackend*()>& system_factory);
  void ConnectConsumer(uint32_t backend_kind, uint64_t session_id);
  void PolicyDecisionTask(uint32_t backend_kind, uint64_t session_id, bool allowed);
  void DestroyTracingSession(uint64_t session_id);
  ConsumerConnection* FindConsumer(uint64_t session_id);
  void RemoveConsumer(ConsumerConnection* connection);
  void SetUpTracingSession(uint64_t session_id, std::shared_ptr<RecordingConfig> config, int file);
  void StartTracingSession(uint64_t session_id);
  void StopTracingSession(uint64_t session_id);
  void FlushTracingSession(uint64_t session_id, uint32_t timeout_ms, std::function<void(bool)> callback);
  void ReadTracingSession(uint64_t session_id,
                          std::function<void(const uint8_t*, size_t, bool)> callback);
  void GetTraceStats(uint64_t session_id, SerializedAnswerCallback callback);
  void QueryServiceState(uint64_t session_id, SerializedAnswerCallback callback);

  // Startup sessions (startup_session.cc). Creation from any thread; kind 1 or several bits is
  // fatal, and so is the blocking form on the muxer's thread.
  std::unique_ptr<StartupTracingSessionHandle> CreateStartupTracingSession(const RecordingConfig& config,
                                                                           StartupSessionOptions options);
  std::unique_ptr<StartupTracingSessionHandle> CreateStartupTracingSessionBlocking(const RecordingConfig& config,
                                                                                   StartupSessionOptions options);
  // Muxer thread:
  // Whether the hub set up an instance of `type` on the backend's connection that a startup
  // instance of `config` would be adopted by.
  bool HasHubInstanceLike(const SourceTypeRecord& type, uint64_t backend_id, uint32_t connection_id,
                          const SourceConfig& config);
  void StartupSetUpTask(const RecordingConfig& config, StartupSessionOptions& options, uint64_t session_id);
  void AbortStartupTracingSession(uint64_t session_id, uint32_t backend_kind);
  // Aborts the backend's startup sessions whose instances wait only for sources the hub has set up
  // all it will of.
  void AbortStartupSessionsNoneWillAdopt(uint64_t backend_id);

  // Triggers from any thread: sent to every connected producer, queued for the others.
  void ActivateTriggers(const std::vector<std::string>& names, int64_t expiry_ms);

  // Per-thread writer state: drops this thread's writers whose instance stopped or was replaced.
  void DropStaleThreadWriters();

  TracingPlatform* platform() const { return platform_; }
  TraceTaskRunner* task_runner() const { return task_runner_.get(); }
  uint32_t generation() const { return generation_.load(std::memory_order_acquire); }
  uint32_t muxer_id() const { return muxer_id_; }
  bool multiple_instances_allowed() const { return multiple_instances_allowed_; }
  const std::list<ProducerBackendRecord>& producer_backends() const { return producer_backends_; }
  const std::list<ConsumerBackendRecord>& consumer_backends() const { return consumer_backends_; }
  const std::vector<SourceTypeRecord>& registered_types() const { return registered_types_; }
  const std::vector<InterceptorRecord>& interceptors() const { return interceptors_; }

  // Runs `task` on the muxer thread and waits for it (not from the muxer thread).
  void RunOnMuxerThreadAndWait(std::function<void()> task);
  // Waits until every task posted to the muxer before the call has run.
  void WaitForIdle() { RunOnMuxerThreadAndWait([] {}); }

 private:
  void StartInstanceImpl(const InstanceRef& ref);
  void CallDataSourceStop(const InstanceRef& ref, InstanceStopArgs& args);

  TracingPlatform* platform_;
  std::atomic<uint32_t> generation_{0};
  std::unique_ptr<GuardedTaskRunner> task_runner_;
  std::vector<SourceTypeRecord> registered_types_;
  std::list<ProducerBackendRecord> producer_backends_;
  std::list<ConsumerBackendRecord> consumer_backends_;
  std::vector<InterceptorRecord> interceptors_;
  ConsumerAdmissionPolicy* policy_ = nullptr;
  bool multiple_instances_allowed_ = true;
  std::atomic<uint64_t> next_session_id_{0};
  std::atomic<uint32_t> next_type_index_{0};
  uint32_t muxer_id_ = 0;
  uint32_t limit_ = 100;
  // Kept for what later parts of the client add; destroyed with the muxer.
  std::list<ProducerBackendRecord> second_producer_backends_;
  std::list<Callable> callables_;
};

// The process-wide entry point: the first call makes the muxer, later ones add backends.
void InitializeTracingMuxer(const TracingStartOptions& options);
// Process-wide registration through the process's muxer (false before it exists).
bool RegisterDataSourceType(const SourceDescriptor& descriptor, DataSourceFactory factory,
                            SourceTypeParams params, SourceTypeState* state);

// The backend that lets requests for a missing kind fail quietly.
TracingBackend* GetFallbackBackend();

// Names the interceptor registry accepts: "etwexport" and two of ours (inert on this system).
inline constexpr const char* kAcceptedInterceptorNames[] = {"etwexport", "console", "brontile.console"};

// The FNV-1a type id of a static state at a given time (0 becomes 1).
uint64_t ComputeSourceTypeId(const void* state, uint64_t now_ns);

}  // namespace tracing

#endif  // BRONTILE_TRACING_CLIENT_TRACING_MUXER_H_
