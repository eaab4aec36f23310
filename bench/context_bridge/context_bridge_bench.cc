// Passing values between two script worlds of one isolate: bridging a plain-object tree against a
// serializer round trip of the same tree (written, then read back), at 10,000 and 100,000 nodes,
// and a call through a function proxy against a direct call of the function; the same for a call
// shaped as a page's invoke (an object in, a promise out, settled before the next call); and the
// invoke's argument alone (a two-key object) bridged against a bare serializer round trip of it.
//
//   build/ci/bench/context_bridge/context_bridge_bench --benchmark_min_time=0.5
// Ratios: Bridge/<n> over RoundTrip/<n> (at most 3 wanted); Bridge/100000 over Bridge/10000 (at
// most 12 wanted); ProxyCall over DirectCall; Ask/ProxyAsk over Ask/DirectAsk; SmallBridge over
// SmallRoundTrip (what copying small values through the serializer could save at most).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <tuple>

#include "engine/renderer/script_engine.h"
#include "runtime/renderer/context_bridge.h"
#include "runtime/renderer/serialized_value.h"

namespace {

struct Engine {
  engine::RendererIsolate isolate{nullptr};
  v8::Global<v8::Context> source;
  v8::Global<v8::Context> destination;
  v8::Global<v8::Value> tree_10k;
  v8::Global<v8::Value> tree_100k;
  v8::Global<v8::Function> function;
  v8::Global<v8::Function> proxy;
  v8::Global<v8::Function> ask;
  v8::Global<v8::Function> ask_proxy;
};

v8::Local<v8::Value> Run(v8::Local<v8::Context> context, const char* source) {
  v8::Isolate* isolate = context->GetIsolate();
  return v8::Script::Compile(context, v8::String::NewFromUtf8(isolate, source).ToLocalChecked())
      .ToLocalChecked()
      ->Run(context)
      .ToLocalChecked();
}

Engine& GetEngine() {
  static Engine* made = [] {
    auto* e = new Engine();
    v8::Isolate* isolate = e->isolate.isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> source = v8::Context::New(isolate);
    v8::Local<v8::Context> destination = v8::Context::New(isolate);
    e->source.Reset(isolate, source);
    e->destination.Reset(isolate, destination);
    v8::Context::Scope scope(source);
    // Nodes of four children each, filled breadth first: a number, a string and the children.
    Run(source,
        "function tree(count) {"
        "  const root = {id: 0, label: 'node'}; const queue = [root]; let made = 1;"
        "  for (let at = 0; made < count; ++at) {"
        "    const parent = queue[at];"
        "    for (let c = 0; c < 4 && made < count; ++c, ++made) {"
        "      const child = {id: made, label: 'node'}; parent['child' + c] = child; queue.push(child);"
        "    }"
        "  }"
        "  return root;"
        "}");
    e->tree_10k.Reset(isolate, Run(source, "tree(10000)"));
    e->tree_100k.Reset(isolate, Run(source, "tree(100000)"));
    v8::Local<v8::Function> function = Run(source, "(x) => x + 1").As<v8::Function>();
    e->function.Reset(isolate, function);
    runtime::BridgeObjectCache cache;
    v8::Local<v8::Value> proxy =
        runtime::PassValueAcrossWorlds(source, destination, function, source->Global(), &cache, false, 0,
                                       runtime::BridgeErrorSide::kSourceSide)
            .ToLocalChecked();
    e->proxy.Reset(isolate, proxy.As<v8::Function>());
    v8::Local<v8::Function> ask = Run(source, "(value) => Promise.resolve(value)").As<v8::Function>();
    e->ask.Reset(isolate, ask);
    v8::Local<v8::Value> ask_proxy =
        runtime::PassValueAcrossWorlds(source, destination, ask, source->Global(), &cache, false, 0,
                                       runtime::BridgeErrorSide::kSourceSide)
            .ToLocalChecked();
    e->ask_proxy.Reset(isolate, ask_proxy.As<v8::Function>());
    return e;
  }();
  return *made;
}

// The argument of a call shaped as a page's invoke: a two-key object.
constexpr char kSmallValue[] = "({ n: 1, text: 'ask' })";

// The engine, its two contexts and a value of the source world, for one benchmark.
struct ValueRun {
  // The tree of the benchmark's size.
  explicit ValueRun(benchmark::State& state) : ValueRun() {
    value = (state.range(0) == 10000 ? e.tree_10k : e.tree_100k).Get(isolate);
  }
  // What `script` makes in the source world.
  explicit ValueRun(const char* script) : ValueRun() { value = Run(source, script); }
  Engine& e;
  v8::Isolate* isolate;
  v8::HandleScope handles;
  v8::Local<v8::Context> source;
  v8::Local<v8::Context> destination;
  v8::Local<v8::Value> value;

 private:
  ValueRun()
      : e(GetEngine()),
        isolate(e.isolate.isolate()),
        handles(isolate),
        source(e.source.Get(isolate)),
        destination(e.destination.Get(isolate)) {}
};

// Bridges the run's value from the source world into the destination once an iteration.
void BridgeEachIteration(benchmark::State& state, ValueRun& run) {
  v8::Context::Scope scope(run.destination);
  for (auto _ : state) {
    v8::HandleScope iteration(run.isolate);
    runtime::BridgeObjectCache cache;
    v8::Local<v8::Value> passed;
    if (!runtime::PassValueAcrossWorlds(run.source, run.destination, run.value, run.source->Global(), &cache, false, 0,
                                        runtime::BridgeErrorSide::kSourceSide)
             .ToLocal(&passed))
      state.SkipWithError("not passed");
    benchmark::DoNotOptimize(passed);
  }
}

void Bridge(benchmark::State& state) {
  ValueRun run(state);
  BridgeEachIteration(state, run);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RoundTrip(benchmark::State& state) {
  ValueRun run(state);
  for (auto _ : state) {
    v8::HandleScope iteration(run.isolate);
    engine::SerializedValueMessage message{};
    {
      v8::Context::Scope scope(run.source);
      if (!runtime::SerializeScriptValue(run.isolate, run.value, &message)) state.SkipWithError("not written");
    }
    v8::Context::Scope scope(run.destination);
    benchmark::DoNotOptimize(runtime::DeserializeScriptValueFromMessage(run.isolate, message));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A function called from its own world or through its proxy from the other: the context the call
// is made in and the function, for one benchmark.
struct CallRun {
  CallRun(bool through_proxy, const v8::Global<v8::Function>& direct, const v8::Global<v8::Function>& proxied)
      : e(GetEngine()),
        isolate(e.isolate.isolate()),
        handles(isolate),
        context((through_proxy ? e.destination : e.source).Get(isolate)),
        function((through_proxy ? proxied : direct).Get(isolate)),
        scope(context) {}
  Engine& e;
  v8::Isolate* isolate;
  v8::HandleScope handles;
  v8::Local<v8::Context> context;
  v8::Local<v8::Function> function;
  v8::Context::Scope scope;
};

void Call(benchmark::State& state, bool through_proxy) {
  Engine& e = GetEngine();
  CallRun run(through_proxy, e.function, e.proxy);
  v8::Local<v8::Value> argument = v8::Number::New(run.isolate, 41);
  for (auto _ : state) {
    v8::HandleScope iteration(run.isolate);
    benchmark::DoNotOptimize(run.function->Call(run.context, v8::Undefined(run.isolate), 1, &argument));
  }
}

// An object in, a promise out; the promise (and, through the proxy, its bridged twin) settles
// before the next call.
void Ask(benchmark::State& state, bool through_proxy) {
  Engine& e = GetEngine();
  CallRun run(through_proxy, e.ask, e.ask_proxy);
  v8::Local<v8::Value> argument = Run(run.context, kSmallValue);
  for (auto _ : state) {
    v8::HandleScope iteration(run.isolate);
    v8::Local<v8::Value> result;
    if (!run.function->Call(run.context, v8::Undefined(run.isolate), 1, &argument).ToLocal(&result) ||
        !result->IsPromise())
      state.SkipWithError("no promise");
    run.isolate->PerformMicrotaskCheckpoint();
    if (result.As<v8::Promise>()->State() != v8::Promise::kFulfilled) state.SkipWithError("not settled");
  }
}

// The page's invoke argument alone: a two-key object bridged, and the same through a bare serializer
// round trip (no envelope, no delegate).
void SmallBridge(benchmark::State& state) {
  ValueRun run(kSmallValue);
  BridgeEachIteration(state, run);
}
void SmallRoundTrip(benchmark::State& state) {
  ValueRun run(kSmallValue);
  for (auto _ : state) {
    v8::HandleScope iteration(run.isolate);
    v8::ValueSerializer serializer(run.isolate);
    serializer.WriteHeader();
    std::ignore = serializer.WriteValue(run.source, run.value);
    std::pair<uint8_t*, size_t> bytes = serializer.Release();
    {
      v8::ValueDeserializer deserializer(run.isolate, bytes.first, bytes.second);
      std::ignore = deserializer.ReadHeader(run.destination);
      benchmark::DoNotOptimize(deserializer.ReadValue(run.destination));
    }
    free(bytes.first);
  }
}

BENCHMARK(SmallBridge);
BENCHMARK(SmallRoundTrip);
BENCHMARK(Bridge)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(RoundTrip)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Call, DirectCall, false);
BENCHMARK_CAPTURE(Call, ProxyCall, true);
BENCHMARK_CAPTURE(Ask, DirectAsk, false);
BENCHMARK_CAPTURE(Ask, ProxyAsk, true);

}  // namespace
