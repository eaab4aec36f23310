// The application's answers to a page's display-capture request over a real page: each form of
// answer with the devices and result code it gives, the type errors of malformed ones, what a
// capture shows, and the texts that name what is captured.
#include "runtime/api/page/display_media_choice.h"

#include <gtest/gtest.h>

#include "runtime/api/page/frame_object.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/common/function_binding.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

// Most tests here follow one path: Resolve wraps a native reply and a request into the script
// function `answer`, script calls it, and the reply fills an Answered that the test then reads.
// The rules for captures and handles, and the texts of capture ids, are checked by calling the
// native functions directly. Tests that need the page run on the browser thread through OnBrowser,
// after SetUp has waited for the load, since they take ids and a title from its main frame.
// Answered starts uncalled, so a reply that never ran can't pass for one that failed.
struct Answered {
  bool called = false;
  engine::StreamDevicesSet set;
  int32_t result = -1;
};

class DisplayMediaChoiceTest : public PageObjectFixture {
 protected:
  void SetUp() override {
    harness_.LoadUrl("about:blank");
    // Loading goes on after LoadUrl returns, so the tests wait for the log line. A fatal failure
    // here makes googletest skip the test body, which would otherwise work on a page that never
    // loaded.
    ASSERT_TRUE(engine::testing::RunUntil([&] { return harness_.browser_log().Contains("loaded:about:blank"); }));
  }
  // Runs `call` (script calling `answer`) for the request; the message of what it threw, "" for
  // nothing.
  std::string Resolve(const engine::MediaStreamRequest& request, const std::string& call, Answered* answered) {
    v8::Isolate* isolate = browser().isolate();
    // The reply keeps the raw `answered` pointer, so the caller's Answered must still exist when
    // it runs. The tests read it right after Resolve returns, which holds because the reply runs
    // inside the script call.
    DisplayMediaReply reply = base::BindOnce(
        [](Answered* out, engine::StreamDevicesSet set, int32_t result) {
          out->called = true;
          out->set = std::move(set);
          out->result = result;
        },
        answered);
    // The script in `call` finds the function by this global name, and each Resolve replaces the
    // one before. The reply is moved into the bound callback, so one function can answer one
    // request only.
    browser().SetGlobal("answer", WrapOnceCallbackAsFunction(
                                      isolate, base::BindOnce(
                                                   [](engine::MediaStreamRequest request, DisplayMediaReply reply,
                                                      ScriptArguments* args) {
                                                     ResolveDisplayMediaChoice(request, std::move(reply), args);
                                                   },
                                                   request, std::move(reply))));
    // An answer such as `{ video: frame }` names a page by its frame object instead of by an id
    // and name.
    browser().SetGlobal("frame", FrameObjectToScript(isolate, harness_.page()->main_frame()));
    // `call` is placed as statements inside a function, so it may hold several calls parted by
    // semicolons. The constructor's name goes before the message, so a case can tell a TypeError
    // from another error with the same text.
    return browser().Run("(() => { try { " + call + "; return ''; } catch (e) { return e.constructor.name + ': ' + e.message; } })()");
  }
  // A type of 0 leaves that kind out of the request: Request(kDisplayVideoCapture, 0) asks for
  // video alone.
  static engine::MediaStreamRequest Request(int32_t video, int32_t audio, std::string origin = "https://app.test") {
    engine::MediaStreamRequest request;
    request.video_type = video;
    request.audio_type = audio;
    request.security_origin = std::move(origin);
    return request;
  }
  // The expected id is built from the main frame's present process and routing ids, so it has to
  // be asked for on the browser thread after the load.
  std::string PageCaptureId(bool disable_local_echo) {
    engine::FrameHost* frame = harness_.page()->main_frame();
    return engine::PageCaptureIdText(frame->renderer()->id(), static_cast<int32_t>(frame->routing_id()),
                                     disable_local_echo);
  }
};

TEST_F(DisplayMediaChoiceTest, MissingAndMalformedAnswersFailWithTheirErrors) {
  OnBrowser([&] {
    const std::string kType = "TypeError: ";
    // An empty `thrown` means the answer fails without an exception: null, undefined and no
    // argument are refusals by the application, while 7 or a bare string for the video is a
    // mistake it gets told about.
    const struct {
      int32_t video, audio;
      const char* call;
      std::string thrown;
    } kCases[] = {
        {engine::kDisplayVideoCapture, 0, "answer()", ""},
        {engine::kDisplayVideoCapture, 0, "answer(null)", ""},
        {engine::kDisplayVideoCapture, 0, "answer(undefined)", ""},
        {engine::kDisplayVideoCapture, 0, "answer(7)", kType + kDisplayMediaAnswerMessage},
        {engine::kDisplayVideoCapture, 0, "answer({ video: 'screen:1:0' })", kType + kDisplayMediaVideoMessage},
        {engine::kDisplayVideoCapture, 0, "answer({ video: { id: 3, name: 'x' } })", kType + kDisplayMediaVideoMessage},
        // The audio is taken first; the missing video fails the whole answer.
        {engine::kDisplayVideoCapture, engine::kDisplayAudioCapture, "answer({ audio: 'loopback' })",
         kType + kDisplayMediaNoVideoMessage},
        {0, engine::kDisplayAudioCapture, "answer({ audio: 12 })", kType + kDisplayMediaAudioMessage},
        {engine::kDisplayVideoCapture, 0, "answer({})", kType + kDisplayMediaNoVideoMessage},
    };
    // sizeof counts the terminating zero, hence the minus one: the message is held to exactly 81
    // characters.
    static_assert(sizeof(kDisplayMediaAnswerMessage) - 1 == 81);
    for (const auto& c : kCases) {
      Answered answered;
      EXPECT_EQ(Resolve(Request(c.video, c.audio), c.call, &answered), c.thrown) << c.call;
      // The reply has to run even when the script call threw; otherwise the page's request would
      // stay unanswered after a malformed answer.
      EXPECT_TRUE(answered.called) << c.call;
      EXPECT_EQ(answered.result, engine::kMediaCaptureFailure) << c.call;
      EXPECT_TRUE(answered.set.empty()) << c.call;
    }
    // The answer function is one-time: a second call does nothing.
    Answered once;
    // The second answer would succeed by itself, so the failure code still standing afterwards
    // shows that it never reached the reply.
    Resolve(Request(engine::kDisplayVideoCapture, 0), "answer(null); answer({ video: frame })", &once);
    EXPECT_EQ(once.result, engine::kMediaCaptureFailure);
  });
}

TEST_F(DisplayMediaChoiceTest, AnswersBecomeTheStreamsDevices) {
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    // Audio devices are expected with this info even when the audio comes from a frame; the
    // surface and cursor of the captured page appear only on a video device.
    const engine::DisplayMediaInfo none{engine::DisplaySurface::kMonitor, true, engine::CursorCaptureMode::kNever, {}};
    const engine::DisplayMediaInfo page_info{engine::DisplaySurface::kBrowserPage, true,
                                             engine::CursorCaptureMode::kMotion, {}};
    // What the request didn't ask for is ignored, as with the audio of the first case. The echo
    // option is turned round in the id: `enableLocalEcho: true` gives PageCaptureId(false), and
    // leaving it out gives PageCaptureId(true). A frame given as video takes the page's title as
    // its name.
    const struct {
      int32_t video, audio;
      const char* call;
      std::optional<engine::MediaStreamDevice> video_device, audio_device;
    } kCases[] = {
        {engine::kDisplayVideoCapture, 0, "answer({ video: { id: 'window:4:9', name: 'Editor' }, audio: 'ignored' })",
         engine::MediaStreamDevice{engine::kDisplayVideoCapture, "window:4:9", "Editor",
                                   engine::DisplayMediaInfo{engine::DisplaySurface::kWindow, true,
                                                            engine::CursorCaptureMode::kMotion, {}}},
         std::nullopt},
        {engine::kDisplayVideoCapture, 0, "answer({ video: frame })",
         engine::MediaStreamDevice{engine::kDisplayVideoCapture, PageCaptureId(false), page->GetTitle(), page_info},
         std::nullopt},
        {0, engine::kDisplayAudioCapture, "answer({ audio: 'loopback' })", std::nullopt,
         engine::MediaStreamDevice{engine::kDisplayAudioCapture, "loopback", kSystemAudioName, none}},
        {0, engine::kDisplayAudioCapture, "answer({ audio: frame, enableLocalEcho: true })", std::nullopt,
         engine::MediaStreamDevice{engine::kDisplayAudioCapture, PageCaptureId(false), kTabAudioName, none}},
        {0, engine::kDisplayAudioCapture, "answer({ audio: frame })", std::nullopt,
         engine::MediaStreamDevice{engine::kDisplayAudioCapture, PageCaptureId(true), kTabAudioName, none}},
        {0, engine::kDisplayAudioCapture, "answer({ audio: { id: 'mic', name: 'Desk' } })", std::nullopt,
         engine::MediaStreamDevice{engine::kDisplayAudioCapture, "mic", "Desk", none}},
        // Video given for an audio-only request is ignored; the empty record succeeds.
        {0, engine::kDisplayAudioCapture, "answer({ video: { id: 'screen:1:0', name: 'S' } })", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : kCases) {
      Answered answered;
      EXPECT_EQ(Resolve(Request(c.video, c.audio), c.call, &answered), "") << c.call;
      EXPECT_EQ(answered.result, engine::kMediaRequestOk) << c.call;
      // A success has one record even when both devices are empty, as in the last case. The check
      // is fatal because the next lines index the set.
      ASSERT_EQ(answered.set.size(), 1u) << c.call;
      EXPECT_EQ(answered.set[0].video_device, c.video_device) << c.call;
      EXPECT_EQ(answered.set[0].audio_device, c.audio_device) << c.call;
    }
  });
}

TEST_F(DisplayMediaChoiceTest, WhatACaptureShowsAndTheCapturedPagesHandle) {
  OnBrowser([&] {
    engine::PageContents* page = harness_.page();
    engine::FrameHost* frame = page->main_frame();
    using Id = engine::DesktopMediaId;
    const Id page_id{Id::kPage, 0, 0, {frame->renderer()->id(), static_cast<int32_t>(frame->routing_id())}};
    // For a screen or window the cursor depends on the third field: 0 gives kAlways, while 77
    // gives kMotion. The default id, which names nothing, is still described as a monitor, but
    // with no cursor.
    const struct {
      Id id;
      engine::DisplaySurface surface;
      engine::CursorCaptureMode cursor;
    } kCases[] = {
        {{Id::kScreen, 1, 0, {}}, engine::DisplaySurface::kMonitor, engine::CursorCaptureMode::kAlways},
        {{Id::kScreen, 1, 77, {}}, engine::DisplaySurface::kMonitor, engine::CursorCaptureMode::kMotion},
        {{Id::kWindow, 2, 0, {}}, engine::DisplaySurface::kWindow, engine::CursorCaptureMode::kAlways},
        {{}, engine::DisplaySurface::kMonitor, engine::CursorCaptureMode::kNever},
        {page_id, engine::DisplaySurface::kBrowserPage, engine::CursorCaptureMode::kMotion},
    };
    for (const auto& c : kCases) {
      // The null page counts as a different one from the captured page, so the missing handle in
      // the last case says nothing about the origin rules tested below.
      const engine::DisplayMediaInfo info = BuildDisplayMediaInfo(nullptr, "https://app.test", c.id);
      EXPECT_EQ(info.display_surface, c.surface) << c.id.ToString();
      EXPECT_EQ(info.cursor, c.cursor) << c.id.ToString();
      EXPECT_TRUE(info.logical_surface);
      EXPECT_FALSE(info.capture_handle);
    }
    // The captured page shows its handle only to the origins it names, and its origin only when
    // it says so; an opaque capturer sees nothing of it.
    engine::CaptureHandleConfig config;
    config.handle = "doc-7";
    config.permitted_origins = {"https://app.test"};
    page->SetCaptureHandleConfig(config);
    // expose_origin is still off, so the handle comes without an origin.
    EXPECT_EQ(BuildDisplayMediaInfo(page, "https://app.test", page_id).capture_handle,
              (engine::CaptureHandle{std::nullopt, "doc-7"}));
    EXPECT_FALSE(BuildDisplayMediaInfo(page, "https://other.test", page_id).capture_handle);
    // "null" is how an opaque origin is written. Only the handle is held back from it; surface and
    // cursor are still described.
    const engine::DisplayMediaInfo opaque = BuildDisplayMediaInfo(page, "null", page_id);
    EXPECT_FALSE(opaque.capture_handle);
    EXPECT_EQ(opaque.display_surface, engine::DisplaySurface::kBrowserPage);
    EXPECT_EQ(opaque.cursor, engine::CursorCaptureMode::kMotion);
    config.all_origins_permitted = true;
    config.expose_origin = true;
    // An empty handle is still shown when the origin is exposed. The origin reads "null" because a
    // top-level about:blank document has an opaque one.
    config.handle.clear();
    page->SetCaptureHandleConfig(config);
    EXPECT_EQ(BuildDisplayMediaInfo(page, "https://other.test", page_id).capture_handle,
              (engine::CaptureHandle{std::string("null"), ""}));
    // Across pages nothing of a page off the record crosses (the harness's context is in memory).
    ASSERT_TRUE(page->browser_context()->IsOffTheRecord());
    // Every origin is still permitted and the origin still exposed, so only the rule between pages
    // can hold the handle back here.
    EXPECT_FALSE(BuildDisplayMediaInfo(nullptr, "https://other.test", page_id).capture_handle);
    // With an empty handle and no exposed origin there is nothing to show, and the result is no
    // handle at all instead of an empty one.
    config.expose_origin = false;
    page->SetCaptureHandleConfig(config);
    EXPECT_FALSE(BuildDisplayMediaInfo(page, "https://other.test", page_id).capture_handle);
    // A page that is gone has no handle.
    Id gone = page_id;
    gone.page.main_frame_routing_id += 1000;
    EXPECT_FALSE(BuildDisplayMediaInfo(nullptr, "https://app.test", gone).capture_handle);
  });
}

TEST(DesktopMediaIdTest, TextsRoundTripAndStrangeOnesNameNothing) {
  using Id = engine::DesktopMediaId;
  // The window's -2 is there because a minus sign must survive the trip through text.
  for (const Id& id : {Id{Id::kScreen, 3, 7, {}}, Id{Id::kWindow, -2, 0, {}}, Id{Id::kPage, 0, 0, {4, 9}}}) {
    EXPECT_EQ(Id::Parse(id.ToString()), id) << id.ToString();
  }
  EXPECT_EQ((Id{Id::kScreen, 3, 7, {}}.ToString()), "screen:3:7");
  // The echo marker isn't part of the id: the text parses to the same value as one without it.
  // ParsePageCaptureId below is what reports the marker.
  EXPECT_EQ(Id::Parse("page-capture:4:9:no-local-echo"), (Id{Id::kPage, 0, 0, {4, 9}}));
  // Missing, extra and non-numeric fields, a number beyond 32 bits, an unknown kind and a leading
  // plus are all refused whole. None leaves a half-filled id; the result equals the default one.
  for (const char* text : {"", "screen:", "screen:1", "screen:1:x", "window:1:2:3", "page-capture:4",
                           "page-capture:4:99999999999", "tab:1:2", "screen:+1:2"}) {
    EXPECT_EQ(Id::Parse(text), Id()) << text;
  }
  int32_t process = 0, routing = 0;
  bool no_echo = false;
  // Fatal, since the outputs are read next. `no_echo` starts false, so the true below must come
  // from the text.
  ASSERT_TRUE(engine::ParsePageCaptureId(engine::PageCaptureIdText(5, 6, true), &process, &routing, &no_echo));
  EXPECT_EQ(process, 5);
  EXPECT_EQ(routing, 6);
  EXPECT_TRUE(no_echo);
  EXPECT_FALSE(engine::ParsePageCaptureId("screen:1:2", &process, &routing, &no_echo));
}

}  // namespace
}  // namespace runtime
