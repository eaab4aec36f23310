/*
 * Drives message loops, task runners, thread pools, timers and waitable events, and checks the
 * order in which tasks run, the thread they run on and what becomes of tasks that never run. Most
 * tests post closures that append numbers to a shared list, run a loop until a quit closure ends
 * it, then compare the list. Work on other threads reports through events, atomics or a join,
 * which must come before its results are read. Delays are kept in a fixed order, with the quit
 * posted last.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/task/loop_waiter.h"
#include "base/task/message_loop.h"
#include "base/task/nested_wait.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool.h"
#include "base/task/timer.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"

namespace base {
namespace {

// The default argument is evaluated where Here() is called, so the location is the caller's line
// and not this one. The blocking call test depends on that.
SourceLocation Here(std::source_location here = std::source_location::current()) {
  return SourceLocation::Current(here);
}

class TaskTest : public ::testing::Test {
 public:
  std::shared_ptr<SingleThreadTaskRunner> runner() { return loop_.task_runner(); }
  // Appends `value` to `order_` when run.
  OnceClosure Record(int value) {
    // Binds a pointer to the list, not a copy. The list has no lock, so these closures belong on
    // the fixture's own loop thread, even when another thread posts them.
    return BindOnce([](std::vector<int>* order, int v) { order->push_back(v); }, &order_, value);
  }
  // Declared before the list, so the loop is destroyed after it. Tasks still pending then hold a
  // dangling pointer, which does no harm because a loop drops them without running them.
  MessageLoop loop_;
  std::vector<int> order_;
};

TEST_F(TaskTest, ImmediateTasksRunInOrderAndDelayedByDueTime) {
  RunLoop run_loop;
  // The longest delay is posted first, so posting order alone would give the wrong result.
  runner()->PostDelayedTask(Here(), Record(30), Milliseconds(30));
  runner()->PostDelayedTask(Here(), Record(10), Milliseconds(10));
  runner()->PostDelayedTask(Here(), Record(11), Milliseconds(10));  // same delay: posting order
  runner()->PostTask(Here(), Record(1));
  // This overload takes a plain count: 20000 microseconds are 20 ms, which puts the task between
  // 11 and 30.
  PostDelayedTaskToRunner(runner().get(), Here(), Record(20), 20000);  // microseconds
  PostTaskToRunner(runner(), Here(), Record(2));
  runner()->PostDelayedTask(Here(), run_loop.QuitClosure(), Milliseconds(40));
  run_loop.Run();
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 10, 11, 20, 30}));
}

TEST_F(TaskTest, RunUntilIdleLeavesFutureTasksAndRunsNewlyPostedOnes) {
  runner()->PostTask(Here(), BindOnce(
                                 [](TaskTest* test) {
                                   test->order_.push_back(1);
                                   // Posted while the loop is already draining its queue;
                                   // RunUntilIdle has to pick it up before it returns.
                                   test->runner()->PostTask(Here(), test->Record(2));
                                 },
                                 this));
  runner()->PostDelayedTask(Here(), Record(99), Seconds(60));
  runner()->PostDelayedTask(Here(), Record(98), TimeDelta::Max());  // must not overflow into the past
  RunLoop().RunUntilIdle();
  EXPECT_EQ(order_, (std::vector<int>{1, 2}));
  EXPECT_TRUE(runner()->RunsTasksInCurrentSequence());
  EXPECT_EQ(GetCurrentTaskRunner(), runner());
}

TEST_F(TaskTest, NestedRunLoopsQuitIndependently) {
  RunLoop outer;
  runner()->PostTask(Here(), BindOnce(
                                 [](TaskTest* test, RepeatingClosure quit_outer) {
                                   // The inner loop runs inside a task of the outer one. Its quit
                                   // must end only itself, so that control returns here, 2 is
                                   // recorded and the outer loop is still there to be quit.
                                   RunLoop inner;
                                   test->runner()->PostTask(Here(), test->Record(1));
                                   test->runner()->PostTask(Here(), inner.QuitClosure());
                                   inner.Run();
                                   test->order_.push_back(2);
                                   quit_outer.Run();
                                 },
                                 this, outer.QuitClosure()));
  outer.Run();
  EXPECT_EQ(order_, (std::vector<int>{1, 2}));
}

// Work deferred during nested waits runs once the outermost one ends, after the tasks run meanwhile;
// without a wait it is only posted.
TEST_F(TaskTest, WorkDeferredInNestedWaitsRunsAfterTheOutermost) {
  EXPECT_FALSE(InNestedWait());
  RunAfterNestedWait(Record(1));
  // Even with no wait in progress the closure is not run inside the call; it takes a turn of the
  // loop.
  EXPECT_TRUE(order_.empty());
  RunLoop().RunUntilIdle();
  EXPECT_EQ(order_, std::vector<int>{1});
  order_.clear();
  {
    ScopedNestedWait outer;
    RunAfterNestedWait(Record(3));
    {
      ScopedNestedWait inner;
      EXPECT_TRUE(InNestedWait());
      RunAfterNestedWait(Record(4));
    }
    runner()->PostTask(Here(), Record(2));
    RunLoop().RunUntilIdle();
    // The inner wait has ended but the outer has not, so 3 and 4 stay held back while an ordinary
    // task runs.
    EXPECT_EQ(order_, std::vector<int>{2});
  }
  EXPECT_FALSE(InNestedWait());
  RunLoop().RunUntilIdle();
  // Deferred work keeps the order in which it was deferred, whichever wait was innermost at the
  // time: 3 from the outer, then 4 from the inner.
  EXPECT_EQ(order_, (std::vector<int>{2, 3, 4}));
}

TEST_F(TaskTest, QuitClosureFromAnotherThread) {
  RunLoop run_loop;
  WaitableEvent running;
  // The event is signalled by a task, so the other thread cannot quit the loop before it has
  // started to run.
  runner()->PostTask(Here(), BindOnce(&WaitableEvent::Signal, &running));
  std::thread other([&] {
    running.Wait();
    run_loop.QuitClosure().Run();
  });
  run_loop.Run();  // returns only because the other thread quit it
  // The thread uses run_loop by reference and must be joined before that goes out of scope.
  other.join();

  // A quit closure outliving its RunLoop does nothing.
  RepeatingClosure stale;
  {
    RunLoop gone;
    stale = gone.QuitClosure();
  }
  stale.Run();
}

// A loop asleep until its earliest delayed task wakes for a task of another thread that falls due
// sooner; one that falls due later leaves it asleep, and still runs in its turn.
TEST_F(TaskTest, PostsFromAnotherThreadWakeALoopWaitingForALaterTask) {
  RunLoop run_loop;
  WaitableEvent waiting;
  runner()->PostDelayedTask(Here(), Record(99), Seconds(60));
  // Once this has run, the loop has only the 60 second task left, so the posts below reach it
  // asleep or about to sleep.
  runner()->PostTask(Here(), BindOnce(&WaitableEvent::Signal, &waiting));
  std::thread other([&] {
    waiting.Wait();
    runner()->PostDelayedTask(Here(), Record(3), Milliseconds(30));  // not the earliest
    runner()->PostDelayedTask(Here(), Record(1), Milliseconds(10));  // earlier than the 60 s
    // Arrives after the 10 ms task and before the 30 ms one is due, so it has to be sorted in
    // between them.
    runner()->PostDelayedTask(Here(), Record(2), Milliseconds(20));
    runner()->PostDelayedTask(Here(), run_loop.QuitClosure(), Milliseconds(40));
  });
  run_loop.Run();
  other.join();
  EXPECT_EQ(order_, (std::vector<int>{1, 2, 3}));
}

// A waiter of its own: counts the waits, and which had a limit.
class CountingWaiter final : public LoopWaiter {
 public:
  void Wait(std::optional<TimeDelta> timeout) override {
    std::unique_lock hold(lock_);
    ++waits_;
    if (timeout) ++limited_;
    // Reads and clears the flag in one step under the lock. A wake that came before the wait is
    // therefore still seen, and one wake ends one wait.
    auto woken = [&] { return std::exchange(woken_, false); };
    if (timeout)
      wake_.wait_for(hold, timeout->ToChrono(), woken);
    else
      wake_.wait(hold, woken);
  }
  void Wake() override {
    std::lock_guard hold(lock_);
    // Set under the lock, so it cannot slip in between a waiter's check of the flag and its going
    // to sleep, where the notification would be lost.
    woken_ = true;
    wake_.notify_all();
  }
  int waits() {
    std::lock_guard hold(lock_);
    return waits_;
  }
  int limited() {
    std::lock_guard hold(lock_);
    return limited_;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool woken_ = false;
  int waits_ = 0;
  int limited_ = 0;
};

// A loop that waits in a waiter runs what it is given as its own wait would: posts from another
// thread and a quit wake it, delayed tasks end its waits in time and keep their order.
TEST_F(TaskTest, ALoopWaitingInAWaiterIsWokenAndTimedAsItsOwnWait) {
  auto waiter = std::make_shared<CountingWaiter>();
  ASSERT_TRUE(SetCurrentLoopWaiter(waiter));
  EXPECT_TRUE(CurrentLoopHasWaiter());
  RunLoop run_loop;
  WaitableEvent waiting;
  runner()->PostTask(Here(), BindOnce(&WaitableEvent::Signal, &waiting));
  std::thread other([&] {
    waiting.Wait();
    runner()->PostTask(Here(), Record(1));
    runner()->PostDelayedTask(Here(), Record(2), Milliseconds(20));
    runner()->PostDelayedTask(Here(), BindOnce([](RunLoop* loop) { loop->Quit(); }, &run_loop), Milliseconds(30));
  });
  run_loop.Run();
  other.join();
  EXPECT_EQ(order_, (std::vector<int>{1, 2}));
  // Shows that the loop slept in this waiter; the order of tasks would be the same with its own
  // wait.
  EXPECT_GT(waiter->waits(), 0);

  // A delayed task of the loop's own ends a wait with a limit. (Posted from the loop's thread just
  // before it waits: a busy machine may hold the other thread back past the delays above, so that
  // the loop there never waits with one.)
  const int limited = waiter->limited();
  // Only the 100 ms quit is pending, so the loop has to give its waiter a time limit to get there.
  RunLoop timed;
  runner()->PostDelayedTask(Here(), timed.QuitClosure(), Milliseconds(100));
  timed.Run();
  EXPECT_GT(waiter->limited(), limited);

  // A quit from another thread while the loop waits with nothing due.
  RunLoop idle;
  // Read before the thread starts. The thread spins until the count moves past this value, so its
  // quit comes once the loop has entered a wait with nothing due to end it.
  const int before = waiter->waits();
  std::thread quitter([&] {
    while (waiter->waits() == before) std::this_thread::yield();
    idle.Quit();
  });
  idle.Run();
  quitter.join();

  // A null waiter returns the loop to its own wait. The count taken next must stay the same
  // through another timed run.
  ASSERT_TRUE(SetCurrentLoopWaiter(nullptr));
  EXPECT_FALSE(CurrentLoopHasWaiter());
  const int waits = waiter->waits();
  RunLoop own;
  runner()->PostDelayedTask(Here(), own.QuitClosure(), Milliseconds(5));
  own.Run();
  EXPECT_EQ(waiter->waits(), waits);
}

// Pending tasks destroyed early go unrun, with what their destruction posts; the loop goes on.
TEST_F(TaskTest, DestroyingPendingTasksLeavesTheLoopRunning) {
  struct PostsWhenDestroyed {
    explicit PostsWhenDestroyed(TaskTest* test) : test(test) {}
    // Moving empties the source, so of all the copies made on the way into the task only the last
    // one posts when it is destroyed.
    PostsWhenDestroyed(PostsWhenDestroyed&& other) noexcept : test(std::exchange(other.test, nullptr)) {}
    ~PostsWhenDestroyed() {
      if (test) test->runner()->PostTask(Here(), test->Record(2));
    }
    TaskTest* test;
  };
  runner()->PostTask(Here(), Record(1));
  runner()->PostDelayedTask(Here(), BindOnce([](PostsWhenDestroyed) {}, PostsWhenDestroyed(this)), Seconds(60));
  // Destroying the 60 second task posts Record(2) from its destructor while the queue is being
  // emptied. That task must go as well, so only 3, posted afterwards, is left to run.
  loop_.DestroyPendingTasks();
  runner()->PostTask(Here(), Record(3));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(order_, (std::vector<int>{3}));
}

TEST_F(TaskTest, PostTaskAndReplyRepliesOnThePostingThread) {
  Thread worker("reply-worker");
  ASSERT_TRUE(worker.Start());
  RunLoop run_loop;
  std::thread::id task_thread, reply_thread;
  ASSERT_TRUE(worker.task_runner()->PostTaskAndReply(
      Here(), BindOnce([](std::thread::id* id) { *id = std::this_thread::get_id(); }, &task_thread),
      BindOnce(
          [](std::thread::id* id, RepeatingClosure quit) {
            *id = std::this_thread::get_id();
            quit.Run();
          },
          &reply_thread, run_loop.QuitClosure())));
  // Only the reply quits the loop, so returning from Run means the task and then the reply have
  // run, and both ids are set.
  run_loop.Run();
  EXPECT_EQ(task_thread, worker.GetThreadId());
  EXPECT_EQ(reply_thread, std::this_thread::get_id());

  RunLoop second;
  int result = 0;
  worker.task_runner()->PostTaskAndReplyWithResult(
      Here(), BindOnce([] { return std::string("computed"); }),
      BindOnce(
          [](int* out, RepeatingClosure quit, std::string value) {
            *out = static_cast<int>(value.size());
            quit.Run();
          },
          &result, second.QuitClosure()));
  second.Run();
  // The task's string travels into the reply as its last argument: "computed" has 8 characters.
  EXPECT_EQ(result, 8);
}

TEST_F(TaskTest, ThreadPoolTaskAndReply) {
  RunLoop run_loop;
  std::atomic<bool> on_pool{false};
  std::thread::id reply_thread;
  ASSERT_TRUE(PostTaskAndReplyToThreadPool(
      Here(),
      BindOnce([](std::atomic<bool>* flag) { flag->store(ThreadPool::GetInstance()->task_runner()->RunsTasksInCurrentSequence()); },
               &on_pool),
      BindOnce(
          [](std::thread::id* id, RepeatingClosure quit) {
            *id = std::this_thread::get_id();
            quit.Run();
          },
          &reply_thread, run_loop.QuitClosure())));
  run_loop.Run();
  EXPECT_TRUE(on_pool.load());
  EXPECT_EQ(reply_thread, std::this_thread::get_id());
}

// Waiting for the pool to go idle sees through tasks that post more, a sequence's queued tasks
// and a task that blocks for a while; a delayed task not yet due does not hold it, and a task
// that never ends makes the wait give up.
TEST_F(TaskTest, ThreadPoolWaitsUntilIdle) {
  // A pool of its own, so work that other tests leave in the shared pool cannot affect the idle
  // state.
  ThreadPool pool("idle", 2);
  std::atomic<int> done{0};
  std::shared_ptr<SequencedTaskRunner> sequence = pool.CreateSequencedTaskRunner();
  for (int i = 0; i < 5; ++i) {
    sequence->PostTask(Here(), BindOnce([](std::atomic<int>* count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++*count;
    }, &done));
  }
  std::shared_ptr<TaskRunner> runner = pool.task_runner();
  // The outer task counts nothing itself. It only posts the one that does, so a wait that ended
  // between the two would read 5.
  runner->PostTask(Here(), BindOnce([](std::shared_ptr<TaskRunner> again, std::atomic<int>* count) {
    again->PostTask(SourceLocation::Current(), BindOnce([](std::atomic<int>* c) { ++*c; }, count));
  }, runner, &done));
  // Adds 100, so a wait that ran or waited for the delayed task could not leave the count at 6.
  runner->PostDelayedTask(Here(), BindOnce([](std::atomic<int>* count) { *count += 100; }, &done),
                          TimeDelta::FromSeconds(3600));
  EXPECT_TRUE(pool.WaitUntilIdle(TimeDelta::FromSeconds(30)));
  // Five sequenced tasks and the one posted from within a task make 6.
  EXPECT_EQ(done.load(), 6);

  std::atomic<bool> release{false};
  runner->PostTask(Here(), BindOnce([](std::atomic<bool>* go) {
    while (!go->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }, &release));
  EXPECT_FALSE(pool.WaitUntilIdle(TimeDelta::FromMilliseconds(20)));
  release = true;
  // More than a check: the task reads release through a pointer, and release is destroyed before
  // the pool, so the task has to finish here.
  EXPECT_TRUE(pool.WaitUntilIdle(TimeDelta::FromSeconds(30)));
}

TEST_F(TaskTest, WeakReceiverTaskIsDroppedWhenTheObjectGoes) {
  struct Target {
    void Hit() { ++hits; }
    int hits = 0;
    // The last member is destroyed first, so weak references are cut off before the rest of the
    // object goes.
    WeakReferenceFactory<Target> factory{this};
  };
  auto target = std::make_unique<Target>();
  runner()->PostTask(Here(), BindOnce(&Target::Hit, target->factory.GetWeakReference()));
  runner()->PostTask(Here(), BindOnce(&Target::Hit, target->factory.GetWeakReference()));
  RunLoop().RunUntilIdle();
  // Both tasks hold references from the same factory and both reach the object while it lives.
  EXPECT_EQ(target->hits, 2);
  runner()->PostTask(Here(), BindOnce(&Target::Hit, target->factory.GetWeakReference()));
  target.reset();
  RunLoop().RunUntilIdle();  // would touch freed memory if the task ran
}

TEST_F(TaskTest, BindPostTaskToRunnerAndDeleteSoonRunOnTheTarget) {
  Thread worker("target");
  ASSERT_TRUE(worker.Start());
  struct Tracked {
    explicit Tracked(std::thread::id* where) : where(where) {}
    ~Tracked() { *where = std::this_thread::get_id(); }
    std::thread::id* where;
  };
  std::thread::id deleted_on;
  // Ownership moves into the posted deletion, so the destructor runs on the worker and records
  // that thread's id.
  worker.task_runner()->DeleteSoon(Here(), std::make_unique<Tracked>(&deleted_on));

  WaitableEvent done;
  std::thread::id ran_on;
  int got = 0;
  // Running this callback only posts to the worker; the bound function and its argument are used
  // there.
  RepeatingCallback<void(int)> on_worker = BindPostTaskToRunner(
      worker.task_runner(), BindRepeating(
                                [](std::thread::id* where, int* out, WaitableEvent* event, int v) {
                                  *where = std::this_thread::get_id();
                                  *out = v;
                                  event->Signal();
                                },
                                &ran_on, &got, &done));
  on_worker.Run(5);
  // Waiting for the event puts the worker's writes to ran_on and got before the reads below.
  done.Wait();
  EXPECT_EQ(ran_on, worker.GetThreadId());
  EXPECT_EQ(got, 5);
  worker.Stop();
  // A default id names no thread, so this tells that the object was destroyed at all. Stop has
  // finished the worker's queue by now, which also makes the value ready to read.
  EXPECT_NE(deleted_on, std::thread::id());
  EXPECT_NE(deleted_on, std::this_thread::get_id());
}

TEST_F(TaskTest, APostingCallbackNeverRunDestroysItsCallbackOnTheTarget) {
  Thread worker("target");
  ASSERT_TRUE(worker.Start());
  struct Tracked {
    explicit Tracked(std::thread::id* where) : where(where) {}
    ~Tracked() { *where = std::this_thread::get_id(); }
    std::thread::id* where;
  };
  // Both forms: the one-shot one dropped unrun, the repeating one after it ran (its last copy).
  std::thread::id once_gone;
  std::thread::id repeating_gone;
  {
    // Never run, so its bound object is destroyed along with the callback itself. That has to
    // happen on the worker, though the callback goes out of scope here.
    BoundCallback<void(int)> once = BindPostTaskToRunner(
        worker.task_runner(), BindOnce([](std::unique_ptr<Tracked>, int) {}, std::make_unique<Tracked>(&once_gone)));
    // A repeating callback can be copied and run again, so it shares its object instead of owning
    // it alone. The object dies with the last of the callbacks and posted runs.
    RepeatingCallback<void(int)> repeating = BindPostTaskToRunner(
        worker.task_runner(),
        BindRepeating([](const std::shared_ptr<Tracked>&, int) {}, std::make_shared<Tracked>(&repeating_gone)));
    repeating.Run(1);
    RepeatingCallback<void(int)> copy = repeating;
    copy.Run(2);
  }
  // Taken before Stop, while the thread still exists.
  const std::thread::id target = worker.GetThreadId();
  worker.Stop();  // runs what was posted
  EXPECT_EQ(once_gone, target);
  EXPECT_EQ(repeating_gone, target);
}

TEST_F(TaskTest, LoopGoneRefusesPostsAndDropsPendingTasks) {
  std::shared_ptr<SingleThreadTaskRunner> stale;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  // The loop lives and dies inside this thread without being run, so its task can only be dropped.
  // The runner outlives it through stale.
  std::thread([&] {
    MessageLoop other;
    stale = other.task_runner();
    // The token is moved into the task, which makes the task its only owner; the weak pointer then
    // tells when the task was destroyed.
    stale->PostTask(Here(), BindOnce([](std::shared_ptr<int>) {}, std::move(token)));
  }).join();
  EXPECT_TRUE(watch.expired());  // the pending task was destroyed with its loop
  EXPECT_FALSE(stale->PostTask(Here(), Record(1)));
  EXPECT_FALSE(stale->RunsTasksInCurrentSequence());
}

TEST(ThreadTest, NameRunnerAndStopRunsWhatWasPosted) {
  Thread thread("a-rather-long-thread-name");
  EXPECT_EQ(thread.task_runner(), nullptr);
  ASSERT_TRUE(thread.Start());
  // A second start while the thread runs is refused, and the first one goes on undisturbed.
  EXPECT_FALSE(thread.Start());
  std::string seen_name;
  bool belongs = false;
  bool has_loop = false;
  std::vector<int> order;
  // This reference is kept past Stop, to check that the runner then refuses posts instead of
  // accepting tasks that nobody would run.
  auto runner = thread.task_runner();
  runner->PostTask(Here(), BindOnce(
                               [](std::string* name, bool* belongs, bool* has_loop,
                                  std::shared_ptr<SingleThreadTaskRunner> r) {
                                 *name = Thread::GetCurrentThreadName();
                                 *belongs = r->BelongsToCurrentThread();
                                 *has_loop = GetCurrentTaskRunner() == r;
                               },
                               &seen_name, &belongs, &has_loop, runner));
  for (int i = 0; i < 50; ++i) runner->PostTask(Here(), BindOnce([](std::vector<int>* o, int v) { o->push_back(v); }, &order, i));
  // Runs the 51 posted tasks and ends the thread, so the plain variables they wrote can be read
  // here without a lock.
  thread.Stop();
  EXPECT_EQ(seen_name, "a-rather-long-t");  // the system keeps 15 bytes
  EXPECT_TRUE(belongs);
  EXPECT_TRUE(has_loop);
  EXPECT_EQ(order.size(), 50u);
  EXPECT_FALSE(runner->PostTask(Here(), BindOnce([] {})));
  EXPECT_FALSE(runner->BelongsToCurrentThread());
}

TEST(ThreadTest, SingleThreadRunnerModes) {
  auto thread_of = [](const std::shared_ptr<SingleThreadTaskRunner>& runner) {
    std::thread::id id;
    WaitableEvent done;
    runner->PostTask(Here(), BindOnce(
                                 [](std::thread::id* out, WaitableEvent* event) {
                                   *out = std::this_thread::get_id();
                                   event->Signal();
                                 },
                                 &id, &done));
    // The task writes to locals of this lambda, so it must have signalled before they are read and
    // go out of scope.
    done.Wait();
    return id;
  };
  auto shared_a = CreateSingleThreadTaskRunner(kSharedThreadMode);
  auto shared_b = CreateSingleThreadTaskRunner(0);
  auto dedicated_a = CreateSingleThreadTaskRunner(kDedicatedThreadMode);
  auto dedicated_b = CreateSingleThreadTaskRunner(1);
  // Both shared runners must lead to one thread, although one was asked for by constant and the
  // other by the number 0.
  EXPECT_EQ(thread_of(shared_a), thread_of(shared_b));
  std::set<std::thread::id> ids{thread_of(shared_a), thread_of(dedicated_a), thread_of(dedicated_b)};
  // Three distinct ids: one for the shared thread and one for each dedicated runner.
  EXPECT_EQ(ids.size(), 3u);

  // The last reference to a dedicated runner may go on its own thread.
  WaitableEvent released;
  auto* raw = dedicated_a.get();
  // The variable is bound by reference, so the reset inside the task drops the test's own pointer.
  // A bound copy would leave that pointer holding the runner after the task.
  raw->PostTask(Here(), BindOnce(
                            [](std::shared_ptr<SingleThreadTaskRunner>& r, WaitableEvent* event) {
                              r.reset();
                              event->Signal();
                            },
                            std::ref(dedicated_a), &released));
  // Until this returns the worker may still be changing dedicated_a, which belongs to this stack
  // frame.
  released.Wait();
}

TEST(ThreadDeathTest, UnknownRunnerModeIsFatal) {
  // In this style the child process runs the test binary afresh, so it does not start as a fork of
  // a process whose threads from earlier tests are gone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CreateSingleThreadTaskRunner(2), "mode");
}

TEST(ThreadPoolTest, ParallelAndSequencedRunners) {
  ThreadPool pool("test-pool", 4);
  EXPECT_EQ(pool.thread_count(), 4);
  // Four tasks that each wait for all four to start can only finish when they run in parallel.
  std::atomic<int> started{0};
  // One signal has to let all four waits through, so the event must stay signalled; an automatic
  // reset would release one task and leave three stuck.
  WaitableEvent all_started;
  WaitableEvent finished_all;
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    pool.task_runner()->PostTask(Here(), BindOnce(
                                             [](std::atomic<int>* s, WaitableEvent* all, std::atomic<int>* f,
                                                WaitableEvent* done) {
                                               if (++*s == 4) all->Signal();
                                               all->Wait();
                                               if (++*f == 4) done->Signal();
                                             },
                                             &started, &all_started, &finished, &finished_all));
  }
  finished_all.Wait();

  auto sequence = pool.CreateSequencedTaskRunner();
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> sequence_is_current{true};
  WaitableEvent done;
  for (int i = 0; i < 100; ++i) {
    sequence->PostTask(Here(), BindOnce(
                                   [&](int v) {
                                     // Counts the tasks inside at this moment. If two overlapped,
                                     // the second would raise the count to 2 and set the flag,
                                     // even if the order came out right.
                                     if (++inside > 1) overlapped = true;
                                     if (GetCurrentSequencedTaskRunner() != sequence ||
                                         !sequence->RunsTasksInCurrentSequence())
                                       sequence_is_current = false;
                                     {
                                       // The lock keeps the list intact should the sequence fail
                                       // to keep its tasks apart, so that a failure shows as a
                                       // failed check.
                                       std::lock_guard lock(mutex);
                                       order.push_back(v);
                                     }
                                     --inside;
                                     // Tasks of a sequence run in posting order, so the one
                                     // numbered 99 is the last and the others are finished.
                                     if (v == 99) done.Signal();
                                   },
                                   i));
  }
  done.Wait();
  EXPECT_FALSE(overlapped.load());
  EXPECT_TRUE(sequence_is_current.load());
  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// A pool starts its workers as its tasks need them: none before the first task, one while the tasks
// come one at a time, more only while every started worker is busy, never past its size; a
// delayed task posted first still runs, and each worker takes the mask of the thread that made the
// pool, whoever posted.
TEST(ThreadPoolTest, WorkersStartAsTheTasksNeedThem) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  ThreadPool pool("grows", 3);
  // The mask is restored before anything is posted. No worker has started yet, so a worker that
  // took the mask of the posting thread would not have SIGUSR2 blocked.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(pool.thread_count(), 3);
  EXPECT_EQ(pool.started_thread_count(), 0);

  WaitableEvent later;
  std::atomic<bool> masked{false};
  pool.task_runner()->PostDelayedTask(Here(), BindOnce([](WaitableEvent* event, std::atomic<bool>* usr2) {
    sigset_t mask;
    // With no new set given, the call changes nothing and only reads the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    usr2->store(sigismember(&mask, SIGUSR2) == 1);
    event->Signal();
  }, &later, &masked), Milliseconds(5));
  later.Wait();
  EXPECT_TRUE(masked.load());
  EXPECT_TRUE(pool.WaitUntilIdle(Seconds(30)));
  std::atomic<int> one_by_one{0};
  for (int i = 0; i < 5; ++i) {
    pool.task_runner()->PostTask(Here(), BindOnce([](std::atomic<int>* count) { ++*count; }, &one_by_one));
    // Waiting after each post leaves the one started worker free for the next task, so no second
    // one is needed.
    EXPECT_TRUE(pool.WaitUntilIdle(Seconds(30)));
  }
  EXPECT_EQ(one_by_one.load(), 5);
  EXPECT_EQ(pool.started_thread_count(), 1);

  // Five tasks that hold their workers until released: three run at once, the other two after.
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> finished{0};
  WaitableEvent three_in;
  WaitableEvent release;
  for (int i = 0; i < 5; ++i) {
    pool.task_runner()->PostTask(Here(), BindOnce([](std::atomic<int>* now, std::atomic<int>* peak,
                                                     std::atomic<int>* done, WaitableEvent* in, WaitableEvent* go) {
      const int inside = ++*now;
      // Raises the peak to this task's count unless it is already as high. A failed exchange
      // reloads seen: with inside at 3 and the peak moved from 2 to 3 by another task, the loop
      // ends without writing.
      for (int seen = peak->load(); inside > seen && !peak->compare_exchange_weak(seen, inside);) {
      }
      // Three tasks inside mean that every worker is held, so the remaining two are still queued.
      if (inside == 3) in->Signal();
      go->Wait();
      --*now;
      ++*done;
    }, &running, &most, &finished, &three_in, &release));
  }
  three_in.Wait();
  // Signalled once for five waits. The two tasks that start later find it still signalled and pass
  // straight through.
  release.Signal();
  EXPECT_TRUE(pool.WaitUntilIdle(Seconds(30)));
  EXPECT_EQ(finished.load(), 5);
  // Exactly 3: fewer would mean the pool did not grow, more that it went past its size.
  EXPECT_EQ(most.load(), 3);
  EXPECT_EQ(pool.started_thread_count(), 3);
}

TEST_F(TaskTest, OneShotTimer) {
  OneShotTimer timer;
  RunLoop run_loop;
  timer.Start(Here(), Milliseconds(5), Record(1));
  EXPECT_TRUE(timer.IsRunning());
  // Starting again drops the pending callback, so 1 must not appear although its 5 ms pass before
  // the loop quits.
  timer.Start(Here(), Milliseconds(1), Record(2));  // replaces the first
  OneShotTimer stopped;
  stopped.Start(Here(), Milliseconds(1), Record(3));
  stopped.Stop();
  {
    OneShotTimer destroyed;
    destroyed.Start(Here(), Milliseconds(1), Record(4));
  }
  // Later than every delay above, so a callback that survived being replaced, stopped or destroyed
  // would run before the quit and show in the list.
  runner()->PostDelayedTask(Here(), run_loop.QuitClosure(), Milliseconds(20));
  run_loop.Run();
  EXPECT_EQ(order_, std::vector<int>{2});
  EXPECT_FALSE(timer.IsRunning());

  timer.Start(Here(), Seconds(60), Record(5));
  // Runs the callback within the call, with no loop running and 60 seconds still to go.
  timer.FireNow();
  EXPECT_EQ(order_, (std::vector<int>{2, 5}));
}

TEST_F(TaskTest, RepeatingTimerRunsUntilStopped) {
  RepeatingTimer timer;
  RunLoop run_loop;
  int runs = 0;
  timer.Start(Here(), Milliseconds(1), BindRepeating(
                                           [](int* n, RepeatingTimer* t, RepeatingClosure quit) {
                                             if (++*n == 3) {
                                               // Stops the timer from within its own callback, so
                                               // the timer has to cope with being changed while it
                                               // is firing.
                                               t->Stop();
                                               quit.Run();
                                             }
                                           },
                                           &runs, &timer, run_loop.QuitClosure()));
  run_loop.Run();
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(timer.IsRunning());
  // Runs the loop for 5 ms more, several periods of the 1 ms timer, so a further run would be
  // counted.
  RunLoop settle;
  runner()->PostDelayedTask(Here(), settle.QuitClosure(), Milliseconds(5));
  settle.Run();
  EXPECT_EQ(runs, 3);
}

TEST(WaitableEventTest, AutomaticResetReleasesOneWait) {
  WaitableEvent event(WaitableEvent::ResetPolicy::AUTOMATIC);
  EXPECT_FALSE(event.TimedWait(Milliseconds(1)));
  event.Signal();
  // On an automatic event, asking is itself a wait that succeeds: it uses the signal up, and the
  // same question then gets false.
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_FALSE(event.IsSignaled());
  WaitableEvent manual(WaitableEvent::ResetPolicy::MANUAL, WaitableEvent::InitialState::SIGNALED);
  // A manual event stays signalled after a wait, so the next check still succeeds until Reset.
  manual.Wait();
  EXPECT_TRUE(manual.IsSignaled());
  manual.Reset();
  EXPECT_FALSE(manual.IsSignaled());
}

TEST(TaskRunnerTest, BrowserThreadRunnerAndBlockingMarker) {
  // This test has no fixture, so the thread has no loop yet and therefore no current runner.
  EXPECT_EQ(GetCurrentTaskRunner(), nullptr);
  EXPECT_FALSE(HasCurrentTaskRunner());
  MessageLoop loop;
  SetBrowserThreadTaskRunner(loop.task_runner());
  EXPECT_EQ(GetBrowserThreadTaskRunner(), loop.task_runner());
  // The runner is held process-wide and would otherwise carry over into later tests, after this
  // loop is gone.
  SetBrowserThreadTaskRunner(nullptr);
  EXPECT_EQ(GetBrowserThreadTaskRunner(), nullptr);

  EXPECT_EQ(ScopedBlockingCall::DepthOnCurrentThread(), 0);
  {
    ScopedBlockingCall outer(Here(), BlockingType::MAY_BLOCK);
    // Names the line just below, where inner is declared. The two lines must stay together, or the
    // location check fails.
    int line = __LINE__ + 1;
    ScopedBlockingCall inner(Here(), BlockingType::WILL_BLOCK);
    EXPECT_EQ(ScopedBlockingCall::DepthOnCurrentThread(), 2);
    // The location is that of the latest marker still in scope, not of the outer one.
    EXPECT_EQ(ScopedBlockingCall::InnermostOnCurrentThread().line(), line);
  }
  // Each marker takes its level back when it goes out of scope, so the depth returns to 0.
  EXPECT_EQ(ScopedBlockingCall::DepthOnCurrentThread(), 0);
}

}  // namespace
}  // namespace base
