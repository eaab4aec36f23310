#ifndef SHADER_COMPILER_GLSL_PREPARE_FLOAT_LITERAL_H_
#define SHADER_COMPILER_GLSL_PREPARE_FLOAT_LITERAL_H_

#include <string_view>

#include "shader_compiler/core/string_stream.h"

namespace shc {

// The texts the GLSL writers put in place of values the language cannot spell: a zero of the type
// followed by a comment naming the value.
inline constexpr std::string_view kF32SpecialLead = "0.0f ";       // 5 characters
inline constexpr std::string_view kF16SpecialLead = "0.0hf ";      // 6 characters
inline constexpr std::string_view kPositiveInfinityText = "/* inf */";   // 9 characters
inline constexpr std::string_view kNegativeInfinityText = "/* -inf */";  // 10 characters
inline constexpr std::string_view kF32NanText = "0.0f /* nan */";    // 14 characters
inline constexpr std::string_view kF16NanText = "0.0hf /* nan */";   // 15 characters

// An f32 constant as a GLSL literal: the decimal text of the value and the suffix "f"; an infinity
// or NaN as the replacement texts above.
void WriteF32Literal(StringStream& out, float value);
// An f16 constant (passed widened to f32) as a GLSL literal with the suffix "hf".
void WriteFloatLiteralAlt(StringStream& out, float value);

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_PREPARE_FLOAT_LITERAL_H_
