// SPIR-V straight from the syntax tree: the module sections the builder fills, the disassembly of
// what it writes, validation of every module for Vulkan 1.1, and compute shaders run on the Vulkan
// device beside the IR route's module for the same source.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"
#include "shader_compiler/spirv_ast/passes/early_return.h"
#include "shader_compiler/spirv_ast/passes/frag_depth_clamp.h"
#include "shader_compiler/spirv_ast/passes/loop_lowering.h"
#include "shader_compiler/spirv_ast/passes/value_rewrites.h"
#include "shader_compiler/spirv_ast/spirv_ast_builder.h"
#include "shader_compiler/tests/vulkan_compute.h"
#include "shader_compiler/transforms/entry_point_io.h"
#include "shader_compiler/transforms/override_to_constant.h"
#include "shader_compiler/wgsl/printer.h"

namespace shc {
namespace {

using spirv_test::CountOf;

// A program prepared and built, with the builder kept for its module sections.
struct Built {
  // `skipped_pass` names a preparation row left out.
  explicit Built(const std::string& wgsl, SpirvAstOptions options = {}, bool prepare = true,
                 std::string_view skipped_pass = {})
      : source(wgsl) {
    // An invalid source stops the constructor with `builder` null and `ok` false, so a test that
    // follows `builder` relies on this check having held. The failure is non-fatal: the test body
    // still runs.
    EXPECT_TRUE(source.program->IsValid()) << spirv_test::Messages(&source.program->Diagnostics());
    if (!source.program->IsValid()) return;
    const ShaderProgram* program = source.program.get();
    if (prepare && !skipped_pass.empty()) {
      TransformManager manager;
      TransformDataSet inputs;
      // With a pass left out, the preparation is put together here row by row, in the order of the
      // table, instead of by PrepareSpirvAstProgram. The name has to equal a row's name exactly; a
      // name that matches no row leaves every pass in.
      for (const SpirvAstPreparationPass& pass : SpirvAstPreparationPasses()) {
        if (pass.name != skipped_pass) pass.append(manager, inputs, options);
      }
      TransformDataSet outputs;
      TransformResult result = manager.Run(*program, inputs, outputs);
      // A skipped result means that no pass changed anything and there is no new program to take,
      // so `program` stays on the parsed source.
      if (!result.skipped()) {
        prepared = std::make_unique<ShaderProgram>(result.TakeProgram());
        program = prepared.get();
      }
    } else if (prepare) {
      StageResult<std::unique_ptr<ShaderProgram>> result = PrepareSpirvAstProgram(*program, options);
      // Tag 1 of a StageResult carries the value and tag 2 the diagnostics. A refusal during
      // preparation ends here, before a builder exists.
      EXPECT_EQ(result.tag(), 1);
      if (result.tag() != 1) return;
      prepared = std::move(*result.value());
      // Success with a null pointer leaves `program` on the source, the same fallback as for a
      // skipped result above.
      if (prepared) program = prepared.get();
    }
    builder = std::make_unique<SpirvAstBuilder>(*program, options);
    ok = BuildSpirvModule(*builder);
    // The count is taken right after the build, so errors that a test provokes later through
    // `builder` show in `errors` but not in `ice_count`.
    ice_count = errors.count();
    // Only a build that succeeded without an internal error is written out. Otherwise `words` and
    // `text` stay empty, and a search in them finds nothing.
    if (ok && ice_count == 0) {
      words = SpirvBinaryWriter().Write(builder->module);
      // Validation is part of the construction, so a test that asserts no more than `ok` still
      // fails on an invalid module. The failure is non-fatal and `ok` stays true.
      EXPECT_EQ(spirv_test::ValidationErrors(words), "");
      if (spirv_test::HaveDisassembler()) text = spirv_test::Disassemble(words);
    }
  }
  // Being the first member, the counter is constructed before `source` and is already counting
  // while the shader is parsed. It lives as long as the Built, so later calls on the builder are
  // counted too.
  InternalCompilerErrorCount errors;
  spirv_test::Program source;
  std::unique_ptr<ShaderProgram> prepared;
  // Declared after `source` and `prepared`, and therefore destroyed before them: the program the
  // builder was made with outlives it whichever of the two it was.
  std::unique_ptr<SpirvAstBuilder> builder;
  bool ok = false;
  uint64_t ice_count = 0;
  std::vector<uint32_t> words;
  std::string text;
};

size_t CountOpcode(const SpirvInstructions& instructions, uint32_t opcode) {
  size_t count = 0;
  // The comparison adds 1 for a match and 0 otherwise. The same function serves any instruction
  // list: the type section, a body or a function's variables.
  for (const SpirvInstruction& instruction : instructions) count += instruction.opcode == opcode;
  return count;
}

size_t CountInBodies(const SpirvModule& module, uint32_t opcode) {
  size_t count = 0;
  // A body holds neither the function's local variables nor its declaration, which are lists of
  // their own. The label of the entry block is not in it either, so a count of labels (248) covers
  // only the blocks opened by statements and expressions.
  for (const SpirvFunction& function : module.functions()) count += CountOpcode(function.body(), opcode);
  return count;
}

const SpirvInstruction* FindInBodies(const SpirvModule& module, uint32_t opcode) {
  // The first match in module order, functions first and then instructions. The pointer goes into
  // the module's own list, so it is good only while the module is unchanged, and the element after
  // it is the next instruction of the same body.
  for (const SpirvFunction& function : module.functions()) {
    for (const SpirvInstruction& instruction : function.body()) {
      if (instruction.opcode == opcode) return &instruction;
    }
  }
  return nullptr;
}

uint32_t Word(const SpirvOperand& operand) {
  // An operand is a variant that holds a word or, for names, a string. Anything but a word gives
  // all ones, so two string operands would compare equal through this function; names are compared
  // as SpirvOperand instead.
  const uint32_t* word = std::get_if<uint32_t>(&operand);
  return word ? *word : 0xFFFFFFFFu;
}

// The function whose OpName is `name`.
const SpirvFunction* FunctionNamed(const SpirvModule& module, const std::string& name) {
  for (const SpirvInstruction& debug : module.debug()) {
    // Opcode 5 is OpName, with the operands [target id, name]. When a variable or type bears the
    // same name, no function has that id and the search goes on with the next OpName.
    if (debug.opcode != 5 || debug.operands[1] != SpirvOperand(name)) continue;
    for (const SpirvFunction& function : module.functions()) {
      // Operand 1 of OpFunction is its result id; operand 0 is the return type.
      if (Word(function.declaration().operands[1]) == Word(debug.operands[0])) return &function;
    }
  }
  return nullptr;
}

// This is a macro because GTEST_SKIP returns from the function it stands in, and a helper function
// would only end itself. In a loop over cases it ends the whole test, not just the current case,
// so checks that need no text belong above it.
#define SKIP_WITHOUT_DISASSEMBLER() \
  if (!spirv_test::HaveDisassembler()) GTEST_SKIP() << "spirv-dis is not installed"

// --- The driver and the builder ---------------------------------------------------------------

TEST(SpirvAstBuildTest, ShaderCapabilityAndMemoryModelComeFirstAndOnce) {
  Built built("@compute @workgroup_size(1) fn main() {}");
  ASSERT_TRUE(built.ok);
  const SpirvModule& module = built.builder->module;
  ASSERT_EQ(module.capabilities().size(), 1u);
  // Capability 1 is Shader.
  EXPECT_EQ(Word(module.capabilities()[0].operands[0]), 1u);
  ASSERT_EQ(module.memory_model().size(), 1u);
  // Logical addressing (0) and the GLSL450 memory model (1).
  EXPECT_EQ(module.memory_model()[0].operands, (SpirvOperands{0u, 1u}));
  EXPECT_TRUE(module.ext_imports().empty());  // nothing asked for GLSL.std.450
  // The header, then the capability and the memory model as the first two instructions.
  ASSERT_GE(built.words.size(), 9u);
  // The first word of an instruction is its word count in the upper half and its opcode in the
  // lower. The header takes words 0 to 4, so OpCapability (17), two words long, is at 5, and
  // OpMemoryModel (14), three words long, follows at 7.
  EXPECT_EQ(built.words[5], (2u << 16) | 17u);
  EXPECT_EQ(built.words[7], (3u << 16) | 14u);
  // Word 3 of the header is the id bound, which must be greater than every id in the module. The
  // next id to be handed out is exactly that.
  EXPECT_EQ(built.words[3], module.next_id());
}

TEST(SpirvAstBuildTest, UnsupportedExtensionFailsWithNothingAdded) {
  for (const char* extension : {"pixel_local", "framebuffer_fetch"}) {
    Built built(std::string("enable ") + extension + ";\n@compute @workgroup_size(1) fn main() {}", {},
                /*prepare=*/false);
    // Preparation is off, so the extension reaches the builder itself and the refusal tested is
    // the builder's own.
    EXPECT_FALSE(built.ok) << extension;
    ASSERT_TRUE(built.builder);
    EXPECT_TRUE(built.builder->module.capabilities().empty()) << extension;
  }
  Built built("enable pixel_local;\n@compute @workgroup_size(1) fn main() {}", {}, /*prepare=*/false);
  EXPECT_FALSE(built.ok);
  ASSERT_TRUE(built.builder);
  // The refusal is an ordinary diagnostic kept in the builder, and its text has to mention SPIR-V.
  EXPECT_NE(spirv_test::Messages(&built.builder->diagnostics).find("SPIR-V"), std::string::npos);
  const SpirvModule& module = built.builder->module;
  EXPECT_TRUE(module.capabilities().empty());
  EXPECT_TRUE(module.memory_model().empty());
  EXPECT_TRUE(module.types().empty());
  // Ids start at 1, as 0 is not a valid SPIR-V id, so a next id of 1 proves that not even one was
  // handed out before the refusal.
  EXPECT_EQ(module.next_id(), 1u);
}

TEST(SpirvAstBuildTest, FailingGlobalStopsTheBuildBeforeAnyFunction) {
  Built built(R"(
@group(0) @binding(0) var t: texture_external;
@fragment fn main() -> @location(0) vec4<f32> { return vec4<f32>(); }
)",
              {}, /*prepare=*/false);
  EXPECT_FALSE(built.ok);
  // Without preparation the external texture arrives as one variable, a type the builder has no
  // translation for. It reports that once and stops; later declarations add no errors of their
  // own.
  EXPECT_EQ(built.ice_count, 1u);
  EXPECT_TRUE(built.builder->module.functions().empty());
  EXPECT_TRUE(built.builder->module.entry_points().empty());
}

TEST(SpirvAstBuildTest, GlslImportOnceAtFirstUse) {
  Built built("@compute @workgroup_size(1) fn main() {}");
  SpirvAstBuilder& builder = *built.builder;
  const uint32_t before = builder.module.next_id();
  const uint32_t id = GetGlslStd450ImportId(builder);
  // The import takes the next free id at the time of the first request. An empty main uses no
  // extended instruction, so the build itself has not asked for it and the request here is the
  // first one.
  EXPECT_EQ(id, before);
  EXPECT_EQ(GetGlslStd450ImportId(builder), id);
  ASSERT_EQ(builder.module.ext_imports().size(), 1u);
  EXPECT_EQ(builder.module.ext_imports()[0].operands, (SpirvOperands{id, std::string("GLSL.std.450")}));
}

TEST(SpirvAstBuildTest, InstructionOutsideAFunctionIsAnInternalError) {
  Built built("@compute @workgroup_size(1) fn main() {}");
  // A counter created here starts at 0, so only the two provoked errors are in it.
  InternalCompilerErrorCount errors;
  // 253 is OpReturn. The build is over and no function is open, so there is no block to take the
  // instruction; the push has to refuse it and leave `current_function` as it was.
  EXPECT_FALSE(PushSpirvFunctionInstruction(*built.builder, 253, {}));
  EXPECT_EQ(errors.count(), 1u);
  EXPECT_TRUE(built.builder->current_function.body().empty());
  // An unknown variable is one too, and gives no id.
  EXPECT_EQ(LookupSpirvVariableId(*built.builder, nullptr), 0u);
  EXPECT_EQ(errors.count(), 2u);
}

// --- Types and constants ----------------------------------------------------------------------

TEST(SpirvAstTypeTest, EqualSpirvTypesShareOneId) {
  Built built("@compute @workgroup_size(1) fn main() {}");
  SpirvAstBuilder& b = *built.builder;
  TypeManager& t = b.types;
  // atomic<u32> and u32 are different WGSL types but one SPIR-V type. SPIR-V forbids declaring the
  // same non-aggregate type twice, so the builder has to map both to one id rather than declare
  // each WGSL type for itself.
  EXPECT_EQ(EmitSpirvTypeFromAst(b, t.Atomic(t.U32())), EmitSpirvTypeFromAst(b, t.U32()));
  // Depth textures are f32 sampled textures, whichever comes first.
  const uint32_t depth = EmitSpirvTypeFromAst(b, t.DepthTexture(TextureDimension::k2d));
  EXPECT_EQ(EmitSpirvTypeFromAst(b, t.SampledTexture(TextureDimension::k2d, t.F32())), depth);
  // A comparison sampler, then a plain one: one OpTypeSampler.
  const uint32_t sampler = EmitSpirvTypeFromAst(b, t.Sampler(SamplerKind::kComparisonSampler));
  EXPECT_EQ(EmitSpirvTypeFromAst(b, t.Sampler(SamplerKind::kSampler)), sampler);
  // A read pointer and a read-write reference to the same store type.
  EXPECT_EQ(EmitSpirvTypeFromAst(b, t.Pointer(AddressSpace::kStorage, t.F32(), Access::kRead)),
            EmitSpirvTypeFromAst(b, t.Reference(AddressSpace::kStorage, t.F32(), Access::kReadWrite)));
  EXPECT_EQ(CountOpcode(b.module.types(), 25), 1u);  // OpTypeImage
  EXPECT_EQ(CountOpcode(b.module.types(), 26), 1u);  // OpTypeSampler
  EXPECT_EQ(CountOpcode(b.module.types(), 32), 1u);  // OpTypePointer
  // A composite's id is taken before its elements' ones.
  const uint32_t next = b.module.next_id();
  // i32 has not been needed up to here, so both ids are new: with `next` = n, the vector is n and
  // i32 is n + 1. Only the numbers run in this order; in the type section the component type still
  // has to be declared ahead of the vector.
  EXPECT_EQ(EmitSpirvTypeFromAst(b, t.Vector(t.I32(), 3)), next);
  EXPECT_EQ(b.type_ids.at(t.I32()), next + 1);
}

TEST(SpirvAstBuildTest, EnabledExtensionsDeclareTheirCapabilities) {
  Built built("enable f16;\nenable subgroups;\n@compute @workgroup_size(1) fn main() {}");
  ASSERT_TRUE(built.ok);
  std::vector<uint32_t> capabilities;
  for (const SpirvInstruction& instruction : built.builder->module.capabilities()) {
    capabilities.push_back(Word(instruction.operands[0]));
  }
  // Shader first, then Float16 and the 16-bit accesses, then the subgroup operations, each once.
  EXPECT_EQ(capabilities, (std::vector<uint32_t>{1, 9, 4433, 4434, 4436, 61, 62, 63, 64, 65, 66, 68}));
}

TEST(SpirvAstTypeTest, ScalarConstantsByKindAndBits) {
  Built built(R"(
enable f16;
@group(0) @binding(0) var<storage, read_write> o: array<f16, 2>;
@compute @workgroup_size(1) fn main() { o[1] = 1.0h; }
)");
  ASSERT_TRUE(built.ok);
  SpirvAstBuilder& b = *built.builder;
  // OpConstant (43) has the operands [type, id, value]. The marker 0xDEAD comes back for an id
  // that no OpConstant declares, such as that of a null constant.
  const auto constant_word = [&](uint32_t id) -> uint32_t {
    for (const SpirvInstruction& instruction : b.module.types()) {
      if (instruction.opcode == 43 && Word(instruction.operands[1]) == id) return Word(instruction.operands[2]);
    }
    return 0xDEADu;
  };
  bool found_half_one = false;
  for (const SpirvInstruction& instruction : b.module.types()) {
    // 1.0 as a 16-bit float is 0x3C00: sign 0, biased exponent 15 in bits 10 to 14, mantissa 0.
    // SPIR-V stores it in the low half of a 32-bit word with the upper half zero.
    found_half_one = found_half_one || (instruction.opcode == 43 && Word(instruction.operands[2]) == 0x00003C00u);
  }
  EXPECT_TRUE(found_half_one);
  const uint32_t minus_one = EmitSpirvScalarConstant(b, {0xFFFFFFFFu, SpirvScalarConstant::kI32});
  EXPECT_EQ(constant_word(minus_one), 0xFFFFFFFFu);
  const uint32_t f = EmitSpirvScalarConstant(b, {0x3F800000u, SpirvScalarConstant::kF32});
  // 1065353216 is 0x3F800000, the bits of 1.0 as an f32. With equal bits only the kind tells the
  // two constants apart, so it has to be part of the key under which they are shared; without it
  // the u32 would get the id of an f32.
  const uint32_t u = EmitSpirvScalarConstant(b, {1065353216u, SpirvScalarConstant::kU32});
  EXPECT_NE(f, u);
  EXPECT_EQ(EmitSpirvScalarConstant(b, {1065353216u, SpirvScalarConstant::kU32}), u);
  EXPECT_EQ(EmitSpirvScalarConstant(b, {0, 5}), 0u);  // no such kind, and no error
  EXPECT_EQ(built.errors.count(), 0u);
  // Null constants are shared by type: a second request gives the first one's id.
  EXPECT_EQ(EmitSpirvNullConstant(b, b.types.F32()), EmitSpirvNullConstant(b, b.types.F32()));
}

TEST(SpirvAstTypeTest, OnlyAllZeroBitsGiveTheNullConstant) {
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> o: array<vec3<f32>, 4>;
@compute @workgroup_size(1) fn main() {
  o[0] = vec3<f32>(0.0);
  o[1] = vec3<f32>(-0.0, 0.0, 0.0);
  o[2] = vec3<f32>(1.0, 2.0, 3.0);
  o[3] = vec3<f32>(1.0, 2.0, 3.0);
}
)");
  ASSERT_TRUE(built.ok);
  SKIP_WITHOUT_DISASSEMBLER();
  // Only the vector for o[0] has all bits zero. The one for o[1] equals it in a float comparison,
  // but -0.0 is 0x80000000, so deciding by value instead of by bits would lose the sign and raise
  // this count's share of the vectors.
  EXPECT_EQ(CountOf(built.text, "OpConstantNull %v3float"), 1u) << built.text;
  // -0.0 keeps its sign: a composite of its own; the repeated vector is declared once.
  EXPECT_EQ(CountOf(built.text, "OpConstantComposite %v3float"), 2u) << built.text;
  EXPECT_EQ(CountOf(built.text, "OpConstant %float -0"), 1u) << built.text;
}

TEST(SpirvAstTypeTest, LayoutDecorationsAndImageCapabilities) {
  Built built(R"(
struct U { a: array<vec4<f32>, 4>, m: array<mat3x3<f32>, 2>, h: mat2x2<f32> }
@group(0) @binding(0) var<storage, read> u: U;
@group(0) @binding(1) var<storage, read> r: array<vec4<f32>>;
@group(0) @binding(2) var t1: texture_1d<f32>;
@group(0) @binding(3) var tc: texture_cube_array<f32>;
@group(0) @binding(4) var ts: texture_storage_2d_array<rgba8unorm, write>;
@group(0) @binding(5) var<storage, read_write> o: f32;
@compute @workgroup_size(1) fn main() {
  _ = t1; _ = tc; _ = ts;
  o = u.a[1].x + u.m[1][2].y + u.h[1].x + r[3].w;
}
)");
  ASSERT_TRUE(built.ok);
  SKIP_WITHOUT_DISASSEMBLER();
  const std::string& text = built.text;
  // The stride is the element size rounded up to its alignment: 16 for a vec4<f32>. A mat3x3<f32>
  // has three columns of 12 bytes, each padded to 16, so the array of them has a stride of 48.
  EXPECT_NE(text.find("OpDecorate %_arr_v4float_uint_4 ArrayStride 16"), std::string::npos) << text;
  EXPECT_NE(text.find("OpDecorate %_arr_mat3v3float_uint_2 ArrayStride 48"), std::string::npos) << text;
  // In an array of matrices the layout of the matrix is decorated on the structure member that
  // holds the array, because SPIR-V allows ColMajor and MatrixStride only on members. Member 1 is
  // `m`, with columns 16 bytes apart.
  EXPECT_NE(text.find("OpMemberDecorate %U 1 ColMajor"), std::string::npos) << text;
  EXPECT_NE(text.find("OpMemberDecorate %U 1 MatrixStride 16"), std::string::npos) << text;
  // The columns of a mat2x2<f32> are vec2<f32>, 8 bytes in size and alignment, so they lie closer
  // together than those of `m`.
  EXPECT_NE(text.find("OpMemberDecorate %U 2 MatrixStride 8"), std::string::npos) << text;
  EXPECT_NE(text.find("OpDecorate %_runtimearr_v4float ArrayStride 16"), std::string::npos) << text;
  // One-dimensional and cube-array textures each need a capability of their own, declared because
  // the type is used.
  EXPECT_NE(text.find("OpCapability Sampled1D"), std::string::npos) << text;
  EXPECT_NE(text.find("OpCapability SampledCubeArray"), std::string::npos) << text;
  // The numbers are depth, arrayed, multisampled and sampled. A last number of 1 means that the
  // image is read with a sampler, and its format is Unknown; a storage texture has 2 there and
  // names its format, and the array texture has arrayed set to 1.
  EXPECT_NE(text.find("OpTypeImage %float 1D 0 0 0 1 Unknown"), std::string::npos) << text;
  EXPECT_NE(text.find("OpTypeImage %float 2D 0 1 0 2 Rgba8"), std::string::npos) << text;
  // U is a structure already and takes Block itself. A buffer of another type gets a structure
  // around it, as the array `ro` does in VariablesAndTheirDecorations.
  EXPECT_NE(text.find("OpDecorate %U Block"), std::string::npos) << text;
}

// --- Expressions -------------------------------------------------------------------------------

TEST(SpirvAstExpressionTest, ChainOfIndexMemberIndexIsOneAccessChain) {
  Built built(R"(
struct S { k: f32, m: array<vec4<f32>, 4> }
var<private> arr: array<S, 4>;
var<private> v: vec3<f32>;
@group(0) @binding(0) var<storage, read_write> o: array<vec4<f32>, 4>;
@group(0) @binding(1) var<storage, read_write> oi: vec4<i32>;
@group(0) @binding(2) var<storage, read_write> ou: vec4<u32>;
@group(0) @binding(3) var<storage, read_write> outv: vec3<f32>;
@group(0) @binding(4) var<storage, read_write> os: f32;
@compute @workgroup_size(1) fn main() {
  o[0] = arr[ou.y].m[2];
  outv = v.zyx;
  os = v.x;
  oi = oi >> ou;
  ou = ou >> ou;
}
)");
  ASSERT_TRUE(built.ok);
  SKIP_WITHOUT_DISASSEMBLER();
  const std::string& text = built.text;
  // [runtime index, u32 constant 1 for the member, the constant 2], then the load.
  const size_t chain = text.find("OpAccessChain %_ptr_Private_v4float %arr %");
  ASSERT_NE(chain, std::string::npos) << text;
  // The line is cut from the opcode onwards, so the result id in front of it is not among the
  // operands counted next.
  const std::string line = text.substr(chain, text.find('\n', chain) - chain);
  EXPECT_EQ(CountOf(line, " %"), 5u) << line;  // type, base and three indices
  // The member index is a u32 constant made by the builder, while the literal 2 in the source is
  // an abstract integer that became an i32. Structure members can be chosen only by constants in
  // an access chain.
  EXPECT_NE(line.find("%uint_1 %int_2"), std::string::npos) << line;
  EXPECT_NE(text.find("OpLoad %v4float", chain), std::string::npos);
  // zyx: the variable loaded and one shuffle; x: a chain index, the u32 constant 0.
  EXPECT_NE(text.find("OpVectorShuffle %v3float %" ), std::string::npos) << text;
  // Only `v.zyx` shuffles. A single component such as `v.x` is reached through the pointer,
  // without loading the vector.
  EXPECT_EQ(CountOf(text, "OpVectorShuffle"), 1u);
  EXPECT_NE(text.find(" 2 1 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("OpAccessChain %_ptr_Private_float %v %uint_0"), std::string::npos) << text;
  // The signedness of the shifted value picks the opcode, not that of the shift amount, which is
  // u32 in both shifts.
  EXPECT_EQ(CountOf(text, "OpShiftRightArithmetic %v4int"), 1u) << text;
  EXPECT_EQ(CountOf(text, "OpShiftRightLogical %v4uint"), 1u) << text;
}

TEST(SpirvAstExpressionTest, ArithmeticOpcodesAndWidening) {
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> v: vec4<f32>;
@group(0) @binding(1) var<storage, read_write> s: f32;
@group(0) @binding(2) var<storage, read_write> iv: vec2<i32>;
@group(0) @binding(3) var<storage, read_write> m: mat3x3<f32>;
var<private> bv: vec2<bool>;
@compute @workgroup_size(1) fn main() {
  v = v * s;
  v = s * v;
  v = v / s;
  iv = iv + iv.x;
  m = m + m;
  let e = (iv == iv);
  let f = (e == e);
  if (f.x) { s = -s; }
}
)");
  ASSERT_TRUE(built.ok);
  SKIP_WITHOUT_DISASSEMBLER();
  const std::string& text = built.text;
  // Scaling needs no splat, division and the integer addition do.
  EXPECT_EQ(CountOf(text, "OpVectorTimesScalar"), 2u) << text;
  // OpVectorTimesScalar covers both products, but SPIR-V has no vector-by-scalar division, so the
  // one OpCompositeConstruct here widens `s` for `v / s`.
  EXPECT_EQ(CountOf(text, "OpCompositeConstruct %v4float"), 1u) << text;
  EXPECT_EQ(CountOf(text, "OpFDiv %v4float"), 1u) << text;
  // Integers have no scaling instruction at all, so `iv.x` is widened to a vec2<i32> before the
  // addition.
  EXPECT_EQ(CountOf(text, "OpCompositeConstruct %v2int"), 1u) << text;
  EXPECT_EQ(CountOf(text, "OpIAdd %v2int"), 1u) << text;
  // The matrix sum column by column.
  EXPECT_EQ(CountOf(text, "OpCompositeExtract %v3float"), 6u) << text;
  EXPECT_EQ(CountOf(text, "OpFAdd %v3float"), 3u) << text;
  EXPECT_EQ(CountOf(text, "OpCompositeConstruct %mat3v3float"), 1u) << text;
  EXPECT_EQ(CountOf(text, "OpIEqual %v2bool"), 1u) << text;
  // Booleans are not numbers in SPIR-V, so comparing two bool vectors takes OpLogicalEqual where
  // the integer vectors take OpIEqual.
  EXPECT_EQ(CountOf(text, "OpLogicalEqual %v2bool"), 1u) << text;
  EXPECT_EQ(CountOf(text, "OpFNegate %float"), 1u) << text;
  // The scalar-times-vector operands are swapped: the vector comes first.
  const SpirvModule& module = built.builder->module;
  size_t swapped = 0;
  for (const SpirvFunction& function : module.functions()) {
    for (size_t i = 0; i < function.body().size(); ++i) {
      const SpirvInstruction& instruction = function.body()[i];
      // 142 is OpVectorTimesScalar with the operands [type, result, vector, scalar]. For each one
      // the loads (61) are searched for the load that gave operand 2 and has the type of the
      // product, which only a vector load has. `v * s` and `s * v` must both match, so the count
      // is 2.
      if (instruction.opcode != 142) continue;
      // The vector operand is the result of an OpLoad of v (a v4float).
      for (const SpirvInstruction& load : function.body()) {
        if (load.opcode == 61 && Word(load.operands[1]) == Word(instruction.operands[2]) &&
            Word(load.operands[0]) == Word(instruction.operands[0])) {
          ++swapped;
        }
      }
    }
  }
  EXPECT_EQ(swapped, 2u);
}

TEST(SpirvAstExpressionTest, NestedShortCircuitPhiNamesTheBlockAfterTheRightOperand) {
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> o: array<u32, 4>;
@compute @workgroup_size(1) fn main() {
  let b = (o[0] > 1u) && ((o[1] > 2u) && (o[2] > 3u));
  if (b) { o[3] = 1u; }
}
)");
  ASSERT_TRUE(built.ok);
  const SpirvModule& module = built.builder->module;
  ASSERT_EQ(module.functions().size(), 1u);
  const SpirvInstructions& body = module.functions()[0].body();
  std::vector<const SpirvInstruction*> phis;
  for (const SpirvInstruction& instruction : body) {
    // 245 is OpPhi, with the operands [type, result, value 1, block 1, value 2, block 2].
    if (instruction.opcode == 245) phis.push_back(&instruction);
  }
  // One phi for each &&. The inner one comes first in the body because the right operand of the
  // outer && is complete before the outer merge block opens.
  ASSERT_EQ(phis.size(), 2u);
  // The inner phi closes the right operand of the outer one, so the outer phi's second
  // predecessor is the inner merge block, not the label the right operand started in.
  const SpirvInstruction& inner = *phis[0];
  const SpirvInstruction& outer = *phis[1];
  uint32_t inner_merge = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (&body[i] == &inner) {
      // Going back from the inner phi, the nearest label (248) is that of the block it stands in.
      // The test `j-- > 0` starts at i - 1 and stops after 0 without the unsigned index wrapping
      // around.
      for (size_t j = i; j-- > 0;) {
        if (body[j].opcode == 248) {
          inner_merge = Word(body[j].operands[0]);
          break;
        }
      }
    }
  }
  // Value 2 of the outer phi is the result of the inner phi, and block 2 must be the block that
  // branches to the outer merge. Naming the block where the right operand began would make the
  // module invalid, as that one ends in the inner branch.
  EXPECT_EQ(Word(outer.operands[4]), Word(inner.operands[1]));
  EXPECT_EQ(Word(outer.operands[5]), inner_merge);
  // Rules out that the comparison above held only because no label was found and `inner_merge`
  // kept its initial 0.
  EXPECT_NE(inner_merge, 0u);
}

TEST(SpirvAstExpressionTest, BitcastsCopyOrCast) {
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> u: u32;
@group(0) @binding(1) var<storage, read_write> f: f32;
@compute @workgroup_size(1) fn main() {
  u = bitcast<u32>(u);
  f = bitcast<f32>(u);
}
)");
  ASSERT_TRUE(built.ok);
  // 83 is OpCopyObject, used when source and target types are equal; 124 is OpBitcast, used for
  // u32 to f32. The first bitcast is still an instruction, unlike a value conversion to the same
  // type, which writes none.
  EXPECT_EQ(CountInBodies(built.builder->module, 83), 1u);
  EXPECT_EQ(CountInBodies(built.builder->module, 124), 1u);
}

// --- Constructors and conversions --------------------------------------------------------------

std::string ConstructorShader(const std::string& body) {
  // Puts `body` into a main where `a` and `i` are read from storage buffers. Their values are
  // unknown at translation time, so a constructor that uses them needs instructions in the body
  // instead of folding to a constant.
  return R"(
struct S { a: f32, b: vec2<f32> }
@group(0) @binding(0) var<storage, read_write> o: vec4<f32>;
@group(0) @binding(1) var<storage, read_write> ov: vec2<f32>;
@group(0) @binding(2) var<storage, read_write> oi: i32;
@group(0) @binding(3) var<storage, read_write> os: S;
@group(0) @binding(4) var<storage, read_write> o3: vec3<f32>;
@compute @workgroup_size(1) fn main() {
  let a = o.x;
  let i = oi;
)" + body + "\n}\n";
}

TEST(SpirvAstConstructorTest, ConstructionsAndConversions) {
  struct Case {
    const char* name;
    const char* body;
    std::map<uint32_t, size_t> body_counts;  // opcode -> count in the function bodies
    // Zero leaves the size unchecked. Otherwise it is the number of constituents of the first
    // OpCompositeConstruct, without the result type and result id that stand in front of them.
    size_t first_construct_constituents = 0;
  };
  // The opcodes are 80 construct, 81 extract, 110 float to signed, 111 signed to float, 124
  // bitcast, 169 select, 171 integer not-equal and 183 unordered float not-equal. The unordered
  // form makes bool() of a NaN true. The matrix needs three constructions: two columns of two
  // constituents, then the matrix from the columns.
  const Case cases[] = {
      {"zero arguments are the null constant", "o = vec4<f32>(); os = S();", {{80, 0}}},
      {"vector and scalar", "o3 = vec3<f32>(o.xy, a);", {{81, 2}, {80, 1}}, 3},
      {"one scalar fills the vector", "o = vec4<f32>(a);", {{80, 1}}, 4},
      {"twice in one block is one construction", "ov = vec2<f32>(a, a) + vec2<f32>(a, a);", {{80, 1}}},
      {"sibling blocks construct once each",
       "if (a > 1.0) { ov = vec2<f32>(a, a); } else { ov = vec2<f32>(a, a); }", {{80, 2}}},
      {"a block's constructions end with it", "{ ov = vec2<f32>(a, a); } ov = vec2<f32>(a, a);", {{80, 2}}},
      {"bool vector to f32 vector selects", "ov = vec2<f32>(vec2<bool>(a > 1.0, a < 0.0));", {{169, 1}}},
      {"f32 to bool", "if (bool(a)) { oi = 1; }", {{183, 1}, {171, 0}}},
      {"i32 to bool", "if (bool(i)) { oi = 1; }", {{171, 1}, {183, 0}}},
      {"i32 to f32 and u32", "o.x = f32(i); oi = i32(u32(i));", {{111, 1}, {124, 2}}},
      {"f32 vector to i32 vector", "oi = vec2<i32>(ov).x;", {{110, 1}}},
      {"structure from its members", "os = S(a, ov);", {{80, 1}}, 2},
      {"matrix from scalars, column by column", "let m = mat2x2<f32>(a, 1.0, 2.0, a); ov = m[1];", {{80, 3}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built(ConstructorShader(c.body));
    ASSERT_TRUE(built.ok);
    EXPECT_EQ(built.ice_count, 0u);
    const SpirvModule& module = built.builder->module;
    for (const auto& [opcode, count] : c.body_counts) EXPECT_EQ(CountInBodies(module, opcode), count) << opcode;
    if (c.first_construct_constituents != 0) {
      // This check depends on order: for the matrix the first construction found is a column with
      // 2 scalars, as the columns must exist before the matrix that takes them.
      const SpirvInstruction* construct = FindInBodies(module, 80);
      ASSERT_NE(construct, nullptr);
      EXPECT_EQ(construct->operands.size(), c.first_construct_constituents + 2);
    }
  }
}

TEST(SpirvAstConstructorTest, SelectionFromBoolUsesSplatConstants) {
  Built built(ConstructorShader("ov = vec2<f32>(vec2<bool>(a > 1.0, a < 0.0));"));
  ASSERT_TRUE(built.ok);
  SKIP_WITHOUT_DISASSEMBLER();
  // OpSelect with a vector condition needs vector operands, so 1.0 becomes the constant vector
  // (1.0, 1.0). As a constant it costs nothing in the body.
  EXPECT_EQ(CountOf(built.text, "OpConstantComposite %v2float %float_1 %float_1"), 1u) << built.text;
  EXPECT_NE(built.text.find("OpSelect %v2float"), std::string::npos) << built.text;
}

TEST(SpirvAstConstructorTest, ConversionToTheSameTypeWritesNothing) {
  Built converted(ConstructorShader("o.x = f32(a); oi = i32(i); ov = vec2<f32>(ov);"));
  Built plain(ConstructorShader("o.x = a; oi = i; ov = ov;"));
  ASSERT_TRUE(converted.ok && plain.ok);
  ASSERT_EQ(converted.builder->module.functions().size(), 1u);
  // Both shaders do the same loads and stores, so equal lengths mean that f32(a), i32(i) and
  // vec2<f32>(ov) gave their argument's id back without so much as a copy.
  EXPECT_EQ(converted.builder->module.functions()[0].body().size(), plain.builder->module.functions()[0].body().size());
}

TEST(SpirvAstConstructorTest, ConstructionsAreNotSharedWhereTheyDoNotDominate) {
  // In a loop body after a conditional continue and again in the continuing block; in the right
  // operand of && and after it. Sharing either would use an id its block does not dominate, which
  // the validator in Built rejects.
  const char* bodies[] = {
      R"(loop {
    if (a > 1.0) { continue; }
    ov = vec2<f32>(a, a);
    continuing {
      ov = vec2<f32>(a, a);
      break if ov.x > 0.0;
    }
  })",
      R"(let b = (a > 0.0) && (vec2<f32>(a, a).x > 1.0);
  ov = vec2<f32>(a, a);
  if (b) { oi = 1; })",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Built built(ConstructorShader(body));
    ASSERT_TRUE(built.ok);
    // One construction for each place in the source. A count of 1 would mean that the second place
    // reused an id from a block that control may have gone around.
    EXPECT_EQ(CountInBodies(built.builder->module, 80), 2u);
  }
}

// --- Calls and builtins -------------------------------------------------------------------------

// The value of the 32-bit OpConstant with `id`, or -1.
int64_t ConstantWord(const SpirvModule& module, uint32_t id) {
  // The result is 64 bits wide so that -1 cannot be confused with a constant: the word 0xFFFFFFFF
  // comes back as 4294967295.
  for (const SpirvInstruction& instruction : module.types()) {
    if (instruction.opcode == 43 && Word(instruction.operands[1]) == id) return Word(instruction.operands[2]);
  }
  return -1;
}

// The instructions of the one function named `name`, in order.
std::vector<const SpirvInstruction*> BodyOf(const SpirvModule& module, const std::string& name) {
  // The pointers refer to the module's own instructions. A name that belongs to no function gives
  // an empty list, not a failure.
  std::vector<const SpirvInstruction*> body;
  if (const SpirvFunction* function = FunctionNamed(module, name)) {
    for (const SpirvInstruction& instruction : function->body()) body.push_back(&instruction);
  }
  return body;
}

TEST(SpirvAstBuiltinTest, OpcodesAndExpansions) {
  struct Case {
    const char* name;
    const char* body;
    std::map<uint32_t, size_t> body_counts;
  };
  // OpDot (148) takes floats only. The integer dot of two vec3 is therefore written out: 3
  // extracts from each operand, 3 multiplications (132) and 2 additions (128). A scalar condition
  // or blend factor is widened by one construction (80), since OpSelect and the extended mix work
  // component by component.
  const Case cases[] = {
      {"a void call", "helper();", {{57, 1}}},
      {"integer dot", "ou = dot(vec3<u32>(ou, 2u, ou), vec3<u32>(3u, ou, ou));", {{81, 6}, {132, 3}, {128, 2}}},
      {"float dot", "o.x = dot(o.xy, o.zw);", {{148, 1}}},
      {"select splats its condition", "o = select(o, o * 2.0, o.x > 1.0);", {{169, 1}, {80, 1}}},
      {"mix splats its blend", "o = mix(o, o * 2.0, o.x);", {{12, 1}, {80, 1}}},
      {"scalar any, all and unsigned abs are their argument",
       "if (any(o.x > 1.0) && all(o.y > 1.0)) { ou = abs(ou); }", {{154, 0}, {155, 0}, {12, 0}}},
      {"vector any and all", "if (any(o > o) || all(o == o)) { ou = 1u; }", {{154, 1}, {155, 1}}},
      // Their offset and count are clamped to the word by a helper each, which holds the instruction.
      {"signed and unsigned bit extraction", "ou = extractBits(ou, 1u, 2u); oi = extractBits(oi, 1u, 2u);",
       {{203, 0}, {202, 0}, {57, 2}}},
      {"a barrier", "workgroupBarrier();", {{224, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built(std::string(R"(
@group(0) @binding(0) var<storage, read_write> o: vec4<f32>;
@group(0) @binding(1) var<storage, read_write> ou: u32;
@group(0) @binding(2) var<storage, read_write> oi: i32;
fn helper() { ou = 7u; }
@compute @workgroup_size(1) fn main() {
)") + c.body + "\n}\n");
    ASSERT_TRUE(built.ok);
    // Only main is counted. Functions added by the preparation, and `helper`, have bodies of their
    // own that would otherwise add to the numbers.
    const std::vector<const SpirvInstruction*> body = BodyOf(built.builder->module, "main");
    for (const auto& [opcode, count] : c.body_counts) {
      EXPECT_EQ(std::count_if(body.begin(), body.end(), [&](const auto* i) { return i->opcode == opcode; }), count)
          << opcode;
    }
  }
}

// The GLSL.std.450 instruction numbers of the OpExtInst of `body`, with their counts.
std::map<uint32_t, size_t> ExtInstructions(const std::vector<const SpirvInstruction*>& body) {
  std::map<uint32_t, size_t> counts;
  for (const SpirvInstruction* instruction : body) {
    // OpExtInst (12) has the operands [type, result, instruction set, instruction, arguments], so
    // the instruction number is at index 3.
    if (instruction->opcode == 12) ++counts[Word(instruction->operands[3])];
  }
  return counts;
}

TEST(SpirvAstBuiltinTest, BuiltinsWithoutOneInstructionAreExpanded) {
  struct Case {
    const char* name;
    const char* body;
    std::map<uint32_t, size_t> ext;      // GLSL.std.450 instruction -> count
    std::map<uint32_t, size_t> opcodes;  // core opcode -> count
  };
  // FindUMsb and FindILsb both give -1 for 0. So countLeadingZeros(0) is 31 - (-1) = 32, and
  // countTrailingZeros(0) is the unsigned minimum of 0xFFFFFFFF and 32, again 32. Lanes clamped to
  // 0..255 fit their byte and need no mask, but a signed lane such as -1 still has its upper 24
  // bits set and must be masked before the OR.
  const Case cases[] = {
      {"saturate is NClamp", "o = saturate(o);", {{81, 1}}, {}},
      {"countLeadingZeros is 31 - FindUMsb", "oi = countLeadingZeros(oi);", {{75, 1}}, {{130, 1}}},
      {"countTrailingZeros is UMin(FindILsb, 32)", "ou = countTrailingZeros(ou);", {{73, 1}, {38, 1}}, {}},
      {"pack4xU8 masks, shifts and ORs", "ou = pack4xU8(vec4<u32>(ou));", {}, {{199, 1}, {196, 1}, {81, 4}, {197, 3}}},
      {"pack4xI8Clamp clamps signed, then casts", "ou = pack4xI8Clamp(vec4<i32>(oi));", {{45, 1}},
       {{124, 1}, {199, 1}, {197, 3}}},
      {"pack4xU8Clamp needs no mask", "ou = pack4xU8Clamp(vec4<u32>(ou));", {{44, 1}}, {{199, 0}, {197, 3}}},
      {"unpack4xU8 shifts right and masks", "ou = unpack4xU8(ou).z;", {}, {{194, 1}, {199, 1}}},
      {"unpack4xI8 shifts up, then arithmetically down", "oi = unpack4xI8(ou).y;", {}, {{196, 1}, {195, 1}}},
      {"workgroupUniformLoad is a load between two barriers", "ou = workgroupUniformLoad(&w);", {}, {{224, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built(std::string(R"(
@group(0) @binding(0) var<storage, read_write> o: vec4<f32>;
@group(0) @binding(1) var<storage, read_write> ou: u32;
@group(0) @binding(2) var<storage, read_write> oi: i32;
var<workgroup> w: u32;
@compute @workgroup_size(1) fn main() {
)") + c.body + "\n}\n",
                {}, true, "workgroup memory zeroing");
    // The pass that zeroes workgroup memory is left out of this build, as `w` would bring it in
    // and its barrier could be counted along with the two of workgroupUniformLoad.
    ASSERT_TRUE(built.ok);
    EXPECT_EQ(built.ice_count, 0u);
    const std::vector<const SpirvInstruction*> body = BodyOf(built.builder->module, "main");
    const std::map<uint32_t, size_t> ext = ExtInstructions(body);
    for (const auto& [instruction, count] : c.ext) {
      // An instruction that does not occur has no entry in the map and counts as 0.
      EXPECT_EQ(ext.contains(instruction) ? ext.at(instruction) : 0u, count) << "GLSL.std.450 " << instruction;
    }
    for (const auto& [opcode, count] : c.opcodes) {
      EXPECT_EQ(std::count_if(body.begin(), body.end(), [&](const auto* i) { return i->opcode == opcode; }), count)
          << opcode;
    }
  }
}

TEST(SpirvAstBuiltinTest, IntegerDotEndsInTheCallsResult) {
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> ou: u32;
@compute @workgroup_size(1) fn main() { ou = dot(vec3<u32>(ou, 2u, ou), vec3<u32>(3u, ou, ou)); }
)");
  ASSERT_TRUE(built.ok);
  const SpirvInstruction* store = nullptr;
  const SpirvInstruction* last_add = nullptr;
  for (const SpirvInstruction& instruction : built.builder->module.functions()[0].body()) {
    // 128 is OpIAdd and 62 is OpStore. The loop keeps the last of each; main has one assignment,
    // so the store is the one that writes the dot product.
    if (instruction.opcode == 128) last_add = &instruction;
    if (instruction.opcode == 62) store = &instruction;
  }
  ASSERT_TRUE(store && last_add);
  // Operand 1 of the store is the value and operand 1 of the addition its result id. The last
  // addition must itself be the value of the call, with no copy or further step between them.
  EXPECT_EQ(Word(store->operands[1]), Word(last_add->operands[1]));
}

TEST(SpirvAstBuiltinTest, ArrayLengthTakesTheLastMember) {
  Built built(R"(
struct B { a: u32, b: vec2<f32>, items: array<u32> }
@group(0) @binding(0) var<storage, read_write> b: B;
@compute @workgroup_size(1) fn main() { b.a = arrayLength(&b.items); }
)");
  ASSERT_TRUE(built.ok);
  const SpirvInstruction* length = FindInBodies(built.builder->module, 68);
  ASSERT_NE(length, nullptr);
  // OpArrayLength (68) has the operands [type, result, structure pointer, member]. The pointer is
  // to the whole structure and the array is named by its position: `items` follows `a` and `b`,
  // hence 2.
  EXPECT_EQ(Word(length->operands[3]), 2u);
}

TEST(SpirvAstBuiltinTest, DerivativeControlOnceAndPackedDotDeclared) {
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> o: u32;
@fragment fn main(@location(0) x: f32) -> @location(0) vec4<f32> {
  o = dot4U8Packed(o, 3u) + u32(dot4I8Packed(o, 5u));
  return vec4<f32>(dpdxFine(x), dpdyFine(x), fwidthCoarse(x), 1.0);
}
)");
  ASSERT_TRUE(built.ok);
  const SpirvModule& module = built.builder->module;
  size_t derivative_control = 0;
  size_t dot_product = 0;
  size_t packed = 0;
  for (const SpirvInstruction& capability : module.capabilities()) {
    // 51 is DerivativeControl, 6019 DotProduct and 6018 DotProductInput4x8BitPacked. The shader
    // has three fine or coarse derivatives and two packed dot products, and each capability must
    // still be declared once.
    derivative_control += Word(capability.operands[0]) == 51;
    dot_product += Word(capability.operands[0]) == 6019;
    packed += Word(capability.operands[0]) == 6018;
  }
  EXPECT_EQ(derivative_control, 1u);
  EXPECT_EQ(dot_product, 1u);
  EXPECT_EQ(packed, 1u);
  // One extension serves both packed dot products and is declared for the first only.
  EXPECT_EQ(module.extensions().size(), 1u);
  // 4450 is OpSDot, for the signed dot4I8Packed, and 4451 is OpUDot, for dot4U8Packed.
  EXPECT_EQ(CountInBodies(module, 4450), 1u);
  EXPECT_EQ(CountInBodies(module, 4451), 1u);
}

TEST(SpirvAstTextureTest, QueriesSamplesAndImageOperands) {
  Built built(R"(
@group(0) @binding(0) var layers: texture_2d_array<f32>;
@group(0) @binding(1) var plain: texture_2d<f32>;
@group(0) @binding(2) var depth: texture_depth_2d;
@group(0) @binding(3) var s: sampler;
@group(0) @binding(4) var<storage, read_write> o: vec4<u32>;
@fragment fn main(@location(0) uv: vec2<f32>, @location(1) @interpolate(flat) level: i32) -> @location(0) vec4<f32> {
  o = vec4<u32>(textureDimensions(layers), textureDimensions(plain));
  let g = textureSampleGrad(plain, s, uv, uv, uv, vec2<i32>(1, 2));
  let d = textureSampleLevel(depth, s, uv, level);
  return g + textureSample(plain, s, uv) + vec4<f32>(d);
}
)");
  ASSERT_TRUE(built.ok);
  const SpirvModule& module = built.builder->module;
  // The arrayed size query has three components, shuffled down to two.
  const SpirvInstruction* shuffle = FindInBodies(module, 79);
  ASSERT_NE(shuffle, nullptr);
  // The result type, the result id and two vector operands come first, then one index for each
  // component kept. The third component of the query, the layer count, is not part of
  // textureDimensions.
  ASSERT_EQ(shuffle->operands.size(), 6u);
  EXPECT_EQ(Word(shuffle->operands[4]), 0u);
  EXPECT_EQ(Word(shuffle->operands[5]), 1u);
  // 103 is OpImageQuerySizeLod, once for each of the two textures.
  EXPECT_EQ(CountInBodies(module, 103), 2u);
  // Grad and ConstOffset: mask 0xC, then ddx, ddy and the offset.
  const SpirvInstruction* grad = FindInBodies(module, 88);
  ASSERT_NE(grad, nullptr);
  // 88 is OpImageSampleExplicitLod. The depth sample uses it as well, but the gradient sample
  // comes first in the source, so it is the one found. The eight operands are type, result,
  // sampled image, coordinates, mask, the two gradients and the offset.
  ASSERT_EQ(grad->operands.size(), 8u);
  // Grad is bit 0x4 and ConstOffset bit 0x8. The values that follow the mask must be in the order
  // of the bits, from the lowest up.
  EXPECT_EQ(Word(grad->operands[4]), 0xCu);
  // The i32 level of the depth sample becomes f32 and the sample's first component is the result.
  EXPECT_EQ(CountInBodies(module, 111), 1u);
  EXPECT_GE(CountInBodies(module, 81), 1u);
  // Three samples share one sampled-image type: a depth texture is written as its f32 sampled form.
  EXPECT_EQ(CountInBodies(module, 86), 3u);
  EXPECT_EQ(CountOpcode(module.types(), 27), 1u);
}

TEST(SpirvAstAtomicTest, ScopesOpcodesAndCompareExchange) {
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> si: atomic<i32>;
@group(0) @binding(1) var<storage, read_write> o: u32;
var<workgroup> wu: atomic<u32>;
@compute @workgroup_size(1) fn main() {
  atomicAdd(&si, 1);
  atomicAdd(&wu, 1u);
  atomicMin(&si, 2);
  atomicMin(&wu, 2u);
  atomicStore(&wu, 3u);
  let r = atomicCompareExchangeWeak(&wu, 3u, 4u);
  if (r.exchanged) { o = r.old_value + atomicLoad(&wu); }
}
)");
  ASSERT_TRUE(built.ok);
  const SpirvModule& module = built.builder->module;
  std::vector<int64_t> add_scopes;
  for (const SpirvFunction& function : module.functions()) {
    for (const SpirvInstruction& instruction : function.body()) {
      // 234 is OpAtomicIAdd with the operands [type, result, pointer, scope, semantics, value].
      // The scope is given as the id of a constant, not as a literal, so its number has to be
      // looked up.
      if (instruction.opcode == 234) add_scopes.push_back(ConstantWord(module, Word(instruction.operands[3])));
    }
  }
  // In source order: the storage atomic uses Device scope (1), since other workgroups can reach
  // it, and the workgroup atomic uses Workgroup scope (2).
  EXPECT_EQ(add_scopes, (std::vector<int64_t>{1, 2}));
  // The signed minimum (236) for `si` and the unsigned one (237) for `wu`: the element type
  // decides.
  EXPECT_EQ(CountInBodies(module, 236), 1u);
  EXPECT_EQ(CountInBodies(module, 237), 1u);
  // The store (228) has pointer, scope, semantics and value. The load (227) has result type and
  // result id in front of pointer, scope and semantics.
  EXPECT_EQ(FindInBodies(module, 228)->operands.size(), 4u);  // no result
  EXPECT_EQ(FindInBodies(module, 227)->operands.size(), 5u);  // no value
  for (const SpirvFunction& function : module.functions()) {
    const SpirvInstructions& body = function.body();
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i].opcode != 230) continue;
      // Keeps the two reads that follow inside the body.
      ASSERT_LT(i + 2, body.size());
      // SPIR-V's compare-exchange (230) yields only the old value. WGSL also wants to know whether
      // the exchange took place, so the old value is compared with the comparator (170, OpIEqual)
      // and both results are joined into the structure (80). In the operands of 230 the new value
      // stands before the comparator, which is therefore at index 7.
      EXPECT_EQ(body[i + 1].opcode, 170u);
      EXPECT_EQ(body[i + 2].opcode, 80u);
      // The comparator feeds the exchange and the equality test.
      EXPECT_EQ(Word(body[i].operands[7]), Word(body[i + 1].operands[3]));
    }
  }
  // Exactly one exchange, so the loop above has really checked its neighbours.
  EXPECT_EQ(CountInBodies(module, 230), 1u);
}

// --- Preparation passes -------------------------------------------------------------------------

// The function bodies of `pass` applied to `wgsl`, printed again; "<skipped>" when the pass skipped.
std::string Rewritten(const Transform& pass, const std::string& wgsl) {
  spirv_test::Program program(wgsl);
  EXPECT_TRUE(program.program->IsValid());
  TransformDataSet inputs;
  TransformDataSet outputs;
  // The pass runs alone and without configuration, not as part of the whole preparation, so the
  // text shows the effect of this one pass.
  TransformResult result = pass.Apply(*program.program, inputs, outputs);
  if (result.skipped()) return "<skipped>";
  // The result is resolved again: invalid output shows here.
  EXPECT_TRUE(result.program().IsValid()) << FormatDiagnostics(result.program().Diagnostics());
  return wgsl::GenerateWgsl(result.program()).wgsl;
}

TEST(SpirvAstPassTest, LoopsBecomeLoopStatements) {
  struct Case {
    const char* name;
    bool for_loops;
    const char* body;
    const char* expected;
  };
  // The loop variable is put in a block around the loop, so its name ends with the loop as before.
  // The condition becomes a negated test with a break at the top of the body. The update moves to
  // the continuing block, where it still runs after a `continue`. A `for` without these parts is a
  // bare loop.
  const Case cases[] = {
      {"counting for", true, "for (var i = 0u; i < 4u; i = i + 1u) { o[i] = i; }",
       "  {\n    var i = 0u;\n    loop {\n      if !(i < 4u) {\n        break;\n      }\n      o[i] = i;\n"
       "      continuing {\n        i = (i + 1u);\n      }\n    }\n  }"},
      {"empty for", true, "for (;;) { break; }", "  loop {\n    break;\n  }\n}"},
      {"empty while", false, "while (o[0] > 1u) {}", "  loop {\n    if !(o[0] > 1u) {\n      break;\n    }\n  }\n}"},
      {"no loop", true, "o[0] = 1u;", "<skipped>"},
  };
  const LowerForLoops for_pass;
  const WhileToLoopRewrite while_pass;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wgsl = std::string("@group(0) @binding(0) var<storage, read_write> o: array<u32, 4>;\n"
                                         "@compute @workgroup_size(1) fn main() {\n  ") +
                             c.body + "\n}\n";
    // The two passes are different classes, so one branch is cast to the common base; without that
    // the conditional expression has no common type.
    const std::string out = Rewritten(c.for_loops ? static_cast<const Transform&>(for_pass) : while_pass, wgsl);
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    if (out != "<skipped>") {
      EXPECT_EQ(out.find("for ("), std::string::npos) << out;
      EXPECT_EQ(out.find("while"), std::string::npos) << out;
    }
  }
}

TEST(SpirvAstPassTest, NestedForLoopsAreBothLowered) {
  const std::string out = Rewritten(LowerForLoops(), R"(
@group(0) @binding(0) var<storage, read_write> o: array<u32, 16>;
@compute @workgroup_size(1) fn main() {
  for (var i = 0u; i < 4u; i++) {
    for (var j = 0u; j < 4u; j++) { o[i * 4u + j] = i + j; }
  }
}
)");
  EXPECT_EQ(spirv_test::CountOf(out, "loop {"), 2u) << out;
  // Each `for` gives one loop with its own continuing block. The inner one is inside a body that
  // is itself being rewritten, so the pass has to go into what it moves.
  EXPECT_EQ(spirv_test::CountOf(out, "continuing {"), 2u) << out;
  EXPECT_EQ(out.find("for ("), std::string::npos) << out;
}

TEST(SpirvAstPassTest, MatrixConversionsShareOneFunctionPerPair) {
  const std::string wgsl = R"(
enable f16;
@group(0) @binding(0) var<storage, read_write> m: mat3x2<f32>;
@group(0) @binding(1) var<storage, read_write> n: mat2x2<f32>;
@group(0) @binding(2) var<storage, read_write> o: f32;
@compute @workgroup_size(1) fn main() {
  let a = mat3x2<f16>(m * 2.0);
  let b = mat3x2<f16>(m + m);
  let c = mat2x2<f16>(n * 3.0);
  let plain = m;
  let d = mat3x2<f16>(plain);
  o = f32(a[0].x + b[1].y + c[1].x + d[2].y);
}
)";
  const std::string out = Rewritten(MatrixConversionRewrite(), wgsl);
  // One function for 3x2 (used twice), one for 2x2; the plain name is converted in place.
  EXPECT_EQ(spirv_test::CountOf(out, "fn convert_mat3x2_f32_f16"), 1u) << out;
  EXPECT_EQ(spirv_test::CountOf(out, "fn convert_mat2x2_f32_f16"), 1u) << out;
  // One declaration and two calls. `m * 2.0` and `m + m` share it because only the matrix types
  // count. Passed as an argument, such an expression is evaluated once; written in place it would
  // be repeated for each column, which costs nothing for a plain name.
  EXPECT_EQ(spirv_test::CountOf(out, "convert_mat3x2_f32_f16("), 3u) << out;
  EXPECT_NE(out.find("mat3x2<f16>(vec2<f16>(plain[0u]), vec2<f16>(plain[1u]), vec2<f16>(plain[2u]))"), std::string::npos)
      << out;
  // A matrix constructor without arguments has no matrix to convert, so the pass leaves the
  // program alone.
  EXPECT_EQ(Rewritten(MatrixConversionRewrite(), "@compute @workgroup_size(1) fn main() { let m = mat2x2<f32>(); }"),
            "<skipped>");
  Built built(wgsl);
  EXPECT_TRUE(built.ok);
}

TEST(SpirvAstPassTest, RuntimeIndexIntoAValueGoesThroughAVariable) {
  const std::string wgsl = R"(
@group(0) @binding(0) var<storage, read_write> o: array<f32, 4>;
@compute @workgroup_size(1) fn main() {
  let values = array<f32, 4>(o[3], 2.0, 3.0, 4.0);
  let i = u32(o[0]);
  o[1] = values[i] + values[2];
}
)";
  const std::string out = Rewritten(DynamicValueIndexRewrite(), wgsl);
  // A let is a value without an address. OpCompositeExtract takes only literal indices and
  // OpAccessChain needs a pointer, so the array is copied to a variable for `values[i]`.
  // `values[2]` has a constant index and gets no variable of its own.
  EXPECT_EQ(spirv_test::CountOf(out, "var indexed"), 1u) << out;
  EXPECT_NE(out.find("indexed[i]"), std::string::npos) << out;
  // A constant index, and an index through a variable, need nothing.
  EXPECT_EQ(Rewritten(DynamicValueIndexRewrite(), R"(
@group(0) @binding(0) var<storage, read_write> o: array<f32, 4>;
@compute @workgroup_size(1) fn main() {
  let values = array<f32, 4>(o[3], 2.0, 3.0, 4.0);
  o[1] = values[2] + o[u32(o[0])];
}
)"),
            "<skipped>");
  Built built(wgsl);
  EXPECT_TRUE(built.ok);
}

TEST(SpirvAstPassTest, EarlyReturnsBecomeOneExit) {
  struct Case {
    const char* name;
    const char* function;
    std::vector<const char*> expected;
  };
  // Each return turns into setting `returned` and storing the value. In straight code the
  // statements after it move under `if !returned`; in a loop a break follows instead. A break
  // leaves only the innermost loop, so after a nested loop the outer one tests `returned` and
  // breaks too, before it can run `o[2] = 1u`.
  const Case cases[] = {
      {"the three-statement early return",
       "fn f(x: u32) -> u32 {\n  if (x > 2u) { return 1u; }\n  o[0] = x;\n  return x + 1u;\n}",
       {"var returned : bool;", "var return_value : u32;", "returned = true;", "return_value = 1u;",
        "if !returned {\n    o[0] = x;", "return return_value;"}},
      {"a return in a loop",
       "fn f(x: u32) -> u32 {\n  loop {\n    if (o[1] > x) { return 7u; }\n    o[1] = o[1] + 1u;\n  }\n}",
       {"return_value = 7u;\n        break;", "return return_value;"}},
      {"a return in a nested loop",
       "fn f(x: u32) -> u32 {\n  loop {\n    loop {\n      if (o[1] > x) { return 7u; }\n      o[1] = o[1] + 1u;\n"
       "      if (o[1] > 9u) { break; }\n    }\n    o[2] = 1u;\n    if (o[2] > x) { break; }\n  }\n  return 0u;\n}",
       {"    }\n    if returned {\n      break;\n    }\n    o[2] = 1u;", "if !returned {\n    {\n      returned = true;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wgsl = std::string("@group(0) @binding(0) var<storage, read_write> o: array<u32, 4>;\n") +
                             c.function + "\n@compute @workgroup_size(1) fn main() { o[3] = f(o[2]); }\n";
    const std::string out = Rewritten(EarlyReturnRewrite(), wgsl);
    for (const char* part : c.expected) EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    // The space after `return` keeps `returned` and `return_value` out of the count. What remains
    // is the one return at the end of `f`, as main has none.
    EXPECT_EQ(spirv_test::CountOf(out, "return "), 1u) << out;
    Built built(wgsl);
    EXPECT_TRUE(built.ok);
  }
  // A function whose only return is its last statement already has one exit.
  EXPECT_EQ(Rewritten(EarlyReturnRewrite(), "fn f() -> u32 { return 1u; }\n@compute @workgroup_size(1) fn main() {}"),
            "<skipped>");
}

TEST(SpirvAstPassTest, FragmentDepthsAreClampedThroughWrappers) {
  struct Case {
    const char* name;
    const char* wgsl;
    std::vector<const char*> expected;  // in the output, or the error for an invalid one
    // Counted by the prefix with its trailing underscore, so the plain `clamp_frag_depth` for f32
    // values is not included. That is why the f32 case expects 0 although a function was added.
    size_t wrappers;                    // functions whose names start with clamp_frag_depth_
  };
  const Case cases[] = {
      {"an f32 depth", "@fragment fn fs(@builtin(position) p: vec4<f32>) -> @builtin(frag_depth) f32 {\n"
                       "  if (p.x > 1.0) { return 0.5; }\n  return p.z;\n}\n",
       {"var<push_constant> frag_depth_range : FragDepthRange;",
        "return clamp(v, frag_depth_range.min, frag_depth_range.max);", "return clamp_frag_depth(0.5);",
        "return clamp_frag_depth(p.z);"},
       0},
      {"a structure with a depth member, returned twice",
       "struct Out { @location(0) c: vec4<f32>, @builtin(frag_depth) d: f32 }\n"
       "@fragment fn fs(@builtin(position) p: vec4<f32>) -> Out {\n"
       "  if (p.x > 1.0) { return Out(vec4<f32>(1.0), 0.5); }\n  return Out(p, p.z);\n}\n",
       {"fn clamp_frag_depth_Out(s : Out) -> Out {\n  return Out(s.c, clamp_frag_depth(s.d));\n}",
        "return clamp_frag_depth_Out(Out(vec4<f32>(1.0), 0.5));", "return clamp_frag_depth_Out(Out(p, p.z));"},
       1},
      {"two entry points share the wrapper of their structure; its name is taken",
       "struct Out { @builtin(frag_depth) d: f32 }\n"
       "fn clamp_frag_depth_Out() {}\n"
       "@fragment fn a() -> Out { return Out(0.25); }\n@fragment fn b() -> Out { return Out(0.75); }\n",
       {"fn clamp_frag_depth_Out_1(s : Out) -> Out", "return clamp_frag_depth_Out_1(Out(0.25));",
        "return clamp_frag_depth_Out_1(Out(0.75));"},
       2},  // the program's own function and the wrapper
      {"a helper's return is left alone", "fn depth() -> f32 { return 0.5; }\n"
                                          "@fragment fn fs() -> @builtin(frag_depth) f32 { return depth(); }\n",
       {"fn depth() -> f32 {\n  return 0.5;\n}", "return clamp_frag_depth(depth());"}, 0},
      {"no depth written", "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }\n", {"<skipped>"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spirv_test::Program program(c.wgsl);
    ASSERT_TRUE(program.program->IsValid()) << spirv_test::Messages(&program.program->Diagnostics());
    TransformDataSet inputs;
    // 16 is the byte offset of the depth range in the push constants. The full build below sets
    // the same offset through the options.
    inputs.Emplace<FragDepthClampConfig>(16u);
    TransformDataSet outputs;
    TransformResult result = FragDepthClamp().Apply(*program.program, inputs, outputs);
    const std::string out = result.skipped() ? "<skipped>" : wgsl::GenerateWgsl(result.program()).wgsl;
    if (!result.skipped()) {
      EXPECT_TRUE(result.program().IsValid()) << FormatDiagnostics(result.program().Diagnostics());
    }
    for (const char* part : c.expected) EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    EXPECT_EQ(spirv_test::CountOf(out, "fn clamp_frag_depth_"), c.wrappers) << out;
    // Where the pass had nothing to do there is no range in the module to look for.
    if (result.skipped()) continue;
    // The range sits at the configured offset of the push constants, and the whole route validates.
    SpirvAstOptions options;
    options.frag_depth_range_offset = 16;
    Built built(c.wgsl, options);
    ASSERT_TRUE(built.ok);
    SKIP_WITHOUT_DISASSEMBLER();
    EXPECT_NE(built.text.find("OpMemberDecorate %FragDepthRange 0 Offset 16"), std::string::npos) << built.text;
    EXPECT_NE(built.text.find("PushConstant"), std::string::npos) << built.text;
  }
}

TEST(SpirvAstPassTest, FragmentDepthClampRefusals) {
  const std::string depth = "@fragment fn fs() -> @builtin(frag_depth) f32 { return 0.5; }\n";
  struct Case {
    const char* name;
    std::string wgsl;
    uint32_t offset;
    const char* error;
  };
  const Case cases[] = {
      {"an offset off the word", depth, 6, "not a multiple of 4: 6"},
      {"push constants of the program's own",
       "enable push_constant;\nvar<push_constant> k: f32;\n"
       "@fragment fn fs() -> @builtin(frag_depth) f32 { return k; }\n",
       0, "declares push constants of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spirv_test::Program program(c.wgsl);
    ASSERT_TRUE(program.program->IsValid()) << spirv_test::Messages(&program.program->Diagnostics());
    SpirvAstOptions options;
    // An offset of 0 counts as given: the second case uses it and is refused for its push
    // constants. Only an option that is not set at all leaves the depths unclamped.
    options.frag_depth_range_offset = c.offset;
    const StageResult<std::vector<uint32_t>> result = GenerateSpirvFromAst(*program.program, options);
    // The refusals are ordinary diagnostics from the whole route, so a caller with a bad offset (6
    // leaves a remainder of 2 when divided by 4) gets a message and no module.
    ASSERT_EQ(result.tag(), 2);
    EXPECT_NE(spirv_test::Messages(result.diagnostics()).find(c.error), std::string::npos)
        << spirv_test::Messages(result.diagnostics());
  }
  // Without the option nothing is clamped.
  Built built(depth);
  ASSERT_TRUE(built.ok);
  EXPECT_EQ(CountOpcode(built.builder->module.types(), 59), 1u);  // only the depth output
}

TEST(SpirvAstPassTest, WorkgroupMemoryIsZeroedUnlessTheDeviceDoesIt) {
  const std::string wgsl = R"(
var<workgroup> w: array<u32, 8>;
@group(0) @binding(0) var<storage, read_write> o: u32;
@compute @workgroup_size(4) fn main() { o = w[3]; }
)";
  struct Case {
    const char* name;
    bool zero_workgroup_memory;
    bool zero_initialize_workgroup_memory;
    size_t barriers;     // OpControlBarrier in the module
    bool null_initializer;
  };
  // Zeroing by shader code needs one barrier, so that no invocation reads the memory before all of
  // it is written. With null initializers the device does the work and the barrier goes away. With
  // zeroing off, neither appears.
  const Case cases[] = {
      {"zeroed by the shader", true, false, 1, false},
      {"null initializers instead", true, true, 0, true},
      {"left alone", false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpirvAstOptions options;
    options.zero_workgroup_memory = c.zero_workgroup_memory;
    options.zero_initialize_workgroup_memory = c.zero_initialize_workgroup_memory;
    Built built(wgsl, options);
    ASSERT_TRUE(built.ok);
    EXPECT_EQ(CountInBodies(built.builder->module, 224), c.barriers);
    SKIP_WITHOUT_DISASSEMBLER();
    // An operand after the storage class is the initializer. Comparing the search result with the
    // flag checks both directions: it must be there in the second case and absent in the others.
    EXPECT_EQ(built.text.find("%w = OpVariable %_ptr_Workgroup__arr_uint_uint_8 Workgroup %") != std::string::npos,
              c.null_initializer)
        << built.text;
  }
}

TEST(SpirvAstPassTest, ExternalTexturesNeedTheirBindings) {
  const std::string wgsl = R"(
@group(0) @binding(0) var t: texture_external;
@group(0) @binding(1) var s: sampler;
@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
  return textureSampleBaseClampToEdge(t, s, p.xy) + textureLoad(t, vec2<u32>(1u, 2u));
}
)";
  spirv_test::Program program(wgsl);
  const StageResult<std::vector<uint32_t>> refused = GenerateSpirvFromAst(*program.program);
  // Without an entry for the texture's binding point the program is refused, because the extra
  // variables it turns into would have nowhere to go.
  ASSERT_EQ(refused.tag(), 2);
  EXPECT_NE(spirv_test::Messages(refused.diagnostics()).find("no new binding points were given for the external texture at (0,0)"),
            std::string::npos)
      << spirv_test::Messages(refused.diagnostics());
  SpirvAstOptions options;
  // The key is the binding point of the external texture. The first plane stays on it, and the two
  // points given are for the other variables.
  options.external_texture_bindings[ResourceBinding{0, 0}] = {ResourceBinding{0, 2}, ResourceBinding{0, 3}};
  Built built(wgsl, options);
  ASSERT_TRUE(built.ok);
  EXPECT_EQ(built.ice_count, 0u);
  SKIP_WITHOUT_DISASSEMBLER();
  // Two planes and the parameters, on the bindings given.
  EXPECT_EQ(spirv_test::CountOf(built.text, "OpDecorate %t Binding 0"), 1u) << built.text;
  EXPECT_NE(built.text.find("Binding 2"), std::string::npos) << built.text;
  EXPECT_NE(built.text.find("Binding 3"), std::string::npos) << built.text;
}

// --- Statements and control flow ----------------------------------------------------------------

TEST(SpirvAstStatementTest, StructuredControlFlow) {
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> o: array<u32, 4>;
@compute @workgroup_size(1) fn main() {
  var i = 0u;
  loop {
    switch (o[0]) {
      case 1u, 2u: { o[1] = 5u; }
      default: { o[1] = 6u; }
    }
    if (o[2] == 0u) { o[3] = 1u; } else if (o[2] == 1u) { o[3] = 2u; } else { o[3] = 3u; }
    continuing {
      i = i + 1u;
      break if i > 3u;
    }
  }
}
)");
  ASSERT_TRUE(built.ok);
  const SpirvModule& module = built.builder->module;
  // 251 is OpSwitch: the selector and the default label, then pairs of a literal and a label.
  const SpirvInstruction* switch_instruction = FindInBodies(module, 251);
  ASSERT_NE(switch_instruction, nullptr);
  // [selector, default, 1, L, 2, L] with one label for the shared clause.
  const SpirvOperands& ops = switch_instruction->operands;
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_EQ(Word(ops[2]), 1u);
  EXPECT_EQ(Word(ops[4]), 2u);
  EXPECT_EQ(Word(ops[3]), Word(ops[5]));
  EXPECT_NE(Word(ops[3]), Word(ops[1]));
  // The switch and two ifs (else-if nests a second selection).
  EXPECT_EQ(CountInBodies(module, 247), 3u);
  // The continuing block ends with [condition, merge, header].
  const SpirvInstruction* loop_merge = FindInBodies(module, 246);
  ASSERT_NE(loop_merge, nullptr);
  const uint32_t merge = Word(loop_merge->operands[0]);
  const SpirvInstructions& body = module.functions()[0].body();
  uint32_t header = 0;
  for (size_t i = 1; i < body.size(); ++i) {
    // 246 is OpLoopMerge, with the merge block as operand 0. It stands directly after the label of
    // the loop header, so the instruction before it gives the header's id. The index starts at 1
    // to keep `i - 1` in range.
    if (&body[i] == loop_merge) header = Word(body[i - 1].operands[0]);
  }
  bool back_edge = false;
  for (const SpirvInstruction& instruction : body) {
    // 250 is OpBranchConditional with [condition, true label, false label]. `break if` leaves to
    // the merge block when true and goes back to the header when false, so the continuing block
    // ends in the back edge itself, with no separate branch after it.
    back_edge = back_edge || (instruction.opcode == 250 && Word(instruction.operands[1]) == merge &&
                              Word(instruction.operands[2]) == header);
  }
  EXPECT_TRUE(back_edge);
}

TEST(SpirvAstStatementTest, CaseValueBesideDefaultTakesTheDefaultLabel) {
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> o: array<i32, 2>;
@compute @workgroup_size(1) fn main() {
  switch (o[0]) {
    case 3, default: { o[1] = 1; }
  }
}
)");
  ASSERT_TRUE(built.ok);
  const SpirvModule& module = built.builder->module;
  std::vector<const SpirvInstruction*> switches;
  for (const SpirvInstruction& instruction : module.functions()[0].body()) {
    if (instruction.opcode == 251) switches.push_back(&instruction);
  }
  ASSERT_EQ(switches.size(), 1u);
  // A value beside default takes the default label, and no extra default block is opened.
  ASSERT_EQ(switches[0]->operands.size(), 4u);
  // The operands are [selector, default, 3, label], and the label has to equal the default one.
  EXPECT_EQ(Word(switches[0]->operands[3]), Word(switches[0]->operands[1]));
  EXPECT_EQ(CountInBodies(built.builder->module, 248), 2u);  // the clause and the merge
}

TEST(SpirvAstStatementTest, LocalVariablesLetsAndReturns) {
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> o: array<f32, 2>;
fn pick(x: f32) -> f32 {
  if (x > 1.0) { return x; }
  var y = x * 2.0;
  var z: f32;
  let w = y + z;
  o[1] = w;
  return w;
}
fn forever(x: f32) -> f32 {
  loop {
    if (x > 0.0) { return x; }
  }
}
fn same(x: f32) -> f32 { return x; }
fn nothing() {}
@compute @workgroup_size(1) fn main() { o[0] = pick(o[1]) + same(1.0) + forever(o[0]); nothing(); }
)",
              {}, true, "early returns");  // the writer's own returns
  // The pass would reduce `pick` and `forever` to one exit each. Left out, the returns inside ifs
  // and loops reach the function writer as they are.
  ASSERT_TRUE(built.ok);
  const SpirvModule& module = built.builder->module;
  ASSERT_EQ(module.functions().size(), 5u);
  ASSERT_TRUE(FunctionNamed(module, "pick") && FunctionNamed(module, "forever") && FunctionNamed(module, "nothing"));
  const SpirvFunction& pick = *FunctionNamed(module, "pick");
  // Both vars in the variable list with a null initializer; one store, for the initialized one.
  ASSERT_EQ(pick.variables().size(), 2u);
  for (const SpirvInstruction& variable : pick.variables()) {
    // Storage class 7 is Function. The four operands are pointer type, result, storage class and
    // initializer.
    EXPECT_EQ(Word(variable.operands[2]), 7u);
    EXPECT_EQ(variable.operands.size(), 4u);
  }
  EXPECT_EQ(CountOpcode(pick.body(), 62), 2u);  // y's initializer and o[1]
  // The return in the if closes the true block: no branch after it; the open end of the body
  // returns the null constant.
  for (size_t i = 0; i + 1 < pick.body().size(); ++i) {
    // 254 is OpReturnValue. It ends its block, so the next instruction can only be the label (248)
    // of another block; a branch after it would be a second terminator.
    if (pick.body()[i].opcode == 254) {
      EXPECT_EQ(pick.body()[i + 1].opcode, 248u);
    }
  }
  // The if without else: its false target is its merge label.
  const SpirvInstruction* merge = FindInBodies(module, 247);
  ASSERT_NE(merge, nullptr);
  // Reading the next element works because a selection merge has to be followed directly by the
  // branch it belongs to, in the same body.
  ASSERT_EQ(merge[1].opcode, 250u);
  EXPECT_EQ(Word(merge[1].operands[2]), Word(merge->operands[0]));
  // A body whose last block stays open returns the null constant; a void one returns.
  const SpirvFunction& forever = *FunctionNamed(module, "forever");
  // `forever` has no statement after its loop, yet the loop's merge block must end in a
  // terminator. It returns the null constant of the return type, which is never reached when the
  // shader runs.
  EXPECT_EQ(forever.body().back().opcode, 254u);
  EXPECT_EQ(Word(forever.body().back().operands[0]), built.builder->null_constant_ids.at(built.builder->types.F32()));
  EXPECT_EQ(FunctionNamed(module, "nothing")->body().back().opcode, 253u);
  // Operand 3 of OpFunction is the function type. `pick` and `same` have the same parameters and
  // result, so they share it.
  EXPECT_EQ(Word(pick.declaration().operands[3]), Word(FunctionNamed(module, "same")->declaration().operands[3]));
  EXPECT_EQ(CountOpcode(module.types(), 33), 2u);  // f32(f32) and void()
  EXPECT_EQ(CountInBodies(module, 57), 4u);        // the calls
}

TEST(SpirvAstStatementTest, DiscardIsOpKill) {
  Built built(R"(
@fragment fn main(@location(0) x: f32) -> @location(0) vec4<f32> {
  if (x > 0.5) { discard; }
  return vec4<f32>(1.0);
}
)");
  ASSERT_TRUE(built.ok);
  // 252 is OpKill. It ends the block inside the if, so no branch to the merge block follows it.
  EXPECT_EQ(CountInBodies(built.builder->module, 252), 1u);
}

TEST(SpirvAstStatementTest, UnreachableStatementsAreLeftOut) {
  // Statements after a return, break or continue have no block to go in; the module stays valid
  // and none of their stores is written.
  Built built(R"(
@group(0) @binding(0) var<storage, read_write> o: array<u32, 8>;
fn f(x: u32) -> u32 {
  return x;
  o[1] = 11u;
  return 1u;
}
@compute @workgroup_size(1) fn main() {
  loop {
    if (o[0] == 5u) { continue; o[4] = 14u; }
    break;
    o[0] = 10u;
  }
  if (o[0] == 1u) { return; o[2] = 12u; }
  switch (o[3]) { default: { break; o[3] = 13u; } }
  o[3] = f(2u);
}
)",
              {}, true, "early returns");  // that rewrite would guard them instead
  ASSERT_TRUE(built.ok);
  // Each store that cannot be reached writes a value from 10 to 14, and the other literals are
  // below 10. Constants are declared when they are first used, so one of these values among the
  // OpConstants (43) would show that a dead statement was translated.
  for (const SpirvInstruction& instruction : built.builder->module.types()) {
    if (instruction.opcode != 43) continue;
    const uint32_t value = Word(instruction.operands[2]);
    EXPECT_TRUE(value < 10u || value > 14u) << value;
  }
}

TEST(SpirvAstStatementTest, JumpsWithoutTheirConstructAreInternalErrors) {
  // The statements of a valid program handed to a builder that has no loop or switch open.
  Built built(R"(
@compute @workgroup_size(1) fn main() {
  var i = 0u;
  loop {
    if (i == 2u) { continue; }
    if (i == 3u) { break; }
    continuing { i = i + 1u; break if i > 4u; }
  }
}
)");
  ASSERT_TRUE(built.ok);
  // A second builder for the same program. It has opened no loop or switch, so a jump has no
  // target label to branch to.
  SpirvAstBuilder fresh(built.builder->program);
  // Taken from the builder, so that the statements come from the program that was built and not
  // from the source it was prepared from.
  const ShaderProgram& program = built.builder->program;
  size_t checked = 0;
  for (size_t i = 0; i < program.NodeCount(); ++i) {
    const auto* statement = CastTo<AstStatement>(program.NodeAt(i));
    if (!IsInstanceOf<AstBreakStatement>(statement) && !IsInstanceOf<AstContinueStatement>(statement) &&
        !IsInstanceOf<AstBreakIfStatement>(statement)) {
      continue;
    }
    // A new counter for each statement, so that each one must report exactly one error.
    InternalCompilerErrorCount errors;
    EXPECT_FALSE(EmitSpirvStatement(fresh, statement)) << statement->ClassName();
    EXPECT_EQ(errors.count(), 1u) << statement->ClassName();
    ++checked;
  }
  // One continue, one break and one break-if. The count makes sure that the search over the nodes
  // found all three.
  EXPECT_EQ(checked, 3u);
}

TEST(SpirvAstTypeTest, ScalarOrVectorClasses) {
  EXPECT_TRUE(IsScalarOrVectorTypeClass(F16Type::kClassInfo));
  EXPECT_TRUE(IsScalarOrVectorTypeClass(VectorType::kClassInfo));
  // Abstract floats exist only while WGSL constants are evaluated and have no SPIR-V type, so the
  // class does not count as a scalar here, unlike f16.
  EXPECT_FALSE(IsScalarOrVectorTypeClass(AbstractFloatType::kClassInfo));
  EXPECT_FALSE(IsScalarOrVectorTypeClass(MatrixType::kClassInfo));
  EXPECT_FALSE(IsScalarOrVectorTypeClass(ArrayType::kClassInfo));
}

// --- Module scope, functions and entry points ---------------------------------------------------

TEST(SpirvAstDeclarationTest, VariablesAndTheirDecorations) {
  Built built(R"(
@group(0) @binding(0) var<storage, read> ro: array<u32, 2>;
@group(0) @binding(1) var<storage, read_write> rw: array<u32, 4>;
@group(0) @binding(2) var wo: texture_storage_2d<r32uint, write>;
var<private> p: vec2<u32>;
var<private> q: u32 = 7u;
var<workgroup> w: u32;
const c = 3u;
@compute @workgroup_size(8, 1, 1) fn main() {
  _ = wo;
  w = c;
  rw[0] = ro[1] + p.x + q + w;
}
)");
  ASSERT_TRUE(built.ok);
  SKIP_WITHOUT_DISASSEMBLER();
  const std::string& text = built.text;
  // The access mode decides: a read-only buffer is NonWritable, a write-only storage texture is
  // NonReadable, and a read_write buffer has neither.
  EXPECT_NE(text.find("OpDecorate %ro NonWritable"), std::string::npos) << text;
  EXPECT_NE(text.find("OpDecorate %wo NonReadable"), std::string::npos) << text;
  EXPECT_EQ(text.find("OpDecorate %rw NonWritable"), std::string::npos) << text;
  EXPECT_NE(text.find("OpDecorate %wo DescriptorSet 0"), std::string::npos) << text;
  EXPECT_NE(text.find("OpDecorate %wo Binding 2"), std::string::npos) << text;
  // Private variables are initialized, with null or their constant; workgroup ones are not.
  EXPECT_NE(text.find("%p = OpVariable %_ptr_Private_v2uint Private %"), std::string::npos) << text;
  EXPECT_NE(text.find("%q = OpVariable %_ptr_Private_uint Private %uint_7"), std::string::npos) << text;
  // The line break straight after the storage class shows that no initializer follows. By default
  // workgroup memory is zeroed by shader code.
  EXPECT_NE(text.find("%w = OpVariable %_ptr_Workgroup_uint Workgroup\n"), std::string::npos) << text;
  // The store type of `ro` is an array, but a storage buffer must be a structure with Block, so
  // the pointer goes to a structure made around the array.
  EXPECT_NE(text.find("%ro = OpVariable %_ptr_StorageBuffer_ro_block StorageBuffer\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("OpName %c "), std::string::npos) << text;  // a const declares nothing
  EXPECT_NE(text.find("OpExecutionMode %main LocalSize 8 1 1"), std::string::npos) << text;
  // The initializer's constant comes before the variable that uses it.
  EXPECT_LT(text.find("%uint_7 = OpConstant"), text.find("%q = OpVariable"));
}

TEST(SpirvAstDeclarationTest, WorkgroupZeroingOptionAndSubgroupUniformControlFlow) {
  SpirvAstOptions options;
  options.zero_initialize_workgroup_memory = true;
  options.subgroup_uniform_control_flow = true;
  Built built(R"(
var<workgroup> w: u32;
@group(0) @binding(0) var<storage, read_write> o: u32;
@compute @workgroup_size(4, 2, 1) fn main() { o = w; }
)",
              options);
  ASSERT_TRUE(built.ok);
  SKIP_WITHOUT_DISASSEMBLER();
  const std::string& text = built.text;
  EXPECT_NE(text.find("%w = OpVariable %_ptr_Workgroup_uint Workgroup %"), std::string::npos) << text;
  // The option has two effects that belong together: the extension is declared and the entry point
  // gets the execution mode that the extension defines.
  EXPECT_NE(text.find("OpExtension \"SPV_KHR_subgroup_uniform_control_flow\""), std::string::npos) << text;
  const size_t local_size = text.find("OpExecutionMode %main LocalSize 4 2 1");
  ASSERT_NE(local_size, std::string::npos) << text;
  EXPECT_GT(text.find("OpExecutionMode %main SubgroupUniformControlFlowKHR"), local_size) << text;
}

TEST(SpirvAstDeclarationTest, FragmentInterfaceAndExecutionModes) {
  Built built(R"(
struct U { k: f32 }
@group(0) @binding(0) var<uniform> u: U;
var<private> scale: f32 = 2.0;
@fragment fn main(@builtin(position) p: vec4<f32>, @location(1) @interpolate(linear, sample) c: f32,
                  @location(2) @interpolate(flat) n: u32) -> @builtin(frag_depth) f32 {
  return (p.x + c * scale + f32(0u)) * u.k + select(0.0, 1.0, n == 0u);
}
)");
  ASSERT_TRUE(built.ok);
  Built plain(R"(
struct U { k: f32 }
@group(0) @binding(0) var<uniform> u: U;
var<private> scale: f32 = 2.0;
@fragment fn main(@builtin(position) p: vec4<f32>, @location(1) @interpolate(linear, sample) c: f32,
                  @location(2) @interpolate(flat) n: u32) -> @builtin(frag_depth) f32 {
  if (n == 0u) { return 0.0; }
  return (p.x + c * scale) * u.k;
}
)");
  ASSERT_TRUE(plain.ok);
  const SpirvModule& module = plain.builder->module;
  ASSERT_EQ(module.entry_points().size(), 1u);
  // [Fragment, id, "main", the three inputs and the output]: no uniform, no private variable.
  const SpirvOperands& interface = module.entry_points()[0].operands;
  // 4 is the Fragment execution model. The operands are model, function id and name, followed by
  // the interface from index 3 on, so 7 operands mean 4 variables.
  EXPECT_EQ(Word(interface[0]), 4u);
  ASSERT_EQ(interface.size(), 7u);
  for (size_t i = 3; i < interface.size(); ++i) {
    // In this SPIR-V version the interface lists input and output variables only. Each id is
    // traced back to its variable, where the address space shows that neither `u` nor `scale` got
    // in.
    const SemanticVariable* variable = plain.builder->variables_by_id.at(Word(interface[i]));
    EXPECT_TRUE(variable->address_space == AddressSpace::kIn || variable->address_space == AddressSpace::kOut);
  }
  ASSERT_EQ(module.execution_modes().size(), 2u);
  EXPECT_EQ(Word(module.execution_modes()[0].operands[1]), 7u);   // OriginUpperLeft
  EXPECT_EQ(Word(module.execution_modes()[1].operands[1]), 12u);  // DepthReplacing
  SKIP_WITHOUT_DISASSEMBLER();
  const std::string& text = plain.text;
  EXPECT_NE(text.find("BuiltIn FragCoord"), std::string::npos) << text;
  EXPECT_NE(text.find("BuiltIn FragDepth"), std::string::npos) << text;
  EXPECT_NE(text.find("NoPerspective"), std::string::npos) << text;
  EXPECT_LT(text.find("NoPerspective"), text.find(" Sample\n")) << text;
  // Interpolation per sample needs this capability in addition to the Sample decoration on the
  // variable.
  EXPECT_NE(text.find("OpCapability SampleRateShading"), std::string::npos) << text;
  EXPECT_NE(text.find(" Flat\n"), std::string::npos) << text;
}

// --- Both routes on the device ------------------------------------------------------------------

class SpirvAstComputeTest : public testing::Test {
 protected:
  // One runner serves the whole suite, so the device is set up once and not for each test.
  // TearDownTestSuite releases it.
  static void SetUpTestSuite() { runner_ = new vulkan_test::VulkanComputeRunner(); }
  static void TearDownTestSuite() {
    delete runner_;
    runner_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can use the runner
    // without asking again.
    if (!runner_->available()) GTEST_SKIP() << runner_->unavailable_reason();
  }
  static vulkan_test::VulkanComputeRunner* runner_;
};
vulkan_test::VulkanComputeRunner* SpirvAstComputeTest::runner_ = nullptr;

TEST_F(SpirvAstComputeTest, BothRoutesWriteTheSameBuffer) {
  const std::string wgsl = R"(
struct Params { count: u32, bias: i32, scale: f32 }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> input: array<i32, 16>;
@group(0) @binding(2) var<storage, read_write> out: array<i32, 16>;
@group(0) @binding(3) var<storage, read_write> sums: array<f32, 4>;
@compute @workgroup_size(1) fn main() {
  var i = 0u;
  var total = 0.0;
  loop {
    if (i >= params.count) { break; }
    let x = input[i];
    var y = x * 3 - params.bias;
    switch (x & 3) {
      case 0: { y = y >> 1u; }
      case 1, 2: { y = -y; }
      default: { y = y % 5; }
    }
    if (x > 100 || (x < -100 && y != 0)) { y = 0; } else if (x == 7) { y = y + 1000; }
    out[i] = y;
    total = total + params.scale * 0.5;
    continuing {
      i = i + 1u;
      break if i == 16u;
    }
  }
  sums[0] = total;
  sums[1] = total * params.scale - 1.0;
}
)";
  spirv_test::Program program(wgsl);
  // Both routes translate the same parsed program with default options. Each does its own
  // preparation, so a difference in the buffers comes from the route and not from the input.
  const StageResult<std::vector<uint32_t>> ast = GenerateSpirvFromAst(*program.program);
  ASSERT_EQ(ast.tag(), 1) << spirv_test::Messages(ast.diagnostics());
  EXPECT_EQ(spirv_test::ValidationErrors(*ast.value()), "");
  const StageResult<std::vector<uint32_t>> ir = GenerateSpirv(*program.program);
  ASSERT_EQ(ir.tag(), 1) << spirv_test::Messages(ir.diagnostics());
  const auto run = [&](const std::vector<uint32_t>& words) {
    // The buffers are built anew for each run, because Run puts the results into them and the
    // second module must start from the same contents as the first.
    std::vector<vulkan_test::ComputeBuffer> buffers(4);
    buffers[0].kind = vulkan_test::ComputeBuffer::Kind::kUniform;
    // The words are count = 12, bias = 5 and scale = 1.5, followed by one word that fills the
    // uniform buffer up to 16 bytes.
    buffers[0].words = {12u, 5u, 0x3fc00000u /* 1.5 */, 0u};
    buffers[1].binding = 1;
    // The values reach each switch clause and each branch of the if. For x = -101, y is -308; -101
    // & 3 is 3, so the default clause gives -308 % 5 = -3, which is not 0, and the right operand
    // of || then sets y to 0.
    const int32_t inputs[16] = {0, 1, 2, 3, 4, 7, -5, 101, -101, 8, 9, -2, 7, 33, 64, 65};
    for (int32_t x : inputs) buffers[1].words.push_back(static_cast<uint32_t>(x));
    buffers[2].binding = 2;
    // The marker shows which elements the shader left alone.
    buffers[2].words.assign(16, 0xdeadbeefu);
    buffers[3].binding = 3;
    buffers[3].words.assign(4, 0u);
    EXPECT_EQ(runner_->Run(words, "main", buffers), "");
    return std::make_pair(buffers[2].words, buffers[3].words);
  };
  const auto from_ast = run(*ast.value());
  const auto from_ir = run(*ir.value());
  // The float sums are compared bit by bit as well. That holds because the arithmetic is exact: 12
  // times 1.5 * 0.5 is 9.0, and 9.0 * 1.5 - 1.0 is 12.5.
  EXPECT_EQ(from_ast, from_ir);
  // A few values by hand: x = 0 gives (0 - 5) >> 1 = -3; x = 7 (case default) gives 16 % 5 + 1000.
  EXPECT_EQ(static_cast<int32_t>(from_ast.first[0]), -3);
  EXPECT_EQ(static_cast<int32_t>(from_ast.first[5]), 1001);
  EXPECT_EQ(from_ast.first[12], 0xdeadbeefu);  // count is 12
}

TEST_F(SpirvAstComputeTest, BuiltinsAndConstructorsWriteTheSameBufferOnBothRoutes) {
  const std::string wgsl = R"(
@group(0) @binding(0) var<storage, read> input: array<vec2<f32>, 4>;
@group(0) @binding(1) var<storage, read_write> out: array<f32, 8>;
@group(0) @binding(2) var<storage, read_write> count: atomic<u32>;
var<workgroup> shared_sum: atomic<i32>;
var<workgroup> cells: array<f32, 4>;
fn weight(v: vec3<f32>) -> f32 { return dot(v, vec3<f32>(1.0, 2.0, 3.0)); }
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i: u32) {
  // Both routes zero the workgroup memory first.
  let v = vec3<f32>(input[i], f32(i));
  cells[i] = weight(v);
  atomicAdd(&shared_sum, i32(i) + 1);
  atomicMax(&count, i * 3u);
  workgroupBarrier();
  out[i] = select(cells[i], -cells[i], cells[(i + 1u) % 4u] > cells[i]);
  if (i == 0u) {
    out[4] = f32(atomicLoad(&shared_sum));
    out[5] = f32(dot(vec3<u32>(1u, 2u, 3u), vec3<u32>(i + 4u, 5u, 6u)));
    out[6] = f32(atomicLoad(&count));
  }
}
)";
  spirv_test::Program program(wgsl);
  const StageResult<std::vector<uint32_t>> ast = GenerateSpirvFromAst(*program.program);
  ASSERT_EQ(ast.tag(), 1) << spirv_test::Messages(ast.diagnostics());
  EXPECT_EQ(spirv_test::ValidationErrors(*ast.value()), "");
  const StageResult<std::vector<uint32_t>> ir = GenerateSpirv(*program.program);
  ASSERT_EQ(ir.tag(), 1) << spirv_test::Messages(ir.diagnostics());
  const auto run = [&](const std::vector<uint32_t>& words) {
    std::vector<vulkan_test::ComputeBuffer> buffers(3);
    // Four pairs, one per invocation: (1, 0.5), (-2, 4), (3, 0) and (0.25, -1). A vec2<f32> array
    // has a stride of 8 bytes, so the floats can follow one another without padding.
    const float inputs[8] = {1.0f, 0.5f, -2.0f, 4.0f, 3.0f, 0.0f, 0.25f, -1.0f};
    for (float x : inputs) buffers[0].words.push_back(std::bit_cast<uint32_t>(x));
    buffers[1].binding = 1;
    buffers[1].words.assign(8, 0u);
    buffers[2].binding = 2;
    buffers[2].words.assign(1, 0u);
    EXPECT_EQ(runner_->Run(words, "main", buffers), "");
    return buffers[1].words;
  };
  const std::vector<uint32_t> from_ast = run(*ast.value());
  EXPECT_EQ(from_ast, run(*ir.value()));
  const auto at = [&](size_t k) { return std::bit_cast<float>(from_ast[k]); };
  // weight(x, y, i) = x + 2y + 3i: 2, 9, 9, 7.25. Only lane 0 has a larger right neighbour (9 > 2): negated.
  EXPECT_EQ(at(0), -2.0f);
  EXPECT_EQ(at(1), 9.0f);
  // Lanes 1 and 2 both hold 9, and the comparison is strict, so lane 1 keeps its sign. Lane 3
  // wraps around to lane 0, which holds 2, and keeps its sign too.
  EXPECT_EQ(at(2), 9.0f);
  EXPECT_EQ(at(3), 7.25f);
  EXPECT_EQ(at(4), 10.0f);        // 1 + 2 + 3 + 4
  // (1, 2, 3) times (i + 4, 5, 6) with i = 0. Adding i keeps the dot product from being a
  // constant, so the written-out integer form is what runs.
  EXPECT_EQ(at(5), 4.0f + 10.0f + 18.0f);
  EXPECT_EQ(at(6), 9.0f);         // the largest 3i
}

// The expansions on the device, against the definitions computed here (the IR route does not
// write these builtins).
TEST_F(SpirvAstComputeTest, ExpandedBuiltinsComputeTheirDefinitions) {
  const std::string wgsl = R"(
@group(0) @binding(0) var<storage, read> input: array<u32, 8>;
@group(0) @binding(1) var<storage, read_write> out: array<u32, 96>;
@group(0) @binding(2) var<storage, read_write> floats: array<f32, 8>;
var<workgroup> shared_word: u32;
@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) i: u32) {
  let x = input[i];
  let s = bitcast<i32>(x);
  if (i == 3u) { shared_word = x; }
  let base = i * 12u;
  out[base] = countLeadingZeros(x);
  out[base + 1u] = countTrailingZeros(x);
  out[base + 2u] = bitcast<u32>(countLeadingZeros(s));
  out[base + 3u] = countTrailingZeros(vec2<u32>(x, 0u)).x;
  out[base + 4u] = pack4xU8(vec4<u32>(x, x >> 8u, x >> 16u, x >> 24u));
  out[base + 5u] = pack4xI8(vec4<i32>(s, s >> 8u, -s, 1 - s));
  out[base + 6u] = pack4xU8Clamp(vec4<u32>(x, x >> 8u, x >> 16u, x >> 24u));
  out[base + 7u] = pack4xI8Clamp(vec4<i32>(s, s >> 8u, s >> 16u, s >> 24u));
  let u = unpack4xU8(x);
  out[base + 8u] = u.x ^ (u.y << 8u) ^ (u.z << 16u) ^ (u.w << 24u);
  let v = unpack4xI8(x);
  out[base + 9u] = bitcast<u32>(v.x + 3 * v.y + 5 * v.z + 7 * v.w);
  out[base + 10u] = workgroupUniformLoad(&shared_word);
  out[base + 11u] = extractBits(x, i * 5u, 20u);
  floats[i] = saturate(f32(s >> 8u) * 0x1p-22);  // exact: the shifted value fits the mantissa
}
)";
  spirv_test::Program program(wgsl);
  const StageResult<std::vector<uint32_t>> ast = GenerateSpirvFromAst(*program.program);
  ASSERT_EQ(ast.tag(), 1) << spirv_test::Messages(ast.diagnostics());
  EXPECT_EQ(spirv_test::ValidationErrors(*ast.value()), "");
  // Chosen for the edges: 0 and all ones, the lowest and the highest bit alone, and bytes at the
  // signed limits. In 0x7F80FF01 the bytes from the lowest up are 1, -1, -128 and 127.
  const uint32_t inputs[8] = {0u, 1u, 0x80000000u, 0xF0F0F0F0u, 0x12345678u, 0xFFFFFFFFu, 0x000F0000u, 0x7F80FF01u};
  std::vector<vulkan_test::ComputeBuffer> buffers(3);
  buffers[0].words.assign(std::begin(inputs), std::end(inputs));
  buffers[1].binding = 1;
  // Eight invocations with 12 words each. The marker makes a result that was never written stand
  // out.
  buffers[1].words.assign(96, 0xdeadbeefu);
  buffers[2].binding = 2;
  buffers[2].words.assign(8, 0u);
  ASSERT_EQ(runner_->Run(*ast.value(), "main", buffers), "");
  // The standard functions give 32 for 0, the same as WGSL, so 0 needs no case of its own.
  const auto clz = [](uint32_t x) { return static_cast<uint32_t>(std::countl_zero(x)); };
  const auto ctz = [](uint32_t x) { return static_cast<uint32_t>(std::countr_zero(x)); };
  // The lanes are 64 bits wide so that u32 and i32 values both fit without changing sign. With the
  // full 64-bit range nothing is clamped and only the low byte counts: a lane of 300 gives 0x2C,
  // but 0xFF when clamped to 0..255.
  const auto pack = [](const int64_t (&lanes)[4], int64_t low, int64_t high) {
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
      const int64_t lane = std::clamp(lanes[k], low, high);
      word |= (static_cast<uint32_t>(lane) & 0xFFu) << (8 * k);
    }
    return word;
  };
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const uint32_t x = inputs[i];
    const int32_t s = static_cast<int32_t>(x);
    const uint32_t* got = &buffers[1].words[i * 12];
    EXPECT_EQ(got[0], clz(x));
    EXPECT_EQ(got[1], ctz(x));
    // The signed form counts the same bits, so a negative value has no leading zeros.
    EXPECT_EQ(got[2], clz(x));
    EXPECT_EQ(got[3], ctz(x));
    const int64_t unsigned_lanes[4] = {x, x >> 8, x >> 16, x >> 24};
    EXPECT_EQ(got[4], pack(unsigned_lanes, INT64_MIN, INT64_MAX));
    // The subtractions are done unsigned, where they wrap as WGSL's do. Negating 0x80000000 as an
    // int would overflow, which is undefined in C++; here 0 - x gives 0x80000000 again.
    const int64_t signed_lanes[4] = {s, s >> 8, static_cast<int32_t>(0u - x), static_cast<int32_t>(1u - x)};
    EXPECT_EQ(got[5], pack(signed_lanes, INT64_MIN, INT64_MAX));
    EXPECT_EQ(got[6], pack(unsigned_lanes, 0, 255));
    const int64_t shifted[4] = {s, s >> 8, s >> 16, s >> 24};
    EXPECT_EQ(got[7], pack(shifted, -128, 127));
    // The shader shifts each unpacked byte back to its place. The four do not overlap, so the XOR
    // puts the original word together again.
    EXPECT_EQ(got[8], x);
    const auto byte = [&](int k) { return static_cast<int32_t>(static_cast<int8_t>(x >> (8 * k))); };
    // Signed lanes are weighted 1, 3, 5 and 7, so that two lanes exchanged or one not
    // sign-extended changes the sum.
    EXPECT_EQ(got[9], static_cast<uint32_t>(byte(0) + 3 * byte(1) + 5 * byte(2) + 7 * byte(3)));
    // Only invocation 3 writes the shared word, and all eight must read its value. The barriers
    // inside workgroupUniformLoad are what make the write visible to the others.
    EXPECT_EQ(got[10], inputs[3]);
    // The offset and count are clamped to the word: bits [min(5i, 32), min(5i + 20, 32)).
    const uint32_t offset = std::min(i * 5, 32u);
    const uint32_t count = std::min(20u, 32u - offset);
    // For i = 5 the offset is 25 and the count min(20, 7) = 7, so the mask is 0x7F. For i = 7 the
    // offset is clamped from 35 to 32 and the count is 0; that case is answered first, because a
    // shift of a 32-bit word by 32 is undefined in C++.
    EXPECT_EQ(got[11], count == 0 ? 0u : (x >> offset) & ((count == 32 ? 0u : (1u << count)) - 1u));
    // s >> 8 fits in 24 signed bits and the factor is a power of two, so the product is exact on
    // both sides and can be compared for equality. 0x7F80FF01 gives about 1.99 and is clamped to
    // 1; negative inputs give 0.
    EXPECT_EQ(std::bit_cast<float>(buffers[2].words[i]), std::clamp(static_cast<float>(s >> 8) * 0x1p-22f, 0.0f, 1.0f));
  }
}

// --- Corpora ------------------------------------------------------------------------------------

// Whether the route may refuse `program` (with errors): an override without a value, an external
// texture without its bindings (none are given here), an extension SPIR-V for Vulkan does not
// take, or no entry point, without which Vulkan takes no module.
bool MayBeRefused(const ShaderProgram& program) {
  static constexpr Extension kRefused[] = {Extension::kFramebufferFetch, Extension::kPixelLocal};
  if (const SemanticModule* semantic = program.Semantic()) {
    for (Extension extension : semantic->extensions) {
      // One such extension is enough, whether or not the shader uses what it enables.
      if (std::find(std::begin(kRefused), std::end(kRefused), extension) != std::end(kRefused)) return true;
    }
  }
  bool entry_point = false;
  for (const AstFunction* function : program.Module().functions()) entry_point = entry_point || function->Stage();
  // Asked before the declarations are looked at: a module of helpers alone may be refused whatever
  // else it declares.
  if (!entry_point) return true;
  for (const AstNode* declaration : program.Module().global_declarations()) {
    // Any override is enough, even one with a default. The function says when a refusal is
    // acceptable, not when one is required, and CheckCorpus asks it only after a refusal.
    if (IsInstanceOf<AstOverride>(declaration)) return true;
    const auto* variable = program.Semantics().GetAs<SemanticVariable>(declaration);
    // The type of a variable is a reference to its store type, so the reference is taken off
    // before the comparison. Declarations that are not variables give null and are passed over.
    if (variable && IsExactClass<ExternalTextureType>(TypeManager::UnwrapReference(variable->type))) return true;
  }
  return false;
}

// Every file of the directory: accepted ones validate; refused ones are refused with errors, never
// internal errors, and only for the reasons above.
void CheckCorpus(const std::filesystem::path& dir) {
  size_t accepted = 0;
  size_t refused = 0;
  // The iterator throws when the directory does not exist, which fails the test.
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir)) {
    if (!file.is_regular_file() || file.path().extension() != ".wgsl") continue;
    SCOPED_TRACE(file.path().string());
    // Binary mode keeps the bytes as they are, line endings included.
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    spirv_test::Program program(text.str());
    // A file that does not resolve as WGSL never reaches this route. It counts as neither accepted
    // nor refused.
    if (!program.program->IsValid()) continue;
    const StageResult<std::vector<uint32_t>> result = GenerateSpirvFromAst(*program.program);
    if (result.tag() == 1) {
      ++accepted;
      EXPECT_EQ(spirv_test::ValidationErrors(*result.value()), "");
      continue;
    }
    ++refused;
    // Non-fatal checks, with the path in the trace: one bad file is reported and the rest of the
    // corpus is still examined.
    EXPECT_TRUE(MayBeRefused(*program.program)) << spirv_test::Messages(result.diagnostics());
    for (const Diagnostic& d : result.diagnostics()->diagnostics()) {
      EXPECT_NE(d.severity, DiagnosticSeverity::kInternalCompilerError) << d.message;
    }
  }
  // The counts are for the reader of the log; no minimum is asked for.
  std::cout << dir.string() << ": " << accepted << " accepted and valid, " << refused << " refused\n";
}

TEST(SpirvAstCorpusTest, InTreeCorpora) {
  // The directories are macros that the build has to define.
  CheckCorpus(SHC_WGSL_CORPUS_DIR);
  CheckCorpus(SHC_SPIRV_CORPUS_DIR);
  CheckCorpus(SHC_SPIRV_AST_CORPUS_DIR);
}

TEST(SpirvAstCorpusTest, ExternalCorpus) {
  const char* dir = std::getenv("BRONTILE_WGSL_CORPUS");
  // An empty value is treated like an unset variable, so the test is skipped and not run on an
  // empty path.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_WGSL_CORPUS is not set";
  CheckCorpus(dir);
}

}  // namespace
}  // namespace shc
