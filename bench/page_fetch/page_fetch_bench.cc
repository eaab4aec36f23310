// 1,000 fetches of a 4 KiB resource (each body read whole) from a node 18 HTTP server on 127.0.0.1
// (fetch_server.js, so that a slow server does not bound both sides), made one after another by
// page script in a page of ours (through the frame's loader stack and a network context) and by
// node 18's fetch in a process of its own, against one server started for the run. Both report the
// bytes read; the counter "rps" is requests per second.
//
//   build/ci/bench/page_fetch/page_fetch_bench --benchmark_min_time=2
// Ratio: Page rps over Node rps.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/node_line_worker.h"
#include "engine/renderer/testing/page_harness.h"
#include "net/tests/http_test_server.h"

namespace {

constexpr int kFetches = 1000;

// The loop both sides run: `kFetches` fetches of `url`, answering the bytes read.
constexpr char kWorkload[] = R"JS(
async function workload(url) {
  let bytes = 0;
  for (let i = 0; i < 1000; ++i) bytes += (await (await fetch(url)).arrayBuffer()).byteLength;
  return bytes;
}
)JS";

// One server for the run, stopped at its end.
net::testing::ChildServer& Server() {
  static net::testing::ChildServer server(
      {"env", "LD_LIBRARY_PATH=" NODE18_LIBRARY_DIR, NODE18_BINARY, "--no-warnings", FETCH_SERVER});
  return server;
}

// The page's round ends with its console line; a round may take far longer than a test's wait.
bool RunUntilLogged(engine::testing::PageHarness& harness, const std::string& line) {
  for (int round = 0; round < 1000; ++round)
    if (harness.RunUntilLogged(line)) return true;
  return false;
}

void Page(benchmark::State& state) {
  if (Server().port() <= 0) return state.SkipWithError("the node server did not start");
  engine::testing::PageHarness harness;
  std::unique_ptr<engine::NetworkContext> network;
  base::RefPtr<engine::UrlLoaderFactory> factory;
  harness.OnBrowser([&] {
    network = std::make_unique<engine::NetworkContext>(engine::NetworkContextParams());
    factory = network->CreateUrlLoaderFactory();
  });
  harness.add_loader_factories = [&](engine::LoaderFactoryMap* factories) {
    engine::InsertLoaderFactoryIfAbsent(factories, "http", factory);
  };
  const std::string page = Server().Url("/page.html");
  harness.LoadUrl(page);
  if (!harness.RunUntilLogged("loaded:" + page)) return state.SkipWithError("the page did not load");
  {
    v8::HandleScope handles(harness.isolate());
    harness.main_frame()->RunScriptInMainWorld(kWorkload);
  }
  int round = 0;
  auto run = [&] {
    const std::string done = "console:1:done " + std::to_string(++round) + " " + std::to_string(kFetches * 4096);
    {
      v8::HandleScope handles(harness.isolate());
      harness.main_frame()->RunScriptInMainWorld("workload('/big?n=4096').then((n) => console.log('done " +
                                                 std::to_string(round) + " ' + n))");
    }
    return RunUntilLogged(harness, done);
  };
  if (!run()) return state.SkipWithError("the fetches failed");  // warms the connection and the code
  for (auto _ : state) {
    if (!run()) {
      state.SkipWithError("the fetches failed");
      break;
    }
  }
  state.counters["rps"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFetches, benchmark::Counter::kIsRate);
  harness.DestroyPage();
  harness.OnBrowser([&] {
    factory = nullptr;
    network.reset();
  });
}
BENCHMARK(Page)->Unit(benchmark::kMillisecond)->UseRealTime();

void Node(benchmark::State& state) {
  if (!std::filesystem::exists(NODE18_BINARY)) return state.SkipWithError("node 18 is missing (run scripts/setup)");
  if (Server().port() <= 0) return state.SkipWithError("the node server did not start");
  bench::NodeLineWorker node("page-fetch-bench", std::string(kWorkload) +
                                                     "require('readline').createInterface({ input: process.stdin })"
                                                     ".on('line', () => workload('" + Server().Url("/big?n=4096") +
                                                     "').then((n) => process.stdout.write(n + '\\n')));\n");
  if (node.Run() != kFetches * 4096) return state.SkipWithError("node's fetches failed");
  for (auto _ : state) {
    if (node.Run() != kFetches * 4096) {
      state.SkipWithError("node's fetches failed");
      break;
    }
  }
  state.counters["rps"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFetches, benchmark::Counter::kIsRate);
}
BENCHMARK(Node)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
