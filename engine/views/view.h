// Views: the rectangles a widget is made of. A view has bounds in its parent's coordinates (in
// device-independent units), visibility, an enabled state, children in z-order (the last child is
// on top), a layout manager, a background and a border, and takes part in event targeting, focus
// and accelerators. Nothing is drawn on screen: painting produces canvas records (canvas.h).
//
// Ownership: a parent owns its children unless a child is marked `set_owned_by_holder()`, in which
// case whoever created it keeps it (and must delete it, which removes it from its parent).
#ifndef BRONTILE_ENGINE_VIEWS_VIEW_H_
#define BRONTILE_ENGINE_VIEWS_VIEW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/views/accelerator.h"
#include "engine/views/event.h"
#include "engine/views/geometry.h"

namespace views {

class Background;
class Border;
class Canvas;
class FocusManager;
class LayoutManager;
class View;
class Widget;

class ViewObserver {
 public:
  virtual ~ViewObserver() = default;
  virtual void OnViewIsDeleting(View* view) {}
  virtual void OnViewBoundsChanged(View* view) {}
  // `starting_view` is the view whose visibility was set (this view or an ancestor).
  virtual void OnViewVisibilityChanged(View* view, View* starting_view) {}
  virtual void OnViewAddedToWidget(View* view) {}
  virtual void OnViewRemovedFromWidget(View* view) {}
  virtual void OnViewPreferredSizeChanged(View* view) {}
};

// Picks the view that receives an event at a point; a view may install one to change the default
// (the topmost visible child that contains the point, recursively).
class ViewTargetingDelegate {
 public:
  virtual ~ViewTargetingDelegate() = default;
  // `point` is in `root`'s coordinates.
  virtual View* TargetForPoint(View* root, const Point& point);
};

struct ViewHierarchyChangedDetails {
  bool is_add = false;
  View* parent = nullptr;
  View* child = nullptr;
};

class View : public AcceleratorTarget {
 public:
  enum class FocusBehavior : int32_t { kNever = 0, kAlways = 1, kAccessibleOnly = 2 };

  View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() override;

  virtual const char* GetClassName() const { return "View"; }

  // Tree.
  View* parent() { return parent_; }
  const View* parent() const { return parent_; }
  const std::vector<View*>& children() const { return children_; }
  // Adds as the last (topmost) child, or at `index` (clamped to the child count). A view that has a
  // parent is moved. Answers the view.
  View* AddChildView(std::unique_ptr<View> view) { return AddChildViewAt(std::move(view), children_.size()); }
  View* AddChildViewAt(std::unique_ptr<View> view, size_t index);
  template <typename T>
  T* AddChildView(std::unique_ptr<T> view) {
    T* raw = view.get();
    AddChildViewAt(std::unique_ptr<View>(view.release()), children_.size());
    return raw;
  }
  // For a view its creator keeps (owned_by_holder) or one that is already a child (moved).
  View* AddChildViewRaw(View* view) { return AddChildViewAtRaw(view, children_.size()); }
  View* AddChildViewAtRaw(View* view, size_t index);
  // Removes the child without deleting it: the caller takes it (or already owns it). A view that is
  // not a child is left alone (TakeChildView answers null).
  void RemoveChildView(View* view);
  std::unique_ptr<View> TakeChildView(View* view);
  template <typename T>
  std::unique_ptr<T> TakeChildView(T* view) {
    return std::unique_ptr<T>(static_cast<T*>(TakeChildView(static_cast<View*>(view)).release()));
  }
  // Removes every child, deleting those it owns.
  void RemoveAllChildViews();
  // Moves a child to `index` in the z-order (clamped).
  void ReorderChildView(View* view, size_t index);
  std::optional<size_t> GetIndexOf(const View* view) const;
  // This view or a descendant.
  bool Contains(const View* view) const;
  void set_owned_by_holder() { owned_by_holder_ = true; }
  bool owned_by_holder() const { return owned_by_holder_; }

  int32_t GetID() const { return id_; }
  void SetID(int32_t id) { id_ = id; }
  // The first view of the subtree (this one included, depth first) with the id.
  View* GetViewByID(int32_t id);
  int32_t tag() const { return tag_; }
  void set_tag(int32_t tag) { tag_ = tag; }

  Widget* GetWidget();
  const Widget* GetWidget() const;
  FocusManager* GetFocusManager();

  // Bounds, in the parent's coordinates.
  void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) { SetBoundsRect(Rect(x, y, width, height)); }
  void SetBoundsRect(const Rect& bounds);
  void SetPosition(const Point& position) { SetBoundsRect(Rect(position, bounds_.size())); }
  void SetSize(const Size& size) { SetBoundsRect(Rect(bounds_.origin(), size)); }
  const Rect& bounds() const { return bounds_; }
  int32_t x() const { return bounds_.x(); }
  int32_t y() const { return bounds_.y(); }
  int32_t width() const { return bounds_.width(); }
  int32_t height() const { return bounds_.height(); }
  Size size() const { return bounds_.size(); }
  Rect GetLocalBounds() const { return Rect(bounds_.size()); }
  // `rect` (in local coordinates) mirrored across this view when the interface runs right to left;
  // unchanged otherwise. Layouts and painting that mirror use it.
  Rect GetMirroredRect(const Rect& rect) const;
  // The local bounds less the insets.
  Rect GetContentsBounds() const { return GetLocalBounds().Inset(GetInsets()); }
  // The border's insets (none without a border).
  virtual Insets GetInsets() const;
  Rect GetBoundsInScreen() const;

  // Visibility and enabled state.
  virtual void SetVisible(bool visible);
  bool GetVisible() const { return visible_; }
  // Visible with every ancestor up to a root that is in a widget.
  bool IsDrawn() const;
  void SetEnabled(bool enabled);
  bool GetEnabled() const { return enabled_; }

  // Layout.
  LayoutManager* GetLayoutManager() const { return layout_manager_.get(); }
  LayoutManager* SetLayoutManager(std::unique_ptr<LayoutManager> manager);
  template <typename T>
  T* SetLayoutManager(std::unique_ptr<T> manager) {
    T* raw = manager.get();
    SetLayoutManager(std::unique_ptr<LayoutManager>(manager.release()));
    return raw;
  }
  // Lays out the children (through the layout manager when there is one), then every child that
  // needs it.
  virtual void Layout();
  // Marks this view and its ancestors as needing layout; the widget lays out before it paints,
  // dispatches events or is asked (Widget::RunPendingLayout).
  void InvalidateLayout();
  bool needs_layout() const { return needs_layout_; }
  Size GetPreferredSize() const;
  // A fixed preferred size (none: computed).
  void SetPreferredSize(std::optional<Size> size);
  virtual Size GetMinimumSize() const { return GetPreferredSize(); }
  virtual Size GetMaximumSize() const { return Size(); }
  // Tells the parent (and the layout) that the preferred size changed.
  void PreferredSizeChanged();

  // Painting.
  void SetBackground(std::unique_ptr<Background> background);
  Background* background() const { return background_.get(); }
  void SetBorder(std::unique_ptr<Border> border);
  Border* border() const { return border_.get(); }
  // Paints this view and its children into the canvas (at this view's position in the canvas's
  // current coordinates).
  void Paint(Canvas* canvas);
  void SchedulePaint() { SchedulePaintInRect(GetLocalBounds()); }
  void SchedulePaintInRect(const Rect& rect);
  // Whether the view paints into a layer of its own, and whether that layer fills its bounds.
  void SetPaintToLayer(bool paint_to_layer = true) { paints_to_layer_ = paint_to_layer; }
  bool paints_to_layer() const { return paints_to_layer_; }
  void SetFillsBoundsOpaquely(bool opaque) { fills_bounds_opaquely_ = opaque; }
  bool fills_bounds_opaquely() const { return fills_bounds_opaquely_; }
  // Whether the view's own painting covers its local bounds with opaque colour, so that nothing
  // beneath it shows there: by default when its background is a solid opaque colour. A view that
  // paints its background itself answers for what it paints.
  virtual bool PaintsOpaqueBounds() const;
  // Takes away from `region` (rectangles that do not overlap, in this view's coordinates) what this
  // view and its visible children paint opaquely within `reach` (where the clips above let their
  // painting show).
  void RemoveOpaqueCover(const Rect& reach, std::vector<Rect>* region) const;

  // Coordinates. Points go through the views' positions only (no transforms); both views must be in
  // one tree, else the point is taken through each view's root.
  static void ConvertPointToTarget(const View* source, const View* target, Point* point);
  static void ConvertPointToTarget(const View* source, const View* target, PointF* point);
  static Rect ConvertRectToTarget(const View* source, const View* target, const Rect& rect);
  // To and from the coordinates of the widget's root view.
  static void ConvertPointToWidget(const View* view, PointF* point);
  static void ConvertPointFromWidget(const View* view, PointF* point);
  static void ConvertPointToWidget(const View* view, Point* point);
  static void ConvertPointFromWidget(const View* view, Point* point);
  // To and from the screen (device-independent units of the desktop).
  static void ConvertPointToScreen(const View* view, PointF* point);
  static void ConvertPointFromScreen(const View* view, PointF* point);
  static void ConvertPointToScreen(const View* view, Point* point);
  static void ConvertPointFromScreen(const View* view, Point* point);
  // To and from the device pixels of the widget's display (root coordinates times its scale).
  static void ConvertPointToPixels(const View* view, PointF* point);
  static void ConvertPointFromPixels(const View* view, PointF* point);

  // Event targeting. `point` is in local coordinates.
  virtual bool HitTestPoint(const Point& point) const { return GetLocalBounds().Contains(point); }
  View* GetEventHandlerForPoint(const Point& point);
  // The default rule, for delegates that fall back to it.
  View* DefaultEventHandlerForPoint(const Point& point);
  void SetTargetingDelegate(ViewTargetingDelegate* delegate) { targeting_delegate_ = delegate; }
  void SetEventsEnabledInSubtree(bool can) { events_enabled_in_subtree_ = can; }
  bool EventsEnabledInSubtree() const { return events_enabled_in_subtree_; }

  // Event handlers; answer true when handled. Mouse locations are local.
  virtual bool OnMousePressed(const MouseEvent& event) { return false; }
  virtual bool OnMouseDragged(const MouseEvent& event) { return false; }
  virtual void OnMouseReleased(const MouseEvent& event) {}
  virtual void OnMouseCaptureLost() {}
  virtual void OnMouseMoved(const MouseEvent& event) {}
  virtual void OnMouseEntered(const MouseEvent& event) {}
  virtual void OnMouseExited(const MouseEvent& event) {}
  virtual bool OnMouseWheel(const MouseEvent& event) { return false; }
  virtual bool OnKeyPressed(const KeyEvent& event) { return false; }
  virtual bool OnKeyReleased(const KeyEvent& event) { return false; }
  // True when the view wants the key itself (Tab, for example) before traversal and accelerators.
  virtual bool HandlesKeyItself(const KeyEvent& event) { return false; }

  // Focus.
  void SetFocusBehavior(FocusBehavior behavior);
  FocusBehavior focus_behavior() const { return focus_behavior_; }
  // kAlways, enabled and drawn.
  bool IsFocusable() const;
  // Focusable, or kAccessibleOnly and drawn.
  bool IsAccessibilityFocusable() const;
  void RequestFocus();
  bool HasFocus() const;
  virtual void OnFocus() {}
  virtual void OnBlur() {}

  // Accelerators of this view, registered with the widget's focus manager (now, or when the view
  // joins a widget).
  void AddAccelerator(const Accelerator& accelerator);
  void RemoveAccelerator(const Accelerator& accelerator);
  void ResetAccelerators();
  // AcceleratorTarget: enabled, drawn and in a visible widget.
  bool AcceleratorPressed(const Accelerator& accelerator) override { return false; }
  bool CanHandleAccelerators() const override;

  // Accessibility data.
  void SetAccessibleName(std::u16string name) { accessible_name_ = std::move(name); }
  const std::u16string& GetAccessibleName() const { return accessible_name_; }
  void SetAccessibleRole(int32_t role) { accessible_role_ = role; }
  int32_t GetAccessibleRole() const { return accessible_role_; }

  void AddObserver(ViewObserver* observer);
  void RemoveObserver(ViewObserver* observer);

  base::WeakReference<View> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 protected:
  virtual Size CalculatePreferredSize() const;
  virtual void OnBoundsChanged(const Rect& previous_bounds) {}
  virtual void OnEnabledChanged() {}
  virtual void VisibilityChanged(View* starting_from, bool is_visible) {}
  virtual void ChildPreferredSizeChanged(View* child) { PreferredSizeChanged(); }
  virtual void ViewHierarchyChanged(const ViewHierarchyChangedDetails& details) {}
  virtual void AddedToWidget() {}
  virtual void RemovedFromWidget() {}
  // The view's own painting: background (only where no opaque child covers it), then
  // OnPaintContents, then the border. Children follow.
  virtual void OnPaint(Canvas* canvas);
  virtual void OnPaintBackground(Canvas* canvas);
  virtual void OnPaintContents(Canvas* canvas) {}
  virtual void OnPaintBorder(Canvas* canvas);

 private:
  friend class Widget;

  View* GetRoot();
  const View* GetRoot() const;
  void DoRemoveChildView(View* view, bool delete_if_owned);
  void NotifyHierarchyChanged(const ViewHierarchyChangedDetails& details);
  void PropagateAddedToWidget();
  void PropagateRemovedFromWidget(Widget* old_widget);
  void PropagateVisibilityChanged(View* starting_from, bool is_visible);
  void RegisterPendingAccelerators();
  void UnregisterAccelerators(FocusManager* manager);

  View* parent_ = nullptr;
  std::vector<View*> children_;
  // Set on a widget's root view only.
  Widget* root_widget_ = nullptr;
  bool owned_by_holder_ = false;
  int32_t id_ = 0;
  int32_t tag_ = -1;
  Rect bounds_;
  bool visible_ = true;
  bool enabled_ = true;
  bool needs_layout_ = true;
  std::optional<Size> preferred_size_;
  std::unique_ptr<LayoutManager> layout_manager_;
  std::unique_ptr<Background> background_;
  std::unique_ptr<Border> border_;
  bool paints_to_layer_ = false;
  bool fills_bounds_opaquely_ = true;
  ViewTargetingDelegate* targeting_delegate_ = nullptr;
  bool events_enabled_in_subtree_ = true;
  FocusBehavior focus_behavior_ = FocusBehavior::kNever;
  std::vector<Accelerator> accelerators_;
  // The focus manager the accelerators are registered with.
  FocusManager* accelerator_focus_manager_ = nullptr;
  std::u16string accessible_name_;
  int32_t accessible_role_ = 0;
  std::vector<ViewObserver*> observers_;
  base::WeakReferenceFactory<View> weak_factory_{this};
};

// Keeps a pointer to a view and forgets it when the view is deleted.
class ViewTracker : public ViewObserver {
 public:
  explicit ViewTracker(View* view = nullptr) { SetView(view); }
  ViewTracker(const ViewTracker&) = delete;
  ViewTracker& operator=(const ViewTracker&) = delete;
  ~ViewTracker() override { SetView(nullptr); }
  void SetView(View* view);
  View* view() const { return view_; }

 private:
  void OnViewIsDeleting(View* view) override { SetView(nullptr); }
  View* view_ = nullptr;
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_VIEW_H_
