// Resolution and validation of a generated 1 MB module of module-scope values (constants,
// pipeline-overridable constants and private variables whose initializers are long arithmetic
// chains over earlier and later declarations), against parsing the same text.
//
//   build/ci/bench/shader_resolver/shader_resolver_bench --benchmark_min_time=1
//
// The figure is the ratio of BM_Resolve's time to BM_Parse's (MB/s of the same text).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "shader_compiler/core/source.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace {

constexpr int kDeclarationsPerKind = 3400;  // about 10k declarations, 1 MB

// `name` plus a chain of additions, subtractions and products over `a` and `b`.
std::string Chain(const std::string& a, const std::string& b, int i) {
  std::string s = "(" + a + " % 97) + " + std::to_string(i % 13);
  for (int k = 0; k < 4; ++k) {
    s += " - (" + b + " % 5) * " + std::to_string(k + 1) + " + " + std::to_string((i + k) % 7);
  }
  return s;
}

const std::string& Module() {
  static const std::string text = [] {
    const int half = kDeclarationsPerKind / 2;
    std::string s;
    for (int i = 0; i < kDeclarationsPerKind; ++i) {
      const std::string n = std::to_string(i);
      // The first half reads a later constant and the one before; the second half only earlier ones
      // of its own half.
      std::string first;
      std::string second;
      if (i < half) {
        first = "c" + std::to_string(i + half);
        second = i == 0 ? "1" : "c" + std::to_string(i - 1);
      } else {
        first = i == half ? "1" : "c" + std::to_string(i - 1);
        second = "3";
      }
      s += "const c" + n + " = " + Chain(first, second, i) + ";\n";
    }
    for (int i = 0; i < kDeclarationsPerKind; ++i) {
      const std::string n = std::to_string(i);
      const std::string previous = i == 0 ? "c0" : "o" + std::to_string(i - 1);
      // Overrides declared later than the constants they read and earlier than the ones after them.
      s += "override o" + n + ": i32 = " + Chain(previous, "c" + std::to_string((i * 7) % kDeclarationsPerKind), i) +
           ";\n";
    }
    for (int i = 0; i < kDeclarationsPerKind; ++i) {
      const std::string n = std::to_string(i);
      s += "var<private> v" + n + ": i32 = " +
           Chain("o" + std::to_string(kDeclarationsPerKind - 1 - i), "c" + std::to_string((i * 3) % kDeclarationsPerKind),
                 i) +
           ";\n";
    }
    return s;
  }();
  return text;
}

shc::ProgramBuilder Parse(const shc::SourceFile& file) {
  shc::wgsl::WgslParser parser(shc::wgsl::Lex(file));
  parser.ParseModule();
  return parser.TakeBuilder();
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = Module();
  const shc::SourceFile file("bench.wgsl", text);
  for (auto _ : state) {
    shc::ProgramBuilder builder = Parse(file);
    benchmark::DoNotOptimize(builder.NodeCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Resolve(benchmark::State& state) {
  const std::string& text = Module();
  const shc::SourceFile file("bench.wgsl", text);
  for (auto _ : state) {
    state.PauseTiming();
    shc::ProgramBuilder builder = Parse(file);
    state.ResumeTiming();
    if (!shc::ResolveProgram(builder)) {
      state.SkipWithError(builder.Diagnostics().diagnostics().front().message.c_str());
      break;
    }
    state.PauseTiming();
    {
      shc::ProgramBuilder done = std::move(builder);  // destroyed outside the measurement
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMillisecond);

}  // namespace
