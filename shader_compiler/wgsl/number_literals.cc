// The number recognisers of the lexer: hexadecimal floats, decimal floats and integers.

#include <bit>
#include "base/logging.h"
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/wgsl/lexer.h"

namespace shc::wgsl {
namespace {

// Takes ASCII digits alone and does not depend on the locale, so it is defined for negative char
// values too.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for a character that is no hexadecimal digit. The scanning loops of TryLexHexFloat
// test for a value of 0 or more, so the marker must stay negative.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Literals are compared with these limits while still doubles: converting a double outside the
// target's range to float is undefined in C++, so the test has to come before the cast.
constexpr double kMaxF32 = 3.4028234663852886e38;  // the largest finite f32
constexpr double kMaxF16 = 65504.0;                // the largest finite f16

Token ErrorToken(Source source, std::string_view message) {
  return Token{TokenKind::kError, source, message};
}

}  // namespace

// Counts how many f16 steps fit in the value, rounds that count and scales back. For 0.1 the
// exponent is -4, the step 2^-14, the quotient 1638.4 (0.1f is a hair above 0.1), and the result
// 1638 / 16384 = 0.0999755859375.
float QuantizeToF16(float value) {
  // std::ilogb gives no usable exponent for zero, infinity or NaN, so these go back unchanged; a
  // zero keeps its sign.
  if (value == 0.0f || !std::isfinite(value)) return value;
  const double x = value;
  // The spacing of f16 values around x: 2^-24 below the normal range, else 2^(exponent - 10).
  const int exponent = std::max(std::ilogb(x), -14);
  const double quantum = std::ldexp(1.0, exponent - 10);
  // Dividing and multiplying by a power of two is exact here, which leaves nearbyint as the one
  // rounding. It follows the current floating-point rounding mode, whose default is nearest-even.
  return static_cast<float>(std::nearbyint(x / quantum) * quantum);
}

// Reads the digits first and judges the suffix afterwards. On a range error the location stops
// before the `u` or `i`, whereas a good literal includes it. 2147483648i is rejected, since its
// value is one above the i32 maximum.
Token Lexer::TryLexInteger(Source source, size_t digits_start, size_t prefix_length, int base) {
  // std::from_chars has the same range, 2 to 36, as a precondition on its base.
  CHECK(base >= 2 && base <= 36);
  if (base < 2 || base > 36) {
    SHC_ICE() << "integer base " << base << " outside 2..36";
    return Finish(ErrorToken(source, messages::kAbstractIntOutOfRange));
  }
  const std::string_view line = Line();
  int64_t value = 0;
  const char* first = line.data() + digits_start;
  const std::from_chars_result converted = std::from_chars(first, line.data() + line.size(), value, base);
  const bool ok = converted.ec == std::errc();
  // On overflow from_chars still points past the whole run of digits, so an oversized number is
  // consumed as one literal. The location must move before Index() is read for the suffix.
  Advance(prefix_length + static_cast<size_t>(converted.ptr - first));
  const size_t suffix = Index();
  if (Matches(suffix, 'u')) {
    // `ok` has to be part of the test: from_chars leaves `value` at 0 on overflow, and 0 would
    // pass the range check, turning 99999999999999999999u into 0.
    if (ok && value >= 0 && value <= 4294967295ll) {
      Advance(1);
      return Finish(Token{TokenKind::kU32Literal, source, value});
    }
    return Finish(ErrorToken(source, messages::kU32OutOfRange));
  }
  if (Matches(suffix, 'i')) {
    if (ok && value >= -2147483648ll && value <= 2147483647ll) {
      Advance(1);
      return Finish(Token{TokenKind::kI32Literal, source, value});
    }
    return Finish(ErrorToken(source, messages::kI32OutOfRange));
  }
  // Without a suffix the int64_t range is the whole range check, which from_chars has already
  // made.
  if (!ok) return Finish(ErrorToken(source, messages::kAbstractIntOutOfRange));
  return Finish(Token{TokenKind::kAbstractIntLiteral, source, value});
}

// Scans with a local index and moves the location inside `push` alone, so each `return false`
// leaves the text untouched for the full recognisers. Errors are not reported here: a value out of
// range is declined as well, and the slower path words the message.
bool Lexer::LexPlainNumber() {
  // Every power of ten up to 10^22 is a double exactly.
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr int kMaxSignificantDigits = 15;  // below 2^53: the digits are a double exactly
  const std::string_view line = Line();
  const size_t n = line.size();
  const size_t start = Index();
  // Reads past the end of the line give a NUL, which matches none of the tested characters, so the
  // lookaheads below need no bounds checks.
  const auto at = [&](size_t k) { return k < n ? line[k] : '\0'; };
  size_t i = start;
  uint64_t mantissa = 0;
  int significant = 0;
  // Both calls add to the same `mantissa` and `significant`. Leading zeros do not count: 0.00125
  // ends with mantissa 125, three significant digits and five fraction digits, giving 125 / 1e5.
  // It stops at the sixteenth significant digit, so the mantissa cannot overflow; the 0 returned
  // then is no digit count, which is why callers test `significant` first.
  const auto take_digits = [&] {
    const size_t first = i;
    while (IsDigit(at(i))) {
      if (mantissa != 0 || line[i] != '0') ++significant;
      mantissa = mantissa * 10 + static_cast<uint64_t>(line[i] - '0');
      ++i;
      if (significant > kMaxSignificantDigits) return size_t{0};
    }
    return i - first;
  };
  const size_t integer_digits = take_digits();
  if (significant > kMaxSignificantDigits) return false;
  const PackedSource begin = PackedSource::OnOneLine(static_cast<uint32_t>(location_.line),
                                                     static_cast<uint32_t>(start + 1), 0, file_);
  // Appends straight to tokens_ without Push: literal kinds are not in kTemplateDiscoveryKinds, so
  // the template discovery has nothing to do for them. It returns true so that callers can return
  // its result.
  const auto push = [&](TokenKind kind, size_t length, auto value) {
    Advance(length);
    PackedSource source = begin;
    source.end_column = static_cast<uint32_t>(location_.column);
    tokens_.emplace_back(kind, source, value);
    return true;
  };

  if (at(i) != '.') {
    // An integer: a lone 0 or digits without leading zeros, not followed by what makes a float,
    // a hexadecimal number or a leading-zeros error.
    if (integer_digits == 0 || (line[start] == '0' && integer_digits > 1)) return false;
    const char next = at(i);
    if (next == 'e' || next == 'E' || next == 'f' || next == 'h' || next == 'x' || next == 'X') return false;
    const auto value = static_cast<int64_t>(mantissa);
    if (next == 'u') {
      if (value > 4294967295ll) return false;
      return push(TokenKind::kU32Literal, i - start + 1, value);
    }
    if (next == 'i') {
      if (value > 2147483647ll) return false;
      return push(TokenKind::kI32Literal, i - start + 1, value);
    }
    return push(TokenKind::kAbstractIntLiteral, i - start, value);
  }

  ++i;  // the point
  const size_t fraction_digits = take_digits();
  // The table ends at 10^22, so 23 or more fraction digits, even mostly zeros, go to the full
  // reading.
  if (significant > kMaxSignificantDigits || fraction_digits >= std::size(kPowersOfTen)) return false;
  if (integer_digits == 0 && fraction_digits == 0) return false;
  const char next = at(i);
  if (next == 'e' || next == 'E') return false;
  // Both operands are exact, so the one rounding of the division gives the nearest double, as
  // the full decimal reading does.
  const double value = static_cast<double>(mantissa) / kPowersOfTen[fraction_digits];
  // No range check is needed: the mantissa is below 10^15 and is divided by at least 1, far below
  // the f32 maximum.
  if (next == 'f') {
    return push(TokenKind::kF32Literal, i - start + 1, static_cast<double>(static_cast<float>(value)));
  }
  if (next == 'h') {
    if (value > kMaxF16) return false;
    return push(TokenKind::kF16Literal, i - start + 1, static_cast<double>(QuantizeToF16(static_cast<float>(value))));
  }
  return push(TokenKind::kAbstractFloatLiteral, i - start, value);
}

// Finds the extent of the literal by hand, then converts it without its suffix. The hand scan is
// needed to decline integers, to report an incomplete exponent, and to tell overflow from
// underflow later.
std::optional<Token> Lexer::TryLexFloat() {
  const std::string_view line = Line();
  const size_t n = line.size();
  const size_t start = Index();
  Source source = BeginSource();
  const auto digit_at = [&](size_t i) { return i < n && IsDigit(line[i]); };

  size_t end = start;
  bool seen_non_zero = false;
  size_t first_non_zero = 0;
  while (digit_at(end)) {
    if (!seen_non_zero && line[end] != '0') seen_non_zero = true, first_non_zero = end;
    ++end;
  }
  const bool has_integer_digits = end > start;

  bool has_point = false;
  size_t point = 0;
  uint64_t fraction_zeros = 0;
  bool has_fraction_digits = false;
  if (Matches(end, '.')) {
    has_point = true;
    point = end++;
    while (digit_at(end)) {
      has_fraction_digits = true;
      if (!seen_non_zero) {
        if (line[end] == '0') {
          ++fraction_zeros;
        } else {
          seen_non_zero = true, first_non_zero = end;
        }
      }
      ++end;
    }
  }
  // Accepts `1.` and `.5` but declines a lone `.`, which is punctuation.
  if (!has_integer_digits && !(has_point && has_fraction_digits)) return std::nullopt;

  bool has_exponent = false;
  bool negative_exponent = false;
  size_t exponent_digits = 0;
  if (Matches(end, 'e') || Matches(end, 'E')) {
    size_t i = end + 1;
    if (Matches(i, '+') || Matches(i, '-')) negative_exponent = line[i++] == '-';
    if (!digit_at(i)) {
      // The error token takes in the `e` and a sign if there is one, so lexing resumes behind
      // them: `1e+` is consumed as three characters.
      Advance(i - start);
      return Finish(Token::ErrorNamingItself(source, messages::kExponentMissing));
    }
    exponent_digits = i;
    while (digit_at(i)) ++i;
    end = i;
    has_exponent = true;
  }

  char suffix = 0;
  if (Matches(end, 'f')) {
    suffix = 'f';
  } else if (Matches(end, 'h')) {
    suffix = 'h';
  }
  // Plain digits such as 12 are an integer and are declined, while 12f and 12e0 are floats without
  // a point.
  if (!has_point && !has_exponent && suffix == 0) return std::nullopt;

  const std::string_view type_message = suffix == 'f'   ? messages::kF32OutOfRange
                                        : suffix == 'h' ? messages::kF16OutOfRange
                                                        : messages::kAbstractFloatOutOfRange;
  double value = 0.0;
  const std::from_chars_result converted = std::from_chars(line.data() + start, line.data() + end, value);
  // from_chars uses this one code for values too large and too small alike and leaves `value` as
  // it was, so the direction has to be worked out from the text.
  if (converted.ec == std::errc::result_out_of_range) {
    bool overflow;
    if (has_exponent && negative_exponent) {
      overflow = false;
    } else if (!has_point) {
      overflow = true;
    } else if (!seen_non_zero) {
      overflow = true;
    } else if (first_non_zero < point) {
      overflow = true;
    } else {
      // Every non-zero digit follows the point: a small exponent against many leading fraction
      // zeros is an underflow.
      uint64_t exponent = 0;
      bool fits = true;
      if (has_exponent) {
        size_t i = exponent_digits;
        while (i < end && line[i] == '0') ++i;
        for (; i < end; ++i) {
          const uint64_t digit = static_cast<uint64_t>(line[i] - '0');
          if (exponent > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            fits = false;
            break;
          }
          exponent = exponent * 10 + digit;
        }
      }
      // 0.0001e400 has three fraction zeros and exponent 400, so it overflows. A point followed by
      // 400 zeros and a 1 has exponent 0, so it underflows and reads as zero.
      overflow = !fits || exponent >= fraction_zeros;
    }
    Advance(end - start);
    if (overflow) return Finish(ErrorToken(source, type_message));
    value = 0.0;
  } else {
    Advance(static_cast<size_t>(converted.ptr - (line.data() + start)));
  }

  switch (suffix) {
    case 'f': {
      // The limit applies before rounding: 3.4028235e38f is rejected though the nearest f32 would
      // be the largest finite one. The suffix is consumed after this test, so the error leaves the
      // location in front of it.
      if (value > kMaxF32 || value < -kMaxF32) return Finish(ErrorToken(source, messages::kF32OutOfRange));
      const float f = static_cast<float>(value);
      Advance(1);
      return Finish(Token{TokenKind::kF32Literal, source, static_cast<double>(f)});
    }
    case 'h': {
      if (value > kMaxF16 || value < -kMaxF16) return Finish(ErrorToken(source, messages::kF16OutOfRange));
      const float f = QuantizeToF16(static_cast<float>(value));
      Advance(1);
      return Finish(Token{TokenKind::kF16Literal, source, static_cast<double>(f)});
    }
    default:
      if (std::isinf(value)) return Finish(ErrorToken(source, messages::kAbstractFloatOutOfRange));
      return Finish(Token{TokenKind::kAbstractFloatLiteral, source, value});
  }
}

// Collects the bits after the leading one in `mantissa` and the power of two in `binary_exponent`,
// then assembles a double from them. 0x18p0 is binary 1 1000: the stored bits are 1000, the
// exponent is 4, and 1.5 * 16 = 24.
std::optional<Token> Lexer::TryLexHexFloat() {
  const std::string_view line = Line();
  const size_t n = line.size();
  const size_t start = Index();
  Source source = BeginSource();
  if (!(Matches(start, '0') && (Matches(start + 1, 'x') || Matches(start + 1, 'X')))) return std::nullopt;
  const auto hex_at = [&](size_t i) { return i < n && HexValue(line[i]) >= 0; };

  size_t i = start + 2;
  const size_t integer_start = i;
  while (hex_at(i)) ++i;
  const size_t integer_end = i;
  bool has_point = false;
  size_t fraction_start = i;
  size_t fraction_end = i;
  if (Matches(i, '.')) {
    has_point = true;
    fraction_start = ++i;
    while (hex_at(i)) ++i;
    fraction_end = i;
  }
  if (integer_end == integer_start && fraction_end == fraction_start) return std::nullopt;

  bool has_exponent = false;
  bool negative_exponent = false;
  size_t exponent_start = 0;
  size_t exponent_end = 0;
  if (Matches(i, 'p') || Matches(i, 'P')) {
    size_t j = i + 1;
    if (Matches(j, '+') || Matches(j, '-')) negative_exponent = line[j++] == '-';
    if (!(j < n && IsDigit(line[j]))) {
      Advance(j - start);
      return Finish(ErrorToken(source, messages::kHexExponentMissing));
    }
    exponent_start = j;
    while (j < n && IsDigit(line[j])) ++j;
    exponent_end = j;
    i = j;
    has_exponent = true;
  } else if (!has_point) {
    return std::nullopt;  // a hexadecimal integer
  }
  char suffix = 0;
  // A suffix is recognised only after an exponent, because `f` is itself a hexadecimal digit: in
  // 0x1.8f the last character belongs to the fraction.
  if (has_exponent) {
    if (Matches(i, 'f')) {
      suffix = 'f';
    } else if (Matches(i, 'h')) {
      suffix = 'h';
    }
  }
  const size_t literal_end = i + (suffix ? 1 : 0);

  // Mantissa bits, most significant first, after the implicit leading one.
  uint64_t mantissa = 0;
  int position = 63;  // the next bit to store; below 0 means beyond bit 0
  int64_t binary_exponent = 0;
  bool leading_one = false;
  bool mantissa_too_large = false;
  for (size_t k = integer_start; k < integer_end && !mantissa_too_large; ++k) {
    const int digit = HexValue(line[k]);
    for (int b = 3; b >= 0; --b) {
      const uint64_t bit = (digit >> b) & 1;
      if (!leading_one) {
        leading_one = bit != 0;
        continue;
      }
      // In the integer part even a zero bit beyond the 64 stored ones is refused. In the fraction
      // below, trailing zeros do not change the value and are skipped, so only a one bit is
      // refused there.
      if (position < 0) {
        mantissa_too_large = true;
        break;
      }
      mantissa |= bit << position--;
      ++binary_exponent;
    }
  }
  const bool integer_has_one = leading_one;
  for (size_t k = fraction_start; k < fraction_end && !mantissa_too_large; ++k) {
    const int digit = HexValue(line[k]);
    for (int b = 3; b >= 0; --b) {
      const uint64_t bit = (digit >> b) & 1;
      if (!leading_one) {
        if (bit == 0) {
          // Each zero before the first one halves the value. 0x0.2p0 skips two zeros, giving -2;
          // with the bias of 1022 used for fractions the field is 1020, which is 2^-3 = 0.125.
          --binary_exponent;
          continue;
        }
        leading_one = true;  // stored at bit 63 and shifted out below
      }
      if (position < 0) {
        if (bit != 0) {
          mantissa_too_large = true;
          break;
        }
        continue;
      }
      mantissa |= bit << position--;
    }
  }
  if (leading_one && !integer_has_one) mantissa <<= 1;

  // The whole literal, suffix included, is consumed before the remaining checks, so lexing resumes
  // after it whichever error follows.
  Advance(literal_end - start);
  if (mantissa_too_large) return Finish(ErrorToken(source, messages::kHexMantissaTooLarge));

  uint64_t exponent = 0;
  // With a zero mantissa the exponent cannot matter, so it is not read: a zero with a huge
  // exponent is zero and no error.
  if (has_exponent && leading_one) {
    for (size_t k = exponent_start; k < exponent_end; ++k) {
      const uint64_t digit = static_cast<uint64_t>(line[k] - '0');
      if (exponent > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        return Finish(ErrorToken(source, messages::kHexExponentTooLarge));
      }
      exponent = exponent * 10 + digit;
    }
    if (exponent > 0x7ffffffffffffc00ull) return Finish(ErrorToken(source, messages::kHexExponentTooLarge));
  }
  if (!leading_one && mantissa != 0) {
    SHC_ICE() << "hex float mantissa has bits but no leading one";
  }

  uint64_t bits = 0;     // of the double
  bool bits_cut = false;  // mantissa bits that the double could not hold
  if (leading_one) {
    // 128 bits hold the sum of the two exponents and the bias without overflow, even for the
    // largest exponent accepted above.
    const __int128 biased = static_cast<__int128>(binary_exponent) +
                            (negative_exponent ? -static_cast<__int128>(exponent) : static_cast<__int128>(exponent)) +
                            (integer_has_one ? 1023 : 1022);
    // An exponent field of 2047 means infinity or NaN in a double, so 2046 is the largest usable
    // one.
    if (biased >= 2047) {
      return Finish(ErrorToken(source, suffix == 'f'   ? messages::kHexValueTooLargeF32
                                       : suffix == 'h' ? messages::kHexValueTooLargeF16
                                                       : messages::kHexValueTooLargeAbstract));
    }
    if (biased > 0) {
      bits = (mantissa >> 12) | (static_cast<uint64_t>(biased) << 52);
      bits_cut = (mantissa & 0xfff) != 0;
    } else {
      // A subnormal double has no implicit leading one, so the one is written out at bit 51 and
      // the fraction shifted right. Shifts of 64 or more are undefined in C++ and are handled
      // apart; the `||` below keeps the mask from being computed for them.
      const __int128 shift = -biased;
      const uint64_t fraction = (mantissa >> 13) | (uint64_t{1} << 51);
      bits = shift >= 64 ? 0 : fraction >> static_cast<int>(shift);
      bits_cut = (mantissa & 0x1fff) != 0 || shift >= 64 ||
                 (fraction & ((uint64_t{1} << static_cast<int>(shift)) - 1)) != 0;
    }
  }
  const double value = std::bit_cast<double>(bits);

  // Exactness is demanded of suffixed literals alone; `bits_cut` is not looked at here.
  if (suffix == 0) return Finish(Token{TokenKind::kAbstractFloatLiteral, source, value});

  // f32 / f16: range, then exactness of the low fraction bits.
  const bool f32 = suffix == 'f';
  const double max = f32 ? kMaxF32 : kMaxF16;
  if (value > max || value < -max) {
    return Finish(ErrorToken(source, f32 ? messages::kF32OutOfRange : messages::kF16OutOfRange));
  }
  const double magnitude = std::fabs(value);
  const uint64_t biased_exponent = (bits >> 52) & 0x7ff;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const double normal_min = f32 ? 0x1p-126 : 0x1p-14;
  const double subnormal_min = f32 ? 0x1p-149 : 0x1p-24;
  const int64_t full_digits = f32 ? 23 : 10;
  const int64_t subnormal_base = f32 ? 874 : 999;
  // The number of fraction bits the target type has at this magnitude; the other low bits of the
  // double must be zero. For f32, 2^-127 has exponent field 896 and 896 - 874 = 22 bits, and the
  // smallest subnormal 2^-149 has field 874 and 0 bits.
  int64_t d;
  bool exact;
  if (magnitude >= normal_min) {
    d = full_digits;
    exact = (fraction & ((uint64_t{1} << (52 - d)) - 1)) == 0;
  } else if (magnitude >= subnormal_min) {
    d = static_cast<int64_t>(biased_exponent) - subnormal_base;
    if (d < 0 || d > full_digits - 1) {
      SHC_ICE() << "hex float subnormal digit count " << d << " out of range";
      d = 0;
    }
    exact = (fraction & ((uint64_t{1} << (52 - d)) - 1)) == 0;
  } else {
    // Below half-way to nothing the type has no value but zero, so any other magnitude here is
    // inexact.
    exact = value == 0.0;
  }
  // Bits cut off while forming the double are not in an f32 or f16 either: without this test a
  // literal such as 0x1.00000000000001p0f would pass as exactly 1.0.
  if (!exact || bits_cut) {
    return Finish(ErrorToken(source, f32 ? messages::kF32Inexact : messages::kF16Inexact));
  }
  return Finish(Token{f32 ? TokenKind::kF32Literal : TokenKind::kF16Literal, source, value});
}

}  // namespace shc::wgsl
