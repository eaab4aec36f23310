// A call from script into a no-op native function: bound with SetDictionaryMethod and as a
// prototype method with SetTemplateMethod, each against the same no-op registered with Node's
// plain C++ helpers (NODE_SET_METHOD, NODE_SET_PROTOTYPE_METHOD), in one Node environment. The
// binders are measured in both forms: the function as a template argument (what modules use) and
// as a value (through a callback state). Each benchmark iteration runs a script loop of
// kCallsPerIteration calls; "ns_per_call" is the figure to compare, and the paired benchmarks
// report the ratio to the baseline directly. A window method of the bool shape (S3) is measured
// against a plain function-template callback that reads the same boolean argument.
#include <benchmark/benchmark.h>
#include <node.h>
#include <uv.h>
#include <v8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/node_bench_main.h"
#include "runtime/api/window_call.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/wrapped_object.h"

namespace {

constexpr int kCallsPerIteration = 10000;

v8::Isolate* g_isolate = nullptr;
v8::Global<v8::Context> g_context;

void NoOp() {}
void PlainNoOp(const v8::FunctionCallbackInfo<v8::Value>&) {}

class Thing : public runtime::WrappedObjectBase {
 public:
  void NoOp() {}
  static void Construct(const v8::FunctionCallbackInfo<v8::Value>& info) {
    runtime::ScriptArguments args(info);
    (new Thing)->BindToCall(&args);
  }
};

// A class bound the way windows are, with one method of the bool shape.
class WindowThing : public runtime::WrappedObjectBase {
 public:
  static constexpr char kClassName[] = "WindowThing";
  static runtime::WrappedObjectBase* Create(runtime::ScriptArguments* args) {
    auto* thing = new WindowThing;
    thing->BindToCall(args);
    return thing;
  }
  void SetFlag(bool flag) { flag_ = flag; }
  bool flag_ = false;
};

// The baseline: the engine's callback reading the boolean itself, on a receiver-checked template.
void PlainSetFlag(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() < 1 || !info[0]->IsBoolean()) return;
  auto* thing = static_cast<WindowThing*>(info.This()->GetAlignedPointerFromInternalField(0));
  if (thing) thing->flag_ = info[0].As<v8::Boolean>()->Value();
}

void PlainConstruct(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.This()->SetAlignedPointerInInternalField(0, nullptr);
}

// Registers everything the benchmarks call, once.
void Install() {
  v8::Isolate* isolate = g_isolate;
  v8::Local<v8::Context> context = g_context.Get(isolate);
  v8::Local<v8::Object> global = context->Global();
  runtime::ScriptDictionary dictionary(isolate, global);
  runtime::SetDictionaryMethod<&NoOp>(dictionary, "boundNoOp");
  runtime::SetDictionaryMethod(dictionary, "valueBoundNoOp", &NoOp);
  NODE_SET_METHOD(global, "plainNoOp", &PlainNoOp);

  v8::Local<v8::FunctionTemplate> thing = v8::FunctionTemplate::New(isolate, &Thing::Construct);
  thing->InstanceTemplate()->SetInternalFieldCount(1);
  runtime::ObjectTemplateBuilder builder(isolate, thing);
  runtime::SetTemplateMethod<&Thing::NoOp>(builder, "noOp");
  runtime::SetTemplateMethod(builder, "valueNoOp", &Thing::NoOp);
  global->Set(context, runtime::StringToScript(isolate, "Thing"),
              thing->GetFunction(context).ToLocalChecked())
      .Check();

  v8::Local<v8::FunctionTemplate> window = v8::FunctionTemplate::New(
      isolate, &runtime::WindowConstructorHandler<&WindowThing::Create>);
  window->InstanceTemplate()->SetInternalFieldCount(1);
  runtime::ObjectTemplateBuilder window_builder(isolate, window);
  runtime::SetWindowMethod<&WindowThing::SetFlag>(window_builder, "setFlag");
  window->PrototypeTemplate()->Set(
      runtime::StringToScript(isolate, "plainSetFlag"),
      v8::FunctionTemplate::New(isolate, &PlainSetFlag, v8::Local<v8::Value>(), v8::Signature::New(isolate, window)));
  global->Set(context, runtime::StringToScript(isolate, "WindowThing"),
              window->GetFunction(context).ToLocalChecked())
      .Check();

  v8::Local<v8::FunctionTemplate> plain = v8::FunctionTemplate::New(isolate, &PlainConstruct);
  plain->InstanceTemplate()->SetInternalFieldCount(1);
  NODE_SET_PROTOTYPE_METHOD(plain, "noOp", &PlainNoOp);
  global->Set(context, runtime::StringToScript(isolate, "PlainThing"),
              plain->GetFunction(context).ToLocalChecked())
      .Check();
}

v8::Local<v8::Function> MakeLoop(const char* call) {
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  std::string source = "(function(n) { const thing = new Thing(), plain = new PlainThing(),"
                       " window = new WindowThing();"
                       " for (let i = 0; i < n; ++i) " + std::string(call) + "; })";
  v8::Local<v8::Script> script =
      v8::Script::Compile(context, runtime::StringToScript(g_isolate, source)).ToLocalChecked();
  return script->Run(context).ToLocalChecked().As<v8::Function>();
}

void RunLoop(benchmark::State& state, const char* call) {
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  v8::Local<v8::Function> loop = MakeLoop(call);
  v8::Local<v8::Value> n = v8::Integer::New(g_isolate, kCallsPerIteration);
  for (auto _ : state) {
    v8::HandleScope inner(g_isolate);
    benchmark::DoNotOptimize(loop->Call(context, context->Global(), 1, &n).ToLocalChecked());
  }
  state.counters["ns_per_call"] = benchmark::Counter(
      static_cast<double>(kCallsPerIteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PlainFunction(benchmark::State& state) { RunLoop(state, "plainNoOp()"); }
void BM_DictionaryMethod(benchmark::State& state) { RunLoop(state, "boundNoOp()"); }
void BM_PlainPrototypeMethod(benchmark::State& state) { RunLoop(state, "plain.noOp()"); }
void BM_TemplateMethod(benchmark::State& state) { RunLoop(state, "thing.noOp()"); }

BENCHMARK(BM_PlainFunction);
BENCHMARK(BM_DictionaryMethod);
BENCHMARK(BM_PlainPrototypeMethod);
BENCHMARK(BM_TemplateMethod);

// Each iteration times one loop of ours and one of the baseline back to back, so that a slow
// moment of a shared machine weighs on both; "ratio" is the median of the per-iteration ratios.
void RunPaired(benchmark::State& state, const char* ours, const char* baseline) {
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = g_context.Get(g_isolate);
  v8::Local<v8::Function> ours_loop = MakeLoop(ours);
  v8::Local<v8::Function> baseline_loop = MakeLoop(baseline);
  v8::Local<v8::Value> n = v8::Integer::New(g_isolate, kCallsPerIteration);
  auto time_loop = [&](v8::Local<v8::Function> loop) {
    v8::HandleScope inner(g_isolate);
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(loop->Call(context, context->Global(), 1, &n).ToLocalChecked());
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ratios;
  double ours_total = 0, baseline_total = 0;
  for (auto _ : state) {
    double a = time_loop(ours_loop);
    double b = time_loop(baseline_loop);
    ours_total += a;
    baseline_total += b;
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  double calls = static_cast<double>(state.iterations()) * kCallsPerIteration;
  state.counters["ours_ns"] = ours_total / calls;
  state.counters["baseline_ns"] = baseline_total / calls;
}

void BM_DictionaryMethodVsPlain(benchmark::State& state) {
  RunPaired(state, "boundNoOp()", "plainNoOp()");
}
void BM_TemplateMethodVsPlain(benchmark::State& state) {
  RunPaired(state, "thing.noOp()", "plain.noOp()");
}
void BM_ValueDictionaryMethodVsPlain(benchmark::State& state) {
  RunPaired(state, "valueBoundNoOp()", "plainNoOp()");
}
void BM_ValueTemplateMethodVsPlain(benchmark::State& state) {
  RunPaired(state, "thing.valueNoOp()", "plain.noOp()");
}
void BM_WindowMethodVsPlain(benchmark::State& state) {
  RunPaired(state, "window.setFlag((i & 1) === 0)", "window.plainSetFlag((i & 1) === 0)");
}
BENCHMARK(BM_WindowMethodVsPlain);
BENCHMARK(BM_DictionaryMethodVsPlain);
BENCHMARK(BM_TemplateMethodVsPlain);
BENCHMARK(BM_ValueDictionaryMethodVsPlain);
BENCHMARK(BM_ValueTemplateMethodVsPlain);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunInNodeEnvironment(argc, argv, [](v8::Isolate* isolate, v8::Local<v8::Context> context) {
    g_isolate = isolate;
    g_context.Reset(isolate, context);
    Install();
    benchmark::RunSpecifiedBenchmarks();
    g_context.Reset();
  });
}
