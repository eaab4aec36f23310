// 256 MiB from the Python test server on 127.0.0.1: through a script URL loader in the executable
// (every chunk copied into an ArrayBuffer, emitted as a data event and resumed by the listener)
// against bare libcurl writing into a callback that discards the bytes. The loader's figure is the
// load alone, as the script measures it (start-up excluded); its peak resident set (the whole
// process's, start-up included) is the counter peak_rss_mib.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "bench/net/script_load_runs.h"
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
  bench_net::RunScriptLoads(state, BodyUrl(), kBytes,
                            "(event, chunk, resume) => { bytes += Buffer.from(chunk).length; resume(); }");
}

BENCHMARK(BM_BareCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScriptLoader)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
