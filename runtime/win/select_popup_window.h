// A page's open select as a list on the X display: an override-redirect window typed as the
// desktop's combo-box list, below the select (above it when the screen has no room below), inside
// the work area of the display that holds the select, as wide as the select or its widest label,
// one row per item in the select's font size and colours (an option group's label a row that
// cannot be picked, its options set in; disabled ones greyed), at most kSelectPopupMaxRows rows
// tall with a scroll bar past that.
//
// While it shows, the list has the pointer and the keyboard (grabbed): the pointer lights the row
// under it, a release on a row picks it, the wheel scrolls, a press outside closes; Up and Down
// move the light over the rows that can be picked, Home and End go to either end, Page Up and Page
// Down a page of rows, typing lights the next row whose label starts with what was typed within a
// second, Return picks the lit row, Escape and Tab close. The window of the page moving, losing the
// focus or closing closes the list. The pick (-1 for none) goes to its callback once. UI thread
// only.
#ifndef BRONTILE_RUNTIME_WIN_SELECT_POPUP_WINDOW_H_
#define BRONTILE_RUNTIME_WIN_SELECT_POPUP_WINDOW_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "engine/browser/page_widget_view.h"
#include "engine/views/canvas.h"
#include "engine/views/geometry.h"
#include "engine/views/view.h"
#include "engine/views/widget.h"
#include "graphics/core/bitmap.h"
#include "platform/window/display_model.h"
#include "platform/x11/x_image_presenter.h"

namespace platform::x11 {
class XConnection;
}

namespace runtime {

inline constexpr int32_t kSelectPopupMaxRows = 20;
inline constexpr int32_t kSelectPopupScrollBarWidth = 12;
inline constexpr int32_t kSelectPopupTextInset = 6;
// How far an option group's options are set in.
inline constexpr int32_t kSelectPopupGroupIndent = 12;
// Rows a notch of the wheel scrolls.
inline constexpr int32_t kSelectPopupWheelRows = 3;
inline constexpr views::Color kSelectPopupBorderColor = 0xFF767676;
inline constexpr views::Color kSelectPopupHighlightColor = 0xFF1967D2;
inline constexpr views::Color kSelectPopupHighlightTextColor = 0xFFFFFFFF;
inline constexpr views::Color kSelectPopupDisabledTextColor = 0xFF9A9A9A;
inline constexpr views::Color kSelectPopupTrackColor = 0xFFF1F1F1;
inline constexpr views::Color kSelectPopupThumbColor = 0xFFC1C1C1;

// A list's measures: each row's height, the rows shown at once, whether it scrolls, its size.
struct SelectPopupMeasures {
  int32_t row_height = 0;
  int32_t visible_rows = 0;
  bool scrolls = false;
  views::Size size;
};
SelectPopupMeasures MeasureSelectPopup(const engine::SelectPopupParams& params, int32_t anchor_width);
// Where a list of `size` goes for a select at `anchor` (screen DIPs): below it, else above it
// where there is more room, moved left to stay inside `area` and no taller than the room it has.
views::Rect PlaceSelectPopup(const views::Size& size, const views::Rect& anchor, const platform::ScreenRect& area);

class SelectPopupWindow : public views::WidgetObserver {
 public:
  using Done = base::BoundCallback<void(int32_t)>;
  // Shows `params`' list for a select of the page `view` shows (its window's display); the list
  // shown before closes first, picking nothing. False, with `done` not run, where there is no
  // display or the view is in no window.
  static bool Show(views::View* view, const engine::SelectPopupParams& params, Done done);
  // Closes the list `view` showed, picking nothing.
  static void HideFor(const views::View* view);
  // The list that shows, if any.
  static SelectPopupWindow* Current();

  ~SelectPopupWindow() override;
  SelectPopupWindow(const SelectPopupWindow&) = delete;
  SelectPopupWindow& operator=(const SelectPopupWindow&) = delete;

  xcb_window_t window() const { return window_; }
  const views::Rect& bounds() const { return bounds_; }
  int32_t highlighted() const { return highlighted_; }
  int32_t first_row() const { return first_row_; }

  // views::WidgetObserver: the page's window moving, deactivating or closing closes the list.
  void OnWidgetClosing(views::Widget* widget) override;
  void OnWidgetBoundsChanged(views::Widget* widget, const views::Rect& new_bounds) override;
  void OnWidgetActivationChanged(views::Widget* widget, bool active) override;

 private:
  SelectPopupWindow(platform::x11::XConnection* connection, const views::View* view, views::Widget* widget,
                    engine::SelectPopupParams params, float scale, Done done);
  bool Open(const views::Rect& anchor, xcb_window_t owner);
  void Paint();
  void Grab();
  // Ends the list with `picked` (-1 for none): the window goes, then `done` runs; the object is
  // deleted later.
  void Close(int32_t picked);
  void OnButton(const xcb_button_press_event_t& event, bool press);
  void OnMotion(const xcb_motion_notify_event_t& event);
  void OnKey(const xcb_generic_event_t& event);
  // The item under a root point, -1 for none (outside the rows, a group's label).
  int32_t ItemAt(int32_t root_x, int32_t root_y, bool* inside) const;
  bool Pickable(int32_t item) const;
  // Lights `item` and scrolls it into view.
  void Highlight(int32_t item);
  void ScrollTo(int32_t first);
  void TypeToFind(char32_t character);

  platform::x11::XConnection* connection_;
  const views::View* view_;
  views::Widget* widget_;
  engine::SelectPopupParams params_;
  float scale_;
  Done done_;
  SelectPopupMeasures measures_;
  views::Rect bounds_;  // screen DIPs
  views::Rect widget_bounds_;
  xcb_window_t window_ = 0;
  std::unique_ptr<platform::x11::XImagePresenter> presenter_;
  graphics::Bitmap bitmap_;
  std::vector<int32_t> handlers_;
  int32_t loss_observer_ = 0;
  bool grabbed_ = false;
  bool closed_ = false;
  bool observing_ = false;
  int32_t highlighted_ = -1;
  int32_t first_row_ = 0;
  std::u32string typed_;
  base::TimeTicks typed_at_;
};

// A form field's validation message on the X display: a tooltip-typed window just below the field
// (`anchor`, in `view`'s coordinates), gone after kValidationBubbleMilliseconds or when hidden.
// False where there is no display or the view is in no window.
inline constexpr int64_t kValidationBubbleMilliseconds = 5000;
bool ShowValidationBubble(views::View* view, const engine::ContentsRect& anchor, const std::string& message);
void HideValidationBubble(const views::View* view);
// The bubble's X window while one shows (0 for none).
xcb_window_t ValidationBubbleWindow();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_SELECT_POPUP_WINDOW_H_
