// The keyboard focus of a top-level widget: which view has it, moving it with Tab and Shift+Tab in
// tree order, keeping it while the widget is inactive, and the widget's accelerators.
#ifndef BRONTILE_ENGINE_VIEWS_FOCUS_MANAGER_H_
#define BRONTILE_ENGINE_VIEWS_FOCUS_MANAGER_H_

#include <cstdint>
#include <vector>

#include "engine/views/accelerator.h"
#include "engine/views/view.h"

namespace views {

class Widget;

class FocusChangeListener {
 public:
  virtual ~FocusChangeListener() = default;
  virtual void OnWillChangeFocus(View* focused_before, View* focused_now) {}
  virtual void OnDidChangeFocus(View* focused_before, View* focused_now) {}
};

class FocusManager {
 public:
  enum class FocusChangeReason : int32_t { kFocusTraversal = 0, kFocusRestore = 1, kDirectFocusChange = 2 };

  explicit FocusManager(Widget* widget);
  FocusManager(const FocusManager&) = delete;
  FocusManager& operator=(const FocusManager&) = delete;
  ~FocusManager();

  // Handles a key event before the focused view gets it: Tab and Shift+Tab move the focus (unless
  // the focused view wants the key), then the accelerators are asked. True when the event was
  // consumed.
  bool OnKeyEvent(const KeyEvent& event);

  View* GetFocusedView() { return focused_view_; }
  const View* GetFocusedView() const { return focused_view_; }
  // Focuses `view` (null: nobody) when it belongs to this manager's widget; the listeners hear of
  // the change before and after it.
  void SetFocusedView(View* view) { SetFocusedViewWithReason(view, FocusChangeReason::kDirectFocusChange); }
  void SetFocusedViewWithReason(View* view, FocusChangeReason reason);
  void ClearFocus() { SetFocusedView(nullptr); }
  FocusChangeReason focus_change_reason() const { return focus_change_reason_; }

  // Moves the focus to the next (previous) focusable view in tree order, wrapping around; with no
  // focused view, to the first (last). Within a pane (`within`), only its views take part.
  void AdvanceFocus(bool reverse) { AdvanceFocusWithin(nullptr, reverse); }
  void AdvanceFocusWithin(View* within, bool reverse);
  // The view AdvanceFocus would move to from `starting_view` (null: from the start or the end).
  View* GetNextFocusableView(View* starting_view, View* within, bool reverse);

  // Deactivation keeps the focused view (and clears the focus); activation gives it back.
  void StoreFocusedView();
  // Focuses the stored view when it is still in the widget and focusable; true when it did.
  bool RestoreFocusedView();
  View* GetStoredFocusView() const { return stored_focus_.view(); }
  void SetStoredFocusView(View* view) { stored_focus_.SetView(view); }
  void ClearStoredFocusedView() { stored_focus_.SetView(nullptr); }

  void RegisterAccelerator(const Accelerator& accelerator, AcceleratorManager::Priority priority,
                           AcceleratorTarget* target) {
    accelerators_.Register(accelerator, priority, target);
  }
  void UnregisterAccelerator(const Accelerator& accelerator, AcceleratorTarget* target) {
    accelerators_.Unregister(accelerator, target);
  }
  void UnregisterAccelerators(AcceleratorTarget* target) { accelerators_.UnregisterAll(target); }
  bool ProcessAccelerator(const Accelerator& accelerator) { return accelerators_.Process(accelerator); }
  bool IsAcceleratorRegistered(const Accelerator& accelerator) const { return accelerators_.IsRegistered(accelerator); }
  bool HasPriorityHandler(const Accelerator& accelerator) const {
    return accelerators_.HasPriorityHandler(accelerator);
  }

  void AddFocusChangeListener(FocusChangeListener* listener);
  void RemoveFocusChangeListener(FocusChangeListener* listener);

  // The tree tells the manager of views that leave the widget, hide or are disabled: a focused view
  // among them loses the focus.
  void ViewRemoved(View* removed);
  void ViewHidden(View* view) { ViewRemoved(view); }
  void ViewDisabled(View* view);

 private:
  Widget* widget_;
  View* focused_view_ = nullptr;
  FocusChangeReason focus_change_reason_ = FocusChangeReason::kDirectFocusChange;
  ViewTracker stored_focus_;
  AcceleratorManager accelerators_;
  std::vector<FocusChangeListener*> listeners_;
};

// A view whose children form a pane the keyboard can enter: while the pane has the focus, Escape
// gives the focus back to the view that had it before, Left and Right (and Home, End) move it among
// the pane's focusable views. Subclasses hear of the pane focus coming and going.
class AccessiblePaneView : public View, public FocusChangeListener {
 public:
  AccessiblePaneView();
  ~AccessiblePaneView() override;

  const char* GetClassName() const override { return "AccessiblePaneView"; }

  // Takes the focus into the pane: `initial_focus` when it is a focusable view of the pane, else the
  // first focusable one. Remembers the view focused before. False when nothing could take it.
  bool SetPaneFocus(View* initial_focus);
  bool SetPaneFocusAndFocusDefault() { return SetPaneFocus(nullptr); }
  // Leaves the pane, giving the focus back to the remembered view (when it still can take it).
  void RemovePaneFocus();
  bool pane_has_focus() const { return pane_has_focus_; }
  View* last_focused_view_before_pane() const { return focus_before_pane_.view(); }

  bool AcceleratorPressed(const Accelerator& accelerator) override;

  // FocusChangeListener: a focus leaving the pane ends the pane focus.
  void OnDidChangeFocus(View* focused_before, View* focused_now) override;

 protected:
  // Called after the pane focus came or went.
  virtual void OnPaneFocusChanged(bool has_focus) {}
  void RemovedFromWidget() override;

 private:
  void EndPaneFocus(bool restore);

  bool pane_has_focus_ = false;
  FocusManager* focus_manager_ = nullptr;
  ViewTracker focus_before_pane_;
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_FOCUS_MANAGER_H_
