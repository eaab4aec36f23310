// The one time type of the media tree: signed 64-bit microseconds.
//
// Two values are special: kNoTime (the smallest 64-bit value, which doubles as minus infinity) marks a
// time that is not known, and the largest value is plus infinity. Sums and differences saturate: a
// result beyond the 64-bit range becomes the infinity of its sign, and no path overflows.
#ifndef BRONTILE_MEDIA_BASE_MEDIA_TIME_H_
#define BRONTILE_MEDIA_BASE_MEDIA_TIME_H_

#include <cstdint>
#include <compare>
#include <limits>
#include <ostream>

namespace media {

class MediaTime {
 public:
  static constexpr int64_t kMaxUs = std::numeric_limits<int64_t>::max();
  static constexpr int64_t kMinUs = std::numeric_limits<int64_t>::min();

  constexpr MediaTime() = default;

  static constexpr MediaTime Microseconds(int64_t us) { return MediaTime(us); }
  static constexpr MediaTime Milliseconds(int64_t ms) { return FromProduct(ms, 1000); }
  static constexpr MediaTime Seconds(int64_t s) { return FromProduct(s, 1000000); }
  // Truncates toward zero; NaN gives 0 and values beyond the range the nearest bound.
  static MediaTime FromSecondsD(double seconds);
  static MediaTime FromMicrosecondsD(double us);

  static constexpr MediaTime NoTime() { return MediaTime(kMinUs); }
  static constexpr MediaTime Infinite() { return MediaTime(kMaxUs); }
  static constexpr MediaTime MinusInfinite() { return MediaTime(kMinUs); }
  static constexpr MediaTime Zero() { return MediaTime(0); }

  constexpr int64_t InMicroseconds() const { return us_; }
  double InSecondsF() const;
  double InMicrosecondsF() const;

  constexpr bool is_no_time() const { return us_ == kMinUs; }
  constexpr bool is_positive_infinite() const { return us_ == kMaxUs; }
  constexpr bool is_negative_infinite() const { return us_ == kMinUs; }
  constexpr bool is_infinite() const { return us_ == kMaxUs || us_ == kMinUs; }
  constexpr bool is_zero() const { return us_ == 0; }
  constexpr bool is_positive() const { return us_ > 0; }
  constexpr bool is_negative() const { return us_ < 0; }

  // Saturating arithmetic. When the right operand is infinite the result is that infinity for a sum
  // and the opposite one for a difference; adding opposite infinities, or subtracting an infinity
  // from itself, has no answer and ends the process.
  MediaTime operator+(MediaTime other) const;
  MediaTime operator-(MediaTime other) const;
  MediaTime& operator+=(MediaTime other) { return *this = *this + other; }
  MediaTime& operator-=(MediaTime other) { return *this = *this - other; }
  // Negation maps each infinity onto the other.
  constexpr MediaTime operator-() const {
    if (us_ == kMinUs) return MediaTime(kMaxUs);
    if (us_ == kMaxUs) return MediaTime(kMinUs);
    return MediaTime(-us_);
  }
  // Scales with saturation; the product is truncated toward zero.
  MediaTime MultiplyBy(int64_t factor) const;
  MediaTime MultiplyByDouble(double factor) const;

  constexpr auto operator<=>(const MediaTime&) const = default;

 private:
  constexpr explicit MediaTime(int64_t us) : us_(us) {}
  static constexpr MediaTime FromProduct(int64_t value, int64_t unit) {
    if (value > kMaxUs / unit) return MediaTime(kMaxUs);
    if (value < kMinUs / unit) return MediaTime(kMinUs);
    return MediaTime(value * unit);
  }

  int64_t us_ = 0;
};

// Writes the microseconds followed by "us"; "no time" and "infinite" for the special values.
std::ostream& operator<<(std::ostream& out, MediaTime time);

// Saturating helpers on raw 64-bit values, for code that counts frames or bytes.
int64_t SaturatedAdd(int64_t a, int64_t b);
int64_t SaturatedSub(int64_t a, int64_t b);
// A double truncated toward zero to 64 bits: NaN gives 0, values beyond the range the nearest bound.
int64_t SaturatedDoubleToInt64(double value);

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_MEDIA_TIME_H_
