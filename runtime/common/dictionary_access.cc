#include "runtime/common/dictionary_access.h"

#include "base/logging.h"
#include "runtime/common/engine_scopes.h"

namespace runtime {
namespace internal {

v8::Local<v8::String> MakeDictionaryKey(v8::Isolate* isolate, DictionaryKey key) {
  v8::Local<v8::String> name;
  CHECK(v8::String::NewFromUtf8(isolate, key.data(), v8::NewStringType::kNormal, key.length())
            .ToLocal(&name))
      << "the engine could not make a property name";
  return name;
}

bool ReadDictionaryProperty(const ScriptDictionary& dictionary, DictionaryKey key,
                            v8::Local<v8::Value>* value) {
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> name = MakeDictionaryKey(isolate, key);
  v8::Local<v8::Object> object = dictionary.object();
  if (!object->Has(context, name).FromMaybe(false)) return false;
  return object->Get(context, name).ToLocal(value);
}

bool WriteDictionaryProperty(const ScriptDictionary& dictionary, DictionaryKey key,
                             v8::Local<v8::Value> value) {
  if (value.IsEmpty()) return false;
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Object> object = dictionary.object();
  v8::Local<v8::String> name = MakeDictionaryKey(isolate, key);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  return object->Set(context, name, value).FromMaybe(false);
}

}  // namespace internal

bool SetDictionaryValueByString(const ScriptDictionary& dictionary, std::string_view key,
                                v8::Local<v8::Value> value) {
  if (value.IsEmpty()) return false;
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::String> name = internal::MakeDictionaryKey(isolate, DictionaryKey::FromString(key));
  return dictionary.object()
      ->CreateDataProperty(isolate->GetCurrentContext(), name, value)
      .FromMaybe(false);
}

bool GetDictionaryBoolStringKey(const ScriptDictionary& dictionary, std::string_view key, bool* out) {
  return ScriptDictionaryGet(dictionary, DictionaryKey::FromString(key), out);
}

void ResolveScriptPromiseWithDictionary(ScriptPromise& promise, bool* success,
                                        const ScriptDictionary& dictionary) {
  EngineLockScope lock(promise.isolate());
  v8::Maybe<bool> resolved = internal::SettleScriptPromise(
      promise, true, [&](v8::Isolate*) { return v8::Local<v8::Value>(dictionary.object()); });
  *success = resolved.FromMaybe(false);
}

}  // namespace runtime
