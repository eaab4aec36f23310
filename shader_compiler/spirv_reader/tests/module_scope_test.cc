// The reader's module-scope translation: types, entry points, handles, constants and variables,
// on modules made by spirv-as and glslangValidator. Where the validator would refuse a module
// before the reader sees it, the case runs the reader's passes on the unvalidated words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "shader_compiler/spirv_reader/parser.h"
#include "shader_compiler/spirv_reader/reader.h"
#include "shader_compiler/spirv_reader/tests/reader_test_support.h"
#include "shader_compiler/wgsl/printer.h"

namespace shc {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// A failed assembly is recorded and gives an empty vector. The check is an EXPECT because a gtest
// ASSERT can't be used in a function that returns a value, so a caller that can't go on with no
// words has to test for that itself.
std::vector<uint32_t> AssembleOrFail(const std::string& text) {
  std::string error;
  std::vector<uint32_t> words = reader_test::Assemble(text, &error);
  EXPECT_FALSE(words.empty()) << error << "\n" << text;
  return words;
}

// The tests fill this by position, so the order of the fields matters: {"", "%s = ..."} sets only
// the globals and leaves the model at GLCompute. A new field belongs at the end, or the existing
// initializers shift.
struct Parts {
  std::string annotations;
  std::string globals;
  std::string interface;
  std::string model = "GLCompute";
  std::string functions;
  std::string main_body;
};

// One entry point %main; common types %void %fn %f32 %u32 %i32 %v2f %v3f %v4f %uint_1; the parts go
// to their sections.
std::string Module(const Parts& parts) {
  // The pieces follow the section order that SPIR-V demands: capabilities, memory model, entry
  // point, execution modes, names and decorations, types and globals, then functions.
  // SampledCubeArray is declared for each module because the arrayed cube image case needs it.
  std::string text = "OpCapability Shader\nOpCapability SampledCubeArray\nOpMemoryModel Logical GLSL450\nOpEntryPoint " + parts.model +
                     " %main \"main\" " + parts.interface + "\n";
  // A compute entry point gets a workgroup size of 1 1 1 and a fragment one its required origin; a
  // vertex entry point needs neither.
  if (parts.model == "GLCompute") text += "OpExecutionMode %main LocalSize 1 1 1\n";
  if (parts.model == "Fragment") text += "OpExecutionMode %main OriginUpperLeft\n";
  // Annotations may name ids that are defined further down. OpName lines also travel in this part
  // and have to precede the decorations in it. The main body is placed between the label and
  // OpReturn, so it must not end its block.
  text += parts.annotations +
          "\n%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%f32 = OpTypeFloat 32\n%u32 = OpTypeInt 32 0\n"
          "%i32 = OpTypeInt 32 1\n%v2f = OpTypeVector %f32 2\n%v3f = OpTypeVector %f32 3\n"
          "%v4f = OpTypeVector %f32 4\n%uint_1 = OpConstant %u32 1\n" +
          parts.globals + "\n" + parts.functions + "\n%main = OpFunction %void None %fn\n%main_label = OpLabel\n" +
          parts.main_body + "\nOpReturn\nOpFunctionEnd\n";
  return text;
}

// A failed read can still carry WGSL text, since a program that does not resolve is printed too;
// ok, and not the presence of text, tells whether the read succeeded.
struct Outcome {
  std::string error;  // the reader's failure, or the resolver's diagnostics
  std::string wgsl;
  bool ok = false;
};

std::string Wgsl(const ShaderProgram& program) { return wgsl::GenerateWgsl(program.Module()).wgsl; }

// Reads the module-scope declarations and resolves them.
Outcome Read(const std::vector<uint32_t>& words) {
  SpirvReaderOptions options;
  options.module_scope_only = true;
  SpirvReadResult result = ReadSpirv(words, options);
  Outcome outcome;
  // The reader's own message comes first and the program's diagnostics are appended to it, one per
  // line and whatever their severity. A case can therefore search a single string for either kind
  // of failure.
  outcome.error = result.error;
  if (result.program) {
    outcome.wgsl = Wgsl(*result.program);
    for (const Diagnostic& d : result.program->Diagnostics().diagnostics()) outcome.error += d.message + "\n";
  }
  outcome.ok = result.ok();
  return outcome;
}

// The reader's passes on words nobody validated.
Outcome ReadUnvalidated(const std::vector<uint32_t>& words) {
  // This path prints straight from the parser's builder and does not resolve the result. Here ok
  // means only that both steps ran through, not that the printed program is valid WGSL.
  // Translation is not tried when building the module fails.
  SpirvReaderParser parser(words);
  parser.set_module_scope_only(true);
  Outcome outcome;
  outcome.ok = parser.BuildToolsModule() && parser.TranslateModule();
  outcome.error = parser.error();
  if (outcome.ok) outcome.wgsl = wgsl::GenerateWgsl(parser.builder().Module()).wgsl;
  return outcome;
}

// The defaults let a case stop after its error text. With validate set to false, the case states
// that the validator must refuse the module and sends the words to ReadUnvalidated instead of
// Read.
struct Case {
  const char* label;
  Parts parts;
  // An error to find, or empty for success.
  std::string error;
  std::vector<std::string> present = {};
  std::vector<std::string> absent = {};
  bool validate = true;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint32_t> words = AssembleOrFail(Module(c.parts));
    // AssembleOrFail has already recorded the failure, so the loop just moves on to the next case.
    if (words.empty()) continue;
    // Each case goes the way the validator allows: through it when it accepts the module.
    const bool accepted = reader_test::SpirvValAccepts(words);
    // The validator's verdict is itself an expectation. When it differs from the case, the
    // mismatch is reported and the reader is not run, since the case's other expectations were
    // written for the other route.
    EXPECT_EQ(accepted, c.validate);
    if (accepted != c.validate) continue;
    const Outcome outcome = c.validate ? Read(words) : ReadUnvalidated(words);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome.ok) << outcome.error << "\n" << outcome.wgsl;
    } else {
      EXPECT_FALSE(outcome.ok);
      EXPECT_THAT(outcome.error, HasSubstr(c.error));
    }
    // This holds for refused modules too: a case that expects an error must get a proper message,
    // not an internal failure that happens to contain the wanted text.
    EXPECT_THAT(outcome.error, Not(HasSubstr("internal compiler error")));
    for (const std::string& text : c.present) EXPECT_THAT(outcome.wgsl, HasSubstr(text));
    for (const std::string& text : c.absent) EXPECT_THAT(outcome.wgsl, Not(HasSubstr(text)));
  }
}

// Replaces the literal of the first `OpDecorate <id> SpecId <literal>`.
void PatchSpecId(std::vector<uint32_t>& words, uint32_t spec_id) {
  // A SPIR-V module starts with a header of five words, so the first instruction is at index 5.
  for (size_t i = 5; i < words.size();) {
    // The first word of an instruction holds its length in words in the high half and its opcode
    // in the low half. The wanted decoration has four words: opcode, target id, decoration and
    // literal. The word 0x00040047 thus reads as length 4 and opcode 71, OpDecorate, and the
    // literal is at i + 3.
    const uint32_t count = words[i] >> 16;
    if ((words[i] & 0xFFFF) == spv::OpDecorate && count == 4 && words[i + 2] == spv::DecorationSpecId) {
      words[i + 3] = spec_id;
      return;
    }
    // A length of zero would leave i where it is and loop forever.
    if (count == 0) break;
    i += count;
  }
  // The function returns as soon as it has patched one decoration, so this point is reached only
  // when none was found and the test would go on with its words unchanged.
  ADD_FAILURE() << "no SpecId decoration";
}

// The shader declares t as an ordinary texture2D; only its use with a shadow sampler in main makes
// it a depth texture. The image is both loaded and stored, so its access becomes read_write. Both
// results show that function bodies are studied even when only module-scope declarations are
// translated.
TEST(ModuleScopeTest, GlslResourcesResolve) {
  std::string error;
  std::vector<uint32_t> words = reader_test::CompileGlsl(R"(#version 450
layout(local_size_x = 8) in;
layout(constant_id = 7) const int k = -1;
layout(set = 0, binding = 0) uniform U { vec4 a; mat4 m; } u;
layout(set = 0, binding = 1) buffer B { uint n; vec4 data[]; } b;
layout(set = 0, binding = 2) uniform texture2D t;
layout(set = 0, binding = 3) uniform samplerShadow s;
layout(set = 0, binding = 4, rgba8) uniform image2D img;
void main() {
  float d = texture(sampler2DShadow(t, s), vec3(0.5, 0.5, 0.25));
  vec4 v = imageLoad(img, ivec2(0));
  imageStore(img, ivec2(1), v + d + float(k));
  b.data[0] = u.a;
}
)",
                                                         "comp", &error);
  ASSERT_FALSE(words.empty()) << error;
  // GLSL stops constant ids below 65535; the module may use the largest.
  PatchSpecId(words, 65535);
  // The validator runs after the patch, so it also confirms that the changed word left a
  // well-formed module.
  ASSERT_TRUE(reader_test::SpirvValAccepts(words));
  const Outcome outcome = Read(words);
  ASSERT_TRUE(outcome.ok) << outcome.error << "\n" << outcome.wgsl;
  // The enable line goes with the read_write storage texture; a write-only one does not need it,
  // as a case in HandleTest checks.
  for (const char* text : {"enable readable_storage_textures;", "alias RTArr = array<vec4f>;", "data : RTArr",
                           "@id(65535) override k : i32 = -1i;", "var t : texture_depth_2d;",
                           "var s : sampler_comparison;", "var img : texture_storage_2d<rgba8unorm, read_write>;",
                           "var<storage, read_write> b : B;", "var<uniform> u : U;", "m : mat4x4f"}) {
    EXPECT_THAT(outcome.wgsl, HasSubstr(text));
  }
}

TEST(ModuleScopeTest, TypeConversion) {
  // The names give columns first, then rows: %m4x3 is four columns of %v3f, which is also the
  // order in the WGSL name mat4x3f.
  const std::string matrices =
      "%m4x4 = OpTypeMatrix %v4f 4\n%m4x3 = OpTypeMatrix %v3f 4\n%m2x2 = OpTypeMatrix %v2f 2\n";
  // This text uses %s, so a case must append it after its own definition of the struct.
  const std::string storage_struct = "%ps = OpTypePointer StorageBuffer %s\n%var = OpVariable %ps StorageBuffer\n";
  // These lines name both %s and %var, so they fit only a module that also includes
  // storage_struct. Member offsets and strides are left to each case.
  const std::string storage_decorations =
      "OpDecorate %s Block\nOpDecorate %var DescriptorSet 0\nOpDecorate %var Binding 0\n";
  // A stride is natural when it equals the aligned column size. A vec3f column takes 16 bytes once
  // aligned, so four of them fill 64 bytes and the next member sits at offset 64; a vec2f column
  // takes 8. Columns of vec4f also take 16, so a stride of 32 can't be written as a plain matrix
  // and each column is wrapped in a 32-byte element. In the array case, four such columns give the
  // ArrayStride of 128.
  RunCases({
      {"per-vertex block of built-ins",
       {"OpMemberDecorate %pv 0 BuiltIn Position\nOpMemberDecorate %pv 1 BuiltIn PointSize\n"
        "OpMemberDecorate %pv 2 BuiltIn ClipDistance\nOpDecorate %pv Block\n",
        "%clip = OpTypeArray %f32 %uint_1\n%pv = OpTypeStruct %v4f %f32 %clip\n%ppv = OpTypePointer Output %pv\n"
        "%out = OpVariable %ppv Output\n",
        "%out", "Vertex"},
       "",
       {"var<private> gl_Position : vec4f;"},
       {"struct"}},
      {"block and another decoration",
       {"OpDecorate %s Block\nOpDecorate %s RelaxedPrecision\n", "%s = OpTypeStruct %f32\n"},
       "has more than one decoration",
       {},
       {},
       false},
      {"GLSLShared alone", {"OpDecorate %s GLSLShared\n", "%s = OpTypeStruct %f32\n"}, "unrecognized decoration 8",
       {}, {}, false},
      {"empty struct", {"", "%s = OpTypeStruct\n"}, "at least one member"},
      {"natural matrix strides",
       {"OpMemberDecorate %s 0 Offset 0\nOpMemberDecorate %s 0 ColMajor\nOpMemberDecorate %s 0 MatrixStride 16\n"
        "OpMemberDecorate %s 1 Offset 64\nOpMemberDecorate %s 1 ColMajor\nOpMemberDecorate %s 1 MatrixStride 8\n" +
            storage_decorations,
        matrices + "%s = OpTypeStruct %m4x3 %m2x2\n" + storage_struct},
       "",
       {"field0 : mat4x3f", "field1 : mat2x2f"},
       {"stride", "waive"}},
      {"matrix stride 32 on four rows",
       {"OpMemberDecorate %s 0 Offset 0\nOpMemberDecorate %s 0 ColMajor\nOpMemberDecorate %s 0 MatrixStride 32\n" +
            storage_decorations,
        matrices + "%s = OpTypeStruct %m4x4\n" + storage_struct},
       "",
       // The lowering stores the member as its columns, each sized to the stride.
       {"@size(32)\n  el : vec4<f32>,", "alias mat4x4_stride_32_columns = array<strided_arr, 4u>;",
        "field0 : mat4x4_stride_32_columns"},
       {"stride(", "waive"}},
      {"matrix stride 32 on an array of matrices",
       {"OpMemberDecorate %s 0 Offset 0\nOpMemberDecorate %s 0 ColMajor\nOpMemberDecorate %s 0 MatrixStride 32\n"
        "OpDecorate %am ArrayStride 128\n" +
            storage_decorations,
        matrices + "%am = OpTypeArray %m4x4 %uint_1\n%s = OpTypeStruct %am\n" + storage_struct},
       "not supported on arrays of matrices"},
      {"matrix stride on a vector",
       {"OpMemberDecorate %s 0 Offset 0\nOpMemberDecorate %s 0 MatrixStride 16\n", "%s = OpTypeStruct %v4f\n"},
       "<no-type-info>"},
      {"array stride 0",
       {"OpDecorate %a ArrayStride 0\n", "%a = OpTypeArray %f32 %uint_1\n"}, "ArrayStride can't be 0"},
      {"undecorated array has no alias, runtime array has one",
       {"OpDecorate %s Block\nOpMemberDecorate %s 0 Offset 0\nOpDecorate %rt ArrayStride 4\n"
        "OpDecorate %var DescriptorSet 0\nOpDecorate %var Binding 0\n",
        "%a = OpTypeArray %f32 %uint_1\n%rt = OpTypeRuntimeArray %f32\n%s = OpTypeStruct %rt\n" + storage_struct +
            "%pa = OpTypePointer Private %a\n%pvar = OpVariable %pa Private\n"},
       "",
       {"alias RTArr = array<f32>;", " : array<f32, 1u>;"},
       {"alias Arr"}},
      {"every member NonWritable: read-only",
       {"OpMemberDecorate %s 0 Offset 0\nOpMemberDecorate %s 1 Offset 4\nOpMemberDecorate %s 0 NonWritable\n"
        "OpMemberDecorate %s 1 NonWritable\n" +
            storage_decorations,
        "%s = OpTypeStruct %f32 %u32\n" + storage_struct},
       "",
       {"var<storage, read> x_"}},
      {"one member short of NonWritable: read_write",
       {"OpMemberDecorate %s 0 Offset 0\nOpMemberDecorate %s 1 Offset 4\nOpMemberDecorate %s 0 NonWritable\n" +
            storage_decorations,
        "%s = OpTypeStruct %f32 %u32\n" + storage_struct},
       "",
       {"var<storage, read_write> x_"}},
  });
}

// Nesting is the module's to choose: too deep a type, or a constant made of itself in words nobody
// validated, is a failure and not the end of the stack.
TEST(ModuleScopeTest, NestingIsBounded) {
  // The innermost array is written by hand, because each one the loop adds wraps the type before
  // it.
  std::string arrays = "%t0 = OpTypeArray %f32 %uint_1\n";
  for (int i = 1; i <= 300; ++i) {
    arrays += "%t" + std::to_string(i) + " = OpTypeArray %t" + std::to_string(i - 1) + " %uint_1\n";
  }
  // No variable uses the array types, yet the first case expects a failure, so a type counts as
  // soon as it is declared. The validator accepts that module, whose depth is above the limit of
  // 256. It must refuse the second one, where %c is its own component, and so that case goes
  // straight to the passes.
  RunCases({
      {"300 nested arrays", {"", arrays}, "types nest more than 256 deep"},
      {"composite made of itself", {"", "%c = OpConstantComposite %v2f %c %c\n%p = OpTypePointer Private %v2f\n"
                                        "%x = OpVariable %p Private %c\n"},
       "the constant contains itself", {}, {}, false},
  });
}

TEST(ModuleScopeTest, PerVertexPositionIsRecorded) {
  Parts parts{"OpMemberDecorate %pv 0 BuiltIn Position\nOpMemberDecorate %pv 1 BuiltIn PointSize\nOpDecorate %pv Block\n",
              "%pv = OpTypeStruct %v4f %f32\n%ppv = OpTypePointer Output %pv\n%out = OpVariable %ppv Output\n", "%out",
              "Vertex"};
  const std::vector<uint32_t> words = AssembleOrFail(Module(parts));
  SpirvReaderParser parser(words);
  parser.set_module_scope_only(true);
  ASSERT_TRUE(parser.ParseBinary()) << parser.error();
  // The member indices are those of the decorations: 0 for Position and 1 for PointSize. The ids
  // are only compared with zero, because the assembler picks their values. The text declares a
  // pointer to the block but none to %v4f, so the parser has to supply the pointer type for the
  // position member itself.
  const PositionBuiltinRecord& record = parser.position_builtin();
  EXPECT_NE(record.struct_type_id, 0u);
  EXPECT_EQ(record.position_member_index, 0u);
  EXPECT_EQ(record.point_size_member_index, 1u);
  EXPECT_NE(record.per_vertex_variable_id, 0u);
  EXPECT_NE(record.pointer_to_position_member_type_id, 0u);
}

TEST(ModuleScopeTest, OffsetWithTwoLiteralsFails) {
  // The binary parser refuses such an instruction, so the decoration is handed over directly.
  const std::vector<uint32_t> words = AssembleOrFail(Module({"", "%s = OpTypeStruct %f32\n"}));
  SpirvReaderParser parser(words);
  // Only the module is built and nothing is translated, so an error seen below comes from the
  // direct call.
  ASSERT_TRUE(parser.BuildToolsModule());
  // The last argument is the decoration followed by its literals. Offset takes one literal and
  // gets 0 and 4 here, which is why the message says "has 2".
  const AttributeList attributes =
      parser.MemberDecorationAttributes(1, 0, parser.type_manager().F32(), {spv::DecorationOffset, 0, 4});
  // The returned list is simply empty on failure; the failure itself has to be read from success()
  // and error().
  EXPECT_TRUE(attributes.empty());
  EXPECT_FALSE(parser.success());
  EXPECT_THAT(parser.error(), HasSubstr("has 2"));
}

TEST(ReaderTypeTest, VectorAndMatrixSpellings) {
  ReaderTypeManager types;
  ProgramBuilder builder;
  // Turns a built type expression back into text. Each template argument is put in its own pair of
  // angle brackets, which matches WGSL for a single argument, the only form needed here.
  const auto name = [&](const ReaderType* type) {
    const auto* expression = CastTo<AstIdentifierExpression>(type->Build(builder));
    EXPECT_NE(expression, nullptr);
    // The EXPECT above does not stop the lambda, so it has to leave here before using a null
    // expression.
    if (!expression) return std::string();
    std::string text = SymbolName(expression->identifier()->symbol());
    if (const auto* templated = CastTo<AstTemplatedIdentifier>(expression->identifier())) {
      for (const AstExpression* argument : templated->arguments()) {
        text += "<" + SymbolName(CastTo<AstIdentifierExpression>(argument)->identifier()->symbol()) + ">";
      }
    }
    return text;
  };
  EXPECT_EQ(name(types.Vector(types.F32(), 3)), "vec3f");
  EXPECT_EQ(name(types.Vector(types.U32(), 3)), "vec3u");
  EXPECT_EQ(name(types.Vector(types.I32(), 3)), "vec3i");
  // WGSL has predeclared short names for vectors of f32, i32 and u32 but none for bool, so this
  // one keeps its template argument.
  EXPECT_EQ(name(types.Vector(types.Bool(), 3)), "vec3<bool>");
  // The columns come before the rows: 4 and 3 give mat4x3f.
  EXPECT_EQ(name(types.Matrix(types.F32(), 4, 3)), "mat4x3f");
  // This compares pointers: asking twice for the same vector must return the same object, so that
  // types can be compared by address.
  EXPECT_EQ(types.Vector(types.F32(), 3), types.Vector(types.F32(), 3));
  EXPECT_FALSE(IsReaderIntegerScalar(types.F32()));
  EXPECT_FALSE(IsReaderIntegerScalar(types.Bool()));
  EXPECT_TRUE(IsReaderIntegerScalar(types.U32()));
  EXPECT_FALSE(IsReaderScalar(types.Vector(types.F32(), 2)));
  // A null type is allowed here and counts as no scalar.
  EXPECT_FALSE(IsReaderScalar(nullptr));
  EXPECT_TRUE(IsReaderScalar(types.Bool()));
}

// Compute entry points %a and %b on functions of their own: %main is the vertex one.
TEST(EntryPointTest, RecordsAndWorkgroupSize) {
  {
    // Two entry points on one function; an interface id twice; inputs listed in descending order.
    const std::string text =
        "OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
        "OpEntryPoint Vertex %main \"vs\" %in11 %in10 %in11 %out\nOpEntryPoint Fragment %main \"fs\" %in10\n"
        "OpExecutionMode %main OriginUpperLeft\nOpDecorate %in10 Location 0\nOpDecorate %in11 Location 1\n"
        "OpDecorate %out Location 0\n"
        "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%f32 = OpTypeFloat 32\n%pin = OpTypePointer Input %f32\n"
        "%pout = OpTypePointer Output %f32\n%in10 = OpVariable %pin Input\n%in11 = OpVariable %pin Input\n"
        "%out = OpVariable %pout Output\n%main = OpFunction %void None %fn\n%l = OpLabel\nOpReturn\nOpFunctionEnd\n";
    // The module is written out in full because Module() can declare only one entry point.
    const std::vector<uint32_t> words = AssembleOrFail(text);
    SpirvReaderParser parser(words);
    parser.set_module_scope_only(true);
    // The validator's verdict is not an expectation here, unlike in RunCases; it only picks the
    // route. ParseBinary is used when the module is accepted, and the separate passes otherwise.
    const bool validated = reader_test::SpirvValAccepts(words);
    ASSERT_TRUE(validated ? parser.ParseBinary() : parser.BuildToolsModule() && parser.TranslateModule())
        << parser.error();
    // The records are grouped by function, so two entry points on %main give one group of two
    // records, in the order of their declarations.
    ASSERT_EQ(parser.entry_points().size(), 1u);
    const std::vector<EntryPointRecord>& records = parser.entry_points().begin()->second;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "vs");
    EXPECT_EQ(records[1].name, "fs");
    // Both entry points share one inner function, and just the first record owns it, so it can be
    // emitted once. Its name must differ from "vs", which belongs to the entry point.
    EXPECT_TRUE(records[0].owns_inner_function);
    EXPECT_FALSE(records[1].owns_inner_function);
    EXPECT_EQ(records[0].inner_name, records[1].inner_name);
    EXPECT_NE(records[0].inner_name, "vs");
    EXPECT_EQ(records[0].stage, PipelineStage::kVertex);
    EXPECT_EQ(records[1].stage, PipelineStage::kFragment);
    // The interface names Input variables three times but only two different ones: the repeat is
    // dropped and the ids are sorted in ascending order.
    ASSERT_EQ(records[0].inputs.size(), 2u);
    EXPECT_LT(records[0].inputs[0], records[0].inputs[1]);
    EXPECT_EQ(records[0].outputs.size(), 1u);
    // A stage other than compute leaves the three sizes at zero.
    for (const uint32_t size : records[0].workgroup_size) EXPECT_EQ(size, 0u);
  }
  {
    // A WorkgroupSize composite wins over LocalSize, and becomes a vector of literals.
    Parts parts{"OpDecorate %wg BuiltIn WorkgroupSize\n",
                "%v3u = OpTypeVector %u32 3\n%c8 = OpConstant %u32 8\n%c4 = OpConstant %u32 4\n"
                "%wg = OpConstantComposite %v3u %c8 %c4 %uint_1\n%pv = OpTypePointer Private %v3u\n"
                "%keep = OpVariable %pv Private %wg\n"};
    const std::vector<uint32_t> words = AssembleOrFail(Module(parts));
    SpirvReaderParser parser(words);
    parser.set_module_scope_only(true);
    ASSERT_TRUE(parser.ParseBinary()) << parser.error();
    // The module from Module() also has LocalSize 1 1 1, so the 8 and the 4 can come only from the
    // composite. The third component is 1 either way and proves nothing about which one wins.
    const EntryPointRecord& record = parser.entry_points().begin()->second.front();
    EXPECT_EQ(record.stage, PipelineStage::kCompute);
    EXPECT_EQ(record.workgroup_size[0], 8u);
    EXPECT_EQ(record.workgroup_size[1], 4u);
    EXPECT_EQ(record.workgroup_size[2], 1u);
    // The same words are read again through the public entry point to check the printed text. The
    // private variable %keep uses the composite as its initializer, which makes it appear there.
    const Outcome outcome = Read(words);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_THAT(outcome.wgsl, HasSubstr(" : vec3u = vec3u(8u, 4u, 1u);"));
  }
  // Components are counted from 0, so component 1 is %op. Its value would have to be computed from
  // %c8 and %uint_1, and the reader refuses that rather than folding it.
  RunCases({{"WorkgroupSize component from OpSpecConstantOp",
             {"OpDecorate %wg BuiltIn WorkgroupSize\n",
              "%v3u = OpTypeVector %u32 3\n%c8 = OpConstant %u32 8\n%op = OpSpecConstantOp %u32 IAdd %c8 %uint_1\n"
              "%wg = OpSpecConstantComposite %v3u %c8 %op %uint_1\n"},
             "WorkgroupSize component 1 is not a scalar constant"}});
}

TEST(HandleTest, UsageAndTypes) {
  // Sampling and comparison both use this one image type, so a difference between an ordinary and
  // a depth texture can come only from the way the handle is used.
  const std::string image_types =
      "%img = OpTypeImage %f32 2D 0 0 0 1 Unknown\n%pimg = OpTypePointer UniformConstant %img\n"
      "%smp = OpTypeSampler\n%psmp = OpTypePointer UniformConstant %smp\n%si = OpTypeSampledImage %img\n"
      "%zero = OpConstant %f32 0\n%v2 = OpConstantComposite %v2f %zero %zero\n";
  const std::string bindings =
      "OpDecorate %t DescriptorSet 0\nOpDecorate %t Binding 0\nOpDecorate %s DescriptorSet 0\n"
      "OpDecorate %s Binding 1\n";
  // The handle variables use the pointer types in image_types, so that text has to come first in
  // the globals.
  const std::string handles = "%t = OpVariable %pimg UniformConstant\n%s = OpVariable %psmp UniformConstant\n";
  // Two callees: one samples, the other compares.
  const std::string callees =
      "%sfn = OpTypeFunction %v4f %pimg %psmp\n%dfn = OpTypeFunction %f32 %pimg %psmp\n";
  // Both callees take their handles as pointer parameters. To find the variable behind a sampling
  // instruction, the reader has to go back from the sampled image to the load, from there to the
  // parameter, and on to the argument at the call.
  const std::string callee_bodies =
      "%sample = OpFunction %v4f None %sfn\n%sp0 = OpFunctionParameter %pimg\n%sp1 = OpFunctionParameter %psmp\n"
      "%sl = OpLabel\n%si0 = OpLoad %img %sp0\n%ss0 = OpLoad %smp %sp1\n%sc = OpSampledImage %si %si0 %ss0\n"
      "%sr = OpImageSampleExplicitLod %v4f %sc %v2 Lod %zero\nOpReturnValue %sr\nOpFunctionEnd\n"
      "%compare = OpFunction %f32 None %dfn\n%dp0 = OpFunctionParameter %pimg\n%dp1 = OpFunctionParameter %psmp\n"
      "%dl = OpLabel\n%di0 = OpLoad %img %dp0\n%ds0 = OpLoad %smp %dp1\n%dc = OpSampledImage %si %di0 %ds0\n"
      "%dr = OpImageSampleDrefExplicitLod %f32 %dc %v2 %zero Lod %zero\nOpReturnValue %dr\nOpFunctionEnd\n";
  // Looks a variable up by its OpName, so the modules below have to name their handles. A variable
  // without recorded usage gives an empty HandleUsage, which then differs from the expected value
  // and fails the comparison.
  const auto usage_of = [](SpirvReaderParser& parser, const char* variable_name) {
    for (const auto& [declaration, usage] : parser.handle_usage()) {
      if (parser.namer().GetName(declaration->result_id()) == variable_name) return usage;
    }
    return HandleUsage{};
  };
  {
    // %compare is in this module too, but main calls only %sample. A callee that nobody calls must
    // therefore add no depth or comparison usage to t and s.
    Parts parts{"OpName %t \"t\"\nOpName %s \"s\"\n" + bindings, image_types + callees + handles, "", "GLCompute",
                callee_bodies, "%a = OpFunctionCall %v4f %sample %t %s\n"};
    const std::vector<uint32_t> words = AssembleOrFail(Module(parts));
    SpirvReaderParser parser(words);
    parser.set_module_scope_only(true);
    ASSERT_TRUE(parser.ParseBinary()) << parser.error();
    // The expected value is built with the same class and compared as a whole, so a usage too many
    // fails the test just as a missing one does.
    HandleUsage sampled;
    sampled.AddSampledTexture();
    HandleUsage sampler;
    sampler.AddSampler();
    EXPECT_EQ(usage_of(parser, "t"), sampled) << usage_of(parser, "t").ToString();
    EXPECT_EQ(usage_of(parser, "s"), sampler);
  }
  {
    // With both callees called on the same two variables, the usages add up: neither call replaces
    // what the other recorded.
    Parts parts{"OpName %t \"t\"\nOpName %s \"s\"\n" + bindings, image_types + callees + handles, "", "GLCompute",
                callee_bodies,
                "%a = OpFunctionCall %v4f %sample %t %s\n%b = OpFunctionCall %f32 %compare %t %s\n"};
    const std::vector<uint32_t> words = AssembleOrFail(Module(parts));
    SpirvReaderParser parser(words);
    parser.set_module_scope_only(true);
    // As with the shared entry points, the validator's verdict only picks the route and is not
    // checked.
    const bool validated = reader_test::SpirvValAccepts(words);
    ASSERT_TRUE(validated ? parser.ParseBinary() : parser.BuildToolsModule() && parser.TranslateModule())
        << parser.error();
    HandleUsage both;
    both.AddSampledTexture();
    both.AddDepthTexture();
    HandleUsage samplers;
    samplers.AddSampler();
    samplers.AddComparisonSampler();
    EXPECT_EQ(usage_of(parser, "t"), both) << usage_of(parser, "t").ToString();
    EXPECT_EQ(usage_of(parser, "s"), samplers) << usage_of(parser, "s").ToString();
  }
  {
    // An image picked by OpSelect is not traced: no usage anywhere, and the type comes from the
    // image type alone.
    Parts parts{"OpName %t \"t\"\nOpName %u \"u\"\n" + bindings + "OpDecorate %u DescriptorSet 0\nOpDecorate %u Binding 2\n",
                image_types + "%bool = OpTypeBool\n%true = OpConstantTrue %bool\n" + handles +
                    "%u = OpVariable %pimg UniformConstant\n",
                "", "GLCompute", "",
                "%l0 = OpLoad %img %t\n%l1 = OpLoad %img %u\n%sel = OpSelect %img %true %l0 %l1\n"
                "%q = OpImageQuerySizeLod %v2f %sel %uint_1\n"};
    const std::vector<uint32_t> words = AssembleOrFail(Module(parts));
    SpirvReaderParser parser(words);
    parser.set_module_scope_only(true);
    // The passes run directly, without asking the validator. Translation must succeed, so a handle
    // that can't be traced is no error in itself.
    ASSERT_TRUE(parser.BuildToolsModule() && parser.TranslateModule()) << parser.error();
    EXPECT_TRUE(parser.handle_usage().empty());
  }
  // The 2 after the three zeros marks an image used without a sampler, which is what makes this a
  // storage image.
  const std::string storage_image = "%simg = OpTypeImage %f32 2D 0 0 0 2 Rgba8\n%psimg = OpTypePointer UniformConstant %simg\n";
  // A storage image that no instruction touches gives no hint of its access, so a decoration must
  // settle it: without one the reader refuses the image, and NonReadable makes it write-only.
  // Arrayed images are refused for 3-D but accepted for cubes.
  RunCases({
      {"unused storage image without access decorations",
       {"OpDecorate %w DescriptorSet 0\nOpDecorate %w Binding 0\n", storage_image + "%w = OpVariable %psimg UniformConstant\n"},
       "must be NonWritable or NonReadable"},
      {"unused NonReadable storage image is write-only",
       {"OpDecorate %w DescriptorSet 0\nOpDecorate %w Binding 0\nOpDecorate %w NonReadable\n",
        storage_image + "%w = OpVariable %psimg UniformConstant\n"},
       "",
       {" : texture_storage_2d<rgba8unorm, write>;"},
       {"enable"}},
      {"arrayed 3-D image",
       {"OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 0\n",
        "%i3 = OpTypeImage %f32 3D 0 1 0 1 Unknown\n%p3 = OpTypePointer UniformConstant %i3\n"
        "%v = OpVariable %p3 UniformConstant\n"},
       "arrayed images are supported only for the 2-D and cube dimensions"},
      {"arrayed cube image",
       {"OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 0\n",
        "%ic = OpTypeImage %f32 Cube 0 1 0 1 Unknown\n%pc = OpTypePointer UniformConstant %ic\n"
        "%v = OpVariable %pc UniformConstant\n"},
       "",
       {" : texture_cube_array<f32>;"}},
      {"combined image-sampler variable",
       {"OpDecorate %v DescriptorSet 0\nOpDecorate %v Binding 0\n",
        image_types + "%psi = OpTypePointer UniformConstant %si\n%v = OpVariable %psi UniformConstant\n"},
       "combined image-sampler variables are not supported"},
  });
}

TEST(ConstantTest, SpecConstantsCompositesAndVariables) {
  // The block holds Position alone, which is enough to make its struct the per-vertex block type
  // in the case with two variables.
  const std::string per_vertex =
      "OpMemberDecorate %pv 0 BuiltIn Position\nOpDecorate %pv Block\n";
  // Unnamed variables print as x_ and their id, and the assembler numbers ids from 1 in order of
  // first mention. In the workgroup case %main is 1, %void to %uint_1 are 2 to 10, %p is 11, %null
  // is 12 and %w is 13, hence x_13. In the "pair" case OpName mentions %c early and gives it 2, so
  // %x and %y become 15 and 16. Adding an id to Module() shifts all these names.
  RunCases({
      {"spec constants of i32, u32 and f32",
       {"OpDecorate %a SpecId 65535\n",
        "%a = OpSpecConstant %i32 -1\n%b = OpSpecConstant %u32 4294967295\n%c = OpSpecConstant %f32 1.5\n"},
       "",
       {"@id(65535) override ", ": i32 = -1i;", ": u32 = 4294967295u;", ": f32 = 1.5f;"}},
      {"SpecId 65536", {"OpDecorate %a SpecId 65536\n", "%a = OpSpecConstant %i32 3\n"}, "SpecId too large"},
      {"composite used once is inline",
       {"", "%one = OpConstant %f32 1\n%two = OpConstant %f32 2\n%c = OpConstantComposite %v2f %one %two\n"
            "%p = OpTypePointer Private %v2f\n%x = OpVariable %p Private %c\n"},
       "",
       {" : vec2f = vec2f(1.0f, 2.0f);"},
       {"const"}},
      {"composite used twice is one const",
       {"OpName %c \"pair\"\n",
        "%one = OpConstant %f32 1\n%two = OpConstant %f32 2\n%c = OpConstantComposite %v2f %one %two\n"
        "%p = OpTypePointer Private %v2f\n%x = OpVariable %p Private %c\n%y = OpVariable %p Private %c\n"},
       "",
       {"const pair = vec2f(1.0f, 2.0f);\n\nvar<private> x_15 : vec2f = pair;\n\nvar<private> x_16 : vec2f = pair;"}},
      {"repeated component is a splat",
       {"", "%one = OpConstant %f32 1\n%c = OpConstantComposite %v3f %one %one %one\n"
            "%p = OpTypePointer Private %v3f\n%x = OpVariable %p Private %c\n"},
       "",
       {" : vec3f = vec3f(1.0f);"}},
      {"two per-vertex block variables",
       {per_vertex,
        "%pv = OpTypeStruct %v4f\n%ppv = OpTypePointer Output %pv\n%o1 = OpVariable %ppv Output\n"
        "%o2 = OpVariable %ppv Output\n",
        "%o1 %o2", "Vertex"},
       "two variables of the per-vertex block type",
       {},
       {},
       false},
      {"workgroup variable with a null initializer",
       {"", "%p = OpTypePointer Workgroup %v4f\n%null = OpConstantNull %v4f\n%w = OpVariable %p Workgroup %null\n"},
       "",
       {"var<workgroup> x_13 : vec4f;"}},
  });
}

// Every corpus module's declarations resolve, or the reader refuses it with a message of its own.
TEST(ModuleScopeTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_SPIRV_CORPUS");
  // An unset or empty variable skips the test, so a machine without the corpus does not report a
  // failure.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_SPIRV_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(dir, [](const uint8_t* data, size_t size) {
    // The division rounds down, so the copy below stays within the file's bytes. The bytes are
    // copied because the data may not be aligned for 32-bit reads, and the words keep the byte
    // order of the file.
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    // A size that is not a multiple of 4 can't be a whole number of words, so such a file is not
    // read, though it was handed over by the walk.
    if (size % 4 != 0) return;
    const Outcome outcome = Read(words);
    EXPECT_THAT(outcome.error, Not(HasSubstr("internal compiler error")));
    // An error text is an accepted outcome here. What this catches is a read that fails without
    // saying why.
    if (outcome.error.empty()) {
      EXPECT_TRUE(outcome.ok) << outcome.wgsl;
    }
  });
  // A wrong path or an empty directory would otherwise pass without having read a single module.
  EXPECT_GT(files, 0u) << dir;
}

}  // namespace
}  // namespace shc
