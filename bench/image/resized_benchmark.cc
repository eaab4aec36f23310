// A 1024x1024 image made from a bitmap in script, resized to 700x700 with `resized()` and the
// "good" (bilinear) quality: the whole call as an application makes it (the options read, the
// image resized and a new image object made of it, collected in its turn), against pixman's
// bilinear filter with the same scale writing into a destination it keeps. Ratio Resized/Pixman.
//
//   build/ci/bench/image/image_resized_benchmark
#include <benchmark/benchmark.h>
#include <node.h>
#include <node_buffer.h>

#include <string>
#include <vector>

#include "bench/node_bench_main.h"
#include "bench/pixman_bilinear_baseline.h"
#include "graphics/core/cpu_features.h"
#include "runtime/common/linked_modules.h"

namespace {

constexpr int kSource = 1024, kDestination = 700;

v8::Isolate* g_isolate = nullptr;
v8::Global<v8::Function> g_resize;

v8::Local<v8::Value> RunScript(const std::string& source) {
  v8::Local<v8::Context> context = g_isolate->GetCurrentContext();
  return v8::Script::Compile(context, v8::String::NewFromUtf8(g_isolate, source.c_str()).ToLocalChecked())
      .ToLocalChecked()
      ->Run(context)
      .ToLocalChecked();
}

void BM_Resized(benchmark::State& state) {
  v8::HandleScope scope(g_isolate);
  v8::Local<v8::Context> context = g_isolate->GetCurrentContext();
  v8::Local<v8::Function> resize = g_resize.Get(g_isolate);
  for (auto _ : state) {
    v8::HandleScope each(g_isolate);
    v8::Local<v8::Value> size;
    if (!resize->Call(context, v8::Undefined(g_isolate), 0, nullptr).ToLocal(&size) ||
        size->Int32Value(context).FromMaybe(0) != kDestination)
      return state.SkipWithError("resized() failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDestination * kDestination);
}
BENCHMARK(BM_Resized)->Unit(benchmark::kMillisecond);

void BM_Pixman(benchmark::State& state) { RunPixmanBilinearBaseline(state, kSource, kDestination); }
BENCHMARK(BM_Pixman)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  runtime::RegisterCommonModules();
  return bench::RunInNodeEnvironment(argc, argv, [](v8::Isolate* isolate, v8::Local<v8::Context> context) {
    g_isolate = isolate;
    // The routines the executable selects for this processor at startup.
    graphics::InitGraphicsLibraryGlobals();
    runtime::InstallLinkedModules(node::GetCurrentEnvironment(context));
    std::vector<uint32_t> pixels = RandomOpaquePixels(kSource);
    v8::Local<v8::Object> global = context->Global();
    v8::Local<v8::Object> buffer =
        node::Buffer::Copy(isolate, reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4).ToLocalChecked();
    global->Set(context, v8::String::NewFromUtf8Literal(isolate, "pixels"), buffer).Check();
    v8::Local<v8::Value> resize = RunScript(
        "(() => {"
        "  const images = process._linkedBinding('brontile_common_image').imageModule;"
        "  const image = images.createFromPixels(pixels, { width: " +
        std::to_string(kSource) + ", height: " + std::to_string(kSource) +
        " });"
        "  return () => image.resized({ width: " +
        std::to_string(kDestination) + ", height: " + std::to_string(kDestination) +
        ", quality: 'good' }).dimensions().width;"
        "})()");
    g_resize.Reset(isolate, resize.As<v8::Function>());
    benchmark::RunSpecifiedBenchmarks();
    g_resize.Reset();
  });
}
