#include "engine/common/handle_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/task/message_loop.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

class HandleWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ipc::core::InitializeIpcCore(configuration);
    ASSERT_EQ(ipc::core::CreateDataPipe(nullptr, &producer_, &consumer_), ipc::core::kOk);
  }
  void TearDown() override {
    if (producer_) ipc::core::Close(producer_);
    if (consumer_) ipc::core::Close(consumer_);
  }
  // Runs the loop until `results` has `count` entries or `attempts` rounds have passed (readiness
  // may come from the IPC thread).
  void RunFor(size_t count, int attempts = 200) {
    for (int i = 0; i < attempts && results_.size() < count; ++i) {
      base::RunLoop().RunUntilIdle();
      if (results_.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    base::RunLoop().RunUntilIdle();
  }
  HandleWatcher::ReadyCallback Record() {
    return base::BindRepeating([](std::vector<uint32_t>* results, uint32_t r) { results->push_back(r); }, &results_);
  }
  void Write(const char* text, uint32_t size) {
    ASSERT_EQ(ipc::core::WriteData(producer_, text, &size, nullptr), ipc::core::kOk);
  }

  base::MessageLoop loop_;
  ipc::core::IpcHandle producer_ = 0;
  ipc::core::IpcHandle consumer_ = 0;
  std::vector<uint32_t> results_;
};

constexpr uint32_t kReadableOrClosed = ipc::core::kSignalReadable | ipc::core::kSignalPeerClosed;

TEST_F(HandleWatcherTest, OneRunPerArming) {
  HandleWatcher watcher(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual, loop_.task_runner());
  EXPECT_EQ(watcher.Arm(), ipc::core::kFailedPrecondition);  // not watching yet
  EXPECT_EQ(watcher.Watch(consumer_, kReadableOrClosed, 0, Record()), ipc::core::kInvalidArgument);
  ASSERT_EQ(watcher.Watch(consumer_, kReadableOrClosed, HandleWatcher::kConditionSatisfied, Record()), ipc::core::kOk);
  EXPECT_TRUE(watcher.IsWatching());
  EXPECT_EQ(watcher.Watch(consumer_, kReadableOrClosed, HandleWatcher::kConditionSatisfied, Record()),
            ipc::core::kInvalidArgument);
  ASSERT_EQ(watcher.Arm(), ipc::core::kOk);
  RunFor(1, 10);
  EXPECT_TRUE(results_.empty());  // nothing to read yet
  Write("abc", 3);
  RunFor(1);
  EXPECT_EQ(results_, (std::vector<uint32_t>{HandleWatcher::kResultMet}));
  // Still readable: arming fails, and the notifying form answers at once.
  EXPECT_EQ(watcher.Arm(), ipc::core::kFailedPrecondition);
  watcher.ArmOrNotify();
  RunFor(2);
  EXPECT_EQ(results_.size(), 2u);
  // Nothing more without another arming.
  Write("d", 1);
  RunFor(3, 10);
  EXPECT_EQ(results_.size(), 2u);
}

TEST_F(HandleWatcherTest, CancelDropsWhatIsPosted) {
  HandleWatcher watcher(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual, loop_.task_runner());
  ASSERT_EQ(watcher.Watch(consumer_, kReadableOrClosed, HandleWatcher::kConditionSatisfied, Record()), ipc::core::kOk);
  Write("abc", 3);
  watcher.ArmOrNotify();  // posts at once: the pipe is readable
  watcher.Cancel();
  EXPECT_FALSE(watcher.IsWatching());
  RunFor(1, 10);
  EXPECT_TRUE(results_.empty());
  // The watcher can watch again after a cancel; the peer's closing counts.
  ASSERT_EQ(watcher.Watch(consumer_, ipc::core::kSignalPeerClosed, HandleWatcher::kConditionSatisfied, Record()),
            ipc::core::kOk);
  ASSERT_EQ(watcher.Arm(), ipc::core::kOk);
  ipc::core::Close(producer_);
  producer_ = 0;
  RunFor(1);
  EXPECT_EQ(results_, (std::vector<uint32_t>{HandleWatcher::kResultMet}));
}

}  // namespace
}  // namespace engine
