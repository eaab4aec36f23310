/*
 * Looks up the wrapper an object already has, enters the context that wrapper was created in, and
 * emits there; a separate helper puts a module's object on its exports. Both emitters give up
 * early when the wrapper or its context is gone, so the argument makers run only inside an entered
 * context.
 */
#include "runtime/api/system/module_support.h"

#include <string>

#include "base/logging.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/script_converter.h"

namespace runtime {

bool EmitOnObjectWrapper(v8::Isolate* isolate, EngineWrappableBase* object, const char* name,
                         const std::function<std::vector<v8::Local<v8::Value>>()>& make_args) {
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper = object->GetExistingWrapper();
  v8::Local<v8::Context> context;
  if (wrapper.IsEmpty() || !wrapper->GetCreationContext().ToLocal(&context)) return false;
  v8::Context::Scope scope(context);
  // The arguments are made after both scopes open, so their handles die with this call and new
  // objects belong to the wrapper's context. An empty make_args means no extra arguments.
  return EmitWithEvent(isolate, wrapper, name, make_args ? make_args() : std::vector<v8::Local<v8::Value>>());
}

void EmitValueOnObjectWrapper(v8::Isolate* isolate, EngineWrappableBase* object, const char* name,
                              const std::function<v8::Local<v8::Value>()>& make_value) {
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper = object->GetExistingWrapper();
  v8::Local<v8::Context> context;
  if (wrapper.IsEmpty() || !wrapper->GetCreationContext().ToLocal(&context)) return;
  v8::Context::Scope scope(context);
  CallScriptMethodWithArgs(isolate, wrapper, "emit", {StringToScript(isolate, name), make_value()});
}

bool ExportObjectWrapper(v8::Local<v8::Context> context, v8::Local<v8::Object> exports, const char* name,
                         v8::MaybeLocal<v8::Object> wrapper, v8::Local<v8::Object>* out) {
  v8::Local<v8::Object> object;
  if (!wrapper.ToLocal(&object)) return false;
  // A Set that throws or fails is fatal here, whereas a missing wrapper only returns false and
  // leaves *out unwritten.
  CHECK(exports->Set(context, StringToScript(context->GetIsolate(), name), object).FromMaybe(false))
      << "cannot export " << name;
  if (out) *out = object;
  return true;
}

}  // namespace runtime
