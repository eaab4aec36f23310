// Round trips of a small object between the main script and a child, in one application run by the
// brontile executable: first with a child script in a utility process (`postToChild`, answered on
// the child's parent port), then with a child of `child_process.fork` running the same executable
// in script mode (`child.send`, answered by `process.send`). The main script times each from the
// child's first message to the last answer, so start-up and teardown are not counted.
//
//   build/ci/bench/utility/utility_roundtrip_bench --benchmark_repetitions=5
//
// Counters: utility_us and fork_us per round trip, and their ratio (the goal: 1.5 at most).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kRoundTrips = 10000;

constexpr char kMain[] = R"JS(
const { app, launchChildScript } = require('brontile');
const { fork } = require('child_process');
const path = require('path');
const trips = Number(process.env.ROUND_TRIPS);
const payload = { n: 1, text: 'ask' };
function utility() {
  return new Promise((resolve) => {
    const child = launchChildScript({ scriptPath: path.join(__dirname, 'echo.js') });
    let left = trips, started = 0n;
    child.on('child-message', (message) => {
      if (message === 'ready') { started = process.hrtime.bigint(); return child.postToChild(payload); }
      if (--left > 0) return child.postToChild(payload);
      const elapsed = process.hrtime.bigint() - started;
      child.postToChild('exit');
      child.once('child-exited', () => resolve(elapsed));
    });
  });
}
function forked() {
  return new Promise((resolve) => {
    const child = fork(path.join(__dirname, 'fork_echo.js'), [], { env: { ...process.env, BRONTILE_SCRIPT_MODE: '1' } });
    let left = trips, started = 0n;
    child.on('message', (message) => {
      if (message === 'ready') { started = process.hrtime.bigint(); return child.send(payload); }
      if (--left > 0) return child.send(payload);
      const elapsed = process.hrtime.bigint() - started;
      child.disconnect();
      child.once('exit', () => resolve(elapsed));
    });
  });
}
(async () => {
  const utilityNs = await utility();
  const forkNs = await forked();
  console.log('utility_ns ' + utilityNs);
  console.log('fork_ns ' + forkNs);
  app.quit();
})();
)JS";

constexpr char kEcho[] = R"JS(
const port = require('brontile').openParentPort();
port.on('message', ({ data }) => { if (data === 'exit') process.exit(0); port.postMessage(data); });
port.start();
port.postMessage('ready');
)JS";

constexpr char kForkEcho[] = R"JS(
process.on('message', (message) => process.send(message));
process.send('ready');
)JS";

void WriteText(const std::filesystem::path& path, const char* text) { std::ofstream(path) << text; }

// The figure after `key ` in the output, or -1.
double ReadFigure(const std::string& output, const std::string& key) {
  const size_t at = output.find(key + " ");
  return at == std::string::npos ? -1 : std::strtod(output.c_str() + at + key.size() + 1, nullptr);
}

void BM_UtilityAgainstForkRoundTrips(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("utility_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  WriteText(dir / "main.js", kMain);
  WriteText(dir / "echo.js", kEcho);
  WriteText(dir / "fork_echo.js", kForkEcho);
  const std::string command = "env -u BRONTILE_SCRIPT_MODE -u NODE_OPTIONS ROUND_TRIPS=" + std::to_string(kRoundTrips) +
                              " '" BRONTILE_EXECUTABLE "' '" + (dir / "main.js").string() + "' 2>/dev/null";
  double utility_total = 0, fork_total = 0;
  int rounds = 0;
  for (auto _ : state) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t read;
    while (pipe && (read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, read);
    if (pipe) pclose(pipe);
    const double utility_ns = ReadFigure(output, "utility_ns");
    const double fork_ns = ReadFigure(output, "fork_ns");
    if (utility_ns <= 0 || fork_ns <= 0) {
      state.SkipWithError(("the application gave no figures: " + output).c_str());
      break;
    }
    state.SetIterationTime(utility_ns / 1e9);
    utility_total += utility_ns;
    fork_total += fork_ns;
    ++rounds;
  }
  std::filesystem::remove_all(dir);
  if (rounds == 0) return;
  state.counters["utility_us"] = utility_total / rounds / kRoundTrips / 1e3;
  state.counters["fork_us"] = fork_total / rounds / kRoundTrips / 1e3;
  state.counters["ratio"] = utility_total / fork_total;
}
BENCHMARK(BM_UtilityAgainstForkRoundTrips)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
