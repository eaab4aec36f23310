// The factory in front of a session's factories: which of the intercepting handler, the archive
// loader, the request hooks and the real factory serves a load, and the priority-host raise.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/testing/test_support.h"
#include "net/base/net_errors.h"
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

// Answers every load with "real" and records what reached it.
class RecordingFactory : public engine::UrlLoaderFactory {
 public:
  struct Seen {
    std::string url;
    int32_t priority;
    int32_t load_flags;
  };
  void CreateLoader(engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override {
    seen.push_back({request.url.spec(), request.priority, request.load_flags});
    engine::AnswerWithWholeBody(std::move(client), {net::kOk, "real"}, "text/plain");
  }
  std::vector<Seen> seen;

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
    if (!redirect_to.empty()) *redirect_url = *engine::PageUrl::Parse(redirect_to);
    if (!hold_start) return kHooksGoOn;
    held_start = std::move(done);
    return kHooksWait;
  }
  int32_t DispatchWebRequestBlockingStage1(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           HooksHeadersCallback, engine::HttpRequestHeaders*) override {
    return kHooksGoOn;
  }
  int32_t DispatchWebRequestBlockingStage2(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                           HooksResultCallback, const engine::HttpResponseHeaders*,
                                           base::RefPtr<engine::HttpResponseHeaders>* replacement) override {
    if (!replace_status.empty()) {
      *replacement = base::MakeRefCounted<engine::HttpResponseHeaders>(replace_status);
      if (!replace_location.empty()) (*replacement)->AddHeader("Location", replace_location);
    }
    return kHooksGoOn;
  }
  void DispatchWebRequestStage0(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                const engine::HttpRequestHeaders&) override {}
  void DispatchWebRequestStage1(const InterceptedRequestInfo&, const engine::ResourceRequest&,
                                const engine::PageUrl&) override {}
  void DispatchWebRequestStage2(const InterceptedRequestInfo&, const engine::ResourceRequest&) override {}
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
  // Stage 2 replaces the response headers with this status line (and Location, when given).
  std::string replace_status;
  std::string replace_location;
  HooksResultCallback held_start;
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
    factory->StartLoad(std::move(request), client->Bind(), options);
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
    if (listeners) EXPECT_EQ(hooks_.stages[0], "start https://cdn.fast.test/a priority 5");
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
  hooks_.redirect_to = "http://127.0.0.1:1/moved?x=1";
  base::RefPtr<InterceptingLoaderFactory> factory = MakeFactory(ProxiedLoadPurpose::kSubresource);
  std::unique_ptr<RecordingLoaderClient> client = Load(factory.get(), "https://a.test/first");
  ASSERT_TRUE(client->redirect);
  EXPECT_EQ(client->redirect->status_code, 307);
  EXPECT_EQ(client->redirect->new_url.spec(), hooks_.redirect_to);
  ASSERT_TRUE(client->head && client->head->headers);
  EXPECT_EQ(client->head->headers->response_code(), 307);
  std::string location;
  EXPECT_TRUE(client->head->headers->IsRedirect(&location));
  EXPECT_EQ(location, hooks_.redirect_to);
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

}  // namespace
}  // namespace runtime
