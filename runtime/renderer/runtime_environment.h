// Runtime environments: the script runtime's state for one script context (its process object,
// module loader and loop bindings), created on a context of the engine and loaded with the
// framework's preload step and the process type's built-in set-up script.
//
// Loading runs our start-execution callback: the preload step (resources directory, helper
// executable and version entries on the process object, then the built-in initialisation script),
// then the set-up script named by the runtime argument at position 1 ("brontile/<type>_setup"),
// both compiled as functions of (process, require) where require loads the runtime's built-ins.
// Every built-in script comes from runtime/js/, compiled into the executable.
#ifndef BRONTILE_RUNTIME_RENDERER_RUNTIME_ENVIRONMENT_H_
#define BRONTILE_RUNTIME_RENDERER_RUNTIME_ENVIRONMENT_H_

#include <node.h>
#include <v8.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/renderer/prepared_heap.h"
#include "runtime/renderer/runtime_bindings.h"

namespace runtime {

inline constexpr char kBuiltinScriptPrefix[] = "brontile/";
inline constexpr char kSetupScriptSuffix[] = "_setup";
inline constexpr char kRuntimeInitScriptId[] = "brontile/init";
inline constexpr char kDefaultArchiveName[] = "app.vult";
inline constexpr char kAppDirectoryName[] = "app";
inline constexpr char kDefaultAppArchiveName[] = "default_app.vult";
inline constexpr char kResourcesDirectoryName[] = "resources";
inline constexpr char kAppLocationCandidatesKey[] = "appLocationCandidates";
inline constexpr char kAppLocationsArchiveOnlyKey[] = "appLocationsArchiveOnly";
inline constexpr char kVersionTableKey[] = "versions";
inline constexpr char kFrameworkVersionKey[] = "brontile";
inline constexpr char kEngineProductKey[] = "engine";
inline constexpr char kFrameworkVersion[] = "0.1.0";
inline constexpr char kEngineVersion[] = "0.1.0";
inline constexpr char kProcessParameterName[] = "process";
inline constexpr char kRequireParameterName[] = "require";
inline constexpr char kEnvironmentLoadedEvent[] = "environment-loaded";
// The context embedder slot that holds the runtime's per-isolate data while an environment lives.
inline constexpr int kRuntimeDataSlot = 3;

// Bit values of the runtime's environment flags.
inline constexpr int kEnvDefault = 1;
inline constexpr int kEnvNoEsmLoader = 8;
inline constexpr int kEnvHideConsoleWindows = 32;
inline constexpr int kEnvNoGlobalSearchPaths = 128;
inline constexpr int kEnvNoBrowserGlobals = 256;
inline constexpr int kEnvNoInspector = 512;
inline constexpr int kEnvNoDebugSignalHandler = 1024;

// "browser", "renderer", "utility", "worker".
const char* GetProcessTypeName(RuntimeKind kind);
// "brontile/<type>_setup".
std::string GetSetupScriptId(RuntimeKind kind);
// The browser's application locations: "app.vult" only, or also the application directory and
// the default application's archive.
std::vector<std::string> GetAppLocationCandidates(bool archive_only);
int GetRuntimeEnvironmentFlags(RuntimeKind kind, bool debugger_options_allowed);

// The built-in script of that identifier; nothing when there is none. The text lasts as long as the
// process (the program's own bytes). Tests may add or replace one: what they put in is kept for
// good, as a function compiled from it may still read it.
std::optional<std::string_view> FindBuiltinScript(std::string_view id);
void SetBuiltinScriptForTesting(std::string id, std::string source);

// One runtime environment. Destroying it (its handle's last owner) clears the context's runtime
// slot, then frees the environment and the per-isolate data, on the owning thread.
class RuntimeEnvironment {
 public:
  RuntimeEnvironment(v8::Isolate* isolate, v8::Local<v8::Context> context, node::IsolateData* data,
                     node::Environment* env);
  RuntimeEnvironment(const RuntimeEnvironment&) = delete;
  RuntimeEnvironment& operator=(const RuntimeEnvironment&) = delete;
  ~RuntimeEnvironment();

  node::Environment* env() const { return env_; }
  v8::Isolate* isolate() const { return isolate_; }
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }
  // The environment's process object (global.process of its context).
  v8::Local<v8::Object> process_object() const;

 private:
  v8::Isolate* isolate_;
  v8::Global<v8::Context> context_;
  node::IsolateData* isolate_data_;
  node::Environment* env_;
};
using RuntimeEnvironmentHandle = std::shared_ptr<RuntimeEnvironment>;

using AppCodeLoadedCallback = std::function<void()>;

// With the process's command-line arguments as received as the argument list.
RuntimeEnvironmentHandle CreateScriptEnvironment(RuntimeBindings* bindings, v8::Local<v8::Context> context,
                                                 node::MultiIsolatePlatform* platform,
                                                 AppCodeLoadedCallback app_code_loaded = {},
                                                 const PreparedHeap* heap = nullptr);
// Null when the runtime made no environment (logged). With a prepared heap (the isolate made from
// it) `context` is not used: the environment's context comes from the heap, entered, and is the
// environment's context().
RuntimeEnvironmentHandle CreateRuntimeEnvironment(RuntimeBindings* bindings, v8::Local<v8::Context> context,
                                                  node::MultiIsolatePlatform* platform,
                                                  std::vector<std::string> args,
                                                  std::vector<std::string> exec_args,
                                                  AppCodeLoadedCallback app_code_loaded = {},
                                                  const PreparedHeap* heap = nullptr);
void LoadScriptEnvironment(RuntimeBindings* bindings, RuntimeEnvironment* environment);
// The preload step, run by the load with the environment's process object and built-in require.
void PreloadRuntimeEnvironment(RuntimeEnvironment* environment, v8::Local<v8::Object> process,
                               v8::Local<v8::Function> require);
// Compiles the built-in script as a function of `params` and calls it with a null receiver.
// Empty when the script is unknown, does not compile or throws (the last two are logged).
v8::MaybeLocal<v8::Value> CompileAndCallBuiltinScript(v8::Local<v8::Context> context, std::string_view id,
                                                      const std::vector<v8::Local<v8::String>>& params,
                                                      std::vector<v8::Local<v8::Value>> args);

// The process-object method the binding layer adds for heap snapshots: takeHeapSnapshot(path)
// writes a snapshot of the isolate's heap to the file and answers whether it completed.
void InstallHeapSnapshotMethod(v8::Isolate* isolate, v8::Local<v8::Object> process);

// Where the fatal-error hook records the error's message and location (the process's crash-key
// store, installed by the process entry); null: nowhere.
using CrashKeyWriter = void (*)(const std::string& key, const std::string& value);
void SetRuntimeCrashKeyWriter(CrashKeyWriter writer);

// Engine hooks of environment isolates.
void RuntimeFatalErrorHook(const char* location, const char* message);
bool AllowWasmCodeGenerationHook(v8::Local<v8::Context> context, v8::Local<v8::String> source);
v8::ModifyCodeGenerationFromStringsResult ModifyCodeGenerationHook(v8::Local<v8::Context> context,
                                                                   v8::Local<v8::Value> source,
                                                                   bool is_code_like);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_RUNTIME_ENVIRONMENT_H_
