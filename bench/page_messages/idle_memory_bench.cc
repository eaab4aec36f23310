// Memory at rest: the brontile executable running an idle application (a hidden window with a
// small page loaded, nothing happening), against node 18 whose parent forks a child that does
// nothing. Two seconds after the page (the child) is up, the main script (the parent) sums the
// unique set size (USS: Private_Clean + Private_Dirty of /proc/PID/smaps_rollup, the memory that
// would go with the process) and the proportional set size (Pss: shared pages divided among the
// processes that map them) of itself and every process below it, and quits.
//
// The manual time of each round is the USS sum in MiB written as milliseconds, so that the medians
// of the pair's real times (what scripts/bench-ratios divides) are the medians of the USS sums; the
// counters give both sums in MiB and the USS's dirty part (Private_Dirty, the pages the processes
// wrote), and each round's processes are printed on standard error (standard output keeps the
// benchmark library's report). The USS's clean part is file pages no other process maps at that
// moment, so it moves with whatever else on the machine runs the same libraries; the dirty part
// does not.
//
//   build/ci/bench/page_messages/idle_memory_bench --benchmark_repetitions=6
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/page_messages/pair_programs.h"
#include "bench/process_output.h"

namespace {

// The USS and PSS of the calling process and all its descendants, one line per process and the sums.
constexpr char kTreePss[] = R"JS(
const fs = require('fs');
function read(file) { try { return fs.readFileSync(file, 'utf8'); } catch { return ''; } }
function childPids(pid) {
  const pids = [];
  let tasks = [];
  try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch {}
  for (const task of tasks) pids.push(...read(`/proc/${pid}/task/${task}/children`).split(' ').filter(Boolean));
  return pids;
}
function reportTreePss() {
  const pending = [String(process.pid)];
  let total = 0;
  let unique = 0;
  let dirty = 0;
  while (pending.length) {
    const pid = pending.shift();
    const rollup = read(`/proc/${pid}/smaps_rollup`);
    const field = (name) => Number((new RegExp(`\n${name}:\\s+(\\d+)`).exec(rollup) || [0, 0])[1]);
    const pss = field('Pss');
    const written = field('Private_Dirty');
    const uss = field('Private_Clean') + written;
    const type = (/--type=([a-z-]+)/.exec(read(`/proc/${pid}/cmdline`).replace(/\0/g, ' ')) || [0, 'main'])[1];
    console.log(`process ${pid} ${type} uss ${uss} dirty ${written} pss ${pss}`);
    total += pss;
    unique += uss;
    dirty += written;
    pending.push(...childPids(pid));
  }
  console.log('uss_kib ' + unique);
  console.log('dirty_kib ' + dirty);
  console.log('pss_kib ' + total);
}
)JS";

constexpr char kBrontileMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const window = new PageWindow({ show: false });
  await window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  setTimeout(() => { reportTreePss(); app.quit(); }, 2000);
});
)JS";

constexpr char kBrontilePage[] = R"HTML(<!DOCTYPE html>
<title>at rest</title>
<p>Nothing happens here.</p>
)HTML";

constexpr char kNodeParent[] = R"JS(
const { fork } = require('child_process');
if (process.argv[2] === 'child') {
  process.on('message', () => process.disconnect());
  process.send('up');
} else {
  const child = fork(__filename, ['child']);
  child.on('message', () => setTimeout(() => { reportTreePss(); child.send('bye'); }, 2000));
}
)JS";

struct Run {
  double uss_kib = -1;
  double pss_kib = -1;
  double dirty_kib = -1;
  std::vector<std::string> processes;
};

// Runs the program to its end; the sums stay negative when it failed.
Run RunProgram(std::vector<std::string> argv, std::vector<std::string> extra_env) {
  Run run;
  bool ok = false;
  const std::string out = RunForOutput(std::move(argv), std::move(extra_env), &ok);
  if (!ok) return run;
  long long uss = -1;
  long long pss = -1;
  long long dirty = -1;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    std::sscanf(line.c_str(), "uss_kib %lld", &uss);
    std::sscanf(line.c_str(), "pss_kib %lld", &pss);
    std::sscanf(line.c_str(), "dirty_kib %lld", &dirty);
    if (line.rfind("process ", 0) == 0) run.processes.push_back(line);
    at = end + 1;
  }
  if (pss <= 0 || uss <= 0) return run;
  run.uss_kib = static_cast<double>(uss);
  run.pss_kib = static_cast<double>(pss);
  run.dirty_kib = static_cast<double>(dirty);
  return run;
}


void Measure(benchmark::State& state, const char* name, const std::vector<std::string>& argv,
             const std::vector<std::string>& env) {
  if (!PairProgramPresent(state, argv[0])) return;
  Run run;
  for (auto _ : state) {
    run = RunProgram(argv, env);
    if (run.uss_kib < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    // MiB as milliseconds: the pair's ratio of real times is the ratio of the USS sums.
    state.SetIterationTime(run.uss_kib / 1024 / 1000);
  }
  state.counters["uss_mib"] = run.uss_kib / 1024;
  state.counters["pss_mib"] = run.pss_kib / 1024;
  state.counters["dirty_mib"] = run.dirty_kib / 1024;
  for (const std::string& line : run.processes) std::fprintf(stderr, "%s %s (kB)\n", name, line.c_str());
}

void BM_Node18ParentAndChildAtRest(benchmark::State& state) {
  Measure(state, "node18", Node18Command(), Node18Environment());
}
void BM_BrontileIdleApplication(benchmark::State& state) {
  Measure(state, "brontile", BrontileCommand(), BrontileEnvironment());
}
BENCHMARK(BM_Node18ParentAndChildAtRest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BrontileIdleApplication)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

bool WriteFiles() {
  return WritePairPrograms("idle-memory-bench", std::string(kTreePss) + kNodeParent, "at-rest",
                           {{"main.js", std::string(kTreePss) + kBrontileMain}, {"index.html", kBrontilePage}});
}

}  // namespace

int main(int argc, char** argv) { return RunPairBenchmarks(argc, argv, WriteFiles); }
