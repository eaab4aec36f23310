#include "runtime/win/widget_window.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/views/event.h"
#include "runtime/common/dictionary_access.h"
#include "platform/icon/icon.h"
#include "runtime/win/window_root_view.h"

namespace runtime {

using platform::WindowShowState;

namespace {

WindowRect ToWindowRect(const views::Rect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The desktop draws the frame; the window's hit-test providers answer for their points first.
class WindowFrameView : public views::StandardFrameView {
 public:
  WindowFrameView(views::Widget* widget, NativeWindow* window) : views::StandardFrameView(widget), window_(window) {}
  const char* GetClassName() const override { return "WindowFrameView"; }
  int32_t NonClientHitTest(const views::Point& point) override {
    if (!GetLocalBounds().Contains(point)) return views::kHitNowhere;
    // A provider may remove itself (or others) while it answers.
    const std::vector<WindowHitTestProvider*> providers = window_->hit_test_providers();
    for (WindowHitTestProvider* provider : providers) {
      const auto& live = window_->hit_test_providers();
      if (std::find(live.begin(), live.end(), provider) == live.end()) continue;
      if (int32_t code = provider->HitTestWindowPoint({point.x, point.y}); code != views::kHitNowhere) return code;
    }
    return views::StandardFrameView::NonClientHitTest(point);
  }

 private:
  NativeWindow* window_;
};

}  // namespace

WidgetWindow::WidgetWindow(const ScriptDictionary& options, NativeWindow* parent, platform::WindowModel* model)
    : NativeWindow(options, parent), model_(model) {
  views::Rect bounds(0, 0, kDefaultWindowWidth, kDefaultWindowHeight);
  int32_t width = bounds.width(), height = bounds.height();
  ScriptDictionaryGet(options, kWindowOptionWidth, &width);
  ScriptDictionaryGet(options, kWindowOptionHeight, &height);
  bounds = views::Rect(0, 0, width, height);
  root_view_ = std::make_unique<WindowRootView>(this);
  taskbar_host_ = std::make_unique<TaskbarButtonDriver>(
      base::BindRepeating([](platform::WindowModel* model) { return platform::CreateModelTaskbar(model); }, model_));
  bool auto_hide = false;
  ScriptDictionaryGet(options, kWindowOptionAutoHideMenuBar, &auto_hide);
  root_view_->SetMenuBarShownOnAlt(auto_hide);

  widget_ = std::make_unique<views::Widget>();
  views::Widget::InitParams params;
  params.type = has_frame() ? views::Widget::Type::kWindow : views::Widget::Type::kWindowFrameless;
  params.delegate = this;
  params.bounds = bounds;
  params.window_model = model_;
  if (auto* parent_window = dynamic_cast<WidgetWindow*>(parent)) params.parent = parent_window->widget();
  widget_->AddObserver(this);
  widget_->Init(std::move(params));
  handle_ = widget_->window();
  model_->SetMessageObserver(handle_, this);
  last_bounds_ = model_->GetBounds(handle_);
  if (views::FocusManager* manager = widget_->GetFocusManager()) manager->AddFocusChangeListener(this);
  widget_ready_ = true;
  ReportViewState();
}

WidgetWindow::~WidgetWindow() {
  // Reports the close (once) while this part of the window still exists.
  if (widget_ && !widget_->IsClosed()) widget_->CloseNow();
  HoldParent(false);
  if (views::FocusManager* manager = widget_ ? widget_->GetFocusManager() : nullptr)
    manager->RemoveFocusChangeListener(this);
  if (widget_) widget_->RemoveObserver(this);
  if (handle_) model_->SetMessageObserver(handle_, nullptr);
  widget_ready_ = false;
  // The tree lets the root view go before the widget does.
  if (root_view_ && root_view_->parent()) root_view_->parent()->RemoveChildView(root_view_.get());
  widget_.reset();
  root_view_.reset();
}

views::View* WidgetWindow::GetContentsView() { return root_view_.get(); }

views::View* WidgetWindow::GetInitiallyFocusedView() {
  views::View* content = root_view_ ? root_view_->content_view() : nullptr;
  return content && content->IsFocusable() ? content : nullptr;
}

std::unique_ptr<views::NonClientFrameView> WidgetWindow::CreateNonClientFrameView(views::Widget* widget) {
  return std::make_unique<WindowFrameView>(widget, this);
}

int32_t WidgetWindow::NonClientHitTest(const WindowPoint& point) {
  if (!widget_ || widget_->IsClosed()) return views::kHitNowhere;
  return widget_->NonClientHitTest({point.x, point.y});
}

bool WidgetWindow::OnCloseRequested(int32_t) {
  // The observers decide; the window closes itself (CloseImmediately) once they let it.
  if (!IsWindowClosed()) NotifyWindowCloseButtonClicked();
  return false;
}

void WidgetWindow::Close() {
  if (IsWindowClosed() || !handle_) return;
  model_->RequestClose(handle_);
}

void WidgetWindow::CloseImmediately() {
  if (widget_ && !widget_->IsClosed()) widget_->CloseNow();
}

bool WidgetWindow::IsVisible() const { return handle_ && model_->IsVisible(handle_) && !IsMinimized(); }

void WidgetWindow::Focus(bool focus) {
  if (!IsVisible()) return;
  if (focus)
    widget_->Activate();
  else
    widget_->Deactivate();
}

void WidgetWindow::Show() {
  if (!handle_) return;
  HoldParent(true);
  model_->Show(handle_, /*activate=*/true);
}

void WidgetWindow::ShowInactive() {
  if (!handle_) return;
  HoldParent(true);
  model_->Show(handle_, /*activate=*/false);
}

void WidgetWindow::Maximize() {
  if (widget_) widget_->Maximize();
}

void WidgetWindow::Unmaximize() {
  if (widget_ && IsMaximized()) widget_->Restore();
}

void WidgetWindow::Minimize() {
  if (widget_) widget_->Minimize();
}

void WidgetWindow::Restore() {
  if (widget_) widget_->Restore();
}

void WidgetWindow::SetFullScreen(bool full_screen) {
  if (widget_) widget_->SetFullscreen(full_screen);
}

void WidgetWindow::OnWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) {
  NotifyWindowMessage(message, w_param, l_param);
}

void WidgetWindow::SetIcon(const platform::Icon* small_icon, const platform::Icon* large_icon) {
  if (handle_)
    model_->SetIconSizes(handle_, small_icon ? small_icon->width() : 0, large_icon ? large_icon->width() : 0);
}

void WidgetWindow::SetAppUserModelId(const std::u16string& app_id) {
  if (handle_) model_->SetAppUserModelId(handle_, app_id);
}

void WidgetWindow::SetProgressBar(double progress, int32_t mode) {
  NativeWindow::SetProgressBar(progress, mode);
  if (handle_) taskbar_host_->SetProgressBar(handle_, progress, mode);
}

void WidgetWindow::SetOverlayIcon(const engine::image::ImageValue& image, const std::string& description) {
  NativeWindow::SetOverlayIcon(image, description);
  if (handle_) taskbar_host_->SetOverlayIcon(handle_, image, description);
}

void WidgetWindow::Hide() {
  if (!handle_) return;
  // A hidden window's taskbar button goes: the next buttons are added anew.
  taskbar_host_->SetThumbnailButtonsAdded(false);
  model_->Hide(handle_);
  HoldParent(false);
}

bool WidgetWindow::IsFocused() const { return handle_ && model_->active_window() == handle_; }

void WidgetWindow::SetBounds(const WindowRect& bounds, bool animate) { model_->SetBounds(handle_, bounds); }

WindowRect WidgetWindow::GetBounds() const { return model_->GetBounds(handle_); }

void WidgetWindow::SetTitle(const std::string& title) { model_->SetTitle(handle_, title); }

std::string WidgetWindow::GetTitle() const { return model_->GetTitle(handle_); }

bool WidgetWindow::IsEnabled() const { return model_->IsEnabled(handle_); }

void WidgetWindow::SetEnabled(bool enabled) {
  enabled_wish_ = enabled;
  ApplyEnableRule();
}

void WidgetWindow::ApplyEnableRule() {
  if (!handle_) return;
  const bool enabled = enabled_wish_ && modal_child_count_ == 0;
  if (model_->IsEnabled(handle_) != enabled) model_->SetEnabled(handle_, enabled);
}

void WidgetWindow::ChangeModalChildCount(int32_t delta) {
  modal_child_count_ = std::max(0, modal_child_count_ + delta);
  ApplyEnableRule();
}

void WidgetWindow::HoldParent(bool hold) {
  if (!is_modal()) return;
  if (hold) {
    auto* parent = dynamic_cast<WidgetWindow*>(parent_window());
    // A second show of a shown window holds its parent once.
    if (!parent || holds_parent_) return;
    holds_parent_ = true;
    held_parent_ = parent->GetNativeWindowWeakReference();
    parent->ChangeModalChildCount(1);
    return;
  }
  if (!holds_parent_) return;
  holds_parent_ = false;
  if (auto* parent = static_cast<WidgetWindow*>(held_parent_.get())) parent->ChangeModalChildCount(-1);
  held_parent_ = nullptr;
}

bool WidgetWindow::IsMinimized() const { return model_->GetShowState(handle_) == WindowShowState::kMinimized; }

bool WidgetWindow::IsMaximized() const { return model_->GetShowState(handle_) == WindowShowState::kMaximized; }

bool WidgetWindow::IsFullScreen() const { return model_->GetShowState(handle_) == WindowShowState::kFullScreen; }

void WidgetWindow::SetPageFullScreen(bool enter) { model_->SetExclusiveAccess(handle_, enter); }

bool WidgetWindow::IsPageFullScreen() const { return model_->HasExclusiveAccess(handle_); }

void WidgetWindow::SetParentWindow(NativeWindow* parent) {
  NativeWindow::SetParentWindow(parent);
  auto* parent_window = dynamic_cast<WidgetWindow*>(parent);
  model_->SetOwner(handle_, parent_window ? parent_window->handle() : 0);
}

void WidgetWindow::SetContentView(views::View* view) {
  if (root_view_) root_view_->SetContentView(view);
}

views::View* WidgetWindow::GetContentView() const { return root_view_ ? root_view_->content_view() : nullptr; }

void WidgetWindow::SetMenu(views::MenuModel* model) {
  if (root_view_) root_view_->SetMenu(model);
}

void WidgetWindow::SetMenuBarVisible(bool visible) {
  if (root_view_) root_view_->SetMenuBarVisible(visible);
}

bool WidgetWindow::IsMenuBarVisible() const { return root_view_ && root_view_->IsMenuBarVisible(); }

void WidgetWindow::SetMenuBarShownOnAlt(bool shown_on_alt) {
  if (root_view_) root_view_->SetMenuBarShownOnAlt(shown_on_alt);
}

bool WidgetWindow::IsMenuBarShownOnAlt() const { return root_view_ && root_view_->IsMenuBarShownOnAlt(); }

void WidgetWindow::HandleKeyboardEvent(const engine::NativeKeyboardEvent& event) {
  NativeWindow::HandleKeyboardEvent(event);
  if (!widget_ || widget_->IsClosed()) return;
  views::KeyEvent key = views::KeyEvent::FromInputEvent(event);
  views::FocusManager* manager = widget_->GetFocusManager();
  base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
  // An accelerator that took the key (a menu item's, or the menu bar's own Alt) ends it.
  if (manager && key.type() == views::kEventKeyPressed && manager->ProcessAccelerator(views::Accelerator(key))) {
    if (self && root_view_) root_view_->ClearAltPressed();
    return;
  }
  if (self && root_view_) root_view_->HandleMenuBarKey(event);
}

void WidgetWindow::ReportViewState() {
  if (!widget_ready_ || !handle_ || !root_view_) return;
  std::vector<platform::WindowViewRecord> views;
  // A window that shows nothing of its own (no content view, no menu bar) has nothing to report.
  if (!root_view_->content_view() && !root_view_->menu_bar()) {
    model_->SetViewRecords(handle_, std::move(views), std::string());
    return;
  }
  const views::View* top = widget_->GetRootView();
  auto record = [&](const char* name, const views::View* view, bool visible) {
    views::Rect bounds = views::View::ConvertRectToTarget(view->parent() ? view->parent() : view, top, view->bounds());
    views.push_back({name, ToWindowRect(bounds), visible});
  };
  record("root", root_view_.get(), root_view_->GetVisible());
  if (WindowMenuBar* bar = root_view_->menu_bar()) record("menuBar", bar, root_view_->IsMenuBarVisible());
  if (views::View* content = root_view_->content_view()) record("content", content, content->GetVisible());
  std::string focused;
  const views::FocusManager* manager = widget_->GetFocusManager();
  if (const views::View* view = manager ? manager->GetFocusedView() : nullptr) {
    if (root_view_->content_view() && root_view_->content_view()->Contains(view))
      focused = "content";
    else if (root_view_->menu_bar() && root_view_->menu_bar()->Contains(view))
      focused = "menuBar";
    else
      focused = "root";
  }
  model_->SetViewRecords(handle_, std::move(views), std::move(focused));
}

void WidgetWindow::OnWidgetDestroyed(views::Widget*) {
  if (handle_) model_->SetMessageObserver(handle_, nullptr);
  handle_ = 0;
  // A modal window gives its parent back and the focus with it.
  NativeWindow* parent = holds_parent_ ? held_parent_.get() : nullptr;
  HoldParent(false);
  if (parent) parent->Focus(true);
  NotifyWindowClosed();
}

void WidgetWindow::OnWidgetActivationChanged(views::Widget*, bool active) {
  if (root_view_) {
    root_view_->ClearAltPressed();
    // A menu bar shown by Alt goes with the activation.
    if (!active && root_view_->IsMenuBarShownOnAlt()) root_view_->SetMenuBarVisible(false);
  }
  if (active)
    NotifyWindowFocus();
  else
    NotifyWindowBlur();
}

void WidgetWindow::OnWidgetVisibilityChanged(views::Widget*, bool visible) {
  if (visible)
    NotifyWindowShow();
  else
    NotifyWindowHide();
}

void WidgetWindow::OnWidgetBoundsChanged(views::Widget*, const views::Rect& new_bounds) {
  const WindowRect old_bounds = last_bounds_;
  last_bounds_ = ToWindowRect(new_bounds);
  if (old_bounds.x != last_bounds_.x || old_bounds.y != last_bounds_.y) NotifyWindowMove();
  if (old_bounds.width != last_bounds_.width || old_bounds.height != last_bounds_.height) NotifyWindowResize();
}

void WidgetWindow::OnWidgetShowStateChanged(views::Widget*) {
  const WindowShowState old_state = last_state_;
  const WindowShowState new_state = model_->GetShowState(handle_);
  last_state_ = new_state;
  if (old_state == WindowShowState::kFullScreen) NotifyWindowLeaveFullScreen();
  if (old_state == WindowShowState::kMaximized && new_state != WindowShowState::kMaximized) NotifyWindowUnmaximize();
  if (old_state == WindowShowState::kMinimized && new_state != WindowShowState::kMinimized) NotifyWindowRestore();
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

void WidgetWindow::OnDidChangeFocus(views::View*, views::View*) { ReportViewState(); }

std::unique_ptr<NativeWindow> CreateNativeWindow(const ScriptDictionary& options, NativeWindow* parent) {
  return std::make_unique<WidgetWindow>(options, parent, &platform::WindowModel::Get());
}

}  // namespace runtime
