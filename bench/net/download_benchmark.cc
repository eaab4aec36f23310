// A 256 MiB download from a node HTTP server on 127.0.0.1 (download_server.js, so that the server
// bounds neither side): through a script URL loader in the executable (every chunk handed to the
// listener as an ArrayBuffer, its bytes counted, then resumed), against the curl program fetching
// the same URL into /dev/null. Ours is the load as the application's script times it, from the
// loader made to its finished event (the executable's start-up excluded); curl's is its whole
// process. The counter peak_rss_mib is the executable's peak resident set (VmHWM, start-up
// included). Ratio ScriptDownload/CurlProcess.
//
//   build/ci/bench/net/net_download_benchmark
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "net/tests/http_test_server.h"

namespace {

constexpr size_t kBytes = 256u * 1024 * 1024;

net::testing::ChildServer& Server() {
  // Stopped when the program ends.
  static net::testing::ChildServer server(
      {"env", "LD_LIBRARY_PATH=" NODE18_LIBRARY_DIR, NODE18_BINARY, "--no-warnings", DOWNLOAD_SERVER});
  return server;
}

std::string BodyUrl() { return Server().Url("/sized?n=" + std::to_string(kBytes)); }

std::string Output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  size_t read;
  while (pipe && (read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, read);
  if (pipe) pclose(pipe);
  return output;
}

void BM_CurlProcess(benchmark::State& state) {
  if (Server().port() <= 0) return state.SkipWithError("the node server did not start");
  const std::string command = "curl -s -o /dev/null -w '%{size_download}' '" + BodyUrl() + "'";
  for (auto _ : state) {
    if (Output(command) != std::to_string(kBytes)) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_ScriptDownload(benchmark::State& state) {
  if (Server().port() <= 0) return state.SkipWithError("the node server did not start");
  char pattern[] = "/tmp/brontile-download-bench-XXXXXX";
  if (!mkdtemp(pattern)) return state.SkipWithError("no temporary directory");
  const std::string home = pattern;
  std::ofstream(home + "/main.js") << R"js(
const { app, urlLoading } = require('brontile');
app.whenReady().then(() => {
  const started = process.hrtime.bigint();
  let bytes = 0;
  const loader = urlLoading.createURLLoader({ url: process.env.BENCH_URL });
  loader.on('data', (event, chunk, resume) => { bytes += chunk.byteLength; resume(); });
  loader.on('finished', () => {
    const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
    const peak = /VmHWM:\s+(\d+)/.exec(require('fs').readFileSync('/proc/self/status', 'utf8'))[1];
    console.log('elapsed', elapsed, bytes, peak);
    app.exit(0);
  });
  loader.on('error', (event, text) => { console.log('error', text); app.exit(1); });
});
)js";
  const std::string command = "cd '" + home + "' && HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/config' BENCH_URL='" +
                              BodyUrl() + "' '" BRONTILE_EXECUTABLE "' '" + home + "/main.js' 2>&1";
  double peak_mib = 0;
  for (auto _ : state) {
    const std::string output = Output(command);
    double seconds = 0;
    size_t bytes = 0, peak_kib = 0;
    const size_t at = output.find("elapsed ");
    if (at == std::string::npos || sscanf(output.c_str() + at, "elapsed %lf %zu %zu", &seconds, &bytes, &peak_kib) != 3 ||
        bytes != kBytes) {
      state.SkipWithError(("load failed: " + output).c_str());
      break;
    }
    state.SetIterationTime(seconds);
    peak_mib = std::max(peak_mib, peak_kib / 1024.0);
  }
  state.counters["peak_rss_mib"] = peak_mib;
  std::system(("rm -rf '" + home + "'").c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_CurlProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScriptDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
