#include "shader_compiler/wgsl/float_to_text.h"

#include <cmath>
#include <limits>
#include <charconv>
#include <system_error>

namespace shc {

namespace {

// std::to_chars and std::from_chars behave as the classic-locale printf and strtod: exact fixed
// text with twenty decimals, read back with correct rounding; the fallback is "%.*g".
template <typename T>
std::string MagnitudeText(T magnitude, int fallback_precision) {
  char buffer[400];
  const double value = static_cast<double>(magnitude);
  auto fixed = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 20);
  if (fixed.ec == std::errc()) {
    std::string text(buffer, fixed.ptr);
    double read = std::numeric_limits<double>::quiet_NaN();
    std::from_chars(text.data(), text.data() + text.size(), read);
    if (static_cast<T>(read) == magnitude) {
      while (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
      return text;
    }
  }
  auto general = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, fallback_precision);
  return std::string(buffer, general.ptr);
}

template <typename T>
std::string ToText(T value, int fallback_precision) {
  std::string text = std::signbit(value) ? "-" : "";
  const T magnitude = std::fabs(value);
  if (std::isnan(value)) return text + "nan";
  if (std::isinf(value)) return text + "inf";
  return text + MagnitudeText(magnitude, fallback_precision);
}

}  // namespace

std::string FloatToText(float value) { return ToText(value, 9); }
std::string FloatToText(double value) { return ToText(value, 17); }

}  // namespace shc
