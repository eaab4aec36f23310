#include "engine/main/task_observers.h"

#include <algorithm>
#include <vector>

namespace engine {
namespace {

thread_local std::vector<TaskObserver*> g_observers;

std::vector<TaskObserver*>& Observers() {
  return g_observers;
}

// Runs the task between the observer calls; observers removed during the task are not told it
// has run.
void RunObserved(base::OnceClosure task) {
  std::vector<TaskObserver*> before = Observers();
  for (TaskObserver* observer : before)
    if (HasTaskObserver(observer)) observer->WillProcessTask();
  std::move(task).Run();
  std::vector<TaskObserver*> after = Observers();
  for (TaskObserver* observer : after)
    if (HasTaskObserver(observer)) observer->DidProcessTask();
}

class ObservedTaskRunner : public base::SingleThreadTaskRunner {
 public:
  explicit ObservedTaskRunner(std::shared_ptr<base::SingleThreadTaskRunner> target)
      : target_(std::move(target)) {}

  bool PostDelayedTask(const base::SourceLocation& from, base::OnceClosure task,
                       base::TimeDelta delay) override {
    return target_->PostDelayedTask(from, base::BindOnce(&RunObserved, std::move(task)), delay);
  }
  bool RunsTasksInCurrentSequence() const override { return target_->RunsTasksInCurrentSequence(); }

 private:
  std::shared_ptr<base::SingleThreadTaskRunner> target_;
};

}  // namespace

void AddTaskObserver(TaskObserver* observer) {
  if (!HasTaskObserver(observer)) Observers().push_back(observer);
}

void RemoveTaskObserver(TaskObserver* observer) {
  auto& list = Observers();
  list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

bool HasTaskObserver(TaskObserver* observer) {
  auto& list = Observers();
  return std::find(list.begin(), list.end(), observer) != list.end();
}

std::shared_ptr<base::SingleThreadTaskRunner> CreateObservedTaskRunner(
    std::shared_ptr<base::SingleThreadTaskRunner> target) {
  return std::make_shared<ObservedTaskRunner>(std::move(target));
}

}  // namespace engine
