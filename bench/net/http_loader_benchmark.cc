// 256 MiB from the Python test server on 127.0.0.1: through a script URL loader in the executable
// (every chunk copied into an ArrayBuffer, emitted as a data event and resumed by the listener)
// against bare libcurl writing into a callback that discards the bytes. The loader's figure is the
// load alone, as the script measures it (start-up excluded); its peak resident set (the whole
// process's, start-up included) is the counter peak_rss_mib.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "net/tests/http_test_server.h"

namespace {

constexpr size_t kBytes = 256u * 1024 * 1024;

net::testing::ChildServer& Server() {
  // Stopped when the program ends.
  static net::testing::ChildServer server(net::testing::HttpTestServerCommand(NET_TEST_SERVER));
  return server;
}

std::string BodyUrl() { return Server().Url("/sized?n=" + std::to_string(kBytes)); }

size_t Discard(char*, size_t size, size_t count, void* received) {
  *static_cast<size_t*>(received) += size * count;
  return size * count;
}

void BM_BareCurl(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  const std::string url = BodyUrl();
  size_t received = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  for (auto _ : state) {
    received = 0;
    if (curl_easy_perform(easy) != CURLE_OK || received != kBytes) state.SkipWithError("transfer failed");
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_ScriptLoader(benchmark::State& state) {
  char pattern[] = "/tmp/brontile-loader-bench-XXXXXX";
  if (!mkdtemp(pattern)) return state.SkipWithError("no temporary directory");
  const std::string home = pattern;
  std::ofstream(home + "/main.js") << R"js(
const { app, urlLoading } = require('brontile');
app.whenReady().then(() => {
  const started = process.hrtime.bigint();
  let bytes = 0;
  const loader = urlLoading.createURLLoader({ url: process.env.BENCH_URL });
  loader.on('data', (event, chunk, resume) => { bytes += Buffer.from(chunk).length; resume(); });
  loader.on('finished', () => {
    const peak = /VmHWM:\s+(\d+)/.exec(require('fs').readFileSync('/proc/self/status', 'utf8'))[1];
    console.log('elapsed', Number(process.hrtime.bigint() - started) / 1e9, bytes, peak);
    app.exit(0);
  });
  loader.on('error', (event, text) => { console.log('error', text); app.exit(1); });
});
)js";
  const std::string command = "cd '" + home + "' && HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/config' BENCH_URL='" +
                              BodyUrl() + "' '" BRONTILE_EXECUTABLE "' '" + home + "/main.js' 2>&1";
  double peak_mib = 0;
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    size_t read;
    while (pipe && (read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, read);
    if (pipe) pclose(pipe);
    double seconds = 0;
    size_t bytes = 0, peak_kib = 0;
    size_t at = output.find("elapsed ");
    if (at == std::string::npos || sscanf(output.c_str() + at, "elapsed %lf %zu %zu", &seconds, &bytes, &peak_kib) != 3 ||
        bytes != kBytes) {
      state.SkipWithError(("load failed: " + output).c_str());
      break;
    }
    state.SetIterationTime(seconds);
    peak_mib = std::max(peak_mib, peak_kib / 1024.0);
  }
  // The process's peak resident set over the runs (start-up included).
  state.counters["peak_rss_mib"] = peak_mib;
  std::system(("rm -rf '" + home + "'").c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_BareCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScriptLoader)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
