// The factory in front of a session's factories: which of the intercepting handler, the archive
// loader, the request hooks and the real factory serves a load, and the priority-host raise.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>
#include <fstream>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/testing/test_support.h"
#include "net/base/net_errors.h"
#include "net/tests/http_test_server.h"
#include "runtime/browser/net/intercepting_loader_factory.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/tests/recording_loader_client.h"
#include "runtime/browser/tests/script_protocol_handler.h"
#include "runtime/common/archive/tests/archive_writer.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using testing::RecordingLoaderClient;

// Answers every load with "real" and records what reached it. A path ending in "/redirect"
// redirects to "final" and waits for the follow, whose arguments it records. With
// `offers_header_client` it offers a header client (it calls none itself).
class RecordingFactory : public engine::UrlLoaderFactory, public engine::UrlLoaderControl {
 public:
  struct Seen {
    std::string url;
    int32_t priority;
    int32_t load_flags;
    uint32_t options;
    std::string method;
    std::vector<engine::HttpRequestHeaders::Header> headers;
  };
  void CreateLoader(engine::PendingUrlLoaderReceiver loader, const engine::UrlLoadStart& start,
                    engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override {
    seen.push_back({request.url.spec(), request.priority, request.load_flags, start.options, request.method,
                    request.headers.headers()});
    if (request.url.path().ends_with("/redirect")) {
      engine::RedirectInfo redirect;
      redirect.status_code = 302;
      redirect.new_method = request.method;
      redirect.new_url = *request.url.Resolve("final");
      engine::UrlResponseHead head;
      head.headers = engine::HttpResponseHeaders::FromStatusCode(302);
      head.headers->AddHeader("Location", "final");
      client.SendRedirect(redirect, head);
      held_client = std::move(client);
      held_receiver = std::make_unique<engine::UrlLoaderReceiver>(this);
      held_receiver->Bind(std::move(loader));
      return;
    }
    engine::AnswerWithWholeBody(std::move(client), {net::kOk, "real"}, "text/plain");
  }
  base::RefPtr<engine::UrlLoaderFactory> CloneWithHeaderClient(
      base::WeakReference<engine::UrlLoaderFactoryHeaderClient> client) override {
    if (!offers_header_client) return nullptr;
    header_client = std::move(client);
    return base::RefPtr<engine::UrlLoaderFactory>(this);
  }
  // The held load follows: it answers "followed".
  void FollowRedirect(engine::FollowRedirectArgs args) override {
    follows.push_back(std::move(args));
    engine::AnswerWithWholeBody(std::move(held_client), {net::kOk, "followed"}, "text/plain");
  }

  std::vector<Seen> seen;
  std::vector<engine::FollowRedirectArgs> follows;
  bool offers_header_client = false;
  base::WeakReference<engine::UrlLoaderFactoryHeaderClient> header_client;
  engine::UrlLoaderClientRemote held_client;
  std::unique_ptr<engine::UrlLoaderReceiver> held_receiver;

 private:
  ~RecordingFactory() override = default;
};

// Request hooks whose listeners let every load go on, recording the stages they saw.
class TestHooks : public NetworkHooksInterface {
 public:
  bool WebRequestHasListeners() override { return has_listeners; }
  int32_t DispatchWebRequestBlockingStage0(const InterceptedRequestInfo& info, const engine::ResourceRequest& request,
                                           HooksResultCallback done, engine::PageUrl* redirect_url) override {
    stages.push_back("start " + info.url + " priority " + std::to_string(request.priority));
    // The redirect is answered once.
    if (!redirect_to.empty()) *redirect_url = *engine::PageUrl::Parse(std::exchange(redirect_to, std::string()));
    if (!hold_start) return kHooksGoOn;
    held_start = std::move(done);
    return kHooksWait;
  }
  int32_t DispatchWebRequestBlockingStage1(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           HooksHeadersCallback done, engine::HttpRequestHeaders* headers) override {
    stages.push_back("headers");
    for (const auto& [name, value] : set_headers) headers->SetHeader(name, value);
    if (!hold_headers) return kHooksGoOn;
    held_headers = std::move(done);
    return kHooksWait;
  }
  int32_t DispatchWebRequestBlockingStage2(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           HooksResultCallback, const engine::HttpResponseHeaders* original,
                                           base::RefPtr<engine::HttpResponseHeaders>* replacement) override {
    stages.push_back("response " + std::to_string(original ? original->response_code() : 0));
    if (!replace_status.empty()) {
      *replacement = base::MakeRefCounted<engine::HttpResponseHeaders>(replace_status);
      if (!replace_location.empty()) (*replacement)->AddHeader("Location", replace_location);
      if (replace_once) replace_status.clear();
    }
    return kHooksGoOn;
  }
  void DispatchWebRequestStage0(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                const engine::HttpRequestHeaders&) override {}
  void DispatchWebRequestStage1(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                const engine::PageUrl& new_url) override {
    stages.push_back("redirect " + new_url.spec());
  }
  void DispatchWebRequestStage2(const InterceptedRequestInfo&, const engine::ResourceRequest&) override {
    stages.push_back("started");
  }
  void DispatchWebRequestCompletedStage(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                        int32_t) override {
    stages.push_back("completed");
  }
  void DispatchWebRequestFailedStage(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                     int32_t error) override {
    stages.push_back("failed " + std::to_string(error));
  }
  void ForgetWebRequest(const InterceptedRequestInfo&) override {}

  bool has_listeners = false;
  // Stage 0 answers with this redirect, or waits (keeping its callback).
  std::string redirect_to;
  bool hold_start = false;
  // Stage 1 sets these headers, then answers or waits.
  std::vector<std::pair<std::string, std::string>> set_headers;
  bool hold_headers = false;
  // Stage 2 replaces the response headers with this status line (and Location, when given),
  // every time or once.
  std::string replace_status;
  std::string replace_location;
  bool replace_once = false;
  HooksResultCallback held_start;
  HooksHeadersCallback held_headers;
  std::vector<std::string> stages;
  base::WeakReferenceFactory<NetworkHooksInterface> weak_factory{this};
};

class InterceptingLoaderFactoryTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    engine::testing::EnsureIpcCoreForTests();
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(DIR_SESSION_BASE, dir_.GetPath().Append("user-data")));
    session_ = GetOrCreateSessionContext("intercepting", true, {});
    ASSERT_TRUE(session_);
    ASSERT_FALSE(Run("globalThis.handler = (url, method, reply) => reply('handled ' + url)").IsEmpty())
        << last_error();
  }
  void TearDown() override {
    GetSessionContextRegistry().clear();
    base::PathService::RemoveOverride(DIR_SESSION_BASE);
    ScriptTest::TearDown();
  }

  base::RefPtr<InterceptingLoaderFactory> MakeFactory(ProxiedLoadPurpose purpose) {
    return base::MakeRefCounted<InterceptingLoaderFactory>(hooks_.weak_factory.GetWeakReference(),
                                                           session_->GetWeakReference(), 7, 3, purpose, real_);
  }

  std::unique_ptr<RecordingLoaderClient> Load(InterceptingLoaderFactory* factory, const std::string& url,
                                              int32_t options = 0) {
    auto client = std::make_unique<RecordingLoaderClient>();
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse(url);
    engine::UrlLoadStart start;
    start.options = static_cast<uint32_t>(options);
    factory->CreateLoader(engine::PendingUrlLoaderReceiver(), start, std::move(request), client->Bind());
    client->Wait();
    return client;
  }

  // A load the client can follow through `control`.
  std::unique_ptr<RecordingLoaderClient> Start(InterceptingLoaderFactory* factory, const std::string& url,
                                               engine::UrlLoaderRemote* control, int32_t request_id = 0) {
    auto client = std::make_unique<RecordingLoaderClient>();
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse(url);
    auto [remote, pending] = engine::CreateUrlLoaderPipe();
    *control = std::move(remote);
    engine::UrlLoadStart start;
    start.request_id = request_id;
    factory->CreateLoader(std::move(pending), start, std::move(request), client->Bind());
    client->Wait();
    return client;
  }

  base::ScopedTempDir dir_;
  SessionContext* session_ = nullptr;
  TestHooks hooks_;
  base::RefPtr<RecordingFactory> real_ = base::MakeRefCounted<RecordingFactory>();
};

TEST_F(InterceptingLoaderFactoryTest, DecidesWhoServesEachLoad) {
  ASSERT_TRUE(session_->protocol_registry()->InterceptProtocolHandlerEntry(
      kResponseText, "http", testing::ScriptProtocolHandler(isolate())));
  // An archive with one entry, for the "file:" loads of the service-worker script factory.
  const std::string archive = dir_.GetPath().Append("app.vult").value();
  {
    testing::ArchiveWriter writer;
    writer.AddFile("sw.js", "archived");
    writer.Write(archive);
  }
  const std::string plain_file = dir_.GetPath().Append("plain.txt").value();
  ASSERT_TRUE(base::WriteFile(base::FilePath(plain_file), "plain"));

  struct Case {
    const char* name;
    ProxiedLoadPurpose purpose;
    bool listeners;
    std::string url;
    int32_t options;
    std::string body;         // what the client read
    bool reaches_real;        // the real factory saw the load
    bool hooks_saw_start;     // stage 0 ran
  };
  const Case cases[] = {
      {"handler before listeners", ProxiedLoadPurpose::kSubresource, true, "http://a.test/x", 0,
       "handled http://a.test/x", false, false},
      {"handler without listeners", ProxiedLoadPurpose::kSubresource, false, "http://a.test/x", 0,
       "handled http://a.test/x", false, false},
      {"bypass goes to listeners", ProxiedLoadPurpose::kSubresource, true, "http://a.test/x",
       kLoadOptionBypassCustomHandlers, "real", true, true},
      {"bypass without listeners", ProxiedLoadPurpose::kSubresource, false, "http://a.test/x",
       kLoadOptionBypassCustomHandlers, "real", true, false},
      {"other scheme to listeners", ProxiedLoadPurpose::kSubresource, true, "https://a.test/x", 0, "real", true, true},
      {"other scheme passes through", ProxiedLoadPurpose::kSubresource, false, "https://a.test/x", 0, "real", true,
       false},
      {"file: in a service-worker script factory", ProxiedLoadPurpose::kServiceWorkerScript, true,
       "file://" + archive + "/sw.js", 0, "archived", false, false},
      {"file: in another factory", ProxiedLoadPurpose::kWorker, false, "file://" + plain_file, 0, "real", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hooks_.has_listeners = c.listeners;
    hooks_.stages.clear();
    real_->seen.clear();
    base::RefPtr<InterceptingLoaderFactory> factory = MakeFactory(c.purpose);
    std::unique_ptr<RecordingLoaderClient> client = Load(factory.get(), c.url, c.options);
    EXPECT_EQ(client->error(), net::kOk);
    EXPECT_EQ(client->body, c.body);
    EXPECT_EQ(!real_->seen.empty(), c.reaches_real);
    EXPECT_EQ(!hooks_.stages.empty() && hooks_.stages[0].starts_with("start "), c.hooks_saw_start);
  }
}

TEST_F(InterceptingLoaderFactoryTest, PriorityHostsAreRaisedEverywhere) {
  EXPECT_EQ(SplitPriorityHosts(" a.test, ,b.test ,"), (std::vector<std::string>{"a.test", "b.test"}));
  EXPECT_TRUE(SplitPriorityHosts("").empty());

  // The list comes from the process's command line when the factory is made.
  {
    const base::CommandLine saved = *base::CommandLine::ForCurrentProcess();
    base::CommandLine::ForCurrentProcess()->AppendSwitch(kPriorityHostsSwitch, "one.test ,two.test");
    EXPECT_EQ(MakeFactory(ProxiedLoadPurpose::kSubresource)->priority_hosts(),
              (std::vector<std::string>{"one.test", "two.test"}));
    *base::CommandLine::ForCurrentProcess() = saved;
  }
  EXPECT_TRUE(MakeFactory(ProxiedLoadPurpose::kSubresource)->priority_hosts().empty());

  base::RefPtr<InterceptingLoaderFactory> factory = MakeFactory(ProxiedLoadPurpose::kSubresource);
  factory->set_priority_hosts_for_testing({"fast.test"});
  for (const char* host : {"fast.test", "cdn.fast.test", "FAST.test"}) EXPECT_TRUE(factory->IsPriorityHost(host)) << host;
  for (const char* host : {"notfast.test", "fast.test.evil", "test"}) EXPECT_FALSE(factory->IsPriorityHost(host)) << host;

  // To the real factory, alone or through the listeners.
  for (bool listeners : {false, true}) {
    hooks_.has_listeners = listeners;
    hooks_.stages.clear();
    real_->seen.clear();
    Load(factory.get(), "https://cdn.fast.test/a");
    Load(factory.get(), "https://slow.test/b");
    ASSERT_EQ(real_->seen.size(), 2u);
    EXPECT_EQ(real_->seen[0].priority, kPriorityHostPriority);
    EXPECT_EQ(real_->seen[0].load_flags & kPriorityHostLoadFlag, kPriorityHostLoadFlag);
    EXPECT_EQ(real_->seen[1].priority, engine::ResourceRequest().priority);
    EXPECT_EQ(real_->seen[1].load_flags, engine::kLoadNormal);
    if (listeners) { EXPECT_EQ(hooks_.stages[0], "start https://cdn.fast.test/a priority 5"); }
  }

  // To the handler.
  ASSERT_FALSE(Run("globalThis.handler = (url, method, reply) => reply('seen')").IsEmpty()) << last_error();
  int32_t handler_priority = -1;
  ASSERT_TRUE(session_->protocol_registry()->InterceptProtocolHandlerEntry(
      kResponseText, "https",
      base::BindRepeating(
          [](int32_t* priority, ProtocolHandler inner, const engine::ResourceRequest& request,
             ProtocolReplyCallback reply) {
            *priority = request.priority;
            inner.Run(request, std::move(reply));
          },
          &handler_priority, testing::ScriptProtocolHandler(isolate()))));
  EXPECT_EQ(Load(factory.get(), "https://fast.test/c")->body, "seen");
  EXPECT_EQ(handler_priority, kPriorityHostPriority);
}

TEST_F(InterceptingLoaderFactoryTest, AStartStageRedirectAnswersWithoutALoad) {
  hooks_.has_listeners = true;
  const std::string target = "http://127.0.0.1:1/moved?x=1";
  hooks_.redirect_to = target;
  base::RefPtr<InterceptingLoaderFactory> factory = MakeFactory(ProxiedLoadPurpose::kSubresource);
  std::unique_ptr<RecordingLoaderClient> client = Load(factory.get(), "https://a.test/first");
  ASSERT_TRUE(client->redirect);
  EXPECT_EQ(client->redirect->status_code, 307);
  EXPECT_EQ(client->redirect->new_url.spec(), target);
  ASSERT_TRUE(client->head && client->head->headers);
  EXPECT_EQ(client->head->headers->response_code(), 307);
  std::string location;
  EXPECT_TRUE(client->head->headers->IsRedirect(&location));
  EXPECT_EQ(location, target);
  EXPECT_TRUE(real_->seen.empty());
}

TEST_F(InterceptingLoaderFactoryTest, ReplacementHeadersThatNameARedirectRedirect) {
  hooks_.has_listeners = true;
  struct Case {
    const char* status_line;
    const char* location;
    int32_t error;          // of the completion; 1 for none (a redirect)
    const char* new_url;    // of the redirect, null for none
    const char* body;
  };
  const Case cases[] = {
      {"HTTP/1.1 302 Found", "../moved?q=1", 1, "https://a.test/moved?q=1", ""},
      {"HTTP/1.1 301 Moved", "http://b.test/x", 1, "http://b.test/x", ""},
      // A 3xx without a Location and a plain status stay responses.
      {"HTTP/1.1 304 Not Modified", "", net::kOk, nullptr, "real"},
      {"HTTP/1.1 203 Changed", "", net::kOk, nullptr, "real"},
  };
  base::RefPtr<InterceptingLoaderFactory> factory = MakeFactory(ProxiedLoadPurpose::kSubresource);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status_line) + " " + c.location);
    hooks_.replace_status = c.status_line;
    hooks_.replace_location = c.location;
    hooks_.stages.clear();
    std::unique_ptr<RecordingLoaderClient> client = Load(factory.get(), "https://a.test/dir/page");
    EXPECT_EQ(client->error(), c.error);
    EXPECT_EQ(client->redirect.has_value(), c.new_url != nullptr);
    if (c.new_url && client->redirect) {
      EXPECT_EQ(client->redirect->new_url.spec(), c.new_url);
      EXPECT_EQ(client->redirect->status_code, client->head->headers->response_code());
    }
    EXPECT_EQ(client->body, c.body);
  }
  // A Location that does not resolve against the request's URL fails the load.
  hooks_.replace_status = "HTTP/1.1 302 Found";
  hooks_.replace_location = "moved";
  hooks_.stages.clear();
  std::unique_ptr<RecordingLoaderClient> client = Load(factory.get(), "about:blank");
  EXPECT_EQ(client->error(), net::kErrFailed);
  EXPECT_FALSE(client->redirect);
  EXPECT_EQ(hooks_.stages.back(), "failed -2");
}

TEST_F(InterceptingLoaderFactoryTest, AConsumerGoneWhileTheStartStageWaitsAbortsOnce) {
  hooks_.has_listeners = true;
  hooks_.hold_start = true;
  RecordingLoaderClient client;
  {
    base::RefPtr<InterceptingLoaderFactory> factory = MakeFactory(ProxiedLoadPurpose::kSubresource);
    auto [remote, pending] = engine::CreateUrlLoaderPipe();
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse("https://a.test/held");
    factory->CreateLoader(std::move(pending), std::move(request), client.Bind());
    ASSERT_TRUE(hooks_.held_start);
    remote.reset();
    // The factory goes with its last load.
  }
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(hooks_.stages, (std::vector<std::string>{"start https://a.test/held priority 3", "failed -3"}));
  // The listener's late answer reaches nothing.
  std::move(hooks_.held_start).Run(kHooksGoOn);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(hooks_.stages.size(), 2u);
  EXPECT_TRUE(real_->seen.empty());
}

TEST_F(InterceptingLoaderFactoryTest, WrapsEveryFactoryOfASession) {
  engine::LoaderFactoryMap factories;
  factories["https"] = real_;
  factories["file"] = real_;
  WrapFactoriesForRequestHooks(session_, ProxiedLoadPurpose::kSubresource, 7, 3, &factories);
  for (const auto& [scheme, factory] : factories)
    EXPECT_TRUE(dynamic_cast<InterceptingLoaderFactory*>(factory.get())) << scheme;

  // A context that is no session and has no hooks keeps its factories.
  engine::LoaderFactoryMap untouched;
  untouched["https"] = real_;
  WrapFactoriesForRequestHooks(nullptr, ProxiedLoadPurpose::kSubresource, 7, 3, &untouched);
  EXPECT_EQ(untouched["https"].get(), real_.get());
}

TEST_F(InterceptingLoaderFactoryTest, AStartStageRedirectIsFollowedAndStartsOverAtTheFirstStage) {
  hooks_.has_listeners = true;
  hooks_.redirect_to = "https://b.test/second";
  base::RefPtr<InterceptingLoaderFactory> factory = MakeFactory(ProxiedLoadPurpose::kSubresource);
  engine::UrlLoaderRemote control;
  std::unique_ptr<RecordingLoaderClient> client = Start(factory.get(), "https://a.test/first", &control);
  ASSERT_TRUE(client->redirect);
  EXPECT_EQ(client->redirect->status_code, 307);
  EXPECT_EQ(client->head->encoded_data_length, 0);
  EXPECT_TRUE(real_->seen.empty());
  control.FollowRedirect();
  client->WaitAfterRedirect();
  EXPECT_EQ(client->error(), net::kOk);
  EXPECT_EQ(client->body, "real");
  ASSERT_EQ(real_->seen.size(), 1u);
  EXPECT_EQ(real_->seen[0].url, "https://b.test/second");
  EXPECT_EQ(hooks_.stages,
            (std::vector<std::string>{"start https://a.test/first priority 3", "redirect https://b.test/second",
                                      "start https://b.test/second priority 3", "headers", "response 200", "started",
                                      "completed"}));
  EXPECT_EQ(factory->intercepted_request_count(), 0u);
}

TEST_F(InterceptingLoaderFactoryTest, AFollowWaitsForTheHeadersStageAndCarriesItsChanges) {
  hooks_.has_listeners = true;
  base::RefPtr<InterceptingLoaderFactory> factory = MakeFactory(ProxiedLoadPurpose::kSubresource);
  engine::UrlLoaderRemote control;
  std::unique_ptr<RecordingLoaderClient> client = Start(factory.get(), "https://a.test/dir/redirect", &control);
  ASSERT_TRUE(client->redirect);
  EXPECT_EQ(client->redirect->new_url.spec(), "https://a.test/dir/final");
  // The second pass's headers stage sets one header and reports it with one it did not set.
  hooks_.hold_headers = true;
  hooks_.set_headers = {{"X-Listener", "set"}};
  engine::FollowRedirectArgs args;
  args.removed_headers = {"X-Old"};
  args.modified_headers.SetHeader("X-Client", "c");
  control.FollowRedirect(std::move(args));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return static_cast<bool>(hooks_.held_headers); }));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(real_->follows.empty());
  std::move(hooks_.held_headers).Run({"X-Gone"}, {"X-Listener", "X-Absent"}, kHooksGoOn);
  client->WaitAfterRedirect();
  EXPECT_EQ(client->body, "followed");
  ASSERT_EQ(real_->follows.size(), 1u);
  EXPECT_EQ(real_->follows[0].removed_headers, (std::vector<std::string>{"X-Old", "X-Gone"}));
  EXPECT_EQ(real_->follows[0].modified_headers.headers(),
            (std::vector<engine::HttpRequestHeaders::Header>{{"X-Client", "c"}, {"X-Listener", "set"}}));
  // One real load: the follow went to it.
  EXPECT_EQ(real_->seen.size(), 1u);
}

TEST_F(InterceptingLoaderFactoryTest, APreflightRunsInHeaderClientModeAndStaysForProxyAuthentication) {
  hooks_.has_listeners = true;
  // Without a header client offered, a preflight fires nothing and stays until the network ends it.
  {
    base::RefPtr<InterceptingLoaderFactory> factory = MakeFactory(ProxiedLoadPurpose::kSubresource);
    ASSERT_FALSE(factory->has_header_client());
    auto [remote, pending] = engine::CreateHeaderClientPipe();
    engine::ResourceRequest request;
    request.url = *engine::PageUrl::Parse("https://a.test/api");
    factory->StartPreflightRequest(std::move(request), std::move(pending));
    EXPECT_TRUE(hooks_.stages.empty());
    int32_t answered = 1;
    remote.ResponseHeadersArrived("HTTP/1.1 200 OK\r\n\r\n", "", base::BindOnce([](int32_t* out, int32_t error,
                                  std::optional<std::string>, engine::PageUrl) { *out = error; }, &answered));
    ASSERT_TRUE(engine::testing::RunUntil([&] { return answered != 1; }));
    EXPECT_EQ(answered, net::kOk);
    EXPECT_EQ(factory->intercepted_request_count(), 0u);
  }
  real_->offers_header_client = true;
  base::RefPtr<InterceptingLoaderFactory> factory = MakeFactory(ProxiedLoadPurpose::kSubresource);
  ASSERT_TRUE(factory->has_header_client());
  auto [remote, pending] = engine::CreateHeaderClientPipe();
  engine::ResourceRequest request;
  request.method = "OPTIONS";
  request.url = *engine::PageUrl::Parse("https://a.test/api");
  factory->StartPreflightRequest(std::move(request), std::move(pending));
  EXPECT_EQ(hooks_.stages, (std::vector<std::string>{"start https://a.test/api priority 3"}));
  EXPECT_TRUE(real_->seen.empty());  // the network made the preflight; nothing starts another

  auto respond = [&](const std::string& raw) {
    auto answer = std::make_shared<std::optional<int32_t>>();
    remote.ResponseHeadersArrived(raw, "127.0.0.1:1", base::BindOnce([](std::shared_ptr<std::optional<int32_t>> out,
                                  int32_t error, std::optional<std::string>, engine::PageUrl) { *out = error; }, answer));
    EXPECT_TRUE(engine::testing::RunUntil([&] { return answer->has_value(); }));
    return answer->value_or(1);
  };
  EXPECT_EQ(respond("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n"),
            net::kOk);
  EXPECT_EQ(factory->intercepted_request_count(), 1u);
  EXPECT_EQ(hooks_.stages.back(), "response 407");
  EXPECT_EQ(respond("HTTP/1.1 204 No Content\r\n\r\n"), net::kOk);
  EXPECT_EQ(factory->intercepted_request_count(), 0u);
  EXPECT_EQ(hooks_.stages,
            (std::vector<std::string>{"start https://a.test/api priority 3", "response 407", "response 204", "started",
                                      "completed"}));
}

// The session's own network with a header client, against `python3 -m http.server`.
class HeaderClientModeTest : public InterceptingLoaderFactoryTest {
 protected:
  void SetUp() override {
    InterceptingLoaderFactoryTest::SetUp();
    const std::filesystem::path root = dir_.GetPath().Append("www").value();
    std::filesystem::create_directories(root);
    std::ofstream(root / "page.txt") << "page";
    std::ofstream(root / "other.txt") << "other";
    port_ = net::testing::FreeLocalPort();
    server_ = std::make_unique<net::testing::LoggedServer>(
        std::vector<std::string>{"python3", "-m", "http.server", std::to_string(port_), "--bind", "127.0.0.1",
                                 "--directory", root.string()},
        dir_.GetPath().Append("server.log").value(), port_);
    ASSERT_TRUE(server_->up());
    engine::NetworkContextParams params;
    network_ = std::make_unique<engine::NetworkContext>(std::move(params));
  }
  void TearDown() override {
    network_.reset();
    server_.reset();
    InterceptingLoaderFactoryTest::TearDown();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  base::RefPtr<InterceptingLoaderFactory> MakeNetworkFactory() {
    return base::MakeRefCounted<InterceptingLoaderFactory>(hooks_.weak_factory.GetWeakReference(),
                                                           session_->GetWeakReference(), 7, 3,
                                                           ProxiedLoadPurpose::kSubresource,
                                                           network_->CreateUrlLoaderFactory());
  }

  int port_ = 0;
  std::unique_ptr<net::testing::LoggedServer> server_;
  std::unique_ptr<engine::NetworkContext> network_;
};

TEST_F(HeaderClientModeTest, ListenersChangeWhatTheNetworkSendsAndWhatItAnswers) {
  hooks_.has_listeners = true;
  base::RefPtr<InterceptingLoaderFactory> factory = MakeNetworkFactory();
  ASSERT_TRUE(factory->has_header_client());
  // The headers stage asks for the page only when changed since the future: the server says 304.
  hooks_.set_headers = {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}};
  engine::UrlLoaderRemote control;
  std::unique_ptr<RecordingLoaderClient> client = Start(factory.get(), Url("/page.txt"), &control, 11);
  EXPECT_EQ(client->error(), net::kOk);
  ASSERT_TRUE(client->head && client->head->headers);
  EXPECT_EQ(client->head->headers->response_code(), 304);
  EXPECT_TRUE(engine::testing::RunUntil([&] { return server_->Log().find("\"GET /page.txt HTTP/1.1\" 304") != std::string::npos; }))
      << server_->Log();

  // The response stage turns the answer into a 302 to a relative place: the client follows to the
  // place resolved against the request.
  hooks_.set_headers.clear();
  hooks_.stages.clear();
  hooks_.replace_status = "HTTP/1.1 302 Found";
  hooks_.replace_location = "other.txt";
  hooks_.replace_once = true;
  client = Start(factory.get(), Url("/page.txt"), &control, 12);
  ASSERT_TRUE(client->redirect);
  EXPECT_EQ(client->redirect->status_code, 302);
  EXPECT_EQ(client->redirect->new_url.spec(), Url("/other.txt"));
  control.FollowRedirect();
  client->WaitAfterRedirect();
  EXPECT_EQ(client->error(), net::kOk);
  EXPECT_EQ(client->body, "other");
  EXPECT_EQ(hooks_.stages,
            (std::vector<std::string>{"start " + Url("/page.txt") + " priority 3", "headers", "response 200",
                                      "redirect " + Url("/other.txt"), "start " + Url("/other.txt") + " priority 3",
                                      "headers", "response 200", "started", "completed"}));
  EXPECT_TRUE(engine::testing::RunUntil([&] { return server_->Log().find("\"GET /other.txt HTTP/1.1\" 200") != std::string::npos; }))
      << server_->Log();
  EXPECT_EQ(factory->intercepted_request_count(), 0u);
}

}  // namespace
}  // namespace runtime
