// The internal pages with a real session and real pages (this program started again as their
// renderer): which URLs are internal pages, the resource page's files and what it refuses, and the
// accessibility page's list of the open pages.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/path_service.h"
#include "engine/browser/accessibility_state.h"
#include "engine/browser/internal_pages.h"
#include "engine/browser/network_context.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/testing/test_support.h"
#include "engine/main/engine_client.h"
#include "fuzz/corpus_files.h"
#include "fuzz/internal_pages/resource_page_input.h"
#include "net/base/net_errors.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/feature_setup.h"
#include "runtime/browser/internal_pages.h"
#include "base/json_text.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/tests/session_script_test.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class InternalPagesTest : public test::SessionScriptTest {
 protected:
  InternalPagesTest() : SessionScriptTest("internal") {}
  void SetUp() override {
    SessionScriptTest::SetUp();
    engine::RegisterInternalPageControllerFactory(InternalPageFactoryInstance());
    // The features as every process of the program has them.
    auto [enabled, disabled] = BuildFeatureLists(base::CommandLine(base::FilePath("/bin/app")));
    forced_.InitFromCommandLine(enabled, disabled);
  }
  void TearDown() override {
    engine::UnregisterInternalPageControllerFactoryForTesting(InternalPageFactoryInstance());
    engine::AccessibilityState::GetInstance()->DisableAccessibility();
    SessionScriptTest::TearDown();
  }

  std::unique_ptr<engine::PageContents> Page(const char* options = "{}") {
    std::unique_ptr<engine::PageContents> page = engine::PageContents::Create({session_});
    WebPreferences::Attach(page.get(), ScriptDictionary(isolate(), Run(std::string("(") + options + ")").As<v8::Object>()));
    page->LoadUrl("about:blank");
    EXPECT_TRUE(engine::testing::RunUntil([&] { return page->main_frame() != nullptr; }));
    return page;
  }

  base::ScopedFeatureList forced_;
};

TEST_F(InternalPagesTest, BothHostsAreOnePageTypeAndTheHostMustMatchExactly) {
  InternalPageFactory* factory = InternalPageFactoryInstance();
  EXPECT_EQ(InternalPageFactoryInstance(), factory);
  const struct {
    const char* url;
    bool internal;
  } kCases[] = {
      {"brontile://resources/page.html", true},
      {"brontile://accessibility/", true},
      {"brontile://accessibility", true},
      {"BRONTILE://resources/page.html", true},  // a scheme has no letter case
      {"brontile://Resources/page.html", false},
      {"brontile://resources:80/page.html", false},
      {"brontile://resources.example/page.html", false},
      {"brontile://other/", false},
      {"brontile:resources", false},
      {"file:///resources/page.html", false},
      {"brontile-untrusted://resources/", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(factory->GetPageType(session_, c.url), c.internal ? factory : engine::kNoInternalPage) << c.url;
    EXPECT_EQ(factory->UsesInternalPage(session_, c.url), c.internal) << c.url;
  }

  std::unique_ptr<engine::PageContents> page = Page();
  engine::InternalPageUi ui(page.get());
  std::unique_ptr<engine::InternalPageController> resources =
      factory->CreatePageController(&ui, "brontile://resources/page.html");
  std::unique_ptr<engine::InternalPageController> accessibility =
      factory->CreatePageController(&ui, "brontile://accessibility/");
  EXPECT_NE(dynamic_cast<ResourcePageController*>(resources.get()), nullptr);
  EXPECT_NE(dynamic_cast<AccessibilityPageController*>(accessibility.get()), nullptr);
  EXPECT_EQ(factory->CreatePageController(&ui, "brontile://other/"), nullptr);
  // Each controller registered its host's source with the page's session.
  EXPECT_NE(engine::FindUrlDataSource(session_, kResourcePageHost), nullptr);
  EXPECT_NE(engine::FindUrlDataSource(session_, kAccessibilityPageHost), nullptr);
}

class ResourcePageTest : public InternalPagesTest {
 protected:
  void SetUp() override {
    InternalPagesTest::SetUp();
    ASSERT_TRUE(exe_dir_.CreateUniqueTempDir());
    ASSERT_TRUE(base::PathService::Override(base::DIR_EXE, exe_dir_.GetPath()));
    const base::FilePath root =
        exe_dir_.GetPath().Append("resources").Append(kInternalPagesFolderName).Append(kResourcePageHost);
    ASSERT_TRUE(base::CreateDirectory(root.Append("sub")));
    ASSERT_TRUE(base::WriteFile(root.Append("page.html"), "<title>Resource Page</title><p>served"));
    ASSERT_TRUE(base::WriteFile(root.Append("style.css"), "p { color: red }"));
    ASSERT_TRUE(base::WriteFile(root.Append("sub").Append("index.html"), "folder index"));
    ASSERT_TRUE(base::WriteFile(exe_dir_.GetPath().Append("secret.txt"), "secret"));
    ASSERT_EQ(symlink("page.html", root.Append("link-in.html").value().c_str()), 0);
    ASSERT_EQ(symlink(exe_dir_.GetPath().Append("secret.txt").value().c_str(), root.Append("link-out.txt").value().c_str()), 0);
    ASSERT_EQ(symlink("../../..", root.Append("up").value().c_str()), 0);
    page_ = Page();
    loader_ = engine::CreateInternalPageLoaderFactory(page_.get());
  }
  void TearDown() override {
    loader_ = nullptr;
    page_.reset();
    base::PathService::RemoveOverride(base::DIR_EXE);
    InternalPagesTest::TearDown();
  }

  engine::UrlLoadResult Load(const std::string& path) { return loader_->Load("brontile://resources" + path); }

  base::ScopedTempDir exe_dir_;
  std::unique_ptr<engine::PageContents> page_;
  base::RefPtr<engine::UrlLoaderFactory> loader_;
};

TEST_F(ResourcePageTest, ServesRegularFilesOfItsFolderOnly) {
  const struct {
    const char* path;
    int32_t error;
    const char* body;
  } kCases[] = {
      {"/page.html", net::kOk, "<title>Resource Page</title><p>served"},
      {"/./sub/../page.html", net::kOk, "<title>Resource Page</title><p>served"},
      {"/sub/", net::kOk, "folder index"},
      {"/sub", net::kOk, "folder index"},
      {"/missing.html", net::kErrFileNotFound, ""},
      {"/..%2fsecret.txt", net::kErrAccessDenied, ""},
      {"/..%2Fsecret.txt", net::kErrAccessDenied, ""},
      {"/%2e%2e/secret.txt", net::kErrAccessDenied, ""},
      {"/sub%2findex.html", net::kErrAccessDenied, ""},
      {"/..%5csecret.txt", net::kErrAccessDenied, ""},
      {"/bad%zzescape", net::kErrAccessDenied, ""},
      {"/link-out.txt", net::kErrAccessDenied, ""},
      {"/up/secret.txt", net::kErrAccessDenied, ""},
      {"/up/nothing-there", net::kErrAccessDenied, ""},
      // The program's links are off: even one that stays inside is refused.
      {"/link-in.html", net::kErrAccessDenied, ""},
  };
  for (const auto& c : kCases) {
    engine::UrlLoadResult result = Load(c.path);
    EXPECT_EQ(result.error, c.error) << c.path;
    EXPECT_EQ(result.body, c.body) << c.path;
  }
  // A URL that is no internal page is one nothing loads.
  EXPECT_EQ(loader_->Load("brontile://other/page.html").error, net::kErrInvalidUrl);

  // With the engine's own defaults: a link inside is followed, one leading out is still refused,
  // and a folder serves nothing.
  base::ScopedFeatureList defaults;
  defaults.InitFromCommandLine("", "");
  EXPECT_EQ(Load("/link-in.html").body, "<title>Resource Page</title><p>served");
  EXPECT_EQ(Load("/link-out.txt").error, net::kErrAccessDenied);
  EXPECT_EQ(Load("/up/secret.txt").error, net::kErrAccessDenied);
  EXPECT_EQ(Load("/sub/").error, net::kErrAccessDenied);
}

TEST_F(ResourcePageTest, APageLoadsItsFileWithItsTypeAndThenItsOwnSubresources) {
  engine::ResourceRequest request;
  request.url = *engine::PageUrl::Parse("brontile://resources/style.css");
  std::string mime_type;
  bool done = false;
  engine::LoadWholeBodyWithHeaders(
      loader_.get(), request,
      base::BindOnce(
          [](std::string* mime, bool* done, engine::UrlLoadResult result, std::optional<engine::PageUrl>,
             base::RefPtr<engine::HttpResponseHeaders> headers) {
            std::string charset;
            if (headers) headers->GetMimeTypeAndCharset(mime, &charset);
            *done = true;
          },
          &mime_type, &done));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return done; }));
  EXPECT_EQ(mime_type, "text/css");

  BrowserHooks hooks;
  auto subresource_schemes = [&](engine::PageContents* page) {
    engine::LoaderFactoryMap map;
    hooks.RegisterSubresourceLoaderFactories(page->main_frame()->renderer()->id(), page->main_frame()->routing_id(),
                                             &map);
    return map.count(kInternalPagesScheme);
  };
  // The loads above gave the page its UI, but it shows no internal page: none for its documents.
  EXPECT_NE(engine::InternalPageUi::FromPage(page_.get()), nullptr);
  EXPECT_EQ(subresource_schemes(page_.get()), 0u);

  std::unique_ptr<engine::PageContents> page = Page();
  EXPECT_EQ(subresource_schemes(page.get()), 0u);
  struct Committed : engine::PageContentsObserver {
    void DidFinishNavigation(const engine::NavigationInfo& info) override {
      if (info.has_committed) errors.push_back(info.url + " " + std::to_string(info.net_error));
    }
    std::vector<std::string> errors;
  } committed;
  page->AddObserver(&committed);
  // The navigations reach the internal pages through the hooks as the engine's client.
  engine::EngineClientBase client;
  client.browser = &hooks;
  engine::SetEngineClient(&client);
  page->LoadUrl("brontile://resources/page.html");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return committed.errors.size() == 1; }));
  // Its documents load the page's own files.
  EXPECT_EQ(subresource_schemes(page.get()), 1u);
  page->LoadUrl("brontile://resources/..%2fsecret.txt");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return committed.errors.size() == 2; }));
  EXPECT_THAT(committed.errors, ::testing::ElementsAre("brontile://resources/page.html 0",
                                                       "brontile://resources/..%2fsecret.txt -10"));
  page->RemoveObserver(&committed);
  engine::SetEngineClient(nullptr);
  EXPECT_NE(engine::InternalPageUi::FromPage(page.get()), nullptr);
}

TEST_F(InternalPagesTest, TheAccessibilityPageListsTheOpenPagesAndTheMode) {
  std::unique_ptr<engine::PageContents> shown = Page();
  shown->main_frame()->set_title("Alpha & <Beta>");
  std::unique_ptr<engine::PageContents> page = Page();
  base::RefPtr<engine::UrlLoaderFactory> loader = engine::CreateInternalPageLoaderFactory(page.get());
  engine::UrlLoadResult result = loader->Load("brontile://accessibility/");
  ASSERT_EQ(result.error, net::kOk);
  EXPECT_THAT(result.body, HasSubstr("data-title=\"Alpha &amp; &lt;Beta&gt;\""));
  EXPECT_THAT(result.body, HasSubstr("Accessibility support is off."));
  // The program keeps the page from turning support on; the engine's default lets it.
  EXPECT_FALSE(engine::AccessibilityState::GetInstance()->IsAccessibleBrowser());
  {
    base::ScopedFeatureList defaults;
    defaults.InitFromCommandLine("", "");
    std::unique_ptr<engine::PageContents> other = Page();
    base::RefPtr<engine::UrlLoaderFactory> other_loader = engine::CreateInternalPageLoaderFactory(other.get());
    EXPECT_THAT(other_loader->Load("brontile://accessibility/").body, HasSubstr("Accessibility support is on."));
  }
  // A page that went is no longer listed.
  shown.reset();
  EXPECT_THAT(loader->Load("brontile://accessibility/").body, Not(HasSubstr("Alpha")));
}

TEST_F(InternalPagesTest, TheAccessibilityDocumentListsThisSessionsPages) {
  std::unique_ptr<engine::PageContents> page = Page();
  page->main_frame()->set_title("Listed");
  SessionContext* other_session = GetOrCreateSessionContext("elsewhere", true, base::VariantValue());
  std::unique_ptr<engine::PageContents> other = engine::PageContents::Create({other_session});
  WebPreferences::Attach(other.get(), ScriptDictionary(isolate(), Run("({})").As<v8::Object>()));
  other->LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return other->main_frame() != nullptr; }));
  other->main_frame()->set_title("Other session");
  base::RefPtr<engine::UrlLoaderFactory> loader = engine::CreateInternalPageLoaderFactory(page.get());
  auto document = [&] {
    engine::UrlLoadResult result = loader->Load("brontile://accessibility/page-targets.json");
    EXPECT_EQ(result.error, net::kOk);
    Json::Value value;
    EXPECT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(), result.body, &value)) << result.body;
    return value;
  };
  Json::Value off = document();
  const char* keys[] = {"flag0", "flag1", "flag2", "flag3", "flag4", "flag5", "flag6", "flag7", "pages", "windows"};
  ASSERT_EQ(off.getMemberNames().size(), std::size(keys));
  const char* off_flags[] = {"off", "off", "disabled", "disabled", "disabled", "disabled", "off", "on"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(off[keys[i]].asString(), off_flags[i]) << keys[i];
  ASSERT_EQ(off["pages"].size(), 1u) << off.toStyledString();
  const Json::Value& listed = off["pages"][0];
  EXPECT_EQ(listed["name"].asString(), "Listed");
  EXPECT_EQ(listed["processId"].asInt(), page->main_frame()->renderer()->id());
  EXPECT_EQ(listed["routingId"].asUInt(), page->main_frame()->routing_id());
  EXPECT_EQ(listed["pid"].asInt(), 0);
  EXPECT_EQ(listed["type"].asString(), "page");
  EXPECT_TRUE(listed["flag0"].asBool());
  EXPECT_FALSE(listed["flag1"].asBool());
  EXPECT_FALSE(listed["flag5"].asBool());
  EXPECT_EQ(listed["accessibilityMode"].asInt(), 0);

  engine::AccessibilityState::GetInstance()->OnScreenReaderDetected();
  Json::Value on = document();
  const char* on_flags[] = {"on", "on", "on", "on", "on", "disabled", "off", "on"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(on[keys[i]].asString(), on_flags[i]) << keys[i];
  EXPECT_TRUE(on["pages"][0]["flag1"].asBool());
  EXPECT_EQ(on["pages"][0]["accessibilityMode"].asInt(), 0x1F);
}

// Every file of BRONTILE_RESOURCE_PAGE_CORPUS (the fuzzer's seeds in CI) through the fuzzer's
// checks: nothing outside the folder is served.
TEST(ResourcePageCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_RESOURCE_PAGE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_RESOURCE_PAGE_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedResourcePath), 0u);
  std::filesystem::remove_all(fuzz::ResourceFolder().parent_path());
}

}  // namespace
}  // namespace runtime
