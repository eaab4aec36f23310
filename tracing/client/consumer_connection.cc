/*
 * Carries a tracing session from its caller's handle to a backend's consumer link and brings the
 * answers back. A handle keeps only the muxer and a session id; its tasks look the connection up
 * by that id, so a session that is already gone is an ordinary case. Requests that arrive before
 * the link is up wait in the connection as flags, callbacks and a config, and are replayed once it
 * connects. Answers from the link are posted to the muxer's runner, never called from inside it. A
 * session is set up, then started, then stopped.
 */
#include "tracing/client/consumer_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <future>

#include "base/logging.h"
#include "tracing/base/fatal.h"
#include "tracing/proto/heap_buffered.h"
#include "tracing/proto/wire_format.h"

namespace tracing {

// The default ignores the config but still closes `file`: a caller of SubmitConfig gives the
// descriptor away and must not use or close it afterwards.
void ConsumerEndpoint::SubmitConfig(const RecordingConfig&, int file) { CloseSessionFile(&file); }

void CloseSessionFile(int* file) {
  if (*file != -1)
    ::close(*file);
  *file = -1;
}

// For a packet of 300 bytes this writes the tag 0x0A and the length 0xAC 0x02, and returns 3. A
// 64-bit length takes up to 10 bytes, so `out` needs room for 11.
size_t WritePacketPreamble(size_t packet_size, uint8_t* out) {
  uint8_t* end = out;
  *end++ = static_cast<uint8_t>(proto::MakeTag(1, proto::WireType::kLengthDelimited));
  end = proto::WriteVarInt(packet_size, end);
  return static_cast<size_t>(end - out);
}

std::vector<uint8_t> SerializeSessionStats(const SessionStats& stats) {
  proto::HeapBufferedMessage message;
  for (const BufferStats& buffer : stats.buffers) {
    // One nested message per buffer, in buffer order. Its field numbers are separate from the
    // outer ones: 12 is the buffer's size in here and the flushes requested out there.
    proto::ProtoMessageWriter* entry = message->BeginNestedMessage(1);
    entry->AppendVarIntField(12, buffer.buffer_size.value);
    entry->AppendVarIntField(1, buffer.bytes_written.value);
    entry->AppendVarIntField(13, buffer.bytes_overwritten.value);
    entry->AppendVarIntField(14, buffer.bytes_read.value);
    entry->AppendVarIntField(2, buffer.chunks_written.value);
    entry->AppendVarIntField(3, buffer.chunks_overwritten.value);
    entry->AppendVarIntField(18, buffer.chunks_discarded.value);
    entry->AppendVarIntField(17, buffer.chunks_read.value);
  }
  message->AppendVarIntField(2, stats.producers_connected);
  message->AppendVarIntField(3, stats.producers_seen);
  message->AppendVarIntField(4, stats.data_sources_registered);
  message->AppendVarIntField(5, stats.data_sources_seen);
  message->AppendVarIntField(6, stats.sessions);
  message->AppendVarIntField(7, stats.total_buffers);
  message->AppendVarIntField(8, stats.chunks_discarded);
  message->AppendVarIntField(9, stats.patches_discarded);
  message->AppendVarIntField(12, stats.flushes_requested);
  message->AppendVarIntField(13, stats.flushes_succeeded);
  message->AppendVarIntField(14, stats.flushes_failed);
  return message.SerializeAsArray();
}

// ---- the connection ----

ConsumerConnection::ConsumerConnection(TracingMuxer* muxer, uint32_t backend_kind, uint64_t session_id)
    : muxer(muxer), backend_kind(backend_kind), session_id(session_id) {}

ConsumerConnection::~ConsumerConnection() {
  muxer = nullptr;
  link.reset();  // its Disconnected finds no muxer
  instance_states.clear();
  // Closes a descriptor that was set up but never handed to the link; after a hand-over the field
  // is -1.
  CloseSessionFile(&output_file);
}

// Replays what was asked before the link was up, and the order matters: a start needs the config,
// and a stop only defers itself again while `start_pending` is set. `link` is used at once, so a
// backend must not report this before its ConnectConsumer has returned and the result is stored.
void ConsumerConnection::Connected() {
  TracingMuxer* m = muxer;
  if (!m)
    return;
  connected = true;
  link->SetObservedEvents(kObserveInstanceStates | kObserveAllSourcesStarted);
  const uint64_t id = session_id;
  // Passing -1 keeps an output file that an earlier set-up left in the connection.
  if (config)
    m->SetUpTracingSession(id, config, -1);
  if (start_pending)
    m->StartTracingSession(id);
  // GetTraceStats stores the callback back into the field before it queries, this time with
  // `connected` set.
  if (stats_pending)
    m->GetTraceStats(id, std::move(stats_callback));
  if (service_state_callback)
    m->QueryServiceState(id, std::move(service_state_callback));
  if (stop_pending)
    m->StopTracingSession(id);
}

// Posts the error and both completions, so that nobody goes on waiting for a start or a stop. They
// go out before the removal because the callbacks live in this object; no member may be touched
// after RemoveConsumer. A refusal by the policy comes through here too, without any link.
void ConsumerConnection::Disconnected() {
  TracingMuxer* m = muxer;
  if (!m)
    return;
  NotifyError({kSessionErrorDisconnected, kConnectionClosedMessage});
  NotifyStartComplete();
  NotifyStopComplete();
  connected = false;
  m->RemoveConsumer(this);  // destroys this
}

// The flag makes a later StopTracingSession complete at once instead of asking the link. The start
// completes as well, for a session that ended before its sources had all started.
void ConsumerConnection::SessionStopped(const std::string& error) {
  stopped = true;
  if (!error.empty())
    NotifyError({kSessionErrorStopped, error});
  NotifyStartComplete();
  NotifyStopComplete();
}

void ConsumerConnection::PacketsReady(std::vector<OutgoingPacket> packets, bool more_to_come) {
  if (!read_callback || !muxer)
    return;
  // 16 extra bytes per packet are more than a preamble takes, so the inserts below do not
  // reallocate.
  size_t reserve = 0;
  for (const OutgoingPacket& packet : packets)
    reserve += packet.total_size + 16;
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  buffer->reserve(reserve);
  for (const OutgoingPacket& packet : packets) {
    uint8_t preamble[16];
    const size_t length = WritePacketPreamble(packet.total_size, preamble);
    buffer->insert(buffer->end(), preamble, preamble + length);
    for (const PacketSlice& slice : packet.slices)
      buffer->insert(buffer->end(), slice.start, slice.start + slice.size);
  }
  // The slices were copied above, so the task does not depend on the packets' memory. The callback
  // is copied, not moved, because further batches go to the same one; it is dropped after the last
  // batch.
  muxer->task_runner()->PostTask([callback = read_callback, buffer, more_to_come] {
    callback(buffer->empty() ? nullptr : buffer->data(), buffer->size(), more_to_come);
  });
  if (!more_to_come)
    read_callback = nullptr;
}

void ConsumerConnection::StatsReady(bool success, const SessionStats& stats) {
  if (!stats_callback || !muxer)
    return;
  // The statistics are serialised now, while the reference is valid, and not when the task runs.
  // Moving the callback out gives each request a single answer.
  muxer->task_runner()->PostTask(
      [callback = std::move(stats_callback), success, bytes = SerializeSessionStats(stats)]() mutable {
        callback(success, std::move(bytes));
      });
  stats_callback = nullptr;
}

// Completes the start once every instance seen so far is in state 2. With two instances of which
// one has reported 2 and the other 1, nothing is posted until the second reports 2 as well. An
// `all_sources_started` event without changes runs the same check, and passes when no instance was
// ever recorded.
void ConsumerConnection::EventsObserved(const ObservedEvents& events) {
  for (const ObservedEvents::InstanceStateChange& change : events.instance_state_changes)
    instance_states[{change.producer_name, change.source_name}] = change.state == 2;
  if (events.instance_state_changes.empty() && !events.all_sources_started)
    return;
  if (!start_callback && !second_start_callback)
    return;
  for (const auto& [key, started] : instance_states)
    if (!started)
      return;
  NotifyStartComplete();
}

void ConsumerConnection::NotifyError(const SessionError& error) {
  TRACING_CHECK(!error.message.empty()) << "a session error without a message";
  if (!error_callback || !muxer)
    return;
  muxer->task_runner()->PostTask([callback = std::move(error_callback), error] { callback(error); });
  // A moved-from std::function is in an unspecified state, so the field is cleared explicitly; a
  // callback thus gets one error per registration.
  error_callback = nullptr;
}

namespace {

// Empties the slot before posting, and also when there is no muxer. Completions may therefore be
// repeated, as when Disconnected follows SessionStopped, and each callback still runs once.
void PostAndClear(TracingMuxer* muxer, Callable& callback) {
  if (!callback)
    return;
  Callable taken = std::move(callback);
  callback = nullptr;
  if (muxer)
    muxer->task_runner()->PostTask(std::move(taken));
}

}  // namespace

void ConsumerConnection::NotifyStartComplete() {
  PostAndClear(muxer, start_callback);
  PostAndClear(muxer, second_start_callback);
}

void ConsumerConnection::NotifyStopComplete() {
  PostAndClear(muxer, stop_callback);
  PostAndClear(muxer, second_stop_callback);
}

// ---- the muxer's session operations ----

std::unique_ptr<TracingSessionHandle> TracingMuxer::CreateTracingSession(
    uint32_t requested_kind, std::function<ConsumerBackend*()> system_factory) {
  // Removing the lowest set bit leaves 0 for no kind or a single kind: 4 & 3 is 0, but 6 & 5 is 4,
  // which is fatal.
  if ((requested_kind & (requested_kind - 1)) != 0)
    TRACING_FATAL() << "a tracing session asks for several backend kinds: " << requested_kind;
  const uint64_t session_id = next_session_id_.fetch_add(1) + 1;
  // The handle is returned before the connection exists. Its calls go to the same runner, so they
  // find the connection as long as tasks run in the order they were posted.
  task_runner_->PostTask([this, requested_kind, session_id, system_factory = std::move(system_factory)] {
    CreateConsumerTask(requested_kind, session_id, system_factory);
  });
  return std::make_unique<TracingSessionHandle>(this, session_id, requested_kind);
}

void TracingMuxer::CreateConsumerTask(uint32_t requested_kind, uint64_t session_id,
                                      const std::function<ConsumerBackend*()>& system_factory) {
  // The system backend is made on the first session that asks for it; later sessions find the
  // record and do not call their factory.
  if (requested_kind == kBackendSystem && system_factory && !FindConsumerBackendByKind(kBackendSystem))
    AddConsumerBackend(system_factory(), kBackendSystem);
  ConsumerBackendRecord* chosen = nullptr;
  // The first match wins. A request of kind 0 takes the first record, and a record of kind 0
  // accepts any request, so it hides the records that come after it.
  for (ConsumerBackendRecord& record : consumer_backends_) {
    if (requested_kind == 0 || record.kind == 0 || record.kind == requested_kind) {
      chosen = &record;
      break;
    }
  }
  // Without a connection the handle stays usable: its later tasks find no session, and reads and
  // queries are answered with empty or failed results.
  if (!chosen)
    return;
  // The connection is registered before it is connected, because ConnectConsumer and the policy's
  // answer find it by its id.
  chosen->consumers.push_back(std::make_unique<ConsumerConnection>(this, chosen->kind, session_id));
  if (chosen->kind == kBackendUnspecified) {
    LOG(ERROR) << "no consumer backend of kind " << requested_kind << " is set up: the tracing session ends";
    ConnectConsumer(chosen->kind, session_id);
    return;
  }
  if (policy_) {
    const uint32_t kind = chosen->kind;
    // The decision may come later or on another thread, so it is posted, and it carries the kind
    // and the id instead of pointers to the record or the connection.
    policy_->ShouldAllowConsumerSession(kind, [this, kind, session_id](bool allowed) {
      task_runner_->PostTask([this, kind, session_id, allowed] { PolicyDecisionTask(kind, session_id, allowed); });
    });
    return;
  }
  ConnectConsumer(chosen->kind, session_id);
}

void TracingMuxer::ConnectConsumer(uint32_t backend_kind, uint64_t session_id) {
  ConsumerBackendRecord* record = FindConsumerBackendByKind(backend_kind);
  ConsumerConnection* connection = FindConsumer(session_id);
  // The session may have been destroyed while the policy was deciding; then there is nothing to
  // connect.
  if (!record || !connection)
    return;
  connection->link = record->backend->ConnectConsumer(connection, task_runner_.get());
}

void TracingMuxer::PolicyDecisionTask(uint32_t backend_kind, uint64_t session_id, bool allowed) {
  if (allowed) {
    ConnectConsumer(backend_kind, session_id);
    return;
  }
  LOG(ERROR) << "the consumer policy refused a tracing session on backend kind " << backend_kind;
  // No link exists yet, so the disconnection is reported by hand; it posts the error and the
  // completions and removes the connection.
  if (ConsumerConnection* connection = FindConsumer(session_id))
    connection->Disconnected();
}

void TracingMuxer::DestroyTracingSession(uint64_t session_id) {
  for (ConsumerBackendRecord& record : consumer_backends_) {
    for (std::unique_ptr<ConsumerConnection>& connection : record.consumers) {
      if (connection->session_id != session_id)
        continue;
      // The link's end reports Disconnected, which removes the connection; a link that does not
      // report it leaves the connection to be removed here.
      std::unique_ptr<ConsumerEndpoint> link = std::move(connection->link);
      // Kept only to compare addresses: resetting the link may already have destroyed the
      // connection, so it must not be dereferenced until FindConsumer has returned it again.
      ConsumerConnection* raw = connection.get();
      link.reset();
      if (FindConsumer(session_id) == raw)
        RemoveConsumer(raw);
      // The removal erased an element of the list being walked, so the inner loop must end here.
      break;
    }
  }
}

ConsumerConnection* TracingMuxer::FindConsumer(uint64_t session_id) {
  for (ConsumerBackendRecord& record : consumer_backends_)
    for (std::unique_ptr<ConsumerConnection>& connection : record.consumers)
      if (connection->session_id == session_id)
        return connection.get();
  return nullptr;
}

void TracingMuxer::RemoveConsumer(ConsumerConnection* connection) {
  for (ConsumerBackendRecord& record : consumer_backends_) {
    for (auto it = record.consumers.begin(); it != record.consumers.end(); ++it) {
      if (it->get() != connection)
        continue;
      // Taken out of the list before it is destroyed, so that a lookup made while the destructor
      // runs no longer finds it.
      std::unique_ptr<ConsumerConnection> owned = std::move(*it);
      record.consumers.erase(it);
      return;  // `owned` goes here
    }
  }
}

// Owns `file` from here on: it is closed when the session is gone, kept in the connection until
// the config is submitted, or passed on to the link. Only a deferred-start config is submitted
// here, and only once connected; otherwise StartTracingSession submits it.
void TracingMuxer::SetUpTracingSession(uint64_t session_id, std::shared_ptr<RecordingConfig> config, int file) {
  TRACING_CHECK(file == -1 || config->write_into_file) << "an output file for a session that writes none";
  ConsumerConnection* connection = FindConsumer(session_id);
  if (!connection) {
    CloseSessionFile(&file);
    return;
  }
  connection->config = config;
  if (file != -1) {
    // A second set-up with a file replaces the first one's, which would otherwise leak.
    CloseSessionFile(&connection->output_file);
    connection->output_file = file;
    file = -1;
  }
  if (connection->connected && config->deferred_start) {
    const int out = connection->output_file;
    // Cleared before the hand-over, so that the destructor does not close a descriptor the link
    // now owns.
    connection->output_file = -1;
    connection->link->SubmitConfig(*config, out);
  }
  CloseSessionFile(&file);
}

// Before the link is up only the wish is recorded, and Connected calls this again. After that, a
// deferred-start config has already been submitted by the set-up and needs just the start, while
// for the others submitting the config is the start.
void TracingMuxer::StartTracingSession(uint64_t session_id) {
  ConsumerConnection* connection = FindConsumer(session_id);
  if (!connection)
    return;
  if (!connection->config) {
    LOG(ERROR) << "tracing session " << session_id << " is started before it was set up";
    return;
  }
  if (!connection->connected) {
    connection->start_pending = true;
    return;
  }
  connection->start_pending = false;
  if (connection->config->deferred_start) {
    connection->link->StartSession();
    return;
  }
  const int out = connection->output_file;
  connection->output_file = -1;
  connection->link->SubmitConfig(*connection->config, out);
}

// A stop behind a pending start waits with it, so that the link sees them in order. When the hub
// has already stopped the session, the callbacks are posted directly; otherwise they follow from
// SessionStopped or Disconnected.
void TracingMuxer::StopTracingSession(uint64_t session_id) {
  ConsumerConnection* connection = FindConsumer(session_id);
  if (!connection)
    return;
  if (connection->start_pending) {
    connection->stop_pending = true;
    return;
  }
  connection->stop_pending = false;
  if (connection->stopped) {
    connection->NotifyStopComplete();
  } else if (!connection->config) {
    LOG(ERROR) << "tracing session " << session_id << " is stopped before it was set up";
    return;
  } else {
    connection->link->StopSession();
  }
  // Without a config the session counts as not set up: later flushes are refused, and a new start
  // needs a new set-up.
  connection->config.reset();
}

void TracingMuxer::FlushTracingSession(uint64_t session_id, uint32_t timeout_ms, std::function<void(bool)> callback) {
  ConsumerConnection* connection = FindConsumer(session_id);
  // A refused flush is answered at once, inside this task, so a caller blocked on the answer is
  // released.
  if (!connection || connection->start_pending || connection->stop_pending || !connection->config) {
    LOG(ERROR) << "tracing session " << session_id << " cannot be flushed now";
    callback(false);
    return;
  }
  // The backend may answer on a thread of its own: the answer is posted here.
  connection->link->Flush(
      timeout_ms,
      [runner = task_runner_.get(), callback = std::move(callback)](bool ok) {
        runner->PostTask([callback, ok] { callback(ok); });
      },
      kSessionFlushFlags);
}

void TracingMuxer::ReadTracingSession(uint64_t session_id, std::function<void(const uint8_t*, size_t, bool)> callback) {
  ConsumerConnection* connection = FindConsumer(session_id);
  if (!connection) {
    callback(nullptr, 0, false);
    return;
  }
  connection->read_callback = std::move(callback);
  if (connection->link)
    connection->link->ReadSession();
}

// There is one slot, so a new request replaces a callback that is still waiting. Before the
// connection is up the request stays pending and Connected issues it.
void TracingMuxer::GetTraceStats(uint64_t session_id, SerializedAnswerCallback callback) {
  ConsumerConnection* connection = FindConsumer(session_id);
  if (!connection) {
    callback(false, {});
    return;
  }
  connection->stats_callback = std::move(callback);
  if (connection->connected) {
    connection->stats_pending = false;
    connection->link->QueryStats();
  } else {
    connection->stats_pending = true;
  }
}

void TracingMuxer::QueryServiceState(uint64_t session_id, SerializedAnswerCallback callback) {
  ConsumerConnection* connection = FindConsumer(session_id);
  if (!connection) {
    callback(false, {});
    return;
  }
  // No flag is needed here: a callback left in the field is itself the sign that Connected has a
  // query to make.
  if (!connection->connected) {
    connection->service_state_callback = std::move(callback);
    return;
  }
  // The callback travels in the closure and not in the connection, so several queries can be under
  // way and each gets its own answer.
  connection->link->QueryServiceDescription(
      [this, callback = std::move(callback)](bool success, std::vector<uint8_t> bytes) {
        task_runner_->PostTask([callback, success, bytes = std::move(bytes)]() mutable {
          callback(success, std::move(bytes));
        });
      });
}

// ---- the handle ----

TracingSessionHandle::TracingSessionHandle(TracingMuxer* muxer, uint64_t session_id, uint32_t backend_kind)
    : muxer_(muxer), session_id_(session_id), backend_kind_(backend_kind) {}

TracingSessionHandle::~TracingSessionHandle() {
  // Captures the muxer and the id but not `this`, because the handle is gone when the task runs.
  // The destructor does not wait for the session to end.
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_] { muxer->DestroyTracingSession(id); });
}

void TracingSessionHandle::SetUp(const RecordingConfig& config, int file) {
  // The task needs its own copy: the caller's config may be gone by then, and `write_into_file` is
  // set without touching the original.
  auto shared = std::make_shared<RecordingConfig>(config);
  if (file >= 0) {
    TRACING_CHECK(backend_kind_ == kBackendInProcess) << "only an in-process session writes into a file of ours";
    shared->write_into_file = true;
    file = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    TRACING_CHECK(file >= 0) << "the session's output file could not be duplicated";
  } else {
    // Any negative value becomes -1, the only one that SetUpTracingSession and CloseSessionFile
    // take as no file.
    file = -1;
  }
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_, shared, file] {
    muxer->SetUpTracingSession(id, shared, file);
  });
}

void TracingSessionHandle::Start() {
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_] { muxer->StartTracingSession(id); });
}

void TracingSessionHandle::Stop() {
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_] { muxer->StopTracingSession(id); });
}

void TracingSessionHandle::Flush(std::function<void(bool)> callback, uint32_t timeout_ms) {
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_, callback = std::move(callback), timeout_ms] {
    if (!muxer->FindConsumer(id)) {
      callback(false);
      return;
    }
    muxer->FlushTracingSession(id, timeout_ms, callback);
  });
}

void TracingSessionHandle::Read(SessionReadCallback callback) {
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_, callback = std::move(callback)] {
    muxer->ReadTracingSession(id, callback);
  });
}

void TracingSessionHandle::SetOnStart(Callable callback) {
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_, callback = std::move(callback)] {
    if (ConsumerConnection* connection = muxer->FindConsumer(id))
      connection->start_callback = callback;
  });
}

void TracingSessionHandle::SetOnError(SessionErrorCallback callback) {
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_, callback = std::move(callback)] {
    // Unlike the start and stop setters, which drop the callback when the session is gone, this
    // one reports the loss at once, so an error that came before the registration is not missed.
    if (ConsumerConnection* connection = muxer->FindConsumer(id))
      connection->error_callback = callback;
    else if (callback)
      callback({kSessionErrorDisconnected, kConnectionClosedMessage});
  });
}

void TracingSessionHandle::SetOnStop(Callable callback) {
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_, callback = std::move(callback)] {
    if (ConsumerConnection* connection = muxer->FindConsumer(id))
      connection->stop_callback = callback;
  });
}

void TracingSessionHandle::GetStats(SerializedAnswerCallback callback) {
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_, callback = std::move(callback)] {
    muxer->GetTraceStats(id, callback);
  });
}

void TracingSessionHandle::QueryServiceState(SerializedAnswerCallback callback) {
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_, callback = std::move(callback)] {
    muxer->QueryServiceState(id, callback);
  });
}

bool TracingSessionHandle::FlushBlocking(uint32_t timeout_ms) {
  // Shared because a std::function must be copyable and a promise is not; it also lives until the
  // last copy of the callback is gone.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  Flush([done](bool ok) { done->set_value(ok); }, timeout_ms);
  return result.get();
}

void TracingSessionHandle::StopBlocking() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> stopped = done->get_future();
  // The second stop callback is the waiter's: the caller's own stays as it was.
  muxer_->task_runner()->PostTask([muxer = muxer_, id = session_id_, done] {
    ConsumerConnection* connection = muxer->FindConsumer(id);
    if (!connection) {
      done->set_value();
      return;
    }
    // Read before the stop, which resets `config`. It is false only for a session with no start
    // pending, no config and no stop from the hub: the case that StopTracingSession merely logs.
    const bool asks_hub = connection->start_pending || connection->stopped || connection->config;
    connection->second_stop_callback = [done] { done->set_value(); };
    muxer->StopTracingSession(id);
    // A stop refused for want of a set-up completes nothing: the waiter ends here.
    if (!asks_hub && (connection = muxer->FindConsumer(id)) && connection->second_stop_callback) {
      // Cleared first, so that a later Disconnected cannot fulfil the promise a second time, which
      // would throw.
      connection->second_stop_callback = nullptr;
      done->set_value();
    }
  });
  stopped.wait();
}

std::vector<uint8_t> TracingSessionHandle::ReadTraceBlocking() {
  auto trace = std::make_shared<std::vector<uint8_t>>();
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> read = done->get_future();
  // Batches are appended in the order they arrive. A missing session answers with a null pointer,
  // size 0 and no more to come, which skips the insert and ends the wait with an empty trace.
  Read([trace, done](const uint8_t* data, size_t size, bool more_to_come) {
    if (size)
      trace->insert(trace->end(), data, data + size);
    if (!more_to_come)
      done->set_value();
  });
  read.wait();
  // The last batch was appended before the promise was fulfilled, so after the wait this thread
  // can take the bytes without a lock.
  return std::move(*trace);
}

std::unique_ptr<TracingSessionHandle> CreateTracingSession(uint32_t requested_kind,
                                                           std::function<ConsumerBackend*()> system_factory) {
  TracingMuxer* muxer = TracingMuxer::Get();
  // Ends the process when there is no muxer, since a handle uses its muxer pointer unchecked.
  TRACING_CHECK(muxer) << "a tracing session before the tracing muxer was initialised";
  return muxer->CreateTracingSession(requested_kind, std::move(system_factory));
}

}  // namespace tracing
