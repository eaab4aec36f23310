// The two programs of the page-message pairs, written into a directory of the run's: the brontile
// application (app/: package.json and the files given) and node 18's parent script
// (node_parent.js, which forks itself as the child), with the command and environment of each,
// and the main function that writes them, runs the benchmarks and removes them.
#ifndef BRONTILE_BENCH_PAGE_MESSAGES_PAIR_PROGRAMS_H_
#define BRONTILE_BENCH_PAGE_MESSAGES_PAIR_PROGRAMS_H_

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/interleaved_rounds.h"

inline std::filesystem::path g_pair_directory;

// Writes the programs into a new /tmp/brontile-<tag>-XXXXXX; `app` is app/'s files (name, text)
// beside a package.json naming the application `name` with main.js as its main.
inline bool WritePairPrograms(const std::string& tag, const std::string& node_parent, const std::string& name,
                              const std::vector<std::pair<std::string, std::string>>& app) {
  std::string directory = "/tmp/brontile-" + tag + "-XXXXXX";
  if (!mkdtemp(directory.data())) return false;
  g_pair_directory = directory;
  std::filesystem::create_directories(g_pair_directory / "app");
  std::ofstream(g_pair_directory / "node_parent.js") << node_parent;
  std::ofstream(g_pair_directory / "app" / "package.json") << R"({"name": ")" + name + R"(", "main": "main.js"})";
  for (const auto& [file, text] : app) std::ofstream(g_pair_directory / "app" / file) << text;
  return true;
}

inline std::vector<std::string> BrontileCommand() {
  return {BRONTILE_EXECUTABLE, (g_pair_directory / "app").string()};
}
// The window model's state in the run's directory, then `more`.
inline std::vector<std::string> BrontileEnvironment(std::vector<std::string> more = {}) {
  more.insert(more.begin(), "BRONTILE_WINDOW_STATE=" + (g_pair_directory / "windows.json").string());
  return more;
}
inline std::vector<std::string> Node18Command() { return {NODE18_BINARY, (g_pair_directory / "node_parent.js").string()}; }
inline std::vector<std::string> Node18Environment() { return {"LD_LIBRARY_PATH=" NODE18_LIBRARY_DIR}; }

// False, the benchmark skipped, when the program is not there to run.
inline bool PairProgramPresent(benchmark::State& state, const std::string& program) {
  if (access(program.c_str(), X_OK) == 0) return true;
  state.SkipWithError((program + " is missing (run scripts/setup)").c_str());
  return false;
}

// The main function: rounds interleaved, the programs written, the benchmarks run, `report`
// printed and the programs removed.
inline int RunPairBenchmarks(int argc, char** argv, const std::function<bool()>& write,
                             const std::function<void()>& report = {}) {
  InitializeInterleavedRounds(argc, argv);
  if (!write()) {
    std::fprintf(stderr, "cannot write the programs' files\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (report) report();
  std::filesystem::remove_all(g_pair_directory);
  return 0;
}

#endif  // BRONTILE_BENCH_PAGE_MESSAGES_PAIR_PROGRAMS_H_
