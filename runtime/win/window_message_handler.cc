// The first look of a platform window at each of its window messages: size, move, system-command,
// context-menu, end-session, taskbar and accessibility messages become the window's notifications;
// listeners may refuse a resize or a move; the show state follows the size messages. Also the
// forwarding of pointer moves to the page of a window that ignores the mouse.
#include <set>
#include <utility>

#include "platform/window/system_metrics.h"
#include "platform/window/window_model.h"
#include "runtime/win/window_keys.h"
#include "runtime/win/caption_buttons.h"
#include "runtime/win/widget_window.h"
#include "runtime/win/windows_non_client_frame.h"

namespace runtime {
namespace {

constexpr uint32_t kGetMinMaxInfoMessage = 0x0024;
constexpr uint32_t kGetObjectMessage = 0x003D;
constexpr uint32_t kNonClientCalcSizeMessage = 0x0083;
// The accessibility object id of a window's client area.
constexpr int32_t kClientObjectId = -4;
// A parent-notify message's low word for a created child.
constexpr uint64_t kChildCreated = 1;

// The windows that forward pointer moves (in pointer order), and the desktop's pointer hook that
// serves them, with the model it was installed in. UI thread only.
struct ForwardingState {
  std::set<WidgetWindow*> windows;
  platform::WindowModel* model = nullptr;
  int32_t hook = 0;
};
ForwardingState& Forwarding() {
  static ForwardingState* state = new ForwardingState();
  return *state;
}

// The sizing edge codes 1 to 8 as the notification's edges; another code counts as the bottom.
ResizeEdge EdgeFromSizingCode(uint64_t code) {
  switch (code) {
    case 1:
      return ResizeEdge::kLeft;
    case 2:
      return ResizeEdge::kRight;
    case 3:
      return ResizeEdge::kTop;
    case 4:
      return ResizeEdge::kTopLeft;
    case 5:
      return ResizeEdge::kTopRight;
    case 6:
      return ResizeEdge::kBottom;
    case 7:
      return ResizeEdge::kBottomLeft;
    case 8:
      return ResizeEdge::kBottomRight;
    default:
      return ResizeEdge::kBottom;
  }
}

platform::ScreenRect* BoundsRecord(int64_t l_param) { return reinterpret_cast<platform::ScreenRect*>(l_param); }

WindowRect ToWindowRect(const platform::ScreenRect& r) { return {r.x, r.y, r.width, r.height}; }

int32_t SignedLow(int64_t value) { return static_cast<int16_t>(value & 0xFFFF); }
int32_t SignedHigh(int64_t value) { return static_cast<int16_t>((value >> 16) & 0xFFFF); }

}  // namespace

bool WidgetWindow::PreHandleWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param, int64_t* result) {
  NotifyWindowMessage(message, w_param, l_param);

  // While the placement is re-applied the desktop's default handling answers everything but the
  // size calculation.
  if (is_setting_placement_) {
    if (message == kNonClientCalcSizeMessage) return false;
    *result = 0;
    return true;
  }

  if (taskbar_created_message_ && message == taskbar_created_message_) {
    if (handle_) taskbar_host_->RestoreThumbnailButtons(handle_);
    return true;
  }

  switch (message) {
    case platform::kWindowMessageKeyDown:
    case platform::kWindowMessageKeyUp:
    case platform::kWindowMessageChar:
      DeliverKeyEvent(KeyboardEventOfMessage(message, w_param, l_param, base::TimeTicks::Now()), nullptr,
                      /*type_chars=*/false);
      return true;
    case platform::kWindowMessageSize:
      HandleWindowSizeMessage(w_param);
      return false;
    case platform::kWindowMessageEndSession:
      if (w_param != 0) NotifyWindowShutdown();
      return false;
    case kGetMinMaxInfoMessage:
      // The model keeps no placement records apart from the widget's restore bounds, so there is
      // nothing to repair; the normal bounds taken at maximize or minimize are simply dropped.
      last_normal_bounds_ = {};
      return false;
    case kGetObjectMessage:
      if (static_cast<int32_t>(l_param) == kClientObjectId && !screen_reader_found_) CheckForScreenReader();
      return false;
    case platform::kWindowMessageContextMenu: {
      bool prevent = false;
      NotifyWindowSystemContextMenu(SignedLow(l_param), SignedHigh(l_param), &prevent);
      return prevent;
    }
    case platform::kWindowMessageCommand:
      if (((w_param >> 16) & 0xFFFF) == platform::kThumbnailButtonClickCode)
        return taskbar_host_->HandleThumbnailButtonEvent(static_cast<uint32_t>(w_param & 0xFFFF));
      return false;
    case platform::kWindowMessageSystemCommand:
      return transparent() && (w_param & 0xFFF0) == platform::kSystemCommandMaximize;
    case platform::kWindowMessageInitMenu:
      if (!transparent() || !handle_) return false;
      model_->SetSystemMenuItemEnabled(handle_, platform::kSystemCommandMaximize, false);
      model_->SetSystemMenuItemEnabled(handle_, platform::kSystemCommandRestore, false);
      return true;
    case platform::kWindowMessageParentNotify:
      if ((w_param & 0xFFFF) == kChildCreated && !legacy_window_)
        legacy_window_ = static_cast<platform::WindowHandle>(l_param);
      return false;
    case platform::kWindowMessageSizing:
      return HandleWillResize(w_param, l_param);
    case platform::kWindowMessageMoving:
      return HandleWillMove(l_param);
    case platform::kWindowMessageExitSizeMove:
      HandleExitSizeMove();
      return false;
    default:
      return false;
  }
}

bool WidgetWindow::HandleWillResize(uint64_t edge, int64_t l_param) {
  is_resizing_ = true;
  platform::ScreenRect* record = BoundsRecord(l_param);
  if (!record) return false;
  // The model's bounds are device-independent already.
  bool prevent = false;
  base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
  NotifyWindowWillResize(ToWindowRect(*record), EdgeFromSizingCode(edge), &prevent);
  if (!self || !prevent) return false;
  *record = model_->GetBounds(handle_);
  pending_bounds_.reset();
  return true;
}

bool WidgetWindow::HandleWillMove(int64_t l_param) {
  is_moving_ = true;
  platform::ScreenRect* record = BoundsRecord(l_param);
  if (!record) return false;
  bool prevent = false;
  base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
  NotifyWindowWillMove(ToWindowRect(*record), &prevent);
  if (!self) return false;
  if (!prevent && movable_) return false;
  *record = model_->GetBounds(handle_);
  pending_bounds_.reset();
  return true;
}

void WidgetWindow::HandleExitSizeMove() {
  base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
  if (is_resizing_) {
    is_resizing_ = false;
    NotifyWindowResized();
    if (!self) return;
  }
  if (is_moving_) {
    is_moving_ = false;
    NotifyWindowMoved();
    if (!self) return;
  }
  if (std::optional<WindowRect> bounds = std::exchange(pending_bounds_, std::nullopt)) SetBounds(*bounds, false);
}

void WidgetWindow::CheckForScreenReader() {
  // Screen readers announce themselves on the desktop's accessibility bus, which this build does not
  // reach: the probe answers no and the check runs again on the next request.
  if (!platform::ScreenReaderAnnounced()) return;
  screen_reader_found_ = true;
}

void WidgetWindow::HandleWindowSizeMessage(uint64_t size_type) {
  if ((size_type == platform::kSizeTypeMaximized || size_type == platform::kSizeTypeMinimized) && widget() &&
      !widget()->IsClosed())
    last_normal_bounds_ = ToWindowRect(
        {widget()->GetRestoredBounds().x(), widget()->GetRestoredBounds().y(), widget()->GetRestoredBounds().width(),
         widget()->GetRestoredBounds().height()});
  base::WeakReference<NativeWindow> self = GetNativeWindowWeakReference();
  bool reset_buttons = false;
  switch (size_type) {
    case platform::kSizeTypeMaximized:
      if (last_window_state_ != kShowStateMaximized && std::exchange(maximized_under_full_screen_, false) &&
          last_window_state_ != kShowStateMinimized) {
        // Back from full screen to the maximized state beneath it: the window was never unmaximized.
        last_window_state_ = kShowStateMaximized;
        reset_buttons = true;
      } else if (last_window_state_ != kShowStateMaximized) {
        if (last_window_state_ == kShowStateMinimized) {
          // A state event still waiting for its bounds comes first.
          FlushStateEvents();
          if (!self) return;
          NotifyWindowRestore();
          if (!self) return;
        }
        last_window_state_ = kShowStateMaximized;
        NotifyStateOnceBoundsHold(StateEvent::kMaximize);
        if (!self) return;
        reset_buttons = true;
      }
      break;
    case platform::kSizeTypeMinimized:
      if (last_window_state_ != kShowStateMinimized) {
        last_window_state_ = kShowStateMinimized;
        FlushStateEvents();
        if (!self) return;
        NotifyWindowMinimize();
      }
      break;
    case platform::kSizeTypeRestored:
      if (last_window_state_ == kShowStateMaximized && IsFullScreen()) {
        // The desktop took the maximized window full screen: it stays maximized beneath.
        last_window_state_ = kShowStateFullScreen;
        maximized_under_full_screen_ = true;
      } else if (last_window_state_ == kShowStateMaximized) {
        last_window_state_ = kShowStateNormal;
        NotifyStateOnceBoundsHold(StateEvent::kUnmaximize);
      } else if (last_window_state_ == kShowStateMinimized) {
        if (IsFullScreen()) {
          last_window_state_ = kShowStateFullScreen;
          NotifyStateOnceBoundsHold(StateEvent::kEnterFullScreen);
        } else {
          last_window_state_ = kShowStateNormal;
          FlushStateEvents();
          if (!self) return;
          NotifyWindowRestore();
        }
      }
      if (!self) return;
      reset_buttons = true;
      break;
    default:
      break;
  }
  if (!reset_buttons || title_bar_style() != 1 || !title_bar_overlay()) return;
  if (WindowsNonClientFrame* frame = non_client_frame())
    if (CaptionButtonContainer* buttons = frame->caption_buttons()) buttons->ResetCaptionButtons();
}

int32_t WidgetWindow::forwarding_hook() { return Forwarding().hook; }

void WidgetWindow::SetForwardMouseMessages(bool forward) {
  ForwardingState& state = Forwarding();
  if (forward && !forwarding_mouse_messages_) {
    forwarding_mouse_messages_ = true;
    state.windows.insert(this);
    if (!state.hook) {
      state.model = model_;
      state.hook = model_->InstallPointerHook(
          [](uint32_t message, int32_t x, int32_t y) {
            if (message == platform::kWindowMessageMouseMove) ForwardPointerMove(x, y);
          });
    }
  } else if (!forward && forwarding_mouse_messages_) {
    forwarding_mouse_messages_ = false;
    state.windows.erase(this);
    if (state.windows.empty() && state.hook) {
      state.model->RemovePointerHook(state.hook);
      state.hook = 0;
      state.model = nullptr;
    }
  }
}

void WidgetWindow::ForwardPointerMove(int32_t x, int32_t y) {
  // A copy: a window may stop forwarding while it hears of the move.
  const std::set<WidgetWindow*> windows = Forwarding().windows;
  for (WidgetWindow* window : windows) {
    if (!Forwarding().windows.count(window) || !window->legacy_window_) continue;
    platform::WindowModel* model = window->model_;
    const platform::ScreenRect bounds = model->GetBounds(window->legacy_window_);
    const platform::ScreenRect client = model->GetClientRect(window->legacy_window_);
    const int32_t cx = x - bounds.x, cy = y - bounds.y;
    if (cx < 0 || cy < 0 || cx >= client.width || cy >= client.height) continue;
    model->PostWindowMessage(window->legacy_window_, platform::kWindowMessageMouseMove, 0,
                             platform::PackWindowMessageWords(cx, cy));
  }
}

}  // namespace runtime
