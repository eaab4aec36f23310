// Script objects of native views: the base of the view classes windows take with their child-view
// methods. A ScriptViewObject holds its native view, and deletes it at its own end when it owns
// it (a view made for it); a derived class handing in a view that belongs elsewhere clears
// owns_view. The module exports one constructor, `BaseView` (require('brontile').BaseView), whose
// instances hold a plain view of their own. The view is marked kept by its holder, so a window's
// view tree never deletes it. Main thread only.
#ifndef BRONTILE_RUNTIME_API_SCRIPT_VIEW_OBJECT_H_
#define BRONTILE_RUNTIME_API_SCRIPT_VIEW_OBJECT_H_

#include <v8.h>

#include <memory>

#include "engine/views/view.h"
#include "runtime/api/child_view_object.h"
#include "runtime/common/script_arguments.h"

namespace runtime {

inline constexpr char kBaseViewModuleName[] = "brontile_browser_base_view";
void RegisterBaseViewModule();
void InitViewModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                    void* priv);

class ScriptViewObject : public ChildViewObject {
 public:
  static constexpr char kClassName[] = "BaseView";
  // The class template of BaseView (made once per isolate); derived view classes inherit
  // ChildViewObject::GetBaseTemplate, as this one does.
  static v8::Local<v8::FunctionTemplate> GetClassTemplate(v8::Isolate* isolate);

  // Holds `view` (owned when `owns_view`).
  ScriptViewObject(views::View* view, bool owns_view);
  ~ScriptViewObject() override;

  bool owns_view() const { return owns_view_; }
  // A derived class whose view belongs to something else.
  void set_owns_view(bool owns_view) { owns_view_ = owns_view; }

  // ChildViewObject:
  views::View* GetNativeView() override { return view_; }
  WindowRect GetViewBounds() const override;
  void SetViewBounds(const WindowRect& bounds) override;

 private:
  static WrappedObjectBase* Create(ScriptArguments* args);

  bool owns_view_;
  views::View* view_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SCRIPT_VIEW_OBJECT_H_
