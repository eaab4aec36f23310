#include "tracing/hub/tracing_hub.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "base/logging.h"
#include "tracing/base/fatal.h"
#include "tracing/base/time.h"

namespace tracing {
namespace {

std::string ResolvePath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved))
    return std::string();
  return resolved;
}

void CloseFile(int file) {
  if (file != -1) {
    ScopedFileDescriptor holder(file);
  }
}

}  // namespace

TracingHub::TracingHub(TraceTaskRunner* task_runner, TracingHubOptions options)
    : task_runner_(task_runner),
      compressor_(std::move(options.compressor)),
      own_uid_(static_cast<uint32_t>(::getuid())),
      max_total_buffer_bytes_(options.max_total_buffer_bytes),
      scrape_by_default_(options.scrape_by_default) {
  if (!options.trace_directory.empty()) {
    trace_directory_ = ResolvePath(options.trace_directory);
    if (trace_directory_.empty())
      LOG(ERROR) << "the trace directory " << options.trace_directory << " does not exist";
  }
}

TracingHub::~TracingHub() {
  weak_factory_.InvalidateWeakReferences();
  // Links outliving the hub would call into it: their owners destroy them first.
  TRACING_CHECK(producers_.empty() && consumers_.empty()) << "the hub goes before its links";
  sessions_.clear();
  buffers_.clear();
}

RecordingSession* TracingHub::GetSession(uint64_t session_id) {
  auto it = sessions_.find(session_id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

CentralTraceBuffer* TracingHub::GetBuffer(uint16_t buffer_id) {
  auto it = buffers_.find(buffer_id);
  return it == buffers_.end() ? nullptr : it->second.get();
}

void TracingHub::ReportEvent(const RecordingConfig& config, const Uuid& uuid, int code) {
  const bool wanted = config.event_logging_mode == 1 ||
                      (config.event_logging_mode != 2 && config.extra_guardrails);
  if (wanted && event_logger_)
    event_logger_(code, uuid);
}

OperationStatus TracingHub::Refuse(const RecordingConfig& config, const Uuid& uuid, int code,
                                   std::string message) {
  ReportEvent(config, uuid, code);
  LOG(ERROR) << message;
  OperationStatus status = MakeErrorStatus(std::move(message));
  status.payloads.push_back({"code", std::to_string(code)});
  return status;
}

OperationStatus TracingHub::CreateSession(SessionConsumer* consumer, const RecordingConfig& config,
                                          int file) {
  struct FileCloser {
    int* file;
    ~FileCloser() { CloseFile(*file); }
  } closer{&file};

  Uuid uuid = MakeUuid(config.uuid_low, config.uuid_high);
  if (uuid.low == 0 && uuid.high == 0)
    uuid = GenerateRandomUuid();
  ReportEvent(config, uuid, 37);

  // Only the hub's own user may change the lockdown.
  if (config.lockdown_operation == 1 || config.lockdown_operation == 2) {
    if (consumer->uid() == own_uid_) {
      lockdown_ = config.lockdown_operation == 2;
    } else {
      LOG(ERROR) << "a consumer of uid " << consumer->uid() << " may not change the lockdown; ignored";
    }
  }

  if (consumer->session_id() != 0 && GetSession(consumer->session_id()))
    return Refuse(config, uuid, 18, "the consumer already has a session");

  const uint32_t max_duration = config.extra_guardrails ? kGuardrailMaxDurationMs : kMaxDurationMs;
  if (config.duration_ms > max_duration) {
    return Refuse(config, uuid, 19,
                  "the duration " + std::to_string(config.duration_ms) + " ms exceeds the limit of " +
                      std::to_string(max_duration) + " ms");
  }

  const TriggerSpec& trigger = config.trigger;
  int32_t effective_mode = trigger.mode;
  if (trigger.snapshot_if_available || trigger.mode != 0) {
    if (trigger.timeout_ms < 1 || trigger.timeout_ms > max_duration)
      return Refuse(config, uuid, 20, "the trigger timeout " + std::to_string(trigger.timeout_ms) + " ms is out of range");
    if (trigger.mode < 0 || trigger.mode >= 5)
      return Refuse(config, uuid, 52, "invalid trigger mode " + std::to_string(trigger.mode));
    if (trigger.snapshot_if_available && trigger.mode != 2)
      return Refuse(config, uuid, 52, "snapshot-if-available needs stop triggers (mode 2)");
    if (config.duration_ms != 0)
      return Refuse(config, uuid, 21, "a duration together with triggers");
    effective_mode = trigger.snapshot_if_available ? 4 : trigger.mode;
    if ((effective_mode == 2 || effective_mode == 4) && config.write_into_file)
      return Refuse(config, uuid, 22, "writing into a file together with stop triggers");
  }

  std::set<std::string> rule_names;
  for (const TriggerRule& rule : trigger.rules) {
    if (!rule_names.insert(rule.name).second)
      return Refuse(config, uuid, 23, "the trigger name " + rule.name + " is used twice");
  }

  if (config.extra_guardrails) {
    if (config.deferred_start)
      return Refuse(config, uuid, 24, "a deferred start with extra guardrails");
    uint64_t sum_kb = 0;
    for (const BufferSpec& buffer : config.buffers) {
      if (buffer.size_kb % 4 != 0)
        return Refuse(config, uuid, 25, "the buffer size " + std::to_string(buffer.size_kb) + " KB is not a multiple of 4 KB");
      sum_kb += buffer.size_kb;
    }
    const uint64_t limit_kb = std::max(config.max_buffer_size_kb, kDefaultGuardrailBufferKb);
    if (sum_kb > limit_kb) {
      return Refuse(config, uuid, 26,
                    "the buffers' total of " + std::to_string(sum_kb) + " KB exceeds the limit of " +
                        std::to_string(limit_kb) + " KB");
    }
  }

  if (config.buffers.size() > kMaxBuffersPerSession)
    return Refuse(config, uuid, 27, "too many buffers: " + std::to_string(config.buffers.size()));

  for (const SourceSpec& source : config.sources) {
    if (source.config.target_buffer >= config.buffers.size()) {
      return Refuse(config, uuid, 48,
                    "the source " + source.config.name + " names buffer " +
                        std::to_string(source.config.target_buffer) + " of " +
                        std::to_string(config.buffers.size()));
    }
  }

  if (!config.unique_session_name.empty()) {
    for (const auto& [id, session] : sessions_) {
      if (session->state != kSessionFrozenCopy &&
          session->config.unique_session_name == config.unique_session_name) {
        return Refuse(config, uuid, 28, "the session name " + config.unique_session_name + " is in use");
      }
    }
  }

  if (config.extra_guardrails) {
    const int64_t now = static_cast<int64_t>(GetMonotonicTimeNs() / 1000000000);
    std::erase_if(recent_names_, [now](const auto& entry) { return entry.second < now - kUniqueNameCooldownS; });
    auto it = recent_names_.find(config.unique_session_name);
    if (it != recent_names_.end() && it->second != 0) {
      return Refuse(config, uuid, 29,
                    "the session name " + config.unique_session_name + " was used less than " +
                        std::to_string(kUniqueNameCooldownS) + " s ago (" +
                        std::to_string(now - it->second) + " s)");
    }
    recent_names_[config.unique_session_name] = now;
  }

  size_t uid_sessions = 0;
  for (const auto& [id, session] : sessions_)
    uid_sessions += session->owner_uid == consumer->uid();
  const size_t uid_limit = consumer->uid() == 1066 ? kMaxSessionsForUid1066 : kMaxSessionsPerUid;
  if (uid_sessions >= uid_limit) {
    return Refuse(config, uuid, 30,
                  std::to_string(uid_sessions) + " sessions of uid " + std::to_string(consumer->uid()) +
                      " reach the limit of " + std::to_string(uid_limit));
  }
  if (sessions_.size() >= kMaxSessions)
    return Refuse(config, uuid, 31, "the hub holds " + std::to_string(sessions_.size()) + " sessions");

  std::unique_ptr<PacketFilter> filter;
  if (config.packet_filter) {
    filter = std::make_unique<PacketFilter>();
    for (const StringFilterRule& rule : config.packet_filter->rules) {
      if (rule.policy < 1 || rule.policy > 4 ||
          !filter->AddStringRedactionRule(rule.policy, rule.pattern, rule.prefix)) {
        return Refuse(config, uuid, 47, "invalid string filter rule (policy " + std::to_string(rule.policy) + ")");
      }
    }
    const std::string& bytecode = config.packet_filter->bytecode_v2.empty()
                                      ? config.packet_filter->bytecode
                                      : config.packet_filter->bytecode_v2;
    if (!filter->LoadFieldFilterBytecode(bytecode))
      return Refuse(config, uuid, 47, "the packet filter program does not load");
    // The program describes the trace message; its field 1 holds the packets.
    if (!filter->SetFilterRoot({1}))
      return Refuse(config, uuid, 47, "the packet filter program has no packet message");
  }

  const uint64_t id = ++last_session_id_;
  auto owned = std::make_unique<RecordingSession>(id, consumer, config, task_runner_);
  RecordingSession* session = owned.get();
  sessions_.emplace(id, std::move(owned));
  session->identity = uuid;
  session->packet_filter = std::move(filter);

  if (config.write_into_file) {
    const bool has_file = file != -1;
    const bool has_path = !config.output_path.empty();
    if (has_file == has_path) {
      sessions_.erase(id);
      return Refuse(config, uuid, 32, "writing into a file needs exactly one of a path and a file");
    }
    if (has_path) {
      std::string error;
      file = CreateOutputFile(config.output_path, &error);
      if (file == -1) {
        sessions_.erase(id);
        return Refuse(config, uuid, 33, "cannot create the output file " + config.output_path + ": " + error);
      }
    }
    ResetScopedFileDescriptor(session->output_file, file);
    file = -1;
    const uint32_t period = config.file_write_period_ms ? config.file_write_period_ms : kDefaultFileWritePeriodMs;
    session->file_write_interval_ms = std::max(period, min_write_period_ms_);
    session->file_size_limit = config.max_file_size_bytes;
    session->file_bytes_out = 0;
  }

  if (!config.compress_by_client && config.compression_type == 1 && compressor_)
    session->deflate_output = true;

  if (OperationStatus status = AllocateBuffers(session); !status.ok) {
    sessions_.erase(id);
    return status;
  }

  consumer->set_session_id(id);

  for (const SourceSpec& source : session->config.sources)
    session->source_patterns.push_back(CompileProducerNamePatterns(source.producer_patterns));
  SetUpSessionInstances(session);

  if (effective_mode == 1) {
    task_runner_->PostDelayedTask(
        [weak = weak_factory_.GetWeakReference(), id] {
          TracingHub* hub = weak.get();
          RecordingSession* session = hub ? hub->GetSession(id) : nullptr;
          // No start trigger came: the session ends without having started.
          if (session && session->state == kSessionConfigured) {
            LOG(WARNING) << "session " << id << " saw no start trigger in time";
            hub->EndSession(id, false);
          }
        },
        trigger.timeout_ms);
  } else if (effective_mode == 2 || effective_mode == 4) {
    session->config.duration_ms = trigger.timeout_ms;
  }

  session->state = kSessionConfigured;
  if (effective_mode == 1 || config.deferred_start)
    return OperationStatus::Ok();
  return BeginSession(id);
}

OperationStatus TracingHub::AllocateBuffers(RecordingSession* session) {
  auto fail = [&](bool invalid_size, std::string detail) {
    ReleaseBuffers(session);
    return Refuse(session->config, session->identity, 34,
                  (invalid_size ? "invalid buffer size: " : "the buffers could not be allocated: ") + detail);
  };
  for (const BufferSpec& spec : session->config.buffers) {
    const uint32_t buffer_id = buffer_ids_.Allocate();
    if (buffer_id == 0)
      return fail(false, "no buffer id left");
    session->buffer_ids.push_back(static_cast<uint16_t>(buffer_id));
    if (spec.size_kb < 1 || spec.size_kb > kMaxBufferSizeKb)
      return fail(true, std::to_string(spec.size_kb) + " KB");
    const uint64_t bytes = uint64_t{spec.size_kb} * 1024;
    if (buffer_bytes_ + bytes > max_total_buffer_bytes_) {
      return fail(false, std::to_string(bytes) + " more bytes exceed the hub's limit of " +
                             std::to_string(max_total_buffer_bytes_));
    }
    std::unique_ptr<CentralTraceBuffer> buffer =
        CentralTraceBuffer::Create(bytes, spec.fill_policy == 2 ? kFillDiscard : kFillOverwrite);
    if (!buffer)
      return fail(false, std::to_string(bytes) + " bytes");
    buffer_bytes_ += buffer->size();
    buffers_.emplace(static_cast<uint16_t>(buffer_id), std::move(buffer));
  }
  return OperationStatus::Ok();
}

void TracingHub::ReleaseBuffers(RecordingSession* session) {
  for (uint16_t buffer_id : session->buffer_ids) {
    buffer_ids_.Free(buffer_id);
    auto it = buffers_.find(buffer_id);
    if (it != buffers_.end()) {
      buffer_bytes_ -= it->second->size();
      buffers_.erase(it);
    }
  }
  session->buffer_ids.clear();
}

int TracingHub::CreateOutputFile(const std::string& path, std::string* error) {
  if (trace_directory_.empty()) {
    *error = "the hub has no trace directory";
    return -1;
  }
  const std::string full = path.front() == '/' ? path : trace_directory_ + "/" + path;
  const size_t slash = full.find_last_of('/');
  const std::string name = full.substr(slash + 1);
  const std::string directory = ResolvePath(slash == 0 ? "/" : full.substr(0, slash));
  if (name.empty() || name == "." || name == ".." || directory.empty() ||
      (directory != trace_directory_ && directory.rfind(trace_directory_ + "/", 0) != 0)) {
    *error = "not inside the trace directory";
    return -1;
  }
  // The last component must not be a link either.
  const int file = ::open((directory + "/" + name).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (file == -1)
    *error = std::strerror(errno);
  return file;
}

OperationStatus TracingHub::BeginSession(uint64_t session_id) {
  RecordingSession* session = GetSession(session_id);
  if (!session)
    return MakeErrorStatus("no session " + std::to_string(session_id));
  ReportEvent(session->config, session->identity, 38);
  if (session->state != kSessionConfigured) {
    ReportEvent(session->config, session->identity, 36);
    return MakeErrorStatus("the session cannot start in state " + std::to_string(session->state));
  }
  session->state = kSessionStarted;
  const RecordingConfig& config = session->config;
  if (!config.builtin.disable_clock_snapshotting)
    SampleClocks(&session->start_clocks);
  MarkLifecycleEvent(session, kEventSessionStarted, false);

  const uint32_t interval =
      config.builtin.snapshot_interval_ms ? config.builtin.snapshot_interval_ms : kDefaultSnapshotIntervalMs;
  PeriodicTaskOptions snapshot;
  snapshot.period_ms = interval;
  snapshot.run_first_immediately = true;
  snapshot.use_wake_timer = config.builtin.suspend_aware_snapshots;
  snapshot.task = [weak = weak_factory_.GetWeakReference(), session_id] {
    TracingHub* hub = weak.get();
    RecordingSession* session = hub ? hub->GetSession(session_id) : nullptr;
    if (!session || session->state != kSessionStarted)
      return;
    session->sync_marker_due = true;
    session->stats_due = true;
    hub->RecordClockSnapshot(session);
  };
  session->snapshot_task.Start(std::move(snapshot));

  if (config.duration_ms != 0) {
    auto end = [weak = weak_factory_.GetWeakReference(), session_id] {
      if (TracingHub* hub = weak.get(); hub && hub->GetSession(session_id))
        hub->EndSession(session_id, false);
    };
    if (config.suspend_aware_duration) {
      PeriodicTaskOptions duration;
      duration.period_ms = config.duration_ms;
      duration.task = end;
      duration.use_wake_timer = true;
      duration.one_shot = true;
      session->duration_task.Start(std::move(duration));
    } else {
      task_runner_->PostDelayedTask(end, config.duration_ms);
    }
  }

  if (session->output_file.is_valid() && session->file_write_interval_ms) {
    const uint32_t period = session->file_write_interval_ms;
    task_runner_->PostDelayedTask(
        [weak = weak_factory_.GetWeakReference(), session_id] {
          if (TracingHub* hub = weak.get(); hub && hub->GetSession(session_id))
            hub->WriteIntoFile(session_id);
        },
        period - static_cast<uint32_t>(GetMonotonicTimeMs() % period));
  }
  if (config.flush_period_ms && hooks_.periodic_flush)
    hooks_.periodic_flush(session_id, true);
  if (config.incremental_clear_period_ms) {
    if (hooks_.incremental_clear)
      hooks_.incremental_clear(session_id, true);
    else
      PeriodicIncrementalClear(session_id, true);
  }

  for (auto& [producer_id, instance] : session->instances) {
    if (HubProducerLink* producer = GetProducer(producer_id))
      StartSourceInstance(producer, session, &instance);
  }
  AnnounceAllStarted(session);
  return OperationStatus::Ok();
}

void TracingHub::EndSession(uint64_t session_id, bool immediate) {
  RecordingSession* session = session_id ? GetSession(session_id) : nullptr;
  if (!session)
    return;
  ReportEvent(session->config, session->identity, 39);
  switch (session->state) {
    case kSessionStarted:
      break;
    case kSessionConfigured:
      immediate = true;  // nothing started: no acknowledgement will come
      break;
    case kSessionStopWait:
      if (immediate)
        FinishSessionStop(session);
      return;
    default:
      return;
  }
  bool all_stopped = true;
  for (auto& [producer_id, instance] : session->instances) {
    if (HubProducerLink* producer = GetProducer(producer_id))
      StopSourceInstance(producer, session, &instance, immediate);
    else
      instance.state = kInstanceStopped;
    all_stopped &= instance.state == kInstanceStopped;
  }
  session->snapshot_task.Reset();
  if (all_stopped) {
    FinishSessionStop(session);
    return;
  }
  session->state = kSessionStopWait;
  const uint32_t timeout =
      session->config.source_stop_timeout_ms ? session->config.source_stop_timeout_ms : kDefaultStopTimeoutMs;
  task_runner_->PostDelayedTask([weak = weak_factory_.GetWeakReference(), session_id] { 
    if (TracingHub* hub = weak.get())
      hub->OnStopTimeout(session_id);
  }, timeout);
}

void TracingHub::OnStopTimeout(uint64_t session_id) {
  RecordingSession* session = session_id ? GetSession(session_id) : nullptr;
  if (!session || session->state != kSessionStopWait)
    return;
  LOG(WARNING) << "session " << session_id << " stopped without every data source acknowledging";
  FinishSessionStop(session);
}

void TracingHub::FinishSessionStop(RecordingSession* session) {
  for (auto& [producer_id, instance] : session->instances) {
    if (instance.state == kInstanceStopped)
      continue;
    instance.state = kInstanceStopped;
    if (session->consumer)
      NoteInstanceStateChange(session->consumer, GetProducer(producer_id), &instance);
  }
  session->state = kSessionDisabled;
  for (const auto& [id, producer] : producers_)
    ScrapeProducer(session, producer);
  if (hooks_.scrape_producers)
    hooks_.scrape_producers(session);
  MarkLifecycleEvent(session, kEventSessionStopped, true);
  if (session->output_file.is_valid()) {
    session->file_write_interval_ms = 0;
    WriteIntoFile(session->id);
  }
  ReportEvent(session->config, session->identity, 40);
  if (session->consumer)
    session->consumer->NotifySessionStopped(std::string());
}

void TracingHub::DropSession(uint64_t session_id) {
  RecordingSession* session = session_id ? GetSession(session_id) : nullptr;
  if (!session)
    return;
  EndSession(session_id, true);
  session->instances.clear();
  for (const auto& [id, producer] : producers_) {
    for (uint16_t buffer_id : session->buffer_ids)
      producer->allowed_buffers().erase(buffer_id);
  }
  ReleaseBuffers(session);
  sessions_.erase(session_id);
}

void TracingHub::MarkLifecycleEvent(RecordingSession* session, uint32_t event_id, bool take_clock_snapshot) {
  if (take_clock_snapshot)
    RecordClockSnapshot(session);
  session->RecordLifecycleEvent(event_id, static_cast<int64_t>(GetMonotonicTimeNs()));
}

bool TracingHub::SampleClocks(ClockSnapshot* previous) {
  // The boot-time (6) and monotonic (3) clocks share one reading here.
  const auto now = static_cast<int64_t>(GetMonotonicTimeNs());
  ClockSnapshot fresh = {{6, now}, {3, now}};
  if (previous->empty()) {
    *previous = std::move(fresh);
    return true;
  }
  for (size_t j = 1; j < previous->size() && j < fresh.size(); ++j) {
    const int64_t drift = ((*previous)[j].timestamp - (*previous)[0].timestamp) -
                          (fresh[j].timestamp - fresh[0].timestamp);
    if (drift > 9999999 || drift < -9999999) {
      *previous = std::move(fresh);
      return true;
    }
  }
  return false;
}

void TracingHub::RecordClockSnapshot(RecordingSession* session) {
  if (session->config.builtin.disable_clock_snapshotting)
    return;
  ClockSnapshot snapshot;
  if (!session->clock_snapshots.empty())
    snapshot = session->clock_snapshots.back();
  if (SampleClocks(&snapshot))
    session->clock_snapshots.AppendBounded(std::move(snapshot), 16);
}

}  // namespace tracing
