// Request throttles: the run of a throttle list on its own (holds, cancels, answers given while
// asked, a run that goes first), then a page's loads against the Python server of
// tests/data/page_loads_server.py: a fetch held by a throttle waits (the server never sees it)
// while a later one completes, and goes once resumed; a cancelled fetch fails and never reaches the
// server; a navigation's document load is held until resumed, and a cancelled one fails with the
// throttle's error.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/browser/request_throttle.h"
#include "engine/renderer/testing/page_harness.h"
#include "net/base/net_errors.h"
#include "net/tests/http_test_server.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Answers as it is told, and records what it was asked.
class ScriptedThrottle : public RequestThrottle {
 public:
  enum class Answer { kGoOn, kDefer, kCancel, kResumeWhileAsked, kCancelWhileAsked };
  ScriptedThrottle(std::string name, Answer answer, std::vector<std::string>* log, int32_t error = net::kErrAccessDenied)
      : name_(std::move(name)), answer_(answer), log_(log), error_(error) {}

  void WillStartRequest(ResourceRequest* request, bool* defer) override {
    log_->push_back(name_ + " asked " + request->url.path());
    switch (answer_) {
      case Answer::kGoOn:
        return;
      case Answer::kDefer:
        *defer = true;
        return;
      case Answer::kCancel:
        return delegate()->CancelWithError(error_);
      case Answer::kResumeWhileAsked:
        delegate()->Resume();
        *defer = true;
        return;
      case Answer::kCancelWhileAsked:
        delegate()->CancelWithError(error_);
        *defer = true;
        return;
    }
  }
  const char* NameForLogging() const override { return name_.c_str(); }

 private:
  std::string name_;
  Answer answer_;
  std::vector<std::string>* log_;
  int32_t error_;
};

using Answer = ScriptedThrottle::Answer;

TEST(RequestThrottleRunTest, ThrottlesAreAskedInOrderUntilOneHoldsOrCancels) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    int32_t error;
    // What the throttles and the run's end recorded before any resume.
    std::vector<std::string> log;
  } const kCases[] = {
      {"all go on", {Answer::kGoOn, Answer::kGoOn}, net::kErrAccessDenied,
       {"t0 asked /a", "t1 asked /a", "done 0"}},
      {"the first holds: the second waits", {Answer::kDefer, Answer::kGoOn}, net::kErrAccessDenied, {"t0 asked /a"}},
      {"a cancel asks nobody after it", {Answer::kCancel, Answer::kGoOn}, net::kErrAccessDenied,
       {"t0 asked /a", "done -10"}},
      {"a cancel without a net error aborts", {Answer::kGoOn, Answer::kCancel}, 7, {"t0 asked /a", "t1 asked /a", "done -3"}},
      {"resumed while asked: goes on", {Answer::kResumeWhileAsked, Answer::kGoOn}, net::kErrAccessDenied,
       {"t0 asked /a", "t1 asked /a", "done 0"}},
      {"cancelled while asked: ends", {Answer::kCancelWhileAsked, Answer::kGoOn}, net::kErrAccessDenied,
       {"t0 asked /a", "done -10"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    RequestThrottleList throttles;
    for (size_t i = 0; i < c.answers.size(); ++i)
      throttles.push_back(std::make_unique<ScriptedThrottle>("t" + std::to_string(i), c.answers[i], &log, c.error));
    throttles.push_back(nullptr);
    ResourceRequest request;
    request.url = *PageUrl::Parse("http://127.0.0.1:9/a");
    RequestThrottleRun run(std::move(throttles), std::move(request),
                           base::BindOnce([](std::vector<std::string>* log, int32_t error,
                                             ResourceRequest) { log->push_back("done " + std::to_string(error)); },
                                          &log));
    run.Start();
    EXPECT_EQ(log, c.log);
  }
}

TEST(RequestThrottleRunTest, OnlyTheHoldingThrottleResumesAndAGoneRunAnswersNothing) {
  std::vector<std::string> log;
  RequestThrottleList throttles;
  throttles.push_back(std::make_unique<ScriptedThrottle>("t0", Answer::kGoOn, &log));
  throttles.push_back(std::make_unique<ScriptedThrottle>("t1", Answer::kDefer, &log));
  throttles.push_back(std::make_unique<ScriptedThrottle>("t2", Answer::kDefer, &log));
  RequestThrottle* first = throttles[0].get();
  RequestThrottle* second = throttles[1].get();
  RequestThrottle* third = throttles[2].get();
  ResourceRequest request;
  request.url = *PageUrl::Parse("http://127.0.0.1:9/a");
  auto run = std::make_unique<RequestThrottleRun>(
      std::move(throttles), std::move(request),
      base::BindOnce([](std::vector<std::string>* log, int32_t error, ResourceRequest) { log->push_back("done"); },
                     &log));
  run->Start();
  EXPECT_EQ(run->deferring_throttle(), second);
  // A throttle that holds nothing cannot let the request go.
  first->delegate()->Resume();
  third->delegate()->Resume();
  EXPECT_EQ(run->deferring_throttle(), second);
  second->delegate()->Resume();
  EXPECT_EQ(run->deferring_throttle(), third);
  EXPECT_THAT(log, ElementsAre("t0 asked /a", "t1 asked /a", "t2 asked /a"));
  run.reset();
  EXPECT_EQ(log.size(), 3u);
}

// A page of the test server over a real network context, whose frames' requests get the
// throttles the test scripts by path: "held" paths are deferred, "refused" ones cancelled.
class ThrottledPageTest : public ::testing::Test {
 protected:
  ThrottledPageTest() : server_({"python3", PAGE_LOADS_SERVER}) {}

  void SetUp() override {
    ASSERT_GT(server_.port(), 0);
    harness_.OnBrowser([&] {
      network_ = std::make_unique<NetworkContext>(NetworkContextParams());
      factory_ = network_->CreateUrlLoaderFactory();
    });
    harness_.add_loader_factories = [this](LoaderFactoryMap* factories) {
      InsertLoaderFactoryIfAbsent(factories, "http", factory_);
    };
    harness_.create_request_throttles = [this](const ResourceRequest& request, int32_t frame_tree_node_id) {
      RequestThrottleList throttles;
      const std::string query = request.url.query();
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(request.url.path() + (query.empty() ? "" : "?" + query) + " of " +
                       std::to_string(frame_tree_node_id));
      if (query.find("held") != std::string::npos) {
        auto throttle = std::make_unique<ScriptedThrottle>("holding", Answer::kDefer, &throttle_log_);
        held_.push_back(throttle.get());
        throttles.push_back(std::move(throttle));
      } else if (query.find("refused") != std::string::npos) {
        throttles.push_back(std::make_unique<ScriptedThrottle>("refusing", Answer::kCancel, &throttle_log_));
      } else {
        throttles.push_back(std::make_unique<ScriptedThrottle>("passing", Answer::kGoOn, &throttle_log_));
      }
      return throttles;
    };
  }
  void TearDown() override {
    harness_.DestroyPage();
    harness_.OnBrowser([&] {
      factory_ = nullptr;
      network_.reset();
    });
  }

  bool Load(const std::string& path) {
    harness_.LoadUrl(server_.Url(path));
    return harness_.RunUntilLogged("loaded:" + server_.Url(path));
  }
  std::string Await(const std::string& body) { return harness_.AwaitScript(body); }
  // The paths the server was asked for, in order.
  std::string ServerLog() {
    return Await("return (await (await fetch('/log')).json()).map((e) => e.path).join(' ');");
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  // Resumes the oldest held request still held.
  void ResumeHeld() {
    harness_.OnBrowser([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      ASSERT_FALSE(held_.empty());
      RequestThrottle* throttle = held_.front();
      held_.erase(held_.begin());
      throttle->delegate()->Resume();
    });
  }
  int32_t MainFrameNode() {
    int32_t id = 0;
    harness_.OnBrowser([&] { id = harness_.page()->main_frame()->frame_tree_node_id(); });
    return id;
  }

  net::testing::ChildServer server_;
  testing::PageHarness harness_;
  std::unique_ptr<NetworkContext> network_;
  base::RefPtr<UrlLoaderFactory> factory_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::vector<RequestThrottle*> held_;
  // Written on the browser thread only.
  std::vector<std::string> throttle_log_;
};

TEST_F(ThrottledPageTest, AHeldFetchWaitsUntilResumedAndACancelledOneFails) {
  ASSERT_TRUE(Load("/page.html"));
  const std::string node = " of " + std::to_string(MainFrameNode());
  EXPECT_THAT(Asked(), ElementsAre("/page.html" + node));

  // The held fetch waits while a later one completes.
  EXPECT_EQ(Await("window.held = fetch('/json?held=1').then(async (r) => r.status + ' ' + (await r.json()).n);"
                  "window.heldDone = false; window.held.then(() => { window.heldDone = true; });"
                  "const free = await fetch('/json?free=1'); return free.status + ' ' + window.heldDone;"),
            "200 false");
  EXPECT_THAT(ServerLog(), Not(HasSubstr("held")));
  ResumeHeld();
  EXPECT_EQ(Await("return await window.held;"), "200 42");
  EXPECT_THAT(ServerLog(), HasSubstr("/json?held=1"));

  // A cancelled fetch fails, and never reaches the server.
  EXPECT_EQ(Await("try { await fetch('/json?refused=1'); return 'loaded'; } catch (e) { return e.name; }"),
            "TypeError");
  EXPECT_THAT(ServerLog(), Not(HasSubstr("refused")));
  const std::vector<std::string> asked = Asked();
  ASSERT_GE(asked.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(asked.begin() + 1, asked.begin() + 4),
              ElementsAre("/json?held=1" + node, "/json?free=1" + node, "/log" + node));
}

TEST_F(ThrottledPageTest, ANavigationsDocumentLoadIsHeldOrCancelled) {
  ASSERT_TRUE(Load("/page.html"));
  harness_.LoadUrl(server_.Url("/page.html?held=1"));
  ASSERT_TRUE(testing::RunUntil([&] { return Asked().size() == 2; }));
  // Nothing loads while the throttle holds it.
  EXPECT_FALSE(harness_.browser_log().Contains("loaded:" + server_.Url("/page.html?held=1")));
  ResumeHeld();
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + server_.Url("/page.html?held=1")));

  harness_.LoadUrl(server_.Url("/page.html?refused=1"));
  ASSERT_TRUE(harness_.RunUntilLogged("failed:" + server_.Url("/page.html?refused=1") + ":-10"));
  EXPECT_THAT(ServerLog(), Not(HasSubstr("refused")));
}

}  // namespace
}  // namespace engine
