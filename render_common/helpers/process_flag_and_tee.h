// Process infrastructure: a process-wide optional boolean whose changes are posted to observers
// on their own sequences, a process-wide atomic counter, and a tee that copies one data pipe into
// one or two others.
#ifndef BRONTILE_RENDER_COMMON_HELPERS_PROCESS_FLAG_AND_TEE_H_
#define BRONTILE_RENDER_COMMON_HELPERS_PROCESS_FLAG_AND_TEE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "ipc/core/core.h"

namespace render_common {

class ProcessFlagObserver {
 public:
  virtual ~ProcessFlagObserver() = default;
  virtual void OnProcessFlagChanged(bool value) = 0;
};

// The observers and the sequence each is called on.
class FlagObserverList {
 public:
  // The observer must be removed before it goes; it is called on `runner`.
  void Add(ProcessFlagObserver* observer, std::shared_ptr<base::TaskRunner> runner);
  void Remove(ProcessFlagObserver* observer);

 private:
  friend void NotifyFlagObservers(FlagObserverList* list, const base::SourceLocation& from,
                                  void (ProcessFlagObserver::*method)(bool), bool value);
  struct Registration {
    std::shared_ptr<base::TaskRunner> runner;
    // Cleared when the observer is removed, so a posted call no longer reaches it.
    std::shared_ptr<std::atomic<bool>> alive;
  };
  std::mutex lock_;
  std::unordered_map<ProcessFlagObserver*, Registration> observers_;
};

// Under the list's lock, posts to every observer's sequence a call of `method` with the value
// (from `from`); an observer removed before its call runs is not called.
void NotifyFlagObservers(FlagObserverList* list, const base::SourceLocation& from,
                         void (ProcessFlagObserver::*method)(bool), bool value);

class ObservableProcessFlag {
 public:
  ObservableProcessFlag() : observers_(std::make_shared<FlagObserverList>()) {}
  std::optional<bool> value() const;
  // Stores the value and notifies the observers unless it is already the value.
  void Set(bool value);
  FlagObserverList& observers() { return *observers_; }

 private:
  mutable std::mutex lock_;
  std::optional<bool> value_;
  std::shared_ptr<FlagObserverList> observers_;
};

ObservableProcessFlag* GetObservableProcessFlag();
inline void SetObservableProcessFlag(ObservableProcessFlag* flag, bool value) { flag->Set(value); }

int32_t GetProcessWideCounter();
// Answers the value it replaced.
int32_t SetProcessWideCounter(int32_t value);

// Makes a data pipe of `capacity` bytes; the new handles replace the given ones, which are closed.
uint32_t CreateDataPipePair(ipc::core::IpcHandle* producer, ipc::core::IpcHandle* consumer, uint32_t capacity);

// Metric names of the tee. The write results carry the caller's prefix.
inline constexpr char kTeeReadResultMetric[] = "RenderCommon.DataPipeTee.ReadResult";
inline constexpr char kTeeWriteResultSuffix[] = ".WriteResult";
inline constexpr int kTeeResultBoundary = 18;

class DataPipeTeeClient {
 public:
  virtual ~DataPipeTeeClient() = default;
  // The first piece of the duration metric's name.
  virtual std::string MetricPrefix() const = 0;
  // The source has closed (all its bytes copied).
  virtual void OnTeeFinished() = 0;
  // A producer's other side closed.
  virtual void OnTeeError() = 0;
  // `bytes` went to every open producer.
  virtual void OnTeeCopied(uint32_t bytes) {}
  // A producer had no room: the copy waits until the slot `index` can take bytes (then call
  // OnTeeReadable again).
  virtual void OnTeeWaitForSpace(int index) {}
};

class DataPipeTee {
 public:
  static constexpr int32_t kStateDone = 5;
  static constexpr int32_t kStatePeerClosed = 7;

  // Takes the handles; a producer of 0 is no slot.
  DataPipeTee(DataPipeTeeClient* client, ipc::core::IpcHandle consumer, ipc::core::IpcHandle first,
              ipc::core::IpcHandle second, bool alternate_duration_name);
  DataPipeTee(const DataPipeTee&) = delete;
  DataPipeTee& operator=(const DataPipeTee&) = delete;
  ~DataPipeTee();

  // Copies what the source holds, as far as every open producer has room.
  void OnTeeReadable();
  // Detaches the client: the tee then does nothing.
  void Unbind() { client_ = nullptr; }
  void MarkStart(base::TimeTicks at) { start_ = at; }
  void MarkEnd(base::TimeTicks at) { end_ = at; }
  // Records the duration when both times are known; the metric's name.
  std::optional<std::string> ReportTeeCompletion();

  int32_t state() const { return state_; }
  // Closes slot `index`'s producer (as when its reader went away on our side).
  void CloseProducer(int index);

 private:
  struct Slot {
    ipc::core::IpcHandle producer = 0;
    uint32_t free_space = 0;
    void* buffer = nullptr;
  };
  uint32_t BeginTeeWrite(Slot* slot, const std::string& metric_prefix);

  DataPipeTeeClient* client_;
  int32_t state_ = 0;
  ipc::core::IpcHandle consumer_;
  Slot slots_[2];
  std::optional<base::TimeTicks> start_;
  std::optional<base::TimeTicks> end_;
  bool alternate_duration_name_;
};

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HELPERS_PROCESS_FLAG_AND_TEE_H_
