/*
 * Checks MediaTime as a signed 64-bit count of microseconds whose extreme values act as
 * infinities. Sums, differences, conversions and products are compared with exact counts and have
 * to clamp at the ends of the range instead of wrapping. Combinations of infinities without a
 * meaningful result end the process, which the death tests confirm.
 */
#include "media/base/media_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace media {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

MediaTime Us(int64_t us) { return MediaTime::Microseconds(us); }

TEST(MediaTimeTest, SpecialValues) {
  EXPECT_EQ(MediaTime::NoTime().InMicroseconds(), kMin);
  EXPECT_EQ(MediaTime::Infinite().InMicroseconds(), kMax);
  EXPECT_TRUE(MediaTime::NoTime().is_no_time());
  // The no-time value is the lowest count, so it also answers as infinite. Code that tells the two
  // apart has to ask is_no_time() first.
  EXPECT_TRUE(MediaTime::NoTime().is_infinite());
  EXPECT_FALSE(Us(0).is_infinite());
  // The infinities are swapped as a pair, since the negative of kMin does not fit in 64 bits.
  EXPECT_EQ(-MediaTime::Infinite(), MediaTime::MinusInfinite());
  EXPECT_EQ(-MediaTime::MinusInfinite(), MediaTime::Infinite());
  EXPECT_EQ(MediaTime(), Us(0));
}

TEST(MediaTimeTest, SaturatingSumsAndDifferences) {
  // Each row is used for both operations. For kMax - 1 and 10, the sum would pass the end by 9 and
  // clamps to kMax, while the difference, kMax - 11, is exact.
  struct Case {
    int64_t x, y, sum, difference;
  } cases[] = {
      {5, 3, 8, 2},
      {-5, 3, -2, -8},
      {kMax - 1, 10, kMax, kMax - 11},
      {kMin + 1, -10, kMin, kMin + 11},
      {-10, kMin + 1, kMin, kMax - 10},  // the sum clamps at the bottom
      {10, kMin + 1, kMin + 11, kMax},  // 10 - (kMin + 1) is beyond the range
      // An infinite right operand wins: the sum is it, the difference its opposite.
      {42, kMax, kMax, kMin},
      {42, kMin, kMin, kMax},
      // An infinite left operand with a finite right one is clamped like any large value.
      {kMax, 1, kMax, kMax - 1},
      {kMax, -1, kMax - 1, kMax},
      {kMin, 1, kMin + 1, kMin},
      {kMin, -1, kMin, kMin + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " and " << c.y);
    EXPECT_EQ((Us(c.x) + Us(c.y)).InMicroseconds(), c.sum);
    EXPECT_EQ((Us(c.x) - Us(c.y)).InMicroseconds(), c.difference);
  }
  // Same-sign infinities add up to themselves.
  EXPECT_EQ(MediaTime::Infinite() + MediaTime::Infinite(), MediaTime::Infinite());
  // Subtracting the opposite infinity amounts to adding one of the same sign, so this has an
  // answer.
  EXPECT_EQ(MediaTime::Infinite() - MediaTime::MinusInfinite(), MediaTime::Infinite());
}

TEST(MediaTimeDeathTest, OppositeInfinitiesHaveNoAnswer) {
  EXPECT_DEATH(MediaTime::MinusInfinite() + MediaTime::Infinite(), "opposite infinite");
  EXPECT_DEATH(MediaTime::Infinite() - MediaTime::Infinite(), "equal infinite");
  // No time takes part in arithmetic as an infinity, so subtracting it from itself aborts as well.
  EXPECT_DEATH(MediaTime::NoTime() - MediaTime::NoTime(), "equal infinite");
}

TEST(MediaTimeTest, ConversionsSaturate) {
  EXPECT_EQ(MediaTime::FromSecondsD(1.5), Us(1500000));
  EXPECT_EQ(MediaTime::FromSecondsD(-0.0000019), Us(-1));  // truncated toward zero
  // NaN has no count to clamp to and becomes zero.
  EXPECT_EQ(MediaTime::FromSecondsD(std::numeric_limits<double>::quiet_NaN()), Us(0));
  EXPECT_EQ(MediaTime::FromSecondsD(1e300), MediaTime::Infinite());
  EXPECT_EQ(MediaTime::FromSecondsD(-std::numeric_limits<double>::infinity()),
            MediaTime::MinusInfinite());
  // The argument fits in 64 bits, but its product with 1000000 does not, so the conversion has to
  // catch the overflow.
  EXPECT_EQ(MediaTime::Seconds(kMax / 10), MediaTime::Infinite());
  EXPECT_EQ(MediaTime::Milliseconds(kMin / 10), MediaTime::MinusInfinite());
  // kMax / 2 + 1 is 2^62. Doubled it is 2^63, one past kMax, and times -2 it lands exactly on
  // kMin.
  EXPECT_EQ(Us(kMax / 2 + 1).MultiplyBy(2), MediaTime::Infinite());
  EXPECT_EQ(Us(kMax / 2 + 1).MultiplyBy(-2), MediaTime::MinusInfinite());
  EXPECT_EQ(Us(-7).MultiplyBy(3), Us(-21));
  EXPECT_EQ(Us(kMax).MultiplyByDouble(2.0), MediaTime::Infinite());
  // Gives the floating-point infinity and not kMax divided by a million.
  EXPECT_EQ(MediaTime::Infinite().InSecondsF(), std::numeric_limits<double>::infinity());
}

TEST(MediaTimeTest, WritesSpecialValuesByName) {
  std::ostringstream out;
  out << Us(12) << " " << MediaTime::NoTime() << " " << MediaTime::Infinite();
  EXPECT_EQ(out.str(), "12us no time infinite");
}

}  // namespace
}  // namespace media
