// Builtin calls: core builtins written by the printer (GLSL.std.450 or one instruction), the
// lowering of the rest into the SPIR-V dialect, and the dialect's own parts. Modules come from
// WGSL through the whole route, are validated (Vulkan 1.1) and read back through `spirv-dis`.

#include <gtest/gtest.h>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/ir/builder.h"
#include "shader_compiler/spirv/generate_spirv.h"
#include "shader_compiler/spirv/ir_passes/builtin_lowering.h"
#include "shader_compiler/spirv/spirv_dialect.h"
#include "shader_compiler/spirv/tests/spirv_test_support.h"

namespace shc {
namespace {

using spirv_test::CountOf;

// Tests read tag 1 as success, with the words in value(), and tag 2 as failure, with
// diagnostics(). The parsed program is destroyed on return, so a caller is left with just one of
// these two.
StageResult<std::vector<uint32_t>> Route(const std::string& wgsl) {
  spirv_test::Program program(wgsl);
  return GenerateSpirv(*program.program);
}

// Each program goes through the route and validates; its disassembly holds each text the given
// number of times.
TEST(SpirvBuiltinTest, LoweredAndWrittenBuiltins) {
  // The expectations are counts in disassembled text, so without the disassembler there is nothing
  // to compare and the test stops before compiling anything.
  if (!spirv_test::HaveDisassembler()) GTEST_SKIP() << "spirv-dis is not installed";
  struct Expect {
    // A count of 0 asserts that the text is absent. Some texts end in a space or newline to stop
    // them matching a longer name: "OpCapability DotProduct\n" must not count "OpCapability
    // DotProductInput4x8BitPacked".
    const char* text;
    size_t count;
  };
  struct Case {
    const char* name;
    const char* wgsl;
    std::vector<Expect> expect;
  };
  // Prepended to each case, so the enable directive stays first, as WGSL requires, and the cases'
  // own resources start at binding 1. Member order matters: data is member 9, the number the
  // arrayLength case expects, and a runtime array has to be the last member.
  const std::string storage =
      "enable subgroups;\n"
      "struct B { n: atomic<i32>, u: atomic<u32>, v: vec4<i32>, w: vec4<i32>, f: vec3<f32>, g: vec3<f32>, "
      "p: u32, q: u32, r: i32, data: array<u32> }\n"
      "@group(0) @binding(0) var<storage, read_write> b: B;\n";
  // Some counts need deriving. The integer dot extracts four components from each of two vectors,
  // hence 8. In the atomics case the three constants are scope, memory semantics and operand:
  // Device is 1 and Workgroup is 2, so adding 1 to storage reads "1 0 1" and adding 2 to workgroup
  // memory reads "2 0 2". The two quantizeToF16 calls give 3 + 1 scalar instructions. The
  // barrier's 264 is 256 (WorkgroupMemory) plus 8 (AcquireRelease).
  const Case cases[] = {
      {"integer dot: extracts, four multiplications, three additions",
       "@compute @workgroup_size(1) fn main() { b.r = dot(b.v, b.w); }",
       {{"OpCompositeExtract %int", 8}, {"OpIMul %int", 4}, {"OpIAdd %int", 3}, {"OpDot", 0}}},
      {"workgroupUniformLoad: a load between two barriers (after the zeroing's own)",
       "var<workgroup> shared_value: u32;\n"
       "@compute @workgroup_size(4) fn main() { b.p = workgroupUniformLoad(&shared_value); }",
       {{"OpControlBarrier", 3}}},
      {"float dot: one OpDot", "@compute @workgroup_size(1) fn main() { b.f.x = dot(b.f, b.g); }",
       {{"OpDot %float", 1}, {"OpFMul", 0}}},
      {"select with a scalar condition splats it",
       "@compute @workgroup_size(1) fn main() { b.f = select(b.f, b.g, b.p == 1u); }",
       {{"OpCompositeConstruct %v3bool", 1}, {"OpSelect %v3float", 1}}},
      {"atomics: device scope on storage, workgroup scope on workgroup variables",
       "var<workgroup> w: atomic<u32>;\n"
       "@compute @workgroup_size(1) fn main() { atomicAdd(&b.u, 1u); atomicAdd(&w, 2u); }",
       {{"OpAtomicIAdd %uint %", 2}, {"%uint_1 %uint_0 %uint_1", 1}, {"%uint_2 %uint_0 %uint_2", 1}}},
      {"signed and unsigned atomic maxima",
       "@compute @workgroup_size(1) fn main() { atomicMax(&b.n, 3); atomicMax(&b.u, 3u); }",
       {{"OpAtomicSMax %int", 1}, {"OpAtomicUMax %uint", 1}}},
      {"compare-exchange: the old value and whether it equalled the comparator",
       "@compute @workgroup_size(1) fn main() {\n"
       "  let r = atomicCompareExchangeWeak(&b.n, 1, 2);\n  if (r.exchanged) { b.r = r.old_value; }\n}",
       {{"OpAtomicCompareExchange %int", 1}, {"OpIEqual %bool", 1}, {"OpCompositeConstruct %__atomic_compare", 1}}},
      {"arrayLength through two lets is the member of the buffer",
       "@compute @workgroup_size(1) fn main() { let p = &b.data; let q = p; b.p = arrayLength(q); }",
       {{"OpArrayLength %uint %b 9", 1}}},
      {"textureDimensions of a 2-D array queries three components and keeps two",
       "@group(0) @binding(1) var t: texture_2d_array<f32>;\n"
       "@compute @workgroup_size(1) fn main() { let d = textureDimensions(t); b.p = d.x + d.y; }",
       {{"OpImageQuerySizeLod %v3uint", 1}, {"OpVectorShuffle %v2uint", 1}, {"OpCapability ImageQuery", 1}}},
      {"textureSampleBaseClampToEdge of a 2-D texture: a sample of level 0 half a texel inside the edges",
       "@group(0) @binding(1) var t: texture_2d<f32>;\n@group(0) @binding(2) var s: sampler;\n"
       "@compute @workgroup_size(1) fn main() { b.f = textureSampleBaseClampToEdge(t, s, b.f.xy).xyz; }",
       {{"OpImageQuerySizeLod %v2uint", 1}, {"NClamp", 1}, {"OpImageSampleExplicitLod %v4float", 1}}},
      {"textureSampleCompareLevel samples at level 0.0",
       "@group(0) @binding(1) var t: texture_depth_2d;\n@group(0) @binding(2) var s: sampler_comparison;\n"
       "@compute @workgroup_size(1) fn main() { b.f.x = textureSampleCompareLevel(t, s, b.f.xy, 0.5); }",
       {{"OpSampledImage", 1}, {"OpImageSampleDrefExplicitLod %float", 1}, {"Lod %float_0", 1}}},
      {"quantizeToF16 of a vector: one core call per element and a construct",
       "@compute @workgroup_size(1) fn main() { b.f = quantizeToF16(b.g); b.f.x = quantizeToF16(b.f.y); }",
       {{"OpQuantizeToF16 %float", 4}, {"OpQuantizeToF16 %v3float", 0}, {"OpCompositeConstruct %v3float", 1}}},
      {"a depth texture fetches four components and keeps the first",
       "@group(0) @binding(1) var t: texture_depth_2d;\n"
       "@compute @workgroup_size(1) fn main() { b.f.x = textureLoad(t, vec2<i32>(1, 2), 0); }",
       {{"OpImageFetch %v4float", 1}, {" Lod ", 1}, {"OpCompositeExtract %float", 1}}},
      {"a depth gather takes component 0; a multisampled size has no level",
       "@group(0) @binding(1) var t: texture_depth_2d;\n@group(0) @binding(2) var s: sampler;\n"
       "@group(0) @binding(3) var m: texture_multisampled_2d<f32>;\n"
       "@fragment fn main() -> @location(0) vec4<f32> {\n"
       "  return textureGather(t, s, vec2<f32>(0.5)) + f32(textureDimensions(m).x);\n}",
       {{"OpImageGather %v4float", 1}, {"%uint_0\n", 1}, {"OpImageQuerySize %v2uint", 1},
        {"OpImageQuerySizeLod", 0}}},
      {"extended instructions by the result's kind; a scalar blend is splat; a barrier has no result",
       "@compute @workgroup_size(1) fn main() {\n"
       "  b.r = max(b.r, 3) + clamp(b.r, 0, 9);\n  b.p = max(b.p, b.q) + clamp(b.p, 1u, 2u);\n"
       "  b.f = clamp(b.f, b.g, b.g) + round(b.g) + mix(b.f, b.g, 0.5);\n  workgroupBarrier();\n}",
       {{" SMax %", 1}, {" UMax %", 1}, {" SClamp %", 1}, {" UClamp %", 1}, {" NClamp %", 1}, {" FClamp", 0},
        {" RoundEven %", 1}, {"OpCompositeConstruct %v3float %float_0_5 %float_0_5 %float_0_5", 1}, {" FMix %", 1},
        {"OpControlBarrier %uint_2 %uint_2 %uint_264\n", 1}}},
      {"sin is extended instruction 13; one import for all",
       "@compute @workgroup_size(1) fn main() { b.f = sin(b.f) + cos(b.g); }",
       {{"OpExtInstImport \"GLSL.std.450\"", 1}, {" Sin %", 1}, {" Cos %", 1}}},
      {"fine derivatives declare DerivativeControl once",
       "@fragment fn main(@location(0) v: vec2<f32>) -> @location(0) vec4<f32> {\n"
       "  return vec4<f32>(dpdxFine(v), dpdyFine(v));\n}",
       {{"OpCapability DerivativeControl", 1}, {"OpDPdxFine", 1}, {"OpDPdyFine", 1}}},
      {"packed dot products declare their extension and capabilities once",
       "@compute @workgroup_size(1) fn main() { b.p = dot4U8Packed(b.p, b.q); b.r = dot4I8Packed(b.p, b.q); }",
       {{"OpExtension \"SPV_KHR_integer_dot_product\"", 1}, {"OpCapability DotProduct\n", 1},
        {"OpCapability DotProductInput4x8BitPacked", 1}, {"OpUDot %uint", 1}, {"OpSDot %int", 1},
        {"PackedVectorFormat4x8Bit", 2}}},
      {"subgroupBallot takes its argument as the one predicate",
       "@compute @workgroup_size(1) fn main() { b.v = vec4<i32>(subgroupBallot(b.p == 1u)); }",
       {{"OpGroupNonUniformBallot %v4uint %uint_3 %", 1}, {"OpConstantTrue", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageResult<std::vector<uint32_t>> result = Route(storage + c.wgsl);
    // The value is dereferenced next, so a failed compile has to stop here; ASSERT returns from
    // the whole test, and the cases after this one do not run.
    ASSERT_EQ(result.tag(), 1) << spirv_test::Messages(result.diagnostics());
    EXPECT_EQ(spirv_test::ValidationErrors(*result.value()), "");
    const std::string text = spirv_test::Disassemble(*result.value());
    // EXPECT lets one case report each wrong count, and the full disassembly is printed with it to
    // show what was written instead.
    for (const Expect& e : c.expect) EXPECT_EQ(CountOf(text, e.text), e.count) << e.text << "\n" << text;
  }
}

// The printer on its own: aliases that write nothing, a void dialect call, the dialect function
// that names no instruction, and literal operands.
TEST(SpirvBuiltinTest, PrinterAliasesVoidCallsAndLiterals) {
  // The IR is built by hand and given straight to the printer, without the lowering, so the
  // dialect call that the lowering would normally create has to be placed here directly.
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  IrVar* out = b.Var("out", AddressSpace::kPrivate, t.U32());
  IrFunction* f = b.Function("f", t.Void());
  b.SetInsertionPoint(f->body());
  IrValue* loaded = b.Load(out->Result())->Result();
  // The absolute value of an unsigned number is the number itself, and any() of a single bool is
  // that bool. Both calls can therefore stand for their argument without an instruction.
  IrCoreBuiltinCall* abs = b.Call(BuiltinFn::kAbs, t.U32(), {loaded});
  IrCoreBuiltinCall* any = b.Call(BuiltinFn::kAny, t.Bool(), {b.ConstantBool(true)});
  // The arguments follow OpAtomicStore's operand order: pointer, scope, memory semantics, value.
  // Scope 2 is Workgroup and semantics 0 is relaxed; they are passed as constants because SPIR-V
  // takes both as ids, not as literals.
  b.CreateSpirvBuiltinCall(t.Void(), SpirvDialectFunction::kAtomicStore,
                           {out->Result(), b.ConstantU32(2), b.ConstantU32(0), abs->Result()});
  b.Store(out->Result(), abs->Result());
  b.Return(f);

  InternalCompilerErrorCount errors;
  SpirvModule spirv;
  SpirvIrPrinter printer(module, spirv);
  ASSERT_EQ(GenerateSpirvFromIr(printer).tag(), 1);
  EXPECT_EQ(errors.count(), 0u);
  // Equal ids show that the result is an alias: users of abs refer directly to the loaded value.
  EXPECT_EQ(printer.GetValueId(abs->Result()), printer.GetValueId(loaded));
  EXPECT_EQ(printer.GetValueId(any->Result()), printer.GetValueId(b.ConstantBool(true)));
  const SpirvInstructions& body = spirv.functions()[0].body();
  // OpLoad, the atomic store with its four argument ids and no result, OpStore, OpReturn.
  ASSERT_EQ(body.size(), 4u);
  // Opcode 228 is OpAtomicStore. It sits at index 1, straight after the load, because abs and any
  // added nothing between them.
  EXPECT_EQ(body[1].opcode, 228u);
  // An instruction with a result would start with a type id and a result id, giving six operands
  // here instead of four.
  ASSERT_EQ(body[1].operands.size(), 4u);
  EXPECT_EQ(std::get<uint32_t>(body[1].operands[0]), printer.GetValueId(out->Result()));

  // A literal operand is its number, never an id; the dialect value without an instruction writes
  // nothing and reports it.
  IrModule other;
  IrBuilder o(other);
  IrFunction* g = o.Function("g", other.types().Void());
  o.SetInsertionPoint(g->body());
  SpirvLiteralOperand* literal = o.MakeLiteralOperand(9);
  // A literal and a constant of equal value must stay separate objects, since one is written as
  // the number 9 and the other as the id of an OpConstant. The cast gives both sides of the
  // comparison the same pointer type.
  EXPECT_NE(static_cast<IrConstant*>(literal), o.ConstantU32(9));
  IrSpirvBuiltinCall* none = o.CreateSpirvBuiltinCall(other.types().Void(), SpirvDialectFunction::kNoInstruction, {});
  EXPECT_EQ(GetSpirvBuiltinCallName(*none), "spirv.no_instruction");
  o.Return(g);
  SpirvModule words;
  SpirvIrPrinter other_printer(other, words);
  // Asked before anything is generated: the number is available without the printer having written
  // a declaration for it.
  EXPECT_EQ(other_printer.GetValueId(literal), 9u);
  InternalCompilerErrorCount other_errors;
  // Generation still reports success here although an internal error is counted, so the tag by
  // itself does not show that the printer had nothing to report.
  ASSERT_EQ(GenerateSpirvFromIr(other_printer).tag(), 1);
  EXPECT_EQ(other_errors.count(), 1u);
  EXPECT_EQ(words.functions()[0].body().size(), 1u);  // OpReturn only
}

TEST(SpirvBuiltinTest, DialectTypeMatchers) {
  TypeManager t;
  SymbolTable symbols(0);
  // The three structures cover the matcher's cases: a runtime array as last member, an array of
  // fixed size in that place, and no members at all, where there is no last member to look at.
  const StructType* with_runtime = t.Struct(symbols.RegisterSymbol("R"),
                                            std::vector<TypeManager::MemberDescription>{
                                                {symbols.RegisterSymbol("n"), t.U32(), {}},
                                                {symbols.RegisterSymbol("data"), t.RuntimeArray(t.U32()), {}}});
  const StructType* fixed = t.Struct(symbols.RegisterSymbol("F"), std::vector<TypeManager::MemberDescription>{
                                                                     {symbols.RegisterSymbol("data"), t.Array(t.U32(), 4), {}}});
  const StructType* empty = t.Struct(symbols.RegisterSymbol("E"), std::vector<TypeManager::MemberDescription>{});
  EXPECT_EQ(MatchStructWithRuntimeArray(with_runtime), with_runtime);
  EXPECT_EQ(MatchStructWithRuntimeArray(fixed), nullptr);
  EXPECT_EQ(MatchStructWithRuntimeArray(empty), nullptr);
  // Null is accepted and gives null, so a caller may pass on the result of a failed match without
  // testing it first.
  EXPECT_EQ(MatchStructWithRuntimeArray(nullptr), nullptr);
  // An abstract integer is matched by conversion and comes back as f32, even though the set also
  // holds i32 and u32. A concrete type outside the set, such as f16 in the next check, gives null
  // instead of being converted.
  EXPECT_EQ(MatchScalarSet(SpirvScalarSet::kF32U32I32, t, t.AbstractInt()), t.F32());
  EXPECT_EQ(MatchScalarSet(SpirvScalarSet::kF32U32I32, t, t.F16()), nullptr);
  EXPECT_EQ(MatchScalarSet(SpirvScalarSet::kF32F16I32BoolU32, t, t.Bool()), t.Bool());
  // Two requests for the same texture type must give an equal result, so that comparing types by
  // their pointers keeps working for sampled images too.
  EXPECT_EQ(SampledImageTypeOf(t, t.DepthTexture(TextureDimension::k2d)),
            SampledImageTypeOf(t, t.DepthTexture(TextureDimension::k2d)));
}

// A call the lowering cannot rewrite is an internal error that fails the route: no module comes
// out with calls left unlowered.
TEST(SpirvBuiltinTest, AnUnlowerableCallFailsTheRoute) {
  IrModule module;
  IrBuilder b(module);
  TypeManager& t = module.types();
  // The variable is the bare runtime array, with no structure around it. OpArrayLength needs a
  // pointer to a structure and a member number, which the lowering has to recover from the access
  // that produced the pointer.
  const ShaderType* array = t.RuntimeArray(t.U32());
  IrVar* data = b.Var("data", AddressSpace::kStorage, array);
  data->attributes.binding = IrResourceBinding{0, 0};
  const ShaderType* pointer = t.Pointer(AddressSpace::kStorage, array, Access::kReadWrite);
  // arrayLength of a parameter: no access to find the structure member in.
  IrFunction* length = b.Function("length", t.U32());
  IrFunctionParam* p = b.FunctionParam("p", pointer);
  length->SetParams({p});
  b.SetInsertionPoint(length->body());
  // The argument is the function's parameter, so walking back from it ends at the parameter and
  // does not reach the variable in main.
  b.Return(length, b.Call(BuiltinFn::kArrayLength, t.U32(), {p})->Result());
  IrFunction* main = b.Function("main", t.Void(), IrFunction::Stage::kCompute);
  b.SetInsertionPoint(main->body());
  // Passes the variable itself, so the module is complete: an entry point, a bound resource and a
  // helper that main calls.
  b.UserCall(length, {data->Result()});
  b.Return(main);

  // Enters the route at the IR, since this module was not made from WGSL.
  StageResult<std::vector<uint32_t>> result = GenerateSpirvFromModule(module);
  ASSERT_EQ(result.tag(), 2);
  bool internal = false;
  for (const Diagnostic& d : result.diagnostics()->diagnostics()) {
    // Collected over the whole list, because the position of the internal error among the
    // diagnostics is not part of what is tested.
    internal = internal || d.severity == DiagnosticSeverity::kInternalCompilerError;
  }
  EXPECT_TRUE(internal) << spirv_test::Messages(result.diagnostics());
}

// External textures without bindings for their planes are plain errors of the route.
TEST(SpirvBuiltinTest, UnwrittenBuiltinsAreErrors) {
  struct Case {
    const char* wgsl;
    const char* message;
  };
  // The shader uses 't' in two builtin calls, but the expected text is a single line and is
  // compared in full. The error is thus reported once for the texture and not once for each call.
  // Messages ends the line with the newline seen here.
  const Case cases[] = {
      {"@group(0) @binding(0) var t: texture_external;\n@group(0) @binding(1) var s: sampler;\n"
       "@fragment fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
       "  return textureSampleBaseClampToEdge(t, s, uv) + textureLoad(t, vec2<i32>(1, 1));\n}",
       "SPIR-V from the IR: no bindings are given for the planes and parameters of the external texture 't'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wgsl);
    StageResult<std::vector<uint32_t>> result = Route(c.wgsl);
    ASSERT_EQ(result.tag(), 2);
    EXPECT_EQ(spirv_test::Messages(result.diagnostics()), c.message);
    EXPECT_TRUE(result.diagnostics()->ContainsErrors());
  }
}

}  // namespace
}  // namespace shc
