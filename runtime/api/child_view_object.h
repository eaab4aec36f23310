// The base of the script objects a window shows as child views over its content view: each has a
// native view, an optional hit-test provider, bounds in its window and a weak link to the window
// that shows it (set and cleared by the window). View classes inherit their class template from
// GetBaseTemplate, which is how a window's child-view methods tell a view from any other value.
// Main thread only.
#ifndef BRONTILE_RUNTIME_API_CHILD_VIEW_OBJECT_H_
#define BRONTILE_RUNTIME_API_CHILD_VIEW_OBJECT_H_

#include <v8.h>

#include "base/memory/weak_reference.h"
#include "runtime/browser/window/native_browser_view.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/wrapped_object.h"

namespace views {
class View;
}

namespace runtime {

class WindowObject;

class ChildViewObject : public WrappedObjectBase {
 public:
  static constexpr char kClassName[] = "ChildView";

  // The template every child-view class inherits from; one per isolate.
  static v8::Local<v8::FunctionTemplate> GetBaseTemplate(v8::Isolate* isolate);
  // The view behind a value: a live instance of a child-view class; null for anything else.
  static ChildViewObject* FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value);

  virtual views::View* GetNativeView() = 0;
  virtual WindowHitTestProvider* GetHitTestProvider() { return nullptr; }
  // The pane side that follows the window's resizes (null for views that do not).
  virtual NativeBrowserView* GetNativeBrowserView() { return nullptr; }
  virtual WindowRect GetViewBounds() const { return bounds_; }
  virtual void SetViewBounds(const WindowRect& bounds) { bounds_ = bounds; }

  // The window that shows the view; null when none does (or it has gone).
  WindowObject* owner_window() const { return owner_.get(); }
  virtual void SetViewOwnerWindow(WindowObject* window);
  // The window that shows the view was shown, hidden, minimized or restored.
  virtual void OnOwnerWindowVisibilityChanged() {}

 protected:
  ChildViewObject();
  ~ChildViewObject() override;

 private:
  WindowRect bounds_;
  base::WeakReference<WindowObject> owner_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_CHILD_VIEW_OBJECT_H_
