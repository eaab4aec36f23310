// The emitters of engine records and the page-side emitters over a real page, the frame accessor of
// event details, and the page's view notifications that our renderer cannot raise yet (media,
// audio, offscreen paints, plugin crashes), heard through the page's observer interface.
#include "runtime/api/page/page_event_emitters.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/browser/plugin_service.h"
#include "engine/common/image/image_value.h"
#include "engine/common/keyboard_layout.h"
#include "graphics/core/bitmap.h"
#include "runtime/api/page/frame_object.h"
#include "runtime/api/page/page_module.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/menu_converters.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

// Makes an image filled with bytes of 0xFF, which is opaque white whatever the order of the colour
// channels. The scale of 1 makes the image's reported dimensions equal the pixel size passed in.
ImageValue SolidImage(int width, int height) {
  graphics::Bitmap bitmap;
  EXPECT_TRUE(graphics::TryAllocBitmapPixels(
      &bitmap, graphics::MakeImageDescription(width, height, graphics::kNative32ColorType, graphics::kPremulAlphaType),
      0));
  // Fills whole rows by row_bytes, which may be larger than four times the width.
  std::memset(bitmap.pixels(), 0xFF, bitmap.row_bytes() * height);
  return ImageValue::FromImageSet(engine::image::ScaledImageSet::FromBitmap(bitmap, 1.0f));
}

class PageEventEmittersTest : public PageObjectFixture {
 protected:
  // The harness page's object, its emits recorded (names listed in `unrecorded` excepted).
  PageObjectHandle RecordedPage() {
    // Gives the same wrapper each time for the same page, so the object recorded here is the one
    // that the page's own notices go to.
    PageObjectHandle handle = GetOrCreatePageObject(browser().isolate(), harness_.page());
    browser().SetGlobal("page", handle.wrapper);
    browser().Run("recordEmits(page)");
    return handle;
  }
  // Each recorded emit as name:values, "|" between them; the record is emptied.
  std::string TakeEmitted() {
    // An image has no useful JSON form, so the replacer turns anything with a dimensions function
    // into a text such as image {"width":3,"height":2}. That text is then quoted as a string,
    // which is where the backslashes in the expected values come from. The array is emptied in the
    // same script, after the text is built.
    return browser().Run(
        "const text = emitted.map(e => e.name + ':' + JSON.stringify(e.values, (k, v) =>"
        "  v && typeof v === 'object' && typeof v.dimensions === 'function' ? 'image ' + JSON.stringify(v.dimensions()) : v)"
        ").join('|'); emitted.length = 0; text");
  }
};

TEST_F(PageEventEmittersTest, EngineRecordsArriveAfterTheEventInParameterOrder) {
  OnBrowser([&] {
    PageObjectHandle handle = RecordedPage();
    v8::Isolate* isolate = browser().isolate();
    // Each emit gets an event of its own, so that nothing set on one event shows in the next.
    auto event = [&] { return CreateEmittedEvent(isolate).wrapper; };

    engine::NativeKeyboardEvent key;
    key.type = engine::kKeyDown;
    engine::SetDomKey(&key, engine::DomKeyFromCharacter(U'a'));
    CallEmitWithEventKeyboardEvent(isolate, handle.wrapper, "key", event(), key);
    engine::ContextMenuParams menu;
    menu.x = 7;
    menu.y = 9;
    CallEmitWithEventContextMenu(isolate, handle.wrapper, "menu", event(), menu);
    const ImageValue image = SolidImage(3, 2);
    CallEmitWithEventRectImage(isolate, handle.wrapper, "rect-image", event(), Rect{1, 2, 3, 4}, image);
    // The scale of 1.5 and the negative hotspot show that neither value is rounded or cut off at
    // zero on its way to script.
    CallEmitWithEventStringImageFloatSizePoint(isolate, handle.wrapper, "cursor", event(), "custom", image, 1.5f,
                                               Size{3, 2}, Point{-1, 5});
    engine::MouseInputEvent mouse;
    mouse.type = engine::kMouseMove;
    CallEmitWithEventInputEvent(isolate, handle.wrapper, "input", event(), mouse);
    // Both ends are moved into the vector and the vector into the call, so ownership passes to the
    // emitter and the locals must not be used afterwards. In script the two ends arrive as an
    // array of port objects.
    auto [one, two] = engine::MessagePortEndpoint::CreatePair();
    std::vector<engine::MessagePortEndpoint> ports;
    ports.push_back(std::move(one));
    ports.push_back(std::move(two));
    CallEmitWithEventBoolStringValuePorts(isolate, handle.wrapper, "ports", event(), true, "channel",
                                          v8::Integer::New(isolate, 5), std::move(ports));
    // The index is the order of the calls above: 0 the key, 1 the menu, 5 the ports. Recorded
    // values leave the event out, so values[0] is the first argument after it. The ports stand at
    // index 3, after the flag, the channel name and the number.
    EXPECT_EQ(browser().Run("[emitted[0].values[0].type, emitted[0].values[0].key, emitted[1].values[0].x,"
                            " emitted[1].values[0].y, emitted[5].values[3].length,"
                            " emitted[5].values[3].every(p => p.constructor.name === 'MessagePortMain')].join()"),
              "keyDown,a,7,9,2,true");
    // Takes away the three events checked above. After the first two are gone, the image, cursor
    // and input events stand at 0 to 2 and the ports at 3, so the second splice has to use the
    // shifted index.
    browser().Run("emitted.splice(0, 2); emitted.splice(3, 1)");
    EXPECT_EQ(TakeEmitted(),
              R"(rect-image:[{"x":1,"y":2,"width":3,"height":4},"image {\"width\":3,\"height\":2}"]|)"
              R"(cursor:["custom","image {\"width\":3,\"height\":2}",1.5,{"width":3,"height":2},{"x":-1,"y":5}]|)"
              R"(input:[{"type":"mouseMove","modifiers":[],"_modifiers":0}])");
  });
}

TEST_F(PageEventEmittersTest, WindowOpenMembersCarryTheirValuesInOrder) {
  OnBrowser([&] {
    PageObjectHandle handle = RecordedPage();
    v8::Isolate* isolate = browser().isolate();
    auto event = [&] { return CreateEmittedEvent(isolate).wrapper; };
    const PageReferrer referrer{"file:///from.html", "origin"};
    // A typed null, since the emitters take a pointer to the body. A request without a body
    // reaches script as null in the last place.
    const RequestBody* no_body = nullptr;
    const PageUrl url{"file:///to.html"};
    CallEmitWithEventUrlStringDispositionStringReferrerBody(isolate, handle.wrapper, "a", event(), url, "f",
                                                            WindowOpenDisposition::kNewForegroundTab, "w=1", referrer,
                                                            no_body);
    // Differs from the first in having the features before the disposition. An unknown disposition
    // is given to script as "other".
    CallEmitWithEventUrlStringStringDispositionReferrerBody(isolate, handle.wrapper, "b", event(), url, "f", "w=1",
                                                            WindowOpenDisposition::kUnknown, referrer, no_body);
    // The null takes the place where a page object can stand. The numbers 1 to 4 are all
    // different, so two swapped bounds would show in the text.
    CallEmitWithEventValueDispositionBoolI32sUrlStringReferrerStringBody(
        isolate, handle.wrapper, "c", event(), v8::Null(isolate), WindowOpenDisposition::kNewPopup, true, 1, 2, 3, 4,
        url, "f", referrer, "w=1", no_body);
    // Puts its values in the same order as the first emitter, so the texts a and d differ in
    // nothing but the disposition.
    CallEmitWithEventUrlTextDispositionTextReferrerBody(isolate, handle.wrapper, "d", event(), url, "f",
                                                        WindowOpenDisposition::kSaveToDisk, "w=1", referrer, no_body);
    EXPECT_EQ(TakeEmitted(),
              R"(a:["file:///to.html","f","foreground-tab","w=1",{"url":"file:///from.html","policy":"origin"},null]|)"
              R"(b:["file:///to.html","f","w=1","other",{"url":"file:///from.html","policy":"origin"},null]|)"
              R"(c:[null,"new-window",true,1,2,3,4,"file:///to.html","f",{"url":"file:///from.html","policy":"origin"},"w=1",null]|)"
              R"(d:["file:///to.html","f","save-to-disk","w=1",{"url":"file:///from.html","policy":"origin"},null])");
  });
}

TEST_F(PageEventEmittersTest, PageSideEmittersAnswerWhetherTheDefaultWasPrevented) {
  OnBrowser([&] {
    PageObjectHandle handle = RecordedPage();
    PageObject* object = handle.object;
    // Prevents by name prefix, so the same emitter can be called both ways without changing the
    // handler in between.
    browser().Run("globalThis.onEmit = (name, event) => { if (name.startsWith('prevented')) event.preventDefault(); }");
    const ImageValue image = SolidImage(2, 2);
    engine::MouseInputEvent mouse;
    mouse.type = engine::kMouseDown;
    // Each entry wraps one emitter with fixed arguments and takes the event name from the loop.
    // The lambdas refer to the locals above, which is fine because they run within this block.
    const struct {
      const char* name;
      std::function<bool(const char*)> emit;
    } kCases[] = {
        {"urls", [&](const char* name) { return EmitPageEventWithUrlSet(object, name, {"file:///b", "file:///a"}); }},
        {"entry", [&](const char* name) { return EmitPageEventWithUrlBoolBool(object, name, PageUrl{"x:y"}, true, false); }},
        {"load", [&](const char* name) { return EmitPageEventWithIntStringStringBool(object, name, -6, "E", "file:///m", true); }},
        {"cursor", [&](const char* name) { return EmitPageEventWithCursor(object, name, "hand", image, 2, Size{2, 2}, Point{1, 1}); }},
        {"name", [&](const char* name) { return EmitPageEventWithName(object, name, "pointer"); }},
        {"paint", [&](const char* name) { return EmitPageEventWithRectImage(object, name, Rect{0, 0, 2, 2}, image); }},
        {"input", [&](const char* name) { return EmitPageEventWithInputEvent(object, name, mouse); }},
        {"size", [&](const char* name) { return EmitPageEventWithSize(object, name, Size{640, 480}); }},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EXPECT_FALSE(c.emit(c.name));
      // The joined name is a temporary that lives until the end of this statement, long enough for
      // the emitter to use the pointer.
      EXPECT_TRUE(c.emit((std::string("prevented-") + c.name).c_str()));
      // Drops the record of the prevented call, so the text compared below has one entry per
      // emitter, under its plain name.
      browser().Run("emitted.length = emitted.length - 1");
    }
    // The URLs were given as b, a and come out as a, b: they travel in a set and arrive sorted.
    EXPECT_EQ(TakeEmitted(),
              R"(urls:[["file:///a","file:///b"]]|entry:["x:y",true,false]|load:[-6,"E","file:///m",true]|)"
              R"(cursor:["hand","image {\"width\":2,\"height\":2}",2,{"width":2,"height":2},{"x":1,"y":1}]|)"
              R"(name:["pointer"]|paint:[{"x":0,"y":0,"width":2,"height":2},"image {\"width\":2,\"height\":2}"]|)"
              R"(input:[{"type":"mouseDown","modifiers":[],"_modifiers":0}]|size:[{"width":640,"height":480}])");
  });
}

TEST_F(PageEventEmittersTest, FrameAccessorsResolveTheFrameWhenRead) {
  // The page needs a main frame before a frame id can be taken from it, so the load has to be
  // finished first.
  harness_.LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return harness_.browser_log().Contains("loaded:about:blank"); }));
  OnBrowser([&] {
    v8::Isolate* isolate = browser().isolate();
    engine::FrameHost* main_frame = harness_.page()->main_frame();
    ASSERT_TRUE(main_frame);
    v8::Local<v8::Object> details = v8::Object::New(isolate);
    SetDictionaryGetter(isolate, details, "live", main_frame->renderer()->id(), main_frame->routing_id(), v8::None);
    // Adding 1000 to the routing id names a frame that does not exist. Defining the accessor
    // succeeds all the same, because the frame is looked up when the property is read, and the
    // read then gives null.
    SetDictionaryGetter(isolate, details, "gone", main_frame->renderer()->id(), main_frame->routing_id() + 1000,
                        v8::ReadOnly);
    // An accessor whose data is no frame id handle answers nothing.
    ASSERT_TRUE(details
                    ->SetAccessor(browser().context(), browser().Text("foreign"), &FrameIdGetter, nullptr,
                                  v8::Object::New(isolate))
                    .FromJust());
    browser().SetGlobal("details", details);
    // Each value goes through describe before the join, since join by itself turns null and
    // undefined both into empty text, and the difference between a missing frame and foreign data
    // would be lost.
    EXPECT_EQ(browser().Run("[details.live.isMainFrame, details.live.url, details.live.routingId > 0,"
                            " details.gone, details.foreign].map(describe).join()"),
              "true,about:blank,true,null,undefined");

    int32_t process_id = 0;
    uint32_t routing_id = 0;
    // The handle just carries the two numbers, so this round trip works although there is no frame
    // 9 in a process 4.
    EXPECT_TRUE(ScriptIdHandleToFrame(FrameToScriptIdHandle(isolate, 4, 9), &process_id, &routing_id));
    EXPECT_EQ(process_id, 4);
    EXPECT_EQ(routing_id, 9u);
    // Values that are not such handles, be it a plain object or a number, are refused with false
    // and not read as ids.
    EXPECT_FALSE(ScriptIdHandleToFrame(v8::Object::New(isolate), &process_id, &routing_id));
    EXPECT_FALSE(ScriptIdHandleToFrame(v8::Integer::New(isolate, 4), &process_id, &routing_id));
  });
}

// Pages and frames to script objects and back, and the permission details that name their frame.
TEST_F(PageEventEmittersTest, PagesAndFramesConvertBothWays) {
  harness_.LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return harness_.browser_log().Contains("loaded:about:blank"); }));
  OnBrowser([&] {
    v8::Isolate* isolate = browser().isolate();
    engine::PageContents* page = harness_.page();
    engine::FrameHost* main_frame = page->main_frame();
    ASSERT_TRUE(main_frame);
    // A null page or frame becomes null in script and does not create an object.
    EXPECT_TRUE(PageToScript(isolate, nullptr)->IsNull());
    EXPECT_TRUE(FrameToScript(isolate, nullptr)->IsNull());
    v8::Local<v8::Value> page_object = PageToScript(isolate, page);
    EXPECT_TRUE(page_object->StrictEquals(GetOrCreatePageObject(isolate, page).wrapper));
    v8::Local<v8::Value> frame_object = FrameToScript(isolate, main_frame);
    // Asking twice for the same frame gives the identical object, so script can compare frames
    // with ===.
    EXPECT_TRUE(frame_object->StrictEquals(FrameToScript(isolate, main_frame)));

    engine::PageContents* page_out = nullptr;
    engine::FrameHost* frame_out = nullptr;
    EXPECT_TRUE(ScriptToPage(isolate, page_object, &page_out));
    EXPECT_EQ(page_out, page);
    EXPECT_TRUE(ScriptToFrame(isolate, frame_object, &frame_out));
    EXPECT_EQ(frame_out, main_frame);
    // The frame's object is among the refused values: being a wrapper of some native object is not
    // enough, it has to be a page's.
    for (v8::Local<v8::Value> other : {v8::Local<v8::Value>(v8::Object::New(isolate)),
                                       v8::Local<v8::Value>(v8::Integer::New(isolate, 1)), frame_object}) {
      // Reset on each round, so the check below shows that a refused value leaves no page behind,
      // and not a result from an earlier conversion.
      page_out = nullptr;
      EXPECT_FALSE(ScriptToPage(isolate, other, &page_out));
      EXPECT_EQ(page_out, nullptr);
    }
    frame_out = nullptr;
    EXPECT_FALSE(ScriptToFrame(isolate, page_object, &frame_out));
    EXPECT_EQ(frame_out, nullptr);

    engine::MediaRequestRecord request;
    // The record names its frame by two ids and holds no pointer to it. The details therefore have
    // to look the frame up, and can find it gone.
    request.render_process_id = main_frame->renderer()->id();
    request.render_frame_id = static_cast<int32_t>(main_frame->routing_id());
    request.security_origin = *engine::PageUrl::Parse("https://a.example");
    request.audio_type = 1;
    v8::Local<v8::Object> details = FramePermissionDetailsToScript(isolate, request);
    v8::Local<v8::Value> frame;
    ASSERT_TRUE(details->Get(browser().context(), browser().Text("frame")).ToLocal(&frame));
    // The details lead to the same object as FrameToScript, not to a second wrapper for the frame.
    EXPECT_TRUE(frame->StrictEquals(frame_object));
    request.render_frame_id += 1000;  // a frame that is gone
    details = FramePermissionDetailsToScript(isolate, request);
    ASSERT_TRUE(details->Get(browser().context(), browser().Text("frame")).ToLocal(&frame));
    EXPECT_TRUE(frame->IsNull());
  });
}

// A frame's object as the page's notices move it: disposed with its renderer's frame, attached
// again to its node's new host, and let go with its node (the next ask makes a new object).
TEST_F(PageEventEmittersTest, FrameObjectsFollowTheirNodesHosts) {
  harness_.LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return harness_.browser_log().Contains("loaded:about:blank"); }));
  OnBrowser([&] {
    v8::Isolate* isolate = browser().isolate();
    PageObjectHandle handle = GetOrCreatePageObject(isolate, harness_.page());
    engine::PageContentsObserver* observer = handle.object;
    engine::FrameHost* main_frame = harness_.page()->main_frame();
    ASSERT_TRUE(main_frame);
    v8::Local<v8::Value> frame = FrameToScript(isolate, main_frame);
    browser().SetGlobal("frame", frame);
    // Reads the property in a try block and returns the message if it throws, so a disposed frame
    // shows as kFrameDisposedError in a plain text comparison.
    auto url = [&] { return browser().Run("(() => { try { return frame.url } catch (e) { return e.message } })()"); };
    EXPECT_EQ(url(), "about:blank");
    // The notice is delivered by hand while the real frame host stays alive. That is why the same
    // host can serve below as the one the node changes to.
    observer->RenderFrameDeleted(main_frame);
    EXPECT_EQ(url(), kFrameDisposedError);
    observer->RenderFrameHostChanged(nullptr, main_frame);
    EXPECT_EQ(url(), "about:blank");
    // The object script already holds works again after the change, and no second object was made
    // for the frame.
    EXPECT_TRUE(FrameToScript(isolate, main_frame)->StrictEquals(frame));
    observer->FrameDeleted(main_frame->frame_tree_node_id());
    EXPECT_EQ(url(), kFrameDisposedError);
    // The node id can still be read from a disposed object, unlike the url, which throws.
    EXPECT_EQ(browser().Run("String(frame.frameTreeNodeId > 0)"), "true");
    // Once the node is gone its object is no longer kept, so asking again for the host makes a new
    // one. Before this notice the same question returned the old object.
    EXPECT_FALSE(FrameToScript(isolate, main_frame)->StrictEquals(frame));
  });
}

// Media, audio, paints and input have no producer in our engine yet: the page object hears them through
// its observer interface and its paint callback, as an engine that produces them would call.
TEST_F(PageEventEmittersTest, ViewNotificationsBecomePageEvents) {
  harness_.LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return harness_.browser_log().Contains("loaded:about:blank"); }));
  OnBrowser([&] {
    PageObjectHandle handle = RecordedPage();
    engine::PageContentsObserver* observer = handle.object;
    observer->MediaStartedPlaying();
    observer->OnAudioStateChanged(true);
    observer->MediaStoppedPlaying();
    observer->OnAudioStateChanged(false);
    // The page names no theme colour.
    observer->DidChangeThemeColor();
    OnOffscreenPaint(handle.object, Rect{0, 1, 2, 1}, SolidImage(2, 1));
    // Focus changes are heard once each.
    harness_.page()->SetFocused(true);
    // A repeated notice of the same state raises nothing: the three calls give one focused and one
    // blurred.
    harness_.page()->SetFocused(true);
    harness_.page()->SetFocused(false);
    // Only the type is set, so the expected event also shows the defaults script sees for an unset
    // key: empty texts, false flags and no modifiers.
    engine::KeyboardInputEvent key;
    key.type = engine::kKeyUp;
    observer->OnWidgetInputEvent(key);
    // Only the page's main frame is ready as the page's.
    browser().Run("unrecorded.delete('main-frame-ready')");
    // A null frame is not the main frame and raises nothing. The one main-frame-ready at the end
    // of the expected text comes from the call below it.
    EmitMainFrameEvent(handle.object, nullptr);
    EmitMainFrameEvent(handle.object, harness_.page()->main_frame());
    EXPECT_EQ(TakeEmitted(),
              R"(media-playback-started:[]|audible-changed:[{"audible":true}]|media-playback-paused:[]|)"
              R"(audible-changed:[{"audible":false}]|theme-color-changed:[null]|)"
              R"(painted:[{"x":0,"y":1,"width":2,"height":1},"image {\"width\":2,\"height\":1}"]|)"
              R"(focused:[]|blurred:[]|input-event:[{"type":"keyUp")"
              R"(,"key":"","code":"","isAutoRepeat":false,"isComposing":false,"shift":false,"control":false,)"
              R"("alt":false,"meta":false,"location":0,"_modifiers":0,"modifiers":[]}]|main-frame-ready:[])");
  });
}

// A crashed plugin's record gives the event its name and version; one without a record empty texts.
TEST_F(PageEventEmittersTest, APluginCrashNamesThePluginByItsRecord) {
  harness_.LoadUrl("about:blank");
  ASSERT_TRUE(engine::testing::RunUntil([&] { return harness_.browser_log().Contains("loaded:about:blank"); }));
  OnBrowser([&] {
    // Called for the recording; the handle it returns is not needed here.
    RecordedPage();
    engine::PluginInfo plugin;
    plugin.name = u"Crashing Plugin";
    plugin.version = u"2.5";
    plugin.path = base::FilePath("crashing-plugin");
    engine::PluginService* plugins = engine::PluginService::GetInstance();
    // Registered before the crash is reported, because the name and version are looked up by the
    // plugin's path at that time.
    plugins->RegisterInternalPlugin(plugin, true);
    // The process id, the last argument, is not passed on: the event has two values, name and
    // version.
    plugins->NotifyPluginCrashed(harness_.page(), plugin.path, 77);
    plugins->NotifyPluginCrashed(harness_.page(), base::FilePath("unknown-plugin"), 78);
    // The service is one instance for the whole process, so the record is taken out again to keep
    // it from reaching other tests.
    plugins->UnregisterInternalPlugin(plugin.path);
    EXPECT_EQ(TakeEmitted(), R"(plugin-failed:["Crashing Plugin","2.5"]|plugin-failed:["",""])");
  });
}

}  // namespace
}  // namespace runtime
