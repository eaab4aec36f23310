#include "engine/main/task_observers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/task/message_loop.h"

namespace engine {
namespace {

class Recorder : public TaskObserver {
 public:
  explicit Recorder(std::vector<std::string>* log) : log_(log) {}
  void WillProcessTask() override { log_->push_back("will"); }
  void DidProcessTask() override { log_->push_back("did"); }

 private:
  std::vector<std::string>* log_;
};

TEST(TaskObserversTest, ObservedTasksRunBetweenTheObserverCalls) {
  base::MessageLoop loop;
  auto runner = CreateObservedTaskRunner(loop.task_runner());
  std::vector<std::string> log;
  Recorder recorder(&log);
  AddTaskObserver(&recorder);
  AddTaskObserver(&recorder);
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce([](std::vector<std::string>* l) {
                     l->push_back("task");
                   }, &log));
  // A task posted to the loop directly is not observed.
  loop.task_runner()->PostTask(base::SourceLocation::Current(),
                               base::BindOnce([](std::vector<std::string>* l) {
                                 l->push_back("plain");
                               }, &log));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"will", "task", "did", "plain"}));

  // An observer that removes itself during the task is not told the task has run.
  log.clear();
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce([](Recorder* r) { RemoveTaskObserver(r); }, &recorder));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"will"}));
  EXPECT_TRUE(runner->RunsTasksInCurrentSequence());
}

// The browser main loop makes the observed runner its thread's current one: what code posts
// through base::GetCurrentTaskRunner() (or the current sequence) is observed too.
TEST(TaskObserversTest, TheThreadsCurrentRunnerCanBeTheObservedOne) {
  base::MessageLoop loop;
  auto runner = CreateObservedTaskRunner(loop.task_runner());
  loop.SetCurrentTaskRunner(runner);
  EXPECT_EQ(base::GetCurrentTaskRunner(), runner);
  EXPECT_EQ(base::GetCurrentSequencedTaskRunner(), runner);
  std::vector<std::string> log;
  Recorder recorder(&log);
  AddTaskObserver(&recorder);
  base::GetCurrentTaskRunner()->PostTask(base::SourceLocation::Current(),
                                         base::BindOnce([](std::vector<std::string>* l) { l->push_back("task"); }, &log));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"will", "task", "did"}));
  RemoveTaskObserver(&recorder);
  loop.SetCurrentTaskRunner(nullptr);
  EXPECT_EQ(base::GetCurrentTaskRunner(), loop.task_runner());
}

}  // namespace
}  // namespace engine
