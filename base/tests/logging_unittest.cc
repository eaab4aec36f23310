#include "base/logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

struct Captured {
  LogSeverity severity;
  std::string file;
  int line;
  std::string message;
};

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogMessageHandler([this](LogSeverity severity, const char* file, int line, std::string_view text) {
      captured_.push_back({severity, file, line, std::string(text)});
      return true;
    });
  }
  void TearDown() override {
    SetLogMessageHandler(nullptr);
    SetMinLogLevel(LOG_INFO);
  }
  std::vector<Captured> captured_;
};

TEST_F(LoggingTest, WritesEnabledSeveritiesWithFileAndLine) {
  SetMinLogLevel(LOG_WARNING);
  LOG(INFO) << "dropped";
  int line = __LINE__ + 1;
  LOG(ERROR) << "kept " << 42;
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].severity, LOG_ERROR);
  EXPECT_EQ(captured_[0].line, line);
  EXPECT_NE(captured_[0].file.find("logging_unittest.cc"), std::string::npos);
  EXPECT_EQ(captured_[0].message, "kept 42");
}

TEST_F(LoggingTest, DisabledMessageDoesNotEvaluateItsOperands) {
  SetMinLogLevel(LOG_ERROR);
  int evaluated = 0;
  LOG(WARNING) << ++evaluated;
  EXPECT_EQ(evaluated, 0);
}

TEST_F(LoggingTest, ReportNotReachedIsNotFatal) {
  ReportNotReached();
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_EQ(captured_[0].severity, LOG_ERROR);
  EXPECT_NE(captured_[0].message.find("NOTREACHED"), std::string::npos);
}

TEST(LoggingDeathTest, FailedCheckEndsTheProcessWithExpressionAndLocation) {
  int a = 1, b = 2;
  EXPECT_DEATH(CHECK(a == b) << "context", "logging_unittest.cc\\([0-9]+\\)\\] Check failed: a == b. context");
  EXPECT_DEATH(CHECK_EQ(a, b), "Check failed: a == b \\(1 vs. 2\\)");
  EXPECT_DEATH(NOTREACHED(), "NOTREACHED hit");
}

TEST(LoggingTest2, CheckOpBindsInsideIfElse) {
  int taken = 0;
  if (taken == 1)
    CHECK_EQ(taken, 1);
  else
    taken = 2;
  EXPECT_EQ(taken, 2);
}

// A handler replaced while another thread is inside it: the replacing call returns only once that
// call has, so an object the handler used may be destroyed after it (a test's log catcher going
// while another thread still writes into it). The wait before the release only gives a replacing
// call that does not wait the time to return first.
TEST(LoggingTest2, ReplacingTheHandlerWaitsForItsCallsOnOtherThreads) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  SetLogMessageHandler([&](LogSeverity, const char*, int, std::string_view) {
    entered.set_value();
    released.wait();
    finished = true;
    return true;
  });
  std::thread logger([] { LOG(ERROR) << "inside"; });
  entered.get_future().wait();
  std::atomic<bool> returned{false};
  bool finished_when_returned = false;
  std::thread replacer([&] {
    SetLogMessageHandler(nullptr);
    finished_when_returned = finished;
    returned = true;
  });
  for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  release.set_value();
  replacer.join();
  logger.join();
  EXPECT_TRUE(finished_when_returned);
}

// A handler may replace itself, also from a message it logs: the call does not wait for itself.
TEST(LoggingTest2, AHandlerThatReplacesItselfDoesNotWaitForItself) {
  int calls = 0;
  SetLogMessageHandler([&](LogSeverity, const char*, int, std::string_view) {
    if (++calls == 1) LOG(ERROR) << "nested";
    SetLogMessageHandler(nullptr);
    return true;
  });
  LOG(ERROR) << "outer";
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace base
