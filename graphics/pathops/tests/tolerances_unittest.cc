/*
 * Checks the tolerant comparisons in two ways: a generated table of bit-pattern pairs runs through
 * the ULP predicates, and hand-picked calls pin down their edges. The later tests cover the double
 * comparison on both of its branches, and the snapping of curve parameters to 0 and 1.
 */
#include "graphics/pathops/tolerances.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace graphics::pathops {
namespace {

// The inputs are bit patterns, so a row can hold signed zeros, infinities and NaNs exactly. The
// field ulps only appears in the failure trace; no expectation reads it.
struct UlpCase {
  uint32_t a_bits, b_bits;
  int64_t ulps;
  bool within2, within16, within256, finite_within16, finite_beyond16, less_by16, less_or_equal16;
};

constexpr UlpCase kUlpCases[] = {
#include "ulp_cases.inc"
};

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(PathTolerances, UlpPredicatesMatchTheGeneratedTable) {
  for (const UlpCase& c : kUlpCases) {
    const float a = FromBits(c.a_bits), b = FromBits(c.b_bits);
    SCOPED_TRACE(testing::Message() << std::hexfloat << a << " vs " << b << " (" << c.ulps << " ULPs)");
    EXPECT_EQ(WithinUlps2(a, b), c.within2);
    EXPECT_EQ(WithinUlps16(a, b), c.within16);
    EXPECT_EQ(WithinUlps256(a, b), c.within256);
    EXPECT_EQ(FiniteWithinUlps16(a, b), c.finite_within16);
    EXPECT_EQ(FiniteBeyondUlps16(a, b), c.finite_beyond16);
    EXPECT_EQ(LessByUlps16(a, b), c.less_by16);
    EXPECT_EQ(LessOrEqualUlps16(a, b), c.less_or_equal16);
  }
}

TEST(PathTolerances, NamedCases) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(WithinUlps16(0.0f, -0.0f));
  EXPECT_FALSE(FiniteWithinUlps16(inf, inf));
  // A NaN is neither within nor beyond: both Finite predicates answer false for it.
  EXPECT_FALSE(FiniteBeyondUlps16(nan, 1));
  EXPECT_FALSE(LessByUlps16(1, 1));
  EXPECT_TRUE(LessOrEqualUlps16(1, 1));
  EXPECT_TRUE(BetweenWithinUlps2(0, 1, 2));
  EXPECT_TRUE(BetweenWithinUlps2(2, 1, 0));
  EXPECT_FALSE(BetweenWithinUlps2(0, 3, 2));
  // The next float above 2 is one ULP outside the range, which the tolerance still admits.
  EXPECT_TRUE(BetweenWithinUlps2(0, std::nextafter(2.0f, 3.0f), 2));
}

TEST(PathTolerances, DoubleWithinUlps16) {
  // Beyond the f32 range the relative test decides.
  EXPECT_TRUE(DoubleWithinUlps16(1e300, 1e300 * (1 + 1e-12)));
  EXPECT_FALSE(DoubleWithinUlps16(1e300, 1e300 * (1 + 1e-4)));
  EXPECT_TRUE(DoubleWithinUlps16(1.0, 1.0 + 8 * FLT_EPSILON));
  // Just above 1 one ULP is FLT_EPSILON, so this pair is exactly 16 apart and fails the strict
  // limit.
  EXPECT_FALSE(DoubleWithinUlps16(1.0, 1.0 + 16 * FLT_EPSILON));
  // No fallback near zero: the f32 patterns of two tiny values are far apart.
  EXPECT_FALSE(DoubleWithinUlps16(1e-30, 2e-30));
}

TEST(PathTolerances, SnapT) {
  EXPECT_EQ(SnapT(kSnapZeroBelow / 2), 0);
  EXPECT_EQ(SnapT(1 - kSnapZeroBelow / 2), 1);
  EXPECT_EQ(SnapT(0.5), 0.5);
  EXPECT_EQ(SnapT(-0.25), 0);
}

}  // namespace
}  // namespace graphics::pathops
