// Shadowed names: locals and parameters that hide a declaration take fresh names, their uses follow.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/shadowed_name_renaming.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

TEST(ShadowedNameRenamingTest, ShadowingLocalsAndParametersAreRenamed) {
  InternalErrors errors;
  PassInput input(R"(
const limit = 4;
var<private> scale : f32;
fn f(scale : f32) -> f32 { return scale * 2.0; }
@compute @workgroup_size(1) fn main() {
  {
    let limit = 1;
    _ = limit;
  }
  if (limit > 2) {
    var<function> limit : i32 = 7;
    limit += 1;
  }
  _ = limit;
  _ = f(scale);
}
)");
  const std::string out = input.Wgsl(ShadowedNameRenaming());
  EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
  EXPECT_TRUE(Contains(out, "const limit = 4;"));
  EXPECT_TRUE(Contains(out, "fn f(scale_1 : f32) -> f32 {\n  return (scale_1 * 2.0);"));
  EXPECT_TRUE(Contains(out, "let limit_1 = 1;\n    _ = limit_1;"));
  // The second one takes the next number and keeps its address space, type and initializer.
  EXPECT_TRUE(Contains(out, "var<function> limit_2 : i32 = 7;\n    limit_2 += 1;"));
  EXPECT_TRUE(Contains(out, "if ((limit > 2)) {") || Contains(out, "if (limit > 2) {"));
  EXPECT_TRUE(Contains(out, "_ = limit;\n  _ = f(scale);"));
}

TEST(ShadowedNameRenamingTest, NothingShadowedIsSkipped) {
  PassInput input("const a = 1;\n@compute @workgroup_size(1) fn main() { let b = a; _ = b; }\n");
  EXPECT_EQ(input.Wgsl(ShadowedNameRenaming()), "<skipped>");
}

}  // namespace
}  // namespace shc
