// The window's mouse messages through the page's view to the page's script, clicks counted.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/browser/mouse_event_conversion.h"
#include "engine/browser/page_widget_view.h"
#include "engine/renderer/testing/page_harness.h"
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

}  // namespace
}  // namespace engine
