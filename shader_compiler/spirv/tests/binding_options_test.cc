// The binding options of the SPIR-V writer: duplicates are errors, and only changed bindings are
// remapped.

#include "shader_compiler/spirv/binding_options.h"

#include <gtest/gtest.h>

namespace shc {
namespace {

TEST(SpirvBindingOptionsTest, KeysAndPointsGivenTwiceAreErrors) {
  SpirvBindingChecker checker;
  EXPECT_FALSE(CheckDuplicateBindingKey(checker, "k"));
  EXPECT_FALSE(CheckDuplicateBindingPoint(checker, {1, 2}));
  // The two numbers of a point are not interchangeable: {2, 1} after {1, 2} is no repeat.
  EXPECT_FALSE(CheckDuplicateBindingPoint(checker, {2, 1}));
  // The checker remembers what earlier calls gave it. A repeat returns true and adds one
  // diagnostic, so five calls with two repeats leave two.
  EXPECT_TRUE(CheckDuplicateBindingKey(checker, "k"));
  EXPECT_TRUE(CheckDuplicateBindingPoint(checker, {1, 2}));
  ASSERT_EQ(checker.diagnostics.size(), 2u);
  EXPECT_EQ(checker.diagnostics.diagnostics()[0].message, "the binding options repeat the key: k");
  EXPECT_EQ(checker.diagnostics.diagnostics()[1].message, "two resources are bound to one binding point: 1,2");
  EXPECT_TRUE(checker.diagnostics.ContainsErrors());
}

TEST(SpirvBindingOptionsTest, OnlyChangedBindingsAreCollected) {
  SpirvBindingOptions options;
  options.uniform[{0, 0}] = {0, 0};
  options.storage[{0, 1}] = {2, 1};
  options.sampler[{0, 2}] = {0, 5};
  // The second point listed is the one compared with the source point.
  options.external_texture[{1, 0}] = {{1, 1}, {1, 0}, {1, 2}};  // plane 0 keeps the source point
  options.external_texture[{3, 0}] = {{4, 1}, {4, 0}, {4, 2}};
  SpirvBindingRemapping remapping;
  SpirvExternalTextureTable external;
  CollectChangedBindings(options, remapping, external);
  EXPECT_EQ(remapping, (SpirvBindingRemapping{{{0, 1}, {2, 1}}, {{0, 2}, {0, 5}}, {{3, 0}, {4, 0}}}));
  // The table is keyed by the point after remapping, so the texture from {3, 0} appears under {4,
  // 0}. The one at {1, 0} is listed here although it needs no remapping.
  EXPECT_EQ(external, (SpirvExternalTextureTable{{{1, 0}, {{1, 2}, {1, 1}}}, {{4, 0}, {{4, 2}, {4, 1}}}}));
}

}  // namespace
}  // namespace shc
