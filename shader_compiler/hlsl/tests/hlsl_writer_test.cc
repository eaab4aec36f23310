// The HLSL text writer: programs and the fragments their text must hold, through the back end's
// entry; the interface structures and refusals through the writer alone, over programs whose entry
// points have not been lowered.

#include "shader_compiler/hlsl/hlsl_writer.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/ast/clone_context.h"
#include "shader_compiler/hlsl/hlsl_attributes.h"
#include "shader_compiler/hlsl/hlsl_names.h"
#include "shader_compiler/hlsl/tests/hlsl_test_support.h"

namespace shc {
namespace {

// Checks the HLSL text at several depths. Table cases go through the whole back end and are
// searched for fragments, while other tests run the writer alone, so that entry point structures,
// refused constructs and marked functions reach it as they were written. A few call single writer
// functions on a stream or a writer of their own and compare the output exactly. Fragment checks
// tolerate extra text around them; the exact comparisons are there for output where anything
// additional would be an error.
struct TextCase {
  const char* name;
  const char* wgsl;
  std::vector<std::string> present;
  // Left out by cases that have nothing to forbid; an empty list makes its loop below do nothing.
  std::vector<std::string> absent = {};
};

// A case whose present list is empty still checks something: that generation succeeds and raises
// no internal error.
void CheckCases(std::span<const TextCase> cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    InternalErrors errors;
    const HlslGenerated generated = GenerateFor(c.wgsl);
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
    // Without text the fragment checks would only repeat one failure many times, so the
    // diagnostics are reported instead and the next case runs.
    if (!generated.ok) {
      ADD_FAILURE() << generated.messages;
      continue;
    }
    for (const std::string& part : c.present) EXPECT_TRUE(Contains(generated.text, part));
    for (const std::string& part : c.absent) EXPECT_TRUE(Lacks(generated.text, part));
  }
}

// WGSL matrices are declared with columns as HLSL rows: mat3x2f, three columns of two, becomes
// float3x2, three rows of two. This transposes the matrix, so products swap their operands: v * m
// is written mul(m, v), and a plain infix star would multiply by component. Scaling by a number is
// by component anyway and stays infix.
TEST(HlslWriterTest, ModuleLayoutAndExpressions) {
  // Uniform sizes round up to rows of 16 bytes: five u32 take 20 bytes and so 2 rows, 32 bytes
  // fill exactly 2, and a member of size 33 spills into a third. The logical operators use an if
  // on a temporary so that the right operand is evaluated only when the left one does not decide;
  // two in one statement need two names, hence hule_tmp_1.
  const TextCase cases[] = {
      {"directives, aliases, constants and assertions write nothing",
       "enable f16;\ndiagnostic(off, derivative_uniformity);\nalias A = vec4f;\nconst c = 3;\nconst_assert c > 2;\n",
       {}},
      {"one blank line between functions, after variables, none between variables",
       "var<private> a: i32;\nvar<private> b: i32;\nfn f() { a = 1; }\nfn g() { b = 2; }\n",
       {"static int a = 0;\nstatic int b = 0;\n\nvoid f() {\n  a = 1;\n}\n\nvoid g() {\n  b = 2;\n}\n"}},
      {"a structure used only in buffers is not declared",
       "struct S { a: u32, b: f32 }\n"
       "@group(0) @binding(0) var<storage, read_write> data: S;\n"
       "@group(0) @binding(1) var<uniform> constants: S;\n",
       {"RWByteAddressBuffer data : register(u0);", "cbuffer cbuffer_constants : register(b1) {\n  uint4 constants[1];\n};"},
       {"struct S"}},
      {"the same structure as a private variable's type is declared",
       "struct S { a: u32, b: f32 }\n"
       "@group(0) @binding(0) var<storage, read_write> data: S;\n"
       "var<private> p: S;\n",
       {"struct S {\n  uint a;\n  float b;\n};", "static S p = (S)0;"}},
      {"logical or and and through temporaries, two in one statement",
       "var<private> a: bool;\nvar<private> b: bool;\nvar<private> r: bool;\n"
       "fn f() { r = (a || b) == (b && a); }\n",
       {"  bool hule_tmp = a;\n  if (!hule_tmp) {\n    hule_tmp = b;\n  }\n"
        "  bool hule_tmp_1 = b;\n  if (hule_tmp_1) {\n    hule_tmp_1 = a;\n  }\n"
        "  r = ((hule_tmp) == (hule_tmp_1));\n"}},
      {"a vector times a matrix is mul with the matrix first; a scalar times a matrix is infix",
       "var<private> v: vec4f;\nvar<private> m: mat4x4f;\n"
       "fn f() { v = v * m; v = m * v; m = m * m; m = 2.0 * m; }\n",
       {"v = mul(m, v);", "v = mul(v, m);", "m = mul(m, m);", "m = (2.0f * m);"}},
      {"uniform buffers are rows of four words",
       "struct A { a: u32, b: u32, c: u32, d: u32, e: u32 }\n"
       "struct B { a: vec4f, b: vec4f }\n"
       "struct C { @size(33) a: u32 }\n"
       "@group(0) @binding(0) var<uniform> twenty: A;\n"
       "@group(0) @binding(1) var<uniform> thirty_two: B;\n"
       "@group(0) @binding(2) var<uniform> thirty_three: C;\n",
       {"uint4 twenty[2];", "uint4 thirty_two[2];", "uint4 thirty_three[3];"}},
      {"bitcasts: the intrinsics, the value alone, one f16 helper for two uses",
       "enable f16;\n"
       "var<private> h: vec2<f16>;\nvar<private> u: u32;\nvar<private> w: u32;\nvar<private> f: f32;\n"
       "var<private> q: vec4<f16>;\nvar<private> pair: vec2u;\n"
       "fn g() { u = bitcast<u32>(h); w = bitcast<u32>(h); u = bitcast<u32>(f); f = bitcast<f32>(u);"
       " w = bitcast<u32>(w); q = bitcast<vec4<f16>>(pair); }\n",
       {"uint hule_bitcast_from_f16(vector<float16_t, 2> src) {\n  uint2 bits = f32tof16(float2(src));\n"
        "  return asuint(uint(bits.x | (bits.y << 16u)));\n}\n",
        "u = hule_bitcast_from_f16(h);\n  w = hule_bitcast_from_f16(h);", "u = asuint(f);", "f = asfloat(u);",
        "w = w;", "vector<float16_t, 4> hule_bitcast_to_f16(uint2 src) {",
        "float16_t(low.x), float16_t(high.x), float16_t(low.y), float16_t(high.y)"}},
      {"type names",
       "enable f16;\n"
       "var<private> a: array<array<f32, 2>, 4>;\nvar<private> m: mat3x2f;\nvar<private> hm: mat3x2<f16>;\n"
       "var<private> hv: vec4<f16>;\nvar<private> fv: vec4f;\nvar<workgroup> counter: atomic<u32>;\n",
       {"static float a[4][2] = (float[4][2])0;", "static float3x2 m = float3x2(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);",
        "static matrix<float16_t, 3, 2> hm = ", "static vector<float16_t, 4> hv = ", "static float4 fv = ",
        "groupshared uint counter;"}},
  };
  CheckCases(cases);
  // The table can only say that fragments are present or absent; this compares the whole text and
  // so proves that such declarations leave not even a blank line.
  EXPECT_EQ(GenerateFor("enable f16;\nalias A = vec4f;\nconst c = 3;\nconst_assert c > 2;\n").text, "");
  // A helper made while writing the last function still opens the text.
  const HlslGenerated late = GenerateFor(
      "enable f16;\nvar<private> h: vec2<f16>;\nvar<private> u: u32;\nfn first() { u = 1u; }\n"
      "fn last() { u = bitcast<u32>(h); }\n");
  // Stops the test here if generation failed, since the position check below says nothing about an
  // empty text.
  ASSERT_TRUE(late.ok) << late.messages;
  // HLSL needs a function declared before its use, so the helper must come first although the need
  // for it arises only in the second function.
  EXPECT_TRUE(late.text.starts_with("uint hule_bitcast_from_f16(")) << late.text;
}

// Infinity and NaN have no literal form, so a zero is written with the real value in a comment
// beside it. Negative zero does have one and must keep its sign.
TEST(HlslWriterTest, HalfLiterals) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {1.5f, "1.5h"},
      {-0.0f, "-0.0h"},
      {std::numeric_limits<float>::infinity(), "0.0h /* inf */"},
      {-std::numeric_limits<float>::infinity(), "0.0h /* -inf */"},
      {std::numeric_limits<float>::quiet_NaN(), "0.0h /* nan */"},
  };
  for (const Case& c : cases) {
    // A new stream for each value, since the comparison covers all that was written to it.
    StringStream out;
    WriteF16Literal(out, c.value);
    EXPECT_EQ(out.str(), c.text);
  }
}

// Register letters follow the kind of access: s for samplers, t for what is only read, u for what
// can be written, b for uniform buffers. The storage buffer ro is therefore t0 and rw is u1. A
// group other than 0 adds a space, so group 1, binding 2 gives s2, space1, while group 0 writes
// none.
TEST(HlslWriterTest, DeclarationsAndConstants) {
  // The cast (S)0 is chosen only for a value that is zero in every bit: S(0.0, 0) takes it, but
  // S(-0.0, 0) would lose its sign and gets a named constant instead. These constants share one
  // run of names through the program, so the array at module scope takes c and the functions take
  // c_1 and c_2.
  const TextCase cases[] = {
      {"compute workgroup size",
       "@compute @workgroup_size(8) fn main() {}\n", {"[numthreads(8, 1, 1)]\nvoid main() {\n  return;\n}\n"}},
      {"register letters and spaces",
       "@group(1) @binding(2) var s: sampler;\n"
       "@group(0) @binding(2) var s0: sampler_comparison;\n"
       "@group(0) @binding(3) var t: texture_2d<f32>;\n"
       "@group(0) @binding(4) var st: texture_storage_2d<r32float, write>;\n"
       "@group(0) @binding(6) var ms: texture_multisampled_2d<i32>;\n"
       "@group(0) @binding(0) var<storage, read> ro: array<u32>;\n"
       "@group(0) @binding(1) var<storage, read_write> rw: array<u32>;\n"
       "@group(2) @binding(0) var<uniform> u: vec4f;\n",
       {"SamplerState s : register(s2, space1);", "SamplerComparisonState s0 : register(s2);",
        "Texture2D<float4> t : register(t3);", "RWTexture2D<float4> st : register(u4);",
"Texture2DMS<int4> ms : register(t6);",
        "ByteAddressBuffer ro : register(t0);", "RWByteAddressBuffer rw : register(u1);",
        "cbuffer cbuffer_u : register(b0, space2) {\n  uint4 u[1];\n};"}},
      {"zero values of private variables; workgroup variables have none",
       "struct S { a: f32, b: i32 }\nvar<private> p: S;\nvar<private> v: vec3f;\nvar<private> h: f32;\n"
       "var<workgroup> w: array<u32, 4>;\n",
       {"static S p = (S)0;", "static float3 v = float3(0.0f, 0.0f, 0.0f);", "static float h = 0.0f;",
        "groupshared uint w[4];"}},
      {"constants: splats, vectors, structures in expressions, -0.0 kept",
       "struct S { a: f32, b: i32 }\n"
       "var<private> two = vec3i(2);\nvar<private> three = vec3i(1, 2, 3);\n"
       "var<private> minus_zero = array(-0.0, 0.0);\n"
       "fn f() -> S { return S(1.5, 2); }\nfn g() -> S { return S(-0.0, 0); }\nfn z() -> S { return S(0.0, 0); }\n",
       {"static int3 two = (2).xxx;", "static int3 three = int3(1, 2, 3);",
        "static const float c[2] = {-0.0f, 0.0f};\nstatic float minus_zero[2] = c;",
        "S f() {\n  const S c_1 = {1.5f, 2};\n  return c_1;\n}", "  const S c_2 = {-0.0f, 0};\n  return c_2;",
        "return (S)0;"}},
      {"a builtin's result structure is declared in front, under one fresh name",
       "var<private> r = modf(1.5f);\nvar<private> s = modf(2.25f);\n",
       {"struct modf_result_f32 {\n  float fract;\n  float whole;\n};\n",
        "static const modf_result_f32 c = {0.5f, 1.0f};\nstatic modf_result_f32 r = c;",
        "static const modf_result_f32 c_1 = {0.25f, 2.0f};\nstatic modf_result_f32 s = c_1;"},
       {"__modf"}},
      {"functions: array results, pointer parameters, discard",
       "var<private> counter: i32;\n"
       "fn arr() -> array<f32, 2> { return array(1.0, 2.0); }\n"
       "fn inc(p: ptr<private, i32>) { *p = *p + 1; }\n"
       "fn use_it() { inc(&counter); }\n"
       "fn picky(x: f32) -> f32 { if (x < 0.0) { discard; } return x; }\n"
       "fn plain(x: f32) { if (x < 0.0) { discard; } }\n",
       {"typedef float arr_ret[2];\narr_ret arr() {", "void inc(inout int p) {\n  p = (p + 1);\n}", "inc(counter);",
        "float picky(float x) {\n  if (true) {\n    if ((x < 0.0f)) {\n      discard;\n    }\n    return x;\n  }\n"
        "  float unused;\n  return unused;\n}",
        "void plain(float x) {\n  if ((x < 0.0f)) {\n    discard;\n  }\n}"}},
      {"statements: else-if temporaries in their own branch, switch, compound assignment",
       "var<private> a: bool;\nvar<private> b: bool;\nvar<private> n: i32;\n"
       "fn f() { if (a) { n = 1; } else if (a || b) { n = 2; } else { n = 3; }\n"
       "  switch (n) { case 1, 2: { n = 4; } default: { return; } }\n  n += 2; n++; }\n",
       {"  if (a) {\n    n = 1;\n  } else {\n    bool hule_tmp = a;\n    if (!hule_tmp) {\n      hule_tmp = b;\n    }\n"
        "    if ((hule_tmp)) {\n      n = 2;\n    } else {\n      n = 3;\n    }\n  }\n",
        "  switch (n) {\n    case 1: case 2: {\n", "    default: {\n      return;\n      break;\n    }\n",
        "  n += 2;\n  n++;\n"}},
  };
  // The discard case shows two shapes: picky returns a value, so its body is wrapped in if (true)
  // with a dummy return after it, while the void function plain needs no wrapper. In the else-if
  // case the temporary for a || b sits inside the else branch, so it is computed only after the
  // first condition has failed.
  CheckCases(cases);
}

// The writer runs alone here because the full back end would lower the entry points first, and the
// attributes would no longer stand on the program's own structures.
TEST(HlslWriterTest, InterfaceStructuresCarrySemantics) {
  const WriterRun vertex = WriteOnly(
      "struct VOut { @builtin(position) @invariant pos: vec4f, @location(2) @interpolate(flat) id: u32,"
      " @location(3) @interpolate(linear, centroid) uv: vec2f }\n"
      "@vertex fn vs() -> VOut { return VOut(vec4f(0.0), 0, vec2f(0.5)); }\n");
  ASSERT_TRUE(vertex.ok) << vertex.messages;
  EXPECT_TRUE(vertex.internal_errors.empty());
  // Locations keep their number in the semantic, so location 2 becomes TEXCOORD2. The attributes
  // become modifiers in front of the type: invariant turns into precise, flat into nointerpolation
  // and linear into noperspective, with centroid following it.
  EXPECT_TRUE(Contains(vertex.text, "struct VOut {\n  precise float4 pos : SV_Position;\n"
                                    "  nointerpolation uint id : TEXCOORD2;\n"
                                    "  noperspective centroid float2 uv : TEXCOORD3;\n};"));
  // A non-zero structure value outside an initializer: a constant declared the line before.
  EXPECT_TRUE(Contains(vertex.text, "VOut vs() {\n  const VOut c = {(0.0f).xxxx, 0u, (0.5f).xx};\n"
                                    "  return c;\n}"));

  const WriterRun fragment = WriteOnly(
      "enable dual_source_blending;\n"
      "struct FOut { @location(0) @index(0) a: vec4f, @location(0) @index(1) b: vec4f }\n"
      "@fragment fn fs() -> FOut { return FOut(vec4f(0.0), vec4f(0.0)); }\n");
  ASSERT_TRUE(fragment.ok) << fragment.messages;
  // Both members have location 0, so the blend index has to tell the targets apart: index 1 lands
  // on SV_Target1.
  EXPECT_TRUE(Contains(fragment.text, "float4 a : SV_Target0;\n  float4 b : SV_Target1;"));
}

// Each program is valid WGSL with no form in the writer's output. The writer has to report that
// through its diagnostics and return false; an internal error would mean that it treated the
// program as broken.
TEST(HlslWriterTest, RefusalsAreErrorsOfTheWriter) {
  struct Case {
    const char* name;
    const char* wgsl;
    // Searched for inside the collected messages, so further diagnostics beside it do not fail the
    // case.
    std::string message;
  };
  const Case cases[] = {
      {"an override at module scope", "override n: u32 = 4;\n@compute @workgroup_size(1) fn main() { _ = n; }\n",
       std::string(kHlslOverrideMessage)},
      {"a builtin without HLSL semantic",
       "struct In { @builtin(num_workgroups) n: vec3u }\n@compute @workgroup_size(1) fn main(i: In) {}\n",
       "HLSL writer: the builtin num_workgroups has no HLSL semantic"},
      {"a push constant", "enable push_constant;\nvar<push_constant> p: u32;\n"
       "@compute @workgroup_size(1) fn main() { _ = p; }\n", "HLSL writer: unhandled address space push_constant"},
      {"a pointer let indexed at run time",
       "var<private> a: array<f32, 4>;\n"
       "fn f(i: u32) { let p = &a[i]; *p = 1.0; }\n@compute @workgroup_size(1) fn main() { f(1u); }\n",
       "HLSL writer: a pointer let whose address is indexed at run time has no HLSL form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WriterRun run = WriteOnly(c.wgsl);
    EXPECT_FALSE(run.ok);
    // The index is evaluated only on failure, when the list is known to hold an entry.
    EXPECT_TRUE(run.internal_errors.empty()) << run.internal_errors[0];
    EXPECT_TRUE(Contains(run.messages, c.message));
  }
}

// Calls the function emitter directly, so that the text can be examined at the point where it gave
// up.
TEST(HlslWriterTest, AWorkgroupSizeLeftToAnOverrideStopsTheSignature) {
  PassInput input("override n: u32 = 4;\n@compute @workgroup_size(2, n) fn main() {}\n");
  InternalErrors errors;
  HlslTextWriter writer(*input.program);
  // The override is not a function, so main is the first and only entry of this list.
  EXPECT_FALSE(EmitHlslEntryPointFunction(writer, input.program->Module().functions()[0]));
  EXPECT_EQ(MessagesOf(writer.diagnostics), std::string(kHlslOverrideMessage) + "\n");
  // The constant 2 and its separator were already written when n proved to be an override. Nothing
  // of the signature or the body may follow.
  EXPECT_EQ(GetHlslWriterText(writer), "[numthreads(2, \n");
  EXPECT_TRUE(errors.messages().empty());
}

// The functions the buffer access lowering marks stand for accesses, not for functions: only a
// storage atomic becomes an HLSL function (written with the atomics).
TEST(HlslWriterTest, BufferIntrinsicFunctionsAreNotDeclared) {
  using Operation = HlslMemoryIntrinsicAttribute::Operation;
  struct Mark {
    AddressSpace space;
    Operation operation;
    // True when the marked function must leave no trace and the text holds kept alone; false when
    // it must appear as a function of its own. Both the address space and the operation count: the
    // same atomic add gives no function for uniform.
    bool written;
  };
  const Mark marks[] = {
      {AddressSpace::kStorage, Operation::kLoad, true},
      {AddressSpace::kUniform, Operation::kLoad, true},
      {AddressSpace::kUniform, Operation::kAtomicAdd, true},
      {AddressSpace::kStorage, Operation::kAtomicAdd, false},
  };
  for (const Mark& mark : marks) {
    SCOPED_TRACE(static_cast<uint32_t>(mark.operation));
    // The body of access is only a carrier for the mark and never shows in the expected text. The
    // function kept has no mark and must come through in each run.
    PassInput input("@must_use fn access(offset: u32) -> u32 { return offset; }\nfn kept() {}\n");
    ProgramBuilder destination;
    CloneContext clone(&destination, input.program->program_id());
    // Symbols are cloned before data is registered, so the buffer's new name joins a table that
    // already knows the program's own names.
    clone.CloneSymbolsOf(input.program->Symbols());
    const Symbol buffer = destination.Symbols().RegisterSymbol("data");
    // The insertion is tied to the attribute list of the source's first function, access, and has
    // to be registered before CloneModule, which carries it out while copying.
    clone.InsertBack(input.program->Module().functions()[0]->attributes(), [&]() -> const AstNode* {
      return destination.Create<HlslMemoryIntrinsicAttribute>(Source{}, buffer, mark.space, mark.operation, 0u);
    });
    clone.CloneModule(input.program->Module());
    const TransformResult marked = ResolveTransformResult(std::move(destination));
    // An invalid program would make the writer's result meaningless, so the test ends here and
    // prints why the resolving failed.
    ASSERT_TRUE(marked.program().IsValid()) << FormatDiagnostics(marked.program().Diagnostics());
    const WriterRun run = WriteProgram(marked.program());
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(run.internal_errors.empty());
    if (mark.written) {
      EXPECT_EQ(run.text, "void kept() {\n}\n");
    } else {
      // A storage atomic is a function of its own, on the buffer's interlocked method.
      EXPECT_EQ(run.text,
                "uint access(uint offset, uint value) {\n"
                "  uint original_value = 0;\n"
                "  data.InterlockedAdd(offset, value, original_value);\n"
                "  return original_value;\n"
                "}\n"
                "\n"
                "void kept() {\n}\n");
    }
  }
}

// Words of the language are checked first, then the renaming that relies on them.
TEST(HlslWriterTest, CollidingNamesAreRenamedOnce) {
  // Vector and matrix names are reserved for sizes up to 4: uint3x2 is taken, while float5 and
  // uint4x5 below are free. Case matters for float4, since Float4 is free, and a suffixed name
  // such as float4_1 is free as well, which is what makes the renaming work.
  for (const char* word : {"float4", "asuint", "lerp", "matrix", "line", "cbuffer", "uint3x2", "min16float4",
                           "SamplerState", "groupshared"}) {
    EXPECT_TRUE(IsReservedHlslWord(word)) << word;
  }
  for (const char* word : {"float5", "uint4x5", "main", "value", "float4_1", "Float4"}) {
    EXPECT_FALSE(IsReservedHlslWord(word)) << word;
  }
  // Puts a reserved word in every kind of place: a structure, its members, a variable and a
  // function.
  const HlslGenerated generated = GenerateFor(
      "struct matrix { line: f32, cbuffer: u32 }\n"
      "var<private> float4: matrix;\n"
      "var<private> float4_1: f32;\n"
      "fn asuint(x: f32) -> f32 { return x * 2.0; }\n"
      "fn f() { float4.line = asuint(float4.line) + float4_1; }\n");
  ASSERT_TRUE(generated.ok) << generated.messages;
  EXPECT_TRUE(Contains(generated.text, "struct matrix_1 {\n  float line_1;\n  uint cbuffer_1;\n};"));
  // float4_1 is the program's own name: the renamed float4 takes the next one.
  EXPECT_TRUE(Contains(generated.text, "static matrix_1 float4_2 = (matrix_1)0;"));
  EXPECT_TRUE(Contains(generated.text, "float asuint_1(float x) {"));
  // Every use has to follow its declaration to the new name. A call left as asuint would reach the
  // HLSL intrinsic, which reinterprets bits, instead of the program's function, which doubles its
  // argument.
  EXPECT_TRUE(Contains(generated.text, "float4_2.line_1 = (asuint_1(float4_2.line_1) + float4_1);"));
}

}  // namespace
}  // namespace shc
