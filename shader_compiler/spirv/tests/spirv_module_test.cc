// The SPIR-V module builder and binary writer: operand encoding, capability sets, the header and
// the section and function order of the binary.

#include "shader_compiler/spirv/spirv_module.h"

#include <cstring>

#include <gtest/gtest.h>

#include "shader_compiler/spirv/tests/spirv_test_support.h"

namespace shc {
namespace {

// Tests of the SPIR-V module builder and its binary writer, run on small hand-built modules. The
// first two check the word encoding of single operands and instructions, on which the later ones
// rely when they step through a finished binary by its word counts. The rest fill a SpirvModule
// through its Push methods, taking ids from the module, and compare section contents or the opcode
// sequence after writing. The last one also runs the result through the SPIR-V validator.
TEST(SpirvModuleTest, StringOperandsTakeLengthOverFourPlusOneWords) {
  struct Case {
    std::string text;
    size_t words;
  };
  for (const Case& c : std::vector<Case>{{"", 1}, {"abc", 1}, {"abcd", 2}, {"abcdefgh", 3}}) {
    SCOPED_TRACE(c.text);
    // The vector starts with one word, so the size check below shows that the operand is appended
    // and does not replace what is there.
    std::vector<uint32_t> words{0xdeadbeefu};
    WriteSpirvOperand(words, c.text);
    ASSERT_EQ(words.size(), 1 + c.words);
    EXPECT_EQ(SpirvOperandWordCount(c.text), c.words);
    // The bytes, a NUL, then zero padding.
    std::string bytes(c.words * 4, '\xff');
    std::memcpy(bytes.data(), words.data() + 1, bytes.size());
    EXPECT_EQ(bytes.substr(0, c.text.size()), c.text);
    // A text that fills its words exactly still ends in a NUL: "abcd" takes 4 / 4 + 1 = 2 words,
    // the second all zero.
    EXPECT_EQ(bytes.substr(c.text.size()), std::string(bytes.size() - c.text.size(), '\0'));
  }
}

TEST(SpirvModuleTest, InstructionWordsCountEveryOperand) {
  std::vector<uint32_t> words;
  WriteSpirvInstruction(words, SpirvInstruction(5, {7u, std::string("main")}));
  // The high half of the first word counts that word too: 1 + 1 for the id + 2 for "main" = 4.
  EXPECT_EQ(words, (std::vector<uint32_t>{(4u << 16) | 5u, 7u, 0x6e69616du, 0u}));
  words.clear();
  WriteSpirvInstruction(words, SpirvInstruction(43, {1u, 2u, 1.0f}));
  EXPECT_EQ(words, (std::vector<uint32_t>{(4u << 16) | 43u, 1u, 2u, 0x3f800000u}));
}

TEST(SpirvModuleTest, CapabilitiesAndExtensionsAreDeclaredOnceInFirstRequestOrder) {
  SpirvModule module;
  PushSpirvCapability(module, 1);  // Shader
  PushSpirvCapability(module, 1);
  PushSpirvCapability(module, 9);  // Float16
  PushSpirvExtension(module, "SPV_KHR_x");
  PushSpirvExtension(module, "SPV_KHR_x");
  ASSERT_EQ(module.capabilities().size(), 2u);
  EXPECT_EQ(module.capabilities()[0].operands, SpirvOperands{1u});
  EXPECT_EQ(module.capabilities()[1].operands, SpirvOperands{9u});
  EXPECT_EQ(module.capabilities()[0].opcode, 17u);
  ASSERT_EQ(module.extensions().size(), 1u);
  EXPECT_EQ(module.extensions()[0].opcode, 10u);
}

TEST(SpirvModuleTest, HeaderAndSectionOrderOfAModuleWithoutFunctions) {
  SpirvModule module;
  const uint32_t id = module.TakeNextId();
  // Pushed in an order other than the binary's.
  module.PushType(19, {id});
  module.PushAnnotation(71, {id, 2u});
  module.PushDebug(5, {id, std::string("v")});
  module.PushMemoryModel(14, {0u, 1u});
  PushSpirvCapability(module, 1);
  const std::vector<uint32_t> words = SpirvBinaryWriter(7).Write(module);
  ASSERT_GE(words.size(), 5u);
  EXPECT_EQ(words[0], 0x07230203u);
  EXPECT_EQ(words[1], 0x00010300u);
  EXPECT_EQ(words[2], 7u);  // no registered tool id
  EXPECT_EQ(words[3], 2u);  // one more than the largest id
  EXPECT_EQ(words[4], 0u);
  std::vector<uint32_t> opcodes;
  // The high half of each first word is that instruction's length, so adding it lands on the next
  // one; the walk starts after the five header words.
  for (size_t at = 5; at < words.size(); at += words[at] >> 16) opcodes.push_back(words[at] & 0xffffu);
  EXPECT_EQ(opcodes, (std::vector<uint32_t>{17, 14, 5, 71, 19}));
}

TEST(SpirvModuleTest, FunctionVariablesFollowTheFirstLabelWhenAddedAfterTheBody) {
  SpirvModule module;
  PushSpirvCapability(module, 1);
  module.PushMemoryModel(14, {0u, 1u});
  const uint32_t void_type = module.TakeNextId();
  const uint32_t function_type = module.TakeNextId();
  const uint32_t float_type = module.TakeNextId();
  const uint32_t pointer_type = module.TakeNextId();
  const uint32_t function_id = module.TakeNextId();
  const uint32_t label = module.TakeNextId();
  const uint32_t variable = module.TakeNextId();
  module.PushEntryPoint(15, {5u, function_id, std::string("main")});
  module.PushExecutionMode(16, {function_id, 17u, 1u, 1u, 1u});
  module.PushType(19, {void_type});
  module.PushType(33, {function_type, void_type});
  module.PushType(22, {float_type, 32u});
  module.PushType(32, {pointer_type, 7u, float_type});
  // Only the label's id is given; the label and the function end expected below are never pushed
  // as instructions.
  SpirvFunction function(SpirvInstruction(54, {void_type, function_id, 0u, function_type}), label, {});
  function.PushInstruction(253, {});  // OpReturn
  // Pushed after the return on purpose: SPIR-V wants a function's variables at the start of its
  // first block, so the binary cannot simply follow push order.
  function.PushVariable({pointer_type, variable, 7u});
  module.PushFunction(std::move(function));
  const std::vector<uint32_t> words = SpirvBinaryWriter().Write(module);
  EXPECT_EQ(spirv_test::ValidationErrors(words), "");
  std::vector<uint32_t> tail;
  for (size_t at = 5; at < words.size(); at += words[at] >> 16) tail.push_back(words[at] & 0xffffu);
  // Keeps tail.end() - 5 inside the vector.
  ASSERT_GE(tail.size(), 5u);
  // OpFunction, OpLabel, OpVariable, OpReturn, OpFunctionEnd.
  EXPECT_EQ(std::vector<uint32_t>(tail.end() - 5, tail.end()), (std::vector<uint32_t>{54, 248, 59, 253, 56}));
}

}  // namespace
}  // namespace shc
