// Windows the engine opens for its own controllers (a chooser, a prompt): the controller says what
// the window shows and hears when the user asks to close it; the window is a top-level window of
// the desktop's window model and goes away with its owner. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_CONTROLLER_WINDOW_H_
#define BRONTILE_ENGINE_BROWSER_CONTROLLER_WINDOW_H_

#include <memory>
#include <string>

#include "platform/window/window_model.h"

namespace engine {

class WindowController {
 public:
  virtual ~WindowController() = default;
  virtual std::string GetWindowTitle() const = 0;
  virtual platform::ScreenRect GetWindowBounds() const = 0;
  // The user asked to close the window; the controller decides (usually by dropping it).
  virtual void OnWindowCloseRequested() {}
};

class ControllerWindow : public platform::WindowModelDelegate {
 public:
  // A hidden window for `controller`, which must outlive it.
  explicit ControllerWindow(WindowController* controller);
  ControllerWindow(const ControllerWindow&) = delete;
  ControllerWindow& operator=(const ControllerWindow&) = delete;
  ~ControllerWindow() override;

  // The system window; 0 once the desktop destroyed it.
  platform::WindowHandle handle() const { return handle_; }
  void Show() { platform::WindowModel::Get().Show(handle_, /*activate=*/true); }

  // platform::WindowModelDelegate:
  void OnCloseRequest() override { controller_->OnWindowCloseRequested(); }
  void OnDestroy() override { handle_ = 0; }

 private:
  WindowController* const controller_;
  platform::WindowHandle handle_ = 0;
};

// The engine's window factory: a window for the controller.
std::unique_ptr<ControllerWindow> CreateWindowForController(WindowController* controller);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_CONTROLLER_WINDOW_H_
