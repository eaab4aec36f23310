/*
 * Implements the tree of views: ownership, bounds and layout, painting, coordinate conversion,
 * event targeting, focus and accelerators. The widget pointer is read from the root, so paint
 * requests, focus and screen positions are resolved by walking up parent_. Layout requests mark
 * needs_layout_ up to the root, and Layout comes back down through the marked children. Paint
 * requests go up to the widget, and Paint comes down in child order. Observers are called over a
 * copy of the list, so a callback can add or remove observers without invalidating the loop.
 */
#include "engine/views/view.h"

#include <algorithm>

#include "base/logging.h"
#include "engine/views/canvas.h"
#include "engine/views/screen_origin.h"
#include "engine/views/focus_manager.h"
#include "engine/views/layout.h"
#include "engine/views/widget.h"

namespace views {

// Calls the default search rather than GetEventHandlerForPoint, which would come straight back to
// this delegate and recurse without end.
View* ViewTargetingDelegate::TargetForPoint(View* root, const Point& point) {
  return root->DefaultEventHandlerForPoint(point);
}

View::View() = default;

View::~View() {
  // Observers first hear of it while the view is whole.
  std::vector<ViewObserver*> observers = observers_;
  for (ViewObserver* observer : observers) {
    // An earlier observer's callback may have removed this one, so the live list is checked before
    // each call.
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) observer->OnViewIsDeleting(this);
  }
  // RemoveChildView never deletes, so a parent does not delete again a view that is already being
  // destroyed.
  if (parent_) parent_->RemoveChildView(this);
  // Children go in reverse order; a child owned elsewhere is only detached.
  while (!children_.empty()) {
    View* child = children_.back();
    DoRemoveChildView(child, /*delete_if_owned=*/true);
  }
  // For a view removed from a parent inside a widget this is already done and the pointer is null;
  // a root view has no parent to do it.
  if (accelerator_focus_manager_) UnregisterAccelerators(accelerator_focus_manager_);
}

View* View::AddChildViewAt(std::unique_ptr<View> view, size_t index) {
  CHECK(view);
  // The unique_ptr would claim a view that its holder also owns, so such views are refused here.
  CHECK(!view->owned_by_holder_) << "a view owned by its client is added with AddChildViewRaw";
  return AddChildViewAtRaw(view.release(), index);
}

View* View::AddChildViewAtRaw(View* view, size_t index) {
  CHECK(view);
  // A cycle would make the walks up parent_, such as GetRoot, loop forever.
  CHECK(view != this && !view->Contains(this)) << "a view cannot be its own descendant";
  if (view->parent_ == this) {
    ReorderChildView(view, index);
    return view;
  }
  // Moving from another parent runs the full removal there first, so the old widget and layout
  // manager let go of the view before it joins this one. It is not deleted on the way.
  if (view->parent_) view->parent_->DoRemoveChildView(view, /*delete_if_owned=*/false);
  // An index past the end appends.
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<ptrdiff_t>(index), view);
  view->parent_ = this;
  if (layout_manager_) layout_manager_->ViewAdded(this, view);
  NotifyHierarchyChanged({true, this, view});
  // Runs once parent_ is set, because the subtree finds its focus manager by walking up to the
  // root.
  if (GetWidget()) view->PropagateAddedToWidget();
  InvalidateLayout();
  view->SchedulePaint();
  return view;
}

void View::RemoveChildView(View* view) { DoRemoveChildView(view, /*delete_if_owned=*/false); }

// Detaches the child without deleting it and passes ownership to the caller; a null pointer or
// another parent's child gives null and changes nothing.
std::unique_ptr<View> View::TakeChildView(View* view) {
  // Only a child can be handed over.
  if (!view || view->parent_ != this) return nullptr;
  DoRemoveChildView(view, /*delete_if_owned=*/false);
  return std::unique_ptr<View>(view);
}

void View::RemoveAllChildViews() {
  while (!children_.empty()) DoRemoveChildView(children_.back(), /*delete_if_owned=*/true);
}

void View::DoRemoveChildView(View* view, bool delete_if_owned) {
  auto it = std::find(children_.begin(), children_.end(), view);
  if (it == children_.end()) return;
  // Looked up while the view is still attached; the widget is needed again after the link is cut.
  Widget* widget = GetWidget();
  if (widget) {
    // Both calls come before the erase: the widget is told of the removal while the view can still
    // reach it through its parents.
    SchedulePaintInRect(view->bounds());
    widget->OnViewRemoving(view);
  }
  children_.erase(it);
  view->parent_ = nullptr;
  if (layout_manager_) layout_manager_->ViewRemoved(this, view);
  if (widget) view->PropagateRemovedFromWidget(widget);
  NotifyHierarchyChanged({false, this, view});
  InvalidateLayout();
  // Last, since the layout manager, the hooks and the observers above still receive the pointer.
  if (delete_if_owned && !view->owned_by_holder_) delete view;
}

void View::ReorderChildView(View* view, size_t index) {
  auto it = std::find(children_.begin(), children_.end(), view);
  if (it == children_.end()) return;
  children_.erase(it);
  // The index counts positions after the view has been taken out: with children A, B, C, moving A
  // to 2 gives B, C, A, and moving it to 1 gives B, A, C.
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<ptrdiff_t>(index), view);
  SchedulePaint();
}

std::optional<size_t> View::GetIndexOf(const View* view) const {
  auto it = std::find(children_.begin(), children_.end(), view);
  if (it == children_.end()) return std::nullopt;
  return static_cast<size_t>(it - children_.begin());
}

// Walks up from the given view, so a view contains itself, and null is contained in none.
bool View::Contains(const View* view) const {
  for (const View* v = view; v; v = v->parent_) {
    if (v == this) return true;
  }
  return false;
}

// Depth first with this view before its children, so of several views with the same id the first
// in that order is returned.
View* View::GetViewByID(int32_t id) {
  if (id_ == id) return this;
  for (View* child : children_) {
    if (View* found = child->GetViewByID(id)) return found;
  }
  return nullptr;
}

View* View::GetRoot() {
  View* v = this;
  while (v->parent_) v = v->parent_;
  return v;
}

const View* View::GetRoot() const {
  const View* v = this;
  while (v->parent_) v = v->parent_;
  return v;
}

Widget* View::GetWidget() { return GetRoot()->root_widget_; }
const Widget* View::GetWidget() const { return GetRoot()->root_widget_; }

FocusManager* View::GetFocusManager() {
  Widget* widget = GetWidget();
  return widget ? widget->GetFocusManager() : nullptr;
}

void View::NotifyHierarchyChanged(const ViewHierarchyChangedDetails& details) {
  // The parent's ancestors and the child's subtree hear of it, as the change concerns them both.
  for (View* v = details.parent; v; v = v->parent_) v->ViewHierarchyChanged(details);
  // Starts from the details rather than from parent_, so after a removal both sides still hear of
  // it although the link between them is cut.
  std::vector<View*> stack{details.child};
  while (!stack.empty()) {
    View* v = stack.back();
    stack.pop_back();
    v->ViewHierarchyChanged(details);
    for (View* child : v->children_) stack.push_back(child);
  }
}

void View::PropagateAddedToWidget() {
  // Accelerators are registered before the hook and the observers run, and a parent is told before
  // its children.
  RegisterPendingAccelerators();
  AddedToWidget();
  std::vector<ViewObserver*> observers = observers_;
  for (ViewObserver* observer : observers) observer->OnViewAddedToWidget(this);
  for (View* child : children_) child->PropagateAddedToWidget();
}

void View::PropagateRemovedFromWidget(Widget* old_widget) {
  // Uses the remembered manager: the subtree is already detached, so GetFocusManager would no
  // longer lead to the old widget's.
  if (accelerator_focus_manager_) UnregisterAccelerators(accelerator_focus_manager_);
  RemovedFromWidget();
  std::vector<ViewObserver*> observers = observers_;
  for (ViewObserver* observer : observers) observer->OnViewRemovedFromWidget(this);
  for (View* child : children_) child->PropagateRemovedFromWidget(old_widget);
}

void View::SetBoundsRect(const Rect& bounds) {
  if (bounds == bounds_) {
    // Unchanged bounds still run a pending layout, which lets a parent's layout reach a child that
    // asked for one without being resized.
    if (needs_layout_) Layout();
    return;
  }
  Rect previous = bounds_;
  // The area being left is repainted through the parent, in the parent's coordinates; the
  // SchedulePaint at the end covers the new place.
  if (parent_ && visible_) parent_->SchedulePaintInRect(previous);
  bounds_ = bounds;
  bool size_changed = previous.size() != bounds.size();
  OnBoundsChanged(previous);
  std::vector<ViewObserver*> observers = observers_;
  for (ViewObserver* observer : observers) observer->OnViewBoundsChanged(this);
  // A pure move keeps the children's layout, as their bounds are relative to this view. Moving a
  // 50 by 20 view from x 0 to x 10 lays out nothing unless a layout was already pending.
  if (size_changed) needs_layout_ = true;
  if (needs_layout_) Layout();
  SchedulePaint();
}

Rect View::GetMirroredRect(const Rect& rect) const {
  if (!IsRightToLeftUi()) return rect;
  // Reflects the rect within this view's width: at width 100, a rect at x 10 of width 30 moves to
  // x 60, leaving the gap of 10 on the right.
  return Rect(ClampSub(ClampSub(width(), rect.x()), rect.width()), rect.y(), rect.width(), rect.height());
}

Insets View::GetInsets() const { return border_ ? border_->GetInsets() : Insets(); }

Rect View::GetBoundsInScreen() const {
  Point origin;
  ConvertPointToScreen(this, &origin);
  return Rect(origin, size());
}

void View::SetVisible(bool visible) {
  if (visible == visible_) return;
  // Asked of the parent because SchedulePaintInRect ignores a hidden view, so a view being hidden
  // could not request the repaint of its own area afterwards.
  if (parent_) parent_->SchedulePaintInRect(bounds_);
  visible_ = visible;
  if (!visible) {
    // A hidden view can hold no focus.
    if (FocusManager* manager = GetFocusManager()) manager->ViewHidden(this);
  }
  PropagateVisibilityChanged(this, visible);
  // The parent is invalidated both ways, since a layout may give space according to visibility.
  if (parent_) parent_->InvalidateLayout();
  if (visible) InvalidateLayout();
  SchedulePaint();
}

// starting_from stays the view whose flag changed, so a descendant can tell an ancestor's change
// from its own. Descendants are told even if their own flag is false.
void View::PropagateVisibilityChanged(View* starting_from, bool is_visible) {
  VisibilityChanged(starting_from, is_visible);
  std::vector<ViewObserver*> observers = observers_;
  for (ViewObserver* observer : observers) observer->OnViewVisibilityChanged(this, starting_from);
  for (View* child : children_) child->PropagateVisibilityChanged(starting_from, is_visible);
}

bool View::IsDrawn() const {
  const View* v = this;
  for (; v; v = v->parent_) {
    if (!v->visible_) return false;
    // The walk has reached the root with all the views visible; without a widget there is still
    // nothing to draw on. The widget's own visibility is not asked here, but CanHandleAccelerators
    // does ask it.
    if (!v->parent_) return v->root_widget_ != nullptr;
  }
  return false;
}

void View::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (!enabled) {
    // The flag is already false here, so IsFocusable no longer accepts this view when the manager
    // reacts.
    if (FocusManager* manager = GetFocusManager()) manager->ViewDisabled(this);
  }
  OnEnabledChanged();
  SchedulePaint();
}

LayoutManager* View::SetLayoutManager(std::unique_ptr<LayoutManager> manager) {
  layout_manager_ = std::move(manager);
  if (layout_manager_) layout_manager_->Installed(this);
  InvalidateLayout();
  return layout_manager_.get();
}

void View::Layout() {
  // Cleared before the manager runs, so a request made during the layout stays recorded instead of
  // being wiped at the end.
  needs_layout_ = false;
  if (layout_manager_) layout_manager_->Layout(this);
  // A child whose size did not change but which asked for layout still gets it.
  std::vector<View*> children = children_;
  for (View* child : children) {
    // Children that the manager resized have already laid themselves out in SetBoundsRect and are
    // normally no longer marked.
    if (child->needs_layout_) child->Layout();
  }
}

void View::InvalidateLayout() {
  // Marks the whole path to the root, because Layout only descends into marked children; an
  // unmarked ancestor would hide the request from a layout started at the top.
  for (View* v = this; v; v = v->parent_) v->needs_layout_ = true;
}

Size View::GetPreferredSize() const {
  // An explicitly set size wins over the layout manager and the insets until it is reset with
  // nullopt.
  if (preferred_size_) return *preferred_size_;
  return CalculatePreferredSize();
}

void View::SetPreferredSize(std::optional<Size> size) {
  if (preferred_size_ == size) return;
  preferred_size_ = size;
  PreferredSizeChanged();
}

Size View::CalculatePreferredSize() const {
  if (layout_manager_) return layout_manager_->GetPreferredSize(this);
  Insets insets = GetInsets();
  return {insets.width(), insets.height()};
}

// Marks the layout first and then tells the observers and the parent, so a layout they start from
// there already sees the request.
void View::PreferredSizeChanged() {
  InvalidateLayout();
  std::vector<ViewObserver*> observers = observers_;
  for (ViewObserver* observer : observers) observer->OnViewPreferredSizeChanged(this);
  if (parent_) parent_->ChildPreferredSizeChanged(this);
}

void View::SetBackground(std::unique_ptr<Background> background) {
  background_ = std::move(background);
  SchedulePaint();
}

void View::SetBorder(std::unique_ptr<Border> border) {
  border_ = std::move(border);
  // The border's insets count in the preferred size, so a new border can need a new layout as well
  // as a repaint.
  PreferredSizeChanged();
  SchedulePaint();
}

void View::Paint(Canvas* canvas) {
  if (!visible_) return;
  canvas->Save();
  // The translation comes before the clip because GetLocalBounds is in this view's own
  // coordinates. Children are painted inside the same Save, so they are clipped to this view too,
  // and later children cover earlier ones.
  canvas->Translate(bounds_.x(), bounds_.y());
  canvas->ClipRect(GetLocalBounds());
  OnPaint(canvas);
  for (View* child : children_) child->Paint(canvas);
  canvas->Restore();
}

void View::OnPaint(Canvas* canvas) {
  // The children paint after the background: what they cover opaquely is not filled twice.
  const Rect local = GetLocalBounds();
  // The parts of this view where its background can still be seen. They are shifted into each
  // child's coordinates for the subtraction and back again: in a 100 by 100 view, an opaque child
  // over the top 60 rows leaves the rect at y 60 of height 40.
  std::vector<Rect> shown{local};
  for (const View* child : children_) {
    if (shown.empty()) break;
    const int32_t dx = child->bounds_.x(), dy = child->bounds_.y();
    for (Rect& part : shown) part = part.Offset(-dx, -dy);
    child->RemoveOpaqueCover(local.Offset(-dx, -dy), &shown);
    for (Rect& part : shown) part = part.Offset(dx, dy);
  }
  // Nothing was covered, so the background is painted once without an extra clip. When all is
  // covered, shown is empty and the loop below paints no background.
  if (shown.size() == 1 && shown.front() == local) {
    OnPaintBackground(canvas);
  } else {
    for (const Rect& part : shown) {
      canvas->Save();
      canvas->ClipRect(part);
      OnPaintBackground(canvas);
      canvas->Restore();
    }
  }
  OnPaintContents(canvas);
  OnPaintBorder(canvas);
}

// Just a background color with full alpha counts; a translucent one lets what lies behind show
// through.
bool View::PaintsOpaqueBounds() const { return background_ && ColorAlpha(background_->color()) == 0xFF; }

void View::RemoveOpaqueCover(const Rect& reach, std::vector<Rect>* region) const {
  if (!visible_ || region->empty()) return;
  // reach is the part the ancestors let through, in this view's coordinates. A child sticking out
  // of its parent is clipped when painted, so the part outside must not count as cover.
  const Rect area = reach.Intersect(GetLocalBounds());
  if (area.IsEmpty()) return;
  if (PaintsOpaqueBounds()) {
    // An opaque background covers the whole area, so the children could add nothing. Otherwise
    // each child removes what it covers itself.
    SubtractRect(region, area);
    return;
  }
  for (const View* child : children_) {
    if (region->empty()) return;
    const int32_t dx = child->bounds_.x(), dy = child->bounds_.y();
    for (Rect& part : *region) part = part.Offset(-dx, -dy);
    child->RemoveOpaqueCover(area.Offset(-dx, -dy), region);
    for (Rect& part : *region) part = part.Offset(dx, dy);
  }
}

void View::OnPaintBackground(Canvas* canvas) {
  if (background_) background_->Paint(canvas, this);
}

void View::OnPaintBorder(Canvas* canvas) {
  if (border_) border_->Paint(*this, canvas);
}

void View::SchedulePaintInRect(const Rect& rect) {
  if (!visible_) return;
  Widget* widget = GetWidget();
  if (!widget) return;
  // Cut to the local bounds first, as painting is clipped to them, then moved into the root's
  // coordinates, which the widget expects.
  Rect in_root = ConvertRectToTarget(this, GetRoot(), rect.Intersect(GetLocalBounds()));
  widget->SchedulePaintInRect(in_root);
}

namespace {

// The offset of `view` from its root.
PointF OffsetFromRoot(const View* view) {
  PointF offset;
  // Stops at the view without a parent, so the root's own position is not added. A button at (10,
  // 5) in a panel at (20, 30) below the root gives (30, 35).
  for (const View* v = view; v->parent(); v = v->parent()) {
    offset.x += v->x();
    offset.y += v->y();
  }
  return offset;
}

// Runs a float conversion on an integer point, rounding the result.
void ConvertRounded(const View* view, Point* point, void (*convert)(const View*, PointF*)) {
  // The whole conversion runs in float and is rounded once at the end, so fractions do not add up
  // from step to step.
  PointF p(*point);
  convert(view, &p);
  *point = {ClampRound(p.x), ClampRound(p.y)};
}

const View* RootOf(const View* view) {
  while (view->parent()) view = view->parent();
  return view;
}

}  // namespace

void View::ConvertPointToTarget(const View* source, const View* target, PointF* point) {
  CHECK(source && target);
  if (source == target) return;
  PointF from = OffsetFromRoot(source), to = OffsetFromRoot(target);
  // Offsets can be subtracted only when both are measured from the same root.
  if (RootOf(source) != RootOf(target)) {
    // Different trees: through the screen, when both are in widgets.
    ConvertPointToScreen(source, point);
    ConvertPointFromScreen(target, point);
    return;
  }
  // With the source at (30, 35) and the target at (10, 5) from the root, the point (1, 2) becomes
  // (21, 32).
  point->x += from.x - to.x;
  point->y += from.y - to.y;
}

void View::ConvertPointToTarget(const View* source, const View* target, Point* point) {
  PointF p(*point);
  ConvertPointToTarget(source, target, &p);
  *point = {ClampRound(p.x), ClampRound(p.y)};
}

Rect View::ConvertRectToTarget(const View* source, const View* target, const Rect& rect) {
  Point origin = rect.origin();
  ConvertPointToTarget(source, target, &origin);
  return Rect(origin, rect.size());
}

void View::ConvertPointToWidget(const View* view, PointF* point) {
  PointF offset = OffsetFromRoot(view);
  point->x += offset.x;
  point->y += offset.y;
}

void View::ConvertPointFromWidget(const View* view, PointF* point) {
  PointF offset = OffsetFromRoot(view);
  point->x -= offset.x;
  point->y -= offset.y;
}

void View::ConvertPointToWidget(const View* view, Point* point) {
  ConvertRounded(view, point, &View::ConvertPointToWidget);
}

void View::ConvertPointFromWidget(const View* view, Point* point) {
  ConvertRounded(view, point, &View::ConvertPointFromWidget);
}

// Without a widget no screen origin is added, and the result stays in the root's coordinates.
void View::ConvertPointToScreen(const View* view, PointF* point) {
  ConvertPointToWidget(view, point);
  if (const Widget* widget = view->GetWidget()) {
    Point origin = RootOriginInScreen(widget);
    point->x += origin.x;
    point->y += origin.y;
  }
}

void View::ConvertPointFromScreen(const View* view, PointF* point) {
  if (const Widget* widget = view->GetWidget()) {
    Point origin = RootOriginInScreen(widget);
    point->x -= origin.x;
    point->y -= origin.y;
  }
  ConvertPointFromWidget(view, point);
}

void View::ConvertPointToScreen(const View* view, Point* point) {
  ConvertRounded(view, point, &View::ConvertPointToScreen);
}

void View::ConvertPointFromScreen(const View* view, Point* point) {
  ConvertRounded(view, point, &View::ConvertPointFromScreen);
}

void View::ConvertPointToPixels(const View* view, PointF* point) {
  // Reaches the widget's coordinates before scaling, so the view's offset is scaled too: x 3 in a
  // view at offset 10 with scale 2 becomes 26. ConvertPointFromPixels undoes it in the opposite
  // order, 26 / 2 - 10 = 3.
  ConvertPointToWidget(view, point);
  const Widget* widget = view->GetWidget();
  *point = ScalePoint(*point, widget ? widget->GetDeviceScaleFactor() : 1.0);
}

void View::ConvertPointFromPixels(const View* view, PointF* point) {
  const Widget* widget = view->GetWidget();
  *point = ScalePoint(*point, 1.0 / (widget ? widget->GetDeviceScaleFactor() : 1.0));
  ConvertPointFromWidget(view, point);
}

View* View::GetEventHandlerForPoint(const Point& point) {
  if (targeting_delegate_) return targeting_delegate_->TargetForPoint(this, point);
  return DefaultEventHandlerForPoint(point);
}

View* View::DefaultEventHandlerForPoint(const Point& point) {
  if (!events_enabled_in_subtree_) return this;
  // Last child first, the reverse of the paint order, so the view on top gets the point. The first
  // child hit decides, and siblings beneath it are not tried; a hidden child or one with events
  // disabled is passed over.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    View* child = *it;
    if (!child->visible_ || !child->events_enabled_in_subtree_) continue;
    Point in_child = point;
    ConvertPointToTarget(this, child, &in_child);
    if (child->HitTestPoint(in_child)) return child->GetEventHandlerForPoint(in_child);
  }
  return this;
}

void View::SetFocusBehavior(FocusBehavior behavior) {
  if (behavior == focus_behavior_) return;
  focus_behavior_ = behavior;
  // Focus is kept when the new behavior is kAccessibleOnly. HasFocus is true only if there is a
  // focus manager, so the result of GetFocusManager can be used directly.
  if (!IsAccessibilityFocusable() && HasFocus()) GetFocusManager()->ClearFocus();
}

bool View::IsFocusable() const { return focus_behavior_ == FocusBehavior::kAlways && enabled_ && IsDrawn(); }

bool View::IsAccessibilityFocusable() const {
  return (focus_behavior_ == FocusBehavior::kAlways || focus_behavior_ == FocusBehavior::kAccessibleOnly) && enabled_ &&
         IsDrawn();
}

void View::RequestFocus() {
  FocusManager* manager = GetFocusManager();
  // Needs kAlways, an enabled view and a drawn one; otherwise the request is dropped and not
  // remembered for later.
  if (manager && IsFocusable()) manager->SetFocusedView(this);
}

bool View::HasFocus() const {
  const Widget* widget = GetWidget();
  if (!widget) return false;
  const FocusManager* manager = const_cast<Widget*>(widget)->GetFocusManager();
  return manager && manager->GetFocusedView() == this;
}

void View::AddAccelerator(const Accelerator& accelerator) {
  if (std::find(accelerators_.begin(), accelerators_.end(), accelerator) == accelerators_.end()) {
    accelerators_.push_back(accelerator);
  }
  RegisterPendingAccelerators();
}

void View::RemoveAccelerator(const Accelerator& accelerator) {
  auto it = std::find(accelerators_.begin(), accelerators_.end(), accelerator);
  if (it == accelerators_.end()) return;
  accelerators_.erase(it);
  // The pointer is null while nothing is registered, and then removing the entry from the list is
  // enough.
  if (accelerator_focus_manager_) accelerator_focus_manager_->UnregisterAccelerator(accelerator, this);
}

void View::ResetAccelerators() {
  if (accelerator_focus_manager_) UnregisterAccelerators(accelerator_focus_manager_);
  accelerators_.clear();
}

void View::RegisterPendingAccelerators() {
  FocusManager* manager = GetFocusManager();
  // Outside a widget the accelerators just wait in the list; PropagateAddedToWidget calls this
  // again once there is a manager.
  if (!manager) return;
  if (accelerator_focus_manager_ && accelerator_focus_manager_ != manager)
    UnregisterAccelerators(accelerator_focus_manager_);
  accelerator_focus_manager_ = manager;
  for (const Accelerator& accelerator : accelerators_) {
    manager->RegisterAccelerator(accelerator, AcceleratorManager::Priority::kNormal, this);
  }
}

// Leaves accelerators_ as it is, so a view moved to another widget registers the same ones there;
// ResetAccelerators also empties the list.
void View::UnregisterAccelerators(FocusManager* manager) {
  for (const Accelerator& accelerator : accelerators_) manager->UnregisterAccelerator(accelerator, this);
  accelerator_focus_manager_ = nullptr;
}

bool View::CanHandleAccelerators() const {
  const Widget* widget = GetWidget();
  return enabled_ && IsDrawn() && widget && widget->IsVisible();
}

void View::AddObserver(ViewObserver* observer) {
  // An observer is kept once however often it is added, so a single RemoveObserver ends its calls.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void View::RemoveObserver(ViewObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void ViewTracker::SetView(View* view) {
  // Setting the same view again keeps the registration. Otherwise the old view is left before the
  // new one is joined, so the tracker observes one view at a time; null ends the tracking.
  if (view == view_) return;
  if (view_) view_->RemoveObserver(this);
  view_ = view;
  if (view_) view_->AddObserver(this);
}

}  // namespace views
