// What the decode-statistics tests share: clocks they set by hand, a sequence run by a mock clock,
// and waiting for an answer on the test's own message loop.
#ifndef BRONTILE_MEDIA_DECODE_STATS_TESTS_TEST_SUPPORT_H_
#define BRONTILE_MEDIA_DECODE_STATS_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <map>
#include <utility>

#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "media/decode_stats/store_clocks.h"

namespace media::testing {

class ManualWallClock : public WallClock {
 public:
  base::Time Now() const override { return now; }
  void Advance(base::TimeDelta by) { now = now + by; }
  base::Time now = base::Time::FromUnixMicros(1'767'000'000'000'000);  // late 2025
};

// A sequence on a mock clock: tasks run when the test advances time past their due time.
class ManualTaskRunner : public base::SingleThreadTaskRunner, public TickClock {
 public:
  bool PostDelayedTask(const base::SourceLocation&, base::OnceClosure task, base::TimeDelta delay) override {
    tasks_.emplace(std::make_pair(now + delay, seq_++), std::move(task));
    return true;
  }
  bool RunsTasksInCurrentSequence() const override { return true; }
  base::TimeTicks NowTicks() const override { return now; }

  void Advance(base::TimeDelta by) {
    const base::TimeTicks until = now + by;
    while (!tasks_.empty() && tasks_.begin()->first.first <= until) {
      auto node = tasks_.extract(tasks_.begin());
      if (node.key().first > now) now = node.key().first;
      std::move(node.mapped()).Run();
    }
    now = until;
  }
  size_t pending() const { return tasks_.size(); }
  void DropPendingTasks() { tasks_.clear(); }

  base::TimeTicks now = base::TimeTicks::FromInternalValue(1'000'000);

 private:
  std::map<std::pair<base::TimeTicks, uint64_t>, base::OnceClosure> tasks_;
  uint64_t seq_ = 0;
};

// Runs the current loop until `done` holds; false when it did not within ten seconds.
template <typename Condition>
[[nodiscard]] bool RunUntil(Condition done) {
  for (int round = 0; !done(); ++round) {
    if (round == 2000) return false;
    base::RunLoop run_loop;
    base::MessageLoop::Current()->task_runner()->PostDelayedTask(base::SourceLocation::Current(),
                                                                 run_loop.QuitClosure(), base::Milliseconds(5));
    run_loop.Run();
  }
  return true;
}

// Runs the current loop for `time`.
inline void RunFor(base::TimeDelta time) {
  base::RunLoop run_loop;
  base::MessageLoop::Current()->task_runner()->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(),
                                                               time);
  run_loop.Run();
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_DECODE_STATS_TESTS_TEST_SUPPORT_H_
