/*
 * Lays out the caption buttons of the title-bar overlay and decides what a point on the frame
 * means. Layout places the buttons first, then derives from their size the strip left for the page
 * and reports it to the window. Hit testing asks the buttons, then the resize edges, then the
 * frameless frame, and event targeting builds on that answer. OverlayCondition is evaluated afresh
 * on each call, while the button container is made only when the frame is attached, so code here
 * checks both.
 */
#include "runtime/win/windows_non_client_frame.h"

#include <algorithm>
#include <cmath>

#include "platform/window/system_metrics.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/win/widget_window.h"

namespace runtime {

WindowsNonClientFrame::WindowsNonClientFrame() { SetTargetingDelegate(this); }

WindowsNonClientFrame::~WindowsNonClientFrame() {
  // The view must stop pointing at this object as its delegate before the base parts are
  // destroyed.
  SetTargetingDelegate(nullptr);
  caption_buttons_ = nullptr;
}

void WindowsNonClientFrame::AttachWindowsNonClientFrame(WidgetWindow* window, views::Widget* widget) {
  AttachFramelessFrame(window, widget);
  if (caption_buttons_) {
    RemoveChildView(caption_buttons_);
    caption_buttons_ = nullptr;
  }
  // The view tree owns the container and caption_buttons_ only borrows it. It stays null if the
  // overlay condition is false at this moment, even if the condition becomes true later.
  if (OverlayCondition()) caption_buttons_ = AddChildView(std::make_unique<CaptionButtonContainer>(this));
}

bool WindowsNonClientFrame::OverlayCondition() const {
  const NativeWindow* own = window();
  return own && own->title_bar_style() == 1 && own->title_bar_overlay();
}

void WindowsNonClientFrame::RefreshCaptionButtons() {
  if (!caption_buttons_) return;
  caption_buttons_->UpdateContainerBackground();
  caption_buttons_->InvalidateLayout();
  InvalidateLayout();
  SchedulePaint();
}

int32_t WindowsNonClientFrame::TopFrameThickness() const {
  const views::Widget* frame_widget = widget();
  if (!frame_widget || frame_widget->IsClosed()) return 0;
  if ((OverlayCondition() && frame_widget->IsMaximized()) || frame_widget->IsFullscreen()) return 0;
  const float scale = frame_widget->GetDeviceScaleFactor();
  const int32_t pixels = platform::GetFrameThicknessPixels(scale);
  // Converts physical pixels to view units: 12 pixels at scale 1.5 give 8, and 9 at 1.25 give 7.2,
  // rounded to 7. A scale of zero or less counts as 1, which avoids a division by zero.
  return static_cast<int32_t>(std::lround(pixels / (scale > 0 ? scale : 1.0f)));
}

int32_t WindowsNonClientFrame::CaptionTopOffset() const {
  const views::Widget* frame_widget = widget();
  if (!frame_widget || frame_widget->IsClosed() || !frame_widget->IsMaximized()) return 1;
  // Under the overlay condition this is 0, since TopFrameThickness returns 0 for a maximized
  // overlay window.
  return TopFrameThickness();
}

int32_t WindowsNonClientFrame::OverlayStripHeight(int32_t overlay_height) const {
  const views::Widget* frame_widget = widget();
  if (frame_widget && !frame_widget->IsClosed() && frame_widget->IsFullscreen() && !frame_widget->IsMaximized())
    return 0;
  const int32_t caption = platform::GetSystemMetric(platform::kMetricCaptionHeight);
  // The requested height wins only when it exceeds the system caption. For a restored window with
  // a caption of 23 and a frame of 8, a request of 40 gives 40 - 1 = 39, while a request of 0
  // gives 23 + 8 - 1 = 30.
  if (caption < overlay_height) return overlay_height - CaptionTopOffset();
  return caption + TopFrameThickness() - CaptionTopOffset();
}

void WindowsNonClientFrame::PlaceCaptionButtons() {
  if (!caption_buttons_) return;
  // The container outlives a change of the condition, so it is hidden here rather than removed.
  if (!OverlayCondition()) {
    caption_buttons_->SetVisible(false);
    return;
  }
  caption_buttons_->SetVisible(true);
  const views::Size preferred = caption_buttons_->GetPreferredSize();
  const views::Widget* frame_widget = widget();
  const bool maximized = frame_widget && !frame_widget->IsClosed() && frame_widget->IsMaximized();
  const int32_t height = OverlayStripHeight(window() ? window()->title_bar_overlay_height() : 0);
  // A restored window leaves its last column uncovered: in a frame 800 wide with a preferred width
  // of 138, the buttons start at 662 and end at 799.
  const int32_t width = maximized ? preferred.width : preferred.width - 1;
  caption_buttons_->SetBounds(this->width() - preferred.width, CaptionTopOffset(), std::max(0, width),
                              std::max(0, height));
  caption_buttons_->SetButtonsHeight(std::max(height, 0));
}

void WindowsNonClientFrame::LayOutFrame() {
  // This has to come first, because the strip below is measured from the container's new bounds.
  PlaceCaptionButtons();
  NativeWindow* own = window();
  if (own && OverlayCondition()) {
    const views::Widget* frame_widget = widget();
    const bool maximized = frame_widget && !frame_widget->IsClosed() && frame_widget->IsMaximized();
    const int32_t container_height = caption_buttons_ ? caption_buttons_->height() : 0;
    const int32_t container_width = caption_buttons_ ? caption_buttons_->width() : 0;
    // Without a requested height the strip ends where the buttons end: a restored container 30
    // high starts at 1, so the strip is 31 high.
    const int32_t h = own->title_bar_overlay_height() != 0 ? own->title_bar_overlay_height()
                                                           : container_height + (maximized ? 0 : 1);
    views::Rect strip(0, 0, std::max(0, width() - container_width), std::max(0, h));
    views::Widget* layout_widget = widget();
    if (layout_widget && layout_widget->GetRootView())
      strip = views::View::ConvertRectToTarget(this, layout_widget->GetRootView(), strip);
    // The rectangle is stored before the observers are notified, so they find the new value.
    own->SetOverlayRect({strip.x(), strip.y(), strip.width(), strip.height()});
    own->NotifyWindowRectObservers();
  }
  FramelessFrameView::Layout();
}

int32_t WindowsNonClientFrame::HitTestFrame(const views::Point& point) {
  NativeWindow* own = window();
  views::Widget* frame_widget = widget();
  if (own && own->has_frame() && frame_widget) {
    // A framed window borrows the standard frame's answer from a temporary view given the same
    // bounds; nothing below applies to it.
    views::StandardFrameView standard(frame_widget);
    standard.SetBoundsRect(GetLocalBounds());
    return standard.NonClientHitTest(point);
  }
  if (!OverlayCondition()) return FramelessFrameView::NonClientHitTest(point);

  if (caption_buttons_ && caption_buttons_->GetVisible()) {
    views::Point in_container = point;
    views::View::ConvertPointToTarget(this, caption_buttons_, &in_container);
    if (caption_buttons_->HitTestPoint(in_container)) {
      // A point inside the container but on no button yields kHitNowhere and goes on to the edge
      // test.
      if (int32_t code = caption_buttons_->CaptionButtonHitTest(in_container); code != views::kHitNowhere) return code;
    }
  }
  // The desktop keeps no caption-button bounds of its own for a window that draws its buttons:
  // its compositor refuses the query, so no point is given back to it.

  const int32_t thickness = TopFrameThickness();
  const bool maximized_or_full = frame_widget && !frame_widget->IsClosed() &&
                                 (frame_widget->IsMaximized() || frame_widget->IsFullscreen());
  // With a sizing frame of 4, the corner is 12 in a restored window and the full 16 in a maximized
  // or fullscreen one.
  const int32_t corner = maximized_or_full
                             ? kOverlayResizeCornerSize
                             : kOverlayResizeCornerSize - platform::GetSystemMetric(platform::kMetricSizingFrameWidth);
  const bool can_resize = frame_widget && frame_widget->widget_delegate() && frame_widget->widget_delegate()->CanResize();
  if (int32_t code = FrameEdgeHitTest(point, views::Insets{thickness, 0, 0, 0}, thickness, corner, can_resize);
      code != views::kHitNowhere)
    return code;
  return FramelessFrameView::NonClientHitTest(point);
}

views::View* WindowsNonClientFrame::PickEventTarget(views::View* root, const views::Point& point) {
  if (HitTestFrame(point) == views::kHitClient) return ViewTargetingDelegate::TargetForPoint(root, point);
  if (OverlayCondition() && caption_buttons_ && caption_buttons_->GetVisible()) {
    views::Point in_container = point;
    views::View::ConvertPointToTarget(root, caption_buttons_, &in_container);
    // Points over the buttons are not client hits, so without this exception the frame would take
    // their events.
    if (caption_buttons_->HitTestPoint(in_container)) return ViewTargetingDelegate::TargetForPoint(root, point);
  }
  // Every other non-client point targets the frame itself, which keeps child views from receiving
  // events meant for edges and caption.
  return this;
}

}  // namespace runtime
