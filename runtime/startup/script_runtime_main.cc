#include "runtime/startup/script_runtime_main.h"

#include <node.h>
#include <uv.h>
#include <v8.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/command_line.h"
#include "base/crash_keys.h"
#include "base/environment.h"
#include "base/feature_list.h"
#include "base/logging.h"
#include "base/task/message_loop.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/build_switches.h"
#include "runtime/startup/crash_client.h"
#include "runtime/startup/crash_keys.h"
#include "runtime/startup/loop_task_runner.h"
#include "runtime/startup/prepared_start.h"
#include "runtime/startup/startup_delegate.h"

namespace runtime {
namespace {

constexpr char kDisallowedPrefix[] = "Script runtime flag \"";
constexpr char kDisallowedSuffix[] = "\" is not allowed in this mode";
static_assert(sizeof(kDisallowedPrefix) - 1 == 21 && sizeof(kDisallowedSuffix) - 1 == 29);
constexpr int kDisallowedOptionExitCode = 9;
constexpr int kEnvironmentFlags =
    node::EnvironmentFlags::kDefaultFlags | node::EnvironmentFlags::kHideConsoleWindows;
static_assert(kEnvironmentFlags == 0x21);

void CrashProcess() { base::WriteToAddressZero(); }

void AddCrashKey(std::string key, std::string value) { SetCrashKey(key, value); }
void RemoveCrashKey(std::string key) { ClearCrashKey(key); }

bool SetDictionaryObject13(ScriptDictionary& dictionary, std::string_view key, ScriptDictionary& value) {
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> name =
      v8::String::NewFromUtf8(isolate, key.data(), v8::NewStringType::kInternalized, static_cast<int>(key.size()))
          .ToLocalChecked();
  return dictionary.object()->CreateDataProperty(context, name, value.object()).FromMaybe(false);
}

// The framework's additions to the process object: the crash function and the crash-reporter
// object, stored on `target`.
void AddProcessObjectMembers(v8::Isolate* isolate, v8::Local<v8::Object> target) {
  ScriptDictionary process_object(isolate, target);
  SetDictionaryMethod<&CrashProcess>(process_object, kCrashFunctionName);

  ScriptDictionary reporter = ScriptDictionary::CreateEmpty(isolate);
  SetDictionaryMethod<&GetCrashReporterParameters>(reporter, kGetParametersName);
  SetDictionaryMethod<&AddCrashKey>(reporter, kAddParameterName);
  SetDictionaryMethod<&RemoveCrashKey>(reporter, kRemoveParameterName);
  SetDictionaryObject13(process_object, kCrashReporterKey, reporter);
}

// The isolate of this mode, with the engine platform it runs on.
class ScriptRuntimeIsolate {
 public:
  ScriptRuntimeIsolate(uv_loop_t* loop, node::MultiIsolatePlatform* platform)
      : loop_(loop), platform_(platform), allocator_(node::ArrayBufferAllocator::Create()) {
    isolate_ = node::NewIsolate(allocator_.get(), loop_, platform_);
    CHECK(isolate_) << "cannot create the script engine's isolate";
  }
  ~ScriptRuntimeIsolate() {
    bool finished = false;
    platform_->AddIsolateFinishedCallback(isolate_, [](void* flag) { *static_cast<bool*>(flag) = true; }, &finished);
    platform_->UnregisterIsolate(isolate_);
    isolate_->Dispose();
    while (!finished) uv_run(loop_, UV_RUN_ONCE);
  }

  v8::Isolate* isolate() const { return isolate_; }
  node::ArrayBufferAllocator* allocator() const { return allocator_.get(); }

 private:
  uv_loop_t* loop_;
  node::MultiIsolatePlatform* platform_;
  std::shared_ptr<node::ArrayBufferAllocator> allocator_;
  v8::Isolate* isolate_ = nullptr;
};

int RunEnvironment(uv_loop_t* loop, node::MultiIsolatePlatform* platform, const node::InitializationResult& result) {
  ScriptRuntimeIsolate runtime_isolate(loop, platform);
  v8::Isolate* isolate = runtime_isolate.isolate();
  int exit_code;
  {
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope outer_scope(isolate);
    node::IsolateData* isolate_data = node::CreateIsolateData(isolate, loop, platform, runtime_isolate.allocator());
    CHECK(isolate_data) << "cannot create the runtime's isolate data";
    v8::Local<v8::Context> context = node::NewContext(isolate);
    CHECK(!context.IsEmpty()) << "cannot create the script context";
    v8::Context::Scope context_scope(context);
    node::Environment* env = node::CreateEnvironment(
        isolate_data, context, result.args(), result.exec_args(),
        static_cast<node::EnvironmentFlags::Flags>(kEnvironmentFlags));
    CHECK(env) << "cannot create the runtime environment";
    InstallLinkedModules(env);
    v8::Local<v8::Value> process;
    CHECK(context->Global()->Get(context, v8::String::NewFromUtf8Literal(isolate, "process")).ToLocal(&process) &&
          process->IsObject())
        << "the runtime environment has no process object";
    AddProcessObjectMembers(isolate, process.As<v8::Object>());
    {
      v8::HandleScope load_scope(isolate);
      node::LoadEnvironment(env, node::StartExecutionCallback{});
      exit_code = node::SpinEventLoop(env).FromMaybe(1);
    }
    // The runtime restores the standard streams itself when the process exits.
    DestroyExitCleanupMembers();
    DisposeIsolateBindingData(isolate);
    // The isolate must still run script while the environment is freed: the runtime's exit work
    // (profiles, coverage) is written then.
    node::Stop(env, node::StopFlags::kDoNotTerminateIsolate);
    node::FreeEnvironment(env);
    node::FreeIsolateData(isolate_data);
  }
  return exit_code;
}

// --- The runtime's own main routine -----------------------------------------------------------
// The runtime's snapshot options (building a heap, starting from one) exist only in its own main
// routine, which makes its isolate and environment itself. Processes that use them, and processes
// started from the prepared heap, run it; the framework's modules reach its environments through
// the runtime's process-wide list of linked modules, and its additions to the process object come
// from the prepared heap's start callback (runtime/js/prepared_start.js) by the module below.

// NODE_OPTIONS as the process had it before the prepared start named the heap in it.
std::optional<std::string> g_runtime_options;
bool g_runtime_options_changed = false;

void RestoreRuntimeOptions() {
  if (!g_runtime_options_changed) return;
  g_runtime_options_changed = false;
  std::unique_ptr<base::Environment> environment = base::Environment::Create();
  if (g_runtime_options)
    environment->SetVar(kRuntimeOptionsEnvVar, *g_runtime_options);
  else
    environment->UnSetVar(kRuntimeOptionsEnvVar);
}

// Coverage of a process started from the prepared heap: the report directory as the runtime
// resolves it, and the heap's entry script as the reports name it (told by the heap's start
// callback).
std::string g_coverage_directory;
std::string g_prepared_start_script_url;

void SetPreparedStartScript(std::string url) { g_prepared_start_script_url = std::move(url); }

void RemovePreparedStartCoverage() {
  std::vector<std::string> urls = {kSnapshotBuilderScriptUrl};
  if (!g_prepared_start_script_url.empty()) urls.push_back(g_prepared_start_script_url);
  RemoveCoverageEntriesOfProcess(g_coverage_directory, getpid(), urls);
}

// The runtime writes its coverage reports as the process exits, from its own exit routine or as
// its environment is freed; either way the process's exit handlers run after.
void WatchPreparedStartCoverage() {
  std::unique_ptr<base::Environment> environment = base::Environment::Create();
  std::string directory;
  if (!environment->GetVar("NODE_V8_COVERAGE", &directory) || directory.empty()) return;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(directory, error);
  if (error) return;
  g_coverage_directory = absolute.lexically_normal().string();
  std::atexit(&RemovePreparedStartCoverage);
}

void InitScriptRuntimeModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                             void*) {
  v8::Isolate* isolate = context->GetIsolate();
  // The runtime's own main routine set every signal's handler back to the default as it started,
  // after the connection to the crash handler was made: the handlers go back in here, before the
  // process's script runs.
  if (GetCrashHandlerConnection() >= 0) EnableCrashHandlerHandoff();
  AddProcessObjectMembers(isolate, exports);
  ScriptDictionary dictionary(isolate, exports);
  SetDictionaryMethod<&RestoreRuntimeOptions>(dictionary, "restoreRuntimeOptions");
  SetDictionaryMethod<&SetPreparedStartScript>(dictionary, "setPreparedStartScript");
}

BRONTILE_LINKED_MODULE(RegisterScriptRuntimeModule, kScriptRuntimeModuleName, InitScriptRuntimeModule)

// Hands every registered module to the runtime's process-wide list, which every environment of
// its own main routine consults. Before the runtime is initialised, once.
void RegisterModulesWithRuntime() {
  RegisterScriptRuntimeModule();
  static std::deque<node::node_module> copies;
  for (const LinkedModuleRecord* record : GetLinkedModules()) {
    copies.push_back(*record);
    node_module_register(&copies.back());
  }
}

// Whether the arguments hold one of the runtime's snapshot options (before a "--").
bool HasSnapshotOption(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view key = std::string_view(args[i]).substr(0, args[i].find('='));
    if (key == "--") return false;
    if (key == "--build-snapshot" || key == "--snapshot-blob") return true;
  }
  return false;
}

// NODE_OPTIONS text naming the heap file, quoted as the runtime reads that variable.
std::string SnapshotBlobOption(const std::string& path) {
  std::string quoted = "--snapshot-blob \"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

int RunRuntimeMain(int argc, char** argv, const std::optional<std::string>& prepared_start) {
  RegisterModulesWithRuntime();
  if (prepared_start) {
    // Named through the variable, not the arguments: the process's arguments (its execArgv, its
    // title's room) stay as they were given. The start callback restores the variable before the
    // process's own script runs.
    std::unique_ptr<base::Environment> environment = base::Environment::Create();
    std::string options;
    if (environment->GetVar(kRuntimeOptionsEnvVar, &options)) g_runtime_options = options;
    g_runtime_options_changed = true;
    environment->SetVar(kRuntimeOptionsEnvVar,
                        SnapshotBlobOption(*prepared_start) + (g_runtime_options ? " " + *g_runtime_options : ""));
    WatchPreparedStartCoverage();
  }
  CreateCrashClient();
  if (GetCrashClient().StartCrashHandlerConnection(kScriptRuntimeProcessKind)) EnableCrashHandlerHandoff();
  SetProcessTypeCrashKey(*base::CommandLine::ForCurrentProcess());
  SetPlatformCrashKey();
  const int exit_code = node::Start(argc, argv);
  RestoreRuntimeOptions();
  return exit_code;
}

// The build's step that makes the prepared heap: the runtime has written it; its stamp follows.
int FinishPreparedStart(const std::vector<std::string>& args, int exit_code) {
  if (exit_code != 0) return exit_code;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string path;
    if (args[i] == "--snapshot-blob" && i + 1 < args.size())
      path = args[i + 1];
    else if (args[i].starts_with("--snapshot-blob="))
      path = args[i].substr(std::strlen("--snapshot-blob="));
    if (path.empty()) continue;
    if (WritePreparedStartStamp(path)) return 0;
    std::fprintf(stderr, "brontile: cannot write the stamp of %s\n", path.c_str());
    return 1;
  }
  std::fprintf(stderr, "brontile: %s needs --snapshot-blob\n", kWritePreparedStartVariable);
  return 1;
}

}  // namespace

bool IsDisallowedRuntimeOption(std::string_view argument) {
  std::string_view key = argument.substr(0, argument.find('='));
  for (std::string_view option : kDisallowedRuntimeOptions)
    if (key == option) return true;
  return false;
}

v8::Local<v8::Object> GetCrashReporterParameters(v8::Isolate* isolate) {
  std::map<std::string, std::string> values;
  GetCrashKeyValues(&values);
  return ConvertStringMapToScript(isolate, values);
}

int RunScriptRuntimeMain(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  std::unique_ptr<base::Environment> environment = base::Environment::Create();
  if (!IsBuildSwitch2On()) environment->UnSetVar(kRuntimeOptionsEnvVar);

  uv_loop_t* loop = uv_default_loop();
  auto runner = std::make_shared<LoopTaskRunner>(loop);
  std::optional<base::internal::ScopedCurrentSequence> current_sequence(std::in_place, runner);
  base::SetBrowserThreadTaskRunner(runner);

  base::FeatureList::InitializeInstance("", "");
  RegisterCommonModules();

  std::vector<std::string> args(argv, argv + argc);
  for (const std::string& argument : args) {
    if (IsDisallowedRuntimeOption(argument)) {
      LOG(ERROR) << kDisallowedPrefix << argument.substr(0, argument.find('=')) << kDisallowedSuffix;
      std::exit(kDisallowedOptionExitCode);
    }
  }

  // The runtime's own snapshot options, or a start from the prepared heap: the runtime's own main
  // routine (which sets the arguments up for the process title itself).
  const bool snapshot_options = HasSnapshotOption(args);
  std::optional<std::string> prepared_start;
  if (!snapshot_options && ArgumentsAllowPreparedStart(args)) prepared_start = FindPreparedStart();
  if (snapshot_options || prepared_start) {
    int exit_code = RunRuntimeMain(argc, argv, prepared_start);
    if (snapshot_options && environment->HasVar(kWritePreparedStartVariable))
      exit_code = FinishPreparedStart(args, exit_code);
    base::SetBrowserThreadTaskRunner(nullptr);
    current_sequence.reset();
    runner.reset();
    return exit_code;
  }

  argv = uv_setup_args(argc, argv);

  // The runtime makes its own engine platform: only with it does it have its tracing agent, which
  // the trace_events module asks (without one, asking it for its categories is a crash). The
  // engine itself is initialised here.
  std::unique_ptr<node::InitializationResult> result =
      node::InitializeOncePerProcess(args, node::ProcessInitializationFlags::kNoInitializeV8);
  for (const std::string& error : result->errors())
    std::fprintf(stderr, "%s: %s\n", args.empty() ? "brontile" : args[0].c_str(), error.c_str());

  int exit_code;
  const bool early_return = result->early_return() != 0;
  if (early_return) {
    exit_code = result->exit_code();
  } else {
    CreateCrashClient();
    if (GetCrashClient().StartCrashHandlerConnection(kScriptRuntimeProcessKind)) EnableCrashHandlerHandoff();
    SetProcessTypeCrashKey(*base::CommandLine::ForCurrentProcess());
    SetPlatformCrashKey();

    v8::V8::Initialize();
    uv_loop_configure(loop, UV_METRICS_IDLE_TIME);
    exit_code = RunEnvironment(loop, result->platform(), *result);
    result.reset();
    base::SetBrowserThreadTaskRunner(nullptr);
    current_sequence.reset();
    runner.reset();
    v8::V8::Dispose();
    // Disposes the runtime's platform as well.
    node::TearDownOncePerProcess();
    return exit_code;
  }
  result.reset();
  base::SetBrowserThreadTaskRunner(nullptr);
  current_sequence.reset();
  runner.reset();
  return exit_code;
}

}  // namespace runtime
