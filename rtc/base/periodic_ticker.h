// Runs a callback again and again on a task queue, each tick on a 64 Hz grid of the queue's
// monotonic clock (every deadline rounded up to a multiple of 15,625 microseconds). Stopping is
// safe from any thread and from inside the callback: once a stop returns, the callback is not
// running (unless the stop came from the callback itself) and will not run again.
#ifndef BRONTILE_RTC_BASE_PERIODIC_TICKER_H_
#define BRONTILE_RTC_BASE_PERIODIC_TICKER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/functional/callback.h"
#include "rtc/base/rtc_thread.h"

namespace rtc {

inline constexpr int64_t kTickGridMicros = 15625;

// The smallest multiple of the grid, counted from the clock's zero, not earlier than `time_us`;
// the infinite values stay as they are.
int64_t SnapToTickGrid(int64_t time_us);

// What the ticker and each of its posted ticks share; it goes with its last reference.
class TickerState {
 public:
  TickerState(std::shared_ptr<RtcTaskQueue> queue, base::RepeatingClosure callback, int64_t interval_us);
  TickerState(const TickerState&) = delete;
  TickerState& operator=(const TickerState&) = delete;

  // A counted reference; a count already at its largest value is a failed invariant.
  void AddRef();
  void Release();

  // Asks for a tick at `time_us` (snapped to the grid).
  void ScheduleTick(int64_t time_us);
  // One tick: nothing once cancelled; otherwise the callback and, with an interval, the next tick.
  void RunTick();
  // Stops the ticks and answers the time of the pending one (kInfiniteTimeMicros for none).
  int64_t Cancel();
  // Whether a tick is pending.
  bool HasPendingTick();
  bool active();

 private:
  ~TickerState() = default;

  std::atomic<uint32_t> count_{1};
  const std::shared_ptr<RtcTaskQueue> queue_;
  const std::shared_ptr<base::RepeatingClosure> callback_;
  std::atomic<bool> in_callback_{false};
  std::mutex callback_lock_;
  std::atomic<bool> active_{true};
  std::atomic<int64_t> interval_us_;
  std::mutex time_lock_;
  int64_t next_tick_us_ = kInfiniteTimeMicros;
};

class PeriodicTicker {
 public:
  PeriodicTicker(std::shared_ptr<RtcTaskQueue> queue, base::RepeatingClosure callback);
  PeriodicTicker(const PeriodicTicker&) = delete;
  PeriodicTicker& operator=(const PeriodicTicker&) = delete;
  ~PeriodicTicker();

  // Ticks every `interval_us` from now on (0: once). Starting a ticker that ticks already adds a
  // tick without cancelling the pending one: stop it first.
  void StartTicking(int64_t interval_us);
  void StopTicking();
  // Stops for good: later starts do nothing.
  void ShutDownTicker();
  bool IsTickerActive();

 private:
  const base::RepeatingClosure callback_;
  std::mutex lock_;
  bool shut_down_ = false;
  const std::shared_ptr<RtcTaskQueue> queue_;
  TickerState* state_ = nullptr;
  int64_t interval_us_ = 0;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_BASE_PERIODIC_TICKER_H_
