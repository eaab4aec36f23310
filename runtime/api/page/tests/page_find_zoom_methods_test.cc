// The page class's find, zoom, renderer-state and real-time-communication methods from script,
// over a real page of the engine's harness and its renderer.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "base/functional/callback.h"
#include "engine/browser/host_zoom_map.h"
#include "engine/browser/media/media_stream_registry.h"
#include "engine/browser/renderer_host.h"
#include "engine/common/page_url.h"
#include "engine/common/testing/test_support.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_save.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

class PageFindZoomMethodsTest : public PageObjectFixture {
 protected:
  PageFindZoomMethodsTest()
      : dir_(std::filesystem::temp_directory_path() / ("page-find-zoom-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "child.html") << "<p>An apple in the child frame";
    std::ofstream(dir_ / "index.html") << "<p>Apple pie and apple juice</p><iframe src=\"child.html\"></iframe>";
    OnBrowser([&] {
      PageObjectHandle page = GetOrCreatePageObject(browser().isolate(), harness_.page());
      ASSERT_TRUE(page.object);
      browser().SetGlobal("page", page.wrapper);
      // Each find result goes into the harness's log, where the test waits for it.
      v8::Local<v8::Function> log =
          v8::Function::New(
              browser().context(),
              [](const v8::FunctionCallbackInfo<v8::Value>& info) {
                auto* events = static_cast<engine::testing::EventLog*>(info.Data().As<v8::External>()->Value());
                events->Add(*v8::String::Utf8Value(info.GetIsolate(), info[0]));
              },
              v8::External::New(browser().isolate(), &harness_.browser_log()))
              .ToLocalChecked();
      browser().SetGlobal("logLine", log);
      browser().Run(
          "recordEmits(page); globalThis.onEmit = (name, event, result) => { if (name === 'find-result') "
          "logLine('found ' + result.requestId + ' ' + result.matchCount + ' ' + result.final); }");
    });
  }
  ~PageFindZoomMethodsTest() override { std::filesystem::remove_all(dir_); }

  std::string OnBrowserRun(const std::string& source) {
    std::string result;
    OnBrowser([&] { result = browser().Run(source); });
    return result;
  }
  std::string Outcome(const std::string& call) {
    return OnBrowserRun("(() => { try { return String(" + call + "); } catch (e) { return e.name + ': ' + e.message; } })()");
  }
  void LoadIndex() {
    const std::string url = "file://" + (dir_ / "index.html").string();
    harness_.LoadUrl(url);
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:file://" + (dir_ / "child.html").string()));
  }

  std::filesystem::path dir_;
};

TEST_F(PageFindZoomMethodsTest, FindRequestsCountTheTextOfEveryFrame) {
  LoadIndex();
  // Empty or missing text throws and uses no id; accepted requests count from 1.
  EXPECT_EQ(Outcome("page.findInPage('')"), "Error: Must provide a non-empty search content");
  EXPECT_EQ(Outcome("page.findInPage()"), "Error: Must provide a non-empty search content");
  EXPECT_EQ(Outcome("page.findInPage('apple')"), "1");
  EXPECT_TRUE(harness_.RunUntilLogged("found 1 3 true"));  // folded case, the child frame too
  EXPECT_EQ(Outcome("page.findInPage('apple', { findFlagB: true })"), "2");
  EXPECT_TRUE(harness_.RunUntilLogged("found 2 2 true"));  // matching case
  // A flag of the wrong type is ignored.
  EXPECT_EQ(Outcome("page.findInPage('Apple', { findFlagB: 'yes' })"), "3");
  EXPECT_TRUE(harness_.RunUntilLogged("found 3 3 true"));
  EXPECT_EQ(Outcome("page.findInPage('pear')"), "4");
  EXPECT_TRUE(harness_.RunUntilLogged("found 4 0 true"));
  EXPECT_EQ(Outcome("page.stopFindInPage('clearSelection')"), "undefined");
  EXPECT_EQ(Outcome("page.stopFindInPage()"), "TypeError: Missing argument at index 0");
  EXPECT_EQ(Outcome("page.stopFindInPage('clear')"),
            "TypeError: The action must be one of clearSelection, keepSelection and activateSelection");
}

// A grid of fields: find counts what the fields and text areas hold (not a password's, not a text
// area's default text, nothing hidden), steps through the matches with find-next, and the match it ends on
// becomes its field's selection, with the focus.
TEST_F(PageFindZoomMethodsTest, FindLooksInsideFieldsAndStepsThroughTheirMatches) {
  std::ofstream(dir_ / "grid.html")
      << "<p>Pear list</p><input id=a value=pear><input id=b><input id=c type=password value=pear>"
         "<textarea id=t>pear</textarea><input id=n type=checkbox value=pear>"
         "<div hidden>pear <input value=pear></div><input hidden value=pear>";
  const std::string url = "file://" + (dir_ / "grid.html").string();
  harness_.LoadUrl(url);
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));
  OnBrowserRun("globalThis.found = []; globalThis.onEmit = (name, event, result) => { if (name === 'find-result') "
               "logLine('found ' + result.requestId + ' ' + result.matchCount + ' ' + result.activeMatch); }");
  // Script-set values and a text area's edited text count; the text area's first text does not.
  EXPECT_EQ(harness_.AwaitScript("document.getElementById('b').value = 'A prickly PEAR';"
                                 "document.getElementById('t').value = 'no fruit'; return 'set';"),
            "set");
  EXPECT_EQ(Outcome("page.findInPage('pear')"), "1");
  EXPECT_TRUE(harness_.RunUntilLogged("found 1 3 1"));
  struct Step {
    const char* options;
    const char* expected;
  };
  const Step steps[] = {
      {"{ findFlagC: true }", "found 2 3 2"},                    // on to the next
      {"{ findFlagC: true }", "found 3 3 3"},
      {"{ findFlagC: true }", "found 4 3 1"},                    // round the end
      {"{ findFlagC: true, findFlagA: false }", "found 5 3 3"},  // back, round the start
      {"{ findFlagC: true, findFlagA: false }", "found 6 3 2"},
      {"{ findFlagA: false }", "found 7 3 3"},                   // a new search backward starts at the last
      {"{}", "found 8 3 1"},                                     // a new search starts at the first
      {"{ findFlagC: true }", "found 9 3 2"},
  };
  for (const Step& step : steps) {
    OnBrowserRun(std::string("page.findInPage('pear', ") + step.options + ")");
    EXPECT_TRUE(harness_.RunUntilLogged(step.expected)) << step.options;
  }
  // Another text starts afresh even as a next request.
  OnBrowserRun("page.findInPage('prickly', { findFlagC: true })");
  EXPECT_TRUE(harness_.RunUntilLogged("found 10 1 1"));
  OnBrowserRun("page.findInPage('pear')");
  EXPECT_TRUE(harness_.RunUntilLogged("found 11 3 1"));
  OnBrowserRun("page.findInPage('pear', { findFlagC: true })");
  EXPECT_TRUE(harness_.RunUntilLogged("found 12 3 2"));
  OnBrowserRun("page.findInPage('pear', { findFlagC: true })");
  EXPECT_TRUE(harness_.RunUntilLogged("found 13 3 3"));
  // Kept, the third match (in field b, from its 10th character) is b's selection, and b has the
  // focus.
  OnBrowserRun("page.stopFindInPage('keepSelection')");
  const std::string selection =
      "for (let i = 0; i < 50 && document.activeElement.id !== '%'; ++i) await new Promise((r) => setTimeout(r, 20));"
      "const e = document.activeElement; return e.id + ' ' + e.selectionStart + '-' + e.selectionEnd;";
  auto selection_in = [&](const std::string& id) {
    std::string body = selection;
    body.replace(body.find('%'), 1, id);
    return harness_.AwaitScript(body);
  };
  EXPECT_EQ(selection_in("b"), "b 10-14");
  // The session is over: a next request starts afresh; a cleared one moves nothing, and neither
  // does a match in the document's own text.
  OnBrowserRun("page.findInPage('pear', { findFlagC: true })");
  EXPECT_TRUE(harness_.RunUntilLogged("found 14 3 1"));
  OnBrowserRun("page.stopFindInPage('activateSelection')");
  OnBrowserRun("page.findInPage('pear', { findFlagC: true })");
  EXPECT_TRUE(harness_.RunUntilLogged("found 15 3 1"));
  OnBrowserRun("page.findInPage('pear', { findFlagC: true })");
  EXPECT_TRUE(harness_.RunUntilLogged("found 16 3 2"));
  OnBrowserRun("page.stopFindInPage('clearSelection')");
  EXPECT_EQ(selection_in("a"), "b 10-14");
  // Activating the second match focuses field a with "pear" selected.
  OnBrowserRun("page.findInPage('pear')");
  EXPECT_TRUE(harness_.RunUntilLogged("found 17 3 1"));
  OnBrowserRun("page.findInPage('pear', { findFlagC: true })");
  EXPECT_TRUE(harness_.RunUntilLogged("found 18 3 2"));
  OnBrowserRun("page.stopFindInPage('activateSelection')");
  EXPECT_EQ(selection_in("a"), "a 0-4");
}

TEST_F(PageFindZoomMethodsTest, ZoomOfThePageIsTheZoomItsFramesRead) {
  // A level set before the page has a document is kept for its first one (then it is its host's: a
  // file page's is its path's).
  EXPECT_EQ(Outcome("(page.setZoomLevel(2), page.getZoomLevel())"), "2");
  LoadIndex();
  EXPECT_EQ(Outcome("page.getZoomLevel()"), "2");
  OnBrowser([&] {
    EXPECT_EQ(engine::HostZoomMap::GetForBrowserContext(harness_.page()->browser_context())->GetZoomLevelForHost(
                  "file://" + (dir_ / "index.html").string()),
              2);
  });
  EXPECT_EQ(Outcome("(page.setZoomLevel(0), page.getZoomLevel())"), "0");
  struct Case {
    const char* call;
    const char* outcome;
  };
  const Case cases[] = {
      {"page.getZoomLevel()", "0"},
      {"page.getZoomFactor()", "1"},
      {"(page.setZoomFactor(1), page.getZoomLevel())", "0"},
      {"(page.setZoomLevel(2), page.getZoomFactor().toFixed(2))", "1.44"},
      {"(page.setZoomLevel(0), page.getZoomFactor())", "1"},
      {"(page.setZoomFactor(1.5), page.getZoomFactor().toFixed(6))", "1.500000"},
      {"page.setZoomFactor(0)", "Error: The zoom factor must be a number greater than zero."},
      {"page.setZoomFactor(-2)", "Error: The zoom factor must be a number greater than zero."},
      {"page.setZoomFactor(NaN)", "Error: The zoom factor must be a number greater than zero."},
      {"page.getZoomFactor().toFixed(6)", "1.500000"},  // unchanged by the refused factors
      {"page.setZoomLevel('x')", "TypeError: Argument at index 0 has the wrong type"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.call), c.outcome) << c.call;

  // The browser core's operations on the same level.
  OnBrowser([&] {
    PageObject* object = FindPageObjectForContents(harness_.page());
    object->SetTemporaryZoomLevel(1);
    double level = -1;
    object->GetZoomLevelAsync(base::BindOnce([](double* out, double value) { *out = value; }, &level));
    EXPECT_EQ(level, 1);
    engine::FrameHost* main = harness_.page()->main_frame();
    EXPECT_TRUE(engine::HostZoomMap::GetForBrowserContext(harness_.page()->browser_context())
                    ->UsesTemporaryZoomLevel({main->renderer()->id(), static_cast<int32_t>(main->routing_id())}));
  });
}

TEST_F(PageFindZoomMethodsTest, RealTimePreferencesAreCheckedAndPushedOnlyWhenChanged) {
  LoadIndex();
  auto pushes = [&] {
    int32_t count = 0;
    OnBrowser([&] { count = harness_.page()->renderer_preference_pushes(); });
    return count;
  };
  const std::string shape = "Error: The port range needs integer min and max values";
  const std::string bounds =
      "Error: The port range's max must lie in 1 to 65535, and min may be 0 only when max is 0 too";
  const std::string order = "Error: The port range's max must not be below its min";
  struct Case {
    std::string call;
    std::string outcome;
  };
  const Case cases[] = {
      {"page.setRtcUdpPortRange({ min: 0, max: 0 })", "undefined"},
      {"page.setRtcUdpPortRange({ min: 0, max: 10 })", bounds},
      {"page.setRtcUdpPortRange({ min: 1, max: 70000 })", bounds},
      {"page.setRtcUdpPortRange({ min: 10, max: 5 })", order},
      {"page.setRtcUdpPortRange({ min: 10 })", shape},
      {"page.setRtcUdpPortRange({ min: 1.5, max: 5 })", shape},
      {"page.setRtcUdpPortRange('1-5')", shape},
      {"JSON.stringify(page.getRtcUdpPortRange())", "{\"min\":0,\"max\":0}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.call), c.outcome) << c.call;
  // Nothing above changed a value: nothing was pushed.
  const int32_t before = pushes();
  EXPECT_EQ(Outcome("page.setRtcUdpPortRange({ min: 5000, max: 5010 })"), "undefined");
  EXPECT_EQ(Outcome("JSON.stringify(page.getRtcUdpPortRange())"), "{\"min\":5000,\"max\":5010}");
  EXPECT_EQ(pushes(), before + 1);
  EXPECT_EQ(Outcome("page.setRtcUdpPortRange({ min: 5000, max: 5010 })"), "undefined");
  EXPECT_EQ(Outcome("page.getRtcAddressPolicy()"), "");
  EXPECT_EQ(Outcome("page.setRtcAddressPolicy('')"), "undefined");
  EXPECT_EQ(pushes(), before + 1);
  EXPECT_EQ(Outcome("(page.setRtcAddressPolicy('default_public_interface_only'), page.getRtcAddressPolicy())"),
            "default_public_interface_only");
  EXPECT_EQ(Outcome("page.setRtcAddressPolicy('default_public_interface_only')"), "undefined");
  EXPECT_EQ(pushes(), before + 2);
  // The renderer took every push: a page still answering a find has read them all.
  EXPECT_EQ(Outcome("page.findInPage('juice')"), "1");
  EXPECT_TRUE(harness_.RunUntilLogged("found 1 1 true"));
}

TEST_F(PageFindZoomMethodsTest, RendererAndMediaState) {
  LoadIndex();
  struct Case {
    const char* call;
    const char* outcome;
  };
  const Case cases[] = {
      {"page.isSamePage(page)", "true"},
      {"page.isSamePage({})", "false"},
      {"page.isSamePage(1)", "false"},
      {"page.isCrashed()", "false"},
      {"page.isBackgroundThrottled()", "true"},
      {"(page.setBackgroundThrottled(false), page.isBackgroundThrottled())", "false"},
      {"page.isMuted()", "false"},
      {"(page.setMuted(true), page.isMuted())", "true"},
      {"(page.setMuted(false), page.isMuted())", "false"},
      {"page.isPlayingAudio()", "false"},
      {"page.getUserAgent()", ""},
      {"(page.setUserAgent('Agent/1'), page.getUserAgent())", "Agent/1"},
      {"(page.focus(), page.isFocused())", "true"},
      {"page.hostPage", "null"},
      {"[page.copyImageAt(1, 2), page.isBeingCaptured()].join()", ",false"},
      {"page.copyImageAt('x', 2)", "TypeError: Argument at index 0 has the wrong type"},
      {"(page.pausePainting(), page.setFrameRate(30), [page.isPainting(), page.getFrameRate()].join())", "false,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.call), c.outcome) << c.call;
}

TEST(ResourceFileNameTest, NamesStayInsideTheirFolder) {
  struct Case {
    const char* url;
    const char* name;
  };
  const Case cases[] = {
      {"file:///site/pics/a.png", "a.png"},
      {"file:///site/pics/a.png?x=1#top", "a.png"},
      {"file:///site/..", "resource"},
      {"file:///site/.", "resource"},
      {"file:///site/", "resource"},
      {"file:///site/..%2F..%2Fevil", "_._2F.._2Fevil"},
      {"file:///site/a\\b", "a_b"},
      {"file:///site/a\001b\tc", "a_b_c"},
      {"file:///site/.hidden", "_hidden"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResourceFileName(c.url), c.name) << c.url;
}

TEST_F(PageFindZoomMethodsTest, SavedPagesKeepTheirDocumentAndResources) {
  std::filesystem::create_directories(dir_ / "site" / "pics");
  std::filesystem::create_directories(dir_ / "shared");
  std::ofstream(dir_ / "site" / "pics" / "a.png") << "PNG bytes";
  std::ofstream(dir_ / "shared" / "x.js") << "var x = 1;";
  const std::string document =
      "<p>saved</p><img src=\"pics/a.png\"><script src='../shared/x.js'></script><a href=\"pics/a.png\">link</a>";
  std::ofstream(dir_ / "site" / "page.html") << document;
  const std::string url = "file://" + (dir_ / "site" / "page.html").string();
  harness_.LoadUrl(url);
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + url));

  const std::string out = (dir_ / "out").string();
  std::filesystem::create_directories(out);
  auto save = [&](const std::string& path, const std::string& type) {
    OnBrowserRun("globalThis.saved = 'pending'; page.savePage('" + path + "', '" + type +
                 "').then(() => { saved = 'saved'; }, (e) => { saved = e.message; })");
    OnBrowser([&] { browser().isolate()->PerformMicrotaskCheckpoint(); });
    return OnBrowserRun("saved");
  };
  EXPECT_EQ(save("relative.html", "HTMLOnly"), "Path must be absolute");
  EXPECT_EQ(Outcome("page.savePage('/tmp/x.html', 'PDF')"),
            "TypeError: The save type must be one of HTMLOnly, HTMLComplete and MHTML");
  EXPECT_EQ(save(out + "/none/only.html", "HTMLOnly"), "Failed to save the page");

  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(save(out + "/only.html", "HTMLOnly"), "saved");
  EXPECT_EQ(read(out + "/only.html"), document);

  // The resources go into the folder beside the document, which names them there; a link is no
  // resource of the document.
  EXPECT_EQ(save(out + "/complete.html", "HTMLComplete"), "saved");
  EXPECT_EQ(read(out + "/complete.html"),
            "<p>saved</p><img src=\"complete_files/a.png\"><script src=\"complete_files/x.js\"></script>"
            "<a href=\"pics/a.png\">link</a>");
  EXPECT_EQ(read(out + "/complete_files/a.png"), "PNG bytes");
  EXPECT_EQ(read(out + "/complete_files/x.js"), "var x = 1;");
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) files += entry.is_regular_file();
  EXPECT_EQ(files, 4u);  // only.html, complete.html and the two resources

  // The archive reads as multipart/related, the document first.
  EXPECT_EQ(save(out + "/archive.mht", "MHTML"), "saved");
  const std::string check =
      "python3 -c \"import email,sys; m=email.message_from_binary_file(open(sys.argv[1],'rb')); "
      "p=m.get_payload(); ok=m.get_content_type()=='multipart/related' and len(p)==3 and "
      "p[0].get_payload(decode=True)==open(sys.argv[2],'rb').read() and p[0]['Content-Location']==sys.argv[3] and "
      "p[1].get_payload(decode=True)==b'PNG bytes'; sys.exit(0 if ok else 1)\" " +
      out + "/archive.mht " + (dir_ / "site" / "page.html").string() + " " + url;
  EXPECT_EQ(std::system(check.c_str()), 0);
}

// A capture id names this page's main frame to the requesting page's main frame and origin only,
// and only once.
TEST_F(PageFindZoomMethodsTest, CaptureSourceIdsAreTheRequestersOnlyAndGoodOnce) {
  LoadIndex();
  const std::string id = OnBrowserRun("page.getCaptureSourceId(page)");
  EXPECT_EQ(id.size(), 43u) << id;
  EXPECT_NE(OnBrowserRun("page.getCaptureSourceId(page)"), id);
  OnBrowser([&] {
    engine::FrameHost* frame = harness_.page()->main_frame();
    const int32_t process = frame->renderer()->id();
    const auto routing = static_cast<int32_t>(frame->routing_id());
    const std::string origin = engine::PageUrl::Parse(frame->last_committed_url())->Origin();
    engine::MediaStreamRegistry* registry = engine::MediaStreamRegistry::Get();
    EXPECT_FALSE(registry->TakeStream(id, process, routing + 1, origin));
    EXPECT_FALSE(registry->TakeStream(id, process, routing, "https://elsewhere.test"));
    std::optional<engine::DesktopMediaId> source = registry->TakeStream(id, process, routing, origin);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type, engine::DesktopMediaId::kPage);
    EXPECT_EQ(source->page, (engine::PageFrameId{process, routing}));
    EXPECT_FALSE(registry->TakeStream(id, process, routing, origin));
  });
}

TEST_F(PageFindZoomMethodsTest, EmbeddingAnimationAndContainerOfAPageWithoutView) {
  LoadIndex();
  EXPECT_EQ(Outcome("page.attachToEmbedderFrame(page, 3)"), "undefined");
  EXPECT_EQ(Outcome("page.setAnimationPolicy('noAnimation')"), "undefined");
  // A page no view shows captures nothing: an empty image, and no capture stays counted.
  EXPECT_EQ(OnBrowserRun("page.capturePage().then((image) => { globalThis.captured = typeof image + ' ' + "
                         "page.isBeingCaptured(); }, (e) => { globalThis.captured = String(e); }); page.isBeingCaptured()"),
            "false");
  OnBrowser([&] { browser().isolate()->PerformMicrotaskCheckpoint(); });
  EXPECT_EQ(OnBrowserRun("globalThis.captured"), "object false");
  OnBrowser([&] {
    PageObject* object = FindPageObjectForContents(harness_.page());
    EXPECT_TRUE(object->attached());
    EXPECT_EQ(harness_.page()->web_preferences_changes(), 1);
    // Only an off-screen page has a container to ask about.
    int32_t width = -1, height = -1;
    static_cast<engine::PageContentsDelegate*>(object)->GetOffscreenContainerSize(harness_.page(), &width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
  });
}

// The owner window asks its pages whether it may throttle them; the page's switch also reaches
// its hidden-page throttling, and a repaint request repaints the window.
TEST_F(PageFindZoomMethodsTest, TheOwnerWindowFollowsThePagesThrottlingAndRepaints) {
  LoadIndex();
  std::unique_ptr<NativeWindow> window;
  PageObject* object = nullptr;
  int32_t paints = 0;
  OnBrowser([&] {
    window = CreateNativeWindow(ScriptDictionary::CreateEmpty(browser().isolate()), nullptr);
    object = FindPageObjectForContents(harness_.page());
    SetPageOwnerWindow(object, harness_.page(), window.get());
    EXPECT_EQ(window->attached_page_count(), 1u);
    EXPECT_TRUE(window->attached_pages_flag());
    paints = static_cast<WidgetWindow*>(window.get())->widget()->paint_requests();
  });
  EXPECT_EQ(Outcome("page.setBackgroundThrottled(false)"), "undefined");
  EXPECT_EQ(Outcome("page.requestRepaint()"), "undefined");
  OnBrowser([&] {
    EXPECT_FALSE(window->attached_pages_flag());
    EXPECT_TRUE(harness_.page()->exempt_from_hidden_throttling());
    EXPECT_FALSE(harness_.page()->background_throttling());
    EXPECT_GT(static_cast<WidgetWindow*>(window.get())->widget()->paint_requests(), paints);
  });
  EXPECT_EQ(Outcome("page.setBackgroundThrottled(true)"), "undefined");
  OnBrowser([&] {
    EXPECT_TRUE(window->attached_pages_flag());
    EXPECT_FALSE(harness_.page()->exempt_from_hidden_throttling());
    SetPageOwnerWindow(object, harness_.page(), nullptr);
    EXPECT_EQ(window->attached_page_count(), 0u);
    window.reset();
  });
}

}  // namespace
}  // namespace runtime
