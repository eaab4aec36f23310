/*
 * Builds a script function that carries a number as its data and puts it on a new object under the
 * context's global, so that a callback can look up its binding with NumberedBindings::Find.
 */
#include "runtime/renderer/numbered_binding.h"

#include <tuple>

namespace runtime {
namespace {

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

}  // namespace

void InstallNumberedGlobalFunction(v8::Local<v8::Context> context, std::string_view global, std::string_view function,
                                   v8::FunctionCallback callback, uint32_t number) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);
  v8::Local<v8::Function> made;
  // Made as an unsigned integer because Find rejects data that is not a uint32.
  if (!v8::Function::New(context, callback, v8::Integer::NewFromUnsigned(isolate, number)).ToLocal(&made)) return;
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  std::ignore = object->Set(context, Text(isolate, function), made);
  // Set takes no attributes, hence DefineOwnProperty for the global's name.
  std::ignore = context->Global()->DefineOwnProperty(context, Text(isolate, global), object,
                                                     static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum));
}

}  // namespace runtime
