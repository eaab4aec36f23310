// The browser's end of the frame utility interface over a real page: the render frames of the
// harness call it on their channels, and each call reaches the page's object, looked up anew.
#include "runtime/api/page/frame_utility_handler.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>

#include "engine/renderer/render_frame.h"
#include "runtime/api/page/tests/page_test_support.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

using testing::PageObjectFixture;

// Drives FrameUtilityHandler from the renderer's side of a loaded page and checks what arrives at
// the page object, its recorded regions and its events. SetUp installs the binder and loads a page
// with one iframe, so a main frame and a sub-frame can each open a channel. Calls made with Send
// bring no reply, so a test follows them with a question on the same channel before it looks at
// the outcome. Page objects, windows and script are handled inside OnBrowser.
class FrameUtilityHandlerTest : public PageObjectFixture {
 protected:
  void SetUp() override {
    // Set before LoadUrl, because the frames of the loaded page ask for the interface that this
    // binder registers.
    harness_.add_browser_binders = [](engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
      FrameUtilityHandler::BindForFrame(frame, registry);
    };
    // The process id in the name keeps test processes that run at the same time from sharing the
    // file.
    file_ = std::filesystem::temp_directory_path() / ("frame-utility-" + std::to_string(::getpid()) + ".html");
    // The unnamed stream is destroyed at the end of this statement, so the text is written out and
    // the file closed before the load starts.
    std::ofstream(file_) << "<title>utility</title><iframe src=\"about:blank\"></iframe>";
    const std::string url = "file://" + file_.string();
    harness_.LoadUrl(url);
    ASSERT_TRUE(engine::testing::RunUntil([&] { return harness_.browser_log().Contains("loaded:" + url); }));
    ASSERT_TRUE(harness_.main_frame());
    // The tests take children()[0] as their sub-frame, so the iframe must exist by now.
    ASSERT_EQ(harness_.main_frame()->children().size(), 1u);
  }
  void TearDown() override { std::filesystem::remove(file_); }

  // The level the main frame's question gets; null for the empty reply.
  std::optional<double> AskLevel(engine::ChannelRemote& remote) {
    bool answered = false;
    std::string reply;
    remote.Call(kGetFrameZoomLevelMethod, engine::PayloadWriter(), base::BindOnce(
                                                               [](bool* answered, std::string* out, std::string bytes) {
                                                                 *answered = true;
                                                                 *out = std::move(bytes);
                                                               },
                                                               &answered, &reply));
    EXPECT_TRUE(engine::testing::RunUntil([&] { return answered; }));
    engine::PayloadReader reader(reply);
    uint64_t bits = 0;
    // An empty reply fails the read of eight bytes, and a reply with bytes left over fails AtEnd;
    // both count as no level.
    if (!reader.U64(&bits) || !reader.AtEnd()) return std::nullopt;
    // The level travels as the bit pattern of the double, so a value such as 1.75 comes back
    // exactly and can be compared with ==.
    return std::bit_cast<double>(bits);
  }
  // Waits until the browser has handled what was sent before: a level question round trip.
  void Flush(engine::ChannelRemote& remote) { AskLevel(remote); }
  std::string TakeEmitted() {
    std::string text;
    // Reading the names and emptying the array happen in one script run, so each call returns just
    // the events since the last one, joined by commas.
    OnBrowser([&] { text = browser().Run("(() => { const t = emitted.map(e => e.name).join(); emitted.length = 0; return t; })()"); });
    return text;
  }
  // Null means that the page has no facts yet. Where no regions are expected, the tests accept
  // null and an empty list alike.
  const std::vector<DragRegionRecord>* Regions() {
    const PageFrameFacts* facts = PageFrameFacts::FromPage(harness_.page());
    return facts ? &facts->draggable_regions() : nullptr;
  }

  std::filesystem::path file_;
};

TEST_F(FrameUtilityHandlerTest, CallsReachThePageObjectWhenThereIsOne) {
  engine::ChannelRemote main = harness_.main_frame()->interface_provider()->GetInterface(kFrameUtilityInterface);
  engine::ChannelRemote child =
      harness_.main_frame()->children()[0]->interface_provider()->GetInterface(kFrameUtilityInterface);
  engine::PayloadWriter regions;
  WriteDragRegionRecords({{true, 0, 0, 100, 20}}, &regions);

  // No page object yet: the calls are dropped, and the level question gets the empty reply.
  main.Send(kUpdateDraggableRegionsMethod, std::move(regions));
  // The question also serves as the wait for the regions call sent before it, so the check below
  // sees that call already handled.
  EXPECT_EQ(AskLevel(main), std::nullopt);
  EXPECT_TRUE(!Regions() || Regions()->empty());

  OnBrowser([&] {
    PageObjectHandle handle = GetOrCreatePageObject(browser().isolate(), harness_.page());
    browser().SetGlobal("page", handle.wrapper);
    // The event's name is taken out of unrecorded so that it shows up in emitted, which
    // TakeEmitted reads below.
    browser().Run("recordEmits(page); unrecorded.delete('main-frame-ready')");
  });
  engine::PayloadWriter level;
  level.U64(std::bit_cast<uint64_t>(1.75));
  main.Send(kSetFrameZoomLevelMethod, std::move(level));
  EXPECT_EQ(AskLevel(main), 1.75);
  // A sub-frame's first layout is not the page's; the main frame's is.
  child.Send(kFirstMeaningfulLayoutMethod, engine::PayloadWriter());
  // The flush uses the channel the message went out on, because the wait rests on the order within
  // one channel.
  Flush(child);
  EXPECT_EQ(TakeEmitted(), "");
  main.Send(kFirstMeaningfulLayoutMethod, engine::PayloadWriter());
  Flush(main);
  EXPECT_EQ(TakeEmitted(), "main-frame-ready");
  // The main frame's regions are the page's; a sub-frame's are not.
  engine::PayloadWriter child_regions;
  WriteDragRegionRecords({{true, 1, 1, 1, 1}}, &child_regions);
  child.Send(kUpdateDraggableRegionsMethod, std::move(child_regions));
  Flush(child);
  EXPECT_TRUE(!Regions() || Regions()->empty());
  engine::PayloadWriter main_regions;
  WriteDragRegionRecords({{true, 0, 0, 100, 20}, {false, 10, 0, 5, 5}}, &main_regions);
  main.Send(kUpdateDraggableRegionsMethod, std::move(main_regions));
  Flush(main);
  ASSERT_TRUE(Regions());
  // Both records arrive in the order sent, the one whose flag is false included.
  EXPECT_EQ(*Regions(), (std::vector<DragRegionRecord>{{true, 0, 0, 100, 20}, {false, 10, 0, 5, 5}}));

  // Malformed calls are refused (the channel closes), unknown methods too.
  OnBrowser([&] {
    // The handler is called directly here so that the test can see the result it returns for each
    // message.
    FrameUtilityHandler handler(harness_.page()->main_frame());
    engine::PayloadWriter short_level;
    // Four bytes are too few for a level, which needs eight, and too many for the level question,
    // which is sent without a payload; 99 is no method at all.
    short_level.U32(1);
    const std::string bytes = short_level.TakeBytes();
    for (uint32_t method : {uint32_t{kSetFrameZoomLevelMethod}, uint32_t{kGetFrameZoomLevelMethod}, uint32_t{99}}) {
      // Each method gets a new reader, since reading moves a reader forward.
      engine::PayloadReader reader(bytes);
      EXPECT_FALSE(handler.OnChannelMessage(method, reader, engine::ChannelResponder())) << method;
    }
  });
}

TEST_F(FrameUtilityHandlerTest, AWindowWithAFrameOfItsOwnTakesNoRegions) {
  // Held outside the OnBrowser blocks because the page refers to them across several of those.
  std::unique_ptr<NativeWindow> framed, frameless;
  OnBrowser([&] {
    v8::Isolate* isolate = browser().isolate();
    ScriptDictionary with_frame = ScriptDictionary::CreateEmpty(isolate);
    with_frame.Set(kWindowOptionFrame, true);
    ScriptDictionary without_frame = ScriptDictionary::CreateEmpty(isolate);
    without_frame.Set(kWindowOptionFrame, false);
    framed = CreateNativeWindow(with_frame, nullptr);
    frameless = CreateNativeWindow(without_frame, nullptr);
  });
  ASSERT_TRUE(framed && frameless);
  ASSERT_TRUE(framed->has_frame());
  ASSERT_FALSE(frameless->has_frame());
  PageObject* object = nullptr;
  OnBrowser([&] {
    object = GetOrCreatePageObject(browser().isolate(), harness_.page()).object;
    SetPageOwnerWindow(object, harness_.page(), framed.get());
    SetPageRegions(object, {{true, 0, 0, 50, 10}});
  });
  EXPECT_TRUE(!Regions() || Regions()->empty());
  OnBrowser([&] {
    // The regions are the same as before and only the owner differs, so the owner's frame decides
    // whether they are taken.
    SetPageOwnerWindow(object, harness_.page(), frameless.get());
    SetPageRegions(object, {{true, 0, 0, 50, 10}});
  });
  ASSERT_TRUE(Regions());
  EXPECT_EQ(Regions()->size(), 1u);
  OnBrowser([&] {
    // The page lets go of its owner before the windows are destroyed, so it does not keep a
    // pointer to a window that is gone.
    SetPageOwnerWindow(object, harness_.page(), nullptr);
    framed.reset();
    frameless.reset();
  });
}

}  // namespace
}  // namespace runtime
