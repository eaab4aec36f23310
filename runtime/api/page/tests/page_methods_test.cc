// The page class from script: its method table and call shapes, loading with options, and the
// moves through a page's history, over real pages of the engine's harness.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/browser/agent_host.h"

#include "engine/browser/download/download_manager.h"
#include "engine/common/testing/test_support.h"
#include "runtime/api/page/page_module.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/tests/page_test_support.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

// The tests share a folder of five small documents and one page object, which the browser script
// knows as `page`; its emits are recorded in `emitted`. Script calls go through OnBrowserRun, and
// tests that load documents finish with Settle so that the renderer has caught up before the
// fixture goes.
class PageMethodsTest : public PageObjectFixture {
 protected:
  PageMethodsTest() : dir_(std::filesystem::temp_directory_path() / ("page-methods-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    // Each file holds "<p>" and its own name, so a.html contains "<p>a". The download test
    // compares a stored copy with exactly that text.
    for (const char* name : {"a", "b", "c", "d", "last"}) std::ofstream(dir_ / (std::string(name) + ".html")) << "<p>" << name;
    OnBrowser([&] {
      PageObjectHandle page = GetOrCreatePageObject(browser().isolate(), harness_.page());
      ASSERT_TRUE(page.object);
      browser().SetGlobal("page", page.wrapper);
      // `url` turns a short name into a full address with the folder built in, so url('a') is the
      // file URL of a.html.
      browser().Run("recordEmits(page); globalThis.url = (name) => 'file://" + dir_.string() + "/' + name + '.html'");
    });
  }
  ~PageMethodsTest() override { std::filesystem::remove_all(dir_); }

  // The result leaves the browser side as text, so the caller needs no handle of that isolate.
  std::string OnBrowserRun(const std::string& source) {
    std::string result;
    OnBrowser([&] { result = browser().Run(source); });
    return result;
  }
  // Loads one more document and waits until the renderer has it: every commit sent before has
  // then been taken in, so none is left in the pipes when the page goes.
  void Settle() {
    // This adds an entry of its own to the page's history and replaces the current document, so it
    // belongs at the end of a test, after the last check.
    OnBrowserRun("page.loadUrl(url('last'))");
    EXPECT_TRUE(harness_.RunUntilLogged("loaded:file://" + (dir_ / "last.html").string()));
  }

  std::filesystem::path dir_;
};

TEST_F(PageMethodsTest, HistoryMovesThroughLoadedEntries) {
  // Each step, then the page's URL (by its file name), active index and history length.
  struct Step {
    // The script to run, which may hold several calls, and the state expected after it. "b 1 3"
    // means that b.html is current, at index 1 of 3 entries.
    const char* script;
    const char* state;
  };
  // The rows run on one page and build on each other, so a row cannot be moved or dropped alone.
  // Before any load the state is "- -1 0": no URL, no active entry, no history. The row with
  // offset 5, indexes 3 and -1 and a step back from the first entry asks only for places outside
  // the three entries and must leave "a 0 3" as it was. Loading d from index 0 drops b and c,
  // which gives length 2, and clearHistory keeps the current entry alone.
  const Step steps[] = {
      {"page.getHistoryLength()", "- -1 0"},
      {"page.loadUrl(url('a'))", "a 0 1"},
      {"page.loadUrl(url('b'))", "b 1 2"},
      {"page.loadUrl(url('c'), {})", "c 2 3"},
      {"page.navigateBack()", "b 1 3"},
      {"page.navigateBack()", "a 0 3"},
      {"page.navigateForward()", "b 1 3"},
      {"page.navigateToOffset(-1)", "a 0 3"},
      {"page.navigateToOffset(5); page.navigateToIndex(3); page.navigateToIndex(-1); page.navigateBack()", "a 0 3"},
      {"page.navigateToIndex(2)", "c 2 3"},
      {"page.navigateToIndex(0)", "a 0 3"},
      // A new load from the middle ends the forward history.
      {"page.loadUrl(url('d'))", "d 1 2"},
      {"page.reload()", "d 1 2"},
      {"page.clearHistory()", "d 0 1"},
  };
  // The name is cut from the URL between its last slash and the five characters of ".html". An
  // empty URL becomes "-".
  constexpr char kState[] =
      "(() => { const u = page.getUrl(); return (u ? u.slice(u.lastIndexOf('/') + 1, -5) : '-') + ' ' +"
      " page.getActiveHistoryIndex() + ' ' + page.getHistoryLength(); })()";
  for (const Step& step : steps) {
    SCOPED_TRACE(step.script);
    OnBrowserRun(step.script);
    // The state is read with no wait for the renderer, so the step must already show in the page's
    // history when its script has ended.
    EXPECT_EQ(OnBrowserRun(kState), step.state);
  }
  // One entry is left, at index 0. Offset 0 and index 0 name that entry and are allowed; the
  // neighbours on both sides are not.
  EXPECT_EQ(OnBrowserRun("[page.canNavigateBack(), page.canNavigateForward(), page.canNavigateToOffset(0),"
                         " page.canNavigateToIndex(0), page.canNavigateToIndex(1), page.canNavigateToIndex(-1)].join()"),
            "false,false,true,true,false,false");

  // From the one entry left: d, a, b.
  OnBrowserRun("page.loadUrl(url('a')); page.loadUrl(url('b'))");
  // The active index is now 2 of 3 entries. Index 3 is one past the end, offset -3 would land on
  // -1, and offset -2 lands on index 0, the furthest move back.
  EXPECT_EQ(OnBrowserRun("[page.canNavigateToIndex(3), page.canNavigateToIndex(2), page.canNavigateToOffset(-3),"
                         " page.canNavigateToOffset(-2)].join()"),
            "false,true,false,true");
  Settle();
}

TEST_F(PageMethodsTest, LoadOptionsReachTheRequestAndBadUrlsAreReported) {
  OnBrowserRun("page.loadUrl(url('a'), {referrer: 'file:///from/here', extraHeaders: 'X-One: 1\\r\\nX-Two:  two',"
               " userAgent: 'Agent/1.0', postData: [{type: 'rawData', bytes: new Uint8Array([104, 105])}]})");
  OnBrowser([&] {
    // The options are checked on the request the main frame ended up with, which shows that they
    // came all the way through the load and not just through the reading of the dictionary.
    const engine::ResourceRequest& request = harness_.page()->main_frame()->navigation_request();
    // No option names a method; it is the body in postData that makes this a POST, and the entry's
    // load type follows it.
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.referrer.spec(), "file:///from/here");
    ASSERT_TRUE(request.headers.GetHeader("X-One") && request.headers.GetHeader("X-Two"));
    EXPECT_EQ(*request.headers.GetHeader("X-One"), "1");
    // The header text had two spaces before "two". Blanks around a value are trimmed, and the line
    // break in the option separates the two headers.
    EXPECT_EQ(*request.headers.GetHeader("X-Two"), "two");
    ASSERT_TRUE(request.headers.GetHeader("User-Agent"));
    EXPECT_EQ(*request.headers.GetHeader("User-Agent"), "Agent/1.0");
    // The user agent goes to the page as an override besides being a header of this one request,
    // so later loads still find it.
    EXPECT_EQ(harness_.page()->user_agent_override(), "Agent/1.0");
    ASSERT_TRUE(request.body);
    ASSERT_EQ(request.body->elements().size(), 1u);
    const engine::NavigationEntry* entry = harness_.page()->controller().GetLastCommittedEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->load_type, engine::LoadType::kHttpPost);
    // A referrer given as a plain string takes the default policy. The object form further down
    // can name its own.
    EXPECT_EQ(entry->referrer.policy, engine::kReferrerPolicyDefault);
    EXPECT_EQ(entry->transition_type, 0x2000001u);
  });

  // Wrong-typed values are ignored; a body and a base URL together make a data load; a forced
  // reload bypasses the cache.
  OnBrowserRun("page.loadUrl(url('b'), {referrer: 3, extraHeaders: {}, userAgent: '', postData: 'no',"
               " forceReload: 'yes'})");
  OnBrowser([&] {
    // Each ignored option shows in its own way: a text body leaves the method at GET, the number
    // as referrer falls back to the page's default URL, and 'yes' is no boolean, so there is no
    // Cache-Control header.
    const engine::ResourceRequest& request = harness_.page()->main_frame()->navigation_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.referrer.spec(), engine::PageUrl().spec());
    EXPECT_FALSE(request.headers.GetHeader("Cache-Control"));
    // The empty userAgent does not clear anything: the override set by the first load is still in
    // force.
    EXPECT_EQ(harness_.page()->user_agent_override(), "Agent/1.0");
  });
  OnBrowserRun("page.loadUrl(url('c'), {postData: [{type: 'rawData', bytes: new Uint8Array([1])}],"
               " baseUrlForDataUrl: 'file:///base/', forceReload: true,"
               " referrer: {url: 'file:///r', policy: 'no-referrer'}})");
  OnBrowser([&] {
    const engine::ResourceRequest& request = harness_.page()->main_frame()->navigation_request();
    // With forceReload set to a real true, the header that was absent in the load before is now
    // there.
    ASSERT_TRUE(request.headers.GetHeader("Cache-Control"));
    // The same kind of body made a POST in the first load. Together with baseUrlForDataUrl it is
    // taken as the document's data, so the method stays GET and the entry records the base URL.
    EXPECT_EQ(request.method, "GET");
    const engine::NavigationEntry* entry = harness_.page()->controller().GetLastCommittedEntry();
    ASSERT_TRUE(entry && entry->base_url_for_data_url);
    EXPECT_EQ(entry->load_type, engine::LoadType::kDataWithBaseUrl);
    EXPECT_EQ(entry->base_url_for_data_url->spec(), "file:///base/");
    // The policy text 'no-referrer' in the object form maps to the policy that never sends one.
    EXPECT_EQ(entry->referrer.policy, engine::kReferrerPolicyNever);
  });

  // A bad URL is an event, never a throw, and starts no navigation.
  EXPECT_EQ(OnBrowserRun("emitted.length = 0; const before = page.getHistoryLength();"
                         " page.loadUrl('not a url'); page.loadUrl('file:///' + 'x'.repeat(2 * 1024 * 1024));"
                         " [before === page.getHistoryLength(), emitted.length].join()"),
            "true,2");
  EXPECT_EQ(OnBrowserRun("JSON.stringify(emitted.map((e) => [e.name, e.values[0], e.values[1], e.values[3]]))"),
            "[[\"load-failed\",-300,\"ERR_INVALID_URL\",true],[\"load-failed\",-300,\"ERR_INVALID_URL\",true]]");
  EXPECT_EQ(OnBrowserRun("emitted[0].values[2]"), "not a url");
  Settle();
}

TEST_F(PageMethodsTest, DownloadsStoreTheirBodyWithTheirHeaders) {
  // The target lies inside the fixture's folder, so the destructor removes the stored files with
  // the documents.
  const std::filesystem::path downloads = dir_ / "downloads";
  OnBrowser([&] {
    engine::DownloadManager::ForContext(harness_.page()->browser_context())->set_download_directory(base::FilePath(downloads.string()));
  });
  // Four calls behave in three ways: two downloads start, the text that is no URL is accepted here
  // and fails as an item, and the header with a number as its value throws before an item exists.
  // The last call is wrapped so that its message becomes the script's result.
  EXPECT_EQ(OnBrowserRun("page.downloadUrl(url('a'), {headers: {'X-One': '1', Accept: 'text/html'}});"
                         " page.downloadUrl(url('a')); page.downloadUrl('no url at all', {});"
                         " (() => { try { page.downloadUrl(url('b'), {headers: {n: 1}}); } catch (e) { return e.message; } })()"),
            "The headers option must be an object of strings");
  // The bodies are written on the thread pool.
  ASSERT_TRUE(engine::testing::RunUntil([&] {
    // Each poll walks the items on the browser side and passes once all of them are done. The
    // interrupted item counts as done as well. An empty list would pass too, which is why the
    // number of items is asserted afterwards.
    bool done = true;
    OnBrowser([&] {
      for (const auto& item : engine::DownloadManager::ForContext(harness_.page()->browser_context())->items())
        done = done && item->IsDone();
    });
    return done;
  }));
  OnBrowser([&] {
    const auto& items = engine::DownloadManager::ForContext(harness_.page()->browser_context())->items();
    ASSERT_EQ(items.size(), 3u);  // the refused one made none
    EXPECT_EQ(items[0]->state(), engine::DownloadItem::State::kComplete);
    EXPECT_EQ(items[0]->target_path().value(), (downloads / "a.html").string());
    EXPECT_EQ(items[0]->traffic_annotation(), 0x4971f93u);
    ASSERT_TRUE(items[0]->request_headers().GetHeader("X-One"));
    EXPECT_EQ(*items[0]->request_headers().GetHeader("X-One"), "1");
    // Both downloads come from a.html and want the same file name. The second gets " (1)" before
    // its extension instead of writing over the first.
    EXPECT_EQ(items[1]->target_path().value(), (downloads / "a (1).html").string());
    EXPECT_TRUE(items[1]->request_headers().empty());
    EXPECT_EQ(items[2]->state(), engine::DownloadItem::State::kInterrupted);
    // The error is the number that loadUrl reports for a bad URL, but here it is kept on the item.
    EXPECT_EQ(items[2]->error(), -300);
  });
  // Reading the second copy shows that the renamed file holds the full body, not only that its
  // path was chosen.
  std::ifstream stored(downloads / "a (1).html");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "<p>a");
  // The name is the last part of the URL's path. A path that ends in a slash or has only ".."
  // leaves no name and gives "download", as does text that is no URL. A leading dot becomes an
  // underscore, so ".hidden" turns into "_hidden" and the stored file is not a hidden one.
  for (auto [url, name] : std::vector<std::pair<std::string, std::string>>{
           {"file:///dir/report.pdf", "report.pdf"}, {"file:///dir/", "download"}, {"file:///..", "download"},
           {"file:///dir/.hidden", "_hidden"}, {"not a url", "download"}}) {
    EXPECT_EQ(engine::DownloadManager::SuggestFileName(url), name) << url;
  }
}

TEST_F(PageMethodsTest, EveryMethodHasItsCallShape) {
  // Argument errors go through the binding layer's reader: the standard conversion errors.
  struct Case {
    // The expression to evaluate and its result as text, or the error's name and message if it
    // throws.
    const char* call;
    const char* outcome;
  };
  // All rows run in order on one page that has loaded nothing. The loadUrl rows pass wrong
  // arguments or text that is no URL, so none starts a navigation, and the rows about loading
  // state and missing views rely on that. An undefined options argument counts as left out, while
  // 5 is refused. In joined rows null and undefined print as nothing, so ",,,," style results are
  // counted by their commas: ",,," stands for four empty values.
  const Case cases[] = {
      {"page.loadUrl()", "TypeError: Missing argument at index 0"},
      {"page.loadUrl(42)", "TypeError: Argument at index 0 has the wrong type"},
      {"page.loadUrl('file:///x', 5)", "TypeError: Argument at index 1 has the wrong type"},
      {"page.canNavigateToOffset()", "TypeError: Missing argument at index 0"},
      {"page.canNavigateToOffset('one')", "TypeError: Argument at index 0 has the wrong type"},
      {"page.navigateToOffset({})", "TypeError: Argument at index 0 has the wrong type"},
      {"page.canNavigateToIndex(true)", "TypeError: Argument at index 0 has the wrong type"},
      {"page.navigateToIndex()", "TypeError: Missing argument at index 0"},
      {"page.setUserAgent(1)", "TypeError: Argument at index 0 has the wrong type"},
      {"page.setNextChildOptions()", "TypeError: setNextChildOptions needs an options object"},
      {"page.setNextChildOptions('x')", "TypeError: setNextChildOptions needs an options object"},
      {"page.setNextChildOptions({})", "undefined"},
      {"page.getUrl.call({})", "TypeError: Receiver is not a WebPage object"},
      {"page.getType.call(1)", "TypeError: Receiver is not a WebPage object"},
      {"page.noOp(1, 'two', {})", "undefined"},
      // No document, no view: nothing to hand the event to, and nothing thrown.
      {"page.sendInputEvent({type: 'mouseDown'})", "undefined"},
      {"page.loadUrl('a string that is no URL', undefined)", "undefined"},
      {"[page.isLoading(), page.isLoadingMainFrame(), page.isWaitingForResponse(), page.isOffscreen()].join()",
       "false,false,false,false"},
      {"page.getType()", "remote"},
      {"JSON.stringify(page.getPreloadScriptPaths())", "[]"},
      {"(page.id = 99, page.id === 99)", "false"},
      // A page no view shows: no owner, no opener, nothing to drag from; items are still checked.
      {"[page.getOwnerWindow(), page.opener, page.requestRepaint(), page.setEmbeddingPage()].join()", ",,,"},
      {"page.startDrag({})", "Error: Must specify non-empty 'icon' option"},
      {"page.getCaptureSourceId({})", "TypeError: The requester must be a page"},
      {"typeof Object.getOwnPropertyDescriptor(Object.getPrototypeOf(page), 'id').set", "undefined"},
      // Developer tools: a remote page opens none and lists no workers.
      {"page.inspectElement(1)", "TypeError: Missing argument at index 1"},
      {"page.setDeveloperToolsTitle(2)", "TypeError: Argument at index 0 has the wrong type"},
      {"page.enableDeviceEmulation({screenPosition: 'watch'})", "TypeError: Argument at index 0 has the wrong type"},
      {"page.setDeveloperToolsPage({})", "TypeError: Expected a page object"},
      {"page.addWorkspaceFolder('')", "Error: The folder path must not be empty"},
      {"page.removeWorkspaceFolder('')", "Error: The folder path must not be empty"},
      {"page.addWorkspaceFolder()", "TypeError: Missing argument at index 0"},
      {"(page.openDeveloperTools(), page.toggleDeveloperTools(), page.inspectElement(1, 2), "
       "[page.isDeveloperToolsOpen(), page.developerToolsPage, JSON.stringify(page.listSharedWorkers())].join())",
       "false,,[]"},
  };
  for (const Case& c : cases) {
    // The wrapper turns a throw into text, so one comparison serves both outcomes. String() makes
    // a call without a result read "undefined".
    std::string outcome = OnBrowserRun("(() => { try { return String(" + std::string(c.call) +
                                       "); } catch (e) { return e.name + ': ' + e.message; } })()");
    EXPECT_EQ(outcome, c.outcome) << c.call;
  }
  // isDestroyed first, then the rows in table order.
  EXPECT_EQ(OnBrowserRun("Object.getOwnPropertyNames(Object.getPrototypeOf(page)).filter((n) => n !== 'constructor').join()"),
            "isDestroyed,destroy,close,isFullscreen,isBackgroundThrottled,setBackgroundThrottled,getRendererProcessId,"
            "getRendererSystemProcessId,isSamePage,loadUrl,reload,reloadIgnoringCache,downloadUrl,getUrl,getTitle,"
            "isLoading,isLoadingMainFrame,isWaitingForResponse,stop,canNavigateBack,navigateBack,canNavigateForward,"
            "navigateForward,canNavigateToOffset,navigateToOffset,canNavigateToIndex,navigateToIndex,"
            "getActiveHistoryIndex,clearHistory,getHistoryLength,isCrashed,terminateRenderer,setUserAgent,getUserAgent,savePage,"
            "openDeveloperTools,closeDeveloperTools,isDeveloperToolsOpen,isDeveloperToolsFocused,getDeveloperToolsTitle,"
            "setDeveloperToolsTitle,enableDeviceEmulation,disableDeviceEmulation,toggleDeveloperTools,inspectElement,"
            "setPreferenceFlag,setMuted,isMuted,"
            "isPlayingAudio,undo,redo,cut,copy,centerSelection,paste,pasteMatchingStyle,deleteSelection,selectAll,"
            "collapseSelection,scrollToTop,scrollToBottom,replaceSelection,replaceMisspelling,adjustSelection,"
            "findInPage,stopFindInPage,focus,isFocused,sendInputEvent,subscribeToFrames,unsubscribeFromFrames,isOffscreen,resumePainting,pausePainting,isPainting,"
            "setFrameRate,getFrameRate,setZoomLevel,getZoomLevel,setZoomFactor,"
            "getZoomFactor,getType,getPreloadScriptPaths,getStoredWebPreferences,inspectServiceWorker,inspectSharedWorker,"
            "inspectSharedWorkerById,listSharedWorkers,print,printToPdf,setNextChildOptions,addWorkspaceFolder,removeWorkspaceFolder,noOp,"
            "copyImageAt,"
            "isBeingCaptured,setRtcAddressPolicy,"
            "setRtcUdpPortRange,getRtcAddressPolicy,getRtcUdpPortRange,writeHeapSnapshot,getRendererMemoryInfo,"
            "capturePage,startDrag,getNativeViewHandle,getCaptureSourceId,requestRepaint,getOwnerWindow,"
            "setAnimationPolicy,attachToEmbedderFrame,setEmbeddingPage,detachFromEmbedder,setDeveloperToolsPage,id,session,"
            "hostPage,developerToolsPage,opener,mainFrame,debugger");

  // A destroyed page object answers isDestroyed and its id (which its `destroyed` listeners read),
  // and throws for everything else.
  const std::string id = OnBrowserRun("String(page.id)");
  // Only the native object is deleted. The script still holds its wrapper in `page`, and the calls
  // below go through that wrapper. The id was read beforehand so that there is something to
  // compare with.
  OnBrowser([&] { delete FindPageObjectForContents(harness_.page()); });
  EXPECT_EQ(OnBrowserRun("page.isDestroyed()"), "true");
  EXPECT_EQ(OnBrowserRun("String(page.id)"), id);
  // The three calls are a plain getter, a method with an argument and one that needs no document;
  // all must fail with the same message, so the check for a destroyed object comes before any work
  // of their own.
  for (const char* call : {"page.getUrl()", "page.loadUrl('file:///x')", "page.getType()"}) {
    EXPECT_EQ(OnBrowserRun("(() => { try { return String(" + std::string(call) +
                           "); } catch (e) { return e.name + ': ' + e.message; } })()"),
              "TypeError: Object has been destroyed")
        << call;
  }
}

TEST_F(PageMethodsTest, TypeNamesAndPageLookups) {
  // The known values run from 0 to 5. The rows 6 and -1 step just outside on either side and must
  // give an empty name.
  for (auto [value, name] : std::vector<std::pair<int32_t, std::string>>{
           {0, "backgroundPage"}, {1, "window"}, {2, "browserView"}, {3, "remote"}, {4, "webview"},
           {5, "offscreen"}, {6, ""}, {-1, ""}}) {
    EXPECT_EQ(PageTypeToName(value), name) << value;
  }
  OnBrowser([&] {
    v8::Local<v8::Object> exports = v8::Object::New(browser().isolate());
    // The module's exports become the global `pages`, so the script below reaches the class and
    // the lookups as an importer would.
    InitPageModule(exports, v8::Undefined(browser().isolate()), browser().context(), nullptr);
    browser().SetGlobal("pages", exports);
  });
  EXPECT_EQ(OnBrowserRun("Object.keys(pages).join()"),
            "WebPage,findPageById,findPageByDeveloperToolsTarget,getAllPages");
  // A lookup must return the very wrapper that the script already holds, not an equal new one,
  // hence the strict comparison. The two misses give undefined, which join() prints as nothing
  // between the commas. The instanceof check ties the exported class to a wrapper that was made
  // before the module was set up.
  EXPECT_EQ(OnBrowserRun("[page instanceof pages.WebPage, pages.findPageById(page.id) === page,"
                         " pages.findPageById(100000), pages.findPageByDeveloperToolsTarget('t'),"
                         " pages.getAllPages().includes(page)].join()"),
            "true,true,,,true");
  // The page of a debugging agent's id, while the agent lives.
  base::RefPtr<engine::AgentHost> agent;
  OnBrowser([&] {
    // The reference in `agent` is kept outside the lambda so that the agent stays alive between
    // the separate turns on the browser side.
    agent = engine::AgentHost::GetOrCreateForPage(harness_.page());
    browser().SetGlobal("agentId", browser().Text(agent->id()));
  });
  EXPECT_EQ(agent->id().size(), 32u);
  EXPECT_EQ(OnBrowserRun("pages.findPageByDeveloperToolsTarget(agentId) === page"), "true");
  // The test's reference is dropped on the browser side, where the agent was made. With the agent
  // gone, the same id finds no page, although the page itself is still there.
  OnBrowser([&] { agent = nullptr; });
  EXPECT_EQ(OnBrowserRun("String(pages.findPageByDeveloperToolsTarget(agentId))"), "undefined");
  EXPECT_EQ(OnBrowserRun("(() => { try { new pages.WebPage(); } catch (e) { return e.message; } })()"),
            "Missing argument at index 0");
  EXPECT_EQ(OnBrowserRun("(() => { try { pages.findPageById('x'); } catch (e) { return e.message; } })()"),
            "Argument at index 0 has the wrong type");
  // The offscreen flag wins over the type given beside it: the first page reports "offscreen", the
  // second keeps "browserView". The two new pages and the fixture's own make three. Top-level
  // constants keep both wrappers reachable in the script while they are counted.
  EXPECT_EQ(OnBrowserRun("const offscreen = new pages.WebPage({offscreen: true, type: 'browserView'});"
                         " const view = new pages.WebPage({type: 'browserView'});"
                         " [offscreen.getType(), view.getType(), offscreen.isOffscreen(),"
                         " pages.getAllPages().length].join()"),
            "offscreen,browserView,true,3");
}

}  // namespace
}  // namespace runtime
