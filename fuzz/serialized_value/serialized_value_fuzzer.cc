// Script values read from bytes another process sent: the envelope, the engine's stream and the
// framework's host objects. Whatever reads is written again. Run with ASAN_OPTIONS=detect_leaks=0: the script
// engine's heap keeps what it allocated until its isolate goes, which a fuzzing run never sees.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/renderer/script_engine.h"
#include "runtime/renderer/serialized_value.h"

namespace {

constexpr size_t kCollectAbove = 256u << 20;

struct Engine {
  engine::RendererIsolate isolate{nullptr};
  v8::Global<v8::Context> context;
};

Engine* GetEngine() {
  static Engine* made = [] {
    auto* e = new Engine();
    v8::HandleScope handles(e->isolate.isolate());
    e->context.Reset(e->isolate.isolate(), v8::Context::New(e->isolate.isolate()));
    return e;
  }();
  return made;
}

void ReadAndWrite(Engine* e, const uint8_t* data, size_t size) {
  v8::Isolate* isolate = e->isolate.isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = e->context.Get(isolate);
  v8::Context::Scope scope(context);
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> value = runtime::DeserializeScriptValue(isolate, {data, size});
  if (value.IsEmpty()) __builtin_trap();
  engine::SerializedValueMessage message;
  (void)runtime::SerializeScriptValue(isolate, value, &message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Engine* e = GetEngine();
  ReadAndWrite(e, data, size);
  // What a run leaves behind is released as a renderer releases it: the tasks the engine posted to
  // the platform run, and the values the run made are collected once they pass kCollectAbove (the
  // engine itself waits until its heap nears its limit, past the fuzzer's memory limit, and sparse
  // arrays declaring millions of elements reach that within seconds).
  v8::Isolate* isolate = e->isolate.isolate();
  engine::RunPlatformTasks(isolate);
  v8::HeapStatistics statistics;
  isolate->GetHeapStatistics(&statistics);
  if (statistics.used_heap_size() > kCollectAbove) isolate->LowMemoryNotification();
  return 0;
}
