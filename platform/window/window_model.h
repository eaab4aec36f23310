// The desktop's windows as this process keeps them: a model of top-level windows with the state a
// window manager keeps for each (title, bounds, visibility, activation, show state, enabled flag,
// owner). Nothing is drawn and no display server is asked; every change is reported to the
// window's delegate the way a window procedure hears of it, synchronously and after the model has
// changed, so a delegate may call back into the model.
//
// At most one window is active (focused). Activation follows the usual rules: only a visible,
// enabled, not minimized window can be activated; hiding, minimizing, disabling or destroying the
// active window deactivates it.
//
// When the environment variable BRONTILE_WINDOW_STATE names a file, the process's model rewrites
// it after each change as
//   {"windows":[{"title":..,"x":..,"y":..,"width":..,"height":..,"visible":..,"focused":..,
//                "state":"normal"|"minimized"|"maximized"|"full-screen"}]}
// with the windows in creation order; a disabled window adds "enabled":false, and a window whose
// owner reported its views adds "views":{"<name>":{"x":..,"y":..,"width":..,"height":..,
// "visible":..}} (bounds in the window) and "focusedView":"<name>" (empty: none of them).
// Each window lists its style words by name under "style" and "exStyle" (window_styles.h), and,
// when they differ from a new window's, what the desktop keeps besides: "systemFrame":true (the
// desktop draws the window's frame), "closeItem":false (its system menu's close item is disabled),
// "alwaysOnTop":true, "alpha" (0-255, a layered window's), "displayAffinity", "taskbarButton":false,
// "flashing":true, "shadow":false, "backdrop", "captionColor" and "darkMode" (compositor attributes; dark mode only when on) and
// "backgroundColor" ("#AARRGGBB"). Every window has "content" {"x","y","width","height"}: its
// bounds less the desktop's frame (equal to the bounds without one). Size limits set on a window
// add "minSize" and "maxSize" ([width, height]); an always-on-top window with a level names it as
// "alwaysOnTop":"<level>"; a window that may not go full screen adds "fullScreenable":false; the
// window settings its owner reported add "flags":{"<name>":<value>}, a popup's items "items". With windows open, "stack" lists the stacking order from the top:
// each window by its place in "windows", the taskbar as "taskbar".
// Main thread only.
#ifndef BRONTILE_PLATFORM_WINDOW_WINDOW_MODEL_H_
#define BRONTILE_PLATFORM_WINDOW_WINDOW_MODEL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace platform {

// Bounds in device-independent units.
struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenSize {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

enum class WindowShowState : int32_t { kNormal = 0, kMinimized = 1, kMaximized = 2, kFullScreen = 3 };

// The state file's name of a show state.
std::string_view WindowShowStateName(WindowShowState state);

// A window's handle; 0 is never a window.
using WindowHandle = int32_t;

// What a window of the model tells its owner.
class WindowModelDelegate {
 public:
  virtual ~WindowModelDelegate() = default;
  // The user (or the application) asked the window to close. Nothing happens unless the delegate
  // destroys the window.
  virtual void OnCloseRequest() {}
  // The window is being destroyed; it is still in the model while this runs, and gone afterwards.
  // No other message follows.
  virtual void OnDestroy() {}
  virtual void OnActivationChange(bool active) {}
  virtual void OnVisibilityChange(bool visible) {}
  // Position or size changed (either or both).
  virtual void OnBoundsChange(const ScreenRect& old_bounds, const ScreenRect& new_bounds) {}
  virtual void OnShowStateChange(WindowShowState old_state, WindowShowState new_state) {}
  // The desktop shows the window in the state the model has (its window manager said so): what
  // waits for the state's bounds need wait no longer, whether or not they came.
  virtual void OnShowStateConfirmed() {}
  // The window went on top of the others, or came back among them (the application's or the
  // desktop's doing).
  virtual void OnTopmostChange(bool topmost) {}
  virtual void OnEnabledChange(bool enabled) {}
  virtual void OnTitleChange(const std::string& title) {}
  // The client area changed with the frame (a style change or who draws the frame), the bounds
  // staying the same.
  virtual void OnClientAreaChange() {}
};

// The numbered messages a window hears of its changes, with the numbers and parameter packing of
// the desktop's window messages: size (first parameter the size type, second the width in its low
// and the height in its high 16 bits), move (x low, y high), activate (1 active, 0 inactive), show
// and enable (1 or 0), text (the title changed), close (asked to close) and destroy.
inline constexpr uint32_t kWindowMessageDestroy = 0x0002;
inline constexpr uint32_t kWindowMessageMove = 0x0003;
inline constexpr uint32_t kWindowMessageSize = 0x0005;
inline constexpr uint32_t kWindowMessageActivate = 0x0006;
inline constexpr uint32_t kWindowMessageEnable = 0x000A;
inline constexpr uint32_t kWindowMessageSetText = 0x000C;
inline constexpr uint32_t kWindowMessageClose = 0x0010;
inline constexpr uint32_t kWindowMessageShowWindow = 0x0018;
// The size message's size types.
inline constexpr uint64_t kSizeTypeRestored = 0;
inline constexpr uint64_t kSizeTypeMinimized = 1;
inline constexpr uint64_t kSizeTypeMaximized = 2;
// Two 16-bit halves in one parameter, the way the desktop packs points and sizes.
inline int64_t PackWindowMessageWords(int32_t low, int32_t high) {
  return static_cast<int64_t>((static_cast<uint32_t>(high) & 0xFFFF) << 16 | (static_cast<uint32_t>(low) & 0xFFFF));
}

// The messages of the person at the desktop (model actions below), with the desktop's numbers: end
// session (first parameter 1), the context menu of the caption (second parameter the point, x low,
// y high), a system command (first parameter the command), the system menu's initialisation, a
// child window created (first parameter 1, second its handle), sizing (first parameter the edge
// code, second a pointer to the proposed ScreenRect, which the window may rewrite), moving (the
// same without an edge), the start and end of a sizing or moving loop, and a pointer move (second
// parameter the point in the window's client area).
inline constexpr uint32_t kWindowMessageEndSession = 0x0016;
// Keys of the person at the desktop: a key goes down or up (first parameter the virtual-key code),
// a character is typed (first parameter the character); the second parameter holds the modifier
// bits below and, from bit 8, the character the key types (0: none).
inline constexpr uint32_t kWindowMessageKeyDown = 0x0100;
inline constexpr uint32_t kWindowMessageKeyUp = 0x0101;
inline constexpr uint32_t kWindowMessageChar = 0x0102;
inline constexpr int64_t kKeyMessageShift = 1 << 0;
inline constexpr int64_t kKeyMessageControl = 1 << 1;
inline constexpr int64_t kKeyMessageAlt = 1 << 2;
inline constexpr int64_t kKeyMessageSuper = 1 << 3;
inline constexpr uint32_t kWindowMessageContextMenu = 0x007B;
inline constexpr uint32_t kWindowMessageCommand = 0x0111;
inline constexpr uint32_t kWindowMessageSystemCommand = 0x0112;
inline constexpr uint32_t kWindowMessageInitMenu = 0x0116;
inline constexpr uint32_t kWindowMessageMouseMove = 0x0200;
// The mouse messages of a window's client area: buttons down, up and double-clicked (first
// parameter the key-state word below, with the extra button, 1 or 2, in its high word for the
// extra-button messages; second parameter the client point, x low, y high), the wheels (the delta
// in the first parameter's high word) and the pointer leaving the client area or the frame.
inline constexpr uint32_t kWindowMessageLeftButtonDown = 0x0201;
inline constexpr uint32_t kWindowMessageLeftButtonUp = 0x0202;
inline constexpr uint32_t kWindowMessageLeftButtonDoubleClick = 0x0203;
inline constexpr uint32_t kWindowMessageRightButtonDown = 0x0204;
inline constexpr uint32_t kWindowMessageRightButtonUp = 0x0205;
inline constexpr uint32_t kWindowMessageRightButtonDoubleClick = 0x0206;
inline constexpr uint32_t kWindowMessageMiddleButtonDown = 0x0207;
inline constexpr uint32_t kWindowMessageMiddleButtonUp = 0x0208;
inline constexpr uint32_t kWindowMessageMiddleButtonDoubleClick = 0x0209;
inline constexpr uint32_t kWindowMessageMouseWheel = 0x020A;
inline constexpr uint32_t kWindowMessageExtraButtonDown = 0x020B;
inline constexpr uint32_t kWindowMessageExtraButtonUp = 0x020C;
inline constexpr uint32_t kWindowMessageExtraButtonDoubleClick = 0x020D;
inline constexpr uint32_t kWindowMessageMouseHorizontalWheel = 0x020E;
inline constexpr uint32_t kWindowMessageNonClientMouseLeave = 0x02A2;
inline constexpr uint32_t kWindowMessageMouseLeave = 0x02A3;
// The key-state word of a mouse message.
inline constexpr uint64_t kMouseKeyLeftButton = 0x0001;
inline constexpr uint64_t kMouseKeyRightButton = 0x0002;
inline constexpr uint64_t kMouseKeyShift = 0x0004;
inline constexpr uint64_t kMouseKeyControl = 0x0008;
inline constexpr uint64_t kMouseKeyMiddleButton = 0x0010;
inline constexpr uint64_t kMouseKeyFirstExtraButton = 0x0020;
inline constexpr uint64_t kMouseKeySecondExtraButton = 0x0040;
// The extra button of an extra-button message, in the first parameter's high word.
inline constexpr uint64_t kMouseFirstExtraButtonWord = 1u << 16;
inline constexpr uint64_t kMouseSecondExtraButtonWord = 1u << 17;
inline constexpr uint32_t kWindowMessageParentNotify = 0x0210;
inline constexpr uint32_t kWindowMessageSizing = 0x0214;
inline constexpr uint32_t kWindowMessageMoving = 0x0216;
inline constexpr uint32_t kWindowMessageEnterSizeMove = 0x0231;
inline constexpr uint32_t kWindowMessageExitSizeMove = 0x0232;
// System commands, and the system menu's items by the same numbers.
inline constexpr uint64_t kSystemCommandMinimize = 0xF020;
inline constexpr uint64_t kSystemCommandMaximize = 0xF030;
inline constexpr uint64_t kSystemCommandClose = 0xF060;
inline constexpr uint64_t kSystemCommandRestore = 0xF120;
// The thumbnail-button click code in the high word of a command message's first parameter.
inline constexpr uint32_t kThumbnailButtonClickCode = 0x1800;

// Hears every numbered message of one window, before its delegate hears of the change.
class WindowMessageObserver {
 public:
  virtual ~WindowMessageObserver() = default;
  virtual void OnWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) = 0;
  // The same, for an observer that may answer the message itself: true when it handled it (the
  // desktop then does nothing more of it), with its answer in `result`.
  virtual bool FilterWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param, int64_t* result) {
    OnWindowMessage(message, w_param, l_param);
    return false;
  }
};

// A low-level pointer hook: hears every pointer move on the desktop (screen point).
using PointerHook = std::function<void(uint32_t message, int32_t x, int32_t y)>;

// One view of a window as the window's owner lays it out: bounds in the window.
struct WindowViewRecord {
  std::string name;
  ScreenRect bounds;
  bool visible = true;
  friend bool operator==(const WindowViewRecord&, const WindowViewRecord&) = default;
};

// A drag of files out of a window: the files (in order), the operations a drop may carry out
// (bits of kDragOperation*), the drag image's size, where the drag started on the screen and
// what started it (0 the mouse, 1 touch).
inline constexpr uint32_t kDragOperationCopy = 1;
inline constexpr uint32_t kDragOperationLink = 2;
inline constexpr uint32_t kDragOperationMove = 16;
struct FileDragRecord {
  std::vector<std::string> files;
  uint32_t operations = 0;
  int32_t image_width = 0;
  int32_t image_height = 0;
  // The name the drag image shows beside the icon.
  std::string image_label;
  int32_t cursor_x = 0;
  int32_t cursor_y = 0;
  int32_t source = 0;
  friend bool operator==(const FileDragRecord&, const FileDragRecord&) = default;
};

// A window's taskbar button as the model's taskbar keeps it (taskbar.h).
struct WindowTaskbarButton {
  uint32_t id = 0;
  uint32_t flags = 0;
  std::string tooltip;
  bool icon = false;
  friend bool operator==(const WindowTaskbarButton&, const WindowTaskbarButton&) = default;
};
struct WindowTaskbarState {
  std::vector<WindowTaskbarButton> buttons;
  std::string progress_state = "none";
  uint64_t completed = 0;
  uint64_t total = 0;
  bool overlay_icon = false;
  std::string overlay_description;
  std::optional<ScreenRect> clip;
  std::string tooltip;
  friend bool operator==(const WindowTaskbarState&, const WindowTaskbarState&) = default;
};

// Sees every change of a model after it is made, as the state file does (before the delegate of the
// window that changed hears of it): a display that shows the model's windows. It reads the model
// and must not change it while it is told.
class WindowModelMirror {
 public:
  virtual ~WindowModelMirror() = default;
  virtual void OnWindowModelChanged() = 0;
  // Starts a drag of files out of the window on the display (it may go on after the call);
  // false when the display runs none.
  virtual bool RunFileDrag(WindowHandle window, const FileDragRecord& drag) { return false; }
};

// A new window's style word (window_styles.h): caption, thick frame, minimize and maximize boxes.
inline constexpr uint32_t kDefaultWindowStyle = 0x00C70000;

struct WindowCreateParams {
  std::string title;
  ScreenRect bounds;
  // The owner window; 0 for none. A handle that names no window is taken as none.
  WindowHandle owner = 0;
  // Style words (window_styles.h).
  uint32_t style = kDefaultWindowStyle;
  uint32_t ex_style = 0;
};

// A frame around a window's client area, in device-independent units: the style's (window_styles.h)
// or the one a window manager draws.
struct FrameMetrics {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const FrameMetrics&, const FrameMetrics&) = default;
};

class WindowModel {
 public:
  // A model that writes its state to `state_file` after each change (none when it is empty).
  explicit WindowModel(base::FilePath state_file = base::FilePath());
  WindowModel(const WindowModel&) = delete;
  WindowModel& operator=(const WindowModel&) = delete;
  ~WindowModel();

  // The process's model, made on first use with the state file of BRONTILE_WINDOW_STATE.
  static WindowModel& Get();

  // A new hidden, enabled, normal window. `delegate` must outlive it (or destroy it first).
  WindowHandle Create(const WindowCreateParams& params, WindowModelDelegate* delegate);
  // Sends the close request. False when there is no such window.
  bool RequestClose(WindowHandle window);
  // Destroys the window (and first the windows it owns, as a window manager does). False when
  // there is no such window or it is already being destroyed.
  bool Destroy(WindowHandle window);
  bool Exists(WindowHandle window) const;

  // Each setter changes only a live window and reports only a real change; false when there is no
  // such window.
  bool SetTitle(WindowHandle window, const std::string& title);
  bool SetBounds(WindowHandle window, const ScreenRect& bounds);
  // Shows the window, activating it when `activate` is set.
  bool Show(WindowHandle window, bool activate);
  bool Hide(WindowHandle window);
  // Activates the window when it can be activated; false otherwise.
  bool Activate(WindowHandle window);
  // Deactivates the window when it is the active one (no window is active afterwards).
  bool Deactivate(WindowHandle window);
  bool SetShowState(WindowHandle window, WindowShowState state);
  // The desktop confirms the window's show state as it is (the delegate hears it); false when there
  // is no such window.
  bool ConfirmShowState(WindowHandle window);
  // Exclusive access: a page of the window holds fullscreen. Granting it makes the window
  // fullscreen; taking it away restores the show state the window had before. The state file
  // names it ("exclusiveAccess": true) while it is held.
  bool SetExclusiveAccess(WindowHandle window, bool exclusive);
  bool SetEnabled(WindowHandle window, bool enabled);
  bool SetOwner(WindowHandle window, WindowHandle owner);
  // A modal window: its owner takes no input while it shows (the owner's own enabled state says
  // so); the desktop is told, so that it keeps the window over its owner and gives it the keyboard.
  bool SetModal(WindowHandle window, bool modal) { return SetField(window, &Window::modal, modal); }
  bool IsModal(WindowHandle window) const { return GetField(window, &Window::modal, false); }
  // The application id the desktop groups the window under (with the other windows of that id);
  // empty: the process's default grouping.
  bool SetAppUserModelId(WindowHandle window, const std::u16string& id);
  // The views the window shows and the one that has the keyboard focus (empty: none), for the
  // state file; rewritten only when they changed.
  bool SetViewRecords(WindowHandle window, std::vector<WindowViewRecord> views, std::string focused_view);

  // The desktop's drag loop for a drag out of the window: the drag is recorded (the state file's
  // "lastDrag" of the window), then handed to the display that mirrors the model, which runs it
  // until the pointer's button comes up (without one it ends at once, dropped nowhere). False when
  // there is no such window.
  bool RunFileDrag(WindowHandle window, FileDragRecord drag);
  std::optional<FileDragRecord> GetLastFileDrag(WindowHandle window) const;

  // The window's taskbar state (written to the state file once it has been set).
  bool SetTaskbarState(WindowHandle window, WindowTaskbarState state);
  std::optional<WindowTaskbarState> GetTaskbarState(WindowHandle window) const;
  // The sizes of the window's small and large icons (0: none), listed in the state file once set.
  bool SetIconSizes(WindowHandle window, int32_t small_size, int32_t large_size);
  // The window's icon images as the desktop's window property holds them: for each size its width,
  // its height and width x height unpremultiplied ARGB pixels, row by row (empty: none).
  bool SetIconImages(WindowHandle window, std::vector<uint32_t> images);
  std::vector<uint32_t> GetIconImages(WindowHandle window) const;

  // The display that shows the model's windows (null: none); it must be unset before it goes.
  void SetMirror(WindowModelMirror* mirror);
  WindowModelMirror* mirror() const { return mirror_; }

  // Style words (window_styles.h); a new window has those of its creation parameters. The style's visible bit reads the window's visibility; setting it shows a hidden window
  // without activating it.
  bool SetStyle(WindowHandle window, uint32_t style);
  uint32_t GetStyle(WindowHandle window) const;
  bool SetExStyle(WindowHandle window, uint32_t ex_style);
  uint32_t GetExStyle(WindowHandle window) const;
  // Whether the desktop draws the frame of the window's style around its client area (false for a
  // new window). A window that draws its own frame has all of its bounds as client area.
  bool SetSystemFrame(WindowHandle window, bool system_frame);
  bool HasSystemFrame(WindowHandle window) const;
  // The client area at (0, 0): the bounds less the desktop's frame, never negative.
  ScreenRect GetClientRect(WindowHandle window) const;
  // The frame the desktop draws as the window manager of a display reports it (its frame
  // extents), in place of the style's frame (FrameForStyle); none: the style's again. With
  // `keep_client_size` (a window sized by its content) the bounds grow or shrink around the client
  // area, which keeps its size and place; otherwise the bounds stay and the client area changes.
  bool SetFrameExtents(WindowHandle window, std::optional<FrameMetrics> extents);
  std::optional<FrameMetrics> GetFrameExtents(WindowHandle window) const;
  // The frame around the client area where the desktop draws one: the reported extents, else the
  // style's frame.
  FrameMetrics GetFrameMetrics(WindowHandle window) const;
  // A window whose size is its client area's (useContentSize): see SetFrameExtents.
  bool SetKeepsClientSize(WindowHandle window, bool keep_client_size);
  // The close item of the window's system menu (enabled for a new window).
  bool SetCloseItemEnabled(WindowHandle window, bool enabled);
  bool IsCloseItemEnabled(WindowHandle window) const;

  // Size limits of the window (either may be absent), kept on every bounds change of a window in
  // the normal show state: the size goes below neither limit, the minimum winning. Setting them
  // leaves the current bounds alone.
  bool SetSizeLimits(WindowHandle window, std::optional<ScreenSize> minimum, std::optional<ScreenSize> maximum);
  std::optional<ScreenSize> GetMinimumSizeLimit(WindowHandle window) const;
  std::optional<ScreenSize> GetMaximumSizeLimit(WindowHandle window) const;
  // The content area in screen coordinates: the bounds less the desktop's frame.
  ScreenRect GetContentBounds(WindowHandle window) const;
  // The always-on-top level its owner gave the window (state file only), whether it may go full
  // screen and the window settings as name and JSON value, for the state file.
  bool SetTopmostLevel(WindowHandle window, const std::string& level);
  bool SetFullScreenable(WindowHandle window, bool full_screenable);
  bool SetWindowFlags(WindowHandle window, std::vector<std::pair<std::string, std::string>> flags);
  // The items a popup lists as {value, label} (state file: "items":[[value, label], ...]).
  bool SetPopupItems(WindowHandle window, std::vector<std::pair<std::string, std::string>> items);

  // The stacking order: always-on-top windows (the taskbar, kTaskbarWindow, among them) above the
  // others. A new window and an activated one go to the top of their band.
  bool SetTopmost(WindowHandle window, bool topmost);
  bool IsTopmost(WindowHandle window) const;
  // To the top of the window's band.
  bool RaiseToTop(WindowHandle window);
  // Directly below `above` (a window or the taskbar), taking its band; false when either is missing.
  bool PlaceBelow(WindowHandle window, WindowHandle above);
  // Top first, the taskbar included.
  const std::vector<WindowHandle>& stacking_order() const { return stack_; }
  // The top-level window of a window class: only the taskbar's is known (0 for others).
  WindowHandle FindWindowByClassName(std::string_view class_name) const;

  // A layered window's alpha (none until set), display affinity, taskbar button, attention flash
  // and shadow.
  bool SetLayeredAlpha(WindowHandle window, uint8_t alpha);
  std::optional<uint8_t> GetLayeredAlpha(WindowHandle window) const;
  bool SetDisplayAffinity(WindowHandle window, uint32_t affinity);
  uint32_t GetDisplayAffinity(WindowHandle window) const;
  bool SetTaskbarButton(WindowHandle window, bool present);
  bool HasTaskbarButton(WindowHandle window) const;
  bool SetFlashing(WindowHandle window, bool flashing);
  bool IsFlashing(WindowHandle window) const;
  bool SetShadow(WindowHandle window, bool shadow);
  bool HasShadow(WindowHandle window) const;
  // Compositor attributes: the system backdrop (only where the desktop supports it) and the caption
  // colour. False for another attribute, an unsupported one or a missing window.
  bool SetCompositorAttribute(WindowHandle window, uint32_t attribute, uint32_t value);
  std::optional<uint32_t> GetCompositorAttribute(WindowHandle window, uint32_t attribute) const;
  void set_supports_system_backdrop(bool supported) { supports_system_backdrop_ = supported; }
  bool supports_system_backdrop() const { return supports_system_backdrop_; }
  // The colour the window's background is erased with (ARGB; none until set).
  bool SetBackgroundColor(WindowHandle window, uint32_t argb);
  std::optional<uint32_t> GetBackgroundColor(WindowHandle window) const;

  // What a person at the desktop does, each as the desktop's message sequence. False when there is
  // no such window.
  // Drags an edge (codes 1 left ... 8 bottom-right): enter size/move, sizing with the proposed
  // bounds (the window's answer, rewritten or not, becomes its bounds), exit size/move.
  bool DragEdge(WindowHandle window, int32_t edge, const ScreenRect& proposed);
  // Drags the caption: the same with moving.
  bool DragCaption(WindowHandle window, const ScreenRect& proposed);
  // Right-clicks the caption at a screen point: the context menu message; unless the window
  // handled it, the system menu is initialised (and shows).
  bool ClickCaptionMenu(WindowHandle window, int32_t x, int32_t y);
  // A system command; unless the window handled it the desktop carries it out: minimize,
  // maximize, close (a close request) and restore (a minimized window returns to the state it had
  // before, a maximized one to normal).
  bool SendSystemCommand(WindowHandle window, uint64_t command);
  // A command message (a click on the taskbar's thumbnail button `id`).
  bool ClickThumbnailButton(WindowHandle window, uint32_t id);
  // The session ends: every window hears of it.
  void EndSession();
  // The taskbar was created anew: every window hears the registered message.
  void RecreateTaskbar();
  // `child` (a window of the model) was created inside `window`.
  bool NotifyChildCreated(WindowHandle window, WindowHandle child);
  // Posts a numbered message to the window's observer. False when there is no such window.
  bool PostWindowMessage(WindowHandle window, uint32_t message, uint64_t w_param, int64_t l_param);
  // The pointer moves to a screen point: the pointer hooks hear it, then the window under it.
  void MovePointer(int32_t x, int32_t y);
  // Where the pointer last moved to (screen point).
  ScreenPoint GetCursorPosition() const { return cursor_; }
  // Points between the screen and a window's client coordinates (those of its mouse messages,
  // relative to its bounds); unchanged for a window the model does not have.
  ScreenPoint ScreenToClient(WindowHandle window, ScreenPoint point) const;
  ScreenPoint ClientToScreen(WindowHandle window, ScreenPoint point) const;
  // The keyboard's modifier state as event flags (bits 1 to 4 shift, control, alt and command, 6
  // AltGr, 8 num lock, 9 caps lock, 10 scroll lock); what mouse input reads besides its key-state
  // word. The person at the desktop (or a test) sets it.
  void SetKeyboardFlags(uint32_t flags) { keyboard_flags_ = flags; }
  uint32_t GetKeyboardFlags() const { return keyboard_flags_; }
  // Low-level pointer hooks (ids from 1); removing an unknown id is false.
  int32_t InstallPointerHook(PointerHook hook);
  bool RemovePointerHook(int32_t id);
  size_t pointer_hook_count() const { return pointer_hooks_.size(); }
  // Items of the system menu other than close (enabled until disabled).
  bool SetSystemMenuItemEnabled(WindowHandle window, uint64_t item, bool enabled);
  bool IsSystemMenuItemEnabled(WindowHandle window, uint64_t item) const;

  // A message number of the process's own, the same for every use of a name (from 0xC000 up).
  uint32_t RegisterWindowMessage(std::string_view name);

  // The window's message observer (null: none); it must outlive the window or be unset first.
  bool SetMessageObserver(WindowHandle window, WindowMessageObserver* observer);

  // Queries; defaults (empty, false, 0) for a window that does not exist.
  std::string GetTitle(WindowHandle window) const;
  ScreenRect GetBounds(WindowHandle window) const;
  // The bounds of the normal state: the bounds of a normal window, else those it had as it last
  // left the normal state (a window that never was normal: its bounds).
  ScreenRect GetNormalBounds(WindowHandle window) const;
  bool IsVisible(WindowHandle window) const;
  // Whether the window was last shown without the activation (Show's `activate` false): the
  // desktop should not give it the keyboard as it appears.
  bool IsShownInactive(WindowHandle window) const;
  bool IsEnabled(WindowHandle window) const;
  WindowShowState GetShowState(WindowHandle window) const;
  // The state a minimized window had before it was minimized (the one a restore brings back).
  WindowShowState GetShowStateBeforeMinimize(WindowHandle window) const;
  bool HasExclusiveAccess(WindowHandle window) const;
  WindowHandle GetOwner(WindowHandle window) const;
  std::u16string GetAppUserModelId(WindowHandle window) const;
  std::vector<WindowViewRecord> GetViewRecords(WindowHandle window) const;
  std::string GetFocusedViewName(WindowHandle window) const;
  WindowHandle active_window() const { return active_; }
  // The live windows in creation order.
  std::vector<WindowHandle> windows() const;

  // The state file's text for the current state.
  std::string StateAsJson() const;

 private:
  struct Window {
    WindowHandle handle = 0;
    WindowModelDelegate* delegate = nullptr;
    std::string title;
    ScreenRect bounds;
    std::optional<ScreenRect> normal_bounds;
    bool visible = false;
    bool shown_inactive = false;
    bool enabled = true;
    bool destroying = false;
    WindowShowState state = WindowShowState::kNormal;
    bool exclusive_access = false;
    WindowShowState state_before_exclusive_access = WindowShowState::kNormal;
    WindowHandle owner = 0;
    bool modal = false;
    std::u16string app_user_model_id;
    std::vector<WindowViewRecord> views;
    std::string focused_view;
    WindowMessageObserver* message_observer = nullptr;
    std::optional<WindowTaskbarState> taskbar;
    std::optional<FileDragRecord> last_drag;
    std::optional<std::pair<int32_t, int32_t>> icon_sizes;
    std::vector<uint32_t> icon_images;
    uint32_t style = 0;
    uint32_t ex_style = 0;
    bool system_frame = false;
    std::optional<FrameMetrics> frame_extents;
    bool keeps_client_size = false;
    bool close_item_enabled = true;
    bool topmost = false;
    std::optional<uint8_t> layered_alpha;
    uint32_t display_affinity = 0;
    bool taskbar_button = true;
    bool flashing = false;
    bool shadow = true;
    std::optional<uint32_t> backdrop;
    std::optional<uint32_t> caption_color;
    std::optional<uint32_t> dark_mode;
    std::optional<uint32_t> background_color;
    std::optional<ScreenSize> minimum_size;
    std::optional<ScreenSize> maximum_size;
    std::string topmost_level;
    bool full_screenable = true;
    std::vector<std::pair<std::string, std::string>> flags;
    std::vector<std::pair<std::string, std::string>> items;
    WindowShowState state_before_minimize = WindowShowState::kNormal;
    std::vector<uint64_t> disabled_menu_items;
  };

  Window* Find(WindowHandle window);
  const Window* Find(WindowHandle window) const;
  bool CanActivate(const Window& window) const;
  // Makes `window` (0: none) the active window, telling the old and the new one.
  void SetActive(WindowHandle window);
  void WriteState() const;
  // A field of a live window: set (written to the state file when it changed) or read.
  template <typename T>
  bool SetField(WindowHandle handle, T Window::*field, const T& value) {
    Window* window = Find(handle);
    if (!window) return false;
    if (window->*field == value) return true;
    window->*field = value;
    WriteState();
    return true;
  }
  template <typename T>
  T GetField(WindowHandle handle, T Window::*field, T fallback) const {
    const Window* window = Find(handle);
    return window ? window->*field : fallback;
  }
  bool IsTopmostEntry(WindowHandle entry) const;
  // Tells the delegate when the client area is not `before` any more.
  void NotifyClientAreaChange(WindowHandle handle, const ScreenRect& before);
  // Takes the entry out of the stacking order and puts it back at the top of its band.
  void StackAtTopOfBand(WindowHandle entry);
  // True when the observer handled it.
  bool SendMessage(const Window& window, uint32_t message, uint64_t w_param, int64_t l_param);
  // The sizing or moving loop of a drag.
  bool DragLoop(WindowHandle handle, uint32_t message, int32_t edge, const ScreenRect& proposed);
  static uint64_t SizeType(WindowShowState state);

  base::FilePath state_file_;
  WindowHandle next_handle_ = 1;
  WindowHandle active_ = 0;
  // Creation order is handle order.
  std::map<WindowHandle, std::unique_ptr<Window>> windows_;
  std::vector<WindowHandle> stack_;
  std::map<std::string, uint32_t, std::less<>> registered_messages_;
  bool supports_system_backdrop_ = true;
  int32_t next_hook_id_ = 1;
  std::map<int32_t, PointerHook> pointer_hooks_;
  WindowModelMirror* mirror_ = nullptr;
  ScreenPoint cursor_;
  uint32_t keyboard_flags_ = 0;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_WINDOW_WINDOW_MODEL_H_
