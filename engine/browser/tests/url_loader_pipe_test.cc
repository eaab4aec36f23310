// The two ends of a load: the consumer's calls reach the loader in order on the loader's sequence
// (those made before it binds as soon as it does), the consumer's going away runs the disconnect
// handler once, and nothing reaches a receiver that was reset. The ends of a request's header
// client stand on the same link: their calls made before the client binds still reach it when the
// remote went first, and a call no client can take is answered as aborted.
#include "engine/browser/url_loader_pipe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "engine/browser/network_context.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

class RecordingLoader : public UrlLoaderControl {
 public:
  void FollowRedirect(FollowRedirectArgs) override { calls.push_back("redirect"); }
  void SetPriority(int32_t priority, int32_t intra_priority) override {
    calls.push_back("priority " + std::to_string(priority) + " " + std::to_string(intra_priority));
  }
  void PauseReadingBodyFromNet() override { calls.push_back("pause"); }
  void ResumeReadingBodyFromNet() override { calls.push_back("resume"); }
  std::vector<std::string> calls;
};

TEST(UrlLoaderPipeTest, CallsAndTheDisconnectionReachTheLoaderOnItsSequence) {
  base::MessageLoop loop;
  auto [remote, pending] = CreateUrlLoaderPipe();
  EXPECT_TRUE(remote.is_bound());
  EXPECT_TRUE(pending.is_valid());
  remote.SetPriority(3, 1);
  RecordingLoader loader;
  UrlLoaderReceiver receiver(&loader);
  int disconnects = 0;
  receiver.Bind(std::move(pending));
  receiver.set_disconnect_handler(base::BindOnce([](int* count) { ++*count; }, &disconnects));
  remote.PauseReadingBodyFromNet();
  remote.ResumeReadingBodyFromNet();
  remote.FollowRedirect();
  EXPECT_TRUE(loader.calls.empty()) << "calls wait for a task of the loader's sequence";
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(loader.calls, (std::vector<std::string>{"priority 3 1", "pause", "resume", "redirect"}));
  remote.reset();
  remote.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(receiver.is_bound());
}

TEST(UrlLoaderPipeTest, EitherEndMayGoFirst) {
  base::MessageLoop loop;
  RecordingLoader loader;
  // The consumer gone before the loader binds: the handler runs once it has.
  {
    auto [remote, pending] = CreateUrlLoaderPipe();
    remote.SetPriority(1, 0);
    remote.reset();
    UrlLoaderReceiver receiver(&loader);
    bool disconnected = false;
    receiver.Bind(std::move(pending));
    receiver.set_disconnect_handler(base::BindOnce([](bool* flag) { *flag = true; }, &disconnected));
    base::RunLoop().RunUntilIdle();
    EXPECT_TRUE(disconnected);
    EXPECT_TRUE(loader.calls.empty()) << "the calls of a consumer that went are dropped";
  }
  // The loader's end reset: later calls and the disconnection reach nothing.
  {
    auto [remote, pending] = CreateUrlLoaderPipe();
    UrlLoaderReceiver receiver(&loader);
    bool disconnected = false;
    receiver.Bind(std::move(pending));
    receiver.set_disconnect_handler(base::BindOnce([](bool* flag) { *flag = true; }, &disconnected));
    remote.FollowRedirect();
    receiver.reset();
    remote.reset();
    base::RunLoop().RunUntilIdle();
    EXPECT_FALSE(disconnected);
    EXPECT_TRUE(loader.calls.empty());
  }
  // An unbound pending end binds nothing.
  UrlLoaderReceiver receiver(&loader);
  receiver.Bind(PendingUrlLoaderReceiver());
  EXPECT_FALSE(receiver.is_bound());
}

class RecordingClient : public UrlLoaderHeaderClient {
 public:
  void RequestHeadersReady(HttpRequestHeaders headers, RequestHeadersAnswer answer) override {
    const std::string* order = headers.GetHeader("X-Order");
    calls.push_back("request " + (order ? *order : std::string()));
    std::move(answer).Run(net::kOk, std::move(headers));
  }
  void ResponseHeadersArrived(std::string raw_headers, std::string, ResponseHeadersAnswer answer) override {
    calls.push_back("response " + raw_headers);
    std::move(answer).Run(net::kOk, std::nullopt, PageUrl());
  }
  std::vector<std::string> calls;
};

HttpRequestHeaders Ordered(const std::string& order) {
  HttpRequestHeaders headers;
  headers.SetHeader("X-Order", order);
  return headers;
}

TEST(HeaderClientPipeTest, CallsMadeBeforeTheClientBindsStillReachItWhenTheRemoteWent) {
  base::MessageLoop loop;
  auto [remote, pending] = CreateHeaderClientPipe();
  std::vector<int32_t> answers;
  auto answer = [&answers](int32_t error, std::optional<HttpRequestHeaders>) { answers.push_back(error); };
  remote.RequestHeadersReady(Ordered("1"), base::BindOnce(answer));
  remote.ResponseHeadersArrived("HTTP/1.1 200 OK", "127.0.0.1:80",
                                base::BindOnce([](std::vector<int32_t>* out, int32_t error, std::optional<std::string>,
                                                  PageUrl) { out->push_back(error); },
                                               &answers));
  remote.reset();
  RecordingClient client;
  HeaderClientReceiver receiver(&client);
  receiver.Bind(std::move(pending));
  receiver.set_disconnect_handler(base::BindOnce([](std::vector<std::string>* calls) { calls->push_back("gone"); },
                                                 &client.calls));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(client.calls, (std::vector<std::string>{"request 1", "response HTTP/1.1 200 OK", "gone"}));
  EXPECT_EQ(answers, (std::vector<int32_t>{net::kOk, net::kOk}));
  EXPECT_FALSE(receiver.is_bound());
}

TEST(HeaderClientPipeTest, CallsNoClientTakesAreAnsweredAsAborted) {
  base::MessageLoop loop;
  std::vector<int32_t> answers;
  auto answer = [&answers](int32_t error, std::optional<HttpRequestHeaders>) { answers.push_back(error); };
  // Waiting when the pending end is dropped unbound, and sent after it.
  {
    auto [remote, pending] = CreateHeaderClientPipe();
    remote.RequestHeadersReady(Ordered("waiting"), base::BindOnce(answer));
    { PendingHeaderClientReceiver dropped = std::move(pending); }
    remote.RequestHeadersReady(Ordered("late"), base::BindOnce(answer));
  }
  // Sent to a client whose receiver was reset.
  RecordingClient client;
  {
    auto [remote, pending] = CreateHeaderClientPipe();
    HeaderClientReceiver receiver(&client);
    receiver.Bind(std::move(pending));
    receiver.reset();
    remote.RequestHeadersReady(Ordered("after reset"), base::BindOnce(answer));
  }
  EXPECT_TRUE(answers.empty()) << "answers go back through the asking sequence's tasks";
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(answers, (std::vector<int32_t>{net::kErrAborted, net::kErrAborted, net::kErrAborted}));
  EXPECT_TRUE(client.calls.empty());
}

}  // namespace
}  // namespace engine
