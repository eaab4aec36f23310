// Who gets an injected mouse or wheel event of an off-screen view: a view proxy drawn into the
// page image, the view's popup, a guest widget (wheel events only) or the view's own widget. A
// wheel turned outside the popup also closes it, after the event went to the page.
#include <cmath>
#include <limits>

#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "runtime/browser/offscreen/offscreen_widget_view.h"

namespace runtime {
namespace {

// Native mouse types of the page's types 0 to 6 (down, up, move, enter, leave, context menu,
// wheel).
constexpr views::EventType kNativeTypes[] = {views::kEventMousePressed, views::kEventMouseReleased,
                                             views::kEventMouseMoved,   views::kEventMouseEntered,
                                             views::kEventMouseExited,  views::kEventUnknown,
                                             views::kEventMouseWheel};
// Native flags of the page's buttons 0 to 4 (left, middle, right, back, forward).
constexpr int32_t kNativeButtons[] = {views::kEventFlagLeftMouseButton, views::kEventFlagMiddleMouseButton,
                                      views::kEventFlagRightMouseButton, views::kEventFlagBackMouseButton,
                                      views::kEventFlagForwardMouseButton};

int32_t RoundToInt(float value) {
  const double rounded = std::round(double(value));
  if (!(rounded > double(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (rounded >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(rounded);
}

template <typename Event>
void Translate(Event* event, const engine::ContentsRect& rect, bool screen_too) {
  event->pointer.position_x -= float(rect.x);
  event->pointer.position_y -= float(rect.y);
  if (screen_too) {
    event->pointer.screen_x = event->pointer.position_x;
    event->pointer.screen_y = event->pointer.position_y;
  }
}

bool Hits(const engine::MouseInputEvent& event, const engine::ContentsRect& rect) {
  return OffscreenPointHits(event.pointer.position_x, event.pointer.position_y, rect);
}

}  // namespace

bool OffscreenPointHits(float x, float y, const engine::ContentsRect& rect) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  const int64_t px = int64_t(std::trunc(double(x))), py = int64_t(std::trunc(double(y)));
  return px >= rect.x && px < int64_t{rect.x} + rect.width && py >= rect.y && py < int64_t{rect.y} + rect.height;
}

views::MouseEvent ToNativeMouseEvent(const engine::MouseInputEvent& event) {
  const views::EventType type =
      event.type >= 0 && event.type <= 6 ? kNativeTypes[event.type] : views::kEventUnknown;
  const int32_t button = event.pointer.button >= 0 && event.pointer.button <= 4 ? kNativeButtons[event.pointer.button] : 0;
  const views::PointF location(float(RoundToInt(event.pointer.position_x)),
                               float(RoundToInt(event.pointer.position_y)));
  views::MouseEvent native(type, location, location, button, button);
  native.set_click_count(event.click_count);
  return native;
}

void OffscreenWidgetView::RouteMouseEvent(const engine::MouseInputEvent& event) {
  for (OffscreenViewProxy* proxy : proxies_) {
    if (!Hits(event, proxy->rect())) continue;
    engine::MouseInputEvent copy = event;
    Translate(&copy, proxy->rect(), false);
    proxy->DispatchProxyEvent(ToNativeMouseEvent(copy));
    return;
  }
  if (!is_popup() && popup_ && Hits(event, popup_->popup_rect_)) {
    engine::MouseInputEvent copy = event;
    Translate(&copy, popup_->popup_rect_, false);
    if (OffscreenWidgetHost* popup_host = popup_->host_) popup_host->ForwardMouseEvent(copy);
    return;
  }
  if (host_) host_->ForwardMouseEvent(event);
}

void OffscreenWidgetView::RouteWheelEvent(const engine::WheelInputEvent& event) {
  for (OffscreenViewProxy* proxy : proxies_) {
    if (!Hits(event, proxy->rect())) continue;
    engine::MouseInputEvent copy = event;
    Translate(&copy, proxy->rect(), false);
    views::MouseEvent native = ToNativeMouseEvent(copy);
    views::MouseEvent wheel(views::kEventMouseWheel, native.location(), native.root_location(), native.flags(),
                            native.changed_button_flags());
    wheel.set_click_count(native.click_count());
    wheel.set_wheel_offset(views::PointF(float(RoundToInt(event.delta_x)), float(RoundToInt(event.delta_y))));
    proxy->DispatchProxyEvent(wheel);
    return;
  }
  if (is_popup()) {
    if (host_) host_->ForwardWheelEvent(event);
    return;
  }
  if (popup_) {
    if (Hits(event, popup_->popup_rect_)) {
      engine::WheelInputEvent copy = event;
      Translate(&copy, popup_->popup_rect_, true);
      popup_->RouteWheelEvent(copy);
      return;
    }
    // A wheel turned outside the popup closes it, once the page has the event.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce(&OffscreenWidgetView::DetachAndCloseWidget, popup_->GetWeakReference()));
    if (host_) host_->ForwardWheelEvent(event);
    return;
  }
  for (OffscreenWidgetView* guest : guests_) {
    OffscreenWidgetHost* guest_host = guest->host_;
    if (!guest_host || !guest_host->GetView()) continue;
    const engine::ContentsRect bounds = guest_host->GetView()->GetViewBoundsRect();
    if (!Hits(event, bounds)) continue;
    engine::WheelInputEvent copy = event;
    Translate(&copy, bounds, true);
    guest->RouteWheelEvent(copy);
    return;
  }
  if (host_) host_->ForwardWheelEvent(event);
}

}  // namespace runtime
