// The internal pages with a real session and real pages (this program started again as their
// renderer): which URLs are internal pages, the resource page's files and what it refuses, and the
// accessibility page's list of the open pages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
#include "fuzz/internal_pages/internal_page_message_input.h"
#include "fuzz/internal_pages/resource_page_input.h"
#include "net/base/net_errors.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/feature_setup.h"
#include "runtime/browser/internal_pages.h"
#include "runtime/browser/debug_manager_delegate.h"
#include "runtime/browser/frontend_page.h"
#include "runtime/browser/accessibility_page.h"
#include "runtime/browser/internal_page_message_handler.h"
#include "base/json_text.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/tests/session_script_test.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Shared set-up for the tests that need internal pages: the factory registered with the engine,
// the program's own feature settings in force, and a session from the base fixture. The factory
// and the accessibility state belong to the whole process, so TearDown has to undo both.
class InternalPagesTest : public test::SessionScriptTest {
 protected:
  InternalPagesTest() : SessionScriptTest("internal") {}
  void SetUp() override {
    SessionScriptTest::SetUp();
    engine::RegisterInternalPageControllerFactory(InternalPageFactoryInstance());
    // The features as every process of the program has them.
    auto [enabled, disabled] = BuildFeatureLists(base::CommandLine(base::FilePath("/bin/app")));
    // Several results below depend on these settings, such as refused links and folder indexes
    // that are served. A test that wants the engine's defaults puts a second list on top for a
    // while.
    forced_.InitFromCommandLine(enabled, disabled);
  }
  void TearDown() override {
    engine::UnregisterInternalPageControllerFactoryForTesting(InternalPageFactoryInstance());
    // Accessibility support is one state for the process. Left on, it would change the flags and
    // the mode text that a later test expects.
    engine::AccessibilityState::GetInstance()->DisableAccessibility();
    SessionScriptTest::TearDown();
  }

  // The options are the text of a JavaScript object literal. The parentheses put around it make
  // the script parse it as an expression: a bare {} would be an empty block and give no object.
  std::unique_ptr<engine::PageContents> Page(const char* options = "{}") {
    std::unique_ptr<engine::PageContents> page = engine::PageContents::Create({session_});
    // The preferences are attached before the first load, so they are in place when the page's
    // frame comes up.
    WebPreferences::Attach(page.get(), ScriptDictionary(isolate(), Run(std::string("(") + options + ")").As<v8::Object>()));
    page->LoadUrl("about:blank");
    // A function that returns a value cannot use ASSERT, so a failed wait is reported here and the
    // page is returned anyway.
    EXPECT_TRUE(engine::testing::RunUntil([&] { return page->main_frame() != nullptr; }));
    return page;
  }

  base::ScopedFeatureList forced_;
};

TEST_F(InternalPagesTest, BothHostsAreOnePageTypeAndTheHostMustMatchExactly) {
  InternalPageFactory* factory = InternalPageFactoryInstance();
  // The page type is the factory's own address, as the table below compares it, so there must be
  // one instance for the whole process.
  EXPECT_EQ(InternalPageFactoryInstance(), factory);
  // The scheme is matched without regard to case, but the host is not: "Resources" is refused. A
  // port, a longer host name or an address without "//" also makes the URL an ordinary one.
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
  // One UI object serves both controllers here; the URL alone decides which controller is made.
  engine::InternalPageUi ui(page.get());
  std::unique_ptr<engine::InternalPageController> resources =
      factory->CreatePageController(&ui, "brontile://resources/page.html");
  std::unique_ptr<engine::InternalPageController> accessibility =
      factory->CreatePageController(&ui, "brontile://accessibility/");
  // The casts check the concrete class, since a pointer that is merely not null could be the wrong
  // controller.
  EXPECT_NE(dynamic_cast<ResourcePageController*>(resources.get()), nullptr);
  EXPECT_NE(dynamic_cast<AccessibilityPageController*>(accessibility.get()), nullptr);
  EXPECT_EQ(factory->CreatePageController(&ui, "brontile://other/"), nullptr);
  // Each controller registered its host's source with the page's session.
  EXPECT_NE(engine::FindUrlDataSource(session_, kResourcePageHost), nullptr);
  EXPECT_NE(engine::FindUrlDataSource(session_, kAccessibilityPageHost), nullptr);
}

// Serves the resource page from a temporary folder that poses as the program's own. The folder
// holds plain files, a subfolder and three symbolic links, with a secret file placed outside the
// served root.
class ResourcePageTest : public InternalPagesTest {
 protected:
  void SetUp() override {
    InternalPagesTest::SetUp();
    ASSERT_TRUE(exe_dir_.CreateUniqueTempDir());
    // The page's files are looked up below the program's folder, so the override has to be in
    // place before anything is loaded, and has to be removed again for the tests that follow.
    ASSERT_TRUE(base::PathService::Override(base::DIR_EXE, exe_dir_.GetPath()));
    const base::FilePath root =
        exe_dir_.GetPath().Append("resources").Append(kInternalPagesFolderName).Append(kResourcePageHost);
    ASSERT_TRUE(base::CreateDirectory(root.Append("sub")));
    ASSERT_TRUE(base::WriteFile(root.Append("page.html"), "<title>Resource Page</title><p>served"));
    ASSERT_TRUE(base::WriteFile(root.Append("style.css"), "p { color: red }"));
    ASSERT_TRUE(base::WriteFile(root.Append("sub").Append("index.html"), "folder index"));
    // This file is the one that must not come out. It lies three levels above the served root.
    ASSERT_TRUE(base::WriteFile(exe_dir_.GetPath().Append("secret.txt"), "secret"));
    // A relative link is resolved from the folder that holds it, so this one stays inside the
    // root.
    ASSERT_EQ(symlink("page.html", root.Append("link-in.html").value().c_str()), 0);
    ASSERT_EQ(symlink(exe_dir_.GetPath().Append("secret.txt").value().c_str(), root.Append("link-out.txt").value().c_str()), 0);
    // From the root, "../../.." goes up past the host folder, the pages folder and "resources",
    // and ends at the temporary program folder. "/up/secret.txt" therefore names the secret file
    // through a link to a directory.
    ASSERT_EQ(symlink("../../..", root.Append("up").value().c_str()), 0);
    page_ = Page();
    loader_ = engine::CreateInternalPageLoaderFactory(page_.get());
  }
  void TearDown() override {
    // The loader was made for the page, so it is released first, and the page goes before the
    // session that the base fixture takes down.
    loader_ = nullptr;
    page_.reset();
    base::PathService::RemoveOverride(base::DIR_EXE);
    InternalPagesTest::TearDown();
  }

  // The path is appended as it stands, so the escapes in the tables reach the loader undecoded.
  engine::UrlLoadResult Load(const std::string& path) { return loader_->Load("brontile://resources" + path); }

  base::ScopedTempDir exe_dir_;
  std::unique_ptr<engine::PageContents> page_;
  base::RefPtr<engine::UrlLoaderFactory> loader_;
};

TEST_F(ResourcePageTest, ServesRegularFilesOfItsFolderOnly) {
  // Plain dot segments are resolved and do no harm, but an escaped slash, backslash or dot segment
  // is refused, even in "/sub%2findex.html", where the decoded name is a real file.
  // "/up/nothing-there" is denied and not reported as not found, so the answer does not tell what
  // exists outside the folder.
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
    // A refused or absent file must also come with an empty body, which is why both fields are
    // compared for each path.
    engine::UrlLoadResult result = Load(c.path);
    EXPECT_EQ(result.error, c.error) << c.path;
    EXPECT_EQ(result.body, c.body) << c.path;
  }
  // A URL that is no internal page is one nothing loads.
  EXPECT_EQ(loader_->Load("brontile://other/page.html").error, net::kErrInvalidUrl);

  // With the engine's own defaults: a link inside is followed, one leading out is still refused,
  // and a folder serves nothing.
  base::ScopedFeatureList defaults;
  // Until this list goes out of scope its empty settings hide the ones from SetUp. The same loader
  // now answers differently, so the settings are read at each load and not when the loader is
  // made.
  defaults.InitFromCommandLine("", "");
  // The link check now depends on where the link ends: this one resolves to page.html inside the
  // root, while the next two leave it.
  EXPECT_EQ(Load("/link-in.html").body, "<title>Resource Page</title><p>served");
  EXPECT_EQ(Load("/link-out.txt").error, net::kErrAccessDenied);
  EXPECT_EQ(Load("/up/secret.txt").error, net::kErrAccessDenied);
  // The same path gave "folder index" above, so serving a folder's index comes from the program's
  // settings.
  EXPECT_EQ(Load("/sub/").error, net::kErrAccessDenied);
}

TEST_F(ResourcePageTest, APageLoadsItsFileWithItsTypeAndThenItsOwnSubresources) {
  // This goes through the request form of the loader, because the plain Load used above does not
  // hand out the response headers that carry the type.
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
            // The headers can be null when a load fails; the type then stays empty and the
            // comparison below reports it.
            if (headers) headers->GetMimeTypeAndCharset(mime, &charset);
            *done = true;
          },
          &mime_type, &done));
  ASSERT_TRUE(engine::testing::RunUntil([&] { return done; }));
  EXPECT_EQ(mime_type, "text/css");

  BrowserHooks hooks;
  // Asks the hooks, by process and routing id, which extra schemes the page's documents may load
  // from. The result is 0 or 1, as a map holds a key at most once.
  auto subresource_schemes = [&](engine::PageContents* page) {
    engine::LoaderFactoryMap map;
    hooks.RegisterSubresourceLoaderFactories(page->main_frame()->renderer()->id(), page->main_frame()->routing_id(),
                                             &map);
    return map.count(kInternalPagesScheme);
  };
  // The loads above gave the page its UI, but it shows no internal page: none for its documents.
  EXPECT_NE(engine::InternalPageUi::FromPage(page_.get()), nullptr);
  // Having the UI object is not enough to get the loader. Otherwise an ordinary page could read
  // internal files once a loader had been made for it.
  EXPECT_EQ(subresource_schemes(page_.get()), 0u);

  std::unique_ptr<engine::PageContents> page = Page();
  EXPECT_EQ(subresource_schemes(page.get()), 0u);
  // Notes each committed navigation as its URL, a space and its error number. Navigations that do
  // not commit are left out, so the waits below count commits.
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
  // The client points at the local hooks, and both must outlive the navigations. It is set after
  // the checks that need no client and taken away before either goes out of scope.
  engine::SetEngineClient(&client);
  page->LoadUrl("brontile://resources/page.html");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return committed.errors.size() == 1; }));
  // Its documents load the page's own files.
  EXPECT_EQ(subresource_schemes(page.get()), 1u);
  // This load is refused and still commits, with the error number in its entry. The escape stays
  // in the recorded URL, which shows that it was not decoded on the way.
  page->LoadUrl("brontile://resources/..%2fsecret.txt");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return committed.errors.size() == 2; }));
  EXPECT_THAT(committed.errors, ::testing::ElementsAre("brontile://resources/page.html 0",
                                                       "brontile://resources/..%2fsecret.txt -10"));
  // The observer is declared after the page and so is destroyed before it; without this call the
  // page would keep a pointer to a dead object.
  page->RemoveObserver(&committed);
  engine::SetEngineClient(nullptr);
  EXPECT_NE(engine::InternalPageUi::FromPage(page.get()), nullptr);
}

// The accessibility page in a real renderer: its packaged markup and script draw the targets
// document and its policy refuses code from strings; the handler of internal-page messages. (The
// program's own renderer, which gives the page its `internalPage`, is the application tests'.)
class AccessibilityPageTest : public InternalPagesTest {
 protected:
  void SetUp() override {
    InternalPagesTest::SetUp();
    // With the hooks as the engine's client, loading an internal URL in a page reaches the factory
    // that the base fixture registered.
    client_.browser = &hooks_;
    engine::SetEngineClient(&client_);
  }
  void TearDown() override {
    // Cleared first, since the client and the hooks are members of this fixture and end soon
    // after.
    engine::SetEngineClient(nullptr);
    InternalPagesTest::TearDown();
  }

  // The page showing the accessibility page, its script done with the first drawing.
  std::unique_ptr<engine::PageContents> OpenAccessibilityPage() {
    std::unique_ptr<engine::PageContents> page = Page();
    page->LoadUrl("brontile://accessibility/");
    // While the page's script has not run yet, the name is unknown and the expression throws.
    // Evaluate then answers "error", which is not "true", so the wait simply asks again.
    EXPECT_TRUE(engine::testing::RunUntil([&] { return Evaluate(page.get(), "String(accessibilityPage.targets !== null)") == "true"; }));
    return page;
  }

  // The script's completion value as text ("error" when it threw).
  std::string Evaluate(engine::PageContents* page, const std::string& code) {
    std::string result;
    bool done = false;
    // The callback writes through pointers to this function's locals, so the function must not
    // return before the answer is in. A result that is not a string comes back as "?", which is
    // why callers wrap other values in String().
    page->main_frame()->ExecuteScript(code, false, false, 0,
                                      base::BindOnce(
                                          [](std::string* out, bool* done, bool error, base::VariantValue value) {
                                            *out = error ? "error" : value.is_string() ? value.GetString() : "?";
                                            *done = true;
                                          },
                                          &result, &done));
    EXPECT_TRUE(engine::testing::RunUntil([&] { return done; })) << code;
    return result;
  }

  BrowserHooks hooks_;
  engine::EngineClientBase client_;
};

TEST_F(AccessibilityPageTest, ThePageDrawsTheTargetsAndRefusesCodeFromStrings) {
  std::unique_ptr<engine::PageContents> shown = Page();
  // The title has characters that mean something in HTML. If the page put titles into its markup
  // as text to be parsed, the name read back below would differ.
  Evaluate(shown.get(), "document.title = 'Alpha & <Beta>'");
  // The title is set in the renderer and reaches the browser later. Opening the accessibility page
  // before that could list the old title.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return shown->GetTitle() == "Alpha & <Beta>"; }));
  std::unique_ptr<engine::PageContents> page = OpenAccessibilityPage();
  // The accessibility page lists itself too. It comes second and appears under its URL.
  EXPECT_EQ(Evaluate(page.get(), "[...document.querySelectorAll('#pages li')].map((li) => li.dataset.title).join('|')"),
            "Alpha & <Beta>|brontile://accessibility/");
  EXPECT_EQ(Evaluate(page.get(), "document.getElementById('mode').textContent"), "Accessibility support is off.");
  EXPECT_EQ(Evaluate(page.get(), "document.querySelector('#flags li[data-flag=flag2]').dataset.state"), "disabled");
  // The program keeps the page from turning support on; the engine's default lets it.
  EXPECT_FALSE(engine::AccessibilityState::GetInstance()->IsAccessibleBrowser());
  {
    base::ScopedFeatureList defaults;
    // With no settings forced, opening the page is enough to turn support on, as its mode text
    // then shows.
    defaults.InitFromCommandLine("", "");
    std::unique_ptr<engine::PageContents> other = OpenAccessibilityPage();
    EXPECT_EQ(Evaluate(other.get(), "document.getElementById('mode').textContent"), "Accessibility support is on.");
    // The state outlives the page that switched it on, so it has to be turned off by hand.
    engine::AccessibilityState::GetInstance()->DisableAccessibility();
  }
  // The served markup carries the page's policy; code made from strings is refused.
  base::RefPtr<engine::UrlLoaderFactory> loader = engine::CreateInternalPageLoaderFactory(page.get());
  // The match ties the policy to the place right after the head tag, so that nothing in the markup
  // comes before it and escapes it.
  EXPECT_THAT(loader->Load("brontile://accessibility/").body,
              HasSubstr(std::string("<head><meta http-equiv=\"Content-Security-Policy\" content=\"") +
                        kAccessibilityPagePolicy + "\">"));
  // The second line runs the same code in the about:blank page, where it is allowed. The refusal
  // therefore comes from the page's policy and not from the renderer.
  EXPECT_EQ(Evaluate(page.get(), "try { eval('1'); 'allowed' } catch (e) { e.name }"), "EvalError");
  EXPECT_EQ(Evaluate(shown.get(), "try { eval('1'); 'allowed' } catch (e) { e.name }"), "allowed");
  // The page's script and style sheet come from the same host; other names are not served.
  EXPECT_THAT(loader->Load("brontile://accessibility/accessibility.js").body, HasSubstr("globalThis.accessibilityPage"));
  EXPECT_EQ(loader->Load("brontile://accessibility/accessibility.css").error, net::kOk);
  // The page answers at its root address but not as index.html. In the third address the dot
  // segment cannot climb above the host, so it asks this host for devtools/frontend.html and does
  // not reach the devtools pages.
  for (const char* missing : {"brontile://accessibility/index.html", "brontile://accessibility/missing.js",
                              "brontile://accessibility/../devtools/frontend.html", "brontile://accessibility/a/b.js"})
    EXPECT_EQ(loader->Load(missing).error, net::kErrFileNotFound) << missing;
}

TEST_F(AccessibilityPageTest, TheHandlerHearsItsHostsDocumentAndCallsOnlyOnceAllowed) {
  std::unique_ptr<engine::PageContents> page = Page();
  // Made by hand for a page that shows about:blank, so the sender check, the message parsing and
  // the permission to call scripts can be tried one at a time.
  InternalPageMessageHandler handler(page.get(), kAccessibilityPageHost);
  std::vector<std::string> heard, calls;
  handler.RegisterMessage("note", base::BindRepeating(
                                      [](std::vector<std::string>* heard, const Json::Value& arguments) {
                                        heard->push_back(arguments.toStyledString());
                                      },
                                      &heard));
  // The sink receives the code that would otherwise run in the page, so the exact text can be
  // compared.
  handler.SetScriptCallSinkForTesting([&](const std::string& code) { calls.push_back(code); });
  // Not the host's document (about:blank): a message of the frame is not heard.
  EXPECT_FALSE(handler.AcceptsSender(page->main_frame()));
  EXPECT_FALSE(handler.AcceptsSender(nullptr));
  // HandleMessage does not look at the sender, which is a separate question for AcceptsSender;
  // that is why messages are handled here on about:blank. The name must be registered and the
  // arguments must be exactly one JSON array: an object, a cut-off array or a second value after
  // the first is refused.
  const struct {
    const char* name;
    const char* arguments;
    bool handled;
  } kCases[] = {
      {"note", "[1, \"two\"]", true}, {"note", "[]", true},     {"other", "[]", false},
      {"note", "{}", false},          {"note", "[1", false},      {"note", "[1] [2]", false},
      {"note", "{\"a\": 1, \"a\": 2}", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(handler.HandleMessage(c.name, c.arguments), c.handled) << c.name << " " << c.arguments;
  // Two rows with the name "note" are handled; the refused ones with that name never got as far as
  // the callback.
  EXPECT_EQ(heard.size(), 2u);
  Json::Value argument(Json::objectValue);
  // The quote would end a string literal if it were pasted in unescaped, so this value shows that
  // arguments are written as JSON.
  argument["text"] = "a\"b</script>";
  // A call made before permission is dropped and not kept for later: after AllowScriptCalls the
  // list holds nothing from this one.
  handler.CallScriptFunction("accessibilityPage.show", {argument});
  EXPECT_TRUE(calls.empty());
  handler.AllowScriptCalls();
  // The name becomes part of the code, so it has to be identifiers joined by single dots. An empty
  // part, a leading digit or any other character drops the call, and of these names the first
  // alone gets through.
  for (const char* name : {"accessibilityPage.show", "alert(1);x", "a..b", ".a", "a.", "1a", ""})
    handler.CallScriptFunction(name, {argument, Json::Value(2)});
  // The arguments are joined by a comma with no space: the object in compact form, its quote
  // escaped, and then the number 2.
  EXPECT_THAT(calls, ::testing::ElementsAre("accessibilityPage.show({\"text\":\"a\\\"b</script>\"},2)"));

  page->LoadUrl("brontile://accessibility/");
  // Waits for the commit, because until then the frame's last URL is still about:blank and the
  // sender would be refused.
  ASSERT_TRUE(engine::testing::RunUntil([&] { return page->main_frame()->last_committed_url() == "brontile://accessibility/"; }));
  EXPECT_TRUE(handler.AcceptsSender(page->main_frame()));
  // The new document starts without calls allowed.
  EXPECT_FALSE(handler.script_calls_allowed());
}

TEST_F(InternalPagesTest, TheAccessibilityDocumentListsThisSessionsPages) {
  std::unique_ptr<engine::PageContents> page = Page();
  // The title is set on the browser side directly, so no script and no wait are needed.
  page->main_frame()->set_title("Listed");
  // A page of a second session is open at the same time and must not appear in the first session's
  // document.
  SessionContext* other_session = GetOrCreateSessionContext("elsewhere", true, base::VariantValue());
  std::unique_ptr<engine::PageContents> other = engine::PageContents::Create({other_session});
  WebPreferences::Attach(other.get(), ScriptDictionary(isolate(), Run("({})").As<v8::Object>()));
  other->LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return other->main_frame() != nullptr; }));
  other->main_frame()->set_title("Other session");
  base::RefPtr<engine::UrlLoaderFactory> loader = engine::CreateInternalPageLoaderFactory(page.get());
  // Each call loads the document anew, so the same helper shows the state before and after the
  // screen reader. The parse is checked as well, and the body is printed if it is not valid JSON.
  auto document = [&] {
    engine::UrlLoadResult result = loader->Load("brontile://accessibility/page-targets.json");
    EXPECT_EQ(result.error, net::kOk);
    Json::Value value;
    EXPECT_TRUE(base::ParseJsonText(Json::CharReaderBuilder(), result.body, &value)) << result.body;
    return value;
  };
  Json::Value off = document();
  // The eight flags come first, so the loops below can use the same index for the key and its
  // expected text. The last two keys hold no text and are left out of those loops.
  const char* keys[] = {"flag0", "flag1", "flag2", "flag3", "flag4", "flag5", "flag6", "flag7", "pages", "windows"};
  // Comparing the number of members catches a key that was added to the document without being
  // listed here.
  ASSERT_EQ(off.getMemberNames().size(), std::size(keys));
  const char* off_flags[] = {"off", "off", "disabled", "disabled", "disabled", "disabled", "off", "on"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(off[keys[i]].asString(), off_flags[i]) << keys[i];
  // Exactly one entry, although two pages are open. The size is asserted because the next line
  // takes the first entry.
  ASSERT_EQ(off["pages"].size(), 1u) << off.toStyledString();
  const Json::Value& listed = off["pages"][0];
  EXPECT_EQ(listed["name"].asString(), "Listed");
  // The process id and the routing id together name the frame, and they must match the frame that
  // was titled above.
  EXPECT_EQ(listed["processId"].asInt(), page->main_frame()->renderer()->id());
  EXPECT_EQ(listed["routingId"].asUInt(), page->main_frame()->routing_id());
  EXPECT_EQ(listed["pid"].asInt(), 0);
  EXPECT_EQ(listed["type"].asString(), "page");
  EXPECT_TRUE(listed["flag0"].asBool());
  EXPECT_FALSE(listed["flag1"].asBool());
  EXPECT_FALSE(listed["flag5"].asBool());
  EXPECT_EQ(listed["accessibilityMode"].asInt(), 0);

  // Stands for a screen reader being noticed, which turns support on even though opening the
  // accessibility page may not.
  engine::AccessibilityState::GetInstance()->OnScreenReaderDetected();
  Json::Value on = document();
  // Compared with the first list, flag0 to flag4 change to "on", while flag5 stays "disabled" and
  // the last two keep their values.
  const char* on_flags[] = {"on", "on", "on", "on", "on", "disabled", "off", "on"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(on[keys[i]].asString(), on_flags[i]) << keys[i];
  EXPECT_TRUE(on["pages"][0]["flag1"].asBool());
  // 0x1F has its five lowest bits set, as many as the flags that read "on" without having done so
  // before or along with the two that did not change. The mode was 0 in the first document.
  EXPECT_EQ(on["pages"][0]["accessibilityMode"].asInt(), 0x1F);
}

TEST(FrontendResourceSourceTest, BundledFilesByNameWithTheTypeOfTheirEnding) {
  // The last ending decides, so "s.js.map" is JSON and not a script. A dot in a folder's name does
  // not count, endings are matched in lower case alone, and whatever is not known falls back to
  // HTML.
  const struct {
    const char* path;
    const char* type;
  } kTypes[] = {
      {"a.html", "text/html"},        {"a.css", "text/css"},
      {"x/y.js", "application/javascript"}, {"m.mjs", "application/javascript"},
      {"i.png", "image/png"},         {"s.js.map", "application/json"},
      {"t.ts", "application/x-typescript"}, {"g.gif", "image/gif"},
      {"v.svg", "image/svg+xml"},     {"c.manifest", "text/cache-manifest"},
      {"noending", "text/html"},      {"A.CSS", "text/html"},
      {"dir.js/file", "text/html"},   {"", "text/html"},
  };
  for (const auto& c : kTypes) EXPECT_EQ(FrontendResourceMimeType(c.path), c.type) << c.path;

  // The source is asked directly, with no page or session, so these results depend on the address
  // alone.
  FrontendResourceSource source;
  EXPECT_EQ(source.GetSource(), kFrontendPageHost);
  // The file served, by name; none: -6.
  const struct {
    const char* url;
    const char* file;
  } kRequests[] = {
      {"brontile://devtools/bundled/frontend.html", "frontend.html"},
      {"brontile://devtools/bundled/frontend.html?protocol=1.3&can_dock=true", "frontend.html"},
      // Dot segments go with the address's parsing; what stays names files of the folder only.
      {"brontile://devtools/bundled/x/../frontend.html", "frontend.html"},
      {"brontile://devtools/bundled/../bundled/frontend.html", "frontend.html"},
      {"brontile://devtools/bundled/%2e%2e/frontend.html", nullptr},
      {"brontile://devtools/bundled/discovery.html", "discovery.html"},
      {"brontile://devtools/frontend.html", nullptr},
      {"brontile://devtools/Bundled/frontend.html", nullptr},
      {"brontile://devtools/bundled", nullptr},
      {"brontile://devtools/bundled/missing.js", nullptr},
      {"brontile://devtools/bundled/../accessibility/index.html", nullptr},
  };
  for (const auto& c : kRequests) {
    engine::UrlDataResult result = source.StartDataRequest(*engine::PageUrl::Parse(c.url));
    EXPECT_EQ(result.error, c.file ? net::kOk : net::kErrFileNotFound) << c.url;
    // An unserved address has no type or body to compare.
    if (!c.file) continue;
    EXPECT_EQ(result.mime_type, "text/html") << c.url;
    // The fallback text turns an absent bundled file into a failed comparison instead of reading
    // an empty optional.
    EXPECT_EQ(result.body, FindFrontendResource(c.file).value_or("(none)")) << c.url;
  }
  EXPECT_THAT(std::string(*FindFrontendResource("frontend.html")), HasSubstr("globalThis.VeltracAPI = api;"));
}

TEST_F(InternalPagesTest, TheDebuggingDelegateQuitsOnACloseRequestAndPassesTheRest) {
  // The delegate gets a callback that counts, so a request to quit can be observed without ending
  // the test program.
  int quits = 0;
  DebugManagerDelegate delegate(base::BindRepeating([](int* quits) { ++*quits; }, &quits));
  EXPECT_EQ(delegate.GetDefaultBrowserContext(), GetOrCreateSessionContext("", false, base::VariantValue()));
  EXPECT_THAT(delegate.GetDiscoveryPageHtml(), HasSubstr(engine::kDiscoveryPagesMarker));
  // A close request is recognised from the parsed method: neither the id nor its place in the text
  // matters. The match is exact in case and needs a string, so "browser.close" and an array
  // holding the name are passed on, as is text that is not JSON.
  const struct {
    const char* command;
    bool passed;
  } kCases[] = {
      {"{\"id\": 1, \"method\": \"Browser.close\"}", false},
      {"{\"method\":\"Browser.close\",\"params\":{}}", false},
      {"{\"id\": 2, \"method\": \"Runtime.evaluate\", \"params\": {\"expression\": \"1\"}}", true},
      {"{\"id\": 3, \"method\": \"browser.close\"}", true},
      {"{\"id\": 4, \"method\": [\"Browser.close\"]}", true},
      {"not a command", true},
  };
  for (const auto& c : kCases) {
    // This text stays in place when the callback is not run, which tells a command that was held
    // back from one passed on.
    std::string passed = "(none)";
    const int before = quits;
    delegate.HandleCommand(c.command, base::BindOnce([](std::string* out, std::string text) { *out = text; }, &passed));
    // A command that is passed on must arrive unchanged, character for character.
    EXPECT_EQ(passed, c.passed ? c.command : "(none)") << c.command;
    EXPECT_EQ(quits - before, c.passed ? 0 : 1) << c.command;
  }
}

// Every file of BRONTILE_RESOURCE_PAGE_CORPUS (the fuzzer's seeds in CI) through the fuzzer's
// checks: nothing outside the folder is served.
TEST(ResourcePageCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_RESOURCE_PAGE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_RESOURCE_PAGE_CORPUS is not set";
  // A folder with no files in it fails here, so a wrong path cannot look like a successful run.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedResourcePath), 0u);
  // The checks work on a folder of their own on disk, which is removed together with its parent
  // once the files are through.
  std::filesystem::remove_all(fuzz::ResourceFolder().parent_path());
}

// Every file of BRONTILE_INTERNAL_PAGE_MESSAGE_CORPUS (the fuzzer's seeds in CI) through the
// fuzzer's checks: only the page's answer functions are called.
TEST(InternalPageMessageCorpusTest, Corpus) {
  const char* directory = std::getenv("BRONTILE_INTERNAL_PAGE_MESSAGE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_INTERNAL_PAGE_MESSAGE_CORPUS is not set";
  // As above, at least one file has to be read for the run to count.
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedInternalPageMessage), 0u);
}

// The endpoint's sockets listen where they are told (port 0: one the system picks) and take
// connections; a port in use or a name that is no address gives none.
TEST(DebugSocketFactoryTest, ListensWhereToldOrMakesNothing) {
  // The factory is a temporary, but the socket it made is owned here and goes on listening until
  // the end of the test. The port checks below rely on that.
  std::unique_ptr<engine::DebuggingServerSocket> socket = DebugSocketFactory("127.0.0.1", 0).CreateServerSocket();
  ASSERT_TRUE(socket);
  sockaddr_in where{};
  socklen_t length = sizeof(where);
  // With port 0 the system chooses, so the real number has to be read back from the socket. It
  // arrives in network byte order and is converted before use.
  ASSERT_EQ(getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&where), &length), 0);
  const uint16_t port = ntohs(where.sin_port);
  EXPECT_NE(port, 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // The system completes the connection for a listening socket by itself, so nothing has to accept
  // it for this to succeed.
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0) << std::strerror(errno);
  close(client);
  // The first socket still holds this port, so a second one cannot be bound to it.
  EXPECT_EQ(DebugSocketFactory("127.0.0.1", port).CreateServerSocket(), nullptr);
  // The name is not looked up: an address has to be given in numbers.
  EXPECT_EQ(DebugSocketFactory("localhost", 0).CreateServerSocket(), nullptr);
}

}  // namespace
}  // namespace runtime
