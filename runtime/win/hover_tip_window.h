// A hover text on the X display: an override-redirect window typed as the desktop's tooltip, of one
// line of text on a pale ground with a border, placed below a point of the screen (above it when
// there is no room below) inside the work area of the display that holds the point, for what shows
// no hover box of its own (an icon docked in an X system tray). It takes no input. UI thread only.
#ifndef BRONTILE_RUNTIME_WIN_HOVER_TIP_WINDOW_H_
#define BRONTILE_RUNTIME_WIN_HOVER_TIP_WINDOW_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/views/geometry.h"
#include "graphics/core/bitmap.h"
#include "platform/window/display_model.h"
#include "platform/x11/x_image_presenter.h"

namespace platform::x11 {
class XConnection;
}

namespace runtime {

inline constexpr int32_t kHoverTipPadding = 4;
inline constexpr int32_t kHoverTipFontSize = 12;
// How far below the point the tip's top edge is (the pointer's own height).
inline constexpr int32_t kHoverTipOffset = 20;
inline constexpr uint32_t kHoverTipBackgroundColor = 0xFFFFFFE1;
inline constexpr uint32_t kHoverTipBorderColor = 0xFF767676;
inline constexpr uint32_t kHoverTipTextColor = 0xFF1A1A1A;

// Where a tip of `size` goes for the point: below it, moved left and up to stay inside `area`, and
// above the point when it would cover it.
views::Rect PlaceHoverTip(const views::Size& size, int32_t x, int32_t y, const platform::ScreenRect& area);

class HoverTipWindow {
 public:
  // Null without a display, or for empty text.
  static std::unique_ptr<HoverTipWindow> Show(const std::u16string& text, int32_t x, int32_t y);
  ~HoverTipWindow();
  HoverTipWindow(const HoverTipWindow&) = delete;
  HoverTipWindow& operator=(const HoverTipWindow&) = delete;

  xcb_window_t window() const { return window_; }
  const views::Rect& bounds() const { return bounds_; }

 private:
  HoverTipWindow(platform::x11::XConnection* connection, std::u16string text);
  bool Open(int32_t x, int32_t y);
  void Paint();

  platform::x11::XConnection* connection_;
  std::u16string text_;
  views::Rect bounds_;
  xcb_window_t window_ = 0;
  std::unique_ptr<platform::x11::XImagePresenter> presenter_;
  graphics::Bitmap bitmap_;
  std::vector<int32_t> handlers_;
  int32_t loss_observer_ = 0;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_HOVER_TIP_WINDOW_H_
