/*
 * Computes buffer offsets for uniforms and writes pieces of WGSL text: the varyings structure, the
 * blend outputs and a channel reorder. Blending takes two steps: a formula packed into one integer
 * is picked by blend mode and kind of coverage, then unpacked into output assignments. The written
 * text relies on variables such as outputCoverage that the surrounding program must declare. The
 * only state kept between calls is a calculator's running offset.
 */
#include "graphics/gpu/program_support.h"

#include "absl/strings/str_format.h"
#include "graphics/core/fatal_error.h"
#include "graphics/effects/shader_value_types.h"

namespace graphics::gpu {

namespace {

// `to` must not be zero but need not be a power of two; RoundUp(20, 16) gives 35 / 16 * 16 = 32.
uint32_t RoundUp(uint32_t value, uint32_t to) { return (value + to - 1) / to * to; }

}  // namespace

void UniformOffsetCalculator::AlignAndSize(uint32_t type_code, uint32_t& align, uint32_t& size) {
  align = size = 0;
  // Scalars, vectors and square matrices of 4-byte components; booleans, textures and samplers
  // cannot live in a buffer.
  auto vector = [&](uint32_t components) {
    // Three components align like four but take only 12 bytes, so a scalar placed after them at
    // offset 0 lands at 12, not 16.
    align = components == 1 ? 4 : components == 2 ? 8 : 16;
    size = 4 * components;
  };
  auto matrix = [&](uint32_t n) {
    // A matrix is laid out as n aligned columns: with n = 3 each column takes 16 bytes, 48 in all.
    uint32_t column_align = n == 2 ? 8 : 16;
    align = column_align;
    size = column_align * n;
  };
  switch (type_code) {
    case 5: case 9: case 13: case 20: case 27: case 31: vector(1); break;
    case 6: case 10: case 14: case 21: case 28: case 32: vector(2); break;
    case 7: case 11: case 15: case 22: case 29: case 33: vector(3); break;
    case 8: case 12: case 16: case 23: case 30: case 34: vector(4); break;
    case 17: case 24: matrix(2); break;
    case 18: case 25: matrix(3); break;
    case 19: case 26: matrix(4); break;
    // An alignment left at zero tells Advance that the type has no buffer layout.
    default: break;
  }
}

// Call once per member in declaration order, since each offset depends on the end of the member
// before.
uint32_t UniformOffsetCalculator::Advance(uint32_t type_code, uint32_t array_count) {
  uint32_t align, size;
  AlignAndSize(type_code, align, size);
  if (align == 0) ReportGraphicsFatalError(absl::StrFormat("type %s in a buffer", ShaderValueTypeName(type_code)));
  if (array_count > 0) {
    uint32_t stride = RoundUp(size, align);
    // Uniform buffers need array elements at multiples of 16 bytes. Three 4-byte scalars take 3 *
    // 16 = 48 bytes here, but 3 * 4 = 12 in the storage layout.
    if (layout_ == kUniformBufferLayout) {
      stride = RoundUp(stride, 16);
      align = RoundUp(align, 16);
    }
    size = stride * array_count;
  }
  uint32_t offset = RoundUp(offset_, align);
  offset_ = offset + size;
  return offset;
}

// Both stages must pass the same step and flags, or their structures would disagree on locations.
void EmitVaryings(std::string& out, const DrawStep& step, VaryingDirection direction, bool use_storage_buffers,
                  bool local_coordinates) {
  out += "struct Varyings {\n  @builtin(position) position : float4,\n";
  if (use_storage_buffers) out += "  @location(0) @interpolate(flat) ssboIndex : u32,\n";
  if (local_coordinates) out += "  @location(1) localCoords : float2,\n";
  // Locations 0 and 1 stay reserved even when their members are absent, so a step's varyings keep
  // their numbers whatever the flags.
  int location = 2;
  for (const Varying& v : step.varyings()) {
    absl::StrAppendFormat(&out, "  @location(%d) %s%s : %s,\n", location++, v.flat ? "@interpolate(flat) " : "",
                          v.name, ShaderValueTypeName(v.type));
  }
  out += "};\n";
  // The input side also declares a module-scope variable, which functions outside the entry point
  // can read; it must be assigned from ssboIndex before use.
  if (direction == VaryingDirection::kIn && use_storage_buffers)
    absl::StrAppendFormat(&out, "var<private> %s : u32;\n", kStorageIndexExpression);
}

namespace {

constexpr BlendFormula Formula(int32_t primary, int32_t secondary, uint8_t source, uint8_t destination,
                               bool writes_color = true) {
  // Bits 0-3 hold the primary output, 4-7 the secondary, 14-19 the source factor, 20-25 the
  // destination factor and 26 the colour write; bits 8-13 stay zero. Factors are not masked, so
  // one above 63 would spill into the next field.
  return (static_cast<uint32_t>(primary) & 0xF) | ((static_cast<uint32_t>(secondary) & 0xF) << 4) | (0u << 8) |
         (static_cast<uint32_t>(source) << 14) | (static_cast<uint32_t>(destination) << 20) |
         (writes_color ? 1u << 26 : 0u);
}

// The result with coverage c is c * blend(S, D) + (1 - c) * D, arranged for fixed-function blending.
constexpr BlendFormula kCoverageFormulas[kFixedBlendModeCount] = {
    Formula(kOutputCoverage, kOutputNone, kFactorZero, kFactorInverseSourceColor),                 // clear
    Formula(kOutputModulate, kOutputCoverage, kFactorOne, kFactorInverseSecondaryColor),           // source
    Formula(kOutputNone, kOutputNone, kFactorZero, kFactorOne, false),                             // destination
    Formula(kOutputModulate, kOutputNone, kFactorOne, kFactorInverseSourceAlpha),                  // source-over
    Formula(kOutputModulate, kOutputNone, kFactorInverseDestinationAlpha, kFactorOne),             // destination-over
    Formula(kOutputModulate, kOutputCoverage, kFactorDestinationAlpha, kFactorInverseSecondaryColor),  // source-in
    Formula(kOutputInverseSourceAlphaModulate, kOutputNone, kFactorZero, kFactorInverseSourceColor),   // dest-in
    Formula(kOutputModulate, kOutputCoverage, kFactorInverseDestinationAlpha, kFactorInverseSecondaryColor),
    Formula(kOutputSourceAlphaModulate, kOutputNone, kFactorZero, kFactorInverseSourceColor),  // destination-out
    Formula(kOutputModulate, kOutputSourceAlphaModulate, kFactorDestinationAlpha, kFactorInverseSecondaryColor),
    Formula(kOutputModulate, kOutputInverseSourceAlphaModulate, kFactorInverseDestinationAlpha,
            kFactorInverseSecondaryColor),  // destination-atop
    Formula(kOutputModulate, kOutputSourceAlphaModulate, kFactorInverseDestinationAlpha,
            kFactorInverseSecondaryColor),                                                    // xor
    Formula(kOutputModulate, kOutputNone, kFactorOne, kFactorOne),                            // plus
    Formula(kOutputInverseSourceColorModulate, kOutputNone, kFactorZero, kFactorInverseSourceColor),  // modulate
    Formula(kOutputModulate, kOutputNone, kFactorOne, kFactorInverseSourceColor),             // screen
};

}  // namespace

// The table is indexed by mode, so its order is fixed; modes past its end become source-over.
// There the output c * S is blended with one minus its own alpha: opaque S at coverage 0.5 gives
// 0.5 * S + 0.5 * D.
BlendFormula BlendFormulaWithCoverage(uint32_t blend_mode) {
  return kCoverageFormulas[blend_mode < kFixedBlendModeCount ? blend_mode : 3];
}

// With opaque source-over and coverage (1, 0.5, 0), the secondary output makes the destination
// factors (0, 0.5, 1).
BlendFormula BlendFormulaPerChannelCoverage(uint32_t blend_mode) {
  // Source-over scales the destination by the source alpha, which per-channel coverage turns into
  // one factor per channel: the secondary output carries it. The others already work per channel.
  if (blend_mode == 3 || blend_mode >= kFixedBlendModeCount)
    return Formula(kOutputModulate, kOutputSourceAlphaModulate, kFactorOne, kFactorInverseSecondaryColor);
  return kCoverageFormulas[blend_mode];
}

namespace {

// `color` is pasted in as text and gets suffixes such as ".a", so it must be a name or a
// parenthesised expression.
std::string OutputExpression(int32_t type, const std::string& color) {
  switch (type) {
    case kOutputNone: return "half4(0)";
    case kOutputCoverage: return "outputCoverage";
    case kOutputModulate: return color + " * outputCoverage";
    case kOutputSourceAlphaModulate: return color + ".a * outputCoverage";
    case kOutputInverseSourceAlphaModulate: return "(1.0 - " + color + ".a) * outputCoverage";
    case kOutputInverseSourceColorModulate: return "(half4(1) - " + color + ") * outputCoverage";
    default: ReportGraphicsFatalError(absl::StrFormat("blend output type %d", type));
  }
}

}  // namespace

void WriteBlendOutputs(std::string& out, BlendFormula formula, const std::string& color) {
  absl::StrAppendFormat(&out, "  out.primary = %s;\n", OutputExpression(PrimaryOutputType(formula), color));
  // The secondary output is assigned only when the formula uses it, so `out` needs that member
  // only then.
  if (HasSecondaryOutput(formula))
    absl::StrAppendFormat(&out, "  out.secondary = %s;\n", OutputExpression(SecondaryOutputType(formula), color));
}

std::string StorageFieldAccess(const char* prefix, const char* index, const std::string& field) {
  return absl::StrFormat("%s[%s].%s", prefix, index, field);
}

// Each 4-bit code, lowest first, picks one result component: 0-3 a channel, 4 zero, 5 one. For a
// variable c, 0x3012 gives "c = c.bgra" and 0x5012 gives "c = half4(c.b, c.g, c.r, 1.0)".
std::string SwizzleStatement(const std::string& variable, uint16_t swizzle) {
  static constexpr const char* kComponents[] = {"r", "g", "b", "a", "0.0", "1.0"};
  bool only_channels = true;
  // Constants cannot appear in a WGSL swizzle, so a single code above 3 forces the constructor
  // form.
  for (int i = 0; i < 4; ++i) only_channels &= ((swizzle >> (4 * i)) & 0xF) <= 3;
  std::string text;
  if (only_channels) {
    text = variable + ".";
    for (int i = 0; i < 4; ++i) text += kComponents[(swizzle >> (4 * i)) & 0xF];
  } else {
    text = "half4(";
    for (int i = 0; i < 4; ++i) {
      uint32_t code = (swizzle >> (4 * i)) & 0xF;
      // This must come before the lookup, as the table has only six entries.
      if (code > 5) ReportGraphicsFatalError(absl::StrFormat("swizzle component code %d", code));
      if (i > 0) text += ", ";
      text += code <= 3 ? variable + "." + kComponents[code] : kComponents[code];
    }
    text += ")";
  }
  return absl::StrFormat("  %s = %s;\n", variable, text);
}

}  // namespace graphics::gpu
