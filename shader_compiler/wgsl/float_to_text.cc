#include "shader_compiler/wgsl/float_to_text.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace shc {

namespace {

// std::to_chars and std::from_chars behave as the classic-locale printf and strtod: exact fixed
// text with twenty decimals, read back with correct rounding; the fallback is "%.*g".
template <typename T>
char* MagnitudeText(T magnitude, int fallback_precision, char* first, char* last) {
  const double value = static_cast<double>(magnitude);
  // Whole numbers below 2^53 are their digits and ".0": the fixed text with its zeros cut.
  if (value < 9007199254740992.0) {
    const auto whole = static_cast<uint64_t>(value);
    if (static_cast<double>(whole) == value) {
      char* end = std::to_chars(first, last, whole).ptr;
      end[0] = '.';
      end[1] = '0';
      return end + 2;
    }
  }
  const std::to_chars_result fixed = std::to_chars(first, last, value, std::chars_format::fixed, 20);
  if (fixed.ec == std::errc()) {
    // From 2^-10 up, twenty decimals put the text within 5e-21 of the value, much closer than half
    // the spacing of doubles there (2^-63 at least): it always reads back as the same value, so
    // only smaller magnitudes need the reading.
    bool reads_back = value >= 0x1p-10;
    if (!reads_back) {
      double read = std::numeric_limits<double>::quiet_NaN();
      std::from_chars(first, fixed.ptr, read);
      reads_back = static_cast<T>(read) == magnitude;
    }
    if (reads_back) {
      char* end = fixed.ptr;
      while (end - first >= 2 && end[-1] == '0' && end[-2] != '.') --end;
      return end;
    }
  }
  return std::to_chars(first, last, value, std::chars_format::general, fallback_precision).ptr;
}

template <typename T>
std::string_view ToText(T value, int fallback_precision, FloatTextBuffer& buffer) {
  char* const first = buffer.chars;
  char* const last = buffer.chars + sizeof(buffer.chars);
  char* out = first;
  if (std::signbit(value)) *out++ = '-';
  if (std::isnan(value)) {
    std::memcpy(out, "nan", 3);
    out += 3;
  } else if (std::isinf(value)) {
    std::memcpy(out, "inf", 3);
    out += 3;
  } else {
    out = MagnitudeText(std::fabs(value), fallback_precision, out, last);
  }
  return std::string_view(first, static_cast<size_t>(out - first));
}

// The layout of one binary format: fraction width, exponent field of infinity and NaN, and the
// exponent text of infinity and NaN.
struct FloatBits {
  int fraction_bits;    // 23 or 52
  int digit_count;      // hexadecimal digits of the fraction: 6 or 13
  int digit_shift;      // bits the fraction moves left to fill the digits: 1 (f32 NaN), 0 (f64 NaN)
  int special_exponent; // 128 or 1024
  int subnormal_base;   // the exponent of a subnormal is -(base + leading zeros): 118 or 1011
  int word_bits;        // 32 or 64
};

// Appends `digits` hexadecimal digits of `value` with the trailing zeros removed; nothing when
// they are all zero. Returns the new end.
char* AppendFractionDigits(char* out, uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  char text[16];
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = kHex[value & 0xF];
    value >>= 4;
  }
  int used = digits;
  while (used > 0 && text[used - 1] == '0') --used;
  if (used == 0) return out;
  *out++ = '.';
  std::memcpy(out, text, static_cast<size_t>(used));
  return out + used;
}

template <typename T, typename Word>
std::string_view WgslText(T value, const FloatBits& layout, int fallback_precision, FloatTextBuffer& buffer) {
  Word bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const Word sign_bit = Word{1} << (layout.word_bits - 1);
  char* out = buffer.chars;
  if (bits & sign_bit) {
    *out++ = '-';
    bits &= ~sign_bit;
  }
  T magnitude;
  std::memcpy(&magnitude, &bits, sizeof(bits));
  const int kind = std::fpclassify(magnitude);
  if (kind == FP_ZERO || kind == FP_NORMAL) {
    char* end = MagnitudeText(magnitude, fallback_precision, out, buffer.chars + sizeof(buffer.chars));
    return std::string_view(buffer.chars, static_cast<size_t>(end - buffer.chars));
  }
  const Word fraction_mask = (Word{1} << layout.fraction_bits) - 1;
  const Word m = bits & fraction_mask;
  std::memcpy(out, "0x1", 3);
  out += 3;
  const int digit_bits = layout.digit_count * 4;
  if (kind == FP_INFINITE) {
    out += std::snprintf(out, 16, "p+%d", layout.special_exponent);
  } else if (kind == FP_NAN) {
    out = AppendFractionDigits(out, static_cast<uint64_t>(m) << layout.digit_shift, layout.digit_count);
    out += std::snprintf(out, 16, "p+%d", layout.special_exponent);
  } else {
    // Subnormal: the leading one moves to the implicit bit's place and is dropped.
    const int z = std::countl_zero(m);
    const int leading_one = layout.word_bits - 1 - z;  // bit index of the leading one
    const uint64_t rest = static_cast<uint64_t>(m) & ((uint64_t{1} << leading_one) - 1);
    const uint64_t digits = rest << (digit_bits - leading_one);
    out = AppendFractionDigits(out, digits, layout.digit_count);
    out += std::snprintf(out, 16, "p%+d", -(layout.subnormal_base + z));
  }
  return std::string_view(buffer.chars, static_cast<size_t>(out - buffer.chars));
}

constexpr FloatBits kF32Bits{23, 6, 1, 128, 118, 32};
constexpr FloatBits kF64Bits{52, 13, 0, 1024, 1011, 64};

}  // namespace

std::string_view DecimalFloatText(float value, FloatTextBuffer& buffer) { return ToText(value, 9, buffer); }
std::string_view DecimalFloatText(double value, FloatTextBuffer& buffer) { return ToText(value, 17, buffer); }

std::string_view FloatToText(float value, FloatTextBuffer& buffer) {
  return WgslText<float, uint32_t>(value, kF32Bits, 9, buffer);
}
std::string_view DoubleToText(double value, FloatTextBuffer& buffer) {
  return WgslText<double, uint64_t>(value, kF64Bits, 17, buffer);
}

std::string FloatToText(float value) {
  FloatTextBuffer buffer;
  return std::string(FloatToText(value, buffer));
}
std::string DoubleToText(double value) {
  FloatTextBuffer buffer;
  return std::string(DoubleToText(value, buffer));
}

}  // namespace shc
