#include "render_common/frame_policy.h"

#include <gtest/gtest.h>

namespace render_common {
namespace {

TEST(FramePolicyTest, TablesSortKeepTheFirstOfEqualKeysAndCompareInOrder) {
  const PolicyValue x{1, 0.5}, y{2, 1}, z{3, 2};
  const RequiredPolicyValues table = BuildRequiredPolicyValues({{3, x}, {1, y}, {3, z}});
  EXPECT_EQ(table, (RequiredPolicyValues{{1, y}, {3, x}}));

  FramePolicyRecord fresh, other;
  EXPECT_TRUE(FramePolicyValuesEqual(fresh.required_values, other.required_values));
  EXPECT_TRUE(fresh.required_values.empty());
  EXPECT_FALSE(FramePolicyValuesEqual(table, BuildRequiredPolicyValues({{1, y}, {3, z}})));
  EXPECT_FALSE(FramePolicyValuesEqual(table, BuildRequiredPolicyValues({{1, y}})));
  EXPECT_FALSE(FramePolicyValuesEqual(table, BuildRequiredPolicyValues({{2, y}, {3, x}})));

  // A copy is its own.
  fresh.declarations.push_back({7, {"https://a.test"}, std::nullopt, false, true, std::nullopt});
  fresh.required_values = table;
  FramePolicyRecord copy = fresh;
  fresh.declarations.clear();
  EXPECT_EQ(copy.declarations.size(), 1u);
  EXPECT_TRUE(FramePolicyValuesEqual(copy.required_values, table));
}

}  // namespace
}  // namespace render_common
