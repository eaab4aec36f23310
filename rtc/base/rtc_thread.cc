#include "rtc/base/rtc_thread.h"

#include <mutex>
#include <unordered_map>

#include "base/task/task_runner.h"

namespace rtc {
namespace {

thread_local RtcTaskQueue* g_current_queue = nullptr;

}  // namespace

int64_t SaturatedAddMicros(int64_t a, int64_t b) {
  if (a == kInfiniteTimeMicros || b == kInfiniteTimeMicros) return kInfiniteTimeMicros;
  if (a == kMinusInfiniteTimeMicros || b == kMinusInfiniteTimeMicros) return kMinusInfiniteTimeMicros;
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kInfiniteTimeMicros : kMinusInfiniteTimeMicros;
  return sum;
}

RtcTaskQueue::~RtcTaskQueue() = default;

RtcTaskQueue* RtcTaskQueue::Current() { return g_current_queue; }

RtcTaskQueue::CurrentScope::CurrentScope(RtcTaskQueue* queue) : previous_(g_current_queue) {
  g_current_queue = queue;
}

RtcTaskQueue::CurrentScope::~CurrentScope() { g_current_queue = previous_; }

RtcThread::RtcThread(std::string name) : thread_(std::move(name)) {}

std::shared_ptr<RtcThread> RtcThread::Create(std::string name) {
  std::shared_ptr<RtcThread> thread(new RtcThread(std::move(name)));
  if (!thread->thread_.Start()) return nullptr;
  thread->runner_ = thread->thread_.task_runner();
  thread->id_ = thread->thread_.GetThreadId();
  return thread;
}

RtcThread::~RtcThread() { Stop(); }

void RtcThread::Stop() {
  thread_.Stop();
}

bool RtcThread::PostTaskAt(const base::SourceLocation& from, base::OnceClosure task, int64_t deadline_us,
                           int timing_policy) {
  (void)timing_policy;  // the message loop keeps every deadline as well as it can
  if (!runner_) return false;  // a stopped loop refuses the post itself
  if (deadline_us == kInfiniteTimeMicros) return true;  // never due: dropped now, not held for good
  const int64_t delay = deadline_us - NowMicros();
  // The task runs with this queue marked current, so that it can post back to "its" queue.
  return runner_->PostDelayedTask(
      from,
      base::BindOnce(
          [](RtcThread* self, base::OnceClosure run) {
            CurrentScope scope(self);
            std::move(run).Run();
          },
          this, std::move(task)),
      base::TimeDelta::FromMicroseconds(delay > 0 ? delay : 0));
}

bool RtcThread::IsCurrent() const { return std::this_thread::get_id() == id_; }

int64_t RtcThread::NowMicros() const { return base::TimeTicks::Now().ToInternalValue(); }

base::OnceClosure SafeTask(std::shared_ptr<SafetyFlag> flag, base::OnceClosure task) {
  return base::BindOnce(
      [](std::shared_ptr<SafetyFlag> guard, base::OnceClosure run) {
        if (guard->alive()) std::move(run).Run();
      },
      std::move(flag), std::move(task));
}

namespace internal {

void BlockingCallNotRun(const base::SourceLocation& from) {
  CHECK(false) << "a blocking call posted from " << from.ToString()
               << " was not run: its thread no longer runs tasks";
  __builtin_unreachable();
}

namespace {

// Which queue each waiting queue waits on. The notes never form a cycle: the call that would
// close one ends the process instead.
std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::unordered_map<const RtcTaskQueue*, RtcTaskQueue*>& Waits() {
  static auto* waits = new std::unordered_map<const RtcTaskQueue*, RtcTaskQueue*>;
  return *waits;
}

}  // namespace

BlockingWaitScope::BlockingWaitScope(RtcTaskQueue* target, const base::SourceLocation& from)
    : waiter_(RtcTaskQueue::Current()) {
  if (!waiter_) return;  // a plain thread: nothing can call back into it
  std::lock_guard guard(WaitLock());
  auto& waits = Waits();
  for (const RtcTaskQueue* queue = target; queue;) {
    CHECK(queue != waiter_) << "a blocking call from " << waiter_->QueueName() << " into " << target->QueueName()
                            << " (posted from " << from.ToString() << ") would never return: "
                            << target->QueueName() << " is blocked on " << waiter_->QueueName();
    auto it = waits.find(queue);
    queue = it == waits.end() ? nullptr : it->second;
  }
  waits[waiter_] = target;
}

BlockingWaitScope::~BlockingWaitScope() {
  if (!waiter_) return;
  std::lock_guard guard(WaitLock());
  Waits().erase(waiter_);
}

}  // namespace internal
}  // namespace rtc
