/*
 * Carries a tree of views inside a desktop window, or inside a parent widget, and moves events,
 * layout, damage and closing between the two. Init builds the tree (root view, non-client view,
 * then frame view beneath client view) and must succeed before the widget does anything else.
 * Calls on a top-level widget go to the window model, whose On… callbacks bring the result back to
 * resize the root view, move the focus and tell observers; a child widget has no window, so it
 * keeps its own bounds and visibility and does that work directly. Handlers and observers may
 * close or delete things while they run, so loops walk copies and test weak references before
 * going on.
 */
#include "engine/views/widget.h"
#include "engine/views/screen_origin.h"

#include <algorithm>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/views/canvas.h"
#include "engine/views/focus_manager.h"
#include "engine/views/layout.h"
#include "engine/views/menu_runner.h"
#include "engine/views/screen.h"
#include "platform/icon/icon.h"
#include "platform/window/window_styles.h"

namespace views {
namespace {

platform::ScreenRect ToScreenRect(const Rect& r) { return {r.x(), r.y(), r.width(), r.height()}; }
Rect FromScreenRect(const platform::ScreenRect& r) { return Rect(r.x, r.y, r.width, r.height); }

// The list is allocated once and never deleted, so it can still be used while other static objects
// are being destroyed at exit.
std::vector<WidgetActivationObserver*>& ActivationObservers() {
  static auto* observers = new std::vector<WidgetActivationObserver*>();
  return *observers;
}

// The root of a widget's tree: it fills the widget and holds the non-client view.
class RootView : public View {
 public:
  const char* GetClassName() const override { return "RootView"; }
};

}  // namespace

WidgetDelegate::WidgetDelegate() = default;
// A delegate that dies before its widget hands the widget over to a default delegate. When the
// widget dies first, its destructor has already cleared widget_, so no call goes back.
WidgetDelegate::~WidgetDelegate() {
  if (widget_) widget_->OnDelegateDestroyed(this);
}

std::unique_ptr<NonClientFrameView> WidgetDelegate::CreateNonClientFrameView(Widget* widget) {
  return std::make_unique<StandardFrameView>(widget);
}

std::unique_ptr<NonClientFrameView> WidgetDelegate::CreateNativeFrameView(Widget* widget) {
  return std::make_unique<NativeFrameView>(widget);
}

WidgetDelegateView::WidgetDelegateView() = default;
WidgetDelegateView::~WidgetDelegateView() = default;

Widget::Widget() = default;

// The order matters throughout: the close runs while delegate, views and focus manager still
// exist, then the links to other widgets are cut, and the tree is taken down last.
Widget::~Widget() {
  if (initialized_ && !closed_) CloseNow();
  if (initialized_) display_model_->RemoveObserver(this);
  if (active_menu_runner_) active_menu_runner_->OnWidgetGone();
  // Children that outlive this widget are left without a parent; GetTopLevelWidget then answers
  // null for them and IsVisible answers false.
  for (Widget* child : child_widgets_) child->parent_ = nullptr;
  if (parent_) {
    auto& siblings = parent_->child_widgets_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  // The delegate may be a view of the tree: it goes with the tree, or is deleted here when the
  // widget owns it and it is not in the tree.
  WidgetDelegate* delegate = delegate_;
  bool delete_delegate = false;
  if (delegate && delegate != default_delegate_.get()) {
    // Clearing this first keeps the delegate's destructor, run by the tree or by the delete below,
    // from calling back into a half-destroyed widget.
    delegate->widget_ = nullptr;
    View* as_view = dynamic_cast<View*>(delegate);
    // This has to be worked out while the tree still stands. A delegate that is a view in the tree
    // and not kept by a holder is deleted with the tree, so deleting it here as well would free it
    // twice.
    bool tree_owns = as_view && root_view_ && root_view_->Contains(as_view) && !as_view->owned_by_holder();
    delete_delegate = delegate->owned_by_widget() && !tree_owns;
  }
  // The default delegate still points at this widget, and its destructor calls
  // OnDelegateDestroyed; with delegate_ null that call finds no match and returns at once.
  delegate_ = nullptr;
  if (focus_manager_) focus_manager_->ClearFocus();
  mouse_pressed_handler_.SetView(nullptr);
  mouse_move_handler_.SetView(nullptr);
  // Views go before the focus manager because they hold a pointer to the manager their
  // accelerators are registered with, and OnViewRemoving looks it up too.
  root_view_.reset();
  focus_manager_.reset();
  if (delete_delegate) delete delegate;
}

namespace {
ViewsDelegate* g_views_delegate = nullptr;
}  // namespace

// The delegate constructed last is the one in force; an earlier one is replaced without notice.
ViewsDelegate::ViewsDelegate() { g_views_delegate = this; }

ViewsDelegate::~ViewsDelegate() {
  // Destroying a delegate that has already been replaced leaves its successor in place. Destroying
  // the current one leaves none, and an earlier delegate does not come back.
  if (g_views_delegate == this) g_views_delegate = nullptr;
}

ViewsDelegate* ViewsDelegate::Get() { return g_views_delegate; }

std::unique_ptr<platform::Icon> ViewsDelegate::GetDefaultWindowIcon() const { return nullptr; }

std::unique_ptr<platform::Icon> WidgetDelegate::GetWindowIcon() { return nullptr; }

// Answers false, with the widget still uninitialised, for a control without a parent; most public
// calls then return without doing anything. Everything that needs the window, such as the scale
// factor, the root view's size and the show state, comes after the window is created.
bool Widget::Init(InitParams params) {
  CHECK(!initialized_) << "a widget is initialised once";
  // The application-wide delegate gets the parameters first and may change them, so none of them
  // is read before this call.
  if (ViewsDelegate* views_delegate = ViewsDelegate::Get()) views_delegate->OnBeforeWidgetInit(&params, this);
  native_widget_ = std::move(params.native_widget);
  if (params.type == Type::kControl && !params.parent) {
    LOG(ERROR) << "a child widget needs a parent widget";
    return false;
  }
  type_ = params.type;
  name_ = params.name;
  activatable_ = params.activatable;
  remove_standard_frame_ = params.remove_standard_frame;
  translucent_ = params.translucent;
  parent_ = params.parent;
  if (parent_) parent_->child_widgets_.push_back(this);
  delegate_ = params.delegate;
  if (!delegate_) {
    default_delegate_ = std::make_unique<WidgetDelegate>();
    delegate_ = default_delegate_.get();
  }
  delegate_->widget_ = this;
  // An explicitly given model wins, then the parent's, then the process-wide one. Inheriting keeps
  // a whole family of widgets on the same model, which matters because window handles and displays
  // are looked up in it.
  window_model_ =
      params.window_model ? params.window_model : (parent_ ? parent_->window_model_ : &platform::WindowModel::Get());
  display_model_ = params.display_model ? params.display_model
                                        : (parent_ ? parent_->display_model_ : &platform::DisplayModel::Get());

  root_view_ = std::make_unique<RootView>();
  // This link is what ties the views to the widget; it is set before the first child joins the
  // tree.
  root_view_->root_widget_ = this;
  root_view_->SetLayoutManager(std::make_unique<FillLayout>());
  // Child widgets have no focus manager of their own: GetFocusManager finds the top-level
  // widget's, so the whole family shares one focused view.
  if (is_top_level()) focus_manager_ = std::make_unique<FocusManager>(this);

  auto non_client = std::make_unique<NonClientView>(this);
  non_client_view_ = non_client.get();
  root_view_->AddChildView(std::move(non_client));
  non_client_view_->SetFrameView(delegate_->CreateNonClientFrameView(this));
  View* contents = delegate_->GetContentsView();
  // The client view takes the contents over and deletes them when they are replaced, unless they
  // are marked as owned by their holder. An empty view stands in when the delegate offers none.
  non_client_view_->client_view()->SetContentsView(contents ? contents : new View());

  if (is_top_level()) {
    platform::WindowCreateParams create;
    create.title = base::Utf16ToUtf8(delegate_->GetWindowTitle());
    create.bounds = ToScreenRect(params.bounds);
    // The owner must be a real window, so a parent that is itself a child widget is replaced by
    // its top-level widget. An owner of 0 means none.
    Widget* owner = parent_ ? parent_->GetTopLevelWidget() : nullptr;
    create.owner = owner ? owner->window_ : 0;
    // Only application windows carry the frame styles; popups, menus and the like have none.
    const bool framed_type = type_ == Type::kWindow || type_ == Type::kPanel || type_ == Type::kWindowFrameless;
    if (!framed_type) create.style = 0;
    // A widget that may not activate (a popup, a tooltip, a window made unfocusable) never takes
    // the activation nor the keyboard from the window the user types into.
    if (!activatable_ || type_ == Type::kTooltip || type_ == Type::kDrag) create.ex_style |= platform::kExStyleNoActivate;
    window_ = window_model_->Create(create, this);
    if (!params.shadow) window_model_->SetShadow(window_, false);
    restored_bounds_ = params.bounds;
  } else {
    child_bounds_ = params.bounds;
  }
  // From here on the public methods act; the calls below and the callbacks they cause depend on
  // it.
  initialized_ = true;
  scale_factor_ = GetDeviceScaleFactor();
  display_model_->AddObserver(this);
  SizeRootViewToWindow();
  // The requested state is applied to the existing window, so Maximize can first record the normal
  // bounds for a later restore, and the delegate may still refuse it through CanMaximize.
  if (params.show_state == platform::WindowShowState::kMaximized) Maximize();
  if (params.show_state == platform::WindowShowState::kFullScreen) SetFullscreen(true);
  if (params.show_state == platform::WindowShowState::kMinimized) Minimize();
  return true;
}

// Walks up the parents until a top-level widget is found. Answers null when the chain ends before
// that, which happens once a child's parent has been destroyed, so callers test the result.
Widget* Widget::GetTopLevelWidget() {
  Widget* w = this;
  while (w && !w->is_top_level()) w = w->parent_;
  return w;
}

const Widget* Widget::GetTopLevelWidget() const { return const_cast<Widget*>(this)->GetTopLevelWidget(); }

ClientView* Widget::client_view() const { return non_client_view_ ? non_client_view_->client_view() : nullptr; }
NonClientFrameView* Widget::frame_view() const { return non_client_view_ ? non_client_view_->frame_view() : nullptr; }
View* Widget::GetContentsView() const { return client_view() ? client_view()->contents_view() : nullptr; }

void Widget::SetContentsView(View* view) {
  CHECK(view);
  client_view()->SetContentsView(view);
}

void Widget::RunPendingLayout() {
  if (root_view_ && root_view_->needs_layout()) root_view_->Layout();
}

FocusManager* Widget::GetFocusManager() {
  Widget* top = GetTopLevelWidget();
  return top ? top->focus_manager_.get() : nullptr;
}

const FocusManager* Widget::GetFocusManager() const { return const_cast<Widget*>(this)->GetFocusManager(); }

template <typename F>
void Widget::ForEachObserver(F f) {
  // Observers may remove themselves (or others) while they run.
  std::vector<WidgetObserver*> snapshot = observers_;
  // Each observer is looked up again in the live list before its call, so one removed by an
  // earlier observer is skipped. One added during the run is not in the copy and hears only of
  // later events.
  for (WidgetObserver* observer : snapshot) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) f(observer);
  }
}

void Widget::Show() {
  if (closed_ || !initialized_) return;
  // Pending layout runs before the window appears, so the first frame shows the views in their
  // places.
  RunPendingLayout();
  if (is_top_level()) {
    window_model_->Show(window_, CanActivate());
  } else {
    SetChildVisible(true);
  }
}

void Widget::ShowInactive() {
  if (closed_ || !initialized_) return;
  RunPendingLayout();
  if (is_top_level()) {
    window_model_->Show(window_, false);
  } else {
    SetChildVisible(true);
  }
}

void Widget::Hide() {
  if (closed_ || !initialized_) return;
  if (is_top_level()) {
    window_model_->Hide(window_);
  } else {
    SetChildVisible(false);
  }
}

// Does for a child widget what the window model's OnVisibilityChange callback does for a top-level
// one. Setting the same value again notifies nobody. The parent repaints the child's area because
// the child shows inside the parent's window.
void Widget::SetChildVisible(bool visible) {
  if (child_visible_ == visible) return;
  child_visible_ = visible;
  if (parent_) parent_->SchedulePaintInRect(child_bounds_);
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetVisibilityChanged(this, visible); });
}

// A child shows only when it and each widget above it are visible, so hiding the top-level window
// hides the children without changing their own flags.
bool Widget::IsVisible() const {
  if (closed_ || !initialized_) return false;
  if (is_top_level()) return window_model_->IsVisible(window_);
  return child_visible_ && parent_ && parent_->IsVisible();
}

void Widget::Activate() {
  if (!closed_ && is_top_level() && CanActivate()) window_model_->Activate(window_);
}

void Widget::Deactivate() {
  if (!closed_ && is_top_level()) window_model_->Deactivate(window_);
}

// A child widget counts as active when its top-level window is. The test for 0 keeps a widget
// whose window is gone from matching an active window of 0.
bool Widget::IsActive() const {
  const Widget* top = GetTopLevelWidget();
  return top && !top->closed_ && top->window_ != 0 && top->window_model_->active_window() == top->window_;
}

bool Widget::CanActivate() const {
  return activatable_ && is_top_level() && type_ != Type::kTooltip && type_ != Type::kDrag &&
         (!delegate_ || delegate_->CanActivate());
}

// The polite way to close: the delegate may refuse, and then nothing has changed. The reason is
// recorded only after it agrees; CloseNow called directly asks nobody and leaves the reason as it
// was.
void Widget::Close(int32_t closed_reason) {
  if (closed_ || closing_ || !initialized_) return;
  if (delegate_ && !delegate_->OnCloseRequested(closed_reason)) return;
  closed_reason_ = closed_reason;
  CloseNow();
}

void Widget::CloseNow() {
  if (closed_ || closing_ || !initialized_) return;
  // Set before anyone is told, so an observer or delegate that calls Close or CloseNow in response
  // returns at once instead of starting a second close.
  closing_ = true;
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetClosing(this); });
  if (delegate_) delegate_->WindowClosing();
  // Child widgets go first, as owned windows do.
  std::vector<Widget*> children = child_widgets_;
  for (Widget* child : children) {
    // Closing one child may delete that child or its siblings, and a deleted widget takes itself
    // out of child_widgets_. Only pointers still in the live list are followed.
    if (std::find(child_widgets_.begin(), child_widgets_.end(), child) != child_widgets_.end()) child->CloseNow();
  }
  if (is_top_level() && window_ != 0 && window_model_->Exists(window_)) {
    window_model_->Destroy(window_);  // OnDestroy finishes the close
  }
  // Covers a child widget, which has no window to destroy, and a window that was already gone.
  // After a normal Destroy the callback has set closed_ and this is skipped.
  if (!closed_) HandleDestroyed();
}

// The single end point of every close, whether it began in CloseNow or the window was destroyed
// from outside. The first test makes it run once. Observers can still read the window handle in
// OnWidgetDestroying; by OnWidgetDestroyed it is 0.
void Widget::HandleDestroyed() {
  if (closed_) return;
  closed_ = true;
  closing_ = true;
  if (active_menu_runner_) active_menu_runner_->Cancel();
  if (focus_manager_) focus_manager_->ClearFocus();
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetDestroying(this); });
  window_ = 0;
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetDestroyed(this); });
}

void Widget::Minimize() {
  if (!closed_ && is_top_level()) window_model_->SetShowState(window_, platform::WindowShowState::kMinimized);
}

void Widget::Maximize() {
  if (closed_ || !is_top_level() || !delegate_->CanMaximize()) return;
  // Bounds are recorded only from the normal state. Going from full screen to maximized must not
  // replace them with the full-screen rectangle.
  if (GetShowState() == platform::WindowShowState::kNormal) restored_bounds_ = GetWindowBoundsInScreen();
  const platform::DisplayInfo& display = GetDisplay();
  // The state changes before the bounds. OnBoundsChange records restored_bounds_ while the state
  // is normal, so in the other order the work area would be taken for the normal bounds and
  // Restore would have nothing smaller to return to.
  window_model_->SetShowState(window_, platform::WindowShowState::kMaximized);
  window_model_->SetBounds(window_, display.work_area);
}

void Widget::Restore() {
  if (!RestoreShowState()) return;
  // As the desktop's restore does, the window restored is the active one.
  if (!closed_ && IsVisible()) Activate();
}

// Answers whether there was a state to leave, without activating the window, which lets
// SetFullscreen use it and keep the activation as it is. A window at 100,100 sized 800x600 that
// was maximized goes to the normal state and then gets those bounds back.
bool Widget::RestoreShowState() {
  if (closed_ || !is_top_level()) return false;
  platform::WindowShowState state = GetShowState();
  if (state == platform::WindowShowState::kNormal) return false;
  // A minimized window comes back in the state it had before (maximized, say), as from the taskbar.
  if (state == platform::WindowShowState::kMinimized) {
    window_model_->SetShowState(window_, window_model_->GetShowStateBeforeMinimize(window_));
    return true;
  }
  window_model_->SetShowState(window_, platform::WindowShowState::kNormal);
  // Observers of the state change may have closed the widget, and its window handle is then no
  // longer valid for SetBounds.
  if (closed_) return true;
  window_model_->SetBounds(window_, ToScreenRect(restored_bounds_));
  return true;
}

void Widget::SetFullscreen(bool fullscreen) {
  if (closed_ || !is_top_level() || fullscreen == IsFullscreen()) return;
  if (fullscreen) {
    if (GetShowState() == platform::WindowShowState::kNormal) restored_bounds_ = GetWindowBoundsInScreen();
    const platform::DisplayInfo& display = GetDisplay();
    window_model_->SetShowState(window_, platform::WindowShowState::kFullScreen);
    // Full screen takes the display's whole bounds, where Maximize takes only the work area.
    window_model_->SetBounds(window_, display.bounds);
  } else if (state_before_fullscreen_ == platform::WindowShowState::kMaximized) {
    // A window maximized before it went full screen comes back maximized, its normal bounds kept for
    // a later restore; leaving full screen keeps the activation as it is either way.
    window_model_->SetShowState(window_, platform::WindowShowState::kMaximized);
    if (!closed_) window_model_->SetBounds(window_, GetDisplay().work_area);
  } else {
    RestoreShowState();
  }
}

// A child or closed widget answers normal, so callers need no separate test for a missing window.
platform::WindowShowState Widget::GetShowState() const {
  if (closed_ || !is_top_level()) return platform::WindowShowState::kNormal;
  return window_model_->GetShowState(window_);
}

bool Widget::IsMinimized() const { return GetShowState() == platform::WindowShowState::kMinimized; }
bool Widget::IsMaximized() const { return GetShowState() == platform::WindowShowState::kMaximized; }
bool Widget::IsFullscreen() const { return GetShowState() == platform::WindowShowState::kFullScreen; }

// For a top-level widget this only asks the window model; the root view is resized and observers
// are told when OnBoundsChange arrives. A child has no such callback, so the rest is done here,
// with bounds in its parent's coordinates. Setting equal bounds on a child does nothing.
void Widget::SetBounds(const Rect& bounds) {
  if (closed_ || !initialized_) return;
  if (is_top_level()) {
    window_model_->SetBounds(window_, ToScreenRect(bounds));
    return;
  }
  if (bounds == child_bounds_) return;
  if (parent_) parent_->SchedulePaintInRect(child_bounds_);
  child_bounds_ = bounds;
  SizeRootViewToWindow();
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetBoundsChanged(this, bounds); });
}

void Widget::AddPreTargetHandler(WidgetEventHandler* handler) {
  if (std::find(pre_target_handlers_.begin(), pre_target_handlers_.end(), handler) == pre_target_handlers_.end())
    pre_target_handlers_.push_back(handler);
}

void Widget::RemovePreTargetHandler(WidgetEventHandler* handler) {
  pre_target_handlers_.erase(std::remove(pre_target_handlers_.begin(), pre_target_handlers_.end(), handler),
                             pre_target_handlers_.end());
}

// Centres in the work area of the nearest display. In a 1920x1040 area at 0,0 an 800x600 window
// lands at 560,220; one 2000 wide gets x = -40 and overhangs both sides equally. The 64-bit
// arithmetic keeps extreme coordinates from overflowing before they are clamped.
void Widget::CenterWindow(const Size& size) {
  if (closed_ || !is_top_level()) return;
  const platform::ScreenRect area = GetDisplay().work_area;
  SetBounds(Rect(ClampToInt32(area.x + (int64_t{area.width} - size.width) / 2),
                 ClampToInt32(area.y + (int64_t{area.height} - size.height) / 2), size.width, size.height));
}

void Widget::SetSize(const Size& size) { SetBounds(Rect(GetWindowBoundsInScreen().origin(), size)); }

Rect Widget::GetWindowBoundsInScreen() const {
  if (is_top_level()) return closed_ ? Rect() : FromScreenRect(window_model_->GetBounds(window_));
  Point origin = child_bounds_.origin();
  // Bounds are added up from window origin to window origin. A parent window at 100,100 with a
  // child at 10,20 gives 110,120, which ignores any frame around the parent's contents;
  // RootOriginInScreen corrects for that.
  if (parent_) {
    Point parent_origin = parent_->GetWindowBoundsInScreen().origin();
    origin = origin.Offset(parent_origin.x, parent_origin.y);
  }
  return Rect(origin, child_bounds_.size());
}

Rect Widget::GetClientAreaBoundsInScreen() const {
  // The client view gets its bounds during layout, so a pending layout must run first or an old
  // rectangle would be answered.
  const_cast<Widget*>(this)->RunPendingLayout();
  ClientView* client = client_view();
  return client ? client->GetBoundsInScreen() : GetWindowBoundsInScreen();
}

Rect Widget::GetRestoredBounds() const {
  if (GetShowState() == platform::WindowShowState::kNormal) return GetWindowBoundsInScreen();
  return restored_bounds_;
}

void Widget::UpdateWindowTitle() {
  if (!closed_ && is_top_level() && delegate_)
    window_model_->SetTitle(window_, base::Utf16ToUtf8(delegate_->GetWindowTitle()));
}

void Widget::UpdateWindowIcon() {
  if (closed_ || !is_top_level() || !delegate_) return;
  std::unique_ptr<platform::Icon> icon = delegate_->GetWindowIcon();
  graphics::Bitmap bitmap;
  platform::IconHandle large, small;
  // When no bitmap comes out, both handles stay empty, and the window is sent sizes of 0 with no
  // images rather than keeping its previous icon sizes.
  if (platform::IconToBitmap(icon.get(), &bitmap)) {
    large = platform::CreateIconFromBitmapAtSize(bitmap, platform::GetSystemIconWidth(platform::IconMetric::kLarge));
    small = platform::CreateIconFromBitmapAtSize(bitmap, platform::GetSystemIconWidth(platform::IconMetric::kSmall));
  }
  window_model_->SetIconSizes(window_, small ? small->width() : 0, large ? large->width() : 0);
  window_model_->SetIconImages(window_, platform::IconsToWindowImages(small.get(), large.get()));
}

std::u16string Widget::GetWindowTitle() const {
  if (closed_ || !is_top_level()) return {};
  return base::Utf8ToUtf16(window_model_->GetTitle(window_));
}

// A child uses the display of its top-level window. Without an open top-level widget there is no
// window to locate, so the primary display is answered and the result is always usable.
const platform::DisplayInfo& Widget::GetDisplay() const {
  const Widget* top = GetTopLevelWidget();
  if (!top || top->closed_) return display_model_->primary();
  return display_model_->NearestToWindow(*top->window_model_, top->window_);
}

float Widget::GetDeviceScaleFactor() const { return GetDisplay().scale_factor; }

void Widget::CheckScaleFactor() {
  if (closed_) return;
  float scale = GetDeviceScaleFactor();
  // Stops repeated work: this runs after each bounds change, and most moves stay on a display of
  // the same scale. Children are reached only when the scale really changed.
  if (scale == scale_factor_) return;
  scale_factor_ = scale;
  if (root_view_) root_view_->SchedulePaint();
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetScaleFactorChanged(this, scale); });
  // Child widgets show at their parent's scale.
  std::vector<Widget*> children = child_widgets_;
  for (Widget* child : children) child->CheckScaleFactor();
}

// Swaps only the frame view; the client view and its contents stay in the tree. The client
// rectangle is then read again, since it can differ once the desktop starts or stops drawing the
// frame.
void Widget::FrameTypeChanged() {
  if (!initialized_ || closed_ || !non_client_view_) return;
  const bool native = ShouldUseNativeFrame();
  if (is_top_level()) window_model_->SetSystemFrame(window_, native);
  non_client_view_->SetFrameView(native ? delegate_->CreateNativeFrameView(this)
                                        : delegate_->CreateNonClientFrameView(this));
  SizeRootViewToWindow();
}

void Widget::OnSizeConstraintsChanged() {
  // The delegate's limits are asked when the user sizes the window; the bounds stay as they are.
  ++size_constraint_changes_;
}

void Widget::SetAlwaysOnTop(bool on_top) {
  if (!closed_ && is_top_level()) window_model_->SetTopmost(window_, on_top);
}

bool Widget::IsAlwaysOnTop() const { return !closed_ && is_top_level() && window_model_->IsTopmost(window_); }

void Widget::SetAspectRatio(const SizeF& ratio, const Size& extra) {
  aspect_ratio_ = ratio;
  aspect_ratio_extra_ = extra;
}

// The root view always sits at 0,0 and takes just the size: the window's client area for a
// top-level widget, the stored bounds for a child. Layout runs at once, so callers and observers
// that follow see views in their new places.
void Widget::SizeRootViewToWindow() {
  if (!root_view_) return;
  Size size = is_top_level() ? FromScreenRect(window_model_->GetClientRect(window_)).size() : child_bounds_.size();
  root_view_->SetBoundsRect(Rect(size));
  RunPendingLayout();
}

bool Widget::OnKeyEvent(const KeyEvent& event) {
  if (closed_ || !initialized_) return false;
  if (!is_top_level()) {
    Widget* top = GetTopLevelWidget();
    return top && top->OnKeyEvent(event);
  }
  RunPendingLayout();
  // The focus manager sees the key before any view. Only what it leaves goes to the focused view
  // and then up through its ancestors until one handles it.
  if (focus_manager_->OnKeyEvent(event)) return true;
  base::WeakReference<Widget> alive = GetWeakReference();
  for (View* v = focus_manager_->GetFocusedView(); v; v = v->parent()) {
    base::WeakReference<View> view = v->GetWeakReference();
    bool handled = event.type() == kEventKeyReleased ? v->OnKeyReleased(event) : v->OnKeyPressed(event);
    if (handled) return true;
    // Must come before the loop reads v->parent(), which would touch a deleted view. The key
    // counts as handled, since the handler evidently acted on it.
    if (!alive || !view) return true;  // the handler took the view (or the widget) away
  }
  return false;
}

void Widget::OnMouseEvent(const MouseEvent& event) {
  if (closed_ || !initialized_) return;
  RunPendingLayout();
  const Point screen = RootOriginInScreen(this);
  // The cursor position is updated before any handler runs, so code that asks the screen for it
  // during this event gets the event's own position.
  Screen::Get().SetCursorScreenPoint(
      {ClampRound(screen.x + event.root_location().x), ClampRound(screen.y + event.root_location().y)});
  if (!pre_target_handlers_.empty()) {
    base::WeakReference<Widget> alive = GetWeakReference();
    const std::vector<WidgetEventHandler*> handlers = pre_target_handlers_;
    for (WidgetEventHandler* handler : handlers) {
      // A handler removed by an earlier one may already be deleted, so it is looked up in the live
      // list before the call. These handlers see the event ahead of the views and cannot stop it,
      // except by closing or deleting the widget.
      if (std::find(pre_target_handlers_.begin(), pre_target_handlers_.end(), handler) == pre_target_handlers_.end())
        continue;
      handler->OnMouseEvent(event);
      if (!alive || closed_) return;
    }
  }
  // Builds a copy of the event with its location in the given view's coordinates, since handlers
  // expect local positions. The root location, flags, click count and wheel offset are carried
  // over unchanged.
  auto local_event = [&](View* v) {
    PointF p = event.root_location();
    View::ConvertPointFromWidget(v, &p);
    MouseEvent e(event.type(), p, event.root_location(), event.flags(), event.changed_button_flags());
    e.set_click_count(event.click_count());
    e.set_wheel_offset(event.wheel_offset());
    return e;
  };
  base::WeakReference<Widget> self = GetWeakReference();
  // Floor is used because a plain cast rounds toward zero: -0.5 would become 0 and hit the view at
  // the edge, while floor gives -1, outside the root view.
  Point root_point{static_cast<int32_t>(std::floor(event.root_location().x)),
                   static_cast<int32_t>(std::floor(event.root_location().y))};
  switch (event.type()) {
    case kEventMousePressed: {
      // Forgets the previous press first, so a press that no view handles leaves no stale view to
      // receive the following drags and release.
      mouse_pressed_handler_.SetView(nullptr);
      for (View* v = root_view_->GetEventHandlerForPoint(root_point); v; v = v->parent()) {
        if (!v->GetEnabled()) break;  // a disabled view eats the press
        base::WeakReference<View> alive = v->GetWeakReference();
        bool handled = v->OnMousePressed(local_event(v));
        if (!self || !alive) return;  // the handler took the view (or the widget) away
        if (handled) {
          // The view that handled the press receives the drags and the release that follow, even
          // when the pointer has left its bounds.
          mouse_pressed_handler_.SetView(v);
          break;
        }
      }
      break;
    }
    case kEventMouseDragged:
      if (View* v = mouse_pressed_handler_.view()) {
        v->OnMouseDragged(local_event(v));
        break;
      }
      // A drag with no pressed view is treated as a plain move, so hovering still works when
      // nobody handled the press.
      [[fallthrough]];
    case kEventMouseMoved: {
      // A disabled view passes hovering to its nearest enabled ancestor. The exception is a view
      // that was already hovered when it became disabled: it stays the target, so it gets no exit
      // event while the pointer rests on it.
      View* v = root_view_->GetEventHandlerForPoint(root_point);
      while (v && !v->GetEnabled() && v != mouse_move_handler_.view()) v = v->parent();
      base::WeakReference<View> target = v ? v->GetWeakReference() : nullptr;
      if (v != mouse_move_handler_.view()) {
        if (View* old = mouse_move_handler_.view()) {
          // Cleared before the call, so events that arrive while the exit handler runs do not send
          // the same view a second exit.
          mouse_move_handler_.SetView(nullptr);
          old->OnMouseExited(local_event(old));
          if (!self) return;
        }
        if (v && !target) break;  // the exit handler removed the new target
        mouse_move_handler_.SetView(v);
        if (v) v->OnMouseEntered(local_event(v));
        if (!self) return;
      }
      // Reads the tracker again instead of using v, because the enter handler may have deleted the
      // view; the tracker is then null and no move is sent.
      if (View* current = mouse_move_handler_.view()) current->OnMouseMoved(local_event(current));
      break;
    }
    case kEventMouseReleased:
      if (View* v = mouse_pressed_handler_.view()) {
        // The press ends before the handler runs, so whatever the handler starts, including
        // deleting its own view, finds no pressed view left over.
        mouse_pressed_handler_.SetView(nullptr);
        v->OnMouseReleased(local_event(v));
      }
      break;
    case kEventMouseExited:
      if (View* v = mouse_move_handler_.view()) {
        mouse_move_handler_.SetView(nullptr);
        v->OnMouseExited(local_event(v));
      }
      break;
    case kEventMouseWheel:
      for (View* v = root_view_->GetEventHandlerForPoint(root_point); v; v = v->parent()) {
        base::WeakReference<View> alive = v->GetWeakReference();
        // The wheel goes up the ancestors until a view handles it, which lets an outer scrolling
        // view take what an inner one ignores. If the handler deleted the view, the walk ends
        // because its parent can no longer be read.
        if (v->OnMouseWheel(local_event(v)) || !alive) break;
      }
      break;
    default:
      break;
  }
}

int32_t Widget::NonClientHitTest(const Point& point) {
  if (!non_client_view_) return kHitNowhere;
  RunPendingLayout();
  return non_client_view_->NonClientHitTest(point);
}

// Damage is kept as one rectangle around everything reported: 10x10 areas at 0,0 and 50,50 become
// 0,0 60x60. The listener hears only of the first damage since the last paint, so many requests
// lead to one paint.
void Widget::SchedulePaintInRect(const Rect& rect_in_root) {
  if (rect_in_root.IsEmpty()) return;
  const bool first = damaged_rect_.IsEmpty();
  damaged_rect_ = damaged_rect_.Union(rect_in_root);
  ++paint_requests_;
  if (first && paint_listener_) paint_listener_->OnWidgetPaintScheduled(this);
}

// Paints only what was damaged and answers that rectangle. Layout runs first because it may add
// damage that belongs in this paint. With a null canvas the damage is still taken and answered,
// but nothing is drawn.
Rect Widget::PaintDamage(Canvas* canvas) {
  RunPendingLayout();
  const Rect damage = root_view_ ? damaged_rect_.Intersect(root_view_->GetLocalBounds()) : Rect();
  // Reset before painting, so damage reported while the views paint is kept for the next round and
  // reaches the listener as a first request.
  damaged_rect_ = Rect();
  if (damage.IsEmpty() || !canvas) return damage;
  canvas->Save();
  canvas->ClipRect(damage);
  root_view_->Paint(canvas);
  canvas->Restore();
  return damage;
}

void Widget::Paint(Canvas* canvas) {
  RunPendingLayout();
  if (root_view_) root_view_->Paint(canvas);
  damaged_rect_ = Rect();
}

std::unique_ptr<Canvas> Widget::PaintToRecord() {
  auto canvas = std::make_unique<Canvas>(GetDeviceScaleFactor());
  Paint(canvas.get());
  return canvas;
}

void Widget::AddObserver(WidgetObserver* observer) {
  if (!HasObserver(observer)) observers_.push_back(observer);
}

void Widget::RemoveObserver(WidgetObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

bool Widget::HasObserver(const WidgetObserver* observer) const {
  return std::find(observers_.begin(), observers_.end(), observer) != observers_.end();
}

void Widget::AddActivationObserver(WidgetActivationObserver* observer) {
  auto& observers = ActivationObservers();
  if (std::find(observers.begin(), observers.end(), observer) == observers.end()) observers.push_back(observer);
}

void Widget::RemoveActivationObserver(WidgetActivationObserver* observer) {
  auto& observers = ActivationObservers();
  observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

// Drops focus, press and hover that lie anywhere in the subtree being removed. The trackers notice
// only deletion, so without this a view that was merely taken out of the tree would still get this
// widget's drags and moves.
void Widget::OnViewRemoving(View* view) {
  if (FocusManager* manager = GetFocusManager()) manager->ViewRemoved(view);
  if (view->Contains(mouse_pressed_handler_.view())) mouse_pressed_handler_.SetView(nullptr);
  if (view->Contains(mouse_move_handler_.view())) mouse_move_handler_.SetView(nullptr);
}

// Puts a default delegate in place, created only when first needed, so that code using delegate_
// without a test keeps working after the owner's delegate is gone.
void Widget::OnDelegateDestroyed(WidgetDelegate* delegate) {
  if (delegate != delegate_) return;
  if (!default_delegate_) default_delegate_ = std::make_unique<WidgetDelegate>();
  delegate_ = default_delegate_.get();
  delegate_->widget_ = this;
}

// A close asked for by the desktop goes through Close, so the delegate can refuse it. OnDestroy
// comes when the window is already going and cannot be refused.
void Widget::OnCloseRequest() { Close(kClosedUnspecified); }

void Widget::OnDestroy() { HandleDestroyed(); }

// Focus is settled before any observer is told, so observers see the view that will get the keys.
// The process-wide observers come last and receive null when this widget loses the activation.
void Widget::OnActivationChange(bool active) {
  if (focus_manager_) {
    if (active) {
      // A view focused while the widget was inactive keeps the focus; otherwise the stored one
      // comes back, or the delegate's initial choice.
      if (!focus_manager_->GetFocusedView() && !focus_manager_->RestoreFocusedView()) {
        View* initial = delegate_ ? delegate_->GetInitiallyFocusedView() : nullptr;
        if (initial && initial->IsFocusable()) focus_manager_->SetFocusedView(initial);
      }
    } else {
      focus_manager_->StoreFocusedView();
    }
  }
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetActivationChanged(this, active); });
  std::vector<WidgetActivationObserver*> observers = ActivationObservers();
  for (WidgetActivationObserver* observer : observers) {
    auto& live = ActivationObservers();
    if (std::find(live.begin(), live.end(), observer) != live.end())
      observer->OnActiveWidgetChanged(active ? this : nullptr);
  }
}

void Widget::OnVisibilityChange(bool visible) {
  if (visible) RunPendingLayout();
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetVisibilityChanged(this, visible); });
}

void Widget::OnBoundsChange(const platform::ScreenRect& old_bounds, const platform::ScreenRect& new_bounds) {
  // Only bounds taken in the normal state are worth returning to; maximized and full-screen sizes
  // must not overwrite them.
  if (GetShowState() == platform::WindowShowState::kNormal) restored_bounds_ = FromScreenRect(new_bounds);
  SizeRootViewToWindow();
  Rect bounds = FromScreenRect(new_bounds);
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetBoundsChanged(this, bounds); });
  // A move can bring the window onto a display with another scale, so this is checked with each
  // change of bounds, after the observers have heard of the new bounds.
  CheckScaleFactor();
}

void Widget::OnShowStateChange(platform::WindowShowState old_state, platform::WindowShowState new_state) {
  // However the window went full screen (asked here or by the desktop), it returns to the state it
  // had; a window minimized from full screen and back keeps what it had before.
  if (new_state == platform::WindowShowState::kFullScreen && old_state != platform::WindowShowState::kMinimized)
    state_before_fullscreen_ = old_state == platform::WindowShowState::kMaximized ? old_state
                                                                                   : platform::WindowShowState::kNormal;
  // For example, a maximized window made full screen stores maximized; minimized and brought back,
  // it stores nothing new, and leaving full screen still returns it to maximized.
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetShowStateChanged(this); });
}

void Widget::OnShowStateConfirmed() {
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetShowStateConfirmed(this); });
}

void Widget::OnTopmostChange(bool) {
  ForEachObserver([&](WidgetObserver* o) { o->OnWidgetAlwaysOnTopChanged(this); });
}

// A widget runs one menu at a time: a new one cancels the old one first. If that cancellation
// closed or deleted the widget, the new runner is told the widget is gone and never becomes the
// active one, though a widget that still exists records the menu in its history.
void Widget::OnMenuRunStarting(MenuRunner* runner, std::shared_ptr<const MenuRecord> record) {
  if (active_menu_runner_ && active_menu_runner_ != runner) {
    // The replaced menu's callback may close or delete this widget.
    base::WeakReference<Widget> self = GetWeakReference();
    active_menu_runner_->CancelForReplacement();
    if (!self || closed_) {
      if (self) menu_history_.push_back(std::move(record));
      runner->OnWidgetGone();
      return;
    }
  }
  active_menu_runner_ = runner;
  menu_history_.push_back(std::move(record));
}

void Widget::OnMenuRunEnded(MenuRunner* runner) {
  // A runner that has been replaced may report its end late; the comparison keeps it from clearing
  // its successor.
  if (active_menu_runner_ == runner) active_menu_runner_ = nullptr;
}

// Frame views.

NonClientFrameView::NonClientFrameView() = default;
NonClientFrameView::~NonClientFrameView() = default;

// The frame claims only points on its own parts, such as edges. Client points answer false here,
// so NonClientView::TargetForPoint passes them on to the client view.
bool NonClientFrameView::HitTestPoint(const Point& point) const {
  if (!GetLocalBounds().Contains(point)) return false;
  int32_t code = const_cast<NonClientFrameView*>(this)->NonClientHitTest(point);
  return code != kHitClient && code != kHitNowhere;
}

// Sorts a point in the border band into an edge or corner, testing the side bands before top and
// bottom. With an 800x600 frame, 8-unit borders and corner sizes of 16, both 3,10 and 10,3 are top
// left, 3,300 is left and 400,595 is bottom. An inner point such as 400,300 answers nowhere,
// leaving the decision to the caller. A window that cannot be resized answers a plain border for
// the whole band.
int32_t NonClientFrameView::FrameEdgeHitTest(const Point& point, const Insets& border, int32_t top_resize_corner_height,
                                             int32_t resize_corner_size, bool can_resize) const {
  const int32_t w = width(), h = height();
  if (!GetLocalBounds().Contains(point)) return kHitNowhere;
  int32_t code;
  if (point.x < border.left) {
    code = point.y < top_resize_corner_height ? kHitTopLeft : point.y >= h - border.bottom ? kHitBottomLeft : kHitLeft;
  } else if (point.x >= w - border.right) {
    code = point.y < top_resize_corner_height ? kHitTopRight
           : point.y >= h - border.bottom     ? kHitBottomRight
                                              : kHitRight;
  } else if (point.y < border.top) {
    code = point.x < resize_corner_size ? kHitTopLeft : point.x >= w - resize_corner_size ? kHitTopRight : kHitTop;
  } else if (point.y >= h - border.bottom) {
    code = point.x < resize_corner_size        ? kHitBottomLeft
           : point.x >= w - resize_corner_size ? kHitBottomRight
                                               : kHitBottom;
  } else {
    return kHitNowhere;
  }
  return can_resize ? code : kHitBorder;
}

int32_t FrameResizeHitTest(const NonClientFrameView& frame, const Point& point, const Insets& insets,
                           int32_t corner_size, bool can_resize) {
  return frame.FrameEdgeHitTest(point, insets, corner_size, corner_size, can_resize);
}

Rect NativeFrameView::GetWindowBoundsForClientBounds(const Rect& client_bounds) const {
  platform::WindowModel* model = widget_ ? widget_->window_model() : nullptr;
  if (!model || !widget_->window()) return client_bounds;
  // The frame the desktop draws: the window manager's extents where it reported them.
  const platform::FrameMetrics frame = model->GetFrameMetrics(widget_->window());
  // Grows the client rectangle by the frame on each side: client bounds 100,130 800x600 with a
  // frame of 30 on top and 8 elsewhere give 92,100 816x638. Sums are made in 64 bits and then
  // clamped. Without a window there are no metrics, and the rectangle comes back unchanged.
  return Rect(ClampToInt32(int64_t{client_bounds.x()} - frame.left), ClampToInt32(int64_t{client_bounds.y()} - frame.top),
              ClampToInt32(int64_t{client_bounds.width()} + frame.left + frame.right),
              ClampToInt32(int64_t{client_bounds.height()} + frame.top + frame.bottom));
}

int32_t NativeFrameView::NonClientHitTest(const Point& point) {
  return GetLocalBounds().Contains(point) ? kHitClient : kHitNowhere;
}

// The whole area counts as client, so the inherited HitTestPoint is false everywhere and this
// frame takes no events from the views above it.
int32_t StandardFrameView::NonClientHitTest(const Point& point) {
  return GetLocalBounds().Contains(point) ? kHitClient : kHitNowhere;
}

ClientView::ClientView(Widget* widget) : widget_(widget) {}

void ClientView::SetContentsView(View* view) {
  // Setting the current contents again must stop here, or the code below would delete the very
  // view it is about to add.
  if (view == contents_view_) return;
  if (contents_view_) {
    View* old = contents_view_;
    contents_view_ = nullptr;
    RemoveChildView(old);
    if (!old->owned_by_holder()) delete old;
  }
  contents_view_ = view;
  if (view) AddChildViewRaw(view);
  InvalidateLayout();
}

void ClientView::Layout() {
  // The contents get their size before the base layout runs, so that they lay out their own
  // children at the new size.
  if (contents_view_) contents_view_->SetBoundsRect(GetLocalBounds());
  View::Layout();
}

Size ClientView::CalculatePreferredSize() const { return contents_view_ ? contents_view_->GetPreferredSize() : Size(); }

// Without this, contents_view_ would keep pointing at a view that left, and the next
// SetContentsView would remove and delete it again.
void ClientView::ViewHierarchyChanged(const ViewHierarchyChangedDetails& details) {
  // The contents view was deleted (or moved) by its owner.
  if (!details.is_add && details.parent == this && details.child == contents_view_) contents_view_ = nullptr;
}

Size ClientView::GetMinimumSize() const { return contents_view_ ? contents_view_->GetMinimumSize() : Size(); }
Size ClientView::GetMaximumSize() const { return contents_view_ ? contents_view_->GetMaximumSize() : Size(); }

NonClientView::NonClientView(Widget* widget) {
  client_view_ = AddChildView(std::make_unique<ClientView>(widget));
  // This view is its own targeting delegate, so events looked up through it go to TargetForPoint;
  // the destructor takes the pointer back before the base classes are destroyed.
  SetTargetingDelegate(this);
}

NonClientView::~NonClientView() { SetTargetingDelegate(nullptr); }

void NonClientView::SetFrameView(std::unique_ptr<NonClientFrameView> frame_view) {
  if (frame_view_) {
    View* old = frame_view_;
    frame_view_ = nullptr;
    RemoveChildView(old);
    delete old;
  }
  // Index 0 is the bottom of the z-order, so the client view stays above the frame. A null frame
  // is allowed: the client view then fills the whole area.
  if (frame_view) frame_view_ = static_cast<NonClientFrameView*>(AddChildViewAt(std::move(frame_view), 0));
  InvalidateLayout();
}

Rect NonClientView::GetWindowBoundsForClientBounds(const Rect& client_bounds) const {
  return frame_view_ ? frame_view_->GetWindowBoundsForClientBounds(client_bounds) : client_bounds;
}

int32_t NonClientView::NonClientHitTest(const Point& point) {
  if (!frame_view_) return GetLocalBounds().Contains(point) ? kHitClient : kHitNowhere;
  Point in_frame = point;
  ConvertPointToTarget(this, frame_view_, &in_frame);
  return frame_view_->NonClientHitTest(in_frame);
}

void NonClientView::Layout() {
  if (frame_view_) frame_view_->SetBoundsRect(GetLocalBounds());
  // The frame is sized first, since it is then asked where the client view goes and can answer for
  // its new size.
  if (client_view_) client_view_->SetBoundsRect(frame_view_ ? frame_view_->GetBoundsForClientView() : GetLocalBounds());
  View::Layout();
}

void NonClientView::ViewHierarchyChanged(const ViewHierarchyChangedDetails& details) {
  if (details.is_add || details.parent != this) return;
  if (details.child == frame_view_) frame_view_ = nullptr;
  if (details.child == client_view_) client_view_ = nullptr;
}

// Wraps the contents' preferred size in the frame: 800x600 with a frame of 30 on top and 8
// elsewhere gives 816x638. The position is dropped, as only the size counts.
Size NonClientView::CalculatePreferredSize() const {
  Rect client(client_view_ ? client_view_->GetPreferredSize() : Size());
  return GetWindowBoundsForClientBounds(client).size();
}

// The client view lies above the frame and would win by the default rule where they overlap, so
// the frame is asked first for points on its own parts. The fallback calls the default rule
// directly, because the ordinary lookup would come back to this delegate.
View* NonClientView::TargetForPoint(View* root, const Point& point) {
  if (frame_view_ && frame_view_->GetVisible()) {
    Point in_frame = point;
    ConvertPointToTarget(this, frame_view_, &in_frame);
    if (frame_view_->HitTestPoint(in_frame)) return frame_view_->GetEventHandlerForPoint(in_frame);
  }
  return root->DefaultEventHandlerForPoint(point);
}

// Finds where a widget's root view begins on the screen, inside any frame, recursing through
// parents for a child. With a parent window at 100,100, its client area at 108,130 and a child at
// 10,20, own is 110,120; adding the difference of 8,30 gives 118,150. A null or closed widget
// answers 0,0.
Point RootOriginInScreen(const Widget* widget) {
  if (!widget || widget->IsClosed()) return Point();
  if (!widget->is_top_level()) {
    // A child's bounds are kept within its parent's root view.
    const Point own = widget->GetWindowBoundsInScreen().origin();
    const Widget* parent = widget->parent();
    if (!parent) return own;
    const Point parent_window = parent->GetWindowBoundsInScreen().origin();
    const Point parent_root = RootOriginInScreen(parent);
    return own.Offset(parent_root.x - parent_window.x, parent_root.y - parent_window.y);
  }
  const platform::ScreenPoint origin = widget->window_model()->ClientToScreen(widget->window(), {0, 0});
  return {origin.x, origin.y};
}

}  // namespace views
