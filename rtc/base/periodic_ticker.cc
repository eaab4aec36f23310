/*
 * Drives a repeating callback as a chain of posted tasks: a tick that runs with a nonzero interval
 * posts its successor. The ticker holds one reference to a counted state and each posted tick
 * holds another, so after a stop the state lives on until the queue has run or dropped the
 * leftover tick. In the state, one lock spans a whole tick and a second, taken inside it, guards
 * the pending time.
 */
#include "rtc/base/periodic_ticker.h"

#include <limits>

#include "base/logging.h"

namespace rtc {

int64_t SnapToTickGrid(int64_t time_us) {
  if (time_us == kInfiniteTimeMicros || time_us == kMinusInfiniteTimeMicros) return time_us;
  int64_t rest = time_us % kTickGridMicros;
  // The remainder takes the dividend's sign: for -1 it is -1, made 15624 here, so -1 rounds up to
  // 0.
  if (rest < 0) rest += kTickGridMicros;
  if (rest == 0) return time_us;
  const int64_t up = kTickGridMicros - rest;
  return time_us > kInfiniteTimeMicros - up ? kInfiniteTimeMicros : time_us + up;
}

TickerState::TickerState(std::shared_ptr<RtcTaskQueue> queue, base::RepeatingClosure callback, int64_t interval_us)
    : queue_(std::move(queue)),
      callback_(std::make_shared<base::RepeatingClosure>(std::move(callback))),
      interval_us_(interval_us) {}

void TickerState::AddRef() {
  const uint32_t before = count_.fetch_add(1, std::memory_order_relaxed);
  CHECK(before != std::numeric_limits<uint32_t>::max()) << "ticker state reference count overflow";
}

void TickerState::Release() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void TickerState::ScheduleTick(int64_t time_us) {
  std::lock_guard guard(time_lock_);
  // Kept as asked, before snapping: 20000 is recorded while the post is due at 31250.
  next_tick_us_ = time_us;
  const int64_t deadline = SnapToTickGrid(time_us);
  AddRef();
  // The posted tick holds its own reference, dropped once it has run (or was dropped unrun).
  struct Hold {
    TickerState* state;
    ~Hold() { state->Release(); }
  };
  queue_->PostTaskAt(
      base::SourceLocation::Current(),
      base::BindOnce([](std::unique_ptr<Hold> hold) { hold->state->RunTick(); }, std::unique_ptr<Hold>(new Hold{this})),
      deadline, RtcTaskQueue::kDeadline);
}

void TickerState::RunTick() {
  std::lock_guard callback_guard(callback_lock_);
  if (!active_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard guard(time_lock_);
    // Cleared before the callback, because a time set while it runs must not be wiped afterwards.
    next_tick_us_ = kInfiniteTimeMicros;
  }
  in_callback_.store(true, std::memory_order_release);
  {
    std::shared_ptr<base::RepeatingClosure> running = callback_;
    running->Run();
  }
  in_callback_.store(false, std::memory_order_release);
  // Read after the callback, since a cancel made inside it zeroes the interval and so ends the
  // chain. The next tick counts from the callback's end: ending at 40000 with interval 15625 asks
  // for 55625, due at 62500.
  const int64_t interval = interval_us_.load(std::memory_order_acquire);
  if (interval != 0 && active_.load(std::memory_order_acquire)) {
    ScheduleTick(SaturatedAddMicros(queue_->NowMicros(), interval));
  }
}

int64_t TickerState::Cancel() {
  // From inside the callback the lock is this thread's own already: taking it would deadlock.
  const bool from_callback = queue_->IsCurrent() && in_callback_.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> callback_guard(callback_lock_, std::defer_lock);
  if (!from_callback) callback_guard.lock();  // waits for a running tick to end
  // A tick already posted stays in the queue; when it runs it finds this flag false and returns.
  active_.store(false, std::memory_order_release);
  interval_us_.store(0, std::memory_order_release);
  std::lock_guard guard(time_lock_);
  return next_tick_us_;
}

bool TickerState::HasPendingTick() {
  std::lock_guard guard(time_lock_);
  return next_tick_us_ != kInfiniteTimeMicros;
}

bool TickerState::active() { return active_.load(std::memory_order_acquire); }

PeriodicTicker::PeriodicTicker(std::shared_ptr<RtcTaskQueue> queue, base::RepeatingClosure callback)
    : callback_(std::move(callback)), queue_(std::move(queue)) {}

PeriodicTicker::~PeriodicTicker() {
  if (state_) state_->Release();
}

void PeriodicTicker::StartTicking(int64_t interval_us) {
  std::lock_guard guard(lock_);
  if (shut_down_) return;
  interval_us_ = interval_us;
  const int64_t first = SaturatedAddMicros(queue_->NowMicros(), interval_us);
  if (!state_) state_ = new TickerState(queue_, callback_, interval_us);
  state_->ScheduleTick(first);
}

void PeriodicTicker::StopTicking() {
  std::lock_guard guard(lock_);
  if (!state_) return;
  interval_us_ = 0;
  state_->Cancel();
  state_->Release();
  state_ = nullptr;
}

void PeriodicTicker::ShutDownTicker() {
  std::lock_guard guard(lock_);
  if (shut_down_) return;
  if (state_) {
    state_->Cancel();
    state_->Release();
    state_ = nullptr;
  }
  shut_down_ = true;
}

bool PeriodicTicker::IsTickerActive() {
  std::lock_guard guard(lock_);
  if (!state_) return false;
  // A repeating ticker counts as active even while its callback runs; with interval 0 only a
  // pending tick makes it so.
  if (interval_us_ != 0) return true;
  return state_->active() && state_->HasPendingTick();
}

}  // namespace rtc
