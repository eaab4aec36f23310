// The throttled URL loader over the engine's HTTP loads against a Python server on 127.0.0.1: the
// redirect made of a URL changed before the start, deferrals and their resumes, header changes at
// a redirect, restarts, cancels, completions with and without an error, and a throttle that
// destroys its loader.
#include "engine/common/loader/throttled_url_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/metrics/histogram.h"
#include "engine/common/loader/tests/loader_test_support.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing::RecordingClient;

constexpr int32_t kBlockedByThrottle = -20;

std::string Histogram(const char* kind, const std::string& stage) {
  return std::string(kThrottleHistogramPrefix) + kind + kThrottleHistogramSeparator + stage;
}

// Each hook runs its function when one is set; the hooks' calls are counted.
class ScriptedThrottle : public UrlLoaderThrottle {
 public:
  void WillStartRequest(ResourceRequest* request, bool* defer) override {
    ++starts;
    if (on_start) on_start(request, defer);
  }
  std::optional<std::string> NameForLoggingWillStartRequest() override { return logging_name; }
  void WillRedirectRequest(RedirectInfo* redirect, const UrlResponseHead& head, bool* defer,
                           std::vector<std::string>* removed, HttpRequestHeaders* modified,
                           HttpRequestHeaders* modified_exempt) override {
    ++redirects;
    if (on_redirect) on_redirect(redirect, defer, removed, modified);
  }
  void BeforeWillProcessResponse(const PageUrl&, const UrlResponseHead&, bool* defer) override {
    ++before_responses;
    if (on_before_response) on_before_response(defer);
  }
  void WillProcessResponse(const PageUrl&, UrlResponseHead* head, bool* defer) override {
    ++responses;
    if (on_response) on_response(head, defer);
  }
  void WillOnCompleteWithError(const UrlLoaderCompletionStatus& status, bool* defer) override {
    ++error_completions;
    if (on_error) on_error(defer);
  }
  bool makes_unsafe_redirect() override { return unsafe; }

  std::function<void(ResourceRequest*, bool*)> on_start;
  std::function<void(RedirectInfo*, bool*, std::vector<std::string>*, HttpRequestHeaders*)> on_redirect;
  std::function<void(bool*)> on_before_response;
  std::function<void(UrlResponseHead*, bool*)> on_response;
  std::function<void(bool*)> on_error;
  std::optional<std::string> logging_name;
  bool unsafe = false;
  int starts = 0, redirects = 0, before_responses = 0, responses = 0, error_completions = 0;
};

class ThrottledUrlLoaderTest : public testing::LoaderServerTest {
 protected:
  // Starts a load of `path` through the throttles (owned by the loader; pointers kept here).
  std::unique_ptr<ThrottledUrlLoader> Start(const std::string& path, std::vector<ScriptedThrottle*> throttles,
                                            RecordingClient* client) {
    std::vector<std::unique_ptr<UrlLoaderThrottle>> owned;
    for (ScriptedThrottle* throttle : throttles) owned.emplace_back(throttle);
    return ThrottledUrlLoader::MakeAndBeginLoader(factory_, std::move(owned), 1, 0, Request(path), client, 0,
                                                  base::GetCurrentSequencedTaskRunner());
  }
};

TEST_F(ThrottledUrlLoaderTest, WithoutThrottlesTheLoadIsForwardedAsItComes) {
  RecordingClient client;
  client.on_redirect = [&](const RedirectInfo&) {};
  auto loader = Start("/typed?type=text/plain&body=hello", {}, &client);
  client.Wait();
  EXPECT_THAT(client.log, ElementsAre("response 200 text/plain", "body 5", "complete 0"));
  EXPECT_EQ(client.body, "hello");
  EXPECT_TRUE(loader->completed());
  EXPECT_TRUE(loader->response_received());
}

// The throttle's new URL becomes a 307 the client hears first; the original URL is never asked for.
TEST_F(ThrottledUrlLoaderTest, AUrlChangedBeforeTheStartIsASynthesisedRedirect) {
  auto* throttle = new ScriptedThrottle;
  const PageUrl target = Url("/typed?type=text/plain&body=second");
  throttle->on_start = [&](ResourceRequest* request, bool*) { request->url = target; };
  auto* watcher = new ScriptedThrottle;
  std::string url_seen_by_the_second;
  watcher->on_start = [&](ResourceRequest* request, bool*) { url_seen_by_the_second = request->url.spec(); };
  RecordingClient client;
  std::unique_ptr<ThrottledUrlLoader> loader;
  client.on_redirect = [&](const RedirectInfo&) { loader->ContinueAfterRedirect(); };
  loader = Start("/typed?body=first", {throttle, watcher}, &client);
  client.Wait();
  EXPECT_EQ(url_seen_by_the_second, Url("/typed?body=first").spec()) << "every throttle sees the request's URL";
  EXPECT_THAT(client.log, ElementsAre("redirect 307 " + target.spec(), "response 200 text/plain", "body 6", "complete 0"));
  EXPECT_EQ(client.body, "second");
  ASSERT_TRUE(client.redirect_head.headers);
  EXPECT_EQ(client.redirect_head.headers->response_code(), 307);
  ASSERT_TRUE(client.redirect_head.headers->GetHeader("Location"));
  EXPECT_EQ(*client.redirect_head.headers->GetHeader("Location"), target.spec());
  EXPECT_EQ(client.redirect_head.encoded_data_length,
            static_cast<int64_t>(std::string(kSynthesizedRedirectFormat).size() - 2 + target.spec().size()));
  EXPECT_EQ(loader->response_url().spec(), target.spec());
  EXPECT_THAT(Seen(), ElementsAre("/typed?type=text/plain&body=second"));
}

TEST_F(ThrottledUrlLoaderTest, AThrottlesChangeFromHttpToAnotherSchemeIsIgnored) {
  auto* throttle = new ScriptedThrottle;
  throttle->on_start = [](ResourceRequest* request, bool*) { request->url = *PageUrl::Parse("file:///etc/hostname"); };
  RecordingClient client;
  client.on_redirect = [](const RedirectInfo&) { ADD_FAILURE() << "no redirect to file:"; };
  auto loader = Start("/typed?body=kept", {throttle}, &client);
  client.Wait();
  EXPECT_EQ(client.body, "kept");
}

// Of two throttles deferring the start, the first resume only records its deferral; the second
// issues the request.
TEST_F(ThrottledUrlLoaderTest, OnlyTheLastResumeOfTheStartIssuesTheRequest) {
  base::HistogramTester histograms;
  auto* first = new ScriptedThrottle;
  auto* second = new ScriptedThrottle;
  first->logging_name = "first";
  for (ScriptedThrottle* throttle : {first, second}) throttle->on_start = [](ResourceRequest*, bool* defer) { *defer = true; };
  RecordingClient client;
  auto loader = Start("/typed?body=late", {first, second}, &client);
  EXPECT_EQ(loader->deferred_stage(), ThrottledUrlLoader::kDeferredStart);
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleExecutionTime, kThrottleStageStart)), 2);

  first->delegate()->Resume();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleDeferTime, kThrottleStageStart)), 1);
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleDeferTime, std::string(kThrottleStageStart) + ".first")), 1);
  EXPECT_EQ(loader->deferred_stage(), ThrottledUrlLoader::kDeferredStart);
  EXPECT_TRUE(loader->response_url().spec().empty()) << "no request yet";
  first->delegate()->Resume();  // not deferring any more: nothing happens
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleDeferTime, kThrottleStageStart)), 1);

  second->delegate()->Resume();
  client.Wait();
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleDeferTime, kThrottleStageStart)), 2);
  EXPECT_EQ(client.body, "late");
  EXPECT_THAT(Seen(), ElementsAre("/typed?body=late"));
}

// A completion with error 0 passes the throttles by; an error reaches them, and one may hold it.
TEST_F(ThrottledUrlLoaderTest, OnlyCompletionsWithAnErrorReachTheThrottles) {
  base::HistogramTester histograms;
  auto* throttle = new ScriptedThrottle;
  RecordingClient ok;
  auto loader = Start("/typed?body=fine", {throttle}, &ok);
  ok.Wait();
  EXPECT_THAT(ok.log, ElementsAre("response 200 ", "body 4", "complete 0"));
  EXPECT_EQ(throttle->error_completions, 0);
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleExecutionTime, kThrottleStageCompletion)), 0);

  auto* holding = new ScriptedThrottle;
  holding->on_error = [](bool* defer) { *defer = true; };
  RecordingClient failed;
  ResourceRequest request;
  request.url = *PageUrl::Parse("http://127.0.0.1:" + std::to_string(net::testing::FreeLocalPort()) + "/");
  std::vector<std::unique_ptr<UrlLoaderThrottle>> owned;
  owned.emplace_back(holding);
  loader = ThrottledUrlLoader::MakeAndBeginLoader(factory_, std::move(owned), 2, 0, request, &failed, 0,
                                                  base::GetCurrentSequencedTaskRunner());
  while (loader->deferred_stage() != ThrottledUrlLoader::kDeferredCompletion) base::RunLoop().RunUntilIdle();
  EXPECT_EQ(holding->error_completions, 1);
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleExecutionTime, kThrottleStageCompletion)), 1);
  EXPECT_FALSE(failed.done()) << "held by the throttle";
  holding->delegate()->Resume();
  EXPECT_THAT(failed.log, ElementsAre("complete " + std::to_string(net::kErrConnectionRefused)));
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleDeferTime, kThrottleStageCompletion)), 1);
}

// A deferred redirect: the throttle's header changes reach the server with the followed request,
// and the target it gave replaces the redirect's own.
TEST_F(ThrottledUrlLoaderTest, ARedirectDeferredWithHeaderChangesGoesWhereTheThrottleSays) {
  auto* throttle = new ScriptedThrottle;
  const PageUrl elsewhere = Url("/header?name=X-Throttle,X-Gone");
  throttle->on_redirect = [&](RedirectInfo* redirect, bool* defer, std::vector<std::string>* removed,
                              HttpRequestHeaders* modified) {
    *defer = true;
    modified->SetHeader("X-Throttle", "set at the redirect");
    removed->push_back("X-Gone");
    removed->push_back("X-Gone");
    redirect->new_url = elsewhere;
  };
  RecordingClient client;
  std::unique_ptr<ThrottledUrlLoader> loader;
  client.on_redirect = [&](const RedirectInfo&) { loader->ContinueAfterRedirect(); };
  ResourceRequest request = Request("/redirect?to=/header%3Fname%3DX-Gone");
  request.headers.SetHeader("X-Gone", "should not arrive");
  std::vector<std::unique_ptr<UrlLoaderThrottle>> owned;
  owned.emplace_back(throttle);
  loader = ThrottledUrlLoader::MakeAndBeginLoader(factory_, std::move(owned), 3, 0, request, &client, 0,
                                                  base::GetCurrentSequencedTaskRunner());
  while (loader->deferred_stage() != ThrottledUrlLoader::kDeferredRedirect) base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(client.log.empty()) << "the client hears of the redirect after the resume";
  throttle->delegate()->Resume();
  client.Wait();
  ASSERT_THAT(client.log, ::testing::SizeIs(4));
  EXPECT_EQ(client.log[0], "redirect 302 " + Url("/header?name=X-Gone").spec());
  EXPECT_EQ(client.body, "set at the redirect|-") << "the header set, the removed one gone";
  EXPECT_EQ(throttle->redirects, 1);
  EXPECT_THAT(Seen(), ElementsAre("/redirect?to=/header%3Fname%3DX-Gone", "/header?name=X-Throttle,X-Gone"));
}

// A restart asked for before the response loads the URL again with the extra load flags; the
// client sees one response.
TEST_F(ThrottledUrlLoaderTest, ARestartBeforeTheResponseLoadsAgain) {
  auto* throttle = new ScriptedThrottle;
  throttle->on_before_response = [&](bool*) {
    if (throttle->before_responses == 1) throttle->delegate()->RestartWithFlags(0x100);
  };
  RecordingClient client;
  auto loader = Start("/typed?body=again", {throttle}, &client);
  client.Wait();
  EXPECT_THAT(client.log, ElementsAre("response 200 ", "body 5", "complete 0"));
  EXPECT_EQ(throttle->before_responses, 2);
  EXPECT_EQ(throttle->responses, 1);
  EXPECT_EQ(loader->request().load_flags & 0x100, 0x100);
  EXPECT_THAT(Seen(), ElementsAre("/typed?body=again", "/typed?body=again"));
}

// A deferred response cancelled by its throttle: the client hears the throttle's error only, and a
// later connection loss changes nothing.
TEST_F(ThrottledUrlLoaderTest, ACancelledResponseEndsWithTheThrottlesError) {
  auto* throttle = new ScriptedThrottle;
  throttle->on_response = [](UrlResponseHead*, bool* defer) { *defer = true; };
  RecordingClient client;
  auto loader = Start("/typed?n=5000", {throttle}, &client);
  while (loader->deferred_stage() != ThrottledUrlLoader::kDeferredResponse) base::RunLoop().RunUntilIdle();
  throttle->delegate()->CancelWithError(kBlockedByThrottle, "blocked");
  EXPECT_THAT(client.log, ElementsAre("complete " + std::to_string(kBlockedByThrottle)));
  EXPECT_EQ(loader->deferred_stage(), ThrottledUrlLoader::kDeferredNone);
  loader->OnLoaderGone();
  throttle->delegate()->Resume();
  base::RunLoop().RunUntilIdle();
  EXPECT_THAT(client.log, ElementsAre("complete " + std::to_string(kBlockedByThrottle)));
}

// A deferred response resumed later: the body that came meanwhile reaches the client whole, after
// the head; a head the throttle gave in the meantime is the one the client gets.
TEST_F(ThrottledUrlLoaderTest, ABodyHeldWhileTheResponseIsDeferredArrivesWhole) {
  auto* throttle = new ScriptedThrottle;
  throttle->on_response = [](UrlResponseHead*, bool* defer) { *defer = true; };
  RecordingClient client;
  auto loader = Start("/typed?n=5000", {throttle}, &client);
  while (loader->deferred_stage() != ThrottledUrlLoader::kDeferredResponse) base::RunLoop().RunUntilIdle();
  for (int i = 0; i < 20; ++i) base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(client.log.empty());
  UrlResponseHead replaced;
  replaced.headers = HttpResponseHeaders::FromStatusCode(200);
  replaced.mime_type = "text/x-replaced";
  throttle->delegate()->UpdateDeferredResponseHead(replaced);
  throttle->delegate()->Resume();
  client.Wait();
  EXPECT_THAT(client.log, ElementsAre("response 200 text/x-replaced", "body 5000", "complete 0"));
}

// The client destroys the loader as a throttle cancels it from inside a hook: the loop stops and
// the throttles go later, on the sequence.
TEST_F(ThrottledUrlLoaderTest, AThrottleMayDestroyItsLoaderFromInsideAHook) {
  auto* canceller = new ScriptedThrottle;
  auto* after = new ScriptedThrottle;
  canceller->on_response = [&](UrlResponseHead*, bool*) { canceller->delegate()->CancelWithError(net::kErrAborted); };
  RecordingClient client;
  std::unique_ptr<ThrottledUrlLoader> loader;
  client.on_complete = [&] { loader.reset(); };
  loader = Start("/typed?body=x", {canceller, after}, &client);
  client.Wait();
  EXPECT_EQ(loader, nullptr);
  EXPECT_THAT(client.log, ElementsAre("complete " + std::to_string(net::kErrAborted)));
  EXPECT_EQ(after->responses, 0) << "the loop stopped";
  base::RunLoop().RunUntilIdle();  // the throttles are destroyed here
}

TEST(ThrottleTimingTest, TheElapsedTimeSaturates) {
  const auto max = base::TimeTicks::FromInternalValue(std::numeric_limits<int64_t>::max());
  const auto min = base::TimeTicks::FromInternalValue(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(SaturatedTimeSince(min, max).InMicroseconds(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(SaturatedTimeSince(max, min).InMicroseconds(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(SaturatedTimeSince(base::TimeTicks::FromInternalValue(5), base::TimeTicks::FromInternalValue(12))
                .InMicroseconds(),
            7);
}

}  // namespace
}  // namespace engine
