// The network event log: components add events to sources (one source per object that logs, with
// a type and a process-unique id); observers receive every entry. Nothing is recorded or kept
// while no observer is attached, so logging costs one check on the hot paths.
#ifndef BRONTILE_NET_BASE_NET_LOG_H_
#define BRONTILE_NET_BASE_NET_LOG_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <json/value.h>

#include "base/time/time.h"

namespace net {

enum class NetLogPhase : int32_t { kNone = 0, kBegin = 1, kEnd = 2 };

struct NetLogSource {
  int32_t type = 0;
  uint32_t id = 0;  // 0: no source
  bool IsValid() const { return id != 0; }
  Json::Value ToValue() const;
};

struct NetLogEntry {
  int32_t type = 0;
  NetLogSource source;
  NetLogPhase phase = NetLogPhase::kNone;
  base::TimeTicks time;
  Json::Value params;
};

class NetLog {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // Called on the thread that added the entry.
    virtual void OnAddEntry(const NetLogEntry& entry) = 0;
  };

  NetLog() = default;
  NetLog(const NetLog&) = delete;
  NetLog& operator=(const NetLog&) = delete;
  ~NetLog();

  // The process's log, never destroyed.
  static NetLog* Get();

  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);
  bool IsCapturing() const { return observer_count_.load(std::memory_order_relaxed) > 0; }

  uint32_t NextId() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  // `params` is only asked for while capturing.
  void AddEntry(int32_t type, const NetLogSource& source, NetLogPhase phase,
                const std::function<Json::Value()>& params = {});
  void AddGlobalEntry(int32_t type, const std::function<Json::Value()>& params = {});

 private:
  std::atomic<int> observer_count_{0};
  std::atomic<uint32_t> next_id_{1};
  std::mutex mutex_;
  std::vector<Observer*> observers_;
};

// A log together with the source an object logs under; a default one logs nowhere.
class NetLogWithSource {
 public:
  NetLogWithSource() = default;
  static NetLogWithSource Make(NetLog* log, int32_t source_type);

  bool IsCapturing() const { return log_ && log_->IsCapturing(); }
  void AddEvent(int32_t type, NetLogPhase phase, const std::function<Json::Value()>& params = {}) const;
  void BeginEvent(int32_t type, const std::function<Json::Value()>& params = {}) const {
    AddEvent(type, NetLogPhase::kBegin, params);
  }
  void EndEvent(int32_t type, const std::function<Json::Value()>& params = {}) const {
    AddEvent(type, NetLogPhase::kEnd, params);
  }
  // Ends an event with {"net_error": error} when the error is not 0.
  void EndEventWithNetErrorCode(int32_t type, int32_t error) const;
  // An event of this source that refers to `other` (under "source_dependency").
  void AddEventReferencingSource(int32_t type, const NetLogSource& other) const;

  NetLog* net_log() const { return log_; }
  const NetLogSource& source() const { return source_; }

 private:
  NetLog* log_ = nullptr;
  NetLogSource source_;
};

// Collects every entry while attached (tests).
class RecordingNetLogObserver : public NetLog::Observer {
 public:
  explicit RecordingNetLogObserver(NetLog* log = NetLog::Get());
  ~RecordingNetLogObserver() override;
  void OnAddEntry(const NetLogEntry& entry) override;
  std::vector<NetLogEntry> entries() const;
  std::vector<NetLogEntry> EntriesOfType(int32_t type) const;

 private:
  NetLog* log_;
  mutable std::mutex mutex_;
  std::vector<NetLogEntry> entries_;
};

}  // namespace net

#endif  // BRONTILE_NET_BASE_NET_LOG_H_
