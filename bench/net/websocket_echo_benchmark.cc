// 10,000 round trips of a 64-byte text message, one after another, to the python3-websockets echo
// server of engine/renderer/tests/data/page_ws_server.py on 127.0.0.1: through a WebSocket of page
// script in a page of ours (loaded from the page-loading tests' HTTP server): a send goes on the
// socket's own pipe and is written to the connection by the thread that wrote it there (the
// renderer's), an echo from the network loop straight onto the frame channel (with the report of
// what was sent); and through python3-websockets' own client in a process of
// its own, against one server started for the run. Each round opens its socket, echoes and
// closes; the counter "rps" is round trips per second.
//
//   build/ci/bench/net/net_websocket_echo_benchmark --benchmark_min_time=2
// Ratio: Python rps over Page rps (the page's time over Python's).
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

#include "bench/line_worker.h"
#include "engine/renderer/testing/page_harness.h"
#include "net/tests/http_test_server.h"

namespace {

constexpr int kRoundTrips = 10000;

constexpr char kWorkload[] = R"JS(
function workload(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    const message = 'm'.repeat(64);
    let count = 0;
    socket.onerror = () => reject(new Error('the socket failed'));
    socket.onopen = () => socket.send(message);
    socket.onmessage = (event) => {
      if (event.data.length !== 64) return reject(new Error('a short echo'));
      if (++count < 10000) return socket.send(message);
      socket.onclose = () => resolve(count);
      socket.close(1000);
    };
  });
}
)JS";

// The same with python3-websockets' client: a line in, the count out.
constexpr char kPythonWorkload[] = R"PY(
import asyncio, sys
import websockets

async def workload(url):
    async with websockets.connect(url, compression=None, max_size=None) as socket:
        message = 'm' * 64
        count = 0
        while count < 10000:
            await socket.send(message)
            if len(await socket.recv()) != 64:
                raise RuntimeError('a short echo')
            count += 1
        return count

for line in sys.stdin:
    print(asyncio.run(workload(sys.argv[1])), flush=True)
)PY";

net::testing::ChildServer& Server() {
  static net::testing::ChildServer server({"/usr/bin/python3", PAGE_WS_SERVER});
  return server;
}

net::testing::ChildServer& PageServer() {
  static net::testing::ChildServer server({"/usr/bin/python3", PAGE_LOADS_SERVER});
  return server;
}

std::string EchoUrl() { return "ws://127.0.0.1:" + std::to_string(Server().port()) + "/echo"; }

bool RunUntilLogged(engine::testing::PageHarness& harness, const std::string& line) {
  for (int round = 0; round < 1000; ++round)
    if (harness.RunUntilLogged(line)) return true;
  return false;
}

void Page(benchmark::State& state) {
  if (Server().port() <= 0) return state.SkipWithError("the WebSocket server did not start");
  if (PageServer().port() <= 0) return state.SkipWithError("the page server did not start");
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
  const std::string url = PageServer().Url("/page.html");
  harness.LoadUrl(url);
  if (!harness.RunUntilLogged("loaded:" + url)) return state.SkipWithError("the page did not load");
  {
    v8::HandleScope handles(harness.isolate());
    harness.main_frame()->RunScriptInMainWorld(kWorkload);
  }
  int round = 0;
  auto run = [&] {
    const std::string done = "console:1:done " + std::to_string(++round) + " " + std::to_string(kRoundTrips);
    {
      v8::HandleScope handles(harness.isolate());
      harness.main_frame()->RunScriptInMainWorld("workload('" + EchoUrl() + "').then((n) => console.log('done " +
                                                 std::to_string(round) + " ' + n), (e) => console.log('failed ' + e))");
    }
    return RunUntilLogged(harness, done);
  };
  if (!run()) return state.SkipWithError("the page's round trips failed");
  for (auto _ : state) {
    if (!run()) {
      state.SkipWithError("the page's round trips failed");
      break;
    }
  }
  state.counters["rps"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRoundTrips, benchmark::Counter::kIsRate);
  harness.DestroyPage();
  harness.OnBrowser([&] {
    factory = nullptr;
    network.reset();
  });
}
BENCHMARK(Page)->Unit(benchmark::kMillisecond)->UseRealTime();

void Python(benchmark::State& state) {
  if (Server().port() <= 0) return state.SkipWithError("the WebSocket server did not start");
  // Its start is left out of what is timed.
  bench::LineWorker python("ws-bench", ".py", kPythonWorkload, "/usr/bin/python3", {}, {EchoUrl()});
  if (python.Run() != kRoundTrips) return state.SkipWithError("python's round trips failed");
  for (auto _ : state) {
    if (python.Run() != kRoundTrips) {
      state.SkipWithError("python's round trips failed");
      break;
    }
  }
  state.counters["rps"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRoundTrips, benchmark::Counter::kIsRate);
}
BENCHMARK(Python)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
