// Reading another program's clipboard sent in INCR chunks, on an Xvfb server of the program's own. The
// owner is a program of its own (incr_selection_owner) offering UTF8_STRING of 'y's; a new one for each
// round, the selection's text made as it goes.
//   - ReadRefused200MiB: our synchronous read (XSelections::Read, a nested run of the loop) of 200 MiB
//     that its owner announces as 1 byte: refused once 64 MiB have come.
//   - ReadWhole4MiB: the same read of a 4 MiB text, read whole.
//   - Xclip200MiB and Xclip4MiB (the baselines): `xclip -o` reading the same texts whole.
// While our reads run, a task of the loop's due every millisecond stands for the other windows: the
// counter late_ms is how late its latest turn came (the most of the round), against the millisecond it
// asked for. A read that held the loop would show the read's whole time there.
//
//   build/ci/bench/windows/selection_read_benchmark
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_selection.h"

namespace {

constexpr size_t k200MiB = size_t{200} << 20;
constexpr size_t k4MiB = size_t{4} << 20;

struct Scene {
  platform::x11::testing::VirtualXDisplay display{{.width = 320, .height = 240}};
  base::MessageLoop loop;
  std::unique_ptr<platform::x11::XConnection> connection;
  std::unique_ptr<platform::x11::XSelections> selections;
  std::string folder;
  int rounds = 0;

  Scene() {
    if (!display.ok()) return;
    char pattern[] = "/tmp/selection-bench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder = pattern;
    connection = platform::x11::XConnection::Open(display.name());
    if (connection) selections = std::make_unique<platform::x11::XSelections>(connection.get());
  }
  ~Scene() {
    selections.reset();
    connection.reset();
    if (!folder.empty()) std::system(("rm -rf " + folder).c_str());
  }
  bool ok() const { return selections != nullptr; }

  // Starts an owner of CLIPBOARD offering `bytes`, announced as `announced`; its process id once it
  // owns the selection (-1 when it never did).
  pid_t StartOwner(size_t bytes, uint32_t announced) {
    const std::string ready = folder + "/ready-" + std::to_string(++rounds);
    const std::string pid = display.Run(std::string(INCR_SELECTION_OWNER) + " " + display.name() + " " +
                                        std::to_string(bytes) + " " + std::to_string(announced) + " " + ready +
                                        " >/dev/null 2>&1 & echo $!");
    for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i) usleep(5000);
    if (access(ready.c_str(), F_OK) != 0) return -1;
    return static_cast<pid_t>(std::atoi(pid.c_str()));
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

// A task due every millisecond; how late its latest turns came.
class Ticker {
 public:
  Ticker() { Post(); }
  ~Ticker() { *alive_ = false; }
  base::TimeDelta most_late() const { return most_late_; }

 private:
  void Post() {
    due_ = base::TimeTicks::Now() + base::TimeDelta::FromMilliseconds(1);
    base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(),
                                                  base::BindOnce(
                                                      [](std::shared_ptr<bool> alive, Ticker* ticker) {
                                                        if (!*alive) return;
                                                        ticker->most_late_ = std::max(
                                                            ticker->most_late_, base::TimeTicks::Now() - ticker->due_);
                                                        ticker->Post();
                                                      },
                                                      alive_, this),
                                                  base::TimeDelta::FromMilliseconds(1));
  }
  base::TimeTicks due_;
  base::TimeDelta most_late_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void StopOwner(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
}

void OurRead(benchmark::State& state, size_t bytes, uint32_t announced, bool expect_whole) {
  Scene& scene = TheScene();
  if (!scene.ok()) {
    state.SkipWithError("no X server of the program's own (Xvfb)");
    return;
  }
  double most_late_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const pid_t owner = scene.StartOwner(bytes, announced);
    if (owner < 0) {
      state.SkipWithError("the selection owner did not start");
      return;
    }
    state.ResumeTiming();
    std::optional<std::string> text;
    double late_ms = 0;
    {
      Ticker ticker;
      bool too_large = false;
      text = scene.selections->Read("CLIPBOARD", "UTF8_STRING", &too_large);
      late_ms = ticker.most_late().InMicroseconds() / 1000.0;
      if (expect_whole ? !text || text->size() != bytes : !too_large) {
        state.SkipWithError("the read did not end as expected");
        StopOwner(owner);
        return;
      }
    }
    state.PauseTiming();
    most_late_ms = std::max(most_late_ms, late_ms);
    text.reset();
    StopOwner(owner);
    state.ResumeTiming();
  }
  state.counters["late_ms"] = most_late_ms;
}

void XclipRead(benchmark::State& state, size_t bytes) {
  Scene& scene = TheScene();
  if (!scene.ok() || !platform::x11::testing::HasProgram("xclip")) {
    state.SkipWithError("no X server of the program's own (Xvfb) or no xclip");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const pid_t owner = scene.StartOwner(bytes, static_cast<uint32_t>(bytes));
    if (owner < 0) {
      state.SkipWithError("the selection owner did not start");
      return;
    }
    state.ResumeTiming();
    const std::string count = scene.display.Run("xclip -o -selection clipboard -t UTF8_STRING | wc -c");
    state.PauseTiming();
    StopOwner(owner);
    if (std::strtoull(count.c_str(), nullptr, 10) != bytes) {
      state.SkipWithError("xclip did not read the whole text");
      return;
    }
    state.ResumeTiming();
  }
}

void ReadRefused200MiB(benchmark::State& state) { OurRead(state, k200MiB, 1, false); }
void ReadWhole4MiB(benchmark::State& state) { OurRead(state, k4MiB, static_cast<uint32_t>(k4MiB), true); }
void Xclip200MiB(benchmark::State& state) { XclipRead(state, k200MiB); }
void Xclip4MiB(benchmark::State& state) { XclipRead(state, k4MiB); }

BENCHMARK(ReadRefused200MiB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Xclip200MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadWhole4MiB)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(Xclip4MiB)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
