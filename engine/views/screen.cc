#include "engine/views/screen.h"

#include "engine/views/widget.h"

namespace views {

Screen::Screen(platform::DisplayModel* displays) : displays_(displays ? displays : &platform::DisplayModel::Get()) {}

Screen& Screen::Get() {
  static Screen* screen = new Screen();
  return *screen;
}

const platform::DisplayInfo& Screen::GetDisplayNearestPoint(const Point& point) const {
  return displays_->NearestToPoint(point.x, point.y);
}

const platform::DisplayInfo& Screen::GetDisplayNearestWidget(const Widget* widget) const {
  if (!widget) return displays_->primary();
  return widget->GetDisplay();
}

}  // namespace views
