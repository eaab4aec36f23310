// The route from WGSL to SPIR-V words: the raise passes (buffer blocks, the callbacks they use),
// refusals through internal errors, and corpora whose every accepted file must validate.

#include "shader_compiler/spirv/generate_spirv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/ir_passes/buffer_blocks.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"

namespace shc {
namespace {

// The words in the result are copied or moved out before the program and its source text go away
// at the return. Invalid WGSL is handed on as it is, so a test sees how GenerateSpirv itself
// answers it. Tag 1 means value() holds the words, tag 2 means diagnostics() says why there are
// none.
StageResult<std::vector<uint32_t>> Route(const std::string& wgsl) {
  spirv_test::Program program(wgsl);
  return GenerateSpirv(*program.program);
}

// Matrix arithmetic becomes SPIR-V's products and column-wise operations, and a run-time index
// into a value that is no vector goes through a function-local copy; every module validates.
TEST(SpirvRouteTest, MatrixArithmeticAndValueIndexesAreWritten) {
  // Without the tool Disassemble gives empty text: the positive counts would fail for no fault of
  // the route, and the zero counts would pass without proving anything.
  if (!spirv_test::HaveDisassembler()) GTEST_SKIP() << "spirv-dis is not installed";
  struct Expect {
    const char* text;
    // The exact number of occurrences, so 0 demands that the text is absent.
    size_t count;
  };
  struct Case {
    const char* name;
    const char* wgsl;
    std::vector<Expect> expect;
  };
  // Put in front of every case's source. In the first case the parameter p shadows the vector p
  // declared here.
  const std::string globals =
      "var<private> m: mat4x4<f32>;\nvar<private> n: mat2x3<f32>;\nvar<private> p: vec4<f32>;\n"
      "var<private> i: u32;\n";
  // The counts follow from the shapes. n has two columns of three floats, so n + n is two OpFAdd
  // on v3float and one OpCompositeConstruct, and n - n adds the second construct. In the run-time
  // index case list[i], k[i].y, s.a[i].x and k[i] make a copy each, hence four variables; the
  // first three chains end at a float and the last at a column. s.a[1][i] indexes a vector, so it
  // is the one OpVectorExtractDynamic and needs no copy.
  const Case cases[] = {
      {"a vertex shader's m * p",
       "@group(0) @binding(0) var<uniform> mvp: mat4x4<f32>;\n"
       "@vertex fn main(@location(0) p: vec4<f32>) -> @builtin(position) vec4<f32> { return mvp * p; }",
       {{"OpMatrixTimesVector %v4float", 1}, {"OpFMul", 0}}},
      {"vector times matrix, matrix times matrix",
       "@compute @workgroup_size(1) fn main() { p = p * m; m = m * m; n = n * mat2x2<f32>(); }",
       {{"OpVectorTimesMatrix %v4float", 1}, {"OpMatrixTimesMatrix %mat4v4float", 1},
        {"OpMatrixTimesMatrix %mat2v3float", 1}}},
      {"a scalar on either side: the matrix first",
       "@compute @workgroup_size(1) fn main() { m = m * 2.0; m = 0.5 * m; m *= 3.0; }",
       {{"OpMatrixTimesScalar %mat4v4float %", 3}}},
      {"sums and differences by column",
       "@compute @workgroup_size(1) fn main() { n = n + n; n = n - n; }",
       {{"OpFAdd %v3float", 2}, {"OpFSub %v3float", 2}, {"OpCompositeConstruct %mat2v3float", 2}}},
      {"run-time indexes into an array, a matrix and a structure held as values",
       "struct S { a: array<vec2<f32>, 3> }\n"
       "@compute @workgroup_size(1) fn main() {\n"
       "  let list = array<f32, 3>(1.0, 2.0, 3.0);\n  let s = S();\n  let k = m;\n"
       "  p.x = list[i] + k[i].y + s.a[i].x + s.a[1][i];\n  p = p + k[i];\n}",
       {{"OpVariable %_ptr_Function_", 4}, {"OpAccessChain %_ptr_Function_float", 3},
        {"OpAccessChain %_ptr_Function_v4float", 1}, {"OpVectorExtractDynamic %float", 1}}},
      {"a matrix made of its scalars: its columns first",
       "@compute @workgroup_size(1) fn main() { n = mat2x3<f32>(p.x, p.y, p.z, p.w, p.x, p.y); }",
       {{"OpCompositeConstruct %v3float", 2}, {"OpCompositeConstruct %mat2v3float", 1}}},
      {"a vector's component keeps its dynamic extraction",
       "@compute @workgroup_size(1) fn main() { let v = p; p.x = v[i]; }",
       {{"OpVectorExtractDynamic %float", 1}, {"OpVariable %_ptr_Function_", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageResult<std::vector<uint32_t>> result = Route(globals + c.wgsl);
    // The value is dereferenced below, so a refusal has to end the test here; the remaining cases
    // are then not run.
    ASSERT_EQ(result.tag(), 1) << spirv_test::Messages(result.diagnostics());
    EXPECT_EQ(spirv_test::ValidationErrors(*result.value()), "");
    const std::string text = spirv_test::Disassemble(*result.value());
    for (const Expect& e : c.expect) EXPECT_EQ(spirv_test::CountOf(text, e.text), e.count) << e.text << "\n" << text;
  }
}

// WGSL has no matrix negation, but the IR may hold one (the SPIR-V reader makes them): it is
// negated column by column.
TEST(SpirvRouteTest, MatrixNegationIsWrittenByColumn) {
  if (!spirv_test::HaveDisassembler()) GTEST_SKIP() << "spirv-dis is not installed";
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  // Three columns of two floats each, named mat3v2float in the disassembly.
  const MatrixType* matrix = t.Matrix(t.F32(), 3, 2);
  IrVar* m = b.Var("m", AddressSpace::kPrivate, matrix);
  IrFunction* main = b.Function("main", t.Void(), IrFunction::Stage::kCompute);
  // A compute entry point must state its workgroup size to validate for Vulkan.
  main->workgroup_size = std::array<uint32_t, 3>{1, 1, 1};
  b.SetInsertionPoint(main->body());
  IrLoad* value = b.Load(m->Result());
  // The operand is a loaded value, not a constant, so the negation has to be written as
  // instructions. Its result type is the whole matrix, which OpFNegate does not take: it works on
  // scalars and vectors only.
  b.Store(m->Result(), b.Unary(UnaryOp::kNegation, matrix, value->Result())->Result());
  b.Return(main);
  // Starts from the finished IR module, since no WGSL text could produce this unary.
  StageResult<std::vector<uint32_t>> words = GenerateSpirvFromModule(module);
  ASSERT_EQ(words.tag(), 1) << spirv_test::Messages(words.diagnostics());
  EXPECT_EQ(spirv_test::ValidationErrors(*words.value()), "");
  const std::string text = spirv_test::Disassemble(*words.value());
  // One negation for each of the three columns, which the single construct checked below joins
  // into a matrix again.
  EXPECT_EQ(spirv_test::CountOf(text, "OpFNegate %v2float"), 3u) << text;
  EXPECT_EQ(spirv_test::CountOf(text, "OpCompositeConstruct %mat3v2float"), 1u) << text;
}

// Pipeline-overridable constants are refused with an error until they are substituted before the
// conversion; no module comes out with an override left in it.
TEST(SpirvRouteTest, OverridesAreRefused) {
  // The override has a default value, 3u, and is refused even so.
  StageResult<std::vector<uint32_t>> result = Route(
      "override k: u32 = 3u;\n@group(0) @binding(0) var<storage, read_write> b: u32;\n"
      "@compute @workgroup_size(1) fn main() { b = k; }");
  ASSERT_EQ(result.tag(), 2);
  EXPECT_TRUE(result.diagnostics()->ContainsErrors());
  // The message has to name the constant, so that the user knows which one to substitute.
  EXPECT_NE(spirv_test::Messages(result.diagnostics()).find("override k"), std::string::npos)
      << spirv_test::Messages(result.diagnostics());
}

// Covers two refusals: a program that fails to resolve, and programs that are valid WGSL but give
// SPIR-V nothing to start from, the empty text among them.
TEST(SpirvRouteTest, InvalidProgramsAndModulesWithoutEntryPointsAreErrors) {
  // 1u is a u32, which WGSL does not convert to i32 implicitly.
  StageResult<std::vector<uint32_t>> result = Route("fn main() { let x: i32 = 1u; }");
  ASSERT_EQ(result.tag(), 2);
  EXPECT_TRUE(result.diagnostics()->ContainsErrors());
  for (const char* wgsl : {"", "fn f() -> i32 { return 1; }"}) {
    result = Route(wgsl);
    ASSERT_EQ(result.tag(), 2);
    // Messages ends each diagnostic with a newline, so equality with this one line also proves
    // that nothing else was reported.
    EXPECT_EQ(spirv_test::Messages(result.diagnostics()), "SPIR-V needs an entry point: the module has none\n");
  }
}

// An extension the route does not write is refused at its enable directive, not met later as an
// internal error.
TEST(SpirvRouteTest, ExtensionsTheRouteDoesNotWriteAreRefused) {
  StageResult<std::vector<uint32_t>> result = Route(
      "enable primitive_index;\n"
      "@fragment fn main(@builtin(primitive_index) p: u32) -> @location(0) vec4<f32> { return vec4<f32>(f32(p)); }");
  ASSERT_EQ(result.tag(), 2);
  // Asserted before element 0 is read; it also shows that the use of the builtin in the entry
  // point adds no second error.
  ASSERT_EQ(result.diagnostics()->diagnostics().size(), 1u);
  const Diagnostic& d = result.diagnostics()->diagnostics()[0];
  EXPECT_EQ(d.severity, DiagnosticSeverity::kError);
  EXPECT_EQ(d.message, "SPIR-V from the IR: the extension 'primitive_index' is not supported");
  EXPECT_EQ(d.source.range.begin.line, 1u);
  // Positions count from 1: "enable " takes columns 1 to 7, so column 8 is where the extension's
  // name begins.
  EXPECT_EQ(d.source.range.begin.column, 8u);
}

// Scopes nest: "first" is counted by inner and by outer, "second" by outer alone, which ends at 2
// with the messages in the order they were reported. An outer count therefore still sees the
// errors of a callee that keeps a count of its own.
TEST(SpirvRouteTest, InternalErrorCountIsPerScopeAndThread) {
  InternalCompilerErrorCount outer;
  {
    InternalCompilerErrorCount inner;
    SHC_ICE() << "first";
    EXPECT_EQ(inner.count(), 1u);
  }
  SHC_ICE() << "second";
  EXPECT_EQ(outer.count(), 2u);
  EXPECT_EQ(outer.messages(), (std::vector<std::string>{"first", "second"}));
}

// A buffer whose store type is no structure is wrapped: the uses go through member 0 of the new
// variable, folded into the accesses that used the old one.
TEST(SpirvBufferBlocksTest, NonStructureBuffersAreWrappedAndAccessesFolded) {
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  // An array is no structure, which is what makes the pass wrap the variable.
  const ShaderType* array = t.RuntimeArray(t.U32());
  IrVar* data = b.Var("data", AddressSpace::kStorage, array);
  data->attributes.binding = IrResourceBinding{0, 3};
  IrFunction* main = b.Function("main", t.Void(), IrFunction::Stage::kCompute);
  main->workgroup_size = std::array<uint32_t, 3>{1, 1, 1};
  b.SetInsertionPoint(main->body());
  // The access starts as access(data, 2), with two operands; the checks after the pass follow this
  // same instruction.
  IrAccess* element = b.Access(t.Pointer(AddressSpace::kStorage, t.U32(), Access::kReadWrite), data->Result(),
                               {b.ConstantU32(2)});
  b.Store(element->Result(), b.ConstantU32(7));
  b.Return(main);

  // Runs the pass alone, so that its effect on the IR can be examined before any words are
  // written.
  ASSERT_EQ(WrapBufferVariables(module).tag(), 1);
  EXPECT_FALSE(data->alive());
  // The new variable is looked up as the first instruction of the root block, so this check
  // depends on where the pass inserts it.
  auto* wrapped = CastTo<IrVar>(module.root_block()->front());
  ASSERT_NE(wrapped, nullptr);
  const auto* pointer = CastTo<PointerType>(wrapped->Result()->Type());
  const auto* block = CastTo<StructType>(pointer->store_type());
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(module.IsBlockStruct(block));
  // Compares addresses: the member must have the very type object that the old variable stored.
  EXPECT_EQ(block->members()[0]->type(), array);
  // The binding has to move to the new variable, or the shader would lose its link to the
  // resource.
  EXPECT_EQ(wrapped->attributes.binding, (IrResourceBinding{0, 3}));
  // access(access(wrapper, 0), 2) became access(wrapper, 0, 2).
  ASSERT_EQ(element->OperandCount(), 3u);
  EXPECT_EQ(element->Operand(0), wrapped->Result());
  // Also an address comparison, which relies on the builder giving the same object for equal
  // constants.
  EXPECT_EQ(element->Operand(2), b.ConstantU32(2));
  EXPECT_TRUE(ValidateIrModule(module, "test").ok);

  // The module that was wrapped above must also pass through the whole route and validate.
  StageResult<std::vector<uint32_t>> words = GenerateSpirvFromModule(module);
  ASSERT_EQ(words.tag(), 1) << spirv_test::Messages(words.diagnostics());
  EXPECT_EQ(spirv_test::ValidationErrors(*words.value()), "");
}

// Folding puts the outer access's base and indexes in place of the user's base: access(access(p,
// 1), 2) becomes access(p, 1, 2). This holds only where the outer result is operand 0, the base.
TEST(SpirvBufferBlocksTest, NestedAccessFolderLeavesOtherUsesAlone) {
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  const ShaderType* inner = t.Array(t.F32(), 4);
  const ShaderType* outer_type = t.Array(inner, 4);
  IrVar* p = b.Var("p", AddressSpace::kPrivate, outer_type);
  // This module is neither validated nor written out, so main can do without a stage and a return.
  IrFunction* main = b.Function("main", t.Void());
  b.SetInsertionPoint(main->body());
  IrAccess* outer = b.Access(t.Pointer(AddressSpace::kPrivate, inner, Access::kReadWrite), p->Result(),
                             {b.ConstantU32(1)});
  IrAccess* user = b.Access(t.Pointer(AddressSpace::kPrivate, t.F32(), Access::kReadWrite), outer->Result(),
                            {b.ConstantU32(2)});
  // A use of the outer result as an index (type aside) is not folded.
  IrAccess* indexed = b.Access(t.Pointer(AddressSpace::kPrivate, inner, Access::kReadWrite), p->Result(),
                               {outer->Result()});
  const NestedAccessFolder folder(outer);
  // Both uses are visited. Folding replaces operand 0 of user and so takes away a use of outer
  // during the walk, which ForEachUse has to tolerate.
  ForEachUse(outer->Result(), [&](IrUsage use) { folder(use); });
  ASSERT_EQ(user->OperandCount(), 3u);
  EXPECT_EQ(user->Operand(0), p->Result());
  EXPECT_EQ(user->Operand(1), b.ConstantU32(1));
  EXPECT_EQ(user->Operand(2), b.ConstantU32(2));
  EXPECT_EQ(indexed->Operand(1), outer->Result());
}

// Every file the route accepts validates; every refusal is a plain error, never an internal one.
// Returns the number of refusals and programs that are not valid WGSL.
size_t CheckCorpus(const std::filesystem::path& dir) {
  size_t accepted = 0;
  size_t refused = 0;
  size_t invalid_programs = 0;
  std::map<std::string, size_t> reasons;  // the last diagnostic of each refusal
  // Descends into subdirectories. A directory that does not exist makes the iterator throw, which
  // fails the test.
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir)) {
    if (!file.is_regular_file() || file.path().extension() != ".wgsl") continue;
    SCOPED_TRACE(file.path().string());
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    spirv_test::Program program(text.str());
    // Errors of the WGSL front end are counted apart, so that the refusals below are the route's
    // own.
    if (!program.program->IsValid()) {
      ++invalid_programs;
      continue;
    }
    StageResult<std::vector<uint32_t>> result = GenerateSpirv(*program.program);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a count.
    EXPECT_TRUE(result.tag() == 1 || result.tag() == 2);
    if (result.tag() == 1) {
      ++accepted;
      EXPECT_EQ(spirv_test::ValidationErrors(*result.value()), "");
      continue;
    }
    ++refused;
    // Only the last message is tallied, and back() needs a list that is not empty.
    if (!result.diagnostics()->diagnostics().empty()) ++reasons[result.diagnostics()->diagnostics().back().message];
    for (const Diagnostic& d : result.diagnostics()->diagnostics()) {
      EXPECT_NE(d.severity, DiagnosticSeverity::kInternalCompilerError) << d.message;
    }
  }
  std::cout << dir.string() << ": " << accepted << " accepted and valid, " << refused << " refused, "
            << invalid_programs << " not valid WGSL\n";
  for (const auto& [reason, count] : reasons) std::cout << "  refused " << count << "x: " << reason << "\n";
  return refused + invalid_programs;
}

// The samples may be refused or invalid, so their count is dropped and only the checks inside
// CheckCorpus apply. The second corpus must be accepted whole, hence 0.
TEST(SpirvCorpusTest, InTreeCorpus) {
  // Every sample the compiler's tests hold.
  CheckCorpus(SHC_SAMPLES_DIR);
  // Every stage, texture kind, atomic and numeric builtin the route writes.
  EXPECT_EQ(CheckCorpus(SHC_SPIRV_CORPUS_DIR), 0u);
}

TEST(SpirvCorpusTest, ExternalCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  // An empty value counts as unset. With a directory given, refusals are only printed, while
  // invalid modules and internal errors fail the test.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  CheckCorpus(dir);
}

}  // namespace
}  // namespace shc
