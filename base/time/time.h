// Wall-clock time, durations and a monotonic clock.
//
//   Time       microseconds since 1601-01-01 00:00 UTC; 0 is the null time.
//   TimeDelta  a signed duration in microseconds.
//   TimeTicks  a monotonic clock reading (microseconds since an arbitrary origin); only differences
//              between readings mean anything.
#ifndef BRONTILE_BASE_TIME_TIME_H_
#define BRONTILE_BASE_TIME_TIME_H_

#include <sys/time.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <ctime>
#include <limits>
#include <ostream>

namespace base {

// The constructor from a raw count is private, so a caller must name a unit through a factory.
// Arithmetic is plain int64 with no overflow check, except that doubles go through
// SaturatedMicros; operands must keep results within about 292,000 years either way.
class TimeDelta {
 public:
  constexpr TimeDelta() = default;
  static constexpr TimeDelta FromMicroseconds(int64_t us) { return TimeDelta(us); }
  static constexpr TimeDelta FromMilliseconds(int64_t ms) { return TimeDelta(ms * 1000); }
  static constexpr TimeDelta FromSeconds(int64_t s) { return TimeDelta(s * 1000000); }
  // NaN gives zero; values past the range saturate.
  static constexpr TimeDelta FromSecondsD(double s) { return TimeDelta(SaturatedMicros(s * 1e6)); }
  // Larger units chain down to FromSeconds: FromDays(1) becomes FromHours(24), then
  // FromSeconds(86400), which stores 86400000000.
  static constexpr TimeDelta FromMinutes(int64_t m) { return FromSeconds(m * 60); }
  static constexpr TimeDelta FromHours(int64_t h) { return FromSeconds(h * 3600); }
  static constexpr TimeDelta FromDays(int64_t d) { return FromHours(d * 24); }
  // Max() is an ordinary count to the operators, not a sticky infinity: test is_max() before
  // adding a positive duration to it, since the sum would overflow.
  static constexpr TimeDelta Max() { return TimeDelta(std::numeric_limits<int64_t>::max()); }
  // duration_cast drops the fraction toward zero, so 1999 ns becomes 1 microsecond.
  template <typename Rep, typename Period>
  static constexpr TimeDelta From(std::chrono::duration<Rep, Period> d) {
    return TimeDelta(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  }

  constexpr int64_t InMicroseconds() const { return us_; }
  // Integer division rounds toward zero, not down: -1500 microseconds gives -1 millisecond, and
  // anything shorter than a unit gives 0. Use the F variants to keep the fraction.
  constexpr int64_t InMilliseconds() const { return us_ / 1000; }
  constexpr int64_t InSeconds() const { return us_ / 1000000; }
  constexpr double InSecondsF() const { return static_cast<double>(us_) / 1e6; }
  constexpr double InMillisecondsF() const { return static_cast<double>(us_) / 1e3; }
  constexpr std::chrono::microseconds ToChrono() const { return std::chrono::microseconds(us_); }
  constexpr bool is_zero() const { return us_ == 0; }
  constexpr bool is_positive() const { return us_ > 0; }
  constexpr bool is_negative() const { return us_ < 0; }
  constexpr bool is_max() const { return us_ == std::numeric_limits<int64_t>::max(); }
  // A `timespec` for this duration (negative durations give zero).
  timespec ToTimeSpec() const;

  constexpr TimeDelta operator+(TimeDelta o) const { return TimeDelta(us_ + o.us_); }
  constexpr TimeDelta operator-(TimeDelta o) const { return TimeDelta(us_ - o.us_); }
  constexpr TimeDelta operator-() const { return TimeDelta(-us_); }
  constexpr TimeDelta operator*(int64_t n) const { return TimeDelta(us_ * n); }
  // Truncates toward zero; n must not be 0.
  constexpr TimeDelta operator/(int64_t n) const { return TimeDelta(us_ / n); }
  constexpr TimeDelta& operator+=(TimeDelta o) { us_ += o.us_; return *this; }
  constexpr TimeDelta& operator-=(TimeDelta o) { us_ -= o.us_; return *this; }
  constexpr auto operator<=>(const TimeDelta&) const = default;

  // Public because Time::FromJsTime converts through it too. Casting a double outside the int64
  // range is undefined, so the limits are tested first; 9.2e18 lies just under 2^63 (about
  // 9.223e18), so whatever reaches the cast fits. NaN needs its own test because it fails both
  // range comparisons and would fall through to the cast.
  static constexpr int64_t SaturatedMicros(double us) {
    if (!(us == us)) return 0;  // NaN
    if (us >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (us <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(us);
  }

 private:
  constexpr explicit TimeDelta(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

constexpr TimeDelta Microseconds(int64_t n) { return TimeDelta::FromMicroseconds(n); }
constexpr TimeDelta Milliseconds(int64_t n) { return TimeDelta::FromMilliseconds(n); }
constexpr TimeDelta Seconds(int64_t n) { return TimeDelta::FromSeconds(n); }

class Time {
 public:
  // Microseconds between 1601-01-01 and 1970-01-01.
  static constexpr int64_t kTimeTToMicrosecondsOffset = 11644473600000000;

  constexpr Time() = default;
  static Time Now();
  static constexpr Time FromInternalValue(int64_t us_since_1601) { return Time(us_since_1601); }
  // Unix 0 gives the offset itself, a real moment in 1970 and not the null time.
  static constexpr Time FromUnixMicros(int64_t us_since_1970) {
    return Time(us_since_1970 + kTimeTToMicrosecondsOffset);
  }
  // time_t 0 gives the null time, as does the null Time back to 0.
  static constexpr Time FromTimeT(time_t t) {
    return t == 0 ? Time() : FromUnixMicros(static_cast<int64_t>(t) * 1000000);
  }
  // Unlike FromTimeT, a zero timespec is not treated as null. Nanoseconds are cut to whole
  // microseconds: 1 s and 1999 ns give 1000001 microseconds after 1970.
  static constexpr Time FromTimeSpec(const timespec& ts) {
    return FromUnixMicros(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
  }
  // Script dates: milliseconds since 1970-01-01 as a double. NaN (an invalid date) gives the null
  // time; values past the range saturate.
  static constexpr Time FromJsTime(double ms_since_1970) {
    if (!(ms_since_1970 == ms_since_1970)) return Time();
    // The sum is formed in double, where values near the offset (above 2^53) are 2 microseconds
    // apart. Whole milliseconds near the present survive exactly, but 0.001 ms rounds away and
    // gives 1970 itself.
    return Time(TimeDelta::SaturatedMicros(ms_since_1970 * 1000.0 + static_cast<double>(kTimeTToMicrosecondsOffset)));
  }

  constexpr int64_t ToInternalValue() const { return us_; }
  // Null is not special here: it gives -11644473600000000.
  constexpr int64_t ToUnixMicros() const { return us_ - kTimeTToMicrosecondsOffset; }
  // Truncates toward zero, so a moment 1.5 s before 1970 gives -1.
  constexpr time_t ToTimeT() const {
    return is_null() ? 0 : static_cast<time_t>((us_ - kTimeTToMicrosecondsOffset) / 1000000);
  }
  // The null time comes out as -11644473600000, not NaN, so a caller that must pass on an invalid
  // date checks is_null() first.
  constexpr double ToJsTime() const {
    return static_cast<double>(us_ - kTimeTToMicrosecondsOffset) / 1000.0;
  }
  constexpr bool is_null() const { return us_ == 0; }

  constexpr Time operator+(TimeDelta d) const { return Time(us_ + d.InMicroseconds()); }
  constexpr Time operator-(TimeDelta d) const { return Time(us_ - d.InMicroseconds()); }
  constexpr TimeDelta operator-(Time o) const { return TimeDelta::FromMicroseconds(us_ - o.us_); }
  constexpr auto operator<=>(const Time&) const = default;

 private:
  constexpr explicit Time(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// A type apart from Time, with no conversion between them, so subtracting a wall-clock time from a
// reading does not compile. A default-constructed value is null and can mark a reading not yet
// taken.
class TimeTicks {
 public:
  constexpr TimeTicks() = default;
  static TimeTicks Now();
  static constexpr TimeTicks FromInternalValue(int64_t us) { return TimeTicks(us); }
  constexpr int64_t ToInternalValue() const { return us_; }
  constexpr bool is_null() const { return us_ == 0; }
  constexpr TimeTicks operator+(TimeDelta d) const { return TimeTicks(us_ + d.InMicroseconds()); }
  constexpr TimeTicks operator-(TimeDelta d) const { return TimeTicks(us_ - d.InMicroseconds()); }
  constexpr TimeDelta operator-(TimeTicks o) const { return TimeDelta::FromMicroseconds(us_ - o.us_); }
  constexpr TimeTicks& operator+=(TimeDelta d) { us_ += d.InMicroseconds(); return *this; }
  constexpr auto operator<=>(const TimeTicks&) const = default;

 private:
  constexpr explicit TimeTicks(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

std::ostream& operator<<(std::ostream& out, TimeDelta d);
std::ostream& operator<<(std::ostream& out, Time t);

}  // namespace base

#endif  // BRONTILE_BASE_TIME_TIME_H_
