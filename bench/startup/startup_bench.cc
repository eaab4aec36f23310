// Start-up to first script output, whole process. Each iteration starts a program, times until
// its first non-empty line arrives on standard output, then waits for it to end (not timed):
//   brontile script mode from the build's prepared heap, and without it (BRONTILE_STARTUP_DATA=""),
//   Debian's node 18 (same libnode) started plainly, and from its own --build-snapshot heap of an
//   empty script (made once when the program starts),
//   the browser process running examples/paths (whose first line is the application's), with the
//   built-in scripts' code cache and without it, and without the application's prepared heap
//   (BRONTILE_STARTUP_DATA=""); node 18 running `-e 0`, timed to its exit (it prints nothing).
// The repetitions run interleaved, so the load of a shared machine falls on all alike; after the
// runs, the medians of all samples and their ratios are printed on standard error (standard output
// keeps the benchmark library's report).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/interleaved_rounds.h"

extern char** environ;

namespace {

constexpr char kScript[] = "console.log('hello')";

std::map<std::string, std::vector<double>> g_samples;
std::string g_node_snapshot;  // Debian's node 18's own heap of an empty script

// Seconds from the start of the program to its first line of output (or, with `to_exit`, to its
// end); negative when it failed.
double TimeToFirstLine(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                       bool to_exit = false) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Left out for both programs: what a desktop's session does not set and would change how
    // either starts (extra CA certificates are parsed in full by node's start in each of them).
    if (entry.rfind("BRONTILE_SCRIPT_MODE=", 0) == 0 || entry.rfind("LD_LIBRARY_PATH=", 0) == 0 ||
        entry.rfind("NODE_OPTIONS=", 0) == 0 || entry.rfind("NODE_EXTRA_CA_CERTS=", 0) == 0)
      continue;
    env_strings.push_back(entry);
  }
  for (const std::string& e : extra_env) env_strings.push_back(e);
  std::vector<char*> envp, args;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  auto start = std::chrono::steady_clock::now();
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  // The browser writes an empty line when it starts; the first line with text is the script's.
  char buffer[256];
  bool got_line = false;
  bool text = false;
  ssize_t n;
  while (!got_line && (n = read(fds[0], buffer, sizeof(buffer))) > 0) {
    for (ssize_t i = 0; i < n && !got_line; ++i) {
      if (buffer[i] == '\n')
        got_line = text;
      else
        text = true;
    }
  }
  auto end = std::chrono::steady_clock::now();
  while (read(fds[0], buffer, sizeof(buffer)) > 0) {
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (to_exit) {
    end = std::chrono::steady_clock::now();
    got_line = true;
  }
  if (!got_line || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

void Measure(benchmark::State& state, const char* name, std::vector<std::string> argv, std::vector<std::string> env,
             bool to_exit = false) {
  if (access(argv[0].c_str(), X_OK) != 0) {
    state.SkipWithError((argv[0] + " is missing (run scripts/setup)").c_str());
    return;
  }
  for (auto _ : state) {
    double seconds = TimeToFirstLine(argv, env, to_exit);
    if (seconds < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(seconds);
    g_samples[name].push_back(seconds);
  }
}

const char kNodeLibraryPath[] = "LD_LIBRARY_PATH=" NODE18_LIBRARY_DIR;

void BM_BrontilePreparedStart(benchmark::State& state) {
  Measure(state, "brontile", {BRONTILE_EXECUTABLE, "-e", kScript}, {"BRONTILE_SCRIPT_MODE=1"});
}
void BM_BrontilePlainStart(benchmark::State& state) {
  Measure(state, "brontile-plain", {BRONTILE_EXECUTABLE, "-e", kScript},
          {"BRONTILE_SCRIPT_MODE=1", "BRONTILE_STARTUP_DATA="});
}
void BM_DebianNode18(benchmark::State& state) {
  Measure(state, "node18", {NODE18_BINARY, "-e", kScript}, {kNodeLibraryPath});
}
void BM_DebianNode18Empty(benchmark::State& state) {
  Measure(state, "node18-empty", {NODE18_BINARY, "-e", "0"}, {kNodeLibraryPath}, true);
}
void BM_DebianNode18FromItsSnapshot(benchmark::State& state) {
  if (g_node_snapshot.empty()) {
    state.SkipWithError("node 18 could not build its snapshot");
    return;
  }
  Measure(state, "node18-snapshot", {NODE18_BINARY, "--snapshot-blob", g_node_snapshot, "-e", kScript},
          {kNodeLibraryPath});
}
// The hello application with the built-in scripts' code cache in a folder of its own (filled by
// a run before the rounds), and with no cache.
std::string g_code_cache;
void BM_BrontileHelloApplication(benchmark::State& state) {
  Measure(state, "hello", {BRONTILE_EXECUTABLE, BRONTILE_HELLO_APP}, {"BRONTILE_CODE_CACHE_DIR=" + g_code_cache});
}
void BM_BrontileHelloApplicationWithoutHeap(benchmark::State& state) {
  Measure(state, "hello-plain", {BRONTILE_EXECUTABLE, BRONTILE_HELLO_APP},
          {"BRONTILE_CODE_CACHE_DIR=" + g_code_cache, "BRONTILE_STARTUP_DATA="});
}
void BM_BrontileHelloApplicationWithoutCodeCache(benchmark::State& state) {
  Measure(state, "hello-uncached", {BRONTILE_EXECUTABLE, BRONTILE_HELLO_APP}, {"BRONTILE_CODE_CACHE_DIR="});
}

BENCHMARK(BM_DebianNode18)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(15);
BENCHMARK(BM_DebianNode18Empty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(15);
BENCHMARK(BM_DebianNode18FromItsSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(15);
BENCHMARK(BM_BrontilePreparedStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(15);
BENCHMARK(BM_BrontilePlainStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(15);
BENCHMARK(BM_BrontileHelloApplication)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(15);
BENCHMARK(BM_BrontileHelloApplicationWithoutHeap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(15);
BENCHMARK(BM_BrontileHelloApplicationWithoutCodeCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(15);

// Builds node 18's heap of an empty script in a fresh temporary directory.
std::string BuildNodeSnapshot() {
  char directory[] = "/tmp/brontile-startup-bench-XXXXXX";
  if (!mkdtemp(directory)) return {};
  const std::string entry = std::string(directory) + "/empty.js";
  const std::string blob = std::string(directory) + "/node.blob";
  if (FILE* file = std::fopen(entry.c_str(), "w")) std::fclose(file);
  const std::string command = std::string(kNodeLibraryPath) + " '" NODE18_BINARY "' --snapshot-blob '" + blob +
                              "' --build-snapshot '" + entry + "'";
  return std::system(command.c_str()) == 0 ? blob : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleavedRounds(argc, argv);
  if (access(NODE18_BINARY, X_OK) == 0) g_node_snapshot = BuildNodeSnapshot();
  char cache[] = "/tmp/brontile-startup-cache-XXXXXX";
  if (mkdtemp(cache)) {
    g_code_cache = cache;
    TimeToFirstLine({BRONTILE_EXECUTABLE, BRONTILE_HELLO_APP}, {"BRONTILE_CODE_CACHE_DIR=" + g_code_cache});
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::map<std::string, double> median;
  for (const auto& [name, samples] : g_samples) median[name] = Median(samples);
  for (const auto& [name, value] : median) {
    const auto [low, high] = std::minmax_element(g_samples[name].begin(), g_samples[name].end());
    std::fprintf(stderr, "median start-up to first output: %-16s %6.1f ms (%.1f .. %.1f)\n", name.c_str(), value * 1000,
                *low * 1000, *high * 1000);
  }
  auto ratio = [&](const char* ours, const char* baseline) {
    if (median[ours] > 0 && median[baseline] > 0)
      std::fprintf(stderr, "ratio %s / %s: %.3f\n", ours, baseline, median[ours] / median[baseline]);
  };
  ratio("brontile", "node18");
  ratio("brontile", "node18-snapshot");
  ratio("brontile-plain", "node18");
  ratio("hello", "node18");
  ratio("hello", "node18-empty");
  ratio("hello-plain", "node18-empty");
  ratio("hello", "hello-plain");
  ratio("hello-uncached", "node18");
  ratio("hello", "hello-uncached");
  if (!g_code_cache.empty()) std::filesystem::remove_all(g_code_cache);
  return 0;
}
