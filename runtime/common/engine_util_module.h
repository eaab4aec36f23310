// The engine-utility module (values hidden on objects under private keys, identity hashes, heap
// snapshots, forced collections, a forced fatal engine error, draining the thread's tasks) and the
// build-feature module (which optional features this program has), both in every process.
#ifndef BRONTILE_RUNTIME_COMMON_ENGINE_UTIL_MODULE_H_
#define BRONTILE_RUNTIME_COMMON_ENGINE_UTIL_MODULE_H_

#include <v8.h>

namespace runtime {

inline constexpr char kEngineUtilModuleName[] = "brontile_common_engine_util";
inline constexpr char kBuildFeaturesModuleName[] = "brontile_common_features";

// The value under the engine's private symbol for `key`; empty (undefined for scripts) when the
// object has none.
v8::Local<v8::Value> GetHiddenValue(v8::Isolate* isolate, v8::Local<v8::Object> object, v8::Local<v8::String> key);
void SetHiddenValue(v8::Isolate* isolate, v8::Local<v8::Object> object, v8::Local<v8::String> key,
                    v8::Local<v8::Value> value);
// Stores undefined: the private property stays.
void DeleteHiddenValue(v8::Isolate* isolate, v8::Local<v8::Object> object, v8::Local<v8::String> key);
// Makes the engine fail fatally: the process ends.
[[noreturn]] void TriggerEngineFatalError(v8::Isolate* isolate);

void RegisterEngineUtilModule();
void RegisterBuildFeaturesModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_ENGINE_UTIL_MODULE_H_
