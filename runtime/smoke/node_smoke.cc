// Embedding smoke check: creates one Node environment, binds a native function, runs a script that
// uses require, a timer and a promise, spins the loop and tears everything down in order.
// Prints "smoke: ok" and exits 0 when all of that worked.
#include <node.h>
#include <uv.h>
#include <v8.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Report writes both globals while the loop runs and main reads them after teardown, so the check
// needs nothing from the disposed isolate.
int g_native_calls = 0;
std::string g_reported;

void Report(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ++g_native_calls;
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() > 0) {
    // Utf8Value yields a null pointer when the conversion to a string fails, and a std::string
    // must not be assigned from null.
    v8::String::Utf8Value text(isolate, info[0]);
    g_reported = *text ? *text : "";
  }
  info.GetReturnValue().Set(v8::Integer::New(isolate, g_native_calls));
}

// The report comes from a promise that a timer resolves, so it arrives only if the loop runs
// timers and the microtasks after them. path.join gives "a/b", hence the "timer+promise:a/b" that
// main expects.
constexpr char kScript[] = R"js(
  const path = require('path');
  const report = globalThis.__brontileReport;
  new Promise((resolve) => setTimeout(() => resolve(path.join('a', 'b')), 10))
    .then((joined) => report('timer+promise:' + joined));
)js";

int RunEnvironment(node::MultiIsolatePlatform* platform, const std::vector<std::string>& args,
                   const std::vector<std::string>& exec_args) {
  std::vector<std::string> errors;
  std::unique_ptr<node::CommonEnvironmentSetup> setup =
      node::CommonEnvironmentSetup::Create(platform, &errors, args, exec_args);
  if (!setup) {
    for (const std::string& error : errors) std::fprintf(stderr, "smoke: %s\n", error.c_str());
    return 1;
  }
  v8::Isolate* isolate = setup->isolate();
  node::Environment* env = setup->env();
  int exit_code = 0;
  {
    // The isolate must be locked before it is entered. The inner block makes these scopes unwind
    // before `setup`, which owns the isolate, is destroyed, on the early return too.
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handle_scope(isolate);
    v8::Context::Scope context_scope(setup->context());

    v8::Local<v8::Context> context = setup->context();
    v8::Local<v8::Function> report =
        v8::Function::New(context, Report).ToLocalChecked();
    // Installed before LoadEnvironment, because the script reads the global as soon as it runs.
    context->Global()
        ->Set(context, v8::String::NewFromUtf8Literal(isolate, "__brontileReport"), report)
        .Check();

    // The embedder's own require: the public one of the module system.
    v8::MaybeLocal<v8::Value> loaded = node::LoadEnvironment(
        env,
        "const publicRequire = require('module').createRequire(process.cwd() + '/');"
        "globalThis.require = publicRequire;"
        "require('vm').runInThisContext(process.argv[1]);");
    if (loaded.IsEmpty()) {
      std::fprintf(stderr, "smoke: loading the environment failed\n");
      return 1;
    }
    // Loading only starts the timer; the callback runs in here. An empty result counts as exit
    // code 1.
    exit_code = node::SpinEventLoop(env).FromMaybe(1);
    node::Stop(env);
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  argv = uv_setup_args(argc, argv);
  std::vector<std::string> args(argv, argv + argc);
  // Drops the caller's own arguments, so the script lands at index 1, where the bootstrap code
  // reads it as process.argv[1].
  args.resize(1);
  args.push_back(kScript);
  // Node is told to leave V8 and its platform alone because main sets both up itself below.
  std::unique_ptr<node::InitializationResult> result = node::InitializeOncePerProcess(
      args, {node::ProcessInitializationFlags::kNoInitializeV8,
             node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
  for (const std::string& error : result->errors()) std::fprintf(stderr, "smoke: %s\n", error.c_str());
  if (result->early_return() != 0) return result->exit_code();

  std::unique_ptr<node::MultiIsolatePlatform> platform = node::MultiIsolatePlatform::Create(4);
  v8::V8::InitializePlatform(platform.get());
  v8::V8::Initialize();

  int exit_code = RunEnvironment(platform.get(), result->args(), result->exec_args());

  // Runs once RunEnvironment has destroyed its isolate; V8 goes before the platform it runs on.
  v8::V8::Dispose();
  v8::V8::DisposePlatform();
  node::TearDownOncePerProcess();

  // A zero exit code is not enough: a loop that ends without calling Report also exits with 0.
  if (exit_code == 0 && (g_native_calls != 1 || g_reported != "timer+promise:a/b")) {
    std::fprintf(stderr, "smoke: native function saw %d calls, last \"%s\"\n", g_native_calls,
                 g_reported.c_str());
    exit_code = 1;
  }
  if (exit_code == 0) std::printf("smoke: ok (%s)\n", g_reported.c_str());
  return exit_code;
}
