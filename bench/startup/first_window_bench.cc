// Launch to the first visible window, whole process, on an X display of the program's own (Xvfb with
// openbox, as the window benchmarks have it): the brontile executable starting examples/hello, timed
// from its start until `xdotool search --onlyvisible --pid <pid>` finds its window (xdotool run again
// and again meanwhile), then left to finish on its own (not timed); against Debian's node 18 running
// `-e 0`, timed to its exit. Ratio Hello/NodeEmpty (goal at most 1.5).
//
// The application's built-in scripts' code cache lives in a folder of the program's own, filled by a
// run before the rounds, as a user's second start finds it. The rounds run interleaved, so the load
// of a shared machine falls on both alike; the medians and the ratio are printed after the runs.
//
//   build/ci/bench/startup/first_window_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/interleaved_rounds.h"
#include "platform/x11/testing/virtual_x_display.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

platform::x11::testing::VirtualXDisplay* g_display = nullptr;
std::string g_code_cache;
std::map<std::string, std::vector<double>> g_samples;

// The environment of this process less what would change how either program starts, plus `extra`.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("BRONTILE_", 0) == 0 || entry.rfind("NODE_OPTIONS=", 0) == 0 ||
        entry.rfind("NODE_EXTRA_CA_CERTS=", 0) == 0 ||
        entry.rfind("LD_LIBRARY_PATH=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Starts `argv` with `env`, its standard output on `out_fd` (or /dev/null when negative).
std::optional<pid_t> Spawn(std::vector<std::string> argv, std::vector<std::string> env, int out_fd) {
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  return pid;
}

// Whether xdotool finds a visible window of process `pid`.
bool HasVisibleWindow(pid_t pid) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::optional<pid_t> search =
      Spawn({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)},
            Environment({"DISPLAY=" + g_display->name()}), fds[1]);
  close(fds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (search) waitpid(*search, nullptr, 0);
  return out.find_first_of("0123456789") != std::string::npos;
}

// Waits for `pid` to end (killing it after `seconds`); whether it exited with status 0.
bool WaitForExit(pid_t pid, int seconds) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    usleep(2000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds from the start of the application to its first visible window; negative when it failed.
double TimeToFirstWindow() {
  const Clock::time_point start = Clock::now();
  std::optional<pid_t> pid = Spawn({BRONTILE_EXECUTABLE, BRONTILE_HELLO_APP},
                                   Environment({"DISPLAY=" + g_display->name(),
                                                "BRONTILE_CODE_CACHE_DIR=" + g_code_cache}),
                                   -1);
  if (!pid) return -1;
  std::optional<double> seconds;
  while (!seconds) {
    if (HasVisibleWindow(*pid)) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    if (waitpid(*pid, nullptr, WNOHANG) == *pid) return -1;  // ended without a window
    if (Clock::now() - start > std::chrono::seconds(20)) break;
  }
  const bool exited = WaitForExit(*pid, 20);
  return seconds && exited ? *seconds : -1;
}

// Seconds from the start of node 18 running `-e 0` to its exit; negative when it failed.
double TimeNodeEmpty() {
  const Clock::time_point start = Clock::now();
  std::optional<pid_t> pid =
      Spawn({NODE18_BINARY, "-e", "0"}, Environment({"LD_LIBRARY_PATH=" NODE18_LIBRARY_DIR}), -1);
  if (!pid) return -1;
  int status = 0;
  waitpid(*pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Measure(benchmark::State& state, const char* name, const char* program, double (*time)()) {
  if (!g_display || !g_display->ok()) {
    state.SkipWithError(g_display ? ("no X display: " + g_display->skip_reason()).c_str() : "no X display");
    return;
  }
  if (access(program, X_OK) != 0) {
    state.SkipWithError((std::string(program) + " is missing (run scripts/setup)").c_str());
    return;
  }
  for (auto _ : state) {
    const double seconds = time();
    if (seconds < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(seconds);
    g_samples[name].push_back(seconds);
  }
}

void BM_HelloFirstWindow(benchmark::State& state) {
  Measure(state, "hello-first-window", BRONTILE_EXECUTABLE, &TimeToFirstWindow);
}
void BM_Node18Empty(benchmark::State& state) { Measure(state, "node18-empty", NODE18_BINARY, &TimeNodeEmpty); }

BENCHMARK(BM_HelloFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Node18Empty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleavedRounds(argc, argv);
  // The server and the window manager write to standard output, which is the benchmark library's
  // report: they get /dev/null instead.
  std::fflush(stdout);
  const int report = dup(STDOUT_FILENO);
  const int null_output = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_output >= 0) {
    dup2(null_output, STDOUT_FILENO);
    close(null_output);
  }
  platform::x11::testing::VirtualXDisplay display({.width = 1280, .height = 1024, .window_manager = true});
  if (report >= 0) {
    dup2(report, STDOUT_FILENO);
    close(report);
  }
  g_display = &display;
  char directory[] = "/tmp/brontile-first-window-XXXXXX";
  if (mkdtemp(directory)) {
    g_code_cache = std::string(directory) + "/code-cache";
    std::filesystem::create_directories(g_code_cache);
    if (display.ok()) TimeToFirstWindow();  // fills the code cache
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, samples] : g_samples) {
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    std::fprintf(stderr, "median %-20s %6.1f ms (%.1f .. %.1f)\n", name.c_str(), Median(samples) * 1000, *low * 1000,
                 *high * 1000);
  }
  if (Median(g_samples["node18-empty"]) > 0)
    std::fprintf(stderr, "ratio hello-first-window / node18-empty: %.3f\n",
                 Median(g_samples["hello-first-window"]) / Median(g_samples["node18-empty"]));
  std::filesystem::remove_all(directory);
  return 0;
}
