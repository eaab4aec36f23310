// Invoke round trips end to end: the brontile executable runs an application whose page (a real
// renderer child, the runtime in it) invokes a main-script handler again and again, beside node 18
// whose parent forks a child that does the same ping-pong over `process.send`.
//
// The main script (the node parent) measures from the page's (the child's) first call to its last
// answer, so start-up and teardown are not counted:
//   - time per call;
//   - context switches (voluntary: the hand-offs; involuntary: the machine's load) and CPU per
//     call, of every thread of both processes (the kernel's counts in
//     /proc, read by the main script at both ends: getrusage of a process tree counts only
//     children that were waited for, and the renderer may outlive its waiter), and the CPU per call
//     of the page's side alone (the children: the renderer, or node's child);
//   - memory: the resident size of the renderer (the node child) with the page loaded and at rest,
//     before the first call.
// The brontile program runs three times: as it is, with every frame read by the I/O threads
// ("io-reads", BRONTILE_IPC_LOOP_READS=0), and with the page calling an API its page script
// published through the world bridge ("bridged", the road the guide teaches). The bridged road's two
// halves apart: the same bridged call in a renderer with the runtime ("bridged-runtime"), and pageIpc
// called directly in the page's world of a renderer without it ("sandboxed"). Rounds alternate
// between the programs (random interleaving); the medians and ranges of all rounds and the ratios
// of the medians are printed at the end, on standard error (standard output keeps the benchmark
// library's own report, JSON with --benchmark_format=json).
//
//   build/ci/bench/page_messages/page_roundtrip_bench --benchmark_repetitions=12
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/page_messages/pair_programs.h"
#include "bench/process_output.h"

namespace {

constexpr int kCalls = 3000;

// What the calling process and its children (whichever thread started them) hold and have used:
// resident kibibytes of the children; voluntary context switches (a thread that waits for another)
// and involuntary ones (preemption, which a loaded machine adds) of every thread of all of them;
// CPU clock ticks of all of them, and of the children alone (the page's side: the renderer, or node's
// forked child).
constexpr char kTreeUsage[] = R"JS(
const fs = require('fs');
function read(file) { try { return fs.readFileSync(file, 'utf8'); } catch { return ''; } }
function childPids() {
  const pids = [];
  for (const task of fs.readdirSync(`/proc/${process.pid}/task`))
    pids.push(...read(`/proc/${process.pid}/task/${task}/children`).split(' ').filter(Boolean));
  return pids;
}
function childRssKiB() {
  let total = 0;
  for (const pid of childPids()) total += Number((/VmRSS:\s+(\d+)/.exec(read(`/proc/${pid}/status`)) || [0, 0])[1]);
  return total;
}
function treeUsage() {
  let voluntary = 0, involuntary = 0, ticks = 0, childTicks = 0;
  for (const pid of [String(process.pid), ...childPids()]) {
    const stat = read(`/proc/${pid}/stat`);
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const own = Number(fields[11]) + Number(fields[12]);
    ticks += own;
    if (pid !== String(process.pid)) childTicks += own;
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch {}
    for (const task of tasks) {
      const status = read(`/proc/${pid}/task/${task}/status`);
      voluntary += Number((/\nvoluntary_ctxt_switches:\s+(\d+)/.exec(status) || [0, 0])[1]);
      involuntary += Number((/nonvoluntary_ctxt_switches:\s+(\d+)/.exec(status) || [0, 0])[1]);
    }
  }
  return voluntary + ' ' + involuntary + ' ' + ticks + ' ' + childTicks;
}
)JS";

constexpr char kBrontileMain[] = R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
let started = 0n;
pageMessages.on('start', () => {
  console.log('rss_kib ' + childRssKiB());
  console.log('usage_start ' + treeUsage());
  started = process.hrtime.bigint();
});
pageMessages.handle('ask', (event, value) => value);
pageMessages.on('done', () => {
  const elapsed = process.hrtime.bigint() - started;
  console.log('usage_done ' + treeUsage());
  console.log('elapsed_ns ' + elapsed);
  app.quit();
});
app.whenReady().then(() => {
  // Bridged: the page calls an API its page script published through the world bridge, the road
  // the guide teaches; otherwise the page calls pageIpc itself.
  // SANDBOXED_DIRECT: pageIpc in the page's world of a renderer without the runtime;
  // BRIDGED_RUNTIME: the bridged road in a renderer with the runtime.
  const pagePreferences = process.env.BRIDGED
    ? { pageScriptFile: path.join(__dirname, 'preload.js') }
    : process.env.BRIDGED_RUNTIME
    ? { pageScriptFile: path.join(__dirname, 'preload.js'), runtimeIntegration: true, sandbox: false }
    : process.env.SANDBOXED_DIRECT
    ? { isolatedScriptWorld: false }
    : { runtimeIntegration: true, sandbox: false, isolatedScriptWorld: false };
  const window = new PageWindow({ show: false, pagePreferences });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href + '?calls=' + process.env.ROUND_TRIPS);
});
)JS";

constexpr char kBrontilePage[] = R"HTML(<!DOCTYPE html>
<title>round trips</title>
<script>
const calls = Number(/calls=(\d+)/.exec(location.href)[1]);
const payload = { n: 1, text: 'ask' };
(async () => {
  const bridged = typeof pageIpc === 'undefined';
  const send = bridged ? (name) => window.asker.send(name) : (name) => pageIpc.send(name);
  send('start');
  if (bridged) for (let i = 0; i < calls; ++i) await window.asker.ask(payload);
  else for (let i = 0; i < calls; ++i) await pageIpc.invoke('ask', payload);
  send('done');
})();
</script>
)HTML";

constexpr char kBrontilePreload[] = R"JS(
const { pageIpc, worldBridge } = require('brontile');
worldBridge.exposeInMainWorld('asker', {
  send(name) { pageIpc.send(name); },
  ask(value) { return pageIpc.invoke('ask', value); },
});
)JS";

constexpr char kNodeParent[] = R"JS(
const { fork } = require('child_process');
const calls = Number(process.env.ROUND_TRIPS);
if (process.argv[2] === 'child') {
  const payload = { n: 1, text: 'ask' };
  let left = calls;
  process.on('message', (message) => {
    if (message.kind !== 'reply') return;
    if (--left > 0) return process.send({ kind: 'ask', value: payload });
    process.send({ kind: 'done' });
    process.disconnect();
  });
  process.send({ kind: 'start' });
  process.send({ kind: 'ask', value: payload });
} else {
  const child = fork(__filename, ['child']);
  let started = 0n;
  child.on('message', (message) => {
    if (message.kind === 'ask') return child.send({ kind: 'reply', value: message.value });
    if (message.kind === 'start') {
      console.log('rss_kib ' + childRssKiB());
      console.log('usage_start ' + treeUsage());
      started = process.hrtime.bigint();
    } else if (message.kind === 'done') {
      const elapsed = process.hrtime.bigint() - started;
      console.log('usage_done ' + treeUsage());
      console.log('elapsed_ns ' + elapsed);
    }
  });
}
)JS";

struct Run {
  double elapsed_seconds = -1;
  double rss_kib = 0;
  double voluntary_switches = 0;
  double involuntary_switches = 0;
  double cpu_seconds = 0;
  double child_cpu_seconds = 0;
};

// Runs the program to its end; elapsed_seconds stays negative when it failed.
Run RunProgram(std::vector<std::string> argv, std::vector<std::string> extra_env, int calls) {
  Run run;
  extra_env.push_back("ROUND_TRIPS=" + std::to_string(calls));
  bool ok = false;
  const std::string out = RunForOutput(std::move(argv), std::move(extra_env), &ok);
  if (!ok) return run;
  long long elapsed = -1;
  long long rss = 0;
  long long voluntary[2] = {-1, -1};
  long long involuntary[2] = {0, 0};
  long long ticks[2] = {0, 0};
  long long child_ticks[2] = {0, 0};
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    std::sscanf(line.c_str(), "elapsed_ns %lld", &elapsed);
    std::sscanf(line.c_str(), "rss_kib %lld", &rss);
    std::sscanf(line.c_str(), "usage_start %lld %lld %lld %lld", &voluntary[0], &involuntary[0], &ticks[0],
                &child_ticks[0]);
    std::sscanf(line.c_str(), "usage_done %lld %lld %lld %lld", &voluntary[1], &involuntary[1], &ticks[1],
                &child_ticks[1]);
    at = end + 1;
  }
  if (elapsed < 0 || voluntary[0] < 0 || voluntary[1] < 0) return run;
  run.voluntary_switches = static_cast<double>(voluntary[1] - voluntary[0]);
  run.involuntary_switches = static_cast<double>(involuntary[1] - involuntary[0]);
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  run.cpu_seconds = static_cast<double>(ticks[1] - ticks[0]) / tick;
  run.child_cpu_seconds = static_cast<double>(child_ticks[1] - child_ticks[0]) / tick;
  run.elapsed_seconds = elapsed / 1e9;
  run.rss_kib = static_cast<double>(rss);
  return run;
}

struct Samples {
  std::vector<double> seconds_per_call, waits_per_call, preemptions_per_call, cpu_per_call, child_cpu_per_call,
      rss_mib;
};
std::map<std::string, Samples> g_samples;

void Measure(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv,
             const std::vector<std::string>& env) {
  if (!PairProgramPresent(state, argv[0])) return;
  for (auto _ : state) {
    const Run run = RunProgram(argv, env, kCalls);
    if (run.elapsed_seconds < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    const double per_call = run.elapsed_seconds / kCalls;
    state.SetIterationTime(per_call);
    Samples& samples = g_samples[name];
    samples.seconds_per_call.push_back(per_call);
    samples.waits_per_call.push_back(run.voluntary_switches / kCalls);
    samples.preemptions_per_call.push_back(run.involuntary_switches / kCalls);
    samples.cpu_per_call.push_back(run.cpu_seconds / kCalls);
    samples.child_cpu_per_call.push_back(run.child_cpu_seconds / kCalls);
    samples.rss_mib.push_back(run.rss_kib / 1024);
  }
}

void BM_Node18ChildPingPong(benchmark::State& state) {
  Measure(state, "node18", Node18Command(), Node18Environment());
}
void BM_BrontilePageInvoke(benchmark::State& state) {
  Measure(state, "brontile", BrontileCommand(), BrontileEnvironment());
}
// The same with every frame read by the I/O threads (loops do not read the sockets while they
// wait): what reading on the channel's own thread buys.
void BM_BrontilePageInvokeIoThreadReads(benchmark::State& state) {
  Measure(state, "io-reads", BrontileCommand(),
          BrontileEnvironment({"BRONTILE_IPC_LOOP_READS=0"}));
}
// Through the API the page script published with worldBridge.exposeInMainWorld.
void BM_BrontileBridgedInvoke(benchmark::State& state) {
  Measure(state, "bridged", BrontileCommand(),
          BrontileEnvironment({"BRIDGED=1"}));
}
// The two halves of that road apart: the bridged call in a renderer with the runtime, and pageIpc
// called directly in a renderer without it.
void BM_BrontileBridgedInvokeWithRuntime(benchmark::State& state) {
  Measure(state, "bridged-runtime", BrontileCommand(),
          BrontileEnvironment({"BRIDGED_RUNTIME=1"}));
}
void BM_BrontileSandboxedInvoke(benchmark::State& state) {
  Measure(state, "sandboxed", BrontileCommand(),
          BrontileEnvironment({"SANDBOXED_DIRECT=1"}));
}
BENCHMARK(BM_Node18ChildPingPong)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(12);
BENCHMARK(BM_BrontilePageInvoke)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(12);
BENCHMARK(BM_BrontilePageInvokeIoThreadReads)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(12);
BENCHMARK(BM_BrontileBridgedInvoke)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(12);
BENCHMARK(BM_BrontileBridgedInvokeWithRuntime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(12);
BENCHMARK(BM_BrontileSandboxedInvoke)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(12);

bool WriteFiles() {
  return WritePairPrograms("roundtrip-bench", std::string(kTreeUsage) + kNodeParent, "round-trips",
                           {{"main.js", std::string(kTreeUsage) + kBrontileMain},
                            {"index.html", kBrontilePage},
                            {"preload.js", kBrontilePreload}});
}

struct Spread {
  double median = 0, low = 0, high = 0;
};
Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  spread.median = values[values.size() / 2];
  spread.low = values.front();
  spread.high = values.back();
  return spread;
}

void Print(const char* what, const char* unit, double scale, std::vector<double> Samples::*field) {
  for (auto& [name, samples] : g_samples) {
    const Spread s = SpreadOf(samples.*field);
    std::fprintf(stderr, "%-22s %-9s median %9.2f %s (%.2f .. %.2f)\n", what, name.c_str(), s.median * scale,
                 unit, s.low * scale, s.high * scale);
  }
  auto ratio = [&](const char* ours_name, const char* theirs_name) {
    if (!g_samples.count(ours_name) || !g_samples.count(theirs_name)) return;
    const double ours = SpreadOf(g_samples[ours_name].*field).median;
    const double theirs = SpreadOf(g_samples[theirs_name].*field).median;
    // Round by round as well: the i-th round of one beside the i-th of the other.
    const std::vector<double>& a = g_samples[ours_name].*field;
    const std::vector<double>& b = g_samples[theirs_name].*field;
    std::vector<double> rounds;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      if (b[i] > 0) rounds.push_back(a[i] / b[i]);
    const Spread r = SpreadOf(rounds);
    if (theirs > 0)
      std::fprintf(stderr, "ratio %-20s %s / %s: %.3f (rounds: median %.3f, %.3f .. %.3f)\n", what, ours_name,
                   theirs_name, ours / theirs, r.median, r.low, r.high);
  };
  ratio("brontile", "node18");
  ratio("io-reads", "node18");
  ratio("brontile", "io-reads");
  ratio("bridged", "node18");
  ratio("bridged", "brontile");
  ratio("bridged-runtime", "brontile");
  ratio("sandboxed", "brontile");
  ratio("bridged", "sandboxed");
}

}  // namespace

int main(int argc, char** argv) {
  return RunPairBenchmarks(argc, argv, WriteFiles, [] {
    Print("time per call", "us", 1e6, &Samples::seconds_per_call);
    Print("waits per call", "", 1, &Samples::waits_per_call);
    Print("preemptions per call", "", 1, &Samples::preemptions_per_call);
    Print("cpu per call", "us", 1e6, &Samples::cpu_per_call);
    Print("page-side cpu per call", "us", 1e6, &Samples::child_cpu_per_call);
    Print("child at rest", "MiB", 1, &Samples::rss_mib);
  });
}
