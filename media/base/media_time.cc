/*
 * Does the media time arithmetic on raw microsecond counts and clamps results that leave the
 * 64-bit range. Addition and subtraction of finite operands go through the saturating helpers, and
 * conversions from floating point end in SaturatedDoubleToInt64, which alone decides truncation
 * and limits.
 */
#include "media/base/media_time.h"

#include <cmath>

#include "base/logging.h"

namespace media {

int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t result;
  // A sum overflows only when both operands have the same sign, so the sign of `b` tells which
  // bound was passed.
  if (__builtin_add_overflow(a, b, &result)) return b > 0 ? MediaTime::kMaxUs : MediaTime::kMinUs;
  return result;
}

int64_t SaturatedSub(int64_t a, int64_t b) {
  int64_t result;
  // A difference overflows only when the signs differ: subtracting a negative `b` runs past the
  // top, a positive one past the bottom.
  if (__builtin_sub_overflow(a, b, &result)) return b < 0 ? MediaTime::kMaxUs : MediaTime::kMinUs;
  return result;
}

int64_t SaturatedDoubleToInt64(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it is out of range.
  if (value >= 9223372036854775808.0) return MediaTime::kMaxUs;
  if (value <= -9223372036854775808.0) return MediaTime::kMinUs;
  return static_cast<int64_t>(value);
}

MediaTime MediaTime::FromSecondsD(double seconds) {
  return MediaTime(SaturatedDoubleToInt64(seconds * 1e6));
}

MediaTime MediaTime::FromMicrosecondsD(double us) { return MediaTime(SaturatedDoubleToInt64(us)); }

double MediaTime::InSecondsF() const {
  if (is_positive_infinite()) return std::numeric_limits<double>::infinity();
  if (is_negative_infinite()) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(us_) / 1e6;
}

double MediaTime::InMicrosecondsF() const {
  if (is_positive_infinite()) return std::numeric_limits<double>::infinity();
  if (is_negative_infinite()) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(us_);
}

MediaTime MediaTime::operator+(MediaTime other) const {
  if (other.is_infinite()) {
    CHECK(!is_infinite() || us_ == other.us_) << "sum of opposite infinite media times";
    return other;
  }
  return MediaTime(SaturatedAdd(us_, other.us_));
}

MediaTime MediaTime::operator-(MediaTime other) const {
  if (other.is_infinite()) {
    CHECK(us_ != other.us_) << "difference of equal infinite media times";
    return -other;
  }
  return MediaTime(SaturatedSub(us_, other.us_));
}

MediaTime MediaTime::MultiplyBy(int64_t factor) const {
  int64_t result;
  // A zero factor cannot overflow, so on overflow equal signs mean a product past the top and
  // different signs one past the bottom.
  if (__builtin_mul_overflow(us_, factor, &result))
    return (us_ < 0) == (factor < 0) ? Infinite() : MinusInfinite();
  return MediaTime(result);
}

MediaTime MediaTime::MultiplyByDouble(double factor) const {
  // 3us times 0.5 is 1.5 and gives 1us; counts beyond 2^53 can lose their low digits on the way
  // through double.
  return MediaTime(SaturatedDoubleToInt64(static_cast<double>(us_) * factor));
}

std::ostream& operator<<(std::ostream& out, MediaTime time) {
  // The smallest value is also minus infinity, so that prints as "no time" too.
  if (time.is_no_time()) return out << "no time";
  if (time.is_positive_infinite()) return out << "infinite";
  return out << time.InMicroseconds() << "us";
}

}  // namespace media
