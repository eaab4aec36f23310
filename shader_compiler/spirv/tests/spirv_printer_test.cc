// The printer from the IR: types, constants, variables and interface decorations, entry points,
// operators and conversions, structured control flow and merge phis. Every module is validated
// (Vulkan 1.1) and read back through `spirv-dis`.

#include "shader_compiler/spirv/spirv_ir_printer.h"

#include <functional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"

namespace shc {
namespace {

using spirv_test::CountOf;
using spirv_test::Disassemble;
using spirv_test::ValidationErrors;

// The words of a WGSL program through the whole route; fails the test on a refusal.
std::vector<uint32_t> Compile(const std::string& wgsl) {
  spirv_test::Program program(wgsl);
  StageResult<std::vector<uint32_t>> result = GenerateSpirv(*program.program);
  EXPECT_EQ(result.tag(), 1) << spirv_test::Messages(result.diagnostics());
  return result.tag() == 1 ? *result.value() : std::vector<uint32_t>{};
}

// The words of a hand-built module, printed with no internal error.
std::vector<uint32_t> Print(IrModule& module) {
  InternalCompilerErrorCount errors;
  SpirvModule spirv;
  SpirvIrPrinter printer(module, spirv);
  StageResult<bool> printed = GenerateSpirvFromIr(printer);
  EXPECT_EQ(printed.tag(), 1) << spirv_test::Messages(printed.diagnostics());
  EXPECT_EQ(errors.count(), 0u) << (errors.messages().empty() ? "" : errors.messages()[0]);
  return SpirvBinaryWriter().Write(spirv);
}

// The disassembly of valid words; skips the test when there is no disassembler.
#define SHC_DISASSEMBLE(text, words)                                              \
  if (!spirv_test::HaveDisassembler()) GTEST_SKIP() << "spirv-dis is not installed"; \
  ASSERT_FALSE((words).empty());                                                  \
  ASSERT_EQ(ValidationErrors(words), "");                                         \
  const std::string text = Disassemble(words);                                    \
  ASSERT_FALSE(text.empty())

// The result id of the first line that ends in `rest` ("OpTypeFloat 32" gives "%3").
std::string IdOf(const std::string& text, const std::string& rest) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    if (line.size() >= rest.size() && line.compare(line.size() - rest.size(), rest.size(), rest) == 0 &&
        line.compare(eq + 3, rest.size(), rest) == 0) {
      return line.substr(line.find('%'), eq - line.find('%'));
    }
  }
  return "(none: " + rest + ")";
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(what) != std::string::npos) out.push_back(line.substr(line.find_first_not_of(' ')));
  }
  return out;
}

uint32_t IdNumber(const std::string& id) { return static_cast<uint32_t>(std::stoul(id.substr(1))); }

TEST(SpirvTypesTest, TypesAndConstantsAreDeclaredOnceAndKeepTheirBits) {
  const std::vector<uint32_t> words = Compile(R"(
enable f16;
var<private> a: vec3<f32>;
var<private> b: vec3<f32>;
var<private> arr: array<f32, 4>;
var<private> h: f16;
var<private> h2: vec2<f16>;
var<private> u = vec2<u32>(1u, 1u);
var<private> z = vec2<f32>(-0.0, -0.0);
var<private> zero = vec3<f32>(0.0, 0.0, 0.0);
@compute @workgroup_size(1) fn main() {
  a = b;
  arr[1] = a.x;
}
)");
  SHC_DISASSEMBLE(text, words);
  const std::string f = IdOf(text, "OpTypeFloat 32");
  const std::string uint = IdOf(text, "OpTypeInt 32 0");
  EXPECT_EQ(CountOf(text, "OpTypeFloat 32\n"), 1u);
  EXPECT_EQ(CountOf(text, "OpTypeVector " + f + " 3\n"), 1u) << text;
  // array<f32, 4>: float, the u32 4, the array and its stride once each.
  const std::string four = IdOf(text, "OpConstant " + uint + " 4");
  const std::string array = IdOf(text, "OpTypeArray " + f + " " + four);
  EXPECT_EQ(CountOf(text, "OpTypeArray "), 1u);
  EXPECT_EQ(CountOf(text, "OpDecorate " + array + " ArrayStride 4\n"), 1u) << text;
  EXPECT_EQ(CountOf(text, "OpDecorate " ), CountOf(text, "ArrayStride"));
  // f16: the four capabilities once, Float16 first.
  for (const char* capability : {"Float16", "UniformAndStorageBuffer16BitAccess", "StorageBuffer16BitAccess",
                                 "StorageInputOutput16"}) {
    EXPECT_EQ(CountOf(text, std::string("OpCapability ") + capability + "\n"), 1u) << capability;
  }
  EXPECT_LT(text.find("OpCapability Float16"), text.find("OpCapability UniformAndStorageBuffer16BitAccess"));
  // (1u, 1u): one constant used twice.
  const std::string one = IdOf(text, "OpConstant " + uint + " 1");
  EXPECT_EQ(CountOf(text, "OpConstant " + uint + " 1\n"), 1u);
  const std::string v2uint = IdOf(text, "OpTypeVector " + uint + " 2");
  EXPECT_EQ(CountOf(text, "OpConstantComposite " + v2uint + " " + one + " " + one + "\n"), 1u) << text;
  // -0.0 keeps its sign: a composite of the -0.0 scalar, not the null constant.
  const std::string minus_zero = IdOf(text, "OpConstant " + f + " -0");
  const std::string v2float = IdOf(text, "OpTypeVector " + f + " 2");
  EXPECT_EQ(CountOf(text, "OpConstantComposite " + v2float + " " + minus_zero + " " + minus_zero + "\n"), 1u) << text;
  EXPECT_EQ(CountOf(text, "OpConstantNull " + v2float + "\n"), 0u);
  // +0.0 vectors are the type's null constant; no scalar 0.0 is made for them.
  const std::string v3float = IdOf(text, "OpTypeVector " + f + " 3");
  EXPECT_EQ(CountOf(text, "OpConstantNull " + v3float + "\n"), 1u) << text;
}

TEST(SpirvTypesTest, BufferStructuresAreBlocksWithLayoutAndAccessDecorations) {
  const std::vector<uint32_t> words = Compile(R"(
struct S { m: mat3x3<f32>, v: array<vec4<f32>, 2>, }
@group(0) @binding(0) var<storage, read> src: S;
@group(0) @binding(1) var<storage, read_write> dst: array<f32>;
@group(1) @binding(0) var<uniform> scale: vec4<f32>;
@compute @workgroup_size(8, 1, 1) fn main() {
  dst[1] = src.v[1].y * scale.x;
}
)");
  SHC_DISASSEMBLE(text, words);
  EXPECT_NE(text.find("OpExecutionMode %main LocalSize 8 1 1") , std::string::npos) << text;
  EXPECT_EQ(CountOf(text, " Block\n"), 3u) << text;
  EXPECT_EQ(CountOf(text, " NonWritable\n"), 2u);  // the read-only storage buffer and the uniform one
  EXPECT_NE(text.find(" 0 ColMajor"), std::string::npos);
  EXPECT_NE(text.find(" 0 MatrixStride 16"), std::string::npos);
  EXPECT_NE(text.find(" 1 Offset 48"), std::string::npos);
  EXPECT_EQ(CountOf(text, " DescriptorSet "), 3u);
}

TEST(SpirvTypesTest, TextureAndAtomicTypes) {
  const std::vector<uint32_t> words = Compile(R"(
var<workgroup> counter: atomic<u32>;
var<workgroup> plain: u32;
@group(0) @binding(0) var t1: texture_1d<f32>;
@group(0) @binding(1) var s1: texture_storage_1d<r32uint, write>;
@group(0) @binding(2) var cube: texture_cube_array<i32>;
@group(0) @binding(3) var st: texture_storage_2d<rg32float, write>;
@group(0) @binding(4) var ms: texture_multisampled_2d<f32>;
@group(0) @binding(5) var samp: sampler;
@compute @workgroup_size(1) fn main() {}
)");
  SHC_DISASSEMBLE(text, words);
  for (const char* capability : {"Sampled1D", "Image1D", "SampledCubeArray", "StorageImageExtendedFormats"}) {
    EXPECT_EQ(CountOf(text, std::string("OpCapability ") + capability + "\n"), 1u) << capability;
  }
  EXPECT_EQ(CountOf(text, "OpTypeImage %float 1D 0 0 0 1 Unknown\n"), 1u) << text;
  EXPECT_EQ(CountOf(text, "OpTypeImage %uint 1D 0 0 0 2 R32ui\n"), 1u);
  EXPECT_EQ(CountOf(text, "OpTypeImage %int Cube 0 1 0 1 Unknown\n"), 1u);
  EXPECT_EQ(CountOf(text, "OpTypeImage %float 2D 0 0 0 2 Rg32f\n"), 1u);
  EXPECT_EQ(CountOf(text, "OpTypeImage %float 2D 0 0 1 1 Unknown\n"), 1u);
  EXPECT_NE(text.find("OpDecorate %st NonReadable"), std::string::npos);
  EXPECT_NE(text.find("OpDecorate %s1 NonReadable"), std::string::npos);
  EXPECT_EQ(CountOf(text, "OpTypeSampler"), 1u);
  // An atomic is its stored integer: one pointer type serves both variables.
  EXPECT_EQ(CountOf(text, "OpTypePointer Workgroup %uint\n"), 1u);
}

TEST(SpirvVariableTest, BuiltinDecorationsByDirection) {
  struct Case {
    BuiltinValue builtin;
    SpirvIoDirection direction;
    uint32_t spirv_builtin;
    std::vector<uint32_t> capabilities;
  };
  const Case cases[] = {
      {BuiltinValue::kPosition, SpirvIoDirection::kInput, 15, {}},  // FragCoord
      {BuiltinValue::kPosition, SpirvIoDirection::kOutput, 0, {}},  // Position
      {BuiltinValue::kSampleIndex, SpirvIoDirection::kInput, 18, {35}},
      {BuiltinValue::kSubgroupSize, SpirvIoDirection::kInput, 36, {61}},
      {BuiltinValue::kLocalInvocationIndex, SpirvIoDirection::kInput, 29, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(BuiltinValueName(c.builtin));
    IrModule module;
    SpirvModule spirv;
    SpirvIrPrinter printer(module, spirv);
    IrInterfaceAttributes attributes;
    attributes.builtin = c.builtin;
    attributes.invariant = true;
    printer.EmitIoDecorations(9, attributes, c.direction);
    ASSERT_EQ(spirv.annotations().size(), 2u);
    EXPECT_EQ(spirv.annotations()[0].operands, (SpirvOperands{9u, 11u, c.spirv_builtin}));
    EXPECT_EQ(spirv.annotations()[1].operands, (SpirvOperands{9u, 18u}));  // Invariant
    std::vector<uint32_t> capabilities;
    for (const SpirvInstruction& i : spirv.capabilities()) capabilities.push_back(std::get<uint32_t>(i.operands[0]));
    EXPECT_EQ(capabilities, c.capabilities);
  }
}

// Workgroup memory is zeroed only with the option; a function variable has the null constant as its
// initializer, or an OpStore of its own one.
TEST(SpirvVariableTest, InitializersByAddressSpaceAndOption) {
  for (const bool zero : {false, true}) {
    SCOPED_TRACE(zero);
    IrModule module;
    IrBuilder b(module);
    TypeManager& t = module.types();
    IrVar* shared = b.Var("shared", AddressSpace::kWorkgroup, t.U32());
    IrFunction* main = b.Function("main", t.Void(), IrFunction::Stage::kCompute);
    main->workgroup_size = std::array<uint32_t, 3>{1, 1, 1};
    b.SetInsertionPoint(main->body());
    IrVar* plain = b.Var("plain", AddressSpace::kFunction, t.U32());
    IrVar* given = b.Var("given", AddressSpace::kFunction, t.U32(), b.ConstantU32(5));
    b.Store(shared->Result(), b.Load(plain->Result())->Result());
    b.Store(plain->Result(), b.Load(given->Result())->Result());
    b.Return(main);
    SpirvModule spirv;
    SpirvIrPrinter printer(module, spirv, SpirvIrOptions{zero});
    ASSERT_EQ(GenerateSpirvFromIr(printer).tag(), 1);
    const std::vector<uint32_t> words = SpirvBinaryWriter().Write(spirv);
    SHC_DISASSEMBLE(text, words);
    EXPECT_EQ(CountOf(text, "%shared = OpVariable %_ptr_Workgroup_uint Workgroup %"), zero ? 1u : 0u) << text;
    EXPECT_EQ(CountOf(text, "%plain = OpVariable %_ptr_Function_uint Function %"), 1u);
    EXPECT_EQ(CountOf(text, "%given = OpVariable %_ptr_Function_uint Function\n"), 1u);
    EXPECT_EQ(CountOf(text, "OpStore %given %uint_5\n"), 1u);
  }
}

TEST(SpirvOperatorTest, BinaryOpcodesChooseByTheTypeOfTheirRow) {
  IrModule module;
  TypeManager& t = module.types();
  const ShaderType* u32 = t.U32();
  const ShaderType* i32 = t.I32();
  const ShaderType* f32 = t.F32();
  const ShaderType* boolean = t.Bool();
  const ShaderType* bvec = t.Vector(boolean, 3);
  struct Case {
    BinaryOp op;
    const ShaderType* result;
    const ShaderType* lhs;
    uint32_t opcode;
  };
  const Case cases[] = {
      {BinaryOp::kModulo, u32, u32, 137},        // OpUMod
      {BinaryOp::kModulo, i32, i32, 138},        // OpSRem
      {BinaryOp::kModulo, f32, f32, 140},        // OpFRem
      {BinaryOp::kLessThan, boolean, u32, 176},  // OpULessThan, by the left-hand side
      {BinaryOp::kEqual, bvec, bvec, 164},       // OpLogicalEqual
      {BinaryOp::kAnd, boolean, boolean, 167},   // OpLogicalAnd
      {BinaryOp::kAnd, u32, u32, 199},           // OpBitwiseAnd
      {BinaryOp::kShiftRight, i32, i32, 195},    // OpShiftRightArithmetic
      {BinaryOp::kShiftLeft, f32, f32, 196},     // OpShiftLeftLogical whatever the type
      {BinaryOp::kMultiply, boolean, boolean, kSpirvNoOpcode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.op));
    EXPECT_EQ(SpirvBinaryOpcode(c.op, c.result, c.lhs), c.opcode);
  }
}

TEST(SpirvOperatorTest, ConversionsAndBoolSelects) {
  const std::vector<uint32_t> words = Compile(R"(
enable f16;
var<private> x: f32;
var<private> n: u32;
var<private> i: i32;
var<private> vb: vec3<bool>;
var<private> out_b: bool;
var<private> out_v: vec3<f32>;
var<private> out_u: u32;
var<private> out_h: f16;
var<private> out_i: i32;
@compute @workgroup_size(1) fn main() {
  out_b = bool(x) && bool(n);
  out_v = vec3<f32>(vb);
  out_u = u32(i) % n;
  out_h = f16(x);
  out_i = i32(out_h) % i;
  out_v = out_v * x;
}
)");
  SHC_DISASSEMBLE(text, words);
  const std::string f = IdOf(text, "OpTypeFloat 32");
  const std::string uint = IdOf(text, "OpTypeInt 32 0");
  const std::string null_f = IdOf(text, "OpConstantNull " + f);
  const std::string null_u = IdOf(text, "OpConstantNull " + uint);
  EXPECT_EQ(LinesWith(text, "OpFUnordNotEqual").size(), 1u);
  EXPECT_NE(LinesWith(text, "OpFUnordNotEqual")[0].find(" " + null_f), std::string::npos) << text;
  ASSERT_EQ(LinesWith(text, "OpINotEqual").size(), 1u);
  EXPECT_NE(LinesWith(text, "OpINotEqual")[0].find(" " + null_u), std::string::npos);
  // vec3<bool> to vec3<f32>: a select between splats of 1.0 and of 0.0 (the latter the null vector).
  const std::string v3f = IdOf(text, "OpTypeVector " + f + " 3");
  const std::string one = IdOf(text, "OpConstant " + f + " 1");
  const std::string ones = IdOf(text, "OpConstantComposite " + v3f + " " + one + " " + one + " " + one);
  const std::string zeros = IdOf(text, "OpConstantNull " + v3f);
  // (The other selects are those of the modulo and float-to-integer helpers.)
  EXPECT_EQ(LinesWith(text, "= OpSelect " + v3f + " %").size(), 1u) << text;
  EXPECT_EQ(CountOf(text, ones + " " + zeros), 1u) << text;
  EXPECT_EQ(LinesWith(text, "OpBitcast").size(), 1u);
  EXPECT_EQ(LinesWith(text, "OpFConvert").size(), 1u);
  EXPECT_EQ(LinesWith(text, "OpConvertFToS").size(), 1u);
  // A vector times a scalar: the scalar is splat, then multiplied component-wise.
  const std::vector<std::string> multiplies = LinesWith(text, "OpFMul");
  ASSERT_EQ(multiplies.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(multiplies[0], m, std::regex("OpFMul " + v3f + " %\\w+ (%\\w+)$"))) << multiplies[0];
  EXPECT_EQ(CountOf(text, m[1].str() + " = OpCompositeConstruct " + v3f + " "), 1u) << text;
}

TEST(SpirvControlFlowTest, LoopSwitchAndIfNestWithBreakIf) {
  const std::vector<uint32_t> words = Compile(R"(
var<private> total: i32;
@compute @workgroup_size(1) fn main() {
  var i = 0i;
  loop {
    switch i {
      case 1, 2 { total += 2; }
      case -3, default {
        if (total > 5) { total = 0; } else { total += 1; }
      }
    }
    if (i == 7) { break; }
    continuing {
      i += 1;
      break if i > 10;
    }
  }
}
)");
  SHC_DISASSEMBLE(text, words);
  const std::vector<std::string> merges = LinesWith(text, "OpLoopMerge");
  ASSERT_EQ(merges.size(), 1u) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(merges[0], m, std::regex("OpLoopMerge (%\\d+) (%\\d+) None")));
  const std::string loop_merge = m[1];
  // The header is the label right before the OpLoopMerge.
  const size_t at = text.find("OpLoopMerge");
  const size_t label_at = text.rfind("OpLabel", at);
  const size_t line_start = text.rfind('%', text.rfind(" = ", label_at));
  const std::string header = text.substr(line_start, text.find(' ', line_start) - line_start);
  // Break-if: true to the loop's merge, false to its header.
  bool break_if = false;
  for (const std::string& line : LinesWith(text, "OpBranchConditional")) {
    if (line.size() > header.size() && line.ends_with(loop_merge + " " + header)) break_if = true;
  }
  EXPECT_TRUE(break_if) << text;
  // The case values, -3 as its 32-bit pattern; the case of two values is written once.
  const std::vector<std::string> switches = LinesWith(text, "OpSwitch");
  ASSERT_EQ(switches.size(), 1u);
  ASSERT_TRUE(std::regex_search(switches[0], m, std::regex("OpSwitch %\\d+ (%\\d+) 1 (%\\d+) 2 (%\\d+) -3 (%\\d+)")))
      << switches[0];
  EXPECT_EQ(m[2], m[3]);
  EXPECT_EQ(m[1], m[4]);
  EXPECT_EQ(CountOf(text, "OpSelectionMerge"), 3u);  // the switch, the if-else and the break's if
}

// A fragment entry point over hand-built module variables: an input read in the entry point, the
// depth written there and a colour written only in a function it calls.
TEST(SpirvEntryPointTest, FragmentInterfaceModesAndDecorations) {
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  IrVar* input = b.Var("in_value", AddressSpace::kIn, t.F32());
  input->attributes.location = 0;
  input->attributes.interpolation = IrInterpolation{InterpolationType::kLinear, InterpolationSampling::kSample};
  IrVar* other = b.Var("in_other", AddressSpace::kIn, t.F32());
  other->attributes.location = 1;
  other->attributes.interpolation = IrInterpolation{InterpolationType::kPerspective, InterpolationSampling::kSample};
  IrVar* depth = b.Var("depth", AddressSpace::kOut, t.F32());
  depth->attributes.builtin = BuiltinValue::kFragDepth;
  IrVar* color = b.Var("color", AddressSpace::kOut, t.Vector(t.F32(), 4));
  color->attributes.location = 0;

  IrFunction* helper = b.Function("write_color", t.Void());
  b.SetInsertionPoint(helper->body());
  b.Store(color->Result(), b.Splat(b.ConstantF32(1.0f), 4));
  b.Return(helper);

  IrFunction* main = b.Function("main", t.Void(), IrFunction::Stage::kFragment);
  b.SetInsertionPoint(main->body());
  IrLoad* a = b.Load(input->Result());
  IrLoad* c = b.Load(other->Result());
  b.Store(depth->Result(), b.Binary(BinaryOp::kAdd, t.F32(), a->Result(), c->Result())->Result());
  b.UserCall(helper, {});
  b.Return(main);

  const std::vector<uint32_t> words = Print(module);
  SHC_DISASSEMBLE(text, words);
  const std::vector<std::string> entries = LinesWith(text, "OpEntryPoint");
  ASSERT_EQ(entries.size(), 1u);
  for (const char* name : {"%in_value", "%in_other", "%depth", "%color"}) {
    EXPECT_NE(entries[0].find(name), std::string::npos) << name << " in " << entries[0];
  }
  const size_t origin = text.find("OpExecutionMode %main OriginUpperLeft");
  ASSERT_NE(origin, std::string::npos) << text;
  EXPECT_GT(text.find("OpExecutionMode %main DepthReplacing"), origin);
  EXPECT_EQ(CountOf(text, "OpCapability SampleRateShading\n"), 1u);
  EXPECT_NE(text.find("OpDecorate %in_value NoPerspective"), std::string::npos);
  EXPECT_EQ(CountOf(text, " Sample\n"), 2u);
  EXPECT_NE(text.find("OpDecorate %depth BuiltIn FragDepth"), std::string::npos);
}

// An if with a result whose true branch holds an inner if: its exit is written in the inner merge
// block, whose label is larger than the false block's, so the phi's pairs are sorted by label.
TEST(SpirvControlFlowTest, MergePhisAreSortedByLabel) {
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  IrVar* out = b.Var("result", AddressSpace::kPrivate, t.F32());
  IrVar* flag = b.Var("flag", AddressSpace::kPrivate, t.Bool());
  IrFunction* main = b.Function("main", t.Void(), IrFunction::Stage::kCompute);
  main->workgroup_size = std::array<uint32_t, 3>{1, 1, 1};
  b.SetInsertionPoint(main->body());
  IrValue* condition = b.Load(flag->Result())->Result();
  IrIf* outer = b.If(condition);
  IrInstructionResult* value = b.AddResult(outer, t.F32());
  b.SetInsertionPoint(outer->true_block);
  IrIf* inner = b.If(condition);
  b.SetInsertionPoint(inner->true_block);
  b.ExitIf(inner);
  b.SetInsertionPoint(inner->false_block);
  b.ExitIf(inner);
  b.SetInsertionPoint(outer->true_block);
  b.ExitIf(outer, {b.ConstantF32(1.0f)});
  b.SetInsertionPoint(outer->false_block);
  b.ExitIf(outer, {b.ConstantF32(2.0f)});
  b.SetInsertionPoint(main->body());
  b.Store(out->Result(), value);
  b.Return(main);

  const std::vector<uint32_t> words = Print(module);
  SHC_DISASSEMBLE(text, words);
  const std::vector<std::string> phis = LinesWith(text, "OpPhi");
  ASSERT_EQ(phis.size(), 1u) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(phis[0], m, std::regex("OpPhi %\\w+ (%\\w+) (%\\d+) (%\\w+) (%\\d+)"))) << phis[0];
  EXPECT_LT(IdNumber(m[2]), IdNumber(m[4])) << phis[0];
  const std::string f = IdOf(text, "OpTypeFloat 32");
  EXPECT_EQ(m[1], IdOf(text, "OpConstant " + f + " 2")) << text;
  // The inner if's empty branches go straight to its merge.
  EXPECT_EQ(CountOf(text, "OpBranchConditional"), 2u);
}

// A construct of one scalar into a vector repeats it; a construct of nothing is the null constant.
TEST(SpirvInstructionTest, SplatAndEmptyConstructs) {
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  const ShaderType* v3 = t.Vector(t.F32(), 3);
  IrVar* x = b.Var("x", AddressSpace::kPrivate, t.F32());
  IrVar* out = b.Var("out", AddressSpace::kPrivate, v3);
  IrFunction* main = b.Function("main", t.Void(), IrFunction::Stage::kCompute);
  main->workgroup_size = std::array<uint32_t, 3>{1, 1, 1};
  b.SetInsertionPoint(main->body());
  IrLoad* value = b.Load(x->Result());
  b.Store(out->Result(), b.Construct(v3, {value->Result()})->Result());
  b.Store(out->Result(), b.Construct(v3, {})->Result());
  b.Return(main);
  const std::vector<uint32_t> words = Print(module);
  SHC_DISASSEMBLE(text, words);
  const std::vector<std::string> constructs = LinesWith(text, "OpCompositeConstruct");
  ASSERT_EQ(constructs.size(), 1u) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(constructs[0], m, std::regex("OpCompositeConstruct %\\w+ (%\\w+) (%\\w+) (%\\w+)$")));
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[2], m[3]);
  const std::string null_v3 = IdOf(text, "OpConstantNull " + IdOf(text, "OpTypeVector " + IdOf(text, "OpTypeFloat 32") + " 3"));
  EXPECT_EQ(CountOf(text, "OpStore %out " + null_v3 + "\n"), 1u) << text;
}

// Broken assumptions about the IR are internal errors, and the printer goes on.
TEST(SpirvInstructionTest, InternalErrorsOfThePrinter) {
  struct Case {
    const char* name;
    std::function<void(IrBuilder&, IrFunction*)> body;
    const char* message;
    bool valid_ir = true;  // else the IR validator refuses it first: the block is given to the walk
    const char* route_message = nullptr;  // when a raise pass refuses it before the printer
    bool route_rewrites = false;          // a raise pass rewrites it into what the printer writes
  };
  const Case cases[] = {
      {"lone non-terminator in an if branch",
       [](IrBuilder& b, IrFunction* f) {
         IrIf* control = b.If(b.ConstantBool(true));
         b.SetInsertionPoint(control->true_block);
         b.Let("x", b.ConstantU32(1));
         b.SetInsertionPoint(f->body());
         b.Return(f);
       },
       "if branch of one instruction that is no terminator", false},
      {"switch without a default",
       [&](IrBuilder& b, IrFunction* f) {
         IrSwitch* control = b.Switch(b.ConstantU32(1));
         IrBlock* block = b.AddCase(control, {b.module().constants().CreateU32(b.types().U32(), 1)});
         b.SetInsertionPoint(block);
         b.ExitSwitch(control);
         b.SetInsertionPoint(f->body());
         b.Return(f);
       },
       "switch without a default case"},
      {"an instruction class the printer does not write",
       [](IrBuilder& b, IrFunction* f) {
         b.Discard();
         b.Return(f);
       },
       "SPIR-V is not written for the instruction class IrDiscard", true, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IrModule module;
    IrBuilder b(module);
    IrFunction* main = b.Function("main", module.types().Void(), IrFunction::Stage::kFragment);
    b.SetInsertionPoint(main->body());
    c.body(b, main);
    {
      InternalCompilerErrorCount errors;
      SpirvModule spirv;
      SpirvIrPrinter printer(module, spirv);
      if (c.valid_ir) {
        ASSERT_EQ(GenerateSpirvFromIr(printer).tag(), 1);
        EXPECT_EQ(spirv.functions().size(), 1u);
      } else {
        printer.EmitIrBlockInstructions(main->body());
      }
      ASSERT_EQ(errors.count(), 1u);
      EXPECT_EQ(errors.messages()[0], c.message);
    }
    // The route fails on it, unless a raise pass rewrites it.
    StageResult<std::vector<uint32_t>> routed = GenerateSpirvFromModule(module);
    if (c.route_rewrites) {
      ASSERT_EQ(routed.tag(), 1) << spirv_test::Messages(routed.diagnostics());
      EXPECT_EQ(spirv_test::ValidationErrors(*routed.value()), "");
      continue;
    }
    ASSERT_EQ(routed.tag(), 2);
    if (c.valid_ir) {
      EXPECT_EQ(routed.diagnostics()->diagnostics()[0].message, c.route_message ? c.route_message : c.message);
    }
  }
}

// A loop body's parameter becomes a phi in the loop header, fed by the initializer and by the
// continuing block (written after the phi, so its label is filled in when the function is done).
TEST(SpirvControlFlowTest, LoopBodyParametersArePhisOfTheHeader) {
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  IrVar* out = b.Var("out", AddressSpace::kPrivate, t.U32());
  IrFunction* main = b.Function("main", t.Void(), IrFunction::Stage::kCompute);
  main->workgroup_size = std::array<uint32_t, 3>{1, 1, 1};
  b.SetInsertionPoint(main->body());
  IrLoop* loop = b.Loop(true);
  b.SetInsertionPoint(loop->initializer);
  b.NextIteration(loop, {b.ConstantU32(0)});
  auto* body = CastTo<IrMultiInBlock>(loop->body);
  IrBlockParam* i = b.BlockParam(body, "i", t.U32());
  b.SetInsertionPoint(body);
  b.Store(out->Result(), i);
  IrIf* done = b.If(b.Binary(BinaryOp::kGreaterThan, t.Bool(), i, b.ConstantU32(4))->Result());
  b.SetInsertionPoint(done->true_block);
  b.ExitLoop(loop);
  b.SetInsertionPoint(done->false_block);
  b.ExitIf(done);
  b.SetInsertionPoint(body);
  b.Continue(loop);
  b.SetInsertionPoint(loop->continuing);
  b.NextIteration(loop, {b.Binary(BinaryOp::kAdd, t.U32(), i, b.ConstantU32(1))->Result()});
  b.SetInsertionPoint(main->body());
  b.Return(main);
  ASSERT_TRUE(ValidateIrModule(module, "test").ok);

  const std::vector<uint32_t> words = Print(module);
  SHC_DISASSEMBLE(text, words);
  const std::vector<std::string> phis = LinesWith(text, "OpPhi");
  ASSERT_EQ(phis.size(), 1u) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(phis[0], m, std::regex("= OpPhi %uint %uint_0 (%\\d+) (%\\d+) (%\\d+)$"))) << phis[0];
  // The initializer's label, then the continuing block's, which is the OpLoopMerge's continue target.
  ASSERT_EQ(LinesWith(text, "OpLoopMerge").size(), 1u);
  EXPECT_TRUE(LinesWith(text, "OpLoopMerge")[0].ends_with(" " + m[3].str() + " None")) << text;
  EXPECT_NE(text.find(m[1].str() + " = OpLabel"), std::string::npos);
}

// An exit without a value for a result feeds the phi an OpUndef of the result's type, one per type.
// (The IR validator refuses absent operands, so the function is given to the printer directly.)
TEST(SpirvControlFlowTest, AbsentExitValuesShareOneUndef) {
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  IrFunction* main = b.Function("main", t.Void());
  b.SetInsertionPoint(main->body());
  IrIf* control = b.If(b.ConstantBool(true));
  b.AddResult(control, t.F32());
  b.AddResult(control, t.F32());
  b.SetInsertionPoint(control->true_block);
  b.ExitIf(control, {b.ConstantF32(1.0f), nullptr});
  b.SetInsertionPoint(control->false_block);
  b.ExitIf(control, {nullptr, b.ConstantF32(2.0f)});
  b.SetInsertionPoint(main->body());
  b.Return(main);

  InternalCompilerErrorCount errors;
  SpirvModule spirv;
  SpirvIrPrinter printer(module, spirv);
  printer.EmitFunction(main, printer.GetValueId(main));
  EXPECT_EQ(errors.count(), 0u);
  std::vector<uint32_t> undefs;
  for (const SpirvInstruction& i : spirv.types()) {
    if (i.opcode == 1) undefs.push_back(std::get<uint32_t>(i.operands[1]));
  }
  ASSERT_EQ(undefs.size(), 1u);
  std::vector<SpirvOperands> phis;
  for (const SpirvInstruction& i : spirv.functions().at(0).body()) {
    if (i.opcode == 245) phis.push_back(i.operands);
  }
  ASSERT_EQ(phis.size(), 2u);
  const uint32_t one = printer.GetConstantId(module.constants().CreateF32(t.F32(), 1.0f));
  const uint32_t two = printer.GetConstantId(module.constants().CreateF32(t.F32(), 2.0f));
  const uint32_t true_label = printer.GetBlockLabel(control->true_block);
  const uint32_t false_label = printer.GetBlockLabel(control->false_block);
  ASSERT_LT(true_label, false_label);
  EXPECT_EQ(phis[0], (SpirvOperands{printer.GetTypeId(t.F32()), printer.GetValueId(control->Result(0)), one,
                                    true_label, undefs[0], false_label}));
  EXPECT_EQ(phis[1], (SpirvOperands{printer.GetTypeId(t.F32()), printer.GetValueId(control->Result(1)), undefs[0],
                                    true_label, two, false_label}));
}

}  // namespace
}  // namespace shc
