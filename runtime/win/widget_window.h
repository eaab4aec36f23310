// The platform window of this system: a widget of the views toolkit (engine/views/widget.h) over a
// window of the process's window model, behind the NativeWindow operations. The widget shows the
// window's root view (window_root_view.h): the content view and the menu bar. The widget's
// notifications become the base's; the operations become widget and model calls. A modal window
// keeps its parent disabled while it shows. The views' bounds and the focused view are reported to
// the window model's state file. Main thread only.
#ifndef BRONTILE_RUNTIME_WIN_WIDGET_WINDOW_H_
#define BRONTILE_RUNTIME_WIN_WIDGET_WINDOW_H_

#include <memory>
#include <string>

#include "engine/views/focus_manager.h"
#include "engine/views/widget.h"
#include "platform/window/window_model.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/win/taskbar_button_driver.h"

namespace runtime {

class WindowRootView;

class WidgetWindow : public NativeWindow,
                     public views::WidgetDelegate,
                     public views::WidgetObserver,
                     public views::FocusChangeListener,
                     public platform::WindowMessageObserver {
 public:
  // A hidden window of the options' size (800×600 by default) in `model`, owned by the parent's
  // window when there is a parent.
  WidgetWindow(const ScriptDictionary& options, NativeWindow* parent, platform::WindowModel* model);
  ~WidgetWindow() override;

  // The model's window; 0 once it has been destroyed.
  platform::WindowHandle handle() const { return handle_; }
  views::Widget* widget() const { return widget_.get(); }
  WindowRootView* root_view() const { return root_view_.get(); }
  // How many shown modal children hold this window disabled.
  int32_t modal_child_count() const { return modal_child_count_; }

  // ListedWindow:
  void Close() override;
  void CloseImmediately() override;
  bool IsVisible() const override;
  void Focus(bool focus) override;

  // NativeWindow:
  void Show() override;
  void ShowInactive() override;
  void Hide() override;
  void Maximize() override;
  void Unmaximize() override;
  void Minimize() override;
  void Restore() override;
  void SetFullScreen(bool full_screen) override;
  int32_t GetAcceleratedWidget() const override { return handle_; }
  TaskbarButtonDriver* GetTaskbarHost() override { return taskbar_host_.get(); }
  void SetIcon(const platform::Icon* small_icon, const platform::Icon* large_icon) override;
  // The application id the desktop groups the window under (empty: the process's own).
  void SetAppUserModelId(const std::u16string& app_id);
  void SetProgressBar(double progress, int32_t mode) override;
  void SetOverlayIcon(const engine::image::ImageValue& image, const std::string& description) override;
  bool IsFocused() const override;
  void SetBounds(const WindowRect& bounds, bool animate) override;
  WindowRect GetBounds() const override;
  void SetTitle(const std::string& title) override;
  std::string GetTitle() const override;
  bool IsEnabled() const override;
  void SetEnabled(bool enabled) override;
  bool IsMinimized() const override;
  bool IsMaximized() const override;
  bool IsFullScreen() const override;
  void SetPageFullScreen(bool enter) override;
  bool IsPageFullScreen() const override;
  void SetParentWindow(NativeWindow* parent) override;
  void SetContentView(views::View* view) override;
  views::View* GetContentView() const override;
  void SetMenu(views::MenuModel* model) override;
  void SetMenuBarVisible(bool visible) override;
  bool IsMenuBarVisible() const override;
  void SetMenuBarShownOnAlt(bool shown_on_alt) override;
  bool IsMenuBarShownOnAlt() const override;
  // The window's accelerators first, then the menu bar's keys.
  void HandleKeyboardEvent(const engine::NativeKeyboardEvent& event) override;

  // Writes the views' bounds and the focused view to the window model.
  void ReportViewState();
  // The hit-test code of a point of the window: the hit-test providers first, then the frame.
  int32_t NonClientHitTest(const WindowPoint& point);

 private:
  // views::WidgetDelegate:
  views::View* GetContentsView() override;
  views::View* GetInitiallyFocusedView() override;
  std::unique_ptr<views::NonClientFrameView> CreateNonClientFrameView(views::Widget* widget) override;
  bool OnCloseRequested(int32_t closed_reason) override;

  // views::WidgetObserver:
  void OnWidgetDestroyed(views::Widget* widget) override;
  void OnWidgetActivationChanged(views::Widget* widget, bool active) override;
  void OnWidgetVisibilityChanged(views::Widget* widget, bool visible) override;
  void OnWidgetBoundsChanged(views::Widget* widget, const views::Rect& new_bounds) override;
  void OnWidgetShowStateChanged(views::Widget* widget) override;

  // views::FocusChangeListener:
  void OnDidChangeFocus(views::View* focused_before, views::View* focused_now) override;

  // platform::WindowMessageObserver: every message goes to the observers first.
  void OnWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) override;

  // The enable rule: enabled in the model exactly when wished and no modal child shows.
  void ApplyEnableRule();
  // A modal child showed (+1) or went (-1); the count stays at 0 or above.
  void ChangeModalChildCount(int32_t delta);
  // This modal window starts or stops holding its parent disabled; each show counts once.
  void HoldParent(bool hold);

  platform::WindowModel* model_;
  platform::WindowHandle handle_ = 0;
  std::unique_ptr<WindowRootView> root_view_;
  std::unique_ptr<views::Widget> widget_;
  std::unique_ptr<TaskbarButtonDriver> taskbar_host_;
  bool widget_ready_ = false;
  WindowRect last_bounds_;
  platform::WindowShowState last_state_ = platform::WindowShowState::kNormal;
  bool enabled_wish_ = true;
  int32_t modal_child_count_ = 0;
  bool holds_parent_ = false;
  base::WeakReference<NativeWindow> held_parent_;
};

// The platform window for a new window object, in the process's window model; the caller owns it.
std::unique_ptr<NativeWindow> CreateNativeWindow(const ScriptDictionary& options, NativeWindow* parent);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WIDGET_WINDOW_H_
