#include "tracing/hub/recording_session.h"

namespace tracing {

const char* SessionStateName(int32_t state) {
  switch (state) {
    case kSessionDisabled: return "DISABLED";
    case kSessionConfigured: return "CONFIGURED";
    case kSessionStarted: return "STARTED";
    case kSessionStopWait: return "STOP_WAIT";
    case kSessionFrozenCopy: return "FROZEN_COPY";
  }
  return "UNKNOWN";
}

RecordingSession::RecordingSession(uint64_t id, SessionConsumer* consumer,
                                   const RecordingConfig& config, TraceTaskRunner* task_runner)
    : id(id),
      consumer(consumer),
      owner_uid(consumer ? consumer->uid() : 0),
      config(config),
      snapshot_task(task_runner),
      duration_task(task_runner) {
  // Flush completions keep their last 64 times; other events only their latest.
  event_histories.emplace_back(kEventFlushCompleted, 64);
}

// Members go in reverse order: filter, tasks, output file (closed), queues, maps, the flushes'
// callbacks (never called), instances, config, triggers.
RecordingSession::~RecordingSession() = default;

ProducerNamePattern::ProducerNamePattern(const std::string& pattern) {
  if (pattern.size() <= kMaxLength)
    valid_ = ::regcomp(&regex_, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
}

ProducerNamePattern::~ProducerNamePattern() {
  if (valid_)
    ::regfree(&regex_);
}

bool ProducerNamePattern::Matches(const std::string& name) const {
  return valid_ && ::regexec(&regex_, name.c_str(), 0, nullptr, 0) == 0;
}

ProducerNamePatterns CompileProducerNamePatterns(const std::vector<std::string>& patterns) {
  ProducerNamePatterns compiled;
  for (const std::string& pattern : patterns)
    compiled.push_back(std::make_unique<ProducerNamePattern>(pattern));
  return compiled;
}

LifecycleEventHistory* RecordingSession::FindEventHistory(uint32_t event_id) {
  for (LifecycleEventHistory& history : event_histories) {
    if (history.event_id == event_id)
      return &history;
  }
  return nullptr;
}

void RecordingSession::RecordLifecycleEvent(uint32_t event_id, int64_t now_ns) {
  LifecycleEventHistory* history = FindEventHistory(event_id);
  if (!history)
    history = &event_histories.emplace_back(event_id, 1);
  history->times.AppendBounded(now_ns, history->max_length);
}

}  // namespace tracing
