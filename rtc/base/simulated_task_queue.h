// A task queue on a clock that only moves when it is told to: the thread that advances the clock
// runs the tasks that come due, in deadline order (posting order among equal deadlines). For code
// whose timing is the point (tickers, timeouts), so that it runs the same way every time.
#ifndef BRONTILE_RTC_BASE_SIMULATED_TASK_QUEUE_H_
#define BRONTILE_RTC_BASE_SIMULATED_TASK_QUEUE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "rtc/base/rtc_thread.h"

namespace rtc {

class SimulatedTaskQueue final : public RtcTaskQueue {
 public:
  explicit SimulatedTaskQueue(int64_t start_us);

  bool PostTaskAt(const base::SourceLocation& from, base::OnceClosure task, int64_t deadline_us,
                  int timing_policy) override;
  bool IsCurrent() const override;
  int64_t NowMicros() const override;

  // Moves the clock to `time_us`, running each task as its deadline comes (the clock reads the
  // task's deadline while it runs). The calling thread becomes the queue's thread.
  void AdvanceTo(int64_t time_us);
  void AdvanceBy(int64_t delta_us) { AdvanceTo(SaturatedAddMicros(NowMicros(), delta_us)); }
  // The deadline of the next task, or kInfiniteTimeMicros.
  int64_t NextDeadline() const;
  // The deadlines asked for, and the timing policies passed, in posting order.
  std::vector<std::pair<int64_t, int>> posted() const;

 private:
  mutable std::mutex lock_;
  int64_t now_us_;
  uint64_t next_order_ = 0;
  std::map<std::pair<int64_t, uint64_t>, base::OnceClosure> tasks_;
  std::vector<std::pair<int64_t, int>> posted_;
  std::thread::id runner_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_BASE_SIMULATED_TASK_QUEUE_H_
