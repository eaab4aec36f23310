/*
 * Gives child-view classes one common template per isolate and uses it to recognise their
 * instances among script values. ReadChildViewArgument builds on FromScript to turn a method's
 * next argument into a native view or a script exception. The link to the owner window is weak, so
 * a view never keeps its window alive.
 */
#include "runtime/api/child_view_object.h"

#include "runtime/api/window_call.h"
#include "runtime/api/window_object.h"
#include "runtime/common/isolate_data.h"

namespace runtime {
namespace {
// Its address is the cache key; the value is not used.
constexpr char kChildViewBaseTemplateKey = 0;
}  // namespace

v8::Local<v8::FunctionTemplate> ChildViewObject::GetBaseTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kChildViewBaseTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kClassName));
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  data->SetFunctionTemplate(&kChildViewBaseTemplateKey, tmpl);
  return tmpl;
}

ChildViewObject* ChildViewObject::FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  // The template check must precede the static_cast below, which cannot itself tell a view from
  // another wrapped class.
  if (value.IsEmpty() || !value->IsObject() || !GetBaseTemplate(isolate)->HasInstance(value)) return nullptr;
  auto* base = static_cast<WrappedObjectBase*>(GetWrappedNativePointer(value));
  return base ? static_cast<ChildViewObject*>(base) : nullptr;
}

ChildViewObject::ChildViewObject() = default;

ChildViewObject::~ChildViewObject() = default;

void ChildViewObject::SetViewOwnerWindow(WindowObject* window) {
  owner_ = window ? window->GetWindowWeakReference() : base::WeakReference<WindowObject>();
}

namespace internal {

bool ReadChildViewArgument(ScriptArguments* args, ChildViewObject** out) {
  v8::Local<v8::Value> value;
  if (!TakeNextArgument(args, &value)) {
    args->ThrowArgumentsConversionError();
    return false;
  }
  ChildViewObject* view = ChildViewObject::FromScript(args->isolate(), value);
  if (!view) {
    args->ThrowArgumentsConversionError();
    return false;
  }
  *out = view;
  return true;
}

}  // namespace internal
}  // namespace runtime
