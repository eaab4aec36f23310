// Uniform matrix decomposition: which structures are forked and how, the reads' rewrites, and the
// refused pointer. The values read are checked on llvmpipe by the GLSL back end's tests.

#include <gtest/gtest.h>

#include "shader_compiler/transforms/tests/pass_case_support.h"
#include "shader_compiler/transforms/uniform_matrix_decomposition.h"

namespace shc {
namespace {

// Runs uniform matrix decomposition on WGSL programs and compares pieces of the output. A matrix
// in a uniform is stored as separate column vectors, in a forked structure or in a structure made
// for the matrix, and the reads are redirected to those columns. Constant columns become member
// accesses, run-time columns go through a `load_` helper with a switch, and whole values are put
// together again by a load or `conv_` function. The second test covers a pointer that cannot be
// redirected.
TEST(DecomposeUniformMatricesTest, Cases) {
  // In the first case `w` is split with its layout kept: the first column takes the alignment of
  // 32, and the last takes what remains of the size, 40 - 8 = 32, as a vec2<f32> fills 8 bytes.
  // The columns of `m` get two underscores because the structure already has a member `m_1`.
  RunPassCases<DecomposeUniformMatrices>({
      {"a member becomes its columns in a fork declared after the structure",
       "struct S { m : mat2x2<f32>, m_1 : f32, @align(32) @size(40) w : mat2x2<f32>, n : mat3x3<f32> }\n"
       "@group(0) @binding(0) var<uniform> u : S;\nfn main() { let x = u.m[1].y + u.w[0].x; }\n",
       {"struct S {\n  m : mat2x2<f32>,", "}\n\nstruct S_std140 {\n  m__0 : vec2<f32>,\n  m__1 : vec2<f32>,\n  m_1 : f32,\n"
        "  @align(32i)\n  w_0 : vec2<f32>,\n  @size(32)\n  w_1 : vec2<f32>,\n  n : mat3x3<f32>,\n}",
        "var<uniform> u : S_std140;", "let x = (u.m__1[1u] + u.w_0[0u]);"},
       {}},
      {"structures outside uniforms and aligned matrices stay",
       "struct S { m : mat2x2<f32> }\nstruct T { a : mat3x3<f32>, b : mat2x4<f32> }\n"
       "@group(0) @binding(0) var<storage> s : S;\n@group(0) @binding(1) var<uniform> t : T;\n"
       "fn main() { let x = s.m[0].x + t.a[0].x + t.b[0].x; }\n",
       {"<skipped>"}, {}},
      {"a structure that holds a fork or an array of matrices is forked too; variables share the column structure",
       "struct In { m : mat2x2<f32> }\nstruct Out { @align(16) i : In, a : array<mat2x2<f32>, 2> }\n"
       "@group(0) @binding(0) var<uniform> u : Out;\n@group(0) @binding(1) var<uniform> v : mat2x2<f32>;\n"
       "@group(0) @binding(2) var<uniform> w : array<mat2x2<f32>, 3>;\n"
       "fn main() { let x = u.i.m[0].x + u.a[1][0].y + v[1].x + w[2][1].y; let whole = w; let o = u; }\n",
       {"struct Out_std140 {\n  @align(16)\n  i : In_std140,\n  a : array<mat2x2_f32, 2u>,\n}",
        "struct mat2x2_f32 {\n  col0 : vec2<f32>,\n  col1 : vec2<f32>,\n}", "var<uniform> v : mat2x2_f32;",
        "var<uniform> w : array<mat2x2_f32, 3u>;",
        "let x = (u.i.m_0[0u] + u.a[1u].col0[1u] + v.col1[0u] + w[2u].col1[1u]);",
        "fn conv_mat2x2_f32(val_1 : mat2x2_f32) -> mat2x2<f32> {\n  return mat2x2<f32>(val_1.col0, val_1.col1);\n}",
        "let whole = conv_arr3_mat2x2_f32(w);", "let o = conv_Out(u);",
        "return Out(conv_In(val_2.i), conv_arr2_mat2x2_f32(val_2.a));"},
       {"mat2x2_f32_1"}},
      {"a whole matrix or a run-time column goes through a load helper",
       "struct S { m : mat2x2<f32>, @size(16) x : f32 }\nstruct U { s : S, a : array<S, 2> }\n"
       "@group(0) @binding(0) var<uniform> u : U;\nvar<private> i : u32;\nvar<private> j : i32;\n"
       "fn main() { let m = u.s.m; let c = u.s.m[i]; let d = u.s.m[j]; let e = u.a[j].m[i].y; }\n",
       {"fn load_u_s_m() -> mat2x2<f32> {\n  let base = &u.s;\n  return mat2x2<f32>((*base).m_0, (*base).m_1);\n}",
        "fn load_u_s_m_p0(p0 : u32) -> vec2<f32> {\n  switch p0 {\n    case 0u: {\n      return u.s.m_0;\n    }\n"
        "    case 1u: {\n      return u.s.m_1;\n    }\n    default: {\n      return vec2<f32>();\n    }\n  }\n}",
        "let c = load_u_s_m_p0(i);", "let d = load_u_s_m_p0(u32(j));",
        // A single component is a constant index.
        "fn load_u_a_p0_m_p1_1(p0 : u32, p1 : u32) -> f32 {", "return u.a[p0].m_1[1u];",
        "let e = load_u_a_p0_m_p1_1(u32(j), i);"},
       {"load_u_s_m_p0_1"}},
  });
}

TEST(DecomposeUniformMatricesTest, APointerPassedOnIsRefused) {
  PassInput input(WithWaivedPointerParameters(
      "struct S { m : mat2x2<f32> }\n@group(0) @binding(0) var<uniform> u : S;\n"
      "fn f(p : ptr<uniform, mat2x2<f32>>) -> f32 { return (*p)[0].x; }\n"
      "fn main() { let p = &u.m; let x = (*p)[1].y + f(&u.m); }\n"));
  // Collects internal errors apart from the diagnostics of the result, so the two kinds can be
  // checked separately.
  InternalErrors errors;
  // The program also reads through the local pointer `p`, but the expected message is about
  // passing one on: `f` wants a pointer to a whole matrix, and the uniform now holds only columns.
  TransformResult result = DecomposeUniformMatrices().Apply(*input.program, input.inputs, input.outputs);
  // A skipped result would carry no program to look at, so the test stops here in that case.
  ASSERT_FALSE(result.skipped());
  EXPECT_FALSE(result.program().IsValid());
  EXPECT_TRUE(Contains(FormatDiagnostics(result.program().Diagnostics()),
                       "a pointer into the uniform buffer 'u', whose matrices are stored as columns, cannot be passed on"));
  // The refusal is a diagnostic about the shader, not an internal error. The streamed message is
  // evaluated only on failure, when the list has a first element.
  EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
}

}  // namespace
}  // namespace shc
