#include "runtime/startup/script_runtime_main.h"

#include <node.h>
#include <uv.h>
#include <v8.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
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
#include "runtime/startup/build_switches.h"
#include "runtime/startup/crash_client.h"
#include "runtime/startup/crash_keys.h"
#include "runtime/startup/loop_task_runner.h"

namespace runtime {
namespace {

constexpr char kDisallowedPrefix[] = "Script runtime flag \"";
constexpr char kDisallowedSuffix[] = "\" is not allowed in this mode";
static_assert(sizeof(kDisallowedPrefix) - 1 == 21 && sizeof(kDisallowedSuffix) - 1 == 29);
constexpr int kDisallowedOptionExitCode = 9;
constexpr int kEnvironmentFlags =
    node::EnvironmentFlags::kDefaultFlags | node::EnvironmentFlags::kHideConsoleWindows;
static_assert(kEnvironmentFlags == 0x21);

void CrashProcess() {
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
}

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

// The framework's additions to the environment's process object.
void AddProcessObjectMembers(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  v8::Local<v8::Value> process;
  CHECK(context->Global()->Get(context, v8::String::NewFromUtf8Literal(isolate, "process")).ToLocal(&process) &&
        process->IsObject())
      << "the runtime environment has no process object";
  ScriptDictionary process_object(isolate, process.As<v8::Object>());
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
    AddProcessObjectMembers(isolate, context);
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

  argv = uv_setup_args(argc, argv);
  std::vector<std::string> args(argv, argv + argc);
  for (const std::string& argument : args) {
    if (IsDisallowedRuntimeOption(argument)) {
      LOG(ERROR) << kDisallowedPrefix << argument.substr(0, argument.find('=')) << kDisallowedSuffix;
      std::exit(kDisallowedOptionExitCode);
    }
  }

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
    GetCrashClient().StartCrashHandlerConnection(kScriptRuntimeProcessKind);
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
