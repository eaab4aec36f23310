// The view a window or a pane places on screen for an inspectable page: the page in a web view
// and, while its developer-tools front end is open, that front end either docked beside the page
// (laid out by the front end's resizing strategy) or in a separate top-level window. Main thread
// only.
#ifndef BRONTILE_RUNTIME_WIN_WIDGET_INSPECTABLE_VIEW_H_
#define BRONTILE_RUNTIME_WIN_WIDGET_INSPECTABLE_VIEW_H_

#include <memory>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/browser/page_contents.h"
#include "engine/views/controls.h"
#include "engine/views/view.h"
#include "engine/views/widget.h"
#include "platform/icon/icon.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/win/page_display_painter.h"

namespace runtime {

// The text the page view shows in place of a page it cannot show, and the front-end window's
// title before a page gives one.
inline constexpr char16_t kInspectableLabelText[] = u"This page is shown elsewhere";
inline constexpr char16_t kFrontendDefaultTitle[] = u"Developer Tools";

// A view that shows one page (or none); the page may go first. The view shows its page's
// background colour (white for a page without one; nothing without a page) and over it what the
// page's renderer drew last (its display list).
// The pointer's events over the view are its page's mouse and wheel events, at the view's
// coordinates; a press keeps the later moves and the release for the page.
class PageWebView : public views::View, public engine::PageContentsObserver {
 public:
  PageWebView();
  // The view that takes the keyboard for this page: the page's own host view in its window (a
  // window's page view, a pane), else this view when it is focusable itself; null without one.
  views::View* FocusTarget();
  ~PageWebView() override;
  const char* GetClassName() const override { return "PageWebView"; }
  void SetPage(engine::PageContents* page);
  engine::PageContents* page() const { return page_; }

  // views::View:
  bool PaintsOpaqueBounds() const override;
  bool OnMousePressed(const views::MouseEvent& event) override;
  bool OnMouseDragged(const views::MouseEvent& event) override;
  void OnMouseReleased(const views::MouseEvent& event) override;
  void OnMouseMoved(const views::MouseEvent& event) override;
  void OnMouseEntered(const views::MouseEvent& event) override;
  void OnMouseExited(const views::MouseEvent& event) override;
  bool OnMouseWheel(const views::MouseEvent& event) override;

 private:
  // The page's mouse event of a toolkit event (type `type`); false without a page.
  bool ForwardMouse(int32_t type, const views::MouseEvent& event);
  void OnPaintBackground(views::Canvas* canvas) override;
  // engine::PageContentsObserver:
  void OnPageDestroyed(engine::PageContents* page) override;
  void OnBackgroundColorChanged() override { SchedulePaint(); }
  void OnDisplayListChanged() override { SchedulePaint(); }
  void OnCursorChanged(const engine::PageCursor& cursor) override { ShowCursor(cursor.type); }
  // The pointer's shape over the page's window (the page's cursor while the pointer is over it).
  void ShowCursor(int32_t kind);

  engine::PageContents* page_ = nullptr;
  PageDisplayPainter display_painter_;
};

// What the inspectable view asks of the holder of its page.
class InspectableViewHost {
 public:
  virtual ~InspectableViewHost() = default;
  virtual engine::PageContents* GetInspectedContents() = 0;
  // Whether the inspected page can be shown in a view here (it has a window to be shown in).
  virtual bool CanShowInspectedContents() { return GetInspectedContents() != nullptr; }
  // The front end's page (null while there is none).
  virtual engine::PageContents* GetFrontendContents() = 0;
  // The page is never shown here (the label stands in for it).
  virtual bool InspectableForcesView() const = 0;
  // Closes the front end (the front-end window's close button).
  virtual void CloseFrontend() = 0;
  virtual WindowRect GetSavedFrontendBounds() const = 0;
  virtual void SaveFrontendBounds(const WindowRect& bounds) = 0;
};

// Who hears of the view's layout (the page's object).
class InspectableViewTarget {
 public:
  virtual ~InspectableViewTarget() = default;
  virtual void OnFrontendLayoutChanged() {}
  // The page's title for the front-end window.
  virtual std::u16string GetFrontendPageTitle() { return {}; }
  // The front-end window's icon; null: none.
  virtual platform::IconHandle GetDeveloperToolsWindowIcon() { return nullptr; }
};

// How the front end shares the view with the page: the front end takes `bounds` (within the
// view), the page the largest strip of the view beside it; `hide_page` gives the page nothing.
struct ResizingStrategy {
  views::Rect bounds;
  bool hide_page = false;
};
// The front end's and the page's rectangles within `local` under the strategy.
void ApplyResizingStrategy(const ResizingStrategy& strategy, const views::Rect& local, views::Rect* frontend,
                           views::Rect* page);

class FrontendWindowView;

class WidgetInspectableView : public views::View {
 public:
  explicit WidgetInspectableView(InspectableViewHost* host);
  ~WidgetInspectableView() override;
  const char* GetClassName() const override { return "WidgetInspectableView"; }

  void set_target(InspectableViewTarget* target) { target_ = target; }
  InspectableViewTarget* target() const { return target_; }
  InspectableViewHost* host() const { return host_; }

  void ShowFrontend(bool activate);
  void CloseFrontend();
  bool IsFrontendShown() const { return frontend_shown_; }
  void SetFrontendDocked(bool docked, bool activate);
  void SetResizingStrategy(const ResizingStrategy& strategy);
  const std::u16string& GetFrontendTitle() const { return title_; }
  // The front-end window's title (kept for a window made later).
  void SetFrontendTitle(const std::u16string& title);
  // Whether the front end has the focus: its window is active, or its docked view holds it.
  bool IsFrontendFocused() const;

  // views::View:
  void Layout() override;

  // The page's view: a PageWebView, or the label when the page cannot be shown here.
  views::View* page_view() const { return page_view_; }
  PageWebView* docked_frontend_view() const { return docked_frontend_view_; }
  views::Widget* frontend_window() const { return frontend_window_.get(); }
  PageWebView* frontend_window_web_view() const { return static_cast<PageWebView*>(frontend_window_web_view_.get()); }

 private:
  InspectableViewHost* host_;
  InspectableViewTarget* target_ = nullptr;
  std::unique_ptr<views::Widget> frontend_window_;
  base::WeakReference<views::View> frontend_window_web_view_;
  views::View* page_view_ = nullptr;
  PageWebView* docked_frontend_view_ = nullptr;
  ResizingStrategy strategy_;
  bool frontend_shown_ = false;
  FrontendWindowView* frontend_delegate_ = nullptr;
  std::u16string title_ = kFrontendDefaultTitle;
};

// The contents and delegate of the separate front-end window; owned by its widget.
class FrontendWindowView : public views::WidgetDelegateView {
 public:
  FrontendWindowView(WidgetInspectableView* owner, std::unique_ptr<PageWebView> web_view, std::u16string title);
  ~FrontendWindowView() override;
  const char* GetClassName() const override { return "FrontendWindowView"; }
  PageWebView* web_view() const { return web_view_; }

  // views::WidgetDelegate:
  views::View* GetInitiallyFocusedView() override { return web_view_; }
  std::u16string GetWindowTitle() const override { return title_; }
  // The target's icon for the window.
  std::unique_ptr<platform::Icon> GetWindowIcon() override;
  void set_title(std::u16string title) { title_ = std::move(title); }
  bool OnCloseRequested(int32_t closed_reason) override;
  void Layout() override;

 private:
  WidgetInspectableView* owner_;
  PageWebView* web_view_;
  std::u16string title_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WIDGET_INSPECTABLE_VIEW_H_
