// The DOM shapes that once took time by the square of their size (children read by index,
// getElementById, classList.add, setAttribute, insertBefore the first child, removeChild from the
// front, :nth-child selectors), each timed by the page script itself at 10k, 20k and 40k elements:
// the time of the shape's own work (what it builds first is left out), with manual time. A linear
// shape's per_element stays flat down its three sizes, a quadratic one's doubles at each step.
// There is no peer: read the rows of one shape against each other.
//
//   build/ci/bench/page_dom/page_dom_growth_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/renderer/testing/dom_growth_shapes.h"
#include "bench/page_dom/bench_page.h"
#include "engine/renderer/testing/page_harness.h"

namespace {

using engine::testing::kDomGrowthShapeNames;
using engine::testing::kDomGrowthShapes;

std::filesystem::path WritePage() {
  return bench::WriteBenchPage("page-dom-growth", std::string("<!doctype html><html><body><p>w</p><script>") + kDomGrowthShapes + "</script></body></html>");
}

void Shape(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  state.SetLabel(kDomGrowthShapeNames[kind]);
  const std::filesystem::path path = WritePage();
  engine::testing::PageHarness harness;
  if (!bench::LoadBenchPage(harness, path, state)) return;
  const std::string call = "shapes." + std::string(kDomGrowthShapeNames[kind]) + "(" + std::to_string(n) + ")";
  for (auto _ : state) {
    v8::HandleScope handles(harness.isolate());
    v8::Local<v8::Value> result;
    if (!harness.main_frame()->RunScriptInWorld(0, call).ToLocal(&result) || !result->IsArray()) {
      state.SkipWithError("the shape threw");
      break;
    }
    v8::Local<v8::Array> pair = result.As<v8::Array>();
    v8::Local<v8::Context> context = harness.isolate()->GetCurrentContext();
    v8::Local<v8::Value> ms, right;
    if (!pair->Get(context, 0).ToLocal(&ms) || !pair->Get(context, 1).ToLocal(&right) ||
        !right->BooleanValue(harness.isolate())) {
      state.SkipWithError("the shape answered wrong");
      break;
    }
    state.SetIterationTime(ms.As<v8::Number>()->Value() / 1000);
  }
  state.counters["per_element"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
  std::filesystem::remove(path);
}

void Sizes(benchmark::internal::Benchmark* bench) {
  for (int kind = 0; kind < static_cast<int>(std::size(kDomGrowthShapeNames)); ++kind)
    for (int n : {10000, 20000, 40000}) bench->Args({kind, n});
  bench->ArgNames({"shape", "n"})->Unit(benchmark::kMillisecond)->UseManualTime();
}
BENCHMARK(Shape)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
