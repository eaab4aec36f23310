// Function bodies and entry points read from SPIR-V: the statements the reader writes, checked on
// the printed program, and round trips (the reader's program, resolved, written back to SPIR-V
// by the IR route and validated), run on the compute device when there is one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"
#include "shader_compiler/spirv_reader/function_emitter.h"
#include "shader_compiler/spirv_reader/parser.h"
#include "shader_compiler/spirv_reader/reader.h"
#include "shader_compiler/spirv_reader/reader_attributes.h"
#include "shader_compiler/spirv_reader/tests/reader_test_support.h"
#include "shader_compiler/tests/vulkan_compute.h"
#include "shader_compiler/wgsl/printer.h"

namespace shc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What reading one module gave: the printed program, or why there is none.
struct Read {
  // An empty string means success, as ok() tests nothing else, so each failing path has to put
  // some text here.
  std::string error;  // the reader's failure, or the program's diagnostics
  std::string wgsl;
  // Filled last and only for a valid program. `wgsl` can be set without it, when a program was
  // printed but did not resolve.
  std::optional<ShaderProgram> program;
  bool ok() const { return error.empty(); }
};

// Takes the words through the reader, the printer and the validity check, and stops at the first
// failure with its text in `error`. It records no test failure itself, so a test can also expect a
// refusal.
Read ReadModule(const std::vector<uint32_t>& words) {
  Read read;
  SpirvReadResult result = ReadSpirv(words);
  if (!result.error.empty()) {
    read.error = result.error;
    return read;
  }
  if (!result.program) {
    read.error = "no program";
    return read;
  }
  // Printed before the validity check, so that diagnostics can be shown next to the program they
  // are about, and before the program is moved out of the result below.
  const wgsl::WgslPrinterResult printed = wgsl::GenerateWgsl(*result.program);
  read.wgsl = printed.wgsl;
  if (!result.program->IsValid()) {
    read.error = spirv_test::Messages(&result.program->Diagnostics()) + "\n" + read.wgsl;
    return read;
  }
  read.program.emplace(std::move(*result.program));
  return read;
}

// The reader's program written back to SPIR-V by the IR route; empty with a failure recorded.
std::vector<uint32_t> RoundTrip(const Read& read) {
  // A module that could not be read is reported here too, so a test that calls RoundTrip alone
  // still shows the reader's error.
  if (!read.program) {
    ADD_FAILURE() << read.error;
    return {};
  }
  StageResult<std::vector<uint32_t>> result = GenerateSpirv(*read.program);
  // Tag 1 is the state that holds a value. value() is read past this check and diagnostics()
  // inside it.
  if (result.tag() != 1) {
    ADD_FAILURE() << spirv_test::Messages(result.diagnostics()) << "\n" << read.wgsl;
    return {};
  }
  const std::string errors = spirv_test::ValidationErrors(*result.value());
  EXPECT_EQ(errors, "") << read.wgsl;
  // Words that do not validate are not handed on. Tests that run the result on a device assert
  // that it is not empty and so stop before the run.
  return errors.empty() ? *result.value() : std::vector<uint32_t>{};
}

std::vector<uint32_t> Glsl(const std::string& source, const std::string& stage) {
  std::string error;
  std::vector<uint32_t> words = reader_test::CompileGlsl(source, stage, &error);
  EXPECT_FALSE(words.empty()) << error << "\n" << source;
  return words;
}

// On failure the test is marked failed with the assembler's message and the text, and the empty
// result goes on to the caller; reading it then fails as well, with the reader's own message.
std::vector<uint32_t> Assembly(const std::string& text) {
  std::string error;
  std::vector<uint32_t> words = reader_test::Assemble(text, &error);
  EXPECT_FALSE(words.empty()) << error << "\n" << text;
  return words;
}

// spirv-opt's optimised form of a module: values in phis rather than in variables.
std::vector<uint32_t> Optimized(const std::vector<uint32_t>& words) {
  // Each ScratchFile call gives a new name, so input and output are different files although the
  // suffix is the same.
  const std::filesystem::path in = reader_test::ScratchFile(".spv");
  const std::filesystem::path out = reader_test::ScratchFile(".spv");
  reader_test::WriteWords(in, words);
  const reader_test::CommandResult result =
      reader_test::Run("spirv-opt -O --target-env=vulkan1.1 -o '" + out.string() + "' '" + in.string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  return result.status == 0 ? reader_test::ReadWords(out) : std::vector<uint32_t>{};
}

// A compute module around one function body (%1): a storage buffer `buf` of u32 (`%pu` points at
// an element), a function-scope pointer type `%pfu`, and constants the bodies use.
constexpr const char* kComputePrelude = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main"
OpExecutionMode %1 LocalSize 1 1 1
OpName %buf "buf"
OpName %priv "counter"
OpName %90 "S"
OpMemberName %90 0 "data"
OpDecorate %rta ArrayStride 4
OpMemberDecorate %90 0 Offset 0
OpDecorate %90 Block
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%bool = OpTypeBool
%true = OpConstantTrue %bool
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%u2 = OpConstant %uint 2
%u3 = OpConstant %uint 3
%u4 = OpConstant %uint 4
%f1 = OpConstant %float 1
%f2 = OpConstant %float 2
%v2 = OpTypeVector %float 2
%v3 = OpTypeVector %float 3
%v4 = OpTypeVector %float 4
%v3u = OpTypeVector %uint 3
%m2 = OpTypeMatrix %v2 2
%c12 = OpConstantComposite %v2 %f1 %f2
%c21 = OpConstantComposite %v2 %f2 %f1
%c3 = OpConstantComposite %v3 %f1 %f2 %f1
%rta = OpTypeRuntimeArray %uint
%90 = OpTypeStruct %rta
%pS = OpTypePointer StorageBuffer %90
%buf = OpVariable %pS StorageBuffer
%pu = OpTypePointer StorageBuffer %uint
%pfu = OpTypePointer Function %uint
%pfv3 = OpTypePointer Function %v3
%pff = OpTypePointer Function %float
%pfv2 = OpTypePointer Function %v2
%pfm2 = OpTypePointer Function %m2
%fnu = OpTypeFunction %uint
%p0 = OpTypePointer Private %uint
%priv = OpVariable %p0 Private
)";

// `functions` is placed after the prelude's types and before %1, so it may hold more type
// declarations as well as whole functions, as long as the types come first. `body` has to open
// with an OpLabel and end with a terminator; OpFunctionEnd is added here.
std::string ComputeModule(const std::string& body, const std::string& functions = "") {
  return std::string(kComputePrelude) + functions + "%1 = OpFunction %void None %fn\n" + body + "OpFunctionEnd\n";
}

Read ReadBody(const std::string& body, const std::string& functions = "") {
  return ReadModule(Assembly(ComputeModule(body, functions)));
}

// Expects the body to read and print `expected` pieces, in this order.
void ExpectPrinted(const Read& read, const std::vector<std::string>& expected) {
  ASSERT_TRUE(read.ok()) << read.error;
  // The search position moves past each match, so pieces must appear in order and without overlap.
  // A piece listed twice must occur twice: the atomics test lists the same atomicLoad call two
  // times to demand two loads.
  size_t at = 0;
  for (const std::string& piece : expected) {
    const size_t found = read.wgsl.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << piece << "\n" << read.wgsl;
    at = found + piece.size();
  }
}

// The members are filled by position, and a case with nothing to exclude can leave the last one
// out.
struct BodyCase {
  const char* name;
  std::string body;
  std::vector<std::string> printed;  // in order
  // Searched for in the whole printed program, declarations included, not just in the body.
  std::vector<std::string> absent;
};

// All cases of one call share `functions`, so each printed program contains them. An ASSERT that
// fails inside ExpectPrinted returns from that helper alone; the absence checks and the round trip
// of the case still run, and so do the cases after it.
void RunBodyCases(const std::vector<BodyCase>& cases, const std::string& functions = "") {
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ReadBody(c.body, functions);
    ExpectPrinted(read, c.printed);
    for (const std::string& piece : c.absent) EXPECT_THAT(read.wgsl, Not(HasSubstr(piece)));
    // A case without expected pieces prints its program, which shows the text to copy when a new
    // case is written.
    if (c.printed.empty()) std::cout << read.wgsl << "\n";
    // The returned words are dropped. What counts is that RoundTrip records a failure when the
    // program cannot be written back or its SPIR-V does not validate.
    RoundTrip(read);
  }
}

// Ids written as numbers keep their value, and an id without an OpName is printed as x_ and that
// number. In the first case %100 is used once, by %101, and is printed in its place; %102 is both
// operands of %103 and so becomes the let x_102, which avoids writing the sum twice.
TEST(TranslationTest, PureValuesAndTheirPlacement) {
  // OpSelect lists the value for true first while WGSL's select takes the value for false first,
  // so `%u1 %u0` is printed as select(0u, 1u, ...). For OpSMod, WGSL's % takes the sign of the
  // dividend, so the divisor is added when the remainder is not zero and its sign differs from the
  // divisor's: -7 % 3 is -1, and adding 3 gives 2.
  RunBodyCases({
      {"used once: at its use; used twice: a let read by both", R"(%10 = OpLabel
%100 = OpIAdd %uint %u1 %u2
%101 = OpIMul %uint %100 %u3
%60 = OpAccessChain %pu %buf %i0 %i0
OpStore %60 %101
%102 = OpIAdd %uint %u1 %u1
%103 = OpIMul %uint %102 %102
OpStore %60 %103
OpReturn
)",
       {"buf.data[0i] = ((1u + 2u) * 3u);", "let x_102 = (1u + 1u);", "buf.data[0i] = (x_102 * x_102);"},
       {"let x_100", "let x_101", "let x_103"}},
      {"shuffle operands are named even when used once", R"(%10 = OpLabel
%50 = OpVariable %pfv3 Function
%100 = OpFAdd %v2 %c12 %c21
%101 = OpFMul %v2 %c12 %c12
%102 = OpVectorShuffle %v3 %100 %101 0 1 2
OpStore %50 %102
OpReturn
)",
       {"let x_100 = (", "let x_101 = (", "x_50 = vec3f(x_100.xy, x_101.x);"},
       {}},
      {"one repeated scalar makes a splat", R"(%10 = OpLabel
%50 = OpVariable %pfv3 Function
%100 = OpFAdd %float %f1 %f2
%101 = OpCompositeConstruct %v3 %100 %100 %100
OpStore %50 %101
OpReturn
)",
       {"let x_100 = (1.0f + 2.0f);", "x_50 = vec3f(x_100);"}, {}},
      {"a dynamic vector insert goes through a temporary", R"(%10 = OpLabel
%50 = OpVariable %pfv3 Function
%51 = OpLoad %uint %priv
%100 = OpVectorInsertDynamic %v3 %c3 %f2 %51
OpStore %50 %100
OpReturn
)",
       {"var x_100_1 = vec3f(1.0f, 2.0f, 1.0f);", "x_100_1[x_51] = 2.0f;", "let x_100 = x_100_1;",
        "x_50 = x_100;"},
       {}},
      {"a call of a void function is a call statement; a value is named", R"(%10 = OpLabel
%100 = OpFunctionCall %void %20
%101 = OpFunctionCall %uint %30
%60 = OpAccessChain %pu %buf %i0 %i0
OpStore %60 %101
OpReturn
)",
       {"fn x_20() {", "fn x_30() -> u32 {", "x_20();", "let x_101 = x_30();", "buf.data[0i] = x_101;"}, {}},
      {"signedness: operands bitcast to what the opcode reads, the result to its type", R"(%10 = OpLabel
%52 = OpLoad %uint %priv
%100 = OpSDiv %uint %52 %u2
%101 = OpShiftRightArithmetic %uint %100 %i1
%102 = OpSLessThan %bool %101 %i0
%103 = OpSelect %uint %102 %u1 %u0
%60 = OpAccessChain %pu %buf %i0 %i0
OpStore %60 %103
OpReturn
)",
       {"select(0u, 1u, (bitcast<i32>(bitcast<u32>((bitcast<i32>(bitcast<u32>((bitcast<i32>(x_52) / bitcast<i32>(2u)))) "
        ">> bitcast<u32>(1i)))) < 0i))"},
       {}},
      {"modulo with the sign of the divisor", R"(%10 = OpLabel
%52 = OpLoad %uint %priv
%53 = OpBitcast %int %52
%100 = OpSMod %int %53 %i1
%101 = OpBitcast %uint %100
%60 = OpAccessChain %pu %buf %i0 %i0
OpStore %60 %101
OpReturn
)",
       {"let x_53 = bitcast<i32>(x_52);",
        "buf.data[0i] = bitcast<u32>(select((x_53 % 1i), ((x_53 % 1i) + 1i), (((x_53 % 1i) != i32()) & "
        "(((x_53 % 1i) < i32()) != (1i < i32())))));"},
       {}},
  }, R"(%20 = OpFunction %void None %fn
%21 = OpLabel
OpReturn
OpFunctionEnd
%30 = OpFunction %uint None %fnu
%31 = OpLabel
OpReturnValue %u4
OpFunctionEnd
)");
}


// The failure text of words read without the validator in front (for input it would refuse).
std::string UnvalidatedFailure(const std::string& text) {
  SpirvReaderParser parser(Assembly(text));
  // Must be set before ParseBinary. With the validator in front, these modules would end in its
  // message and the reader's own check would not be reached.
  parser.set_skip_validation_for_testing(true);
  InternalCompilerErrorCount internal_errors;
  // A read that succeeds is recorded as a failure of the test; the error text, then possibly
  // empty, is still returned for the caller's checks.
  EXPECT_FALSE(parser.ParseBinary());
  return parser.error();
}

// Each body is a small control-flow graph, and the printed text has to keep its nesting. In the
// second case the true arm %20 branches to %30, which is also the false target but not the merge
// block %50. So %30 runs on both ways and is printed once after the if, inside `if true`, instead
// of as an else.
TEST(TranslationTest, StructuredStatements) {
  // WGSL has no statement that leaves an if, so the early-exit case uses a variable named after
  // the header block, guard10. With a loaded value of 1 the counter becomes 3 and the guard is
  // cleared, so the store of 4 is skipped. With 0 the guard stays true and the 4 is stored. In the
  // switch with shared clauses, the values 3 and 1 select the same block and are printed as `1u,
  // 3u`.
  RunBodyCases({
      {"a false edge to the merge gives no else", R"(%10 = OpLabel
%52 = OpLoad %uint %priv
%53 = OpULessThan %bool %52 %u2
OpSelectionMerge %30 None
OpBranchConditional %53 %20 %30
%20 = OpLabel
OpStore %priv %u1
OpBranch %30
%30 = OpLabel
OpReturn
)",
       {"if (x_52 < 2u) {\n    counter = 1u;\n  }\n  return;"}, {"else"}},
      {"a premerge part sits in a block that always runs", R"(%10 = OpLabel
%52 = OpLoad %uint %priv
%53 = OpULessThan %bool %52 %u2
OpSelectionMerge %50 None
OpBranchConditional %53 %20 %30
%20 = OpLabel
OpStore %priv %u1
OpBranch %30
%30 = OpLabel
OpStore %priv %u2
OpBranch %50
%50 = OpLabel
OpReturn
)",
       {"if (x_52 < 2u) {\n    counter = 1u;\n  }\n  if true {\n    counter = 2u;\n  }\n  return;"}, {"else"}},
      {"a default that is the merge is an empty last clause; values of one block share a clause, sorted",
       R"(%10 = OpLabel
%52 = OpLoad %uint %priv
OpSelectionMerge %50 None
OpSwitch %52 %50 3 %20 1 %20 2 %30
%20 = OpLabel
OpStore %priv %u1
OpBranch %50
%30 = OpLabel
OpStore %priv %u2
OpBranch %50
%50 = OpLabel
OpReturn
)",
       {"switch x_52 {", "case 2u: {", "case 1u, 3u: {\n      counter = 1u;\n      break;\n    }",
        "default: {\n    }\n  }"},
       {}},
      {"a default that is the merge also takes the values that select the merge", R"(%10 = OpLabel
%52 = OpLoad %uint %priv
OpSelectionMerge %50 None
OpSwitch %52 %50 1 %20 7 %50
%20 = OpLabel
OpStore %priv %u1
OpBranch %50
%50 = OpLabel
OpReturn
)",
       {"case 1u: {", "case 7u, default: {\n    }"}, {}},
      {"swapping phis read saved copies; a loop left on the false edge of its continuing part", R"(%10 = OpLabel
OpBranch %20
%20 = OpLabel
%60 = OpPhi %uint %u1 %10 %61 %30
%61 = OpPhi %uint %u2 %10 %60 %30
%62 = OpPhi %uint %u0 %10 %63 %30
OpLoopMerge %40 %30 None
OpBranch %30
%30 = OpLabel
%63 = OpIAdd %uint %62 %u1
%64 = OpULessThan %bool %63 %u3
OpBranchConditional %64 %20 %40
%40 = OpLabel
%65 = OpISub %uint %60 %61
OpStore %priv %65
OpReturn
)",
       {"var x_60 : u32;", "var x_61 : u32;", "var x_62 : u32;", "x_60 = 1u;\n  x_61 = 2u;\n  x_62 = 0u;",
        "var x_63 : u32;\n  loop {", "continuing {", "x_63 = (x_62 + 1u);", "let x_60_c30 = x_60;", "let x_61_c30 = x_61;",
        "x_60 = x_61_c30;\n      x_61 = x_60_c30;\n      x_62 = x_63;\n      break if !(x_63 < 3u);",
        "counter = (x_60 - x_61);"},
       {}},
      {"a loop body leaves early through a break and goes on through a continue", R"(%10 = OpLabel
OpBranch %20
%20 = OpLabel
OpLoopMerge %40 %30 None
OpBranch %21
%21 = OpLabel
%52 = OpLoad %uint %priv
%53 = OpULessThan %bool %52 %u2
OpSelectionMerge %25 None
OpBranchConditional %53 %22 %25
%22 = OpLabel
OpBranch %40
%25 = OpLabel
%54 = OpIEqual %bool %52 %u3
OpSelectionMerge %27 None
OpBranchConditional %54 %26 %27
%26 = OpLabel
OpBranch %30
%27 = OpLabel
OpStore %priv %u1
OpBranch %30
%30 = OpLabel
OpBranchConditional %true %20 %40
%40 = OpLabel
OpReturn
)",
       {"loop {", "if (x_52 < 2u) {\n      break;\n    }", "if (x_52 == 3u) {\n      continue;\n    }",
        "counter = 1u;", "continuing {\n      break if !true;\n    }"},
       {}},
      {"an early exit from an if-selection clears its guard; the rest of the selection runs under it", R"(%10 = OpLabel
%52 = OpLoad %uint %priv
%53 = OpULessThan %bool %52 %u2
%54 = OpIEqual %bool %52 %u1
OpSelectionMerge %50 None
OpBranchConditional %53 %20 %50
%20 = OpLabel
OpStore %priv %u3
OpBranchConditional %54 %50 %30
%30 = OpLabel
OpStore %priv %u4
OpBranch %50
%50 = OpLabel
OpReturn
)",
       {"var guard10 = true;", "if (x_52 < 2u) {\n    counter = 3u;", "if (x_52 == 1u) {\n      guard10 = false;\n    }",
        "if guard10 {\n      counter = 4u;"},
       {"else"}},
      {"a loop whose header is its own continue target", R"(%10 = OpLabel
OpBranch %20
%20 = OpLabel
%52 = OpLoad %uint %priv
%53 = OpIAdd %uint %52 %u1
OpStore %priv %53
%54 = OpULessThan %bool %53 %u4
OpLoopMerge %40 %20 None
OpBranchConditional %54 %20 %40
%40 = OpLabel
OpReturn
)",
       {"loop {", "counter = x_53;", "if (x_53 < 4u) {\n    } else {\n      break;\n    }"}, {"continuing"}},
  });
}

// Indices of an access chain are ids of constants and keep the constant's type, so %i1 prints as
// 1i. The indices of OpCompositeExtract are literals in the instruction and print as unsigned, as
// in x_52[1u]. An insert copies the whole vector to a variable, changes one component and reads
// the result back.
TEST(TranslationTest, AccessChainsAndCompositeWalks) {
  // Shuffle indices number the components of both vectors in a row. With two vectors of two
  // components, 0 and 1 are x and y of x_52, and 2 and 3 are x and y of x_53. So `3 2` is the
  // single swizzle x_53.yx, while `2 4294967295 3` breaks at the undefined component, for which
  // x_52.x is printed, and gives three separate parts.
  RunBodyCases({
      {"a chain without indices stands for its base", R"(%10 = OpLabel
%50 = OpVariable %pfu Function
%70 = OpAccessChain %pfu %50
OpStore %70 %u1
%71 = OpLoad %uint %70
OpStore %priv %71
OpReturn
)",
       {"var x_50 : u32;", "x_50 = 1u;", "let x_71 = x_50;", "counter = x_71;"}, {}},
      {"a sunk pointer is its expression at every use", R"(%10 = OpLabel
%70 = OpAccessChain %pu %buf %i0 %i1
%71 = OpLoad %uint %70
%72 = OpIAdd %uint %71 %u1
OpStore %70 %72
OpReturn
)",
       {"let x_71 = buf.data[1i];", "buf.data[1i] = (x_71 + 1u);"}, {"x_70"}},
      {"a constant vector index is a component letter, a dynamic one an index", R"(%10 = OpLabel
%51 = OpVariable %pfv3 Function
%52 = OpLoad %uint %priv
%70 = OpAccessChain %pff %51 %i1
OpStore %70 %f2
%71 = OpAccessChain %pff %51 %52
OpStore %71 %f1
OpReturn
)",
       {"x_51.y = 2.0f;", "x_51[x_52] = 1.0f;"}, {}},
      {"shuffle runs: one swizzle, and an undefined component that ends a run", R"(%10 = OpLabel
%50 = OpVariable %pfv2 Function
%51 = OpVariable %pfv3 Function
%52 = OpLoad %v2 %50
%53 = OpFMul %v2 %52 %c12
%100 = OpVectorShuffle %v2 %52 %53 3 2
OpStore %50 %100
%101 = OpVectorShuffle %v3 %52 %53 2 4294967295 3
OpStore %51 %101
OpReturn
)",
       {"x_50 = x_53.yx;", "x_51 = vec3f(x_53.x, x_52.x, x_53.y);"}, {}},
      {"a matrix column extracted with an unsigned literal, a vector component by letter", R"(%10 = OpLabel
%50 = OpVariable %pfm2 Function
%51 = OpVariable %pfv2 Function
%52 = OpLoad %m2 %50
%100 = OpCompositeExtract %v2 %52 1
OpStore %51 %100
%101 = OpCompositeExtract %float %52 0 1
%102 = OpCompositeInsert %v2 %101 %100 0
OpStore %51 %102
OpReturn
)",
       {"let x_100 = x_52[1u];", "x_51 = x_100;", "var x_102_1 = x_100;", "x_102_1.x = x_52[0u].y;", "x_51 = x_102;"}, {}},
      {"the length of a runtime array", R"(%10 = OpLabel
%100 = OpArrayLength %uint %buf 0
OpStore %priv %100
OpReturn
)",
       {"counter = arrayLength(&buf.data);"}, {}},
  });
}

// glslang reads `u.color.w` through one chain; split into two, the second continuing the
// first, the component must still be the one read.
TEST(TranslationTest, AChainThatContinuesAChainReachesTheComponent) {
  const std::vector<uint32_t> glsl = Glsl(R"(#version 450
layout(set = 0, binding = 0) uniform U { vec4 color; } u;
layout(location = 0) out float o;
void main() {
  o = u.color.w;
}
)",
                                          "frag");
  ASSERT_FALSE(glsl.empty());
  const std::filesystem::path binary = reader_test::ScratchFile(".spv");
  reader_test::WriteWords(binary, glsl);
  // With --raw-id the disassembly keeps numeric ids, so the patterns below can match them as
  // digits, and the edited text assembles with the same numbers again.
  const reader_test::CommandResult text = reader_test::Run("spirv-dis --raw-id '" + binary.string() + "'");
  ASSERT_EQ(text.status, 0) << text.output;
  std::smatch vector;
  ASSERT_TRUE(std::regex_search(text.output, vector, std::regex(R"((%\d+) = OpTypeVector %\d+ 4)")));
  std::smatch chain;
  // The groups are the result id, the result type, the base and the two indices: member, then
  // component. The newline at the end makes sure that the chain has exactly two indices.
  ASSERT_TRUE(std::regex_search(text.output, chain,
                                std::regex(R"((%\d+) = OpAccessChain (%\d+) (%\d+) (%\d+) (%\d+)\n)")))
      << text.output;
  std::string split = text.output;
  // The first chain stops at the vector member, and the second goes on from there to the
  // component. The second keeps the result id of the chain it replaces, so the load that follows
  // needs no change. The ids 900 and 901 must not occur in the disassembly.
  const std::string two_chains = "%901 = OpAccessChain %900 " + chain[3].str() + " " + chain[4].str() + "\n" +
                                 chain[1].str() + " = OpAccessChain " + chain[2].str() + " %901 " +
                                 chain[5].str() + "\n";
  // The match position counts from the start of the disassembly, so this replacement has to come
  // before the insertion of the pointer type, which moves everything behind it.
  split.replace(static_cast<size_t>(chain.position(0)), static_cast<size_t>(chain.length(0)), two_chains);
  const size_t function = split.find(" = OpFunction ");
  ASSERT_NE(function, std::string::npos);
  // The new pointer type goes at the start of the line that holds the first OpFunction, because
  // types must be declared ahead of the functions. It follows the vector type it refers to.
  split.insert(split.rfind('\n', function) + 1, "%900 = OpTypePointer Uniform " + vector[1].str() + "\n");
  const std::vector<uint32_t> words = Assembly(split);
  // Checks the edited text on its own, so that a mistake in the splitting is not taken for a
  // failure of the reader.
  ASSERT_TRUE(reader_test::SpirvValAccepts(words)) << split;
  const Read read = ReadModule(words);
  ExpectPrinted(read, {"u.color.w"});
  RoundTrip(read);
}

// `body` is placed in whichever module the test builds, the compute one or the image one.
struct FailureCase {
  const char* name;
  std::string body;
  // Each piece is looked for separately, so their order in the text does not matter.
  std::vector<std::string> message;  // pieces of the failure text
};

// The bodies hold indices the validator would refuse, so they are read without it. The buffer's
// structure has one member, so index 1 is the first one past its end. The shuffle joins two
// vectors of two components, so 0 to 3 are valid and 4 is not.
TEST(TranslationTest, AccessAndShuffleFailures) {
  const std::vector<FailureCase> cases = {
      {"a struct index past the members names the index, the structure and its count", R"(%10 = OpLabel
%70 = OpAccessChain %pu %buf %i1 %i0
OpStore %70 %u1
OpReturn
)",
       {"index value 1 is out of bounds for the structure %90, which has 1 members"}},
      {"a shuffle index past both vectors", R"(%10 = OpLabel
%100 = OpVectorShuffle %v2 %c12 %c21 0 4
%50 = OpVariable %pfv2 Function
OpStore %50 %100
OpReturn
)",
       {"vector shuffle of result %100 has an invalid index 4"}},
      {"the array length of a member without a name", R"(%10 = OpLabel
%100 = OpArrayLength %uint %buf 5
OpStore %priv %100
OpReturn
)",
       {"has no name: %100 = OpArrayLength"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = UnvalidatedFailure(ComputeModule(c.body));
    for (const std::string& piece : c.message) EXPECT_THAT(error, HasSubstr(piece));
    // Bad input has to end in an ordinary message; an internal error would mean that it got past
    // the reader's checks.
    EXPECT_THAT(error, Not(HasSubstr("internal compiler error")));
  }
}

// Opcodes that are one builtin call, and conversions whose result type has the other signedness.
constexpr const char* kSignedTypes = R"(%v2u = OpTypeVector %uint 2
%pfi = OpTypePointer Function %int
%pfv2u = OpTypePointer Function %v2u
)";

// The kSignedTypes declarations are passed as `functions`, which puts them between the prelude's
// types and %1. The prelude does not declare these pointers and the unsigned vector, and declaring
// one of them there as well would define the same name twice.
TEST(TranslationTest, BuiltinOpcodesAndConversions) {
  // OpConvertFToS names a signed conversion even when its result type is unsigned. For %v2u the
  // value is therefore converted to vec2i first and then reinterpreted, as a direct conversion to
  // vec2u would treat negative numbers differently. For bit extraction, WGSL wants the offset and
  // the count as u32, so the signed constants %i0 and %i1 are converted while the base stays
  // signed.
  RunBodyCases({
      {"a signed offset and count of a bit extraction become u32, the base keeps its type", R"(%10 = OpLabel
%50 = OpVariable %pfi Function
%100 = OpBitFieldSExtract %int %i1 %i0 %i1
OpStore %50 %100
OpReturn
)",
       {"extractBits(1i, u32(0i), u32(1i))"},
       {"bitcast"}},
      {"unsigned offset and count of an insertion stay as they are, in operand order", R"(%10 = OpLabel
%100 = OpBitFieldInsert %uint %u1 %u2 %u0 %u1
OpStore %priv %100
OpReturn
)",
       {"insertBits(1u, 2u, 0u, 1u)"},
       {"u32("}},
      {"any other builtin opcode is a call of its operands", R"(%10 = OpLabel
%100 = OpBitCount %uint %u3
OpStore %priv %100
OpReturn
)",
       {"countOneBits(3u)"}},
      {"a float to signed conversion with an unsigned result converts, then bitcasts", R"(%10 = OpLabel
%50 = OpVariable %pfv2u Function
%100 = OpConvertFToS %v2u %c12
OpStore %50 %100
OpReturn
)",
       {"bitcast<vec2u>(vec2i("}},
      {"a signed to float conversion of an unsigned operand needs no bitcast", R"(%10 = OpLabel
%50 = OpVariable %pff Function
%100 = OpConvertSToF %float %u1
OpStore %50 %100
OpReturn
)",
       {"f32(1u)"},
       {"bitcast"}},
      {"a float to unsigned conversion", R"(%10 = OpLabel
%100 = OpConvertFToU %uint %f2
OpStore %priv %100
OpReturn
)",
       {"u32(2.0f)"},
       {"bitcast"}},
  }, kSignedTypes);
}

// OpConvertUToF is given the float constant %f1 where an integer is required. The validator would
// refuse that first, so the module is read without it, and the message has to quote the
// instruction.
TEST(TranslationTest, ConversionOfTheWrongKindRefused) {
  const std::string error = UnvalidatedFailure(ComputeModule(R"(%10 = OpLabel
%50 = OpVariable %pff Function
%100 = OpConvertUToF %float %f1
OpStore %50 %100
OpReturn
)"));
  EXPECT_THAT(error, HasSubstr("must be an integer scalar or vector: %100 = OpConvertUToF"));
  EXPECT_THAT(error, Not(HasSubstr("internal compiler error")));
}

// GLSL.std.450 instructions on values of the compute prelude (the import is %glsl).
std::string GlslStd450Module(const std::string& body) {
  std::string text = ComputeModule(body, kSignedTypes);
  const std::string memory_model = "OpMemoryModel";
  // An import has to stand ahead of OpMemoryModel, so it cannot be passed in with the body or the
  // types. The first occurrence of the name is the instruction itself.
  text.insert(text.find(memory_model), "%glsl = OpExtInstImport \"GLSL.std.450\"\n");
  return text;
}

// Scalar forms that WGSL lacks are written out. Reflect of 1 at the normal 2 is 1 - 2 * (2 * (2 *
// 1)) = -7. FaceForward tests 2 * 1 < 0, which is false, and so picks the negated first operand,
// -1. Refract is lifted to two-component vectors with 0 as the second component, and x is taken
// from the result.
TEST(TranslationTest, GlslStd450Instructions) {
  const std::vector<BodyCase> cases = {
      {"an unsigned ldexp exponent is made signed; the result has the type of x", R"(%10 = OpLabel
%50 = OpVariable %pff Function
%100 = OpExtInst %float %glsl Ldexp %f1 %u2
OpStore %50 %100
OpReturn
)",
       {"ldexp(1.0f, bitcast<i32>(2u))"}},
      {"a scalar normalize is the sign", R"(%10 = OpLabel
%50 = OpVariable %pff Function
%100 = OpExtInst %float %glsl Normalize %f2
OpStore %50 %100
OpReturn
)",
       {"sign(2.0f)"},
       {"normalize"}},
      {"a vector normalize is the builtin", R"(%10 = OpLabel
%50 = OpVariable %pfv2 Function
%100 = OpExtInst %v2 %glsl Normalize %c12
OpStore %50 %100
OpReturn
)",
       {"normalize(vec2f(1.0f, 2.0f))"}},
      {"a scalar determinant", R"(%10 = OpLabel
%50 = OpVariable %pff Function
%60 = OpCompositeConstruct %m2 %c12 %c21
%100 = OpExtInst %float %glsl Determinant %60
OpStore %50 %100
OpReturn
)",
       {"determinant("}},
      {"scalar face-forward, reflect and refract are written out", R"(%10 = OpLabel
%50 = OpVariable %pff Function
%100 = OpExtInst %float %glsl FaceForward %f1 %f2 %f1
%101 = OpExtInst %float %glsl Reflect %f1 %f2
%102 = OpExtInst %float %glsl Refract %f1 %f2 %f1
%103 = OpFAdd %float %100 %101
%104 = OpFAdd %float %103 %102
OpStore %50 %104
OpReturn
)",
       {"select(-1.0f, 1.0f, ((2.0f * 1.0f) < 0.0f))", "(1.0f - (2.0f * (2.0f * (2.0f * 1.0f))))",
        "refract(vec2f(1.0f, 0.0f), vec2f(2.0f, 0.0f), 1.0f).x"},
       {"faceForward", "reflect("}},
      {"signed and unsigned minimum are both min, each on its signedness", R"(%10 = OpLabel
%100 = OpExtInst %uint %glsl SMin %u1 %u2
%101 = OpExtInst %uint %glsl UMin %100 %u3
OpStore %priv %101
OpReturn
)",
       {"min(bitcast<u32>(min(bitcast<i32>(1u), bitcast<i32>(2u))), 3u)"}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ReadModule(Assembly(GlslStd450Module(c.body)));
    ExpectPrinted(read, c.printed);
    for (const std::string& piece : c.absent) EXPECT_THAT(read.wgsl, Not(HasSubstr(piece)));
    RoundTrip(read);
  }
  // Frexp writes a second result through a pointer and is not translated. The message gives the
  // number of the instruction within its set.
  const std::string error = UnvalidatedFailure(GlslStd450Module(R"(%10 = OpLabel
%50 = OpVariable %pff Function
%100 = OpExtInst %float %glsl Frexp %f1 %50
OpStore %50 %100
OpReturn
)"));
  EXPECT_THAT(error, HasSubstr("GLSL.std.450 instruction with no translation: 51"));
  EXPECT_THAT(error, Not(HasSubstr("internal compiler error")));
}

// Nested inverses read their operand through a name: three of them stay near three times one.
TEST(TranslationTest, NestedInversesStaySmall) {
  // Returns the length of the printed program for a shader that assigns the expression to a matrix
  // in a buffer. The round trip checks on the way that the program is also valid.
  const auto printed_size = [](const std::string& expression) {
    const Read read = ReadModule(Glsl(std::string(R"(#version 450
layout(set = 0, binding = 0) buffer B { mat4 m; } b;
void main() { b.m = )") + expression + "; }\n",
                                      "comp"));
    EXPECT_TRUE(read.ok()) << read.error;
    RoundTrip(read);
    return read.wgsl.size();
  };
  // The length with no inverse at all is subtracted from the others, which leaves the text added
  // by the inverses alone.
  const size_t none = printed_size("b.m");
  const size_t one = printed_size("inverse(b.m)") - none;
  const size_t three = printed_size("inverse(inverse(inverse(b.m)))") - none;
  // An inverse reads its operand many times. If a nested inverse were written out at each of those
  // places, the text would grow by a factor per level and not by a fixed amount. The limit of four
  // leaves room for the names on top of three times one.
  EXPECT_LE(three, 4 * one);
}

// An extraction from a runtime array is refused: no such value can be held.
TEST(TranslationTest, RuntimeArrayExtractRefused) {
  SpirvReaderParser parser(Assembly(ComputeModule(R"(%10 = OpLabel
%100 = OpCompositeExtract %float %c12 0
OpStore %priv %u0
OpReturn
)")));
  // Keeps ParseBinary at module scope, so the body is left for the emitter made here.
  parser.set_module_scope_only(true);
  ASSERT_TRUE(parser.ParseBinary()) << parser.error();
  const spv::Function& function = *parser.module()->functions().back();
  SpirvFunctionEmitter emitter(parser, function);
  // The emitter has to analyse the function before single steps such as the walk can be called on
  // it.
  ASSERT_TRUE(emitter.Analyze()) << parser.error();
  const spv::Instruction* extract = parser.def_use()->GetDef(100);
  ASSERT_NE(extract, nullptr);
  // The array type has a symbolic name in the assembly and the assembler picks its number, so it
  // is found by its opcode.
  uint32_t runtime_array = 0;
  for (const auto& instruction : parser.module()->types_values()) {
    if (instruction->opcode() == spv::OpTypeRuntimeArray) runtime_array = instruction->result_id();
  }
  // A stand-alone operand for the walk: an identifier `r` with the type u32. The refusal depends
  // on the type id passed next to it, which names the runtime array, and not on this expression.
  const ExprWithType composite{parser.type_manager().U32(), parser.builder().Expr(PackedSource{}, "r")};
  EXPECT_FALSE(emitter.WalkCompositeIndices(*extract, composite, runtime_array, 1));
  EXPECT_THAT(parser.error(), HasSubstr("can't do OpCompositeExtract on a runtime-sized array"));
}


// The shader's own main is printed as main_1 and works on module-scope variables. The wrapper
// called main takes the pipeline inputs as parameters, copies them to those variables, calls
// main_1 and returns the outputs in main_out. Outputs get a suffix in the structure, as o_1 does,
// because the variable already has the plain name.
TEST(TranslationTest, EntryPointWrappers) {
  struct WrapperCase {
    const char* name;
    const char* glsl;
    const char* stage;
    std::vector<std::string> printed;
    std::vector<std::string> absent;
  };
  // Locations are counted member by member. The block at location 0 has a vec4 at 0 and float b[2]
  // at 1, so the array's elements take 1 and 2. A mat3 output at location 1 takes 1, 2 and 3, one
  // for each column. Values whose signedness differs between the pipeline and the shader, such as
  // the vertex index, are bitcast on the way in or out.
  const std::vector<WrapperCase> cases = {
      {"members at locations 0 and 1; an array member takes consecutive locations", R"(#version 450
layout(location = 0) in Block { layout(location = 0) vec4 a; layout(location = 1) float b[2]; } inb;
layout(location = 0) out vec4 o;
void main() { o = inb.a * inb.b[0] + vec4(inb.b[1]); }
)",
       "frag",
       {"struct main_out {\n  @location(0)\n  o_1 : vec4f,\n}",
        "fn main(@location(0) inb_param : vec4f, @location(1) inb_param_1 : f32, @location(2) inb_param_2 : f32) -> "
        "main_out {",
        "inb.a = inb_param;\n  inb.b[0i] = inb_param_1;\n  inb.b[1i] = inb_param_2;\n  main_1();\n  return main_out(o);"},
       {}},
      {"a sample-mask input is copied into element 0; integer inputs are flat", R"(#version 450
layout(location = 0) flat in uint tag;
layout(location = 0) out uint o;
void main() { o = uint(gl_SampleMaskIn[0]) + tag; gl_SampleMask[0] = gl_SampleMaskIn[0] & 5; }
)",
       "frag",
       {"@builtin(sample_mask)\n  gl_SampleMask_1 : u32,", "@builtin(sample_mask) gl_SampleMaskIn_param : u32",
        "@location(0) @interpolate(flat) tag_param : u32",
        "gl_SampleMaskIn[0i] = bitcast<i32>(gl_SampleMaskIn_param);",
        "return main_out(o, bitcast<u32>(gl_SampleMask[0i]));"},
       {}},
      {"a matrix output is returned column by column", R"(#version 450
layout(location = 0) in vec3 p;
layout(location = 1) out mat3 m;
void main() { gl_Position = vec4(p, 1.0); m = mat3(p, p.yzx, p.zxy); }
)",
       "vert",
       {"@location(1)\n  m_1 : vec3f,\n  @location(2)\n  m_2 : vec3f,\n  @location(3)\n  m_3 : vec3f,",
        "return main_out(gl_Position, m[0i], m[1i], m[2i]);"},
       {}},
      {"a vertex shader returns the position member and its outputs", R"(#version 450
layout(location = 0) in vec3 p;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 vuv;
layout(location = 1) flat out int id;
void main() {
  gl_Position = vec4(p, 1.0);
  gl_Position.y = -gl_Position.y;
  gl_PointSize = 1.0;
  vuv = uv.yx;
  id = gl_VertexIndex;
}
)",
       "vert",
       {"gl_Position = vec4f(", "= gl_Position.y;", "gl_Position.y = -x_", "@builtin(position)\n  gl_Position : vec4f,",
        "@location(1) @interpolate(flat)\n  id_1 : i32,",
        "fn main(@location(0) p_param : vec3f, @location(1) uv_param : vec2f, @builtin(vertex_index) "
        "gl_VertexIndex_param : u32) -> main_out {",
        "gl_VertexIndex = bitcast<i32>(gl_VertexIndex_param);", "return main_out(gl_Position, vuv, id);"},
       {"PointSize", "1.0f;\n"}},
      {"a compute shader without outputs returns nothing", R"(#version 450
layout(local_size_x = 2, local_size_y = 3) in;
layout(set = 0, binding = 0) buffer B { uint v[]; } b;
void main() { b.v[gl_LocalInvocationIndex] = gl_WorkGroupID.y; }
)",
       "comp",
       {"@compute @workgroup_size(2i, 3i, 1i)\nfn main(@builtin(local_invocation_index) gl_LocalInvocationIndex_param : "
        "u32, @builtin(workgroup_id) gl_WorkGroupID_param : vec3u) {",
        "main_1();\n}"},
       {"return main_out", "->"}},
  };
  // Each case goes through the full reader, so a wrapper that prints as expected but does not
  // resolve makes the case fail too.
  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ReadModule(Glsl(c.glsl, c.stage));
    ExpectPrinted(read, c.printed);
    for (const std::string& piece : c.absent) EXPECT_THAT(read.wgsl, Not(HasSubstr(piece)));
    RoundTrip(read);
  }
}

// A zero workgroup dimension gives no size attribute (the program then lacks one).
TEST(TranslationTest, ZeroWorkgroupDimensionGivesNoSize) {
  std::string text = ComputeModule("%10 = OpLabel\nOpReturn\n");
  // The replaced text is 15 characters long. It is changed before assembly, with the zero as the
  // second dimension.
  text.replace(text.find("LocalSize 1 1 1"), 15, "LocalSize 4 0 1");
  SpirvReaderParser parser(Assembly(text));
  // The zero size is kept from the validator, so that the reader's own handling of it is what gets
  // tested.
  parser.set_skip_validation_for_testing(true);
  ASSERT_TRUE(parser.ParseBinary()) << parser.error();
  // Printed straight from the builder's module. ReadModule would return an error here, because a
  // compute entry point without a size does not resolve.
  const wgsl::WgslPrinterResult printed = wgsl::GenerateWgsl(parser.builder().Module());
  EXPECT_THAT(printed.wgsl, HasSubstr("@compute\nfn main() {"));
  EXPECT_THAT(printed.wgsl, Not(HasSubstr("workgroup_size")));
}

// A pipeline variable whose decorations name no pipeline value is refused, not left without its
// parameter.
TEST(TranslationTest, UnsupportedPipelineBuiltinRefused) {
  // Gl_Layer is read as an input of the fragment shader. It has no counterpart among WGSL's
  // built-in inputs, so no parameter can be made for it.
  const Read read = ReadModule(Glsl(R"(#version 450
layout(location = 0) out vec4 o;
void main() { o = vec4(gl_Layer == 1 ? 1.0 : 0.0); }
)",
                                    "frag"));
  EXPECT_FALSE(read.ok());
  EXPECT_THAT(read.error, HasSubstr("has no pipeline value in the output"));
}

// Compares behaviour instead of text: a module and the SPIR-V written from the reader's program
// run on the same input, and their buffers must end up equal. One runner serves all tests of the
// suite.
class TranslationComputeTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite; the matching teardown deletes the runner after
  // the last one and resets the pointer.
  static void SetUpTestSuite() { runner_ = new vulkan_test::VulkanComputeRunner(); }
  static void TearDownTestSuite() {
    delete runner_;
    runner_ = nullptr;
  }

  // Runs the module and its round trip over the same buffers; both must leave the same words.
  static void ExpectSameBuffers(const std::vector<uint32_t>& original, const std::vector<vulkan_test::ComputeBuffer>& buffers,
                                std::array<uint32_t, 3> groups = {1, 1, 1}) {
    const Read read = ReadModule(original);
    ASSERT_TRUE(read.ok()) << read.error;
    const std::vector<uint32_t> round_trip = RoundTrip(read);
    ASSERT_FALSE(round_trip.empty());
    // Comes after the read and the round trip, so both are still checked on a machine without a
    // device. The skip returns from this helper alone, and a loop in the test goes on to its next
    // shader.
    if (!runner_->available()) GTEST_SKIP() << runner_->unavailable_reason();
    // Run writes its results into the buffers it is given, so each of the two runs needs a copy of
    // its own, and `buffers` keeps the input for the last check.
    std::vector<vulkan_test::ComputeBuffer> expected = buffers;
    std::vector<vulkan_test::ComputeBuffer> actual = buffers;
    ASSERT_EQ(runner_->Run(original, "main", expected, groups), "");
    ASSERT_EQ(runner_->Run(round_trip, "main", actual, groups), "") << read.wgsl;
    for (size_t i = 0; i < buffers.size(); ++i) {
      EXPECT_EQ(actual[i].words, expected[i].words) << "buffer " << i << "\n" << read.wgsl;
    }
    // Two runs that write nothing would agree as well. The last buffer is therefore compared with
    // its input, which means that a test has to put a buffer the shader changes at the end of the
    // list.
    EXPECT_NE(expected.back().words, buffers.back().words) << "the shader wrote nothing";
  }

  static vulkan_test::VulkanComputeRunner* runner_;
};
vulkan_test::VulkanComputeRunner* TranslationComputeTest::runner_ = nullptr;

// Gives the usual pair: input in the first buffer, output at binding 1. The output is filled with
// a fixed pattern, so words the shader leaves alone are equal in both runs and words it writes can
// be told from them.
std::vector<vulkan_test::ComputeBuffer> Buffers(std::vector<uint32_t> input, size_t output_words) {
  std::vector<vulkan_test::ComputeBuffer> buffers(2);
  buffers[0].words = std::move(input);
  buffers[1].binding = 1;
  buffers[1].words.assign(output_words, 0xdeadbeefu);
  return buffers;
}

// Each entry is a label and a GLSL source. All of them use an input buffer at binding 0 and an
// output buffer at binding 1, because one pair of buffers serves the whole table. The first shader
// needs the most room: 8 structures of 4 words on input, and 8 + 8 * 4 = 40 words on output.
constexpr const char* kComputeShaders[][2] = {
    {"if and else, swizzles, struct arrays", R"(#version 450
layout(local_size_x = 8) in;
struct P { vec2 a; uint n; uint pad; };
layout(set = 0, binding = 0) buffer In { P items[8]; } src;
layout(set = 0, binding = 1) buffer Out { uint v[8]; vec4 w[8]; } dst;
void main() {
  uint i = gl_GlobalInvocationID.x;
  P p = src.items[i];
  vec4 q = vec4(p.a.yx, p.a.x + 1.0, p.a.y * 2.0);
  if (p.n > 3u) { dst.v[i] = p.n * 2u; } else { dst.v[i] = p.n + 100u; }
  dst.w[i] = q.wzyx;
  dst.w[i].y = -q.x;
}
)"},
    {"a switch whose default is the merge", R"(#version 450
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer In { uint x[8]; } src;
layout(set = 0, binding = 1) buffer Out { uint v[8]; } dst;
void main() {
  uint i = gl_GlobalInvocationID.x;
  uint r = 5u;
  switch (src.x[i] % 4u) {
    case 0u: r = 10u; break;
    case 1u:
    case 2u: r = 20u + i; break;
  }
  dst.v[i] = r;
}
)"},
    {"loops with continue and break", R"(#version 450
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer In { uint x[8]; } src;
layout(set = 0, binding = 1) buffer Out { uint v[8]; } dst;
void main() {
  uint i = gl_GlobalInvocationID.x;
  uint s = 0u;
  for (uint k = 0u; k < src.x[i]; ++k) {
    if ((k & 1u) == 1u) continue;
    if (k > 9u) break;
    s += k * 3u;
  }
  int j = int(i);
  while (j > 0) { s += uint(j); j -= 2; }
  dst.v[i] = s;
}
)"},
    {"calls of functions with an inout parameter and of a void function", R"(#version 450
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer In { uint x[8]; } src;
layout(set = 0, binding = 1) buffer Out { uint v[8]; } dst;
uint total = 0u;
uint twice(inout uint x) { x += 1u; return x * 2u; }
void count() { total += 3u; }
void main() {
  uint i = gl_GlobalInvocationID.x;
  uint a = src.x[i];
  uint b = twice(a);
  count();
  dst.v[i] = a * 100u + b + total;
}
)"},
};

TEST_F(TranslationComputeTest, GlslShadersRunTheSameAfterTheRoundTrip) {
  for (const auto& shader : kComputeShaders) {
    SCOPED_TRACE(shader[0]);
    std::vector<uint32_t> input(32);
    // Mixes float bit patterns with small changes in the lowest bits, which gives the words after
    // the first eight varied contents.
    for (uint32_t i = 0; i < input.size(); ++i) input[i] = std::bit_cast<uint32_t>(float(i) * 0.5f) ^ (i % 7u);
    // Gives 1, 4, 7 and so on up to 22. In the loop shader the first four counts, up to 10, end by
    // the loop's condition, and the larger ones by the break at k = 10. Modulo 4 the values run
    // through 1, 0, 3 and 2, so the switch takes each of its clauses and the default.
    for (uint32_t i = 0; i < 8; ++i) input[i] = i * 3u + 1u;  // small counts for the loops
    ExpectSameBuffers(Glsl(shader[1], "comp"), Buffers(input, 40));
  }
}

// Floats on exact values: a float modulo with the divisor's sign, a selection, a swizzle written
// through a shuffle and a call with a pointer parameter.
TEST_F(TranslationComputeTest, FloatShaderRunsTheSame) {
  const std::vector<uint32_t> words = Glsl(R"(#version 450
layout(local_size_x = 2, local_size_y = 4) in;
layout(set = 0, binding = 0) buffer In { float v[8]; } src;
layout(set = 0, binding = 1) buffer Out { float v[8]; } dst;
float f(float x) { return x < 0.0 ? -x : x * 0.5; }
void main() {
  uvec3 g = gl_GlobalInvocationID;
  uint i = g.x + g.y * 2u;
  float x = src.v[i];
  vec3 t = vec3(x, x * 2.0, -x);
  t.yz = t.zy;
  dst.v[i] = f(t.y) + t.x - mod(x, 3.0) * 16.0;
}
)",
                                           "comp");
  std::vector<uint32_t> input;
  // The inputs are exact in binary, and so are the results. For x = -4.5, mod(x, 3.0) is 1.5,
  // where a remainder with the dividend's sign would be -1.5. After the swizzle t is (-4.5, 4.5,
  // -9), f gives 2.25, and the word written is 2.25 - 4.5 - 24 = -26.25.
  for (const float x : {-4.5f, -3.0f, -1.0f, 0.0f, 1.5f, 3.0f, 5.0f, 7.5f}) input.push_back(std::bit_cast<uint32_t>(x));
  ExpectSameBuffers(words, Buffers(input, 8));
}

// Inverses of 2x2, 3x3 and 4x4 matrices on the device, against numpy's.
TEST_F(TranslationComputeTest, MatrixInversesMatchNumpy) {
  const std::vector<uint32_t> words = Glsl(R"(#version 450
layout(set = 0, binding = 0) buffer In { mat2 a; mat3 b; mat4 c; } src;
layout(set = 0, binding = 1) buffer Out { mat2 a; mat3 b; mat4 c; } dst;
void main() { dst.a = inverse(src.a); dst.b = inverse(src.b); dst.c = inverse(src.c); }
)",
                                           "comp");
  const Read read = ReadModule(words);
  ASSERT_TRUE(read.ok()) << read.error;
  const std::vector<uint32_t> round_trip = RoundTrip(read);
  ASSERT_FALSE(round_trip.empty());
  if (!runner_->available()) GTEST_SKIP() << runner_->unavailable_reason();
  // Columns of each matrix; a 3x3 column is padded to four words.
  const std::vector<std::vector<float>> a = {{4, 7}, {2, 6}};
  // Each inner list is a column and not a row, here and in the two other matrices; the GLSL layout
  // and the script below both count on it.
  const std::vector<std::vector<float>> b = {{3, 0, 2}, {2, 0, -2}, {0, 1, 1}};
  const std::vector<std::vector<float>> c = {{5, 2, 0, 1}, {1, 6, 2, 0}, {0, 3, 7, 1}, {2, 0, 1, 8}};
  // The three matrices fill 32 words: the mat2 takes words 0 to 3, the mat3 words 4 to 15 with
  // four words per column, and the mat4 words 16 to 31.
  std::vector<uint32_t> input(32, 0);
  // Writes column j from `offset` + j * `column_words` on. A column of three values leaves its
  // fourth word at the zero it was filled with.
  const auto put = [&](const std::vector<std::vector<float>>& m, size_t offset, size_t column_words) {
    for (size_t j = 0; j < m.size(); ++j) {
      for (size_t i = 0; i < m[j].size(); ++i) input[offset + j * column_words + i] = std::bit_cast<uint32_t>(m[j][i]);
    }
  };
  put(a, 0, 2);
  put(b, 4, 4);
  put(c, 16, 4);
  std::vector<vulkan_test::ComputeBuffer> buffers = Buffers(input, 32);
  // The round trip alone is run. Its result is compared with numpy, so an error shared by both
  // SPIR-V modules would show as well.
  ASSERT_EQ(runner_->Run(round_trip, "main", buffers, {1, 1, 1}), "") << read.wgsl;
  // numpy's inverses (Debian's python3-numpy, under Debian's interpreter), column by column, in the
  // same layout.
  std::string script = "import numpy\nout = [0.0] * 32\n";
  const auto python_matrix = [](const std::vector<std::vector<float>>& m) {
    std::string text = "numpy.array([";
    for (const auto& column : m) {
      text += "[";
      for (const float x : column) text += std::to_string(x) + ",";
      text += "],";
    }
    // Numpy reads the inner lists as rows. As they are columns here, the transpose puts the matrix
    // the right way round.
    return text + "], dtype=numpy.float64).T";
  };
  const auto python_put = [&](const std::vector<std::vector<float>>& m, size_t offset, size_t column_words) {
    // Mirrors `put`: numpy's m[i][j] is row i of column j, which goes to word offset + j *
    // column_words + i. For the 2x2 matrix the determinant is 4 * 6 - 2 * 7 = 10, so words 0 to 3
    // are 0.6, -0.7, -0.2 and 0.4.
    script += "m = numpy.linalg.inv(" + python_matrix(m) + ")\n";
    script += "for j in range(" + std::to_string(m.size()) + "):\n  for i in range(" + std::to_string(m.size()) +
              "):\n    out[" + std::to_string(offset) + " + j * " + std::to_string(column_words) + " + i] = m[i][j]\n";
  };
  python_put(a, 0, 2);
  python_put(b, 4, 4);
  python_put(c, 16, 4);
  // Prints all 32 values on one line, padding included, so the reading loop below can count
  // positions the same way as the buffer does.
  script += "print(' '.join(repr(x) for x in out))\n";
  const std::filesystem::path path = reader_test::ScratchFile(".py");
  reader_test::WriteText(path, script);
  const reader_test::CommandResult numpy = reader_test::Run("/usr/bin/python3 '" + path.string() + "'");
  ASSERT_EQ(numpy.status, 0) << numpy.output;
  std::istringstream values(numpy.output);
  for (size_t k = 0; k < 32; ++k) {
    double expected = 0;
    ASSERT_TRUE(values >> expected) << "numpy gave fewer than 32 values: " << numpy.output;
    // Only the fourth word of each 3x3 column is padding; the 2x2 and 4x4 words are all values.
    if (k == 7 || k == 11 || k == 15) continue;
    const float actual = std::bit_cast<float>(buffers[1].words[k]);
    // The shader computes in 32-bit floats and numpy in 64-bit ones, so the values are compared
    // with a tolerance instead of word for word.
    EXPECT_NEAR(actual, expected, 1e-5) << "word " << k << "\n" << read.wgsl;
  }
}

// spirv-opt keeps the values in phis: a loop that swaps two values reads the old ones.
TEST_F(TranslationComputeTest, OptimizedPhisRunTheSame) {
  const std::vector<uint32_t> words = Optimized(Glsl(R"(#version 450
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer In { uint x[8]; } src;
layout(set = 0, binding = 1) buffer Out { uint v[16]; } dst;
void main() {
  uint i = gl_GlobalInvocationID.x;
  uint a = src.x[i];
  uint b = a + 7u;
  for (uint k = 0u; k < i; ++k) { uint t = a; a = b; b = t + k; }
  dst.v[2u * i] = a;
  dst.v[2u * i + 1u] = b;
}
)",
                                                     "comp"));
  ASSERT_FALSE(words.empty());
  const Read read = ReadModule(words);
  ASSERT_TRUE(read.ok()) << read.error;
  // Saved copies have names such as x_60_c30. Finding none would mean that the optimiser left no
  // phis that need them, and the test would no longer cover the case it is for.
  EXPECT_THAT(read.wgsl, HasSubstr("_c")) << "no saved phi copy: " << read.wgsl;
  std::vector<uint32_t> input(8);
  // Large steps between the inputs keep the two outputs of each invocation apart, so exchanged
  // values are noticed. The invocation index is the number of swaps: invocation 0 writes 3 and 10
  // without a swap, and invocation 1 starts from 103 and 110 and writes 110 and 103.
  for (uint32_t i = 0; i < input.size(); ++i) input[i] = 100u * i + 3u;
  ExpectSameBuffers(words, Buffers(input, 16));
}

// 100,000 additions, each used once: past the nesting limit values are named, so nothing after
// the reader recurses that deep.
TEST_F(TranslationComputeTest, LongAdditionChainIsNamedInPieces) {
  std::string text = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main"
OpExecutionMode %1 LocalSize 1 1 1
OpDecorate %arr ArrayStride 4
OpMemberDecorate %S 0 Offset 0
OpDecorate %S Block
OpDecorate %in DescriptorSet 0
OpDecorate %in Binding 0
OpDecorate %out DescriptorSet 0
OpDecorate %out Binding 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%i0 = OpConstant %int 0
%u1 = OpConstant %uint 1
%u4 = OpConstant %uint 4
%arr = OpTypeArray %uint %u4
%S = OpTypeStruct %arr
%pS = OpTypePointer StorageBuffer %S
%pu = OpTypePointer StorageBuffer %uint
%in = OpVariable %pS StorageBuffer
%out = OpVariable %pS StorageBuffer
%1 = OpFunction %void None %fn
%10 = OpLabel
%11 = OpAccessChain %pu %in %i0 %i0
%v0 = OpLoad %uint %11
)";
  // Each sum is used once, by the next one, which is the condition for printing a value at its
  // use. Without a limit the whole chain would become one expression nested 100,000 levels deep.
  constexpr int kAdditions = 100000;
  for (int i = 1; i <= kAdditions; ++i) {
    text += "%v" + std::to_string(i) + " = OpIAdd %uint %v" + std::to_string(i - 1) + " %u1\n";
  }
  text += "%12 = OpAccessChain %pu %out %i0 %i0\nOpStore %12 %v" + std::to_string(kAdditions) +
          "\nOpReturn\nOpFunctionEnd\n";
  const std::vector<uint32_t> words = Assembly(text);
  ASSERT_FALSE(words.empty());
  const Read read = ReadModule(words);
  // The error can contain the printed program, which is huge here, so its first part is shown.
  ASSERT_TRUE(read.ok()) << read.error.substr(0, 2000);
  // Each let holds at most the nesting limit's worth of additions.
  EXPECT_GT(spirv_test::CountOf(read.wgsl, "let "), static_cast<size_t>(kAdditions / SpirvFunctionEmitter::kMaxInlineDepth / 2));
  std::vector<vulkan_test::ComputeBuffer> buffers(2);
  // Four words each, the size of the array in the module. The shader reads and writes element 0,
  // so the other words are just there to fill the binding.
  buffers[0].words = {5u, 0u, 0u, 0u};
  buffers[1].binding = 1;
  buffers[1].words = {0u, 0u, 0u, 0u};
  const std::vector<uint32_t> round_trip = RoundTrip(read);
  ASSERT_FALSE(round_trip.empty());
  if (!runner_->available()) GTEST_SKIP() << runner_->unavailable_reason();
  ASSERT_EQ(runner_->Run(round_trip, "main", buffers), "");
  // The chain adds 1 a hundred thousand times to the input 5, which gives 100005. A piece that was
  // lost or repeated when the chain was cut would change the sum.
  EXPECT_EQ(buffers[1].words[0], 5u + kAdditions);
}

// A fragment module with images of each kind (the body, %1, starts with block %10 and loads what
// it uses): `t2` a sampled 2-D texture, `tms` multisampled, `td` a depth texture, `tcube` a depth
// cube, `wr`, `wrgba` and `wu` write-only storage images of r32float, rgba32float and r32uint; `s`
// a sampler, `sc` a comparison sampler; `res`, `resu`, `resf` and `resi` private results.
constexpr const char* kImagePrelude = R"(OpCapability Shader
OpCapability ImageQuery
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %1 "main"
OpExecutionMode %1 OriginUpperLeft
OpName %s "s"
OpName %sc "sc"
OpName %t2 "t2"
OpName %tms "tms"
OpName %td "td"
OpName %tcube "tcube"
OpName %wr "wr"
OpName %wrgba "wrgba"
OpName %wu "wu"
OpName %res "res"
OpName %resu "resu"
OpName %resf "resf"
OpName %resi "resi"
OpDecorate %s DescriptorSet 0
OpDecorate %s Binding 0
OpDecorate %sc DescriptorSet 0
OpDecorate %sc Binding 8
OpDecorate %t2 DescriptorSet 0
OpDecorate %t2 Binding 1
OpDecorate %tms DescriptorSet 0
OpDecorate %tms Binding 2
OpDecorate %td DescriptorSet 0
OpDecorate %td Binding 3
OpDecorate %tcube DescriptorSet 0
OpDecorate %tcube Binding 4
OpDecorate %wr DescriptorSet 0
OpDecorate %wr Binding 5
OpDecorate %wr NonReadable
OpDecorate %wrgba DescriptorSet 0
OpDecorate %wrgba Binding 6
OpDecorate %wrgba NonReadable
OpDecorate %wu DescriptorSet 0
OpDecorate %wu Binding 7
OpDecorate %wu NonReadable
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%v2 = OpTypeVector %float 2
%v3 = OpTypeVector %float 3
%v4 = OpTypeVector %float 4
%v2i = OpTypeVector %int 2
%v2u = OpTypeVector %uint 2
%v4i = OpTypeVector %int 4
%f0 = OpConstant %float 0
%f1 = OpConstant %float 1
%f2 = OpConstant %float 2
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%c2 = OpConstantComposite %v2 %f1 %f2
%c3 = OpConstantComposite %v3 %f1 %f2 %f1
%c4 = OpConstantComposite %v4 %f1 %f2 %f1 %f2
%c2u = OpConstantComposite %v2u %u1 %u0
%c2i = OpConstantComposite %v2i %i1 %i0
%c4i = OpConstantComposite %v4i %i1 %i0 %i1 %i0
%img2d = OpTypeImage %float 2D 0 0 0 1 Unknown
%imgms = OpTypeImage %float 2D 0 0 1 1 Unknown
%imgd = OpTypeImage %float 2D 1 0 0 1 Unknown
%imgcube = OpTypeImage %float Cube 1 0 0 1 Unknown
%imgr = OpTypeImage %float 2D 0 0 0 2 R32f
%imgrgba = OpTypeImage %float 2D 0 0 0 2 Rgba32f
%imgu = OpTypeImage %uint 2D 0 0 0 2 R32ui
%sampler = OpTypeSampler
%si2d = OpTypeSampledImage %img2d
%sid = OpTypeSampledImage %imgd
%sicube = OpTypeSampledImage %imgcube
%ps = OpTypePointer UniformConstant %sampler
%p2d = OpTypePointer UniformConstant %img2d
%pms = OpTypePointer UniformConstant %imgms
%pd = OpTypePointer UniformConstant %imgd
%pcube = OpTypePointer UniformConstant %imgcube
%pr = OpTypePointer UniformConstant %imgr
%prgba = OpTypePointer UniformConstant %imgrgba
%pu = OpTypePointer UniformConstant %imgu
%s = OpVariable %ps UniformConstant
%sc = OpVariable %ps UniformConstant
%t2 = OpVariable %p2d UniformConstant
%tms = OpVariable %pms UniformConstant
%td = OpVariable %pd UniformConstant
%tcube = OpVariable %pcube UniformConstant
%wr = OpVariable %pr UniformConstant
%wrgba = OpVariable %prgba UniformConstant
%wu = OpVariable %pu UniformConstant
%pv4 = OpTypePointer Private %v4
%pv2u = OpTypePointer Private %v2u
%pv2i = OpTypePointer Private %v2i
%pf = OpTypePointer Private %float
%pi = OpTypePointer Private %int
%res = OpVariable %pv4 Private
%resu = OpVariable %pv2u Private
%resv2i = OpVariable %pv2i Private
%resf = OpVariable %pf Private
%resi = OpVariable %pi Private
%1 = OpFunction %void None %fn
%10 = OpLabel
)";

// Unlike ComputeModule, the prelude already opens %1 and its block %10, so a body holds
// instructions alone, without a label or a return.
std::string ImageModule(const std::string& body) { return std::string(kImagePrelude) + body + "OpReturn\nOpFunctionEnd\n"; }

// The name x_37 stands for %c2. The assembler gives symbolic ids the free numbers in order of
// first appearance and passes over those the text uses itself, such as 10 and 20 to 22. A new name
// ahead of %c2 in the prelude, or other numeric ids in that body, would therefore change the
// expected text.
TEST(TranslationTest, ImageAccessesAndQueries) {
  // WGSL's texture builtins take fewer forms than SPIR-V, so arguments are reshaped. A projective
  // sample at (1, 2, 1) divides xy by z. A depth texture gives a single number, which is widened
  // with f32(), the zero value, to the vector the opcode promises. A cube lookup takes xyz of a
  // four-component coordinate. Size queries give unsigned results and are converted when the
  // module asks for signed ones.
  const std::vector<BodyCase> cases = {
      {"a fetch from a plain texture gains level 0; unsigned coordinates are made signed", R"(%20 = OpLoad %img2d %t2
%100 = OpImageFetch %v4 %20 %c2u
OpStore %res %100
)",
       {"textureLoad(t2, vec2i(vec2u(1u, 0u)), 0i)"}},
      {"a multisampled fetch takes its sample index and no level", R"(%20 = OpLoad %imgms %tms
%100 = OpImageFetch %v4 %20 %c2i Sample %u1
OpStore %res %100
)",
       {"textureLoad(tms, vec2i(1i, 0i), i32(1u))"},
       {"i32(1u), "}},
      {"a projective sample divides the prefix by the last component", R"(%20 = OpLoad %img2d %t2
%21 = OpLoad %sampler %s
%22 = OpSampledImage %si2d %20 %21
%100 = OpImageSampleProjImplicitLod %v4 %22 %c3
OpStore %res %100
)",
       {"textureSample(t2, s, (vec3f(1.0f, 2.0f, 1.0f).xy / vec3f(1.0f, 2.0f, 1.0f).z))"}},
      {"bias, gradients and a constant offset name their builtins", R"(%20 = OpLoad %img2d %t2
%21 = OpLoad %sampler %s
%22 = OpSampledImage %si2d %20 %21
%100 = OpImageSampleImplicitLod %v4 %22 %c2 Bias|ConstOffset %f1 %c2i
%101 = OpImageSampleExplicitLod %v4 %22 %c2 Grad %c2 %c2
%102 = OpFAdd %v4 %100 %101
OpStore %res %102
)",
       {"textureSampleBias(t2, s, x_37, 1.0f, vec2i(1i, 0i))", "textureSampleGrad(t2, s, x_37, x_37, x_37)"}},
      {"a plain sample of a depth texture is (d, 0, 0, 0) at an i32 level", R"(%20 = OpLoad %imgd %td
%21 = OpLoad %sampler %s
%22 = OpSampledImage %sid %20 %21
%100 = OpImageSampleExplicitLod %v4 %22 %c2 Lod %f0
OpStore %res %100
)",
       {"vec4f(textureSampleLevel(td, s, vec2f(1.0f, 2.0f), i32(0.0f)), f32(), f32(), f32())"}},
      {"a comparison at level 0.0 is the level form with no level argument", R"(%20 = OpLoad %imgd %td
%21 = OpLoad %sampler %sc
%22 = OpSampledImage %sid %20 %21
%100 = OpImageSampleDrefExplicitLod %float %22 %c2 %f2 Lod %f0
OpStore %resf %100
)",
       {"textureSampleCompareLevel(td, sc, vec2f(1.0f, 2.0f), 2.0f)"}},
      {"a cube takes three of four coordinate components", R"(%20 = OpLoad %imgcube %tcube
%21 = OpLoad %sampler %sc
%22 = OpSampledImage %sicube %20 %21
%100 = OpImageSampleDrefImplicitLod %float %22 %c4 %f1
OpStore %resf %100
)",
       {"textureSampleCompare(tcube, sc, vec4f(1.0f, 2.0f, 1.0f, 2.0f).xyz, 1.0f)"}},
      {"a gather of colours names the component first, signed", R"(%20 = OpLoad %img2d %t2
%21 = OpLoad %sampler %s
%22 = OpSampledImage %si2d %20 %21
%100 = OpImageGather %v4 %22 %c2 %u1
OpStore %res %100
)",
       {"textureGather(i32(1u), t2, s, vec2f(1.0f, 2.0f))"}},
      {"a scalar texel is widened for a one-channel format", R"(%20 = OpLoad %imgr %wr
OpImageWrite %20 %c2i %f1
)",
       {"textureStore(wr, vec2i(1i, 0i), vec4f(1.0f, f32(), f32(), f32()))"}},
      {"a u32 size query stays u32", R"(%20 = OpLoad %imgrgba %wrgba
%100 = OpImageQuerySize %v2u %20
OpStore %resu %100
)",
       {"= textureDimensions(wrgba);"},
       {"vec2i("}},
      {"an i32 size query and level count are made signed", R"(%20 = OpLoad %img2d %t2
%100 = OpImageQuerySizeLod %v2i %20 %i0
OpStore %resv2i %100
%101 = OpImageQueryLevels %int %20
OpStore %resi %101
)",
       {"vec2i(textureDimensions(t2, 0i))", "i32(textureNumLevels(t2))"}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ReadModule(Assembly(ImageModule(c.body)));
    ExpectPrinted(read, c.printed);
    for (const std::string& piece : c.absent) EXPECT_THAT(read.wgsl, Not(HasSubstr(piece)));
    RoundTrip(read);
  }
}

TEST(TranslationTest, ImageCoordinatesAndQueriesFromGlsl) {
  // The expected pieces leave out the names around the coordinate, since those come from glslang's
  // numbering of its ids.
  const Read read = ReadModule(Glsl(R"(#version 450
layout(set = 0, binding = 0) uniform sampler s;
layout(set = 0, binding = 1) uniform texture2DArray layers;
layout(set = 0, binding = 2) uniform textureCubeArray cubes;
layout(location = 0) in vec4 p;
layout(location = 0) out vec4 o;
void main() {
  ivec3 size = textureSize(samplerCubeArray(cubes, s), 0);
  o = texture(sampler2DArray(layers, s), p.xyz) + vec4(size, 1);
}
)",
                                    "frag"));
  // The layer is the third component, rounded and signed; a cube array's size is its face size
  // and its layer count.
  ExpectPrinted(read, {"vec3i(vec3u(textureDimensions(cubes, 0i).xy, textureNumLayers(cubes)))",
                       "textureSample(layers, s, ", ".xyz.xy, i32(round(", ".xyz.z)))"});
  RoundTrip(read);
}

// A glslang fragment shader with samplers, sampled, depth, multisampled and storage images of
// every access form reads, resolves and writes back a module the validator accepts.
TEST(TranslationTest, GlslImagesRoundTrip) {
  // Each result is added into the output or feeds a store, so all the accesses matter to the
  // shader. The pieces checked below are in the order of the source lines.
  const Read read = ReadModule(Glsl(R"(#version 450
layout(set = 0, binding = 0) uniform sampler s;
layout(set = 0, binding = 1) uniform sampler sc;
layout(set = 0, binding = 2) uniform texture2DArray layers;
layout(set = 0, binding = 3) uniform textureCube cube;
layout(set = 0, binding = 4) uniform texture2D plain;
layout(set = 0, binding = 5) uniform texture2D depth;
layout(set = 0, binding = 6) uniform texture2DMS multi;
layout(set = 0, binding = 7, r32f) uniform writeonly image2D out_image;
layout(set = 0, binding = 8, rgba8) uniform readonly image2D in_image;
layout(location = 0) in vec4 p;
layout(location = 0) out vec4 o;
void main() {
  vec4 a = texture(sampler2DArray(layers, s), p.xyz);
  vec4 b = textureLod(samplerCube(cube, s), p.xyz, 1.0);
  vec4 c = textureProj(sampler2D(plain, s), p.xyz);
  vec4 d = texelFetch(sampler2D(plain, s), ivec2(p.xy), 0);
  vec4 e = texelFetch(sampler2DMS(multi, s), ivec2(p.xy), 2);
  float f = textureLod(sampler2DShadow(depth, sc), p.xyz, 0.0);
  ivec2 g = textureSize(sampler2D(plain, s), 0);
  vec4 h = textureGather(sampler2D(plain, s), p.xy, 1);
  vec4 i = textureGrad(sampler2D(plain, s), p.xy, p.zw, p.wz);
  vec4 j = textureOffset(sampler2D(plain, s), p.xy, ivec2(1, -1), 0.5);
  imageStore(out_image, ivec2(p.xy), vec4(a.x));
  vec4 k = imageLoad(in_image, ivec2(1, 2));
  int l = textureQueryLevels(sampler2D(plain, s));
  o = a + b + c + d + e + vec4(f) + vec4(g, 0, 1) + h + i + j + k + vec4(l);
}
)",
                                    "frag"));
  // The read from the read-only storage image is printed with a level of 0i, the form used for a
  // sampled texture.
  ExpectPrinted(read, {"textureSampleLevel(cube, s, ", "textureLoad(multi, vec2i(", "textureSampleCompareLevel(depth, sc, ",
                       "textureStore(out_image, vec2i(", "textureLoad(in_image, vec2i(1i, 2i), 0i)",
                       "i32(textureNumLevels(plain))"});
  RoundTrip(read);
}

// Each body breaks a single rule, and the message has to name that rule. For instance, a 2-D fetch
// with the scalar %i1 gives one coordinate component where two are needed, and a one-component
// texel is refused for rgba32float although it is widened for r32float.
TEST(TranslationTest, ImageFailures) {
  const std::vector<FailureCase> cases = {
      {"a scalar texel for a four-channel format", R"(%20 = OpLoad %imgrgba %wrgba
OpImageWrite %20 %c2i %f1
)",
       {"has 1 components, but 4 are needed: OpImageWrite"}},
      {"a signed texel for an unsigned format", R"(%20 = OpLoad %imgu %wu
OpImageWrite %20 %c2i %c4i
)",
       {"must be of the format's kind"}},
      {"a comparison at any level but 0.0", R"(%20 = OpLoad %imgd %td
%21 = OpLoad %sampler %sc
%22 = OpSampledImage %sid %20 %21
%100 = OpImageSampleDrefExplicitLod %float %22 %c2 %f2 Lod %f1
OpStore %resf %100
)",
       {"can only take a level of detail of 0.0"}},
      {"a constant offset on a fetch", R"(%20 = OpLoad %img2d %t2
%100 = OpImageFetch %v4 %20 %c2i Lod|ConstOffset %i0 %c2i
OpStore %res %100
)",
       {"a constant offset is taken only by sampling and gathers"}},
      {"a level-of-detail query", R"(%20 = OpLoad %img2d %t2
%21 = OpLoad %sampler %s
%22 = OpSampledImage %si2d %20 %21
%100 = OpImageQueryLod %v2 %22 %c2
)",
       {"level of detail an image access would use cannot be queried"}},
      {"too few coordinate components", R"(%20 = OpLoad %img2d %t2
%100 = OpImageFetch %v4 %20 %i1
OpStore %res %100
)",
       {"needs 2 coordinate components, but only 1 are given"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The validator is left out, so that bodies it would refuse itself still get as far as the
    // reader's message.
    const std::string error = UnvalidatedFailure(ImageModule(c.body));
    for (const std::string& piece : c.message) EXPECT_THAT(error, HasSubstr(piece));
    EXPECT_THAT(error, Not(HasSubstr("internal compiler error")));
  }
}

// The checks look at the finished program, after the stub calls were replaced by builtin calls.
// Memory reached by an atomic gets an atomic type in a copy of its structure, S_atomic. In WGSL
// such memory cannot be read or assigned directly, so plain loads and stores of it have to change
// as well.
TEST(TranslationTest, AtomicInstructions) {
  // %70 points at element 1 of the buffer's runtime array; scope %u1, semantics %u0.
  const std::string chain = "%10 = OpLabel\n%70 = OpAccessChain %pu %buf %i0 %i1\n";
  // OpAtomicCompareExchange lists the pointer, the scope, two semantics, the new value and then
  // the comparator. With %u3 as the value and %u4 as the comparator the call is printed with 4u
  // before 3u. The builtin returns a structure, and old_value is the part SPIR-V gives as the
  // result.
  RunBodyCases({
      {"an increment adds the unsigned 1", chain + R"(%100 = OpAtomicIIncrement %uint %70 %u1 %u0
OpStore %priv %100
OpReturn
)",
       {"var<storage, read_write> buf : S_atomic;", "atomicAdd(&buf.data[1i], 1u)"},
       {"stub_"}},
      {"a compare-exchange passes the comparator before the value and reads the old value", chain +
                                                                                             R"(%100 = OpAtomicCompareExchange %uint %70 %u1 %u0 %u0 %u3 %u4
OpStore %priv %100
OpReturn
)",
       {"atomicCompareExchangeWeak(&buf.data[1i], 4u, 3u).old_value"}},
      {"signed and unsigned minimum are both atomicMin", chain + R"(%100 = OpAtomicSMin %uint %70 %u1 %u0 %u2
%101 = OpAtomicUMin %uint %70 %u1 %u0 %u3
%102 = OpIAdd %uint %100 %101
OpStore %priv %102
OpReturn
)",
       {"atomicMin(&buf.data[1i], 2u)", "atomicMin(&buf.data[1i], 3u)"}},
      {"atomic and plain loads and stores of atomic memory are atomicLoad and atomicStore", chain +
                                                                                               R"(OpAtomicStore %70 %u1 %u0 %u2
%100 = OpAtomicLoad %uint %70 %u1 %u0
OpStore %70 %u3
%101 = OpLoad %uint %70
%102 = OpIAdd %uint %100 %101
OpStore %priv %102
OpReturn
)",
       {"atomicStore(&buf.data[1i], 2u);", "atomicLoad(&buf.data[1i])", "atomicStore(&buf.data[1i], 3u);",
        "atomicLoad(&buf.data[1i])", "counter = "}},
      {"the other operations", chain + R"(%100 = OpAtomicExchange %uint %70 %u1 %u0 %u1
%101 = OpAtomicIDecrement %uint %70 %u1 %u0
%102 = OpAtomicISub %uint %70 %u1 %u0 %u2
%103 = OpAtomicSMax %uint %70 %u1 %u0 %u3
%104 = OpAtomicAnd %uint %70 %u1 %u0 %u4
%105 = OpAtomicOr %uint %70 %u1 %u0 %u1
%106 = OpAtomicXor %uint %70 %u1 %u0 %u2
OpReturn
)",
       {"atomicExchange(&buf.data[1i], 1u)", "atomicSub(&buf.data[1i], 1u)", "atomicSub(&buf.data[1i], 2u)",
        "atomicMax(&buf.data[1i], 3u)", "atomicAnd(&buf.data[1i], 4u)", "atomicOr(&buf.data[1i], 1u)",
        "atomicXor(&buf.data[1i], 2u)"}},
  });
  // An atomic with no translation is kept out of the table, because the table's cases have to read
  // and round-trip.
  const std::string error = UnvalidatedFailure(ComputeModule(chain + "OpAtomicFlagClear %70 %u1 %u0\nOpReturn\n"));
  EXPECT_THAT(error, HasSubstr("unsupported atomic: OpAtomicFlagClear"));
}

// The stubs as the parser declares them, before the lowering replaces them.
TEST(TranslationTest, AtomicStubFunctions) {
  // Uses the parser directly, since ReadSpirv would return the program with the stubs already
  // replaced. The results are chained, each feeding the next instruction.
  SpirvReaderParser parser(Assembly(ComputeModule(R"(%10 = OpLabel
%70 = OpAccessChain %pu %buf %i0 %i1
%100 = OpAtomicIAdd %uint %70 %u1 %u0 %u2
%101 = OpAtomicIAdd %uint %70 %u1 %u0 %100
%102 = OpAtomicCompareExchange %uint %70 %u1 %u0 %u0 %101 %u4
OpAtomicStore %70 %u1 %u0 %102
OpReturn
)")));
  ASSERT_TRUE(parser.ParseBinary()) << parser.error();
  // Collects what is compared below from each stub, so the loop over the functions can run once
  // and the checks can refer to stubs by position.
  struct Stub {
    std::string name;
    BuiltinFn builtin;
    size_t parameters;
    bool returns;
  };
  std::vector<Stub> stubs;
  ProgramBuilder& builder = parser.builder();
  for (const AstFunction* function : builder.Module().functions()) {
    for (const AstAttribute* attribute : function->attributes()) {
      const auto* mark = CastTo<AtomicStubAttribute>(attribute);
      if (!mark) continue;
      // A stub is a declaration alone; the attribute says which builtin its calls stand for.
      EXPECT_EQ(function->body(), nullptr);
      for (size_t i = 0; i < function->parameters().size(); ++i) {
        EXPECT_EQ(SymbolName(function->parameters()[i]->name()->symbol()), "p" + std::to_string(i));
      }
      stubs.push_back({SymbolName(function->name()->symbol()), mark->builtin, function->parameters().size(),
                       function->return_type() != nullptr});
    }
  }
  // One stub for each atomic instruction, in the order of the body. The two additions do not share
  // one: the second gets a suffix.
  ASSERT_EQ(stubs.size(), 4u);
  EXPECT_EQ(stubs[0].name, "stub_atomicAdd");
  EXPECT_EQ(stubs[1].name, "stub_atomicAdd_1");
  EXPECT_EQ(stubs[2].name, "stub_atomicCompareExchangeWeak");
  EXPECT_EQ(stubs[3].name, "stub_atomicStore");
  EXPECT_EQ(stubs[0].builtin, BuiltinFn::kAtomicAdd);
  EXPECT_EQ(stubs[1].builtin, BuiltinFn::kAtomicAdd);
  EXPECT_EQ(stubs[2].builtin, BuiltinFn::kAtomicCompareExchangeWeak);
  EXPECT_EQ(stubs[3].builtin, BuiltinFn::kAtomicStore);
  // The pointer, the comparator and the value. Scope and semantics have no place in the WGSL
  // builtin and are not passed on. The store below has a pointer and a value, and returns nothing.
  EXPECT_EQ(stubs[2].parameters, 3u);
  EXPECT_TRUE(stubs[2].returns);
  EXPECT_EQ(stubs[3].parameters, 2u);
  EXPECT_FALSE(stubs[3].returns);
}

// Atomics of a glslang module: the members reached become atomic in a copy of the block, the
// rest keep their plain types and accesses; the module and its round trip count alike.
TEST_F(TranslationComputeTest, GlslAtomicsRunTheSame) {
  const std::vector<uint32_t> words = Glsl(R"(#version 450
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer In { uint x[8]; } src;
layout(set = 0, binding = 1) buffer Out { uint a; uint b; int m; uint flag; uint bits[4]; uint total; } dst;
shared uint counter;
void main() {
  uint i = gl_LocalInvocationIndex;
  if (i == 0u) { counter = 0u; dst.b = dst.a + 5u; }
  barrier();
  atomicAdd(dst.a, src.x[i]);
  atomicMin(dst.m, int(i) - 3);
  atomicCompSwap(dst.flag, 0u, 7u);
  atomicOr(dst.bits[i & 3u], 1u << i);
  atomicAdd(counter, 1u);
  barrier();
  if (i == 0u) dst.total = counter;
}
)",
                                           "comp");
  const Read read = ReadModule(words);
  ExpectPrinted(read, {"a : atomic<u32>,", "b : u32,", "m : atomic<i32>,", "flag : atomic<u32>,",
                       "bits : array<atomic<u32>, 4>,", "total : u32,", "var<workgroup> counter : atomic<u32>;",
                       "= atomicLoad(&dst.a);", "dst.b = (", "dst.total = "});
  // `b` is written next to atomics but is not the target of one, so it has to keep its plain type
  // and plain accesses.
  EXPECT_THAT(read.wgsl, Not(HasSubstr("atomicLoad(&dst.b")));
  std::vector<vulkan_test::ComputeBuffer> buffers = Buffers({1, 2, 3, 4, 5, 6, 7, 8}, 10);
  // Starts `a` at 100 and `m` at 50. The inputs add up to 36, so `a` ends at 136. `b` is 100 + 5 =
  // 105, `m` is the least of 50 and -3 to 4, `flag` goes from 0 to 7, bits[0] collects 1 and 16 to
  // give 17, and `total` is 8. None of these depends on the order of the invocations.
  buffers[1].words = {100, 0, 50, 0, 0, 0, 0, 0, 0, 0};
  ExpectSameBuffers(words, buffers);
}

// std140 arrays and a std140 mat2: element and column strides of 16 bytes, read and written
// through wrappers and conversion functions; the module and its round trip leave the same words.
TEST_F(TranslationComputeTest, StridedLayoutsRunTheSame) {
  const std::vector<uint32_t> words = Glsl(R"(#version 450
layout(local_size_x = 4) in;
layout(std140, set = 0, binding = 0) uniform U { float f[4]; mat2 m; vec2 v[3]; } u;
layout(std430, set = 0, binding = 1) buffer Out { float o[4]; vec2 col[2]; float w[4]; } dst;
layout(std140, set = 0, binding = 2) buffer Back { float g[4]; mat2 n; } back;
void main() {
  uint i = gl_LocalInvocationIndex;
  dst.o[i] = u.f[i] * 2.0 + back.g[i];
  float t[4] = u.f;
  dst.w[i] = t[(i + 1u) % 4u];
  barrier();
  if (i == 0u) {
    dst.col[0] = u.m[1];
    mat2 k = u.m;
    dst.col[1] = k[0] + u.v[2];
    back.n = k * 2.0;
    back.g[3] = 9.0;
  }
}
)",
                                           "comp");
  const Read read = ReadModule(words);
  // An element narrower than its stride is wrapped in a structure whose member has the size of the
  // stride, so an access gains `.el`. A strided matrix is held as an array of wrapped columns and
  // passes through a conversion function when it is used whole. The suffixes of the names follow
  // the order of declaration, so another array in the shader can change them.
  ExpectPrinted(read, {"struct strided_arr {\n  @size(16)\n  el : f32,\n}", "alias Arr_3 = array<strided_arr, 4u>;",
                       "alias mat2x2_stride_16_columns = array<strided_arr_2, 2u>;", "= u.f[x_32].el;",
                       "= arr_to_mat2x2_stride_16(u.m);", "back.n = mat2x2_stride_16_to_arr(",
                       "fn arr_to_mat2x2_stride_16(arr : mat2x2_stride_16_columns) -> mat2x2<f32> {",
                       "fn mat2x2_stride_16_to_arr(m : mat2x2<f32>) -> mat2x2_stride_16_columns {"});
  // The std430 arrays keep their natural stride; both std140 float[4] share one wrapper.
  EXPECT_THAT(read.wgsl, HasSubstr("alias Arr = array<f32, 4u>;"));
  EXPECT_THAT(read.wgsl, HasSubstr("alias Arr_5 = array<strided_arr, 4u>;"));
  EXPECT_THAT(read.wgsl, Not(HasSubstr("stride(")));
  std::vector<vulkan_test::ComputeBuffer> buffers(3);
  buffers[0].kind = vulkan_test::ComputeBuffer::Kind::kUniform;
  // The uniform block takes 16 words for f, 8 for m and 12 for v, 36 in all. Each word holds its
  // own value, so a wrong stride shows: u.f[1] is word 4 and reads 5.0, where a tightly packed
  // array would read word 1, which is 2.0.
  for (uint32_t k = 0; k < 36; ++k) buffers[0].words.push_back(std::bit_cast<uint32_t>(1.0f + static_cast<float>(k)));
  buffers[1].binding = 1;
  buffers[1].words.assign(12, 0);
  buffers[2].binding = 2;
  // The last buffer holds 16 words of g and 8 of n. The shader changes it, as ExpectSameBuffers
  // demands of the last one: g[3] is word 12 and goes from 6.0 to 9.0.
  for (uint32_t k = 0; k < 24; ++k) buffers[2].words.push_back(std::bit_cast<uint32_t>(0.5f * static_cast<float>(k)));
  ExpectSameBuffers(words, buffers);
}

// An array constructor of a strided type wraps each element; a runtime-sized strided array is an
// array of the wrapper.
TEST(TranslationTest, StridedArrayConstructorsAndRuntimeArrays) {
  // The first array has four elements of 16 bytes, 64 in all, which is why the second member
  // starts at offset 64. Element 3 of the runtime array, with its stride of 8, lies at 64 + 3 * 8
  // = 88. The two strides need two different wrapper types.
  const std::string module = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main"
OpExecutionMode %1 LocalSize 1 1 1
OpName %buf "buf"
OpDecorate %arr ArrayStride 16
OpDecorate %rta ArrayStride 8
OpMemberDecorate %S 0 Offset 0
OpMemberDecorate %S 1 Offset 64
OpDecorate %S Block
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%int = OpTypeInt 32 1
%uint = OpTypeInt 32 0
%u4 = OpConstant %uint 4
%i0 = OpConstant %int 0
%i1 = OpConstant %int 1
%i3 = OpConstant %int 3
%f1 = OpConstant %float 1
%f2 = OpConstant %float 2
%f3 = OpConstant %float 3
%f4 = OpConstant %float 4
%arr = OpTypeArray %float %u4
%rta = OpTypeRuntimeArray %float
%S = OpTypeStruct %arr %rta
%pS = OpTypePointer StorageBuffer %S
%parr = OpTypePointer StorageBuffer %arr
%pf = OpTypePointer StorageBuffer %float
%buf = OpVariable %pS StorageBuffer
%1 = OpFunction %void None %fn
%10 = OpLabel
%20 = OpCompositeConstruct %arr %f1 %f2 %f3 %f4
%21 = OpAccessChain %parr %buf %i0
OpStore %21 %20
%22 = OpAccessChain %pf %buf %i1 %i3
OpStore %22 %f2
OpReturn
OpFunctionEnd
)";
  const Read read = ReadModule(Assembly(module));
  ExpectPrinted(read, {"struct strided_arr {\n  @size(16)\n  el : f32,\n}", "alias Arr = array<strided_arr, 4u>;",
                       "struct strided_arr_1 {\n  @size(8)\n  el : f32,\n}", "alias RTArr = array<strided_arr_1>;",
                       "buf.field0 = Arr(strided_arr(1.0f), strided_arr(2.0f), strided_arr(3.0f), strided_arr(4.0f));",
                       "buf.field1[3i].el = 2.0f;"});
  RoundTrip(read);
}

// A strided matrix member of a structure value: the whole member through the conversion, a column
// straight from the array.
TEST(TranslationTest, StridedMatrixOfAStructureValue) {
  // The columns are two floats, 8 bytes, but lie 16 bytes apart, so the matrix cannot be a plain
  // mat2x2 in the structure. The structure is loaded as a value and read twice, which is why it is
  // named x_30 before its parts are taken.
  const Read read = ReadModule(Assembly(R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main"
OpExecutionMode %1 LocalSize 1 1 1
OpName %u "u"
OpName %out "out"
OpMemberDecorate %U 0 Offset 0
OpMemberDecorate %U 0 ColMajor
OpMemberDecorate %U 0 MatrixStride 16
OpDecorate %U Block
OpMemberDecorate %O 0 Offset 0
OpDecorate %O Block
OpDecorate %u DescriptorSet 0
OpDecorate %u Binding 0
OpDecorate %out DescriptorSet 0
OpDecorate %out Binding 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%int = OpTypeInt 32 1
%i0 = OpConstant %int 0
%v2 = OpTypeVector %float 2
%m2 = OpTypeMatrix %v2 2
%U = OpTypeStruct %m2
%O = OpTypeStruct %v2
%pU = OpTypePointer Uniform %U
%pO = OpTypePointer StorageBuffer %O
%pv2 = OpTypePointer StorageBuffer %v2
%u = OpVariable %pU Uniform
%out = OpVariable %pO StorageBuffer
%1 = OpFunction %void None %fn
%10 = OpLabel
%30 = OpLoad %U %u
%31 = OpCompositeExtract %m2 %30 0
%32 = OpCompositeExtract %v2 %30 0 1
%33 = OpMatrixTimesVector %v2 %31 %32
%34 = OpAccessChain %pv2 %out %i0
OpStore %34 %33
OpReturn
OpFunctionEnd
)"));
  ExpectPrinted(read, {"let x_30 = u;", "arr_to_mat2x2_stride_16(x_30.field0)", "x_30.field0[1u].el"});
  RoundTrip(read);
}

// Each file of BRONTILE_SPIRV_CORPUS: the reader's program resolves and its round trip is valid
// SPIR-V, or the reader refuses the file with a message that is no internal error. No instruction
// is left untranslated and no atomic stub outlives the lowering.
TEST(TranslationTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_SPIRV_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_SPIRV_CORPUS is not set";
  // The three counters sort the files by how far they got. They feed the summary at the end and
  // are not checked, because the numbers depend on the directory.
  size_t translated = 0;
  size_t refused = 0;
  size_t not_written_back = 0;
  const size_t files = fuzz::ForEachCorpusFile(dir, [&](const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    InternalCompilerErrorCount internal_errors;
    SpirvReadResult result = ReadSpirv(words);
    // Checked for refused files too: the reader may turn a file down, but not by way of an
    // internal error.
    EXPECT_EQ(internal_errors.count(), 0u);
    if (!result.error.empty()) {
      EXPECT_THAT(result.error, Not(HasSubstr("internal compiler error")));
      EXPECT_THAT(result.error, Not(HasSubstr("not translated yet")));
      ++refused;
      return;
    }
    // Inside the lambda a failed ASSERT ends the work on this file alone, and the walk goes on
    // with the next one.
    ASSERT_TRUE(result.program);
    ASSERT_TRUE(result.program->IsValid()) << spirv_test::Messages(&result.program->Diagnostics());
    for (const AstFunction* function : result.program->Module().functions()) {
      // An attribute left behind would mean that a stub, which has no body, is still declared in
      // the finished program.
      for (const AstAttribute* attribute : function->attributes()) EXPECT_FALSE(IsInstanceOf<AtomicStubAttribute>(attribute));
    }
    StageResult<std::vector<uint32_t>> written = GenerateSpirv(*result.program);
    if (written.tag() != 1) {
      // The IR route may not write every construct yet; anything else is a fault.
      const std::string messages = spirv_test::Messages(written.diagnostics());
      EXPECT_THAT(messages, HasSubstr("not written yet"));
      ++not_written_back;
      return;
    }
    EXPECT_EQ(spirv_test::ValidationErrors(*written.value()), "");
    ++translated;
  });
  ASSERT_GT(files, 0u) << dir;
  std::cout << "corpus: " << files << " files, " << translated << " round trips, " << refused
            << " refused with a message, " << not_written_back << " read but not written back by the IR route\n";
}
}  // namespace
}  // namespace shc
