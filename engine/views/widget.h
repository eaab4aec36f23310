// Widgets: a top-level window of the platform window model (or a child widget inside another
// widget) and the tree of views it shows. The widget keeps the view tree in step with its window:
// bounds, visibility, show state and activation; it routes key and mouse events to views, holds the
// focus manager of a top-level window, records its painting on a canvas and the menus run over it.
//
// A widget is owned by whoever created it. Closing destroys its platform window (the widget object
// stays until its owner deletes it); deleting an open widget closes it first.
//
// The view tree of every widget: root view -> non-client view -> {frame view, client view ->
// contents view}. The frame view decides the client area and answers non-client hit tests.
#ifndef BRONTILE_ENGINE_VIEWS_WIDGET_H_
#define BRONTILE_ENGINE_VIEWS_WIDGET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/views/geometry.h"
#include "engine/views/view.h"
#include "platform/window/display_model.h"
#include "platform/window/window_model.h"

namespace platform {
class Icon;
}  // namespace platform

namespace views {

class Canvas;
class ClientView;
class FocusManager;
class MenuRecord;
class MenuRunner;
class NonClientFrameView;
class NonClientView;
class Widget;

// Windows non-client hit-test codes.
enum HitTestCode : int32_t {
  kHitNowhere = 0,
  kHitClient = 1,
  kHitCaption = 2,
  kHitSysMenu = 3,
  kHitMinButton = 8,
  kHitMaxButton = 9,
  kHitLeft = 10,
  kHitRight = 11,
  kHitTop = 12,
  kHitTopLeft = 13,
  kHitTopRight = 14,
  kHitBottom = 15,
  kHitBottomLeft = 16,
  kHitBottomRight = 17,
  kHitBorder = 18,
  kHitClose = 20,
};

class WidgetDelegate {
 public:
  WidgetDelegate();
  virtual ~WidgetDelegate();

  // The view the widget shows in its client area; null: an empty view of the widget's own. The
  // widget takes it unless it is marked owned_by_holder.
  virtual View* GetContentsView() { return nullptr; }
  // The frame of the window; null: the standard frame (the desktop draws it outside the bounds).
  virtual std::unique_ptr<NonClientFrameView> CreateNonClientFrameView(Widget* widget);
  // The frame view of a window whose frame the desktop draws (frame type kForceNative).
  virtual std::unique_ptr<NonClientFrameView> CreateNativeFrameView(Widget* widget);
  virtual View* GetInitiallyFocusedView() { return nullptr; }
  virtual std::u16string GetWindowTitle() const { return {}; }
  // The window's icon; null: none of its own.
  virtual std::unique_ptr<platform::Icon> GetWindowIcon();
  virtual bool CanResize() const { return true; }
  virtual bool CanMaximize() const { return true; }
  virtual bool CanMinimize() const { return true; }
  virtual bool CanActivate() const { return true; }
  // Asked before the widget closes on a close request; false keeps it open.
  virtual bool OnCloseRequested(int32_t closed_reason) { return true; }
  // The widget is closing (before its window is destroyed).
  virtual void WindowClosing() {}
  virtual Size GetMinimumSize() const { return {}; }
  virtual Size GetMaximumSize() const { return {}; }

  // A delegate marked owned by its widget is deleted with it.
  void SetOwnedByWidget(bool owned) { owned_by_widget_ = owned; }
  bool owned_by_widget() const { return owned_by_widget_; }
  Widget* GetWidget() { return widget_; }
  const Widget* GetWidget() const { return widget_; }

 private:
  friend class Widget;
  Widget* widget_ = nullptr;
  bool owned_by_widget_ = false;
};

// A view that is its own widget's delegate and contents.
class WidgetDelegateView : public WidgetDelegate, public View {
 public:
  WidgetDelegateView();
  ~WidgetDelegateView() override;
  const char* GetClassName() const override { return "WidgetDelegateView"; }
  View* GetContentsView() override { return this; }
};

class WidgetObserver {
 public:
  virtual ~WidgetObserver() = default;
  virtual void OnWidgetClosing(Widget* widget) {}
  virtual void OnWidgetDestroying(Widget* widget) {}
  virtual void OnWidgetDestroyed(Widget* widget) {}
  virtual void OnWidgetVisibilityChanged(Widget* widget, bool visible) {}
  virtual void OnWidgetActivationChanged(Widget* widget, bool active) {}
  virtual void OnWidgetBoundsChanged(Widget* widget, const Rect& new_bounds) {}
  virtual void OnWidgetShowStateChanged(Widget* widget) {}
  // The desktop confirmed the widget's show state (see WindowModelDelegate::OnShowStateConfirmed).
  virtual void OnWidgetShowStateConfirmed(Widget* widget) {}
  virtual void OnWidgetAlwaysOnTopChanged(Widget* widget) {}
  // The widget's display scale changed (it moved to another display, or the displays changed).
  virtual void OnWidgetScaleFactorChanged(Widget* widget, float scale_factor) {}
};

// Hears that a widget has something to repaint: its damage went from none to some.
class WidgetPaintListener {
 public:
  virtual ~WidgetPaintListener() = default;
  virtual void OnWidgetPaintScheduled(Widget* widget) = 0;
};

// Sees a widget's mouse events before its views do (a pre-target handler).
class WidgetEventHandler {
 public:
  virtual ~WidgetEventHandler() = default;
  virtual void OnMouseEvent(const MouseEvent& event) {}
};

// Hears of every change of the active top-level widget of the process.
class WidgetActivationObserver {
 public:
  virtual ~WidgetActivationObserver() = default;
  // `now_active` is null when no widget of the process is active.
  virtual void OnActiveWidgetChanged(Widget* now_active) {}
};

// The toolkit's object under a widget: a child one that lives inside its parent's window, a
// desktop one with a window of its own, or one the embedder supplies (its own window class).
class NativeWidget {
 public:
  enum class Kind : int32_t { kChild = 0, kDesktop = 1, kEmbedder = 2 };
  explicit NativeWidget(Kind kind) : kind_(kind) {}
  virtual ~NativeWidget() = default;
  Kind kind() const { return kind_; }
  // Whether every page the widget shows lets it throttle them while it is hidden.
  void SetAllowsPageThrottling(bool allows) { allows_page_throttling_ = allows; }
  bool allows_page_throttling() const { return allows_page_throttling_; }

 private:
  const Kind kind_;
  bool allows_page_throttling_ = true;
};

class Widget : public platform::WindowModelDelegate, private platform::DisplayObserver {
 public:
  enum class Type : int32_t {
    kWindow = 0,
    kPanel = 1,
    kWindowFrameless = 2,
    kPopup = 3,
    kMenu = 4,
    kTooltip = 5,
    kBubble = 6,
    kDrag = 7,
    kControl = 8,  // a child widget inside its parent
  };
  enum ClosedReason : int32_t {
    kClosedUnspecified = 0,
    kClosedEscKeyPressed = 1,
    kClosedCloseButtonClicked = 2,
    kClosedLostFocus = 3,
    kClosedCancelButtonClicked = 4,
    kClosedAcceptButtonClicked = 5,
  };

  // Who draws the window's frame: the widget's own frame view (the delegate's), or the desktop
  // (a native frame drawn around the client area, with the desktop's frame metrics).
  enum class FrameType : int32_t { kDefault = 0, kForceCustom = 1, kForceNative = 2 };

  struct InitParams {
    Type type = Type::kWindow;
    WidgetDelegate* delegate = nullptr;
    // The owner window (top-level types) or the widget a child widget lives in (kControl).
    Widget* parent = nullptr;
    // Screen bounds of a top-level widget; a child widget's bounds in its parent's root view.
    Rect bounds;
    std::string name;
    bool activatable = true;
    // A window without the desktop's standard frame (it draws its own, or none).
    bool remove_standard_frame = false;
    // The window's pixels may be see-through.
    bool translucent = false;
    // The desktop draws a shadow under the window.
    bool shadow = true;
    platform::WindowShowState show_state = platform::WindowShowState::kNormal;
    // The models of the windows and displays (the process's when null).
    platform::WindowModel* window_model = nullptr;
    platform::DisplayModel* display_model = nullptr;
    // The native widget; when none is named, the views delegate (if there is one) picks it.
    std::shared_ptr<NativeWidget> native_widget;
  };

  Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;
  ~Widget() override;

  // Creates the window (hidden) and the view tree. A child widget without a parent is refused.
  // The views delegate sees the parameters first.
  bool Init(InitParams params);
  // The native widget the parameters named or the views delegate picked (null: none).
  NativeWidget* native_widget() const { return native_widget_.get(); }

  Type type() const { return type_; }
  const std::string& name() const { return name_; }
  bool is_top_level() const { return type_ != Type::kControl; }
  Widget* parent() const { return parent_; }
  Widget* GetTopLevelWidget();
  const Widget* GetTopLevelWidget() const;
  // The window of a top-level widget (0 for a child widget or a closed one).
  platform::WindowHandle window() const { return window_; }
  platform::WindowModel* window_model() const { return window_model_; }
  platform::DisplayModel* display_model() const { return display_model_; }
  WidgetDelegate* widget_delegate() const { return delegate_; }

  // Views.
  View* GetRootView() { return root_view_.get(); }
  const View* GetRootView() const { return root_view_.get(); }
  NonClientView* non_client_view() const { return non_client_view_; }
  ClientView* client_view() const;
  NonClientFrameView* frame_view() const;
  View* GetContentsView() const;
  // Replaces the contents view (the widget takes ownership unless it is owned_by_holder).
  void SetContentsView(View* view);
  void SetContentsView(std::unique_ptr<View> view) { SetContentsView(view.release()); }
  // Runs any layout the tree asked for.
  void RunPendingLayout();
  FocusManager* GetFocusManager();
  const FocusManager* GetFocusManager() const;

  // State.
  void Show();
  void ShowInactive();
  void Hide();
  bool IsVisible() const;
  void Activate();
  void Deactivate();
  bool IsActive() const;
  bool CanActivate() const;
  // Asks the delegate, then closes: observers hear OnWidgetClosing, the delegate WindowClosing, then
  // the window is destroyed. Nothing happens when the delegate refuses or the widget is closed.
  void Close(int32_t closed_reason = kClosedUnspecified);
  // Closes without asking the delegate.
  void CloseNow();
  bool IsClosed() const { return closed_; }
  int32_t closed_reason() const { return closed_reason_; }

  // The frame: a change takes effect when the widget is told of it (FrameTypeChanged), which makes
  // the frame view anew.
  void set_frame_type(FrameType type) { frame_type_ = type; }
  FrameType frame_type() const { return frame_type_; }
  void FrameTypeChanged();
  bool ShouldUseNativeFrame() const { return frame_type_ == FrameType::kForceNative; }
  bool remove_standard_frame() const { return remove_standard_frame_; }
  bool translucent() const { return translucent_; }
  // The delegate's minimum or maximum size changed (they limit the user's sizing; the bounds stay).
  void OnSizeConstraintsChanged();
  int32_t size_constraint_changes() const { return size_constraint_changes_; }
  // Whether the window may ever be activated (its native widget's answer).
  void SetCanActivate(bool can_activate) { activatable_ = can_activate; }
  // The window stays above the windows that do not.
  void SetAlwaysOnTop(bool on_top);
  bool IsAlwaysOnTop() const;
  // The width-to-height ratio the window keeps when the user resizes it (0 width: none), and the
  // extra size outside the ratio.
  void SetAspectRatio(const SizeF& ratio, const Size& extra);
  const SizeF& aspect_ratio() const { return aspect_ratio_; }
  const Size& aspect_ratio_extra() const { return aspect_ratio_extra_; }
  // Marks the whole window for repainting.
  void SchedulePaint() { SchedulePaintInRect(Rect(GetRootView() ? GetRootView()->size() : Size())); }

  void Minimize();
  void Maximize();
  // Back to the normal show state (a maximized or full-screen window to its restored bounds), and
  // activated, as the desktop's restore does.
  void Restore();
  void SetFullscreen(bool fullscreen);
  bool IsMinimized() const;
  bool IsMaximized() const;
  bool IsFullscreen() const;
  platform::WindowShowState GetShowState() const;

  // Bounds: a top-level widget's in the screen, a child widget's in its parent's root view.
  void SetBounds(const Rect& bounds);
  void SetSize(const Size& size);
  // Bounds of `size` in the middle of the work area of the widget's display.
  void CenterWindow(const Size& size);
  Rect GetWindowBoundsInScreen() const;
  Rect GetClientAreaBoundsInScreen() const;
  // The bounds the window has when it is neither minimized, maximized nor full screen.
  Rect GetRestoredBounds() const;
  void UpdateWindowTitle();
  std::u16string GetWindowTitle() const;
  // Gives a top-level window its delegate's icon (at the large and small icon widths), or takes
  // its icon away when the delegate has none.
  void UpdateWindowIcon();

  // The display the widget is on and its device scale factor.
  const platform::DisplayInfo& GetDisplay() const;
  float GetDeviceScaleFactor() const;

  // Input, in the coordinates of the root view. Key events go through the focus manager to the
  // focused view and up its ancestors; true when something handled the event.
  bool OnKeyEvent(const KeyEvent& event);
  void OnMouseEvent(const MouseEvent& event);
  // The frame view's answer for a point of the root view.
  int32_t NonClientHitTest(const Point& point);

  // Painting: views report what needs repainting; Paint records the whole tree at the display's
  // scale and forgets the damage.
  void SchedulePaintInRect(const Rect& rect_in_root);
  const Rect& damaged_rect() const { return damaged_rect_; }
  int32_t paint_requests() const { return paint_requests_; }
  void Paint(Canvas* canvas);
  std::unique_ptr<Canvas> PaintToRecord();
  // Paints only the damaged part (the canvas clipped to it, after any pending layout) and forgets
  // the damage; answers that part in the root view (empty: nothing to repaint). A null canvas only
  // forgets it.
  Rect PaintDamage(Canvas* canvas);
  // The listener (null: none) hears of each first damage after a paint; it must be unset before
  // it goes.
  void SetPaintListener(WidgetPaintListener* listener) { paint_listener_ = listener; }

  // Menus run over this widget: the open one (null when none) and every run, oldest first.
  MenuRunner* active_menu_runner() const { return active_menu_runner_; }
  const std::vector<std::shared_ptr<const MenuRecord>>& menu_history() const { return menu_history_; }

  // Pre-target handlers, each once; a handler must be removed before it goes.
  void AddPreTargetHandler(WidgetEventHandler* handler);
  void RemovePreTargetHandler(WidgetEventHandler* handler);

  void AddObserver(WidgetObserver* observer);
  void RemoveObserver(WidgetObserver* observer);
  bool HasObserver(const WidgetObserver* observer) const;
  static void AddActivationObserver(WidgetActivationObserver* observer);
  static void RemoveActivationObserver(WidgetActivationObserver* observer);

  base::WeakReference<Widget> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // The tree tells the widget of a view that is about to leave it.
  void OnViewRemoving(View* view);
  // A delegate that goes before its widget is replaced by a default one.
  void OnDelegateDestroyed(WidgetDelegate* delegate);

 private:
  friend class MenuRunner;

  // Restore without the activation; false when there was nothing to restore.
  bool RestoreShowState();

  // platform::WindowModelDelegate:
  void OnCloseRequest() override;
  void OnDestroy() override;
  void OnActivationChange(bool active) override;
  void OnVisibilityChange(bool visible) override;
  void OnBoundsChange(const platform::ScreenRect& old_bounds, const platform::ScreenRect& new_bounds) override;
  void OnShowStateChange(platform::WindowShowState old_state, platform::WindowShowState new_state) override;
  void OnShowStateConfirmed() override;
  void OnTopmostChange(bool topmost) override;
  void OnClientAreaChange() override { SizeRootViewToWindow(); }

  // platform::DisplayObserver:
  void OnDisplaysChanged() override { CheckScaleFactor(); }

  void SizeRootViewToWindow();
  // Tells the observers (and repaints) when the display scale is not what it was.
  void CheckScaleFactor();
  void HandleDestroyed();
  void SetChildVisible(bool visible);
  template <typename F>
  void ForEachObserver(F f);
  // Menus.
  void OnMenuRunStarting(MenuRunner* runner, std::shared_ptr<const MenuRecord> record);
  void OnMenuRunEnded(MenuRunner* runner);

  Type type_ = Type::kWindow;
  std::string name_;
  bool initialized_ = false;
  bool closed_ = false;
  bool closing_ = false;
  int32_t closed_reason_ = kClosedUnspecified;
  bool activatable_ = true;
  FrameType frame_type_ = FrameType::kDefault;
  bool remove_standard_frame_ = false;
  bool translucent_ = false;
  int32_t size_constraint_changes_ = 0;
  SizeF aspect_ratio_;
  Size aspect_ratio_extra_;
  Widget* parent_ = nullptr;
  std::vector<Widget*> child_widgets_;
  WidgetDelegate* delegate_ = nullptr;
  std::unique_ptr<WidgetDelegate> default_delegate_;
  platform::WindowModel* window_model_ = nullptr;
  platform::DisplayModel* display_model_ = nullptr;
  platform::WindowHandle window_ = 0;
  // A child widget's own state.
  Rect child_bounds_;
  bool child_visible_ = false;
  Rect restored_bounds_;
  // The state full screen returns to: normal or maximized.
  platform::WindowShowState state_before_fullscreen_ = platform::WindowShowState::kNormal;
  float scale_factor_ = 1.0f;

  std::unique_ptr<FocusManager> focus_manager_;
  std::unique_ptr<View> root_view_;
  NonClientView* non_client_view_ = nullptr;

  // Mouse routing.
  ViewTracker mouse_pressed_handler_;
  ViewTracker mouse_move_handler_;

  Rect damaged_rect_;
  int32_t paint_requests_ = 0;
  WidgetPaintListener* paint_listener_ = nullptr;

  MenuRunner* active_menu_runner_ = nullptr;
  std::vector<std::shared_ptr<const MenuRecord>> menu_history_;

  std::vector<WidgetObserver*> observers_;
  std::vector<WidgetEventHandler*> pre_target_handlers_;
  std::shared_ptr<NativeWidget> native_widget_;
  base::WeakReferenceFactory<Widget> weak_factory_{this};
};

// The frame of a window: the view behind the client view that decides where the client area is and
// what each point of the window is.
// The embedder's process-wide answers to the toolkit's widget questions; one at a time, published
// while it lives.
class ViewsDelegate {
 public:
  ViewsDelegate(const ViewsDelegate&) = delete;
  ViewsDelegate& operator=(const ViewsDelegate&) = delete;
  virtual ~ViewsDelegate();
  static ViewsDelegate* Get();
  // Called by Widget::Init before anything is made: may fill in what the parameters leave open
  // (the native widget). `widget` is the widget being initialised.
  virtual void OnBeforeWidgetInit(Widget::InitParams* params, Widget* widget) {}
  // The icon of a window that sets none of its own; null leaves it to the desktop.
  virtual std::unique_ptr<platform::Icon> GetDefaultWindowIcon() const;

 protected:
  ViewsDelegate();
};

class NonClientFrameView : public View {
 public:
  NonClientFrameView();
  ~NonClientFrameView() override;
  const char* GetClassName() const override { return "NonClientFrameView"; }

  // The client view's bounds in this view.
  virtual Rect GetBoundsForClientView() const = 0;
  // The window bounds that give the client rectangle.
  virtual Rect GetWindowBoundsForClientBounds(const Rect& client_bounds) const = 0;
  // A hit-test code for a point of this view.
  virtual int32_t NonClientHitTest(const Point& point) = 0;

  // Events go to the frame view (rather than the client view) where this is true: where the hit
  // test answers neither client nor nowhere.
  bool HitTestPoint(const Point& point) const override;

  // The code of a point near the edges of this view: a resize code within `border` of an edge (a
  // corner within `resize_corner_size` of the corner along the edge, or `top_resize_corner_height`
  // down the left and right edges), kHitBorder there when the window cannot resize, kHitNowhere
  // inside or outside the view.
  int32_t FrameEdgeHitTest(const Point& point, const Insets& border, int32_t top_resize_corner_height,
                           int32_t resize_corner_size, bool can_resize) const;
};

// The standard frame: the desktop draws it outside the window bounds, so the whole window is
// client area.
class StandardFrameView : public NonClientFrameView {
 public:
  explicit StandardFrameView(Widget* widget) : widget_(widget) {}
  const char* GetClassName() const override { return "StandardFrameView"; }
  Rect GetBoundsForClientView() const override { return GetLocalBounds(); }
  Rect GetWindowBoundsForClientBounds(const Rect& client_bounds) const override { return client_bounds; }
  int32_t NonClientHitTest(const Point& point) override;

 private:
  Widget* widget_;
};

// The frame the desktop draws: outside the client area, with the desktop's frame metrics for the
// window's styles. The whole view is client area.
class NativeFrameView : public NonClientFrameView {
 public:
  explicit NativeFrameView(Widget* widget) : widget_(widget) {}
  const char* GetClassName() const override { return "NativeFrameView"; }
  Rect GetBoundsForClientView() const override { return GetLocalBounds(); }
  Rect GetWindowBoundsForClientBounds(const Rect& client_bounds) const override;
  int32_t NonClientHitTest(const Point& point) override;

 private:
  Widget* widget_;
};

// The code of a point of `frame` for resizing: within `insets` of an edge a resize code (a corner
// within `corner_size` of a corner along either edge), kHitNowhere elsewhere; kHitBorder in place
// of a resize code when the window cannot resize.
int32_t FrameResizeHitTest(const NonClientFrameView& frame, const Point& point, const Insets& insets,
                           int32_t corner_size, bool can_resize);

// Holds the contents view and fills the client area.
class ClientView : public View {
 public:
  explicit ClientView(Widget* widget);
  const char* GetClassName() const override { return "ClientView"; }
  View* contents_view() const { return contents_view_; }
  void SetContentsView(View* view);
  void Layout() override;
  Size GetMinimumSize() const override;
  Size GetMaximumSize() const override;

 protected:
  Size CalculatePreferredSize() const override;
  void ViewHierarchyChanged(const ViewHierarchyChangedDetails& details) override;

 private:
  Widget* widget_;
  View* contents_view_ = nullptr;
};

class NonClientView : public View, public ViewTargetingDelegate {
 public:
  explicit NonClientView(Widget* widget);
  ~NonClientView() override;
  const char* GetClassName() const override { return "NonClientView"; }

  NonClientFrameView* frame_view() const { return frame_view_; }
  ClientView* client_view() const { return client_view_; }
  void SetFrameView(std::unique_ptr<NonClientFrameView> frame_view);
  Rect GetWindowBoundsForClientBounds(const Rect& client_bounds) const;
  int32_t NonClientHitTest(const Point& point);
  void Layout() override;

  // ViewTargetingDelegate: the frame view takes the points it claims.
  View* TargetForPoint(View* root, const Point& point) override;

 protected:
  Size CalculatePreferredSize() const override;
  void ViewHierarchyChanged(const ViewHierarchyChangedDetails& details) override;

 private:
  NonClientFrameView* frame_view_ = nullptr;
  ClientView* client_view_ = nullptr;
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_WIDGET_H_
