// A page of n empty frames (`<iframe>` without a source: about:blank) loaded to its load event in a page
// of ours (browser and renderer ends in this process), against the same page with n empty `<div>`s
// in their place (the baseline: what n elements cost without frames of their own):
//   - Divs/n: the baseline page.
//   - EmptyFrames/n: the frames page; past the page's bound of frames the rest are refused (one
//     console error) and the page loads. An empty frame holds its document, no script context.
//   - EmptyFramesEachScripted/n: the frames page, then a line of script run in every frame, which
//     makes each one's window: what every frame cost when each got a context at its commit.
// Counters: resident_mb, the resident set's growth over the last round (loaded page held; the allocator's
// free memory handed back before it started), kb_per_frame, that growth over Divs'
// at the same n per frame made, and frames, the frames the page holds.
//
//   build/ci/bench/page_dom/page_frames_bench
// Ratio: EmptyFrames/n over Divs/n (time and resident_mb); EmptyFramesEachScripted/n over EmptyFrames/n.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "engine/renderer/render_frame.h"
#include "engine/renderer/testing/page_harness.h"

namespace {

enum Kind { kDivs, kEmptyFrames, kEmptyFramesEachScripted };

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

std::filesystem::path WritePage(Kind kind, int n) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("page-frames-" + std::to_string(::getpid()) + "-" + std::to_string(kind) + "-" +
                                      std::to_string(n) + ".html");
  std::ofstream page(path);
  page << "<!doctype html><html><head><title>frames</title></head><body>";
  for (int i = 0; i < n; ++i) page << (kind == kDivs ? "<div></div>" : "<iframe></iframe>");
  page << "</body></html>";
  return path;
}

// Divs' growth at each n, for kb_per_frame (the baseline runs first).
std::map<int, double>& DivsGrowthKb() {
  static std::map<int, double> growth;
  return growth;
}

void Load(benchmark::State& state, Kind kind) {
  const int n = static_cast<int>(state.range(0));
  const std::filesystem::path path = WritePage(kind, n);
  const std::string url = "file://" + path.string();
  double growth_kb = 0;
  size_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const long before = ResidentKb();
    std::unique_ptr<engine::testing::PageHarness> harness = std::make_unique<engine::testing::PageHarness>();
    state.ResumeTiming();
    harness->LoadUrl(url);
    if (!harness->RunUntilLogged("loaded:" + url)) {
      state.SkipWithError("the page did not load");
      return;
    }
    engine::RenderFrame* main = harness->main_frame();
    frames = 1 + main->children().size();
    if (kind == kEmptyFramesEachScripted) {
      v8::HandleScope handles(harness->isolate());
      for (const std::unique_ptr<engine::RenderFrame>& child : main->children())
        if (child->RunScriptInMainWorld("document.readyState").IsEmpty()) {
          state.SkipWithError("script did not run in a frame");
          return;
        }
    }
    state.PauseTiming();
    growth_kb = static_cast<double>(ResidentKb() - before);
    harness.reset();
    state.ResumeTiming();
  }
  if (kind == kDivs) DivsGrowthKb()[n] = growth_kb;
  state.counters["resident_mb"] = growth_kb / 1024;
  state.counters["frames"] = static_cast<double>(frames);
  if (kind != kDivs && frames > 1 && DivsGrowthKb().contains(n))
    state.counters["kb_per_frame"] = (growth_kb - DivsGrowthKb()[n]) / static_cast<double>(frames - 1);
  std::filesystem::remove(path);
}

void Divs(benchmark::State& state) { Load(state, kDivs); }
void EmptyFrames(benchmark::State& state) { Load(state, kEmptyFrames); }
void EmptyFramesEachScripted(benchmark::State& state) { Load(state, kEmptyFramesEachScripted); }

void Sizes(benchmark::internal::Benchmark* bench) {
  for (int n : {100, 1000, 5000}) bench->Arg(n);
  bench->ArgName("n")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}
BENCHMARK(Divs)->Apply(Sizes);
BENCHMARK(EmptyFrames)->Apply(Sizes);
BENCHMARK(EmptyFramesEachScripted)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
