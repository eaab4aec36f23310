/*
 * Keeps a desktop window's title bar in step with the theme and answers frame questions for it,
 * asking the WidgetWindow through a weak reference so that the bool answers fall back to false
 * once that window is gone. Window messages drive the state: on capable desktops non-client create
 * sets observing_theme_, destroy clears it, and theme updates do nothing while it is clear.
 * SetUpNativeWidget has to run before tree_host() gives anything but null.
 */
#include "runtime/win/windows_native_widget.h"

#include <limits>

#include "platform/native_theme.h"
#include "platform/window/system_metrics.h"
#include "platform/window/window_styles.h"
#include "runtime/win/widget_window.h"

namespace runtime {

bool IsDarkTitleBarCapable() {
  return platform::GetDesktopReleaseOrdinal() >= platform::kDarkTitleBarReleaseOrdinal;
}

void ApplyDarkTitleBar(platform::WindowModel* model, platform::WindowHandle window) {
  // The desktop has no forced-colours theme here: the second question always answers no.
  constexpr bool kForcedColors = false;
  const uint32_t value = platform::NativeUiUsesDarkColors() && !kForcedColors ? 1 : 0;
  model->SetCompositorAttribute(window, platform::kAttributeDarkMode, value);
}

WindowsWindowTreeHost::WindowsWindowTreeHost(WidgetWindow* window) {
  // A null window leaves the reference empty, and FilterWindowMessage then declines every message.
  if (window) window_ = window->GetNativeWindowWeakReference();
}

// The downcast holds because the constructor, the one place that sets window_, takes a
// WidgetWindow.
WidgetWindow* WindowsWindowTreeHost::window() const { return static_cast<WidgetWindow*>(window_.get()); }

WindowsWindowTreeHost::~WindowsWindowTreeHost() { observing_theme_ = false; }

bool WindowsWindowTreeHost::FilterWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param,
                                                int64_t* result) {
  WidgetWindow* window = this->window();
  if (!window) return false;
  const bool dark_capable = IsDarkTitleBarCapable();
  if (message == kNonClientCreateMessage && dark_capable) {
    // The attribute is set before the window's own handler runs; that handler still gets the
    // message and decides the return value.
    ApplyDarkTitleBar(window->window_model(), window->handle());
    observing_theme_ = true;
  }
  // Cleared ahead of the handler, so a theme change raised during teardown no longer touches the
  // window.
  if (message == platform::kWindowMessageDestroy && dark_capable) observing_theme_ = false;
  return window->PreHandleWindowMessage(message, w_param, l_param, result);
}

bool WindowsWindowTreeHost::MaximizedWithoutFrame() const {
  const WidgetWindow* window = this->window();
  return window && window->IsMaximized() && !window->has_frame();
}

bool WindowsWindowTreeHost::ComputeGlassFrameInsets(views::Insets* insets) const {
  if (!MaximizedWithoutFrame()) return false;
  *insets = views::Insets();
  return true;
}

bool WindowsWindowTreeHost::ComputeClientInsets(views::Insets* insets) const {
  if (!MaximizedWithoutFrame()) return false;
  // A sizing frame of 4 and a padded border of 4 give 8 on every side. Windows lets a maximized
  // window's border hang over the screen edge, and this inset keeps the contents out of that part.
  const int32_t t = views::ClampAdd(platform::GetSystemMetric(platform::kMetricSizingFrameWidth),
                                    platform::GetSystemMetric(platform::kMetricPaddedBorderWidth));
  *insets = views::Insets::All(t);
  return true;
}

bool WindowsWindowTreeHost::IsOverlayActive() const {
  const WidgetWindow* window = this->window();
  return window && window->title_bar_style() == 1 && window->title_bar_overlay();
}

bool WindowsWindowTreeHost::WantsTransparentContents() const {
  const WidgetWindow* window = this->window();
  if (!window) return false;
  // Opacity decides first; the style override matters only for a fully opaque window.
  if (window->GetOpacity() < 1.0) return true;
  return window->HasWindowStyleOverride();
}

void WindowsWindowTreeHost::OnNativeThemeUpdated() {
  WidgetWindow* window = this->window();
  if (observing_theme_ && window && window->handle()) ApplyDarkTitleBar(window->window_model(), window->handle());
}

WindowsNativeWidget::WindowsNativeWidget(WidgetWindow* window) : window_(window) {}

WindowsNativeWidget::~WindowsNativeWidget() = default;

void WindowsNativeWidget::SetUpNativeWidget() { tree_host_ = std::make_unique<WindowsWindowTreeHost>(window_); }

}  // namespace runtime
