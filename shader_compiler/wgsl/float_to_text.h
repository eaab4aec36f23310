#ifndef SHADER_COMPILER_WGSL_FLOAT_TO_TEXT_H_
#define SHADER_COMPILER_WGSL_FLOAT_TO_TEXT_H_

#include <string>
#include <string_view>

namespace shc {

// The text of a float that reads back as the same value: a minus sign when the sign bit is set,
// then the magnitude in fixed notation with the shortest tail of zeros (at least one digit after
// the point), or, when the fixed text with twenty decimals does not read back, in general format
// with enough digits to round-trip (17 for doubles, 9 for floats). Infinities are "inf", NaNs "nan"
// (after the sign).
std::string FloatToText(float value);
std::string FloatToText(double value);

// The same text written into `buffer`, for writers that copy it on at once. The view points into
// the buffer.
struct FloatTextBuffer {
  // A sign, 309 integer digits, the point and twenty decimals fit with room to spare.
  char chars[400];
};
std::string_view FloatToText(float value, FloatTextBuffer& buffer);
std::string_view FloatToText(double value, FloatTextBuffer& buffer);

}  // namespace shc

#endif  // SHADER_COMPILER_WGSL_FLOAT_TO_TEXT_H_
