// The renderer's crash-key module: page-side script sets, clears and reads the crash-report
// annotations of its renderer process.
#ifndef BRONTILE_RUNTIME_RENDERER_CRASH_KEY_MODULE_H_
#define BRONTILE_RUNTIME_RENDERER_CRASH_KEY_MODULE_H_

#include <v8.h>

#include <string>

#include "runtime/renderer/runtime_environment.h"

namespace runtime {

inline constexpr char kCrashKeyModuleName[] = "brontile_renderer_crash_keys";

// The process's crash-key store as the process entry sees it (with its warning for overlong
// names); until the entry installs it, the module writes base's store directly.
using CrashKeyClearer = void (*)(const std::string& key);
void SetCrashKeyModuleHooks(CrashKeyWriter set, CrashKeyClearer clear);

// An object of the process's set crash keys, name -> value.
v8::Local<v8::Object> CrashKeysToScript(v8::Isolate* isolate);

// setCrashKey(key, value), clearCrashKey(key), getCrashKeys().
void InitCrashKeyModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context,
                        void* priv);
void RegisterCrashKeyModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_CRASH_KEY_MODULE_H_
