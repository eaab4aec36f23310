/*
 * Turns X button, motion and crossing events into toolkit mouse events and decides who gets them.
 * OnEvent scales the coordinates, counts clicks and passes each event to
 * WidgetWindow::DeliverPointerEvent, which offers it to an open submenu, then to the caption and
 * resize edges, then to the views. For presses the answered route matters: it tells OnEvent
 * whether to wait for a caption drag or to regard the pointer as handed to the window manager.
 * Until that state ends, releases and moves are held back, so the views do not see the end of a
 * press they never got.
 */
#include "runtime/win/window_pointer.h"

#include <cmath>
#include <cstdlib>

#include "engine/views/menu_runner.h"
#include "engine/views/widget.h"
#include "engine/views/screen_origin.h"
#include "platform/x11/x_connection.h"
#include "runtime/win/widget_window.h"
#include "runtime/win/window_root_view.h"

namespace runtime {

using platform::x11::XMoveResize;

// X reports the state as it was just before the event, so a press does not carry its own button
// here, while a release still does. The core state has no bits for buttons 8 and 9, so holding
// them does not show.
int32_t EventFlagsOfXState(uint16_t state) {
  int32_t flags = 0;
  if (state & XCB_MOD_MASK_SHIFT) flags |= views::kEventFlagShiftDown;
  if (state & XCB_MOD_MASK_CONTROL) flags |= views::kEventFlagControlDown;
  if (state & XCB_MOD_MASK_1) flags |= views::kEventFlagAltDown;
  if (state & XCB_MOD_MASK_4) flags |= views::kEventFlagCommandDown;
  if (state & XCB_MOD_MASK_LOCK) flags |= views::kEventFlagCapsLockOn;
  if (state & XCB_MOD_MASK_2) flags |= views::kEventFlagNumLockOn;
  if (state & XCB_BUTTON_MASK_1) flags |= views::kEventFlagLeftMouseButton;
  if (state & XCB_BUTTON_MASK_2) flags |= views::kEventFlagMiddleMouseButton;
  if (state & XCB_BUTTON_MASK_3) flags |= views::kEventFlagRightMouseButton;
  return flags;
}

int32_t EventFlagOfXButton(uint8_t button) {
  switch (button) {
    case 1:
      return views::kEventFlagLeftMouseButton;
    case 2:
      return views::kEventFlagMiddleMouseButton;
    case 3:
      return views::kEventFlagRightMouseButton;
    case 8:
      return views::kEventFlagBackMouseButton;
    case 9:
      return views::kEventFlagForwardMouseButton;
    // Zero makes OnEvent ignore the button altogether.
    default:
      return 0;
  }
}

std::optional<views::PointF> WheelOffsetOfXButton(uint8_t button) {
  switch (button) {
    case 4:
      return views::PointF(0, 120);
    case 5:
      return views::PointF(0, -120);
    case 6:
      return views::PointF(120, 0);
    case 7:
      return views::PointF(-120, 0);
    // No offset tells OnEvent that this is a real button and not a wheel notch.
    default:
      return std::nullopt;
  }
}

std::optional<XMoveResize> MoveResizeOfHitCode(int32_t code) {
  switch (code) {
    case views::kHitCaption:
      return XMoveResize::kMove;
    case views::kHitLeft:
      return XMoveResize::kSizeLeft;
    case views::kHitRight:
      return XMoveResize::kSizeRight;
    case views::kHitTop:
      return XMoveResize::kSizeTop;
    case views::kHitBottom:
      return XMoveResize::kSizeBottom;
    case views::kHitTopLeft:
      return XMoveResize::kSizeTopLeft;
    case views::kHitTopRight:
      return XMoveResize::kSizeTopRight;
    case views::kHitBottomLeft:
      return XMoveResize::kSizeBottomLeft;
    case views::kHitBottomRight:
      return XMoveResize::kSizeBottomRight;
    // Client area and all other codes give no direction, so the press goes on to the views.
    default:
      return std::nullopt;
  }
}

int32_t ClickCounter::OnPress(uint8_t button, int32_t x, int32_t y, uint32_t time) {
  // The unsigned subtraction stays right when the server's clock wraps: from 0xFFFFFF00 to 0x50 is
  // 336 ms. Each press is measured from the last one, not the first. Presses at 1000, 1400 and
  // 1950 ms in one place count 1, 2, 1, because the last gap is 550.
  const bool again = count_ > 0 && button == button_ && time - time_ <= kDoubleClickMilliseconds &&
                     std::abs(x - x_) <= kDoubleClickDistance && std::abs(y - y_) <= kDoubleClickDistance;
  // The count has no upper limit: a third quick press gives 3, which is no longer a double click.
  count_ = again ? count_ + 1 : 1;
  button_ = button;
  x_ = x;
  y_ = y;
  time_ = time;
  return count_;
}

WindowPointerInput::WindowPointerInput(WidgetWindow* window, platform::x11::XWindowMirror* mirror)
    : window_(window), mirror_(mirror) {
  if (mirror_) mirror_->AddObserver(this);
}

WindowPointerInput::~WindowPointerInput() {
  // The handlers hold `this`, so they are removed before the object goes.
  Detach();
  if (mirror_) mirror_->RemoveObserver(this);
}

void WindowPointerInput::OnXWindowCreated(platform::WindowHandle window, xcb_window_t x_window) {
  // The mirror reports the windows of others too, and without a connection there is nothing to
  // listen to.
  if (window != window_->handle() || !mirror_ || !mirror_->connection()) return;
  Detach();
  platform::x11::XConnection* connection = mirror_->connection();
  x_window_ = x_window;
  // One handler for each event type, all leading to OnEvent; the ids are kept so that Detach can
  // remove them.
  for (uint8_t type : {uint8_t{XCB_BUTTON_PRESS}, uint8_t{XCB_BUTTON_RELEASE}, uint8_t{XCB_MOTION_NOTIFY},
                       uint8_t{XCB_ENTER_NOTIFY}, uint8_t{XCB_LEAVE_NOTIFY}})
    handlers_.push_back(
        connection->AddEventHandler(x_window, type, [this](const xcb_generic_event_t& e) { OnEvent(e); }));
}

void WindowPointerInput::OnXWindowDestroying(platform::WindowHandle window, xcb_window_t x_window) {
  // Events of another X window leave this one's handlers in place.
  if (x_window == x_window_) Detach();
}

void WindowPointerInput::Detach() {
  if (mirror_ && mirror_->connection())
    for (int32_t id : handlers_) mirror_->connection()->RemoveEventHandler(id);
  handlers_.clear();
  x_window_ = 0;
  handed_over_ = false;
  window_manager_grab_ = false;
}

void WindowPointerInput::OnEvent(const xcb_generic_event_t& e) {
  const float scale = mirror_ ? mirror_->ScaleOf(window_->handle()) : 1;
  // Events come in pixels and views work in units: at scale 2, x = 301 becomes 150.5.
  auto root_point = [scale](int16_t x, int16_t y) { return views::PointF(x / scale, y / scale); };
  // A disabled window (one whose modal child shows) takes no presses, releases or moves.
  const uint8_t type = e.response_type & 0x7F;
  // Enter and leave events are not stopped here, so a disabled window still hears the pointer
  // cross its border.
  if (!window_->IsEnabled() && (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_MOTION_NOTIFY))
    return;
  // The window may go with the event (a close button): nothing of this is used after.
  switch (type) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      const auto& b = reinterpret_cast<const xcb_button_press_event_t&>(e);
      // The top bit of response_type only marks events sent by another client through SendEvent;
      // it is masked off to compare the plain type.
      const bool press = (e.response_type & 0x7F) == XCB_BUTTON_PRESS;
      const views::PointF at = root_point(b.event_x, b.event_y);
      const int32_t flags = EventFlagsOfXState(b.state);
      if (std::optional<views::PointF> offset = WheelOffsetOfXButton(b.detail)) {
        // X sends a press and a release for each notch. Counting both would scroll twice, so the
        // release is dropped.
        if (!press) return;
        views::MouseEvent wheel(views::kEventMouseWheel, at, at, flags, 0);
        wheel.set_wheel_offset(*offset);
        window_->DeliverPointerEvent(wheel, nullptr);
        return;
      }
      const int32_t button = EventFlagOfXButton(b.detail);
      if (!button) return;
      if (!press) {
        // The views did not get the press of a caption drag or a resize, so its release is kept
        // from them as well. After a hand-over any button's release ends the state; a waiting
        // caption press ends only with its own button.
        if (handed_over_ || (caption_press_ && caption_press_->button == b.detail)) {
          handed_over_ = false;
          caption_press_.reset();
          return;
        }
        // The release belongs to the press's series.
        views::MouseEvent released(views::kEventMouseReleased, at, at, flags | button, button);
        released.set_click_count(clicks_.count());
        window_->DeliverPointerEvent(released, nullptr);
        return;
      }
      // A new press starts afresh, even if the release of the previous one never arrived.
      handed_over_ = false;
      caption_press_.reset();
      views::MouseEvent pressed(views::kEventMousePressed, at, at, flags | button, button);
      // Clicks are compared in window pixels, before scaling, so the allowed distance does not
      // grow with the display scale.
      pressed.set_click_count(clicks_.OnPress(b.detail, b.event_x, b.event_y, b.time));
      // Root coordinates, since the window manager works on the whole screen and not within this
      // window.
      const WindowPointerPress where{b.root_x, b.root_y, b.detail};
      // A press given to the views can destroy this object. The two routes that write members
      // below are answered without calling the views, so the members still exist then.
      switch (window_->DeliverPointerEvent(pressed, &where)) {
        case PointerRoute::kWindowManager:
          handed_over_ = true;
          break;
        case PointerRoute::kCaption:
          caption_press_ = where;
          break;
        default:
          break;
      }
      return;
    }
    case XCB_MOTION_NOTIFY: {
      const auto& m = reinterpret_cast<const xcb_motion_notify_event_t&>(e);
      // While a caption press waits, moves are not passed to the views. Both axes must stay within
      // the threshold of 4 to keep waiting: a move of (4, 4) waits, (5, 0) starts the drag.
      if (caption_press_) {
        // A drag from the caption: the window manager moves the window with the pointer from here.
        if (std::abs(m.root_x - caption_press_->root_x) <= kCaptionDragThreshold &&
            std::abs(m.root_y - caption_press_->root_y) <= kCaptionDragThreshold)
          return;
        const uint8_t button = caption_press_->button;
        // Cleared before asking, so the request is made once for a press. If it is refused, later
        // moves reach the views as ordinary drags.
        caption_press_.reset();
        if (mirror_ && mirror_->StartMoveResize(window_->handle(), XMoveResize::kMove, m.root_x, m.root_y, button))
          handed_over_ = true;
        return;
      }
      const views::PointF at = root_point(m.event_x, m.event_y);
      const int32_t flags = EventFlagsOfXState(m.state);
      // The window manager had the button's release: the pointer is the window's again.
      if (handed_over_) {
        // A button still down means that the move or resize goes on. The first motion with none
        // down shows that it has ended, and that motion is delivered normally.
        if (flags & views::kMouseButtonFlagsMask) return;
        handed_over_ = false;
      }
      const views::EventType type =
          (flags & views::kMouseButtonFlagsMask) ? views::kEventMouseDragged : views::kEventMouseMoved;
      window_->DeliverPointerEvent(views::MouseEvent(type, at, at, flags, 0), nullptr);
      return;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
      // Enter and leave events share one layout, so one cast serves both.
      const auto& c = reinterpret_cast<const xcb_enter_notify_event_t&>(e);
      // The crossings of grabs (the window manager's move among them) are no pointer moves.
      if (c.mode == XCB_NOTIFY_MODE_GRAB && handed_over_) window_manager_grab_ = true;
      // A grab counts as the window manager's only after a hand-over, but any ungrab ends it.
      if (c.mode == XCB_NOTIFY_MODE_UNGRAB) window_manager_grab_ = false;
      // An inferior crossing is between the window and its own child window, so the pointer has
      // not really left or entered.
      if (c.mode != XCB_NOTIFY_MODE_NORMAL || c.detail == XCB_NOTIFY_DETAIL_INFERIOR) return;
      const views::PointF at = root_point(c.event_x, c.event_y);
      // The button flags are stripped below, so entering with a button held is a plain move and
      // does not look like a drag.
      const bool enter = (e.response_type & 0x7F) == XCB_ENTER_NOTIFY;
      // Entering is a move onto the view under the pointer.
      window_->DeliverPointerEvent(
          views::MouseEvent(enter ? views::kEventMouseMoved : views::kEventMouseExited, at, at,
                            EventFlagsOfXState(c.state) & ~views::kMouseButtonFlagsMask, 0),
          nullptr);
      return;
    }
  }
}

PointerRoute WidgetWindow::DeliverPointerEvent(const views::MouseEvent& event, const WindowPointerPress* press) {
  // A window on its way out takes nothing, so the code below can use the widget freely.
  if (widget_destroyed_ || !widget() || widget()->IsClosed()) return PointerRoute::kNowhere;
  const views::EventType type = event.type();
  // An open submenu of the bar: a move onto another bar button opens that one's, a press on the
  // window closes it (the menu's own windows hear the pointer over them, menu_window.h).
  if (root_view_ && root_view_->menu_bar() && root_view_->menu_bar()->active_runner()) {
    views::MenuRunner* runner = root_view_->menu_bar()->active_runner()->menu_runner();
    // The runner works in screen coordinates, hence the added origin. The move stops here, so
    // views under an open menu do not react to it.
    if (runner && (type == views::kEventMouseMoved || type == views::kEventMouseDragged)) {
      const views::Point origin = views::RootOriginInScreen(widget());
      runner->DispatchPointerMoved({origin.x + static_cast<int32_t>(std::floor(event.root_location().x)),
                                    origin.y + static_cast<int32_t>(std::floor(event.root_location().y))});
      return PointerRoute::kViews;
    }
    // The press or wheel that closes the menu is used up and does not also act on what lies under
    // it. Releases and exits carry on to the views.
    if (type == views::kEventMousePressed || type == views::kEventMouseWheel) {
      if (runner) runner->Cancel();
      return PointerRoute::kNowhere;
    }
  }
  // Only a left press that comes with its place on the root window can start a move, a resize or a
  // caption double click.
  if (press && type == views::kEventMousePressed && event.changed_button_flags() == views::kEventFlagLeftMouseButton) {
    // Rounding down keeps points outside the top or left edge negative: -0.5 becomes -1, where a
    // bare cast would give 0.
    const views::Point point{static_cast<int32_t>(std::floor(event.root_location().x)),
                             static_cast<int32_t>(std::floor(event.root_location().y))};
    const int32_t code = widget()->NonClientHitTest(point);
    std::optional<XMoveResize> direction = MoveResizeOfHitCode(code);
    if (direction == XMoveResize::kMove) {
      // A double click on the caption maximizes or restores the window.
      if (event.click_count() == 2 && IsResizable() && IsMaximizeAllowed()) {
        if (root_view_) root_view_->ClearAltPressed();
        IsMaximized() ? Unmaximize() : Maximize();
        return PointerRoute::kViews;
      }
      if (!IsMoveAllowed()) direction.reset();
    } else if (direction && (!IsResizable() || IsMaximized() || IsFullScreen())) {
      // Without a direction the press is an ordinary one and goes to the views at the end.
      direction.reset();
    }
    if (direction == XMoveResize::kMove) {
      if (root_view_) root_view_->ClearAltPressed();
      // Nothing moves yet: OnEvent waits for a drag beyond the threshold, so a plain click on the
      // caption leaves the window where it is.
      return PointerRoute::kCaption;
    }
    if (direction) {
      if (root_view_) root_view_->ClearAltPressed();
      platform::x11::XWindowMirror* mirror = platform::x11::XWindowMirror::ForModel(model_);
      // Resizing begins at the press, without a threshold. With no mirror, or if the request is
      // refused, the press falls through to the views.
      if (mirror && mirror->StartMoveResize(handle_, *direction, press->root_x, press->root_y, press->button))
        return PointerRoute::kWindowManager;
    }
  }
  // Handling the event may destroy the window, so no member is touched after this call.
  widget()->OnMouseEvent(event);
  return PointerRoute::kViews;
}

}  // namespace runtime

