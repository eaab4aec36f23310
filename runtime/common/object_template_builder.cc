#include "runtime/common/object_template_builder.h"

#include <utility>

#include "runtime/common/script_converter.h"

namespace runtime {

ObjectTemplateBuilder& ObjectTemplateBuilder::SetTemplateValue(std::string_view name,
                                                               v8::Local<v8::Data> value) {
  template_->Set(StringToScriptSymbol(isolate_, name), value);
  return *this;
}

ObjectTemplateBuilder& ObjectTemplateBuilder::SetTemplateNativeGetter(
    std::string_view name, v8::AccessorNameGetterCallback getter, v8::Local<v8::Value> data) {
  template_->SetNativeDataProperty(StringToScriptSymbol(isolate_, name), getter, nullptr, data);
  return *this;
}

v8::Local<v8::ObjectTemplate> ObjectTemplateBuilder::TakeBuiltTemplate() {
  return std::exchange(template_, v8::Local<v8::ObjectTemplate>());
}

WrappableTemplateBuilder& WrappableTemplateBuilder::SetMethod(std::string_view name,
                                                              v8::Local<v8::FunctionTemplate> method) {
  template_->Set(StringToScriptSymbol(isolate_, name), method);
  return *this;
}

WrappableTemplateBuilder& WrappableTemplateBuilder::SetProperty(
    std::string_view name, v8::Local<v8::FunctionTemplate> getter,
    v8::Local<v8::FunctionTemplate> setter) {
  template_->SetAccessorProperty(StringToScriptSymbol(isolate_, name), getter, setter,
                                 setter.IsEmpty() ? v8::ReadOnly : v8::None);
  return *this;
}

v8::Local<v8::ObjectTemplate> WrappableTemplateBuilder::Build() {
  return std::exchange(template_, v8::Local<v8::ObjectTemplate>());
}

}  // namespace runtime
