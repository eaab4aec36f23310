// The platform side of page panes and the inspectable view of a page: auto-resize over window
// sizes, and the docked and separate front end with its saved bounds and its icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "base/task/message_loop.h"
#include "engine/views/controls.h"
#include "platform/icon/icon.h"
#include "runtime/win/widget_browser_view.h"
#include "runtime/win/widget_inspectable_view.h"

namespace runtime {
namespace {

// A page holder whose view is a plain view of its own.
class TestViewSource : public InspectableViewSource {
 public:
  TestViewSource() { view_.set_owned_by_holder(); }
  ~TestViewSource() override { InvalidateInspectableViewSource(); }
  views::View* GetInspectableView() override { return &view_; }
  engine::PageContents* GetSourcePage() override { return nullptr; }
  views::View view_;
};

WindowRect Bounds(const NativeBrowserView& pane) { return pane.GetBounds(); }

TEST(WidgetBrowserViewTest, FlagsDecideHowAPaneFollowsItsWindow) {
  TestViewSource source;
  WidgetBrowserView pane(&source);
  EXPECT_EQ(source.view_.parent(), pane.GetHostView());
  pane.SetBounds({100, 10, 200, 50});
  EXPECT_EQ(Bounds(pane), (WindowRect{100, 10, 200, 50}));
  EXPECT_EQ(source.view_.bounds(), views::Rect(0, 0, 200, 50));

  // Width only: the window's growth, x kept; without the height flag the height stays.
  pane.SetAutoResizeFlags(kAutoResizeWidth);
  pane.RecordAutoResizeProportions({800, 600});
  pane.AutoResize({0, 0, 900, 700}, 100, 100);
  EXPECT_EQ(Bounds(pane), (WindowRect{100, 10, 300, 50}));
  // A shrinking window never makes a negative size.
  pane.AutoResize({0, 0, 0, 700}, -900, 0);
  EXPECT_EQ(Bounds(pane), (WindowRect{100, 10, 0, 50}));

  // Horizontal: proportions taken once, at the first resize after the flag was set.
  pane.SetBounds({100, 10, 200, 50});
  pane.SetAutoResizeFlags(kAutoResizeHorizontal);
  EXPECT_FALSE(pane.horizontal_ratios_set());
  pane.RecordAutoResizeProportions({800, 600});
  pane.AutoResize({0, 0, 1600, 600}, 800, 0);
  EXPECT_EQ(Bounds(pane), (WindowRect{200, 10, 400, 50}));
  pane.RecordAutoResizeProportions({1600, 600});  // kept: already recorded
  pane.AutoResize({0, 0, 400, 600}, -1200, 0);
  EXPECT_EQ(Bounds(pane), (WindowRect{50, 10, 100, 50}));
  // Setting the flag again records anew against the next window size.
  pane.SetAutoResizeFlags(kAutoResizeHorizontal);
  pane.RecordAutoResizeProportions({200, 600});
  pane.AutoResize({0, 0, 400, 600}, 200, 0);
  EXPECT_EQ(Bounds(pane), (WindowRect{100, 10, 200, 50}));
}

TEST(WidgetBrowserViewTest, APaneAtTheEdgeOrWithoutSizeStaysWithinRange) {
  TestViewSource source;
  WidgetBrowserView pane(&source);
  pane.SetBounds({0, 0, 0, 100});
  pane.SetAutoResizeFlags(kAutoResizeHorizontal | kAutoResizeVertical);
  pane.RecordAutoResizeProportions({0, 600});  // 0 / 0: no proportion at all
  pane.AutoResize({0, 0, 1000, 1200}, 1000, 600);
  EXPECT_EQ(Bounds(pane), (WindowRect{0, 0, 0, 200}));

  EXPECT_EQ(DivideByRatio(800, std::numeric_limits<float>::infinity()), 0);
  EXPECT_EQ(DivideByRatio(0, std::nanf("")), 0);
  EXPECT_EQ(DivideByRatio(std::numeric_limits<int32_t>::max(), 1e-9f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(DivideByRatio(801, 4.0f), 200);
}

TEST(WidgetBrowserViewTest, APaneWhosePageWentDoesNothing) {
  auto source = std::make_unique<TestViewSource>();
  WidgetBrowserView pane(source.get());
  pane.SetBounds({1, 2, 3, 4});
  pane.SetAutoResizeFlags(kAutoResizeWidth);
  source.reset();
  EXPECT_EQ(pane.source(), nullptr);
  EXPECT_EQ(Bounds(pane), WindowRect());
  pane.RecordAutoResizeProportions({10, 10});
  pane.AutoResize({0, 0, 100, 100}, 90, 90);
  EXPECT_EQ(pane.GetHostView()->bounds(), views::Rect(1, 2, 3, 4));
}

// A host without a real page: the view shows a web view without page unless it is forced.
class TestHost : public InspectableViewHost {
 public:
  engine::PageContents* GetInspectedContents() override { return nullptr; }
  bool CanShowInspectedContents() override { return true; }
  engine::PageContents* GetFrontendContents() override { return nullptr; }
  bool InspectableForcesView() const override { return forces_view; }
  void CloseFrontend() override {
    ++close_requests;
    if (view) view->CloseFrontend();
  }
  WindowRect GetSavedFrontendBounds() const override { return saved; }
  void SaveFrontendBounds(const WindowRect& bounds) override {
    saved = bounds;
    ++saves;
  }
  bool forces_view = false;
  WindowRect saved{40, 50, 300, 200};
  int saves = 0;
  int close_requests = 0;
  WidgetInspectableView* view = nullptr;
};

class LayoutCounter : public InspectableViewTarget {
 public:
  void OnFrontendLayoutChanged() override { ++changes; }
  std::u16string GetFrontendPageTitle() override { return u"the page"; }
  platform::IconHandle GetDeveloperToolsWindowIcon() override {
    graphics::Bitmap bitmap;
    if (!icon_color || !graphics::TryAllocNative32BitmapPixels(&bitmap, 4, 4, true)) return nullptr;
    std::fill_n(static_cast<uint32_t*>(bitmap.pixels()), 16, icon_color);
    return platform::CreateIconFromBitmap(bitmap);
  }
  int changes = 0;
  uint32_t icon_color = 0;
};

class InspectableViewTest : public ::testing::Test {
 protected:
  base::MessageLoop loop_;
};

TEST_F(InspectableViewTest, ShowingDockedTwiceDoesNothingTheSecondTime) {
  TestHost host;
  LayoutCounter target;
  WidgetInspectableView view(&host);
  view.set_target(&target);
  EXPECT_STREQ(view.page_view()->GetClassName(), "PageWebView");
  view.SetBoundsRect(views::Rect(0, 0, 400, 300));
  view.SetResizingStrategy({views::Rect(300, 0, 100, 300), false});
  EXPECT_FALSE(view.docked_frontend_view()->GetVisible());
  EXPECT_EQ(view.page_view()->bounds(), views::Rect(0, 0, 400, 300));

  view.ShowFrontend(true);
  EXPECT_TRUE(view.IsFrontendShown());
  EXPECT_TRUE(view.docked_frontend_view()->GetVisible());
  EXPECT_EQ(view.docked_frontend_view()->bounds(), views::Rect(300, 0, 100, 300));
  EXPECT_EQ(view.page_view()->bounds(), views::Rect(0, 0, 300, 300));
  const int changes = target.changes;
  EXPECT_GT(changes, 0);
  view.ShowFrontend(true);
  EXPECT_EQ(target.changes, changes);

  view.CloseFrontend();
  EXPECT_FALSE(view.docked_frontend_view()->GetVisible());
  EXPECT_EQ(view.page_view()->bounds(), views::Rect(0, 0, 400, 300));
  view.CloseFrontend();  // closed already: nothing
  EXPECT_FALSE(view.IsFrontendShown());
  EXPECT_EQ(host.saves, 0);
}

TEST_F(InspectableViewTest, UndockingOpensTheWindowAtTheSavedBoundsAndClosingSavesThem) {
  TestHost host;
  LayoutCounter target;
  auto view = std::make_unique<WidgetInspectableView>(&host);
  host.view = view.get();
  view->set_target(&target);
  view->ShowFrontend(true);
  ASSERT_TRUE(view->docked_frontend_view()->GetVisible());

  view->SetFrontendDocked(false, false);
  EXPECT_TRUE(view->IsFrontendShown());
  EXPECT_FALSE(view->docked_frontend_view()->GetVisible());
  ASSERT_NE(view->frontend_window(), nullptr);
  EXPECT_TRUE(view->frontend_window()->IsVisible());
  EXPECT_FALSE(view->frontend_window()->IsActive());
  EXPECT_EQ(view->frontend_window()->GetWindowBoundsInScreen(), views::Rect(40, 50, 300, 200));
  EXPECT_EQ(view->GetFrontendTitle(), u"the page");
  EXPECT_EQ(view->frontend_window()->GetWindowTitle(), u"the page");
  EXPECT_NE(view->frontend_window_web_view(), nullptr);

  // Moved, then minimized: closing keeps the restored bounds.
  view->frontend_window()->SetBounds(views::Rect(60, 70, 320, 240));
  view->frontend_window()->Minimize();
  ASSERT_TRUE(view->frontend_window()->IsMinimized());
  view->CloseFrontend();
  EXPECT_EQ(host.saved, (WindowRect{60, 70, 320, 240}));
  EXPECT_EQ(view->frontend_window(), nullptr);
  EXPECT_FALSE(view->IsFrontendShown());
  base::RunLoop().RunUntilIdle();

  // The window's own close button closes the front end through the host; the view's end saves
  // the bounds of a window still open.
  view->SetFrontendDocked(false, true);
  ASSERT_NE(view->frontend_window(), nullptr);
  view->frontend_window()->Close(views::Widget::kClosedCloseButtonClicked);
  EXPECT_EQ(host.close_requests, 1);
  EXPECT_EQ(view->frontend_window(), nullptr);
  base::RunLoop().RunUntilIdle();
  view->SetFrontendDocked(false, true);
  view->frontend_window()->SetBounds(views::Rect(1, 2, 330, 250));
  const int saves = host.saves;
  view.reset();
  EXPECT_EQ(host.saves, saves + 1);
  EXPECT_EQ(host.saved, (WindowRect{1, 2, 330, 250}));
  base::RunLoop().RunUntilIdle();
}

TEST_F(InspectableViewTest, TheFrontEndWindowTakesTheTargetsIconAtBothSizes) {
  TestHost host;
  LayoutCounter target;
  auto view = std::make_unique<WidgetInspectableView>(&host);
  host.view = view.get();
  view->set_target(&target);
  auto images = [&] {
    return view->frontend_window()->window_model()->GetIconImages(view->frontend_window()->window());
  };
  // A page without a window icon: the front-end window has none either.
  view->SetFrontendDocked(false, false);
  ASSERT_NE(view->frontend_window(), nullptr);
  EXPECT_TRUE(images().empty());
  view->CloseFrontend();
  base::RunLoop().RunUntilIdle();

  target.icon_color = 0xFF0000FFu;
  view->SetFrontendDocked(false, false);
  ASSERT_NE(view->frontend_window(), nullptr);
  const std::vector<uint32_t> given = images();
  const size_t small = size_t(platform::kSmallIconWidth) * platform::kSmallIconWidth;
  const size_t large = size_t(platform::kLargeIconWidth) * platform::kLargeIconWidth;
  ASSERT_EQ(given.size(), 4 + small + large);
  EXPECT_EQ(given[0], uint32_t(platform::kSmallIconWidth));
  EXPECT_EQ(given[2 + small], uint32_t(platform::kLargeIconWidth));
  EXPECT_EQ(given[2], 0xFF0000FFu);
  EXPECT_EQ(given.back(), 0xFF0000FFu);
  view.reset();
  base::RunLoop().RunUntilIdle();
}

TEST_F(InspectableViewTest, AForcedViewShowsTheLabel) {
  TestHost host;
  host.forces_view = true;
  WidgetInspectableView view(&host);
  ASSERT_STREQ(view.page_view()->GetClassName(), "Label");
  EXPECT_EQ(static_cast<views::Label*>(view.page_view())->GetText(), kInspectableLabelText);
  EXPECT_EQ(view.children().size(), 2u);
  EXPECT_EQ(view.children()[0], view.docked_frontend_view());
}

TEST(ResizingStrategyTest, TheFrontEndTakesItsRectangleAndThePageTheLargestStrip) {
  const views::Rect local(0, 0, 400, 300);
  const struct {
    ResizingStrategy strategy;
    views::Rect frontend, page;
  } cases[] = {
      {{views::Rect(), false}, views::Rect(), local},
      {{views::Rect(0, 200, 400, 100), false}, views::Rect(0, 200, 400, 100), views::Rect(0, 0, 400, 200)},
      {{views::Rect(0, 0, 100, 300), false}, views::Rect(0, 0, 100, 300), views::Rect(100, 0, 300, 300)},
      {{views::Rect(350, 0, 200, 300), false}, views::Rect(350, 0, 50, 300), views::Rect(0, 0, 350, 300)},
      {{views::Rect(0, 0, 400, 300), false}, local, views::Rect()},
      {{views::Rect(0, 200, 400, 100), true}, views::Rect(0, 200, 400, 100), views::Rect()},
  };
  for (const auto& c : cases) {
    views::Rect frontend, page;
    ApplyResizingStrategy(c.strategy, local, &frontend, &page);
    EXPECT_EQ(frontend, c.frontend);
    EXPECT_EQ(page, c.page);
  }
}

}  // namespace
}  // namespace runtime
