// The page object as its page's delegate, asked through the engine's delegate interface: window
// requests and the hand-over of new pages, URLs shown elsewhere, keys before the page, zoom, find,
// menus, bounds, activation, the renderer's state, cursors, and the permission-bearing requests
// (answered by the session's permission manager); and what the set-up gives every page.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/strings/utf.h"
#include "engine/browser/navigation_controller.h"
#include "engine/common/keyboard_layout.h"
#include "engine/common/testing/test_support.h"
#include "platform/fonts/system_fonts.h"
#include "runtime/api/page/exclusive_access.h"
#include "runtime/api/page/page_event_args.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/browser/child_page_open_record.h"
#include "runtime/browser/page_permission_helper.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/web_preferences.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

// Keeps a record of what the page object tells its native observers. The tests put it on the
// stack, so a test has to take it off the page object again before the block ends.
class CountingObserver : public PageObjectObserver {
 public:
  void OnPageClosing() override { ++closing; }
  void OnPageBoundsChangeRequested(const engine::ContentsRect& bounds) override { last_bounds = bounds, ++bounds_count; }
  void OnPageActivationRequested() override { ++activations; }
  void OnPageTitleUpdated(const std::u16string& title, bool explicitly_set) override {
    // The flag becomes part of the text, so one comparison of the vector checks the title, where
    // it came from and the order of the notices. A title with the flag set gives "Named set", one
    // without it "untitled.html derived".
    titles.push_back(base::Utf16ToUtf8(title) + (explicitly_set ? " set" : " derived"));
  }
  int closing = 0, bounds_count = 0, activations = 0;
  std::vector<std::string> titles;
  engine::ContentsRect last_bounds;
};

// Logs what a file request was answered with.
class LoggingListener : public engine::FileSelectListener {
 public:
  // The log is borrowed and must outlive the listener. The listener is handed over in a shared
  // pointer and may be answered after the test's browser block has ended.
  explicit LoggingListener(engine::testing::EventLog* log) : log_(log) {}
  void FileSelected(std::vector<std::string> files, std::string base_directory,
                    engine::FileChooserParams::Mode mode) override {
    // The mode is logged as its number, which is why the expected lines begin with "selected 2".
    // An answer without files ends at the colon.
    std::string line = "selected " + std::to_string(mode) + " " + base_directory + ":";
    // Cuts the base directory off each path, so "/tmp/list/sub/c.txt" listed under "/tmp/list" is
    // logged as "/sub/c.txt". The code relies on each file lying under the base; a path shorter
    // than the base would make substr throw.
    for (const std::string& file : files) line += " " + file.substr(base_directory.size());
    log_->Add(line);
  }
  void FileSelectionCanceled() override { log_->Add("canceled"); }

 private:
  engine::testing::EventLog* log_;
};

class PageDelegateTest : public PageObjectFixture {
 protected:
  // Builds a page object the way script does, from an options literal. A failed construction is
  // reported with its error text but does not stop the test, and the caller then gets a null
  // pointer.
  PageObject* FromOptions(const std::string& options) {
    // Without the parentheses "{}" would be parsed as an empty block, which yields undefined, and
    // the cast to an object below would be invalid.
    v8::Local<v8::Value> value = Eval("(" + options + ")");
    std::string error;
    PageObjectHandle handle =
        ConstructPageObjectFromOptions(browser().isolate(), ScriptDictionary(browser().isolate(), value.As<v8::Object>()), &error);
    EXPECT_TRUE(handle.object) << error;
    return handle.object;
  }
  // Compiles and runs the source in the browser context and returns the raw value. ToLocalChecked
  // ends the process on a syntax error or a thrown exception, so this is for source that is known
  // to succeed. The result is a local handle and lives as long as the caller's handle scope.
  v8::Local<v8::Value> Eval(const std::string& source) {
    return v8::Script::Compile(browser().context(), browser().Text(source)).ToLocalChecked()->Run(browser().context()).ToLocalChecked();
  }
  // A page object whose wrapper is `page` in the browser script, its emits recorded.
  PageObject* RecordedPage(const char* name = "page") {
    PageObject* object = FromOptions("{}");
    // The global has to exist first, because recordEmits is run as script and finds the page by
    // this name.
    browser().SetGlobal(name, object->GetWrapperHandle().ToLocalChecked());
    browser().Run(std::string("recordEmits(") + name + ")");
    return object;
  }
  // The emitted events since the last call: "name:[values]" joined by '|'.
  std::string TakeEmitted() {
    // Reading and emptying are two steps: the text is built first, then the array is cut to length
    // 0 in place. A second call with nothing emitted in between returns an empty string, which the
    // tests use to show that no event was raised.
    std::string text = browser().Run("emitted.map(e => e.name + ':' + JSON.stringify(e.values)).join('|')");
    browser().Run("emitted.length = 0");
    return text;
  }
  std::unique_ptr<engine::PageContents> NewPage(engine::BrowserContext* context) {
    engine::PageContents::CreateParams params;
    params.browser_context = context;
    // Pushing first makes back() a new slot, so each page is created with the address of its own
    // element and not with that of the page before it.
    renderer_ends_.push_back(0);
    params.in_process_renderer = &renderer_ends_.back();
    return engine::PageContents::Create(params);
  }
  // The cast holds because the pages made here belong to a session, whose context is a
  // SessionContext. The manager belongs to the session and not to the page, so a handler installed
  // through one page answers for the session it is in.
  PermissionManager* ManagerOf(PageObject* object) {
    return static_cast<SessionContext*>(object->browser_context())->GetOrCreatePermissionManager();
  }
};

TEST_F(PageDelegateTest, TheSetUpGivesEveryPageItsRendererPreferencesAndPermissionHelper) {
  OnBrowser([&] {
    PageObject* object = FromOptions("{}");
    engine::PageContents* page = object->page();
    EXPECT_NE(PagePermissionHelper::FromPage(page), nullptr);
    // Checked before the comparison below, since two empty strings would be equal and prove
    // nothing.
    EXPECT_FALSE(object->accept_languages().empty());
    EXPECT_EQ(page->renderer_preferences().accept_languages, object->accept_languages());
    const platform::FontRenderSettings text = platform::GetFontRenderSettings();
    EXPECT_EQ(page->renderer_preferences().should_antialias_text, text.antialias);
    // The two sides have different types and are compared by number, so the engine's enum and the
    // platform's order have to count the layouts alike.
    EXPECT_EQ(static_cast<int>(page->renderer_preferences().subpixel_rendering), text.subpixel_order);
  });
}

// Follows one opener through the whole sequence: the question whether creation is overridden, the
// creation of two pages, and the hand-over of each. The order matters, because the creation step
// leaves on the new page what the hand-over later reports.
TEST_F(PageDelegateTest, WindowRequestsAndTheHandOverOfNewPages) {
  OnBrowser([&] {
    PageObject* opener = RecordedPage("opener");
    engine::PageContentsDelegate* delegate = opener;
    // Stored on the opener before any page is made. The options wait there until the first
    // PageCreated call takes them.
    browser().Run("opener.setNextChildOptions({blockNewWindows: true})");
    engine::OpenWindowParams params;
    params.target_url = "file:///app/kid.html";
    params.frame_name = "kid";
    params.raw_features = "width=10";
    params.disposition = engine::WindowOpenDisposition::kNewPopup;
    params.referrer.url = *engine::PageUrl::Parse("file:///app/index.html");
    params.referrer.policy = engine::kReferrerPolicyOrigin;
    params.body = base::MakeRefCounted<engine::UploadBody>();
    params.body->elements().emplace_back();
    // The expected JSON shows these bytes as an empty object, so the comparisons below prove that
    // the element arrives with its type and in its place, but not what its three bytes are.
    params.body->elements().back().bytes = {'a', '=', '1'};

    // With no listener preventing anything the answer is false, and the one question raises two
    // events.
    EXPECT_FALSE(delegate->IsPageCreationOverridden(opener->page(), params));
    const std::string referrer = R"({"url":"file:///app/index.html","policy":"origin"})";
    const std::string body = R"([{"type":"rawData","bytes":{}}])";
    // The two events carry the same values in different orders: the first has the disposition
    // before the features, the second the features before the disposition. Script reads them by
    // position, so swapping either order would break listeners.
    EXPECT_EQ(TakeEmitted(), "window-open-requested:[\"file:///app/kid.html\",\"kid\",\"new-window\",\"width=10\"," +
                                 referrer + "," + body + "]|before-new-page:[\"file:///app/kid.html\",\"kid\",\"width=10\"," +
                                 "\"new-window\"," + referrer + "," + body + "]");
    // Prevents the second event and lets the first pass, so the true answer below comes from
    // before-new-page alone.
    browser().Run("onEmit = (name, event) => { if (name === 'before-new-page') event.preventDefault(); }");
    EXPECT_TRUE(delegate->IsPageCreationOverridden(opener->page(), params));
    browser().Run("onEmit = undefined");
    // Drops the events of the overridden request, so that the hand-over below starts at
    // emitted[0].
    TakeEmitted();

    // The new page takes the record of what was asked and the stored options, once.
    std::unique_ptr<engine::PageContents> kid = NewPage(opener->browser_context());
    // Both pages exist before either is announced, so nothing but the order of the PageCreated
    // calls decides which one gets the stored options.
    std::unique_ptr<engine::PageContents> second = NewPage(opener->browser_context());
    delegate->PageCreated(opener->page(), kid.get(), params);
    delegate->PageCreated(opener->page(), second.get(), params);
    ASSERT_NE(ChildPageOpenRecord::FromPage(kid.get()), nullptr);
    EXPECT_EQ(ChildPageOpenRecord::FromPage(kid.get())->raw_features, "width=10");
    EXPECT_EQ(ChildPageOpenRecord::FromPage(kid.get())->referrer_policy, engine::kReferrerPolicyOrigin);
    // The first page announced took blockNewWindows from the stored options. The second finds them
    // gone and has the default, false.
    EXPECT_TRUE(WebPreferences::FromPage(kid.get())->blockNewWindows);
    EXPECT_FALSE(WebPreferences::FromPage(second.get())->blockNewWindows);

    // The unique_ptr is empty after the move below, so the plain pointer is kept for looking the
    // page object up.
    engine::PageContents* kid_page = kid.get();
    // Hands ownership of the page over. The call passes the URL, the disposition, the bounds and a
    // flag, but neither the frame name, the referrer, the features nor the body.
    delegate->AddNewContents(opener->page(), std::move(kid), params.target_url, params.disposition, {1, 2, 10, 20}, true);
    PageObject* made = FindPageObjectForContents(kid_page);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->type(), PageType::kWindow);
    // The event's first value is a live page object that cannot be compared as JSON, so it is
    // matched by type and by id with the native object found above.
    EXPECT_EQ(browser().Run("emitted[0].values[0].getType() + ' ' + (emitted[0].values[0].id === " +
                            std::to_string(made->id()) + ")"),
              "window true");
    // slice(1) skips the page object. The frame name, referrer, features and body in this text
    // were not passed to AddNewContents; they come from what PageCreated stored on the page.
    EXPECT_EQ(browser().Run("JSON.stringify(emitted[0].values.slice(1))"),
              "[\"new-window\",true,1,2,10,20,\"file:///app/kid.html\",\"kid\"," + referrer + ",\"width=10\"," + body + "]");
    TakeEmitted();

    // A listener that prevents the default destroys the new page object.
    browser().Run("onEmit = (name, event) => { if (name === 'new-page-created') event.preventDefault(); }");
    engine::PageContents* second_page = second.get();
    delegate->AddNewContents(opener->page(), std::move(second), "file:///app/two.html",
                             engine::WindowOpenDisposition::kNewForegroundTab, {}, false);
    browser().Run("onEmit = undefined");
    // The refused page object can still be found right after the call, so its destruction is put
    // off and does not happen inside the event. Code that runs directly after the emit can
    // therefore still reach the object.
    PageObject* refused = FindPageObjectForContents(second_page);
    ASSERT_NE(refused, nullptr);
    // The id is kept in script, not the pointer, because the object is gone by the time the next
    // block looks for it.
    browser().SetGlobal("refusedId", v8::Integer::New(browser().isolate(), refused->id()));
  });
  // A block of its own gives the browser side the chance to run the postponed destruction. The
  // lookup by id then finds nothing.
  OnBrowser([&] {
    EXPECT_EQ(FindPageObjectById(Eval("refusedId")->Int32Value(browser().context()).FromJust()), nullptr);
  });
}

TEST_F(PageDelegateTest, UrlsForTheCurrentTabLoadHereOthersAreReported) {
  OnBrowser([&] {
    // The harness's page: its renderer runs here, so the load is real (and fails: no such file).
    PageObjectHandle handle = GetOrCreatePageObject(browser().isolate(), harness_.page());
    PageObject* object = handle.object;
    browser().SetGlobal("page", handle.wrapper);
    // The load fails at a moment the test does not control, so its event is kept out of the
    // record. Otherwise the comparisons with an empty text below would depend on timing.
    browser().Run("recordEmits(page); unrecorded.add('load-failed')");
    engine::PageContentsDelegate* delegate = object;
    engine::OpenUrlParams params;
    params.url = *engine::PageUrl::Parse("file:///app/next.html");
    params.disposition = engine::WindowOpenDisposition::kCurrentTab;
    // A page that has loaded nothing has no main frame yet, and script sees null, not an error.
    EXPECT_EQ(browser().Run("page.mainFrame"), "null");
    // For the current tab the delegate starts the load itself and returns the page it loads in.
    // For other dispositions, as further down, it returns null and leaves the opening to the
    // listeners.
    EXPECT_EQ(delegate->OpenUrlFromTab(object->page(), params), object->page());
    // The load made the main frame; the user's action reaches it.
    EXPECT_EQ(browser().Run("page.mainFrame.isMainFrame"), "true");
    EXPECT_FALSE(object->page()->HasUserActivation());
    NotifyPageUserActivation(object);
    EXPECT_TRUE(object->page()->HasUserActivation());
    // The entry is visible as soon as the load has started, although the load is going to fail.
    ASSERT_NE(object->page()->controller().GetVisibleEntry(), nullptr);
    EXPECT_EQ(object->page()->controller().GetVisibleEntry()->url, "file:///app/next.html");
    // A load in the same tab is no window request, so script hears nothing about it.
    EXPECT_EQ(TakeEmitted(), "");

    params.disposition = engine::WindowOpenDisposition::kNewBackgroundTab;
    params.url = *engine::PageUrl::Parse("file:///app/away.html");
    EXPECT_EQ(delegate->OpenUrlFromTab(object->page(), params), nullptr);
    // OpenUrlParams was given no frame name, features, referrer or body. They arrive as empty
    // texts, an empty referrer with the default policy, and null, so listeners get the same six
    // values as for a window opened by script.
    EXPECT_EQ(TakeEmitted(),
              "window-open-requested:[\"file:///app/away.html\",\"\",\"background-tab\",\"\","
              "{\"url\":\"\",\"policy\":\"default\"},null]");
  });
  // The renderer is done with the load (nothing of it is left in flight).
  EXPECT_TRUE(harness_.RunUntilLogged("failed:file:///app/next.html:-6"));
}

TEST_F(PageDelegateTest, KeysBeforeThePageAndTheEscapeKey) {
  OnBrowser([&] {
    PageObject* object = RecordedPage();
    engine::PageContentsDelegate* delegate = object;
    // Uses one number as key code and as character, which works because for 'A' and 'B' both are
    // the same (65 and 66). Shift is held in each event, so the preview can be checked for
    // carrying the modifier.
    auto key = [](int32_t type, int32_t code) {
      engine::NativeKeyboardEvent event;
      event.type = type;
      engine::SetKeyCode(&event, code);
      event.text[0] = static_cast<char16_t>(code);
      engine::SetDomKey(&event, engine::DomKeyFromCharacter(static_cast<char32_t>(code)));
      event.modifiers = engine::kShiftKey;
      return event;
    };
    using Result = engine::KeyboardEventProcessingResult;
    // A raw key-down is previewed as a key-down, a key-up as itself; characters never.
    EXPECT_EQ(delegate->PreHandleKeyboardEvent(object->page(), key(engine::kRawKeyDown, 'A')), Result::kNotHandled);
    EXPECT_EQ(delegate->PreHandleKeyboardEvent(object->page(), key(engine::kChar, 'A')), Result::kNotHandled);
    // A plain kKeyDown raises no preview. Of the four calls up to the key-up, two are expected in
    // the record: the raw key-down of A and the key-up of B.
    EXPECT_EQ(delegate->PreHandleKeyboardEvent(object->page(), key(engine::kKeyDown, 'A')), Result::kNotHandled);
    // Set after the first three calls, so those show the unprevented answer and the key-up below
    // the prevented one, which tells the engine that the page must not get the key.
    browser().Run("onEmit = (name, event) => event.preventDefault()");
    EXPECT_EQ(delegate->PreHandleKeyboardEvent(object->page(), key(engine::kKeyUp, 'B')), Result::kHandled);
    browser().Run("onEmit = undefined");
    EXPECT_EQ(browser().Run("emitted.map(e => e.name + ' ' + e.values[0].type + ' ' + e.values[0].key + ' ' + "
                            "e.values[0].shift).join('|')"),
              "key-event-preview keyDown A true|key-event-preview keyUp B true");
    TakeEmitted();

    // Escape lets go of the pointer lock before the page sees it; a page that locked Escape
    // itself gets it.
    object->exclusive_access()->LockPointer(object->page(), false, false);
    EXPECT_TRUE(object->page()->IsPointerLocked());
    EXPECT_EQ(delegate->PreHandleKeyboardEvent(object->page(), key(engine::kRawKeyDown, kEscapeKeyCode)),
              Result::kHandled);
    // The lock is known in two places, the page and the exclusive-access manager, and Escape has
    // to release both.
    EXPECT_FALSE(object->page()->IsPointerLocked());
    EXPECT_FALSE(object->exclusive_access()->pointer_locked());
    // The Escape that released the lock was not offered to script as a preview.
    EXPECT_EQ(TakeEmitted(), "");
    // With Escape locked by the page, the same key is no longer taken as a wish to leave: it is
    // reported as not handled, and the keyboard lock stays in place.
    object->exclusive_access()->LockKeyboard(object->page(), /*esc_key_locked=*/true);
    EXPECT_EQ(delegate->PreHandleKeyboardEvent(object->page(), key(engine::kRawKeyDown, kEscapeKeyCode)),
              Result::kNotHandled);
    EXPECT_TRUE(object->exclusive_access()->keyboard_locked());

    // Without an owner window nobody handles what the page left.
    EXPECT_FALSE(delegate->HandleKeyboardEvent(object->page(), key(engine::kRawKeyDown, 'A')));
  });
}

TEST_F(PageDelegateTest, RequestsAndStatesBecomeEvents) {
  OnBrowser([&] {
    PageObject* object = RecordedPage();
    engine::PageContentsDelegate* delegate = object;
    CountingObserver observer;
    object->AddPageObjectObserver(&observer);

    delegate->ContentsZoomChange(true);
    delegate->ContentsZoomChange(false);
    delegate->FindReply(object->page(), 3, 5, {1, 2, 3, 4}, 2, false);  // not final: nothing
    delegate->FindReply(object->page(), 3, 5, {1, 2, 3, 4}, 2, true);
    engine::ContextMenuParams menu;
    menu.link_url = *engine::PageUrl::Parse("file:///app/link.html");
    // The answer true tells the engine that the menu is dealt with. It is given without a frame
    // too, and does not depend on a listener being there.
    EXPECT_TRUE(delegate->HandleContextMenu(nullptr, menu));
    delegate->UpdateTargetUrl(object->page(), "file:///app/hover.html");
    delegate->OnContentSizeChanged(object->page(), 640, 480);
    // The restart callback fails the test if it runs: an unresponsive renderer is reported to
    // script, and the delegate does nothing further by itself.
    delegate->RendererUnresponsive(object->page(), base::BindOnce([] { ADD_FAILURE() << "restart ran"; }));
    delegate->RendererResponsive(object->page());
    // The menu is the fourth event, after two zooms and the final find result, hence index 3. It
    // must be read before TakeEmitted empties the array. Its text is put into the expected string
    // as it is, so the link URL is the one menu field this test pins down.
    const std::string menu_json = browser().Run("JSON.stringify(emitted[3].values[0])");
    EXPECT_NE(menu_json.find("\"linkURL\":\"file:///app/link.html\""), std::string::npos);
    EXPECT_EQ(TakeEmitted(),
              "zoom-requested:[\"in\"]|zoom-requested:[\"out\"]|find-result:[{\"requestId\":3,\"matchCount\":5,"
              "\"selectionRect\":{\"x\":1,\"y\":2,\"width\":3,\"height\":4},\"activeMatch\":2,\"final\":true}]|"
              "context-menu:[" + menu_json +
                  "]|target-url-changed:[\"file:///app/hover.html\"]|"
              "content-size-changed:[{\"width\":640,\"height\":480}]|unresponsive:[]|responsive:[]");

    // Bounds go to the native observers unless script prevents it; activation always.
    delegate->SetContentsBounds(object->page(), {5, 6, 70, 80});
    EXPECT_EQ(observer.bounds_count, 1);
    EXPECT_EQ(observer.last_bounds, (engine::ContentsRect{5, 6, 70, 80}));
    browser().Run("onEmit = (name, event) => event.preventDefault()");
    // Script still hears of these bounds, as the second event below shows. Preventing the event
    // merely keeps them from the native observers, whose count stays at 1.
    delegate->SetContentsBounds(object->page(), {0, 0, 1, 1});
    browser().Run("onEmit = undefined");
    EXPECT_EQ(observer.bounds_count, 1);
    EXPECT_EQ(TakeEmitted(),
              "bounds-change-requested:[{\"x\":5,\"y\":6,\"width\":70,\"height\":80}]|"
              "bounds-change-requested:[{\"x\":0,\"y\":0,\"width\":1,\"height\":1}]");
    // Activation raises no script event, which is why the text taken after the close request holds
    // nothing but close-requested.
    delegate->ActivateContents(object->page());
    EXPECT_EQ(observer.activations, 1);
    // A close request goes to both sides, the native observers and script. The object is still
    // there afterwards, and the test goes on to use it.
    delegate->CloseContents(object->page());
    EXPECT_EQ(observer.closing, 1);
    EXPECT_EQ(TakeEmitted(), "close-requested:[]");
    // The observer is a local of this block and must be off the page object's list before it goes
    // out of scope.
    object->RemovePageObjectObserver(&observer);
  });
}

TEST_F(PageDelegateTest, DialogsFilesTitlesAndWhatThePageHolds) {
  // The process id in the name keeps test runs on the same machine from sharing a directory.
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("page-delegate-list-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory / "sub" / "deeper");
  // The files are made out of order, b before a and on three levels, so the sorted line expected
  // at the end has to come from the listing and not from the order of creation.
  for (const char* name : {"b.txt", "a.txt", "sub/c.txt", "sub/deeper/d.txt"})
    std::ofstream(directory / name) << name;
  // The harness's page gets a main frame.
  const std::string shown = "file://" + (directory / "a.txt").string();
  harness_.LoadUrl(shown);
  ASSERT_TRUE(harness_.RunUntilLogged("loaded:" + shown));
  OnBrowser([&] {
    PageObject* object = RecordedPage();
    engine::PageContentsDelegate* delegate = object;
    // One manager for the page's whole life.
    engine::ScriptDialogManager* dialogs = delegate->GetScriptDialogManager(object->page());
    ASSERT_NE(dialogs, nullptr);
    EXPECT_EQ(delegate->GetScriptDialogManager(object->page()), dialogs);
    // A prompt is never shown: it answers dismissed at once.
    std::string answer = "none";
    // Keeps the last answer as text. The dialogs answer before the call returns, so each result
    // can be checked on the next line without waiting.
    auto record = [&answer](bool accepted, std::u16string input) {
      answer = (accepted ? "accepted '" : "dismissed '") + base::Utf16ToUtf8(input) + "'";
    };
    // The suggested input "Ann" is not handed back: the expected answer is dismissed with empty
    // text.
    dialogs->RunScriptDialog(object->page(), nullptr, engine::ScriptDialogType::kPrompt, u"name?", u"Ann",
                             base::BindOnce(record));
    EXPECT_EQ(answer, "dismissed ''");
    // The unload question is the application's: preventing the event keeps the page.
    dialogs->RunUnloadQuestion(object->page(), nullptr, false, base::BindOnce(record));
    EXPECT_EQ(answer, "dismissed ''");
    browser().Run("onEmit = (name, event) => event.preventDefault()");
    // With the event prevented the question is answered accepted, without it dismissed. The event
    // is raised both times, as the record below shows.
    dialogs->RunUnloadQuestion(object->page(), nullptr, true, base::BindOnce(record));
    browser().Run("onEmit = undefined");
    EXPECT_EQ(answer, "accepted ''");
    EXPECT_EQ(TakeEmitted(), "will-prevent-unload:[]|will-prevent-unload:[]");

    // Titles reach the native observers.
    CountingObserver observer;
    object->AddPageObjectObserver(&observer);
    engine::PageContentsObserver* page_observer = object;
    engine::NavigationEntry entry;
    entry.url = "file:///app/untitled.html";
    // The entry has no title yet, so the observer gets the last part of its URL, "untitled.html",
    // with the flag unset. Once the entry has a title of its own, that text is passed on with the
    // flag set.
    page_observer->TitleWasSet(&entry);
    entry.title = "Named";
    page_observer->TitleWasSet(&entry);
    EXPECT_EQ(observer.titles, (std::vector<std::string>{"untitled.html derived", "Named set"}));
    TakeEmitted();
    object->RemovePageObjectObserver(&observer);

    // Without an owner window the page is not fullscreen and a commit sets no initial focus.
    EXPECT_FALSE(delegate->QueryFullscreenState(object->page()));
    engine::NavigationInfo navigation;
    page_observer->ReadyToCommitNavigation(navigation);
    EXPECT_EQ(object->page()->initial_focus_requests(), 0);
    // The exclusive-access manager answers what the page holds.
    EXPECT_EQ(delegate->QueryExclusiveAccess(object->page()), engine::ExclusiveAccessState{});
    object->exclusive_access()->LockPointer(object->page(), false, false);
    object->exclusive_access()->LockKeyboard(object->page(), true);
    // The pointer lock accounts for the second flag, the keyboard lock with Escape for the third
    // and fourth. Cancelling the keyboard lock clears those two together and leaves the pointer
    // lock alone, so the state goes from false, true, true, true to false, true, false, false.
    EXPECT_EQ(delegate->QueryExclusiveAccess(object->page()),
              (engine::ExclusiveAccessState{false, true, true, true}));
    object->exclusive_access()->CancelKeyboardLock();
    EXPECT_EQ(delegate->QueryExclusiveAccess(object->page()),
              (engine::ExclusiveAccessState{false, true, false, false}));

    // Only a page's outermost frame takes an operation meant for it.
    int applied = 0;
    auto count = [&applied](engine::FrameHost*) { ++applied; };
    // A null frame is answered false and the operation does not run, so the count below is 1 and
    // not 2.
    EXPECT_FALSE(delegate->ApplyToOutermostFrame(nullptr, count));
    EXPECT_TRUE(delegate->ApplyToOutermostFrame(harness_.page()->main_frame(), count));
    EXPECT_EQ(applied, 1);

    // Without a frame the choice is cancelled. A directory is listed on a worker, every
    // level, sorted.
    delegate->RunFileChooser(nullptr, std::make_shared<LoggingListener>(&harness_.browser_log()), {});
    // The listing goes on after this call returns. The listener's shared ownership keeps it alive
    // until the answer, and the log it writes to belongs to the harness, which outlasts this
    // block.
    delegate->EnumerateDirectory(nullptr, std::make_shared<LoggingListener>(&harness_.browser_log()),
                                 directory.string());
    delegate->EnumerateDirectory(nullptr, std::make_shared<LoggingListener>(&harness_.browser_log()),
                                 (directory / "missing").string());
  });
  // The cancel came during the call itself, so a plain look at the log is enough. The listings
  // arrive later and have to be waited for.
  EXPECT_TRUE(harness_.browser_log().Contains("canceled"));
  EXPECT_TRUE(harness_.RunUntilLogged("selected 2 " + directory.string() + ": /a.txt /b.txt /sub/c.txt /sub/deeper/d.txt"));
  // A directory that does not exist is answered with an empty selection, not with a cancel.
  EXPECT_TRUE(harness_.RunUntilLogged("selected 2 " + (directory / "missing").string() + ":"));
  // Removed after both answers are in, since the worker would otherwise be reading a tree that is
  // being deleted.
  std::filesystem::remove_all(directory);
}

TEST_F(PageDelegateTest, CursorChangesCarryTheirNameAndACustomCursorItsImage) {
  OnBrowser([&] {
    PageObject* object = RecordedPage();
    engine::PageContents* page = object->page();
    // A null name marks an update that must raise no event. A number without a name of its own
    // becomes "default", whether it is too large, as 99, or negative, as -2.
    const struct {
      int32_t type;
      const char* name;
    } plain[] = {{-1, "null"}, {2, "pointer"}, {2, nullptr}, {53, "nwse-no-resize"}, {99, "default"}, {-2, "default"}};
    std::string expected;
    for (const auto& c : plain) {
      engine::PageCursor cursor;
      cursor.type = c.type;
      // Whether a cursor changed is judged by the cursor and not by its name: 99 followed by -2
      // raises "default" twice, while the second 2 in a row raises nothing. The six updates thus
      // give five events.
      page->UpdateCursor(cursor);
      // The same cursor again is no change.
      if (c.name) expected += std::string(expected.empty() ? "" : "|") + "cursor-changed:[\"" + c.name + "\"]";
    }
    EXPECT_EQ(TakeEmitted(), expected);

    engine::PageCursor custom;
    custom.type = engine::kCustomCursor;
    custom.width = 2;
    custom.height = 1;
    // Two pixels of four bytes each, matching the width of 2 and the height of 1 set above.
    custom.rgba = {255, 0, 0, 255, 0, 0, 255, 128};
    custom.hotspot_x = 1;
    custom.image_scale = 2.0f;
    page->UpdateCursor(custom);
    // A negative width is reported as 0 while the height stays 1. The event still comes with an
    // image object and all five values, so listeners need no special case.
    custom.width = -3;
    page->UpdateCursor(custom);
    // The image is checked by its kind alone, the rest as JSON: scale, size and hotspot. The size
    // is the 2 by 1 given above and is not divided by the scale of 2.
    EXPECT_EQ(browser().Run("emitted.map(e => e.values.length + ' ' + e.values[0] + ' ' + typeof e.values[1] + ' ' + "
                            "JSON.stringify(e.values.slice(2))).join('|')"),
              "5 custom object [2,{\"width\":2,\"height\":1},{\"x\":1,\"y\":0}]|"
              "5 custom object [2,{\"width\":0,\"height\":1},{\"x\":1,\"y\":0}]");
  });
}

TEST_F(PageDelegateTest, LocksAndMediaAskTheSessionsPermissionHandler) {
  OnBrowser([&] {
    PageObject* object = RecordedPage();
    engine::PageContents* page = object->page();
    engine::PageContentsDelegate* delegate = object;
    std::vector<int32_t> asked;
    bool grant = false;
    base::VariantValue last_details;
    // The handler is bound to the addresses of the locals, so the test can switch the answer
    // between requests by setting grant, and can read afterwards what was asked. It answers within
    // the call, so each result is checked at once.
    ManagerOf(object)->InstallRequestHandler(base::BindRepeating(
        [](std::vector<int32_t>* asked, bool* grant, base::VariantValue* details, engine::PageContents*, int32_t type,
           PermissionManager::AnswerCallback answer, const base::VariantValue& given) {
          asked->push_back(type);
          *details = given;
          answer.Run(*grant ? engine::kPermissionGranted : engine::kPermissionDenied);
        },
        &asked, &grant, &last_details));

    delegate->RequestPointerLock(page, false, false);
    EXPECT_FALSE(page->IsPointerLocked());
    grant = true;
    delegate->RequestPointerLock(page, false, false);
    EXPECT_TRUE(page->IsPointerLocked());
    EXPECT_TRUE(object->exclusive_access()->pointer_locked());
    grant = false;
    delegate->RequestKeyboardLock(page, false);
    EXPECT_FALSE(page->IsKeyboardLocked());
    grant = true;
    delegate->RequestKeyboardLock(page, true);
    EXPECT_TRUE(page->IsKeyboardLocked());
    // Four requests led to four questions in this order. The denied answers were not remembered,
    // or the second request of each pair would not have reached the handler.
    EXPECT_EQ(asked, (std::vector<int32_t>{kPermissionPointerLock, kPermissionPointerLock, kPermissionKeyboardLock,
                                           kPermissionKeyboardLock}));

    // Media: the devices of a granted request by its kinds.
    const struct {
      int32_t audio, video;
      bool granted;
      std::vector<engine::MediaStreamDevice> devices;
      int32_t result;
    } cases[] = {
        {engine::kDesktopAudioCapture, 0, true, {{6, "loopback", "System Audio"}}, 0},
        {0, engine::kDesktopVideoCapture, true, {{5, kDefaultScreenMediaId, kScreenDeviceName}}, 0},
        {engine::kPageAudioCapture, engine::kPageVideoCapture, true, {{3, "", ""}, {4, "", ""}}, 0},
        {0, 11, true, {}, engine::kMediaNotSupported},
        {engine::kDeviceAudioCapture, 0, false, {}, engine::kMediaPermissionDenied},
        {engine::kDeviceAudioCapture, engine::kDeviceVideoCapture, true, {}, engine::kMediaNotSupported},
    };
    for (const auto& c : cases) {
      grant = c.granted;
      engine::MediaStreamRequest request;
      request.security_origin = "file://";
      request.audio_type = c.audio;
      request.video_type = c.video;
      // Starts with a device and a result that no row expects. An empty list or a result of 0 can
      // therefore only come from the callback, not from variables left untouched.
      std::vector<engine::MediaStreamDevice> devices{{99, "x", "y"}};
      int32_t result = -1;
      delegate->RequestMediaAccessPermission(page, request,
                                             base::BindOnce(
                                                 [](std::vector<engine::MediaStreamDevice>* out, int32_t* out_result,
                                                    std::vector<engine::MediaStreamDevice> given, int32_t code) {
                                                   *out = std::move(given);
                                                   *out_result = code;
                                                 },
                                                 &devices, &result));
      EXPECT_EQ(devices, c.devices) << c.audio << " " << c.video;
      EXPECT_EQ(result, c.result) << c.audio << " " << c.video;
      // Requests for video alone are put to the handler under the audio type as well. What is
      // really wanted stands in the details, so a handler has to look there to tell the kinds
      // apart.
      EXPECT_EQ(asked.back(), kPermissionAudioCapture);
    }
    // These are the details of the table's last row, which asks for both devices, hence the two
    // kinds in the order audio, video. A row added at the end would change what is checked here.
    const base::VariantValue* kinds = last_details.Find(kMediaKindsKey);
    ASSERT_TRUE(kinds && kinds->is_list());
    ASSERT_EQ(kinds->GetList().size(), 2u);
    EXPECT_EQ(kinds->GetList()[0].GetString(), "audio");
    EXPECT_EQ(kinds->GetList()[1].GetString(), "video");
    EXPECT_EQ(last_details.Find(kRequestingOriginKey)->GetString(), "file://");

    std::string kind;
    // Approves the audio type and nothing else, so the two true answers below also show that a
    // video check arrives under that same type. The kind is noted for telling the checks apart.
    ManagerOf(object)->InstallCheckHandler(base::BindRepeating(
        [](std::string* kind, engine::PageContents*, int32_t type, const std::string&, const base::VariantValue& details) {
          *kind = details.Find(kMediaKindKey) ? details.Find(kMediaKindKey)->GetString() : "none";
          return type == kPermissionAudioCapture;
        },
        &kind));
    EXPECT_TRUE(delegate->CheckMediaAccessPermission(nullptr, "file://", engine::kPageAudioCapture));
    // Page capture has no kind name of its own and is given as "unknown", whereas the camera check
    // below is named "video".
    EXPECT_EQ(kind, "unknown");
    EXPECT_TRUE(delegate->CheckMediaAccessPermission(nullptr, "file://", engine::kDeviceVideoCapture));
    EXPECT_EQ(kind, "video");
  });
}

}  // namespace
}  // namespace runtime
