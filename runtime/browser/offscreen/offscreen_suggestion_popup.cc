/*
 * Draws a suggestion list into a bitmap and hands it to a view proxy, which gets it into the
 * page's image. Show sets up the proxy and its bounds before Paint runs; mouse events come back
 * through OnProxyEvent, which repaints when the highlighted row changes. A live proxy_ is what
 * counts as showing, so Paint does nothing after Hide.
 */
#include "runtime/browser/offscreen/offscreen_suggestion_popup.h"

#include <algorithm>

#include "graphics/core/bitmap.h"
#include "runtime/browser/offscreen/offscreen_widget_view.h"

namespace runtime {

OffscreenSuggestionPopup::OffscreenSuggestionPopup() = default;

OffscreenSuggestionPopup::~OffscreenSuggestionPopup() { Hide(); }

void OffscreenSuggestionPopup::Show(OffscreenWidgetView* view, const engine::ContentsRect& bounds,
                                    std::vector<std::pair<std::string, std::string>> items) {
  if (!view || bounds.width <= 0 || bounds.height <= 0) return Hide();
  items_ = std::move(items);
  bounds_ = bounds;
  highlighted_ = -1;
  if (!proxy_) proxy_ = std::make_unique<OffscreenViewProxy>(weak_factory_.GetWeakReference());
  // Adding the proxy again to the view it already has would make that view drop it and redraw
  // first, so a mere move skips this.
  if (proxy_->observer() != view) view->AddViewProxy(proxy_.get());
  // The bounds go in before Paint, as the proxy refuses a bitmap of another size.
  proxy_->SetProxyBounds(bounds_);
  Paint();
}

void OffscreenSuggestionPopup::Hide() {
  // The view drops the proxy and draws itself again without it.
  if (proxy_) proxy_->ResetViewProxy();
  proxy_.reset();
  items_.clear();
  highlighted_ = -1;
}

int32_t OffscreenSuggestionPopup::RowAt(double y) const {
  if (items_.empty() || y < 0 || y >= bounds_.height) return -1;
  const double row_height = double(bounds_.height) / double(items_.size());
  // With 3 rows in 90 pixels, y 65 gives 65 / 30, row 2; the minimum keeps a rounded-up quotient
  // near the bottom edge in range.
  return std::min<int32_t>(int32_t(y / row_height), int32_t(items_.size()) - 1);
}

void OffscreenSuggestionPopup::OnProxyEvent(const views::MouseEvent& event) {
  int32_t row = highlighted_;
  if (event.type() == views::kEventMouseMoved || event.type() == views::kEventMouseEntered ||
      event.type() == views::kEventMousePressed)
    row = RowAt(event.location().y);
  else if (event.type() == views::kEventMouseExited)
    row = -1;
  if (row == highlighted_) return;
  highlighted_ = row;
  Paint();
}

void OffscreenSuggestionPopup::Paint() {
  if (!proxy_) return;
  graphics::Bitmap bitmap;
  if (!graphics::TryAllocNative32BitmapPixels(&bitmap, bounds_.width, bounds_.height, true)) return;
  graphics::EraseBitmap(&bitmap, kSuggestionBorder);
  if (bounds_.width > 2 && bounds_.height > 2)
    graphics::EraseBitmapArea(&bitmap, graphics::ColorFromArgb(kSuggestionBackground),
                              graphics::IntRect{1, 1, bounds_.width - 1, bounds_.height - 1});
  if (highlighted_ >= 0 && !items_.empty()) {
    const double row_height = double(bounds_.height) / double(items_.size());
    const int32_t top = std::max(1, int32_t(highlighted_ * row_height));
    // Of 3 rows in 90 pixels the last is filled from 60 to 89, not 90, so the bottom border line
    // stays.
    const int32_t bottom = std::min(bounds_.height - 1, int32_t((highlighted_ + 1) * row_height));
    if (bottom > top && bounds_.width > 2)
      graphics::EraseBitmapArea(&bitmap, graphics::ColorFromArgb(kSuggestionHighlight),
                                graphics::IntRect{1, top, bounds_.width - 1, bottom});
  }
  proxy_->SetProxyBitmap(bitmap);
}

}  // namespace runtime
