// The whole GLSL preparation table and the text writer over a generated 1 MB WGSL module, against
// one copy of the same program through a clone context and its resolution. The goal is a ratio of
// at most 1 + the number of passes that change the module (the others cost only their scan).
//
//   build/ci/bench/shader_compiler/shader_compiler_bench --benchmark_filter='Preparation|CloneAndResolve'
//
// Ratio PreparationTableAndWriter / CloneAndResolve; `passes_that_change` gives the goal's count.

#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/glsl/generate_glsl.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace {

// About `bytes` of functions that give most passes work: compound assignments, a phony
// assignment, calls with side effects beside the values they change, a pointer argument, matrix
// constructors from scalars, an array constructor passed by value, bit builtins, float-to-integer
// conversions, and a uniform matrix of two rows read whole and by column. One compute entry point
// calls them all.
std::string MakeModule(size_t bytes) {
  std::string text =
      "struct S { m : mat2x2<f32>, @size(16) x : f32 }\n"
      "struct U { s : S, scale : vec4<f32> }\n"
      "@group(0) @binding(0) var<uniform> u : U;\n"
      "@group(0) @binding(1) var<storage, read_write> out : array<f32, 64>;\n"
      "var<private> counter : f32;\n"
      "fn bump() -> f32 { counter += 1.0; return counter; }\n"
      "fn pick(p : ptr<function, array<f32, 4>>, k : u32) -> f32 { return (*p)[k % 4u]; }\n"
      "fn take(a : array<f32, 2>) -> f32 { return a[0] + a[1]; }\n";
  std::string calls;
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "fn work_" + n + "(k : u32) -> f32 {\n";
    text += "  var acc = 0.0;\n  var a = array<f32, 4>(1.0, 2.0, 3.0, f32(k));\n";
    text += "  for (var j = 0u; j < 4u; j++) {\n";
    text += "    acc += a[j] * u.s.m[j % 2u].x + u.s.x;\n";
    text += "    a[j % 4u] += f32(countLeadingZeros(k + j) + extractBits(k, j, 3u));\n";
    text += "  }\n";
    text += "  _ = bump();\n";
    text += "  if (k > " + n + "u && bump() > 2.0) { acc += 1.0; }\n";
    text += "  acc = acc + pick(&a, k) + bump();\n";
    text += "  let m = mat2x2<f32>(acc, 1.0, 2.0, acc) * u.s.m;\n";
    text += "  return acc + m[1].x + take(array<f32, 2>(acc, u.scale.x)) + f32(i32(acc * 3.5));\n";
    text += "}\n";
    calls += "  total += work_" + n + "(k);\n";
  }
  text += "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) k : u32) {\n  var total = 0.0;\n";
  text += calls;
  text += "  out[k] = total;\n}\n";
  return text;
}

struct Prepared {
  std::unique_ptr<shc::SourceFile> file;
  std::unique_ptr<shc::ShaderProgram> program;
};

const Prepared& Module() {
  static const Prepared prepared = [] {
    Prepared p;
    p.file = std::make_unique<shc::SourceFile>("bench.wgsl", MakeModule(1 << 20));
    shc::wgsl::WgslParser parser(shc::wgsl::Lex(*p.file));
    parser.ParseModule();
    shc::ProgramBuilder builder = parser.TakeBuilder();
    shc::ResolveProgram(builder);
    p.program = std::make_unique<shc::ShaderProgram>(std::move(builder));
    return p;
  }();
  return prepared;
}

void BM_PreparationTableAndWriter(benchmark::State& state) {
  const shc::ShaderProgram& program = *Module().program;
  if (!program.IsValid()) {
    state.SkipWithError("the generated module is not valid");
    return;
  }
  shc::GlslOptions options;
  size_t bytes = 0;
  for (auto _ : state) {
    shc::GlslResult result;
    shc::GenerateGlsl(result, program, options, shc::GlslPreparationInputs{});
    if (result.tag() != 1) {
      state.SkipWithError("the module did not generate");
      return;
    }
    bytes = result.value()->glsl.size();
  }
  const shc::GlslPreparedProgram prepared = shc::PrepareForGlsl(program, options, shc::GlslPreparationInputs{});
  state.counters["passes_that_change"] = static_cast<double>(prepared.changed_passes.size());
  state.counters["glsl_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PreparationTableAndWriter)->Unit(benchmark::kMillisecond);

// The table alone, so that the writer's share of the figure above shows.
void BM_PreparationTable(benchmark::State& state) {
  const shc::ShaderProgram& program = *Module().program;
  shc::GlslOptions options;
  size_t nodes = 0;
  for (auto _ : state) {
    const shc::GlslPreparedProgram prepared = shc::PrepareForGlsl(program, options, shc::GlslPreparationInputs{});
    if (!prepared.program || !prepared.program->IsValid()) {
      state.SkipWithError("the module did not prepare");
      return;
    }
    nodes = prepared.program->NodeCount();
  }
  // The prepared program is larger than the source (saved values, guards, helpers): each pass
  // after the first that changes it clones and resolves more than the baseline does.
  state.counters["prepared_nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_PreparationTable)->Unit(benchmark::kMillisecond);

// The baseline: one copy of the program and its resolution.
void BM_CloneAndResolve(benchmark::State& state) {
  const shc::ShaderProgram& program = *Module().program;
  for (auto _ : state) {
    shc::ProgramBuilder destination;
    shc::CloneContext clone(&destination, program.program_id());
    clone.CloneSymbolsOf(program.Symbols());
    clone.CloneModule(program.Module());
    shc::ResolveProgram(destination);
    benchmark::DoNotOptimize(destination.NodeCount());
  }
  state.counters["nodes"] = static_cast<double>(program.NodeCount());
}
BENCHMARK(BM_CloneAndResolve)->Unit(benchmark::kMillisecond);

}  // namespace
