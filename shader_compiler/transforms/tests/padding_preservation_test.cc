// Padding preservation: which types have padding, and the copy functions of padded stores.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/padding_preservation.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// Checks the WGSL that PaddingPreservation prints and, separately, the TypeHasPadding query. The
// first test runs the pass over whole-value stores: those into storage with a padded type become
// calls to generated copy functions, and the rest stay as assignments. The second test only
// resolves a program and asks about the type of each module variable.
TEST(PaddingPreservationTest, PaddedStoresToStorageCopyPieceByPiece) {
  InternalErrors errors;
  PassInput input(R"(
struct S { a : f32, b : vec3<f32> }
struct Tight { a : vec4<f32>, b : vec4<f32> }
@group(0) @binding(0) var<storage, read_write> s : S;
@group(0) @binding(1) var<storage, read_write> s2 : array<S, 2>;
@group(0) @binding(2) var<storage, read_write> m : mat3x3<f32>;
@group(0) @binding(3) var<storage, read_write> tight : Tight;
@group(0) @binding(4) var<storage, read_write> v3 : array<vec3<f32>, 2>;
var<private> p : S;
@compute @workgroup_size(1) fn main() {
  s = S(1.0, vec3<f32>(2.0));
  s2[1] = S();
  m = mat3x3<f32>();
  tight = Tight();
  v3 = array<vec3<f32>, 2>();
  p = S();
  _ = s;
}
)");
  const std::string out = input.Wgsl(PaddingPreservation());
  EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
  EXPECT_TRUE(Contains(out, "preserve_padding(&s, S(1.0, vec3<f32>(2.0)));"));
  // Two stores of one type share its function.
  EXPECT_TRUE(Contains(out, "preserve_padding(&s2[1], S());"));
  // In S, a ends at byte 4 and b starts at 16, so writing the members one at a time leaves bytes 4
  // to 15 untouched.
  EXPECT_TRUE(Contains(out, "(*dst).a = value.a;\n  (*dst).b = value.b;"));
  EXPECT_TRUE(Contains(out, "preserve_padding_1(&m, mat3x3<f32>());"));
  // A mat3x3<f32> is copied by column: each holds 12 bytes at a stride of 16.
  EXPECT_TRUE(Contains(out, "(*dst_1)[i] = value_1[i];"));
  EXPECT_TRUE(Contains(out, "preserve_padding_2(&v3, array<vec3<f32>, 2>());"));
  EXPECT_TRUE(Contains(out, "tight = Tight();"));
  // S has padding, but p is private, so the store is left alone.
  EXPECT_TRUE(Contains(out, "p = S();"));
  EXPECT_TRUE(Contains(out, "_ = s;"));
  // Four padded stores need three functions, because s and s2[1] both store an S.
  EXPECT_EQ(CountOf(out, "fn preserve_padding"), 3u);
}

TEST(PaddingPreservationTest, TypesWithPadding) {
  PassInput input(R"(
struct Trailing { a : vec3<f32>, b : f32, c : vec2<f32> }
struct Gap { a : f32, b : vec3<f32> }
struct Exact { a : vec3<f32>, b : f32 }
var<private> t : Trailing;
var<private> g : Gap;
var<private> e : Exact;
var<private> m4 : mat4x4<f32>;
var<private> m3 : mat3x3<f32>;
var<private> a4 : array<vec4<f32>, 2>;
var<private> a3 : array<vec3<f32>, 2>;
)");
  const auto type_of = [&](const char* name) {
    for (const AstVariable* v : input.program->Module().global_variables()) {
      if (SymbolName(v->name()->symbol()) == name) {
        return TypeManager::UnwrapReference(input.program->Semantics().GetAs<SemanticVariable>(v)->type);
      }
    }
    // The cast is needed because both returns of the lambda must deduce the same type; a bare
    // nullptr would not.
    return static_cast<const ShaderType*>(nullptr);
  };
  // c ends at byte 24 and the struct's alignment of 16 rounds its size up to 32, so the padding is
  // at the end.
  EXPECT_TRUE(TypeHasPadding(type_of("t")));
  EXPECT_TRUE(TypeHasPadding(type_of("g")));
  // b fits into bytes 12 to 15 right after the vec3, which fills all 16 bytes.
  EXPECT_FALSE(TypeHasPadding(type_of("e")));
  EXPECT_FALSE(TypeHasPadding(type_of("m4")));
  EXPECT_TRUE(TypeHasPadding(type_of("m3")));
  EXPECT_FALSE(TypeHasPadding(type_of("a4")));
  EXPECT_TRUE(TypeHasPadding(type_of("a3")));
}

}  // namespace
}  // namespace shc
