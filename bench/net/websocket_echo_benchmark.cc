// 10,000 round trips of a 64-byte text message, one after another, to the python3-websockets echo
// server of engine/renderer/tests/data/page_ws_server.py on 127.0.0.1: through a WebSocket of page
// script in a page of ours (loaded from the page-loading tests' HTTP server), and through
// python3-websockets' own client in a process of its own, against one server started for the run.
// Each round opens its socket, echoes and closes; the counter "rps" is round trips per second.
//
// The page runs as an application's pages do (PageChild): in a renderer child (this program
// started again with the renderer process type), the browser and its network loop here. A send
// goes on the socket's own pipe to the browser, whose thread that takes it off the child's IPC
// socket writes it to the connection; an echo goes from the network loop straight onto the frame
// channel to the child, or, on a machine with processors to spare, from that same browser thread,
// which looks for it on the socket for a moment after its write. Page has the renderer on a thread of this process instead (the tests'
// layout), where the renderer's own thread writes its sends to the connection.
//
//   build/ci/bench/net/net_websocket_echo_benchmark --benchmark_min_time=2
// Ratio: Python rps over PageChild rps (the page's time over Python's).
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

#include "base/command_line.h"
#include "bench/line_worker.h"
#include "engine/main/engine_main.h"
#include "engine/main/process_types.h"
#include "engine/renderer/render_thread.h"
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

// Runs the page's rounds with the renderer in a child (`renderer_child`) or on a thread here.
void RunPage(benchmark::State& state, bool renderer_child) {
  if (Server().port() <= 0) return state.SkipWithError("the WebSocket server did not start");
  if (PageServer().port() <= 0) return state.SkipWithError("the page server did not start");
  engine::testing::PageHarnessOptions options;
  options.renderer_child = renderer_child;
  engine::testing::PageHarness harness(options);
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
  // The page's script: on the render thread here, or sent to the child by the browser.
  const auto run_script = [&](const std::string& source) {
    if (!renderer_child) {
      v8::HandleScope handles(harness.isolate());
      harness.main_frame()->RunScriptInMainWorld(source);
      return;
    }
    harness.OnBrowser([&] {
      harness.page()->main_frame()->ExecuteScript(source, false, false, 0,
                                                  base::BindOnce([](bool, base::VariantValue) {}));
    });
  };
  run_script(std::string(kWorkload) + ";globalThis.workload = workload;");
  int round = 0;
  auto run = [&] {
    const std::string done = "console:1:done " + std::to_string(++round) + " " + std::to_string(kRoundTrips);
    run_script("workload('" + EchoUrl() + "').then((n) => console.log('done " + std::to_string(round) +
               " ' + n), (e) => console.log('failed ' + e))");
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

void PageChild(benchmark::State& state) { RunPage(state, true); }
BENCHMARK(PageChild)->Unit(benchmark::kMillisecond)->UseRealTime();

void Page(benchmark::State& state) { RunPage(state, false); }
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

// Started again with the renderer process type, the program is the renderer child of its page.
int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (engine::GetProcessType(command_line) == engine::kRendererProcessType)
    return engine::RenderThreadMain(engine::ProcessMainParams(command_line));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
