// The screen as the toolkit sees it: the displays of the platform's display model (bounds, work
// areas, scale factors), which display a widget or a point is on, and the cursor position (moved by
// the mouse events widgets receive, or set directly).
#ifndef BRONTILE_ENGINE_VIEWS_SCREEN_H_
#define BRONTILE_ENGINE_VIEWS_SCREEN_H_

#include <vector>

#include "engine/views/geometry.h"
#include "platform/window/display_model.h"

namespace views {

class Widget;

class Screen {
 public:
  // A screen over `displays` (the process's display model when null).
  explicit Screen(platform::DisplayModel* displays = nullptr);
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The process's screen.
  static Screen& Get();

  const std::vector<platform::DisplayInfo>& GetAllDisplays() const { return displays_->displays(); }
  const platform::DisplayInfo& GetPrimaryDisplay() const { return displays_->primary(); }
  const platform::DisplayInfo& GetDisplayNearestPoint(const Point& point) const;
  // The display of the widget's window (the primary display for none or a closed widget).
  const platform::DisplayInfo& GetDisplayNearestWidget(const Widget* widget) const;

  Point GetCursorScreenPoint() const { return cursor_; }
  void SetCursorScreenPoint(const Point& point) { cursor_ = point; }

 private:
  platform::DisplayModel* displays_;
  Point cursor_;
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_SCREEN_H_
