#include "runtime/common/script_dictionary.h"

#include "base/logging.h"

namespace runtime {

bool ScriptDictionary::SetValue(std::string_view key, v8::Local<v8::Value> value) {
  v8::Local<v8::Context> context = isolate_->GetCurrentContext();
  return object_->Set(context, StringToScript(isolate_, key), value).FromMaybe(false);
}

bool ScriptDictionary::SetFunctionFromTemplate(std::string_view name,
                                               v8::Local<v8::FunctionTemplate> tmpl) {
  v8::Local<v8::Context> context = isolate_->GetCurrentContext();
  v8::Local<v8::Function> function = tmpl->GetFunction(context).ToLocalChecked();
  v8::Maybe<bool> stored = object_->Set(context, StringToScript(isolate_, name), function);
  CHECK(stored.IsJust()) << "storing function " << name << " failed";
  return stored.FromJust();
}

}  // namespace runtime
