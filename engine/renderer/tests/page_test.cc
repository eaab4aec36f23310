// Pages end to end: a real renderer child for the main road (a killed one lets its page's
// sockets go), the in-process harness where the test watches the renderer's side.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "base/logging.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/page_loads.h"
#include "engine/renderer/testing/page_harness.h"
#include "net/tests/http_test_server.h"

namespace engine {
namespace {

using testing::EventLog;
using testing::RecordingPageObserver;
using testing::RunUntil;

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string FileUrl(const std::filesystem::path& path) { return "file://" + path.string(); }

class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("engine-pages-" + std::to_string(::getpid()) + "-" +
                                                              std::to_string(counter_++))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

constexpr char kScriptsPage[] = R"(<!doctype html>
<html><head>
<script>console.log('inline 1')</script>
<script src="two.js"></script>
<script type="module">console.log('module')</script>
<!-- <script>console.log('commented out')</script> -->
<script type=" TEXT/JavaScript ">console.log('inline 3', document.readyState)</script>
<script src="missing.js"></script>
<script type="">console.error('inline 4')</script>
</head><body>
<script>
  document.addEventListener('DOMContentLoaded', () => console.log('DOMContentLoaded', document.readyState));
  window.addEventListener('load', () => console.log('load', document.readyState));
  setTimeout(() => console.log('timer'), 0);
</script>
</body></html>)";

// Counts a page's console messages; on the first, posts a task (to the thread reading them) that
// notes how many had come by the time it ran.
class FloodObserver : public PageContentsObserver {
 public:
  void OnConsoleMessage(FrameHost*, ConsoleLevel, const std::string&, uint32_t, const std::string&) override {
    if (count.fetch_add(1) != 0) return;
    base::GetCurrentTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce([](FloodObserver* self) { self->count_when_task_ran = self->count.load(); }, this));
  }
  bool Done(int total) const { return count == total && count_when_task_ran >= 0; }

  std::atomic<int> count{0};
  std::atomic<int> count_when_task_ran{-1};
};

constexpr int kFloodMessages = 100000;
constexpr char kFloodScript[] = "for (let i = 0; i < 100000; ++i) console.log(i)";

// Quiets the log of every console message for a flood.
class QuietLog {
 public:
  QuietLog() { base::SetMinLogLevel(base::LOG_WARNING); }
  ~QuietLog() { base::SetMinLogLevel(base::LOG_INFO); }
};

// A browser in the test's process and a renderer child of it.
class RendererChildTest : public ::testing::Test {
 protected:
  RendererChildTest() {
    testing::EnsureIpcCoreForTests();
    PageContents::CreateParams params;
    params.browser_context = &context_;
    page_ = PageContents::Create(params);
    page_->AddObserver(&observer_);
  }
  ~RendererChildTest() override { page_.reset(); }

  // Loads a page whose script opens `w`, a WebSocket to the tests' echo server (started here for
  // the test's length), then runs `script`; the socket's close is logged ("closed <code>").
  void LoadSocketPage(const std::string& script) {
    echo_ = std::make_unique<net::testing::ChildServer>(std::vector<std::string>{"/usr/bin/python3", PAGE_WS_SERVER});
    ASSERT_GT(echo_->port(), 0);
    WriteFile(socket_dir_.path() / "index.html",
              "<script>const w = new WebSocket('ws://127.0.0.1:" + std::to_string(echo_->port()) + "/echo');" +
                  script + "w.onclose = (e) => console.log('closed ' + e.code);</script>");
    ASSERT_TRUE(page_->LoadUrl(FileUrl(socket_dir_.path() / "index.html")));
  }

  base::MessageLoop loop_;
  BrowserContext context_;
  EventLog log_;
  RecordingPageObserver observer_{&log_};
  std::unique_ptr<PageContents> page_;
  std::unique_ptr<net::testing::ChildServer> echo_;
  TempDir socket_dir_;
};

TEST_F(RendererChildTest, RunsThePageScriptsInDocumentOrder) {
  ASSERT_TRUE(page_);
  TempDir dir;
  WriteFile(dir.path() / "index.html", kScriptsPage);
  WriteFile(dir.path() / "two.js", "console.log('src 2', location.href.endsWith('/index.html'))");
  const std::string url = FileUrl(dir.path() / "index.html");
  ASSERT_TRUE(page_->LoadUrl(url));
  ASSERT_TRUE(RunUntil([&] { return log_.Contains("console:1:timer"); }));
  EXPECT_EQ(page_->renderer()->id(), page_->main_frame()->renderer()->id());
  EXPECT_NE(page_->renderer()->pid(), 0);
  const std::vector<std::string> expected = {
      "console:1:inline 1",
      "console:1:src 2 true",
      "console:1:inline 3 loading",
      "console:4:Failed to load script \"" + FileUrl(dir.path() / "missing.js") + "\" (error -6)",
      "console:4:inline 4",
      "console:1:DOMContentLoaded interactive",
      "console:1:load complete",
      "loaded:" + url,
      "console:1:timer",
  };
  EXPECT_EQ(log_.lines(), expected);
}

// A killed renderer is reported gone; the page's next load starts a new renderer child for it.
TEST_F(RendererChildTest, KillingTheChildReportsTheRendererGoneAndALoadStartsAnother) {
  ASSERT_TRUE(page_);
  TempDir dir;
  WriteFile(dir.path() / "index.html", "<script>console.log('up')</script>");
  WriteFile(dir.path() / "again.html", "<script>console.log('up again')</script>");
  ASSERT_TRUE(page_->LoadUrl(FileUrl(dir.path() / "index.html")));
  ASSERT_TRUE(RunUntil([&] { return log_.Contains("console:1:up"); }));
  const pid_t first = page_->renderer()->pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(RunUntil([&] { return log_.Contains("gone:" + std::to_string(128 + SIGKILL)); }));
  EXPECT_FALSE(page_->renderer()->is_alive());
  ASSERT_TRUE(page_->LoadUrl(FileUrl(dir.path() / "again.html")));
  ASSERT_TRUE(RunUntil([&] { return log_.Contains("console:1:up again"); }));
  EXPECT_TRUE(page_->renderer()->is_alive());
  EXPECT_FALSE(page_->IsCrashed());
  EXPECT_NE(page_->renderer()->pid(), first);
}

// A renderer child killed with a socket open: its end of the socket's pipe went with it, and the
// browser lets the socket go (before, the echo of a send made on that pipe came back).
TEST_F(RendererChildTest, KillingTheChildWithASocketOpenEndsTheSocket) {
  ASSERT_TRUE(page_);
  ASSERT_NO_FATAL_FAILURE(
      LoadSocketPage("w.onopen = () => w.send('up'); w.onmessage = (e) => console.log('echo ' + e.data);"));
  ASSERT_TRUE(RunUntil([&] { return log_.Contains("console:1:echo up") || log_.Contains("console:1:closed 1006"); }));
  ASSERT_TRUE(log_.Contains("console:1:echo up"));
  EXPECT_EQ(page_->main_frame()->loads()->socket_count(), 1u);
  ASSERT_EQ(::kill(page_->renderer()->pid(), SIGKILL), 0);
  ASSERT_TRUE(RunUntil([&] { return log_.Contains("gone:" + std::to_string(128 + SIGKILL)); }));
  EXPECT_TRUE(RunUntil([&] { return page_->main_frame()->loads()->socket_count() == 0; }));
}

// A renderer child's sends on an open socket are written by whichever browser thread takes them
// off the child's IPC socket, or by the network loop (those past 64 KiB): 300 messages of mixed
// sizes come back in the order sent, bufferedAmount goes back to 0, and the close goes after them.
TEST_F(RendererChildTest, ASocketsSendsFromTheChildKeepTheirOrder) {
  ASSERT_TRUE(page_);
  ASSERT_NO_FATAL_FAILURE(LoadSocketPage(
      "const sizes = []; for (let i = 0; i < 300; ++i) sizes.push(i % 50 === 7 ? 70000 + i : 4 + i);"
      "let next = 0, wrong = 0;"
      "w.onopen = () => sizes.forEach((size, i) => w.send(String(i).padEnd(size, '.')));"
      "w.onmessage = (e) => {"
      "  if (e.data.length !== sizes[next] || parseInt(e.data) !== next) ++wrong;"
      "  if (++next === sizes.length) {"
      "    console.log('echoed ' + next + ' wrong ' + wrong + ' buffered ' + w.bufferedAmount); w.close(1000);"
      "  }"
      "};"));
  ASSERT_TRUE(RunUntil([&] { return log_.Contains("console:1:closed 1000") || log_.Contains("console:1:closed 1006"); }));
  EXPECT_TRUE(log_.Contains("console:1:echoed 300 wrong 0 buffered 0"));
  EXPECT_TRUE(log_.Contains("console:1:closed 1000"));
}

// Ends the page from inside its first console message, as an application's script that the
// message runs may close it.
class ClosingObserver : public PageContentsObserver {
 public:
  explicit ClosingObserver(std::unique_ptr<PageContents>* page) : page_(page) {}
  void OnConsoleMessage(FrameHost*, ConsoleLevel, const std::string&, uint32_t, const std::string&) override {
    page_->reset();
  }

 private:
  std::unique_ptr<PageContents>* page_;
};

// The notification stops with the page: the observers after the one that closed it hear nothing.
TEST_F(RendererChildTest, AnObserverClosingThePageEndsTheNotification) {
  ASSERT_TRUE(page_);
  ClosingObserver closing(&page_);
  EventLog after_log;
  RecordingPageObserver after(&after_log);
  page_->AddObserver(&closing);
  page_->AddObserver(&after);
  TempDir dir;
  WriteFile(dir.path() / "index.html", "<script>console.log('one'); console.log('two')</script>");
  ASSERT_TRUE(page_->LoadUrl(FileUrl(dir.path() / "index.html")));
  ASSERT_TRUE(RunUntil([&] { return page_ == nullptr; }));
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"console:1:one"});
  EXPECT_TRUE(after_log.lines().empty());
}

TEST_F(RendererChildTest, AMissingFileCommitsAnEmptyDocument) {
  ASSERT_TRUE(page_);
  TempDir dir;
  const std::string url = FileUrl(dir.path() / "nothing-here.html");
  ASSERT_TRUE(page_->LoadUrl(url));
  ASSERT_TRUE(RunUntil([&] { return !log_.lines().empty(); }));
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"failed:" + url + ":-6"});
  EXPECT_EQ(page_->main_frame()->last_committed_url(), url);
}

// The frame tree's notices: frames made, and going with their nodes, children before their
// parent, when a parent's document is replaced and when the page closes. A frame is named by its
// place in the tree ("0" the main frame, "0.2" its second child), which does not depend on which of
// two documents loading side by side makes its frames first.
class FrameTreeRecorder : public PageContentsObserver {
 public:
  explicit FrameTreeRecorder(EventLog* log) : log_(log) {}
  void OnFrameCreated(FrameHost* frame) override {
    std::string name = "0";
    if (FrameHost* parent = frame->parent()) name = names_[parent] + "." + std::to_string(++children_[parent]);
    names_[frame] = name;
    node_names_[frame->frame_tree_node_id()] = name;
    log_->Add("created:" + name);
  }
  void RenderFrameDeleted(FrameHost* frame) override { log_->Add("frame deleted:" + names_[frame]); }
  void FrameDeleted(int32_t node) override { log_->Add("node deleted:" + node_names_[node]); }
  void OnLoadFinished(FrameHost* frame, const std::string& url) override {
    if (frame->is_main_frame()) log_->Add("loaded");
  }

 private:
  EventLog* log_;
  std::map<const FrameHost*, std::string> names_;
  std::map<const FrameHost*, int> children_;
  std::map<int32_t, std::string> node_names_;
};

TEST_F(RendererChildTest, FramesAndTheirNodesAreReportedGone) {
  ASSERT_TRUE(page_);
  EventLog tree_log;
  FrameTreeRecorder recorder(&tree_log);
  page_->AddObserver(&recorder);
  TempDir dir;
  WriteFile(dir.path() / "index.html", "<iframe src='a.html'></iframe><iframe src='b.html'></iframe>");
  WriteFile(dir.path() / "a.html", "<iframe src='b.html'></iframe>");
  WriteFile(dir.path() / "b.html", "<p>b</p>");
  ASSERT_TRUE(page_->LoadUrl(FileUrl(dir.path() / "index.html")));
  ASSERT_TRUE(RunUntil([&] { return tree_log.Contains("loaded"); }));
  ASSERT_TRUE(page_->LoadUrl(FileUrl(dir.path() / "b.html")));
  ASSERT_TRUE(RunUntil([&] { return tree_log.lines().size() >= 12; }));
  page_.reset();
  std::vector<std::string> lines = tree_log.lines();
  ASSERT_EQ(lines.size(), 14u);
  // The main frame first; a's child and b may come in either order.
  ASSERT_EQ(lines[0], "created:0");
  std::sort(lines.begin() + 1, lines.begin() + 4);
  const std::vector<std::string> expected = {
      "created:0", "created:0.1", "created:0.1.1", "created:0.2", "loaded",
      // Replacing the main frame's document: a's own child first, then a, then b.
      "frame deleted:0.1.1", "node deleted:0.1.1", "frame deleted:0.1", "node deleted:0.1",
      "frame deleted:0.2", "node deleted:0.2", "loaded",
      // Closing the page.
      "frame deleted:0", "node deleted:0",
  };
  EXPECT_EQ(lines, expected);
}

// Pages the browser serves under a web scheme, from a table.
class ServedPages : public UrlLoader {
 public:
  explicit ServedPages(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}
  UrlLoadResult Load(const PageUrl& url) override {
    auto found = pages_.find(url.spec());
    if (found == pages_.end()) return {-6, {}};
    return {0, found->second};
  }

 private:
  std::map<std::string, std::string> pages_;
};

// A renderer names local files only from a "file:" page: a web page's script source and frame
// source fail as refused requests, where a local page's load.
TEST_F(RendererChildTest, OnlyLocalPagesLoadLocalFiles) {
  ASSERT_TRUE(page_);
  TempDir dir;
  const std::string script = FileUrl(dir.path() / "local.js");
  const std::string frame = FileUrl(dir.path() / "frame.html");
  WriteFile(dir.path() / "local.js", "console.log('local script ran')");
  WriteFile(dir.path() / "frame.html", "<script>console.log('local frame ran')</script>");
  const std::string body = "<script src=\"" + script + "\"></script><iframe src=\"" + frame +
                           "\"></iframe><iframe src=\"about:blank\"></iframe><script>console.log('page ran')</script>";
  WriteFile(dir.path() / "index.html", body);
  const std::string web = "https://pages.test/index.html";
  UrlLoaderRegistry::Get()->Register("https", std::make_unique<ServedPages>(std::map<std::string, std::string>{{web, body}}));

  ASSERT_TRUE(page_->LoadUrl(web));
  // Each frame reports over its own channel: the child frames' ends may come after the page's.
  ASSERT_TRUE(RunUntil([&] {
    return log_.Contains("loaded:" + web) && log_.Contains("failed:" + frame + ":-10") &&
           log_.Contains("loaded:about:blank");
  })) << ::testing::PrintToString(log_.lines());
  EXPECT_TRUE(log_.Contains("console:4:Failed to load script \"" + script + "\" (error -10)"));
  EXPECT_TRUE(log_.Contains("console:1:page ran"));
  EXPECT_FALSE(log_.Contains("console:1:local script ran"));
  EXPECT_FALSE(log_.Contains("console:1:local frame ran"));

  // The same document from a file: everything loads.
  const std::string local = FileUrl(dir.path() / "index.html");
  ASSERT_TRUE(page_->LoadUrl(local));
  ASSERT_TRUE(RunUntil([&] { return log_.Contains("loaded:" + local) && log_.Contains("loaded:" + frame); }))
      << ::testing::PrintToString(log_.lines());
  EXPECT_TRUE(log_.Contains("console:1:local script ran"));
  EXPECT_TRUE(log_.Contains("console:1:local frame ran"));
}

// A message from the renderer too large for the pipe is refused in the renderer; what the page
// says next still reaches the browser.
TEST_F(RendererChildTest, AMessageTooLargeForThePipeLeavesItWorking) {
  ASSERT_TRUE(page_);
  TempDir dir;
  WriteFile(dir.path() / "index.html",
            "<script>console.log('x'.repeat(64 * 1024 * 1024)); console.log('after')</script>");
  ASSERT_TRUE(page_->LoadUrl(FileUrl(dir.path() / "index.html")));
  ASSERT_TRUE(RunUntil([&] { return log_.Contains("console:1:after"); }));
  EXPECT_EQ(log_.lines().front(), "console:1:after");
}

// ---- In-process: the renderer's notifications ----

class NotificationRecorder : public RenderFrameObserver {
 public:
  NotificationRecorder(RenderFrame* frame, EventLog* log) : frame_(frame), log_(log) { frame->AddObserver(this); }
  void OnWindowObjectCleared() override { log_->Add("window-cleared"); }
  void OnScriptContextReady(v8::Local<v8::Context> context, int world_id) override {
    std::string line = "context-ready " + std::to_string(world_id);
    if (world_id != 0) {
      v8::String::Utf8Value token(context->GetIsolate(), context->GetSecurityToken());
      line += std::string(" ") + *token;
    }
    log_->Add(line);
  }
  void OnScriptContextReleased(v8::Local<v8::Context> context, int world_id) override {
    log_->Add("context-released " + std::to_string(world_id));
  }
  void OnDocumentElementCreated() override { log_->Add("document-element"); }
  void OnDocumentStart() override {
    log_->Add("document-start");
    if (!run_in_isolated_world) return;
    frame_->SetWorldInfo(999, {"", "isolated"});
    log_->Add(frame_->ScriptContextOf(999).IsEmpty() ? "no 999 yet" : "999 too early");
    v8::HandleScope handles(frame_->isolate());
    frame_->RunScriptInWorld(999, "console.log('in 999', document.URL.startsWith('file://'))");
  }
  void OnDocumentEnd() override { log_->Add("document-end"); }
  void OnMeaningfulLayout(int kind) override { log_->Add("meaningful-layout " + std::to_string(kind)); }
  void OnFrameDestroyed() override { log_->Add("frame-destroyed"); }

  bool run_in_isolated_world = false;

 private:
  RenderFrame* frame_;
  EventLog* log_;
};

TEST(PageHarnessTest, NotificationsComeInOrder) {
  // The recorder outlives the harness: it hears the frame go.
  EventLog renderer_log;
  std::unique_ptr<NotificationRecorder> recorder;
  testing::PageHarness harness;
  harness.on_frame_created = [&](RenderFrame* frame) {
    recorder = std::make_unique<NotificationRecorder>(frame, &renderer_log);
    recorder->run_in_isolated_world = true;
  };
  TempDir dir;
  WriteFile(dir.path() / "a.html", "<script>console.log('a')</script>");
  WriteFile(dir.path() / "b.html", "<script>console.log('b')</script>");
  harness.LoadUrl(FileUrl(dir.path() / "a.html"));
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + FileUrl(dir.path() / "a.html")));
  EXPECT_EQ(renderer_log.lines(), (std::vector<std::string>{"window-cleared", "context-ready 0", "document-element",
                                                            "document-start", "no 999 yet",
                                                            "context-ready 999 file://", "document-end",
                                                            "meaningful-layout 0"}));
  EXPECT_EQ(harness.browser_log().lines(),
            (std::vector<std::string>{"console:1:in 999 true", "console:1:a", "loaded:" + FileUrl(dir.path() / "a.html")}));
  RenderFrame* frame = harness.main_frame();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->is_main_frame());
  EXPECT_EQ(frame->document_url(), FileUrl(dir.path() / "a.html"));
  {
    v8::HandleScope handles(harness.isolate());
    v8::Local<v8::Context> isolated = frame->ScriptContextOf(999);
    ASSERT_FALSE(isolated.IsEmpty());
    EXPECT_EQ(RenderFrame::ForContext(isolated), frame);
    EXPECT_EQ(RenderFrame::WorldIdOf(isolated), 999);
  }

  // A second navigation releases the old contexts, the isolated world's first.
  renderer_log.Clear();
  recorder->run_in_isolated_world = false;
  harness.LoadUrl(FileUrl(dir.path() / "b.html"));
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + FileUrl(dir.path() / "b.html")));
  EXPECT_EQ(renderer_log.lines(),
            (std::vector<std::string>{"context-released 999", "context-released 0", "window-cleared", "context-ready 0",
                                      "document-element", "document-start", "document-end", "meaningful-layout 0"}));
  v8::HandleScope handles(harness.isolate());
  EXPECT_TRUE(frame->ScriptContextOf(999).IsEmpty());
}

// A page that floods the browser does not hold the browser's thread. The whole flood is queued
// before the browser reads any of it (its thread is held while the page sends), so a reader
// that drained the pipe in one task would run the task posted at the first message only after
// the last; batched, it runs after one batch at most.
TEST(PageHarnessTest, AQueuedFloodIsDispatchedInBatches) {
  QuietLog quiet;
  testing::PageHarness harness;
  TempDir dir;
  WriteFile(dir.path() / "index.html", "<title>flood</title>");
  const std::string url = FileUrl(dir.path() / "index.html");
  harness.LoadUrl(url);
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + url));
  FloodObserver flood;
  base::WaitableEvent release;
  harness.OnBrowser([&] {
    harness.page()->AddObserver(&flood);
    base::GetCurrentTaskRunner()->PostTask(base::SourceLocation::Current(),
                                           base::BindOnce([](base::WaitableEvent* event) { event->Wait(); }, &release));
  });
  {
    v8::HandleScope handles(harness.isolate());
    ASSERT_FALSE(harness.main_frame()->RunScriptInMainWorld(kFloodScript).IsEmpty());
  }
  release.Signal();
  ASSERT_TRUE(RunUntil([&] { return flood.Done(kFloodMessages); }));
  EXPECT_LE(flood.count_when_task_ran, 1 + static_cast<int>(FrameChannel::kMaxDispatchBatch));
  harness.OnBrowser([&] { harness.page()->RemoveObserver(&flood); });
}

TEST(PageHarnessTest, AnAboutBlankIframeGetsAChildFrameWhoseFrameElementIsTheIframe) {
  testing::PageHarness harness;
  TempDir dir;
  const std::string url = FileUrl(dir.path() / "outer.html");
  WriteFile(dir.path() / "outer.html",
            "<body><iframe id=\"inner\" name=\"x\"></iframe>"
            "<script>window.addEventListener('load', () => console.log('outer load'))</script></body>");
  harness.LoadUrl(url);
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + url));
  ASSERT_TRUE(harness.RunUntilLogged("loaded:about:blank"));
  // The child and its parent report over their own frame channels, so only the parent's own order is
  // fixed at the browser end.
  const std::vector<std::string> lines = harness.browser_log().lines();
  EXPECT_THAT(lines, ::testing::UnorderedElementsAre("loaded:about:blank", "console:1:outer load",
                                                     "loaded:" + url));
  EXPECT_LT(std::find(lines.begin(), lines.end(), "console:1:outer load") - lines.begin(),
            std::find(lines.begin(), lines.end(), "loaded:" + url) - lines.begin());
  RenderFrame* outer = harness.main_frame();
  ASSERT_EQ(outer->children().size(), 1u);
  RenderFrame* inner = outer->children()[0].get();
  EXPECT_FALSE(inner->is_main_frame());
  EXPECT_EQ(inner->document_url(), "about:blank");
  EXPECT_EQ(inner->document_origin(), "file://");
  EXPECT_NE(inner->routing_id(), 0u);
  v8::HandleScope handles(harness.isolate());
  v8::Local<v8::Value> seen;
  ASSERT_TRUE(inner->RunScriptInMainWorld("frameElement.marker = 7; frameElement.tagName + ':' + frameElement.id + "
                                          "':' + frameElement.getAttribute('NAME')")
                  .ToLocal(&seen));
  EXPECT_EQ(*v8::String::Utf8Value(harness.isolate(), seen), std::string("IFRAME:inner:x"));
  // One wrapper per world: the parent's lookup gives the object the child marked.
  ASSERT_TRUE(outer->RunScriptInMainWorld("document.getElementById('inner').marker + ':' + (frameElement === null)")
                  .ToLocal(&seen));
  EXPECT_EQ(*v8::String::Utf8Value(harness.isolate(), seen), std::string("7:true"));
}

TEST(PageHarnessTest, ASrcdocIframeRunsItsHtmlAsItsParentsOriginAndReloadsWhenTheAttributeChanges) {
  testing::PageHarness harness;
  TempDir dir;
  const std::string url = FileUrl(dir.path() / "outer.html");
  // srcdoc wins over src; the srcdoc document's relative URLs resolve against its parent's.
  WriteFile(dir.path() / "other.html", "<script>console.log('other ' + location.href.endsWith('/other.html'))</script>");
  WriteFile(dir.path() / "inner.js", "console.log('inner.js ' + document.querySelector('p').textContent)");
  WriteFile(dir.path() / "outer.html",
            "<title>Outer</title><body>"
            "<iframe id=\"f\" src=\"other.html\" srcdoc=\"<p>one</p><script>console.log('srcdoc ' + location.href + "
            "' ' + origin + ' ' + parent.document.title)</script><script src=inner.js></script>\"></iframe>"
            "<script>"
            "const f = document.getElementById('f'); let loads = 0;"
            "f.addEventListener('load', () => {"
            "  ++loads; const shown = f.contentDocument.querySelector('p, b');"
            "  console.log('iframe load ' + loads + ' ' + (shown ? shown.textContent : 'none'));"
            "  if (loads === 1) f.srcdoc = '<b>two</b><script>console.log(\"second \" + frameElement.id)</' + 'script>';"
            "  else if (loads === 2) f.removeAttribute('srcdoc');"
            "});"
            "</script></body>");
  harness.LoadUrl(url);
  ASSERT_TRUE(harness.RunUntilLogged("console:1:iframe load 3 none"));
  EXPECT_THAT(harness.browser_log().lines(),
              ::testing::IsSupersetOf(std::vector<std::string>{
                  "console:1:srcdoc about:srcdoc file:// Outer", "console:1:inner.js one", "console:1:iframe load 1 one",
                  "console:1:second f", "console:1:iframe load 2 two", "console:1:iframe load 3 none", "loaded:" + url}));
  const std::vector<std::string> lines = harness.browser_log().lines();
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  // The parent's own load waits for the iframe's first document.
  EXPECT_LT(at("console:1:iframe load 1 one"), at("loaded:" + url));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "console:1:other true"), 1);
  ASSERT_EQ(harness.main_frame()->children().size(), 1u);
  EXPECT_EQ(harness.main_frame()->children()[0]->document_origin(), "file://");
}

TEST(PageHarnessTest, TheDocumentWaitsWhileTheLoadingModeIsZero) {
  testing::PageHarness harness;
  TempDir dir;
  const std::string url = FileUrl(dir.path() / "held.html");
  WriteFile(dir.path() / "held.html", "<title> Held \n page </title><script>console.log(document.title)</script>");
  harness.on_frame_created = [](RenderFrame* frame) { frame->SetDocumentLoadingMode(0); };
  harness.LoadUrl(url);
  ASSERT_TRUE(RunUntil([&] { return harness.main_frame() && harness.main_frame()->document(); }));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(harness.browser_log().lines().empty());
  EXPECT_STREQ(harness.main_frame()->ready_state(), "loading");
  harness.main_frame()->SetDocumentLoadingMode(1);
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + url));
  EXPECT_EQ(harness.browser_log().lines(), (std::vector<std::string>{"console:1:Held page", "loaded:" + url}));
}

}  // namespace
}  // namespace engine
