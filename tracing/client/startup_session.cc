/*
 * Sets up startup tracing sessions on the muxer's thread and ends those that were not adopted. The
 * caller's thread checks the request, takes the session's id and posts the set-up; the handle it
 * gets back knows the session by id and backend kind alone. The set-up picks one backend, starts
 * the matching instances and files a record under that backend. Until adoption an instance is a
 * slot with a reservation, the session's id and instance id 0. The handle's aborts, the timeout
 * and the check that nothing will adopt a session all end in AbortStartupTracingSession.
 */
#include "tracing/client/startup_session.h"

#include <algorithm>
#include <future>
#include <utility>

#include "base/logging.h"
#include "tracing/base/fatal.h"

namespace tracing {
namespace {

// Kinds are bits, and kind & (kind - 1) clears the lowest one: 4 leaves 0 and passes, 6 leaves 4
// and is fatal. 0, no particular kind, passes as well.
void CheckStartupKind(uint32_t kind) {
  if ((kind & (kind - 1)) != 0)
    TRACING_FATAL() << "a startup tracing session asks for several backend kinds: " << kind;
  if (kind == kBackendInProcess)
    TRACING_FATAL() << "a startup tracing session cannot run on the in-process backend";
}

}  // namespace

std::unique_ptr<StartupTracingSessionHandle> TracingMuxer::CreateStartupTracingSession(const RecordingConfig& config,
                                                                                       StartupSessionOptions options) {
  // Checked here and not in the posted task, so that a bad request fails in the call that made it.
  CheckStartupKind(options.backend_kind);
  const uint64_t session_id = next_session_id_.fetch_add(1) + 1;
  // Copied before the options are moved into the task, since the handle below needs it too.
  const uint32_t kind = options.backend_kind;
  task_runner_->PostTask([this, config, options = std::move(options), session_id]() mutable {
    StartupSetUpTask(config, options, session_id);
  });
  return std::make_unique<StartupTracingSessionHandle>(this, session_id, kind);
}

std::unique_ptr<StartupTracingSessionHandle> TracingMuxer::CreateStartupTracingSessionBlocking(
    const RecordingConfig& config, StartupSessionOptions options) {
  // The set-up runs on the muxer's thread, so waiting for it there would block the very task that
  // ends the wait.
  TRACING_CHECK(!task_runner_->RunsTasksOnCurrentThread())
      << "a blocking startup tracing session on the tracing muxer's own thread";
  // Shared because on_setup is a std::function, which has to be copyable, and a promise is not.
  auto set_up = std::make_shared<std::promise<void>>();
  std::future<void> done = set_up->get_future();
  // The caller's own callback runs first, on the muxer's thread, so its effects are in place when
  // the blocked call returns.
  options.on_setup = [caller = std::move(options.on_setup), set_up](uint32_t count) {
    if (caller)
      caller(count);
    set_up->set_value();
  };
  std::unique_ptr<StartupTracingSessionHandle> handle = CreateStartupTracingSession(config, std::move(options));
  done.wait();
  return handle;
}

// Runs on the muxer's thread. The options are taken by reference and their callbacks moved out one
// by one, on_setup last.
void TracingMuxer::StartupSetUpTask(const RecordingConfig& config, StartupSessionOptions& options,
                                    uint64_t session_id) {
  const uint32_t requested = options.backend_kind;
  ProducerBackendRecord* backend = nullptr;
  for (ProducerBackendRecord& record : producer_backends_) {
    // The first match wins, and a record of kind 0 matches any request. Its place in the list
    // therefore matters: a backend behind it is not reached.
    if (record.kind == 0 || record.kind == requested || requested == 0) {
      backend = &record;
      break;
    }
  }
  if (!backend)
    return;
  if (backend->kind == kBackendUnspecified) {
    LOG(ERROR) << "no producer backend of kind " << requested << " is set up for a startup tracing session";
    if (options.on_setup)
      options.on_setup(0);
    return;
  }
  ProducerConnection* producer = backend->producer.get();
  std::shared_ptr<ProducerLink> link = producer ? producer->link() : nullptr;
  // A region of the producer's own, or the hub's region shared inside this process: reservations
  // can be bound through either.
  const bool has_memory = link && (link->GetRegion() || link->GetSameProcessManager());
  // Without memory to bind reservations through, the producer is asked to bring its own. The
  // argument is set before the disconnect is requested, so that a connection made from these
  // arguments afterwards carries it. The instances below are set up without waiting for that. A
  // hub that refused such memory before ends the attempt with a count of 0.
  if (!has_memory) {
    if (producer && producer->producer_provided_shared_memory_failed) {
      LOG(ERROR) << "the tracing hub of backend " << backend->id
                 << " refused producer-provided shared memory: no startup tracing on it";
      if (options.on_setup)
        options.on_setup(0);
      return;
    }
    backend->connect_args.use_producer_provided_shared_memory = true;
    if (link)
      link->RequestDisconnect();
  }

  StartupSessionRecord session;
  session.session_id = session_id;
  session.on_aborted = std::move(options.on_aborted);
  session.on_adopted = std::move(options.on_adopted);
  // Stays 0 while there is no producer.
  const uint32_t connection_id = producer ? producer->connection_counter() : 0;
  for (const SourceSpec& entry : config.sources) {
    for (const SourceTypeRecord& type : registered_types_) {
      if (type.descriptor.name != entry.config.name)
        continue;
      // The hub may have set up its own instance of the same configuration first: that one records
      // already, and a startup instance beside it would never be adopted (its reservation holding
      // back every commit of the producer until its timeout).
      if (HasHubInstanceLike(type, backend->id, connection_id, entry.config))
        continue;
      // Nor when the hub has set up everything it will of the source: the recording the session was
      // made for has ended.
      if (producer && producer->connected() && producer->SetUpsDoneFor(type.descriptor.name))
        continue;
      InstanceRef ref = SetUpDataSourceInstance(type, backend->id, connection_id, 0, entry.config, session_id);
      if (!ref)
        continue;
      // Started at once, with no request from a hub: the instance writes into its reservation from
      // here on.
      StartInstanceImpl(ref);
      ++session.unbound_instance_count;
    }
  }
  // Read before the session is moved into the backend's list. It counts pairs of a configured
  // source and a registered type: two sources with one matching type each give 2.
  const int32_t count = session.unbound_instance_count;
  if (options.on_setup)
    task_runner_->PostTask([on_setup = std::move(options.on_setup), count] { on_setup(static_cast<uint32_t>(count)); });
  // With nothing started no record is kept, so neither on_aborted nor on_adopted will be called
  // for this session.
  if (count <= 0)
    return;
  backend->startup_sessions.push_back(std::move(session));
  // The timer is not cancelled on adoption or abort. If it fires after the record is gone, the
  // abort finds no such id and returns.
  if (options.timeout_ms != 0) {
    task_runner_->PostDelayedTask([this, session_id, kind = backend->kind] { AbortStartupTracingSession(session_id, kind); },
                                  options.timeout_ms);
  }
}

// Looks for an instance the hub set up (instance id not 0) on this backend and this connection
// whose source would accept `config` as its own startup session. The data source decides, under
// the slot's lock.
bool TracingMuxer::HasHubInstanceLike(const SourceTypeRecord& type, uint64_t backend_id, uint32_t connection_id,
                                      const SourceConfig& config) {
  SourceTypeState* state = type.static_state;
  for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i) {
    InstanceSlotState& slot = state->instances[i];
    if (!state->IsValid(i) || slot.instance_id.load(std::memory_order_relaxed) == 0 ||
        slot.backend_id.load(std::memory_order_relaxed) != backend_id ||
        slot.backend_connection_id.load(std::memory_order_relaxed) != connection_id || !slot.config ||
        !slot.data_source)
      continue;
    std::lock_guard<std::recursive_mutex> lock(*slot.lock);
    if (slot.data_source->CanAdoptStartupSession(config, *slot.config))
      return true;
  }
  return false;
}

// Stops the session's instances that no recording has taken. If a hub has given one of three its
// instance id, the other two are stopped and that one runs on. An unknown session, or one already
// aborting, is left alone, so repeated aborts do no harm.
void TracingMuxer::AbortStartupTracingSession(uint64_t session_id, uint32_t backend_kind) {
  ProducerBackendRecord* backend = FindProducerBackendByKind(backend_kind);
  if (!backend)
    return;
  auto session = std::find_if(backend->startup_sessions.begin(), backend->startup_sessions.end(),
                              [&](const StartupSessionRecord& s) { return s.session_id == session_id; });
  if (session == backend->startup_sessions.end() || session->aborting)
    return;
  session->aborting = true;
  // The stops' ends are posted: the record stays where it is until they run.
  std::vector<InstanceRef> stopping;
  for (const SourceTypeRecord& type : registered_types_) {
    SourceTypeState* state = type.static_state;
    for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i) {
      const InstanceSlotState& slot = state->instances[i];
      if (!state->IsValid(i) || slot.startup_buffer_reservation.load(std::memory_order_relaxed) == 0 ||
          slot.instance_id.load(std::memory_order_relaxed) != 0 || slot.startup_session_id != session_id)
        continue;
      // All instances are counted before the first stop begins, so the end of an early stop cannot
      // be taken for the end of the last one.
      ++session->aborting_instance_count;
      stopping.push_back({state, &state->instances[i], i, type.callbacks_under_lock});
    }
  }
  // No stop will report back here, so the callback is posted and the record erased at once. The
  // callback is moved out first because erasing destroys it.
  if (stopping.empty()) {
    if (session->on_aborted)
      task_runner_->PostTask(std::move(session->on_aborted));
    backend->startup_sessions.erase(session);
    return;
  }
  for (const InstanceRef& ref : stopping)
    BeginInstanceStop(ref);
}

// Ends the sessions that wait for an adoption that cannot come. With two waiting instances,
// set-ups done for the source of one but not of the other, the session stays.
void TracingMuxer::AbortStartupSessionsNoneWillAdopt(uint64_t backend_id) {
  ProducerBackendRecord* backend = FindProducerBackendById(backend_id);
  if (!backend || !backend->producer)
    return;
  // Gathered first: an abort may erase its record from the list this loop walks.
  std::vector<uint64_t> ending;
  for (const StartupSessionRecord& session : backend->startup_sessions) {
    if (session.aborting)
      continue;
    // Only a session none of whose instances a recording set up: an instance set up waits for its
    // start, which adopts it.
    bool waiting = false, none_will_adopt = true;
    for (const SourceTypeRecord& type : registered_types_) {
      SourceTypeState* state = type.static_state;
      for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i) {
        const InstanceSlotState& slot = state->instances[i];
        if (!state->IsValid(i) || slot.startup_buffer_reservation.load(std::memory_order_relaxed) == 0 ||
            slot.backend_id.load(std::memory_order_relaxed) != backend_id || slot.startup_session_id != session.session_id)
          continue;
        waiting = true;
        // One instance with a hub's id, or one whose source may still be set up, turns this false
        // for the whole session.
        none_will_adopt &= slot.instance_id.load(std::memory_order_relaxed) == 0 &&
                           backend->producer->SetUpsDoneFor(type.descriptor.name);
      }
    }
    // `waiting` keeps out a session with no matching slot, for which none_will_adopt is still true
    // from its start value.
    if (waiting && none_will_adopt)
      ending.push_back(session.session_id);
  }
  for (uint64_t session_id : ending)
    AbortStartupTracingSession(session_id, backend->kind);
}

void StartupTracingSessionHandle::Abort() {
  // The task copies the fields and does not hold `this`, so the handle may be destroyed before it
  // runs.
  muxer_->task_runner()->PostTask(
      [muxer = muxer_, id = session_id_, kind = backend_kind_] { muxer->AbortStartupTracingSession(id, kind); });
}

void StartupTracingSessionHandle::AbortBlocking() {
  // Capturing by reference is fine here, as the call does not return before the task has run. The
  // instances' stops may still be ending then.
  muxer_->RunOnMuxerThreadAndWait([&] { muxer_->AbortStartupTracingSession(session_id_, backend_kind_); });
}

std::unique_ptr<StartupTracingSessionHandle> CreateStartupTracingSession(const RecordingConfig& config,
                                                                         StartupSessionOptions options) {
  TracingMuxer* muxer = TracingMuxer::Get();
  TRACING_CHECK(muxer) << "a startup tracing session before the tracing muxer was initialised";
  return muxer->CreateStartupTracingSession(config, std::move(options));
}

std::unique_ptr<StartupTracingSessionHandle> CreateStartupTracingSessionBlocking(const RecordingConfig& config,
                                                                                 StartupSessionOptions options) {
  TracingMuxer* muxer = TracingMuxer::Get();
  TRACING_CHECK(muxer) << "a startup tracing session before the tracing muxer was initialised";
  // Moved over field by field: a field added to StartupSessionOptions has to be added here too, or
  // the blocking form loses it.
  StartupSessionOptions local;
  local.backend_kind = options.backend_kind;
  local.timeout_ms = options.timeout_ms;
  local.on_setup = std::move(options.on_setup);
  local.on_aborted = std::move(options.on_aborted);
  local.on_adopted = std::move(options.on_adopted);
  return muxer->CreateStartupTracingSessionBlocking(config, std::move(local));
}

}  // namespace tracing
