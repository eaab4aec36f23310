#include "runtime/renderer/crash_key_module.h"

#include <tuple>
#include <atomic>
#include <map>

#include "base/crash_keys.h"
#include "base/logging.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"

namespace runtime {
namespace {

std::atomic<CrashKeyWriter> g_set{nullptr};
std::atomic<CrashKeyClearer> g_clear{nullptr};

void SetCrashKey(const std::string& key, const std::string& value) {
  if (CrashKeyWriter set = g_set.load()) {
    set(key, value);
    return;
  }
  (void)base::SetCrashKeyValue(key, value);
}

void ClearCrashKey(const std::string& key) {
  if (CrashKeyClearer clear = g_clear.load()) {
    clear(key);
    return;
  }
  base::ClearCrashKeyValue(key);
}

v8::Local<v8::Value> GetCrashKeys(v8::Isolate* isolate) { return CrashKeysToScript(isolate); }

}  // namespace

void SetCrashKeyModuleHooks(CrashKeyWriter set, CrashKeyClearer clear) {
  g_set.store(set);
  g_clear.store(clear);
}

v8::Local<v8::Object> CrashKeysToScript(v8::Isolate* isolate) {
  std::map<std::string, std::string> values;
  base::GetCrashKeyValues(&values);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  for (const auto& [key, value] : values)
    std::ignore = object->CreateDataProperty(context, StringToScript(isolate, key), StringToScript(isolate, value));
  return object;
}

void InitCrashKeyModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  CHECK(SetDictionaryMethod<&SetCrashKey>(dictionary, "setCrashKey"));
  CHECK(SetDictionaryMethod<&ClearCrashKey>(dictionary, "clearCrashKey"));
  CHECK(SetDictionaryMethod<&GetCrashKeys>(dictionary, "getCrashKeys"));
}

BRONTILE_LINKED_MODULE(RegisterCrashKeyModule, kCrashKeyModuleName, InitCrashKeyModule)

}  // namespace runtime
