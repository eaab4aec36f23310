/*
 * Carries events from the objects that log to the attached observers. A NetLogWithSource adds its
 * own source to each event and passes it to NetLog::AddEntry, which builds the entry and calls the
 * observers before returning. The log's mutex guards the observer list, and the recording observer
 * has a second one for its entries.
 */
#include "net/base/net_log.h"

#include <algorithm>

#include "base/logging.h"

namespace net {

Json::Value NetLogSource::ToValue() const {
  Json::Value value(Json::objectValue);
  value["type"] = type;
  value["id"] = id;
  return value;
}

NetLog::~NetLog() = default;

NetLog* NetLog::Get() {
  static NetLog* log = new NetLog;
  return log;
}

void NetLog::AddObserver(Observer* observer) {
  std::lock_guard<std::mutex> hold(mutex_);
  // An observer listed twice would receive each entry twice.
  CHECK(std::find(observers_.begin(), observers_.end(), observer) == observers_.end());
  observers_.push_back(observer);
  // Mirrors the list size so that IsCapturing needs no lock. Relaxed order is enough because the
  // list itself is read under the mutex.
  observer_count_.store(static_cast<int>(observers_.size()), std::memory_order_relaxed);
}

void NetLog::RemoveObserver(Observer* observer) {
  std::lock_guard<std::mutex> hold(mutex_);
  // AddEntry holds the same mutex while it calls observers, so no call is running or can start
  // once this returns.
  std::erase(observers_, observer);
  observer_count_.store(static_cast<int>(observers_.size()), std::memory_order_relaxed);
}

void NetLog::AddEntry(int32_t type, const NetLogSource& source, NetLogPhase phase,
                      const std::function<Json::Value()>& params) {
  if (!IsCapturing()) return;
  NetLogEntry entry;
  entry.type = type;
  entry.source = source;
  entry.phase = phase;
  entry.time = base::TimeTicks::Now();
  // Built before the mutex is taken, so the callback may itself use the log.
  if (params) entry.params = params();
  std::lock_guard<std::mutex> hold(mutex_);
  // The mutex is held and not recursive: an observer must not add entries to this log, or add or
  // remove observers, from OnAddEntry.
  for (Observer* observer : observers_) observer->OnAddEntry(entry);
}

void NetLog::AddGlobalEntry(int32_t type, const std::function<Json::Value()>& params) {
  // Each global entry gets a fresh id under source type 0.
  AddEntry(type, NetLogSource{0, NextId()}, NetLogPhase::kNone, params);
}

NetLogWithSource NetLogWithSource::Make(NetLog* log, int32_t source_type) {
  NetLogWithSource made;
  // Without a log the result stays default, and its events do nothing.
  if (!log) return made;
  made.log_ = log;
  made.source_ = NetLogSource{source_type, log->NextId()};
  return made;
}

void NetLogWithSource::AddEvent(int32_t type, NetLogPhase phase, const std::function<Json::Value()>& params) const {
  if (log_) log_->AddEntry(type, source_, phase, params);
}

void NetLogWithSource::EndEventWithNetErrorCode(int32_t type, int32_t error) const {
  if (error == 0) {
    EndEvent(type);
    return;
  }
  EndEvent(type, [error] {
    Json::Value value(Json::objectValue);
    value["net_error"] = error;
    return value;
  });
}

void NetLogWithSource::AddEventReferencingSource(int32_t type, const NetLogSource& other) const {
  AddEvent(type, NetLogPhase::kNone, [other] {
    Json::Value value(Json::objectValue);
    value["source_dependency"] = other.ToValue();
    return value;
  });
}

RecordingNetLogObserver::RecordingNetLogObserver(NetLog* log) : log_(log) { log_->AddObserver(this); }
// Detaches before the members go away, so no entry reaches a destroyed vector.
RecordingNetLogObserver::~RecordingNetLogObserver() { log_->RemoveObserver(this); }

void RecordingNetLogObserver::OnAddEntry(const NetLogEntry& entry) {
  std::lock_guard<std::mutex> hold(mutex_);
  entries_.push_back(entry);
}

std::vector<NetLogEntry> RecordingNetLogObserver::entries() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return entries_;
}

std::vector<NetLogEntry> RecordingNetLogObserver::EntriesOfType(int32_t type) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<NetLogEntry> out;
  for (const NetLogEntry& entry : entries_)
    if (entry.type == type) out.push_back(entry);
  return out;
}

}  // namespace net
