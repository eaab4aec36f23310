// The platform window of this system: a window of the process's window model
// (platform/window/window_model.h) behind the NativeWindow operations. The model's messages
// become the base's notifications; the operations become model calls. Main thread only.
#ifndef BRONTILE_RUNTIME_WIN_WIDGET_WINDOW_H_
#define BRONTILE_RUNTIME_WIN_WIDGET_WINDOW_H_

#include <memory>
#include <string>

#include "platform/window/window_model.h"
#include "runtime/browser/window/native_window.h"

namespace runtime {

class WidgetWindow : public NativeWindow, public platform::WindowModelDelegate {
 public:
  // A hidden window of the options' size (800×600 by default) in `model`, owned by the parent's
  // window when there is a parent.
  WidgetWindow(const ScriptDictionary& options, NativeWindow* parent, platform::WindowModel* model);
  ~WidgetWindow() override;

  // The model's window; 0 once it has been destroyed.
  platform::WindowHandle handle() const { return handle_; }

  // ListedWindow:
  void Close() override;
  void CloseImmediately() override;
  bool IsVisible() const override;
  void Focus(bool focus) override;

  // NativeWindow:
  void Show() override;
  void Hide() override;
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

 private:
  // platform::WindowModelDelegate:
  void OnCloseRequest() override;
  void OnDestroy() override;
  void OnActivationChange(bool active) override;
  void OnVisibilityChange(bool visible) override;
  void OnBoundsChange(const platform::ScreenRect& old_bounds, const platform::ScreenRect& new_bounds) override;
  void OnShowStateChange(platform::WindowShowState old_state, platform::WindowShowState new_state) override;

  platform::WindowModel* model_;
  platform::WindowHandle handle_ = 0;
};

// The platform window for a new window object, in the process's window model; the caller owns it.
std::unique_ptr<NativeWindow> CreateNativeWindow(const ScriptDictionary& options, NativeWindow* parent);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WIDGET_WINDOW_H_
