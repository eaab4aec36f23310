/*
 * Turns one float into GLSL literal text for the f32 and f16 callers through a shared routine,
 * which replaces infinities and NaN before decimal text is made.
 */
#include "shader_compiler/glsl_prepare/float_literal.h"

#include <cmath>

#include "shader_compiler/wgsl/float_to_text.h"

namespace shc {

namespace {

void WriteLiteral(StringStream& out, float value, std::string_view lead, std::string_view nan_text,
                  std::string_view suffix) {
  if (std::isinf(value)) {
    // Only the sign matters here, since the value is known to be infinite.
    out << lead << (value >= 0 ? kPositiveInfinityText : kNegativeInfinityText);
    return;
  }
  if (std::isnan(value)) {
    out << nan_text;
    return;
  }
  FloatTextBuffer buffer;
  out << DecimalFloatText(value, buffer) << suffix;
}

}  // namespace

void WriteF32Literal(StringStream& out, float value) { WriteLiteral(out, value, kF32SpecialLead, kF32NanText, "f"); }

void WriteFloatLiteralAlt(StringStream& out, float value) {
  WriteLiteral(out, value, kF16SpecialLead, kF16NanText, "hf");
}

}  // namespace shc
