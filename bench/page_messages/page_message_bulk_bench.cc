// Large page messages end to end: the brontile executable runs an application whose page (a real
// renderer child, the runtime in it) sends a string of a given size to the main script, which sends
// it straight back to the page, again and again; beside node 18 whose parent forks a child that
// does the same over `process.send`.
//
// The main script (the node parent) times from the page's (the child's) first message to its last,
// so start-up and teardown are not counted. Each echo moves the string both ways (page to main and
// main to page); the page checks the length of what comes back. A round's manual time is the
// elapsed time of its echoes, so the pair's ratio (node's time over ours, the same bytes moved) is
// the ratio of the throughputs. Sizes on both sides of 128 KiB and 256 KiB show whether the cost
// per byte stays flat. At the end, on standard error: the medians and ranges of every size's
// rounds as MB/s and nanoseconds per byte, and the ratios of the medians.
//
//   build/ci/bench/page_messages/page_message_bulk_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/page_messages/pair_programs.h"
#include "bench/process_output.h"

namespace {

// The same text on both sides: printable, not one repeated byte.
constexpr char kMakeText[] = R"JS(
function makeText(size) {
  const unit = 'abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-_';
  let text = unit;
  while (text.length < size) text += text;
  return text.slice(0, size);
}
)JS";

constexpr char kBrontileMain[] = R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
let started = 0n;
pageMessages.on('start', () => { started = process.hrtime.bigint(); });
pageMessages.on('bulk', (event, value) => event.sender.send('bulk', value));
pageMessages.on('done', (event, ok) => {
  const elapsed = process.hrtime.bigint() - started;
  if (ok) console.log('elapsed_ns ' + elapsed);
  app.quit();
});
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { runtimeIntegration: true, sandbox: false, isolatedScriptWorld: false } });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href +
                      '?size=' + process.env.MESSAGE_BYTES + '&echoes=' + process.env.ECHOES);
});
)JS";

constexpr char kBrontilePage[] = R"HTML(<!DOCTYPE html>
<title>large messages</title>
<script src="text.js"></script>
<script>
const size = Number(/size=(\d+)/.exec(location.href)[1]);
let left = Number(/echoes=(\d+)/.exec(location.href)[1]);
const text = makeText(size);
pageIpc.on('bulk', (event, value) => {
  if (typeof value !== 'string' || value.length !== size) return pageIpc.send('done', false);
  if (--left > 0) return pageIpc.send('bulk', value);
  pageIpc.send('done', true);
});
pageIpc.send('start');
pageIpc.send('bulk', text);
</script>
)HTML";

constexpr char kNodeParent[] = R"JS(
const { fork } = require('child_process');
if (process.argv[2] === 'child') {
  const size = Number(process.env.MESSAGE_BYTES);
  let left = Number(process.env.ECHOES);
  const text = makeText(size);
  process.on('message', (message) => {
    if (typeof message.value !== 'string' || message.value.length !== size) {
      process.send({ kind: 'done', ok: false });
      return process.disconnect();
    }
    if (--left > 0) return process.send({ kind: 'bulk', value: message.value });
    process.send({ kind: 'done', ok: true });
    process.disconnect();
  });
  process.send({ kind: 'start' });
  process.send({ kind: 'bulk', value: text });
} else {
  const child = fork(__filename, ['child']);
  let started = 0n;
  child.on('message', (message) => {
    if (message.kind === 'bulk') return child.send({ kind: 'bulk', value: message.value });
    if (message.kind === 'start') started = process.hrtime.bigint();
    else if (message.kind === 'done' && message.ok) console.log('elapsed_ns ' + (process.hrtime.bigint() - started));
  });
}
)JS";

// The echoes of a round at each size: 64 MiB moved (both ways), at least two echoes, so that a
// round takes a fraction of a second at node's speed.
int EchoesFor(int64_t bytes) { return static_cast<int>(std::clamp<int64_t>((int64_t{32} << 20) / bytes, 2, 1000)); }

// Seconds per byte moved, by program and size.
std::map<std::string, std::map<int64_t, std::vector<double>>> g_samples;

// Runs the program once; negative when it failed or the page saw a wrong message.
double RunEchoes(std::vector<std::string> argv, std::vector<std::string> env, int64_t bytes, int echoes) {
  env.push_back("MESSAGE_BYTES=" + std::to_string(bytes));
  env.push_back("ECHOES=" + std::to_string(echoes));
  bool ok = false;
  const std::string out = RunForOutput(std::move(argv), std::move(env), &ok);
  long long elapsed = -1;
  const size_t at = out.find("elapsed_ns ");
  if (!ok || at == std::string::npos || std::sscanf(out.c_str() + at, "elapsed_ns %lld", &elapsed) != 1) return -1;
  return elapsed / 1e9;
}

void Measure(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv,
             const std::vector<std::string>& env) {
  if (!PairProgramPresent(state, argv[0])) return;
  const int64_t bytes = state.range(0);
  const int echoes = EchoesFor(bytes);
  for (auto _ : state) {
    const double seconds = RunEchoes(argv, env, bytes, echoes);
    if (seconds < 0) {
      state.SkipWithError("the program failed, or a message arrived changed");
      return;
    }
    state.SetIterationTime(seconds);
    g_samples[name][bytes].push_back(seconds / (2.0 * echoes * bytes));
  }
  state.SetBytesProcessed(state.iterations() * 2 * echoes * bytes);
}

void BM_BrontilePageMessages(benchmark::State& state) {
  Measure(state, "brontile", BrontileCommand(), BrontileEnvironment());
}
void BM_Node18ProcessSend(benchmark::State& state) {
  Measure(state, "node18", Node18Command(), Node18Environment());
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t kib : {64, 128, 192, 256, 1024, 16384}) b->Arg(kib << 10);
  b->ArgName("bytes")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
}
BENCHMARK(BM_Node18ProcessSend)->Apply(Sizes);
BENCHMARK(BM_BrontilePageMessages)->Apply(Sizes);

bool WriteFiles() {
  return WritePairPrograms("bulk-message-bench", std::string(kMakeText) + kNodeParent, "large-messages",
                           {{"main.js", kBrontileMain}, {"text.js", kMakeText}, {"index.html", kBrontilePage}});
}

void Print() {
  for (auto& [name, sizes] : g_samples) {
    for (auto& [bytes, samples] : sizes) {
      const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
      const double median = Median(samples);
      std::fprintf(stderr, "%-9s %6lld KiB  median %8.1f MB/s (%.1f .. %.1f)  %.3f ns per byte\n", name.c_str(),
                   static_cast<long long>(bytes >> 10), 1e-6 / median, 1e-6 / *high, 1e-6 / *low, median * 1e9);
    }
  }
  if (!g_samples.count("brontile") || !g_samples.count("node18")) return;
  for (auto& [bytes, ours] : g_samples["brontile"]) {
    const auto theirs = g_samples["node18"].find(bytes);
    if (theirs == g_samples["node18"].end()) continue;
    std::fprintf(stderr, "throughput ratio brontile/node18 at %lld KiB: %.3f\n", static_cast<long long>(bytes >> 10),
                 Median(theirs->second) / Median(ours));
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunPairBenchmarks(argc, argv, WriteFiles, [] {
    Print();
  });
}
