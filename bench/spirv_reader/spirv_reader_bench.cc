// The SPIR-V reader's ParseBinary (validation, the tools' module, the translation into a program)
// against the SPIR-V tools' validator (Vulkan 1.1) on the same words, in the same run:
//   BM_ParseBlocks / BM_ValidateBlocks: one function of 10,000 blocks, each storing to a private
//     variable and branching to the next;
//   BM_ParseIds / BM_ValidateIds: a module of thousands of ids, 1,500 small functions of their own
//     constants, each called once from the entry point.
// The figure is the ratio of each Parse time to its Validate time.
//
//   build/ci/bench/spirv_reader/spirv_reader_bench --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spirv-tools/libspirv.hpp>

#include "shader_compiler/spirv_reader/parser.h"

namespace {

// Generates two modules as SPIR-V assembly text and turns each into words once, on first use, in a
// function-local static. Before any timing, Assemble checks that both the tools and the reader
// accept the words, so neither side can be timed on an early refusal. Parse and Validate then loop
// over the same vector, which keeps their times comparable.
constexpr int kBlocks = 10000;
constexpr int kFunctions = 1500;

// Shared head of both modules. It names %main before any definition, so each generator must define
// a %main of type %fn. The closing newline lets the generators append whole lines.
constexpr const char* kPrelude = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%fnu = OpTypeFunction %uint %uint
%pu = OpTypePointer Private %uint
%counter = OpVariable %pu Private
)";

std::string BlocksModule() {
  std::string s = kPrelude;
  s += "%main = OpFunction %void None %fn\n";
  // Block 0 loads the counter, adds it to itself, stores it and branches to %b1; block 9999 has no
  // successor and returns.
  for (int b = 0; b < kBlocks; ++b) {
    const std::string n = std::to_string(b);
    s += "%b" + n + " = OpLabel\n%l" + n + " = OpLoad %uint %counter\n%a" + n + " = OpIAdd %uint %l" + n + " %l" + n +
         "\nOpStore %counter %a" + n + "\n";
    s += b + 1 < kBlocks ? "OpBranch %b" + std::to_string(b + 1) + "\n" : "OpReturn\n";
  }
  return s + "OpFunctionEnd\n";
}

std::string IdsModule() {
  std::string s = kPrelude;
  // Constants stand ahead of the first function, as the module layout demands. The values 1, 8, 15
  // up to 10494 are all different, so none is declared twice.
  for (int f = 0; f < kFunctions; ++f) s += "%c" + std::to_string(f) + " = OpConstant %uint " + std::to_string(f * 7 + 1) + "\n";
  for (int f = 0; f < kFunctions; ++f) {
    const std::string n = std::to_string(f);
    // Function f returns (x * c) ^ x, with c its own constant.
    s += "%f" + n + " = OpFunction %uint None %fnu\n%x" + n + " = OpFunctionParameter %uint\n%e" + n +
         " = OpLabel\n%m" + n + " = OpIMul %uint %x" + n + " %c" + n + "\n%r" + n + " = OpBitwiseXor %uint %m" + n +
         " %x" + n + "\nOpReturnValue %r" + n + "\nOpFunctionEnd\n";
  }
  s += "%main = OpFunction %void None %fn\n%entry = OpLabel\n%v = OpLoad %uint %counter\n";
  // Each call takes the previous call's result, starting from %v, and the last one is stored, so
  // every result has a use.
  std::string value = "%v";
  for (int f = 0; f < kFunctions; ++f) {
    const std::string result = "%call" + std::to_string(f);
    s += result + " = OpFunctionCall %uint %f" + std::to_string(f) + " " + value + "\n";
    value = result;
  }
  return s + "OpStore %counter " + value + "\nOpReturn\nOpFunctionEnd\n";
}

std::vector<uint32_t> Assemble(const std::string& text) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  std::vector<uint32_t> words;
  // Validation runs only once the text has assembled.
  if (!tools.Assemble(text, &words) || !tools.Validate(words)) {
    std::fprintf(stderr, "the generated module does not assemble or validate\n");
    std::abort();
  }
  shc::SpirvReaderParser parser(words);
  if (!parser.ParseBinary()) {
    std::fprintf(stderr, "the reader refused the generated module: %s\n", parser.error().c_str());
    std::abort();
  }
  return words;
}

const std::vector<uint32_t>& Blocks() {
  static const std::vector<uint32_t> words = Assemble(BlocksModule());
  return words;
}

const std::vector<uint32_t>& Ids() {
  static const std::vector<uint32_t> words = Assemble(IdsModule());
  return words;
}

void Parse(benchmark::State& state, const std::vector<uint32_t>& words) {
  for (auto _ : state) {
    // A fresh parser per iteration, so its construction and destruction are timed too.
    shc::SpirvReaderParser parser(words);
    bool ok = parser.ParseBinary();
    benchmark::DoNotOptimize(ok);
  }
  state.counters["words"] = static_cast<double>(words.size());
}

void Validate(benchmark::State& state, const std::vector<uint32_t>& words) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
  bool valid = true;
  // Validate stands left of &&, so it still runs in every iteration after a failure.
  for (auto _ : state) valid = tools.Validate(words) && valid;
  if (!valid) state.SkipWithError("the module is not valid");
  state.counters["words"] = static_cast<double>(words.size());
}

// The argument is evaluated before the timed loop starts, which keeps the assembling out of the
// figure.
void BM_ParseBlocks(benchmark::State& state) { Parse(state, Blocks()); }
void BM_ValidateBlocks(benchmark::State& state) { Validate(state, Blocks()); }
void BM_ParseIds(benchmark::State& state) { Parse(state, Ids()); }
void BM_ValidateIds(benchmark::State& state) { Validate(state, Ids()); }
BENCHMARK(BM_ParseBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseIds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateIds)->Unit(benchmark::kMillisecond);

}  // namespace
