// The generated helpers by their text: builtin helpers (one per call target), the packed dot
// products (which no tool here compiles), atomics on workgroup variables and storage buffers, and
// the dynamic-index write helpers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/hlsl/tests/hlsl_test_support.h"
#include "shader_compiler/glsl_prepare/pass_support.h"

namespace shc {
namespace {

// Compiles small WGSL programs to HLSL and compares fragments of the generated text, so a change
// in a helper's wording, name or place shows up as a failed search. Most cases pass through a
// wrapper that records a refusal with its messages yet still returns the result, so the later text
// checks run and fail too. Two cases go below that level: one drives the helper generator directly
// with a body that fails, the other runs the writer on a program it must refuse. Where glslang can
// read the result, the text is also compiled, which catches errors that a fragment search cannot.
HlslGenerated Accepted(const std::string& wgsl) {
  HlslGenerated out = GenerateFor(wgsl);
  EXPECT_TRUE(out.ok) << out.messages;
  return out;
}

// --- Builtin helpers ---

TEST(HlslBuiltinHelperTest, OneHelperPerCallTarget) {
  // The calls in a and b share the f32 overload of modf, while the call in c resolves to the vec4f
  // overload, so three calls need just two helpers.
  const HlslGenerated hlsl = Accepted(
      "fn a(x: f32) -> f32 { return modf(x).fract; }\n"
      "fn b(y: f32) -> f32 { return modf(y).whole; }\n"
      "fn c(v: vec4f) -> vec4f { return modf(v).fract; }\n"
      "@compute @workgroup_size(1) fn main() { _ = a(1.5) + b(2.5) + c(vec4f(0.5)).x; }\n");
  // The scalar target: one helper, called from both functions; the vector target: a second one.
  EXPECT_EQ(CountOf(hlsl.text, "hule_modf("), 3u) << hlsl.text;
  // One definition and the one call in c make two. The open parenthesis in the search text keeps
  // hule_modf( from matching hule_modf_1(, so the count before this is the scalar definition plus
  // its two callers.
  EXPECT_EQ(CountOf(hlsl.text, "hule_modf_1("), 2u) << hlsl.text;
  // HLSL's modf returns the fraction and writes the whole part through its second argument, so the
  // helper gathers both into the structure that the WGSL builtin returns. For 2.5 the fields are
  // 0.5 and 2.0.
  EXPECT_TRUE(Contains(hlsl.text,
                       "modf_result_f32 hule_modf(float param_0) {\n"
                       "  modf_result_f32 result;\n"
                       "  result.fract = modf(param_0, result.whole);\n"
                       "  return result;\n"
                       "}\n"));
  // Helpers and the structures they return open the text, each once.
  EXPECT_EQ(hlsl.text.find("struct modf_result_f32 {"), 0u) << hlsl.text;
  EXPECT_EQ(CountOf(hlsl.text, "struct modf_result_vec4_f32 {"), 1u);
  // HLSL needs a function declared before it is called, so helpers must precede the first program
  // function. A missing helper fails here as well, because find then returns npos, the largest
  // value.
  EXPECT_LT(hlsl.text.find("hule_modf_1(float4 param_0)"), hlsl.text.find("float a("));
}

TEST(HlslBuiltinHelperTest, ATakenNameGivesAFreshOne) {
  const HlslGenerated hlsl = Accepted(
      "fn hule_trunc(x: f32) -> f32 { return x; }\n"
      "@compute @workgroup_size(1) fn main() { var x = 1.5; x = trunc(x) + hule_trunc(x); }\n");
  EXPECT_TRUE(Contains(hlsl.text, "float hule_trunc_1(float param_0) {"));
  // The builtin call moves to the fresh name while the program's own function keeps its name. If
  // both calls went to one name, one of them would silently compute something else.
  EXPECT_TRUE(Contains(hlsl.text, "x = (hule_trunc_1(x) + hule_trunc(x));"));
}

TEST(HlslBuiltinHelperTest, FrexpLocalsFollowTheArgumentType) {
  // The three arguments cover the spellings that the locals must follow: a 16-bit scalar, a 16-bit
  // vector and a 32-bit vector.
  const HlslGenerated hlsl = Accepted(
      "enable f16;\n"
      "fn f(h: f16, v: vec3h, w: vec2f) -> f32 {\n"
      "  return f32(frexp(h).fract + frexp(v).fract.x) + frexp(w).fract.y;\n"
      "}\n");
  // HLSL's frexp writes the exponent in the argument's floating-point type, so it lands in a local
  // of that type and is converted to int for the result. The sign factor relies on the intrinsic
  // giving an unsigned fraction: for -6.0 that is 0.75 with exponent 3, and the helper returns
  // -0.75 and 3.
  EXPECT_TRUE(Contains(hlsl.text,
                       "  float16_t exp;\n"
                       "  float16_t fract = sign(param_0) * frexp(param_0, exp);\n"
                       "  frexp_result_f16 result = {fract, int(exp)};\n"));
  // Vectors of 16-bit floats use the generic vector spelling, but the exponent still converts to
  // the plain int3 that the result structure holds.
  EXPECT_TRUE(Contains(hlsl.text,
                       "  vector<float16_t, 3> exp;\n"
                       "  vector<float16_t, 3> fract = sign(param_0) * frexp(param_0, exp);\n"
                       "  frexp_result_vec3_f16 result = {fract, int3(exp)};\n"));
  EXPECT_TRUE(Contains(hlsl.text,
                       "  float2 exp;\n"
                       "  float2 fract = sign(param_0) * frexp(param_0, exp);\n"
                       "  frexp_result_vec2_f32 result = {fract, int2(exp)};\n"));
}

// The call of the first builtin of the program with its semantic nodes.
struct FirstCall {
  // Both pointers refer to nodes of the searched program and own nothing, so the program must
  // outlive them. Both are null when no builtin call was found.
  const SemanticCall* call = nullptr;
  const SemanticBuiltinFn* builtin = nullptr;
};
// Nodes are visited in index order and the first match ends the search, so a test program should
// hold a single builtin call if it matters which one is returned.
FirstCall FindBuiltinCall(const ShaderProgram& program) {
  for (size_t i = 0; i < program.NodeCount(); ++i) {
    const auto* expression = CastTo<AstCallExpression>(program.NodeAt(i));
    // For a node that is no call expression this stays null, and the next line passes that null
    // on, so BuiltinTargetOf has to accept it.
    const SemanticCall* call = expression ? SemanticCallOf(program.Semantics(), expression) : nullptr;
    if (const SemanticBuiltinFn* builtin = BuiltinTargetOf(call)) return {call, builtin};
  }
  return {};
}

TEST(HlslBuiltinHelperTest, PointerParametersBecomeInoutAndAFailedHelperStaysFailed) {
  PassInput input("var<workgroup> n: atomic<u32>;\nfn f() -> u32 { return atomicLoad(&n); }\n");
  const FirstCall found = FindBuiltinCall(*input.program);
  ASSERT_NE(found.builtin, nullptr);
  // Declared before the failing body runs, so that the internal error raised there is counted.
  InternalCompilerErrorCount errors;
  HlslTextWriter writer(*input.program);
  int bodies = 0;
  // The body writes one line before it reports failure, which lets the test see what happens to
  // partial text. It also counts its own runs.
  const HlslHelperBodyWriter failing = [&](TextBuffer& helper, const std::vector<std::string>& parameters) {
    ++bodies;
    AppendTextLine(helper, "return " + parameters[0] + ";");
    SHC_ICE() << "a helper body that breaks";
    return false;
  };
  // The second attempt asks for the same builtin again. It must fail from the remembered result,
  // without running the body or raising another error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    StringStream out;
    EXPECT_FALSE(CallHlslBuiltinHelper(writer, out, found.call, found.builtin, failing));
    EXPECT_EQ(out.str(), "");
  }
  // Made once: the partial text stays with the helpers, the failure is remembered.
  EXPECT_EQ(bodies, 1);
  // The signature and the body's line are there but the closing brace is not, which shows that the
  // failure stops the helper before it is finished.
  EXPECT_EQ(TextBufferToString(writer.helper_buffer), "uint hule_atomicLoad(inout uint param_0) {\n  return param_0;\n");
  // An empty name is the mark of a failed helper. The lookup with at throws when there is no
  // entry, so this also proves that the failure was recorded.
  EXPECT_EQ(writer.builtin_helpers.at(found.builtin), "");
  // The error is counted: the generation entry fails on it (see GenerateHlsl).
  EXPECT_EQ(errors.count(), 1u);
}

TEST(HlslBuiltinHelperTest, PackingAndPackedDotTexts) {
  const HlslGenerated hlsl = Accepted(
      "fn f(v: vec4f, a: u32, b: u32) -> u32 {\n"
      "  return pack4x8snorm(v) + pack2x16unorm(v.xy) + u32(dot4I8Packed(a, b)) + dot4U8Packed(a, b);\n"
      "}\n"
      "fn g(a: u32) -> vec4f { return unpack4x8snorm(a) + vec4f(unpack2x16float(a), 0.0, 0.0); }\n");
  // Rounding is half up, as the source language defines it (HLSL's round goes to even).
  EXPECT_TRUE(Contains(hlsl.text,
                       "uint hule_pack4x8snorm(float4 param_0) {\n"
                       "  int4 i = int4(floor(0.5 + clamp(param_0, -1.0, 1.0) * 127.0)) & 0xff;\n"
                       "  return asuint(i.x | i.y << 8 | i.z << 16 | i.w << 24);\n"));
  // The signed form masks each lane because -1.0 becomes floor(-126.5) = -127, whose sign bits
  // would spill into the higher bytes; the mask leaves 0x81. The unsigned form needs no mask,
  // since the clamp limits each lane to 65535. An input of 0.5 gives floor(32768.0) = 32768.
  EXPECT_TRUE(Contains(hlsl.text,
                       "  uint2 i = uint2(floor(0.5 + clamp(param_0, 0.0, 1.0) * 65535.0));\n"
                       "  return (i.x | i.y << 16);\n"));
  // Each byte is shifted to the top of a signed int and back down, which extends its sign: 0x81
  // becomes -127 and then -1.0. The clamp is for 0x80, which becomes -128 and would otherwise give
  // a value slightly below -1.0.
  EXPECT_TRUE(Contains(hlsl.text,
                       "  int j = int(param_0);\n"
                       "  int4 i = int4(j << 24, j << 16, j << 8, j) >> 24;\n"
                       "  return clamp(float4(i) / 127.0, -1.0, 1.0);\n"));
  // The low half becomes x and the high half y, the same order in which the packing helpers place
  // them.
  EXPECT_TRUE(Contains(hlsl.text, "  return f16tof32(uint2(i & 0xffff, i >> 16));\n"));
  // Shader model 6.4's packed dot products: no tool here reads them, the text is the check.
  EXPECT_TRUE(Contains(hlsl.text,
                       "int hule_dot4I8Packed(uint param_0, uint param_1) {\n"
                       "  int accumulator = 0;\n"
                       "  return dot4add_i8packed(param_0, param_1, accumulator);\n"
                       "}\n"));
  // The intrinsic adds the dot product to its accumulator, so a zero start leaves the plain dot
  // product. The unsigned variant keeps uint throughout, the signed one int.
  EXPECT_TRUE(Contains(hlsl.text,
                       "uint hule_dot4U8Packed(uint param_0, uint param_1) {\n"
                       "  uint accumulator = 0u;\n"
                       "  return dot4add_u8packed(param_0, param_1, accumulator);\n"
                       "}\n"));
}

// --- Atomics ---

TEST(HlslAtomicTest, WorkgroupAtomicsGoThroughResultTemporaries) {
  // HLSL's interlocked functions return the old value through an argument, so each atomic call
  // becomes a statement of its own. Subtraction has no interlocked function and is written as
  // adding the negated value, which wraps correctly: 5 minus 3 is 5 + 4294967293 = 2 modulo 2^32.
  const HlslGenerated hlsl = Accepted(
      "var<workgroup> n: atomic<u32>;\n"
      "var<workgroup> c: atomic<i32>;\n"
      "@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) v: u32) {\n"
      "  _ = atomicSub(&n, v);\n"
      "  atomicStore(&n, v);\n"
      "  let both = atomicAdd(&n, 1u) + atomicMax(&n, v);\n"
      "  let r = atomicCompareExchangeWeak(&c, 1, 2);\n"
      "  let l = atomicLoad(&c);\n"
      "}\n");
  // A result nothing reads leaves no statement of its own.
  EXPECT_TRUE(Contains(hlsl.text,
                       "  uint atomic_result = 0u;\n"
                       "  InterlockedAdd(n, -v, atomic_result);\n"
                       "  uint atomic_result_1"));
  // The store's old value goes to a zero temporary nobody reads.
  EXPECT_TRUE(Contains(hlsl.text,
                       "  uint atomic_result_1 = 0u;\n"
                       "  InterlockedExchange(n, v, atomic_result_1);\n"));
  // Two atomics in one statement: two temporaries, both statements before the one that reads them.
  EXPECT_TRUE(Contains(hlsl.text,
                       "  uint atomic_result_2 = 0u;\n"
                       "  InterlockedAdd(n, 1u, atomic_result_2);\n"
                       "  uint atomic_result_3 = 0u;\n"
                       "  InterlockedMax(n, v, atomic_result_3);\n"
                       "  const uint both = (atomic_result_2 + atomic_result_3);\n"));
  // HLSL reports the old value but not whether the exchange took place, so the flag comes from
  // comparing the two. The compare operand sits in a local because it is used twice and must be
  // evaluated once. If c holds 1, old_value is 1 and exchanged is true.
  EXPECT_TRUE(Contains(hlsl.text,
                       "  atomic_compare_exchange_result_i32 atomic_result_4 = (atomic_compare_exchange_result_i32)0;\n"
                       "  int atomic_compare_value = 1;\n"
                       "  InterlockedCompareExchange(c, atomic_compare_value, 2, atomic_result_4.old_value);\n"
                       "  atomic_result_4.exchanged = atomic_result_4.old_value == atomic_compare_value;\n"));
  // HLSL has no interlocked load. Combining with zero by OR leaves the variable unchanged and
  // still yields its value atomically.
  EXPECT_TRUE(Contains(hlsl.text, "  InterlockedOr(c, 0, atomic_result_5);\n"));
  const std::string verdict = ValidateHlslWithGlslang(hlsl.text, PipelineStage::kCompute, "main");
  EXPECT_EQ(verdict, "") << hlsl.text;
}

TEST(HlslAtomicTest, StorageCompareExchangeDeclaresItsResultOnce) {
  const HlslGenerated hlsl = Accepted(
      "@group(0) @binding(0) var<storage, read_write> a: atomic<u32>;\n"
      "@group(0) @binding(1) var<storage, read_write> b: array<atomic<u32>, 4>;\n"
      "@compute @workgroup_size(1) fn main() {\n"
      "  let x = atomicCompareExchangeWeak(&a, 1u, 2u);\n"
      "  let y = atomicCompareExchangeWeak(&b[3], 3u, 4u);\n"
      "  if (x.exchanged && !y.exchanged) { atomicSub(&b[0], y.old_value); }\n"
      "}\n");
  // Both buffers use the same result type, and a second declaration of the structure would not
  // compile.
  EXPECT_EQ(CountOf(hlsl.text, "struct atomic_compare_exchange_result_u32 {"), 1u) << hlsl.text;
  // The helper belongs to one buffer, because the interlocked operation is a method called on that
  // buffer by name. It addresses memory by byte offset.
  EXPECT_TRUE(Contains(hlsl.text,
                       "atomic_compare_exchange_result_u32 a_atomic(uint offset, uint compare, uint value) {\n"
                       "  atomic_compare_exchange_result_u32 result=(atomic_compare_exchange_result_u32)0;\n"
                       "  a.InterlockedCompareExchange(offset, compare, value, result.old_value);\n"
                       "  result.exchanged = result.old_value == compare;\n"
                       "  return result;\n"
                       "}\n"));
  EXPECT_TRUE(Contains(hlsl.text, "b_atomic(uint offset, uint compare, uint value) {"));
  EXPECT_TRUE(Contains(hlsl.text, "  b.InterlockedAdd(offset, -value, original_value);\n"));
  // The offset is in bytes: element 3 with a stride of 4 gives 12.
  EXPECT_TRUE(Contains(hlsl.text, "b_atomic(12u, 3u, 4u)"));
  EXPECT_EQ(ValidateHlslWithGlslang(hlsl.text, PipelineStage::kCompute, "main"), "") << hlsl.text;
}

TEST(HlslAtomicTest, SignedStorageAtomicsPassIntValues) {
  // HLSL's int overloads of the buffer's interlocked methods are the signed operations. glslang's
  // HLSL front end makes unsigned ones of them (and invalid SPIR-V), so the text is the check.
  const HlslGenerated hlsl = Accepted(
      "@group(0) @binding(0) var<storage, read_write> s: atomic<i32>;\n"
      "@compute @workgroup_size(1) fn main() { atomicMin(&s, -4); }\n");
  // The int parameter selects the signed overload. Read as unsigned, -4 would be 4294967292, and
  // the minimum with a stored 5 would wrongly stay 5.
  EXPECT_TRUE(Contains(hlsl.text,
                       "int s_atomic(uint offset, int value) {\n"
                       "  int original_value = 0;\n"
                       "  s.InterlockedMin(offset, value, original_value);\n"
                       "  return original_value;\n"
                       "}\n"));
  EXPECT_TRUE(Contains(hlsl.text, "s_atomic(0u, -4)"));
}

TEST(HlslAtomicTest, AnAtomicThroughAPointerParameterIsRefused) {
  // The atomic reaches its variable through the parameter p, so the writer meets the operation
  // without a variable named in it.
  WaivedProgram made = WithWaivedPointerParameters(
      "var<workgroup> n: atomic<u32>;\n"
      "fn bump(p: ptr<workgroup, atomic<u32>>) { atomicAdd(p, 1u); }\n"
      "@compute @workgroup_size(1) fn main() { bump(&n); }\n");
  // The program is moved into the input, so made must not be used after this.
  PassInput input(std::move(made));
  const WriterRun run = WriteProgram(*input.program);
  EXPECT_FALSE(run.ok);
  // The refusal must be an ordinary error message for the user, not an internal error.
  EXPECT_TRUE(run.internal_errors.empty());
  EXPECT_TRUE(Contains(run.messages, "an atomic operation through a pointer parameter"));
}

TEST(HlslBufferLengthTest, ARuntimeArraysLengthComesFromTheBuffersSize) {
  // In Tail the vec4u takes 16 bytes, so items starts at offset 16 with a stride of 8. A 48-byte
  // buffer thus holds (48 - 16) / 8 = 4 elements. GetDimensions returns the size through an
  // argument, so both calls must come before the statement that uses them.
  const HlslGenerated hlsl = Accepted(
      "struct Tail { head: vec4u, items: array<vec2f> }\n"
      "@group(0) @binding(0) var<storage, read_write> tail: Tail;\n"
      "@group(0) @binding(1) var<storage, read_write> words: array<u32>;\n"
      "@compute @workgroup_size(1) fn main() { words[0] = arrayLength(&tail.items) + arrayLength(&words); }\n");
  // The bytes past the array's offset, in strides.
  EXPECT_TRUE(Contains(hlsl.text,
                       "  uint hule_tmp;\n"
                       "  tail.GetDimensions(hule_tmp);\n"
                       "  uint hule_tmp_1;\n"
                       "  words.GetDimensions(hule_tmp_1);\n"
                       "  words.Store(0u, asuint((((hule_tmp - 16u) / 8u) + ((hule_tmp_1 - 0u) / 4u))));\n"));
  EXPECT_EQ(ValidateHlslWithGlslang(hlsl.text, PipelineStage::kCompute, "main"), "") << hlsl.text;
}

// --- Dynamic-index writes ---

TEST(HlslDynamicIndexTest, OneHelperPerTypeAndForm) {
  // The writes to a and b share a type and so a helper, while d needs the name that the program's
  // empty function already holds. The writes to m and n separate the two matrix forms, a whole
  // column and a single element.
  const HlslGenerated hlsl = Accepted(
      "fn set_float2() {}\n"
      "fn f(i: i32, x: f32) {\n"
      "  var a: vec3f; var b: vec3f; var c: vec4f; var d: vec2f;\n"
      "  var m: mat4x4f; var n: mat2x3f;\n"
      "  a[i] = x; b[i] = x; c[i] = x; d[i] = x;\n"
      "  m[i] = vec4f(x); n[i][1] = x; c[i] += x;\n"
      "  set_float2();\n"
      "}\n");
  // The index is compared with every position at once, and only the matching component takes the
  // new value: idx 1 gives (false, true, false), so just y changes. An index out of range matches
  // nothing and leaves the vector as it was.
  EXPECT_TRUE(Contains(hlsl.text,
                       "void set_float3(inout float3 vec, int idx, float val) {\n"
                       "  vec = (idx.xxx == int3(0, 1, 2)) ? val.xxx : vec;\n"
                       "}\n"));
  EXPECT_TRUE(Contains(hlsl.text, "  set_float3(a, i, x);\n  set_float3(b, i, x);\n"));
  EXPECT_EQ(CountOf(hlsl.text, "void set_float3("), 1u);
  EXPECT_TRUE(Contains(hlsl.text, "  vec = (idx.xxxx == int4(0, 1, 2, 3)) ? val.xxxx : vec;\n"));
  // A program function already has the name: the helper takes another.
  EXPECT_TRUE(Contains(hlsl.text, "void set_float2_1(inout float2 vec, int idx, float val) {\n"
                                  "  vec = (idx.xx == int2(0, 1)) ? val.xx : vec;\n"));
  // Each case writes through a constant index, so no dynamic index into the matrix remains. There
  // is no default case, so an index out of range changes nothing.
  EXPECT_TRUE(Contains(hlsl.text,
                       "void set_matrix_float4x4(inout float4x4 mat, int col, float4 val) {\n"
                       "  switch (col) {\n"
                       "    case 0: mat[0] = val; break;\n"
                       "    case 1: mat[1] = val; break;\n"
                       "    case 2: mat[2] = val; break;\n"
                       "    case 3: mat[3] = val; break;\n"
                       "  }\n"
                       "}\n"));
  // With both indices free, the switch picks the column and the component comparison picks the
  // row. The mat2x3f has two columns of three rows, hence two cases and three-wide masks.
  EXPECT_TRUE(Contains(hlsl.text,
                       "void set_scalar_float2x3(inout float2x3 mat, int col, int row, float val) {\n"
                       "  switch (col) {\n"
                       "    case 0:\n"
                       "      mat[0] = (row.xxx == int3(0, 1, 2)) ? val.xxx : mat[0];\n"
                       "      break;\n"
                       "    case 1:\n"
                       "      mat[1] = (row.xxx == int3(0, 1, 2)) ? val.xxx : mat[1];\n"
                       "      break;\n"
                       "  }\n"
                       "}\n"));
  // The constant row 1 is passed like any other index, as the dynamic column alone makes the
  // helper necessary.
  EXPECT_TRUE(Contains(hlsl.text, "  set_scalar_float2x3(n, i, 1, x);\n"));
  // A compound assignment writes the combined value.
  EXPECT_TRUE(Contains(hlsl.text, "  set_float4(c, i, (c[i] + x));\n"));
  // The generic spelling of a type is no identifier: the helper's name keeps its words.
  const HlslGenerated half = Accepted("enable f16;\nfn g(i: i32) { var h: vec3h; h[i] = 1.0h; }\n");
  // Angle brackets, comma and space cannot stand in an identifier, so vector<float16_t, 3>
  // contributes vector_float16_t_3 to the name, while the parameter keeps the real type.
  EXPECT_TRUE(Contains(half.text, "void set_vector_float16_t_3(inout vector<float16_t, 3> vec, int idx, float16_t val) {"));
}

}  // namespace
}  // namespace shc
