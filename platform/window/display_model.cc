#include "platform/window/display_model.h"

#include <algorithm>
#include <set>

namespace platform {
namespace {

int64_t Right(const ScreenRect& r) { return int64_t{r.x} + r.width; }
int64_t Bottom(const ScreenRect& r) { return int64_t{r.y} + r.height; }

// Squared distance from a point to the rectangle (0 inside it).
int64_t DistanceSquared(const ScreenRect& r, int64_t x, int64_t y) {
  int64_t dx = x < r.x ? r.x - x : (x >= Right(r) ? x - Right(r) + 1 : 0);
  int64_t dy = y < r.y ? r.y - y : (y >= Bottom(r) ? y - Bottom(r) + 1 : 0);
  return dx * dx + dy * dy;
}

int64_t IntersectionArea(const ScreenRect& a, const ScreenRect& b) {
  int64_t w = std::min(Right(a), Right(b)) - std::max<int64_t>(a.x, b.x);
  int64_t h = std::min(Bottom(a), Bottom(b)) - std::max<int64_t>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

ScreenRect Clip(const ScreenRect& r, const ScreenRect& to) {
  int64_t left = std::max<int64_t>(r.x, to.x), top = std::max<int64_t>(r.y, to.y);
  int64_t right = std::min(Right(r), Right(to)), bottom = std::min(Bottom(r), Bottom(to));
  if (right <= left || bottom <= top) return to;
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

}  // namespace

DisplayModel::DisplayModel() { displays_.push_back({1, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0f}); }

DisplayModel::~DisplayModel() = default;

DisplayModel& DisplayModel::Get() {
  static DisplayModel* model = new DisplayModel();
  return *model;
}

bool DisplayModel::SetDisplays(std::vector<DisplayInfo> displays) {
  if (displays.empty()) return false;
  std::set<int64_t> ids;
  for (DisplayInfo& display : displays) {
    if (display.id == 0 || !ids.insert(display.id).second) return false;
    if (display.bounds.width <= 0 || display.bounds.height <= 0) return false;
    if (!(display.scale_factor > 0)) return false;
    display.work_area = Clip(display.work_area, display.bounds);
  }
  displays_ = std::move(displays);
  given_ = true;
  // Observers may come and go while they hear of it.
  std::vector<DisplayObserver*> snapshot = observers_;
  for (DisplayObserver* observer : snapshot) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) observer->OnDisplaysChanged();
  }
  return true;
}

void DisplayModel::AddObserver(DisplayObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void DisplayModel::RemoveObserver(DisplayObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

const DisplayInfo& DisplayModel::NearestToPoint(int32_t x, int32_t y) const {
  const DisplayInfo* best = &displays_.front();
  int64_t best_distance = DistanceSquared(best->bounds, x, y);
  for (const DisplayInfo& display : displays_) {
    int64_t distance = DistanceSquared(display.bounds, x, y);
    if (distance < best_distance) {
      best = &display;
      best_distance = distance;
    }
  }
  return *best;
}

const DisplayInfo& DisplayModel::NearestToRect(const ScreenRect& rect) const {
  const DisplayInfo* best = nullptr;
  int64_t best_area = 0;
  for (const DisplayInfo& display : displays_) {
    int64_t area = IntersectionArea(display.bounds, rect);
    if (area > best_area) {
      best = &display;
      best_area = area;
    }
  }
  if (best) return *best;
  return NearestToPoint(static_cast<int32_t>(rect.x + int64_t{rect.width} / 2),
                        static_cast<int32_t>(rect.y + int64_t{rect.height} / 2));
}

const DisplayInfo& DisplayModel::NearestToWindow(const WindowModel& windows, WindowHandle window) const {
  if (!windows.Exists(window)) return primary();
  return NearestToRect(windows.GetBounds(window));
}

}  // namespace platform
