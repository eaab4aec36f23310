/*
 * Runs LoopTaskRunner against a real libuv loop and checks when posted closures run and on which
 * thread, and that destroying the runner leaves a pending one unrun. The fixture owns the loop and
 * the runner; a test posts, then drives the loop itself with uv_run, because posting alone runs
 * nothing. The conversion from task delays to loop timeouts is tested apart, without a loop.
 */
#include "runtime/startup/loop_task_runner.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace runtime {
namespace {

class LoopTaskRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(uv_loop_init(&loop_), 0); }
  void TearDown() override {
    // The runner goes first, while its loop is still valid; the extra uv_run then lets pending
    // close callbacks finish. uv_loop_close returns UV_EBUSY while a handle is still open.
    runner_.reset();
    uv_run(&loop_, UV_RUN_DEFAULT);
    EXPECT_EQ(uv_loop_close(&loop_), 0);
  }
  uv_loop_t loop_;
  std::shared_ptr<LoopTaskRunner> runner_;
};

TEST_F(LoopTaskRunnerTest, TasksRunOnLaterIterationsInDelayOrder) {
  runner_ = std::make_shared<LoopTaskRunner>(&loop_);
  std::vector<std::string> ran;
  // Delays are in microseconds, so this one becomes a 250 ms loop timeout. It is posted first and
  // must run last, which shows that the delay decides and not the order of posting.
  runner_->PostLoopDelayedTask(base::SourceLocation::Current(), base::BindOnce([](std::vector<std::string>* r) { r->push_back("late"); }, &ran),
                               // Far enough out that a loaded machine still runs the zero-delay tasks first.
                               250000);
  runner_->PostLoopDelayedTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](LoopTaskRunner* runner, std::vector<std::string>* r) {
            r->push_back("first");
            // Posted from a task: stored, runs later; the running entry is still erased.
            runner->PostLoopDelayedTask(base::SourceLocation::Current(),
                                        base::BindOnce([](std::vector<std::string>* r2) { r2->push_back("posted"); }, r), 0);
          },
          runner_.get(), &ran),
      0);
  EXPECT_TRUE(ran.empty());  // nothing runs at the post
  uv_run(&loop_, UV_RUN_DEFAULT);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "posted", "late"}));
  EXPECT_EQ(runner_->pending_task_count(), 0u);
}

TEST_F(LoopTaskRunnerTest, DestroyingDropsPendingTasksUnrun) {
  runner_ = std::make_shared<LoopTaskRunner>(&loop_);
  bool ran = false, destroyed = false;
  struct Flag {
    bool* destroyed;
    ~Flag() { *destroyed = true; }
  };
  runner_->PostLoopDelayedTask(base::SourceLocation::Current(),
                               base::BindOnce([](bool* r, std::unique_ptr<Flag>) { *r = true; }, &ran,
                                              std::make_unique<Flag>(Flag{&destroyed})),
                               1000000);
  // The delay is one second and the loop has not run yet, so the task is still pending here.
  runner_.reset();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(destroyed);
}

TEST_F(LoopTaskRunnerTest, PostsFromOtherThreadsRunOnTheLoop) {
  runner_ = std::make_shared<LoopTaskRunner>(&loop_);
  std::thread::id ran_on;
  // Keeps the loop running until the task came.
  uv_timer_t keep_alive;
  uv_timer_init(&loop_, &keep_alive);
  keep_alive.data = &ran_on;
  // The callback repeats every millisecond and compares with a default-constructed id, which
  // stands for no thread. Once the task has stored an id the timer closes itself, and uv_run can
  // return.
  uv_timer_start(&keep_alive, [](uv_timer_t* t) {
    if (*static_cast<std::thread::id*>(t->data) != std::thread::id()) uv_close(reinterpret_cast<uv_handle_t*>(t), nullptr);
  }, 1, 1);
  std::thread poster([&] {
    EXPECT_FALSE(runner_->RunsTasksInCurrentSequence());
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce([](std::thread::id* id) { *id = std::this_thread::get_id(); }, &ran_on));
  });
  // Joined before the loop runs, so the task is already posted by then, and ran_on is read and
  // written by this thread only.
  poster.join();
  uv_run(&loop_, UV_RUN_DEFAULT);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(LoopTaskRunnerTimeoutTest, DelaysBecomeLoopTimeouts) {
  EXPECT_EQ(LoopTaskRunner::TimeoutForDelay(0), 0u);
  // Microseconds are cut down to whole milliseconds: 1999 / 1000 gives 1. A negative delay becomes
  // 0 rather than a huge unsigned timeout, and the largest int64_t is passed on undivided.
  EXPECT_EQ(LoopTaskRunner::TimeoutForDelay(1999), 1u);
  EXPECT_EQ(LoopTaskRunner::TimeoutForDelay(-5000), 0u);
  EXPECT_EQ(LoopTaskRunner::TimeoutForDelay(std::numeric_limits<int64_t>::max()),
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

}  // namespace
}  // namespace runtime
