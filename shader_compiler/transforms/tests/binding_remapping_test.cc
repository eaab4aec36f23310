// Binding remapping: moved bindings, changed storage access, the collision waiver and the errors.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/binding_remapping.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// The entry point `both` uses a and b together, which is what makes a shared binding a conflict,
// since WGSL checks bindings per entry point. The uniform u serves the access error test.
constexpr const char* kSource = R"(
@group(0) @binding(0) var<storage, read_write> a : array<u32, 4>;
@group(0) @binding(1) var<storage, read_write> b : array<u32, 4>;
@group(1) @binding(0) var<uniform> u : vec4<f32>;
@compute @workgroup_size(1) fn both() { b[0] = a[0]; }
@compute @workgroup_size(1) fn one() { b[1] = 1u; }
)";

TEST(BindingRemappingTest, TwoVariablesOnOneBindingGetTheWaiverOnlyWhenAllowed) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    PassInput input(kSource);
    input.inputs.Emplace<BindingRemappingConfig>(
        BindingRemappingConfig({{{0, 0}, {2, 5}}, {{0, 1}, {2, 5}}}, {{{0, 0}, Access::kRead}}, allowed));
    TransformResult result = BindingRemapping().Apply(*input.program, input.inputs, input.outputs);
    ASSERT_FALSE(result.skipped());
    const std::string out = wgsl::GenerateWgsl(result.program()).wgsl;
    // The access entry is keyed by the old binding, and applies to the remapped variable.
    EXPECT_TRUE(Contains(out, "var<storage, read> a : array<u32, 4>;"));
    if (allowed) {
      EXPECT_TRUE(result.program().IsValid()) << FormatDiagnostics(result.program().Diagnostics());
      EXPECT_TRUE(Contains(out, "@internal(waive_validation_1) @group(2) @binding(5) var<storage, read> a"));
      EXPECT_TRUE(Contains(out, "@internal(waive_validation_1) @group(2) @binding(5) var<storage, read_write> b"));
    } else {
      // The result still holds a program that can be printed, which is why the text is generated
      // before validity is looked at.
      EXPECT_FALSE(result.program().IsValid());
      EXPECT_TRUE(Contains(FormatDiagnostics(result.program().Diagnostics()), "the same resource binding @group(2), @binding(5)"));
      EXPECT_TRUE(Lacks(out, "waive_validation"));
    }
  }
}

TEST(BindingRemappingTest, AccessErrorsAndNothingToDo) {
  struct Case {
    ResourceBinding binding;
    Access access;
    const char* message;
  };
  // The first case names the uniform variable at 1, 0. The second names a storage variable, so the
  // mode alone is at fault, and its message is matched only up to the bracket.
  const Case cases[] = {
      {{1, 0}, Access::kRead, "cannot apply an access mode to a variable in the address space uniform"},
      {{0, 0}, Access::kUndefined, "invalid access mode ("},
  };
  for (const Case& c : cases) {
    PassInput input(kSource);
    input.inputs.Emplace<BindingRemappingConfig>(BindingRemappingConfig({}, {{c.binding, c.access}}, false));
    TransformResult result = BindingRemapping().Apply(*input.program, input.inputs, input.outputs);
    // A rejected access entry has to come back as a program with diagnostics, not as a skip.
    ASSERT_FALSE(result.skipped());
    EXPECT_TRUE(Contains(FormatDiagnostics(result.program().Diagnostics()), c.message));
  }
  PassInput input(kSource);
  // The configuration is present but empty, so there is nothing to move or change.
  input.inputs.Emplace<BindingRemappingConfig>();
  EXPECT_EQ(input.Wgsl(BindingRemapping()), "<skipped>");
}

}  // namespace
}  // namespace shc
