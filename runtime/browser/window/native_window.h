// The platform-independent base of the application's top-level windows. A script window object
// owns one NativeWindow; the platform window derives from it, makes the system window and carries
// out the virtual operations. The base keeps the construction options, the closed flag, the
// parent and modal flag, the observers and the few stored values the platform layer reads; it
// turns the option dictionary into calls of its own operations (InitFromOptions) and raises the
// notifications that observers turn into script events. Main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_WINDOW_NATIVE_WINDOW_H_
#define BRONTILE_RUNTIME_BROWSER_WINDOW_NATIVE_WINDOW_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "engine/common/image/image_value.h"
#include "engine/common/input_events.h"
#include "engine/views/widget.h"
#include "platform/window/window_model.h"
#include "runtime/browser/observer_list.h"
#include "runtime/browser/window_list.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/variant_value.h"

namespace engine {
class PageContents;
}

namespace platform {
class Icon;
}  // namespace platform

namespace views {
class MenuModel;
}  // namespace views

namespace runtime {

class NativeBrowserView;
class TaskbarButtonDriver;

using WindowRect = platform::ScreenRect;

struct WindowPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const WindowPoint&, const WindowPoint&) = default;
};

struct WindowSize {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// Minimum and maximum sizes, each optional. A minimum of 0 x 0 is none; a maximum with a zero
// (or negative) component is none.
struct SizeConstraints {
  std::optional<WindowSize> minimum_size;
  std::optional<WindowSize> maximum_size;
  bool HasMinimumSize() const { return minimum_size && (minimum_size->width > 0 || minimum_size->height > 0); }
  bool HasMaximumSize() const { return maximum_size && maximum_size->width > 0 && maximum_size->height > 0; }
  WindowSize GetMinimumSize() const { return minimum_size.value_or(WindowSize{}); }
  WindowSize GetMaximumSize() const { return maximum_size.value_or(WindowSize{}); }
  friend bool operator==(const SizeConstraints&, const SizeConstraints&) = default;
};

// Window option keys.
inline constexpr char kWindowOptionFrame[] = "frame";
inline constexpr char kWindowOptionTransparent[] = "transparent";
inline constexpr char kWindowOptionLargerThanScreen[] = "largerThanScreen";
inline constexpr char kWindowOptionTitleBarStyle[] = "titleBarStyle";
inline constexpr char kWindowOptionMaterial[] = "backgroundMaterial";
inline constexpr char kWindowOptionTitleBarOverlay[] = "titleBarOverlay";
inline constexpr char kWindowOptionOverlayHeight[] = "height";
inline constexpr char kWindowOptionModal[] = "modal";
static_assert(sizeof(kWindowOptionModal) - 1 == 5);
inline constexpr char kWindowOptionX[] = "x";
inline constexpr char kWindowOptionY[] = "y";
inline constexpr char kWindowOptionWidth[] = "width";
inline constexpr char kWindowOptionHeight[] = "height";
inline constexpr char kWindowOptionTitle[] = "title";
inline constexpr char kWindowOptionShow[] = "show";
inline constexpr char kWindowOptionAutoHideMenuBar[] = "autoHideMenuBar";
inline constexpr char kWindowOptionFullScreen[] = "fullscreen";
inline constexpr char kWindowOptionFullScreenable[] = "fullscreenable";
inline constexpr char kWindowOptionCenter[] = "center";
// The content size option: the size and the size-constraint options are the content area's.
inline constexpr char kWindowOptionUseContentSize[] = "useContentSize";
inline constexpr char kWindowOptionMinWidth[] = "minWidth";
inline constexpr char kWindowOptionMinHeight[] = "minHeight";
inline constexpr char kWindowOptionMaxWidth[] = "maxWidth";
inline constexpr char kWindowOptionMaxHeight[] = "maxHeight";
inline constexpr char kWindowOptionAlwaysOnTop[] = "alwaysOnTop";
inline constexpr char kWindowOptionBackgroundColor[] = "backgroundColor";
// The window settings of the options, each an operation of the window (SetWindowFlagA to
// SetWindowFlagF, SetWindowValue): A resizable, B movable, C skip the taskbar, D shadow,
// E kiosk (applied only when on), F closable; the value is the opacity (0 to 1).
inline constexpr char kWindowOptionResizable[] = "resizable";
inline constexpr char kWindowOptionMovable[] = "movable";
inline constexpr char kWindowOptionSkipTaskbar[] = "skipTaskbar";
inline constexpr char kWindowOptionHasShadow[] = "hasShadow";
inline constexpr char kWindowOptionKiosk[] = "kiosk";
inline constexpr char kWindowOptionClosable[] = "closable";
inline constexpr char kWindowOptionOpacity[] = "opacity";
// The level an always-on-top option puts a window at.
inline constexpr char kAlwaysOnTopOptionLevel[] = "floating";
// The one alternative title-bar style: no title bar, the frame's caption buttons stay.
inline constexpr char kTitleBarStyleHidden[] = "hidden";
static_assert(sizeof(kTitleBarStyleHidden) - 1 == 6);
// The material name that stands for no material.
inline constexpr char kNoMaterialName[] = "none";
static_assert(sizeof(kNoMaterialName) - 1 == 4);

// The size of a window whose options give none.
inline constexpr int32_t kDefaultWindowWidth = 800;
inline constexpr int32_t kDefaultWindowHeight = 600;

// The edges of a will-resize notification; kBottom also stands for an edge the system did not name.
enum class ResizeEdge : int32_t {
  kTopLeft = 0,
  kTop = 1,
  kBottom = 2,
  kTopRight = 3,
  kLeft = 4,
  kRight = 5,
  kBottomLeft = 6,
  kBottomRight = 7,
};

// Observers of a window, in the window's slot order. Each operation has an empty default.
class NativeWindowObserver : public CheckedObserver {
 public:
  virtual ~NativeWindowObserver() = default;
  virtual void OnCloseRequested(bool* prevent) {}
  virtual void OnCloseConfirm(bool* prevent) {}
  virtual void OnWindowClosed() {}
  virtual void OnSystemShutdown() {}
  virtual void OnWindowBlur() {}
  virtual void OnWindowFocus() {}
  virtual void OnWindowShow() {}
  virtual void OnWindowHide() {}
  virtual void OnWindowMaximize() {}
  virtual void OnWindowUnmaximize() {}
  virtual void OnWindowMinimize() {}
  virtual void OnWindowRestore() {}
  virtual void OnWindowWillResize(const WindowRect& new_bounds, const int32_t& edge, bool* prevent) {}
  virtual void OnWindowResize() {}
  virtual void OnWindowResized() {}
  virtual void OnWindowWillMove(const WindowRect& new_bounds, bool* prevent) {}
  virtual void OnWindowMove() {}
  virtual void OnWindowMoved() {}
  virtual void OnEnterFullScreen() {}
  virtual void OnLeaveFullScreen() {}
  virtual void OnWindowAppCommand(const std::string& command) {}
  virtual void OnWindowScaleGesture(float scale) {}
  virtual void OnWindowSheetBegin() {}
  virtual void OnWindowSheetEnd() {}
  virtual void OnPageEnterFullScreen() {}
  virtual void OnPageLeaveFullScreen() {}
  virtual void OnAlwaysOnTopChanged() {}
  virtual void OnWindowSwipe(const std::string& direction) {}
  virtual void OnWindowSystemNotification(const std::string& name, const VariantValue& details) {}
  virtual void OnWindowNewTab() {}
  virtual void OnSystemContextMenu(int32_t x, int32_t y, bool* prevent) {}
  virtual void OnWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) {}
  virtual void OnWindowNotification(void* argument) {}
  virtual void OnOverlayRectChanged(const std::optional<WindowRect>& rect) {}
};

// Something in a window that answers for some of its points before the frame does (a page's drag
// areas): a non-client hit-test code (2 drags the window), or 0 to leave the point to others.
class WindowHitTestProvider {
 public:
  virtual ~WindowHitTestProvider() = default;
  virtual int32_t HitTestWindowPoint(const WindowPoint& point_in_window) = 0;
};

// A page attached to a window (a page view shown in it). Each one carries a flag: whether it
// lets the window throttle it while the window is hidden. The window tells its widget whether
// every attached page does.
class AttachedPage {
 public:
  virtual ~AttachedPage() = default;
  virtual bool GetAttachedPageFlag() const = 0;
};

// The size `physical` device pixels make at `scale`, rounded up.
WindowSize PhysicalToWindowSize(const WindowSize& physical, double scale);

class NativeWindow;

// The delegate of a window's toolkit widget, held by the window: every answer the widget asks for
// comes from the window (its contents and frame, title, allowances and content size limits). The
// window is not the delegate itself: the two name their size limits alike in different types.
// Once the window has begun to go, the delegate gives the toolkit's own answers.
class NativeWindowWidgetDelegate : public views::WidgetDelegate {
 public:
  explicit NativeWindowWidgetDelegate(NativeWindow* window) : window_(window) {}
  NativeWindow* window() const { return window_; }

  // views::WidgetDelegate:
  views::View* GetContentsView() override;
  std::unique_ptr<views::NonClientFrameView> CreateNonClientFrameView(views::Widget* widget) override;
  std::unique_ptr<views::NonClientFrameView> CreateNativeFrameView(views::Widget* widget) override;
  views::View* GetInitiallyFocusedView() override;
  std::u16string GetWindowTitle() const override;
  bool CanResize() const override;
  bool CanMaximize() const override;
  bool CanMinimize() const override;
  // The observers decide (the close button's notification); the window closes itself once they
  // let it, so the widget never closes on the request.
  bool OnCloseRequested(int32_t closed_reason) override;
  views::Size GetMinimumSize() const override;
  views::Size GetMaximumSize() const override;

 private:
  friend class NativeWindow;
  // The window this answers for, null once it has begun to go.
  NativeWindow* live() const { return detached_ ? nullptr : window_; }

  NativeWindow* const window_;
  bool detached_ = false;
};

class NativeWindow : public ListedWindow, public base::SupportsUserData {
 public:
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow() override;

  // How many windows the process has constructed.
  static uint32_t constructed_count();

  // Applies the options that take effect once the window object has bound its wrapper, in this
  // order: position (both coordinates, else centring), size constraints (the content area's with
  // the content size option), the window settings, always on top, full screen, the background
  // material and colour, the title (the application's name by default) and visibility (shown by
  // default). Options of the wrong type count as absent.
  void InitFromOptions(const ScriptDictionary& options);

  // ListedWindow: Close asks the window to close (observers may refuse); CloseImmediately closes
  // it without asking.
  bool IsClosed() const override { return closed_; }
  base::WeakReference<ListedWindow> GetWeakReference() override;
  base::WeakReference<NativeWindow> GetNativeWindowWeakReference() { return weak_factory_.GetWeakReference(); }
  bool IsWindowClosed() const { return closed_; }

  // The window's operations, in interface order. Those a platform window must carry out are pure;
  // every other one keeps its value here and answers it back until a platform window gives it an
  // effect. Close, CloseImmediately, Focus and IsVisible are ListedWindow's.
  //
  // The view it shows below its menu bar (kept by the caller; null: none).
  virtual void SetContentView(views::View* view) {}
  virtual views::View* GetContentView() const { return nullptr; }
  // Repaints the whole window (nothing for a window without a platform behind it).
  virtual void Invalidate() {}
  virtual bool IsFocused() const = 0;
  virtual void Show() = 0;
  // Shows the window without activating it.
  virtual void ShowInactive() { Show(); }
  virtual void Hide() = 0;
  virtual bool IsEnabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void Maximize() = 0;
  virtual void Unmaximize() = 0;
  virtual bool IsMaximized() const = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  virtual bool IsMinimized() const = 0;
  virtual void SetFullScreen(bool full_screen) = 0;
  // Whether the window may go full screen (SetFullScreenAllowed).
  virtual void SetFullScreenable(bool on) { SetFullScreenAllowed(on); }
  virtual bool IsFullScreen() const = 0;
  virtual void SetBounds(const WindowRect& bounds, bool animate) = 0;
  virtual WindowRect GetBounds() const = 0;
  virtual WindowSize GetContentSize() const;
  virtual WindowRect GetContentBounds() const;
  // The bounds the window has when it is neither minimized, maximized nor full screen.
  virtual WindowRect GetNormalBounds() const { return GetBounds(); }
  virtual void SetResizable(bool resizable) { resizable_ = resizable; }
  // Places the window right below the window the source id names; false when it names none.
  virtual bool PlaceBelowSourceWindow(const std::string& source_id) { return false; }
  // Moves the window to the top of the stacking order without activating it.
  virtual void RaiseToTop() {}
  virtual bool IsResizable() const { return resizable_; }
  virtual void SetMoveAllowed(bool allowed) { move_allowed_ = allowed; }
  virtual bool IsMoveAllowed() const { return move_allowed_; }
  virtual void SetMinimizeAllowed(bool allowed) { minimize_allowed_ = allowed; }
  virtual bool IsMinimizeAllowed() const { return minimize_allowed_; }
  virtual void SetMaximizeAllowed(bool allowed) { maximize_allowed_ = allowed; }
  virtual bool IsMaximizeAllowed() const { return maximize_allowed_; }
  virtual void SetFullScreenAllowed(bool allowed) { full_screen_allowed_ = allowed; }
  virtual bool IsFullScreenAllowed() const { return full_screen_allowed_; }
  virtual void SetCloseAllowed(bool allowed) { close_allowed_ = allowed; }
  virtual bool IsCloseAllowed() const { return close_allowed_; }
  // A change of the flag is reported to the observers.
  virtual void SetAlwaysOnTop(bool on_top, const std::string& level, int32_t relative_level);
  virtual bool IsAlwaysOnTop() const { return always_on_top_; }
  virtual void Center() {}
  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string GetTitle() const = 0;
  virtual void FlashFrame(bool flash) { flashing_ = flash; }
  virtual void SetTaskbarButtonHidden(bool hidden) { taskbar_button_hidden_ = hidden; }
  virtual void SetFullScreenSecondary(bool on) { full_screen_secondary_ = on; }
  virtual bool IsFullScreenSecondary() const { return full_screen_secondary_; }
  virtual void SetFlagB(bool on) { flag_b_ = on; }
  virtual bool GetFlagB() const { return flag_b_; }
  virtual bool GetFlagC() const { return false; }
  virtual void SetBackgroundColor(uint32_t argb) { background_color_ = argb; }
  virtual uint32_t GetBackgroundColor() const { return background_color_; }
  virtual void SetHasShadow(bool shadow) { has_shadow_ = shadow; }
  virtual bool HasShadow() const { return has_shadow_; }
  virtual void SetOpacity(double opacity) { opacity_ = opacity; }
  virtual double GetOpacity() const { return opacity_; }
  virtual void SetIgnoreMouseEvents(bool ignore, bool forward) {
    ignore_mouse_events_ = ignore;
    forward_mouse_events_ = forward;
  }
  virtual void SetExcludeFromCapture(bool exclude) { excluded_from_capture_ = exclude; }
  virtual void SetActivatable(bool activatable) { activatable_ = activatable; }
  virtual bool IsActivatable() const { return activatable_; }
  // The menu bar of a menu model (null: none).
  virtual void SetMenu(views::MenuModel* model) {}
  // Makes `parent` (null: none) the window's parent.
  virtual void SetParentWindow(NativeWindow* parent);
  // Views shown over the content view, the last one on top. The base keeps the list.
  virtual void AddChildView(views::View* view);
  virtual void RemoveChildView(views::View* view);
  virtual void RaiseChildView(views::View* view);
  // The panes among the child views, in attachment order (each once); the window resizes them
  // with itself. A pane must be removed before it goes.
  void AddBrowserView(NativeBrowserView* view);
  void RemoveBrowserView(NativeBrowserView* view);
  const std::vector<NativeBrowserView*>& browser_views() const { return browser_views_; }
  // The window as a capture source: "window:<handle>:0".
  virtual std::string GetSourceId() const;
  // The system's handle of the window (0: none) and the handle as a 64-bit value.
  virtual int32_t GetAcceleratedWidget() const { return 0; }
  virtual uint64_t GetNativeHandleValue() const { return static_cast<uint32_t>(GetAcceleratedWidget()); }
  virtual void SetProgressBar(double progress, int32_t mode) {
    progress_ = progress;
    progress_mode_ = mode;
  }
  virtual void SetOverlayIcon(const engine::image::ImageValue& image, const std::string& description) {
    overlay_description_ = description;
  }
  virtual void SetFlagE(bool on, bool first, bool second) { flag_e_ = on; }
  virtual bool GetFlagE() const { return flag_e_; }
  virtual void SetSystemBackdrop(const std::string& material) { system_backdrop_ = material; }
  // The background material option: the system backdrop of the name.
  virtual void SetBackgroundMaterial(const std::string& material) { SetSystemBackdrop(material); }
  // The window settings of the options (see kWindowOptionResizable). Each one keeps its value
  // (window_flags()) and carries it out through the named operation.
  virtual void SetWindowFlagA(bool on);
  virtual void SetWindowFlagB(bool on);
  virtual void SetWindowFlagC(bool on);
  virtual void SetWindowFlagD(bool on);
  virtual void SetWindowFlagE(bool on);
  virtual void SetWindowFlagF(bool on);
  virtual void SetWindowValue(double value);
  // Where a context menu the keyboard asked for shows on the screen: the first popup over the
  // window after the request opens there unless it has a place of its own (the pointer may be
  // anywhere, even outside the window). A press of the pointer in the window forgets it.
  void SetKeyboardMenuPoint(std::optional<WindowPoint> point) { keyboard_menu_point_ = point; }
  std::optional<WindowPoint> TakeKeyboardMenuPoint() { return std::exchange(keyboard_menu_point_, std::nullopt); }
  // The toolkit widget of the window (null: none; the window owns it) and its delegate.
  views::Widget* GetWidget() const { return widget_.get(); }
  NativeWindowWidgetDelegate* widget_delegate() { return &widget_delegate_; }
  // The window model the widget lives in (null: none).
  virtual platform::WindowModel* GetWindowModel() const { return nullptr; }
  // The display scale of the window (device pixels per unit).
  virtual double GetWindowScaleFactor() const { return 1.0; }
  // Show-on-Alt hides the menu bar until Alt shows it.
  virtual void SetMenuBarShownOnAlt(bool shown_on_alt) {}
  virtual bool IsMenuBarShownOnAlt() const { return false; }
  virtual void SetMenuBarVisible(bool visible) {}
  virtual bool IsMenuBarVisible() const { return false; }
  virtual void SetAspectRatio(double ratio, const WindowSize& extra);
  virtual WindowRect ContentBoundsToWindowBounds(const WindowRect& bounds) const { return bounds; }
  virtual WindowRect WindowBoundsToContentBounds(const WindowRect& bounds) const { return bounds; }

  // The window's small and large icons (either may be null: none); valid for the call only.
  virtual void SetIcon(const platform::Icon* small_icon, const platform::Icon* large_icon) {}
  // The icon the application gave the window (its large size), kept for the windows that show on
  // its behalf (its pages' developer tools); null for none.
  const platform::Icon* kept_icon() const { return kept_icon_.get(); }
  void KeepIcon(std::unique_ptr<platform::Icon> icon);

  // The host of the window's taskbar button; null for a window without one.
  virtual TaskbarButtonDriver* GetTaskbarHost() { return nullptr; }

  // Page fullscreen: the window gives a page of its own exclusive access (fullscreen), and takes
  // it back. Nothing for a window without a platform behind it.
  virtual void SetPageFullScreen(bool enter) {}
  virtual bool IsPageFullScreen() const { return false; }

  // Size constraints, of the whole window or of its content area: whichever was set last is
  // kept, the other one is derived from it through the bounds conversions on every read.
  virtual void SetSizeConstraints(const SizeConstraints& constraints);
  virtual SizeConstraints GetSizeConstraints() const;
  virtual void SetContentSizeConstraints(const SizeConstraints& constraints);
  virtual SizeConstraints GetContentSizeConstraints() const;
  // The window's minimum and maximum sizes: stored as window-size constraints (content-size
  // constraints are dropped, the other limit is kept as derived).
  void SetMinimumSize(const WindowSize& size);
  WindowSize GetMinimumSize() const;
  void SetMaximumSize(const WindowSize& size);
  WindowSize GetMaximumSize() const;
  // The content area's limits the toolkit asks for; a transparent window's maximum is never
  // below 64 x 64 device pixels.
  WindowSize GetContentMinimumSize() const;
  WindowSize GetContentMaximumSize() const;
  bool window_size_constraints_set() const { return window_size_constraints_.has_value(); }
  bool content_size_constraints_set() const { return content_size_constraints_.has_value(); }
  double aspect_ratio() const { return aspect_ratio_; }
  WindowSize aspect_ratio_extra_size() const { return aspect_ratio_extra_; }
  // The text field (members read and write it as UTF-8), and the pair of numbers and the string
  // that two setters store.
  void set_window_text(std::u16string text) { window_text_ = std::move(text); }
  const std::u16string& window_text() const { return window_text_; }
  void set_stored_numbers(double first, double second) { stored_numbers_ = {first, second}; }
  std::pair<double, double> stored_numbers() const { return stored_numbers_; }
  // The two offsets the platform window reads (stored_numbers under their own names).
  void SetWindowOffsets(double a, double b) { stored_numbers_ = {a, b}; }
  double GetWindowOffsetA() const { return stored_numbers_.first; }
  double GetWindowOffsetB() const { return stored_numbers_.second; }
  void SetStoredText(std::string text) { stored_string_ = std::move(text); }
  std::u16string GetStoredTitleText() const { return window_text_; }
  void SetBackgroundMaterialName(std::string name) { background_material_ = std::move(name); }
  // The name a capture of the window gives its media source: empty.
  virtual std::optional<std::string> GetDefaultMediaSourceName() const { return std::string(); }
  // The window settings as the options set them.
  struct WindowFlags {
    std::optional<bool> resizable, movable, skip_taskbar, shadow, kiosk, closable;
    std::optional<double> opacity;
  };
  const WindowFlags& window_flags() const { return window_flags_; }
  void set_stored_string(std::string text) { stored_string_ = std::move(text); }
  const std::string& stored_string() const { return stored_string_; }
  const std::vector<views::View*>& child_views() const { return child_views_; }
  // Stored values that no platform window carries out yet.
  bool flashing() const { return flashing_; }
  bool taskbar_button_hidden() const { return taskbar_button_hidden_; }
  bool ignores_mouse_events() const { return ignore_mouse_events_; }
  bool forwards_mouse_events() const { return forward_mouse_events_; }
  bool excluded_from_capture() const { return excluded_from_capture_; }
  double progress() const { return progress_; }
  int32_t progress_mode() const { return progress_mode_; }
  const std::string& always_on_top_level() const { return always_on_top_level_; }
  int32_t always_on_top_relative_level() const { return always_on_top_relative_level_; }
  const std::string& system_backdrop() const { return system_backdrop_; }

  // The providers asked, in order, before the frame answers a hit test; each one once. A
  // provider must be removed before it goes.
  void AddHitTestProvider(WindowHitTestProvider* provider);
  void RemoveHitTestProvider(WindowHitTestProvider* provider);
  const std::vector<WindowHitTestProvider*>& hit_test_providers() const { return hit_test_providers_; }
  // The window's own answer for a point of the window: a frameless window (or one with the second
  // frame flag) that draws its own caption buttons asks them first; a closed widget answers 0;
  // then the first provider's code that is not 0, else 0. A provider may remove itself (or
  // others) while it answers.
  int32_t NonClientHitTest(const WindowPoint& point_in_window);
  // Whether the platform window draws caption buttons of its own (the title-bar overlay), their
  // code for a point of the window (0: none of them), and whether its widget takes no hit tests
  // (it has closed).
  virtual bool DrawsOwnCaptionButtons() const { return false; }
  virtual int32_t CaptionButtonsHitTest(const WindowPoint& point_in_window) { return 0; }
  virtual bool IsWidgetHitTestSuppressed() const { return false; }
  // The second frame flag: a window with it is hit-tested like a frameless one. Nothing sets it yet.
  bool second_frame_flag() const { return second_frame_flag_; }

  // Pages attached to the window (not owned; each must detach before it goes), in address order.
  void AttachPage(AttachedPage* page);
  void DetachPage(AttachedPage* page);
  // Tells the widget whether every attached page has its flag set (true for none); a page calls
  // it when its flag changes.
  void UpdateAttachedPageState();
  bool attached_pages_flag() const { return attached_pages_flag_; }
  size_t attached_page_count() const { return attached_pages_.size(); }

  // Geometry helpers over SetBounds and GetBounds: the far edges saturate at the largest int32
  // and negative sizes become 0.
  WindowSize GetNativeWindowSize() const;
  void SetNativeWindowSize(const WindowSize& size, bool animate);
  WindowPoint GetNativeWindowPosition() const;
  void SetNativeWindowPosition(const WindowPoint& position, bool animate);
  // The content area's size and bounds, converted to the window's.
  void SetNativeContentSize(const WindowSize& size, bool animate);
  void SetNativeContentBounds(const WindowRect& bounds, bool animate);
  bool IsNormal() const { return !IsMinimized() && !IsMaximized() && !IsFullScreen(); }

  // Construction options.
  bool has_frame() const { return has_frame_; }
  bool transparent() const { return transparent_; }
  bool larger_than_screen() const { return larger_than_screen_; }
  int32_t title_bar_style() const { return title_bar_style_; }
  bool title_bar_overlay() const { return title_bar_overlay_; }
  int32_t title_bar_overlay_height() const { return title_bar_overlay_height_; }
  const std::string& background_material() const { return background_material_; }
  bool is_modal() const { return modal_; }
  NativeWindow* parent_window() const { return parent_.get(); }
  // True when the window is transparent or has a material other than none.
  bool HasWindowStyleOverride() const;

  // Observers.
  void AddObserver(NativeWindowObserver* observer) { observers_.AddObserver(observer); }
  void RemoveObserver(NativeWindowObserver* observer) { observers_.RemoveObserver(observer); }
  bool HasObserver(const NativeWindowObserver* observer) const { return observers_.HasObserver(observer); }

  // Notifications, raised by the platform window. The close button asks every observer with one
  // shared flag; unless one prevents it the closing step asks them again, then the window closes.
  void NotifyWindowCloseButtonClicked();
  // At most once: sets the closed flag, tells the observers, then leaves the window list.
  void NotifyWindowClosed();
  void NotifyWindowShutdown();
  void NotifyWindowBlur();
  void NotifyWindowFocus();
  void NotifyWindowShow();
  void NotifyWindowHide();
  void NotifyWindowMaximize();
  void NotifyWindowUnmaximize();
  void NotifyWindowMinimize();
  void NotifyWindowRestore();
  void NotifyWindowWillResize(const WindowRect& new_bounds, ResizeEdge edge, bool* prevent);
  void NotifyWindowResize();
  void NotifyWindowResized();
  void NotifyWindowWillMove(const WindowRect& new_bounds, bool* prevent);
  void NotifyWindowMove();
  void NotifyWindowMoved();
  void NotifyWindowEnterFullScreen();
  void NotifyWindowLeaveFullScreen();
  void NotifyWindowAppCommand(const std::string& command);
  void NotifyWindowScaleGesture(float scale);
  void NotifyWindowSheetBegin();
  void NotifyWindowSheetEnd();
  void NotifyWindowSwipe(const std::string& direction);
  void NotifyWindowSystemNotification(const std::string& name, const VariantValue& details);
  void NotifyWindowNewTab();
  void NotifyWindowPageEnterFullScreen();
  void NotifyWindowPageLeaveFullScreen();
  void NotifyWindowAlwaysOnTopChanged();
  void NotifyWindowSystemContextMenu(int32_t x, int32_t y, bool* prevent);
  void NotifyWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param);
  void NotifyWindowRectObservers();

  // The title-bar overlay's button and symbol colours (ARGB) and height, for the frame to draw.
  void SetTitleBarOverlay(uint32_t button_color, uint32_t symbol_color, int32_t height);
  uint32_t overlay_button_color() const { return overlay_button_color_; }
  uint32_t overlay_symbol_color() const { return overlay_symbol_color_; }
  // Lays the frame out again after its overlay changed; the base has no frame to update.
  virtual void UpdateFrame() {}
  // A key its page left unhandled (the window's own keys, its menu's accelerators). The base
  // has none of its own: it counts them.
  virtual void HandleKeyboardEvent(const engine::NativeKeyboardEvent& event) { ++forwarded_key_events_; }
  int32_t forwarded_key_events() const { return forwarded_key_events_; }
  // A key of the desktop (or a page's sendInputEvent) for the window, on the window's road from the
  // page's pre-handling to the page (`page`, null: the focused one); false when the window has no
  // such road (the caller hands the key to the page itself).
  virtual bool DeliverKeyEvent(const engine::NativeKeyboardEvent& event, engine::PageContents* page, bool type_chars) {
    return false;
  }
  // Moves the window's keyboard focus to the view that shows `page` (one of several pages in the
  // window, as a click on it would); false when no view of the window shows it.
  virtual bool FocusPageView(engine::PageContents* page) { return false; }
  // The page the window's keys go to (null: the window's own page, or none).
  virtual engine::PageContents* KeyboardPage() const { return nullptr; }

  std::optional<WindowRect> GetOverlayRect() const { return overlay_rect_; }
  void SetOverlayRect(const WindowRect& rect) { overlay_rect_ = rect; }

 protected:
  // Reads the construction options and joins the window list.
  NativeWindow(const ScriptDictionary& options, NativeWindow* parent);
  // The constraints changed (either form); the platform window applies them.
  virtual void OnSizeConstraintsChanged() {}
  // One of the window settings of the options changed (window_flags()).
  virtual void OnWindowFlagsChanged() {}
  // Whether every attached page has its flag set; false when the window has no widget yet.
  virtual bool ApplyAttachedPageState(bool all) { return true; }
  // A platform window that builds no standard frame clears the flag.
  void clear_has_frame() { has_frame_ = false; }

  // Makes the window's widget, not yet initialised: its delegate is widget_delegate(). The window
  // owns it; a window has one widget at a time.
  views::Widget* CreateWidget();
  // Closes the widget when it is open and destroys it. A platform window calls it from its
  // destructor, while the parts the delegate asks for still exist; the base's destructor calls
  // it last for any other window.
  void DestroyWidget();

  // What the widget's delegate asks for beyond the window's operations; the defaults are the
  // toolkit's (null: its own contents, focus and frames).
  virtual views::View* GetWidgetContentsView() { return nullptr; }
  virtual views::View* GetWidgetInitiallyFocusedView() { return nullptr; }
  virtual std::unique_ptr<views::NonClientFrameView> CreateWidgetFrameView(views::Widget* widget) { return nullptr; }
  virtual std::unique_ptr<views::NonClientFrameView> CreateWidgetNativeFrameView(views::Widget* widget) {
    return nullptr;
  }
  // The allowances the widget's frame follows: by default the window's operations.
  virtual bool WidgetCanResize() const { return IsResizable(); }
  virtual bool WidgetCanMaximize() const { return IsResizable() && IsMaximizeAllowed(); }
  virtual bool WidgetCanMinimize() const { return IsMinimizeAllowed(); }

 private:
  friend class NativeWindowWidgetDelegate;

  // Stores a window setting of the options, carries it out and reports it.
  template <typename T>
  void ApplyWindowSetting(std::optional<T> WindowFlags::*field, T value, void (NativeWindow::*apply)(T));
  // The other form of `from`: window constraints of content ones (`to_window`) or the reverse.
  SizeConstraints DeriveConstraints(const SizeConstraints& from, bool to_window) const;

  template <typename Visit>
  void ForEachObserver(Visit&& visit) {
    observers_.ForEach(visit);
  }

  std::optional<WindowPoint> keyboard_menu_point_;
  bool title_bar_overlay_ = false;
  int32_t title_bar_overlay_height_ = 0;
  int32_t title_bar_style_ = 0;
  bool has_frame_ = true;
  bool second_frame_flag_ = false;
  bool transparent_ = false;
  bool larger_than_screen_ = false;
  bool closed_ = false;
  base::WeakReference<NativeWindow> parent_;
  bool modal_ = false;
  ObserverList<NativeWindowObserver> observers_;
  std::string background_material_;
  WindowRect overlay_rect_;
  int32_t forwarded_key_events_ = 0;
  std::vector<WindowHitTestProvider*> hit_test_providers_;
  uint32_t overlay_button_color_ = 0x00000000;
  uint32_t overlay_symbol_color_ = 0xFFFFFFFF;
  bool resizable_ = true;
  bool move_allowed_ = true;
  bool minimize_allowed_ = true;
  bool maximize_allowed_ = true;
  bool full_screen_allowed_ = true;
  bool close_allowed_ = true;
  bool always_on_top_ = false;
  std::string always_on_top_level_;
  int32_t always_on_top_relative_level_ = 0;
  bool flashing_ = false;
  std::unique_ptr<platform::Icon> kept_icon_;
  bool taskbar_button_hidden_ = false;
  bool full_screen_secondary_ = false;
  bool flag_b_ = false;
  uint32_t background_color_ = 0xFFFFFFFF;
  bool has_shadow_ = true;
  double opacity_ = 1.0;
  bool ignore_mouse_events_ = false;
  bool forward_mouse_events_ = false;
  bool excluded_from_capture_ = false;
  bool activatable_ = true;
  std::vector<views::View*> child_views_;
  std::vector<NativeBrowserView*> browser_views_;
  double progress_ = -1;
  int32_t progress_mode_ = 0;
  std::string overlay_description_;
  bool flag_e_ = false;
  std::string system_backdrop_;
  double aspect_ratio_ = 0;
  WindowSize aspect_ratio_extra_;
  std::optional<SizeConstraints> window_size_constraints_;
  std::optional<SizeConstraints> content_size_constraints_;
  std::set<AttachedPage*> attached_pages_;
  bool attached_pages_flag_ = true;
  WindowFlags window_flags_;
  std::u16string window_text_;
  std::pair<double, double> stored_numbers_{0, 0};
  std::string stored_string_;
  // The delegate outlives the widget that points at it.
  NativeWindowWidgetDelegate widget_delegate_{this};
  std::unique_ptr<views::Widget> widget_;
  base::WeakReferenceFactory<NativeWindow> weak_factory_{this};
};

// A title-bar style value read from script: 1 for the one alternative style name; false, leaving
// `out` alone, for anything else.
bool ParseTitleBarStyle(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t* out);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WINDOW_NATIVE_WINDOW_H_
