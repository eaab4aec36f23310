#include "engine/browser/controller_window.h"

#include "engine/main/engine_client.h"

namespace engine {

ControllerWindow::ControllerWindow(WindowController* controller) : controller_(controller) {
  platform::WindowCreateParams params;
  params.title = controller->GetWindowTitle();
  params.bounds = controller->GetWindowBounds();
  handle_ = platform::WindowModel::Get().Create(params, this);
}

ControllerWindow::~ControllerWindow() {
  if (handle_) platform::WindowModel::Get().Destroy(handle_);
}

std::unique_ptr<ControllerWindow> CreateWindowForController(WindowController* controller) {
  return controller ? std::make_unique<ControllerWindow>(controller) : nullptr;
}

std::unique_ptr<ControllerWindow> BrowserClient::CreateControllerWindow(WindowController* controller) {
  return CreateWindowForController(controller);
}

}  // namespace engine
