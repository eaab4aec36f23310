// A widget over a private window and display model, for the toolkit's tests.
#ifndef BRONTILE_ENGINE_VIEWS_TESTS_VIEWS_TEST_SUPPORT_H_
#define BRONTILE_ENGINE_VIEWS_TESTS_VIEWS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <memory>

#include "engine/views/widget.h"

namespace views {

class ViewsTest : public ::testing::Test {
 protected:
  // A top-level window widget at `bounds` whose contents view is `contents` (an empty view when null).
  std::unique_ptr<Widget> MakeWidget(const Rect& bounds, WidgetDelegate* delegate = nullptr,
                                     Widget::Type type = Widget::Type::kWindow, Widget* parent = nullptr) {
    auto widget = std::make_unique<Widget>();
    Widget::InitParams params;
    params.type = type;
    params.delegate = delegate;
    params.parent = parent;
    params.bounds = bounds;
    params.window_model = &windows_;
    params.display_model = &displays_;
    EXPECT_TRUE(widget->Init(std::move(params)));
    return widget;
  }

  platform::WindowModel windows_;
  platform::DisplayModel displays_;
};

// A plain view with a preferred size.
inline std::unique_ptr<View> SizedView(int32_t width, int32_t height) {
  auto view = std::make_unique<View>();
  view->SetPreferredSize(Size{width, height});
  return view;
}

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_TESTS_VIEWS_TEST_SUPPORT_H_
