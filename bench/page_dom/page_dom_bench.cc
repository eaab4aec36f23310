// One page script that builds a 10,000-node tree (createElement, attributes, text, appendChild),
// queries it (querySelectorAll with class, child, descendant and attribute selectors,
// getElementsByTagName), writes it out (innerHTML) and takes it away, run in a page of ours and
// on linkedom in node 18 beside it. Both answer the same checksum; node runs the script in a
// process of its own that the benchmark asks line by line, its start left out.
//
//   (cd bench/page_dom && npm ci)
//   build/ci/bench/page_dom/page_dom_bench --benchmark_min_time=0.5
// Ratio: Page time over Linkedom time.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/node_line_worker.h"
#include "bench/page_dom/bench_page.h"
#include "engine/renderer/testing/page_harness.h"

namespace {

constexpr char kWorkload[] = R"JS(
function workload(document) {
  const root = document.createElement('div');
  root.id = 'root';
  document.body.appendChild(root);
  for (let i = 0; i < 1000; ++i) {
    const item = document.createElement('div');
    item.className = i % 3 ? 'item' : 'item special';
    item.setAttribute('data-index', String(i));
    const title = document.createElement('h3');
    title.textContent = 'Item ' + i;
    const body = document.createElement('p');
    const em = document.createElement('em');
    em.textContent = 'note';
    body.appendChild(em);
    body.appendChild(document.createTextNode(' text ' + i));
    const tag = document.createElement('b');
    tag.textContent = String(i % 10);
    item.appendChild(title);
    item.appendChild(body);
    item.appendChild(tag);
    item.appendChild(document.createComment('end'));
    root.appendChild(item);
  }
  let count = root.querySelectorAll('.special').length;
  count += root.querySelectorAll('div.item > p em').length;
  count += root.querySelectorAll('[data-index$="7"]').length;
  count += root.querySelectorAll('div.item:nth-child(2n+1) > b').length;
  count += root.getElementsByTagName('h3').length;
  count += root.innerHTML.length;
  root.remove();
  return count;
}
)JS";

std::filesystem::path WritePage() {
  return bench::WriteBenchPage("page-dom-bench", std::string("<!doctype html><html><head><title>bench</title></head><body><script>") + kWorkload + "</script></body></html>");
}

void Page(benchmark::State& state) {
  const std::filesystem::path path = WritePage();
  engine::testing::PageHarness harness;
  if (!bench::LoadBenchPage(harness, path, state)) return;
  double checksum = 0;
  {
    v8::HandleScope handles(harness.isolate());
    harness.main_frame()->RunScriptInWorld(0, "workload(document)");  // the first run compiles
  }
  for (auto _ : state) {
    v8::HandleScope handles(harness.isolate());
    v8::Local<v8::Value> result;
    if (!harness.main_frame()->RunScriptInWorld(0, "workload(document)").ToLocal(&result)) {
      state.SkipWithError("the workload threw");
      break;
    }
    checksum = result.As<v8::Number>()->Value();
  }
  state.counters["checksum"] = checksum;
  std::filesystem::remove(path);
}
BENCHMARK(Page)->Unit(benchmark::kMillisecond);

void Linkedom(benchmark::State& state) {
  if (!std::filesystem::exists(NODE18_BINARY) || !std::filesystem::exists(LINKEDOM_DIR)) {
    state.SkipWithError("node 18 or linkedom is missing (run scripts/setup, then npm ci in bench/page_dom)");
    return;
  }
  // node 18 running the workload on a linkedom document for each line it reads.
  bench::NodeLineWorker node("page-dom-bench",
                             std::string("const { parseHTML } = require(\"") + LINKEDOM_DIR + "\");\n" +
                                 "const { document } = parseHTML('<!doctype html><html><head><title>bench</title>"
                                 "</head><body></body></html>');\n" +
                                 kWorkload +
                                 "require('readline').createInterface({ input: process.stdin }).on('line', () => "
                                 "process.stdout.write(workload(document) + '\\n'));\n");
  double checksum = node.Run();  // the first run compiles
  for (auto _ : state) {
    checksum = node.Run();
    if (checksum < 0) {
      state.SkipWithError("node ended");
      break;
    }
  }
  state.counters["checksum"] = checksum;
}
BENCHMARK(Linkedom)->Unit(benchmark::kMillisecond);

}  // namespace
