#include "base/task/descriptor_watch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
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

// A watch for POLLOUT hears that a full pipe has room again; SetEvents changes what the next waits
// poll for (0: nothing at all, though the descriptor stays ready).
TEST_F(DescriptorWatchTest, WritableWatchesAndChangedEvents) {
  // Fill the pipe: the write end is not writable until the reader makes room.
  ASSERT_EQ(fcntl(fds_[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (write(fds_[1], block.data(), block.size()) > 0) {
  }
  int writable = 0;
  RunLoop* running = nullptr;
  std::unique_ptr<DescriptorWatch> watch = DescriptorWatch::Start(fds_[1], POLLOUT, BindRepeating([&] {
    ++writable;
    if (running) running->Quit();
  }));
  ASSERT_NE(watch, nullptr);
  RunLoop first;
  running = &first;
  std::thread reader([&] {
    char buffer[4096];
    for (int i = 0; i < 4; ++i) ASSERT_GT(read(fds_[0], buffer, sizeof(buffer)), 0);
  });
  first.Run();
  reader.join();
  EXPECT_EQ(writable, 1);

  // Watching nothing: the writable end reports no more, until its events are given back.
  watch->SetEvents(0);
  RunLoop idle;
  running = nullptr;
  loop_.task_runner()->PostDelayedTask(SourceLocation::Current(), idle.QuitClosure(), TimeDelta::FromMilliseconds(20));
  idle.Run();
  EXPECT_EQ(writable, 1);
  watch->SetEvents(POLLOUT);
  RunLoop again;
  running = &again;
  again.Run();
  EXPECT_EQ(writable, 2);
  watch.reset();
  SetCurrentLoopWaiter(nullptr);
}

}  // namespace
}  // namespace base
