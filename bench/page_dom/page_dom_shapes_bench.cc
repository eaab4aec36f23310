// The three DOM shapes that once took time by the square of their size, each at a table of sizes,
// in a page of ours and on linkedom in node 18 beside it: `innerHTML` of n sibling lines, n
// listeners added to one target (and one dispatch), and a chain of n elements each appended to the
// last. A linear shape's time per element stays flat down the table. Both answer the same checksum.
//
//   (cd bench/page_dom && npm ci)
//   build/ci/bench/page_dom/page_dom_shapes_bench --benchmark_min_time=0.2
// Ratio: Page/<shape>/<n> time over Linkedom/<shape>/<n> time; and each one's time at 4n over 4x
// its time at n (1 for linear, 4 for quadratic).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/node_line_worker.h"
#include "bench/page_dom/bench_page.h"
#include "engine/renderer/testing/page_harness.h"

namespace {

// shape(document, kind, n): 0 siblings through innerHTML, 1 listeners, 2 a deep chain.
constexpr char kShapes[] = R"JS(
function shape(document, kind, n) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  let answer = 0;
  if (kind === 0) {
    let markup = '';
    for (let i = 0; i < n; ++i) markup += '<p>line ' + i + '</p>\n';
    host.innerHTML = markup;
    answer = host.children.length;
  } else if (kind === 1) {
    let calls = 0;
    for (let i = 0; i < n; ++i) host.addEventListener('x', () => ++calls);
    host.dispatchEvent(new Event('x'));
    answer = calls;
  } else {
    let at = host;
    for (let i = 0; i < n; ++i) at = at.appendChild(document.createElement('i'));
    answer = at.parentNode ? n : 0;
  }
  host.remove();
  return answer;
}
)JS";

const char* const kShapeNames[] = {"Siblings", "Listeners", "Chain"};

std::filesystem::path WritePage() {
  return bench::WriteBenchPage("page-dom-shapes", std::string("<!doctype html><html><head><title>bench</title></head><body><script>") + kShapes + "</script></body></html>");
}

void Page(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  state.SetLabel(kShapeNames[kind]);
  const std::filesystem::path path = WritePage();
  engine::testing::PageHarness harness;
  if (!bench::LoadBenchPage(harness, path, state)) return;
  const std::string call = "shape(document, " + std::to_string(kind) + ", " + std::to_string(n) + ")";
  double checksum = 0;
  for (auto _ : state) {
    v8::HandleScope handles(harness.isolate());
    v8::Local<v8::Value> result;
    if (!harness.main_frame()->RunScriptInWorld(0, call).ToLocal(&result)) {
      state.SkipWithError("the shape threw");
      break;
    }
    checksum = result.As<v8::Number>()->Value();
  }
  state.counters["checksum"] = checksum;
  state.counters["per_element"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
  std::filesystem::remove(path);
}

void Linkedom(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  state.SetLabel(kShapeNames[kind]);
  if (!std::filesystem::exists(NODE18_BINARY) || !std::filesystem::exists(LINKEDOM_DIR)) {
    state.SkipWithError("node 18 or linkedom is missing (run scripts/setup, then npm ci in bench/page_dom)");
    return;
  }
  bench::NodeLineWorker node("page-dom-shapes-bench",
                             std::string("const { parseHTML } = require(\"") + LINKEDOM_DIR + "\");\n" +
                                 "const { document, Event } = parseHTML('<!doctype html><html><head><title>bench</title>"
                                 "</head><body></body></html>');\n" +
                                 kShapes + "require('readline').createInterface({ input: process.stdin }).on('line', () => "
                                 "process.stdout.write(shape(document, " + std::to_string(kind) + ", " +
                                 std::to_string(n) + ") + '\\n'));\n");
  double checksum = node.Run();  // the first run compiles
  for (auto _ : state) {
    checksum = node.Run();
    if (checksum < 0) {
      state.SkipWithError("node ended");
      break;
    }
  }
  state.counters["checksum"] = checksum;
  state.counters["per_element"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* bench) {
  // linkedom runs out of stack on the innerHTML of 80,000 siblings or more.
  const int sizes[][3] = {{5000, 20000, 50000}, {20000, 80000, 320000}, {5000, 20000, 80000}};
  for (int kind = 0; kind < 3; ++kind)
    for (int n : sizes[kind]) bench->Args({kind, n});
  bench->ArgNames({"shape", "n"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(Page)->Apply(Sizes);
BENCHMARK(Linkedom)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
