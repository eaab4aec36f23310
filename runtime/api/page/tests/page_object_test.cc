// Page objects over real pages: ids and the registry, lookups, creation options, the deletion
// rules, and the events with values.
#include "runtime/api/page/page_object.h"

#include <gtest/gtest.h>

#include "runtime/api/page/page_event_args.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/common/event_emission.h"
#include "runtime/api/page/tests/page_test_support.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

// Counts the destruction of one page.
class PageGoneObserver : public engine::PageContentsObserver {
 public:
  // Only a flag is kept, so a test sees that the page went, not how often. The tests read it after
  // the page is gone, which is why the observer must be declared outside the block that destroys
  // the page.
  void OnPageDestroyed(engine::PageContents*) override { gone = true; }
  bool gone = false;
};

class PageObjectTest : public PageObjectFixture {
 protected:
  // A page object from options given as a script object literal; null with `error` set.
  PageObject* FromOptions(const std::string& options, std::string* error = nullptr) {
    // Receives the message when the caller passes no `error`, so that construction is handed a
    // string to write to either way.
    std::string ignored;
    v8::Local<v8::Value> value;
    // The added parentheses make the text an expression. Without them "{}" would run as an empty
    // block and yield undefined, and the cast to an object below would not hold.
    v8::Local<v8::Script> script =
        v8::Script::Compile(browser().context(), browser().Text("(" + options + ")")).ToLocalChecked();
    // A script that throws also gives null, but leaves `error` as it was; only a refusal by
    // ConstructPageObjectFromOptions fills it.
    if (!script->Run(browser().context()).ToLocal(&value)) return nullptr;
    ScriptDictionary dictionary(browser().isolate(), value.As<v8::Object>());
    PageObjectHandle handle = ConstructPageObjectFromOptions(browser().isolate(), dictionary, error ? error : &ignored);
    if (handle.object) browser().Run("0");
    return handle.object;
  }
  // Only for an object whose wrapper is still alive: ToLocalChecked ends the process on an empty
  // handle.
  v8::Local<v8::Object> WrapperOf(PageObject* object) { return object->GetWrapperHandle().ToLocalChecked(); }
};

TEST_F(PageObjectTest, OnePageObjectPerPageAndIdsNeverReused) {
  OnBrowser([&] {
    PageObjectHandle first = GetOrCreatePageObject(browser().isolate(), harness_.page());
    PageObjectHandle second = GetOrCreatePageObject(browser().isolate(), harness_.page());
    ASSERT_TRUE(first.object);
    EXPECT_EQ(first.object, second.object);
    EXPECT_TRUE(first.wrapper->StrictEquals(second.wrapper));
    EXPECT_EQ(first.object->type(), PageType::kRemote);
    EXPECT_EQ(FindPageObjectForContents(harness_.page()), first.object);
    EXPECT_EQ(FindPageObjectById(first.object->id()), first.object);
    browser().SetGlobal("page", first.wrapper);
    EXPECT_EQ(browser().Run("page.id"), std::to_string(first.object->id()));

    // Each new object takes the next id; a deleted object's id is not given again.
    PageObject* a = FromOptions("{type: 'webview', embedder: page}");
    ASSERT_TRUE(a);
    // The next id follows directly because nothing else is created between the two calls. Any page
    // object added in between would break this exact count.
    EXPECT_EQ(a->id(), first.object->id() + 1);
    // Copied out first, because the object must not be read once DestroyPageObject has deleted it.
    const int32_t gone = a->id();
    DestroyPageObject(a);  // a webview goes at once
    EXPECT_EQ(FindPageObjectById(gone), nullptr);
    PageObject* b = FromOptions("{}");
    ASSERT_TRUE(b);
    // Had the freed id been handed out again, `b` would carry `gone` itself. With `first` at 1,
    // `a` takes 2 and `b` takes 3.
    EXPECT_EQ(b->id(), gone + 1);
  });
}

TEST_F(PageObjectTest, ObjectsRemovedDuringAWalkAreSkippedThenErased) {
  OnBrowser([&] {
    PageObject* a = FromOptions("{}");
    PageObject* b = FromOptions("{}");
    PageObject* c = FromOptions("{}");
    ASSERT_TRUE(a && b && c);
    const int32_t removed = b->id();
    std::vector<int32_t> visited;
    WalkPageObjects([&](PageObject* object) {
      visited.push_back(object->id());
      if (object == a || object == c) {
        // Whichever of `a` and `c` is visited first deletes `b`. The lookup then gives null, so
        // the second visit skips the delete and `b` is not freed twice.
        if (FindPageObjectById(removed)) delete FindPageObjectById(removed);
        // Still in the map, but not found while the walk runs.
        EXPECT_EQ(FindPageObjectById(removed), nullptr);
        for (PageObject* listed : ListPageObjects()) EXPECT_NE(listed->id(), removed);
      }
    });
    // The test does not assume an order for the walk. If `b` comes first it is visited once,
    // before anything deletes it. Otherwise `a` or `c` comes first and deletes it, and it must not
    // be visited at all. For ids 1, 2, 3 visited in that order, `visited` ends as 1, 3.
    EXPECT_EQ(std::count(visited.begin(), visited.end(), removed), visited.front() == removed ? 1 : 0);
    EXPECT_EQ(FindPageObjectById(removed), nullptr);
    // Just `a` and `c`: the harness's page has no page object here, since nothing asked
    // GetOrCreatePageObject for one.
    EXPECT_EQ(ListPageObjects().size(), 2u);
    EXPECT_EQ(FindPageObjectById(a->id()), a);
  });
}

TEST_F(PageObjectTest, DeletionRulesByType) {
  // These outlive both OnBrowser blocks, since the second one checks what became of the pages made
  // in the first.
  std::unique_ptr<engine::PageContents> background;
  ipc::core::IpcHandle background_end = 0;
  PageGoneObserver background_gone, window_gone;
  int32_t window_id = 0, background_id = 0;
  OnBrowser([&] {
    engine::PageContents::CreateParams params;
    params.browser_context = harness_.page()->browser_context();
    params.kind = engine::PageKind::kBackground;
    // The renderer's end of this page is handed to the test through `background_end`, and the test
    // closes it at the very end, after the page is gone.
    params.in_process_renderer = &background_end;
    background = engine::PageContents::Create(params);
    background->AddObserver(&background_gone);
    PageObjectHandle handle = GetOrCreatePageObject(browser().isolate(), background.get());
    ASSERT_TRUE(handle.object);
    EXPECT_EQ(handle.object->type(), PageType::kBackgroundPage);
    background_id = handle.object->id();

    PageObject* window = FromOptions("{}");
    ASSERT_TRUE(window);
    window_id = window->id();
    window->page()->AddObserver(&window_gone);
    browser().Run("0");
    browser().SetGlobal("win", WrapperOf(window));
    // Recording has to start before the deletion is asked for, or "destroying" and "destroyed"
    // could go by unseen.
    browser().Run("recordEmits(win)");

    // A window page and a background page go after the current task; a webview at once.
    DestroyPageObject(window);
    DestroyPageObject(handle.object);
    // Still found by id, because the deletion is only scheduled at this point. That is also why
    // `win` can still serve as the embedder of the webview made next.
    EXPECT_EQ(FindPageObjectById(window_id), window);
    PageObject* webview = FromOptions("{type: 'webview', embedder: win}");
    ASSERT_TRUE(webview);
    const int32_t webview_id = webview->id();
    DestroyPageObject(webview);
    EXPECT_EQ(FindPageObjectById(webview_id), nullptr);
  });
  // A separate block, so that the task that asked for the deletions has ended and the deferred
  // ones have run by the time these checks start.
  OnBrowser([&] {
    EXPECT_EQ(FindPageObjectById(window_id), nullptr);
    EXPECT_EQ(FindPageObjectById(background_id), nullptr);
    // The window's page went with its object, announced to script; the background page lives on.
    EXPECT_TRUE(window_gone.gone);
    EXPECT_EQ(browser().Run("emitted.map(e => e.name).join()"), "destroying,destroyed");
    EXPECT_FALSE(background_gone.gone);
    // Asked while the page is still alive: the page exists, but no object belongs to it any more.
    // The lookup takes the raw page pointer, so it has to come before the reset.
    EXPECT_EQ(FindPageObjectForContents(background.get()), nullptr);
    // Taken off before the test destroys the page itself, so the flag speaks only for what
    // deleting the page object did.
    background->RemoveObserver(&background_gone);
    background.reset();
  });
  ipc::core::Close(background_end);
}

TEST_F(PageObjectTest, CreationOptions) {
  OnBrowser([&] {
    // Each row gives the type and visibility expected for one set of options. An unknown type name
    // and a type that is not a string both fall back to a window, and 'yes' for `shown` still
    // leaves the window shown.
    struct Case {
      const char* options;
      PageType type;
      bool hidden;
    } cases[] = {
        {"{}", PageType::kWindow, false},
        {"{type: 'browserView'}", PageType::kBrowserView, true},  // not shown unless asked
        {"{type: 'browserView', shown: true}", PageType::kBrowserView, false},
        // An off-screen page is shown by its own view, which draws it.
        {"{type: 'browserView', offscreen: true}", PageType::kOffscreen, false},
        {"{offscreen: true, type: 'window'}", PageType::kOffscreen, false},
        {"{type: 'no such type'}", PageType::kWindow, false},
        {"{type: 7, shown: 'yes'}", PageType::kWindow, false},
        {"{shown: false}", PageType::kWindow, true},
    };
    for (const Case& c : cases) {
      PageObject* object = FromOptions(c.options);
      ASSERT_TRUE(object) << c.options;
      EXPECT_EQ(object->type(), c.type) << c.options;
      EXPECT_EQ(object->page()->is_hidden(), c.hidden) << c.options;
      EXPECT_EQ(IsOffscreenContents(object), c.type == PageType::kOffscreen);
    }

    PageObject* tuned = FromOptions("{throttleWhenHidden: false, developerToolsAllowed: false, zoomFactor: 1.5}");
    ASSERT_TRUE(tuned);
    EXPECT_FALSE(tuned->throttle_when_hidden());
    EXPECT_FALSE(tuned->developer_tools_allowed());
    EXPECT_EQ(tuned->zoom_controller()->default_zoom_factor(), 1.5);
    PageObject* plain = FromOptions("{}");
    // Without the option the controller reports its not-set marker rather than a factor, so a
    // default that was never chosen can be told from a chosen one.
    EXPECT_EQ(plain->zoom_controller()->default_zoom_factor(), PageZoomController::kDefaultFactorNotSet);

    // A webview needs a live embedder: no object, and an error.
    const size_t before = ListPageObjects().size();
    // The first has no embedder at all; the second has an object that is not a page. Both are
    // refused with the same message.
    for (const char* options : {"{type: 'webview'}", "{type: 'webview', embedder: {}}"}) {
      std::string error;
      EXPECT_EQ(FromOptions(options, &error), nullptr) << options;
      EXPECT_EQ(error, "A webview needs an embedder page");
    }
    // A refused creation leaves nothing behind in the list, even though an object was begun.
    EXPECT_EQ(ListPageObjects().size(), before);
    // A background page comes only from the engine's own page of that kind.
    const int32_t id_before = FromOptions("{}")->id();
    std::string error;
    EXPECT_EQ(FromOptions("{type: 'backgroundPage'}", &error), nullptr);
    EXPECT_EQ(error, "A background page cannot be created from options");
    // The object and its id came before the options were read: the refused one used an id.
    EXPECT_EQ(FromOptions("{}")->id(), id_before + 2);
    // Ids and live objects are counted apart. If the first plain window got id 20, the refused
    // background page used 21 and the next window got 22, yet the list grew by two, not three.
    EXPECT_EQ(ListPageObjects().size(), before + 2);

    // A webview renders offscreen as its embedder does.
    browser().SetGlobal("offscreenEmbedder", WrapperOf(FromOptions("{renderOffscreen: true}")));
    PageObject* guest = FromOptions("{type: 'webview', embedder: offscreenEmbedder}");
    ASSERT_TRUE(guest);
    engine::PagePreferencesRecord record;
    bool renderer_setting = false;
    // The guest's own options do not mention `renderOffscreen`, so a true value in the record can
    // only have come from its embedder.
    WebPreferences::FromPage(guest->page())->OverridePagePreferences(&record, &renderer_setting);
    EXPECT_TRUE(record.offscreen);

    // An existing page takes the background colour of its merged preferences.
    browser().SetGlobal("existing", WrapperOf(FromOptions("{}")));
    v8::Local<v8::Value> value;
    // FromOptions is not used here because it constructs a new object; a page named by
    // `existingPage` goes through GetOrCreatePageObjectForOptions instead.
    ASSERT_TRUE(v8::Script::Compile(browser().context(),
                                    browser().Text("({existingPage: existing, pageBackgroundColor: '#80ff0000'})"))
                    .ToLocalChecked()
                    ->Run(browser().context())
                    .ToLocal(&value));
    std::string ignored;
    PageObjectHandle reused = GetOrCreatePageObjectForOptions(
        browser().isolate(), ScriptDictionary(browser().isolate(), value.As<v8::Object>()), &ignored);
    ASSERT_TRUE(reused.object);
    // The eight hex digits keep their order: '#80ff0000' becomes 0x80ff0000, with no channel
    // moved.
    EXPECT_EQ(reused.object->page()->background_color(), std::optional<uint32_t>(0x80ff0000u));

    // Partitions: one session each; "persist:" keeps to disk, other names live in memory.
    auto context_of = [&](const char* options) {
      return static_cast<SessionContext*>(FromOptions(options)->browser_context());
    };
    SessionContext* kept = context_of("{partition: 'persist:one'}");
    // Equal partition names give the very same session object, so pages that name one partition
    // share its state.
    EXPECT_EQ(context_of("{partition: 'persist:one'}"), kept);
    EXPECT_FALSE(kept->IsOffTheRecord());
    EXPECT_TRUE(context_of("{partition: 'one'}")->IsOffTheRecord());
    // The prefix is part of what tells sessions apart: 'one' and 'persist:one' do not meet.
    EXPECT_NE(context_of("{partition: 'one'}"), kept);
    EXPECT_EQ(context_of("{}"), context_of("{partition: ''}"));
    EXPECT_FALSE(context_of("{}")->IsOffTheRecord());
  });
}

TEST_F(PageObjectTest, EventsCarryTheirValuesInRowOrder) {
  OnBrowser([&] {
    PageObjectHandle handle = GetOrCreatePageObject(browser().isolate(), harness_.page());
    browser().SetGlobal("page", handle.wrapper);
    browser().Run("recordEmits(page)");
    v8::Isolate* isolate = browser().isolate();
    auto event = [&] { return CreateEmittedEvent(isolate).wrapper; };

    // The URL is passed to script as plain text; one that does not parse arrives unchanged.
    CallEmitWithEventUrlBoolIntInt(isolate, handle.wrapper, "in-page-navigated", event(), PageUrl{"not a url"}, true, 3,
                                   -4);
    // An empty set reaches script as an empty array, not as null. The next call gives its URLs as
    // b, a and they arrive sorted as a, b.
    CallEmitWithEventUrlSet(isolate, handle.wrapper, "urls", event(), {});
    CallEmitWithEventUrlSet(isolate, handle.wrapper, "urls", event(), {"file:///b", "file:///a"});
    CallEmitWithEventUrlStringDispositionStringReferrerBody(isolate, handle.wrapper, "new-window", event(),
                                                            PageUrl{"file:///x"}, "frame", WindowOpenDisposition::kNewWindow,
                                                            "features", PageReferrer{"file:///r", "origin"}, nullptr);
    // All four emissions are compared as one string, so a missing, extra or reordered event or
    // value fails the test.
    EXPECT_EQ(browser().Run("emitted.map(e => e.name + ':' + (typeof e.event.preventDefault) + ':' + JSON.stringify(e.values)).join('|')"),
              "in-page-navigated:function:[\"not a url\",true,3,-4]|urls:function:[[]]|urls:function:[[\"file:///a\",\"file:///b\"]]|"
              "new-window:function:[\"file:///x\",\"frame\",\"new-window\",\"features\",{\"url\":\"file:///r\",\"policy\":\"origin\"},null]");

    // A throwing listener makes the member answer false.
    browser().Run("globalThis.onEmit = () => { throw new Error('listener'); }");
    // The listener's exception does not escape into the caller: the call still returns a value,
    // and it is `false`.
    EXPECT_TRUE(CallEmitWithEventOnly(isolate, handle.wrapper, "x", event())->IsFalse());
    // The hook is a global, so leaving it set would make later emissions throw too.
    browser().Run("globalThis.onEmit = undefined");

    RequestBody body{{"ab", ""}};
    browser().SetGlobal("body", RequestBodyToScript(isolate, &body));
    // An empty element is kept as an entry with a zero-length buffer instead of being dropped.
    EXPECT_EQ(browser().Run("body.map(e => e.type + ':' + e.bytes.byteLength).join()"), "rawData:2,rawData:0");
  });
}

TEST_F(PageObjectTest, DispositionNames) {
  OnBrowser([&] {
    // The rows cover both sides of the named range: -1, 0, 8 and 1 << 30 all give "other". The
    // names do not map back to one value, since 1 and 2 share "default" and 5 and 6 share
    // "new-window".
    const struct {
      int32_t value;
      const char* name;
    } cases[] = {{-1, "other"}, {0, "other"},          {1, "default"},        {2, "default"},
                 {3, "foreground-tab"}, {4, "background-tab"}, {5, "new-window"}, {6, "new-window"},
                 {7, "save-to-disk"},   {8, "other"},          {1 << 30, "other"}};
    for (const auto& c : cases) {
      // The std::string on the right makes this compare text; two plain character pointers would
      // be compared by address.
      EXPECT_EQ(*v8::String::Utf8Value(browser().isolate(), DispositionToScript(browser().isolate(), c.value)),
                std::string(c.name))
          << c.value;
    }
  });
}

}  // namespace
}  // namespace runtime
