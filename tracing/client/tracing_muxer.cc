/*
 * Connects the process's data sources to one or more tracing backends through a single muxer
 * object. Calls from other threads post tasks to the muxer's runner, which is where the lists of
 * backends, types and interceptors change. A producer connection receives set-up, start, stop and
 * flush requests from its backend and hands them to the muxer, which finds the matching slot in a
 * type's static state and runs the source's callbacks. Those slots are shared through atomics, a
 * valid-instance bit mask and a lock per slot. Finishing a stop raises a generation number, and
 * DropStaleThreadWriters discards writers whose copied ids no longer match their slot.
 */
#include "tracing/client/tracing_muxer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <utility>

#include "base/logging.h"
#include "tracing/client/consumer_connection.h"
#include "tracing/base/fatal.h"
#include "tracing/base/time.h"
#include "tracing/core/trace_buffer_manager.h"

namespace tracing {

// ---- per-thread state and the data-source types' slots ----

void InstanceSlotState::Reset() {
  tracing_enabled.store(false, std::memory_order_relaxed);
  muxer_id.store(0, std::memory_order_relaxed);
  target_buffer.store(0, std::memory_order_relaxed);
  backend_id.store(0, std::memory_order_relaxed);
  backend_connection_id.store(0, std::memory_order_relaxed);
  instance_id.store(0, std::memory_order_relaxed);
  startup_buffer_reservation.store(0, std::memory_order_relaxed);
  startup_session_id = 0;
  config.reset();
  interceptor_id = 0;
  // The mutex itself is replaced here, so no thread may hold or wait for the old one. Registration
  // meets this by resetting the slots before the type gets its index. SetUpDataSourceInstance
  // dereferences this pointer, so a slot has to be reset once before its first use.
  lock = std::make_unique<std::recursive_mutex>();
  data_source.reset();
  interceptor.reset();
}

// Both attached objects go before the writer, the same order the thread state's destructor uses.
// The ids are zeroed as well, so that the record no longer describes the instance it was made for.
void ResetThreadWriterRecord(ThreadWriterRecord* record) {
  record->second.Reset();
  record->first.Reset();
  record->trace_writer.reset();
  record->muxer_id = 0;
  record->backend_id = 0;
  record->backend_connection_id = 0;
  record->target_buffer = 0;
  record->instance_id = 0;
  record->flags = 0;
  record->word = 0;
  record->startup_buffer_reservation = 0;
}

ThreadTracingState::~ThreadTracingState() {
  // Nothing released below may post through the muxer's runner as if it were a fresh call.
  reentrant = true;
  // Counts down without the unsigned index wrapping: the test compares before it decrements, so a
  // count of 3 visits 2, 1 and 0 and then stops.
  for (uint32_t r = kRecordCount; r-- > 0;) {
    for (uint32_t i = kMaxDataSourceInstances; i-- > 0;) {
      ThreadWriterRecord& record = records[r].writers[i];
      record.second.Reset();
      record.first.Reset();
      record.trace_writer.reset();
    }
  }
}

// ---- platform ----

namespace {

// Counts states that were really deleted; a thread whose slot was null adds nothing. The value is
// only a tally, with no other data published through it, hence the relaxed order.
std::atomic<uint64_t> g_thread_exit_releases{0};

// A thread's state, released when the thread ends. The holder exists only in threads that asked
// for their state: one that never traced registers nothing to run at its end.
struct ThreadStateHolder {
  ThreadTracingState* state = nullptr;
  ~ThreadStateHolder() { ReleaseThreadTracingState(&state); }
};

}  // namespace

void ReleaseThreadTracingState(ThreadTracingState** slot) {
  ThreadTracingState* state = *slot;
  if (!state)
    return;
  g_thread_exit_releases.fetch_add(1, std::memory_order_relaxed);
  // What the writers release may still look the state up: it stays in the slot, reentrant, until
  // it is gone.
  delete state;
  *slot = nullptr;
}

uint64_t ThreadTracingStatesReleased() { return g_thread_exit_releases.load(std::memory_order_relaxed); }

ThreadTracingState* TracingPlatform::GetOrCreateThreadState() {
  // One holder per thread, constructed the first time that thread gets here. Its destructor runs
  // at thread exit and frees the state, so callers must not keep the returned pointer beyond the
  // life of the thread.
  static thread_local ThreadStateHolder holder;
  if (!holder.state)
    holder.state = new ThreadTracingState();
  return holder.state;
}

std::unique_ptr<TraceTaskRunner> TracingPlatform::CreateTaskRunner(const std::string& name) {
  return std::make_unique<DedicatedThreadTaskRunner>(name);
}

// Reads the name Linux keeps for the process, which the kernel cuts to 15 characters. If the file
// can't be opened, getline leaves the string empty and the empty name is returned.
std::string TracingPlatform::GetCurrentProcessName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TracingPlatform* TracingPlatform::GetDefault() {
  // Allocated once and not deleted, so threads that end during process shutdown can still reach
  // it. The language makes the first initialisation happen once even when several threads call
  // together.
  static TracingPlatform* platform = new TracingPlatform();
  return platform;
}

// ---- backends ----

uint32_t BackendPriority(uint32_t kind) {
  // A smaller number means nearer the front of the backend lists. The fallback is added as
  // unspecified, falls to the default of 3 and so stays behind the real kinds.
  switch (kind) {
    case kBackendSystem: return 0;
    case kBackendInProcess: return 1;
    case kBackendCustom: return 2;
    default: return 3;
  }
}

namespace {

// Inserts `record` after every record whose priority is at most its own.
template <typename Record>
Record& InsertByPriority(std::list<Record>& list, Record record) {
  const uint32_t level = BackendPriority(record.kind);
  auto it = list.begin();
  // With priorities 0, 2, 3 in the list, a new 1 stops at the 2 and gives 0, 1, 2, 3. A record of
  // equal priority goes after the existing ones, so ties keep the order in which they were added.
  while (it != list.end() && BackendPriority(it->kind) <= level)
    ++it;
  // Inserting into a std::list moves no other element, so the returned reference and pointers to
  // earlier records stay valid. AddProducerBackend and the Find methods depend on that.
  return *list.insert(it, std::move(record));
}

// Stands in for a real hub: it says it is connected, ignores writers and answers commits without
// sending the chunks anywhere. It never asks the producer to set up an instance.
class FallbackProducerLink : public ProducerLink {
 public:
  FallbackProducerLink(ProducerConnection* producer, TraceTaskRunner* runner)
      : producer_(producer), runner_(runner), alive_(std::make_shared<bool>(true)) {
    // Connected() is posted rather than called because this constructor runs inside
    // ConnectProducer, before AttachProducerLink has stored the link. Called directly, it would
    // find no link to announce types on. The weak pointer turns the task into a no-op if the link
    // is destroyed first.
    runner_->PostTask([weak = std::weak_ptr<bool>(alive_), this] {
      if (weak.lock() && connected_)
        producer_->Connected();
    });
  }
  ~FallbackProducerLink() override { *alive_ = false; }
  void RegisterWriter(uint16_t, uint32_t) override {}
  void UnregisterWriter(uint16_t) override {}
  // The callback runs before this call returns, so a caller must not hold anything the callback
  // needs to acquire. After RequestDisconnect the callback is dropped without being run.
  void CommitChunks(const CommitRequest&, Callable callback) override {
    if (connected_ && callback)
      callback();
  }
  void PostCallback(Callable callback) override {
    if (connected_ && callback)
      callback();
  }
  void RequestDisconnect() override { connected_ = false; }

 private:
  ProducerConnection* producer_;
  TraceTaskRunner* runner_;
  bool connected_ = true;
  std::shared_ptr<bool> alive_;
};

// The consumer side of the fallback. It reports a disconnection soon after it is created and
// answers a flush with false at once, so a consumer gets a reply instead of waiting.
class FallbackConsumerLink : public ConsumerEndpoint {
 public:
  FallbackConsumerLink(ConsumerCallbacks* consumer, TraceTaskRunner* runner) : alive_(std::make_shared<bool>(true)) {
    // The task keeps a plain pointer to the consumer, guarded only by the life of this link. The
    // consumer therefore has to outlive the link.
    runner->PostTask([weak = std::weak_ptr<bool>(alive_), consumer] {
      if (weak.lock())
        consumer->Disconnected();
    });
  }
  ~FallbackConsumerLink() override { *alive_ = false; }
  void Flush(uint32_t, std::function<void(bool)> callback, uint64_t) override { callback(false); }

 private:
  std::shared_ptr<bool> alive_;
};

class FallbackBackend : public TracingBackend {
 public:
  std::unique_ptr<ProducerLink> ConnectProducer(const ProducerConnectArgs& args) override {
    return std::make_unique<FallbackProducerLink>(args.producer, args.task_runner);
  }
  std::unique_ptr<ConsumerEndpoint> ConnectConsumer(ConsumerCallbacks* consumer, TraceTaskRunner* runner) override {
    return std::make_unique<FallbackConsumerLink>(consumer, runner);
  }
};

// Written with release and read with acquire, so a thread that sees the pointer also sees the
// constructed object behind it. The backends may still be missing then, as they are added by a
// queued task.
std::atomic<TracingMuxer*> g_muxer{nullptr};

// The buffer manager binds reservations on its own runner: the link's, reached through the link.
void BindReservationOnLink(ProducerConnection* producer, uint16_t reservation, uint16_t target_buffer) {
  // The local shared pointer keeps the link alive during this call even if another one is attached
  // meanwhile. Without a link, or with one that has no same-process manager, nothing is bound.
  std::shared_ptr<ProducerLink> link = producer->link();
  TraceSharedBufferManager* manager = link ? link->GetSameProcessManager() : nullptr;
  if (manager)
    link->PostCallback([manager, reservation, target_buffer] { manager->BindReservation(reservation, target_buffer); });
}

}  // namespace

TracingBackend* GetFallbackBackend() {
  static FallbackBackend* backend = new FallbackBackend();
  return backend;
}

// ---- the guarded runner ----

GuardedTaskRunner::GuardedTaskRunner(TracingMuxer* muxer, std::unique_ptr<TraceTaskRunner> inner)
    : muxer_(muxer), inner_(std::move(inner)) {}

// Marks the thread as reentrant while the inner runner is at work. A nested call finds the mark
// set and forwards without touching it; if it cleared the mark on its way out, the rest of the
// outer call would run unmarked.
template <typename F>
void GuardedTaskRunner::Guarded(F forward) {
  ThreadTracingState* state = muxer_->platform()->GetOrCreateThreadState();
  if (state->reentrant) {
    forward();
    return;
  }
  state->reentrant = true;
  forward();
  state->reentrant = false;
}

void GuardedTaskRunner::PostTask(Callable task) {
  // Capturing by reference is enough because Guarded runs the lambda before it returns. The task
  // itself is moved into the inner runner.
  Guarded([&] { inner_->PostTask(std::move(task)); });
}
void GuardedTaskRunner::PostDelayedTask(Callable task, uint32_t delay_ms) {
  Guarded([&] { inner_->PostDelayedTask(std::move(task), delay_ms); });
}
void GuardedTaskRunner::AddHandleWatch(PlatformHandle handle, Callable task) {
  Guarded([&] { inner_->AddHandleWatch(handle, std::move(task)); });
}

// ---- the muxer ----

TracingMuxer::TracingMuxer(const TracingStartOptions& options)
    : platform_(options.platform ? options.platform : TracingPlatform::GetDefault()) {
  // The guarded runner asks the muxer for its platform on each post, so platform_ has to be set
  // before the first task below. The initialiser list does that.
  task_runner_ = std::make_unique<GuardedTaskRunner>(this, platform_->CreateTaskRunner("TracingMuxer"));
  // The options are copied into the task because the caller's object may be gone when it runs. The
  // constructor returns before any backend exists. A type registered straight afterwards relies on
  // tasks running in posting order, since its task reads multiple_instances_allowed_, which
  // InitializeMuxer sets.
  task_runner_->PostTask([this, options] {
    InitializeMuxer(options);
    AddBackends(options);
  });
}

TracingMuxer::~TracingMuxer() {
  // Tasks still queued, or running, refer to what follows: the runner's thread is joined first
  // (its queue dropped), then the rest goes in its order.
  std::unique_ptr<GuardedTaskRunner> runner = std::move(task_runner_);
  runner.reset();
  callables_.clear();
  second_producer_backends_.clear();
  interceptors_.clear();
  consumer_backends_.clear();
  producer_backends_.clear();
  registered_types_.clear();
  TracingMuxer* self = this;
  // Clears the global only if it still points to this object, so destroying one muxer can't
  // unpublish another.
  g_muxer.compare_exchange_strong(self, nullptr);
}

TracingMuxer* TracingMuxer::Get() { return g_muxer.load(std::memory_order_acquire); }

// A later call doesn't build a second muxer. It posts AddBackends, which adds the requested kinds
// that aren't there yet; the admission policy and the multiple-instance setting stay as the first
// call made them.
void InitializeTracingMuxer(const TracingStartOptions& options) {
  if (TracingMuxer* muxer = TracingMuxer::Get()) {
    muxer->task_runner()->PostTask([muxer, options] { muxer->AddBackends(options); });
    return;
  }
  g_muxer.store(new TracingMuxer(options), std::memory_order_release);
}

// Returns false while no muxer exists. Nothing is remembered for later in that case, and the state
// is left unregistered, so the caller can try again after initialisation.
bool RegisterDataSourceType(const SourceDescriptor& descriptor, DataSourceFactory factory, SourceTypeParams params,
                            SourceTypeState* state) {
  TracingMuxer* muxer = TracingMuxer::Get();
  return muxer && muxer->RegisterDataSourceType(descriptor, std::move(factory), params, state);
}

// Adds the fallback before any requested backend, which gives its producer record id 0. The two
// checks enforce that this runs once and ahead of AddBackends.
void TracingMuxer::InitializeMuxer(const TracingStartOptions& options) {
  policy_ = options.admission_policy;
  multiple_instances_allowed_ = options.multiple_instances_allowed;
  TRACING_CHECK(producer_backends_.empty()) << "the muxer was initialised twice";
  AddProducerBackend(GetFallbackBackend(), kBackendUnspecified, options);
  TRACING_CHECK(consumer_backends_.empty()) << "the muxer was initialised twice";
  AddConsumerBackend(GetFallbackBackend(), kBackendUnspecified);
}

// Adds the backends asked for by the bit mask, skipping a kind that already has a record. Producer
// and consumer sides are looked up separately, so a later call can add just the side that is
// absent. A requested kind without its factory or backend object fails a check.
void TracingMuxer::AddBackends(const TracingStartOptions& options) {
  if (options.backends & kBackendSystem) {
    TRACING_CHECK(options.system_producer_backend_factory) << "no system producer backend factory";
    if (!FindProducerBackendByKind(kBackendSystem))
      AddProducerBackend(options.system_producer_backend_factory(), kBackendSystem, options);
    if (options.enable_system_consumer) {
      TRACING_CHECK(options.system_consumer_backend_factory) << "no system consumer backend factory";
      if (!FindConsumerBackendByKind(kBackendSystem))
        AddConsumerBackend(options.system_consumer_backend_factory(), kBackendSystem);
    }
  }
  if (options.backends & kBackendInProcess) {
    TracingBackend* backend = nullptr;
    // Tells whether the factory has run, which a null backend could not show: a factory that
    // returned null must not be called a second time for the consumer side. When both sides are
    // new, they share the one object.
    bool called = false;
    if (!FindProducerBackendByKind(kBackendInProcess)) {
      TRACING_CHECK(options.in_process_backend_factory) << "no in-process backend factory";
      backend = options.in_process_backend_factory();
      called = true;
      AddProducerBackend(backend, kBackendInProcess, options);
    }
    if (!FindConsumerBackendByKind(kBackendInProcess)) {
      if (!called) {
        TRACING_CHECK(options.in_process_backend_factory) << "no in-process backend factory";
        backend = options.in_process_backend_factory();
      }
      AddConsumerBackend(backend, kBackendInProcess);
    }
  }
  if (options.backends & kBackendCustom) {
    TRACING_CHECK(options.custom_backend) << "no custom backend";
    if (!FindProducerBackendByKind(kBackendCustom))
      AddProducerBackend(options.custom_backend, kBackendCustom, options);
    if (!FindConsumerBackendByKind(kBackendCustom))
      AddConsumerBackend(options.custom_backend, kBackendCustom);
  }
  // Values up to 7 pass. For example, 9 has bit 3 set and is fatal, but only after the kinds in
  // its low bits have been added above.
  if (options.backends >= 8 || (options.backends & ~7u))
    TRACING_FATAL() << "unsupported backend kind in " << options.backends;
}

// A null backend is skipped without a record, so a later call finds the kind still missing and
// tries again.
void TracingMuxer::AddProducerBackend(ProducerBackend* backend, uint32_t kind, const TracingStartOptions& options) {
  if (!backend)
    return;
  ProducerBackendRecord record;
  record.backend = backend;
  // The id is the number of records so far, not the place in the list. After the fallback (0),
  // system (1) and in-process (2), the list reads 1, 2, 0. FinishInstanceStop checks ids against
  // the list size, which holds as long as records aren't removed one by one.
  record.id = producer_backends_.size();
  record.kind = kind;
  // The record is placed in the list before its producer and arguments are filled in. The
  // producer's address is handed to the backend, so everything is built in the record that stays.
  ProducerBackendRecord& added = InsertByPriority(producer_backends_, std::move(record));
  added.producer = std::make_unique<ProducerConnection>(this, added.id, options.batch_commits_duration_ms,
                                                        options.direct_patching_enabled);
  added.connect_args.producer_name = platform_->GetCurrentProcessName();
  added.connect_args.producer = added.producer.get();
  added.connect_args.task_runner = task_runner_.get();
  // The hints are in KiB and the arguments in bytes: a hint of 256 becomes 262144.
  added.connect_args.shared_memory_size = options.shared_memory_size_hint_kb * 1024;
  added.connect_args.shared_memory_page_size = options.shared_memory_page_size_hint_kb * 1024;
  added.producer->AttachProducerLink(backend->ConnectProducer(added.connect_args));
}

void TracingMuxer::AddConsumerBackend(ConsumerBackend* backend, uint32_t kind) {
  if (!backend)
    return;
  ConsumerBackendRecord record;
  record.backend = backend;
  record.kind = kind;
  InsertByPriority(consumer_backends_, std::move(record));
}

ProducerBackendRecord* TracingMuxer::FindProducerBackendByKind(uint32_t kind) {
  for (ProducerBackendRecord& record : producer_backends_)
    if (record.kind == kind)
      return &record;
  return nullptr;
}

// Searches by stored id because list order follows priority. The result is null for an unknown id,
// and callers have to test for it.
ProducerBackendRecord* TracingMuxer::FindProducerBackendById(uint64_t id) {
  for (ProducerBackendRecord& record : producer_backends_)
    if (record.id == id)
      return &record;
  return nullptr;
}

ConsumerBackendRecord* TracingMuxer::FindConsumerBackendByKind(uint32_t kind) {
  for (ConsumerBackendRecord& record : consumer_backends_)
    if (record.kind == kind)
      return &record;
  return nullptr;
}

// Must not be called from the muxer's own thread: the task could not start until this wait ended,
// and the wait ends only after the task. Waiting also keeps the locals that the lambda refers to
// alive while the task runs.
void TracingMuxer::RunOnMuxerThreadAndWait(std::function<void()> task) {
  std::promise<void> done;
  task_runner_->PostTask([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

// ---- data-source types and interceptors ----

uint64_t ComputeSourceTypeId(const void* state, uint64_t now_ns) {
  // Folds in the eight address bytes, lowest first, by xor and then multiply, as FNV-1a does.
  // Unsigned overflow simply wraps.
  uint64_t h = 0xcbf29ce484222325ull;
  const uint64_t address = reinterpret_cast<uintptr_t>(state);
  for (int i = 0; i < 8; ++i)
    h = (h ^ ((address >> (8 * i)) & 0xff)) * 0x100000001b3ull;
  // The time is mixed in too, so the same address gives a different input when registered at
  // another moment, such as in another run.
  for (int i = 0; i < 8; ++i)
    h = (h ^ ((now_ns >> (8 * i)) & 0xff)) * 0x100000001b3ull;
  // Zero is never returned: a hash that lands on it becomes 1.
  return h == 0 ? 1 : h;
}

// Claims an index and prepares the slots on the calling thread, then leaves the record and its
// announcement to the muxer thread. A true result therefore means the type was accepted, not that
// a hub knows it yet. Registering the same state again returns true and changes nothing.
bool TracingMuxer::RegisterDataSourceType(const SourceDescriptor& descriptor, DataSourceFactory factory,
                                          SourceTypeParams params, SourceTypeState* state) {
  if (state->index != kUnregisteredTypeIndex)
    return true;
  const uint32_t index = next_type_index_.fetch_add(1);
  // Accepted indexes run from 0 to the limit minus one. A refused call doesn't give its number
  // back, so once the limit is reached all later registrations fail as well.
  if (index > kMaxDataSourceTypes - 1)
    return false;
  for (InstanceSlotState& slot : state->instances)
    slot.Reset();
  state->index = index;
  state->id = ComputeSourceTypeId(state, GetMonotonicTimeNs());
  task_runner_->PostTask([this, descriptor, factory = std::move(factory), params, state] {
    // Several instances need consent from both sides: the process-wide option and the type's own
    // parameter. The result is stored with the type, so SetUpDataSourceInstance tests a single
    // flag.
    registered_types_.push_back({descriptor, factory, multiple_instances_allowed_ && params.supports_multiple_instances,
                                 params.callbacks_under_lock, state});
    AnnounceDataSourceType(registered_types_.back(), false);
  });
  return true;
}

void TracingMuxer::AnnounceDataSourceType(const SourceTypeRecord& record, bool changed) {
  for (ProducerBackendRecord& backend : producer_backends_) {
    // Skipping an unconnected backend loses nothing, because Connected() announces the registered
    // types once the connection is up.
    if (!backend.producer || !backend.producer->connected())
      continue;
    if (std::shared_ptr<ProducerLink> link = backend.producer->link())
      link->RegisterSource(record.descriptor);
  }
}

void TracingMuxer::RegisterInterceptor(const InterceptorSpec& spec, InterceptorFactory factory,
                                       void* (*thread_state_factory)(), InterceptorPacketCallback packet_callback) {
  task_runner_->PostTask([this, spec, factory = std::move(factory), thread_state_factory, packet_callback] {
    // The first registration of a name wins and a repeat is ignored silently. The position in this
    // list matters: SetUpDataSourceInstance derives an interceptor's id from it, so entries must
    // not be removed or reordered while instances use them.
    for (const InterceptorRecord& record : interceptors_)
      if (record.descriptor.name == spec.name)
        return;
    bool accepted = false;
    // The name has to equal one of the accepted names exactly; any other is logged and dropped,
    // and a configuration that asks for it later finds no interceptor.
    for (const char* name : kAcceptedInterceptorNames)
      accepted = accepted || spec.name == name;
    if (!accepted) {
      LOG(ERROR) << "interceptor \"" << spec.name << "\" is not one this process accepts";
      return;
    }
    interceptors_.push_back({spec, factory, thread_state_factory, packet_callback});
  });
}

// ---- the producer connection ----

ProducerConnection::ProducerConnection(TracingMuxer* muxer, uint64_t backend_id, uint32_t batch_commits_duration_ms,
                                       bool direct_patching_enabled)
    : muxer_(muxer),
      backend_id_(backend_id),
      batch_commits_duration_ms_(batch_commits_duration_ms),
      direct_patching_enabled_(direct_patching_enabled) {}

// The link is emptied with an atomic store, as in AttachProducerLink, because other holders take
// shared copies of it. Such a copy keeps the link alive until its holder lets go.
ProducerConnection::~ProducerConnection() { std::atomic_store(&link_, std::shared_ptr<ProducerLink>()); }

void ProducerConnection::AttachProducerLink(std::unique_ptr<ProducerLink> link) {
  // Each attached link gets a new number. Stops and flushes carry the number they began under, and
  // their later steps compare it, so an answer meant for an old connection isn't sent on the new
  // one.
  connection_counter_.fetch_add(1);
  producer_provided_shared_memory = link && link->GetRegion() != nullptr;
  // Reservation numbers belong to one connection and are handed out with a pre-increment, so the
  // first on a new link is 1. Zero stays free to mean that a slot has no reservation.
  startup_reservation_counter = 0;
  std::shared_ptr<ProducerLink> shared(link.release());
  std::atomic_store(&link_, std::move(shared));
}

TraceSharedBufferManager* ProducerConnection::buffer_manager() const {
  std::shared_ptr<ProducerLink> current = link();
  return current ? current->GetSameProcessManager() : nullptr;
}

void ProducerConnection::Connected() {
  std::shared_ptr<ProducerLink> current = link();
  // Applies when the link had a shared memory region at attach time but the hub did not take it
  // over. The connection is given up: connected_ isn't set, so no types are announced and no
  // triggers are sent.
  if (producer_provided_shared_memory && current && !current->IsMemoryFromProducer()) {
    LOG(ERROR) << "the tracing hub refused the shared memory this producer provided";
    producer_provided_shared_memory_failed = true;
    current->RequestDisconnect();
    return;
  }
  // Has to be set before the loop below, since AnnounceDataSourceType passes over producers that
  // aren't connected.
  connected_ = true;
  // A new connection: its hub says again what it set up.
  set_ups_done_.clear();
  for (const SourceTypeRecord& record : muxer_->registered_types())
    muxer_->AnnounceDataSourceType(record, false);
  SendOnConnectTriggers();
}

void ProducerConnection::Disconnected() { connected_ = false; }

// Empties the queue of triggers that arrived while there was no connection and reports the ones
// still valid in a single call. Expired ones are dropped, so no trigger is sent twice.
void ProducerConnection::SendOnConnectTriggers() {
  const int64_t now_ms = static_cast<int64_t>(GetMonotonicTimeNs() / 1000000);
  std::vector<std::string> kept;
  while (!on_connect_triggers_.empty()) {
    PendingTrigger trigger = std::move(on_connect_triggers_.front());
    on_connect_triggers_.pop_front();
    // The expiry is an absolute time in milliseconds on the monotonic clock, not a duration. With
    // an expiry of 5000 a trigger is kept at 4999 and dropped at 5000.
    if (trigger.expiry_ms > now_ms)
      kept.push_back(std::move(trigger.name));
  }
  if (kept.empty())
    return;
  if (std::shared_ptr<ProducerLink> current = link())
    current->ReportTriggers(kept);
}

void ProducerConnection::SetUpInstance(uint64_t instance_id, const SourceConfig& config) {
  muxer_->RouteSetUpRequest(backend_id_, connection_counter(), instance_id, config);
}
void ProducerConnection::StartInstance(uint64_t instance_id, const SourceConfig&) {
  muxer_->StartDataSourceInstance(backend_id_, instance_id);
}
void ProducerConnection::StopInstance(uint64_t instance_id) { muxer_->StopInstanceRequest(backend_id_, instance_id); }
void ProducerConnection::FlushInstances(uint64_t flush_id, const uint64_t* ids, size_t count, uint64_t flags) {
  // The ids are copied into a vector, and the connection number is taken now, so that the flush
  // can tell later whether it still answers the same link.
  muxer_->FlushRequest(backend_id_, connection_counter(), flush_id, std::vector<uint64_t>(ids, ids + count), flags);
}
void ProducerConnection::SetUpsDone(const std::string& source_name) {
  set_ups_done_.insert(source_name);
  muxer_->AbortStartupSessionsNoneWillAdopt(backend_id_);
}
void ProducerConnection::ResetIncrementalState(const uint64_t*, size_t) {
  // Every sequence of ours starts its interning again on its own when its writer is replaced; an
  // incremental clear asks nothing more of them.
}

// Producers already connected report the names at once and the expiry plays no part. For the
// others each name is queued with its expiry until SendOnConnectTriggers runs.
void TracingMuxer::ActivateTriggers(const std::vector<std::string>& names, int64_t expiry_ms) {
  task_runner_->PostTask([this, names, expiry_ms] {
    for (ProducerBackendRecord& backend : producer_backends_) {
      ProducerConnection* producer = backend.producer.get();
      if (!producer)
        continue;
      if (producer->connected()) {
        if (std::shared_ptr<ProducerLink> link = producer->link())
          link->ReportTriggers(names);
      } else {
        for (const std::string& name : names)
          producer->on_connect_triggers().push_back({name, expiry_ms});
      }
    }
  });
}

// ---- instance lifecycle ----

void TracingMuxer::RouteSetUpRequest(uint64_t backend_id, uint32_t connection_id, uint64_t instance_id,
                                     const SourceConfig& config) {
  // An instance already writing for a startup session may be adopted.
  for (const SourceTypeRecord& type : registered_types_) {
    SourceTypeState* state = type.static_state;
    for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i) {
      if (!state->IsValid(i))
        continue;
      InstanceSlotState& slot = state->instances[i];
      // The candidate must hold a reservation and still have instance id 0, meaning that it writes
      // for a startup session and no hub instance has claimed it. Backend and connection must
      // match, and the source itself decides whether the two configurations fit.
      if (slot.startup_buffer_reservation.load(std::memory_order_relaxed) == 0 ||
          slot.instance_id.load(std::memory_order_relaxed) != 0 ||
          slot.backend_id.load(std::memory_order_relaxed) != backend_id ||
          slot.backend_connection_id.load(std::memory_order_relaxed) != connection_id || !slot.config ||
          !slot.data_source || !slot.data_source->CanAdoptStartupSession(*slot.config, config))
        continue;
      std::lock_guard<std::recursive_mutex> lock(*slot.lock);
      // Adoption changes only the identity, the buffer and the configuration: the source keeps
      // running and OnSetup isn't called again. The reservation stays until
      // StartDataSourceInstance binds it to this target buffer.
      slot.instance_id.store(instance_id, std::memory_order_relaxed);
      slot.target_buffer.store(static_cast<uint16_t>(config.target_buffer), std::memory_order_relaxed);
      slot.config = std::make_unique<SourceConfig>(config);
      return;
    }
  }
  for (const SourceTypeRecord& type : registered_types_) {
    if (type.descriptor.name != config.name)
      continue;
    SourceTypeState* state = type.static_state;
    bool same = false;
    // Looks for a live instance of this type with an equal configuration on the same connection.
    // If there is one, the type is passed over and the search moves on to another type of the same
    // name, so repeated requests spread over the types instead of doubling one.
    for (uint32_t i = 0; i < kMaxDataSourceInstances && !same; ++i) {
      const InstanceSlotState& slot = state->instances[i];
      same = state->IsValid(i) && slot.backend_id.load(std::memory_order_relaxed) == backend_id &&
             slot.backend_connection_id.load(std::memory_order_relaxed) == connection_id && slot.config &&
             *slot.config == config;
    }
    if (same)
      continue;
    // The final 0 means no startup session, so no reservation is made. The return below keeps one
    // request from creating more than one instance.
    SetUpDataSourceInstance(type, backend_id, connection_id, instance_id, config, 0);
    return;
  }
}

InstanceRef TracingMuxer::SetUpDataSourceInstance(const SourceTypeRecord& type, uint64_t backend_id,
                                                  uint32_t connection_id, uint64_t instance_id,
                                                  const SourceConfig& config, uint64_t startup_session_id) {
  // Picks a free slot, fills it under its lock, publishes it in the bit mask and then calls
  // OnSetup. An empty reference comes back when the type is full, allows one instance only, or has
  // no reservation left. Refusals come before the bit is set, so the slot stays free.
  SourceTypeState* state = type.static_state;
  const uint32_t valid = state->valid_instances.load(std::memory_order_acquire);
  if (!type.multiple_instances && valid != 0) {
    LOG(ERROR) << "data source " << type.descriptor.name << " allows one instance; instance " << instance_id
               << " is refused";
    return {};
  }
  uint32_t index = 0;
  // Finds the lowest clear bit. With valid at binary 1011, slots 0, 1 and 3 are taken and index
  // stops at 2.
  while (index < kMaxDataSourceInstances && ((valid >> index) & 1))
    ++index;
  if (index == kMaxDataSourceInstances) {
    LOG(ERROR) << "data source " << type.descriptor.name << " has 8 live instances; instance " << instance_id
               << " is refused";
    return {};
  }
  InstanceSlotState& slot = state->instances[index];
  std::unique_lock<std::recursive_mutex> lock(*slot.lock);
  slot.muxer_id.store(muxer_id_, std::memory_order_relaxed);
  ProducerBackendRecord* backend = FindProducerBackendById(backend_id);
  uint16_t reservation = 0;
  if (startup_session_id != 0) {
    ProducerConnection* producer = backend ? backend->producer.get() : nullptr;
    // The counter is 16 bits wide and 0 means no reservation, so numbers run from 1 to 65535.
    // Going past 0xFFFF would wrap to 0 and make a startup instance look like an ordinary one.
    if (!producer || producer->startup_reservation_counter == 0xFFFF) {
      LOG(ERROR) << "no startup buffer reservation is left for instance " << instance_id;
      return {};
    }
    reservation = ++producer->startup_reservation_counter;
  }
  slot.startup_buffer_reservation.store(reservation, std::memory_order_relaxed);
  slot.backend_id.store(backend_id, std::memory_order_relaxed);
  slot.backend_connection_id.store(connection_id, std::memory_order_relaxed);
  slot.instance_id.store(instance_id, std::memory_order_relaxed);
  slot.target_buffer.store(static_cast<uint16_t>(config.target_buffer), std::memory_order_relaxed);
  slot.config = std::make_unique<SourceConfig>(config);
  slot.startup_session_id = startup_session_id;
  TRACING_CHECK(type.factory) << "data source " << type.descriptor.name << " has no factory";
  // A new source object is made for each instance, so no state carries over from the one that used
  // the slot before.
  slot.data_source = type.factory();
  slot.interceptor.reset();
  slot.interceptor_id = 0;
  if (!config.interceptor_name.empty()) {
    bool found = false;
    for (size_t p = 0; p < interceptors_.size() && !found; ++p) {
      if (interceptors_[p].descriptor.name != config.interceptor_name)
        continue;
      found = true;
      // The id is the list position plus one, which leaves 0 for no interceptor: the entry at
      // position 0 gets id 1.
      slot.interceptor_id = static_cast<uint32_t>(p + 1);
      if (interceptors_[p].factory)
        slot.interceptor = interceptors_[p].factory();
      if (slot.interceptor)
        slot.interceptor->OnSetup(config);
    }
    // An unknown interceptor is only logged. The instance is still set up, without an interceptor
    // object and with id 0.
    if (!found)
      LOG(ERROR) << "no interceptor \"" << config.interceptor_name << "\" is registered";
  }
  // Set after all fields are written. A reader that loads the mask with acquire and sees this bit
  // also sees the configuration, ids and source stored above.
  state->valid_instances.fetch_or(1u << index, std::memory_order_acq_rel);
  InstanceSetupArgs args{slot.config.get(), backend ? backend->kind : 0u, index};
  // The source pointer is read while the lock is held, because the lock may be released on the
  // next step. Types that ask for callbacks under the lock keep it through OnSetup; for the
  // others, OnSetup can take as long as it needs without blocking users of the slot.
  DataSourceBase* source = slot.data_source.get();
  if (!type.callbacks_under_lock)
    lock.unlock();
  source->OnSetup(args);
  return {state, &slot, index, type.callbacks_under_lock};
}

// Matches on backend and instance id together, since an instance id is looked up within the
// backend that issued it. The reference points into the type's static state and doesn't hold the
// slot, so a step that runs later has to check it again.
InstanceRef TracingMuxer::FindInstance(uint64_t backend_id, uint64_t instance_id) {
  for (const SourceTypeRecord& type : registered_types_) {
    SourceTypeState* state = type.static_state;
    for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i) {
      InstanceSlotState& slot = state->instances[i];
      if (state->IsValid(i) && slot.backend_id.load(std::memory_order_relaxed) == backend_id &&
          slot.instance_id.load(std::memory_order_relaxed) == instance_id)
        return {state, &slot, i, type.callbacks_under_lock};
    }
  }
  return {};
}

void TracingMuxer::StartInstanceImpl(const InstanceRef& ref) {
  std::unique_lock<std::recursive_mutex> lock(*ref.instance->lock);
  // Recording is switched on before OnStart, so events the source emits from that callback already
  // find the instance enabled.
  ref.instance->tracing_enabled.store(true, std::memory_order_release);
  DataSourceBase* source = ref.instance->data_source.get();
  if (!ref.callbacks_under_lock)
    lock.unlock();
  if (source)
    source->OnStart({ref.index});
}

// Takes one of two paths. An ordinary instance is enabled and gets OnStart. An adopted startup
// instance is already recording, so its reservation is bound to the real buffer and its session is
// brought up to date instead.
void TracingMuxer::StartDataSourceInstance(uint64_t backend_id, uint64_t instance_id) {
  InstanceRef ref = FindInstance(backend_id, instance_id);
  if (!ref) {
    LOG(ERROR) << "start of unknown data-source instance " << instance_id;
    return;
  }
  ProducerBackendRecord* backend = FindProducerBackendById(backend_id);
  // A type that said it tells of its starts tells once the instance records (an adopted one
  // already does).
  const auto report_started = [&] {
    for (const SourceTypeRecord& type : registered_types_) {
      if (type.static_state != ref.static_state || !type.descriptor.will_notify_on_start)
        continue;
      std::shared_ptr<ProducerLink> link = backend && backend->producer ? backend->producer->link() : nullptr;
      if (link)
        link->ReportInstanceStarted(instance_id);
    }
  };
  const uint16_t reservation = ref.instance->startup_buffer_reservation.load(std::memory_order_relaxed);
  if (reservation == 0) {
    StartInstanceImpl(ref);
    report_started();
    return;
  }
  if (!backend)
    return;
  auto session = std::find_if(backend->startup_sessions.begin(), backend->startup_sessions.end(),
                              [&](const StartupSessionRecord& s) { return s.session_id == ref.instance->startup_session_id; });
  // If the session is gone or being aborted, the reservation is left as it is: FinishInstanceStop
  // reads it and binds it to buffer 0.
  if (session == backend->startup_sessions.end() || session->aborting)
    return;
  if (backend->producer)
    BindReservationOnLink(backend->producer.get(), reservation,
                          ref.instance->target_buffer.load(std::memory_order_relaxed));
  // Cleared after the bind request, which took its own copy. Writers made under the reservation,
  // say 3, now differ from the slot's 0, so DropStaleThreadWriters replaces them.
  ref.instance->startup_buffer_reservation.store(0, std::memory_order_relaxed);
  report_started();
  // The session ends when its last instance is bound: with two instances, the first start leaves 1
  // and the second leaves 0. The callback is posted first, because erasing the session destroys
  // it.
  if (--session->unbound_instance_count == 0) {
    if (session->on_adopted)
      task_runner_->PostTask(session->on_adopted);
    backend->startup_sessions.erase(session);
  }
}

void TracingMuxer::StopInstanceRequest(uint64_t backend_id, uint64_t instance_id) {
  InstanceRef ref = FindInstance(backend_id, instance_id);
  if (!ref) {
    LOG(ERROR) << "stop of unknown data-source instance " << instance_id;
    return;
  }
  BeginInstanceStop(ref);
}

// Starts a stop that the source may finish later. The ids are captured now, since the slot could
// have changed by the time the closure runs. Recording stays enabled through OnStop, so the source
// can still write its last events.
void TracingMuxer::BeginInstanceStop(const InstanceRef& ref) {
  InstanceSlotState& slot = *ref.instance;
  const uint64_t backend_id = slot.backend_id.load(std::memory_order_relaxed);
  const uint32_t connection_id = slot.backend_connection_id.load(std::memory_order_relaxed);
  const uint64_t instance_id = slot.instance_id.load(std::memory_order_relaxed);
  InstanceStopArgs args;
  args.instance_index = ref.index;
  // The closure only posts, so a source may call it from another thread; FinishInstanceStop then
  // runs on the muxer's runner.
  args.stop_closure = [this, backend_id, connection_id, instance_id, ref] {
    task_runner_->PostTask(
        [this, backend_id, connection_id, instance_id, ref] { FinishInstanceStop(backend_id, connection_id, instance_id, ref); });
  };
  std::unique_lock<std::recursive_mutex> lock(*slot.lock);
  if (slot.interceptor)
    slot.interceptor->OnStop();
  DataSourceBase* source = slot.data_source.get();
  if (!ref.callbacks_under_lock)
    lock.unlock();
  if (source)
    source->OnStop(args);
  // Released before the closure is run below, so no slot lock is held while the task is posted.
  if (lock.owns_lock())
    lock.unlock();
  // If OnStop took the closure, this is empty and the source decides when the stop ends. Otherwise
  // the stop is finished from here.
  if (args.stop_closure)
    args.TakeStopClosure()();
}

void TracingMuxer::FinishInstanceStop(uint64_t backend_id, uint32_t connection_id, uint64_t instance_id,
                                      InstanceRef ref) {
  InstanceSlotState& slot = *ref.instance;
  // A delayed or repeated stop closure may arrive after the slot was freed or given to another
  // instance. The full identity is compared so that it can't tear down that one; a second call of
  // the same closure already finds the valid bit cleared.
  if (ref.index >= kMaxDataSourceInstances || !ref.static_state->IsValid(ref.index) ||
      slot.backend_id.load(std::memory_order_relaxed) != backend_id ||
      slot.backend_connection_id.load(std::memory_order_relaxed) != connection_id ||
      slot.instance_id.load(std::memory_order_relaxed) != instance_id) {
    LOG(ERROR) << "the stop of data-source instance " << instance_id << " no longer matches its slot";
    return;
  }
  // The bit goes first, so new lookups miss the instance before its objects are destroyed. The
  // lock below then waits for anyone still using the slot under it.
  ref.static_state->valid_instances.fetch_and(~(1u << ref.index), std::memory_order_acq_rel);
  uint16_t reservation;
  uint64_t startup_session_id;
  {
    std::lock_guard<std::recursive_mutex> lock(*slot.lock);
    slot.tracing_enabled.store(false, std::memory_order_release);
    slot.data_source.reset();
    slot.interceptor.reset();
    slot.config.reset();
    // The slot keeps its numeric ids after the stop, but these two are copied under the same lock
    // as the teardown, so the steps below work from one consistent picture.
    reservation = slot.startup_buffer_reservation.load(std::memory_order_relaxed);
    startup_session_id = slot.startup_session_id;
  }
  // Raised after the slot has been cleared. Threads store the generation of their last scan, so a
  // lower stored value shows that a thread has not yet checked its writers against this stop.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  TRACING_CHECK(backend_id < producer_backends_.size()) << "stop end for unknown backend " << backend_id;
  ProducerBackendRecord* backend = FindProducerBackendById(backend_id);
  if (!backend || !backend->producer)
    return;
  ProducerConnection* producer = backend->producer.get();
  if (reservation != 0) {
    BindReservationOnLink(producer, reservation, 0);  // buffer 0 drops the reservation's writers and chunks
    auto session = std::find_if(backend->startup_sessions.begin(), backend->startup_sessions.end(),
                                [&](const StartupSessionRecord& s) { return s.session_id == startup_session_id; });
    // The session goes away with the last of its stopping instances. With three, the count runs 2,
    // 1, 0, and only at 0 is the callback posted and the record erased.
    if (session != backend->startup_sessions.end() && --session->aborting_instance_count == 0) {
      if (session->on_aborted)
        task_runner_->PostTask(session->on_aborted);
      backend->startup_sessions.erase(session);
    }
  }
  // The hub hears of the stop only on the connection the instance was set up for. After a
  // reconnect the counter differs, for example 2 against 1, and nothing is reported.
  if (producer->connected() && producer->connection_counter() == connection_id) {
    std::shared_ptr<ProducerLink> link = producer->link();
    // Batched commits are pushed out before the stop is reported, so data still waiting in the
    // batch isn't left behind by the report.
    if (TraceSharedBufferManager* manager = link ? link->GetSameProcessManager() : nullptr)
      manager->FlushPendingCommits(Callable());
    // Id 0 marks a startup instance that no hub instance adopted, so there is nothing to report
    // for it.
    if (link && instance_id != 0)
      link->ReportInstanceStopped(instance_id);
  }
}

// Returns true when the instance needs no more waiting and false when its source took the closure
// to finish later. An unknown instance counts as done, so one that has already stopped can't hold
// up the request.
bool TracingMuxer::BeginInstanceFlush(uint64_t backend_id, uint64_t instance_id, uint64_t flush_id, uint64_t flags) {
  InstanceRef ref = FindInstance(backend_id, instance_id);
  if (!ref) {
    LOG(ERROR) << "flush of unknown data-source instance " << instance_id;
    return true;
  }
  const uint32_t connection_id = ref.instance->backend_connection_id.load(std::memory_order_relaxed);
  InstanceFlushArgs args;
  args.flags = flags;
  args.instance_index = ref.index;
  args.flush_closure = [this, backend_id, connection_id, instance_id, flush_id] {
    task_runner_->PostTask([this, backend_id, connection_id, flush_id] {
      // The flush is complete towards the hub once every instance of the request has finished:
      // the writers' chunks go with the commit that answers it.
      ProducerBackendRecord* backend = FindProducerBackendById(backend_id);
      if (!backend || !backend->producer || backend->producer->connection_counter() != connection_id)
        return;
      std::shared_ptr<ProducerLink> link = backend->producer->link();
      if (!link)
        return;
      CommitRequest request;
      request.flush_request_id = flush_id;
      link->CommitChunks(request, Callable());
    });
  };
  // The lock is created unlocked and taken only for types that want callbacks under it; on return
  // it is released only if it was taken.
  std::unique_lock<std::recursive_mutex> lock(*ref.instance->lock, std::defer_lock);
  if (ref.callbacks_under_lock)
    lock.lock();
  if (ref.instance->data_source)
    ref.instance->data_source->OnFlush(args);
  // A closure still in place means OnFlush did its work before returning. The closure is then
  // dropped unused and FlushRequest sends the answer.
  return static_cast<bool>(args.flush_closure);
}

void TracingMuxer::FlushRequest(uint64_t backend_id, uint32_t connection_id, uint64_t flush_id,
                                const std::vector<uint64_t>& ids, uint64_t flags) {
  bool all_done = true;
  // The call stands to the left of the && on purpose: with the operands swapped, one instance that
  // defers would stop the later ones from being asked to flush. An empty id list leaves all_done
  // true and is answered straight away.
  for (uint64_t id : ids)
    all_done = BeginInstanceFlush(backend_id, id, flush_id, flags) && all_done;
  if (!all_done)
    return;
  ProducerBackendRecord* backend = FindProducerBackendById(backend_id);
  // A source's callback ran in between, so the connection is checked again. An answer for an older
  // link is dropped, because its flush id means nothing to the new one.
  if (!backend || !backend->producer || backend->producer->connection_counter() != connection_id)
    return;
  if (std::shared_ptr<ProducerLink> link = backend->producer->link()) {
    CommitRequest request;
    request.flush_request_id = flush_id;
    // With a same-process manager, the answer is passed as the callback of the flush of pending
    // commits, so it follows the batched chunks instead of overtaking them. The lambda holds the
    // link by shared pointer, which keeps it alive until then.
    if (TraceSharedBufferManager* manager = link->GetSameProcessManager())
      manager->FlushPendingCommits([link, request] { link->CommitChunks(request, Callable()); });
    else
      link->CommitChunks(request, Callable());
  }
}

// ---- per-thread writers ----

void TracingMuxer::DropStaleThreadWriters() {
  // Read before the scan and stored after it. If an instance stops meanwhile, the thread keeps the
  // older number and so still counts as out of date; reading it at the end could hide that stop.
  const uint32_t generation = generation_.load(std::memory_order_acquire);
  ThreadTracingState* thread = platform_->GetOrCreateThreadState();
  for (ThreadTypeRecord& record : thread->records) {
    // Records are examined for the calling thread only, so its writers need no lock. A record
    // without a static state isn't in use by a type and is skipped.
    SourceTypeState* state = record.static_state;
    if (!state)
      continue;
    for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i) {
      ThreadWriterRecord& writer = record.writers[i];
      if (!writer.trace_writer)
        continue;
      const InstanceSlotState& slot = state->instances[i];
      // A valid bit alone isn't enough, because a slot may have been reused since the writer was
      // made. If it held instance 7 and now holds 9, the bit is set but the ids differ and the
      // writer goes. A changed target buffer or reservation has the same effect, which covers
      // instances adopted from a startup session.
      const bool current = state->IsValid(i) && writer.muxer_id == slot.muxer_id.load(std::memory_order_relaxed) &&
                           writer.backend_id == slot.backend_id.load(std::memory_order_relaxed) &&
                           writer.backend_connection_id == slot.backend_connection_id.load(std::memory_order_relaxed) &&
                           writer.startup_buffer_reservation ==
                               slot.startup_buffer_reservation.load(std::memory_order_relaxed) &&
                           writer.target_buffer == slot.target_buffer.load(std::memory_order_relaxed) &&
                           writer.instance_id == slot.instance_id.load(std::memory_order_relaxed);
      if (!current)
        ResetThreadWriterRecord(&writer);
    }
  }
  thread->generation = generation;
}

}  // namespace tracing
