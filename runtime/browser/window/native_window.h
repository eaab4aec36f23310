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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "engine/common/input_events.h"
#include "platform/window/window_model.h"
#include "runtime/browser/observer_list.h"
#include "runtime/browser/window_list.h"
#include "runtime/common/script_dictionary.h"

namespace views {
class MenuModel;
class View;
}  // namespace views

namespace runtime {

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
  virtual void OnPageEnterFullScreen() {}
  virtual void OnPageLeaveFullScreen() {}
  virtual void OnAlwaysOnTopChanged() {}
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

class NativeWindow : public ListedWindow, public base::SupportsUserData {
 public:
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow() override;

  // How many windows the process has constructed.
  static uint32_t constructed_count();

  // Applies the options that take effect once the window object has bound its wrapper: position
  // (both coordinates or none), title (the application's name by default) and visibility (shown by
  // default).
  void InitFromOptions(const ScriptDictionary& options);

  // ListedWindow: Close asks the window to close (observers may refuse); CloseImmediately closes
  // it without asking.
  bool IsClosed() const override { return closed_; }
  base::WeakReference<ListedWindow> GetWeakReference() override;
  base::WeakReference<NativeWindow> GetNativeWindowWeakReference() { return weak_factory_.GetWeakReference(); }
  bool IsWindowClosed() const { return closed_; }

  // Platform operations.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsFocused() const = 0;
  virtual void SetBounds(const WindowRect& bounds, bool animate) = 0;
  virtual WindowRect GetBounds() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string GetTitle() const = 0;
  virtual bool IsEnabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsMinimized() const = 0;
  virtual bool IsMaximized() const = 0;
  virtual bool IsFullScreen() const = 0;
  // Page fullscreen: the window gives a page of its own exclusive access (fullscreen), and takes
  // it back. Nothing for a window without a platform behind it.
  virtual void SetPageFullScreen(bool enter) {}
  virtual bool IsPageFullScreen() const { return false; }
  // Makes `parent` (null: none) the window's parent.
  virtual void SetParentWindow(NativeWindow* parent);
  // The window's views: the view it shows below its menu bar (kept by the caller; null: none),
  // and the menu bar of a menu model (null: none). Show-on-Alt hides the bar until Alt shows it.
  // The base has no views.
  virtual void SetContentView(views::View* view) {}
  virtual views::View* GetContentView() const { return nullptr; }
  virtual void SetMenu(views::MenuModel* model) {}
  virtual void SetMenuBarVisibility(bool visible) {}
  virtual bool IsMenuBarVisible() const { return false; }
  virtual void SetAutoHideMenuBar(bool auto_hide) {}
  virtual bool IsMenuBarAutoHide() const { return false; }
  // The providers asked, in order, before the frame answers a hit test; each one once. A
  // provider must be removed before it goes.
  void AddHitTestProvider(WindowHitTestProvider* provider);
  void RemoveHitTestProvider(WindowHitTestProvider* provider);
  const std::vector<WindowHitTestProvider*>& hit_test_providers() const { return hit_test_providers_; }

  // Geometry helpers over SetBounds and GetBounds: the far edges saturate at the largest int32
  // and negative sizes become 0.
  WindowSize GetNativeWindowSize() const;
  void SetNativeWindowSize(const WindowSize& size, bool animate);
  WindowPoint GetNativeWindowPosition() const;
  void SetNativeWindowPosition(const WindowPoint& position, bool animate);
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

  std::optional<WindowRect> GetOverlayRect() const { return overlay_rect_; }
  void SetOverlayRect(const WindowRect& rect) { overlay_rect_ = rect; }

 protected:
  // Reads the construction options and joins the window list.
  NativeWindow(const ScriptDictionary& options, NativeWindow* parent);

 private:
  template <typename Visit>
  void ForEachObserver(Visit&& visit) {
    observers_.ForEach(visit);
  }

  bool title_bar_overlay_ = false;
  int32_t title_bar_overlay_height_ = 0;
  int32_t title_bar_style_ = 0;
  bool has_frame_ = true;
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
  base::WeakReferenceFactory<NativeWindow> weak_factory_{this};
};

// A title-bar style value read from script: 1 for the one alternative style name; false, leaving
// `out` alone, for anything else.
bool ParseTitleBarStyle(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t* out);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WINDOW_NATIVE_WINDOW_H_
