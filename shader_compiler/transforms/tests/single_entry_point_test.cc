// Entry-point selection: what the chosen entry point keeps, the ids its overrides keep, and the
// not-found error.

#include <string>

#include <gtest/gtest.h>

#include "shader_compiler/transforms/single_entry_point.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace {

// Runs entry-point selection on WGSL text and checks what is left in the printed result. Selected
// builds the program, names the entry point through the pass's config and returns the output,
// which the tests search for declarations that stayed or went. The last test applies the pass
// directly, because it needs the diagnostics of an invalid result.
std::string Selected(const std::string& source, const std::string& name, InternalErrors* errors = nullptr) {
  PassInput input(source);
  // The pass reads its entry point from the inputs, so the config has to be in place before Wgsl
  // runs it.
  input.inputs.Emplace<EntryPointSelectionConfig>(name);
  std::string out = input.Wgsl(SingleEntryPointSelection());
  if (errors) {
    EXPECT_TRUE(errors->messages().empty()) << ::testing::PrintToString(errors->messages());
  }
  return out;
}

TEST(SingleEntryPointTest, KeepsWhatTheEntryPointUsesAndPutsItLast) {
  InternalErrors errors;
  const std::string out = Selected(R"(
diagnostic(off, derivative_uniformity);
const scale = 2.0;
const_assert scale > 1.0;
var<private> only_b: f32;
var<private> shared_v: f32;
fn helper_b() -> f32 { return only_b; }
@compute @workgroup_size(1) fn B() { shared_v = helper_b(); }
@compute @workgroup_size(1) fn A() { shared_v = scale; }
fn after() {}
)",
                                   "A", &errors);
  EXPECT_TRUE(Contains(out, "diagnostic(off, derivative_uniformity);"));
  EXPECT_TRUE(Contains(out, "const scale = 2.0;"));
  // `A` refers to neither the assertion nor the diagnostic directive; both stay all the same.
  EXPECT_TRUE(Contains(out, "const_assert"));
  EXPECT_TRUE(Contains(out, "var<private> shared_v : f32;"));
  // `only_b` is reached only through `helper_b`, which only `B` calls, so dropping `B` takes both
  // along.
  EXPECT_TRUE(Lacks(out, "only_b"));
  EXPECT_TRUE(Lacks(out, "helper_b"));
  EXPECT_TRUE(Lacks(out, "fn B"));
  EXPECT_TRUE(Lacks(out, "fn after"));
  // The entry point comes after everything it uses.
  EXPECT_GT(out.find("fn A"), out.find("shared_v"));
  // The find in the substring is relative to "fn A", so that offset is added back, and 3 steps
  // over "\n}\n". Ending at out.size() means nothing is printed after the entry point.
  EXPECT_EQ(out.substr(out.find("fn A")).find("\n}\n") + out.find("fn A") + 3, out.size()) << out;
}

TEST(SingleEntryPointTest, UsedOverridesKeepTheirIds) {
  InternalErrors errors;
  const std::string out = Selected(R"(
override unused: f32 = 1.0;
override implicit: f32 = 2.0;
@id(7) override explicit_id: f32 = 3.0;
var<private> v: f32;
@compute @workgroup_size(1) fn main() { v = implicit + explicit_id; }
)",
                                   "main", &errors);
  EXPECT_TRUE(Lacks(out, "unused"));
  // `implicit` took id 1 after `unused`; without the attribute it would become 0 once `unused` goes.
  EXPECT_TRUE(Contains(out, "@id(1) override implicit : f32 = 2.0;"));
  EXPECT_TRUE(Contains(out, "@id(7) override explicit_id : f32 = 3.0;"));
  // An exact count, so that no third declaration carries an id.
  EXPECT_EQ(CountOf(out, "@id("), 2u);
}

TEST(SingleEntryPointTest, DropsAnAliasSizedByAnUnusedOverride) {
  InternalErrors errors;
  const std::string out = Selected(R"(
override n: u32 = 4;
alias Sized = array<u32, n>;
alias Fixed = array<u32, 4>;
var<workgroup> w: Sized;
var<private> p: Fixed;
@compute @workgroup_size(1) fn b() { w[0] = 1u; }
@compute @workgroup_size(1) fn a() { p[0] = 1u; }
)",
                                   "a", &errors);
  // `Sized` needs `n` for its length and is reached only through `w`, which `b` uses. Keeping the
  // alias alone would leave a reference to a removed override.
  EXPECT_TRUE(Lacks(out, "Sized"));
  EXPECT_TRUE(Lacks(out, "override n"));
  EXPECT_TRUE(Contains(out, "alias Fixed"));
}

TEST(SingleEntryPointTest, OnlyEntryPointsAreSelectedAndAnUnknownNameIsAnError) {
  // `helper` exists but has no stage attribute, so it gets the same message as a name that is not
  // declared.
  for (const char* name : {"helper", "missing"}) {
    PassInput input("fn helper() {}\n@compute @workgroup_size(1) fn main() { helper(); }\n");
    input.inputs.Emplace<EntryPointSelectionConfig>(name);
    TransformResult result = SingleEntryPointSelection().Apply(*input.program, input.inputs, input.outputs);
    ASSERT_FALSE(result.skipped());
    ASSERT_FALSE(result.program().IsValid());
    ASSERT_EQ(result.program().Diagnostics().diagnostics().size(), 1u);
    EXPECT_EQ(result.program().Diagnostics().diagnostics()[0].message,
              "entry point '" + std::string(name) + "' not found");
  }
  PassInput input("@compute @workgroup_size(1) fn main() {}\n");
  // No config was put into the inputs here: the result is an invalid program, not a skip.
  TransformResult missing = ApplySingleEntryPointSelection(*input.program, input.inputs);
  ASSERT_FALSE(missing.skipped());
  EXPECT_FALSE(missing.program().IsValid());
}

}  // namespace
}  // namespace shc
