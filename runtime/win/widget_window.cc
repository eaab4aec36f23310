#include "runtime/win/widget_window.h"

#include "runtime/common/dictionary_access.h"

namespace runtime {

using platform::WindowShowState;

WidgetWindow::WidgetWindow(const ScriptDictionary& options, NativeWindow* parent,
                           platform::WindowModel* model)
    : NativeWindow(options, parent), model_(model) {
  platform::WindowCreateParams params;
  params.bounds.width = kDefaultWindowWidth;
  params.bounds.height = kDefaultWindowHeight;
  ScriptDictionaryGet(options, kWindowOptionWidth, &params.bounds.width);
  ScriptDictionaryGet(options, kWindowOptionHeight, &params.bounds.height);
  if (auto* parent_window = dynamic_cast<WidgetWindow*>(parent)) params.owner = parent_window->handle();
  handle_ = model_->Create(params, this);
}

WidgetWindow::~WidgetWindow() {
  // Reports the close (once) while this part of the window still exists.
  if (handle_) model_->Destroy(handle_);
}

void WidgetWindow::Close() {
  if (IsWindowClosed() || !handle_) return;
  model_->RequestClose(handle_);
}

void WidgetWindow::CloseImmediately() {
  if (handle_) model_->Destroy(handle_);
}

bool WidgetWindow::IsVisible() const { return model_->IsVisible(handle_) && !IsMinimized(); }

void WidgetWindow::Focus(bool focus) {
  if (!IsVisible()) return;
  if (focus)
    model_->Activate(handle_);
  else
    model_->Deactivate(handle_);
}

void WidgetWindow::Show() { model_->Show(handle_, /*activate=*/true); }

void WidgetWindow::Hide() { model_->Hide(handle_); }

bool WidgetWindow::IsFocused() const { return handle_ && model_->active_window() == handle_; }

void WidgetWindow::SetBounds(const WindowRect& bounds, bool animate) { model_->SetBounds(handle_, bounds); }

WindowRect WidgetWindow::GetBounds() const { return model_->GetBounds(handle_); }

void WidgetWindow::SetTitle(const std::string& title) { model_->SetTitle(handle_, title); }

std::string WidgetWindow::GetTitle() const { return model_->GetTitle(handle_); }

bool WidgetWindow::IsEnabled() const { return model_->IsEnabled(handle_); }

void WidgetWindow::SetEnabled(bool enabled) { model_->SetEnabled(handle_, enabled); }

bool WidgetWindow::IsMinimized() const { return model_->GetShowState(handle_) == WindowShowState::kMinimized; }

bool WidgetWindow::IsMaximized() const { return model_->GetShowState(handle_) == WindowShowState::kMaximized; }

bool WidgetWindow::IsFullScreen() const {
  return model_->GetShowState(handle_) == WindowShowState::kFullScreen;
}

void WidgetWindow::SetPageFullScreen(bool enter) { model_->SetExclusiveAccess(handle_, enter); }

bool WidgetWindow::IsPageFullScreen() const { return model_->HasExclusiveAccess(handle_); }

void WidgetWindow::SetParentWindow(NativeWindow* parent) {
  NativeWindow::SetParentWindow(parent);
  model_->SetOwner(handle_, parent ? dynamic_cast<WidgetWindow*>(parent)->handle() : 0);
}

void WidgetWindow::OnCloseRequest() { NotifyWindowCloseButtonClicked(); }

void WidgetWindow::OnDestroy() {
  handle_ = 0;
  NotifyWindowClosed();
}

void WidgetWindow::OnActivationChange(bool active) {
  if (active)
    NotifyWindowFocus();
  else
    NotifyWindowBlur();
}

void WidgetWindow::OnVisibilityChange(bool visible) {
  if (visible)
    NotifyWindowShow();
  else
    NotifyWindowHide();
}

void WidgetWindow::OnBoundsChange(const platform::ScreenRect& old_bounds,
                                  const platform::ScreenRect& new_bounds) {
  if (old_bounds.x != new_bounds.x || old_bounds.y != new_bounds.y) NotifyWindowMove();
  if (old_bounds.width != new_bounds.width || old_bounds.height != new_bounds.height) NotifyWindowResize();
}

void WidgetWindow::OnShowStateChange(WindowShowState old_state, WindowShowState new_state) {
  if (old_state == WindowShowState::kFullScreen) NotifyWindowLeaveFullScreen();
  if (old_state == WindowShowState::kMaximized && new_state != WindowShowState::kMaximized)
    NotifyWindowUnmaximize();
  if (old_state == WindowShowState::kMinimized && new_state != WindowShowState::kMinimized)
    NotifyWindowRestore();
  switch (new_state) {
    case WindowShowState::kMaximized:
      NotifyWindowMaximize();
      break;
    case WindowShowState::kMinimized:
      NotifyWindowMinimize();
      break;
    case WindowShowState::kFullScreen:
      NotifyWindowEnterFullScreen();
      break;
    case WindowShowState::kNormal:
      break;
  }
}

std::unique_ptr<NativeWindow> CreateNativeWindow(const ScriptDictionary& options, NativeWindow* parent) {
  return std::make_unique<WidgetWindow>(options, parent, &platform::WindowModel::Get());
}

}  // namespace runtime
