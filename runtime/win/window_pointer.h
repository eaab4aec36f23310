// The pointer of the desktop for a platform window: the X display's button, motion, wheel, enter
// and leave events as the toolkit's mouse events, and the road each takes
// (WidgetWindow::DeliverPointerEvent): an open submenu of the menu bar hears the moves and closes
// on a press; a left press on a resize edge, or a drag from the frame's caption (a page's drag
// area), hands the pointer to the window manager (_NET_WM_MOVERESIZE), and a double click on the
// caption maximizes or restores the window; everything else goes to the views under the pointer
// (menu bar buttons, caption buttons, the page views, which hand them to their pages). UI thread
// only.
#ifndef BRONTILE_RUNTIME_WIN_WINDOW_POINTER_H_
#define BRONTILE_RUNTIME_WIN_WINDOW_POINTER_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/views/event.h"
#include "platform/x11/x_window_mirror.h"

namespace runtime {

class WidgetWindow;

// Where a press of the display happened: on the root window, and its X button.
struct WindowPointerPress {
  int32_t root_x = 0;
  int32_t root_y = 0;
  uint8_t button = 0;
};

// Where a pointer event of a window went.
enum class PointerRoute : int32_t {
  kNowhere = 0,
  kViews = 1,
  // The window manager moves or sizes the window with the pointer.
  kWindowManager = 2,
  // A press on the caption: the window manager moves the window once the pointer is dragged.
  kCaption = 3,
};

// How far the pointer goes with the button down on the caption before the window moves.
inline constexpr int32_t kCaptionDragThreshold = 4;

// The toolkit's flags of an X event's key-and-button state.
int32_t EventFlagsOfXState(uint16_t state);
// The toolkit's flag of an X button (1 left, 2 middle, 3 right, 8 back, 9 forward); 0 for others
// (the wheel's 4 to 7 among them).
int32_t EventFlagOfXButton(uint8_t button);
// The wheel offset of an X wheel button (4 up, 5 down, 6 left, 7 right: 120 a notch, positive up
// and left); none for another button.
std::optional<views::PointF> WheelOffsetOfXButton(uint8_t button);
// The window manager's direction for a hit-test code: the caption moves, the edges size; none for
// the other codes.
std::optional<platform::x11::XMoveResize> MoveResizeOfHitCode(int32_t code);

// Counts the presses of a quick series at one place: a press of the same button within the
// double-click time and a few pixels of the last one counts one more.
class ClickCounter {
 public:
  static constexpr uint32_t kDoubleClickMilliseconds = 500;
  static constexpr int32_t kDoubleClickDistance = 4;
  // The count of a press of `button` at (x, y) at server time `time` (milliseconds).
  int32_t OnPress(uint8_t button, int32_t x, int32_t y, uint32_t time);
  // The count of the last press (0 before the first).
  int32_t count() const { return count_; }

 private:
  uint8_t button_ = 0;
  int32_t x_ = 0, y_ = 0;
  uint32_t time_ = 0;
  int32_t count_ = 0;
};

// Hears the pointer events of a window's X window and hands them to the window.
class WindowPointerInput : public platform::x11::XWindowMirrorObserver {
 public:
  // `mirror` may be null (headless: nothing to hear); it and the window must outlive this.
  WindowPointerInput(WidgetWindow* window, platform::x11::XWindowMirror* mirror);
  WindowPointerInput(const WindowPointerInput&) = delete;
  WindowPointerInput& operator=(const WindowPointerInput&) = delete;
  ~WindowPointerInput() override;

  // The window manager took the pointer for a move or resize this window asked for, and has not
  // given it back yet.
  bool window_manager_has_pointer() const { return window_manager_grab_; }

 private:
  // platform::x11::XWindowMirrorObserver:
  void OnXWindowCreated(platform::WindowHandle window, xcb_window_t x_window) override;
  void OnXWindowDestroying(platform::WindowHandle window, xcb_window_t x_window) override;
  void Detach();
  void OnEvent(const xcb_generic_event_t& event);

  WidgetWindow* window_;
  platform::x11::XWindowMirror* mirror_;
  xcb_window_t x_window_ = 0;
  std::vector<int32_t> handlers_;
  ClickCounter clicks_;
  // A press on the caption, until the pointer is dragged (the window manager then moves the window)
  // or the button comes up.
  std::optional<WindowPointerPress> caption_press_;
  // The window manager has the pointer since a press: its release is not the window's.
  bool handed_over_ = false;
  // The window manager's grab began (the crossing of a grab came) and has not ended.
  bool window_manager_grab_ = false;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WINDOW_POINTER_H_
