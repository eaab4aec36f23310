// A 256 MiB download from a node HTTP server on 127.0.0.1 (download_server.js, so that the server
// bounds neither side): through a script URL loader in the executable (every chunk handed to the
// listener as an ArrayBuffer, its bytes counted, then resumed; kept by script, or lent as the
// guide's fast download has it), against the curl program fetching
// the same URL into /dev/null. Ours is the load as the application's script times it, from the
// loader made to its finished event (the executable's start-up excluded); curl's is its whole
// process. The counter peak_rss_mib is the executable's peak resident set (VmHWM, start-up
// included). Ratio ScriptDownloadLent/CurlProcess (ScriptDownload/CurlProcess for kept chunks).
//
//   build/ci/bench/net/net_download_benchmark
#include <benchmark/benchmark.h>

#include <string>

#include "bench/net/script_load_runs.h"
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

void BM_CurlProcess(benchmark::State& state) {
  if (Server().port() <= 0) return state.SkipWithError("the node server did not start");
  const std::string command = "curl -s -o /dev/null -w '%{size_download}' '" + BodyUrl() + "'";
  for (auto _ : state) {
    if (bench_net::CommandOutput(command) != std::to_string(kBytes)) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_ScriptDownload(benchmark::State& state) {
  if (Server().port() <= 0) return state.SkipWithError("the node server did not start");
  bench_net::RunScriptLoads(state, BodyUrl(), kBytes,
                            "(event, chunk, resume) => { bytes += chunk.byteLength; resume(); }");
}

// The fast download of the guide: chunks lent to the listener (`lendChunks: true`), each detached
// at its resume, its block reused for a later chunk.
void BM_ScriptDownloadLent(benchmark::State& state) {
  if (Server().port() <= 0) return state.SkipWithError("the node server did not start");
  bench_net::RunScriptLoads(state, BodyUrl(), kBytes,
                            "(event, chunk, resume) => { bytes += chunk.byteLength; resume(); }",
                            "lendChunks: true, ");
}

BENCHMARK(BM_CurlProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScriptDownload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ScriptDownloadLent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
