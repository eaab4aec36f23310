/*
 * Drives RunStepSequence and RendererFactoryRegistry through their public calls and checks what
 * they report. The sequence tests create a MessageLoop first, start a series, and then drain the
 * loop with RunUntilIdle, because later steps and the finish of an empty series arrive as posted
 * tasks. They keep the returned runner in a local, since destroying it silences the finish
 * callback. The registry tests tell factories apart by number and use a shared vector to see when
 * the registry lets one go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "media/base/media_helpers.h"
#include "media/playback/renderer_factory_registry.h"
#include "media/playback/step_runner.h"

namespace media {
namespace {

TEST(StepSequenceRunnerTest, EmptySeriesFinishesOnlyAfterTheCallReturns) {
  base::MessageLoop loop;
  bool finished = false;
  auto runner = RunStepSequence({}, base::BindOnce([](bool* f, MediaStatus s) { *f = s.is_ok(); }, &finished));
  // Even with no steps to run, the finish callback is posted and not called inline, so a caller
  // can store the returned runner before hearing from it.
  EXPECT_FALSE(finished);
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(finished);

  // Destroyed before its posted start: never finishes.
  bool never = false;
  auto dropped = RunStepSequence({}, base::BindOnce([](bool* f, MediaStatus) { *f = true; }, &never));
  dropped.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(never);
}

TEST(StepSequenceRunnerTest, StepsRunInTurnAndNeverReentrantly) {
  base::MessageLoop loop;
  std::vector<std::string> order;
  // Counts step bodies currently on the stack. If a step were started from inside the previous
  // step's done callback, it would record "depth 2" instead of "depth 1".
  int depth = 0;
  StepQueue steps;
  for (int i = 0; i < 3; ++i) {
    PushStep(steps, base::BindOnce(
                        [](std::vector<std::string>* o, int* d, int n, StatusCallback done) {
                          ++*d;
                          o->push_back("step " + std::to_string(n) + " depth " + std::to_string(*d));
                          // Completing inside the step's own call must not start the next step here.
                          std::move(done).Run(MediaStatus());
                          // Must stay after the done call: lowering the count earlier would hide a
                          // nested start.
                          --*d;
                        },
                        &order, &depth, i));
  }
  // A closure step gets no done callback; the successful final status below shows that the
  // sequence moves past it once the closure has run.
  PushClosureStep(steps, base::BindOnce([](std::vector<std::string>* o) { o->push_back("closure"); }, &order));
  // Starts as a failure so that the is_ok() check at the end can pass only if the finish callback
  // really overwrote it.
  MediaStatus final_status = MakePipelineStatus(99);
  auto runner = RunStepSequence(std::move(steps), base::BindOnce([](MediaStatus* out, MediaStatus s) { *out = std::move(s); },
                                                                 &final_status));
  // The first step runs at once; the rest from posted tasks.
  EXPECT_EQ(order, (std::vector<std::string>{"step 0 depth 1"}));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"step 0 depth 1", "step 1 depth 1", "step 2 depth 1", "closure"}));
  EXPECT_TRUE(final_status.is_ok());
}

TEST(StepSequenceRunnerTest, FailureEndsTheSeriesButCodeZeroContinues) {
  base::MessageLoop loop;
  std::vector<int> ran;
  StepQueue steps;
  // A payload whose code is 0 counts as success.
  PushStep(steps, base::BindOnce([](std::vector<int>* r, StatusCallback done) {
             r->push_back(1);
             // This status carries a data object, unlike the empty MediaStatus() used elsewhere,
             // so the runner has to look at the code and not just at whether a payload is present.
             std::move(done).Run(MediaStatus(std::make_unique<MediaStatusData>("PipelineStatus", 0, std::string(), 0)));
           }, &ran));
  PushStep(steps, base::BindOnce([](std::vector<int>* r, StatusCallback done) {
             r->push_back(2);
             std::move(done).Run(MakePipelineStatus(7, "broken"));
           }, &ran));
  // This step would succeed if reached; its 3 must be missing from the vector, since step 2 failed
  // with code 7 and that status goes straight to the finish callback.
  PushStep(steps, base::BindOnce([](std::vector<int>* r, StatusCallback done) {
             r->push_back(3);
             std::move(done).Run(MediaStatus());
           }, &ran));
  MediaStatus final_status;
  auto runner = RunStepSequence(std::move(steps), base::BindOnce([](MediaStatus* out, MediaStatus s) { *out = std::move(s); },
                                                                 &final_status));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(final_status.code(), 7);
  EXPECT_EQ(final_status.message(), "broken");
}

TEST(StepSequenceRunnerTest, DestroyedWhileAStepRunsOnAnotherThread) {
  base::MessageLoop loop;
  base::Thread media("media");
  ASSERT_TRUE(media.Start());
  // Signalled by the step body once it has moved its done callback into `held`, so after the wait
  // below `held` is known to be filled.
  base::WaitableEvent step_started;
  StatusCallback held;
  bool finished = false;
  StepQueue steps;
  PushStep(steps, base::BindOnce([](StatusCallback* out, base::WaitableEvent* started, StatusCallback done) {
             *out = std::move(done);
             started->Signal();
           }, &held, &step_started));
  auto runner = RunStepSequence(std::move(steps), base::BindOnce([](bool* f, MediaStatus) { *f = true; }, &finished));
  step_started.Wait();
  // The series is still waiting for its only step here, and `held` outlives the runner that handed
  // it out. Running it later must therefore cope with the runner being gone.
  runner.reset();
  // The step completes later, from the media thread: nothing happens.
  base::WaitableEvent completed;
  media.task_runner()->PostTask(base::SourceLocation::Current(),
                                base::BindOnce([](StatusCallback* done, base::WaitableEvent* ev) {
                                  std::move(*done).Run(MediaStatus());
                                  ev->Signal();
                                }, &held, &completed));
  // Waiting before draining the loop matters: anything the late completion might post back to this
  // thread is queued by now, so the EXPECT_FALSE would catch it. It also keeps `held` and
  // `completed`, which are locals, alive while the media thread uses them.
  completed.Wait();
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(finished);
  media.Stop();
}

class NullFactory : public RendererFactory {
 public:
  // The vector is not owned and must outlive the factory, because the destructor writes to it.
  explicit NullFactory(int id, std::vector<int>* destroyed = nullptr) : id_(id), destroyed_(destroyed) {}
  ~NullFactory() override {
    if (destroyed_) destroyed_->push_back(id_);
  }
  std::unique_ptr<MediaRenderer> CreateRenderer() override { return nullptr; }
  int id() const { return id_; }

 private:
  int id_;
  std::vector<int>* destroyed_;
};

// The static_cast is valid only because these tests register nothing but NullFactory objects. A
// null factory gives -1, which no test uses as an id.
int FactoryId(RendererFactory* factory) { return factory ? static_cast<NullFactory*>(factory)->id() : -1; }

TEST(RendererFactoryRegistryTest, SmallerConditionalKindWinsInEitherOrder) {
  // Both conditions return true in each round, so registration order is the only difference.
  // kCasting has to win both times, over kMirroring as well as over the base kind.
  for (bool reversed : {false, true}) {
    RendererFactoryRegistry registry;
    registry.AddBaseRendererFactory(RendererKind::kDefault, std::make_unique<NullFactory>(0));
    auto always = base::BindRepeating([] { return true; });
    if (reversed) {
      registry.AddConditionalRendererFactory(RendererKind::kMirroring, std::make_unique<NullFactory>(9), always);
      registry.AddConditionalRendererFactory(RendererKind::kCasting, std::make_unique<NullFactory>(4), always);
    } else {
      registry.AddConditionalRendererFactory(RendererKind::kCasting, std::make_unique<NullFactory>(4), always);
      registry.AddConditionalRendererFactory(RendererKind::kMirroring, std::make_unique<NullFactory>(9), always);
    }
    EXPECT_EQ(registry.GetCurrentRendererKind(), RendererKind::kCasting);
    EXPECT_EQ(FactoryId(registry.GetCurrentRendererFactory()), 4);
  }
}

TEST(RendererFactoryRegistryTest, RegistrationRules) {
  // Declared before the registry so that it is destroyed after it; factories still held at the end
  // of the test write their ids here while the registry is torn down.
  std::vector<int> destroyed;
  RendererFactoryRegistry registry;
  registry.AddBaseRendererFactory(RendererKind::kDefault, std::make_unique<NullFactory>(0, &destroyed));
  bool second_condition = true;
  registry.AddConditionalRendererFactory(RendererKind::kStreaming, std::make_unique<NullFactory>(31, &destroyed),
                                         base::BindRepeating([] { return false; }));
  // The first condition stays; the second factory replaces the first (which goes).
  registry.AddConditionalRendererFactory(RendererKind::kStreaming, std::make_unique<NullFactory>(32, &destroyed),
                                         base::BindRepeating([](bool* b) { return *b; }, &second_condition));
  EXPECT_EQ(destroyed, (std::vector<int>{31}));
  // The second condition would return true, so getting the base kind proves that the first one,
  // which returns false, is still the one consulted.
  EXPECT_EQ(registry.GetCurrentRendererKind(), RendererKind::kDefault);
  registry.AddBaseRendererFactory(RendererKind::kShell, std::make_unique<NullFactory>(8, &destroyed));
  // A later base registration moves the base kind from kDefault to kShell, yet factory 0 stays
  // registered: its id is absent from the next check of `destroyed`.
  EXPECT_EQ(registry.GetCurrentRendererKind(), RendererKind::kShell);
  // Registering null over an existing kind releases the factory held there, here number 32.
  registry.AddRendererFactory(RendererKind::kStreaming, nullptr);
  EXPECT_EQ(destroyed, (std::vector<int>{31, 32}));

  // A condition whose kind has no factory: a null factory and an empty entry left behind.
  RendererFactoryRegistry other;
  other.AddBaseRendererFactory(RendererKind::kDefault, std::make_unique<NullFactory>(0));
  other.AddConditionalRendererFactory(RendererKind::kTest, nullptr, base::BindRepeating([] { return true; }));
  // The true condition selects kTest although it has no factory; there is no fallback to the base
  // factory.
  EXPECT_EQ(other.GetCurrentRendererFactory(), nullptr);
  // The two entries are kDefault and the empty one for kTest.
  EXPECT_EQ(other.factory_entries_for_testing(), 2u);

  EXPECT_EQ(RendererKindName(RendererKind::kDefault), "default renderer");
  // A value without a name of its own gets a fixed text.
  EXPECT_EQ(RendererKindName(static_cast<RendererKind>(11)), "unknown renderer");
}

TEST(RendererFactoryRegistryDeathTest, NoBaseKindEndsTheProcess) {
  // The threadsafe style runs the test binary again for the child process instead of only forking,
  // so the child does not inherit the state of threads started by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RendererFactoryRegistry registry;
  registry.AddConditionalRendererFactory(RendererKind::kTest, std::make_unique<NullFactory>(1),
                                         base::BindRepeating([] { return false; }));
  // The only condition is false and no base kind was added, so there is nothing to fall back on.
  // The text is matched against what the dying child writes to stderr.
  EXPECT_DEATH(registry.GetCurrentRendererKind(), "no base renderer kind");
}

}  // namespace
}  // namespace media
