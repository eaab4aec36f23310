// Parse plus print of a generated 1 MB WGSL module, against the plain line split of the source
// (the first thing every compilation does with the text) and the lexer alone.

#include <benchmark/benchmark.h>

#include <string>

#include "shader_compiler/core/source.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"
#include "shader_compiler/wgsl/printer.h"

namespace {

// The text is built on the first call and kept for the life of the process, so every benchmark
// here measures the same bytes. Each one calls this before its timing loop, which keeps the
// generation out of the measured time.
const std::string& Module() {
  static const std::string text = [] {
    std::string s =
        "enable f16;\n"
        "struct Light {\n  position : vec3<f32>,\n  @align(16) color : vec4<f32>,\n  radius : f32,\n}\n"
        "@group(0) @binding(0) var<storage, read> lights : array<Light>;\n"
        "@group(0) @binding(1) var<uniform> params : vec4<f32>;\n";
    // The bound is on size and not on a count: the length is tested before each append, so the
    // text ends at 1,048,576 bytes or just over, by less than one helper function, and is never
    // cut inside one.
    for (int i = 0; s.size() < (1u << 20); ++i) {
      const std::string n = std::to_string(i);
      // The index keeps the function names distinct and also goes into a float literal in the
      // body: helper 12 is shade_12 and multiplies by 12.0.
      s += "// Shading helper " + n + "\n"
           "fn shade_" + n + "(p : vec3<f32>, n : vec3<f32>, count : u32) -> vec4<f32> {\n"
           "  var total = vec3<f32>(0.0, 0.0, 0.0);\n"
           "  for (var i = 0u; i < count; i++) {\n"
           "    let l = lights[i];\n"
           "    let d = l.position - p;\n"
           "    let k = max(dot(normalize(d), n), 0.0) * (l.radius / (length(d) + 1.0));\n"
           "    if (k > 0.001) && (i % 2u == 0u) {\n"
           "      total += l.color.rgb * k;\n"
           "    } else {\n"
           "      total = total * 0.5 + vec3<f32>(f32(i) * " + n + ".0);\n"
           "    }\n"
           "  }\n"
           "  return vec4<f32>(total * params.x, 1.0);\n"
           "}\n";
    }
    return s;
  }();
  return text;
}

void BM_ParseAndPrint(benchmark::State& state) {
  const std::string& text = Module();
  for (auto _ : state) {
    // Constructed inside the loop, so its cost and that of destroying the file, the program and
    // the printed text count in each iteration.
    shc::SourceFile file("bench.wgsl", text);
    shc::ShaderProgram program = shc::wgsl::ParseWgsl(file);
    if (!program.Diagnostics().empty()) state.SkipWithError("the generated module does not parse");
    shc::wgsl::WgslPrinterResult printed = shc::wgsl::GenerateWgsl(program);
    benchmark::DoNotOptimize(printed.wgsl.data());
  }
  // The rate is per byte of source text, so it compares directly with the other benchmarks in this
  // file.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndPrint)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
  const std::string& text = Module();
  for (auto _ : state) {
    shc::SourceFile file("bench.wgsl", text);
    shc::ShaderProgram program = shc::wgsl::ParseWgsl(file);
    benchmark::DoNotOptimize(program.last_node_id());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_PrintOnly(benchmark::State& state) {
  const std::string& text = Module();
  // File and program are made once before the loop, which leaves printing and freeing its result
  // as the measured work.
  shc::SourceFile file("bench.wgsl", text);
  const shc::ShaderProgram program = shc::wgsl::ParseWgsl(file);
  for (auto _ : state) {
    shc::wgsl::WgslPrinterResult printed = shc::wgsl::GenerateWgsl(program);
    benchmark::DoNotOptimize(printed.wgsl.data());
  }
  // These are bytes of the WGSL that was parsed, not of the text printed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["nodes"] = static_cast<double>(program.last_node_id());
}
BENCHMARK(BM_PrintOnly)->Unit(benchmark::kMillisecond);

void BM_LexOnly(benchmark::State& state) {
  const std::string& text = Module();
  for (auto _ : state) {
    // The file is rebuilt per iteration as in the parse benchmarks, so subtracting this time from
    // BM_ParseOnly's approximates the parser's own share.
    shc::SourceFile file("bench.wgsl", text);
    auto tokens = shc::wgsl::Lex(file);
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LexOnly)->Unit(benchmark::kMillisecond);

// Baseline: the source file's line split alone.
void BM_BaselineLineSplit(benchmark::State& state) {
  const std::string& text = Module();
  for (auto _ : state) {
    shc::SourceFileContent content(text);
    benchmark::DoNotOptimize(content.lines().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BaselineLineSplit)->Unit(benchmark::kMillisecond);

}  // namespace
