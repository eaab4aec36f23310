#include "shader_compiler/wgsl/float_to_text.h"

#include <charconv>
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

}  // namespace

std::string_view FloatToText(float value, FloatTextBuffer& buffer) { return ToText(value, 9, buffer); }
std::string_view FloatToText(double value, FloatTextBuffer& buffer) { return ToText(value, 17, buffer); }

std::string FloatToText(float value) {
  FloatTextBuffer buffer;
  return std::string(FloatToText(value, buffer));
}
std::string FloatToText(double value) {
  FloatTextBuffer buffer;
  return std::string(FloatToText(value, buffer));
}

}  // namespace shc
