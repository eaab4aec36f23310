// The platform window of this system: a widget of the views toolkit (engine/views/widget.h) over a
// window of the process's window model, behind the NativeWindow operations. The widget shows the
// window's root view (window_root_view.h): the content view and the menu bar. The widget's
// notifications become the base's; the operations become widget and model calls, following the
// desktop's window rules: style words for the frame, caption boxes and tool windows, the system
// menu's close item, layered windows for opacity, a stacking order with the taskbar's layer for the
// always-on-top levels, compositor attributes for the backdrop and caption colour, and the frame
// metrics for the bounds conversions. A modal window keeps its parent disabled while it shows.
// The views' bounds and the focused view are reported to the window model's state file. Main
// thread only.
#ifndef BRONTILE_RUNTIME_WIN_WIDGET_WINDOW_H_
#define BRONTILE_RUNTIME_WIN_WIDGET_WINDOW_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/views/focus_manager.h"
#include "engine/views/widget.h"
#include "platform/window/desktop_media_id.h"
#include "platform/window/window_model.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/win/taskbar_button_driver.h"
#include "runtime/win/window_pointer.h"

namespace runtime {

class WindowKeyInput;
class WindowPointerInput;
class WindowDropInput;
class WindowPainter;
class WindowRootView;
class WindowsNativeWidget;
class WindowsNonClientFrame;

// Window option keys of the platform window.
inline constexpr char kWindowOptionMinimizable[] = "minimizable";
inline constexpr char kWindowOptionMaximizable[] = "maximizable";
inline constexpr char kWindowOptionThickFrame[] = "thickFrame";
inline constexpr char kWindowOptionType[] = "type";
inline constexpr char kWindowOptionFocusable[] = "focusable";
inline constexpr char kWindowOptionOverlayColor[] = "color";
inline constexpr char kWindowOptionOverlaySymbolColor[] = "symbolColor";
// The window type that makes a tool window.
inline constexpr char kToolbarWindowType[] = "toolbar";
// The name the taskbar's recreation message is registered under.
inline constexpr char kTaskbarCreatedMessageName[] = "TaskbarCreated";
// The largest content size of a window that may be larger than the screen.
inline constexpr int32_t kLargeWindowMaxSize = 0x0CCCCCCC;
// Show states as the window keeps them.
inline constexpr int32_t kShowStateNormal = 1;
inline constexpr int32_t kShowStateMinimized = 2;
inline constexpr int32_t kShowStateMaximized = 3;
inline constexpr int32_t kShowStateFullScreen = 5;

// The always-on-top level names that keep a window below the taskbar's layer.
bool IsBelowTaskbarLevel(std::string_view level);
// The system backdrop of a material name (window_styles.h values): "mica", "acrylic", "tabbed",
// "none"; anything else (an empty name, another case) lets the system decide.
uint32_t SystemBackdropFromName(std::string_view name);


class WidgetWindow : public NativeWindow,
                     public views::WidgetObserver,
                     public views::FocusChangeListener,
                     public views::WidgetEventHandler,
                     public platform::WindowMessageObserver {
 public:
  // A hidden window of the options' size (800×600 by default) in `model`, owned by the parent's
  // window when there is a parent.
  WidgetWindow(const ScriptDictionary& options, NativeWindow* parent, platform::WindowModel* model);
  ~WidgetWindow() override;

  // The model's window; 0 once it has been destroyed.
  platform::WindowHandle handle() const { return handle_; }
  platform::WindowModel* window_model() const { return model_; }
  // The native widget under the widget, with the tree host that filters the window's messages.
  WindowsNativeWidget* native_widget() const { return native_widget_.get(); }
  views::Widget* widget() const { return GetWidget(); }
  WindowRootView* root_view() const { return root_view_.get(); }
  // The window's pixels (null once its widget is gone).
  WindowPainter* painter() const { return painter_.get(); }
  // How many shown modal children hold this window disabled.
  int32_t modal_child_count() const { return modal_child_count_; }
  bool thick_frame() const { return thick_frame_; }
  bool below_taskbar_level() const { return below_taskbar_level_; }
  bool layered() const { return layered_; }
  bool use_content_size() const { return use_content_size_; }
  int32_t last_window_state() const { return last_window_state_; }
  const WindowRect& restore_bounds() const { return restore_bounds_; }
  const SizeConstraints& saved_size_constraints() const { return saved_size_constraints_; }
  uint32_t taskbar_created_message() const { return taskbar_created_message_; }
  // A user move or resize is in progress (the message handling sets these); bounds set meanwhile
  // are kept as pending.
  void set_is_moving(bool moving) { is_moving_ = moving; }
  void set_is_resizing(bool resizing) { is_resizing_ = resizing; }
  const std::optional<WindowRect>& pending_bounds() const { return pending_bounds_; }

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
  WindowSize GetContentSize() const override;
  WindowRect GetNormalBounds() const override;
  void SetResizable(bool resizable) override;
  bool IsResizable() const override;
  bool PlaceBelowSourceWindow(const std::string& source_id) override;
  void RaiseToTop() override;
  void SetMoveAllowed(bool allowed) override { movable_ = allowed; }
  bool IsMoveAllowed() const override { return movable_; }
  void SetMinimizeAllowed(bool allowed) override;
  bool IsMinimizeAllowed() const override;
  void SetMaximizeAllowed(bool allowed) override;
  bool IsMaximizeAllowed() const override;
  void SetFullScreenAllowed(bool allowed) override;
  bool IsFullScreenAllowed() const override { return fullscreenable_; }
  void SetCloseAllowed(bool allowed) override;
  bool IsCloseAllowed() const override;
  void SetAlwaysOnTop(bool on_top, const std::string& level, int32_t relative_level) override;
  bool IsAlwaysOnTop() const override;
  void Center() override;
  // Places a new window of `size` at the centre of the work area of the display that holds the
  // pointer (the primary display without one).
  void CenterOnDisplay(const views::Size& size);
  // Repaints the whole window.
  void Invalidate() override;
  // The caption buttons follow the overlay's colours, height and the window's allowances.
  void UpdateFrame() override;
  // The widget's frame view when it is this platform's (null for a frame the desktop draws).
  WindowsNonClientFrame* non_client_frame() const;
  void FlashFrame(bool flash) override;
  void SetTaskbarButtonHidden(bool hidden) override;
  void SetFullScreenSecondary(bool on) override { SetFullScreen(on); }
  bool IsFullScreenSecondary() const override { return IsFullScreen(); }
  void SetBackgroundColor(uint32_t argb) override;
  void SetHasShadow(bool shadow) override;
  bool HasShadow() const override;
  void SetOpacity(double opacity) override;
  double GetOpacity() const override { return opacity_; }
  void SetIgnoreMouseEvents(bool ignore, bool forward) override;
  void SetExcludeFromCapture(bool exclude) override;
  void SetActivatable(bool activatable) override;
  bool IsActivatable() const override;
  void SetSystemBackdrop(const std::string& material) override;
  void SetAspectRatio(double ratio, const WindowSize& extra) override;
  WindowRect ContentBoundsToWindowBounds(const WindowRect& bounds) const override;
  WindowRect WindowBoundsToContentBounds(const WindowRect& bounds) const override;
  double GetWindowScaleFactor() const override;
  platform::WindowModel* GetWindowModel() const override { return model_; }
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
  // Child views are shown over the content view, the last one on top.
  void AddChildView(views::View* view) override;
  void RemoveChildView(views::View* view) override;
  void RaiseChildView(views::View* view) override;
  void SetMenu(views::MenuModel* model) override;
  void SetMenuBarVisible(bool visible) override;
  bool IsMenuBarVisible() const override;
  void SetMenuBarShownOnAlt(bool shown_on_alt) override;
  bool IsMenuBarShownOnAlt() const override;
  // The window's accelerators first, then the menu bar's keys.
  void HandleKeyboardEvent(const engine::NativeKeyboardEvent& event) override;
  // A key of the desktop for the window (window_keys.h): the page's pre-handling, the
  // accelerators, the menu bar's keys, then the focused page (`page`, null: the window's focused
  // one), with the char a key down types when `type_chars`. False when the window has no widget.
  bool DeliverKeyEvent(const engine::NativeKeyboardEvent& event, engine::PageContents* page,
                       bool type_chars) override;
  // The page whose view has the focus (else the first page the content shows); null while the menu
  // bar has the focus.
  engine::PageContents* FocusedPage() const;
  bool FocusPageView(engine::PageContents* page) override;
  // A point of a page's view (the one that shows `page`) in the window's root view; none when no
  // view of the window shows it.
  std::optional<views::PointF> PagePointInWindow(engine::PageContents* page, views::PointF point) const;
  engine::PageContents* KeyboardPage() const override { return FocusedPage(); }
  // A pointer event of the desktop for the window, in root-view coordinates (window_pointer.h):
  // an open submenu of the menu bar hears moves and closes on a press; a left press (`press` says
  // where on the display) on the caption or a resize edge goes to the window manager; the rest
  // goes to the views under the pointer.
  PointerRoute DeliverPointerEvent(const views::MouseEvent& event, const WindowPointerPress* press);
  // What hears the display's pointer for the window (null once the widget is gone).
  const WindowPointerInput* pointer_input() const { return pointer_input_.get(); }

  // The first look at each message of the window (window_message_handler.cc): true when it is
  // handled here, the answer (when one is given) in `result`.
  bool PreHandleWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param, int64_t* result);
  // The show state follows a size message of this size type.
  void HandleWindowSizeMessage(uint64_t size_type);
  // Pointer moves over this window reach its page's child window while it ignores the mouse and
  // forwards; one desktop-wide pointer hook serves every forwarding window.
  void SetForwardMouseMessages(bool forward);
  bool forwarding_mouse_messages() const { return forwarding_mouse_messages_; }
  platform::WindowHandle legacy_window() const { return legacy_window_; }
  bool screen_reader_found() const { return screen_reader_found_; }
  // The desktop-wide pointer hook of the forwarding windows (0: none).
  static int32_t forwarding_hook();

  // Writes the views' bounds and the focused view to the window model.
  void ReportViewState();
  // NativeWindow: the overlay's caption buttons, when the frame shows them.
  bool DrawsOwnCaptionButtons() const override;
  int32_t CaptionButtonsHitTest(const WindowPoint& point) override;
  bool IsWidgetHitTestSuppressed() const override { return widget() && widget()->IsClosed(); }
  // The widget's hit-test code of a point of the window: its frame view's answer.
  int32_t WidgetHitTest(const WindowPoint& point);

 private:
  // NativeWindow:
  void OnSizeConstraintsChanged() override;
  void OnWindowFlagsChanged() override;
  // The native widget hears whether every attached page lets it throttle them.
  bool ApplyAttachedPageState(bool all) override;

  // NativeWindow, for the widget's delegate: the root view, the page's focus, this platform's
  // frames, and the allowances as the window keeps them.
  views::View* GetWidgetContentsView() override;
  views::View* GetWidgetInitiallyFocusedView() override;
  std::unique_ptr<views::NonClientFrameView> CreateWidgetFrameView(views::Widget* widget) override;
  std::unique_ptr<views::NonClientFrameView> CreateWidgetNativeFrameView(views::Widget* widget) override;
  bool WidgetCanResize() const override { return resizable_; }
  bool WidgetCanMaximize() const override { return resizable_ && maximizable_; }
  bool WidgetCanMinimize() const override { return minimizable_; }

  // views::WidgetObserver:
  void OnWidgetDestroyed(views::Widget* widget) override;
  void OnWidgetActivationChanged(views::Widget* widget, bool active) override;
  void OnWidgetVisibilityChanged(views::Widget* widget, bool visible) override;
  void OnWidgetBoundsChanged(views::Widget* widget, const views::Rect& new_bounds) override;
  void OnWidgetShowStateChanged(views::Widget* widget) override;
  void OnWidgetShowStateConfirmed(views::Widget* widget) override;
  void OnWidgetAlwaysOnTopChanged(views::Widget* widget) override;

  // views::WidgetEventHandler: a mouse press ends an Alt press.
  void OnMouseEvent(const views::MouseEvent& event) override;

  // views::FocusChangeListener:
  void OnDidChangeFocus(views::View* focused_before, views::View* focused_now) override;

  // platform::WindowMessageObserver: every message goes to PreHandleWindowMessage.
  void OnWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) override;
  bool FilterWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param, int64_t* result) override;
  // A sizing or moving step: the listeners may refuse the proposed bounds.
  bool HandleWillResize(uint64_t edge, int64_t l_param);
  bool HandleWillMove(int64_t l_param);
  void HandleExitSizeMove();
  void CheckForScreenReader();
  static void ForwardPointerMove(int32_t x, int32_t y);

  // Style words of the window.
  uint32_t style() const;
  void SetStyle(uint32_t style);
  uint32_t ex_style() const;
  void SetExStyle(uint32_t ex_style);
  void SetStyleBit(uint32_t bit, bool on);
  // The thick-frame rule: after the maximized state may have changed, the thick frame follows.
  void ApplyThickFrameRule();
  // The caption buttons of a title-bar overlay follow the window's settings.
  void RefreshOverlayButtons();
  // Makes the window layered, once.
  void MakeLayered();
  // Puts the window directly below the taskbar's layer.
  void PlaceBelowTaskbar();
  // The enable rule: enabled in the model exactly when wished and no modal child shows.
  void ApplyEnableRule();
  // A modal child showed (+1) or went (-1); the count stays at 0 or above.
  void ChangeModalChildCount(int32_t delta);
  // This modal window starts or stops holding its parent disabled; each show counts once.
  void HoldParent(bool hold);

  platform::WindowModel* model_;
  platform::WindowHandle handle_ = 0;
  std::unique_ptr<WindowRootView> root_view_;
  std::unique_ptr<TaskbarButtonDriver> taskbar_host_;
  std::unique_ptr<WindowsNativeWidget> native_widget_;
  std::unique_ptr<WindowPainter> painter_;
  std::unique_ptr<WindowKeyInput> key_input_;
  std::unique_ptr<WindowPointerInput> pointer_input_;
  std::unique_ptr<WindowDropInput> drop_input_;
  bool widget_ready_ = false;
  // The content view of a window that was given none.
  std::unique_ptr<views::View> default_content_view_;
  SizeConstraints saved_size_constraints_;
  int32_t last_window_state_ = kShowStateNormal;
  // A maximized window gone full screen: it comes back maximized, without a new maximize event.
  bool maximized_under_full_screen_ = false;
  bool thick_frame_ = true;
  WindowRect restore_bounds_;
  bool layered_ = false;
  bool below_taskbar_level_ = false;
  bool is_moving_ = false;
  bool is_resizing_ = false;
  std::optional<WindowRect> pending_bounds_;
  uint32_t taskbar_created_message_ = 0;
  bool use_content_size_ = false;
  bool movable_ = true;
  bool resizable_ = true;
  bool maximizable_ = true;
  bool minimizable_ = true;
  bool fullscreenable_ = true;
  WindowSize last_size_;
  double opacity_ = 1.0;
  bool widget_destroyed_ = false;
  // SetFullScreen reports its own change; the widget's show state then says nothing more of it.
  bool setting_full_screen_ = false;
  // So does SetAlwaysOnTop.
  bool setting_always_on_top_ = false;
  // The menu bar that shows goes while the window is full screen, as the content alone fills the
  // screen, and comes back with the window's return (unless the application decided meanwhile).
  void FollowFullScreenWithMenuBar(bool full_screen);
  bool menu_bar_hidden_for_full_screen_ = false;
  // The show-state events (maximize, unmaximize, enter and leave full screen) fire once the bounds
  // of the new state hold, so that their listeners read them: after the bounds change that comes
  // with the state, or, when the window has those bounds already, after what is running now (on a
  // display where the window manager never answers with a configure, after a long wait).
  enum class StateEvent { kMaximize, kUnmaximize, kEnterFullScreen, kLeaveFullScreen };
  void NotifyStateOnceBoundsHold(StateEvent event);
  void FlushStateEvents();
  // The pending events go after `delay` (zero: once what runs now is done), unless a later wait
  // takes their place.
  void FlushStateEventsAfter(base::TimeDelta delay);
  std::vector<StateEvent> pending_state_events_;
  // The bounds as the window last left the normal state for maximized or full screen: a return to
  // normal holds once the window has them.
  std::optional<WindowRect> bounds_as_normal_;
  // Counts the waits for held bounds: a wait's fallback flushes only the events it was started for.
  uint64_t state_events_wait_ = 0;
  WindowRect last_bounds_;
  platform::WindowShowState last_state_ = platform::WindowShowState::kNormal;
  bool enabled_wish_ = true;
  int32_t modal_child_count_ = 0;
  bool holds_parent_ = false;
  WindowRect last_normal_bounds_;
  bool is_setting_placement_ = false;
  platform::WindowHandle legacy_window_ = 0;
  bool forwarding_mouse_messages_ = false;
  bool screen_reader_found_ = false;
  base::WeakReference<NativeWindow> held_parent_;
};

// The platform window for a new window object, in the process's window model; the caller owns it.
std::unique_ptr<NativeWindow> CreateNativeWindow(const ScriptDictionary& options, NativeWindow* parent);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WIDGET_WINDOW_H_
