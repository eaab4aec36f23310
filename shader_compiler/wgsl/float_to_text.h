#ifndef SHADER_COMPILER_WGSL_FLOAT_TO_TEXT_H_
#define SHADER_COMPILER_WGSL_FLOAT_TO_TEXT_H_

#include <string>

namespace shc {

// The text of a float that reads back as the same value: a minus sign when the sign bit is set,
// then the magnitude in fixed notation with the shortest tail of zeros (at least one digit after
// the point), or, when the fixed text with twenty decimals does not read back, in general format
// with enough digits to round-trip (17 for doubles, 9 for floats). Infinities are "inf", NaNs "nan"
// (after the sign).
std::string FloatToText(float value);
std::string FloatToText(double value);

}  // namespace shc

#endif  // SHADER_COMPILER_WGSL_FLOAT_TO_TEXT_H_
