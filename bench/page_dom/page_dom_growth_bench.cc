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

#include "engine/renderer/testing/page_harness.h"

namespace {

// shapes[name](n) runs the shape at size n: [milliseconds, whether it answered right].
constexpr char kShapes[] = R"JS(
window.shapeHost = (n, make) => { const host = document.createElement('div'); document.body.append(host);
  for (let i = 0; i < n; ++i) host.appendChild(make(i)); return host; };
window.shapes = {
  childNodesByIndex(n) { const host = shapeHost(n, () => document.createElement('i')); const t = performance.now(); let seen = 0;
    for (let i = 0; i < host.childNodes.length; ++i) if (host.childNodes[i].nodeType === 1) ++seen;
    for (let i = 0; i < host.children.length; ++i) if (host.children[i].parentNode === host) ++seen;
    const ms = performance.now() - t; host.remove(); return [ms, seen === 2 * n]; },
  getElementById(n) { const p = 'id' + (window.idRun = (window.idRun ?? 0) + 1) + '-';  // ids of this run only
    const host = shapeHost(n, (i) => { const e = document.createElement('i'); e.id = p + i; return e; });
    const kids = host.children; const t = performance.now(); let found = 0;
    for (let i = 0; i < n; ++i) if (document.getElementById(p + i) === kids[i]) ++found;
    const ms = performance.now() - t; host.remove(); return [ms, found === n && document.getElementById(p + 0) === null]; },
  classListAdd(n) { const e = document.createElement('div'); const t = performance.now();
    for (let i = 0; i < n; ++i) e.classList.add('c' + i);
    const ms = performance.now() - t; return [ms, e.classList.length === n && e.classList.contains('c' + (n - 1)) && e.className.startsWith('c0 c1 c2 ')]; },
  setAttribute(n) { const e = document.createElement('div'); const t = performance.now();
    for (let i = 0; i < n; ++i) e.setAttribute('data-a' + i, String(i));
    const ms = performance.now() - t; return [ms, e.getAttribute('data-a' + (n - 1)) === String(n - 1) && e.attributes.length === n]; },
  insertBeforeFirst(n) { const host = shapeHost(0); const t = performance.now();
    for (let i = 0; i < n; ++i) { const e = document.createElement('i'); e.id = 'f' + i; host.insertBefore(e, host.firstChild); }
    const ms = performance.now() - t; const ok = host.childNodes.length === n && host.firstChild.id === 'f' + (n - 1) && host.lastChild.id === 'f0';
    host.remove(); return [ms, ok]; },
  removeFromTheFront(n) { const host = shapeHost(n, () => document.createElement('i')); const t = performance.now();
    while (host.firstChild) host.removeChild(host.firstChild);
    const ms = performance.now() - t; const ok = host.childNodes.length === 0; host.remove(); return [ms, ok]; },
  nthChild(n) { const host = shapeHost(n, () => document.createElement('p')); const t = performance.now();
    const counts = [host.querySelectorAll(':scope > :nth-child(2n)').length, host.querySelectorAll('p:nth-last-child(3n+1)').length,
                    host.querySelectorAll('p:nth-of-type(5), p:last-child').length];
    const ms = performance.now() - t; host.remove(); return [ms, counts.join() === [n / 2, Math.ceil(n / 3), 2].join()]; },
};
)JS";

const char* const kShapeNames[] = {"childNodesByIndex", "getElementById", "classListAdd", "setAttribute",
                                   "insertBeforeFirst", "removeFromTheFront", "nthChild"};

std::filesystem::path WritePage() {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("page-dom-growth-" + std::to_string(::getpid()) + ".html");
  std::ofstream(path) << "<!doctype html><html><body><p>w</p><script>" << kShapes
                      << "</script></body></html>";
  return path;
}

void Shape(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  state.SetLabel(kShapeNames[kind]);
  const std::filesystem::path path = WritePage();
  engine::testing::PageHarness harness;
  const std::string url = "file://" + path.string();
  harness.LoadUrl(url);
  if (!harness.RunUntilLogged("loaded:" + url)) {
    state.SkipWithError("the page did not load");
    return;
  }
  const std::string call = "shapes." + std::string(kShapeNames[kind]) + "(" + std::to_string(n) + ")";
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
  for (int kind = 0; kind < static_cast<int>(std::size(kShapeNames)); ++kind)
    for (int n : {10000, 20000, 40000}) bench->Args({kind, n});
  bench->ArgNames({"shape", "n"})->Unit(benchmark::kMillisecond)->UseManualTime();
}
BENCHMARK(Shape)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
