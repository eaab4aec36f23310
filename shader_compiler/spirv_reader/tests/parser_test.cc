/*
 * Feeds SPIR-V modules to SpirvReaderParser and checks the outcome: success flag, error text,
 * built module, import sets, function order, source locations and declared names. Most modules
 * start as text from ComputeModule, which fills sections around a fixed empty main, and become
 * words in AssembleOrFail; some tests edit the text before that step or the words after it, to
 * reach forms the assembler refuses. Results are read after ParseBinary has run. The last part
 * gives the same words to the reader and to spirv-val and compares the verdicts in
 * ExpectAgreement, on modules built here and on outside files when an environment variable names a
 * directory.
 */
#include "shader_compiler/spirv_reader/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "shader_compiler/spirv_reader/tests/reader_test_support.h"

namespace shc {
namespace {

using reader_test::Assemble;
using reader_test::CompileGlsl;
using ::testing::HasSubstr;
using ::testing::Not;

// The error text of a module every pass accepts.
constexpr std::string_view kAccepted = "";

// Raw assembly text for each section. A piece needs no newline at its end, since ComputeModule
// puts line breaks between the pieces, and an empty piece just leaves a blank line. With
// designated initialisers a test names the sections it fills and leaves the others empty.
struct ModuleParts {
  std::string extensions;
  std::string imports;
  std::string names;
  std::string globals;
  // This text lands after main's OpFunctionEnd, so an instruction that belongs inside a function
  // is outside any function here; the missing_function case relies on that.
  std::string functions;
  std::string entry_name = "main";
};

// A compute module: %1 main, %2 void, %3 void(), %4 f32, %5 pointer to private f32; the parts go
// to their sections. Ids from 20 on are the test's.
std::string ComputeModule(const ModuleParts& parts) {
  // The order follows the section layout SPIR-V prescribes: capability, extensions, imports,
  // memory model, entry point, execution mode, names, types and globals, functions. A piece put
  // elsewhere would make the module invalid for a reason the test does not mean. Globals come
  // after %2 to %5 and may use them, while names refer forward to ids defined later.
  return "OpCapability Shader\n" + parts.extensions + "\n" + parts.imports +
         "\nOpMemoryModel Logical GLSL450\n"
         "OpEntryPoint GLCompute %1 \"" + parts.entry_name + "\"\n"
         "OpExecutionMode %1 LocalSize 1 1 1\n" + parts.names +
         "\n%2 = OpTypeVoid\n%3 = OpTypeFunction %2\n%4 = OpTypeFloat 32\n%5 = OpTypePointer Private %4\n" +
         parts.globals +
         "\n%1 = OpFunction %2 None %3\n%6 = OpLabel\nOpReturn\nOpFunctionEnd\n" + parts.functions;
}

// A failure is recorded with EXPECT, because ASSERT cannot be used in a function that returns a
// value. The caller then gets an empty vector and has to cope with it; the message carries both
// the assembler's output and the text.
std::vector<uint32_t> AssembleOrFail(const std::string& text) {
  std::string error;
  std::vector<uint32_t> words = Assemble(text, &error);
  EXPECT_FALSE(words.empty()) << error << "\n" << text;
  return words;
}

// Rewrites the name of the module's first OpExtInstImport in place; the new name must take as
// many words as the old one (the assembler refuses names that the tools do not know).
void PatchImportName(std::vector<uint32_t>& words, const std::string& name) {
  // The module header takes five words, so the first instruction starts at index 5.
  for (size_t i = 5; i < words.size();) {
    // The first word of an instruction holds its length in words in the upper half, counting
    // itself, and the opcode in the lower half.
    const uint32_t count = words[i] >> 16;
    if ((words[i] & 0xFFFF) == 11) {
      // Two of the words are the opcode word and the result id; the rest hold the name with its
      // terminating zero. A 12-character name such as GLSL.std.450 takes 12 / 4 + 1 = 4 words, and
      // so does the 13-character GLSL.std.450x. A failed ASSERT leaves this helper but not the
      // test that called it.
      ASSERT_EQ(count - 2, name.size() / 4 + 1) << "the new name must fill as many words";
      // The bytes are merged in with OR below, so the old name has to be cleared first. The zeros
      // that remain after the last character are the terminator and the padding.
      for (size_t w = i + 2; w < i + count; ++w) words[w] = 0;
      for (size_t b = 0; b < name.size(); ++b) {
        // SPIR-V strings put the first character in the lowest byte of a word. Character 5, for
        // example, goes to the second name word, shifted by 8 bits. The cast through unsigned char
        // keeps a negative char from setting the upper bits.
        words[i + 2 + b / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(name[b])) << (8 * (b % 4));
      }
      return;
    }
    // A length of zero would keep the walk at the same index forever.
    if (count == 0) break;
    i += count;
  }
  FAIL() << "no OpExtInstImport";
}

// ParseBinary returns false for both kInvalid and kRefused. The two are told apart by whether a
// module was built and by the error text.
enum class Outcome {
  kInvalid,  // validation fails: flag cleared, no module built
  kAccepted,  // every pass accepts it
  kRefused,  // a written pass refuses it with `message`
};

// An aggregate filled by position: a case that sets `patched_import` has to write a `message`
// before it, even an empty one.
struct ParseCase {
  // Becomes the suffix of the test's name, so it must be unique among the cases and consist of
  // letters, digits and underscores.
  const char* label;
  ModuleParts parts;
  Outcome outcome;
  // Compared under kRefused alone, as a part of the error text; the other outcomes ignore it.
  const char* message = "";
  // Replaces the import's name after assembly, for names the assembler refuses.
  const char* patched_import = nullptr;
};

// Instantiated under the prefix Modules/, so these cases form a suite apart from the plain TESTs
// that also use the name ParseBinaryTest.
class ParseBinaryTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseBinaryTest, Outcome) {
  const ParseCase& c = GetParam();
  std::vector<uint32_t> words = AssembleOrFail(ComputeModule(c.parts));
  // Stops here when assembly failed, before the patch walks words that do not exist.
  ASSERT_FALSE(words.empty());
  if (c.patched_import) PatchImportName(words, c.patched_import);
  SpirvReaderParser parser(words);
  const bool accepted = c.outcome == Outcome::kAccepted;
  EXPECT_EQ(parser.ParseBinary(), accepted);
  EXPECT_EQ(parser.success(), accepted);
  switch (c.outcome) {
    case Outcome::kInvalid:
      EXPECT_EQ(parser.module(), nullptr);
      EXPECT_THAT(parser.error(), HasSubstr("invalid SPIR-V"));
      // The failure has to come from validation itself and not from a pass that reports itself as
      // unfinished; the same check guards the refused cases below.
      EXPECT_THAT(parser.error(), Not(HasSubstr("not written yet")));
      break;
    case Outcome::kAccepted:
      EXPECT_NE(parser.module(), nullptr);
      EXPECT_EQ(parser.error(), kAccepted);
      break;
    case Outcome::kRefused:
      EXPECT_NE(parser.module(), nullptr);
      EXPECT_THAT(parser.error(), HasSubstr(c.message));
      EXPECT_THAT(parser.error(), Not(HasSubstr("not written yet")));
      break;
  }
}

constexpr const char* kNonSemanticExtension = "OpExtension \"SPV_KHR_non_semantic_info\"";

// The three patched names sit just outside the accepted forms: the NonSemantic prefix without its
// dot, the prefix behind another character, and GLSL.std.450 with one character more. Each case
// assembles with a known name of equal word count: OpenCL.std and NonSemantic both take three
// words, NonSemantic.abc and its two replacements four.
INSTANTIATE_TEST_SUITE_P(
    Modules, ParseBinaryTest,
    ::testing::Values(
        ParseCase{"undefined_id", {.globals = "%20 = OpVariable %99 Private"}, Outcome::kInvalid},
        ParseCase{"missing_function", {.functions = "%20 = OpFunctionCall %2 %1"}, Outcome::kInvalid},
        ParseCase{"glsl_std_450", {.imports = "%30 = OpExtInstImport \"GLSL.std.450\""}, Outcome::kAccepted},
        ParseCase{"non_semantic_with_more",
                  {.extensions = kNonSemanticExtension, .imports = "%30 = OpExtInstImport \"NonSemantic.Foo.Bar\""},
                  Outcome::kAccepted},
        ParseCase{"non_semantic_without_dot",
                  {.imports = "%30 = OpExtInstImport \"OpenCL.std\""}, Outcome::kInvalid, "", "NonSemantic"},
        ParseCase{"non_semantic_after_a_character",
                  {.extensions = kNonSemanticExtension, .imports = "%30 = OpExtInstImport \"NonSemantic.abc\""},
                  Outcome::kInvalid, "", "xNonSemantic."},
        ParseCase{"glsl_std_450_longer",
                  {.extensions = kNonSemanticExtension, .imports = "%30 = OpExtInstImport \"NonSemantic.abc\""},
                  Outcome::kInvalid, "", "GLSL.std.450x"},
        ParseCase{"known_set_not_read",
                  {.extensions = "OpExtension \"SPV_AMD_shader_trinary_minmax\"",
                   .imports = "%30 = OpExtInstImport \"SPV_AMD_shader_trinary_minmax\""},
                  Outcome::kRefused, "extended instruction set is not supported: SPV_AMD_shader_trinary_minmax"},
        ParseCase{"module_scope_variable", {.globals = "%20 = OpVariable %5 Private"}, Outcome::kAccepted},
        ParseCase{"module_scope_null_pointer", {.globals = "%20 = OpConstantNull %5"}, Outcome::kRefused,
                  "null pointer constants are not supported: %20 = OpConstantNull %5"},
        ParseCase{"module_scope_undefined_pointer", {.globals = "%20 = OpUndef %5"}, Outcome::kRefused,
                  "undefined pointer values are not supported: %20 = OpUndef %5"},
        ParseCase{"entry_point_named_keyword", {.entry_name = "loop"}, Outcome::kRefused,
                  "entry point's name cannot be used as an identifier: loop"},
        ParseCase{"entry_point_named_builtin", {.entry_name = "select"}, Outcome::kRefused,
                  "entry point's name cannot be used as an identifier: select"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

TEST(ParseBinaryTest, ImportSetsHoldTheirIds) {
  SpirvReaderParser parser(AssembleOrFail(ComputeModule(
      {.extensions = kNonSemanticExtension,
       .imports = "%30 = OpExtInstImport \"GLSL.std.450\"\n%31 = OpExtInstImport \"NonSemantic.DebugPrintf\""})));
  EXPECT_TRUE(parser.ParseBinary());
  EXPECT_EQ(parser.error(), kAccepted);
  // The assembler keeps numeric ids, so %30 and %31 of the text are the numbers 30 and 31 here.
  // Each import must be in its own set and absent from the other, which comparing whole sets
  // checks.
  EXPECT_EQ(parser.glsl_std_450_imports(), (std::unordered_set<uint32_t>{30}));
  EXPECT_EQ(parser.ignored_imports(), (std::unordered_set<uint32_t>{31}));
}

// The namer goes on with "<u32 overflow>" after its internal error; the read as a whole fails.
TEST(ParseBinaryTest, AnInternalErrorOnTheWayFailsTheRead) {
  SpirvReaderParser parser(AssembleOrFail(ComputeModule({})));
  // Set before ParseBinary, because names are handed out during the read. 0xFFFFFFFF is the
  // largest 32-bit value, so no suffix can follow it.
  parser.namer().SetNextSuffixForTesting("main", 0xFFFFFFFF);
  EXPECT_FALSE(parser.ParseBinary());
  EXPECT_EQ(parser.namer().GetName(1), "<u32 overflow>");
  EXPECT_THAT(parser.error(), HasSubstr("internal compiler error while reading the SPIR-V module"));
  EXPECT_THAT(parser.error(), HasSubstr("no free suffix is left for the name main"));
}

// Three ways to be no module: no words at all, one word where the header needs five, and six words
// that are enough for a header but do not form a valid one.
TEST(ParseBinaryTest, WordsThatAreNoModule) {
  for (const std::vector<uint32_t>& words :
       {std::vector<uint32_t>{}, std::vector<uint32_t>{0x07230203}, std::vector<uint32_t>{1, 2, 3, 4, 5, 6}}) {
    SpirvReaderParser parser(words);
    EXPECT_FALSE(parser.ParseBinary());
    EXPECT_EQ(parser.module(), nullptr);
    EXPECT_FALSE(parser.error().empty());
  }
}

// A function that calls each of `callees`, as assembly.
std::string Caller(uint32_t id, const std::vector<uint32_t>& callees, uint32_t& next_id) {
  // Each function uses one fresh id for its label and one for each call. `next_id` is a reference
  // so that all functions of a module draw from the same counter and no id is defined twice. %2
  // and %3 are the types ComputeModule declares.
  std::string text = "%" + std::to_string(id) + " = OpFunction %2 None %3\n%" + std::to_string(next_id++) +
                     " = OpLabel\n";
  for (const uint32_t callee : callees) {
    text += "%" + std::to_string(next_id++) + " = OpFunctionCall %2 %" + std::to_string(callee) + "\n";
  }
  return text + "OpReturn\nOpFunctionEnd\n";
}

// Gives result ids in place of pointers, so an order can be compared with a plain list of numbers.
std::vector<uint32_t> OrderOf(SpirvReaderParser& parser) {
  std::vector<uint32_t> ids;
  for (const spv::Function* function : parser.function_order()) ids.push_back(function->result_id());
  return ids;
}

// main (%1) calls a (%10), a calls b (%11), b calls c (%12); the functions after main in the
// order the case gives.
TEST(FunctionOrderTest, CalleesComeFirstWhateverTheModuleOrder) {
  // Callers first, callees first, and a mixture. The expected order is the same for all three, so
  // it must come from the calls and not from the position in the module.
  const std::vector<std::vector<uint32_t>> module_orders = {{10, 11, 12}, {12, 11, 10}, {11, 12, 10}};
  for (const auto& order : module_orders) {
    uint32_t next_id = 100;
    std::string functions;
    for (const uint32_t id : order) {
      // Function 12 is the end of the chain; each of the others calls the one numbered one higher.
      functions += Caller(id, id == 12 ? std::vector<uint32_t>{} : std::vector<uint32_t>{id + 1}, next_id);
    }
    // main calls a, written like the others.
    std::string text = ComputeModule({.functions = functions});
    // The searched line is 13 characters long, newline included, so the call is inserted as the
    // first instruction of main's block. The replaced length of 0 makes this a pure insertion.
    text.replace(text.find("%6 = OpLabel\n") + 13, 0, "%7 = OpFunctionCall %2 %10\n");
    SpirvReaderParser parser(AssembleOrFail(text));
    EXPECT_TRUE(parser.ParseBinary());
    EXPECT_EQ(parser.error(), kAccepted);
    EXPECT_EQ(OrderOf(parser), (std::vector<uint32_t>{12, 11, 10, 1}));
  }
}

TEST(FunctionOrderTest, CallsOfOneFunctionFromManyPlacesListItOnce) {
  uint32_t next_id = 100;
  // a calls c twice and b; b calls c.
  const std::string functions = Caller(10, {12, 11, 12}, next_id) + Caller(11, {12}, next_id) + Caller(12, {}, next_id);
  std::string text = ComputeModule({.functions = functions});
  // With main's own call, function 12 is called from four places: once in main, twice in 10 and
  // once in 11. It still has to stand before 11, which needs it.
  text.replace(text.find("%6 = OpLabel\n") + 13, 0, "%7 = OpFunctionCall %2 %10\n%8 = OpFunctionCall %2 %12\n");
  SpirvReaderParser parser(AssembleOrFail(text));
  EXPECT_TRUE(parser.ParseBinary()) << parser.error();
  EXPECT_EQ(OrderOf(parser), (std::vector<uint32_t>{12, 11, 10, 1}));
}

// Runs `body` on a thread of its own with a stack of `bytes`.
void RunWithStack(size_t bytes, void (*body)(void*), void* argument) {
  // A thread's start function takes one pointer, so the function and its argument travel together.
  // The object lives in this frame, which is valid because the thread is joined before the
  // function returns.
  struct Call {
    void (*body)(void*);
    void* argument;
  } call{body, argument};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* data) -> void* {
                  auto* c = static_cast<Call*>(data);
                  c->body(c->argument);
                  return nullptr;
                },
                &call),
            0);
  // Waiting here keeps `call` alive for the thread and lets the caller read what the thread wrote
  // to the argument.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSmallStack = 512 * 1024;  // the sanitizer's frames are several times larger
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The test is nested because a preprocessor
// that lacks __has_feature could not parse its use in the outer condition.
constexpr size_t kSmallStack = 512 * 1024;
#else
constexpr size_t kSmallStack = 64 * 1024;
#endif
#else
constexpr size_t kSmallStack = 64 * 1024;
#endif

// A walk that recursed once per call would need 5000 frames. In 64 KiB that leaves about 13 bytes
// for each, so the order has to be found without recursion along the chain.
TEST(FunctionOrderTest, DeepCallChainOnASmallStack) {
  constexpr uint32_t kDepth = 5000;
  constexpr uint32_t kFirst = 100;
  // Functions take the ids 100 to 5099; labels and calls start at 5100.
  uint32_t next_id = kFirst + kDepth;
  std::string functions;
  for (uint32_t i = 0; i < kDepth; ++i) {
    functions += Caller(kFirst + i, i + 1 < kDepth ? std::vector<uint32_t>{kFirst + i + 1} : std::vector<uint32_t>{},
                        next_id);
  }
  std::string text = ComputeModule({.functions = functions});
  text.replace(text.find("%6 = OpLabel\n") + 13, 0, "%7 = OpFunctionCall %2 %" + std::to_string(kFirst) + "\n");
  SpirvReaderParser parser(AssembleOrFail(text));
  // Assembly and the parser's construction happen on the normal stack; ParseBinary alone runs on
  // the small one.
  RunWithStack(
      kSmallStack, [](void* p) { static_cast<SpirvReaderParser*>(p)->ParseBinary(); }, &parser);
  EXPECT_EQ(parser.error(), kAccepted);
  const std::vector<uint32_t> order = OrderOf(parser);
  // The 5000 functions of the chain and main. The deepest, 5099, comes first, the head of the
  // chain, 100, is at index 4999, and main is last.
  ASSERT_EQ(order.size(), kDepth + 1);
  EXPECT_EQ(order.front(), kFirst + kDepth - 1);
  EXPECT_EQ(order[kDepth - 1], kFirst);
  EXPECT_EQ(order.back(), 1u);
}

// Instruction numbers count every instruction in module order from 1, line instructions too:
// here 1 OpCapability, 2 OpMemoryModel, 3 OpEntryPoint, 4 OpExecutionMode, 5 OpString,
// 6-8 the types, 9 OpFunction, 10 OpLabel, 11 OpLine, 12 %20, 13 OpNoLine, 14 %21, 15 OpReturn.
TEST(SourceLinesTest, LineInstructionsAndInstructionNumbers) {
  SpirvReaderParser parser(AssembleOrFail(R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %1 "main"
               OpExecutionMode %1 LocalSize 1 1 1
          %7 = OpString "a.comp"
          %2 = OpTypeVoid
          %3 = OpTypeFunction %2
          %4 = OpTypeFloat 32
          %1 = OpFunction %2 None %3
          %6 = OpLabel
               OpLine %7 40 2
         %20 = OpUndef %4
               OpNoLine
         %21 = OpUndef %4
               OpReturn
               OpFunctionEnd
)"));
  EXPECT_TRUE(parser.ParseBinary());
  ASSERT_EQ(parser.error(), kAccepted);
  auto location = [&](uint32_t id) { return parser.LocationOf(parser.def_use()->GetDef(id)); };
  EXPECT_EQ(location(4), (SourceLocation{8, 0}));
  EXPECT_EQ(location(20), (SourceLocation{40, 2}));
  // OpNoLine ends the reach of the OpLine before it, so this location falls back to the
  // instruction number, with column 0.
  EXPECT_EQ(location(21), (SourceLocation{14, 0}));
  // OpReturn has no result id, so it cannot be looked up by id and is reached through its block.
  const spv::Instruction* ret = parser.module()->functions()[0]->blocks()[0]->terminator();
  EXPECT_EQ(parser.LocationOf(ret), (SourceLocation{15, 0}));
  EXPECT_EQ(parser.SourceOf(parser.def_use()->GetDef(20)).range, (SourceRange{{40, 2}, {40, 2}}));
}

// The module's own names, through the whole module-level pipeline.
TEST(DeclaredNamesTest, HostileNamesAreNeverHandedOutAsTheyAre) {
  // The named ids are a structure, a function type, a vector type and variables, so names of types
  // and of variables go through the same renaming. Each name already means something in WGSL.
  SpirvReaderParser parser(AssembleOrFail(ComputeModule({
      .names = R"(OpName %20 "vec3f"
OpName %21 "select"
OpName %22 "atomicAdd"
OpName %23 "mat4x3f"
OpName %24 "loop"
OpName %25 "private"
OpName %26 "")",
      .globals = R"(%20 = OpTypeStruct %4
%21 = OpTypeFunction %4
%22 = OpVariable %5 Private
%23 = OpTypeVector %4 3
%24 = OpVariable %5 Private
%25 = OpVariable %5 Private
%26 = OpVariable %5 Private)"})));
  EXPECT_TRUE(parser.ParseBinary());
  ASSERT_EQ(parser.error(), kAccepted);
  SpirvReaderNamer& namer = parser.namer();
  const std::vector<std::pair<uint32_t, std::string>> hostile = {
      {20, "vec3f"}, {21, "select"}, {22, "atomicAdd"}, {23, "mat4x3f"}, {24, "loop"}, {25, "private"}};
  for (const auto& [id, name] : hostile) {
    EXPECT_EQ(namer.GetName(id), name + "_1") << name;
    EXPECT_EQ(namer.NameOf(id), name + "_1") << name;
  }
  // The empty name is ignored: the id has its fallback.
  EXPECT_EQ(namer.NameOf(26), "x_26");
  EXPECT_EQ(namer.GetName(1), "main");
}

TEST(DeclaredNamesTest, TwoEntryPointsOnOneFunction) {
  std::string text = ComputeModule({.names = "OpName %1 \"helper\""});
  // Inserted ahead of OpExecutionMode, because entry points must come before execution modes. Both
  // entry points name function %1.
  text.replace(text.find("OpExecutionMode"), 0, "OpEntryPoint GLCompute %1 \"second\"\n");
  SpirvReaderParser parser(AssembleOrFail(text));
  EXPECT_TRUE(parser.ParseBinary());
  ASSERT_EQ(parser.error(), kAccepted);
  EXPECT_EQ(parser.namer().GetName(1), "main");
  EXPECT_TRUE(parser.namer().IsRegistered("second"));
  // The name of the second entry point names no id, and OpName came too late to count.
  EXPECT_FALSE(parser.namer().IsRegistered("helper"));
  EXPECT_EQ(parser.namer().MakeDerivedName("second"), "second_1");
}

TEST(DeclaredNamesTest, MembersFromOpMemberName) {
  SpirvReaderParser parser(AssembleOrFail(ComputeModule({
      .names = R"(OpMemberName %20 0 "a"
OpMemberName %20 1 "a"
OpMemberName %20 0 "ignored"
OpMemberName %20 3 "if")",
      .globals = "%20 = OpTypeStruct %4 %4 %4 %4"})));
  EXPECT_TRUE(parser.ParseBinary());
  ASSERT_EQ(parser.error(), kAccepted);
  // The first name given to a member counts, so "ignored" is dropped. The second "a" collides and
  // gets a suffix, member 2 has no name and takes its index, and the keyword "if" gets a suffix
  // too.
  const std::vector<std::string> expected = {"a", "a_1", "field2", "if_1"};
  for (uint32_t i = 0; i < expected.size(); ++i) EXPECT_EQ(parser.namer().MemberName(20, i), expected[i]);
}

// ---- Agreement with the validator ----

constexpr const char* kComputeGlsl = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer Data { float values[]; } data;
float twice(float x) { return 2.0 * x; }
void main() { data.values[gl_GlobalInvocationID.x] = twice(sqrt(data.values[gl_GlobalInvocationID.x])); }
)";
constexpr const char* kVertexGlsl = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 0) out vec2 uv;
layout(binding = 0) uniform Camera { mat4 view; } camera;
void main() { uv = position.xy; gl_Position = camera.view * vec4(position, 1.0); }
)";
constexpr const char* kFragmentGlsl = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
layout(binding = 1) uniform texture2D image;
layout(binding = 2) uniform sampler image_sampler;
void main() { color = texture(sampler2D(image, image_sampler), uv); if (color.a < 0.5) discard; }
)";

// `name` labels failures and is also the file's stem when the modules are written out as seeds, so
// it must be unique and fit for a file name.
struct MadeModule {
  std::string name;
  std::vector<uint32_t> words;
};

// Order matters here: the "compute" module has to stay first, because "truncated" and
// "bound_too_small" are made from the front element. The addressing patch changes the element that
// was pushed just before it.
std::vector<MadeModule> TestModules() {
  std::vector<MadeModule> modules;
  auto add_glsl = [&](const char* name, const char* source, const char* stage) {
    std::string error;
    modules.push_back({name, CompileGlsl(source, stage, &error)});
    EXPECT_FALSE(modules.back().words.empty()) << error;
  };
  add_glsl("compute", kComputeGlsl, "comp");
  add_glsl("vertex", kVertexGlsl, "vert");
  add_glsl("fragment", kFragmentGlsl, "frag");
  modules.push_back({"assembly_compute", AssembleOrFail(ComputeModule({.globals = "%20 = OpVariable %5 Private"}))});
  // Not valid for Vulkan, though they assemble.
  modules.push_back({"int64_without_capability", AssembleOrFail(ComputeModule({.globals = "%20 = OpTypeInt 64 0"}))});
  modules.push_back({"physical_addressing",
                     AssembleOrFail(ComputeModule({.globals = "%20 = OpVariable %5 Private"}))});
  // Patch the addressing model of the last one: Physical64 (2) needs Addresses.
  for (size_t i = 5; i < modules.back().words.size(); i += modules.back().words[i] >> 16) {
    if ((modules.back().words[i] & 0xFFFF) == 14) {
      modules.back().words[i + 1] = 2;
      break;
    }
    if ((modules.back().words[i] >> 16) == 0) break;
  }
  modules.push_back({"undefined_id", AssembleOrFail(ComputeModule({.globals = "%20 = OpVariable %99 Private"}))});
  std::vector<uint32_t> truncated = modules.front().words;
  // The last word is the whole OpFunctionEnd instruction, so the function is left open.
  truncated.pop_back();
  modules.push_back({"truncated", truncated});
  std::vector<uint32_t> bad_bound = modules.front().words;
  // Word 3 of the header is the id bound, and each id must be below it. A bound of 2 leaves room
  // for id 1 alone.
  bad_bound[3] = 2;
  modules.push_back({"bound_too_small", bad_bound});
  return modules;
}

// Valid for the validator exactly when the reader gets past validation; with `exact`, every
// written pass accepts it too (elsewhere the reader may refuse what it does not translate), and
// only an instruction whose translator is not written yet may stop it.
void ExpectAgreement(const std::string& name, const std::vector<uint32_t>& words, bool exact) {
  SpirvReaderParser parser(words);
  const bool parsed = parser.ParseBinary();
  const bool valid = reader_test::SpirvValAccepts(words);
  // A module spirv-val refuses must fail to parse. The reverse does not hold in general, since the
  // reader may refuse a valid module, so the valid cases are split by `exact` below.
  if (!valid) {
    EXPECT_FALSE(parsed) << name;
  }
  if (valid && exact) {
    // Accepted, unless it uses an instruction whose translator is not written yet.
    if (parser.error().find("not translated yet") == std::string::npos) {
      EXPECT_TRUE(parsed) << name;
      EXPECT_EQ(parser.error(), kAccepted) << name;
    }
  } else if (valid) {
    // A module object is built after validation passed, so its presence shows that any refusal
    // came from a later pass.
    EXPECT_NE(parser.module(), nullptr) << name;
    EXPECT_THAT(parser.error(), Not(HasSubstr("invalid SPIR-V"))) << name;
    EXPECT_THAT(parser.error(), Not(HasSubstr("internal compiler error"))) << name;
  } else {
    EXPECT_THAT(parser.error(), Not(HasSubstr("not written yet"))) << name;
    EXPECT_EQ(parser.module(), nullptr) << name;
  }
}

TEST(ValidatorAgreementTest, ModulesOfTheTest) {
  const std::vector<MadeModule> modules = TestModules();
  size_t valid = 0;
  for (const MadeModule& module : modules) {
    ExpectAgreement(module.name, module.words, /*exact=*/true);
    // Adds 0 or 1. The three GLSL modules and "assembly_compute" count; the other five are broken
    // on purpose.
    valid += reader_test::SpirvValAccepts(module.words);
  }
  // Both kinds are present.
  EXPECT_EQ(valid, 4u);
  // BRONTILE_SPIRV_SEED_OUT=<dir> writes the modules there, as the fuzzer's seeds.
  if (const char* out = std::getenv("BRONTILE_SPIRV_SEED_OUT"); out && *out) {
    for (const MadeModule& module : modules) reader_test::WriteWords(std::filesystem::path(out) / (module.name + ".spv"), module.words);
  }
}

TEST(ValidatorAgreementTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_SPIRV_CORPUS");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_SPIRV_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(dir, [](const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4);
    // The bytes are copied because `data` need not be aligned for 32-bit reads; the guard avoids a
    // copy to a possibly null pointer.
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    if (size % 4 != 0) {
      // Not whole words: neither side can read it.
      SpirvReaderParser parser(words);
      EXPECT_FALSE(parser.ParseBinary());
      return;
    }
    ExpectAgreement("corpus file", words, /*exact=*/false);
  });
  // An empty directory would otherwise pass without testing a thing.
  EXPECT_GT(files, 0u) << dir;
}

}  // namespace
}  // namespace shc
