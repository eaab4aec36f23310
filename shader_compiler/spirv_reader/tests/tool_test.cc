/*
 * Runs the shader tool's read-spirv command as a separate process on files written to the scratch
 * directory and checks its exit status and text. Reader_test::Run joins standard output and
 * standard error, so a failure message and a printed program are looked for in the same string.
 * The first test covers inputs that must end with status 1, the second what a good module prints
 * with and without --module-scope.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shader_compiler/spirv_reader/tests/reader_test_support.h"

namespace shc {
namespace {

using ::testing::HasSubstr;

struct ToolCase {
  const char* label;
  std::string bytes;  // the file's contents; empty with `missing`
  const char* output;
  // Leaves the file unwritten, so the tool is given a path at which nothing exists.
  bool missing = false;
};

// Copies the words' memory with an explicit length, so zero bytes inside the module do not end the
// string.
std::string Bytes(const std::vector<uint32_t>& words) {
  return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4);
}

TEST(ReadSpirvToolTest, ExitsOneWithTheFailureText) {
  const std::vector<uint32_t> valid = reader_test::Assemble(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main"
OpExecutionMode %1 LocalSize 1 1 1
%2 = OpTypeVoid
%3 = OpTypeFunction %2
%1 = OpFunction %2 None %3
%4 = OpLabel
OpReturn
OpFunctionEnd
)");
  ASSERT_FALSE(valid.empty());
  // Valid SPIR-V that the reader does not translate, because of OpIAddCarry. It shows that a
  // refusal ends the tool with status 1 just as invalid input does.
  const std::vector<uint32_t> refused = reader_test::Assemble(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main"
OpExecutionMode %1 LocalSize 1 1 1
%2 = OpTypeVoid
%3 = OpTypeFunction %2
%u = OpTypeInt 32 0
%s = OpTypeStruct %u %u
%c = OpConstant %u 1
%1 = OpFunction %2 None %3
%4 = OpLabel
%5 = OpIAddCarry %s %c %c
OpReturn
OpFunctionEnd
)");
  ASSERT_FALSE(refused.empty());
  std::vector<uint32_t> invalid = valid;
  // Drops OpFunctionEnd, which is a single word, so the size is still a multiple of four and the
  // failure comes from validation. The "partial word" case adds one byte instead.
  invalid.resize(invalid.size() - 1);
  const std::vector<ToolCase> cases = {
      {"module the reader refuses", Bytes(refused), "extended arithmetic"},
      {"invalid module", Bytes(invalid), "invalid SPIR-V"},
      {"partial word", Bytes(valid) + "x", "not a whole number of words"},
      {"missing file", "", "cannot read the file", true},
  };
  for (const ToolCase& c : cases) {
    const std::filesystem::path path = reader_test::ScratchFile(".spv");
    // ScratchFile hands out a fresh path without creating the file, so skipping the write is
    // enough for the missing case.
    if (!c.missing) reader_test::WriteText(path, c.bytes);
    const reader_test::CommandResult result = reader_test::Run(std::string(SHADER_TOOL_PATH) + " read-spirv '" +
                                                               path.string() + "'");
    EXPECT_EQ(result.status, 1) << c.label;
    EXPECT_THAT(result.output, HasSubstr(c.output)) << c.label;
  }
}

TEST(ReadSpirvToolTest, ModuleScopePrintsTheResolvedDeclarations) {
  const std::vector<uint32_t> words = reader_test::Assemble(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main"
OpExecutionMode %1 LocalSize 1 1 1
OpName %6 "counter"
%2 = OpTypeVoid
%3 = OpTypeFunction %2
%4 = OpTypeInt 32 0
%5 = OpTypePointer Private %4
%6 = OpVariable %5 Private
%1 = OpFunction %2 None %3
%7 = OpLabel
OpReturn
OpFunctionEnd
)");
  ASSERT_FALSE(words.empty());
  const std::filesystem::path path = reader_test::ScratchFile(".spv");
  reader_test::WriteText(path, Bytes(words));
  const reader_test::CommandResult result =
      reader_test::Run(std::string(SHADER_TOOL_PATH) + " read-spirv --module-scope '" + path.string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  // Compared whole: with --module-scope no function may be printed.
  EXPECT_EQ(result.output, "var<private> counter : u32;\n");
  // The whole module: the body and the entry point that calls it.
  const reader_test::CommandResult whole =
      reader_test::Run(std::string(SHADER_TOOL_PATH) + " read-spirv '" + path.string() + "'");
  EXPECT_EQ(whole.status, 0) << whole.output;
  EXPECT_THAT(whole.output, HasSubstr("fn main_1() {"));
  EXPECT_THAT(whole.output, HasSubstr("@compute @workgroup_size(1i, 1i, 1i)\nfn main() {\n  main_1();\n}"));
}

}  // namespace
}  // namespace shc
