// The two platform objects under a window's widget: the native widget, which makes the window tree
// host, and the tree host, which owns the desktop window and hands each of its messages to the
// window's message handling first. The host adds a dark title bar that follows the desktop's theme,
// the frame and client insets of a maximized frameless window, the overlay answer and
// transparency. Main thread only.
#ifndef BRONTILE_RUNTIME_WIN_WINDOWS_NATIVE_WIDGET_H_
#define BRONTILE_RUNTIME_WIN_WINDOWS_NATIVE_WIDGET_H_

#include <cstdint>
#include <memory>

#include "base/memory/weak_reference.h"
#include "engine/views/geometry.h"
#include "platform/window/window_model.h"

namespace runtime {

class NativeWindow;
class WidgetWindow;

inline constexpr uint32_t kNonClientCreateMessage = 0x0081;

// The desktop draws dark title bars (platform/window/system_metrics.h).
bool IsDarkTitleBarCapable();
// Sets the window's dark-mode compositor attribute: 1 when the desktop's theme is dark and no
// forced-colours theme is on, 0 otherwise. The result is not examined.
void ApplyDarkTitleBar(platform::WindowModel* model, platform::WindowHandle window);

class WindowsWindowTreeHost {
 public:
  explicit WindowsWindowTreeHost(WidgetWindow* window);
  ~WindowsWindowTreeHost();

  // Non-client create applies the dark title bar and starts following the theme, destroy stops
  // it (on capable desktops); then the window's message handling answers.
  bool FilterWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param, int64_t* result);
  // A maximized frameless window: no frame insets, and client insets of the sizing frame plus the
  // padded border on every side. False elsewhere (the defaults apply).
  bool ComputeGlassFrameInsets(views::Insets* insets) const;
  bool ComputeClientInsets(views::Insets* insets) const;
  bool IsOverlayActive() const;
  // Below full opacity, or with a style override (transparent, a material).
  bool WantsTransparentContents() const;
  // The theme changed: the title bar follows.
  void OnNativeThemeUpdated();
  bool observing_theme() const { return observing_theme_; }

 private:
  bool MaximizedWithoutFrame() const;

  WidgetWindow* window() const;

  // The window this host belongs to (a WidgetWindow).
  base::WeakReference<NativeWindow> window_;
  bool observing_theme_ = false;
};

class WindowsNativeWidget {
 public:
  explicit WindowsNativeWidget(WidgetWindow* window);
  ~WindowsNativeWidget();
  // Makes the tree host for the window.
  void SetUpNativeWidget();
  WindowsWindowTreeHost* tree_host() const { return tree_host_.get(); }

 private:
  WidgetWindow* window_;
  std::unique_ptr<WindowsWindowTreeHost> tree_host_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WINDOWS_NATIVE_WIDGET_H_
