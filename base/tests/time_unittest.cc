/*
 * Pins the time types' conversions to fixed numbers: first wall-clock Time against the Unix,
 * time_t and script scales, then TimeDelta arithmetic and TimeTicks. Both tests also cover the
 * edges, where a value is null, out of range or finer than the target unit.
 */
#include "base/time/time.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

TEST(TimeTest, EpochConversions) {
  // 1970-01-01 is 11644473600 s after 1601-01-01.
  Time unix_epoch = Time::FromUnixMicros(0);
  EXPECT_EQ(unix_epoch.ToInternalValue(), 11644473600000000);
  EXPECT_FALSE(unix_epoch.is_null());
  EXPECT_TRUE(Time().is_null());
  // Zero is special in the time_t conversions: it maps to the null time and back, whereas
  // FromUnixMicros(0) above is the real, non-null 1970 instant.
  EXPECT_EQ(Time::FromTimeT(0), Time());
  EXPECT_EQ(Time().ToTimeT(), 0);

  Time t = Time::FromTimeT(1700000000) + Microseconds(123456);
  // The 123456 us fraction is dropped here but kept in full by ToUnixMicros.
  EXPECT_EQ(t.ToTimeT(), 1700000000);
  EXPECT_EQ(t.ToUnixMicros(), 1700000000123456);
  // Script dates are milliseconds since 1970.
  EXPECT_DOUBLE_EQ(t.ToJsTime(), 1700000000123.456);
  EXPECT_EQ(Time::FromJsTime(1700000000123.0).ToUnixMicros(), 1700000000123000);

  // An invalid script date is the null time; huge ones saturate instead of overflowing.
  EXPECT_TRUE(Time::FromJsTime(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_EQ(Time::FromJsTime(1e300).ToInternalValue(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(TimeDelta::FromSecondsD(-1e300), TimeDelta::FromMicroseconds(std::numeric_limits<int64_t>::min()));

  Time now = Time::Now();
  EXPECT_GT(now, Time::FromTimeT(1700000000));
}

TEST(TimeTest, DeltasAndTicks) {
  EXPECT_EQ(Seconds(2) - Milliseconds(500), Microseconds(1500000));
  EXPECT_EQ(TimeDelta::FromMinutes(1).InSeconds(), 60);
  EXPECT_DOUBLE_EQ(Milliseconds(1500).InSecondsF(), 1.5);
  EXPECT_EQ(TimeDelta::From(std::chrono::milliseconds(3)), Milliseconds(3));
  // 2500001 us splits into 2 s and 500001 us, which is 500001000 ns.
  timespec ts = Microseconds(2500001).ToTimeSpec();
  EXPECT_EQ(ts.tv_sec, 2);
  EXPECT_EQ(ts.tv_nsec, 500001000);

  TimeTicks a = TimeTicks::Now();
  TimeTicks b = TimeTicks::Now();
  EXPECT_FALSE(a.is_null());
  // Not strictly less, since both readings can fall in the same microsecond.
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace base
