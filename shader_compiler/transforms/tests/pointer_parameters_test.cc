// Pointer parameter specialisation: which calls get variants, their names and parameters, the
// saved indices, and what stays.

#include <memory>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/pointer_parameters.h"
#include "shader_compiler/transforms/tests/pass_case_support.h"

namespace shc {
namespace {

std::string Specialised(WaivedProgram program, bool private_roots, bool function_roots) {
  InternalErrors errors;
  PassInput input(std::move(program));
  input.inputs.Emplace<PointerParameterSpecializationOptions>(private_roots, function_roots);
  const std::string out = input.Wgsl(PointerParameterSpecialization());
  EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
  return out;
}
std::string Specialised(const std::string& text, bool private_roots = true, bool function_roots = true) {
  return Specialised(WithWaivedPointerParameters(text), private_roots, function_roots);
}

constexpr char kStorage[] =
    "struct B { b : u32, c : array<u32, 2> }\nstruct A { a : array<B, 4>, n : u32 }\n"
    "@group(0) @binding(0) var<storage, read_write> s : A;\n";

TEST(PointerParameterSpecializationTest, StorageRoots) {
  const std::string out = Specialised(std::string(kStorage) + R"(
fn f(p : ptr<storage, u32, read_write>) -> u32 { return *p; }
fn whole(p : ptr<storage, u32, read_write>) { *p = 1u; }
fn main() {
  var i = 1;
  let p = &s.a[i].c[1];
  i = 2;
  let x = f(p) + f(&s.a[i].c[0]) + f(&s.a[3].b);
  whole(&s.n);
}
)");
  // One variant per pattern, whatever the index values; constant indices are literals, i32 ones
  // are converted; the index read before i changed is saved where the pointer was formed.
  EXPECT_TRUE(Contains(out, "alias s_a_X_c_X = array<u32, 2u>;"));
  EXPECT_TRUE(Contains(out, "fn f_s_a_X_c_X(p : s_a_X_c_X) -> u32 {\n  return s.a[p[0u]].c[p[1u]];\n}"));
  EXPECT_TRUE(Contains(out, "fn f_s_a_X_b(p : s_a_X_b) -> u32 {"));
  EXPECT_TRUE(Contains(out, "fn whole_s_n() {\n  s.n = 1u;\n}"));
  EXPECT_TRUE(Contains(out, "  let ptr_index_save = i;\n  let p = &s.a[i].c[1];\n"));
  EXPECT_TRUE(Contains(out, "(f_s_a_X_c_X(s_a_X_c_X(u32(ptr_index_save), 1)) + f_s_a_X_c_X(s_a_X_c_X(u32(i), 0))"));
  EXPECT_TRUE(Contains(out, "f_s_a_X_b(s_a_X_b(3))"));
  EXPECT_TRUE(Contains(out, "  whole_s_n();\n"));
  EXPECT_EQ(CountOf(out, "alias "), 2u);
  // Every call passes a pattern: no form with the pointer parameter is left.
  EXPECT_TRUE(Lacks(out, "fn f("));
  EXPECT_TRUE(Lacks(out, "ptr<storage"));
}

TEST(PointerParameterSpecializationTest, ThroughACallersPointerParameter) {
  const std::string out = Specialised(std::string(kStorage) + R"(
fn leaf(p : ptr<storage, u32, read_write>) -> u32 { return *p; }
fn mid(q : ptr<storage, B, read_write>, k : i32) -> u32 { return leaf(&(*q).c[k]); }
fn main() {
  var j = 2;
  let x = mid(&s.a[j], 1);
}
)");
  EXPECT_TRUE(Contains(out, "fn mid_s_a_X(q : s_a_X, k : i32) -> u32 {\n  return leaf_s_a_X_c_X(s_a_X_c_X(q[0u], u32(k)));\n}"));
  EXPECT_TRUE(Contains(out, "fn leaf_s_a_X_c_X(p : s_a_X_c_X) -> u32 {\n  return s.a[p[0u]].c[p[1u]];\n}"));
  EXPECT_TRUE(Contains(out, "let x = mid_s_a_X(s_a_X(u32(j)), 1);"));
}

TEST(PointerParameterSpecializationTest, LocalRoots) {
  const std::string text = R"(
struct P { v : array<vec4<f32>, 3> }
var<private> pv : P;
fn get(p : ptr<function, vec4<f32>>) -> f32 { return (*p).x; }
fn all(p : ptr<function, P>) -> f32 { return (*p).v[0].x; }
fn from_private(p : ptr<private, P>) -> f32 { return (*p).v[1].y; }
fn main() {
  var one : P;
  var two : P;
  var i = 1;
  let x = get(&one.v[i]) + get(&two.v[2]) + all(&one) + from_private(&pv);
}
)";
  const std::string out = Specialised(text);
  // Two different variables with the same steps share a variant that takes the root.
  EXPECT_TRUE(Contains(out, "fn get_L_v_X(p_base : ptr<function, P>, p_indices : L_v_X) -> f32 {\n"
                            "  return (*p_base).v[p_indices[0u]].x;\n}"));
  EXPECT_TRUE(Contains(out, "(get_L_v_X(&one, L_v_X(u32(i))) + get_L_v_X(&two, L_v_X(2))"));
  EXPECT_EQ(CountOf(out, "fn get_L_v_X"), 1u);
  // Without a dynamic index the base pointer keeps the parameter's name.
  EXPECT_TRUE(Contains(out, "fn all_L(p : ptr<function, P>) -> f32 {\n  return (*p).v[0].x;\n}"));
  EXPECT_TRUE(Contains(out, "fn from_private_L(p : ptr<private, P>) -> f32 {"));
  // Each kind of local root is specialised only when allowed.
  const std::string functions_only = Specialised(text, false, true);
  EXPECT_TRUE(Contains(functions_only, "from_private(&pv)"));
  EXPECT_TRUE(Contains(functions_only, "fn all_L("));
  EXPECT_EQ(Specialised(text, false, false), "<skipped>");
}

TEST(PointerParameterSpecializationTest, NothingToSpecialise) {
  PassInput input("fn f(x : i32) -> i32 { return x; }\nfn main() { let y = f(1); }\n");
  input.inputs.Emplace<PointerParameterSpecializationOptions>(true, true);
  EXPECT_EQ(input.Wgsl(PointerParameterSpecialization()), "<skipped>");
}

}  // namespace
}  // namespace shc
