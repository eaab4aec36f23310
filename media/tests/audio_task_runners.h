// Task runners for the audio tests: a queue run by hand, and one on a mock clock.
#ifndef BRONTILE_MEDIA_TESTS_AUDIO_TASK_RUNNERS_H_
#define BRONTILE_MEDIA_TESTS_AUDIO_TASK_RUNNERS_H_

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "base/task/task_runner.h"

namespace media::testing {

// Runs posted tasks, delays ignored, when the test says so (tasks they post run too).
class QueueRunner : public base::SingleThreadTaskRunner {
 public:
  bool PostDelayedTask(const base::SourceLocation&, base::OnceClosure task,
                       base::TimeDelta) override {
    tasks.push_back(std::move(task));
    return true;
  }
  bool RunsTasksInCurrentSequence() const override { return true; }
  void RunAll() {
    while (!tasks.empty()) {
      auto run = std::move(tasks);
      tasks.clear();
      for (auto& task : run) std::move(task).Run();
    }
  }
  std::vector<base::OnceClosure> tasks;
};

// A sequence on a mock clock: tasks run when the test advances time past their due time.
class ManualTaskRunner : public base::SingleThreadTaskRunner {
 public:
  bool PostDelayedTask(const base::SourceLocation&, base::OnceClosure task,
                       base::TimeDelta delay) override {
    tasks_.emplace(std::make_pair(now + delay, seq_++), std::move(task));
    return true;
  }
  bool RunsTasksInCurrentSequence() const override { return true; }

  // Runs every task due by `until`, each with the clock at its due time (or later, when the test
  // moved the clock past it).
  void RunUntil(base::TimeTicks until) {
    while (!tasks_.empty() && tasks_.begin()->first.first <= until) {
      auto node = tasks_.extract(tasks_.begin());
      if (node.key().first > now) now = node.key().first;
      std::move(node.mapped()).Run();
    }
    if (until > now) now = until;
  }
  size_t pending() const { return tasks_.size(); }
  // Drops the tasks still queued. A test whose objects keep this runner (and are kept by their
  // queued tasks) calls it before it ends, or the cycle outlives the test.
  void DropPendingTasks() { tasks_.clear(); }

  base::TimeTicks now = base::TimeTicks::FromInternalValue(1'000'000);

 private:
  std::map<std::pair<base::TimeTicks, uint64_t>, base::OnceClosure> tasks_;
  uint64_t seq_ = 0;
};

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_TESTS_AUDIO_TASK_RUNNERS_H_
