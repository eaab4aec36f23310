// The native widget the browser's views delegate gives widgets that come without one, over real
// widgets of a private window model.
#include "runtime/browser/browser_views_delegate.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/window/display_model.h"
#include "platform/window/window_model.h"

namespace runtime {
namespace {

TEST(BrowserViewsDelegateTest, WidgetsWithAParentLiveInItsWindowExceptMenusAndTooltips) {
  platform::WindowModel windows;
  platform::DisplayModel displays;
  std::unique_ptr<BrowserViewsDelegate> delegate = CreateBrowserViewsDelegate();
  ASSERT_EQ(views::ViewsDelegate::Get(), delegate.get());
  auto make = [&](views::Widget::Type type, views::Widget* parent, std::shared_ptr<views::NativeWidget> own = {}) {
    auto widget = std::make_unique<views::Widget>();
    views::Widget::InitParams params;
    params.type = type;
    params.parent = parent;
    params.bounds = views::Rect(0, 0, 100, 100);
    params.window_model = &windows;
    params.display_model = &displays;
    params.native_widget = std::move(own);
    EXPECT_TRUE(widget->Init(std::move(params)));
    return widget;
  };
  std::unique_ptr<views::Widget> owner = make(views::Widget::Type::kWindow, nullptr);
  using Kind = views::NativeWidget::Kind;
  const struct {
    const char* label;
    views::Widget::Type type;
    bool with_parent;
    Kind kind;
  } cases[] = {
      {"dialog with a parent", views::Widget::Type::kWindow, true, Kind::kChild},
      {"dialog without a parent", views::Widget::Type::kWindow, false, Kind::kDesktop},
      {"menu with a parent", views::Widget::Type::kMenu, true, Kind::kDesktop},
      {"tooltip with a parent", views::Widget::Type::kTooltip, true, Kind::kDesktop},
      {"bubble with a parent", views::Widget::Type::kBubble, true, Kind::kChild},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<views::Widget> widget = make(c.type, c.with_parent ? owner.get() : nullptr);
    ASSERT_NE(widget->native_widget(), nullptr);
    EXPECT_EQ(widget->native_widget()->kind(), c.kind);
  }
  // One that comes with its own keeps it.
  auto own = std::make_shared<views::NativeWidget>(Kind::kEmbedder);
  std::unique_ptr<views::Widget> with_own = make(views::Widget::Type::kWindow, owner.get(), own);
  EXPECT_EQ(with_own->native_widget(), own.get());

  // Without a delegate nothing is picked.
  delegate.reset();
  EXPECT_EQ(views::ViewsDelegate::Get(), nullptr);
  EXPECT_EQ(make(views::Widget::Type::kWindow, nullptr)->native_widget(), nullptr);
}

}  // namespace
}  // namespace runtime
