// The window's mouse messages through the page's view to the page's script, clicks counted.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/browser/mouse_event_conversion.h"
#include "engine/browser/page_widget_view.h"
#include "engine/common/input_events.h"
#include "engine/renderer/testing/page_harness.h"
#include "engine/renderer/testing/script_page.h"
#include "platform/window/window_model.h"

namespace engine {
namespace {

class FixedViewHost : public PageViewHost {
 public:
  ContentsRect GetViewBounds() const override { return {0, 0, 400, 300}; }
  float GetDeviceScaleFactor() const override { return 1.0f; }
  bool IsSurfaceAvailableForCopy() const override { return false; }
  void* GetNativeView() const override { return const_cast<FixedViewHost*>(this); }
};

TEST(PageMouseInputTest, WindowMessagesReachThePageWithTheirClickCounts) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("engine-mouse-" + std::to_string(::getpid()) + ".html");
  std::ofstream(file) << "<script>for (const type of ['mousedown', 'mouseup', 'wheel'])"
                         "  document.addEventListener(type, (e) => console.log(type + ' ' + e.button + ' ' +"
                         "    e.detail + ' ' + e.clientX + ',' + e.clientY + ' ' + e.screenX + (e.deltaY ? ' ' + e.deltaY : '')));"
                         "</script>";
  const std::string url = "file://" + file.string();
  testing::PageHarness harness;
  harness.LoadUrl(url);
  ASSERT_TRUE(harness.RunUntilLogged("loaded:" + url));

  FixedViewHost host;
  platform::WindowModelDelegate delegate;
  platform::WindowHandle window = 0;
  harness.OnBrowser([&] {
    ResetClickStateForTesting();
    platform::WindowCreateParams params;
    params.bounds = {100, 10, 400, 300};
    window = platform::WindowModel::Get().Create(params, &delegate);
    PageWidgetView* view = PageWidgetView::Attach(harness.page(), &host);
    const int64_t point = platform::PackWindowMessageWords(12, 34);
    EXPECT_TRUE(view->HandleMouseMessage(window, platform::kWindowMessageLeftButtonDown, platform::kMouseKeyLeftButton,
                                         point));
    EXPECT_TRUE(view->HandleMouseMessage(window, platform::kWindowMessageLeftButtonUp, 0, point));
    EXPECT_TRUE(view->HandleMouseMessage(window, platform::kWindowMessageLeftButtonDoubleClick,
                                         platform::kMouseKeyLeftButton, point));
    EXPECT_TRUE(view->HandleMouseMessage(window, platform::kWindowMessageMouseWheel, uint64_t{120} << 16, point));
    EXPECT_FALSE(view->HandleMouseMessage(window, platform::kWindowMessageKeyDown, 'A', 0));
  });
  EXPECT_TRUE(harness.RunUntilLogged("console:1:mousedown 0 1 12,34 112"));
  EXPECT_TRUE(harness.RunUntilLogged("console:1:mouseup 0 1 12,34 112"));
  EXPECT_TRUE(harness.RunUntilLogged("console:1:mousedown 0 2 12,34 112"));
  // A notch up scrolls the view up.
  EXPECT_TRUE(harness.RunUntilLogged("console:1:wheel 0 0 12,34 112 -120"));
  harness.OnBrowser([&] {
    PageWidgetView::Detach(harness.page(), &host);
    platform::WindowModel::Get().Destroy(window);
  });
  std::filesystem::remove(file);
}

// The pointer is over the element its events go to: coming into the view, moving to another one
// and leaving the view, the elements it leaves hear pointerout and pointerleave and those it comes
// to pointerover and pointerenter (then the mouse's four), the leaves innermost first and the
// enters outermost first, never for the elements both share, enter and leave not bubbling, each
// with the element at the other end as its relatedTarget; :hover matches the elements it is over.
TEST(PageMouseInputTest, ThePointerCrossesBetweenElementsAndHoverFollowsIt) {
  testing::ScriptPage page(
      "<style>#field:hover { color: rgb(1, 2, 3) }</style><div id=outer><input id=field></div><p id=other></p>");
  ASSERT_TRUE(page.loaded());
  page.Run("window.log = []; const name = (n) => n ? n.id || n.nodeName : 'null';"
           "for (const kind of ['pointer', 'mouse']) for (const edge of ['over', 'out', 'enter', 'leave', 'move'])"
           "  window.addEventListener(kind + edge, (e) => log.push(`${e.type} ${name(e.target)} ${name(e.relatedTarget)}` +"
           "    (e.bubbles === (edge === 'enter' || edge === 'leave') ? ' wrong bubbles' : '')), true);"
           "document.body.addEventListener('mouseleave', (e) => { if (e.target !== document.body) log.push('bubbled'); });"
           "window.hovered = () => [...document.querySelectorAll(':hover')].map(name).join(); ''");
  auto send = [&](int32_t type) {
    MouseInputEvent event;
    event.type = type;
    event.pointer.position_x = 5;
    event.pointer.position_y = 6;
    event.pointer.button = -1;
    page.harness().OnBrowser([&] { page.harness().page()->ForwardWidgetInputEvent(event); });
  };
  // Waits for `count` events and answers them with what :hover matches.
  auto heard = [&](size_t count) {
    EXPECT_TRUE(testing::RunUntil([&] { return page.Run("String(log.length)") == std::to_string(count); }))
        << page.Run("String(log.length) + ' ' + JSON.stringify(log)");
    return page.Run("log.splice(0).join(', ') + ' | ' + hovered()");
  };
  send(kMouseEnter);
  EXPECT_EQ(heard(6),
            "pointerover BODY null, pointerenter HTML null, pointerenter BODY null, "
            "mouseover BODY null, mouseenter HTML null, mouseenter BODY null | HTML,BODY");
  page.Run("document.getElementById('field').focus(); ''");
  send(kMouseMove);
  EXPECT_EQ(heard(10),
            "pointerout BODY field, pointerover field BODY, pointerenter outer BODY, pointerenter field BODY, "
            "mouseout BODY field, mouseover field BODY, mouseenter outer BODY, mouseenter field BODY, "
            "pointermove field null, mousemove field null | HTML,BODY,outer,field");
  EXPECT_EQ(page.Run("getComputedStyle(document.getElementById('field')).color"), "rgb(1, 2, 3)");
  // A move over the same element crosses nothing.
  send(kMouseMove);
  EXPECT_EQ(heard(2), "pointermove field null, mousemove field null | HTML,BODY,outer,field");
  send(kMouseLeave);
  EXPECT_EQ(heard(10),
            "pointerout field null, pointerleave field null, pointerleave outer null, pointerleave BODY null, "
            "pointerleave HTML null, mouseout field null, mouseleave field null, mouseleave outer null, "
            "mouseleave BODY null, mouseleave HTML null | ");
  EXPECT_EQ(page.Run("getComputedStyle(document.getElementById('field')).color"), "rgb(0, 0, 0)");
}

}  // namespace
}  // namespace engine
