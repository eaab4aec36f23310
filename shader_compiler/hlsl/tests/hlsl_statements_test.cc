// Loops, local declarations, builtin calls, texture calls and constructors as the writer spells
// them: programs and the fragments their text must hold.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_compiler/hlsl/tests/hlsl_test_support.h"

namespace shc {
namespace {

// Generates HLSL from small WGSL programs and searches the result for the exact spelling of
// statements, indentation and temporaries included. Each table-driven test fills an array of cases
// and hands it to one shared checker, which runs the back end on a fresh program per case and
// reports under the case's name. Fragments are looked up one by one, so their order in a list is
// not checked; lines that must follow each other stand in a single string. The last test generates
// nothing and asks the writer for a builtin's name directly.
struct TextCase {
  const char* name;
  const char* wgsl;
  std::vector<std::string> present;
  // Fragments the text must not hold, for output that could contain every wanted fragment and
  // still be wrong. The default lets a case leave the list out.
  std::vector<std::string> absent = {};
};

// Failures here are non-fatal, so one bad case does not keep the later ones from running.
void CheckCases(std::span<const TextCase> cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Collects for this case alone and exists before the generation starts, so that errors raised
    // on the way are attributed to the right case.
    InternalErrors errors;
    const HlslGenerated generated = GenerateFor(c.wgsl);
    // The streamed operand is evaluated only when the expectation fails, so the index never
    // touches an empty list.
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
    if (!generated.ok) {
      ADD_FAILURE() << generated.messages;
      // A failed generation leaves the text empty: every wanted fragment would then be reported
      // missing and bury the diagnostics, while the unwanted ones would pass without meaning
      // anything.
      continue;
    }
    for (const std::string& part : c.present) EXPECT_TRUE(Contains(generated.text, part));
    for (const std::string& part : c.absent) EXPECT_TRUE(Lacks(generated.text, part));
  }
}

// WGSL runs the continuing block after a continue too, which a plain HLSL while does not, so its
// code is copied before each continue that belongs to the loop. In the first case n = 4 takes the
// first branch: the copy makes it 5, then the loop continues. Without the copy n would stay 4 and
// the loop would never end. A break gets no copy, since it leaves without continuing.
TEST(HlslStatementsTest, Loops) {
  // A condition such as a && i < 4 needs a temporary and an if to keep its short circuit, and
  // these must run again on each pass. They therefore move into the body of a while (true),
  // followed by a negated test that breaks. The i++ then has no header to stand in and is copied
  // like a continuing block; with a plain condition it stays in the for header, where a continue
  // reaches it by itself.
  const TextCase cases[] = {
      {"loop: the continuing block before every continue and at the end of the body",
       "var<private> n: i32;\n"
       "fn f() {\n"
       "  loop {\n"
       "    if (n > 3) { continue; }\n"
       "    if (n > 9) { break; }\n"
       "    continuing { n = n + 1; }\n"
       "  }\n"
       "}\n",
       {"  while (true) {\n"
        "    if ((n > 3)) {\n"
        "      {\n        n = (n + 1);\n      }\n"
        "      continue;\n"
        "    }\n"
        "    if ((n > 9)) {\n      break;\n    }\n"
        "    {\n      n = (n + 1);\n    }\n"
        "  }\n"}},
      {"break if closes the continuing block",
       "var<private> n: i32;\nfn f() { loop { continuing { n = n + 1; break if n > 4; } } }\n",
       {"    {\n      n = (n + 1);\n      if ((n > 4)) { break; }\n    }\n"}},
      {"a simple for is one header line inside a block of its own",
       "var<private> n: i32;\nfn f() { for (var i = 0; i < 4; i++) { n = n + i; } }\n",
       {"  {\n    for(int i = 0; (i < 4); i++) {\n      n = (n + i);\n    }\n  }\n"}},
      {"a for without initializer, condition or continuing keeps the empty parts",
       "var<private> n: i32;\nfn f() { for (;;) { n = n + 1; if (n > 3) { break; } } }\n",
       {"    for(; ; ) {\n"}},
      {"a for whose condition needs statements is an endless loop with a break",
       "var<private> a: bool;\nvar<private> n: i32;\n"
       "fn f() { for (var i = 0; a && i < 4; i++) { if (n > 2) { continue; } n = n + i; } }\n",
       {"  {\n    int i = 0;\n    while (true) {\n"
        "      bool hule_tmp = a;\n      if (hule_tmp) {\n        hule_tmp = (i < 4);\n      }\n"
        "      if (!(((hule_tmp)))) { break; }\n"
        "      if ((n > 2)) {\n        i++;\n        continue;\n      }\n"
        "      n = (n + i);\n      i++;\n    }\n  }\n"}},
      {"a while with a plain condition stays a while; a continue in it writes nothing more",
       "var<private> n: i32;\nfn f() { while (n < 4) { n = n + 1; if (n == 2) { continue; } } }\n",
       {"  while ((n < 4)) {\n    n = (n + 1);\n    if ((n == 2)) {\n      continue;\n    }\n  }\n"}},
      {"a while whose condition needs statements is an endless loop",
       "var<private> a: bool;\nvar<private> n: i32;\nfn f() { while (a || n < 4) { n = n + 1; } }\n",
       {"  while (true) {\n    bool hule_tmp = a;\n    if (!hule_tmp) {\n      hule_tmp = (n < 4);\n    }\n"
        "    if (!(((hule_tmp)))) { break; }\n    n = (n + 1);\n  }\n"}},
      {"a continue of an inner while does not write the outer loop's continuing code",
       "var<private> n: i32;\n"
       "fn f() { loop { while (n < 2) { continue; } continuing { n = n + 7; break if n > 9; } } }\n",
       {"    while ((n < 2)) {\n      continue;\n    }\n"}},
  };
  // Each case is a program of its own, so the temporaries' names start again at hule_tmp in each.
  CheckCases(cases);
}

// A var without an initializer must be written with an explicit zero, because WGSL defines it as
// zero while an HLSL local would be undefined. Scalars and matrices spell the zero out; structures
// and arrays cast 0 to their type.
TEST(HlslStatementsTest, LocalDeclarations) {
  // The search for a matrix goes through nested types: Deep has no matrix member itself but
  // reaches one through an array of WithMatrix, so d loses its const. A bare matrix such as m
  // keeps it.
  const TextCase cases[] = {
      {"var with and without an initializer",
       "struct S { a: f32, b: vec2i }\n"
       "fn f(x: f32) -> f32 { var a: f32; var b = x; var s: S; var m: mat2x2f; var v: array<u32, 3>;\n"
       "  return a + b + s.a + m[0].x + f32(v[0]); }\n",
       {"float a = 0.0f;", "float b = x;", "S s = (S)0;", "float2x2 m = float2x2(0.0f, 0.0f, 0.0f, 0.0f);",
        "uint v[3] = (uint[3])0;"}},
      {"let: const unless a structure or array holds a matrix",
       "struct Plain { a: f32 }\n"
       "struct WithMatrix { m: mat2x2f }\n"
       "struct Deep { inner: array<WithMatrix, 2> }\n"
       "fn f(x: f32) -> f32 {\n"
       "  let a = x;\n"
       "  let v = vec3f(x);\n"
       "  let m = mat2x2f(x, x, x, x);\n"
       "  let p = Plain(x);\n"
       "  let w = WithMatrix(m);\n"
       "  let am = array(m, m);\n"
       "  let d = Deep(array(w, w));\n"
       "  return a + v.x + m[0].x + p.a + w.m[0].x + am[1][0].x + d.inner[0].m[1].y;\n"
       "}\n",
       {"const float a = x;", "const float3 v = float3((x).xxx);", "const float2x2 m = float2x2(x, x, x, x);",
        "const Plain p = {x};", "  WithMatrix w = {m};", "  float2x2 am[2] = {m, m};", "  Deep d = {{w, w}};"},
       {"const WithMatrix", "const float2x2 am", "const Deep"}},
      {"a pointer let is not declared: its address is written at each use",
       "struct S { a: array<vec2f, 2> }\n"
       "fn f(x: f32) -> f32 {\n  var v = vec3f(x);\n  var s: S;\n  let p = &v;\n  let q = &s.a[1];\n"
       "  (*p).x = 4.0;\n  (*q).y = (*p).z;\n  return v.x + s.a[1].y;\n}\n",
       {"  v.x = 4.0f;", "  s.a[1].y = v.z;"}, {"p =", "q ="}},
  };
  CheckCases(cases);
}

// Constructor spelling depends on type and arguments: vec3(x) becomes the swizzle (x).xxx, S(x,
// 1u) a brace list, and S() a cast of 0. The function quantizeToF16 has no single counterpart and
// becomes a round trip through f32tof16 and f16tof32.
TEST(HlslStatementsTest, CallsAndConstructors) {
  const TextCase cases[] = {
      {"renamed intrinsics and kept names",
       "var<private> a: vec3f;\nvar<private> b: vec3f;\n"
       "fn f() -> vec3f { return mix(a, b, vec3f(0.5)) + fract(a) + clamp(a, b, b) + inverseSqrt(a) + fma(a, b, a); }\n",
       {"lerp(a, b, (0.5f).xxx)", "frac(a)", "clamp(a, b, b)", "rsqrt(a)", "mad(a, b, a)"}},
      {"constructors: splat, braces, the zero value; conversions",
       "struct S { a: f32, b: u32 }\n"
       "var<private> x: f32;\nvar<private> n: i32;\n"
       "fn f() -> f32 { let v = vec3(x); let s = S(x, 1u); let e = S(); let z = vec2f(); let c = u32(n);\n"
       "  let w = vec4f(v, x); let q = quantizeToF16(x);\n"
       "  return v.x + s.a + e.a + z.x + f32(c) + w.w + q; }\n",
       {"(x).xxx", "{x, 1u}", "const S e = (S)0;", "const float2 z = (0.0f).xx;", "uint(n)", "float4(v, x)",
        "f16tof32(f32tof16(x))"}},
  };
  CheckCases(cases);
}

// GetDimensions returns through out arguments, so a query needs a temporary declared before the
// statement that uses it. Asking for a level adds the level count as the last value: a cube yields
// width, height and levels, hence .z, and a 1-D texture yields width and levels, hence .y.
TEST(HlslStatementsTest, TextureCalls) {
  // The SampleCmp fragment would also be found in front of a stray .x, so only the absent list
  // proves that the scalar result is not swizzled. Sample on the depth texture returns a vector
  // and does need the .x.
  const TextCase cases[] = {
      {"mip-level counts: a cube gives component z of three values, a 1-D texture y of two",
       "@group(0) @binding(0) var cube: texture_cube<f32>;\n"
       "@group(0) @binding(1) var strip: texture_1d<f32>;\n"
       "@fragment fn main() -> @location(0) vec4f { return vec4f(f32(textureNumLevels(cube) + textureNumLevels(strip))); }\n",
       {"uint3 hule_tmp;", "cube.GetDimensions(0, hule_tmp.x, hule_tmp.y, hule_tmp.z);", "uint2 hule_tmp_1;",
        "strip.GetDimensions(0, hule_tmp_1.x, hule_tmp_1.y);", "hule_tmp.z", "hule_tmp_1.y"}},
      {"a size with a level asks one value more and keeps the first two; without one the whole vector",
       "@group(0) @binding(0) var image: texture_2d<f32>;\n"
       "@fragment fn main() -> @location(0) vec4f {\n"
       "  let a = textureDimensions(image, 1);\n  let b = textureDimensions(image);\n"
       "  return vec4f(f32(a.x), f32(b.y), 0.0, 1.0); }\n",
       {"uint3 hule_tmp;", "image.GetDimensions(1, hule_tmp.x, hule_tmp.y, hule_tmp.z);", "const uint2 a = hule_tmp.xy;",
        "uint2 hule_tmp_1;", "image.GetDimensions(hule_tmp_1.x, hule_tmp_1.y);", "const uint2 b = hule_tmp_1;"}},
      {"sampling: four components cut to the result, a depth comparison one, array layers packed",
       "@group(0) @binding(0) var image: texture_2d<f32>;\n"
       "@group(0) @binding(1) var layers: texture_2d_array<f32>;\n"
       "@group(0) @binding(2) var shadow: texture_depth_2d;\n"
       "@group(0) @binding(3) var smp: sampler;\n"
       "@group(0) @binding(4) var compare: sampler_comparison;\n"
       "@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f {\n"
       "  let a = textureSample(image, smp, uv);\n"
       "  let b = textureSampleLevel(layers, smp, uv, 2, 1.0).xy;\n"
       "  let c = textureSampleCompare(shadow, compare, uv, 0.5);\n"
       "  let d = textureSample(shadow, smp, uv);\n"
       "  let e = textureGather(1, image, smp, uv);\n"
       "  return a + vec4f(b, c, d) + e; }\n",
       {"image.Sample(smp, uv)", "layers.SampleLevel(smp, float3(uv, float(2)), 1.0f).xy",
        "shadow.SampleCmp(compare, uv, 0.5f)", "shadow.Sample(smp, uv).x", "image.GatherGreen(smp, uv)"},
       {"SampleCmp(compare, uv, 0.5f).x"}},
      {"loads pack the level behind the coordinates; a constant signed splat keeps its type; stores index",
       "@group(0) @binding(0) var image: texture_2d<f32>;\n"
       "@group(0) @binding(1) var target: texture_storage_2d<rgba8unorm, write>;\n"
       "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3u) {\n"
       "  let a = textureLoad(image, vec2i(0), 0);\n"
       "  let b = textureLoad(image, id.xy, 1);\n"
       "  textureStore(target, id.xy, a + b); }\n",
       {"image.Load(int3(int2((0).xx), 0))", "image.Load(uint3(id.xy, 1))", "target[id.xy] = (a + b);"}},
  };
  CheckCases(cases);
}

TEST(HlslStatementsTest, ABuiltinWithoutAnHlslIntrinsicIsAnErrorOfTheWriter) {
  // The renaming table has no entry for the barrier of textures' subgroup cousin: a code past the
  // table is refused with a diagnostic naming it.
  PassInput input("fn f() {}\n");
  HlslTextWriter writer(*input.program);
  // The object is built from the bare number 200, so no WGSL source has to produce such a builtin.
  const SemanticBuiltinFn outside(200);
  // The empty name is what a caller sees of the failure; the reason goes to the writer's
  // diagnostics.
  EXPECT_EQ(HlslBuiltinName(writer, &outside), "");
  // The line break comes from MessagesOf, which ends each message with one; comparing the whole
  // string also proves that there was just one diagnostic.
  EXPECT_EQ(MessagesOf(writer.diagnostics), "Unknown builtin method: 200\n");
}

}  // namespace
}  // namespace shc
