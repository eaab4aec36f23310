// The threads of the real-time code and the two ways work crosses between them: a blocking call
// that runs a closure on another thread and waits for its result, and a posted task guarded by a
// safety flag that its target clears when it goes.
//
//   std::shared_ptr<RtcThread> network = RtcThread::Create("rtc-network");
//   int n = BlockingCall(*network, [&] { return transports.size(); });
//   network->PostTask(FROM_HERE, SafeTask(flag_, base::BindOnce(...)));
#ifndef BRONTILE_RTC_BASE_RTC_THREAD_H_
#define BRONTILE_RTC_BASE_RTC_THREAD_H_

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "base/time/time.h"

namespace rtc {

// Monotonic microseconds; the largest value stands for "never".
inline constexpr int64_t kInfiniteTimeMicros = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinusInfiniteTimeMicros = std::numeric_limits<int64_t>::min();

// a + b in microseconds, held at the infinite values instead of overflowing.
int64_t SaturatedAddMicros(int64_t a, int64_t b);

// A queue of tasks run one at a time on one thread, with its own monotonic clock.
class RtcTaskQueue {
 public:
  // How closely a timed task keeps its time: 0 low precision, 1 high, 2 a deadline to keep as
  // well as the queue can (the ticker's).
  enum TimingPolicy : int { kLowPrecision = 0, kHighPrecision = 1, kDeadline = 2 };

  virtual ~RtcTaskQueue();

  // Runs `task` once the queue's clock reaches `deadline_us`; a deadline of kInfiniteTimeMicros
  // never comes (the task is dropped). False, and the task destroyed, when the queue runs no
  // more tasks.
  virtual bool PostTaskAt(const base::SourceLocation& from, base::OnceClosure task, int64_t deadline_us,
                          int timing_policy) = 0;
  // Whether the calling thread is the one that runs this queue's tasks.
  virtual bool IsCurrent() const = 0;
  virtual int64_t NowMicros() const = 0;
  // For messages about the queue; queues without a name of their own say so.
  virtual std::string_view QueueName() const { return "an unnamed task queue"; }

  bool PostTask(const base::SourceLocation& from, base::OnceClosure task) {
    return PostTaskAt(from, std::move(task), NowMicros(), kLowPrecision);
  }
  bool PostDelayedTask(const base::SourceLocation& from, base::OnceClosure task, base::TimeDelta delay) {
    return PostTaskAt(from, std::move(task), SaturatedAddMicros(NowMicros(), delay.InMicroseconds()),
                      kLowPrecision);
  }

  // The queue whose task is running on this thread, or null.
  static RtcTaskQueue* Current();

 protected:
  // Marks `queue` as the current one on the calling thread while the returned scope lives.
  class CurrentScope {
   public:
    explicit CurrentScope(RtcTaskQueue* queue);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

   private:
    RtcTaskQueue* previous_;
  };
};

// A thread with its task queue, on the monotonic clock of base::TimeTicks.
class RtcThread final : public RtcTaskQueue, public std::enable_shared_from_this<RtcThread> {
 public:
  // Started; null when the thread cannot start.
  static std::shared_ptr<RtcThread> Create(std::string name);
  ~RtcThread() override;

  bool PostTaskAt(const base::SourceLocation& from, base::OnceClosure task, int64_t deadline_us,
                  int timing_policy) override;
  bool IsCurrent() const override;
  int64_t NowMicros() const override;
  std::string_view QueueName() const override { return name(); }

  // Runs what is due, then ends the thread; later posts are refused. Also done on destruction.
  void Stop();
  const std::string& name() const { return thread_.name(); }

 private:
  explicit RtcThread(std::string name);

  base::Thread thread_;
  std::shared_ptr<base::SingleThreadTaskRunner> runner_;
  std::thread::id id_;
};

// A shared flag that tasks posted on an object's behalf hold; the object clears it when it goes,
// and the tasks then do nothing.
class SafetyFlag {
 public:
  static std::shared_ptr<SafetyFlag> Create(bool alive = true) {
    return std::shared_ptr<SafetyFlag>(new SafetyFlag(alive));
  }
  bool alive() const { return alive_.load(std::memory_order_acquire); }
  void SetNotAlive() { alive_.store(false, std::memory_order_release); }
  void SetAlive() { alive_.store(true, std::memory_order_release); }

 private:
  explicit SafetyFlag(bool alive) : alive_(alive) {}
  std::atomic<bool> alive_;
};

// `task`, run only while `flag` is alive.
base::OnceClosure SafeTask(std::shared_ptr<SafetyFlag> flag, base::OnceClosure task);

namespace internal {
// Ends the process: a blocking call whose target never ran it would wait for good.
[[noreturn]] void BlockingCallNotRun(const base::SourceLocation& from);

// Notes, while it lives, that the calling queue waits on `target`. A blocking call into a queue
// that already waits on the caller (directly, or through queues that wait on one another) could
// never return: that ends the process naming both queues. Blocking calls keep these notes in
// builds with DCHECKs on.
class BlockingWaitScope {
 public:
  BlockingWaitScope(RtcTaskQueue* target, const base::SourceLocation& from);
  ~BlockingWaitScope();
  BlockingWaitScope(const BlockingWaitScope&) = delete;
  BlockingWaitScope& operator=(const BlockingWaitScope&) = delete;

 private:
  RtcTaskQueue* const waiter_;
};
}  // namespace internal

// Runs `f` on `queue` and answers its result: inline when the caller is on that queue's thread,
// otherwise posted there while the caller waits. A target that no longer runs tasks is a failed
// invariant of the caller.
template <typename F>
auto BlockingCall(RtcTaskQueue& queue, F&& f, const base::SourceLocation& from = base::SourceLocation::Current())
    -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (queue.IsCurrent()) return f();
#if DCHECK_IS_ON()
  internal::BlockingWaitScope waiting(&queue, from);
#endif
  base::WaitableEvent done;
  // Signalled however the task ends: run, or destroyed unrun by a queue that stopped.
  struct Signal {
    base::WaitableEvent* event;
    ~Signal() { event->Signal(); }
  };
  if constexpr (std::is_void_v<R>) {
    bool ran = false;
    queue.PostTaskAt(from,
                     base::BindOnce([](F* fn, bool* ran_out, std::unique_ptr<Signal>) {
                       (*fn)();
                       *ran_out = true;
                     },
                                    &f, &ran, std::unique_ptr<Signal>(new Signal{&done})),
                     queue.NowMicros(), RtcTaskQueue::kLowPrecision);
    done.Wait();
    if (!ran) internal::BlockingCallNotRun(from);
  } else {
    std::optional<R> result;
    queue.PostTaskAt(from,
                     base::BindOnce([](F* fn, std::optional<R>* out, std::unique_ptr<Signal>) { out->emplace((*fn)()); },
                                    &f, &result, std::unique_ptr<Signal>(new Signal{&done})),
                     queue.NowMicros(), RtcTaskQueue::kLowPrecision);
    done.Wait();
    if (!result) internal::BlockingCallNotRun(from);
    return std::move(*result);
  }
}

}  // namespace rtc

#endif  // BRONTILE_RTC_BASE_RTC_THREAD_H_
