/*
 * Moves the keyboard focus among the views of one top-level widget and lets a pane hold it for a
 * while. Each focus change here ends in SetFocusedViewWithReason, which tells the listeners, swaps
 * the focused view, runs the blur and focus handlers and tells the listeners again. Traversal
 * searches a flat list rebuilt on every request, so it keeps no position that a changed tree could
 * outdate. While a pane has the focus it is both a listener and an accelerator target of the
 * manager; the listener call is how it learns that the focus has left, and both registrations end
 * together.
 */
#include "engine/views/focus_manager.h"

#include <algorithm>

#include "engine/common/keyboard_layout.h"
#include "engine/views/widget.h"

namespace views {
namespace {

// A parent comes before its children, and `view` itself is the first entry. Views that cannot take
// the focus are listed too; the caller filters them.
void CollectPreOrder(View* view, std::vector<View*>* out) {
  out->push_back(view);
  for (View* child : view->children()) CollectPreOrder(child, out);
}

}  // namespace

FocusManager::FocusManager(Widget* widget) : widget_(widget) {}
FocusManager::~FocusManager() = default;

bool FocusManager::OnKeyEvent(const KeyEvent& event) {
  // Shift is missing from the mask because it only picks the direction. Tab with Control, Alt or
  // Command goes on to the accelerators below.
  if (event.type() == kEventKeyPressed && event.key_code() == engine::kVkeyTab &&
      !(event.flags() & (kEventFlagControlDown | kEventFlagAltDown | kEventFlagCommandDown))) {
    if (!focused_view_ || !focused_view_->HandlesKeyItself(event)) {
      // The key counts as consumed even when no view can take the focus.
      AdvanceFocus(event.IsShiftDown());
      return true;
    }
    return false;
  }
  // This check comes before the accelerators, so a view that wants a key keeps it even from a
  // pane's high-priority Escape or arrow keys.
  if (focused_view_ && focused_view_->HandlesKeyItself(event)) return false;
  if (event.type() != kEventKeyPressed && event.type() != kEventKeyReleased) return false;
  return ProcessAccelerator(Accelerator(event));
}

void FocusManager::SetFocusedViewWithReason(View* view, FocusChangeReason reason) {
  // Focusing the focused view again calls no handler or listener and leaves the recorded reason as
  // it was.
  if (view == focused_view_) return;
  if (view) {
    Widget* widget = view->GetWidget();
    if (!widget || widget->GetTopLevelWidget() != widget_) return;
  }
  View* before = focused_view_;
  // The loop runs over a copy because a listener may add or remove listeners during the call,
  // which would invalidate iterators into listeners_.
  std::vector<FocusChangeListener*> listeners = listeners_;
  for (FocusChangeListener* listener : listeners) listener->OnWillChangeFocus(before, view);
  focus_change_reason_ = reason;
  // The new view is in place before OnBlur runs, so a blur handler that asks for another focus
  // change starts from the current state.
  focused_view_ = view;
  if (before) {
    before->OnBlur();
    before->SchedulePaint();
  }
  // The blur handler may have moved the focus on; the later request stands.
  if (focused_view_ == view && view) {
    view->OnFocus();
    view->SchedulePaint();
  }
  // Copied afresh, since the handlers above may have changed the list. The search below skips a
  // listener that an earlier one removed during this round, as its pointer may no longer be valid.
  listeners = listeners_;
  for (FocusChangeListener* listener : listeners) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
      listener->OnDidChangeFocus(before, focused_view_);
    }
  }
}

View* FocusManager::GetNextFocusableView(View* starting_view, View* within, bool reverse) {
  View* root = within ? within : widget_->GetRootView();
  if (!root) return nullptr;
  std::vector<View*> order;
  CollectPreOrder(root, &order);
  if (order.empty()) return nullptr;
  const ptrdiff_t n = static_cast<ptrdiff_t>(order.size());
  // -1 means no starting point: either none was given or it lies outside `root`, as when the focus
  // is not yet in the pane.
  ptrdiff_t start = -1;
  if (starting_view) {
    auto it = std::find(order.begin(), order.end(), starting_view);
    if (it != order.end()) start = it - order.begin();
  }
  for (ptrdiff_t step = 1; step <= n; ++step) {
    ptrdiff_t i;
    if (start < 0) {
      i = reverse ? n - step : step - 1;
    } else {
      // The second `% n` is needed because C++ remainders can be negative: with n = 4 and start =
      // 0, a reverse step gives -1, then 3, the last view. Step n comes back to the start, so a
      // lone focusable view is its own successor.
      i = ((start + (reverse ? -step : step)) % n + n) % n;
    }
    View* candidate = order[static_cast<size_t>(i)];
    // The pane itself heads the list but is not a target; only the views inside it are.
    if (candidate != within && candidate->IsFocusable()) return candidate;
  }
  return nullptr;
}

void FocusManager::AdvanceFocusWithin(View* within, bool reverse) {
  View* next = GetNextFocusableView(focused_view_, within, reverse);
  if (next) SetFocusedViewWithReason(next, FocusChangeReason::kFocusTraversal);
}

void FocusManager::StoreFocusedView() {
  // The stored view outlives a focus that goes elsewhere meanwhile.
  stored_focus_.SetView(focused_view_);
  if (focused_view_) SetFocusedView(nullptr);
}

bool FocusManager::RestoreFocusedView() {
  View* view = stored_focus_.view();
  if (!view) return false;
  Widget* widget = view->GetWidget();
  if (!widget || widget->GetTopLevelWidget() != widget_ || !view->IsFocusable()) return false;
  SetFocusedViewWithReason(view, FocusChangeReason::kFocusRestore);
  // A handler or listener may have moved the focus on during the call, so the outcome is read
  // back.
  return focused_view_ == view;
}

void FocusManager::AddFocusChangeListener(FocusChangeListener* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void FocusManager::RemoveFocusChangeListener(FocusChangeListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void FocusManager::ViewRemoved(View* removed) {
  if (focused_view_ && removed->Contains(focused_view_)) SetFocusedView(nullptr);
}

void FocusManager::ViewDisabled(View* view) {
  if (focused_view_ == view) SetFocusedView(nullptr);
}

AccessiblePaneView::AccessiblePaneView() = default;

AccessiblePaneView::~AccessiblePaneView() {
  // focus_manager_ is set only while the pane has the focus, so a pane that has already left has
  // nothing to undo here.
  if (focus_manager_) {
    focus_manager_->RemoveFocusChangeListener(this);
    focus_manager_->UnregisterAccelerators(this);
  }
}

namespace {
const Accelerator kPaneKeys[] = {Accelerator(engine::kVkeyEscape, 0), Accelerator(engine::kVkeyLeft, 0),
                                 Accelerator(engine::kVkeyRight, 0), Accelerator(engine::kVkeyHome, 0),
                                 Accelerator(engine::kVkeyEnd, 0)};
}  // namespace

bool AccessiblePaneView::SetPaneFocus(View* initial_focus) {
  FocusManager* manager = GetFocusManager();
  if (!manager || !IsDrawn()) return false;
  if (!initial_focus || !Contains(initial_focus) || initial_focus == this || !initial_focus->IsFocusable()) {
    initial_focus = manager->GetNextFocusableView(nullptr, this, false);
  }
  if (!initial_focus) return false;
  // A second call while the pane has the focus only moves it inside: the view remembered first
  // stays, and nothing is registered twice.
  if (!pane_has_focus_) {
    View* before = manager->GetFocusedView();
    // A view inside the pane is not remembered, since going back to it would not leave the pane.
    focus_before_pane_.SetView(before && !Contains(before) ? before : nullptr);
    focus_manager_ = manager;
    for (const Accelerator& key : kPaneKeys) {
      manager->RegisterAccelerator(key, AcceleratorManager::Priority::kHigh, this);
    }
    manager->AddFocusChangeListener(this);
    pane_has_focus_ = true;
  }
  // The listener and the flag must be in place by now: if a handler sends the focus out of the
  // pane, OnDidChangeFocus ends the pane focus during this call. That is why the flag is tested
  // again below.
  manager->SetFocusedView(initial_focus);
  if (pane_has_focus_) OnPaneFocusChanged(true);
  return pane_has_focus_;
}

void AccessiblePaneView::RemovePaneFocus() { EndPaneFocus(/*restore=*/true); }

void AccessiblePaneView::EndPaneFocus(bool restore) {
  if (!pane_has_focus_) return;
  // The flag is cleared and the listener removed before the focus moves, so the change made below
  // cannot end the pane focus a second time.
  pane_has_focus_ = false;
  FocusManager* manager = focus_manager_;
  focus_manager_ = nullptr;
  manager->RemoveFocusChangeListener(this);
  manager->UnregisterAccelerators(this);
  if (restore) {
    View* before = focus_before_pane_.view();
    if (before && before->IsFocusable()) {
      manager->SetFocusedViewWithReason(before, FocusManager::FocusChangeReason::kFocusRestore);
    } else if (View* focused = manager->GetFocusedView(); focused && Contains(focused)) {
      // With no view to go back to, the focus is cleared only if it is still inside the pane; a
      // focus elsewhere is left alone.
      manager->ClearFocus();
    }
  }
  focus_before_pane_.SetView(nullptr);
  OnPaneFocusChanged(false);
}

bool AccessiblePaneView::AcceleratorPressed(const Accelerator& accelerator) {
  if (!pane_has_focus_) return false;
  switch (accelerator.key_code()) {
    case engine::kVkeyEscape:
      RemovePaneFocus();
      return true;
    case engine::kVkeyLeft:
      // The search wraps within the pane, so Left on its first focusable view goes to the last
      // one.
      focus_manager_->AdvanceFocusWithin(this, /*reverse=*/true);
      return true;
    case engine::kVkeyRight:
      focus_manager_->AdvanceFocusWithin(this, /*reverse=*/false);
      return true;
    case engine::kVkeyHome:
      if (View* first = focus_manager_->GetNextFocusableView(nullptr, this, false))
        focus_manager_->SetFocusedView(first);
      return true;
    case engine::kVkeyEnd:
      // A reverse search without a starting view begins at the end of the list, so it finds the
      // last focusable view.
      if (View* last = focus_manager_->GetNextFocusableView(nullptr, this, true)) focus_manager_->SetFocusedView(last);
      return true;
    default:
      return false;
  }
}

void AccessiblePaneView::OnDidChangeFocus(View* focused_before, View* focused_now) {
  if (!pane_has_focus_) return;
  // Moves between views of the pane, such as those made by the arrow keys, do not end the pane
  // focus.
  if (focused_now && Contains(focused_now)) return;
  // The focus went elsewhere (or nowhere): the pane lets it be.
  EndPaneFocus(/*restore=*/false);
}

void AccessiblePaneView::RemovedFromWidget() { EndPaneFocus(/*restore=*/false); }

}  // namespace views
