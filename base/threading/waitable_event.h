// An event threads wait on. Manual-reset events stay signalled until Reset(); automatic-reset ones
// release one waiter and reset themselves.
#ifndef BRONTILE_BASE_THREADING_WAITABLE_EVENT_H_
#define BRONTILE_BASE_THREADING_WAITABLE_EVENT_H_

#include <condition_variable>
#include <mutex>

#include "base/time/time.h"

namespace base {

class WaitableEvent {
 public:
  enum class ResetPolicy { MANUAL, AUTOMATIC };
  enum class InitialState { SIGNALED, NOT_SIGNALED };

  WaitableEvent(ResetPolicy policy = ResetPolicy::MANUAL, InitialState state = InitialState::NOT_SIGNALED)
      : automatic_(policy == ResetPolicy::AUTOMATIC), signaled_(state == InitialState::SIGNALED) {}
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Signal() {
    std::lock_guard lock(mutex_);
    signaled_ = true;
    if (automatic_)
      changed_.notify_one();
    else
      changed_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    signaled_ = false;
  }
  // For an automatic event, a true answer consumes the signal.
  bool IsSignaled() {
    std::lock_guard lock(mutex_);
    return Consume();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return signaled_; });
    Consume();
  }
  // True when signalled within `timeout`.
  bool TimedWait(TimeDelta timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout.ToChrono(), [this] { return signaled_; })) return false;
    return Consume();
  }

 private:
  bool Consume() {
    bool was = signaled_;
    if (automatic_) signaled_ = false;
    return was;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const bool automatic_;
  bool signaled_;
};

}  // namespace base

#endif  // BRONTILE_BASE_THREADING_WAITABLE_EVENT_H_
