// The SPIR-V route over a generated program of 2,000 functions (about 200,000 IR instructions):
// BM_Route (conversion to the IR, the raise passes, printing and the words; the program is parsed
// and resolved once) against BM_Validate, the SPIR-V tools' validator (Vulkan 1.1) on the module
// the route writes, in the same run. The figure is the ratio of BM_Route's time to BM_Validate's.
// BM_AstRoute (the route straight from the syntax tree: preparation, the build and the words) runs
// against BM_Assemble, the SPIR-V tools' assembler on the disassembly of the module that route
// writes; that figure is the ratio of BM_AstRoute's time to BM_Assemble's.
//
//   build/ci/bench/shader_spirv/shader_spirv_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <spirv-tools/libspirv.hpp>

#include "shader_compiler/core/source.h"
#include "shader_compiler/ir_from_ast/convert_program.h"
#include "shader_compiler/resolver/resolver.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"
#include "shader_compiler/wgsl/lexer.h"
#include "shader_compiler/wgsl/parser.h"

namespace {

constexpr int kFunctions = 2000;
constexpr int kStatements = 12;

std::string ProgramText() {
  std::string s = "@group(0) @binding(0) var<storage, read_write> out: array<u32, " + std::to_string(kFunctions) +
                  ">;\n";
  for (int f = 0; f < kFunctions; ++f) {
    s += "fn f" + std::to_string(f) + "(x: u32) -> u32 {\n  var a = x;\n";
    for (int k = 0; k < kStatements; ++k) {
      s += "  a = (a ^ " + std::to_string((f + k) % 251) + "u) * 3u + (a >> " + std::to_string(k % 7 + 1) + "u);\n";
    }
    s += "  if (a > " + std::to_string(f) + "u) { a = a / (x + 1u); }\n  return a;\n}\n";
  }
  s += "@compute @workgroup_size(1) fn main() {\n";
  for (int f = 0; f < kFunctions; ++f) {
    s += "  out[" + std::to_string(f) + "] = f" + std::to_string(f) + "(out[" + std::to_string(f) + "]);\n";
  }
  s += "}\n";
  return s;
}

struct Fixture {
  Fixture() : file(std::make_unique<shc::SourceFile>("bench.wgsl", ProgramText())) {
    shc::wgsl::WgslParser parser(shc::wgsl::Lex(*file));
    parser.ParseModule();
    shc::ProgramBuilder builder = parser.TakeBuilder();
    shc::ResolveProgram(builder);
    program = std::make_unique<shc::ShaderProgram>(std::move(builder));
    if (!program->IsValid()) {
      std::fprintf(stderr, "the generated program is not valid\n");
      std::abort();
    }
    shc::StageResult<std::unique_ptr<shc::IrModule>> converted = shc::ConvertProgramToIr(*program);
    if (converted.tag() == 1) instructions = (*converted.value())->instruction_count();
    shc::StageResult<std::vector<uint32_t>> result = shc::GenerateSpirv(*program);
    if (result.tag() != 1) {
      std::fprintf(stderr, "the route refused the generated program\n");
      std::abort();
    }
    words = *result.value();
    shc::StageResult<std::vector<uint32_t>> from_ast = shc::GenerateSpirvFromAst(*program);
    if (from_ast.tag() != 1) {
      std::fprintf(stderr, "the syntax-tree route refused the generated program\n");
      std::abort();
    }
    ast_words = *from_ast.value();
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    if (!tools.Disassemble(ast_words, &ast_text)) std::abort();
  }
  std::unique_ptr<shc::SourceFile> file;
  std::unique_ptr<shc::ShaderProgram> program;
  std::vector<uint32_t> words;
  std::vector<uint32_t> ast_words;
  std::string ast_text;
  uint64_t instructions = 0;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_Route(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    shc::StageResult<std::vector<uint32_t>> result = shc::GenerateSpirv(*f.program);
    benchmark::DoNotOptimize(result);
  }
  state.counters["ir_instructions"] = static_cast<double>(f.instructions);
  state.counters["words"] = static_cast<double>(f.words.size());
}
BENCHMARK(BM_Route)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
  Fixture& f = Shared();
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  bool valid = true;
  for (auto _ : state) valid = tools.Validate(f.words) && valid;
  if (!valid) state.SkipWithError("the module is not valid");
  state.counters["words"] = static_cast<double>(f.words.size());
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_AstRoute(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    shc::StageResult<std::vector<uint32_t>> result = shc::GenerateSpirvFromAst(*f.program);
    benchmark::DoNotOptimize(result);
  }
  state.counters["words"] = static_cast<double>(f.ast_words.size());
}
BENCHMARK(BM_AstRoute)->Unit(benchmark::kMillisecond);

void BM_Assemble(benchmark::State& state) {
  Fixture& f = Shared();
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  std::vector<uint32_t> assembled;
  bool ok = true;
  for (auto _ : state) {
    assembled.clear();
    ok = tools.Assemble(f.ast_text, &assembled) && ok;
  }
  if (!ok) state.SkipWithError("the disassembly does not assemble");
  state.counters["words"] = static_cast<double>(assembled.size());
}
BENCHMARK(BM_Assemble)->Unit(benchmark::kMillisecond);

}  // namespace
