// Key latency of a window on an X display (Xvfb with openbox, the program's own): the brontile
// executable runs an application whose page reports each keydown to the main script, which writes a
// line to its standard output. A press is timed from its start to that line:
//   - XServer: a key pressed and released on the server through XTest requests from this process
//     (the XTEST extension's FakeInput, sent raw over xcb), read by the application's X connection
//     with the server's keyboard map and sent down the window's key road to the page;
//   - Posted (the baseline): a line to the application's standard input, upon which the main script
//     hands the same key down and up to the page with sendInputEvent (straight into the page's
//     ForwardWidgetInputEvent after the window's accelerators).
// Both reports come back the same way, so the ratio XServer/Posted is what the display's road adds.
//
//   build/ci/bench/windows/key_latency_benchmark
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/x11/testing/virtual_x_display.h"

extern char** environ;

namespace {

constexpr int kPresses = 1000;

constexpr char kMain[] = R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(() => {
  const w = new PageWindow({ title: 'Latency', width: 400, height: 300,
                             pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } });
  w.on('page-title-updated', (event) => event.preventDefault());
  pageMessages.on('k', () => process.stdout.write('k\n'));
  pageMessages.once('ready', () => process.stdout.write('ready\n'));
  w.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  let pending = '';
  process.stdin.on('data', (chunk) => {
    pending += chunk;
    for (let at; (at = pending.indexOf('\n')) >= 0; pending = pending.slice(at + 1)) {
      if (pending.slice(0, at) === 'quit') return app.quit();
      w.page.sendInputEvent({ type: 'keyDown', keyCode: 'A' });
      w.page.sendInputEvent({ type: 'keyUp', keyCode: 'A' });
    }
  });
});
)JS";

constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  document.addEventListener('keydown', () => pageIpc.send('k'));
  pageIpc.send('ready');
});
)JS";

struct Scene {
  platform::x11::testing::VirtualXDisplay display{{.width = 800, .height = 600, .window_manager = true}};
  std::filesystem::path directory;
  pid_t app = -1;
  int to_app = -1, from_app = -1;
  xcb_connection_t* connection = nullptr;
  uint8_t xtest_opcode = 0;
  uint8_t keycode = 0;
  std::string buffered;
  std::string error;

  Scene() {
    if (!display.ok()) {
      error = display.skip_reason();
      return;
    }
    char name[] = "/tmp/brontile-keys-XXXXXX";
    if (!mkdtemp(name)) return;
    directory = name;
    std::ofstream(directory / "main.js") << kMain;
    std::ofstream(directory / "preload.js") << kPreload;
    std::ofstream(directory / "index.html") << "<body>keys</body>";
    if (!Start() || !Connect()) return;
    if (!ReadLine("ready")) {
      error = "the application did not start";
      return;
    }
    display.Run("xdotool search --sync --name '^Latency$' windowactivate --sync");
  }
  ~Scene() {
    if (to_app >= 0) {
      (void)!write(to_app, "quit\n", 5);
      close(to_app);
    }
    // The application quits; one that does not within a few seconds is ended.
    for (int i = 0; app > 0 && i < 60; ++i) {
      if (waitpid(app, nullptr, WNOHANG) == app) app = -1;
      else usleep(50000);
    }
    if (app > 0) {
      kill(app, SIGTERM);
      waitpid(app, nullptr, 0);
    }
    if (from_app >= 0) close(from_app);
    if (connection) xcb_disconnect(connection);
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }
  bool ok() const { return error.empty() && connection && keycode; }

  bool Start() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("BRONTILE_WINDOW_STATE", (directory / "windows.json").c_str(), 1);
    const std::string main = (directory / "main.js").string();
    char* argv[] = {const_cast<char*>(BRONTILE_EXECUTABLE), const_cast<char*>(main.c_str()), nullptr};
    const bool spawned = posix_spawn(&app, BRONTILE_EXECUTABLE, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_app = in[1];
    from_app = out[0];
    if (!spawned) error = "the executable did not start";
    return spawned;
  }

  // This side's connection, XTEST's opcode and the key code of 'a'.
  bool Connect() {
    connection = xcb_connect(display.name().c_str(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
      error = "no connection";
      return false;
    }
    xcb_query_extension_reply_t* xtest =
        xcb_query_extension_reply(connection, xcb_query_extension(connection, 5, "XTEST"), nullptr);
    if (!xtest || !xtest->present) {
      free(xtest);
      error = "the server has no XTEST";
      return false;
    }
    xtest_opcode = xtest->major_opcode;
    free(xtest);
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        connection,
        xcb_get_keyboard_mapping(connection, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (!map) return false;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map);
    const int count = xcb_get_keyboard_mapping_keysyms_length(map);
    for (int i = 0; i < count && !keycode; ++i)
      if (keysyms[i] == 'a') keycode = uint8_t(setup->min_keycode + i / map->keysyms_per_keycode);
    free(map);
    if (!keycode) error = "no key for a";
    return keycode != 0;
  }

  // XTEST FakeInput: a key press (type 2) or release (type 3).
  void FakeKey(uint8_t type) {
    uint8_t request[36] = {};
    request[0] = xtest_opcode;
    request[1] = 2;  // FakeInput
    request[2] = 9;  // length in 4-byte units
    request[4] = type;
    request[5] = keycode;
    // xcb keeps the two slots before the request's for its own use.
    iovec parts[3] = {{}, {}, {request, sizeof(request)}};
    xcb_protocol_request_t protocol = {1, nullptr, 0, 1};
    xcb_send_request(connection, XCB_REQUEST_RAW, parts + 2, &protocol);
  }

  bool ReadLine(const std::string& wanted) {
    for (;;) {
      const size_t end = buffered.find('\n');
      if (end != std::string::npos) {
        const std::string line = buffered.substr(0, end);
        buffered.erase(0, end + 1);
        if (line == wanted) return true;
        continue;
      }
      char chunk[256];
      const ssize_t got = read(from_app, chunk, sizeof(chunk));
      if (got <= 0) return false;
      buffered.append(chunk, size_t(got));
    }
  }
};

// Made by the first benchmark, ended by main (the application, its renderer and the server with it).
std::unique_ptr<Scene> g_scene;

Scene& TheScene() {
  if (!g_scene) g_scene = std::make_unique<Scene>();
  return *g_scene;
}

void BM_KeyLatency(benchmark::State& state, bool through_server) {
  Scene& scene = TheScene();
  if (!scene.ok()) return state.SkipWithError(scene.error.empty() ? "no scene" : scene.error.c_str());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (through_server) {
      scene.FakeKey(2);
      scene.FakeKey(3);
      xcb_flush(scene.connection);
    } else if (write(scene.to_app, "k\n", 2) != 2) {
      return state.SkipWithError("the application went");
    }
    if (!scene.ReadLine("k")) return state.SkipWithError("no keydown came");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK_CAPTURE(BM_KeyLatency, XServer, true)->Iterations(kPresses)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeyLatency, Posted, false)->Iterations(kPresses)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_scene.reset();
  return 0;
}
