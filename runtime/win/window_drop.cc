/*
 * Turns X drag callbacks into drag events for the focused page, and the page's replies back into
 * the action the drag's source is told. The mirror's window notices create and drop the target
 * that calls the drag methods. State runs across those calls: an entering OnDragOver fills data_,
 * each dragover reply sets page_took_over_, and OnDrop reads both to choose between the page and a
 * navigation. Callbacks given to the page test a weak reference to alive_ before touching members.
 */
#include "runtime/win/window_drop.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

using platform::x11::DropAction;

// Both casts carry the number over unchanged, so they hold only while the two enums give the same
// actions the same values.
engine::DragOperation OperationOf(DropAction action) { return static_cast<engine::DragOperation>(action); }
DropAction ActionOf(engine::DragOperation operation) { return static_cast<DropAction>(operation); }

}  // namespace

views::PointF WindowDropInput::PointInPage(engine::PageContents* page, int32_t x, int32_t y) const {
  const float scale = mirror_ ? mirror_->ScaleOf(window_->handle()) : 1;
  // At scale 1.5, x = 301 gives 200.67, floored to 200; a page origin of x = 40 then makes it 160.
  views::PointF point(std::floor(x / scale), std::floor(y / scale));
  // The window's point as the page's view has it: below the menu bar, inside the view's place.
  if (std::optional<views::PointF> origin = window_->PagePointInWindow(page, views::PointF(0, 0)))
    point = views::PointF(point.x - origin->x, point.y - origin->y);
  return point;
}

// Each list keeps the offer's order, but the order between paths and other URIs is lost.
engine::DropData DropDataOfOffer(const platform::x11::XDragOffer& offer) {
  engine::DropData data;
  for (const std::string& uri : offer.uris) {
    if (std::optional<std::string> path = platform::x11::FilePathOfUri(uri)) {
      data.file_paths.push_back(std::move(*path));
    } else if (uri.rfind("file:", 0) != 0) {
      // A file: URI of another machine names nothing here.
      data.uris.push_back(uri);
    }
  }
  return data;
}

WindowDropInput::WindowDropInput(WidgetWindow* window, platform::x11::XWindowMirror* mirror)
    : window_(window), mirror_(mirror) {
  if (mirror_) mirror_->AddObserver(this);
}

WindowDropInput::~WindowDropInput() {
  *alive_ = false;
  // The target calls back into this object, so it goes while the members are still there.
  target_.reset();
  if (mirror_) mirror_->RemoveObserver(this);
}

void WindowDropInput::OnXWindowCreated(platform::WindowHandle window, xcb_window_t x_window) {
  if (window != window_->handle() || !mirror_ || !mirror_->connection()) return;
  target_ = std::make_unique<platform::x11::XDropTarget>(mirror_->connection(), x_window, this);
}

void WindowDropInput::OnXWindowDestroying(platform::WindowHandle window, xcb_window_t x_window) {
  // Compared by X window, so a notice about an older one leaves a newer target alone.
  if (target_ && target_->window() == x_window) target_.reset();
}

void WindowDropInput::OnDragOver(const platform::x11::XDragOffer& offer, bool entered, int32_t x, int32_t y,
                                 DropAction proposed, std::function<void(DropAction)> answer) {
  engine::PageContents* page = window_->IsEnabled() ? window_->FocusedPage() : nullptr;
  // Stored even when no page can take the drag: later moves come with `entered` false and would
  // otherwise carry the previous drag's data.
  if (entered) {
    data_ = DropDataOfOffer(offer);
    page_took_over_ = false;
  }
  if (!page) return answer(DropAction::kNone);
  const views::PointF at = PointInPage(page, x, y);
  const int32_t at_x = static_cast<int32_t>(at.x), at_y = static_cast<int32_t>(at.y);
  // The proposal a page sees: copy where the source leaves it open.
  const engine::DragOperation operation =
      proposed == DropAction::kNone ? engine::DragOperation::kCopy : OperationOf(proposed);
  if (entered) page->DispatchDragEvent(engine::DragEventKind::kEnter, at_x, at_y, operation, data_, nullptr);
  page->DispatchDragEvent(
      engine::DragEventKind::kOver, at_x, at_y, operation, data_,
      [this, alive = std::weak_ptr<bool>(alive_), answer = std::move(answer)](bool prevented,
                                                                              engine::DragOperation effect) {
        if (alive.expired()) return answer(DropAction::kNone);
        // Set even when the page prevents with an effect of none, so a drop that still came would
        // go to the page.
        page_took_over_ = prevented;
        if (prevented) return answer(ActionOf(effect));
        // What a browser does with a drag the page leaves: files and links are its to open.
        answer(data_.empty() ? DropAction::kNone : DropAction::kCopy);
      });
}

void WindowDropInput::OnDragLeave() {
  if (engine::PageContents* page = window_->FocusedPage())
    page->DispatchDragEvent(engine::DragEventKind::kLeave, 0, 0, engine::DragOperation::kNone, data_, nullptr);
  data_ = {};
  page_took_over_ = false;
}

void WindowDropInput::OnDrop(const platform::x11::XDragOffer& offer, int32_t x, int32_t y, DropAction action,
                             std::function<void(DropAction)> done) {
  engine::PageContents* page = window_->FocusedPage();
  if (!page) return done(DropAction::kNone);
  // The drop uses what was read on entering, not `offer`; emptying data_ first keeps a later drag
  // apart from this one.
  engine::DropData data = std::exchange(data_, {});
  // The default: the page goes where the drop points.
  auto navigate = [this, alive = std::weak_ptr<bool>(alive_)](const engine::DropData& data) {
    if (alive.expired()) return DropAction::kNone;
    // Looked up again, since the focus may have moved by the time the page replies.
    engine::PageContents* page = window_->FocusedPage();
    return page && page->NavigateToDrop(data) ? DropAction::kCopy : DropAction::kNone;
  };
  // Also the case when no dragover reply has come yet.
  if (!page_took_over_) {
    // A page that did not take the drag hears it leave, as in a browser.
    page->DispatchDragEvent(engine::DragEventKind::kLeave, 0, 0, engine::DragOperation::kNone, data, nullptr);
    return done(navigate(data));
  }
  const views::PointF at = PointInPage(page, x, y);
  page->DispatchDragEvent(
      engine::DragEventKind::kDrop, static_cast<int32_t>(at.x), static_cast<int32_t>(at.y), OperationOf(action), data,
      [navigate, data, done = std::move(done)](bool prevented, engine::DragOperation effect) {
        if (prevented) return done(ActionOf(effect));
        done(navigate(data));
      });
}

}  // namespace runtime
