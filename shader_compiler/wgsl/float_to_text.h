#ifndef SHADER_COMPILER_WGSL_FLOAT_TO_TEXT_H_
#define SHADER_COMPILER_WGSL_FLOAT_TO_TEXT_H_

#include <string>
#include <string_view>

namespace shc {

// The text of a float for the WGSL printer. A minus sign when the sign bit is set (-0 and negative
// NaNs included), then for zero and normal magnitudes the decimal text of DecimalFloatText; for
// every other value (infinity, NaN, subnormal) WGSL hexadecimal float notation that keeps every bit:
// infinity 0x1p+128, a NaN 0x1.<fraction digits>p+128, a subnormal normalised to 0x1.<digits>p-<e>.
// Fraction digits are lower-case hexadecimal with trailing zeros dropped.
std::string FloatToText(float value);
// The same for doubles (0x1p+1024, exponents down to -1074).
std::string DoubleToText(double value);

// The decimal text of a finite magnitude that reads back as the same value: fixed notation with
// the shortest tail of zeros (at least one digit after the point), or, when the fixed text with
// twenty decimals does not read back, general format with enough digits to round-trip (17 for
// doubles, 9 for floats). The sign is written when set. Infinities and NaNs give "inf" and "nan".
struct FloatTextBuffer {
  // A sign, 309 integer digits, the point and twenty decimals fit with room to spare.
  char chars[400];
};
std::string_view DecimalFloatText(float value, FloatTextBuffer& buffer);
std::string_view DecimalFloatText(double value, FloatTextBuffer& buffer);

// FloatToText and DoubleToText written into `buffer`; the view points into it.
std::string_view FloatToText(float value, FloatTextBuffer& buffer);
std::string_view DoubleToText(double value, FloatTextBuffer& buffer);

}  // namespace shc

#endif  // SHADER_COMPILER_WGSL_FLOAT_TO_TEXT_H_
