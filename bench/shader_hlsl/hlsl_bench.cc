// The HLSL back end over a generated program of about 5,000 lines (storage and uniform buffers,
// loops, switches with continue, dynamic-index writes, struct array writes, atomics and builtin
// helpers): BM_GenerateHlsl (the preparation passes and the text writer; the program is parsed and
// resolved once) against BM_ParseResolve, lexing, parsing and resolving the same text, in the same
// run. The figure is the ratio of BM_GenerateHlsl's time to BM_ParseResolve's; `program_copies` is
// the number of passes that copied the whole program in one generation, and BM_Prepare times the
// passes alone.
//
//   build/ci/bench/shader_hlsl/shader_hlsl_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shader_compiler/core/diagnostic.h"
#include "shader_compiler/core/source.h"
#include "shader_compiler/hlsl/generate_hlsl.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/transforms/entry_point_io.h"
#include "shader_compiler/transforms/override_to_constant.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace {

constexpr int kFunctions = 280;

std::string ProgramText() {
  std::string s =
      "struct Item { values: array<f32, 8>, count: u32 }\n"
      "struct Params { scale: f32, bias: f32, limit: u32, mode: u32 }\n"
      "@group(0) @binding(0) var<storage, read_write> items: array<Item, 64>;\n"
      "@group(0) @binding(1) var<uniform> params: Params;\n"
      "@group(0) @binding(2) var<storage, read_write> counters: array<atomic<u32>, 16>;\n"
      "var<workgroup> shared_total: atomic<u32>;\n";
  for (int f = 0; f < kFunctions; ++f) {
    const std::string n = std::to_string(f);
    s += "fn step_" + n + "(x: u32) -> f32 {\n"
         "  var local: Item;\n"
         "  var v = vec4f(0.0);\n"
         "  var total = 0.0;\n"
         "  for (var i = 0u; i < params.limit; i++) {\n"
         "    switch ((i + " + n + "u) % 4u) {\n"
         "      case 0u: { continue; }\n"
         "      case 1u: { v[i % 4u] = f32(i) * params.scale; }\n"
         "      default: { local.values[i % 8u] = items[x % 64u].values[i % 8u]; }\n"
         "    }\n"
         "    total += modf(v.x + params.bias).fract + trunc(local.values[i % 8u]);\n"
         "  }\n"
         "  items[x % 64u].count = pack4x8unorm(v) + countLeadingZeros(x);\n"
         "  atomicAdd(&counters[x % 16u], 1u);\n"
         "  atomicAdd(&shared_total, x);\n"
         "  return total + f32(unpack2x16float(x).y);\n"
         "}\n";
  }
  s += "@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) index: u32) {\n  var sum = 0.0;\n";
  for (int f = 0; f < kFunctions; ++f) s += "  sum += step_" + std::to_string(f) + "(index + " + std::to_string(f) + "u);\n";
  s += "  items[index].values[0] = sum;\n}\n";
  return s;
}

struct Fixture {
  Fixture() : text(ProgramText()), file(std::make_unique<shc::SourceFile>("bench.wgsl", text)) {
    program = Parse(*file);
    if (!program->IsValid()) {
      std::fprintf(stderr, "the generated program is not valid:\n%s\n", shc::FormatDiagnostics(program->Diagnostics()).c_str());
      std::abort();
    }
    for (char c : text) lines += c == '\n';
    shc::HlslResult result;
    shc::GenerateHlsl(result, *program, {});
    if (result.tag() != 1) {
      std::fprintf(stderr, "the HLSL back end refused the generated program\n");
      std::abort();
    }
    hlsl_bytes = result.value()->hlsl.size();
    // The passes that copied the program, as the preparation step runs them.
    shc::TransformManager manager;
    for (const shc::HlslPreparationPass& pass : shc::HlslPreparationPasses()) {
      if (pass.add) pass.add(manager);
    }
    shc::TransformDataSet inputs;
    inputs.Emplace<shc::OverrideValueMap>();
    inputs.Emplace<shc::EntryPointIoConfig>(shc::InterfaceStyle::kStruct);
    shc::TransformDataSet outputs;
    std::vector<size_t> changed;
    manager.Run(*program, inputs, outputs, &changed);
    copies = changed.size();
  }
  static std::unique_ptr<shc::ShaderProgram> Parse(const shc::SourceFile& source) {
    shc::wgsl::WgslParser parser(shc::wgsl::Lex(source));
    parser.ParseModule();
    shc::ProgramBuilder builder = parser.TakeBuilder();
    shc::ResolveProgram(builder);
    return std::make_unique<shc::ShaderProgram>(std::move(builder));
  }
  std::string text;
  std::unique_ptr<shc::SourceFile> file;
  std::unique_ptr<shc::ShaderProgram> program;
  size_t lines = 0;
  size_t hlsl_bytes = 0;
  size_t copies = 0;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_GenerateHlsl(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    shc::HlslResult result;
    shc::GenerateHlsl(result, *f.program, {});
    benchmark::DoNotOptimize(result);
  }
  state.counters["lines"] = static_cast<double>(f.lines);
  state.counters["hlsl_bytes"] = static_cast<double>(f.hlsl_bytes);
  state.counters["program_copies"] = static_cast<double>(f.copies);
}
BENCHMARK(BM_GenerateHlsl)->Unit(benchmark::kMillisecond);

// The preparation passes alone: what the writer adds is BM_GenerateHlsl's time less this.
void BM_Prepare(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    shc::HlslPreparedProgram prepared = shc::PrepareHlslProgram(*f.program, {});
    benchmark::DoNotOptimize(prepared);
  }
  state.counters["program_copies"] = static_cast<double>(f.copies);
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

void BM_ParseResolve(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    std::unique_ptr<shc::ShaderProgram> program = Fixture::Parse(*f.file);
    benchmark::DoNotOptimize(program);
  }
  state.counters["lines"] = static_cast<double>(f.lines);
}
BENCHMARK(BM_ParseResolve)->Unit(benchmark::kMillisecond);

}  // namespace
