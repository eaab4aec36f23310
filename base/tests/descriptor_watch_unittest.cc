#include "base/task/descriptor_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/task/loop_waiter.h"
#include "base/task/message_loop.h"

namespace base {
namespace {

// A pipe whose read end the current loop watches.
class DescriptorWatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  void Write(const std::string& text) { ASSERT_EQ(write(fds_[1], text.data(), text.size()), ssize_t(text.size())); }
  std::string ReadSome(size_t most) {
    char buffer[16];
    const ssize_t n = read(fds_[0], buffer, std::min(most, sizeof(buffer)));
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
  }

  MessageLoop loop_;
  int fds_[2] = {-1, -1};
};

// Data written from another thread wakes the loop's wait; a callback that leaves data unread is
// called again on the next wait (once per wait, never twice for one report), and a stopped watch
// hears nothing more.
TEST_F(DescriptorWatchTest, ReadableDescriptorsRunTheirCallbackOnTheLoop) {
  EXPECT_EQ(DescriptorWatch::Start(-1, BindRepeating([] {})), nullptr);
  std::string got;
  int calls = 0;
  RunLoop run_loop;
  std::unique_ptr<DescriptorWatch> watch = DescriptorWatch::Start(fds_[0], BindRepeating([&] {
    ++calls;
    got += ReadSome(1);
    if (got == "abc") run_loop.Quit();
  }));
  ASSERT_NE(watch, nullptr);
  EXPECT_TRUE(CurrentLoopHasWaiter());
  EXPECT_TRUE(internal::CurrentLoopWaitsOnlyForDescriptors());
  std::thread writer([&] { Write("abc"); });
  run_loop.Run();
  writer.join();
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(calls, 3);

  // Stopped: what comes later reaches no callback.
  Write("d");
  RunLoop until_reported;
  loop_.task_runner()->PostTask(SourceLocation::Current(), until_reported.QuitClosure());
  watch.reset();
  until_reported.RunUntilIdle();
  EXPECT_EQ(calls, 3);
  SetCurrentLoopWaiter(nullptr);
}

}  // namespace
}  // namespace base
