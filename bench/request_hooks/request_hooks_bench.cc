// One request through the start stage of a session's request hooks whose listener answers at once:
// the filter's match, the details object, the listener's call with its respond function, the answer
// and the posted completion. The baseline builds an object with the same keys and values through
// the engine's API and posts one task. Each iteration runs kRequestsPerIteration requests of each
// kind back to back and then the loop's tasks; "ratio" is the median of the per-iteration ratios
// and "ours_ns" / "baseline_ns" the cost of one request.
#include <benchmark/benchmark.h>
#include <node.h>
#include <tuple>
#include <uv.h>
#include <v8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "bench/node_bench_main.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/browser/browser_context.h"
#include "runtime/api/page/request_details.h"
#include "runtime/api/page/request_hooks.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/script_converter.h"

namespace {

// Both rounds in an iteration make this many requests, so their times can be divided directly, and
// a total over 50 iterations is spread over 50000 requests.
constexpr int kRequestsPerIteration = 1000;

// Benchmark functions receive only the state, so main's callback fills these globals before it
// runs the benchmarks.
v8::Isolate* g_isolate = nullptr;
v8::Global<v8::Context> g_context;
runtime::WebRequestHooks* g_hooks = nullptr;

// The id counter is shared with the baseline round, so no id repeats within a run. The count goes
// up only when a completion callback actually runs.
double OneRoundOfOurs(uint64_t* next_id, int* completed) {
  // One request and one redirect target serve all the dispatches; building them before the clock
  // starts keeps their cost out of the figure.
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
  // Runs the posted completions while the clock is still going, so the time covers delivery as
  // well as dispatch and the count is up to date on return.
  base::RunLoop().RunUntilIdle();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double OneRoundOfBaseline(uint64_t* next_id, int* completed) {
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  // The context and the runner are looked up before the clock starts, so the baseline pays only
  // for objects and tasks.
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequestsPerIteration; ++i) {
    // Releases each object's handles at the end of its pass; otherwise a thousand passes' worth
    // would pile up in the caller's scope.
    v8::HandleScope handles(g_isolate);
    v8::Local<v8::Object> object = v8::Object::New(g_isolate);
    // CreateDataProperty defines an own property directly, without running setters from the
    // prototype chain.
    auto set = [&](const char* key, v8::Local<v8::Value> value) {
      std::ignore = object->CreateDataProperty(context, runtime::StringToScript(g_isolate, key), value);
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
  // Both counts grow over the whole run: after 3 iterations each should be 3000. A completion lost
  // on one side makes them differ and fails the benchmark.
  if (ours_done != baseline_done) state.SkipWithError("a completion did not run");
  std::sort(ratios.begin(), ratios.end());
  // Takes the upper middle for an even count: 4 sorted ratios give index 2, the third smallest.
  // With no iterations it reports 0 instead of indexing an empty vector.
  state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  const double requests = static_cast<double>(state.iterations()) * kRequestsPerIteration;
  state.counters["ours_ns"] = ours_total / requests;
  state.counters["baseline_ns"] = baseline_total / requests;
}
BENCHMARK(BM_StartStageVsPlainObjectAndPost);

}  // namespace

int main(int argc, char** argv) {
  // Declared before the browser context, so it is destroyed after it; the rounds' run loops and
  // the baseline's task runner depend on it.
  base::MessageLoop loop;
  engine::BrowserContext browser_context;
  return bench::RunInNodeEnvironment(argc, argv, [&](v8::Isolate* isolate, v8::Local<v8::Context> context) {
    g_isolate = isolate;
    g_context.Reset(isolate, context);
    runtime::WebRequestHooksHandle hooks = runtime::CreateWebRequestHooks(isolate, &browser_context);
    g_hooks = hooks.hooks;
    v8::Local<v8::String> name = runtime::StringToScript(isolate, "hooks");
    // The script below finds the hooks through this global name, so it must be set before the
    // script runs.
    std::ignore = context->Global()->Set(context, name, hooks.wrapper);
    // The listener calls respond before it returns, so no request waits on later script work. The
    // pattern is meant for URLs ending in .js, like the one both rounds use.
    v8::Local<v8::Script> script =
        v8::Script::Compile(context, runtime::StringToScript(isolate, "hooks.interceptStart({ urls: ['*://*/*.js'] },"
                                                                      " (details, respond) => respond({}))"))
            .ToLocalChecked();
    std::ignore = script->Run(context);
    benchmark::RunSpecifiedBenchmarks();
    // The name is removed and the persistent handle reset inside the callback, while the isolate
    // can still be used.
    std::ignore = context->Global()->Delete(context, name);
    g_context.Reset();
  });
}
