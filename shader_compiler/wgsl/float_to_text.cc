#include "shader_compiler/wgsl/float_to_text.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace shc {

namespace {

template <typename T>
std::string MagnitudeText(T magnitude, int fallback_precision) {
  std::stringstream fixed;
  fixed.imbue(std::locale::classic());
  fixed << std::fixed << std::showpoint;
  fixed.precision(20);
  fixed << static_cast<double>(magnitude);
  std::string text = fixed.str();

  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double read = std::numeric_limits<double>::quiet_NaN();
  in >> read;
  if (static_cast<T>(read) == magnitude) {
    while (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    return text;
  }
  std::stringstream general;
  general.imbue(std::locale::classic());
  general.precision(fallback_precision);
  general << static_cast<double>(magnitude);
  return general.str();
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
