// Every window of a window model as a window of the X display: the mirror follows the model after
// each change (title as _NET_WM_NAME and WM_NAME, the content bounds, mapping, the show state
// through _NET_WM_STATE, always-on-top, the owner as WM_TRANSIENT_FOR, the window's type (a
// modal window with an owner its dialog, a tool window a utility window), opacity, the icon, the
// background colour, the window manager's decorations for windows whose frame the desktop draws,
// activation) and turns what the window manager does back into model calls: moves and resizes,
// state changes, focus (focus-in activates a window, focus-out deactivates it), and WM_DELETE_WINDOW
// as the close request.
//
// X geometry is the model's units at the window's display scale; the process's display is the X
// screen at the scale of its resources (Xft.dpi). A window whose frame the desktop
// draws is its content area on the display (the window manager decorates it); the others are their
// whole bounds, undecorated. Before such a window first maps it asks the window manager for the
// frame it will draw (_NET_REQUEST_FRAME_EXTENTS); the model takes those extents as the window's
// frame, so that the bounds are the frame's outer rectangle (what `xwininfo -frame` shows) and the
// client area is the bounds less the extents. The window manager's frame extents are taken off the
// positions it reports, so a window asked to be at (x, y) reads back at (x, y).
//
// When the display goes away the mirror drops its windows and the model goes on alone. UI thread
// only.
#ifndef BRONTILE_PLATFORM_X11_X_WINDOW_MIRROR_H_
#define BRONTILE_PLATFORM_X11_X_WINDOW_MIRROR_H_

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/task/timer.h"
#include "platform/window/display_model.h"
#include "platform/window/window_model.h"

namespace platform::x11 {

class XConnection;

// The WM_CLASS of the windows mapped from now on (their instance and class names), by which the
// desktop groups an application's windows and finds its desktop entry: "brontile", "Brontile"
// until set. NUL characters are left out.
void SetWindowClass(std::string_view instance, std::string_view class_name);
// The instance name of that WM_CLASS: the application's desktop entry, without ".desktop".
std::string GetWindowClassInstance();
// The whole WM_CLASS value: the instance and class names, each ended by a NUL.
std::string GetWindowClassProperty();

class XWindowMirrorObserver {
 public:
  virtual ~XWindowMirrorObserver() = default;
  // A model window got its X window (made hidden, at its size).
  virtual void OnXWindowCreated(WindowHandle window, xcb_window_t x_window) {}
  // The X window is about to be destroyed (its model window went), or the display went away.
  virtual void OnXWindowDestroying(WindowHandle window, xcb_window_t x_window) {}
};

// The device scale the server's resources ask for (RESOURCE_MANAGER's Xft.dpi over 96; 1 without
// one, or for a density outside 48 to 768). The resources are any client's text: the parse takes
// whatever it is given.
float ParseResourceScale(std::string_view resources);
float ReadResourceScale(XConnection* connection);

// The directions of a move or resize the window manager runs with the pointer (_NET_WM_MOVERESIZE).
enum class XMoveResize : uint32_t {
  kSizeTopLeft = 0,
  kSizeTop = 1,
  kSizeTopRight = 2,
  kSizeRight = 3,
  kSizeBottomRight = 4,
  kSizeBottom = 5,
  kSizeBottomLeft = 6,
  kSizeLeft = 7,
  kMove = 8,
};

class XWindowMirror : public WindowModelMirror {
 public:
  // Mirrors `model` on `connection`, which must outlive the mirror (or go away first, reported by
  // its loss). Windows the model has are made at once.
  XWindowMirror(WindowModel* model, DisplayModel* displays, XConnection* connection);
  XWindowMirror(const XWindowMirror&) = delete;
  XWindowMirror& operator=(const XWindowMirror&) = delete;
  ~XWindowMirror() override;

  // The process's mirror of the process's window model on the process's X connection, started on
  // first use; null without a display (or after it went away).
  static XWindowMirror* ForProcess();
  // The mirror of a model (null: none); for the process's model, ForProcess().
  static XWindowMirror* ForModel(const WindowModel* model);

  // Null once the display went away.
  XConnection* connection() const { return lost_ ? nullptr : connection_; }
  WindowModel* model() const { return model_; }
  xcb_window_t XWindowOf(WindowHandle window) const;
  // The same from any thread, for a window of any mirror (0 for none): the owner a dialog shown by
  // a child process is attached to.
  static xcb_window_t XWindowOfAnyThread(WindowHandle window);
  WindowHandle WindowOfX(xcb_window_t x_window) const;
  // The display scale of a mirrored window (1 for none).
  float ScaleOf(WindowHandle window) const;

  // Hands the pointer to the window manager, which moves or sizes the window until the button
  // (1 to 3) that went down at the root point comes up; false for a window without an X window.
  bool StartMoveResize(WindowHandle window, XMoveResize direction, int32_t root_x, int32_t root_y, uint8_t button);

  // The pointer's shape over a window, from the X cursor font, for a page's cursor type (numbered
  // as the page's cursor-changed event names them: 0 default, 1 crosshair, 2 pointer, 3 text, 4
  // wait, 5 help, 6 to 19 the resize arrows, 20 to 30 panning, 31 move, ... 44 grabbing): the
  // arrow, a cross, a hand, the I-beam, a watch, a question arrow, the sides and corners, the
  // double arrows, the four-way arrow, a barred circle, an open hand. The font has no shape for
  // the others (copy, alias, zoom, none and the custom images): they are the arrow.
  void SetCursor(WindowHandle window, int32_t type);

  // Observers must be removed before they go; one added late hears of the windows there are.
  void AddObserver(XWindowMirrorObserver* observer);
  void RemoveObserver(XWindowMirrorObserver* observer);

  // WindowModelMirror:
  void OnWindowModelChanged() override;
  // The drag of files out of a window over the display (x_drag_source.h), run from a task once
  // the caller returns.
  bool RunFileDrag(WindowHandle window, const FileDragRecord& drag) override;

 private:
  struct Sent {
    std::string title;
    xcb_rectangle_t geometry{0, 0, 0, 0};
    bool mapped = false;
    WindowShowState state = WindowShowState::kNormal;
    xcb_window_t transient_for = 0;
    bool topmost = false;
    bool modal = false;
    std::optional<uint8_t> alpha;
    std::vector<uint32_t> icon;
    bool decorated = true;
    std::optional<uint32_t> background;
    std::optional<ScreenSize> minimum;
    std::optional<ScreenSize> maximum;
    // The window manager's frame around the client area (the limits are of the window with it; the
    // hints are of the client area).
    ScreenSize frame;
    bool fixed_size = false;
    // The _NET_WM_WINDOW_TYPE written (one of the type names; none before the first sync).
    std::string_view type;
    // The window may take the keyboard (WM_HINTS' input).
    bool takes_input = true;
  };
  struct Record {
    WindowHandle handle = 0;
    xcb_window_t window = 0;
    float scale = 1;
    Sent sent;
    // The server's side: the window manager mapped the window, its frame extents.
    bool viewable = false;
    // The window manager has mapped the window before (a window shown again after it was hidden or
    // minimized, which the window manager may animate on the way).
    bool mapped_before = false;
    int32_t extent_left = 0, extent_top = 0;
    bool extents_asked = false;
    // Whether the window manager placed the window last (a move, a resize or a state of its own),
    // rather than the mirror's request for the model's bounds.
    bool placed_by_server = false;
    // The model's bounds as the window left the normal state (maximized, full screen or
    // minimized), which the window manager gives it back as it returns to normal.
    std::optional<ScreenRect> normal_bounds;
    // Bounds the application gave while the window was not normal: sent when it is back.
    bool bounds_given_meanwhile = false;
    // The window manager is putting the window back where it was (the normal bounds): the model's
    // return to them is not sent.
    bool restoring = false;
    // The server's last answer was a step of the window manager's on the way (its frame did not
    // hold the window at the extents it told): the next change of the frame or the extents is
    // followed.
    bool unsettled = false;
    // The show state the mirror asked the window manager for, while the window manager has not yet
    // shown it: the states it passes through on the way (openbox
    // drops the maximized atoms for a moment as a window leaves full screen maximized), and the
    // old one it still has until it takes the request in, are not the user's doing and are not
    // followed. The wait ends with the state asked for, or after kStateRequestWaitMs with
    // whatever the server has then (a request the window manager refused).
    std::optional<WindowShowState> asked_state;
    // A state was held back during the wait.
    bool held_state = false;
    std::unique_ptr<base::OneShotTimer> asked_timer;
    std::vector<int32_t> handlers;
  };

  void Sync();
  // The cursors made so far, by their glyph in the cursor font (freed with the mirror).
  std::map<uint16_t, uint32_t> cursors_;
  uint32_t cursor_font_ = 0;
  void Create(WindowHandle handle);
  void Destroy(Record& record);
  void SyncWindow(Record& record);
  void SyncActive();
  // The window leaves the normal state: its bounds are what it goes back to.
  void LeaveNormal(Record& record);
  // Whether a window manager runs on the display (it gives windows the keyboard).
  bool WindowManagerRuns() const;
  // The X geometry the model asks of a window; with `normal`, that of its normal bounds (where a
  // window that is not yet mapped starts when it starts maximized or full screen: the window
  // manager keeps that place for its return to normal).
  xcb_rectangle_t WantedGeometry(const Record& record, bool normal = false) const;
  // Whether the window, not mapped yet, starts maximized or full screen.
  bool StartsOutOfNormal(const Record& record) const;
  void SendStateRequest(const Record& record, bool add, const char* first, const char* second);
  // The state a window starts with (before the window manager manages it): the sent state's.
  void WriteStateProperty(const Record& record);
  void WriteHints(const Record& record, WindowShowState state);
  void WriteNormalHints(const Record& record);
  void WriteMotifHints(const Record& record);

  // What the server tells.
  void OnConfigure(WindowHandle handle);
  // The model's bounds follow the X window of a shown window, its size and place and the frame the
  // window manager draws around it as the server has them now (asked together: an event tells of
  // a step that may be over, and the size of one step with the frame of a later one would be
  // bounds the window never had), with the server grabbed for the questions. A frame that does not
  // hold the window at the extents told is a step of the window manager's on the way, which a
  // person never sees: the model waits for the next. Where the window manager placed the
  // window last, the frame and the bounds change together: a frame that changes around the same X
  // window (a window manager draws less of one around a maximized window, and puts it back as it
  // restores the window's place) is its doing, not a resize to send back.
  void FollowServerGeometry(WindowHandle handle);
  // The show state and always-on-top of the server's _NET_WM_STATE (none when it cannot be read).
  std::optional<std::pair<WindowShowState, bool>> ReadState(const Record& record);
  // The model follows the server's state where it differs from what was sent.
  void ApplyServerState(WindowHandle handle);
  // A show-state request was sent: the server's states on its way are held until it is shown.
  void AwaitState(Record& record, WindowShowState asked);
  // The wait for a requested state ended without it: the server's state now is followed.
  void EndAwaitedState(WindowHandle handle);
  // Ends what the model follows of the server (begun with syncing_ set, `was_syncing` what it
  // was): the model's changes made meanwhile are synced now, unless a sync or another such step
  // runs around this one.
  void EndFollowingServer(bool was_syncing);
  void OnProperty(WindowHandle handle, xcb_atom_t atom);
  void OnClientMessage(WindowHandle handle, const xcb_client_message_event_t& event);
  // A window `owner` owns (or one of theirs, down the line) that can take the keyboard; 0: none.
  WindowHandle ActivatableOwnedWindow(WindowHandle owner) const;
  void OnFocusIn(WindowHandle handle, const xcb_focus_in_event_t& event);
  void OnFocusOut(WindowHandle handle, const xcb_focus_out_event_t& event);
  void OnMap(WindowHandle handle, bool mapped);
  void OnDestroyedElsewhere(WindowHandle handle);
  // Reads the window manager's frame extents of the window (asked for already: `cookie`); the
  // model takes them as the window's frame.
  void ReadFrameExtents(Record& record);
  void ReadFrameExtents(Record& record, xcb_get_property_cookie_t cookie);
  // The window manager's frame extents as it tells them (left, right, top, bottom; none without).
  using RawExtents = std::array<int32_t, 4>;
  std::optional<RawExtents> TakeFrameExtents(xcb_get_property_cookie_t cookie);
  void ApplyFrameExtents(Record& record, const std::optional<RawExtents>& extents);
  xcb_get_property_cookie_t AskFrameExtents(const Record& record);
  // Asks the window manager for the frame it will draw (_NET_REQUEST_FRAME_EXTENTS) and waits a
  // while for the answer; nothing when it does not offer that.
  void RequestFrameExtents(Record& record);
  bool WindowManagerSupports(std::string_view name);
  void OnLoss();
  Record* Find(WindowHandle handle);

  WindowModel* model_;
  DisplayModel* displays_;
  XConnection* connection_;
  int32_t loss_observer_ = 0;
  std::map<WindowHandle, Record> records_;
  WindowHandle sent_active_ = 0;
  // The window whose activation was asked for and whose focus-in has not come yet, and the windows
  // mapped or asked to be activated before it, since the last focus-in: the window manager may
  // still answer those with a focus-in that the later request then takes back. Such a focus-in
  // (one per window) leaves the model's active window as it is, so that windows shown one after
  // the other do not pass the focus back and forth.
  WindowHandle awaited_active_ = 0;
  std::set<WindowHandle> superseded_;
  // Windows mapped since the last activation asked for: the next one asked for supersedes them. A
  // window mapped after the last request (a popup shown without activation) is not superseded, so a
  // focus the user gives it is followed.
  std::set<WindowHandle> mapped_before_request_;
  bool lost_ = false;
  bool syncing_ = false;
  bool sync_again_ = false;
  std::vector<XWindowMirrorObserver*> observers_;
};

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_X_WINDOW_MIRROR_H_
