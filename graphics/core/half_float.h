// Conversions between f32 and IEEE half floats (round to nearest even, NaN kept as a quiet NaN,
// overflow to infinity). Written without branches, so loops over them vectorise.
#ifndef BRONTILE_GRAPHICS_CORE_HALF_FLOAT_H_
#define BRONTILE_GRAPHICS_CORE_HALF_FLOAT_H_

#include <bit>
#include <cstdint>

namespace graphics {

inline uint16_t FloatToHalf(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (bits >> 16) & 0x8000;
  const uint32_t magnitude = bits & 0x7FFFFFFF;
  // At or past 65520 (rounds beyond the largest half): infinity, or a quiet NaN.
  const uint32_t huge = magnitude > 0x7F800000 ? 0x7E00u : 0x7C00u;
  // Below the smallest normal half: adding 0.5 lines the value up so that the float addition
  // itself rounds it to a multiple of 2^-24, to nearest even.
  const uint32_t tiny = std::bit_cast<uint32_t>(std::bit_cast<float>(magnitude) + 0.5f) - 0x3F000000u;
  // Normal: rebias the exponent and round the 13 dropped mantissa bits to nearest even.
  const uint32_t normal = (magnitude + 0xC8000FFFu + ((magnitude >> 13) & 1)) >> 13;
  const uint32_t half = magnitude >= 0x47800000 ? huge : magnitude < 0x38800000 ? tiny : normal;
  return static_cast<uint16_t>(half | sign);
}

inline float HalfToFloat(uint16_t half) {
  const uint32_t shifted = uint32_t{half & 0x7FFFu} << 13;
  const uint32_t exponent = shifted & 0x0F800000u;
  const uint32_t rebiased = shifted + 0x38000000u;
  // Infinity and NaN take the largest exponent; subnormals are normalised by a float subtraction.
  const uint32_t special = rebiased + 0x38000000u;
  const float subnormal = std::bit_cast<float>(rebiased + 0x00800000u) - std::bit_cast<float>(0x38800000u);
  const uint32_t magnitude = exponent == 0x0F800000u ? special
                             : exponent == 0         ? std::bit_cast<uint32_t>(subnormal)
                                                     : rebiased;
  return std::bit_cast<float>(magnitude | (uint32_t{half & 0x8000u} << 16));
}

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_HALF_FLOAT_H_
