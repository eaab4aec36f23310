/*
 * Assembles SPIR-V text into words, has spv::BuildModule turn the words into a module, and checks
 * what the module and its def-use, type, constant and decoration analyses report. BuildText
 * assembles and hands over to Build, which pairs the module with the messages raised on the way.
 * Several tests build kVarietyModule and look instructions up by the numbers written in its text,
 * so renumbering an id or adding a use there changes expected values in several places. Each test
 * builds its own module, so types and constants made on request in one don't reach another.
 */
#include "shader_compiler/spirv_reader/module/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "shader_compiler/spirv_reader/parser.h"
#include "shader_compiler/spirv_reader/tests/reader_test_support.h"

namespace shc {
namespace {

using ::testing::HasSubstr;

// Result of one build. A refused input leaves `module` null and the reason in `messages`, one
// message per line, so tests print `messages` when a module they need is null.
struct Built {
  std::unique_ptr<spv::Module> module;
  std::string messages;
};

// The consumer holds a reference to the local `built`, and the context is destroyed on return, so
// messages are gathered only while BuildModule runs and the tests use the module after its context
// is gone.
Built Build(const std::vector<uint32_t>& words) {
  SpirvToolsContext context;
  Built built;
  spv::MessageConsumer consumer = [&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
    built.messages += message;
    built.messages += '\n';
  };
  built.module = spv::BuildModule(context.get(), consumer, words.data(), words.size());
  return built;
}

// The check is EXPECT rather than ASSERT because gtest's ASSERT macros need a function that
// returns void. When assembly fails, the empty word list still goes to Build, and the caller's own
// null check on the module then stops the test.
Built BuildText(const std::string& text) {
  std::string error;
  const std::vector<uint32_t> words = reader_test::Assemble(text, &error);
  EXPECT_FALSE(words.empty()) << error;
  return Build(words);
}

// Every kind of operand the reader prints.
constexpr const char* kVarietyModule = R"(
OpCapability Shader
OpCapability Float64
OpCapability Int64
%40 = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main" %30
OpExecutionMode %1 LocalSize 8 4 1
OpName %30 "a \"quoted\" \\ name"
OpMemberName %21 1 "second"
OpDecorate %30 BuiltIn GlobalInvocationId
OpDecorate %22 ArrayStride 16
OpMemberDecorate %21 1 Offset 4
OpDecorate %21 Block
OpDecorate %31 DescriptorSet 0
OpDecorate %31 Binding 2
OpDecorate %35 SpecId 7
%2 = OpTypeVoid
%3 = OpTypeFunction %2
%4 = OpTypeFloat 32
%5 = OpTypeInt 32 1
%6 = OpTypeInt 32 0
%7 = OpTypeVector %6 3
%8 = OpTypePointer Input %7
%9 = OpTypeFloat 64
%10 = OpTypeInt 64 1
%11 = OpConstant %4 1.5
%12 = OpConstant %5 -7
%13 = OpConstant %9 -2.25
%14 = OpConstant %10 -5000000000
%15 = OpConstant %6 4
%22 = OpTypeArray %4 %15
%21 = OpTypeStruct %22 %4
%23 = OpTypePointer StorageBuffer %21
%24 = OpTypePointer StorageBuffer %4
%25 = OpTypePointer Function %4
%26 = OpConstantComposite %7 %15 %15 %15
%27 = OpConstantNull %22
%35 = OpSpecConstant %6 3
%36 = OpSpecConstantOp %6 IAdd %35 %15
%30 = OpVariable %8 Input
%31 = OpVariable %23 StorageBuffer
%1 = OpFunction %2 None %3
%50 = OpLabel
%51 = OpVariable %25 Function
%52 = OpAccessChain %24 %31 %15
%53 = OpLoad %4 %52 Volatile|Aligned 4
%54 = OpExtInst %4 %40 Sqrt %53
OpStore %51 %54
%55 = OpLoad %7 %30
%56 = OpCompositeExtract %6 %55 0
OpSelectionMerge %60 None
OpSwitch %56 %60 0 %61 3 %61
%61 = OpLabel
OpBranch %60
%60 = OpLabel
OpReturn
OpFunctionEnd
)";

// Our text of every instruction agrees with the tools' own disassembler, line by line.
TEST(DisassembleTest, AgreesWithSpirvDis) {
  std::string error;
  const std::vector<uint32_t> words = reader_test::Assemble(kVarietyModule, &error);
  ASSERT_FALSE(words.empty()) << error;
  const std::filesystem::path path = reader_test::ScratchFile(".spv");
  reader_test::WriteWords(path, words);
  // Raw ids keep the numbers of the module text instead of friendly names, and the other flags
  // drop indentation, the header comment and colour codes, so each output line can be compared
  // with one instruction exactly. The test needs spirv-dis to be runnable from the shell.
  const reader_test::CommandResult dis =
      reader_test::Run("spirv-dis --raw-id --no-indent --no-header --no-color '" + path.string() + "'");
  ASSERT_EQ(dis.status, 0) << dis.output;
  std::vector<std::string> expected;
  std::istringstream lines(dis.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) expected.push_back(line);
  }
  const Built built = Build(words);
  ASSERT_NE(built.module, nullptr) << built.messages;
  std::vector<std::string> ours;
  built.module->ForEachInstruction([&](const spv::Instruction& i) { ours.push_back(spv::Disassemble(i)); }, true);
  // Must be fatal: the loop below indexes both lists with one counter, and a missing instruction
  // would shift every later pair.
  ASSERT_EQ(ours.size(), expected.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << "instruction " << i + 1;
}

TEST(ModuleTest, SectionsFunctionsAndBlocks) {
  Built built = BuildText(kVarietyModule);
  ASSERT_NE(built.module, nullptr) << built.messages;
  spv::Module& module = *built.module;
  EXPECT_EQ(module.capabilities().size(), 3u);
  EXPECT_EQ(module.ext_inst_imports().size(), 1u);
  EXPECT_EQ(module.entry_points().size(), 1u);
  EXPECT_EQ(module.execution_modes().size(), 1u);
  EXPECT_EQ(module.debug_names().size(), 2u);
  // Seven counts OpDecorate and OpMemberDecorate together: two on %31, two on %21 (one for its
  // member 1), and one each on %30, %22 and %35.
  EXPECT_EQ(module.annotations().size(), 7u);
  ASSERT_EQ(module.functions().size(), 1u);
  const spv::Function& function = *module.functions()[0];
  // Blocks keep the order of their labels in the text, %50, %61, %60, which is not numeric order;
  // index 1 is therefore %61.
  ASSERT_EQ(function.blocks().size(), 3u);
  EXPECT_EQ(function.blocks()[1]->id(), 61u);
  // The merge instruction ahead of the switch belongs to the block but is not its terminator.
  EXPECT_EQ(function.blocks()[0]->terminator()->opcode(), spv::OpSwitch);
  const spv::Instruction* load = module.def_use().GetDef(53);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(module.BlockOf(load), function.blocks()[0].get());
  // A label counts as part of the block it opens, while a type such as %4, declared outside any
  // function, has no block.
  EXPECT_EQ(module.BlockOf(&function.blocks()[2]->label()), function.blocks()[2].get());
  EXPECT_EQ(module.BlockOf(module.def_use().GetDef(4)), nullptr);
  // In-operands skip the result type and id.
  EXPECT_EQ(load->NumInOperands(), 3u);
  // The three in-operands of the load are the pointer %52, one mask word for Volatile|Aligned, and
  // the alignment 4 that the Aligned bit brings with it.
  EXPECT_EQ(load->GetSingleWordInOperand(0), 52u);
  // Operand 0 of OpName is the target id, so the string is operand 1. It comes back without the
  // escapes of the assembly text.
  EXPECT_EQ(spv::LiteralString(module.debug_names()[0]->OperandWords(1)), "a \"quoted\" \\ name");
}

TEST(ModuleTest, UseCountsCountEveryIdOperand) {
  Built built = BuildText(kVarietyModule);
  ASSERT_NE(built.module, nullptr);
  spv::DefUse& def_use = built.module->def_use();
  // %30: the entry point's interface, OpName, OpDecorate and one load.
  EXPECT_EQ(def_use.NumUses(30), 4u);
  // %15: the array length, the composite three times, the spec-constant op, the access chain.
  EXPECT_EQ(def_use.NumUses(15), 6u);
  // The only use of %54 is the OpStore; the instruction that defines it doesn't count as a use.
  EXPECT_EQ(def_use.NumUses(54), 1u);
  // An id the module never defines gives zero uses and a null definition rather than a failure.
  EXPECT_EQ(def_use.NumUses(99), 0u);
  EXPECT_EQ(def_use.GetDef(99), nullptr);
}

TEST(ModuleTest, TypesAndPointersMadeOnRequest) {
  Built built = BuildText(kVarietyModule);
  ASSERT_NE(built.module, nullptr);
  spv::Module& module = *built.module;
  spv::TypeAnalysis& types = module.types();
  struct Expected {
    uint32_t id;
    int kind;
  };
  // Pairs an id from the module text with the number kind_code() must give: void 0, function 14,
  // float 3, int 2, vector 4, pointer 13, array 9, struct 11. Changing a number returned for one
  // of these types breaks this test.
  for (const Expected& e : {Expected{2, 0}, Expected{3, 14}, Expected{4, 3}, Expected{5, 2}, Expected{7, 4},
                            Expected{8, 13}, Expected{22, 9}, Expected{21, 11}}) {
    ASSERT_NE(types.GetType(e.id), nullptr) << e.id;
    EXPECT_EQ(types.GetType(e.id)->kind_code(), e.kind) << e.id;
  }
  EXPECT_EQ(types.GetType(11), nullptr);  // a constant is no type
  EXPECT_EQ(types.GetType(5)->width, 32u);
  EXPECT_TRUE(types.GetType(5)->is_signed);
  EXPECT_EQ(types.GetType(7)->count, 3u);
  EXPECT_EQ(types.GetType(21)->type_ids, (std::vector<uint32_t>{22, 4}));

  // An existing pointer is found; a missing one is made under the next id, and every analysis
  // sees it.
  EXPECT_EQ(types.FindPointerToType(4, spv::StorageClassStorageBuffer), 24u);
  // Read before the request, since making a type raises the bound. The new pointer takes the old
  // bound as its id, and the bound grows by exactly one.
  const uint32_t bound = module.id_bound();
  const uint32_t made = types.FindPointerToType(4, spv::StorageClassPrivate);
  EXPECT_EQ(made, bound);
  EXPECT_EQ(module.id_bound(), bound + 1);
  EXPECT_EQ(types.GetType(made)->kind, spv::TypeKind::kPointer);
  EXPECT_EQ(types.GetType(made)->element_type_id, 4u);
  ASSERT_NE(module.def_use().GetDef(made), nullptr);
  EXPECT_EQ(spv::Disassemble(*module.def_use().GetDef(made)),
            "%" + std::to_string(made) + " = OpTypePointer Private %4");
  // Asking again finds the pointer just made instead of adding a duplicate. Zero, which is never a
  // valid SPIR-V id, is the answer when the pointee is not a type, as with the constant %11.
  EXPECT_EQ(types.FindPointerToType(4, spv::StorageClassPrivate), made);
  EXPECT_EQ(types.FindPointerToType(11, spv::StorageClassPrivate), 0u);
}

TEST(ModuleTest, Constants) {
  Built built = BuildText(kVarietyModule);
  ASSERT_NE(built.module, nullptr);
  spv::ConstantAnalysis& constants = built.module->constants();
  ASSERT_NE(constants.GetConstant(12), nullptr);
  // The same 32 stored bits read two ways: -7 is 0xFFFFFFF9, which sign extension turns back into
  // -7 and zero extension leaves as 4294967289.
  EXPECT_EQ(constants.GetConstant(12)->SignExtended(), -7);
  EXPECT_EQ(constants.GetConstant(12)->ZeroExtended(), 0xFFFFFFF9u);
  // The magnitude exceeds 32 bits, so this holds only if both literal words are joined before the
  // sign is applied.
  EXPECT_EQ(constants.GetConstant(14)->SignExtended(), -5000000000);
  EXPECT_TRUE(constants.GetConstant(27)->is_null);
  ASSERT_EQ(constants.GetConstant(26)->components.size(), 3u);
  // Compares pointers, not values: a composite's component is the same Constant object that a
  // lookup of %15 returns.
  EXPECT_EQ(constants.GetConstant(26)->components[0], constants.GetConstant(15));
  // Specialisation constants are not constants.
  EXPECT_EQ(constants.GetConstant(35), nullptr);
  // The result has one entry for each in-operand, null where there is no constant, so positions
  // still match the instruction. %35 is null because its value may be changed by specialisation.
  const std::vector<const spv::Constant*> operands = constants.InOperandConstants(*built.module->def_use().GetDef(36));
  ASSERT_EQ(operands.size(), 3u);  // the opcode, %35, %15
  EXPECT_EQ(operands[0], nullptr);
  EXPECT_EQ(operands[1], nullptr);
  EXPECT_EQ(operands[2], constants.GetConstant(15));

  // The uint value 4 already exists as %15 and is reused; 9 does not, so a new OpConstant is added
  // and the def-use analysis can find it.
  EXPECT_EQ(constants.FindOrMakeScalarConstant(6, {4}), 15u);
  const uint32_t made = constants.FindOrMakeScalarConstant(6, {9});
  ASSERT_NE(made, 0u);
  EXPECT_EQ(constants.GetConstant(made)->ZeroExtended(), 9u);
  EXPECT_EQ(spv::Disassemble(*built.module->def_use().GetDef(made)), "%" + std::to_string(made) + " = OpConstant %6 9");
  // Two words don't fit a 32-bit type, and %7 is a vector rather than a scalar; both requests give
  // 0.
  EXPECT_EQ(constants.FindOrMakeScalarConstant(6, {1, 2}), 0u);
  EXPECT_EQ(constants.FindOrMakeScalarConstant(7, {1}), 0u);
}

// The group %10 passes its RelaxedPrecision to %20, %21 and member 1 of %22, and queries on those
// targets must report it as if it had been applied directly.
TEST(ModuleTest, DecorationsWithGroups) {
  Built built = BuildText(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main"
OpExecutionMode %1 LocalSize 1 1 1
OpDecorate %10 RelaxedPrecision
%10 = OpDecorationGroup
OpGroupDecorate %10 %20 %21
OpGroupMemberDecorate %10 %22 1
OpDecorate %20 Location 3
OpMemberDecorate %22 0 Offset 8
%2 = OpTypeVoid
%3 = OpTypeFunction %2
%4 = OpTypeFloat 32
%22 = OpTypeStruct %4 %4
%5 = OpTypePointer Private %4
%20 = OpVariable %5 Private
%21 = OpVariable %5 Private
%1 = OpFunction %2 None %3
%6 = OpLabel
OpReturn
OpFunctionEnd
)");
  ASSERT_NE(built.module, nullptr) << built.messages;
  spv::DecorationAnalysis& decorations = built.module->decorations();
  // One decoration comes through the group and one from %20's own OpDecorate, in that order.
  ASSERT_EQ(decorations.DecorationsOf(20).size(), 2u);
  EXPECT_EQ(decorations.DecorationsOf(20)[0].decoration, spv::DecorationRelaxedPrecision);
  EXPECT_EQ(decorations.DecorationsOf(20)[1].decoration, spv::DecorationLocation);
  EXPECT_EQ(decorations.DecorationsOf(20)[1].operands, (std::vector<uint32_t>{3}));
  EXPECT_TRUE(decorations.HasDecoration(21, spv::DecorationRelaxedPrecision));
  EXPECT_FALSE(decorations.HasDecoration(21, spv::DecorationLocation));
  ASSERT_EQ(decorations.MemberDecorationsOf(22, 0).size(), 1u);
  EXPECT_EQ(decorations.MemberDecorationsOf(22, 0)[0].operands, (std::vector<uint32_t>{8}));
  // The size is tested first in the same expression, so an empty list fails the check instead of
  // being indexed.
  EXPECT_TRUE(decorations.MemberDecorationsOf(22, 1).size() == 1u &&
              decorations.MemberDecorationsOf(22, 1)[0].decoration == spv::DecorationRelaxedPrecision);
  EXPECT_TRUE(decorations.DecorationsOf(4).empty());
}

// Placement the builder refuses (the validator would refuse it too, but the builder must not
// depend on that).
TEST(ModuleTest, MisplacedInstructionsAreRefused) {
  // A valid start shared by the cases, so that placement in the body is what gets the module
  // refused. The bodies must still assemble, because BuildText reports a failure otherwise.
  const std::string head = "OpCapability Shader\nOpMemoryModel Logical GLSL450\n%2 = OpTypeVoid\n%3 = OpTypeFunction %2\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%6 = OpLabel\n", "OpLabel outside a function"},
      {"OpFunctionEnd\n", "OpFunctionEnd outside a function"},
      {"%1 = OpFunction %2 None %3\nOpReturn\nOpFunctionEnd\n", "OpReturn before the function's first block"},
      {"%1 = OpFunction %2 None %3\n%6 = OpLabel\nOpReturn\n", "no OpFunctionEnd"},
      {"%1 = OpFunction %2 None %3\n%7 = OpFunction %2 None %3\n", "OpFunction inside a function"},
  };
  for (const auto& [body, message] : cases) {
    Built built = BuildText(head + body);
    EXPECT_EQ(built.module, nullptr) << body;
    EXPECT_THAT(built.messages, HasSubstr(message)) << body;
  }
  // Input with no words at all must also produce a message, not just a null module.
  Built empty = Build({});
  EXPECT_EQ(empty.module, nullptr);
  EXPECT_FALSE(empty.messages.empty());
}

TEST(ModuleTest, LineInstructionsGoWithTheNextInstruction) {
  Built built = BuildText(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
%7 = OpString "f"
OpLine %7 1 1
%2 = OpTypeVoid
OpLine %7 2 1
OpNoLine
)");
  ASSERT_NE(built.module, nullptr) << built.messages;
  // The OpString is not kept among types and values, so index 0 is %2, which carries the OpLine
  // written just before it.
  const spv::Instruction& void_type = *built.module->types_values()[0];
  ASSERT_EQ(void_type.line_instructions().size(), 1u);
  EXPECT_EQ(void_type.line_instructions()[0]->opcode(), spv::OpLine);
  // The second OpLine and the OpNoLine have no instruction after them to attach to, so the module
  // keeps them itself.
  EXPECT_EQ(built.module->trailing_lines().size(), 2u);
}

}  // namespace
}  // namespace shc
