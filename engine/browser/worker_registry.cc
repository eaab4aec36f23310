/*
 * Keeps a table of running workers and passes worker events to observers, all through one helper.
 * Observers are held as plain pointers, so one that is destroyed before the registry must remove
 * itself first.
 */
#include "engine/browser/worker_registry.h"

#include <algorithm>

namespace engine {

WorkerRegistry::~WorkerRegistry() {
  ForEachObserver([this](Observer* observer) { observer->OnRegistryGoingAway(this); });
}

void WorkerRegistry::AddObserver(Observer* observer) {
  // Adding an observer twice has no effect, so it hears each event once.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void WorkerRegistry::RemoveObserver(Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

template <typename F>
void WorkerRegistry::ForEachObserver(F&& f) {
  // A copy: observers may remove themselves (or others) while told.
  std::vector<Observer*> observers = observers_;
  // Each observer is looked up again before its turn: one removed meanwhile is skipped, and one
  // added meanwhile waits for the next event.
  for (Observer* observer : observers)
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) f(observer);
}

void WorkerRegistry::AddRunningWorker(int64_t worker_id, RunningWorkerInfo info) {
  // With ids 2 and 5 in the table, 4 goes in before 5, while adding 5 again replaces its entry.
  auto it = std::lower_bound(running_.begin(), running_.end(), worker_id,
                             [](const auto& entry, int64_t id) { return entry.first < id; });
  if (it != running_.end() && it->first == worker_id) it->second = std::move(info);
  else running_.insert(it, {worker_id, std::move(info)});
}

void WorkerRegistry::RemoveRunningWorker(int64_t worker_id) {
  running_.erase(std::remove_if(running_.begin(), running_.end(), [&](const auto& entry) { return entry.first == worker_id; }),
                 running_.end());
}

void WorkerRegistry::ReportLog(int64_t worker_id, const WorkerLogMessage& message) {
  ForEachObserver([&](Observer* observer) { observer->OnWorkerLogged(worker_id, message); });
}

void WorkerRegistry::ReportRegistrationCompleted(const std::string& scope_url) {
  ForEachObserver([&](Observer* observer) { observer->OnRegistrationCompleted(scope_url); });
}

}  // namespace engine
