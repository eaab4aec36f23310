// One request through the start stage of a session's request hooks whose listener answers at once:
// the filter's match, the details object, the listener's call with its respond function, the answer
// and the posted completion. The baseline builds an object with the same keys and values through
// the engine's API and posts one task. Each iteration runs kRequestsPerIteration requests of each
// kind back to back and then the loop's tasks; "ratio" is the median of the per-iteration ratios
// and "ours_ns" / "baseline_ns" the cost of one request.
#include <benchmark/benchmark.h>
#include <node.h>
#include <uv.h>
#include <v8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/browser/browser_context.h"
#include "runtime/api/page/request_details.h"
#include "runtime/api/page/request_hooks.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/script_converter.h"

namespace {

constexpr int kRequestsPerIteration = 1000;

v8::Isolate* g_isolate = nullptr;
v8::Global<v8::Context> g_context;
runtime::WebRequestHooks* g_hooks = nullptr;

double OneRoundOfOurs(uint64_t* next_id, int* completed) {
  engine::ResourceRequest request;
  engine::PageUrl redirect;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequestsPerIteration; ++i) {
    runtime::InterceptedRequestInfo info;
    info.id = ++*next_id;
    info.url = "app://host/scripts/c.js";
    info.resource_type = runtime::kResourceScript;
    g_hooks->DispatchWebRequestBlockingStage0(
        info, request, base::BindOnce([](int* count, int32_t) { ++*count; }, completed), &redirect);
  }
  base::RunLoop().RunUntilIdle();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double OneRoundOfBaseline(uint64_t* next_id, int* completed) {
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequestsPerIteration; ++i) {
    v8::HandleScope handles(g_isolate);
    v8::Local<v8::Object> object = v8::Object::New(g_isolate);
    auto set = [&](const char* key, v8::Local<v8::Value> value) {
      (void)object->CreateDataProperty(context, runtime::StringToScript(g_isolate, key), value);
    };
    set(runtime::kDetailsIdKey, v8::Number::New(g_isolate, static_cast<double>(++*next_id)));
    set(runtime::kDetailsUrlKey, runtime::StringToScript(g_isolate, "app://host/scripts/c.js"));
    set(runtime::kDetailsMethodKey, runtime::StringToScript(g_isolate, "GET"));
    set(runtime::kDetailsTimeKey, v8::Number::New(g_isolate, base::Time::Now().ToJsTime()));
    set(runtime::kDetailsTypeKey, runtime::StringToScript(g_isolate, "script"));
    set(runtime::kDetailsReferrerKey, runtime::StringToScript(g_isolate, ""));
    benchmark::DoNotOptimize(object);
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce([](int* count) { ++*count; }, completed));
  }
  base::RunLoop().RunUntilIdle();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_StartStageVsPlainObjectAndPost(benchmark::State& state) {
  v8::HandleScope scope(g_isolate);
  uint64_t next_id = 0;
  int ours_done = 0, baseline_done = 0;
  std::vector<double> ratios;
  double ours_total = 0, baseline_total = 0;
  for (auto _ : state) {
    const double a = OneRoundOfOurs(&next_id, &ours_done);
    const double b = OneRoundOfBaseline(&next_id, &baseline_done);
    ours_total += a;
    baseline_total += b;
    ratios.push_back(a / b);
  }
  if (ours_done != baseline_done) state.SkipWithError("a completion did not run");
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  const double requests = static_cast<double>(state.iterations()) * kRequestsPerIteration;
  state.counters["ours_ns"] = ours_total / requests;
  state.counters["baseline_ns"] = baseline_total / requests;
}
BENCHMARK(BM_StartStageVsPlainObjectAndPost);

}  // namespace

int main(int argc, char** argv) {
  argv = uv_setup_args(argc, argv);
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> args = {argv[0]};
  std::unique_ptr<node::InitializationResult> result = node::InitializeOncePerProcess(
      args, {node::ProcessInitializationFlags::kNoInitializeV8,
             node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
  if (result->early_return() != 0) return result->exit_code();
  std::unique_ptr<node::MultiIsolatePlatform> platform = node::MultiIsolatePlatform::Create(2);
  v8::V8::InitializePlatform(platform.get());
  v8::V8::Initialize();
  {
    base::MessageLoop loop;
    std::vector<std::string> errors;
    std::unique_ptr<node::CommonEnvironmentSetup> setup =
        node::CommonEnvironmentSetup::Create(platform.get(), &errors, result->args(), result->exec_args());
    if (!setup) {
      for (const std::string& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    g_isolate = setup->isolate();
    engine::BrowserContext context;
    {
      v8::Locker locker(g_isolate);
      v8::Isolate::Scope isolate_scope(g_isolate);
      v8::HandleScope handle_scope(g_isolate);
      v8::Context::Scope context_scope(setup->context());
      g_context.Reset(g_isolate, setup->context());
      runtime::WebRequestHooksHandle hooks = runtime::CreateWebRequestHooks(g_isolate, &context);
      g_hooks = hooks.hooks;
      v8::Local<v8::Context> script_context = setup->context();
      (void)script_context->Global()->Set(script_context, runtime::StringToScript(g_isolate, "hooks"), hooks.wrapper);
      v8::Local<v8::Script> script =
          v8::Script::Compile(script_context,
                              runtime::StringToScript(g_isolate, "hooks.interceptStart({ urls: ['*://*/*.js'] },"
                                                                 " (details, respond) => respond({}))"))
              .ToLocalChecked();
      (void)script->Run(script_context);
      benchmark::RunSpecifiedBenchmarks();
      (void)script_context->Global()->Delete(script_context, runtime::StringToScript(g_isolate, "hooks"));
      g_context.Reset();
      runtime::DisposeIsolateBindingData(g_isolate);
      node::Stop(setup->env());
    }
  }
  v8::V8::Dispose();
  v8::V8::DisposePlatform();
  node::TearDownOncePerProcess();
  benchmark::Shutdown();
  return 0;
}
