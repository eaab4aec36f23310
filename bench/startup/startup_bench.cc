// Start-up to first script output, whole process: the brontile executable in script-runtime mode
// and Debian's node 18 program (on the same libnode) run the same one-line script; each iteration
// starts the program, times until the first line arrives on its standard output, then waits for it
// to end (not timed). The repetitions of the two run interleaved; after the runs, the medians of
// all samples and their ratio are printed.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kScript[] = "console.log('hello')";

std::map<std::string, std::vector<double>> g_samples;

// Seconds from the start of the program to its first line of output; negative when it failed.
double TimeToFirstLine(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("BRONTILE_SCRIPT_MODE=", 0) == 0 || entry.rfind("LD_LIBRARY_PATH=", 0) == 0) continue;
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
  char buffer[256];
  bool got_line = false;
  ssize_t n;
  while (!got_line && (n = read(fds[0], buffer, sizeof(buffer))) > 0)
    got_line = std::find(buffer, buffer + n, '\n') != buffer + n;
  auto end = std::chrono::steady_clock::now();
  while (read(fds[0], buffer, sizeof(buffer)) > 0) {
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got_line || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

void Measure(benchmark::State& state, const char* name, std::vector<std::string> argv, std::vector<std::string> env) {
  if (access(argv[0].c_str(), X_OK) != 0) {
    state.SkipWithError((argv[0] + " is missing (run scripts/setup)").c_str());
    return;
  }
  for (auto _ : state) {
    double seconds = TimeToFirstLine(argv, env);
    if (seconds < 0) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(seconds);
    g_samples[name].push_back(seconds);
  }
}

void BM_BrontileScriptMode(benchmark::State& state) {
  Measure(state, "brontile", {BRONTILE_EXECUTABLE, "-e", kScript}, {"BRONTILE_SCRIPT_MODE=1"});
}
void BM_DebianNode18(benchmark::State& state) {
  Measure(state, "node18", {NODE18_BINARY, "-e", kScript}, {std::string("LD_LIBRARY_PATH=") + NODE18_LIBRARY_DIR});
}

// Repetitions of the two are interleaved (see main), so that the load of a shared machine falls on
// both alike.
BENCHMARK(BM_DebianNode18)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(15);
BENCHMARK(BM_BrontileScriptMode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(15);

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {interleave, aggregates});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double ours = Median(g_samples["brontile"]), node = Median(g_samples["node18"]);
  if (ours > 0 && node > 0)
    std::printf("median start-up to first output: brontile %.1f ms, node 18 %.1f ms, ratio %.3f\n", ours * 1000,
                node * 1000, ours / node);
  return 0;
}
