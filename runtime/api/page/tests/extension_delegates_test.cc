// The extension layer's delegates about pages over a real page with a child frame: the receiving
// end of a tab message by frame id and document id, tabs found only in their own session, and the
// tab record of a page object.
#include "runtime/api/page/extension_delegates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/browser/browser_context.h"
#include "engine/common/page_url.h"
#include "engine/renderer/render_frame.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/extension_function.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "runtime/api/page/extension_actions.h"
#include "runtime/api/page/extension_injection.h"
#include "runtime/api/page/extension_tabs.h"
#include "runtime/api/page/extension_viewer.h"
#include "runtime/renderer/extension_renderer_hooks.h"
#include "runtime/renderer/viewer_frame_delegate.h"
#include "runtime/api/page/tests/page_test_support.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;
using testing::PageObjectFixture;

// Extension calls, injection and messaging are driven here against a page loaded from a temporary
// file with one about:blank child frame. A call is built by hand, given its arguments, extension
// and the dispatcher of a browser context, and then run with validation, so its answer comes
// through a response callback. Browser objects are used through OnBrowser; answers that come later
// are polled with RunUntil, hopping to the browser thread for each look. This fixture writes the
// file, loads it and holds the messaging delegate, and InjectionTest is the same fixture under a
// second name.
class ExtensionDelegatesTest : public PageObjectFixture {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run side by side from writing or
    // deleting each other's page.
    file_ = std::filesystem::temp_directory_path() / ("extension-delegates-" + std::to_string(::getpid()) + ".html");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the page is loaded from the file.
    std::ofstream(file_) << "<title>tab</title><iframe src=\"about:blank\"></iframe>";
    url_ = "file://" + file_.string();
    harness_.LoadUrl(url_);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url_));
  }
  // googletest calls TearDown even when an assertion in SetUp failed, so the file goes away in
  // that case too.
  void TearDown() override { std::filesystem::remove(file_); }

  std::filesystem::path file_;
  std::string url_;
  ExtensionMessagingDelegate delegate_;
};

TEST_F(ExtensionDelegatesTest, TheReceiverIsTheFrameBothIdsName) {
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    engine::FrameHost* main = page->main_frame();
    // Fatal, because the next line takes the first child. Inside the lambda it leaves only the
    // lambda, which here is the whole test.
    ASSERT_EQ(main->children().size(), 1u);
    engine::FrameHost* child = main->children()[0].get();
    const int32_t child_id = ext::FrameIdOf(child);
    ext::DocumentIdRegistry* documents = ext::DocumentIdRegistry::Get();
    const std::string main_document = documents->GetDocumentId(main);
    const std::string child_document = documents->GetDocumentId(child);
    EXPECT_EQ(documents->GetDocumentId(child), child_document) << "one id per document";
    EXPECT_NE(main_document, child_document);
    std::string unknown = child_document;
    // Changing the first character to another hex digit keeps the shape of a document id but names
    // no known document. The choice between 'a' and 'b' makes sure the character really changes.
    unknown[0] = unknown[0] == 'a' ? 'b' : 'a';
    // A frame id of -1 with no document id means the whole tab: the main frame with its children.
    // Frame id 0 means the main frame alone. A document id by itself picks exactly its frame, and
    // when both are given they must name the same one.
    const struct {
      int32_t frame_id;
      std::string document_id;
      engine::FrameHost* frame;
      bool with_children;
    } cases[] = {
        {-1, "", main, true},
        {0, "", main, false},
        {child_id, "", child, false},
        {-1, child_document, child, false},
        {child_id, child_document, child, false},
        {0, main_document, main, false},
        // The two ids name different frames.
        {0, child_document, nullptr, false},
        {child_id, main_document, nullptr, false},
        // Not a document id, or one of no document.
        {-1, "not-a-document-id", nullptr, false},
        {-1, std::string(32, 'z'), nullptr, false},
        {-1, unknown, nullptr, false},
        {987654, "", nullptr, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.frame_id) + " " + c.document_id);
      std::unique_ptr<ext::ExtensionMessagePort> port = delegate_.CreateReceiverForTab(
          base::WeakReference<ext::MessageChannelDelegate>(), "extension", 1, page, c.frame_id, c.document_id);
      // A case without an expected frame must give no port at all. The check is fatal so that the
      // lines below never use a null port.
      ASSERT_EQ(port != nullptr, c.frame != nullptr);
      if (!port) continue;
      EXPECT_EQ(port->frame(), c.frame);
      EXPECT_EQ(port->include_child_frames(), c.with_children);
      EXPECT_EQ(port->extension_id(), "extension");
    }
    // Without a page there is no receiver, even for the ids that mean the whole tab.
    EXPECT_FALSE(delegate_.CreateReceiverForTab(base::WeakReference<ext::MessageChannelDelegate>(), "extension", 1,
                                                nullptr, -1, ""));
    EXPECT_FALSE(delegate_.CreateReceiverForApp(base::WeakReference<ext::MessageChannelDelegate>(), "app", 1, "x"));
  });
}

TEST_F(ExtensionDelegatesTest, TabsAreThePageObjectsOfTheAskingSession) {
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    // The tab id is the id of the page object, so the object has to exist before the page can be
    // found by it.
    PageObjectHandle object = GetOrCreatePageObject(browser().isolate(), page);
    ASSERT_TRUE(object.object);
    EXPECT_EQ(delegate_.GetPageForTabId(page->browser_context(), object.object->id()), page);
    // The second context is asked for the very same id, so only the session can make the lookup
    // fail.
    engine::BrowserContext other(base::FilePath("/tmp/other-session"), true);
    EXPECT_EQ(delegate_.GetPageForTabId(&other, object.object->id()), nullptr) << "a page of another session";
    EXPECT_EQ(delegate_.GetPageForTabId(page->browser_context(), object.object->id() + 1000), nullptr);
    EXPECT_EQ(delegate_.GetPageForTabId(nullptr, object.object->id()), nullptr);

    std::optional<base::VariantValue::Dict> tab = delegate_.MaybeGetTabInfo(page);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->find("id")->second.GetInt(), object.object->id());
    EXPECT_EQ(tab->find("url")->second.GetString(), url_);
    EXPECT_EQ(tab->find("title")->second.GetString(), page->GetTitle());
    EXPECT_FALSE(tab->find("audible")->second.GetBool());
    EXPECT_FALSE(delegate_.MaybeGetTabInfo(nullptr));

    // `connectable` starts true, so the false expected below must come from the answer. `answered`
    // shows that the callback ran before the query returned.
    bool answered = false, connectable = true;
    delegate_.QueryIncognitoConnectability(page->browser_context(), nullptr, page, url_,
                                           base::BindOnce(
                                               [](bool* answered, bool* out, bool value) {
                                                 *answered = true;
                                                 *out = value;
                                               },
                                               &answered, &connectable));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(connectable);
  });
}

TEST_F(ExtensionDelegatesTest, MediaChecksAnswerWhatTheVerificationFound) {
  std::string error;
  // The manifest asks for video capture and not for audio, which is the difference the checks
  // below turn on.
  std::optional<base::VariantValue::Dict> manifest = ext::ParseManifestText(
      R"({"manifest_version": 3, "name": "m", "version": "1", "permissions": ["videoCapture"]})", &error);
  ASSERT_TRUE(manifest) << error;
  std::shared_ptr<const ext::Extension> extension = ext::Extension::Create(
      base::FilePath("/ext/camera"), ext::kUnpackedLocation, std::move(*manifest), 0, &error);
  ASSERT_TRUE(extension) << error;
  OnBrowser([&] {
    ExtensionHostDelegate host;
    engine::FrameHost* frame = harness_.page()->main_frame();
    EXPECT_TRUE(host.CheckMediaAccessPermission(frame, "https://a.test", engine::kDeviceVideoCapture, extension.get()));
    // The permission is judged for each kind by itself: holding the one for video doesn't open the
    // microphone. Without an extension there is nothing to hold a permission, so even video is
    // refused.
    EXPECT_FALSE(host.CheckMediaAccessPermission(frame, "https://a.test", engine::kDeviceAudioCapture, extension.get()));
    EXPECT_FALSE(host.CheckMediaAccessPermission(frame, "https://a.test", engine::kDeviceVideoCapture, nullptr));
    int32_t result = -1;
    engine::MediaStreamRequest request;
    request.audio_type = engine::kDeviceAudioCapture;
    // The refusal still goes through the callback, and before the call returns, since `result` is
    // read right after it. The starting -1 would remain if the callback had been dropped.
    host.ProcessMediaAccessRequest(harness_.page(), request,
                                   base::BindOnce([](int32_t* out, std::vector<engine::MediaStreamDevice>,
                                                     int32_t answer) { *out = answer; },
                                                  &result),
                                   extension.get());
    EXPECT_EQ(result, engine::kMediaPermissionDenied);
  });
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// `permissions` is the text of a JSON array and is pasted into the manifest as it stands, brackets
// included. The manifest check can't be a fatal one, because googletest allows those only in
// functions that return void.
std::shared_ptr<const ext::Extension> InjectingExtension(const std::string& permissions) {
  std::string error;
  std::optional<base::VariantValue::Dict> manifest = ext::ParseManifestText(
      R"({"manifest_version": 3, "name": "i", "version": "1", "host_permissions": )" + permissions + "}", &error);
  EXPECT_TRUE(manifest) << error;
  return ext::Extension::Create(base::FilePath("/ext/injecting"), ext::kUnpackedLocation, std::move(*manifest), 0,
                                &error);
}

using InjectionTest = ExtensionDelegatesTest;

TEST_F(InjectionTest, TheTargetTable) {
  std::shared_ptr<const ext::Extension> all = InjectingExtension(R"(["<all_urls>"])");
  // This extension's only host pattern doesn't match the page's file URL, so it stands for one
  // without access to the page.
  std::shared_ptr<const ext::Extension> none = InjectingExtension(R"(["https://other.test/*"])");
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    PageObjectHandle object = GetOrCreatePageObject(browser().isolate(), page);
    ASSERT_TRUE(object.object);
    const int32_t tab = object.object->id();
    engine::FrameHost* child = page->main_frame()->children()[0].get();
    const int32_t child_id = ext::FrameIdOf(child);
    const std::string child_document = ext::DocumentIdRegistry::Get()->GetDocumentId(child);
    using Ids = std::vector<int32_t>;
    using Docs = std::vector<std::string>;
    // Ids are collected in a set, so {child_id, child_id, 0} gives two frames. With neither list
    // given the target is frame 0, and the all-frames flag changes the scope, not the listed ids.
    // Each refusal has its own text, which names the offending frame, document or tab where there
    // is one.
    const struct {
      InjectionTarget target;
      const ext::Extension* extension;
      std::string error;  // empty: resolves
      std::set<int32_t> frames;
      FrameScope scope;
    } cases[] = {
        {{tab, std::nullopt, std::nullopt, std::nullopt}, all.get(), "", {0}, FrameScope::kListedFrames},
        {{tab, std::nullopt, std::nullopt, true}, all.get(), "", {0}, FrameScope::kWithSubframes},
        {{tab, Ids{child_id, child_id, 0}, std::nullopt, false}, all.get(), "", {0, child_id}, FrameScope::kListedFrames},
        {{tab, std::nullopt, Docs{child_document}, std::nullopt}, all.get(), "", {child_id}, FrameScope::kListedFrames},
        // Presence counts: an empty list still conflicts with all-frames.
        {{tab, Ids{}, std::nullopt, true}, all.get(),
         "Cannot specify 'allFrames' if either 'frameIds' or 'documentIds' is given.", {}, FrameScope::kListedFrames},
        {{tab, Ids{0}, Docs{child_document}, false}, all.get(), "Cannot specify both 'frameIds' and 'documentIds'.", {},
         FrameScope::kListedFrames},
        {{tab, Ids{424242}, std::nullopt, std::nullopt}, all.get(),
         "No frame with id 424242 in tab with id " + std::to_string(tab) + ".", {}, FrameScope::kListedFrames},
        {{tab, std::nullopt, Docs{"nothex"}, std::nullopt}, all.get(), "Invalid document id nothex.", {},
         FrameScope::kListedFrames},
        {{tab + 1000, std::nullopt, std::nullopt, std::nullopt}, all.get(),
         "No tab with id: " + std::to_string(tab + 1000) + ".", {}, FrameScope::kListedFrames},
        {{tab, std::nullopt, std::nullopt, std::nullopt}, none.get(),
         "Cannot access contents of the page. Extension manifest must request permission to access the respective host.",
         {}, FrameScope::kListedFrames},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.error);
      // A fresh target for each case, so a null page after a refusal really means that this call
      // wrote nothing.
      ResolvedInjectionTarget resolved;
      std::string error;
      const bool ok = ResolveInjectionTarget(*c.extension, page->browser_context(), c.target, &resolved, &error);
      EXPECT_EQ(ok, c.error.empty());
      EXPECT_EQ(error, c.error);
      if (!ok) {
        EXPECT_EQ(resolved.page, nullptr) << "nothing is written on failure";
        continue;
      }
      EXPECT_EQ(resolved.page, page);
      EXPECT_EQ(resolved.frame_ids, c.frames);
      EXPECT_EQ(resolved.scope, c.scope);
    }
    // The calling extension's session only.
    engine::BrowserContext other(base::FilePath("/tmp/other-session"), true);
    ResolvedInjectionTarget resolved;
    std::string error;
    // The extension may touch every URL, so only the session can refuse it. The text is the one
    // for an unknown tab id, so it doesn't reveal that the tab exists elsewhere.
    EXPECT_FALSE(ResolveInjectionTarget(*all, &other, {tab, std::nullopt, std::nullopt, std::nullopt}, &resolved, &error));
    EXPECT_EQ(error, "No tab with id: " + std::to_string(tab) + ".");
  });
}

TEST_F(InjectionTest, ResultsComeTopFrameFirstAndFailedFramesAreLeftOut) {
  std::shared_ptr<const ext::Extension> all = InjectingExtension(R"(["<all_urls>"])");
  // Both live outside the OnBrowser call because the callback holds pointers to them and may run
  // after that call has returned.
  std::vector<FrameInjectionResult> results;
  bool done = false;
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    ResolvedInjectionTarget target;
    // The target is filled in by hand, without ResolveInjectionTarget. Frame 0 is the only one
    // listed; the scope is what brings in the child.
    target.page = page;
    target.scope = FrameScope::kWithSubframes;
    target.frame_ids = {0};
    // The child frame (about:blank) throws, the main frame answers.
    ExecuteInFrames(*all, target, {{"if (location.protocol !== 'file:') throw new Error('not here'); 6 * 7", ""}},
                    base::BindOnce(
                        [](std::vector<FrameInjectionResult>* out, bool* done, std::vector<FrameInjectionResult> got) {
                          *out = std::move(got);
                          *done = true;
                        },
                        &results, &done));
  });
  // The results are the browser thread's until it says they are whole.
  ASSERT_TRUE(engine::testing::RunUntil([&] {
    bool whole = false;
    OnBrowser([&] { whole = done; });
    return whole;
  }));
  // The child whose script threw still has a record, with the error text where a result would be.
  // That makes two records, and the fatal check protects the indexing below.
  ASSERT_EQ(results.size(), 2u);
  // The main frame must come first whatever order the frames answered in, since callers may take
  // the first result as the page's own.
  EXPECT_EQ(results[0].frame_id, 0);
  EXPECT_TRUE(results[0].error.empty()) << results[0].error;
  // The value of the script's last expression is the frame's result: 6 * 7 arrives as the number
  // 42.
  EXPECT_EQ(results[0].result, base::VariantValue(42));
  EXPECT_NE(results[1].frame_id, 0);
  EXPECT_NE(results[1].error.find("not here"), std::string::npos) << results[1].error;
}

TEST_F(InjectionTest, SubframesTheExtensionMayNotTouchAreLeftOut) {
  // Host permission for the page's own file only: its about:blank child takes its origin, which the
  // extension may not touch.
  std::shared_ptr<const ext::Extension> page_only = InjectingExtension(R"([")" + url_ + R"("])");
  std::vector<FrameInjectionResult> results;
  bool done = false;
  OnBrowser([&] {
    ResolvedInjectionTarget target;
    target.page = harness_.page();
    target.scope = FrameScope::kWithSubframes;
    target.frame_ids = {0};
    // The script can't fail in either frame, so a missing record can only come from the permission
    // check.
    ExecuteInFrames(*page_only, target, {{"location.protocol", ""}},
                    base::BindOnce(
                        [](std::vector<FrameInjectionResult>* out, bool* done, std::vector<FrameInjectionResult> got) {
                          *out = std::move(got);
                          *done = true;
                        },
                        &results, &done));
  });
  // The results are the browser thread's until it says they are whole.
  ASSERT_TRUE(engine::testing::RunUntil([&] {
    bool whole = false;
    OnBrowser([&] { whole = done; });
    return whole;
  }));
  // A frame the extension may not touch leaves no record, not even an error. This differs from a
  // frame whose script threw, which is reported.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].frame_id, 0);
  EXPECT_EQ(results[0].result, base::VariantValue("file:"));
}

TEST(InjectionFilesTest, TheFirstFileThatIsNotUtf8IsNamed) {
  // No `error` means success. On a refusal `files` has to stay empty.
  struct Answer {
    std::vector<LoadedInjectionFile> files;
    std::optional<std::string> error;
  };
  // The callback writes to the local `answer`, which works because the verification calls it
  // before returning.
  auto verify = [](std::vector<std::string> names, std::vector<std::optional<std::string>> contents) {
    Answer answer;
    // Names and contents belong together by position: the second text is judged and reported under
    // the second name.
    VerifyLoadedInjectionFiles(std::move(names),
                               base::BindOnce(
                                   [](Answer* answer, std::vector<LoadedInjectionFile> files,
                                      std::optional<std::string> error) {
                                     answer->files = std::move(files);
                                     answer->error = std::move(error);
                                   },
                                   &answer),
                               std::move(contents));
    return answer;
  };
  // Two of the three files are bad, but only the earlier is named. The good file ahead of them
  // isn't handed over either: the files are injected all together or not at all.
  Answer bad = verify({"ok.js", "first.js", "second.js"}, {"1", std::string("\xff\xfe", 2), std::string("\xc3", 1)});
  EXPECT_EQ(bad.error, "Could not load file: 'first.js'. It isn't UTF-8 encoded.");
  EXPECT_TRUE(bad.files.empty()) << "nothing is injected";
  // One byte over the limit, and plain ASCII, so nothing but the length can refuse it.
  Answer long_file = verify({"big.js"}, {std::string(kMaxInjectedScriptBytes + 1, 'a')});
  EXPECT_EQ(long_file.error, "Could not load file: 'big.js'. It is longer than a script may be.");
  // The last character takes two bytes, and the text ends right after them: a complete sequence at
  // the very end must not be taken for a cut one.
  Answer good = verify({"a.js", "b.js"}, {"1", "caf\xc3\xa9"});
  EXPECT_FALSE(good.error);
  ASSERT_EQ(good.files.size(), 2u);
  EXPECT_EQ(good.files[1].name, "b.js");

  std::string error;
  // The function's text is put in parentheses, because an arrow function can't be called directly
  // without them. Each argument is written as JSON, so the string x appears in quotes.
  EXPECT_EQ(BuildFunctionCall("(a, b) => a + b", base::VariantValue::List{base::VariantValue(1), base::VariantValue("x")},
                              &error),
            "((a, b) => a + b)(1,\"x\")");
  // Without arguments the call still gets its empty parentheses; otherwise the script would only
  // name the function and never run it.
  EXPECT_EQ(BuildFunctionCall("() => 1", std::nullopt, &error), "(() => 1)()");
  base::VariantValue deep(base::VariantValue::List{});
  // The empty list is wrapped 201 times, which makes 202 lists inside one another and is more than
  // the JSON writer accepts.
  for (int i = 0; i < 201; ++i) deep = base::VariantValue(base::VariantValue::List{std::move(deep)});
  base::VariantValue::List arguments;
  arguments.push_back(base::VariantValue(1));
  arguments.push_back(std::move(deep));
  // The first argument is fine, but a single one that can't be written refuses the whole call;
  // dropping it would shift the arguments after it.
  EXPECT_EQ(BuildFunctionCall("f", arguments, &error), std::nullopt);
  EXPECT_EQ(error, "An argument of 'args' cannot be written as JSON.");
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// The check agrees with the support library's decoder on every kind of sequence.
TEST(InjectionFilesTest, Utf8CheckAgreesWithTheDecoder) {
  // Valid texts stand beside cut sequences, overlong forms, surrogates and values past the end of
  // Unicode. Some cases put a non-ASCII byte right after eight plain characters, or let a
  // character straddle the eighth byte, where a check that reads eight bytes at a time could slip.
  // The text with a zero byte needs its explicit length, or it would end at the zero.
  const std::string cases[] = {
      "", "plain ascii text that is longer than eight bytes", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
      "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff",
      "12345678\x80", "1234567\xc3\xa9", std::string("a\0b", 3), "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf",
  };
  // The expected verdict comes from the decoder, so the table needs none: a new case only has to
  // be added to the list.
  for (const std::string& text : cases) EXPECT_EQ(IsUtf8Text(text), base::IsValidUtf8(text)) << text;
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

TEST(TabsNavigationTest, PrepareNavigationUrl) {
  std::string error;
  // `permissions` is JSON array text, as in InjectingExtension, but it fills the API permissions
  // instead of the host ones. `flags` sets what the user granted at install, such as file access.
  auto make = [&](const std::string& permissions, int flags) {
    std::optional<base::VariantValue::Dict> manifest = ext::ParseManifestText(
        R"({"manifest_version": 3, "name": "n", "version": "1", "permissions": )" + permissions + "}", &error);
    return ext::Extension::Create(base::FilePath("/ext/navigating"), ext::kUnpackedLocation, std::move(*manifest),
                                  flags, &error);
  };
  std::shared_ptr<const ext::Extension> plain = make("[]", 0);
  // This extension has both the management permission and file access, so a refusal it still gets
  // is one that neither can lift.
  std::shared_ptr<const ext::Extension> privileged = make(R"(["management"])", ext::kAllowFileAccess);
  // Relative texts are resolved against the extension's own base URL, so page.html becomes a page
  // of the extension. With no extension there is no base, and the same text is invalid.
  const std::string base = plain->base_url();
  // Spaces around a URL are trimmed. Script URLs, the crash and kill pages and the developer tools
  // are refused even to the privileged extension, while the framework's gpu page and local files
  // depend on what the extension holds.
  const struct {
    std::string text;
    const ext::Extension* extension;
    std::string url;    // empty: refused
    std::string error;  // the refusal's start
  } cases[] = {
      {"https://a.test/x", plain.get(), "https://a.test/x", ""},
      {"  https://a.test/x ", plain.get(), "https://a.test/x", ""},
      {"page.html", plain.get(), base + "page.html", ""},
      {"sub/page.html?q=1", plain.get(), base + "sub/page.html?q=1", ""},
      {"page.html", nullptr, "", "Invalid url: \"page.html\"."},
      {"", plain.get(), "", "Invalid url: \"\"."},
      {"javascript:alert(1)", privileged.get(), "", "Extensions may not send a page to a javascript: URL"},
      {"brontile://crash/", privileged.get(), "", "Extensions are not allowed to do that."},
      {"brontile://kill", privileged.get(), "", "Extensions are not allowed to do that."},
      {"brontile://gpu/", plain.get(), "", "Extensions may open the framework's own pages only"},
      {"brontile://gpu/", privileged.get(), "brontile://gpu/", ""},
      {"brontile-devtools://devtools/inspector.html", privileged.get(), "", "Extensions may not open developer-tools"},
      {"file:///etc/hostname", plain.get(), "", "Extensions may open local files only with file access."},
      {"file:///etc/hostname", privileged.get(), "file:///etc/hostname", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NavigationUrl prepared = PrepareNavigationUrl(c.text, c.extension, nullptr);
    EXPECT_EQ(prepared.url, c.url);
    // Only the start of the error is compared, so the table can hold shortened texts. For an
    // accepted URL the expected start is empty and this check passes whatever the error says; the
    // next line is the one that demands no error there.
    EXPECT_EQ(prepared.error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(prepared.error.empty(), !c.url.empty());
  }
}

// Runs a call of the page's session as an extension's; the answer's values or error.
struct CallAnswer {
  // Starting as failed means that a call which never answers isn't counted as a success.
  engine::extensions::ResponseType type = engine::extensions::ResponseType::kFailed;
  base::VariantValue::List values;
  std::string error;
};
// Serves only calls that answer before RunWithValidation returns, because the callback writes to a
// local that is returned right after. Everything the call reads has to be set first, so running it
// comes last.
CallAnswer RunCall(base::RefPtr<engine::extensions::ExtensionFunction> call, engine::BrowserContext* context,
                   std::shared_ptr<const ext::Extension> extension, base::VariantValue::List args) {
  CallAnswer answer;
  call->SetArgs(std::move(args));
  call->set_extension(std::move(extension));
  call->set_has_callback(true);
  // The dispatcher ties the call to a browser context. Passing another context for the same tab id
  // is how the tests act as a caller from another session.
  call->set_dispatcher(ext::ExtensionFunctionDispatcher::ForContext(context)->GetWeakReference());
  call->set_response_callback(base::BindOnce(
      [](CallAnswer* answer, engine::extensions::ResponseType type, base::VariantValue::List values, std::string error) {
        answer->type = type;
        answer->values = std::move(values);
        answer->error = std::move(error);
      },
      &answer));
  call->RunWithValidation();
  return answer;
}

TEST_F(InjectionTest, QueriesShowOnlyWhatTheExtensionMaySee) {
  std::shared_ptr<const ext::Extension> all = InjectingExtension(R"(["<all_urls>"])");
  std::shared_ptr<const ext::Extension> none = InjectingExtension(R"(["https://other.test/*"])");
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    engine::BrowserContext* context = page->browser_context();
    PageObjectHandle object = GetOrCreatePageObject(browser().isolate(), page);
    ASSERT_TRUE(object.object);
    const std::string id = std::to_string(object.object->id());
    // Gives the JSON of the whole list of returned values, or "error " and the text. A query
    // returns one value, itself an array of tabs, hence the double brackets: [[]] is an answer
    // with no tabs, not a missing answer.
    auto query = [&](std::shared_ptr<const ext::Extension> extension, const std::string& json) {
      std::optional<base::VariantValue> filter = ext::ParseJsonToValue(json, nullptr);
      base::VariantValue::List args;
      args.push_back(std::move(*filter));
      CallAnswer answer = RunCall(base::MakeRefCounted<TabsQueryCall>(), context, extension, std::move(args));
      if (answer.type != engine::extensions::ResponseType::kSucceeded) return "error " + answer.error;
      return ext::ValueToJson(base::VariantValue(std::move(answer.values)));
    };
    const std::string url = page->GetLastCommittedUrl();
    const std::string title = page->GetTitle();
    // The expected text is compared as a whole, so the order of the keys matters as well as the
    // values. A field added to the tab record has to be added here at its place in that order.
    const std::string seen = R"([[{"active":false,"audible":false,"id":)" + id +
                             R"(,"mutedInfo":{"muted":false,"reason":1},"title":")" + title + R"(","url":")" + url +
                             R"("}]])";
    // Without a filter every tab is listed, but one it may not see shows no URL or title.
    EXPECT_EQ(query(none, "{}"), R"([[{"active":false,"audible":false,"id":)" + id +
                                     R"(,"mutedInfo":{"muted":false,"reason":1}}]])");
    EXPECT_EQ(query(all, "{}"), seen);
    // A title or URL filter leaves out the tabs it may not see, even when they would match.
    EXPECT_EQ(query(none, R"({"title": "*"})"), "[[]]");
    EXPECT_EQ(query(all, R"({"title": "*"})"), seen);
    // The URL filter may be a single pattern, as here, or a list of them, as in the next line.
    EXPECT_EQ(query(all, R"({"url": "file:///*"})"), seen);
    EXPECT_EQ(query(all, R"({"url": ["https://*/*"]})"), "[[]]");
    EXPECT_EQ(query(all, R"({"muted": true})"), "[[]]");
    // These queries expect an unmuted page, so they have to stay ahead of the update that mutes it
    // at the end of the test.
    EXPECT_EQ(query(all, R"({"muted": false})"), seen);
    // The 35 characters compared are the text up to the middle of the quoted pattern; the rest of
    // the message is left open.
    EXPECT_EQ(query(all, R"({"url": "not a pattern"})").substr(0, 35), "error Invalid url pattern 'not a pa");

    base::VariantValue::List get_args;
    get_args.push_back(base::VariantValue(object.object->id()));
    CallAnswer got = RunCall(base::MakeRefCounted<TabsGetCall>(), context, none, std::move(get_args));
    // For an extension that may not see the tab, this record is smaller than the one a query
    // gives: no mute or sound state, only whether it is active and its id. One tab is returned and
    // not an array, so there is a single pair of brackets.
    EXPECT_EQ(ext::ValueToJson(base::VariantValue(std::move(got.values))), "[{\"active\":false,\"id\":" + id + "}]");
    base::VariantValue::List missing_args;
    missing_args.push_back(base::VariantValue(object.object->id() + 1000));
    EXPECT_EQ(RunCall(base::MakeRefCounted<TabsGetCall>(), context, all, std::move(missing_args)).error, "No such tab");
    engine::BrowserContext other(base::FilePath("/tmp/other-session"), true);
    base::VariantValue::List other_args;
    other_args.push_back(base::VariantValue(object.object->id()));
    // The tab exists, but not in this session, and the answer is the same as for an id that was
    // never given out.
    EXPECT_EQ(RunCall(base::MakeRefCounted<TabsGetCall>(), &other, all, std::move(other_args)).error, "No such tab");

    // A refused URL changes nothing, not even the mute state.
    base::VariantValue::List update_args;
    update_args.push_back(base::VariantValue(object.object->id()));
    // Both changes come in one call. The URL has to be judged before the mute state is applied, or
    // a refused call would leave half of itself behind.
    update_args.push_back(*ext::ParseJsonToValue(R"({"url": "javascript:1", "muted": true})", nullptr));
    CallAnswer refused = RunCall(base::MakeRefCounted<TabsUpdateCall>(), context, all, std::move(update_args));
    EXPECT_EQ(refused.type, engine::extensions::ResponseType::kFailed);
    EXPECT_FALSE(page->IsAudioMuted());
    base::VariantValue::List mute_args;
    mute_args.push_back(base::VariantValue(object.object->id()));
    // The same change without the URL goes through, which shows that the mute part of the refused
    // call was valid in itself.
    mute_args.push_back(*ext::ParseJsonToValue(R"({"muted": true})", nullptr));
    EXPECT_EQ(RunCall(base::MakeRefCounted<TabsUpdateCall>(), context, all, std::move(mute_args)).type,
              engine::extensions::ResponseType::kSucceeded);
    EXPECT_TRUE(page->IsAudioMuted());
  });
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// The page's frames carry the renderer's extension helpers, as a renderer of the framework does.
class StyleInjectionTest : public PageObjectFixture {
 protected:
  void SetUp() override {
    // Made once and never deleted: the callback below uses it for every frame, including those of
    // later tests with their own harness.
    static ExtensionRendererHooks* hooks = new ExtensionRendererHooks();
    // Set before the load, so that the frames created by it get the extension helpers. A frame
    // without them couldn't take the injected sheets.
    harness_.on_frame_created = [](engine::RenderFrame* frame) { hooks->dispatcher()->OnFrameCreated(frame); };
    dir_ = std::filesystem::temp_directory_path() / ("style-injection-" + std::to_string(::getpid()));
    // Creates the outer directory as well. The page lies beside the extension's directory, not
    // inside it.
    std::filesystem::create_directories(dir_ / "ext");
    std::ofstream(dir_ / "page.html") << "<title>styled</title><iframe src=\"about:blank\"></iframe>";
    // Style calls name their files relative to the extension's root, so "a.css" in a call means
    // this file.
    std::ofstream(dir_ / "ext" / "a.css") << "p { color: red }";
    std::string error;
    std::optional<base::VariantValue::Dict> manifest = ext::ParseManifestText(
        R"({"manifest_version": 3, "name": "s", "version": "1", "host_permissions": ["<all_urls>"]})", &error);
    // Unlike the extensions of the other tests, this one needs a real directory as its root,
    // because its style file is read from disk.
    extension_ = ext::Extension::Create(base::FilePath((dir_ / "ext").string()), ext::kUnpackedLocation,
                                        std::move(*manifest), ext::kFollowSymlinksAnywhere, &error);
    ASSERT_TRUE(extension_) << error;
    const std::string url = "file://" + (dir_ / "page.html").string();
    harness_.LoadUrl(url);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
    // The page object is made on the browser thread and only its number is kept, so the test body
    // can use it in JSON text from its own thread.
    OnBrowser([&] { tab_ = GetOrCreatePageObject(browser().isolate(), harness_.page()).object->id(); });
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs a style call and waits for its answer: "ok" or "error <text>".
  std::string Style(base::RefPtr<engine::extensions::ExtensionFunction> call, const std::string& injection) {
    // Empty until the call has answered, which tells a call still under way from one that failed.
    std::optional<std::string> answer;
    OnBrowser([&] {
      // The injection is one JSON object and becomes the call's only argument.
      call->SetArgs(base::VariantValue::List{*ext::ParseJsonToValue(injection, nullptr)});
      call->set_extension(extension_);
      call->set_dispatcher(
          ext::ExtensionFunctionDispatcher::ForContext(harness_.page()->browser_context())->GetWeakReference());
      call->set_response_callback(base::BindOnce(
          [](std::optional<std::string>* answer, engine::extensions::ResponseType type, base::VariantValue::List,
             std::string error) {
            *answer = type == engine::extensions::ResponseType::kSucceeded ? "ok" : "error " + error;
          },
          &answer));
      call->RunWithValidation();
    });
    // Reading a file and reaching the frames can take longer than the call itself, so the answer
    // is polled for. `answer` belongs to the browser thread meanwhile, and that is why each look
    // goes through OnBrowser.
    EXPECT_TRUE(engine::testing::RunUntil([&] {
      bool done = false;
      OnBrowser([&] { done = answer.has_value(); });
      return done;
    }));
    return answer.value_or("none");
  }
  // Counts the sheets of the user origin only. The calls insert with "origin": "USER", so styles
  // of the page itself can't disturb the numbers.
  size_t UserSheets(engine::RenderFrame* frame) { return frame->StyleSheetCount(engine::StyleSheetOrigin::kUser); }

  std::filesystem::path dir_;
  std::shared_ptr<const ext::Extension> extension_;
  int32_t tab_ = 0;
};

TEST_F(StyleInjectionTest, InsertAndRemoveFindTheSameSheets) {
  // The target object is left open on purpose: each call either closes it at once or adds
  // "allFrames" first. For tab 3 the first call below reads {"target": {"tabId": 3}, "css": "p{}",
  // "origin": "USER"}.
  const std::string target = R"("target": {"tabId": )" + std::to_string(tab_);
  engine::RenderFrame* main = harness_.main_frame();
  engine::RenderFrame* child = main->children()[0].get();
  EXPECT_EQ(Style(base::MakeRefCounted<InsertStyleCall>(), "{" + target + R"(}, "css": "p{}", "origin": "USER"})"), "ok");
  EXPECT_EQ(Style(base::MakeRefCounted<InsertStyleCall>(),
                  "{" + target + R"(, "allFrames": true}, "files": ["a.css"], "origin": "USER"})"),
            "ok");
  // The text went to the main frame alone and the file to both frames, which gives 2 and 1.
  EXPECT_EQ(UserSheets(main), 2u);
  EXPECT_EQ(UserSheets(child), 1u);
  // Inserting the same text again replaces its sheet.
  EXPECT_EQ(Style(base::MakeRefCounted<InsertStyleCall>(), "{" + target + R"(}, "css": "p{}", "origin": "USER"})"), "ok");
  // A sheet is recognised by its text, so the count stays at 2; adding a second copy would also
  // make one removal too few.
  EXPECT_EQ(UserSheets(main), 2u);
  // A removal by file name reads nothing: the file may be gone.
  std::filesystem::remove(dir_ / "ext" / "a.css");
  // The removal has to find the sheet by the same key the insertion gave it, built from the file's
  // name and not from its contents.
  EXPECT_EQ(Style(base::MakeRefCounted<RemoveStyleCall>(),
                  "{" + target + R"(, "allFrames": true}, "files": ["a.css"], "origin": "USER"})"),
            "ok");
  // What is left in the main frame is the sheet given as text; removing the file's sheet must not
  // touch it.
  EXPECT_EQ(UserSheets(main), 1u);
  EXPECT_EQ(UserSheets(child), 0u);
  EXPECT_EQ(Style(base::MakeRefCounted<RemoveStyleCall>(), "{" + target + R"(}, "css": "p{}", "origin": "USER"})"), "ok");
  EXPECT_EQ(UserSheets(main), 0u);
  // Exactly one of text and files, checked before the tab is looked up.
  EXPECT_EQ(Style(base::MakeRefCounted<RemoveStyleCall>(),
                  R"({"target": {"tabId": 987654}, "css": "p{}", "files": ["a.css"]})"),
            "error Exactly one of 'css' and 'files' must be given.");
  // Closes the target and the injection straight away, so neither text nor files are given. That
  // is refused with the same words as giving both.
  EXPECT_EQ(Style(base::MakeRefCounted<InsertStyleCall>(), "{" + target + "}}"),
            "error Exactly one of 'css' and 'files' must be given.");
  // The same missing tab with a valid injection gives the tab error, which shows that the tab was
  // wrong above too and the check of text and files simply came first.
  EXPECT_EQ(Style(base::MakeRefCounted<RemoveStyleCall>(), R"({"target": {"tabId": 987654}, "css": "p{}"})"),
            "error No tab with id: 987654.");
}

// `members` is pasted after a comma inside the manifest object, so it must hold at least one
// member and must not end in a comma.
std::shared_ptr<const ext::Extension> ExtensionWith(const std::string& members) {
  std::string error;
  std::optional<base::VariantValue::Dict> manifest =
      ext::ParseManifestText(R"({"manifest_version": 3, "name": "c", "version": "1", )" + members + "}", &error);
  EXPECT_TRUE(manifest) << error;
  return ext::Extension::Create(base::FilePath("/ext/coding"), ext::kUnpackedLocation, std::move(*manifest), 0, &error);
}

// Only prepares the call and doesn't run it, so that a test can take the steps one by one: Init
// reads the arguments, and CanExecuteScriptOnPage and GetScriptInjector build on what it read.
base::RefPtr<TabsExecuteCodeCall> CodeCall(const std::string& args_json, std::shared_ptr<const ext::Extension> extension,
                                           engine::BrowserContext* context) {
  auto call = base::MakeRefCounted<TabsExecuteCodeCall>();
  std::optional<base::VariantValue> args = ext::ParseJsonToValue(args_json, nullptr);
  EXPECT_TRUE(args && args->is_list()) << args_json;
  call->SetArgs(args->GetList());
  call->set_extension(std::move(extension));
  call->set_dispatcher(ext::ExtensionFunctionDispatcher::ForContext(context)->GetWeakReference());
  return call;
}

TEST_F(InjectionTest, TabCodeExecutionChecksTheFrameItNames) {
  std::shared_ptr<const ext::Extension> all = ExtensionWith(R"("host_permissions": ["<all_urls>"])");
  // The tabs permission adds no access to frames. It lets the extension see URLs, and that decides
  // how much a refusal may tell it.
  std::shared_ptr<const ext::Extension> seeing = ExtensionWith(R"("host_permissions": ["<all_urls>"], "permissions": ["tabs"])");
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    engine::BrowserContext* context = page->browser_context();
    const std::string tab = std::to_string(GetOrCreatePageObject(browser().isolate(), page).object->id());
    const std::string child = std::to_string(ext::FrameIdOf(page->main_frame()->children()[0].get()));
    // A tab id that is no integer stays -1, and there is no default tab.
    for (const std::string& args : std::vector<std::string>{R"(["1", {"code": "1"}])", "[-1, {}]", "[" + tab + "]", "[" + tab + ", 5]",
                                   "[" + tab + R"(, {"frameId": "0"}])"}) {
      SCOPED_TRACE(args);
      // Init gives 0 for arguments it can't use and 2 for good ones. Here the id is text or -1,
      // the details are missing or no object, or the frame id is text.
      EXPECT_EQ(CodeCall(args, all, context)->Init(), 0);
    }
    base::RefPtr<TabsExecuteCodeCall> cached = CodeCall("[" + tab + ", {}]", all, context);
    EXPECT_EQ(cached->Init(), 2);
    // Init may be called again on the same call and must give the same answer.
    EXPECT_EQ(cached->Init(), 2);
    // The injector is bound to the page the tab id names. No error text is wanted here, so a null
    // pointer is passed for it.
    EXPECT_EQ(cached->GetScriptInjector(nullptr)->page(), page);

    const std::string blank_page = "Cannot access contents of the page. Extension manifest must request permission "
                                   "to access the respective host.";
    // The child shows about:blank with the origin of its file parent. Access to all URLs isn't
    // enough for it: the call must also set matchAboutBlank. The refusal names the frame's URL and
    // origin only to the extension with the tabs permission; the other gets the general text,
    // which doesn't give them away.
    const struct {
      std::string details;
      std::shared_ptr<const ext::Extension> extension;
      bool allowed;
      std::string error;
    } cases[] = {
        {"{}", all, true, ""},
        {R"({"frameId": 4242})", all, false, "No frame with id 4242 in tab " + tab + "."},
        {R"({"frameId": )" + child + "}", all, false, blank_page},
        {R"({"frameId": )" + child + R"(, "matchAboutBlank": true})", all, true, ""},
        {R"({"frameId": )" + child + "}", seeing, false,
         "Cannot access \"about:blank\" at origin \"file://\". Extension must have permission to access the frame's "
         "origin, and matchAboutBlank must be true."},
        {"{}", ExtensionWith(R"("host_permissions": ["https://other.test/*"])"), false, blank_page},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.details);
      base::RefPtr<TabsExecuteCodeCall> call = CodeCall("[" + tab + ", " + c.details + "]", c.extension, context);
      // Init has to come first, since it reads the frame id and the matchAboutBlank choice that
      // the check below goes by.
      ASSERT_EQ(call->Init(), 2);
      std::string error;
      EXPECT_EQ(call->CanExecuteScriptOnPage(&error), c.allowed);
      EXPECT_EQ(error, c.error);
    }
    // Another session's page is no tab of the caller: no text, the call says there is no tab.
    engine::BrowserContext other(base::FilePath("/tmp/other-session"), true);
    base::RefPtr<TabsExecuteCodeCall> foreign = CodeCall("[" + tab + ", {}]", all, &other);
    // The arguments are well formed, so Init accepts them; that the tab belongs to another session
    // only shows when the page is looked up.
    ASSERT_EQ(foreign->Init(), 2);
    std::string error;
    EXPECT_FALSE(foreign->CanExecuteScriptOnPage(&error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(foreign->GetScriptInjector(&error), nullptr);
  });
}

// A page sent to a text that is no URL: its document has no valid URL.
class InvalidUrlTabTest : public PageObjectFixture {};

TEST_F(InvalidUrlTabTest, ADocumentWithoutAValidUrlIsRefused) {
  // Even the pattern for all URLs doesn't help, because a text that can't be parsed as a URL has
  // nothing to match against.
  std::shared_ptr<const ext::Extension> all = ExtensionWith(R"("host_permissions": ["<all_urls>"])");
  harness_.LoadUrl("not a url");
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    // Makes sure of the premise: if the text were turned into a valid URL on the way, the refusal
    // below would prove nothing.
    ASSERT_FALSE(engine::PageUrl::Parse(page->main_frame()->last_committed_url()));
    const std::string tab = std::to_string(GetOrCreatePageObject(browser().isolate(), page).object->id());
    base::RefPtr<TabsExecuteCodeCall> call = CodeCall("[" + tab + ", {}]", all, page->browser_context());
    ASSERT_EQ(call->Init(), 2);
    std::string error;
    EXPECT_FALSE(call->CanExecuteScriptOnPage(&error));
    EXPECT_EQ(error, "Cannot access contents of the page. Extension manifest must request permission to access the "
                     "respective host.");
  });
}

TEST(TabsZoomTest, SettingsChooseTheControllerMode) {
  // Modes: 0 unset, 1 automatic, 2 manual, 3 disabled; scopes: 0 unset, 1 per-origin, 2 per-tab.
  const struct {
    // Manual and disabled can't be combined with per-origin scope, so those pairs give no mode at
    // all. Automatic gives 0, or 1 when the scope is per-tab. An unset mode counts as automatic:
    // {0, 2} gives 1 just as {1, 2} does. The unknown mode 7 with no scope also ends at 0.
    int32_t mode, scope;
    std::optional<int32_t> controller_mode;
  } cases[] = {
      {2, 1, std::nullopt}, {3, 1, std::nullopt}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0},
      {1, 2, 1},            {2, 0, 2},            {3, 2, 3}, {0, 2, 1}, {7, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.scope));
    EXPECT_EQ(ZoomModeForSettings(c.mode, c.scope), c.controller_mode);
  }
  std::shared_ptr<const ext::Extension> extension = ExtensionWith(R"("host_permissions": ["<all_urls>"])");
  // The extension's own pages may be changed without a host pattern that names them.
  const std::string own = extension->GetResourceUrl("page.html");
  // The framework's pages, the developer tools and the pages of another extension stay closed even
  // to an extension with access to all URLs.
  for (const auto& [url, allowed] : std::vector<std::pair<std::string, bool>>{
           {"file:///tmp/a.html", true}, {own, true}, {"brontile://settings/", false},
           {"brontile-devtools://inspector/", false},
           {std::string(ext::kExtensionUrlScheme) + "://" + std::string(32, 'b') + "/page.html", false}}) {
    std::string error;
    EXPECT_EQ(MayChangePage(*extension, url, &error), allowed) << url;
    // A text has to be given on each refusal and on no permission, so callers can show it without
    // asking why.
    EXPECT_EQ(error.empty(), allowed) << error;
  }
}

TEST_F(InjectionTest, ZoomGoesThroughTheTabsZoomController) {
  std::shared_ptr<const ext::Extension> all = ExtensionWith(R"("host_permissions": ["<all_urls>"])");
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    engine::BrowserContext* context = page->browser_context();
    PageObject* object = GetOrCreatePageObject(browser().isolate(), page).object;
    ASSERT_TRUE(object && object->zoom_controller());
    // Each call below takes the tab id as its first argument.
    const base::VariantValue tab(object->id());
    auto run = [&](base::RefPtr<ext::ExtensionFunction> call, base::VariantValue::List args) {
      return RunCall(std::move(call), context, all, std::move(args));
    };
    // An empty string leaves the key out of the record altogether, which is how a test asks with
    // an unset mode or scope.
    auto settings = [](const char* mode, const char* scope) {
      base::VariantValue::Dict record;
      if (*mode) record["mode"] = base::VariantValue(mode);
      if (*scope) record["scope"] = base::VariantValue(scope);
      return base::VariantValue(std::move(record));
    };
    // Refused settings leave the mode as it was.
    const int32_t before = object->zoom_controller()->zoom_mode();
    for (const char* mode : {"manual", "disabled"}) {
      CallAnswer refused = run(base::MakeRefCounted<TabsSetZoomSettingsCall>(), {tab, settings(mode, "per-origin")});
      EXPECT_EQ(refused.error, "Per-origin zoom can only be used in \"automatic\" mode.");
      EXPECT_EQ(object->zoom_controller()->zoom_mode(), before);
    }
    // Manual mode with no scope is accepted where per-origin was refused: the scope then follows
    // from the mode, and the description below reports it as per-tab.
    EXPECT_EQ(run(base::MakeRefCounted<TabsSetZoomSettingsCall>(), {tab, settings("manual", "")}).type,
              ext::ResponseType::kSucceeded);
    EXPECT_EQ(object->zoom_controller()->zoom_mode(), 2);
    CallAnswer described = run(base::MakeRefCounted<TabsGetZoomSettingsCall>(), {tab});
    ASSERT_EQ(described.values.size(), 1u);
    EXPECT_EQ(ext::ValueToJson(described.values[0]), R"({"defaultZoomFactor":1.0,"mode":"manual","scope":"per-tab"})");
    // Manual mode keeps the level in the controller; a factor not above 0 is the controller's default.
    auto zoom = [&] { return run(base::MakeRefCounted<TabsGetZoomCall>(), {tab}).values.at(0).GetDouble(); };
    run(base::MakeRefCounted<TabsSetZoomCall>(), {tab, base::VariantValue(1.5)});
    EXPECT_DOUBLE_EQ(zoom(), 1.5);
    // The default is set to a value that no call here asks for, so reading 2.0 can only mean that
    // the controller fell back to it.
    object->zoom_controller()->SetDefaultZoomFactor(2.0);
    // NaN is the reason the rule is "not above 0": a comparison with NaN is false, so a test for
    // "0 or below" would let it through.
    for (double factor : {0.0, -3.0, std::nan("")}) {
      // Moves the zoom away from the default before each case; without it, the second and third
      // would pass even if the call did nothing.
      run(base::MakeRefCounted<TabsSetZoomCall>(), {tab, base::VariantValue(1.25)});
      run(base::MakeRefCounted<TabsSetZoomCall>(), {tab, base::VariantValue(factor)});
      EXPECT_DOUBLE_EQ(zoom(), 2.0) << factor;
    }
    EXPECT_EQ(run(base::MakeRefCounted<TabsGetZoomCall>(), {base::VariantValue(987654)}).error, "No such tab");
    // A missing factor is a malformed call, reported by the answer's type, unlike a missing tab,
    // which is an ordinary error with a text.
    EXPECT_EQ(run(base::MakeRefCounted<TabsSetZoomCall>(), {tab}).type, ext::ResponseType::kBadMessage);
  });
}

TEST(ActionCallsTest, EveryToolbarMethodAnswersANeutralValueAndLogsOnce) {
  // The log level and handler belong to the whole process, so the old level is kept and both are
  // put back at the end.
  const base::LogSeverity level = base::GetMinLogLevel();
  base::SetMinLogLevel(base::LOG_INFO);
  std::vector<std::string> lines;
  // The handler holds a reference to the local `lines`, so it has to be removed before the test
  // returns. Other severities are passed over, so that a warning from elsewhere doesn't count as a
  // line of the call.
  base::SetLogMessageHandler([&](base::LogSeverity severity, const char*, int, std::string_view message) {
    if (severity == base::LOG_INFO) lines.emplace_back(message);
    return true;
  });
  // The texts show the list of returned values. Nothing is a list without values, [], while an
  // empty list is one value that happens to be empty, [[]].
  const std::map<NeutralAnswer, std::string> answers = {{NeutralAnswer::kNothing, "[]"},
                                                        {NeutralAnswer::kFalse, "[false]"},
                                                        {NeutralAnswer::kEmptyText, R"([""])"},
                                                        {NeutralAnswer::kEmptyList, "[[]]"},
                                                        {NeutralAnswer::kEmptyDictionary, "[{}]"}};
  engine::BrowserContext context(base::FilePath("/tmp/action-calls"), true);
  for (const ToolbarActionMethod& method : kToolbarActionMethods) {
    SCOPED_TRACE(method.name);
    lines.clear();
    auto call = base::MakeRefCounted<NeutralActionCall>(method);
    call->set_dispatcher(ext::ExtensionFunctionDispatcher::ForContext(&context)->GetWeakReference());
    // Arguments of any shape: they are not read.
    call->SetArgs(base::VariantValue::List{base::VariantValue("x"), base::VariantValue(7)});
    std::string got = "none";
    call->set_response_callback(base::BindOnce(
        [](std::string* got, ext::ResponseType type, base::VariantValue::List values, std::string) {
          *got = type == ext::ResponseType::kSucceeded ? ext::ValueToJson(base::VariantValue(std::move(values))) : "failed";
        },
        &got));
    call->RunWithValidation();
    // The whole vector is compared, so a second line, or one with other words, fails as surely as
    // a missing one.
    EXPECT_EQ(lines, std::vector<std::string>{std::string(method.log_text)});
    // at() throws for a kind of answer missing from the map, so a new kind has to be entered above
    // before a method can use it.
    EXPECT_EQ(got, answers.at(method.answer));
  }
  // Below the informational level nothing is written.
  base::SetMinLogLevel(base::LOG_WARNING);
  lines.clear();
  // Run with no arguments, dispatcher or callback, since only the log is looked at here.
  base::MakeRefCounted<NeutralActionCall>(kToolbarActionMethods[0])->RunWithValidation();
  EXPECT_TRUE(lines.empty());
  // The handler goes first, while `lines` still exists; after that the level is put back.
  base::SetLogMessageHandler(nullptr);
  base::SetMinLogLevel(level);
}

TEST(ResourceStringsTest, TheViewerGetsItsStringsAndEveryComponentTheDefaults) {
  engine::BrowserContext context(base::FilePath("/tmp/resource-strings"), true);
  auto strings = [&](base::VariantValue::List args) {
    auto call = base::MakeRefCounted<ResourceStringsCall>();
    call->SetArgs(std::move(args));
    call->set_dispatcher(ext::ExtensionFunctionDispatcher::ForContext(&context)->GetWeakReference());
    // Optional, so that a call which never answered can be told from one that answered with no
    // values.
    std::optional<base::VariantValue::List> got;
    ext::ResponseType type = ext::ResponseType::kFailed;
    call->set_response_callback(base::BindOnce(
        [](std::optional<base::VariantValue::List>* got, ext::ResponseType* type, ext::ResponseType answered,
           base::VariantValue::List values, std::string) {
          *type = answered;
          *got = std::move(values);
        },
        &got, &type));
    call->RunWithValidation();
    EXPECT_TRUE(got);
    return std::make_pair(type, got.value_or(base::VariantValue::List()));
  };
  const auto viewer = strings({base::VariantValue(2)});
  ASSERT_EQ(viewer.second.size(), 1u);
  // Compares the type of answer along with the strings: asking twice must give the same of both.
  EXPECT_EQ(viewer, strings({base::VariantValue(2)}));
  // One string of the viewer's own and one of the defaults, which shows that the viewer gets the
  // two sets together.
  EXPECT_TRUE(viewer.second[0].Find("documentLoading"));
  EXPECT_TRUE(viewer.second[0].Find("textdirection"));
  // Another component: the defaults alone.
  const auto none = strings({base::VariantValue(0)});
  ASSERT_EQ(none.second.size(), 1u);
  // Compared whole, so any string of the viewer that leaked into this answer would fail the test.
  EXPECT_EQ(none.second[0], base::VariantValue(LoadTimeDefaults("")));
  // Components are named by number; the name as text is a malformed call.
  EXPECT_EQ(strings({base::VariantValue("viewer")}).first, ext::ResponseType::kBadMessage);
  // The direction follows the language even when a region is attached: "he-IL" is written from
  // right to left.
  EXPECT_EQ(base::VariantValue(LoadTimeDefaults("he-IL")).Find("textdirection")->GetString(), "rtl");
  EXPECT_EQ(base::VariantValue(LoadTimeDefaults("de")).Find("textdirection")->GetString(), "ltr");
}

TEST(ViewerCallsTest, TheViewersQuestionsAreAnsweredFalse) {
  engine::BrowserContext context(base::FilePath("/tmp/viewer-calls"), true);
  // A malformed call gives "bad"; any other answer gives the JSON of its values, and "none" means
  // that no answer came.
  auto run = [&](base::RefPtr<ext::ExtensionFunction> call, base::VariantValue::List args) {
    call->SetArgs(std::move(args));
    call->set_dispatcher(ext::ExtensionFunctionDispatcher::ForContext(&context)->GetWeakReference());
    std::string got = "none";
    call->set_response_callback(base::BindOnce(
        [](std::string* got, ext::ResponseType type, base::VariantValue::List values, std::string) {
          *got = type == ext::ResponseType::kBadMessage ? "bad" : ext::ValueToJson(base::VariantValue(std::move(values)));
        },
        &got));
    call->RunWithValidation();
    return got;
  };
  EXPECT_EQ(run(base::MakeRefCounted<ViewerUrlQueryCall>(), {base::VariantValue("file:///a.pdf")}), "[false]");
  // The answer is the same for any URL, but the argument is still required.
  EXPECT_EQ(run(base::MakeRefCounted<ViewerUrlQueryCall>(), {}), "bad");
  EXPECT_EQ(run(base::MakeRefCounted<ViewerFlagQueryCall>(), {base::VariantValue(3)}), "[false]");
  // Setting the flag to true is accepted and still answered with false, so callers can't take the
  // answer as the new value.
  EXPECT_EQ(run(base::MakeRefCounted<ViewerFlagSetCall>(), {base::VariantValue(true)}), "[false]");
  // The argument must be a boolean; a text isn't converted.
  EXPECT_EQ(run(base::MakeRefCounted<ViewerFlagSetCall>(), {base::VariantValue("yes")}), "bad");
}

TEST_F(ExtensionDelegatesTest, ViewerFramesAreOnlyThoseOfTheViewersPages) {
  engine::RenderFrame* main = harness_.main_frame();
  // Fatal, because the child is taken on the next line.
  ASSERT_TRUE(main && !main->children().empty());
  engine::RenderFrame* child = main->children()[0].get();
  ViewerFrameDelegate delegate;
  // A top-level frame never holds the plugin; nor a frame whose parent is not the viewer's page.
  EXPECT_EQ(delegate.FindViewerPluginElement(main), nullptr);
  // The child's parent is the file page, so a search for the plugin has to stop there.
  EXPECT_EQ(delegate.FindViewerPluginElement(child), nullptr);
  // The origin must have the extension scheme and the id of the built-in viewer. Another id of
  // ordinary length under the same scheme isn't enough.
  EXPECT_TRUE(MayHostViewerPlugin(std::string(ext::kExtensionUrlScheme) + "://" + kBuiltInViewerExtensionId));
  EXPECT_FALSE(MayHostViewerPlugin(std::string(ext::kExtensionUrlScheme) + "://" + std::string(32, 'a')));
  EXPECT_FALSE(MayHostViewerPlugin("file://"));

  // Stands in for the viewer's side of the conversation and keeps each message as JSON text, in
  // the order it came.
  struct Recorder : ViewerMessageSupport {
    void PostMessage(const base::VariantValue& message) override { posted.push_back(ext::ValueToJson(message)); }
    std::vector<std::string> posted;
  } recorder;
  EXPECT_FALSE(delegate.PostViewerRequest(child));
  // Only a pointer to the recorder is registered, and for this one frame. The recorder has to
  // outlive that registration.
  SetViewerMessageSupport(child, &recorder);
  EXPECT_TRUE(delegate.PostViewerRequest(child));
  EXPECT_FALSE(delegate.PostViewerRequest(main)) << "another frame has no support";
  // Takes the registration back before the recorder goes out of scope; a request after that finds
  // no support and returns false.
  SetViewerMessageSupport(child, nullptr);
  EXPECT_FALSE(delegate.PostViewerRequest(child));
  // Four requests were made and one message arrived: only the request to the child while it had
  // its support got through.
  EXPECT_EQ(recorder.posted, std::vector<std::string>{R"({"type":"print"})"});
}

// The viewer's frame is a child of the main frame that shows the viewer's page; without one, the
// main frame. A stream for a frame that does not exist is dropped.
TEST_F(ExtensionDelegatesTest, TheViewerFrameIsTheMainFramesViewerChildOrTheMainFrame) {
  OnBrowser([&] {
    ViewerFrameLocator locator;
    engine::PageContents* page = harness_.page();
    // The child exists but shows another page, so being a child of the main frame isn't enough to
    // be taken for the viewer's frame.
    EXPECT_EQ(locator.GetViewerFrame(page), page->main_frame()) << "the child shows about:blank";
    // No page means no frame; the fallback to the main frame needs a page to take it from.
    EXPECT_EQ(locator.GetViewerFrame(nullptr), nullptr);
    SendViewerStream(kBuiltInViewerExtensionId, NewViewerViewId(), false, page->main_frame()->frame_tree_node_id(),
                     std::make_unique<TransferableLoader>(), url_);
    EXPECT_EQ(page->main_frame()->last_committed_url(), url_) << "no viewer extension here: nothing happens";
  });
}

}  // namespace
}  // namespace runtime
