#include "runtime/win/widget_window.h"

#include <cmath>
#include <sstream>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "base/strings/utf.h"
#include "engine/views/canvas.h"
#include "engine/views/event.h"
#include "platform/icon/icon.h"
#include "platform/notifications/launcher_entry.h"
#include "platform/window/display_model.h"
#include "platform/window/window_styles.h"
#include "runtime/common/color_string.h"
#include "runtime/browser/window/native_browser_view.h"
#include "runtime/common/desktop_clipboard.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/win/autofill_popup_view.h"
#include "runtime/win/frameless_frame_view.h"
#include "runtime/win/window_drop.h"
#include "runtime/win/window_keys.h"
#include "runtime/win/window_painter.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_window_mirror.h"
#include "platform/screen/platform_screen.h"
#include "runtime/win/menu_window.h"
#include "graphics/core/bitmap.h"
#include "platform/icon/icon.h"
#include "runtime/win/window_root_view.h"
#include "runtime/win/windows_native_widget.h"
#include "runtime/win/windows_non_client_frame.h"

namespace runtime {

using platform::WindowShowState;

namespace {

WindowRect ToWindowRect(const views::Rect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The desktop draws the frame; the window's own hit test answers for its points first.
class WindowFrameView : public views::NativeFrameView {
 public:
  WindowFrameView(views::Widget* widget, NativeWindow* window) : views::NativeFrameView(widget), window_(window) {}
  const char* GetClassName() const override { return "WindowFrameView"; }
  int32_t NonClientHitTest(const views::Point& point) override {
    if (!GetLocalBounds().Contains(point)) return views::kHitNowhere;
    if (int32_t code = window_->NonClientHitTest({point.x, point.y}); code != views::kHitNowhere) return code;
    return views::NativeFrameView::NonClientHitTest(point);
  }

 private:
  NativeWindow* window_;
};

// The always-on-top levels that stay below the taskbar, made once.
const std::array<std::string_view, 5>& BelowTaskbarLevels() {
  static constexpr std::array<std::string_view, 5> kLevels = {"floating", "torn-off-menu", "modal-panel",
                                                              "main-menu", "status"};
  return kLevels;
}

// A size with 20 more (or less) height, never below 0 (a result below 1 becomes 0).
std::optional<WindowSize> GrowHeight(const std::optional<WindowSize>& size, int32_t by) {
  if (!size) return size;
  int64_t height = int64_t{size->height} + by;
  return WindowSize{size->width, height < 1 ? 0 : static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX))};
}

}  // namespace

bool IsBelowTaskbarLevel(std::string_view level) {
  const auto& levels = BelowTaskbarLevels();
  return std::find(levels.begin(), levels.end(), level) != levels.end();
}

uint32_t SystemBackdropFromName(std::string_view name) {
  if (name == "mica") return platform::kBackdropMainWindow;
  if (name == "acrylic") return platform::kBackdropTransientWindow;
  if (name == "tabbed") return platform::kBackdropTabbedWindow;
  if (name == kNoMaterialName) return platform::kBackdropNone;
  return platform::kBackdropAuto;
}

WidgetWindow::WidgetWindow(const ScriptDictionary& options, NativeWindow* parent, platform::WindowModel* model)
    : NativeWindow(options, parent), model_(model) {
  // The displays of the X screen (RandR's monitors, their work areas) are known before the window
  // is placed on one, and menus show on the display.
  if (model_ == &platform::WindowModel::Get()) platform::PlatformScreen::Get();
  // The copy, cut and paste keys of the window's pages go through the desktop's clipboard, whether
  // or not the application's script ever used it.
  if (model_ == &platform::WindowModel::Get()) DesktopClipboard::EnsureForProcess();
  MenuWindowPresenter::Install();
  // The suggestion popups of the window's pages are this layer's views.
  AutofillPopupView::Register();
  root_view_ = std::make_unique<WindowRootView>(this);
  taskbar_host_ = std::make_unique<TaskbarButtonDriver>(
      base::BindRepeating([](platform::WindowModel* model) { return platform::CreateModelTaskbar(model); }, model_));

  std::string title;
  ScriptDictionaryGet(options, kWindowOptionTitle, &title);
  bool auto_hide = false;
  if (ScriptDictionaryGet(options, kWindowOptionAutoHideMenuBar, &auto_hide)) root_view_->SetMenuBarShownOnAlt(auto_hide);
  ScriptDictionaryGet(options, kWindowOptionResizable, &resizable_);
  ScriptDictionaryGet(options, kWindowOptionMinimizable, &minimizable_);
  ScriptDictionaryGet(options, kWindowOptionMaximizable, &maximizable_);
  ScriptDictionaryGet(options, kWindowOptionThickFrame, &thick_frame_);
  // A transparent window has no thick frame.
  if (transparent()) thick_frame_ = false;

  uint32_t button_color = platform::GetSystemColorArgb(platform::kSystemColorButtonFace);
  uint32_t symbol_color = platform::GetSystemColorArgb(platform::kSystemColorButtonText);
  v8::Local<v8::Value> overlay;
  if (ScriptDictionaryGet(options, kWindowOptionTitleBarOverlay, &overlay) && overlay->IsObject()) {
    ScriptDictionary overlay_options(options.isolate(), overlay.As<v8::Object>());
    std::string color;
    if (ScriptDictionaryGet(overlay_options, kWindowOptionOverlayColor, &color)) TryParseColorString(color, &button_color);
    if (ScriptDictionaryGet(overlay_options, kWindowOptionOverlaySymbolColor, &color))
      TryParseColorString(color, &symbol_color);
  }
  SetTitleBarOverlay(button_color, symbol_color, title_bar_overlay_height());

  // A window with a title-bar style of its own is built without the standard frame.
  if (title_bar_style() != 0) clear_has_frame();
  const bool hidden_title_bar = title_bar_style() != 0;

  taskbar_created_message_ = model_->RegisterWindowMessage(kTaskbarCreatedMessageName);
  if (larger_than_screen())
    SetContentSizeConstraints({WindowSize{0, 0}, WindowSize{kLargeWindowMaxSize, kLargeWindowMaxSize}});

  int32_t width = kDefaultWindowWidth, height = kDefaultWindowHeight;
  ScriptDictionaryGet(options, kWindowOptionWidth, &width);
  ScriptDictionaryGet(options, kWindowOptionHeight, &height);
  if (width < 1) width = 0;
  if (height < 1) height = 0;
  last_size_ = {width, height};

  CreateWidget()->AddObserver(this);
  views::Widget::InitParams params;
  params.type = views::Widget::Type::kWindow;
  params.delegate = widget_delegate();
  params.bounds = views::Rect(0, 0, width, height);
  params.window_model = model_;
  // The window's own native widget (WindowsNativeWidget, made below): the views delegate leaves it.
  params.native_widget = std::make_shared<views::NativeWidget>(views::NativeWidget::Kind::kEmbedder);
  params.remove_standard_frame = !has_frame() || hidden_title_bar;
  params.translucent = HasWindowStyleOverride() || hidden_title_bar;
  params.shadow = !(HasWindowStyleOverride() && !has_frame());
  bool focusable = true;
  if (ScriptDictionaryGet(options, kWindowOptionFocusable, &focusable) && !focusable) params.activatable = false;
  if (auto* parent_window = dynamic_cast<WidgetWindow*>(parent)) params.parent = parent_window->widget();
  widget()->Init(std::move(params));
  handle_ = widget()->window();
  native_widget_ = std::make_unique<WindowsNativeWidget>(this);
  native_widget_->SetUpNativeWidget();
  model_->SetMessageObserver(handle_, this);
  {
    // The model made the desktop window before it had an observer: the host hears of its
    // non-client creation now.
    int64_t result = 0;
    native_widget_->tree_host()->FilterWindowMessage(kNonClientCreateMessage, 0, 0, &result);
  }
  model_->SetTitle(handle_, title);

  bool full_screen = false;
  ScriptDictionaryGet(options, kWindowOptionFullScreen, &full_screen);
  std::string window_type;
  ScriptDictionaryGet(options, kWindowOptionType, &window_type);

  if (!has_frame()) {
    const uint32_t frameless =
        thick_frame_ ? platform::kStyleCaption | (resizable_ ? platform::kStyleThickFrame : 0) |
                           (minimizable_ ? platform::kStyleMinimizeBox : 0) |
                           (maximizable_ ? platform::kStyleMaximizeBox : 0)
                     : platform::kStyleMinimizeBox | platform::kStyleMaximizeBox;
    // The visible bit is the model's; a new window is hidden.
    model_->SetStyle(handle_, frameless);
  }
  uint32_t extended = ex_style();
  if (window_type == kToolbarWindowType) extended |= platform::kExStyleToolWindow;
  SetExStyle(extended);

  if (has_frame() && !hidden_title_bar) {
    widget()->set_frame_type(views::Widget::FrameType::kForceNative);
    widget()->FrameTypeChanged();
    if (!thick_frame_) SetStyleBit(platform::kStyleThickFrame, false);
  }

  default_content_view_ = std::make_unique<views::View>();
  default_content_view_->set_owned_by_holder();
  SetContentView(default_content_view_.get());

  WindowSize size{width, height};
  bool use_content_size = false;
  if (has_frame() && ScriptDictionaryGet(options, kWindowOptionUseContentSize, &use_content_size) && use_content_size) {
    use_content_size_ = true;
    const WindowRect window_bounds = ContentBoundsToWindowBounds({0, 0, width, height});
    size = {window_bounds.width, window_bounds.height};
  }
  if (use_content_size_) model_->SetKeepsClientSize(handle_, true);
  CenterOnDisplay({size.width, size.height});
  last_window_state_ = full_screen ? kShowStateFullScreen : kShowStateNormal;

  widget()->AddPreTargetHandler(this);
  last_bounds_ = model_->GetBounds(handle_);
  if (views::FocusManager* manager = widget()->GetFocusManager()) manager->AddFocusChangeListener(this);
  widget_ready_ = true;
  // The window's pixels, on the display when there is one.
  painter_ = std::make_unique<WindowPainter>(widget(), platform::x11::XWindowMirror::ForModel(model_));
  key_input_ = std::make_unique<WindowKeyInput>(this, platform::x11::XWindowMirror::ForModel(model_));
  pointer_input_ = std::make_unique<WindowPointerInput>(this, platform::x11::XWindowMirror::ForModel(model_));
  drop_input_ = std::make_unique<WindowDropInput>(this, platform::x11::XWindowMirror::ForModel(model_));
  OnSizeConstraintsChanged();
  // The caption buttons were made with the widget, before the window had its styles.
  UpdateFrame();
  ReportViewState();
}

WidgetWindow::~WidgetWindow() {
  drop_input_.reset();
  pointer_input_.reset();
  key_input_.reset();
  painter_.reset();
  SetForwardMouseMessages(false);
  // Reports the close (once) while this part of the window still exists.
  if (widget() && !widget()->IsClosed()) widget()->CloseNow();
  HoldParent(false);
  if (views::FocusManager* manager = widget() ? widget()->GetFocusManager() : nullptr)
    manager->RemoveFocusChangeListener(this);
  if (widget()) widget()->RemoveObserver(this);
  if (widget()) widget()->RemovePreTargetHandler(this);
  if (handle_) model_->SetMessageObserver(handle_, nullptr);
  widget_ready_ = false;
  // The tree lets the root view go before the widget does.
  if (root_view_ && root_view_->parent()) root_view_->parent()->RemoveChildView(root_view_.get());
  DestroyWidget();
  root_view_.reset();
  default_content_view_.reset();
}

views::View* WidgetWindow::GetWidgetContentsView() { return root_view_.get(); }

views::View* WidgetWindow::GetWidgetInitiallyFocusedView() {
  views::View* content = root_view_ ? root_view_->content_view() : nullptr;
  return content && content->IsFocusable() ? content : nullptr;
}

std::unique_ptr<views::NonClientFrameView> WidgetWindow::CreateWidgetFrameView(views::Widget* widget) {
  auto frame = std::make_unique<WindowsNonClientFrame>();
  frame->AttachWindowsNonClientFrame(this, widget);
  return frame;
}

std::unique_ptr<views::NonClientFrameView> WidgetWindow::CreateWidgetNativeFrameView(views::Widget* widget) {
  return std::make_unique<WindowFrameView>(widget, this);
}

bool WidgetWindow::ApplyAttachedPageState(bool all) {
  views::NativeWidget* native = widget() ? widget()->native_widget() : nullptr;
  if (!native) return false;
  native->SetAllowsPageThrottling(all);
  return true;
}

bool WidgetWindow::DrawsOwnCaptionButtons() const {
  const WindowsNonClientFrame* frame = non_client_frame();
  return frame && frame->OverlayCondition() && frame->caption_buttons();
}

int32_t WidgetWindow::CaptionButtonsHitTest(const WindowPoint& point) {
  WindowsNonClientFrame* frame = non_client_frame();
  CaptionButtonContainer* buttons = frame ? frame->caption_buttons() : nullptr;
  if (!buttons || !buttons->GetVisible() || !widget()) return 0;
  // From the window's (root view) coordinates into the buttons'.
  views::Point in_buttons{point.x, point.y};
  views::View::ConvertPointToTarget(widget()->GetRootView(), buttons, &in_buttons);
  if (!buttons->HitTestPoint(in_buttons)) return 0;
  return buttons->CaptionButtonHitTest(in_buttons);
}

int32_t WidgetWindow::WidgetHitTest(const WindowPoint& point) {
  if (!widget() || widget()->IsClosed()) return views::kHitNowhere;
  return widget()->NonClientHitTest({point.x, point.y});
}

void WidgetWindow::Close() {
  if (IsWindowClosed() || !handle_) return;
  model_->RequestClose(handle_);
}

void WidgetWindow::CloseImmediately() {
  if (widget() && !widget()->IsClosed()) widget()->CloseNow();
}

bool WidgetWindow::IsVisible() const { return handle_ && model_->IsVisible(handle_) && !IsMinimized(); }

void WidgetWindow::Focus(bool focus) {
  if (!IsVisible()) return;
  if (focus)
    widget()->Activate();
  else
    widget()->Deactivate();
}

void WidgetWindow::Show() {
  if (!handle_) return;
  HoldParent(true);
  model_->Show(handle_, /*activate=*/true);
  // A minimized window comes back as the desktop's taskbar brings it back: in the state it had
  // before, and active.
  if (IsMinimized()) {
    model_->SendSystemCommand(handle_, platform::kSystemCommandRestore);
    model_->Activate(handle_);
  }
}

void WidgetWindow::ShowInactive() {
  if (!handle_) return;
  HoldParent(true);
  model_->Show(handle_, /*activate=*/false);
}

void WidgetWindow::Maximize() {
  if (!widget() || widget()->IsClosed()) return;
  if (transparent()) {
    // A transparent window is maximized by its bounds: the work area, restored from restore_bounds.
    if (IsMaximized()) return;
    restore_bounds_ = GetBounds();
    const platform::DisplayInfo& display = widget()->GetDisplay();
    SetBounds(display.work_area, false);
    NotifyWindowMaximize();
  } else {
    widget()->Maximize();
  }
  ApplyThickFrameRule();
}

void WidgetWindow::Unmaximize() {
  if (!widget() || !IsMaximized()) return;
  if (transparent()) {
    SetBounds(restore_bounds_, false);
    NotifyWindowUnmaximize();
  } else {
    widget()->Restore();
  }
  ApplyThickFrameRule();
}

void WidgetWindow::Minimize() {
  if (widget()) widget()->Minimize();
}

void WidgetWindow::Restore() {
  if (!widget()) return;
  widget()->Restore();
  ApplyThickFrameRule();
}

void WidgetWindow::SetFullScreen(bool full_screen) {
  if (!fullscreenable_ || !widget() || widget()->IsClosed()) return;
  const bool was_full_screen = IsFullScreen();
  base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
  if (full_screen) {
    if (!was_full_screen && thick_frame_) maximized_under_full_screen_ = IsMaximized();
    last_window_state_ = kShowStateFullScreen;
    NotifyStateOnceBoundsHold(StateEvent::kEnterFullScreen);
  } else {
    last_window_state_ = kShowStateNormal;
    NotifyStateOnceBoundsHold(StateEvent::kLeaveFullScreen);
  }
  if (!self || !widget() || widget()->IsClosed()) return;
  if (!thick_frame_) {
    // Without a thick frame full screen is the display's bounds.
    if (full_screen) {
      restore_bounds_ = GetBounds();
      const platform::DisplayInfo& display =
          widget()->display_model()->NearestToPoint(restore_bounds_.x, restore_bounds_.y);
      SetBounds(display.bounds, false);
    } else {
      SetBounds(restore_bounds_, false);
    }
    if (self) FollowFullScreenWithMenuBar(full_screen);
    return;
  }
  setting_full_screen_ = true;
  widget()->SetFullscreen(full_screen);
  if (!self) return;
  setting_full_screen_ = false;
  FollowFullScreenWithMenuBar(IsFullScreen());
  if (was_full_screen && !full_screen && !IsVisible()) SetStyle(style() | platform::kStyleVisible);
}

void WidgetWindow::OnWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) {
  int64_t result = 0;
  FilterWindowMessage(message, w_param, l_param, &result);
}

bool WidgetWindow::FilterWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param, int64_t* result) {
  if (native_widget_ && native_widget_->tree_host())
    return native_widget_->tree_host()->FilterWindowMessage(message, w_param, l_param, result);
  return PreHandleWindowMessage(message, w_param, l_param, result);
}

void WidgetWindow::SetIcon(const platform::Icon* small_icon, const platform::Icon* large_icon) {
  if (!handle_) return;
  model_->SetIconSizes(handle_, small_icon ? small_icon->width() : 0, large_icon ? large_icon->width() : 0);
  model_->SetIconImages(handle_, platform::IconsToWindowImages(small_icon, large_icon));
}

void WidgetWindow::SetAppUserModelId(const std::u16string& app_id) {
  if (handle_) model_->SetAppUserModelId(handle_, app_id);
}

void WidgetWindow::SetProgressBar(double progress, int32_t mode) {
  NativeWindow::SetProgressBar(progress, mode);
  if (!handle_) return;
  taskbar_host_->SetProgressBar(handle_, progress, mode);
  // The desktop's task managers and docks show it over the application's entry: no progress for
  // mode none or a value below 0, an empty bar while indeterminate (the entry has no such state).
  const bool shown = mode != 0 && progress >= 0;
  const bool indeterminate = mode == 1 || progress > kProgressIndeterminateAbove;
  platform::UpdateLauncherEntryProgress(platform::x11::GetWindowClassInstance() + ".desktop", shown,
                                        indeterminate ? 0.0 : progress);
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

void WidgetWindow::SetBounds(const WindowRect& bounds, bool animate) {
  if (is_resizing_ || is_moving_) pending_bounds_ = bounds;
  if (!resizable_) {
    SetMaximumSize({bounds.width, bounds.height});
    SetMinimumSize({bounds.width, bounds.height});
  }
  if (widget() && !widget()->IsClosed()) widget()->SetBounds(views::Rect(bounds.x, bounds.y, bounds.width, bounds.height));
}

WindowRect WidgetWindow::GetBounds() const {
  if (!widget() || widget()->IsClosed()) return {};
  const views::Rect r = IsMinimized() ? widget()->GetRestoredBounds() : widget()->GetWindowBoundsInScreen();
  return ToWindowRect(r);
}

WindowSize WidgetWindow::GetContentSize() const {
  if (IsMinimized()) return NativeWindow::GetContentSize();
  views::View* content = GetContentView();
  if (!content || !widget()) return {};
  widget()->RunPendingLayout();
  return {content->width(), content->height()};
}

WindowRect WidgetWindow::GetNormalBounds() const {
  if (transparent() && IsMaximized()) return restore_bounds_;
  return widget() ? ToWindowRect(widget()->GetRestoredBounds()) : WindowRect();
}

uint32_t WidgetWindow::style() const { return model_->GetStyle(handle_); }

void WidgetWindow::SetStyle(uint32_t style) { model_->SetStyle(handle_, style); }

uint32_t WidgetWindow::ex_style() const { return model_->GetExStyle(handle_); }

void WidgetWindow::SetExStyle(uint32_t ex_style) { model_->SetExStyle(handle_, ex_style); }

void WidgetWindow::SetStyleBit(uint32_t bit, bool on) {
  // Written without the visible bit: the model keeps visibility itself.
  const uint32_t current = style() & ~platform::kStyleVisible;
  SetStyle(on ? current | bit : current & ~bit);
}

void WidgetWindow::ApplyThickFrameRule() {
  if (!thick_frame_ || !handle_) return;
  if (IsMaximized() && !transparent())
    SetStyleBit(platform::kStyleThickFrame, true);
  else if (has_frame())
    SetStyleBit(platform::kStyleThickFrame, resizable_);
}

void WidgetWindow::RefreshOverlayButtons() {
  // The caption buttons of a title-bar overlay are drawn by the frame, which lays itself out anew.
  if (title_bar_style() == 1 && title_bar_overlay()) UpdateFrame();
}

void WidgetWindow::UpdateFrame() {
  WindowsNonClientFrame* frame = non_client_frame();
  if (!frame) return;
  frame->RefreshCaptionButtons();
  if (CaptionButtonContainer* buttons = frame->caption_buttons()) buttons->UpdateCaptionButtons();
  frame->LayOutFrame();
}

WindowsNonClientFrame* WidgetWindow::non_client_frame() const {
  if (!widget() || widget()->IsClosed()) return nullptr;
  return dynamic_cast<WindowsNonClientFrame*>(widget()->frame_view());
}

void WidgetWindow::MakeLayered() {
  if (layered_) return;
  SetExStyle(ex_style() | platform::kExStyleLayered);
  layered_ = true;
}

void WidgetWindow::PlaceBelowTaskbar() {
  const platform::WindowHandle taskbar = model_->FindWindowByClassName(platform::kTaskbarWindowClass);
  if (taskbar) model_->PlaceBelow(handle_, taskbar);
}

void WidgetWindow::SetResizable(bool resizable) {
  if (resizable == resizable_) return;
  if (resizable) {
    SetContentSizeConstraints(saved_size_constraints_);
    SetMaximizeAllowed(maximizable_);
  } else {
    saved_size_constraints_ = GetContentSizeConstraints();
    resizable_ = false;
    SizeConstraints fixed;
    fixed.minimum_size = fixed.maximum_size = GetContentSize();
    SetContentSizeConstraints(fixed);
  }
  resizable_ = resizable;
  ApplyThickFrameRule();
}

bool WidgetWindow::IsResizable() const {
  if (has_frame()) return style() & platform::kStyleThickFrame;
  return resizable_;
}

void WidgetWindow::SetMinimizeAllowed(bool allowed) {
  SetStyleBit(platform::kStyleMinimizeBox, allowed);
  RefreshOverlayButtons();
  minimizable_ = allowed;
}

bool WidgetWindow::IsMinimizeAllowed() const { return style() & platform::kStyleMinimizeBox; }

void WidgetWindow::SetMaximizeAllowed(bool allowed) {
  SetStyleBit(platform::kStyleMaximizeBox, allowed);
  RefreshOverlayButtons();
  maximizable_ = allowed;
}

bool WidgetWindow::IsMaximizeAllowed() const { return style() & platform::kStyleMaximizeBox; }

void WidgetWindow::SetCloseAllowed(bool allowed) {
  model_->SetCloseItemEnabled(handle_, allowed);
  RefreshOverlayButtons();
}

bool WidgetWindow::IsCloseAllowed() const { return handle_ && model_->IsCloseItemEnabled(handle_); }

void WidgetWindow::SetAlwaysOnTop(bool on_top, const std::string& level, int32_t relative_level) {
  if (!widget() || widget()->IsClosed()) return;
  const bool was_on_top = widget()->IsAlwaysOnTop();
  // (The change is reported once, below.)
  setting_always_on_top_ = true;
  widget()->SetAlwaysOnTop(on_top);
  setting_always_on_top_ = false;
  model_->SetTopmostLevel(handle_, on_top ? level : std::string());
  below_taskbar_level_ = false;
  if (on_top && IsBelowTaskbarLevel(level)) {
    below_taskbar_level_ = true;
    PlaceBelowTaskbar();
  }
  if (was_on_top != widget()->IsAlwaysOnTop()) NotifyWindowAlwaysOnTopChanged();
}

bool WidgetWindow::IsAlwaysOnTop() const { return widget() && widget()->IsAlwaysOnTop(); }

void WidgetWindow::CenterOnDisplay(const views::Size& size) {
  if (!widget() || widget()->IsClosed()) return;
  const platform::DisplayModel& displays = platform::DisplayModel::Get();
  platform::ScreenRect area = displays.primary().work_area;
  // The display that holds the pointer, on a display; the primary one otherwise.
  if (model_ == &platform::WindowModel::Get()) {
    if (platform::x11::XConnection* connection = platform::x11::XConnection::Get()) {
      const platform::x11::XcbFunctions& xcb = connection->xcb();
      xcb_query_pointer_reply_t* pointer = connection->WaitReply(
          xcb.xcb_query_pointer_reply, xcb.xcb_query_pointer(connection->connection(), connection->root()));
      if (pointer && pointer->same_screen) {
        const float scale = displays.primary().scale_factor;
        area = displays
                   .NearestToPoint(int32_t(std::floor(pointer->root_x / double(scale))),
                                   int32_t(std::floor(pointer->root_y / double(scale))))
                   .work_area;
      }
      free(pointer);
    }
  }
  // Centred; a window larger than the work area is fitted inside it, as desktops do, so that all
  // of it (its caption too) is on the screen.
  const int32_t width = area.width > 0 ? std::min(size.width, area.width) : size.width;
  const int32_t height = area.height > 0 ? std::min(size.height, area.height) : size.height;
  const int64_t x = area.x + (int64_t{area.width} - width) / 2;
  const int64_t y = area.y + (int64_t{area.height} - height) / 2;
  widget()->SetBounds(views::Rect(views::ClampToInt32(x), views::ClampToInt32(y), width, height));
}

void WidgetWindow::Center() {
  if (widget()) widget()->CenterWindow(widget()->GetWindowBoundsInScreen().size());
}

void WidgetWindow::Invalidate() {
  if (!widget()) return;
  const WindowRect bounds = GetBounds();
  widget()->SchedulePaintInRect(views::Rect(0, 0, bounds.width, bounds.height));
}

void WidgetWindow::FlashFrame(bool flash) {
  NativeWindow::FlashFrame(flash);
  model_->SetFlashing(handle_, flash);
}

void WidgetWindow::SetTaskbarButtonHidden(bool hidden) {
  NativeWindow::SetTaskbarButtonHidden(hidden);
  if (!handle_) return;
  model_->SetTaskbarButton(handle_, !hidden);
  if (!hidden) taskbar_host_->RestoreThumbnailButtons(handle_);
}

void WidgetWindow::SetBackgroundColor(uint32_t argb) {
  NativeWindow::SetBackgroundColor(argb);
  if (root_view_) root_view_->SetBackground(views::CreateSolidBackground(argb));
  // The colour is the window's own: other windows keep theirs.
  model_->SetBackgroundColor(handle_, argb);
  if (widget()) widget()->SchedulePaint();
}

void WidgetWindow::SetHasShadow(bool shadow) {
  NativeWindow::SetHasShadow(shadow);
  model_->SetShadow(handle_, shadow);
}

bool WidgetWindow::HasShadow() const { return handle_ && model_->HasShadow(handle_); }

void WidgetWindow::SetOpacity(double opacity) {
  MakeLayered();
  // NaN counts as 0.
  const double clamped = opacity > 1.0 ? 1.0 : opacity > 0.0 ? opacity : 0.0;
  model_->SetLayeredAlpha(handle_, static_cast<uint8_t>(clamped * 255));
  opacity_ = clamped;
}

void WidgetWindow::SetIgnoreMouseEvents(bool ignore, bool forward) {
  NativeWindow::SetIgnoreMouseEvents(ignore, forward);
  uint32_t extended = ex_style();
  if (ignore) {
    extended |= platform::kExStyleTransparent | platform::kExStyleLayered;
  } else {
    extended &= ~(platform::kExStyleTransparent | platform::kExStyleLayered);
    if (layered_) extended |= platform::kExStyleLayered;
  }
  SetExStyle(extended);
  SetForwardMouseMessages(ignore && forward);
}

void WidgetWindow::SetExcludeFromCapture(bool exclude) {
  NativeWindow::SetExcludeFromCapture(exclude);
  model_->SetDisplayAffinity(handle_, exclude ? platform::kDisplayAffinityExcludeFromCapture
                                              : platform::kDisplayAffinityNone);
  MakeLayered();
}

void WidgetWindow::SetActivatable(bool activatable) {
  NativeWindow::SetActivatable(activatable);
  if (widget()) widget()->SetCanActivate(activatable);
  const uint32_t extended = ex_style();
  SetExStyle(activatable ? extended & ~platform::kExStyleNoActivate : extended | platform::kExStyleNoActivate);
  SetTaskbarButtonHidden(!activatable);
  Focus(false);
}

bool WidgetWindow::IsActivatable() const {
  return widget() && widget()->CanActivate() && !(ex_style() & platform::kExStyleNoActivate);
}

void WidgetWindow::SetSystemBackdrop(const std::string& material) {
  NativeWindow::SetSystemBackdrop(material);
  if (!handle_ || !model_->supports_system_backdrop()) return;
  const uint32_t backdrop = SystemBackdropFromName(material);
  if (!model_->SetCompositorAttribute(handle_, platform::kAttributeSystemBackdrop, backdrop))
    LOG(WARNING) << "cannot set the window's system backdrop to " << material;
  const uint32_t caption = backdrop > platform::kBackdropNone && !has_frame() ? platform::kCaptionColorNone
                                                                              : platform::kCaptionColorDefault;
  if (!model_->SetCompositorAttribute(handle_, platform::kAttributeCaptionColor, caption))
    LOG(WARNING) << "cannot set the window's caption colour";
}

void WidgetWindow::SetAspectRatio(double ratio, const WindowSize& extra) {
  NativeWindow::SetAspectRatio(ratio, extra);
  if (!widget()) return;
  widget()->SetAspectRatio(ratio > 0 ? views::SizeF{ratio * 100, 100} : views::SizeF{0, 100},
                          {extra.width, extra.height});
}

bool WidgetWindow::PlaceBelowSourceWindow(const std::string& source_id) {
  const platform::DesktopMediaId id = platform::ParseDesktopMediaId(source_id);
  if (id.type != platform::DesktopMediaId::kTypeWindow || id.id <= 0 || id.id > INT32_MAX) return false;
  platform::WindowHandle target = static_cast<platform::WindowHandle>(id.id);
  if (!model_->Exists(target)) return false;
  // Below the window's root owner.
  for (platform::WindowHandle owner = model_->GetOwner(target); owner; owner = model_->GetOwner(owner)) target = owner;
  // The answer is the id's: a window below itself stays where it is.
  model_->PlaceBelow(handle_, target);
  return true;
}

void WidgetWindow::RaiseToTop() { model_->RaiseToTop(handle_); }

WindowRect WidgetWindow::ContentBoundsToWindowBounds(const WindowRect& bounds) const {
  if (!has_frame()) return bounds;
  WindowRect window_bounds = bounds;
  if (widget() && widget()->non_client_view()) {
    // The frame metrics are in device-independent units already.
    const views::Rect r = widget()->non_client_view()->GetWindowBoundsForClientBounds(
        views::Rect(bounds.x, bounds.y, bounds.width, bounds.height));
    window_bounds = ToWindowRect(r);
  }
  if (root_view_ && root_view_->HasMenuBar() && root_view_->IsMenuBarVisible()) {
    window_bounds.y = views::ClampSub(window_bounds.y, kMenuBarHeight);
    window_bounds.height = views::ClampAdd(window_bounds.height, kMenuBarHeight);
  }
  return window_bounds;
}

WindowRect WidgetWindow::WindowBoundsToContentBounds(const WindowRect& bounds) const {
  if (!has_frame()) return bounds;
  const platform::FrameMetrics frame = handle_ ? model_->GetFrameMetrics(handle_) : platform::FrameForStyle(style(), ex_style());
  WindowRect content{views::ClampAdd(bounds.x, frame.left), views::ClampAdd(bounds.y, frame.top),
                     std::max(0, bounds.width - frame.left - frame.right),
                     std::max(0, bounds.height - frame.top - frame.bottom)};
  if (root_view_ && root_view_->HasMenuBar() && root_view_->IsMenuBarVisible()) {
    content.y = views::ClampAdd(content.y, kMenuBarHeight);
    content.height = std::max(0, content.height - kMenuBarHeight);
  }
  return content;
}

void WidgetWindow::OnSizeConstraintsChanged() {
  if (thick_frame_ && widget() && widget()->non_client_view()) widget()->OnSizeConstraintsChanged();
  if (resizable_) saved_size_constraints_ = GetContentSizeConstraints();
  if (!handle_) return;
  // The desktop keeps the limits in window terms.
  const SizeConstraints limits = GetSizeConstraints();
  std::optional<platform::ScreenSize> minimum, maximum;
  if (limits.HasMinimumSize()) minimum = platform::ScreenSize{limits.GetMinimumSize().width, limits.GetMinimumSize().height};
  if (limits.HasMaximumSize()) maximum = platform::ScreenSize{limits.GetMaximumSize().width, limits.GetMaximumSize().height};
  model_->SetSizeLimits(handle_, minimum, maximum);
}

void WidgetWindow::OnWindowFlagsChanged() {
  if (!handle_) return;
  const WindowFlags& flags = window_flags();
  std::vector<std::pair<std::string, std::string>> entries;
  auto add = [&entries](const char* name, const std::optional<bool>& value) {
    if (value) entries.emplace_back(name, *value ? "true" : "false");
  };
  add(kWindowOptionResizable, flags.resizable);
  add(kWindowOptionMovable, flags.movable);
  add(kWindowOptionSkipTaskbar, flags.skip_taskbar);
  add(kWindowOptionHasShadow, flags.shadow);
  add(kWindowOptionKiosk, flags.kiosk);
  add(kWindowOptionClosable, flags.closable);
  if (flags.opacity) {
    std::ostringstream text;
    text << (std::isfinite(*flags.opacity) ? *flags.opacity : 0.0);
    entries.emplace_back(kWindowOptionOpacity, text.str());
  }
  model_->SetWindowFlags(handle_, std::move(entries));
}

void WidgetWindow::SetFullScreenAllowed(bool allowed) {
  fullscreenable_ = allowed;
  if (handle_) model_->SetFullScreenable(handle_, allowed);
}

double WidgetWindow::GetWindowScaleFactor() const {
  return widget() && !widget()->IsClosed() ? widget()->GetDeviceScaleFactor() : 1.0;
}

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
    if (handle_) model_->SetModal(handle_, true);
    parent->ChangeModalChildCount(1);
    return;
  }
  if (!holds_parent_) return;
  holds_parent_ = false;
  if (auto* parent = static_cast<WidgetWindow*>(held_parent_.get())) parent->ChangeModalChildCount(-1);
  held_parent_ = nullptr;
}

bool WidgetWindow::IsMinimized() const { return model_->GetShowState(handle_) == WindowShowState::kMinimized; }

bool WidgetWindow::IsMaximized() const {
  if (model_->GetShowState(handle_) == WindowShowState::kMaximized) return true;
  // A transparent window is maximized by its bounds: exactly its display's work area.
  if (!transparent() || IsMinimized() || !widget() || widget()->IsClosed()) return false;
  return GetBounds() == widget()->GetDisplay().work_area;
}

bool WidgetWindow::IsFullScreen() const { return model_->GetShowState(handle_) == WindowShowState::kFullScreen; }

void WidgetWindow::SetPageFullScreen(bool enter) { model_->SetExclusiveAccess(handle_, enter); }

bool WidgetWindow::IsPageFullScreen() const { return model_->HasExclusiveAccess(handle_); }

void WidgetWindow::SetParentWindow(NativeWindow* parent) {
  NativeWindow::SetParentWindow(parent);
  const platform::WindowHandle owner = parent ? parent->GetAcceleratedWidget() : 0;
  // The window model applies a new owner at once: no hiding and showing again is needed.
  if (owner != model_->GetOwner(handle_)) model_->SetOwner(handle_, owner);
}

void WidgetWindow::SetContentView(views::View* view) {
  if (root_view_) root_view_->SetContentView(view);
}

views::View* WidgetWindow::GetContentView() const { return root_view_ ? root_view_->content_view() : nullptr; }

void WidgetWindow::AddChildView(views::View* view) {
  NativeWindow::AddChildView(view);
  views::View* content = GetContentView();
  if (!view || !content || view->parent() == content) return;
  content->AddChildViewRaw(view);
  ReportViewState();
}

void WidgetWindow::RemoveChildView(views::View* view) {
  if (!view) return;
  if (views::View* parent = view->parent(); parent && parent == GetContentView()) parent->RemoveChildView(view);
  NativeWindow::RemoveChildView(view);
  ReportViewState();
}

void WidgetWindow::RaiseChildView(views::View* view) {
  const std::vector<views::View*>& views = child_views();
  if (!view || std::find(views.begin(), views.end(), view) == views.end()) return;
  NativeWindow::RaiseChildView(view);
  if (views::View* content = GetContentView(); content && view->parent() == content)
    content->ReorderChildView(view, content->children().size());
  ReportViewState();
}

void WidgetWindow::SetMenu(views::MenuModel* model) {
  if (!root_view_) return;
  if (!(use_content_size_ && has_frame() && !root_view_->IsMenuBarShownOnAlt())) {
    root_view_->SetMenu(model);
    return;
  }
  // The content keeps its size: the window grows (or shrinks) by the menu bar.
  const WindowSize content_size = GetContentSize();
  const bool had_menu_bar = root_view_->HasMenuBar();
  base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
  root_view_->SetMenu(model);
  if (!self || !root_view_ || had_menu_bar == root_view_->HasMenuBar()) return;
  SizeConstraints constraints = GetContentSizeConstraints();
  constraints.maximum_size = GrowHeight(constraints.maximum_size, kMenuBarHeight);
  constraints.minimum_size = GrowHeight(constraints.minimum_size, kMenuBarHeight);
  SetContentSizeConstraints(constraints);
  SetNativeContentSize(content_size, false);
}

void WidgetWindow::SetMenuBarVisible(bool visible) {
  menu_bar_hidden_for_full_screen_ = false;
  if (root_view_) root_view_->SetMenuBarVisible(visible);
}

void WidgetWindow::FollowFullScreenWithMenuBar(bool full_screen) {
  if (!root_view_) return;
  if (full_screen && !menu_bar_hidden_for_full_screen_) {
    // (A bar that Alt shows goes and comes by its own rules.)
    if (!root_view_->IsMenuBarVisible() || root_view_->IsMenuBarShownOnAlt()) return;
    root_view_->SetMenuBarVisible(false);
    menu_bar_hidden_for_full_screen_ = true;
  } else if (!full_screen && menu_bar_hidden_for_full_screen_) {
    menu_bar_hidden_for_full_screen_ = false;
    root_view_->SetMenuBarVisible(true);
  }
}

bool WidgetWindow::IsMenuBarVisible() const { return root_view_ && root_view_->IsMenuBarVisible(); }

void WidgetWindow::SetMenuBarShownOnAlt(bool shown_on_alt) {
  if (root_view_) root_view_->SetMenuBarShownOnAlt(shown_on_alt);
}

bool WidgetWindow::IsMenuBarShownOnAlt() const { return root_view_ && root_view_->IsMenuBarShownOnAlt(); }

void WidgetWindow::HandleKeyboardEvent(const engine::NativeKeyboardEvent& event) {
  NativeWindow::HandleKeyboardEvent(event);
  if (widget_destroyed_ || !widget() || widget()->IsClosed()) return;
  views::KeyEvent key = views::KeyEvent::FromInputEvent(event);
  views::FocusManager* manager = widget()->GetFocusManager();
  base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
  // An accelerator that took the key (a menu item's, or the menu bar's own Alt) ends it.
  if (manager && key.type() == views::kEventKeyPressed && manager->ProcessAccelerator(views::Accelerator(key))) {
    if (self && root_view_) root_view_->ClearAltPressed();
    return;
  }
  if (self && root_view_ && root_view_->HandleUnhandledMenuBarKey(event)) return;
  if (self && root_view_) root_view_->HandleMenuBarKey(event);
}

void WidgetWindow::ReportViewState() {
  if (!widget_ready_ || !handle_ || !root_view_) return;
  std::vector<platform::WindowViewRecord> views;
  // A window that shows nothing of its own (only the empty view it was made with, no menu bar) has
  // nothing to report.
  views::View* own_content = root_view_->content_view() == default_content_view_.get() ? nullptr : root_view_->content_view();
  if (!own_content && !root_view_->menu_bar() && child_views().empty()) {
    model_->SetViewRecords(handle_, std::move(views), std::string());
    return;
  }
  const views::View* top = widget()->GetRootView();
  auto record = [&](const char* name, const views::View* view, bool visible) {
    // A view out of the tree (a hidden menu bar) keeps the bounds it was last given.
    views::Rect bounds =
        view->parent() ? views::View::ConvertRectToTarget(view->parent(), top, view->bounds()) : view->bounds();
    views.push_back({name, ToWindowRect(bounds), visible});
  };
  record("root", root_view_.get(), root_view_->GetVisible());
  if (WindowMenuBar* bar = root_view_->menu_bar()) record("menuBar", bar, root_view_->IsMenuBarVisible());
  if (views::View* content = root_view_->content_view()) record("content", content, content->GetVisible());
  // The child views over the content, bottom first.
  int32_t child_index = 0;
  for (const views::View* child : child_views()) {
    const std::string name = "child" + std::to_string(child_index++);
    record(name.c_str(), child, child->GetVisible());
  }
  std::string focused;
  const views::FocusManager* manager = widget()->GetFocusManager();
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
  widget_destroyed_ = true;
  painter_.reset();
  if (handle_) model_->SetMessageObserver(handle_, nullptr);
  handle_ = 0;
  // A modal window gives its parent back and the focus with it.
  NativeWindow* parent = holds_parent_ ? held_parent_.get() : nullptr;
  HoldParent(false);
  if (parent) parent->Focus(true);
  NotifyWindowClosed();
}

void WidgetWindow::OnWidgetActivationChanged(views::Widget*, bool active) {
  // The desktop raised the activated window over the taskbar: it goes below it again.
  if (active && below_taskbar_level_) PlaceBelowTaskbar();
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
  const WindowRect bounds = GetBounds();
  if (bounds.width != last_size_.width || bounds.height != last_size_.height) {
    // The panes follow first, in attachment order (one may not go while the others resize).
    const std::vector<NativeBrowserView*> panes = browser_views();
    for (NativeBrowserView* pane : panes) {
      const std::vector<NativeBrowserView*>& now = browser_views();
      if (std::find(now.begin(), now.end(), pane) == now.end()) continue;
      pane->RecordAutoResizeProportions(last_size_);
      pane->AutoResize(bounds, bounds.width - last_size_.width, bounds.height - last_size_.height);
    }
    last_size_ = {bounds.width, bounds.height};
    NotifyWindowResize();
    ReportViewState();
  }
  FlushStateEvents();
}

void WidgetWindow::NotifyStateOnceBoundsHold(StateEvent event) {
  pending_state_events_.push_back(event);
  if (pending_state_events_.size() > 1) return;
  // The events go once the bounds of the new state hold: with the bounds change that comes with the
  // state (OnWidgetBoundsChanged), or at once when the window has those bounds already (maximized to
  // its display's work area, full screen on its display's bounds). Going back to normal bounds, the
  // window manager's configure always follows, however late a loaded desktop sends it.
  std::optional<WindowRect> held;
  if (widget() && !widget()->IsClosed()) {
    const WindowShowState state = model_->GetShowState(handle_);
    const platform::DisplayInfo& display = widget()->GetDisplay();
    const bool back_maximized =
        state == WindowShowState::kMaximized || (state == WindowShowState::kFullScreen && maximized_under_full_screen_);
    if (event == StateEvent::kMaximize || (event == StateEvent::kLeaveFullScreen && back_maximized))
      held = ToWindowRect({display.work_area.x, display.work_area.y, display.work_area.width, display.work_area.height});
    else if (event == StateEvent::kEnterFullScreen)
      held = ToWindowRect({display.bounds.x, display.bounds.y, display.bounds.width, display.bounds.height});
    // Back to normal: the bounds the window had as it left the normal state. A window manager that
    // never moved or sized the window for the state has no configure to send (the window still has
    // them); one that did has it to come, the window having the state's bounds until then.
    else if (event == StateEvent::kUnmaximize || event == StateEvent::kLeaveFullScreen)
      held = bounds_as_normal_;
  }
  const bool on_display = handle_ && platform::x11::XWindowMirror::XWindowOfAnyThread(handle_);
  // Back to normal with the bounds of the state it left: a window manager that sized the window for
  // that state need not size it back, and one that does gives it the bounds it had, so the window
  // asks for those itself, as the application's own restore does. (A moment later, and only while
  // nothing has moved the window since: the application's restore sets them right after the state,
  // and a window manager that sizes the window back writes the state first and configures after
  // it; asked for while that configure is on its way, the window would be sized twice.)
  if (on_display && held && (event == StateEvent::kUnmaximize || event == StateEvent::kLeaveFullScreen) &&
      GetBounds() != *held) {
    constexpr base::TimeDelta kWindowManagerSizesBack = base::Milliseconds(250);
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
        base::SourceLocation::Current(),
        base::BindOnce(
            [](base::WeakReference<NativeWindow> weak, WindowRect left, WindowRect normal) {
              auto* self = static_cast<WidgetWindow*>(weak.get());
              if (self && self->widget() && !self->widget()->IsClosed() && !self->pending_state_events_.empty() &&
                  self->model_->GetShowState(self->handle_) == WindowShowState::kNormal && self->GetBounds() == left)
                self->SetBounds(normal, false);
            },
            GetNativeWindowWeakReference(), GetBounds(), *held),
        kWindowManagerSizesBack);
  }
  // A window manager that never configures (or refuses the state) still has the events heard, late.
  constexpr base::TimeDelta kWindowManagerSilent = base::Seconds(2);
  FlushStateEventsAfter(!on_display || (held && GetBounds() == *held) ? base::TimeDelta() : kWindowManagerSilent);
}

void WidgetWindow::FlushStateEventsAfter(base::TimeDelta delay) {
  const uint64_t wait = ++state_events_wait_;
  auto flush = base::BindOnce(
      [](base::WeakReference<NativeWindow> weak, uint64_t wait) {
        auto* self = static_cast<WidgetWindow*>(weak.get());
        // A wait the bounds already ended leaves the events that came after it to their own.
        if (self && self->state_events_wait_ == wait) self->FlushStateEvents();
      },
      GetNativeWindowWeakReference(), wait);
  if (delay.is_zero())
    base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(), std::move(flush));
  else
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), std::move(flush), delay);
}

void WidgetWindow::FlushStateEvents() {
  base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
  while (self && !pending_state_events_.empty()) {
    const StateEvent event = pending_state_events_.front();
    pending_state_events_.erase(pending_state_events_.begin());
    switch (event) {
      case StateEvent::kMaximize: NotifyWindowMaximize(); break;
      case StateEvent::kUnmaximize: NotifyWindowUnmaximize(); break;
      case StateEvent::kEnterFullScreen: NotifyWindowEnterFullScreen(); break;
      case StateEvent::kLeaveFullScreen: NotifyWindowLeaveFullScreen(); break;
    }
  }
}

void WidgetWindow::OnWidgetShowStateChanged(views::Widget*) {
  const WindowShowState old_state = last_state_;
  const WindowShowState new_state = model_->GetShowState(handle_);
  last_state_ = new_state;
  if (new_state == WindowShowState::kNormal) maximized_under_full_screen_ = false;
  // (The model's bounds are still those of the normal state: the window manager's configure for the
  // new one, if any, follows the state.)
  if (old_state == WindowShowState::kNormal &&
      (new_state == WindowShowState::kMaximized || new_state == WindowShowState::kFullScreen))
    bounds_as_normal_ = GetBounds();
  // SetFullScreen reports its own change.
  const bool report_full_screen = !setting_full_screen_;
  // Maximize, minimize and restore are reported from the size messages (PreHandleWindowMessage),
  // and so is a return to full screen from minimized.
  if (old_state == WindowShowState::kFullScreen && report_full_screen)
    NotifyStateOnceBoundsHold(StateEvent::kLeaveFullScreen);
  if (new_state == WindowShowState::kFullScreen && old_state != WindowShowState::kMinimized && report_full_screen)
    NotifyStateOnceBoundsHold(StateEvent::kEnterFullScreen);
  // (SetFullScreen's own change follows once the widget has it.)
  if (report_full_screen && new_state != WindowShowState::kMinimized)
    FollowFullScreenWithMenuBar(new_state == WindowShowState::kFullScreen);
  // The window manager may pass through the normal state on its way back to maximized, a window
  // full screen on a display without panels keeping its bounds all the way: once maximized on its
  // work area, the bounds hold and no configure is to come.
  if (!pending_state_events_.empty() && new_state == WindowShowState::kMaximized && widget() && !widget()->IsClosed()) {
    const platform::ScreenRect area = widget()->GetDisplay().work_area;
    if (GetBounds() == ToWindowRect({area.x, area.y, area.width, area.height})) {
      FlushStateEventsAfter(base::TimeDelta());
    }
  }
}

void WidgetWindow::OnWidgetShowStateConfirmed(views::Widget*) {
  // The window manager shows the window maximized or full screen: the bounds it has now are the
  // state's, whatever the window manager made of them (one that leaves a window its size never
  // configures it). One that sizes the window may write the state first and configure it after, so
  // while the window still has the bounds it had as normal the configure has a moment to come (its
  // bounds end the wait); one that leaves the window its size is heard after that moment, not after
  // the long wait for one that never answers. The way back to normal still waits for its
  // configure, which always comes.
  const WindowShowState state = model_->GetShowState(handle_);
  if (pending_state_events_.empty() || (state != WindowShowState::kMaximized && state != WindowShowState::kFullScreen))
    return;
  constexpr base::TimeDelta kWindowManagerSizes = base::Milliseconds(250);
  if (bounds_as_normal_ && GetBounds() == *bounds_as_normal_)
    FlushStateEventsAfter(kWindowManagerSizes);
  else
    FlushStateEvents();
}

void WidgetWindow::OnWidgetAlwaysOnTopChanged(views::Widget*) {
  // The desktop's own change (the window manager's "always on top"): the application hears it as
  // it hears its own.
  if (!setting_always_on_top_) NotifyWindowAlwaysOnTopChanged();
}

void WidgetWindow::OnMouseEvent(const views::MouseEvent& event) {
  if (event.type() == views::kEventMousePressed) SetKeyboardMenuPoint(std::nullopt);
  if (event.type() == views::kEventMousePressed && root_view_) root_view_->ClearAltPressed();
}

void WidgetWindow::OnDidChangeFocus(views::View* focused_before, views::View* focused_now) {
  // The keyboard moving from one page of the window to another: the one it left loses the focus
  // (its blur events), the one it reached has it while the window does.
  engine::PageContents* before = PageOfFocusedView(focused_before);
  engine::PageContents* now = PageOfFocusedView(focused_now);
  if (before && now && before != now) {
    base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
    before->SetFocused(false);
    if (!self || widget_destroyed_ || !widget()) return;
    // What the blur ran may have moved the focus on, or taken the page away: the page is found again.
    views::FocusManager* manager = widget()->GetFocusManager();
    now = manager ? PageOfFocusedView(const_cast<views::View*>(manager->GetFocusedView())) : nullptr;
    if (now && IsFocused()) now->SetFocused(true);
  }
  ReportViewState();
}

std::unique_ptr<NativeWindow> CreateNativeWindow(const ScriptDictionary& options, NativeWindow* parent) {
  return std::make_unique<WidgetWindow>(options, parent, &platform::WindowModel::Get());
}

}  // namespace runtime
