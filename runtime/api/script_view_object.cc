/*
 * Ties a script object to a native view and settles who deletes that view. An object constructed
 * from script gets a plain view of its own; one made around a view it does not own leaves that
 * view alone when it ends. An owned view is detached from its window and parent before it is
 * deleted.
 */
#include "runtime/api/script_view_object.h"

#include "runtime/api/window_call.h"
#include "runtime/api/window_object.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"

namespace runtime {
namespace {
// Only the address serves, as the key of the cached template; the value is never read.
const char kBaseViewClassTemplateKey = 0;
}  // namespace

ScriptViewObject::ScriptViewObject(views::View* view, bool owns_view) : owns_view_(owns_view), view_(view) {
  // The holder decides the view's lifetime, never a view tree.
  if (view_) view_->set_owned_by_holder();
}

ScriptViewObject::~ScriptViewObject() {
  views::View* view = view_;
  // Cleared before the detaching below, so a call back into this object meanwhile finds no view
  // instead of one about to be deleted.
  view_ = nullptr;
  if (!view || !owns_view_) return;
  // A view still shown leaves its window first.
  if (WindowObject* window = owner_window(); window && window->native_window())
    window->native_window()->RemoveChildView(view);
  // Asked only after the window's removal, which may have changed the parent; a parent left in
  // place would keep a dangling child pointer.
  if (views::View* parent = view->parent()) parent->RemoveChildView(view);
  delete view;
}

WindowRect ScriptViewObject::GetViewBounds() const {
  if (!view_) return {};
  const views::Rect& r = view_->bounds();
  return {r.x(), r.y(), r.width(), r.height()};
}

void ScriptViewObject::SetViewBounds(const WindowRect& bounds) {
  if (view_) view_->SetBoundsRect(views::Rect(bounds.x, bounds.y, bounds.width, bounds.height));
}

WrappedObjectBase* ScriptViewObject::Create(ScriptArguments* args) {
  auto* object = new ScriptViewObject(new views::View(), /*owns_view=*/true);
  object->BindToCall(args);
  return object;
}

v8::Local<v8::FunctionTemplate> ScriptViewObject::GetClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kBaseViewClassTemplateKey);
  // Reusing the template keeps one constructor per context; instances of a second template would
  // fail instanceof against the first.
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate, &WindowConstructorHandler<&ScriptViewObject::Create>);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kClassName));
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  // Has to come before the first GetFunction, since V8 does not allow a template's parent to be
  // set once it is instantiated.
  tmpl->Inherit(ChildViewObject::GetBaseTemplate(isolate));
  data->SetFunctionTemplate(&kBaseViewClassTemplateKey, tmpl);
  return tmpl;
}

void InitViewModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> constructor;
  CHECK(ScriptViewObject::GetClassTemplate(isolate)->GetFunction(context).ToLocal(&constructor))
      << "cannot make the BaseView constructor";
  ScriptDictionary dictionary(isolate, exports);
  dictionary.SetValue(ScriptViewObject::kClassName, constructor);
}

BRONTILE_LINKED_MODULE(RegisterBaseViewModule, kBaseViewModuleName, InitViewModule)

}  // namespace runtime
