// The running workers of a storage partition: a table sorted by worker id (code URL, scope URL,
// process), with notifications of their log messages, of completed registrations and of the
// registry's going away. Nothing runs workers yet; the table is filled by whoever starts them.
// UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_WORKER_REGISTRY_H_
#define BRONTILE_ENGINE_BROWSER_WORKER_REGISTRY_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace engine {

struct RunningWorkerInfo {
  std::string code_url;
  std::string scope_url;
  int32_t process_id = 0;
};

struct WorkerLogMessage {
  uint32_t source = 0;
  int32_t level = 0;
  std::u16string message;
  int32_t line = 0;
  std::string source_url;
};

class WorkerRegistry {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnWorkerLogged(int64_t worker_id, const WorkerLogMessage& message) {}
    virtual void OnRegistrationCompleted(const std::string& scope_url) {}
    // The registry is being destroyed; observers must not touch it afterwards.
    virtual void OnRegistryGoingAway(WorkerRegistry* registry) {}
  };

  WorkerRegistry() = default;
  WorkerRegistry(const WorkerRegistry&) = delete;
  WorkerRegistry& operator=(const WorkerRegistry&) = delete;
  ~WorkerRegistry();

  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

  // Sorted by id; an id added again replaces its entry.
  const std::vector<std::pair<int64_t, RunningWorkerInfo>>& running() const { return running_; }
  void AddRunningWorker(int64_t worker_id, RunningWorkerInfo info);
  void RemoveRunningWorker(int64_t worker_id);
  void ReportLog(int64_t worker_id, const WorkerLogMessage& message);
  void ReportRegistrationCompleted(const std::string& scope_url);

 private:
  template <typename F>
  void ForEachObserver(F&& f);

  std::vector<std::pair<int64_t, RunningWorkerInfo>> running_;
  std::vector<Observer*> observers_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_WORKER_REGISTRY_H_
