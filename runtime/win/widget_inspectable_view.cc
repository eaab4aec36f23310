/*
 * Shows an inspectable page together with its front end, and carries input and drawing between
 * views and pages. PageWebView observes one page, turns toolkit mouse events into page events and
 * paints the page's display list. WidgetInspectableView holds the page's view and a docked
 * front-end view, and when undocked also a top-level window whose contents are a
 * FrontendWindowView. Whether frontend_window_ is set decides which of the two ShowFrontend and
 * CloseFrontend act on, so SetFrontendDocked closes the front end before it switches.
 */
#include "runtime/win/widget_inspectable_view.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/functional/callback.h"
#include "base/location.h"
#include "engine/views/screen_origin.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/common/input_events.h"
#include "engine/views/event.h"
#include "platform/x11/x_window_mirror.h"

namespace runtime {

PageWebView::PageWebView() { set_owned_by_holder(); }

// Detaching here takes the view off the page's observer list, so the page can't notify a deleted
// view.
PageWebView::~PageWebView() { SetPage(nullptr); }

void PageWebView::SetPage(engine::PageContents* page) {
  // Setting the same page again must not register a second observer. Null is allowed and leaves
  // the view without a page.
  if (page == page_) return;
  if (page_) page_->RemoveObserver(this);
  page_ = page;
  if (page_) page_->AddObserver(this);
  SchedulePaint();
}

void PageWebView::OnPageDestroyed(engine::PageContents* page) {
  // A notice about a page this view no longer shows must not clear the current one. Once page_ is
  // null, painting and mouse forwarding do nothing.
  if (page != page_) return;
  page_->RemoveObserver(this);
  page_ = nullptr;
  SchedulePaint();
}

namespace {

// The page's button number of the button that changed with a toolkit event (none: -1).
int32_t PageButtonOf(int32_t changed_button_flags) {
  // The first match wins: with the left and right flags both set, the result is the left button.
  if (changed_button_flags & views::kEventFlagLeftMouseButton) return engine::kLeftButton;
  if (changed_button_flags & views::kEventFlagMiddleMouseButton) return engine::kMiddleButton;
  if (changed_button_flags & views::kEventFlagRightMouseButton) return engine::kRightButton;
  if (changed_button_flags & views::kEventFlagBackMouseButton) return 3;
  if (changed_button_flags & views::kEventFlagForwardMouseButton) return 4;
  return engine::kNoButton;
}

// A wheel notch: the toolkit's offset of one, and the pixels it scrolls the page (three lines).
constexpr float kWheelNotchOffset = 120;
constexpr float kWheelNotchPixels = 48;

}  // namespace

bool PageWebView::ForwardMouse(int32_t type, const views::MouseEvent& event) {
  if (!page_) return false;
  const bool wheel = type == engine::kMouseWheel;
  // One wheel record serves all types, since it is also a mouse event. Plain mouse events are
  // passed on through the base reference below, and the wheel fields are filled only for a wheel.
  engine::WheelInputEvent record(type, views::InputModifiersFromEventFlags(event.flags()), base::TimeTicks::Now());
  engine::MouseInputEvent& mouse = record;
  mouse.pointer.position_x = event.location().x;
  mouse.pointer.position_y = event.location().y;
  views::PointF screen = event.root_location();
  if (const views::Widget* widget = GetWidget()) {
    // Root coordinates plus the top-level root's screen origin give screen coordinates. Without a
    // widget the root location is passed as it is.
    const views::Point origin = views::RootOriginInScreen(widget->GetTopLevelWidget());
    screen = {screen.x + origin.x, screen.y + origin.y};
  }
  mouse.pointer.screen_x = screen.x;
  mouse.pointer.screen_y = screen.y;
  mouse.pointer.button = PageButtonOf(event.changed_button_flags());
  // A move with a button down says which one.
  if (mouse.pointer.button < 0 && (type == engine::kMouseMove || type == engine::kMouseEnter))
    mouse.pointer.button = PageButtonOf(event.flags() & views::kMouseButtonFlagsMask);
  if (type == engine::kMouseDown || type == engine::kMouseUp) mouse.click_count = event.click_count();
  if (!wheel) {
    page_->ForwardWidgetInputEvent(mouse);
    return true;
  }
  // The delta follows from the ticks: an offset of 240 is 2 ticks and 96 pixels, an offset of 30
  // is 0.25 ticks and 12 pixels.
  record.wheel_ticks_x = event.wheel_offset().x / kWheelNotchOffset;
  record.wheel_ticks_y = event.wheel_offset().y / kWheelNotchOffset;
  record.delta_x = record.wheel_ticks_x * kWheelNotchPixels;
  record.delta_y = record.wheel_ticks_y * kWheelNotchPixels;
  record.phase = engine::WheelInputEvent::kPhaseBegan;
  page_->ForwardWidgetInputEvent(record);
  return true;
}

views::View* PageWebView::FocusTarget() {
  // This view comes first when it can take focus itself; only otherwise are the parents searched.
  if (focus_behavior() != FocusBehavior::kNever) return this;
  for (views::View* v = parent(); v; v = v->parent()) {
    const std::string_view name = v->GetClassName();
    // Hosts are recognised by the names their GetClassName returns, so renaming either class means
    // changing this line too. The nearest host ends the search, even when it can't take focus and
    // the answer is null.
    if (name == "PageHostView" || name == "PaneHostView") return v->focus_behavior() != FocusBehavior::kNever ? v : nullptr;
  }
  return nullptr;
}

bool PageWebView::OnMousePressed(const views::MouseEvent& event) {
  if (!page_) return false;
  // A press on the page gives it the keyboard.
  if (views::View* target = FocusTarget()) target->RequestFocus();
  if (!ForwardMouse(engine::kMouseDown, event)) return false;
  // A press of the secondary button asks for the context menu, after the press itself (the page's
  // contextmenu may cancel it).
  if (page_ && (event.changed_button_flags() & views::kEventFlagRightMouseButton))
    ForwardMouse(engine::kContextMenu, event);
  return true;
}

bool PageWebView::OnMouseDragged(const views::MouseEvent& event) { return ForwardMouse(engine::kMouseMove, event); }
void PageWebView::OnMouseReleased(const views::MouseEvent& event) { ForwardMouse(engine::kMouseUp, event); }
void PageWebView::OnMouseMoved(const views::MouseEvent& event) { ForwardMouse(engine::kMouseMove, event); }
void PageWebView::OnMouseEntered(const views::MouseEvent& event) {
  // OnCursorChanged reports only changes, so the page's current cursor has to be put up when the
  // pointer comes in.
  if (page_) ShowCursor(page_->cursor().type);
  ForwardMouse(engine::kMouseEnter, event);
}
void PageWebView::OnMouseExited(const views::MouseEvent& event) {
  ShowCursor(0);
  ForwardMouse(engine::kMouseLeave, event);
}

void PageWebView::ShowCursor(int32_t kind) {
  // The shape belongs to the native window, so a view outside a widget, or one without a window or
  // mirror, leaves it alone.
  views::Widget* widget = GetWidget();
  if (!widget || !widget->window()) return;
  if (platform::x11::XWindowMirror* mirror = platform::x11::XWindowMirror::ForProcess())
    mirror->SetCursor(widget->window(), kind);
}
bool PageWebView::OnMouseWheel(const views::MouseEvent& event) { return ForwardMouse(engine::kMouseWheel, event); }

void PageWebView::OnPaintBackground(views::Canvas* canvas) {
  if (!page_) return;
  // The background goes first, as the display list is drawn over it. PaintsOpaqueBounds must use
  // the same default colour as this line.
  canvas->FillRect(GetLocalBounds(), page_->background_color().value_or(0xFFFFFFFFu));
  engine::PageContents* page = page_;
  display_painter_.Paint(page_->display_list(), canvas, GetLocalBounds(),
                         [page](uint32_t id) { return page->image(id); });
}

bool PageWebView::PaintsOpaqueBounds() const {
  // False without a page, since nothing is painted then. A background with alpha 0x80 also gives
  // false, because what lies behind it shows through.
  return page_ && views::ColorAlpha(page_->background_color().value_or(0xFFFFFFFFu)) == 0xFF;
}

void ApplyResizingStrategy(const ResizingStrategy& strategy, const views::Rect& local, views::Rect* frontend,
                           views::Rect* page) {
  *frontend = strategy.bounds.Intersect(local);
  // The front end keeps its clipped bounds even when the page gets nothing.
  if (strategy.hide_page) {
    *page = views::Rect();
    return;
  }
  // With no front-end area inside the view, as with a default strategy, the page takes it all.
  if (frontend->IsEmpty()) {
    *page = local;
    return;
  }
  // The strips of the view left, right, above and below the front end; the page takes the
  // largest (the first of equal ones).
  const views::Rect strips[] = {
      views::Rect(local.x(), local.y(), frontend->x() - local.x(), local.height()),
      views::Rect(frontend->right(), local.y(), local.right() - frontend->right(), local.height()),
      views::Rect(local.x(), local.y(), local.width(), frontend->y() - local.y()),
      views::Rect(local.x(), frontend->bottom(), local.width(), local.bottom() - frontend->bottom()),
  };
  // Areas are multiplied in 64 bits so large views can't overflow. In a 1000 by 600 view with the
  // front end at x 600, 400 by 600, the left strip has 360000 and the others 0, so the page gets
  // the left 600 by 600.
  auto area = [](const views::Rect& r) { return int64_t{r.width()} * r.height(); };
  *page = *std::max_element(std::begin(strips), std::end(strips),
                            [&](const views::Rect& a, const views::Rect& b) { return area(a) < area(b); });
  // A front end that fills the view leaves only strips without area; the page then gets a plain
  // empty rectangle instead of one with a leftover position or length.
  if (page->IsEmpty()) *page = views::Rect();
}

WidgetInspectableView::WidgetInspectableView(InspectableViewHost* host) : host_(host) {
  set_owned_by_holder();
  auto docked = std::make_unique<PageWebView>();
  docked_frontend_view_ = docked.release();
  engine::PageContents* inspected = host_ ? host_->GetInspectedContents() : nullptr;
  // The choice between label and web view is made once, here; page_view_ keeps that view until the
  // destructor.
  if (!host_ || host_->InspectableForcesView() || !host_->CanShowInspectedContents()) {
    auto* label = new views::Label(kInspectableLabelText);
    label->set_owned_by_holder();
    page_view_ = label;
  } else {
    auto* web_view = new PageWebView();
    web_view->SetPage(inspected);
    page_view_ = web_view;
  }
  // Layout goes by this visibility: while the docked view is hidden, the page's view has the whole
  // area.
  docked_frontend_view_->SetVisible(false);
  AddChildViewRaw(docked_frontend_view_);
  AddChildViewRaw(page_view_);
}

WidgetInspectableView::~WidgetInspectableView() {
  if (frontend_window_ && host_) {
    views::Widget* window = frontend_window_.get();
    // For a minimized window the restored bounds are saved, so the front end reopens at its normal
    // place and size.
    const views::Rect r = window->IsMinimized() ? window->GetRestoredBounds() : window->GetWindowBoundsInScreen();
    host_->SaveFrontendBounds({r.x(), r.y(), r.width(), r.height()});
  }
  // These pointers refer to views inside the window, so they are cleared before it closes and its
  // contents go.
  frontend_delegate_ = nullptr;
  frontend_window_web_view_ = nullptr;
  if (frontend_window_) frontend_window_->CloseNow();
  frontend_window_.reset();
  // Both child views are marked as owned by their holder, so this class takes them out of the tree
  // and deletes them itself.
  RemoveChildView(page_view_);
  RemoveChildView(docked_frontend_view_);
  delete page_view_;
  delete docked_frontend_view_;
}

void WidgetInspectableView::ShowFrontend(bool activate) {
  // A second call while shown changes nothing, not even the activation.
  if (frontend_shown_) return;
  frontend_shown_ = true;
  engine::PageContents* frontend = host_ ? host_->GetFrontendContents() : nullptr;
  if (!frontend_window_) {
    docked_frontend_view_->SetVisible(true);
    docked_frontend_view_->SetPage(frontend);
    // Layout also tells the target about the new layout; the window path below has to do that
    // itself.
    Layout();
    return;
  }
  // The web view is held by a weak reference and may be gone, so it is tested first.
  if (PageWebView* web_view = frontend_window_web_view()) web_view->SetPage(frontend);
  const WindowRect saved = host_ ? host_->GetSavedFrontendBounds() : WindowRect();
  frontend_window_->SetBounds(views::Rect(saved.x, saved.y, saved.width, saved.height));
  if (activate)
    frontend_window_->Show();
  else
    frontend_window_->ShowInactive();
  if (target_) target_->OnFrontendLayoutChanged();
}

void WidgetInspectableView::CloseFrontend() {
  if (!frontend_shown_) return;
  // Cleared before the window is touched, so a nested call made during the close returns at once.
  frontend_shown_ = false;
  if (!frontend_window_) {
    docked_frontend_view_->SetVisible(false);
    docked_frontend_view_->SetPage(nullptr);
    Layout();
    return;
  }
  views::Widget* window = frontend_window_.get();
  const views::Rect r = window->IsMinimized() ? window->GetRestoredBounds() : window->GetWindowBoundsInScreen();
  if (host_) host_->SaveFrontendBounds({r.x(), r.y(), r.width(), r.height()});
  frontend_delegate_ = nullptr;
  frontend_window_web_view_ = nullptr;
  // The widget may be inside its own close (the window's close button): it is deleted after the
  // call has returned.
  std::unique_ptr<views::Widget> gone = std::move(frontend_window_);
  if (!gone->IsClosed()) gone->CloseNow();
  // The empty task only holds the widget, which is deleted along with it. Without a task runner
  // the widget goes at the end of this method.
  if (base::HasCurrentTaskRunner()) {
    base::GetCurrentTaskRunner()->PostTask(
        base::SourceLocation::Current(),
        base::BindOnce([](std::unique_ptr<views::Widget>) {}, std::move(gone)));
  }
}

void WidgetInspectableView::SetFrontendDocked(bool docked, bool activate) {
  // Closing first saves the old window's bounds, which a new window then reads back, and detaches
  // the page from the view that showed it.
  CloseFrontend();
  if (!docked) {
    auto widget = std::make_unique<views::Widget>();
    auto web_view = std::make_unique<PageWebView>();
    PageWebView* web = web_view.get();
    // An empty title from the target keeps the title already stored.
    if (target_) title_ = target_->GetFrontendPageTitle().empty() ? title_ : target_->GetFrontendPageTitle();
    auto* delegate = new FrontendWindowView(this, std::move(web_view), title_);
    delegate->SetOwnedByWidget(true);
    views::Widget::InitParams params;
    params.type = views::Widget::Type::kWindow;
    params.delegate = delegate;
    const WindowRect saved = host_ ? host_->GetSavedFrontendBounds() : WindowRect();
    params.bounds = views::Rect(saved.x, saved.y, saved.width, saved.height);
    params.activatable = true;
    params.name = "frontend";
    // If the window can't be made, the front end stays closed: the members are set only after Init
    // succeeds.
    if (!widget->Init(std::move(params))) {
      delete delegate;
      return;
    }
    widget->SetCanActivate(true);
    widget->UpdateWindowIcon();
    frontend_delegate_ = delegate;
    frontend_window_web_view_ = web->GetWeakReference();
    // With the window in place, ShowFrontend takes the window path; when docking, it finds none
    // and uses the docked view.
    frontend_window_ = std::move(widget);
  }
  ShowFrontend(activate);
}

void WidgetInspectableView::SetFrontendTitle(const std::u16string& title) {
  title_ = title;
  if (frontend_delegate_) {
    frontend_delegate_->set_title(title);
    if (frontend_window_) frontend_window_->UpdateWindowTitle();
  }
}

bool WidgetInspectableView::IsFrontendFocused() const {
  if (!frontend_shown_) return false;
  if (frontend_window_) return frontend_window_->IsActive();
  return docked_frontend_view_->HasFocus();
}

void WidgetInspectableView::SetResizingStrategy(const ResizingStrategy& strategy) {
  // Stored even while nothing is docked, and used by Layout as soon as the docked view is visible.
  strategy_ = strategy;
  Layout();
}

void WidgetInspectableView::Layout() {
  const views::Rect local = GetLocalBounds();
  if (docked_frontend_view_->GetVisible()) {
    views::Rect frontend, page;
    ApplyResizingStrategy(strategy_, local, &frontend, &page);
    // The strategy is worked out in unmirrored coordinates; both rectangles are mirrored only when
    // placed, so they stay on matching sides.
    docked_frontend_view_->SetBoundsRect(GetMirroredRect(frontend));
    page_view_->SetBoundsRect(GetMirroredRect(page));
    SchedulePaint();
    if (target_) target_->OnFrontendLayoutChanged();
  } else {
    page_view_->SetBoundsRect(local);
    SchedulePaint();
  }
  views::View::Layout();
}

FrontendWindowView::FrontendWindowView(WidgetInspectableView* owner, std::unique_ptr<PageWebView> web_view,
                                       std::u16string title)
    : owner_(owner), web_view_(web_view.get()), title_(std::move(title)) {
  // The window owns its web view through this view.
  AddChildViewRaw(web_view.release());
}

FrontendWindowView::~FrontendWindowView() {
  // Taken out of the tree before deletion, so no child pointer to it is left for the base
  // destructor.
  RemoveChildView(web_view_);
  delete web_view_;
}

std::unique_ptr<platform::Icon> FrontendWindowView::GetWindowIcon() {
  InspectableViewTarget* target = owner_ ? owner_->target() : nullptr;
  return target ? target->GetDeveloperToolsWindowIcon() : nullptr;
}

bool FrontendWindowView::OnCloseRequested(int32_t) {
  // The request goes through the host instead of closing the widget here. CloseFrontend can thus
  // run inside the widget's own close, which is why it puts off the deletion.
  if (owner_ && owner_->host()) owner_->host()->CloseFrontend();
  return true;
}

void FrontendWindowView::Layout() {
  web_view_->SetBoundsRect(GetLocalBounds());
  views::View::Layout();
}

}  // namespace runtime
