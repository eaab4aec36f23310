// A script object seen as a string-keyed dictionary: option records are read from it field by
// field and module exports are written into it.
#ifndef BRONTILE_RUNTIME_COMMON_SCRIPT_DICTIONARY_H_
#define BRONTILE_RUNTIME_COMMON_SCRIPT_DICTIONARY_H_

#include <v8.h>

#include <string_view>

#include "runtime/common/script_converter.h"

namespace runtime {

class ScriptDictionary {
 public:
  ScriptDictionary(v8::Isolate* isolate, v8::Local<v8::Object> object)
      : isolate_(isolate), object_(object) {}
  // A new empty object in the current context.
  static ScriptDictionary CreateEmpty(v8::Isolate* isolate) {
    return ScriptDictionary(isolate, v8::Object::New(isolate));
  }

  v8::Isolate* isolate() const { return isolate_; }
  v8::Local<v8::Object> object() const { return object_; }

  // Reads `key` and converts it; false, with `out` untouched, when the key is absent or the value
  // does not convert.
  template <typename T>
  bool Get(std::string_view key, T* out) const {
    v8::Local<v8::Context> context = isolate_->GetCurrentContext();
    v8::Local<v8::String> name = StringToScript(isolate_, key);
    if (!object_->Has(context, name).FromMaybe(false)) return false;
    v8::Local<v8::Value> value;
    if (!object_->Get(context, name).ToLocal(&value)) return false;
    return ConvertFromScript(isolate_, value, out);
  }

  // Converts `value` and stores it under `key`; the engine's success flag.
  template <typename T>
  bool Set(std::string_view key, const T& value) {
    return SetValue(key, ConvertToScript(isolate_, value));
  }
  bool SetValue(std::string_view key, v8::Local<v8::Value> value);

  // Makes the template's function in the current context and stores it under `name`. The
  // function cannot fail to be made and the store cannot fail on an ordinary object: either is a
  // broken invariant. Returns the engine's success flag.
  bool SetFunctionFromTemplate(std::string_view name, v8::Local<v8::FunctionTemplate> tmpl);

 private:
  v8::Isolate* isolate_;
  v8::Local<v8::Object> object_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SCRIPT_DICTIONARY_H_
