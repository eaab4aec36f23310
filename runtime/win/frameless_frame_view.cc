/*
 * Answers hit tests and size questions for a window whose client area covers its whole frame, so
 * the resize border lies over the client instead of around it. A hit test looks in turn at full
 * screen, the window's own answer and the resize border, and falls back to client.
 * AttachFramelessFrame supplies the window and widget, both held weakly, so the methods that read
 * them check for null first.
 */
#include "runtime/win/frameless_frame_view.h"

#include "runtime/win/widget_window.h"

namespace runtime {

FramelessFrameView::FramelessFrameView() = default;

FramelessFrameView::~FramelessFrameView() {
  window_ = nullptr;
  widget_ = nullptr;
}

void FramelessFrameView::AttachFramelessFrame(WidgetWindow* window, views::Widget* widget) {
  // A null argument clears the reference. With neither attached, hit tests give client and the
  // maximum size is unlimited.
  window_ = window ? window->GetNativeWindowWeakReference() : base::WeakReference<NativeWindow>();
  widget_ = widget ? widget->GetWeakReference() : base::WeakReference<views::Widget>();
}

int32_t FramelessFrameView::ResizeBorderHitTest(const views::Point& point) {
  return ResizeBorderHitTestWithInsets(point, kFramelessResizeBorder);
}

int32_t FramelessFrameView::ResizeBorderHitTestWithInsets(const views::Point& point, const views::Insets& insets) {
  views::Widget* frame_widget = widget();
  if (!frame_widget || frame_widget->IsClosed() || !frame_widget->widget_delegate() ||
      !frame_widget->widget_delegate()->CanResize())
    return views::kHitNowhere;
  const views::Insets border =
      frame_widget->IsMaximized() || frame_widget->IsFullscreen() ? views::Insets() : insets;
  // can_resize is a constant because a widget that can't resize has already returned above.
  return views::FrameResizeHitTest(*this, point, border, kFramelessResizeCornerSize, /*can_resize=*/true);
}

views::Rect FramelessFrameView::GetBoundsForClientView() const { return GetLocalBounds(); }

views::Rect FramelessFrameView::GetWindowBoundsForClientBounds(const views::Rect& client_bounds) const {
  // One zero side is enough: 300×0 at (10, 20) gives 1×1 at (10, 20), not 300×1.
  if (client_bounds.width() == 0 || client_bounds.height() == 0)
    return views::Rect(client_bounds.x(), client_bounds.y(), 1, 1);
  return client_bounds;
}

int32_t FramelessFrameView::NonClientHitTest(const views::Point& point) {
  views::Widget* frame_widget = widget();
  if (frame_widget && frame_widget->IsFullscreen()) return views::kHitClient;
  // The window is asked before the border, so its code wins where both cover the point.
  if (NativeWindow* own = window()) {
    if (int32_t code = own->NonClientHitTest({point.x, point.y}); code != views::kHitNowhere) return code;
  }
  const int32_t code = ResizeBorderHitTest(point);
  return code == views::kHitNowhere ? views::kHitClient : code;
}

views::Size FramelessFrameView::CalculatePreferredSize() const {
  views::Widget* frame_widget = widget();
  if (!frame_widget || !frame_widget->non_client_view() || !frame_widget->client_view()) return views::Size();
  views::Rect client(frame_widget->client_view()->GetPreferredSize());
  return frame_widget->non_client_view()->GetWindowBoundsForClientBounds(client).size();
}

views::Size FramelessFrameView::GetMinimumSize() const {
  NativeWindow* own = window();
  if (!own) return views::Size();
  const WindowSize minimum = own->GetMinimumSize();
  return {minimum.width, minimum.height};
}

views::Size FramelessFrameView::GetMaximumSize() const {
  NativeWindow* own = window();
  const WindowSize maximum = own ? own->GetMaximumSize() : WindowSize();
  // A single zero side lifts both limits: 800×0 leaves the width unlimited too.
  if (maximum.width != 0 && maximum.height != 0) return {maximum.width, maximum.height};
  return {kUnlimitedFrameSize, kUnlimitedFrameSize};
}

}  // namespace runtime
