// HTTP loads of a network context against the Python test server: the session's network profile
// (cut off, late start, read limit), closing idle connections, the authentication cache that
// answers loads without an observer, the connection-error reports of failed loads, and the
// context's cookies sent and stored by loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_network_observer.h"
#include "net/base/net_errors.h"
#include "net/tests/http_test_server.h"

namespace engine {
namespace {

using ::testing::HasSubstr;

// Runs the loop until the load ends: "<error> <status> <body>".
class EndingClient : public UrlLoaderClient {
 public:
  // The remote holds a weak reference, so the client must live until the load ends; tests keep it
  // on the stack and call Wait() before it goes out of scope.
  UrlLoaderClientRemote Bind() { return UrlLoaderClientRemote(weak_factory_.GetWeakReference()); }
  // A redirect ends the wait, since this client does not follow it. Tests of followed redirects
  // use LoadWholeBody instead.
  void OnReceiveRedirect(const RedirectInfo&, const UrlResponseHead&) override { Finish("redirect"); }
  // The status stays 0 when no response arrives, so a refused connection reads as "<error> 0 "
  // with an empty body after the last space.
  void OnReceiveResponse(const UrlResponseHead& head) override { status_ = head.headers ? head.headers->response_code() : 0; }
  void OnReceiveBodyChunk(std::string chunk) override { body_ += chunk; }
  void OnComplete(const UrlLoaderCompletionStatus& status) override {
    Finish(std::to_string(status.error_code) + " " + std::to_string(status_) + " " + body_);
  }
  // Ends the wait with a result of its own, so a load dropped without completing fails a
  // comparison instead of hanging the test.
  void OnLoaderGone() override { Finish("gone"); }
  std::string Wait() {
    // A load may finish inside CreateLoader, before the loop runs. The stored result then makes
    // Run() unnecessary. Empty can stand for "not finished" because each Finish() call passes a
    // non-empty string.
    if (result_.empty()) loop_.Run();
    return result_;
  }

 private:
  void Finish(std::string result) {
    result_ = std::move(result);
    loop_.Quit();
  }
  base::RunLoop loop_;
  int status_ = 0;
  std::string body_;
  std::string result_;
  base::WeakReferenceFactory<UrlLoaderClient> weak_factory_{this};
};

// Answers every challenge with the given credentials.
class AnsweringObserver : public UrlLoaderNetworkObserver {
 public:
  void OnAuthRequired(const PageUrl&, const net::HttpAuthChallengeInfo& info, AuthResponder responder) override {
    // The count lets a test tell an answer given here from one taken from the cache.
    ++asked;
    std::move(responder).Run(net::HttpCredentials{"user", "secret"});
  }
  void OnCertificateError(const PageUrl&, int32_t error, base::BoundCallback<void(int32_t)> reply) override {
    // Hands the same error back, so the certificate is not accepted.
    std::move(reply).Run(error);
  }
  // Gives out a reference to this same object, not a copy, so `asked` adds up over all loads that
  // use it.
  base::WeakReference<UrlLoaderNetworkObserver> Clone() override { return weak_factory_.GetWeakReference(); }
  int asked = 0;
  base::WeakReferenceFactory<UrlLoaderNetworkObserver> weak_factory_{this};
};

class HttpLoadTest : public ::testing::Test {
 protected:
  HttpLoadTest() : server_(net::testing::HttpTestServerCommand(NET_TEST_SERVER)) {}
  void SetUp() override { ASSERT_GT(server_.port(), 0); }

  // Each call makes a new factory and client, while the context is the caller's. What carries over
  // from one load to the next, such as cached credentials or open connections, is therefore kept
  // by the context. Without an observer the request has no trusted parameters.
  std::string Load(NetworkContext* context, const std::string& path, UrlLoaderNetworkObserver* observer = nullptr) {
    ResourceRequest request;
    request.url = *PageUrl::Parse(server_.Url(path));
    if (observer) {
      request.trusted_params.emplace();
      request.trusted_params->observer = observer->Clone();
    }
    EndingClient client;
    base::RefPtr<UrlLoaderFactory> factory = context->CreateUrlLoaderFactory();
    factory->CreateLoader(std::move(request), client.Bind());
    return client.Wait();
  }

  base::MessageLoop message_loop_;
  net::testing::ChildServer server_;
};

TEST_F(HttpLoadTest, ProfilesApplyToTheLoadsOfTheirToken) {
  NetworkContext context({});
  context.SetProfileToken("mine");
  auto offline = std::make_unique<NetworkConditions>();
  offline->offline = true;
  // A copy, because the original is moved into "mine" below.
  context.SetNetworkConditions("theirs", std::make_unique<NetworkConditions>(*offline));
  EXPECT_EQ(Load(&context, "/sized?n=10"), "0 200 " + net::testing::ServerPattern(10)) << "another token's profile";
  // The same request now fails before any response: status 0 and an empty body.
  context.SetNetworkConditions("mine", std::move(offline));
  EXPECT_EQ(Load(&context, "/sized?n=10"), std::to_string(net::kErrInternetDisconnected) + " 0 ");
  // A late start and a read limit: the body still comes whole.
  auto slow = std::make_unique<NetworkConditions>();
  slow->latency = base::TimeDelta::FromMilliseconds(20);
  slow->download_throughput = 200000;
  slow->upload_throughput = 1.5;
  // Replaces the offline profile of the same token; otherwise the next load would fail as the last
  // one did.
  context.SetNetworkConditions("mine", std::move(slow));
  EXPECT_EQ(Load(&context, "/sized?n=5000"), "0 200 " + net::testing::ServerPattern(5000));
  // The disconnected load never reached the network: no connection error was reported.
  EXPECT_TRUE(context.connection_error_reports().empty());
}

TEST_F(HttpLoadTest, TheAuthenticationCacheAnswersLoadsWithoutAnObserver) {
  NetworkContext context({});
  // The error code is left open here; the status and the server's text are what matter.
  EXPECT_THAT(Load(&context, "/basic"), HasSubstr(" 401 who are you"));
  AnsweringObserver observer;
  EXPECT_EQ(Load(&context, "/basic", &observer), "0 200 welcome");
  EXPECT_EQ(observer.asked, 1);
  EXPECT_EQ(context.auth_cache_size(), 1u);
  // No observer is passed, so the credentials can come from nowhere but the context. The earlier
  // answer put one entry in its cache.
  EXPECT_EQ(Load(&context, "/basic"), "0 200 welcome") << "answered from the cache";
  // A load with an observer still asks it.
  EXPECT_EQ(Load(&context, "/basic", &observer), "0 200 welcome");
  EXPECT_EQ(observer.asked, 2);
  // After clearing with both arguments empty, the same load gets the challenge again.
  context.ClearHttpAuthCache({}, {});
  EXPECT_THAT(Load(&context, "/basic"), HasSubstr(" 401 who are you"));
}

TEST_F(HttpLoadTest, FailedLoadsAreReported) {
  NetworkContext context({});
  // A port with no listener, so the connection is refused.
  const int closed = net::testing::FreeLocalPort();
  ResourceRequest request;
  request.url = *PageUrl::Parse("http://127.0.0.1:" + std::to_string(closed) + "/");
  EndingClient client;
  // The factory is a temporary that is released when this statement ends; the load still has to
  // run to its completion.
  context.CreateUrlLoaderFactory()->CreateLoader(std::move(request), client.Bind());
  EXPECT_EQ(client.Wait(), std::to_string(net::kErrConnectionRefused) + " 0 ");
  ASSERT_EQ(context.connection_error_reports().size(), 1u);
  // The report names scheme, host and port, without the path's trailing slash.
  EXPECT_EQ(context.connection_error_reports()[0].origin, "http://127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(context.connection_error_reports()[0].error, net::kErrConnectionRefused);
}

TEST_F(HttpLoadTest, ClosingIdleConnectionsMakesTheNextLoadConnectAgain) {
  NetworkContext context({});
  EXPECT_EQ(Load(&context, "/sized?n=3"), "0 200 " + net::testing::ServerPattern(3));
  EXPECT_EQ(Load(&context, "/sized?n=3"), "0 200 " + net::testing::ServerPattern(3));
  // The counter covers the whole life of the client: two loads over one connection give 1, and a
  // new connection after the close gives 2.
  EXPECT_EQ(context.GetHttpClient()->connections_opened(), 1) << "kept alive";
  bool done = false;
  context.CloseIdleConnections(base::BindOnce([](bool* done) { *done = true; }, &done));
  // Runs whatever the close has queued, so `done` is set before it is checked.
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_EQ(Load(&context, "/sized?n=3"), "0 200 " + net::testing::ServerPattern(3));
  EXPECT_EQ(context.GetHttpClient()->connections_opened(), 2);
}

TEST_F(HttpLoadTest, LoadsSendAndStoreTheContextsCookies) {
  NetworkContext context({});
  auto load = [&](const std::string& path, int32_t credentials, const char* site) {
    ResourceRequest request;
    request.url = *PageUrl::Parse(server_.Url(path));
    request.credentials_mode = credentials;
    if (site) request.site_for_cookies = *PageUrl::Parse(site);
    EndingClient client;
    context.CreateUrlLoaderFactory()->CreateLoader(std::move(request), client.Bind());
    return client.Wait();
  };
  // The server answers with the cookies it received, or "-" for none. A cookie set by a response
  // thus shows up from the next load on: this one sets a=1 and prints "-", the following one
  // prints "a=1".
  EXPECT_EQ(load("/cookie?set=a%3D1", kCredentialsInclude, nullptr), "0 200 -");
  // Decoded, the value is "s=1; SameSite=Strict".
  EXPECT_EQ(load("/cookie?set=s%3D1%3B%20SameSite%3DStrict", kCredentialsInclude, nullptr), "0 200 a=1");
  EXPECT_EQ(load("/cookie", kCredentialsInclude, nullptr), "0 200 a=1; s=1");
  // Another site's page: cookies without a rule count as lax, and neither goes.
  EXPECT_EQ(load("/cookie", kCredentialsInclude, "http://elsewhere.test/"), "0 200 -");
  // The site has no port while the server runs on another one: the port does not count for
  // same-site, so both cookies go.
  EXPECT_EQ(load("/cookie", kCredentialsInclude, "http://127.0.0.1/"), "0 200 a=1; s=1");
  // Without credentials nothing is sent or kept.
  EXPECT_EQ(load("/cookie?set=b%3D2", kCredentialsOmit, nullptr), "0 200 -");
  // Just a and s: b came with a load that omitted credentials and was not stored.
  ASSERT_EQ(context.GetCookieStore()->GetAllCookies().size(), 2u);
  EXPECT_EQ(context.GetCookieStore()->GetAllCookies()[0].domain, "127.0.0.1");
}

// Redirects do not end a load: the same load goes on where its consumer follows, the 303 of a POST
// with GET and no body, and at most kMaxFollowedRedirects of them.
TEST_F(HttpLoadTest, ALoadFollowsItsRedirectsThroughItsControl) {
  NetworkContext context({});
  base::RefPtr<UrlLoaderFactory> factory = context.CreateUrlLoaderFactory();
  struct Outcome {
    bool done = false;
    UrlLoadResult result;
    std::optional<PageUrl> redirect;
  };
  auto load = [&](const std::string& path, const std::string& method = "GET") {
    ResourceRequest request;
    request.url = *PageUrl::Parse(server_.Url(path));
    request.method = method;
    if (method == "POST") {
      request.body = base::MakeRefCounted<UploadBody>();
      request.body->AppendBytes({'a', 'b', 'c'});
    }
    Outcome outcome;
    base::RunLoop loop;
    // The callback writes to locals of this lambda, so the lambda must not return before it has
    // run.
    LoadWholeBody(factory.get(), std::move(request),
                  base::BindOnce(
                      [](Outcome* out, base::RepeatingClosure quit, UrlLoadResult result, std::optional<PageUrl> redirect) {
                        *out = {true, std::move(result), std::move(redirect)};
                        quit.Run();
                      },
                      &outcome, loop.QuitClosure()));
    // If the callback ran during the call above, there is nothing left to wait for.
    if (!outcome.done) loop.Run();
    return outcome;
  };
  // The inner "?" and "=" are escaped so that they stay part of `to`, which decodes to
  // /sized?n=10.
  Outcome followed = load("/redirect?to=/sized%3Fn%3D10&code=302");
  EXPECT_EQ(followed.result.error, net::kOk);
  EXPECT_EQ(followed.result.body, net::testing::ServerPattern(10));
  // Empty, since the redirect was followed and not handed to the caller.
  EXPECT_FALSE(followed.redirect);
  // 303 after a POST asks with GET and sends no body; 307 keeps both.
  EXPECT_THAT(load("/redirect?to=/echo&code=303", "POST").result.body, HasSubstr("GET 0"));
  EXPECT_THAT(load("/redirect?to=/echo&code=307", "POST").result.body, HasSubstr("POST 3"));
  // The redirects here do not end, so the load stops at the limit with an error.
  EXPECT_EQ(load("/loop").result.error, net::kErrTooManyRedirects);
}

}  // namespace
}  // namespace engine
