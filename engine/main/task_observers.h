// Observers of the tasks of the browser's main thread. The browser main routine makes the support
// library's browser-thread runner an observed runner: every task posted through it tells the main
// thread's observers that it is about to run and that it has run.
#ifndef BRONTILE_ENGINE_MAIN_TASK_OBSERVERS_H_
#define BRONTILE_ENGINE_MAIN_TASK_OBSERVERS_H_

#include <memory>

#include "base/task/task_runner.h"

namespace engine {

class TaskObserver {
 public:
  virtual ~TaskObserver() = default;
  virtual void WillProcessTask() {}
  virtual void DidProcessTask() {}
};

// Observers of this thread's observed tasks. Adding one twice adds it once.
void AddTaskObserver(TaskObserver* observer);
void RemoveTaskObserver(TaskObserver* observer);
bool HasTaskObserver(TaskObserver* observer);

// A runner that posts to `target` and runs every task between the observer calls of the thread
// that runs it.
std::shared_ptr<base::SingleThreadTaskRunner> CreateObservedTaskRunner(
    std::shared_ptr<base::SingleThreadTaskRunner> target);

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_TASK_OBSERVERS_H_
