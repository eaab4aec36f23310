// The browser hooks that fill the engine's maps of non-network factories, with a real session and
// real pages (this program started again as their renderer): the application's schemes and the
// archive-aware "file:" factory, by purpose, and the web-security rule of subresources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/testing/test_support.h"
#include "engine/main/engine_client.h"
#include "net/base/net_errors.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/net/intercepting_loader_factory.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/tests/script_protocol_handler.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/tests/session_script_test.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/common/archive/tests/archive_writer.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

class NamedFactory : public engine::UrlLoaderFactory {
 public:
  engine::UrlLoadResult Load(std::string_view) override { return {net::kOk, "engine's"}; }

 private:
  ~NamedFactory() override = default;
};

class LoaderFactoriesTest : public test::SessionScriptTest {
 protected:
  LoaderFactoriesTest() : SessionScriptTest("loaders") {}
  void SetUp() override {
    SessionScriptTest::SetUp();
    GetContextProtocolRegistry(session_)->RegisterProtocolHandlerEntry(kResponseText, "app", {});
    GetContextProtocolRegistry(session_)->RegisterProtocolHandlerEntry(kResponseText, kExtensionScheme, {});
  }

  // A map the engine filled with its own "file:" entry (or none) and an entry under the extension
  // scheme; answers the schemes after the hook, each marked "engine's" when its factory was kept
  // (a session's factories stand behind intercepting ones, which are seen through).
  template <typename Fill>
  std::map<std::string, std::string> Filled(bool engine_file, Fill fill) {
    engine::LoaderFactoryMap map;
    auto own = base::MakeRefCounted<NamedFactory>();
    map[kExtensionScheme] = own;
    if (engine_file) map["file"] = own;
    fill(&map);
    std::map<std::string, std::string> schemes;
    for (const auto& [scheme, factory] : map) {
      auto* front = dynamic_cast<InterceptingLoaderFactory*>(factory.get());
      schemes[scheme] = (front ? front->real_factory() : factory.get()) == own.get() ? "engine's" : "ours";
    }
    return schemes;
  }

  std::unique_ptr<engine::PageContents> LoadedPage(const char* options) {
    std::unique_ptr<engine::PageContents> page = engine::PageContents::Create({session_});
    if (options) WebPreferences::Attach(page.get(), ScriptDictionary(isolate(), Run(std::string("(") + options + ")").As<v8::Object>()));
    page->LoadUrl("about:blank");
    EXPECT_TRUE(engine::testing::RunUntil([&] { return page->main_frame() != nullptr; }));
    return page;
  }

  BrowserHooks hooks_;
};

using Schemes = std::map<std::string, std::string>;

TEST_F(LoaderFactoriesTest, EachPurposeGetsTheApplicationsSchemesAndTheArchiveAwareFileFactory) {
  std::unique_ptr<engine::PageContents> page = LoadedPage(nullptr);
  engine::FrameHost* frame = page->main_frame();
  const int32_t process = frame->renderer()->id();
  const uint32_t routing = frame->routing_id();
  auto navigation = [&](engine::LoaderFactoryMap* map) { hooks_.RegisterNavigationLoaderFactories(frame, 7, map); };
  auto worker = [&](engine::LoaderFactoryMap* map) { hooks_.RegisterWorkerMainLoaderFactories(session_, map); };
  auto service_worker = [&](engine::LoaderFactoryMap* map) {
    hooks_.RegisterServiceWorkerLoaderFactories(session_, map);
  };
  auto subresource = [&](engine::LoaderFactoryMap* map) {
    hooks_.RegisterSubresourceLoaderFactories(process, routing, map);
  };
  // The application's scheme named like the extension scheme never displaces the engine's entry.
  const Schemes with_file{{"app", "ours"}, {"file", "ours"}, {kExtensionScheme, "engine's"}};
  const Schemes without_file{{"app", "ours"}, {kExtensionScheme, "engine's"}};
  // Pages also get the session's factory of the network's schemes.
  auto with_network = [](Schemes schemes) {
    schemes["http"] = schemes["https"] = "ours";
    return schemes;
  };
  // Navigations also reach the internal pages.
  auto with_internal_pages = [](Schemes schemes) {
    schemes[kInternalPagesScheme] = "ours";
    return schemes;
  };
  EXPECT_EQ(Filled(false, navigation), with_internal_pages(with_network(with_file)));
  EXPECT_EQ(Filled(true, navigation), with_internal_pages(with_network(with_file)));
  EXPECT_EQ(Filled(false, worker), without_file);
  EXPECT_EQ(Filled(true, worker), with_file);
  EXPECT_EQ(Filled(false, service_worker), without_file);
  EXPECT_EQ(Filled(true, service_worker), with_file);
  // With web security on, subresources only get "file:" in place of the engine's.
  EXPECT_EQ(Filled(false, subresource), with_network(without_file));
  EXPECT_EQ(Filled(true, subresource), with_network(with_file));
  // Every factory of a session's map stands behind an intercepting one.
  engine::LoaderFactoryMap wrapped;
  wrapped[kExtensionScheme] = base::MakeRefCounted<NamedFactory>();
  worker(&wrapped);
  for (const auto& [scheme, factory] : wrapped)
    EXPECT_TRUE(dynamic_cast<InterceptingLoaderFactory*>(factory.get())) << scheme;

  // Nothing for what has no session: a context of another kind, an unknown process, no frame.
  engine::BrowserContext plain;
  const Schemes untouched{{kExtensionScheme, "engine's"}};
  EXPECT_EQ(Filled(false, [&](auto* map) { hooks_.RegisterWorkerMainLoaderFactories(&plain, map); }), untouched);
  EXPECT_EQ(Filled(false, [&](auto* map) { hooks_.RegisterSubresourceLoaderFactories(-5, routing, map); }), untouched);
  EXPECT_EQ(Filled(false, [&](auto* map) { hooks_.RegisterNavigationLoaderFactories(nullptr, 7, map); }), untouched);
}

TEST_F(LoaderFactoriesTest, ASubresourceOfAPageWithoutWebSecurityMayAddTheFileFactory) {
  std::unique_ptr<engine::PageContents> page = LoadedPage("{engineFlagE: false}");
  engine::FrameHost* frame = page->main_frame();
  const Schemes with_file{{"app", "ours"}, {"file", "ours"}, {"http", "ours"}, {"https", "ours"}, {kExtensionScheme, "engine's"}};
  EXPECT_EQ(Filled(false, [&](auto* map) {
              hooks_.RegisterSubresourceLoaderFactories(frame->renderer()->id(), frame->routing_id(), map);
            }),
            with_file);
  // Without the frame, the page's preferences are not known: only the engine's entry is replaced.
  EXPECT_EQ(Filled(false, [&](auto* map) {
              hooks_.RegisterSubresourceLoaderFactories(frame->renderer()->id(), frame->routing_id() + 1000, map);
            }),
            (Schemes{{"app", "ours"}, {"http", "ours"}, {"https", "ours"}, {kExtensionScheme, "engine's"}}));
}

// Console lines and finished loads of a page's frames.
class PageRecorder : public engine::PageContentsObserver {
 public:
  void OnConsoleMessage(engine::FrameHost*, engine::ConsoleLevel, const std::string& message, uint32_t,
                        const std::string&) override {
    lines.push_back(message);
  }
  void OnLoadFinished(engine::FrameHost*, const std::string& url) override { finished.push_back(url); }
  void OnLoadFailed(engine::FrameHost*, const std::string& url, int32_t error) override {
    finished.push_back(url + " " + std::to_string(error));
  }
  std::vector<std::string> lines;
  std::vector<std::string> finished;
};

TEST_F(LoaderFactoriesTest, PagesOfASessionLoadThroughItsProtocolHandlersAndTheArchiveLoader) {
  engine::EngineClientBase client;
  client.browser = &hooks_;
  engine::EngineClientBase* previous = engine::GetEngineClient();
  engine::SetEngineClient(&client);
  GetContextProtocolRegistry(session_)->UnregisterProtocolHandlerEntry("app");
  GetContextProtocolRegistry(session_)->RegisterProtocolHandlerEntry(kResponseText, "app",
                                                                     testing::ScriptProtocolHandler(isolate()));
  ASSERT_FALSE(Run(R"js(globalThis.handler = (url, method, reply) => {
    if (url.endsWith('/old')) return reply({statusCode: 301, headers: {Location: '/page'}});
    if (url.endsWith('/loop')) return reply({statusCode: 302, headers: {Location: '/loop'}});
    if (url.endsWith('/page')) return reply("<script>console.log('served ' + location.href)</script>" +
                                            "<script src='app://host/script.js'></script>");
    if (url.endsWith('/script.js')) return reply("console.log('subresource')");
    reply({error: -6});
  })js").IsEmpty()) << last_error();
  testing::ArchiveWriter writer;
  writer.AddFile("index.html", "<script>console.log('from the archive')</script>",
                 {.integrity = true, .block_size = 1024});
  const std::string archive = dir_.GetPath().value() + "/app.vult";
  writer.Write(archive);
  // The same page changed after packing: its load fails, and the browser goes on.
  const std::string tampered = dir_.GetPath().value() + "/tampered.vult";
  writer.Write(tampered);
  {
    std::string bytes;
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(tampered), &bytes));
    bytes.replace(bytes.find("from the archive"), 4, "evil");
    ASSERT_TRUE(base::WriteFile(base::FilePath(tampered), bytes));
  }

  struct Case {
    std::string url;
    std::vector<std::string> lines;
    std::string finished;
  };
  const Case cases[] = {
      {"app://host/old", {"served app://host/page", "subresource"}, "app://host/page"},
      {"file://" + archive + "/index.html", {"from the archive"}, "file://" + archive + "/index.html"},
      {"app://host/none", {}, "app://host/none -6"},
      {"file://" + tampered + "/index.html", {}, "file://" + tampered + "/index.html -2"},
      // A navigation follows at most twenty redirects.
      {"app://host/loop", {}, "app://host/loop -310"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::unique_ptr<engine::PageContents> page = engine::PageContents::Create({session_});
    ASSERT_TRUE(page);
    PageRecorder recorder;
    page->AddObserver(&recorder);
    page->LoadUrl(c.url);
    ASSERT_TRUE(engine::testing::RunUntil([&] { return !recorder.finished.empty(); }));
    EXPECT_EQ(recorder.lines, c.lines);
    EXPECT_EQ(recorder.finished[0], c.finished);
    page->RemoveObserver(&recorder);
  }
  engine::SetEngineClient(previous);
}

// A page of the application's own scheme names local files only where its preferences turned web
// security off: its script source and a frame redirected to a file fail as refused requests.
TEST_F(LoaderFactoriesTest, APageNamesLocalFilesOnlyWithoutWebSecurity) {
  engine::EngineClientBase client;
  client.browser = &hooks_;
  engine::EngineClientBase* previous = engine::GetEngineClient();
  engine::SetEngineClient(&client);
  const std::string local = dir_.GetPath().value();
  std::ofstream(local + "/local.js") << "console.log('local script')";
  std::ofstream(local + "/frame.html") << "<script>console.log('local frame')</script>";
  GetContextProtocolRegistry(session_)->UnregisterProtocolHandlerEntry("app");
  GetContextProtocolRegistry(session_)->RegisterProtocolHandlerEntry(kResponseText, "app",
                                                                     testing::ScriptProtocolHandler(isolate()));
  ASSERT_FALSE(Run("globalThis.handler = (url, method, reply) => {"
                   "  if (url.endsWith('/tofile')) return reply({statusCode: 302, headers: {Location: 'file://" +
                   local + "/frame.html'}});"
                   "  if (url.endsWith('/page')) return reply(\"<script src='file://" + local +
                   "/local.js'></script><iframe src='app://host/tofile'></iframe>\");"
                   "  reply({error: -6});"
                   "}")
                   .IsEmpty())
      << last_error();
  struct Case {
    const char* options;
    std::vector<std::string> lines;  // sorted: the frames' consoles interleave
    std::vector<std::string> finished;
  };
  const std::string frame = "file://" + local + "/frame.html";
  const Case cases[] = {
      {nullptr,
       {"Failed to load script \"file://" + local + "/local.js\" (error -10)",
        "Not allowed to load " + frame + ": this page may not load it",
        "Not allowed to load file://" + local + "/local.js: this page may not load it"},
       {frame + " -10", "app://host/page"}},
      {"{engineFlagE: false}", {"local frame", "local script"}, {frame, "app://host/page"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options ? c.options : "web security on");
    std::unique_ptr<engine::PageContents> page = LoadedPage(c.options);
    PageRecorder recorder;
    page->AddObserver(&recorder);
    page->LoadUrl("app://host/page");
    // The frame reports over its own channel: its end may come before or after the page's.
    auto has = [&](const std::string& entry) {
      return std::find(recorder.finished.begin(), recorder.finished.end(), entry) != recorder.finished.end();
    };
    ASSERT_TRUE(engine::testing::RunUntil([&] { return std::all_of(c.finished.begin(), c.finished.end(), has); }))
        << ::testing::PrintToString(recorder.finished);
    std::sort(recorder.lines.begin(), recorder.lines.end());
    EXPECT_EQ(recorder.lines, c.lines);
    page->RemoveObserver(&recorder);
  }
  engine::SetEngineClient(previous);
}

// Child frames loaded through an asynchronous navigation factory, one of them redirected:
// each frame reports its load once, the main frame after its children. A before-unload round trip on the main frame's channel
// shows that nothing more was on its way.
TEST_F(LoaderFactoriesTest, FramesOfAsynchronousLoadsReportTheirLoadOnce) {
  engine::EngineClientBase client;
  client.browser = &hooks_;
  engine::EngineClientBase* previous = engine::GetEngineClient();
  engine::SetEngineClient(&client);
  GetContextProtocolRegistry(session_)->UnregisterProtocolHandlerEntry("app");
  GetContextProtocolRegistry(session_)->RegisterProtocolHandlerEntry(kResponseText, "app",
                                                                     testing::ScriptProtocolHandler(isolate()));
  ASSERT_FALSE(Run(R"js(globalThis.handler = (url, method, reply) => {
    if (url.endsWith('/parent')) return reply("<iframe src='app://host/child'></iframe><iframe src='app://host/old'></iframe>");
    if (url.endsWith('/old')) return reply({statusCode: 301, headers: {Location: '/child'}});
    reply("<p>child</p>");
  })js").IsEmpty()) << last_error();
  struct Flush : engine::PageContentsDelegate {
    void BeforeUnloadFired(engine::PageContents*, bool proceed, bool* fire) override {
      *fire = false;
      answered = true;
    }
    bool answered = false;
  } flush;
  std::unique_ptr<engine::PageContents> page = engine::PageContents::Create({session_});
  ASSERT_TRUE(page);
  page->SetDelegate(&flush);
  PageRecorder recorder;
  page->AddObserver(&recorder);
  page->LoadUrl("app://host/parent");
  ASSERT_TRUE(engine::testing::RunUntil([&] {
    return std::find(recorder.finished.begin(), recorder.finished.end(), "app://host/parent") != recorder.finished.end();
  }));
  page->DispatchBeforeUnload();
  ASSERT_TRUE(engine::testing::RunUntil([&] { return flush.answered; }));
  EXPECT_EQ(recorder.finished,
            (std::vector<std::string>{"app://host/child", "app://host/child", "app://host/parent"}));
  page->RemoveObserver(&recorder);
  page->SetDelegate(nullptr);
  engine::SetEngineClient(previous);
}

}  // namespace
}  // namespace runtime
