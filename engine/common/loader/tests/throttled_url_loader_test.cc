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
#include "tracing/testing/trace_session.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing::RecordingClient;

// The error the throttles below cancel with. CancelWithError puts it unchanged into the completion
// status, so the client logs it as "complete -20".
constexpr int32_t kBlockedByThrottle = -20;

// Joins the parts in the order RecordThrottleTiming does, the kind before the stage. For a
// throttle with a logging name, the stage passed in has the name appended already, as in the stage
// followed by ".first".
std::string Histogram(const char* kind, const std::string& stage) {
  return std::string(kThrottleHistogramPrefix) + kind + kThrottleHistogramSeparator + stage;
}

// Each hook runs its function when one is set; the hooks' calls are counted.
class ScriptedThrottle : public UrlLoaderThrottle {
 public:
  // The count goes up before the function runs, so a hook sees its own call counted: inside the
  // first call starts is 1.
  void WillStartRequest(ResourceRequest* request, bool* defer) override {
    ++starts;
    if (on_start) on_start(request, defer);
  }
  // Asked for when a deferred start ends. With a value, EndThrottleDeferral records the deferral a
  // second time under a name that carries it; with nullopt just the stage's own sample is written.
  std::optional<std::string> NameForLoggingWillStartRequest() override { return logging_name; }
  void WillRedirectRequest(RedirectInfo* redirect, const UrlResponseHead& head, bool* defer,
                           std::vector<std::string>* removed, HttpRequestHeaders* modified,
                           HttpRequestHeaders* modified_exempt) override {
    ++redirects;
    // modified_exempt is not handed on, so a test cannot change the CORS-exempt headers through
    // this function.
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
  // With the default of false, BeginRequest drops a change from a network scheme to one that is
  // not.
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
    // From here the unique_ptr owns the throttle, so it must come from new, and a test must
    // neither delete it nor pass it to a second loader.
    for (ScriptedThrottle* throttle : throttles) owned.emplace_back(throttle);
    // The throttles' start hooks run inside this call, before the test has the loader in its
    // variable.
    return ThrottledUrlLoader::MakeAndBeginLoader(factory_, std::move(owned), 1, 0, Request(path), client, 0,
                                                  base::GetCurrentSequencedTaskRunner());
  }
};

TEST_F(ThrottledUrlLoaderTest, WithoutThrottlesTheLoadIsForwardedAsItComes) {
  RecordingClient client;
  client.on_redirect = [&](const RedirectInfo&) {};
  auto loader = Start("/typed?type=text/plain&body=hello", {}, &client);
  client.Wait();
  // The log has the status code and MIME type of the response, the byte count of the body ("hello"
  // is 5) and the error code of the end, where 0 stands for success.
  EXPECT_THAT(client.log, ElementsAre("response 200 text/plain", "body 5", "complete 0"));
  EXPECT_EQ(client.body, "hello");
  // Without throttles the response and the completion go straight to the client, yet both flags
  // have to be set on that path too.
  EXPECT_TRUE(loader->completed());
  EXPECT_TRUE(loader->response_received());
}

// The throttle's new URL becomes a 307 the client hears first; the original URL is never asked for.
TEST_F(ThrottledUrlLoaderTest, AUrlChangedBeforeTheStartIsASynthesisedRedirect) {
  auto* throttle = new ScriptedThrottle;
  const PageUrl target = Url("/typed?type=text/plain&body=second");
  // Changing the URL here does not alter the request directly: BeginRequest puts the old URL back
  // and keeps the new one in start_redirect_url_.
  throttle->on_start = [&](ResourceRequest* request, bool*) { request->url = target; };
  auto* watcher = new ScriptedThrottle;
  std::string url_seen_by_the_second;
  watcher->on_start = [&](ResourceRequest* request, bool*) { url_seen_by_the_second = request->url.spec(); };
  RecordingClient client;
  // Declared before the client's hook because the hook uses it. The redirect comes from a posted
  // task, so loader is assigned by the time ContinueAfterRedirect is called on it; a redirect
  // reported during Start would find it null.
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
  // The size is that of the raw header text: the format less its two-character placeholder, plus
  // the target put in its place.
  EXPECT_EQ(client.redirect_head.encoded_data_length,
            static_cast<int64_t>(std::string(kSynthesizedRedirectFormat).size() - 2 + target.spec().size()));
  EXPECT_EQ(loader->response_url().spec(), target.spec());
  EXPECT_THAT(Seen(), ElementsAre("/typed?type=text/plain&body=second"));
}

TEST_F(ThrottledUrlLoaderTest, AThrottlesChangeFromHttpToAnotherSchemeIsIgnored) {
  auto* throttle = new ScriptedThrottle;
  // Going from http to file leaves the network schemes while unsafe is false, so
  // start_redirect_url_ stays unset and the load goes on with the URL it came with.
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
  // Both hooks set defer, and BeginRequest asks the second although the first has deferred
  // already; hence the two execution samples below.
  for (ScriptedThrottle* throttle : {first, second}) throttle->on_start = [](ResourceRequest*, bool* defer) { *defer = true; };
  RecordingClient client;
  auto loader = Start("/typed?body=late", {first, second}, &client);
  // Start ran the hooks before it returned, so the stage can be checked without running a loop.
  EXPECT_EQ(loader->deferred_stage(), ThrottledUrlLoader::kDeferredStart);
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleExecutionTime, kThrottleStageStart)), 2);

  first->delegate()->Resume();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleDeferTime, kThrottleStageStart)), 1);
  // The same deferral is written twice, once for the stage and once with the logging name. The
  // throttle second has no name, so its resume adds to the stage's histogram alone.
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleDeferTime, std::string(kThrottleStageStart) + ".first")), 1);
  EXPECT_EQ(loader->deferred_stage(), ThrottledUrlLoader::kDeferredStart);
  // IssueRequest sets the response URL just before it creates the load, so an empty one shows that
  // it has not got there.
  EXPECT_TRUE(loader->response_url().spec().empty()) << "no request yet";
  first->delegate()->Resume();  // not deferring any more: nothing happens
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleDeferTime, kThrottleStageStart)), 1);

  // This takes the last entry out of deferring_throttles_, upon which ResumeDeferredStage calls
  // IssueRequest.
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
  // The URL asked for no type and the logged MIME type is empty, which leaves the space after the
  // status.
  EXPECT_THAT(ok.log, ElementsAre("response 200 ", "body 4", "complete 0"));
  EXPECT_EQ(throttle->error_completions, 0);
  // HandleCompletion skips the throttles for net::kOk, so not even an execution time is recorded.
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleExecutionTime, kThrottleStageCompletion)), 0);

  auto* holding = new ScriptedThrottle;
  holding->on_error = [](bool* defer) { *defer = true; };
  RecordingClient failed;
  ResourceRequest request;
  // Nothing is expected to listen on a free port, which makes the connection fail with the refusal
  // checked below.
  request.url = *PageUrl::Parse("http://127.0.0.1:" + std::to_string(net::testing::FreeLocalPort()) + "/");
  std::vector<std::unique_ptr<UrlLoaderThrottle>> owned;
  owned.emplace_back(holding);
  // The assignment destroys the first loader and its throttle with it, so the pointer throttle
  // must not be used from here on.
  loader = ThrottledUrlLoader::MakeAndBeginLoader(factory_, std::move(owned), 2, 0, request, &failed, 0,
                                                  base::GetCurrentSequencedTaskRunner());
  while (loader->deferred_stage() != ThrottledUrlLoader::kDeferredCompletion) base::RunLoop().RunUntilIdle();
  EXPECT_EQ(holding->error_completions, 1);
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleExecutionTime, kThrottleStageCompletion)), 1);
  EXPECT_FALSE(failed.done()) << "held by the throttle";
  // Resume sends the parked completion to the client within the call, so the log can be checked
  // without a Wait.
  holding->delegate()->Resume();
  EXPECT_THAT(failed.log, ElementsAre("complete " + std::to_string(net::kErrConnectionRefused)));
  EXPECT_EQ(histograms.GetTotalCount(Histogram(kThrottleDeferTime, kThrottleStageCompletion)), 1);
}

// A deferred redirect: the throttle's header changes reach the server with the followed request,
// and the target it gave replaces the redirect's own.
TEST_F(ThrottledUrlLoaderTest, ARedirectDeferredWithHeaderChangesGoesWhereTheThrottleSays) {
  auto* throttle = new ScriptedThrottle;
  // Asks the server for both headers by name, so that its answer shows which of them arrived.
  const PageUrl elsewhere = Url("/header?name=X-Throttle,X-Gone");
  throttle->on_redirect = [&](RedirectInfo* redirect, bool* defer, std::vector<std::string>* removed,
                              HttpRequestHeaders* modified) {
    *defer = true;
    modified->SetHeader("X-Throttle", "set at the redirect");
    removed->push_back("X-Gone");
    // The second mention adds nothing: MergeHeaderChanges keeps a removed name once.
    removed->push_back("X-Gone");
    // The hook works on its own copy of the redirect, so this does not change what the client
    // hears. The new URL is kept in redirect_redirect_url_ and goes to the load with
    // FollowRedirect.
    redirect->new_url = elsewhere;
  };
  RecordingClient client;
  std::unique_ptr<ThrottledUrlLoader> loader;
  client.on_redirect = [&](const RedirectInfo&) { loader->ContinueAfterRedirect(); };
  // %3F and %3D are the encoded "?" and "=", which keep the target's query inside the value of
  // "to".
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
  // The client is told the server's own target, although the request that follows goes to
  // elsewhere.
  EXPECT_EQ(client.log[0], "redirect 302 " + Url("/header?name=X-Gone").spec());
  // The values come in the order asked for, split by "|", with "-" for a header that did not
  // arrive.
  EXPECT_EQ(client.body, "set at the redirect|-") << "the header set, the removed one gone";
  EXPECT_EQ(throttle->redirects, 1);
  EXPECT_THAT(Seen(), ElementsAre("/redirect?to=/header%3Fname%3DX-Gone", "/header?name=X-Throttle,X-Gone"));
}

// A restart asked for before the response loads the URL again with the extra load flags; the
// client sees one response.
TEST_F(ThrottledUrlLoaderTest, ARestartBeforeTheResponseLoadsAgain) {
  auto* throttle = new ScriptedThrottle;
  throttle->on_before_response = [&](bool*) {
    // before_responses has been raised already, so 1 means the first load. Without the condition
    // the second load would ask for a restart too, and so on without end. The call just records
    // the wish; HandleResponse restarts once the hooks have returned.
    if (throttle->before_responses == 1) throttle->delegate()->RestartWithFlags(0x100);
  };
  RecordingClient client;
  auto loader = Start("/typed?body=again", {throttle}, &client);
  client.Wait();
  EXPECT_THAT(client.log, ElementsAre("response 200 ", "body 5", "complete 0"));
  EXPECT_EQ(throttle->before_responses, 2);
  // The first load was dropped before the response stage, so WillProcessResponse ran for the
  // second one alone.
  EXPECT_EQ(throttle->responses, 1);
  // Restart adds the flags to the stored request, where they stay after the load.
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
  // The cancel closes the connections and completes the load within the call; the head parked for
  // the deferral is not delivered.
  throttle->delegate()->CancelWithError(kBlockedByThrottle, "blocked");
  EXPECT_THAT(client.log, ElementsAre("complete " + std::to_string(kBlockedByThrottle)));
  EXPECT_EQ(loader->deferred_stage(), ThrottledUrlLoader::kDeferredNone);
  loader->OnLoaderGone();
  // The throttle is still listed as deferring, since a cancel leaves that list alone.
  // EndThrottleDeferral takes it off, but with the load completed no stage is resumed and the
  // client gets no head.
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
  // Gives the body and the completion time to arrive, so that they are waiting in the paused
  // endpoint and not still under way when the deferral ends.
  for (int i = 0; i < 20; ++i) base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(client.log.empty());
  UrlResponseHead replaced;
  replaced.headers = HttpResponseHeaders::FromStatusCode(200);
  replaced.mime_type = "text/x-replaced";
  // Accepted because the response stage is deferred at this moment; in another stage the delegate
  // ignores the new head.
  throttle->delegate()->UpdateDeferredResponseHead(replaced);
  // ResumeDeferredStage gives the client the head first and then lets the endpoint replay the held
  // calls, which is the order the log checks.
  throttle->delegate()->Resume();
  client.Wait();
  EXPECT_THAT(client.log, ElementsAre("response 200 text/x-replaced", "body 5000", "complete 0"));
}

// The client destroys the loader as a throttle cancels it from inside a hook: the loop stops and
// the throttles go later, on the sequence.
TEST_F(ThrottledUrlLoaderTest, AThrottleMayDestroyItsLoaderFromInsideAHook) {
  auto* canceller = new ScriptedThrottle;
  auto* after = new ScriptedThrottle;
  // The chain runs inside one call: the cancel calls the client's OnComplete, which resets loader
  // while delegate_call_depth_ is 1. The destructor then detaches the delegates and posts the
  // throttles for deletion, because this hook is still on the stack.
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

// Passes each load on to the network's factory through a control of its own, and writes down the
// reason the consumer gave when it let go of the load ("<code> <text>"; "0 " for none).
class ReasonRecordingFactory : public UrlLoaderFactory {
 public:
  explicit ReasonRecordingFactory(base::RefPtr<UrlLoaderFactory> network) : network_(std::move(network)) {}
  void CreateLoader(PendingUrlLoaderReceiver loader, const UrlLoadStart& start, ResourceRequest request,
                    UrlLoaderClientRemote client) override {
    auto relay = std::make_unique<Relay>();
    // The relay joins two pipes: its receiver takes the consumer's control calls and its remote
    // passes them to the network's loader. The client end is not relayed, so responses and bodies
    // go past it.
    auto [remote, receiver] = CreateUrlLoaderPipe();
    relay->network = std::move(remote);
    relay->receiver.Bind(std::move(loader));
    // The handler holds plain pointers. That works because it hangs on the relay's receiver, and
    // the relay stays in relays_ for as long as the factory lives.
    relay->receiver.set_disconnect_with_reason_handler(base::BindOnce(
        [](ReasonRecordingFactory* factory, Relay* relay, uint32_t code, std::string text) {
          factory->reasons.push_back(std::to_string(code) + " " + text);
          // Passes the consumer's departure on: without it the network's loader would keep its
          // control connection until the factory goes.
          relay->network.reset();
        },
        this, relay.get()));
    // Noted before the next line moves the request away. There is one entry per CreateLoader call,
    // so a redirect followed inside a load adds none.
    urls.push_back(request.url.spec());
    network_->CreateLoader(std::move(receiver), start, std::move(request), std::move(client));
    // The relay has to outlive this call, or both of its connections would close at the end of it.
    relays_.push_back(std::move(relay));
  }
  std::vector<std::string> urls;
  std::vector<std::string> reasons;

 private:
  // Passes one load's control calls on unchanged. The receiver is built with this, so a relay must
  // stay at one address; relays_ holds unique_ptrs, and growth of the vector moves just the
  // pointers.
  struct Relay : UrlLoaderControl {
    void FollowRedirect(FollowRedirectArgs args) override { network.FollowRedirect(std::move(args)); }
    void SetPriority(int32_t priority, int32_t intra) override { network.SetPriority(priority, intra); }
    void PauseReadingBodyFromNet() override { network.PauseReadingBodyFromNet(); }
    void ResumeReadingBodyFromNet() override { network.ResumeReadingBodyFromNet(); }
    UrlLoaderRemote network;
    UrlLoaderReceiver receiver{this};
  };
  base::RefPtr<UrlLoaderFactory> network_;
  std::vector<std::unique_ptr<Relay>> relays_;
};

// Runs its loads with a ReasonRecordingFactory between the loader and the network, for tests that
// look at how a load was let go of.
class ThrottledUrlLoaderResetTest : public ThrottledUrlLoaderTest {
 protected:
  std::unique_ptr<ThrottledUrlLoader> StartRecorded(ResourceRequest request, std::vector<ScriptedThrottle*> throttles,
                                                    RecordingClient* client) {
    std::vector<std::unique_ptr<UrlLoaderThrottle>> owned;
    for (ScriptedThrottle* throttle : throttles) owned.emplace_back(throttle);
    return ThrottledUrlLoader::MakeAndBeginLoader(recording_, std::move(owned), 1, 0, std::move(request), client, 0,
                                                  base::GetCurrentSequencedTaskRunner());
  }
  base::RefPtr<ReasonRecordingFactory> recording_;
  // The override has to call the parent's SetUp itself, and does so before it reads factory_.
  void SetUp() override {
    ThrottledUrlLoaderTest::SetUp();
    recording_ = base::MakeRefCounted<ReasonRecordingFactory>(factory_);
  }
};

// A restart after a redirect lets go of the load that reported it with "FollowRedirect" and loads
// the redirect's target afresh; so does dropping the loader for the redirect. A throttle's cancel
// gives its own reason, a lost connection none.
TEST_F(ThrottledUrlLoaderResetTest, LoadsLeftAtARedirectAreResetWithFollowRedirect) {
  RecordingClient restarted;
  std::unique_ptr<ThrottledUrlLoader> loader;
  // A restart loads the stored request's URL, and ForwardRedirect has put the redirect's target
  // there before it tells the client.
  restarted.on_redirect = [&](const RedirectInfo&) { loader->RestartAfterRedirect(); };
  loader = StartRecorded(Request("/redirect?to=/typed%3Fbody%3Dthere"), {}, &restarted);
  restarted.Wait();
  EXPECT_EQ(restarted.body, "there");
  // A followed redirect would show one URL here. The restart makes a second load, so the factory
  // is asked for the target as well.
  EXPECT_THAT(recording_->urls, ElementsAre(Url("/redirect?to=/typed%3Fbody%3Dthere").spec(),
                                            Url("/typed?body=there").spec()));
  ASSERT_FALSE(recording_->reasons.empty());
  EXPECT_EQ(recording_->reasons[0], "1 FollowRedirect");

  RecordingClient dropped;
  ResourceRequest taken;
  dropped.on_redirect = [&](const RedirectInfo&) {
    HttpRequestHeaders added;
    added.SetHeader("X-Added", "yes");
    // The header changes are written into taken, the caller's own request, and not into the one
    // the loader stores.
    loader->DropLoaderForRedirect(&taken, {}, added);
  };
  loader = StartRecorded(Request("/redirect?to=/typed"), {}, &dropped);
  // The first half left "1 FollowRedirect" as the first entry, so the size is checked as well; on
  // the text alone the loop could end before the second load has reported anything.
  while (recording_->reasons.size() < 2 || recording_->reasons.back() != "1 FollowRedirect")
    base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(taken.headers.GetHeader("X-Added"));
  loader.reset();

  auto* cancelling = new ScriptedThrottle;
  cancelling->on_response = [&](UrlResponseHead*, bool*) { cancelling->delegate()->CancelWithError(kBlockedByThrottle, "blocked"); };
  RecordingClient cancelled;
  // Taken before the load starts so that its entry can be waited for: the client hears of the
  // cancel straight from the loader, while the reason has to travel through the relay's pipe.
  const size_t before = recording_->reasons.size();
  loader = StartRecorded(Request("/typed?body=no"), {cancelling}, &cancelled);
  cancelled.Wait();
  while (recording_->reasons.size() == before) base::RunLoop().RunUntilIdle();
  // The text is the reason given to CancelWithError; the code is 1, the same as for a redirect.
  EXPECT_EQ(recording_->reasons.back(), "1 blocked");

  RecordingClient lost;
  auto* holding = new ScriptedThrottle;
  holding->on_response = [](UrlResponseHead*, bool* defer) { *defer = true; };
  loader = StartRecorded(Request("/typed?body=lost"), {holding}, &lost);
  while (loader->deferred_stage() != ThrottledUrlLoader::kDeferredResponse) base::RunLoop().RunUntilIdle();
  loader->OnLoaderGone();
  // A loss during the deferral ends the load at once, and the parked head is not delivered.
  EXPECT_THAT(lost.log, ElementsAre("complete " + std::to_string(net::kErrAborted)));
  while (recording_->reasons.size() == before + 1) base::RunLoop().RunUntilIdle();
  // CloseConnections gives a reason just when its text is not empty, so the relay hears code 0 and
  // no text.
  EXPECT_EQ(recording_->reasons.back(), "0 ");
}

// A request with the metrics flag counts its start, its redirect and its response once each; one
// without counts nothing. The response's handling is a trace event carrying the response URL.
TEST_F(ThrottledUrlLoaderTest, MetricsAndTheResponseTraceEvent) {
  for (bool flagged : {false, true}) {
    SCOPED_TRACE(flagged);
    // Made anew in each pass, so that the samples of the pass before are not counted.
    base::HistogramTester histograms;
    tracing::testing::RecordingTraceSession session({kThrottleTraceCategory});
    auto* throttle = new ScriptedThrottle;
    RecordingClient client;
    std::unique_ptr<ThrottledUrlLoader> loader;
    client.on_redirect = [&](const RedirectInfo&) { loader->ContinueAfterRedirect(); };
    // The redirect is followed by the running load, without a second IssueRequest, so the issued
    // metric stays at 1 although the server is asked twice.
    ResourceRequest request = Request("/redirect?to=/typed%3Fbody%3Dcounted");
    request.record_metrics = flagged;
    std::vector<std::unique_ptr<UrlLoaderThrottle>> owned;
    owned.emplace_back(throttle);
    loader = ThrottledUrlLoader::MakeAndBeginLoader(factory_, std::move(owned), 1, 0, request, &client, 0,
                                                    base::GetCurrentSequencedTaskRunner());
    client.Wait();
    EXPECT_EQ(client.body, "counted");
    const int expected = flagged ? 1 : 0;
    EXPECT_EQ(histograms.GetBucketCount(kThrottledRequestIssuedMetric, 1), expected);
    EXPECT_EQ(histograms.GetBucketCount(kThrottledRedirectMetric, 1), expected);
    EXPECT_EQ(histograms.GetBucketCount(kThrottledResponseMetric, 1), expected);
    // The total is checked besides the bucket to show that no sample of false was written either.
    EXPECT_EQ(histograms.GetTotalCount(kThrottledResponseMetric), expected);

    std::vector<std::string> urls;
    int ends = 0;
    for (const tracing::testing::RecordedEvent& event : session.StopAndRead()) {
      if (event.type == 1 && event.name == kThrottleResponseTraceEvent) {
        EXPECT_THAT(event.arg_names, ElementsAre("url"));
        urls.insert(urls.end(), event.string_args.begin(), event.string_args.end());
      }
      if (event.type == 2) ++ends;
    }
    // The response URL has moved to the redirect's target by the time the response comes, so the
    // event carries the target and not the URL asked for first.
    EXPECT_THAT(urls, ElementsAre(Url("/typed?body=counted").spec()));
    EXPECT_GE(ends, 1) << "a complete event";
  }
}

// A redirect re-derives the isolation of a request with trusted parameters for the target's
// origin; one without them has none to change.
TEST_F(ThrottledUrlLoaderTest, ARedirectMovesTheIsolationOfATrustedRequest) {
  const PageUrl elsewhere = *PageUrl::Parse("http://localhost:" + std::to_string(server_.port()) + "/typed?body=x");
  auto* throttle = new ScriptedThrottle;
  throttle->on_start = [&](ResourceRequest* request, bool*) { request->url = elsewhere; };
  RecordingClient client;
  std::unique_ptr<ThrottledUrlLoader> loader;
  std::optional<IsolationInfo> seen;
  // ForwardRedirect has updated the stored request by the time this runs. The hook does not
  // continue the load, so there is no completion to wait for and the loop below waits for seen
  // instead.
  client.on_redirect = [&](const RedirectInfo&) { seen = loader->request().trusted_params->isolation_info; };
  ResourceRequest request = Request("/typed?body=first");
  const net::Origin first = net::Origin::Create(request.url.spec());
  request.trusted_params.emplace();
  request.trusted_params->isolation_info =
      IsolationInfo::Create(IsolationInfo::kRequestTypeMainFrame, first, first, net::SchemefulSite(first));
  std::vector<std::unique_ptr<UrlLoaderThrottle>> owned;
  owned.emplace_back(throttle);
  loader = ThrottledUrlLoader::MakeAndBeginLoader(factory_, std::move(owned), 1, 0, request, &client, 0,
                                                  base::GetCurrentSequencedTaskRunner());
  while (!seen) base::RunLoop().RunUntilIdle();
  const net::Origin target = net::Origin::Create(elsewhere.spec());
  EXPECT_EQ(seen->top_frame_origin, target);
  EXPECT_EQ(seen->frame_origin, target);
  EXPECT_EQ(seen->site_for_cookies, net::SchemefulSite(target));
}

// The origins top, a and b differ, so the results tell which value moved: for a main frame all go
// to b, for a subframe just the frame's origin, for the other type none.
TEST(IsolationInfoTest, ARedirectMovesWhatTheRequestTypeSays) {
  const net::Origin a = net::Origin::Create(std::string_view("https://a.example/"));
  const net::Origin b = net::Origin::Create(std::string_view("https://b.example/x"));
  const net::Origin top = net::Origin::Create(std::string_view("https://top.example/"));
  struct Case {
    int32_t type;
    net::Origin top_after, frame_after;
    std::optional<net::SchemefulSite> site_after;
  } cases[] = {
      {IsolationInfo::kRequestTypeMainFrame, b, b, net::SchemefulSite(b)},
      {IsolationInfo::kRequestTypeSubFrame, top, b, net::SchemefulSite(top)},
      {IsolationInfo::kRequestTypeOther, top, a, net::SchemefulSite(top)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    IsolationInfo before = IsolationInfo::Create(c.type, top, a, net::SchemefulSite(top));
    // Set so that the last check compares a real value and not two empty ones.
    before.nonce = std::make_pair(uint64_t{1}, uint64_t{2});
    const IsolationInfo after = before.CreateForRedirect(b);
    EXPECT_EQ(after.request_type, c.type);
    EXPECT_EQ(after.top_frame_origin, c.top_after);
    EXPECT_EQ(after.frame_origin, c.frame_after);
    EXPECT_EQ(after.site_for_cookies, c.site_after);
    EXPECT_EQ(after.nonce, before.nonce) << "the nonce stays";
  }
}

TEST(ThrottleTimingTest, TheElapsedTimeSaturates) {
  const auto max = base::TimeTicks::FromInternalValue(std::numeric_limits<int64_t>::max());
  const auto min = base::TimeTicks::FromInternalValue(std::numeric_limits<int64_t>::min());
  // The true difference is 2^64 - 1 microseconds, more than int64_t holds, so the result is its
  // maximum; with the arguments swapped it is the minimum.
  EXPECT_EQ(SaturatedTimeSince(min, max).InMicroseconds(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(SaturatedTimeSince(max, min).InMicroseconds(), std::numeric_limits<int64_t>::min());
  // The start is the first argument: 12 - 5 = 7. Swapped, the result would be -7.
  EXPECT_EQ(SaturatedTimeSince(base::TimeTicks::FromInternalValue(5), base::TimeTicks::FromInternalValue(12))
                .InMicroseconds(),
            7);
}

}  // namespace
}  // namespace engine
