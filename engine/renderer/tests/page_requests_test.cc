// What page script asks of the page's delegate, over the in-process harness: window requests
// (new pages, "_self" and "noopener"), activation, pointer and keyboard locks, find, keyboard
// events before and after the document, and the renderer preferences behind the navigator.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings/utf.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/common/keyboard_layout.h"
#include "engine/common/testing/test_support.h"
#include "engine/common/user_activation.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

// A page on disk for as long as the object lives. The process id in the path keeps test processes
// running side by side apart; within one process, two live objects need different names or they
// would share, and delete, one file.
class PageFile {
 public:
  PageFile(const std::string& name, const std::string& html)
      : path_(std::filesystem::temp_directory_path() /
              ("engine-requests-" + std::to_string(::getpid()) + "-" + name)) {
    // The stream is a temporary, so the whole text is written and the file closed before the
    // constructor returns and the url can be loaded.
    std::ofstream(path_, std::ios::binary) << html;
  }
  ~PageFile() { std::filesystem::remove(path_); }
  std::string url() const { return "file://" + path_.string(); }
  // The bare file name serves twice: as an iframe's relative src, since all these files lie in one
  // directory, and as the text NameOf gives in the log lines.
  std::string name() const { return path_.filename().string(); }

 private:
  std::filesystem::path path_;
};

// Cuts a url to what follows its last slash, so log lines do not depend on the temporary
// directory. With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole text
// comes back; an empty referrer stays empty.
std::string NameOf(const std::string& url) { return url.substr(url.find_last_of('/') + 1); }

// Answers script dialogs on the browser thread: confirm() accepts "yes?" only; prompt() answers
// its default text with "!" appended, or dismisses the message "cancel".
class AnsweringDialogs : public ScriptDialogManager {
 public:
  explicit AnsweringDialogs(testing::EventLog* log) : log_(log) {}
  // Logs the question and runs the callback before returning, so the script's dialog call gets its
  // answer without another step by the test. The type is logged as a number; the tests expect 0
  // for alert, 1 for confirm and 2 for prompt.
  void RunScriptDialog(PageContents*, FrameHost* frame, ScriptDialogType type, const std::u16string& message,
                       const std::u16string& default_prompt, DialogClosedCallback closed) override {
    const std::string text = base::Utf16ToUtf8(message);
    log_->Add("dialog " + std::to_string(static_cast<int>(type)) + " " + text + " from " +
              NameOf(frame->last_committed_url()));
    switch (type) {
      case ScriptDialogType::kAlert:
        return std::move(closed).Run(true, std::u16string());
      case ScriptDialogType::kConfirm:
        return std::move(closed).Run(text == "yes?", std::u16string());
      case ScriptDialogType::kPrompt:
        if (text == "cancel") return std::move(closed).Run(false, std::u16string());
        // The added mark shows that the answer came from here and was not the default handed back:
        // Ann becomes Ann!, and an empty default becomes a lone exclamation mark.
        return std::move(closed).Run(true, default_prompt + u"!");
    }
  }
  // Answered yes at once and without a log line, so closing a page does not wait on a question.
  void RunUnloadQuestion(PageContents*, FrameHost*, bool, DialogClosedCallback closed) override {
    std::move(closed).Run(true, std::u16string());
  }

 private:
  testing::EventLog* log_;
};

// Records what the page asks, as lines, and answers as the test sets.
class RecordingDelegate : public PageContentsDelegate {
 public:
  explicit RecordingDelegate(testing::EventLog* log) : log_(log) {}

  // Answers true for the frame name "taken" alone, which the tests expect to end the request
  // before a page is made. Empty fields still leave their separators: a window opened with neither
  // name nor features logs three spaces between its file name and its disposition.
  bool IsPageCreationOverridden(PageContents*, const OpenWindowParams& params) override {
    log_->Add("overridden? " + NameOf(params.target_url) + " " + params.frame_name + " " + params.raw_features + " " +
              std::to_string(static_cast<int>(params.disposition)) + " " + NameOf(params.referrer.url.spec()));
    return params.frame_name == "taken";
  }
  // The reason is left out of the line, so the tests pin down that a window was blocked but not
  // the wording.
  void WindowOpenBlocked(PageContents*, const OpenWindowParams& params, const std::string& reason) override {
    log_->Add("blocked " + NameOf(params.target_url) + " " + params.frame_name);
  }
  void PageCreated(PageContents* opener, PageContents* page, const OpenWindowParams& params) override {
    // Made, not started: its renderer comes after this.
    log_->Add(std::string("created ") + (page->renderer() ? "started" : "not started"));
  }
  // Takes ownership of the new page. The line is logged first, so it appears whether or not the
  // page is kept; without keep_pages the unique_ptr destroys the page on return, which the
  // opener's script then sees as a closed window.
  void AddNewContents(PageContents*, std::unique_ptr<PageContents> page, const std::string& url,
                      WindowOpenDisposition disposition, const ContentsRect& rect, bool user_gesture) override {
    log_->Add("added " + NameOf(url) + " " + std::to_string(static_cast<int>(disposition)) + " " +
              std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" +
              std::to_string(rect.height) + (page->renderer() ? " with renderer" : ""));
    // Kept only when asked (its requests then come here too): a page let go loads nothing.
    if (!keep_pages) return;
    // The page must have its delegate and observer before it is moved into the vector, as page is
    // null after the move. Having this object as delegate is what lets close() from script reach
    // CloseContents below.
    page->SetDelegate(this);
    page->AddObserver(&navigations_);
    pages.push_back(std::move(page));
  }
  // Records the request and loads nothing: the null answer says that no page took the url, and the
  // opener stays on its document.
  PageContents* OpenUrlFromTab(PageContents* page, const OpenUrlParams& params) override {
    log_->Add("open url " + NameOf(params.url.spec()) + " " + std::to_string(static_cast<int>(params.disposition)) +
              " from " + NameOf(params.referrer.url.spec()));
    return nullptr;
  }
  void ActivateContents(PageContents*) override { log_->Add("activate"); }
  // Answers inside the call itself, so grant_locks must be set before the script asks.
  void RequestPointerLock(PageContents* page, bool user_gesture, bool last_unlocked) override {
    log_->Add(std::string("pointer lock? ") + (last_unlocked ? "after own unlock" : "first"));
    page->GotResponseToPointerLockRequest(grant_locks ? PointerLockResult::kSuccess
                                                      : PointerLockResult::kPermissionDenied);
  }
  void LostPointerLock() override { log_->Add("pointer lost"); }
  // Fullscreen answers at once, as the test sets; leaving always succeeds.
  bool IsFullscreenForTabOrPending(const PageContents*) override { return fullscreen; }
  void EnterFullscreenModeForTab(FrameHost* frame) override {
    log_->Add("fullscreen?");
    // Once fullscreen, the page stays so even if grant_locks is off by now. With both false, the
    // page is told false, and that is how a refusal reaches the document.
    fullscreen = fullscreen || grant_locks;
    frame->page()->DidChangeFullscreen(fullscreen);
  }
  void ExitFullscreenModeForTab(PageContents* page) override {
    log_->Add("leave fullscreen");
    // The flag changes before the page is told, so IsFullscreenForTabOrPending already gives the
    // new answer if it is asked during that call.
    fullscreen = false;
    page->DidChangeFullscreen(false);
  }
  // Uses the same grant_locks as the pointer lock and fullscreen, so a test that wants one granted
  // and another refused has to switch it between requests.
  void RequestKeyboardLock(PageContents* page, bool esc_key_locked) override {
    log_->Add(std::string("keyboard lock? ") + (esc_key_locked ? "with escape" : "without escape"));
    page->GotResponseToKeyboardLockRequest(grant_locks);
  }
  void FindReply(PageContents*, int32_t request_id, int32_t count, const ContentsRect&, int32_t active,
                 bool final_update) override {
    log_->Add("found " + std::to_string(request_id) + ": " + std::to_string(count) + " active " +
              std::to_string(active) + (final_update ? " final" : ""));
  }
  // The first stop of a key on its way to the document. Z is taken here and goes no further; other
  // keys are logged and passed on.
  KeyboardEventProcessingResult PreHandleKeyboardEvent(PageContents*, const NativeKeyboardEvent& event) override {
    log_->Add("pre " + std::to_string(KeyCodeOf(event)));
    return KeyCodeOf(event) == 'Z' ? KeyboardEventProcessingResult::kHandled
                                 : KeyboardEventProcessingResult::kNotHandled;
  }
  bool HandleKeyboardEvent(PageContents*, const NativeKeyboardEvent& event) override {
    log_->Add("unhandled " + std::to_string(KeyCodeOf(event)));
    // True makes the key count as handled in the end, so the sender of a key that the document
    // ignored still hears true.
    return true;
  }

  // The optional parts are added in a fixed order: editable, then the selected text, then whether
  // the params name the same frame as the call. The tests match the whole line, so the order
  // matters.
  bool HandleContextMenu(FrameHost* frame, const ContextMenuParams& params) override {
    log_->Add("menu " + NameOf(params.frame_url.spec()) + " " + std::to_string(params.x) + "," +
              std::to_string(params.y) + (params.is_editable ? " editable" : "") +
              (params.selection_text.empty() ? "" : " selected " + base::Utf16ToUtf8(params.selection_text)) +
              (params.frame == frame ? " from its frame" : ""));
    return true;
  }
  // The restart callback is dropped without being run; the page has to recover by the renderer
  // answering.
  void RendererUnresponsive(PageContents*, base::BoundCallback<void()> restart) override { log_->Add("unresponsive"); }
  void RendererResponsive(PageContents*) override { log_->Add("responsive"); }
  // Null until a test sets a manager, and with null each script dialog is dismissed without being
  // asked.
  ScriptDialogManager* GetScriptDialogManager(PageContents*) override { return dialogs; }
  // Finds the page among the kept ones by address and destroys it. A page that is not kept is
  // passed over silently. The logged number is its place in the vector, taken before the erase.
  void CloseContents(PageContents* page) override {
    for (auto it = pages.begin(); it != pages.end(); ++it) {
      if (it->get() != page) continue;
      log_->Add("close page " + std::to_string(it - pages.begin()));
      // The erase destroys the page and makes the iterator invalid, so the loop must not go on
      // after it.
      pages.erase(it);
      return;
    }
  }

  // The kept pages' finished navigations: "finished <url> <net error>".
  class NavigationLog : public PageContentsObserver {
   public:
    explicit NavigationLog(testing::EventLog* log) : log_(log) {}
    // Keeps the whole url and not just the file name, because blob urls are told apart by their
    // origin. An error of 0 means the load succeeded.
    void DidFinishNavigation(const NavigationInfo& info) override {
      log_->Add("finished " + info.url + " " + std::to_string(info.net_error));
    }

   private:
    testing::EventLog* log_;
  };

  // Borrowed: a test that points this at a local manager has to set it back to null before that
  // local goes.
  ScriptDialogManager* dialogs = nullptr;
  bool grant_locks = false;
  // Stands for the window's own state. A test that ends fullscreen from the browser's side must
  // clear it along with telling the page, or the two would disagree at the next request.
  bool fullscreen = false;
  bool keep_pages = false;
  std::vector<std::unique_ptr<PageContents>> pages;

 private:
  testing::EventLog* log_;
  // Built from log_, which must therefore be declared above it. Members are destroyed from the
  // last to the first, so this observer would go before the pages it watches; the fixture empties
  // pages beforehand.
  NavigationLog navigations_{log_};
};

// Joins the harness, the recording delegate and the pages made for new windows. Page script runs
// through the harness, the delegate writes what it hears to the browser log, and the tests wait
// for lines there. Browser objects are touched inside OnBrowser; the helpers read locals set by
// such a call right after it returns, so they depend on it having finished by then.
class PageRequestsTest : public ::testing::Test {
 protected:
  // The delegate takes the harness's log, so harness_ has to be declared before delegate_.
  PageRequestsTest() : delegate_(&harness_.browser_log()) {
    harness_.OnBrowser([this] { harness_.page()->SetDelegate(&delegate_); });
  }
  ~PageRequestsTest() override {
    // The kept pages are destroyed on the browser side while their delegate and observer still
    // exist, and the harness's page lets go of the delegate before the delegate is destroyed.
    harness_.OnBrowser([this] {
      delegate_.pages.clear();
      harness_.page()->SetDelegate(nullptr);
    });
    // The factory is global and its lambda holds this fixture's address, so it must not outlive
    // the fixture.
    PageContents::SetWindowPageFactoryForTesting(nullptr);
    // The ends are closed after the pages that were created with them have been destroyed above.
    for (ipc::core::IpcHandle end : window_ends_) ipc::core::Close(end);
  }

  // Waits for the main document's loaded line. A failed assertion leaves this helper but not the
  // test that called it, so the caller's next wait would fail as well.
  void Load(const PageFile& page) {
    harness_.LoadUrl(page.url());
    ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + page.url()));
  }
  // Runs the script directly in the renderer, with no user gesture, so a window opened this way
  // counts as unasked. The handle scope is needed because running script makes V8 handles.
  void Run(const std::string& source) {
    v8::HandleScope handles(harness_.isolate());
    harness_.main_frame()->RunScriptInMainWorld(source);
  }
  // Runs `source` as the browser's script with a user gesture, and waits for it to have run.
  void RunAsGesture(const std::string& source) {
    // Set by the callback and read back through OnBrowser, so the polling loop below does not look
    // at it from the test's side.
    bool done = false;
    harness_.OnBrowser([&] {
      harness_.page()->main_frame()->ExecuteScript(source, /*user_gesture=*/true, /*wait_for_promise=*/false, 0,
                                                   base::BindOnce([](bool* done, bool, base::VariantValue) { *done = true; },
                                                                  &done));
    });
    ASSERT_TRUE(testing::RunUntil([&] {
      bool seen = false;
      harness_.OnBrowser([&] { seen = done; });
      return seen;
    })) << source;
  }
  // New windows' pages run their renderers on ends the test keeps.
  void MakeWindowPagesOnKeptEnds() {
    PageContents::SetWindowPageFactoryForTesting([this](const PageContents::CreateParams& given) {
      PageContents::CreateParams params = given;
      window_ends_.push_back(0);
      // Each window page gets a slot of its own for its renderer's end, added before Create so
      // that the call has an address to use. The fixture's destructor closes whatever is in the
      // slots.
      params.in_process_renderer = &window_ends_.back();
      return PageContents::Create(params);
    });
  }
  // Waits for the line to turn up, where browser_log().Contains looks at what is already there.
  // The tests wait for the last line of a step and then check the earlier ones with Contains.
  bool Logged(const std::string& line) { return harness_.RunUntilLogged(line); }
  // The main world's value of `source`, as text.
  std::string Eval(const std::string& source) { return Eval(harness_.main_frame(), source); }
  // World 0 is the page's main world. The result is turned into text the way script would, so null
  // reads as "null" and a promise as an object's name and not as its value.
  std::string Eval(RenderFrame* frame, const std::string& source) {
    v8::HandleScope handles(harness_.isolate());
    v8::Local<v8::Value> result;
    // A script that throws gives a marker text no test expects, so the comparison fails and shows
    // why instead of using an empty handle.
    if (!frame->RunScriptInWorld(0, source).ToLocal(&result)) return "<threw>";
    return *v8::String::Utf8Value(harness_.isolate(), result);
  }

  testing::PageHarness harness_;
  RecordingDelegate delegate_;
  std::vector<ipc::core::IpcHandle> window_ends_;
};

TEST_F(PageRequestsTest, WindowRequestsMakePagesOrShowUrlsWhereTheyAsk) {
  MakeWindowPagesOnKeptEnds();
  // Stands in for the browser client's say over new windows: a url containing "refused" is turned
  // down before the delegate hears of it.
  harness_.can_create_window = [](const std::string& url) { return url.find("refused") == std::string::npos; };
  PageFile page("opener.html", "<p>opener</p>");
  Load(page);
  // Each new window takes a user activation of its own: the browser's script runs as gestures, one
  // after the other. Without one, the page opens nothing.
  Run("window.open('unasked.html', 'none');");
  // The five ways a request can end: a popup with a size, a plain tab, one the client refuses, one
  // the delegate overrides, and one without an opener.
  for (const char* open : {"window.open('popup.html', 'kid', 'width=300, height=200, left=5, top=6');",
                           "window.open('tab.html');", "window.open('refused.html', 'x');",
                           "window.open('taken.html', 'taken');", "window.open('alone.html', '_blank', 'noopener');"}) {
    bool done = false;
    harness_.OnBrowser([&] {
      harness_.page()->main_frame()->ExecuteScript(open, /*user_gesture=*/true, /*wait_for_promise=*/false, 0,
                                                   base::BindOnce([](bool* done, bool, base::VariantValue) { *done = true; },
                                                                  &done));
    });
    // The next gesture waits until this script has run, so that each window.open finds an
    // activation of its own and the log keeps the order of the list.
    ASSERT_TRUE(testing::RunUntil([&] {
      bool seen = false;
      harness_.OnBrowser([&] { seen = done; });
      return seen;
    })) << open;
  }
  // No gesture is made for this one: showing a url in the page's own window creates no window. The
  // console line after it marks that the script ran to its end.
  Run("window.open('here.html', '_self');"
      "console.log('asked');");
  ASSERT_TRUE(Logged("console:1:asked"));
  ASSERT_TRUE(Logged("open url here.html 1 from " + page.name()));
  std::vector<std::string> lines = harness_.browser_log().lines();
  // The number after the features is the disposition: 5 for the window given a size, 3 for a plain
  // new one, 1 for the page itself. A page let through leaves three lines: overridden, created,
  // added. The overridden one stops after the first, and the noopener one becomes an open url
  // request with no page made here.
  const std::vector<std::string> expected = {
      "blocked unasked.html none",
      "overridden? popup.html kid width=300, height=200, left=5, top=6 5 " + page.name(),
      "created not started",
      "added popup.html 5 5,6 300x200 with renderer",
      "overridden? tab.html   3 " + page.name(),
      "created not started",
      "added tab.html 3 0,0 0x0 with renderer",
      // refused.html: the browser client's check said no.
      "overridden? taken.html taken  3 " + page.name(),
      "open url alone.html 3 from " + page.name(),
      "open url here.html 1 from " + page.name(),
  };
  std::vector<std::string> asked;
  for (const std::string& line : lines) {
    // Keeps the delegate's window lines and leaves out console and load lines. Asking rfind for a
    // match at position 0 tests whether the line starts with the text.
    if (line.rfind("overridden?", 0) == 0 || line.rfind("created", 0) == 0 || line.rfind("added", 0) == 0 ||
        line.rfind("open url", 0) == 0 || line.rfind("blocked", 0) == 0)
      asked.push_back(line);
  }
  // Comparing the whole list checks the order and also that nothing was logged for the refused
  // window.
  EXPECT_EQ(asked, expected);
  // (That a kept page goes on to load what was asked for shows in a real application: its
  // renderer here would be an end nobody reads.)
  harness_.OnBrowser([this] { EXPECT_TRUE(delegate_.pages.empty()); });
}

// The window open() answers: close() closes the page the delegate kept, and `closed` turns true
// once the page is gone, or at once for a window that was never made (refused, or let go).
TEST_F(PageRequestsTest, WindowsTheDocumentOpenedCloseAndSayTheyAreClosed) {
  MakeWindowPagesOnKeptEnds();
  harness_.can_create_window = [](const std::string& url) { return url.find("refused") == std::string::npos; };
  // With the pages kept, the opened window stays alive until script closes it, which gives close()
  // something to act on.
  harness_.OnBrowser([this] { delegate_.keep_pages = true; });
  PageFile page("closer.html", "<p>closer</p>");
  Load(page);
  RunAsGesture("window.kept = window.open('kept.html', 'kept');");
  RunAsGesture("window.refused = window.open('refused.html', 'refused');");
  // No event tells the opener that a window has closed, so the script polls every millisecond. The
  // timer is cleared before the line is logged, so each watch logs once.
  Run("window.watch = (name) => { const timer = setInterval(() => {"
      "  if (!window[name].closed) return; clearInterval(timer); console.log(name + ' closed'); }, 1); };"
      "watch('refused');");
  ASSERT_TRUE(Logged("console:1:refused closed"));
  // The flag is read before close() in the same script, so it must still be false. The watch
  // starts last and sees the change arrive later.
  Run("console.log('kept ' + kept.closed); kept.close(); watch('kept');");
  ASSERT_TRUE(Logged("console:1:kept false"));
  // The number is 0 because the refused window never became a page, leaving the kept one first in
  // the vector.
  ASSERT_TRUE(Logged("close page 0"));
  ASSERT_TRUE(Logged("console:1:kept closed"));
  harness_.OnBrowser([this] { EXPECT_TRUE(delegate_.pages.empty()); });
  // A page the delegate lets go at once is closed as soon as it is made.
  harness_.OnBrowser([this] { delegate_.keep_pages = false; });
  // AddNewContents now returns without storing the page, which destroys it, so the script sees
  // this window close without calling close().
  RunAsGesture("window.dropped = window.open('dropped.html', 'dropped');");
  Run("watch('dropped');");
  ASSERT_TRUE(Logged("console:1:dropped closed"));
}

// A window opened at one of the document's blob URLs shows the bytes the document's renderer
// handed, under the opener's origin; bytes a renderer hands for a blob URL of another origin are
// not shown as that origin's: the window's load fails as a network error.
TEST_F(PageRequestsTest, AWindowOpenedAtABlobUrlShowsOnlyTheOpenersOwnBlobs) {
  MakeWindowPagesOnKeptEnds();
  harness_.can_create_window = [](const std::string&) { return true; };
  harness_.OnBrowser([this] { delegate_.keep_pages = true; });
  PageFile page("blobs.html", "<p>blobs</p>");
  Load(page);
  // The url of the blob is made up at run time, so the script logs it and the test reads it back
  // from there.
  RunAsGesture("window.own = URL.createObjectURL(new Blob(['<p>own</p>'], { type: 'text/html' }));"
               "console.log('own ' + own); window.open(own, 'own');");
  // The full line is not known beforehand, so the wait looks for its beginning and not for an
  // exact line.
  ASSERT_TRUE(testing::RunUntil([&] {
    for (const std::string& line : harness_.browser_log().lines())
      if (line.starts_with("console:1:own ")) return true;
    return false;
  }));
  std::string own;
  // The beginning "console:1:own " is 14 characters long, so what follows it is the url.
  for (const std::string& line : harness_.browser_log().lines())
    if (line.starts_with("console:1:own ")) own = line.substr(14);
  // The page comes from a file, and its blob url carries that origin in front of the blob's own
  // id.
  ASSERT_TRUE(own.starts_with("blob:file:///")) << own;
  EXPECT_TRUE(Logged("finished " + own + " 0"));
  // The renderer hands bytes for another origin's blob URL, with the user's activation.
  const std::string forged = "blob:http://elsewhere.example/0f9e2b7c-0000-4000-8000-000000000000";
  // The script does nothing; running it with a gesture gives the page the activation that the
  // message sent below is checked against.
  RunAsGesture("0");
  // Builds the window request by hand, since window.open would not hand over bytes for a url of
  // another origin. The fields must be written in the order the reader of this message takes them,
  // with the bytes and their type last.
  PayloadWriter payload;
  payload.String(forged).String("forged").String(std::string()).U32(0).Bool(false);
  payload.String("<p>forged</p>").String("text/html");
  harness_.main_frame()->SendMessageForTesting(kOpenWindowMethod, std::move(payload));
  // The same kind of request that ended with 0 for the page's own blob ends with an error here, so
  // the bytes handed along were not shown.
  EXPECT_TRUE(Logged("finished " + forged + " -6"));
}

// The clock user activations are noted and checked by, moved on by the test.
std::atomic<int64_t> g_activation_clock_us{1000000};
// A plain function, since the clock is installed by address. It reads a global atomic that the
// test can move while activations are noted and checked elsewhere.
base::TimeTicks ActivationClock() { return base::TimeTicks::FromInternalValue(g_activation_clock_us.load()); }

// An activation is transient: past its lifetime it opens nothing, inside it opens one window.
TEST_F(PageRequestsTest, UserActivationLapsesAfterItsLifetime) {
  // Installed before the first gesture, so that an activation is noted and later checked by the
  // same clock.
  SetUserActivationClockForTesting(&ActivationClock);
  MakeWindowPagesOnKeptEnds();
  harness_.can_create_window = [](const std::string&) { return true; };
  PageFile page("activation.html", "<p>activation</p>");
  Load(page);
  // Runs an empty gesture and waits for it, which leaves a fresh activation noted at the clock's
  // present value. Nothing in the script uses it up.
  auto gesture = [&] {
    bool done = false;
    harness_.OnBrowser([&] {
      harness_.page()->main_frame()->ExecuteScript("0", /*user_gesture=*/true, /*wait_for_promise=*/false, 0,
                                                   base::BindOnce([](bool* done, bool, base::VariantValue) { *done = true; },
                                                                  &done));
    });
    ASSERT_TRUE(testing::RunUntil([&] {
      bool seen = false;
      harness_.OnBrowser([&] { seen = done; });
      return seen;
    }));
  };
  // The times lie on both sides of the limit: exactly the lifetime still opens a window, and one
  // microsecond more does not. The last case is ten seconds, written in microseconds.
  const struct {
    int64_t later_us;
    const char* name;
    bool opens;
  } cases[] = {
      {kUserActivationLifetime.InMicroseconds() + 1, "late", false},
      {kUserActivationLifetime.InMicroseconds(), "in-time", true},
      {10 * 1000000, "ten-seconds", false},
  };
  for (const auto& c : cases) {
    gesture();
    // The clock moves on after the gesture, so the activation is exactly later_us old when the
    // script opens its window. It is not set back between cases; each gesture starts afresh from
    // where the clock stands.
    g_activation_clock_us += c.later_us;
    // The script reports whether open() gave a window or null, which ties the renderer's view of
    // the activation to the delegate's lines checked further down.
    Run(std::string("console.log('opened ") + c.name + " ' + (window.open('" + c.name + ".html', '" + c.name + "') !== null));");
    ASSERT_TRUE(Logged(std::string("console:1:opened ") + c.name + (c.opens ? " true" : " false"))) << c.name;
    // False in all three cases, for two reasons: the late ones have run out, and the one in time
    // was used up by its window.
    harness_.OnBrowser([&] { EXPECT_FALSE(harness_.page()->HasWindowOpenActivation()) << c.name; });
  }
  // The one in time opened its window and took the activation with it; the others were blocked.
  EXPECT_TRUE(Logged("blocked late.html late"));
  EXPECT_TRUE(Logged("blocked ten-seconds.html ten-seconds"));
  EXPECT_TRUE(Logged("overridden? in-time.html in-time  3 " + page.name()));
  EXPECT_FALSE(harness_.browser_log().Contains("blocked in-time.html in-time"));
  // The clock is global, so the usual one is put back for the tests that follow.
  SetUserActivationClockForTesting(nullptr);
}

TEST_F(PageRequestsTest, ScriptDialogsWaitForTheDelegatesAnswer) {
  PageFile page("dialogs.html", "<p>dialogs</p>");
  Load(page);
  // Without a dialog manager every dialog is dismissed.
  Run("console.log('none ' + alert('a') + ' ' + confirm('yes?') + ' ' + prompt('p', 'x'));");
  // These are the values script gets from a dismissed dialog: nothing from alert, false from
  // confirm and null from prompt.
  ASSERT_TRUE(Logged("console:1:none undefined false null"));
  EXPECT_FALSE(harness_.browser_log().Contains("dialog 0 a from " + page.name()));

  // Lives on the test's stack, so the delegate's pointer to it is cleared at the end of the test.
  AnsweringDialogs dialogs(&harness_.browser_log());
  harness_.OnBrowser([&] { delegate_.dialogs = &dialogs; });
  Run("alert('hello');"
      "const answers = [confirm('yes?'), confirm('no?'), prompt('name', 'Ann'), prompt('cancel', 'Bob'),"
      "                 prompt('empty'), prompt('été', 'é')];"
      "console.log('answers ' + JSON.stringify(answers));");
  // The answers follow the calls one by one: only the exact text "yes?" is accepted, Ann gets its
  // mark, cancel gives null, and a prompt with no default gives just the mark. The accented text
  // also checks the way through UTF-16 and back.
  ASSERT_TRUE(Logged("console:1:answers [true,false,\"Ann!\",null,\"!\",\"é!\"]"));
  const std::vector<std::string> lines = harness_.browser_log().lines();
  std::vector<std::string> asked;
  for (const std::string& line : lines) {
    if (line.rfind("dialog ", 0) == 0) asked.push_back(line);
  }
  const std::string from = " from " + page.name();
  // Includes the cancelled prompt, which is asked like the others and differs only in its answer,
  // and the order in which the script called them.
  EXPECT_EQ(asked, (std::vector<std::string>{"dialog 0 hello" + from, "dialog 1 yes?" + from, "dialog 1 no?" + from,
                                             "dialog 2 name" + from, "dialog 2 cancel" + from,
                                             "dialog 2 empty" + from, "dialog 2 été" + from}));
  harness_.OnBrowser([&] { delegate_.dialogs = nullptr; });
}

TEST_F(PageRequestsTest, LocksFocusAndFind) {
  // The text holds "apple" three times without regard to case. The word in the script element is
  // there to show that find does not count text nobody sees.
  PageFile page("locks.html",
                "<p>apple Apple pineapple</p><script>var x = 'apple';</script>"
                "<iframe src='about:blank'></iframe>"
                "<script>"
                "document.addEventListener('pointerlockchange', () => console.log('change ' + document.pointerLocked));"
                "document.addEventListener('pointerlockerror', () => console.log('error ' + document.pointerLocked));"
                "</script>");
  Load(page);
  // grant_locks is still false, so the request reaches the delegate, is denied, and comes back to
  // the document as an error event.
  Run("window.focus(); document.body.requestPointerLock();");
  ASSERT_TRUE(Logged("console:1:error false"));
  EXPECT_TRUE(harness_.browser_log().Contains("activate"));
  EXPECT_TRUE(harness_.browser_log().Contains("pointer lock? first"));

  delegate_.grant_locks = true;
  Run("document.body.requestPointerLock();");
  ASSERT_TRUE(Logged("console:1:change true"));
  // Both calls are in one script, so the new request follows the document's own unlock, and the
  // delegate is told so.
  Run("document.exitPointerLock(); document.body.requestPointerLock();");
  ASSERT_TRUE(Logged("pointer lost"));
  ASSERT_TRUE(Logged("console:1:change false"));
  ASSERT_TRUE(Logged("pointer lock? after own unlock"));

  delegate_.grant_locks = false;
  // Naming a key other than Escape asks for a lock without it; the call with no keys further down
  // asks for every key, Escape included.
  Run("navigator.keyboard.lock(['KeyA']).then(() => console.log('kept'), (e) => console.log('refused: ' + e.message));");
  ASSERT_TRUE(Logged("console:1:refused: Keyboard lock was not granted"));
  EXPECT_TRUE(harness_.browser_log().Contains("keyboard lock? without escape"));
  delegate_.grant_locks = true;
  Run("navigator.keyboard.lock().then(() => console.log('kept'));");
  ASSERT_TRUE(Logged("console:1:kept"));
  EXPECT_TRUE(harness_.browser_log().Contains("keyboard lock? with escape"));
  harness_.OnBrowser([this] { EXPECT_TRUE(harness_.page()->IsKeyboardLocked()); });

  // Visible text only, folded unless the case must match; no text answers at once.
  harness_.OnBrowser([this] {
    // Four requests in a row, told apart in the replies by their first number.
    harness_.page()->Find(1, "apple", false);
    harness_.page()->Find(2, "apple", true);
    harness_.page()->Find(3, "kiwi", false);
    harness_.page()->Find(4, "", false);
  });
  // The last request with any text to look for. Its reply is waited for, and the others are then
  // expected to be in the log already.
  ASSERT_TRUE(Logged("found 3: 0 active 0 final"));
  // Folded, the matches are apple, Apple and the end of pineapple, which makes 3. With the case
  // kept, Apple drops out and 2 remain.
  EXPECT_TRUE(harness_.browser_log().Contains("found 1: 3 active 1 final"));
  EXPECT_TRUE(harness_.browser_log().Contains("found 2: 2 active 1 final"));
  EXPECT_TRUE(harness_.browser_log().Contains("found 4: 0 active 0 final"));
}

// The document hears the browser's answer to its fullscreen requests: the element it asked for,
// the events at it (bubbling to the document), promises settled only once the answer is in.
TEST_F(PageRequestsTest, FullscreenFollowsTheBrowsersAnswer) {
  // Set before the page loads, as in the other tests here that ask for fullscreen, so that the
  // document starts out with it.
  harness_.override_preferences = [](PagePreferencesRecord* preferences) { preferences->settings.switch_039 = true; };
  PageFile page("fullscreen.html",
                "<div id=a></div><p id=b></p><script>"
                "const a = document.getElementById('a'), b = document.getElementById('b');"
                "const state = () => String(document.fullscreenElement && document.fullscreenElement.id) + ' ' +"
                "  document.fullscreen + ' ' + document.querySelectorAll(':fullscreen').length;"
                "for (const type of ['fullscreenchange', 'fullscreenerror'])"
                "  document.addEventListener(type, (e) => console.log(type + ' at ' + e.target.id + ' ' + state()));"
                "const ask = (element, what) => element.requestFullscreen().then("
                "  () => console.log(what + ' granted ' + state()), (e) => console.log(what + ' refused: ' + e.message));"
                "</script>");
  Load(page);
  EXPECT_EQ(Eval("document.fullscreenEnabled"), "true");
  EXPECT_EQ(Eval("document.fullscreenElement + ' ' + a.matches(':fullscreen')"), "null false");

  // Refused: the promise rejects and the element hears of it.
  Run("ask(a, 'first');");
  // The error event is checked after the promise's line, so it must have been logged by the time
  // the promise has settled.
  ASSERT_TRUE(Logged("console:1:first refused: Failed to execute 'requestFullscreen' on 'Element': Permission to show "
                     "fullscreen was refused."));
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:fullscreenerror at a null false 0"));

  // Granted: both requests made before the answer settle with it, once the element holds it.
  delegate_.grant_locks = true;
  // The second request is made while the first is still waiting, and both are settled by one
  // answer from the browser.
  Run("ask(a, 'second'); ask(a, 'third');");
  ASSERT_TRUE(Logged("console:1:third granted a true 1"));
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:fullscreenchange at a a true 1"));
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:second granted a true 1"));
  EXPECT_EQ(Eval("a.matches(':fullscreen') + ' ' + b.matches(':fullscreen')"), "true false");

  // Another element takes it over without asking the browser again.
  Run("ask(b, 'fourth');");
  // The page is already fullscreen, so only the document's element changes; the count of browser
  // requests further down depends on this.
  ASSERT_TRUE(Logged("console:1:fourth granted b true 1"));
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:fullscreenchange at b b true 1"));

  // Leaving: the event at the element that had it, and nothing left to leave afterwards.
  Run("document.exitFullscreen().then(() => console.log('left ' + state()));");
  ASSERT_TRUE(Logged("console:1:left null false 0"));
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:fullscreenchange at b null false 0"));
  // Two calls that must be rejected: leaving when nothing is fullscreen, and asking for an element
  // that was never put in the document. The second line is waited for, and the first is then
  // expected to be there.
  Run("document.exitFullscreen().catch((e) => console.log(e.constructor.name + ': ' + e.message));"
      "const gone = document.createElement('span');"
      "gone.requestFullscreen().catch((e) => console.log('detached: ' + e.message));");
  ASSERT_TRUE(Logged("console:1:detached: Failed to execute 'requestFullscreen' on 'Element': The element is not in "
                     "the document."));
  EXPECT_TRUE(harness_.browser_log().Contains(
      "console:1:TypeError: Failed to execute 'exitFullscreen' on 'Document': The document is not fullscreen."));
  const std::vector<std::string> lines = harness_.browser_log().lines();
  // One request for the refused ask, and one shared by the second and third. The fourth took over
  // without asking, and the detached element did not get as far as the browser.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "fullscreen?"), 2);

  // The browser taking fullscreen away tells the document as well.
  Run("ask(a, 'fifth');");
  ASSERT_TRUE(Logged("console:1:fifth granted a true 1"));
  // The delegate's flag and the page's state are changed together, as they would be if the window
  // itself had left fullscreen.
  harness_.OnBrowser([this] {
    delegate_.fullscreen = false;
    harness_.page()->DidChangeFullscreen(false);
  });
  ASSERT_TRUE(Logged("console:1:fullscreenchange at a null false 0"));
}

// The element shown fullscreen taken out of the document (removed, or moved into an element
// outside it) ends fullscreen: the browser is asked to leave, and the document hears of it.
TEST_F(PageRequestsTest, AFullscreenElementThatLeavesTheDocumentEndsFullscreen) {
  harness_.override_preferences = [](PagePreferencesRecord* preferences) { preferences->settings.switch_039 = true; };
  delegate_.grant_locks = true;
  PageFile page("fullscreen-gone.html",
                "<div id=outer><div id=a></div></div><script>"
                "const outer = document.getElementById('outer'), a = document.getElementById('a');"
                "const state = () => String(document.fullscreenElement && document.fullscreenElement.id) + ' ' +"
                "  document.fullscreen;"
                "document.addEventListener('fullscreenchange', () => console.log('change ' + state()));"
                "const ask = (what) => a.requestFullscreen().then(() => console.log(what + ' granted ' + state()));"
                "</script>");
  Load(page);
  // Each script takes the element out in a different way: directly, along with its parent, or by
  // moving it under an element that is in no document.
  const struct {
    const char* name;
    const char* take_out;
  } kCases[] = {
      {"removed", "a.remove()"},
      {"its parent removed", "outer.remove()"},
      {"moved out", "document.createElement('div').appendChild(a)"},
  };
  int asked = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Puts the tree back together first, since the case before took it apart. Both appends work
    // whether or not the elements are in place already.
    Run("document.body.appendChild(outer); outer.appendChild(a); ask('" + std::string(c.name) + "');");
    ASSERT_TRUE(Logged("console:1:" + std::string(c.name) + " granted a true"));
    Run(c.take_out);
    // The log is not cleared between cases, so the number of leave requests expected grows by one
    // each time.
    ++asked;
    // The lines are the same in each case, so waiting for one line would be met by an earlier
    // case. Comparing the counts waits for this case's own and fails if there is one too many.
    ASSERT_TRUE(testing::RunUntil([&] {
      const std::vector<std::string> lines = harness_.browser_log().lines();
      return std::count(lines.begin(), lines.end(), "leave fullscreen") == asked &&
             std::count(lines.begin(), lines.end(), "console:1:change null false") == asked;
    }));
    EXPECT_EQ(Eval("state()"), "null false");
  }
  // An element that stays in the document keeps it.
  Run("document.body.appendChild(outer); outer.appendChild(a); ask('kept');"
      "document.body.appendChild(document.createElement('p')).remove();");
  ASSERT_TRUE(Logged("console:1:kept granted a true"));
  // An unrelated paragraph was added and removed after the request was made; that removal must not
  // count as the fullscreen element leaving.
  EXPECT_EQ(Eval("state()"), "a true");
}

// A frame may show an element fullscreen only where every iframe above it allows it; elsewhere
// the request is refused at once, without asking the browser.
TEST_F(PageRequestsTest, FramesGoFullscreenOnlyWhereEveryIframeAboveAllows) {
  harness_.override_preferences = [](PagePreferencesRecord* preferences) { preferences->settings.switch_039 = true; };
  delegate_.grant_locks = true;
  // The attributes of the iframe in the main page and, where there is one, of the iframe inside
  // it. An allow list that leaves fullscreen out, or names another origin, refuses it; 'none'
  // refuses even with allowfullscreen present. With two iframes both must allow it, so either one
  // without the attribute is enough to refuse.
  const struct {
    const char* outer;
    const char* inner;  // null: the element asks in the outer frame
    bool allowed;
  } kCases[] = {
      {"", nullptr, false},
      {"allowfullscreen", nullptr, true},
      {"allow='fullscreen'", nullptr, true},
      {"allow='camera; fullscreen *'", nullptr, true},
      {"allow=\"fullscreen 'src'\"", nullptr, true},
      {"allow='camera'", nullptr, false},
      {"allow=\"fullscreen 'self'\"", nullptr, true},
      {"allow='fullscreen https://elsewhere.example'", nullptr, false},
      {"allowfullscreen allow=\"fullscreen 'none'\"", nullptr, false},
      {"allowfullscreen", "allowfullscreen", true},
      {"allowfullscreen", "", false},
      {"", "allowfullscreen", false},
  };
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.outer) + " / " + (c.inner ? c.inner : "-"));
    // Part of the file names and the log lines, so that cases sharing one log cannot answer for
    // each other.
    const std::string tag = std::to_string(index++);
    // The same document is used for the outer or the inner frame, whichever is to ask. It reports
    // the promise's result together with document.fullscreenEnabled, so the two must agree.
    const std::string asking =
        "<div id=v></div><script>"
        "document.getElementById('v').requestFullscreen().then(() => console.log('" + tag + " granted ' + document.fullscreenEnabled),"
        "  (e) => console.log('" + tag + " ' + e.constructor.name + ': ' + e.message + ' ' + document.fullscreenEnabled));"
        "document.addEventListener('fullscreenerror', (e) => console.log('" + tag + " error at ' + e.target.id));"
        "</script>";
    PageFile inner("fs-inner-" + tag + ".html", asking);
    // Without an inner frame the outer file is the asking document itself; otherwise it just holds
    // the second iframe. The inner file is written in both cases but loaded only in the second.
    PageFile outer("fs-outer-" + tag + ".html",
                   c.inner ? "<iframe " + std::string(c.inner) + " src='" + inner.name() + "'></iframe>" : asking);
    PageFile page("fs-main-" + tag + ".html", "<iframe " + std::string(c.outer) + " src='" + outer.name() + "'></iframe>");
    Load(page);
    if (c.allowed) {
      ASSERT_TRUE(Logged("console:1:" + tag + " granted true"));
      // Leaves fullscreen for the next case, which would otherwise find the page fullscreen
      // already and not ask the browser. The assignment clears the delegate's flag and hands the
      // same false to the page.
      harness_.OnBrowser([this] { harness_.page()->DidChangeFullscreen(delegate_.fullscreen = false); });
    } else {
      ASSERT_TRUE(Logged("console:1:" + tag + " TypeError: Failed to execute 'requestFullscreen' on 'Element': "
                         "Fullscreen is not allowed in this document. false"));
      ASSERT_TRUE(Logged("console:1:" + tag + " error at v"));
    }
  }
  // The browser was asked only by the frames allowed to.
  const std::vector<std::string> lines = harness_.browser_log().lines();
  // The six allowed cases in the table each asked once. The refused ones add nothing to the count.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "fullscreen?"), 6);
}

// An element of a frame shown fullscreen makes the frame's iframe its parent's fullscreen
// element; each document hears the change, and leaving from either of them, the browser, or the
// iframe's removal ends it in both.
TEST_F(PageRequestsTest, AFramesElementFullscreenMakesItsIframeTheParentsFullscreenElement) {
  harness_.override_preferences = [](PagePreferencesRecord* preferences) { preferences->settings.switch_039 = true; };
  // Shared by both documents. Each defines a constant named where before this text, so the log
  // tells which document an event was heard in.
  const std::string state =
      "const state = () => String(document.fullscreenElement && document.fullscreenElement.id) + ' ' +"
      "  document.fullscreen + ' ' + document.querySelectorAll(':fullscreen').length;"
      "for (const type of ['fullscreenchange', 'fullscreenerror'])"
      "  document.addEventListener(type, (e) => console.log(where + ' ' + type + ' at ' + e.target.id + ' ' + state()));";
  PageFile child("fs-child.html",
                 "<div id=v></div><script>const where = 'child', v = document.getElementById('v');" + state +
                     // The frame's element, wrapped here first, is still the parent's to dispatch at.
                     "const owner = window.frameElement;"
                     "const ask = (what) => v.requestFullscreen().then("
                     "  () => console.log(what + ' granted ' + state()), (e) => console.log(what + ' refused: ' + e.message));"
                     "console.log('child ready ' + document.fullscreenEnabled);"
                     "</script>");
  // The child is named by its bare file name, which resolves next to this page. Only the iframe
  // has the attribute; the main document needs none.
  PageFile page("fs-parent.html",
                "<div id=a></div><iframe id=f allowfullscreen src='" + child.name() + "'></iframe><script>"
                "const where = 'main', a = document.getElementById('a');" + state +
                "</script>");
  Load(page);
  ASSERT_TRUE(Logged("console:1:child ready true"));
  // A plain pointer to the child frame, which the main frame owns. It is good until the iframe is
  // removed near the end of the test, and nothing uses it after that.
  RenderFrame* frame = harness_.main_frame()->children().front().get();
  // Also defines f in the main document, which the later scripts use. The next check compares it
  // with the element the child got from window.frameElement.
  EXPECT_EQ(Eval("const f = document.getElementById('f'); String(f instanceof HTMLIFrameElement)"), "true");
  EXPECT_EQ(Eval(frame, "owner === parent.document.getElementById('f')"), "true");
  // Runs `source` in the child (its value, a promise, left there).
  const auto in_child = [&](const std::string& source) { Eval(frame, source + "; ''"); };

  // Refused: only the child hears of it.
  in_child("ask('refused')");
  ASSERT_TRUE(Logged("console:1:refused refused: Failed to execute 'requestFullscreen' on 'Element': Permission to "
                     "show fullscreen was refused."));
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:child fullscreenerror at v null false 0"));
  // The parent was never showing anything fullscreen, so a refusal must not raise an event there.
  EXPECT_FALSE(harness_.browser_log().Contains("console:1:main fullscreenerror"));

  delegate_.grant_locks = true;
  // Leaving can start in the child, in the parent, or in the browser. Whichever it is, both
  // documents must end up with no fullscreen element.
  const struct {
    const char* name;
    std::function<void()> leave;
  } kLeaves[] = {
      {"the child leaves", [&] { in_child("document.exitFullscreen()"); }},
      {"the parent leaves", [&] { Run("document.exitFullscreen();"); }},
      {"the browser ends it",
       [&] { harness_.OnBrowser([this] { harness_.page()->DidChangeFullscreen(delegate_.fullscreen = false); }); }},
  };
  for (const auto& c : kLeaves) {
    SCOPED_TRACE(c.name);
    // The three rounds log the same lines, so the log is emptied for the waits below to see this
    // round's.
    harness_.browser_log().Clear();
    in_child("ask('" + std::string(c.name) + "')");
    ASSERT_TRUE(Logged("console:1:" + std::string(c.name) + " granted v true 1"));
    // Expected to be in the log by the time the child's promise settles: the parent has changed
    // its element to the iframe and the child its own to v.
    EXPECT_TRUE(harness_.browser_log().Contains("console:1:main fullscreenchange at f f true 1"));
    EXPECT_TRUE(harness_.browser_log().Contains("console:1:child fullscreenchange at v v true 1"));
    EXPECT_EQ(Eval("f.matches(':fullscreen') + ' ' + a.matches(':fullscreen')"), "true false");
    c.leave();
    ASSERT_TRUE(Logged("console:1:main fullscreenchange at f null false 0"));
    ASSERT_TRUE(Logged("console:1:child fullscreenchange at v null false 0"));
  }

  // While the parent shows its own element, the frame's takes over without asking again; the
  // parent's own element taking it back ends the frame's.
  harness_.browser_log().Clear();
  Run("a.requestFullscreen();");
  ASSERT_TRUE(Logged("console:1:main fullscreenchange at a a true 1"));
  // Takes away the line of the request the parent's element made, so that the check below for a
  // second request to the browser can be trusted to see only the frame's.
  harness_.browser_log().Clear();
  in_child("ask('over')");
  ASSERT_TRUE(Logged("console:1:over granted v true 1"));
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:main fullscreenchange at f f true 1"));
  EXPECT_FALSE(harness_.browser_log().Contains("fullscreen?"));
  Run("a.requestFullscreen();");
  ASSERT_TRUE(Logged("console:1:main fullscreenchange at a a true 1"));
  // The parent's element took the place of the iframe, which leaves the child with nothing
  // fullscreen, though the window itself stays so.
  ASSERT_TRUE(Logged("console:1:child fullscreenchange at v null false 0"));
  Run("document.exitFullscreen();");
  ASSERT_TRUE(Logged("console:1:main fullscreenchange at a null false 0"));

  // The iframe taken out of its document ends it.
  harness_.browser_log().Clear();
  in_child("ask('removed')");
  ASSERT_TRUE(Logged("console:1:removed granted v true 1"));
  Run("f.remove()");
  ASSERT_TRUE(Logged("leave fullscreen"));
  // The listener logs the id of the event's target, and a document has none: with the iframe gone
  // from the tree, the event is raised at the document and reads "undefined".
  ASSERT_TRUE(Logged("console:1:main fullscreenchange at undefined null false 0"));
  EXPECT_EQ(Eval("state()"), "null false 0");
}

TEST_F(PageRequestsTest, KeysGoToTheDelegateThenTheDocumentThenBack) {
  // Only x is prevented, so y shows what happens to a key the document sees and lets go. The line
  // also carries the key code and whether Ctrl was down.
  PageFile page("keys.html",
                "<script>document.addEventListener('keydown', (e) => {"
                "  console.log('down ' + e.key + ' ' + e.keyCode + ' ' + e.ctrlKey);"
                "  if (e.key === 'x') e.preventDefault(); });</script>");
  Load(page);
  std::vector<bool> answers;
  // Sends a key press with Ctrl held. The key and code are copied into the lambda, while answers
  // is handed on by address because the reply comes after this call has returned.
  auto press = [&](char16_t key, int32_t code) {
    harness_.OnBrowser([&, key, code] {
      NativeKeyboardEvent event;
      event.type = kRawKeyDown;
      SetKeyCode(&event, code);
      event.modifiers = kControlKey;
      event.text[0] = key;
      harness_.page()->ForwardKeyboardEvent(event, base::BindOnce([](std::vector<bool>* out, bool handled) {
                                              out->push_back(handled);
                                            }, &answers));
    });
  };
  press(u'x', 'X');
  ASSERT_TRUE(Logged("console:1:down x 88 true"));
  press(u'y', 'Y');
  ASSERT_TRUE(Logged("unhandled 89"));
  press(u'z', 'Z');
  // The answers are counted on the browser side, where the callbacks add them.
  ASSERT_TRUE(testing::RunUntil([&] {
    size_t count = 0;
    harness_.OnBrowser([&] { count = answers.size(); });
    return count == 3;
  }));
  // Three times true, for three reasons: the document prevented x, the delegate's
  // HandleKeyboardEvent took y, and its first look took z.
  harness_.OnBrowser([&] { EXPECT_EQ(answers, (std::vector<bool>{true, true, true})); });
  EXPECT_FALSE(harness_.browser_log().Contains("unhandled 88"));
  // z was stopped before the document, so the listener must not have seen it, though the
  // delegate's first look is in the log.
  EXPECT_FALSE(harness_.browser_log().Contains("console:1:down z 90 true"));
  EXPECT_TRUE(harness_.browser_log().Contains("pre 90"));
  // Key presses count as the user's own action, so the page holds an activation afterwards.
  harness_.OnBrowser([this] { EXPECT_TRUE(harness_.page()->HasUserActivation()); });
}

// F10 alone that the document lets through opens the window's menu bar (its delegate hears it as a
// key nobody handled), once per key, whichever way the browser forwards it; a prevented one does
// not, and a frame's MenuBarKey with no F10 of the user's to answer opens nothing.
TEST_F(PageRequestsTest, OnlyAnF10TheUserPressedOpensTheMenuBar) {
  // The second F10 is prevented and the first and third are let through. Logging the running count
  // gives each press a line of its own to wait for.
  PageFile page("f10.html",
                "<script>let f10 = 0; document.addEventListener('keydown', (e) => {"
                "  if (e.keyCode === 121 && ++f10 === 2) e.preventDefault();"
                "  console.log('down ' + e.keyCode + ' ' + f10); });</script>");
  Load(page);
  // The tenth function key, counted up from F1; the page sees it as key code 121.
  constexpr int32_t kF10 = kVkeyF1 + 9;
  const std::string opened = "unhandled " + std::to_string(kF10);
  const auto opens = [&] {
    const std::vector<std::string> lines = harness_.browser_log().lines();
    return std::count(lines.begin(), lines.end(), opened);
  };
  // Sends the key by one of two ways: as a keyboard event, as the other key tests do, or as a
  // plain widget input event. The menu bar has to open the same way for both.
  const auto press = [&](int32_t code, bool answered) {
    harness_.OnBrowser([&, code, answered] {
      NativeKeyboardEvent event;
      event.type = kRawKeyDown;
      SetKeyCode(&event, code);
      if (answered)
        harness_.page()->ForwardKeyboardEvent(event, base::BoundCallback<void(bool)>());
      else
        harness_.page()->ForwardWidgetInputEvent(event);
    });
  };
  // Sends the message a frame uses for the menu bar key without any key having been pressed.
  const auto forge = [&] {
    harness_.main_frame()->SendBareMessageForTesting(kMenuBarKeyMethod);
    // A key after it shows the forged message has been read.
    press('A', true);
  };

  forge();
  ASSERT_TRUE(Logged("console:1:down 65 0"));
  ASSERT_TRUE(Logged("unhandled 65"));
  // The A sent after the message has come back by now, so a menu bar opened by the message would
  // already be in the log.
  EXPECT_EQ(opens(), 0);

  press(kF10, false);
  ASSERT_TRUE(Logged("console:1:down 121 1"));
  ASSERT_TRUE(testing::RunUntil([&] { return opens() == 1; }));
  // Prevented: nothing opens, and the answered key leaves no leave behind.
  press(kF10, true);
  ASSERT_TRUE(Logged("console:1:down 121 2"));
  // Checks that the prevented F10 did not leave a pass behind that a message from the frame could
  // use.
  forge();
  // This is the second A, so the test counts the lines; a wait for one line would be met by the
  // first.
  ASSERT_TRUE(testing::RunUntil([&] {
    const std::vector<std::string> lines = harness_.browser_log().lines();
    return std::count(lines.begin(), lines.end(), "unhandled 65") == 2;
  }));
  EXPECT_EQ(opens(), 1);
  press(kF10, true);
  ASSERT_TRUE(Logged("console:1:down 121 3"));
  ASSERT_TRUE(testing::RunUntil([&] { return opens() == 2; }));
  // The third F10 has opened the menu bar already, so a message after it must not open it again.
  forge();
  ASSERT_TRUE(testing::RunUntil([&] {
    const std::vector<std::string> lines = harness_.browser_log().lines();
    return std::count(lines.begin(), lines.end(), "unhandled 65") == 3;
  }));
  EXPECT_EQ(opens(), 2);
}

// Input goes to the frame an element last took focus in; a contextmenu nobody prevented asks the
// delegate for the menu, naming that frame.
TEST_F(PageRequestsTest, InputFollowsTheFocusedFrameAndUnpreventedContextMenusAsk) {
  // The second context menu is prevented and the others are not. The count is logged so that the
  // test can tell when the prevented one has been seen.
  PageFile child("menu-child.html",
                 "<input id='field'><script>"
                 "document.addEventListener('keydown', (e) => console.log('child down ' + e.key));"
                 "let menus = 0;"
                 "document.addEventListener('contextmenu', (e) => { if (++menus === 2) e.preventDefault();"
                 "  console.log('child menu ' + menus); });"
                 "</script>");
  // The main document listens for keys too, so that a key going to the wrong frame shows in the
  // log.
  PageFile page("menu.html", "<script>document.addEventListener('keydown', (e) => console.log('main down ' + e.key));"
                             "</script><iframe src='" + child.name() + "'></iframe>");
  Load(page);
  // Sends a context menu event at the given place, as the second mouse button would cause. Where
  // it goes is up to the page, which picks the frame that has focus.
  const auto menu = [&](int32_t x, int32_t y) {
    harness_.OnBrowser([&, x, y] {
      MouseInputEvent event;
      event.type = kContextMenu;
      event.pointer.position_x = static_cast<float>(x);
      event.pointer.position_y = static_cast<float>(y);
      event.pointer.button = 2;
      harness_.page()->ForwardWidgetInputEvent(event);
    });
  };
  const auto key = [&](char16_t text, int32_t code) {
    harness_.OnBrowser([&, text, code] {
      NativeKeyboardEvent event;
      event.type = kRawKeyDown;
      SetKeyCode(&event, code);
      event.text[0] = text;
      harness_.page()->ForwardKeyboardEvent(event, base::BoundCallback<void(bool)>());
    });
  };
  // Before any focus, the main frame.
  key(u'a', 'A');
  ASSERT_TRUE(Logged("console:1:main down a"));
  menu(3, 4);
  ASSERT_TRUE(Logged("menu " + page.name() + " 3,4 from its frame"));
  // The child's field takes focus: keys and menus go there.
  ASSERT_TRUE(testing::RunUntil([&] {
    bool focused = false;
    harness_.OnBrowser([&] {
      for (const std::unique_ptr<FrameHost>& frame : harness_.page()->main_frame()->children())
        if (!frame->last_committed_url().empty()) {
          frame->ExecuteScript("document.getElementById('field').focus()", false, false, 0,
                               FrameHost::ScriptResultCallback());
          focused = true;
        }
    });
    return focused;
  }));
  // The focus is moved by the renderer and the browser hears of it later. Keys sent before then
  // would still go to the main frame.
  ASSERT_TRUE(testing::RunUntil([&] {
    bool moved = false;
    harness_.OnBrowser([&] { moved = harness_.page()->GetFocusedFrame() != harness_.page()->main_frame(); });
    return moved;
  }));
  key(u'b', 'B');
  ASSERT_TRUE(Logged("console:1:child down b"));
  menu(5, 6);
  // The field has focus, so the menu is marked editable, and the frame named is the child.
  ASSERT_TRUE(Logged("menu " + child.name() + " 5,6 editable from its frame"));
  // The second one is prevented: no menu.
  menu(7, 8);
  ASSERT_TRUE(Logged("console:1:child menu 2"));
  // Sent after the prevented one, so once its line is there, the missing 7,8 line is not merely
  // late.
  menu(9, 10);
  ASSERT_TRUE(Logged("menu " + child.name() + " 9,10 editable from its frame"));
  EXPECT_FALSE(harness_.browser_log().Contains("menu " + child.name() + " 7,8"));
  EXPECT_FALSE(harness_.browser_log().Contains("console:1:main down b"));
  // Outside a text control the menu is of the document's selection.
  harness_.OnBrowser([&] {
    // Takes focus from the field, adds a text to the body and selects it, so the next menu has a
    // selection and no text control. The console line tells when this is done.
    for (const std::unique_ptr<FrameHost>& frame : harness_.page()->main_frame()->children())
      frame->ExecuteScript("document.activeElement.blur(); document.body.append('some words'); "
                           "getSelection().selectAllChildren(document.body); console.log('selected')",
                           false, false, 0, FrameHost::ScriptResultCallback());
  });
  ASSERT_TRUE(Logged("console:1:selected"));
  menu(11, 12);
  ASSERT_TRUE(Logged("menu " + child.name() + " 11,12 selected some words from its frame"));
}

TEST_F(PageRequestsTest, AKeyTheRendererSitsOnMakesThePageUnresponsiveUntilItAnswers) {
  // The listener keeps the renderer busy far longer than the page may take.
  PageFile page("busy.html",
                "<script>document.addEventListener('keydown', () => {"
                "  const end = Date.now() + 400; while (Date.now() < end) {} });</script>");
  Load(page);
  harness_.OnBrowser([this] {
    // One millisecond against a listener that runs for 400, so the time runs out while the key is
    // still with the renderer.
    harness_.page()->SetHangTimeoutForTesting(base::Milliseconds(1));
    NativeKeyboardEvent event;
    event.type = kRawKeyDown;
    SetKeyCode(&event, 'A');
    harness_.page()->ForwardKeyboardEvent(event);
  });
  // Comes once the listener has returned and the key is answered. The line before it is then
  // looked up in the log.
  ASSERT_TRUE(Logged("responsive"));
  std::vector<std::string> lines = harness_.browser_log().lines();
  auto unresponsive = std::find(lines.begin(), lines.end(), "unresponsive");
  ASSERT_NE(unresponsive, lines.end());
  // The page must have been reported unresponsive first and responsive after; both positions are
  // counted from the start of the log.
  EXPECT_LT(unresponsive - lines.begin(), std::find(lines.begin(), lines.end(), "responsive") - lines.begin());
  harness_.OnBrowser([this] { EXPECT_FALSE(harness_.page()->IsRendererUnresponsive()); });
}

// A frame's channel can close before its renderer's end is known (both going at once). A key then
// goes on as one the page did not handle (the delegate's accelerators still have it), an edit
// command answers, and keys for a focused child frame whose channel closed reach the main frame.
TEST_F(PageRequestsTest, KeysAndEditCommandsOnAClosedChannelStillAnswer) {
  // The child focuses its own field while loading, so it is the focused frame without a script
  // from the test.
  PageFile child("closing-child.html",
                 "<input id='field'><script>document.getElementById('field').focus();"
                 "document.addEventListener('keydown', (e) => console.log('child down ' + e.key));</script>");
  PageFile page("closing.html", "<script>document.addEventListener('keydown', (e) => console.log('main down ' + e.key));"
                                "</script><iframe src='" + child.name() + "'></iframe>");
  Load(page);
  ASSERT_TRUE(testing::RunUntil([&] {
    bool moved = false;
    harness_.OnBrowser([&] { moved = harness_.page()->GetFocusedFrame() != harness_.page()->main_frame(); });
    return moved;
  }));
  std::vector<std::string> answers;
  // The key code is bound into the callback, so each answer says which key it belongs to as well
  // as whether it was handled.
  auto key = [&](char16_t text, int32_t code) {
    harness_.OnBrowser([&, text, code] {
      NativeKeyboardEvent event;
      event.type = kRawKeyDown;
      SetKeyCode(&event, code);
      event.text[0] = text;
      harness_.page()->ForwardKeyboardEvent(event, base::BindOnce([](std::vector<std::string>* out, int32_t code,
                                                                     bool handled) {
        out->push_back(std::to_string(code) + (handled ? " handled" : " not handled"));
      }, &answers, code));
    });
  };
  // Waits for at least this many answers. The count is read on the browser side, where the
  // callbacks add them.
  auto answered = [&](size_t count) {
    return testing::RunUntil([&] {
      size_t now = 0;
      harness_.OnBrowser([&] { now = answers.size(); });
      return now >= count;
    });
  };
  // Whether the browser knows the frame's channel is gone: a script request then fails at once.
  auto closed_for_browser = [&](bool main) {
    // Asks again with a new script until one fails, since the browser may learn of the closed
    // channel some time after the renderer closed it. The optional tells a script still waiting
    // for its answer from one that succeeded.
    return testing::RunUntil([&] {
      std::optional<bool> failed;
      harness_.OnBrowser([&] {
        FrameHost* frame = harness_.page()->main_frame();
        if (!main) frame = frame->children().front().get();
        frame->ExecuteScript("1", false, false, 0,
                             base::BindOnce([](std::optional<bool>* out, bool error, base::VariantValue) { *out = error; },
                                            &failed));
      });
      // Waits for this script's answer before going on, because the callback writes to failed,
      // which ends with this round.
      testing::RunUntil([&] {
        bool seen = false;
        harness_.OnBrowser([&] { seen = failed.has_value(); });
        return seen;
      });
      bool result = false;
      // No answer in time counts as not closed yet, and the outer loop tries once more.
      harness_.OnBrowser([&] { result = failed.value_or(false); });
      return result;
    });
  };

  // The focused child's channel goes: its keys go to the main frame.
  ASSERT_EQ(harness_.main_frame()->children().size(), 1u);
  harness_.main_frame()->children().front()->CloseChannelForTesting();
  // Without this wait the key could be sent into a channel the browser still takes to be open, and
  // the way over to the main frame would not be tested.
  ASSERT_TRUE(closed_for_browser(false));
  key(u'b', 'B');
  ASSERT_TRUE(Logged("console:1:main down b"));
  ASSERT_TRUE(answered(1));

  // The main frame's channel goes: the key is answered as one the page did not handle, and the
  // page is not taken for unresponsive.
  harness_.main_frame()->CloseChannelForTesting();
  ASSERT_TRUE(closed_for_browser(true));
  // The short time is set only now, after the key that the main frame had to answer. If the next
  // key were counted as waiting for the renderer, the page would be reported unresponsive almost
  // at once.
  harness_.OnBrowser([this] { harness_.page()->SetHangTimeoutForTesting(base::Milliseconds(1)); });
  key(u'c', 'C');
  ASSERT_TRUE(answered(2));
  ASSERT_TRUE(Logged("unhandled 67"));
  bool edited = false;
  // An edit command on the closed channel must still run its callback, or a caller waiting for it
  // would hang.
  harness_.OnBrowser([&] {
    harness_.page()->ExecuteEditCommand(EditCommand::kSelectAll, std::u16string(), 0, 0,
                                        base::BindOnce([](bool* done) { *done = true; }, &edited));
  });
  ASSERT_TRUE(testing::RunUntil([&] {
    bool seen = false;
    harness_.OnBrowser([&] { seen = edited; });
    return seen;
  }));
  harness_.OnBrowser([&] {
    // Both read handled because the delegate's HandleKeyboardEvent returns true. The first was a
    // key the main document let through, the second one no document saw.
    EXPECT_EQ(answers, (std::vector<std::string>{"66 handled", "67 handled"}));
    EXPECT_FALSE(harness_.page()->IsRendererUnresponsive());
  });
  EXPECT_FALSE(harness_.browser_log().Contains("unresponsive"));
  // The child's channel was closed before the key was sent, so its listener cannot have heard it.
  EXPECT_FALSE(harness_.browser_log().Contains("console:1:child down b"));
}

// What the user selects in a field (Shift with a caret key, Ctrl+A, the application's select-all,
// a password's text too) raises "select" at the field; a caret that only moves raises none.
TEST_F(PageRequestsTest, TheUsersSelectionsRaiseSelect) {
  // The value of the first field is 11 characters long and that of the password 6, which gives the
  // ends of the selections expected below.
  PageFile page("user-select.html",
                "<input id='f' value='hello world'><input id='p' type='password' value='secret'><script>"
                "document.addEventListener('select', (e) => console.log('select ' + e.target.id + ' ' + "
                "  e.target.selectionStart + ',' + e.target.selectionEnd));"
                "document.addEventListener('keyup', (e) => console.log('up ' + e.keyCode));"
                "</script>");
  Load(page);
  // Puts the caret at the end of the text. These two calls account for one of the three select
  // lines counted further down.
  Run("const f = document.getElementById('f'); f.focus(); f.setSelectionRange(0, 0); f.setSelectionRange(11, 11);");
  ASSERT_TRUE(Logged("console:1:select f 11,11"));
  const auto key = [&](int32_t code, int32_t modifiers) {
    harness_.OnBrowser([&, code, modifiers] {
      // Sends the release as well, so a test can wait for the keyup line when the key itself is
      // expected to raise no select event.
      for (const int32_t type : {kRawKeyDown, kKeyUp}) {
        NativeKeyboardEvent event;
        event.type = type;
        event.modifiers = modifiers;
        SetKeyCode(&event, code);
        harness_.page()->ForwardKeyboardEvent(event, base::BoundCallback<void(bool)>());
      }
    });
  };
  // Counts the select lines of both fields, so an extra event shows even if its numbers match an
  // earlier one.
  const auto selects = [&] {
    const std::vector<std::string> lines = harness_.browser_log().lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("console:1:select ", 0) == 0; });
  };
  // The caret is at 11 and moves left by one with Shift held, so the selection runs from 10 to 11.
  key(kVkeyLeft, kShiftKey);
  ASSERT_TRUE(Logged("console:1:select f 10,11"));
  key(kVkeyA, kControlKey);
  ASSERT_TRUE(Logged("console:1:select f 0,11"));
  // A caret key without Shift: the selection goes, with no event.
  key(kVkeyLeft, 0);
  ASSERT_TRUE(Logged("console:1:up " + std::to_string(kVkeyLeft)));
  key(kVkeyHome, 0);
  // Home is the last key sent, so once its release is logged, a select event from either caret key
  // would be in the count.
  ASSERT_TRUE(Logged("console:1:up " + std::to_string(kVkeyHome)));
  // The script's own selection, Shift with Left, and Ctrl+A. The two caret keys add nothing.
  EXPECT_EQ(selects(), 3);
  bool edited = false;
  harness_.OnBrowser([&] {
    harness_.page()->ExecuteEditCommand(EditCommand::kSelectAll, std::u16string(), 0, 0,
                                        base::BindOnce([](bool* done) { *done = true; }, &edited));
  });
  // The command selects the same text as Ctrl+A did, so its line is no different from the earlier
  // one, and only the count shows that it came.
  ASSERT_TRUE(testing::RunUntil([&] { return selects() == 4; }));
  // The same setup in the password field: the caret goes to the end at 6, and Shift with Home then
  // selects back to 0.
  Run("const p = document.getElementById('p'); p.focus(); p.setSelectionRange(0, 0); p.setSelectionRange(6, 6);");
  ASSERT_TRUE(Logged("console:1:select p 6,6"));
  key(kVkeyHome, kShiftKey);
  ASSERT_TRUE(Logged("console:1:select p 0,6"));
}

TEST_F(PageRequestsTest, TheNavigatorTellsTheRendererPreferences) {
  harness_.OnBrowser([this] {
    // Has a space, a weight and a plain entry. The page must see the bare names in this order,
    // with the first as navigator.language.
    harness_.page()->GetMutableRendererPreferences()->accept_languages = "fr-CA, fr;q=0.9,en";
    // Changing the record reaches no renderer by itself; this call sends it on.
    harness_.page()->SyncRendererPreferences();
  });
  PageFile page("languages.html",
                "<script>console.log(navigator.language + ' ' + navigator.languages.join('|') + ' ' +"
                " Object.isFrozen(navigator.languages))</script>"
                "<iframe src='about:blank'></iframe>");
  Load(page);
  EXPECT_TRUE(harness_.browser_log().Contains("console:1:fr-CA fr-CA|fr|en true"));
  // A later change reaches the renderer too; child frames read their page's.
  harness_.OnBrowser([this] {
    harness_.page()->GetMutableRendererPreferences()->accept_languages = "de";
    harness_.page()->SyncRendererPreferences();
  });
  // The change arrives in the renderer some time after the call, so it is waited for. The child is
  // checked right afterwards, as it reads the same record.
  ASSERT_TRUE(testing::RunUntil([&] { return harness_.main_frame()->renderer_preferences().accept_languages == "de"; }));
  ASSERT_EQ(harness_.main_frame()->children().size(), 1u);
  EXPECT_EQ(harness_.main_frame()->children()[0]->renderer_preferences().accept_languages, "de");
}

TEST(RendererPreferencesTest, RecordsRoundTripAndBadOnesAreRefused) {
  // Sets a value in each group of fields, so that one written and read in different places would
  // make the comparison fail.
  RendererPreferences preferences;
  preferences.accept_languages = "en-GB,en";
  preferences.hinting = FontHinting::kFull;
  preferences.subpixel_rendering = SubpixelOrder::kBgr;
  preferences.caret_blink_interval_us = 500000;
  preferences.address_policy = "default_public_interface_only";
  preferences.udp_port_min = 5000;
  preferences.udp_port_max = 5010;
  PayloadWriter writer;
  WriteRendererPreferences(preferences, &writer);
  RendererPreferences read;
  PayloadReader reader(writer.bytes());
  ASSERT_TRUE(ReadRendererPreferences(&reader, &read));
  // Nothing may be left over: the reader has to take exactly the bytes the writer wrote.
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(read, preferences);

  // Each case writes its record by hand, field by field in the order the reader takes them, as the
  // preferences type would not let every bad value through.
  struct Case {
    const char* what;
    std::function<void(PayloadWriter*)> write;
  };
  // The long records have one thing wrong each and are plain elsewhere, so the refusal can be put
  // down to that. The caret interval is written as all ones, above the largest signed 64-bit
  // number; the port cases are one past 65535 and a lowest of 10 above a highest of 5. The last
  // record just stops after two fields.
  const Case bad[] = {
      {"hinting past full", [](PayloadWriter* w) { w->String("en").Bool(true).I32(4).Bool(false).Bool(false).I32(0).Bool(false).Bool(false).U64(0).String("").U32(0).U32(0); }},
      {"negative subpixel order", [](PayloadWriter* w) { w->String("en").Bool(true).I32(1).Bool(false).Bool(false).I32(-1).Bool(false).Bool(false).U64(0).String("").U32(0).U32(0); }},
      {"languages too long", [](PayloadWriter* w) { w->String(std::string(kMaxAcceptLanguagesLength + 1, 'a')).Bool(true).I32(1).Bool(false).Bool(false).I32(0).Bool(false).Bool(false).U64(0).String("").U32(0).U32(0); }},
      {"caret past the signed range", [](PayloadWriter* w) { w->String("en").Bool(true).I32(1).Bool(false).Bool(false).I32(0).Bool(false).Bool(true).U64(~uint64_t{0}).String("").U32(0).U32(0); }},
      {"address policy too long", [](PayloadWriter* w) { w->String("en").Bool(true).I32(1).Bool(false).Bool(false).I32(0).Bool(false).Bool(false).U64(0).String(std::string(kMaxAddressPolicyLength + 1, 'p')).U32(0).U32(0); }},
      {"port past 65535", [](PayloadWriter* w) { w->String("en").Bool(true).I32(1).Bool(false).Bool(false).I32(0).Bool(false).Bool(false).U64(0).String("").U32(1).U32(65536); }},
      {"port range reversed", [](PayloadWriter* w) { w->String("en").Bool(true).I32(1).Bool(false).Bool(false).I32(0).Bool(false).Bool(false).U64(0).String("").U32(10).U32(5); }},
      {"cut short", [](PayloadWriter* w) { w->String("en").Bool(true); }},
  };
  for (const Case& c : bad) {
    PayloadWriter w;
    c.write(&w);
    PayloadReader r(w.bytes());
    RendererPreferences out;
    EXPECT_FALSE(ReadRendererPreferences(&r, &out)) << c.what;
    // A refused record must leave the output at its defaults, even when the fields before the bad
    // one could be read.
    EXPECT_EQ(out, RendererPreferences()) << c.what;
  }
}

}  // namespace
}  // namespace engine
