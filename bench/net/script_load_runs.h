// The script side of the download benchmarks: an application whose main script loads one URL
// through a script URL loader, handing every chunk to `data_listener` (JavaScript; `bytes` counts
// what arrived) and printing the load's own time, its byte count and the process's peak resident
// set. Each iteration runs the executable once; its time is the load as the script measures it
// (start-up excluded), the counter peak_rss_mib the largest peak (start-up included).
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "base/testing/command_output.h"

namespace bench_net {

using base::testing::CommandOutput;

// `loader_options`: more properties of the loader's options object ("lendChunks: true, ").
inline void RunScriptLoads(benchmark::State& state, const std::string& url, size_t expected_bytes,
                           const char* data_listener, const char* loader_options = "") {
  char pattern[] = "/tmp/brontile-load-bench-XXXXXX";
  if (!mkdtemp(pattern)) return state.SkipWithError("no temporary directory");
  const std::string home = pattern;
  std::ofstream(home + "/main.js") << R"js(
const { app, urlLoading } = require('brontile');
app.whenReady().then(() => {
  const started = process.hrtime.bigint();
  let bytes = 0;
  const loader = urlLoading.createURLLoader({ )js" << loader_options << R"js(url: process.env.BENCH_URL });
  loader.on('data', )js" << data_listener << R"js();
  loader.on('finished', () => {
    const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
    const peak = /VmHWM:\s+(\d+)/.exec(require('fs').readFileSync('/proc/self/status', 'utf8'))[1];
    console.log('elapsed', elapsed, bytes, peak);
    app.exit(0);
  });
  loader.on('error', (event, text) => { console.log('error', text); app.exit(1); });
});
)js";
  const std::string command = "cd '" + home + "' && HOME='" + home + "' XDG_CONFIG_HOME='" + home +
                              "/config' BENCH_URL='" + url + "' '" BRONTILE_EXECUTABLE "' '" + home +
                              "/main.js' 2>&1";
  double peak_mib = 0;
  for (auto _ : state) {
    const std::string output = CommandOutput(command);
    double seconds = 0;
    size_t bytes = 0, peak_kib = 0;
    const size_t at = output.find("elapsed ");
    if (at == std::string::npos ||
        sscanf(output.c_str() + at, "elapsed %lf %zu %zu", &seconds, &bytes, &peak_kib) != 3 ||
        bytes != expected_bytes) {
      state.SkipWithError(("load failed: " + output).c_str());
      break;
    }
    state.SetIterationTime(seconds);
    peak_mib = std::max(peak_mib, peak_kib / 1024.0);
  }
  state.counters["peak_rss_mib"] = peak_mib;
  std::system(("rm -rf '" + home + "'").c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected_bytes));
}

}  // namespace bench_net
