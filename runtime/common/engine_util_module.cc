#include "runtime/common/engine_util_module.h"

#include <v8-profiler.h>

#include <cstdlib>
#include <memory>

#include "base/task/message_loop.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {
namespace {

int32_t GetObjectHash(v8::Local<v8::Object> object) { return object->GetIdentityHash(); }

void TakeHeapSnapshot(v8::Isolate* isolate) {
  const v8::HeapSnapshot* snapshot = isolate->GetHeapProfiler()->TakeHeapSnapshot();
  if (snapshot) const_cast<v8::HeapSnapshot*>(snapshot)->Delete();
}

void RequestGarbageCollectionForTesting(v8::Isolate* isolate) {
  isolate->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
}

void TriggerFatalErrorForTesting(v8::Isolate* isolate) { TriggerEngineFatalError(isolate); }

// Runs what the thread's loop has queued, until it is idle.
void RunUntilIdle() {
  if (base::MessageLoop::Current()) base::RunLoop().RunUntilIdle();
}

void InitEngineUtilModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                          void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  SetDictionaryMethod<&GetHiddenValue>(dictionary, "getHiddenValue");
  SetDictionaryMethod<&SetHiddenValue>(dictionary, "setHiddenValue");
  SetDictionaryMethod<&DeleteHiddenValue>(dictionary, "deleteHiddenValue");
  SetDictionaryMethod<&GetObjectHash>(dictionary, "getObjectHash");
  SetDictionaryMethod<&TakeHeapSnapshot>(dictionary, "takeHeapSnapshot");
  SetDictionaryMethod<&RequestGarbageCollectionForTesting>(dictionary, "requestGarbageCollectionForTesting");
  SetDictionaryMethod<&TriggerFatalErrorForTesting>(dictionary, "triggerFatalErrorForTesting");
  SetDictionaryMethod<&RunUntilIdle>(dictionary, "runUntilIdle");
}

// Constant answers of this build.
bool IsBuiltinSpellcheckerEnabled() { return true; }
bool IsOffscreenEnabled() { return true; }
bool IsFakeLocationProviderEnabled() { return false; }
bool IsViewApiEnabled() { return true; }
bool IsPrintingEnabled() { return true; }
bool IsKioskUiEnabled() { return false; }
bool IsExtensionsEnabled() { return true; }

void InitBuildFeaturesModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                             void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  SetDictionaryMethod<&IsBuiltinSpellcheckerEnabled>(dictionary, "isBuiltinSpellcheckerEnabled");
  SetDictionaryMethod<&IsOffscreenEnabled>(dictionary, "isOffscreenEnabled");
  SetDictionaryMethod<&IsFakeLocationProviderEnabled>(dictionary, "isFakeLocationProviderEnabled");
  SetDictionaryMethod<&IsViewApiEnabled>(dictionary, "isViewApiEnabled");
  SetDictionaryMethod<&IsPrintingEnabled>(dictionary, "isPrintingEnabled");
  SetDictionaryMethod<&IsKioskUiEnabled>(dictionary, "isKioskUiEnabled");
  SetDictionaryMethod<&IsExtensionsEnabled>(dictionary, "isExtensionsEnabled");
}

}  // namespace

v8::Local<v8::Value> GetHiddenValue(v8::Isolate* isolate, v8::Local<v8::Object> object, v8::Local<v8::String> key) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Private> name = v8::Private::ForApi(isolate, key);
  v8::Local<v8::Value> value;
  if (!object->HasPrivate(context, name).FromMaybe(false) || !object->GetPrivate(context, name).ToLocal(&value))
    return {};
  return value;
}

void SetHiddenValue(v8::Isolate* isolate, v8::Local<v8::Object> object, v8::Local<v8::String> key,
                    v8::Local<v8::Value> value) {
  (void)object->SetPrivate(isolate->GetCurrentContext(), v8::Private::ForApi(isolate, key), value);
}

void DeleteHiddenValue(v8::Isolate* isolate, v8::Local<v8::Object> object, v8::Local<v8::String> key) {
  SetHiddenValue(isolate, object, key, v8::Undefined(isolate));
}

void TriggerEngineFatalError(v8::Isolate* isolate) {
  // Two extensions that need each other: installing either one is a fatal engine error.
  static const char* kFirstDependency[] = {"b"};
  static const char* kSecondDependency[] = {"a"};
  v8::RegisterExtension(std::make_unique<v8::Extension>("a", "", 1, kFirstDependency));
  v8::RegisterExtension(std::make_unique<v8::Extension>("b", "", 1, kSecondDependency));
  const char* names[] = {"a"};
  v8::ExtensionConfiguration extensions(1, names);
  v8::Context::New(isolate, &extensions);
  // The engine ends the process above; should it ever return, end it here.
  std::abort();
}

BRONTILE_LINKED_MODULE(RegisterEngineUtilModule, kEngineUtilModuleName, InitEngineUtilModule)
BRONTILE_LINKED_MODULE(RegisterBuildFeaturesModule, kBuildFeaturesModuleName, InitBuildFeaturesModule)

}  // namespace runtime
