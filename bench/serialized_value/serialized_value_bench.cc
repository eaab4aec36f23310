// Script values to bytes and back: ours (envelope, delegate, bytes written straight into the
// message) against the engine's serializer and deserializer with their default delegate, in the
// same run; the 1 MiB buffer also against a memcpy of its bytes. Each iteration writes the value
// and reads it back.
//
//   build/ci/bench/serialized_value/serialized_value_bench --benchmark_min_time=0.5
// Ratios: V8/<case> time over Ours/<case> time (at least 0.9 wanted); Memcpy1MiB over
// Ours/Buffer1MiBWriteOnly (writing is the one copy of the bytes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/renderer/script_engine.h"
#include "runtime/renderer/serialized_value.h"

namespace {

struct Engine {
  engine::RendererIsolate isolate{nullptr};
  v8::Global<v8::Context> context;
  v8::Global<v8::Value> object;
  v8::Global<v8::Value> buffer;
  v8::Global<v8::Value> call;
  v8::Global<v8::Value> record;
  v8::Global<v8::Value> wide;
  v8::Global<v8::Value> rows;
};

Engine& GetEngine() {
  static Engine* made = [] {
    auto* e = new Engine();
    v8::Isolate* isolate = e->isolate.isolate();
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    e->context.Reset(isolate, context);
    v8::Context::Scope scope(context);
    auto run = [&](const char* source) {
      return v8::Script::Compile(context, v8::String::NewFromUtf8(isolate, source).ToLocalChecked())
          .ToLocalChecked()
          ->Run(context)
          .ToLocalChecked();
    };
    e->object.Reset(isolate, run("(() => { const o = {}; for (let i = 0; i < 10000; ++i) o['key' + i] = i % 3 ? i : 'v' + i; return o })()"));
    e->buffer.Reset(isolate, run("new Uint8Array(1 << 20).fill(7).buffer"));
    // What a page's invoke carries: its arguments, one small object.
    e->call.Reset(isolate, run("[{n: 1, text: 'ask'}]"));
    // A record of a few fields, a nested list of records and text beyond Latin-1.
    // One object of many keys, and a list of many small records of one key list.
    e->wide.Reset(isolate, run("Object.fromEntries(Array.from({length: 32}, (_, i) => ['field' + i, i]))"));
    e->rows.Reset(isolate, run("Array.from({length: 100}, (_, i) => ({id: i, name: 'row' + i, size: i * 1.5, open: !!(i % 2)}))"));
    e->record.Reset(isolate, run("({id: 42, name: 'caf\\u00e9 \\u2603', ratio: 0.25, tags: ['a', 'b'], open: true,"
                                 " items: [{x: 1, y: 2}, {x: 3, y: 4}, {x: 5, y: 6}], parent: null})"));
    return e;
  }();
  return *made;
}

// The engine's isolate and context entered for one benchmark.
struct Entered {
  explicit Entered(Engine& e)
      : isolate(e.isolate.isolate()), handles(isolate), context(e.context.Get(isolate)), scope(context) {}
  v8::Isolate* isolate;
  v8::HandleScope handles;
  v8::Local<v8::Context> context;
  v8::Context::Scope scope;
};

void Ours(benchmark::State& state, v8::Global<v8::Value> Engine::*which) {
  Engine& e = GetEngine();
  Entered entered(e);
  v8::Isolate* isolate = entered.isolate;
  v8::Local<v8::Value> value = (e.*which).Get(isolate);
  for (auto _ : state) {
    v8::HandleScope iteration(isolate);
    engine::SerializedValueMessage message;
    if (!runtime::SerializeScriptValue(isolate, value, &message)) state.SkipWithError("not written");
    benchmark::DoNotOptimize(runtime::DeserializeScriptValue(isolate, {message.encoded_message.data, message.encoded_message.length}));
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(message.encoded_message.length));
  }
}

void Engine8(benchmark::State& state, v8::Global<v8::Value> Engine::*which) {
  Engine& e = GetEngine();
  Entered entered(e);
  v8::Isolate* isolate = entered.isolate;
  v8::Local<v8::Context> context = entered.context;
  v8::Local<v8::Value> value = (e.*which).Get(isolate);
  for (auto _ : state) {
    v8::HandleScope iteration(isolate);
    v8::ValueSerializer serializer(isolate);
    serializer.WriteHeader();
    if (!serializer.WriteValue(context, value).FromMaybe(false)) state.SkipWithError("not written");
    std::pair<uint8_t*, size_t> bytes = serializer.Release();
    v8::ValueDeserializer deserializer(isolate, bytes.first, bytes.second);
    if (deserializer.ReadHeader(context).FromMaybe(false))
      benchmark::DoNotOptimize(deserializer.ReadValue(context));
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(bytes.second));
    free(bytes.first);
  }
}

// Reading alone, ours against the engine's reader over the same bytes (ours, less the envelope).
void OursReadOnly(benchmark::State& state, v8::Global<v8::Value> Engine::*which) {
  Engine& e = GetEngine();
  Entered entered(e);
  v8::Isolate* isolate = entered.isolate;
  engine::SerializedValueMessage message;
  if (!runtime::SerializeScriptValue(isolate, (e.*which).Get(isolate), &message)) state.SkipWithError("not written");
  for (auto _ : state) {
    v8::HandleScope iteration(isolate);
    benchmark::DoNotOptimize(runtime::DeserializeScriptValue(isolate, {message.encoded_message.data, message.encoded_message.length}));
  }
}

void EngineReadOnly(benchmark::State& state, v8::Global<v8::Value> Engine::*which) {
  Engine& e = GetEngine();
  Entered entered(e);
  v8::Isolate* isolate = entered.isolate;
  v8::Local<v8::Context> context = entered.context;
  engine::SerializedValueMessage message;
  if (!runtime::SerializeScriptValue(isolate, (e.*which).Get(isolate), &message)) state.SkipWithError("not written");
  // After the envelope's two bytes.
  for (auto _ : state) {
    v8::HandleScope iteration(isolate);
    v8::ValueDeserializer deserializer(isolate, message.encoded_message.data + 2, message.encoded_message.length - 2);
    if (deserializer.ReadHeader(context).FromMaybe(false)) benchmark::DoNotOptimize(deserializer.ReadValue(context));
  }
}

// Writing alone: the bytes go once into the buffer the message ends up owning.
void OursWriteOnly(benchmark::State& state, v8::Global<v8::Value> Engine::*which) {
  Engine& e = GetEngine();
  Entered entered(e);
  v8::Isolate* isolate = entered.isolate;
  v8::Local<v8::Value> value = (e.*which).Get(isolate);
  size_t bytes = 0;
  for (auto _ : state) {
    engine::SerializedValueMessage message;
    if (!runtime::SerializeScriptValue(isolate, value, &message)) state.SkipWithError("not written");
    bytes = message.encoded_message.length;
    benchmark::DoNotOptimize(message.encoded_message.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Memcpy1MiB(benchmark::State& state) {
  std::vector<uint8_t> from(1 << 20, 7), to(1 << 20);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}

BENCHMARK_CAPTURE(Ours, Object10k, &Engine::object);
BENCHMARK_CAPTURE(Engine8, Object10k, &Engine::object)->Name("V8/Object10k");
BENCHMARK_CAPTURE(Ours, Call, &Engine::call);
BENCHMARK_CAPTURE(Engine8, Call, &Engine::call)->Name("V8/Call");
BENCHMARK_CAPTURE(Ours, Record, &Engine::record);
BENCHMARK_CAPTURE(Engine8, Record, &Engine::record)->Name("V8/Record");
BENCHMARK_CAPTURE(OursWriteOnly, Call, &Engine::call)->Name("Ours/CallWriteOnly");
BENCHMARK_CAPTURE(OursReadOnly, Call, &Engine::call)->Name("Ours/CallReadOnly");
BENCHMARK_CAPTURE(EngineReadOnly, Call, &Engine::call)->Name("V8/CallReadOnly");
BENCHMARK_CAPTURE(OursReadOnly, Record, &Engine::record)->Name("Ours/RecordReadOnly");
BENCHMARK_CAPTURE(EngineReadOnly, Record, &Engine::record)->Name("V8/RecordReadOnly");
BENCHMARK_CAPTURE(OursReadOnly, Wide, &Engine::wide)->Name("Ours/WideReadOnly");
BENCHMARK_CAPTURE(EngineReadOnly, Wide, &Engine::wide)->Name("V8/WideReadOnly");
BENCHMARK_CAPTURE(OursReadOnly, Rows, &Engine::rows)->Name("Ours/RowsReadOnly");
BENCHMARK_CAPTURE(EngineReadOnly, Rows, &Engine::rows)->Name("V8/RowsReadOnly");
BENCHMARK_CAPTURE(Ours, Buffer1MiB, &Engine::buffer);
BENCHMARK_CAPTURE(Engine8, Buffer1MiB, &Engine::buffer)->Name("V8/Buffer1MiB");
BENCHMARK_CAPTURE(OursWriteOnly, Buffer1MiB, &Engine::buffer)->Name("Ours/Buffer1MiBWriteOnly");
BENCHMARK(Memcpy1MiB);

}  // namespace
