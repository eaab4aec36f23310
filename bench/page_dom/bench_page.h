// The page the DOM benchmarks run their script in: a file of their own, loaded into the in-process
// page harness.
#ifndef BRONTILE_BENCH_PAGE_DOM_BENCH_PAGE_H_
#define BRONTILE_BENCH_PAGE_DOM_BENCH_PAGE_H_

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/renderer/testing/page_harness.h"

namespace bench {

// Writes `html` to a file of this process named after `name`.
inline std::filesystem::path WriteBenchPage(std::string_view name, std::string_view html) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     (std::string(name) + "-" + std::to_string(::getpid()) + ".html");
  std::ofstream(path) << html;
  return path;
}

// Loads the page at `path` into `harness`; false, with the benchmark skipped, when it did not load.
inline bool LoadBenchPage(engine::testing::PageHarness& harness, const std::filesystem::path& path,
                          benchmark::State& state) {
  const std::string url = "file://" + path.string();
  harness.LoadUrl(url);
  if (harness.RunUntilLogged("loaded:" + url)) return true;
  state.SkipWithError("the page did not load");
  return false;
}

}  // namespace bench

#endif  // BRONTILE_BENCH_PAGE_DOM_BENCH_PAGE_H_
