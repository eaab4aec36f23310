// How an image is sampled when it is drawn scaled or transformed.
#ifndef BRONTILE_GRAPHICS_CORE_SAMPLING_CHOICE_H_
#define BRONTILE_GRAPHICS_CORE_SAMPLING_CHOICE_H_

#include <cstdint>

namespace graphics {

enum class FilterMode : int32_t { kNearest = 0, kLinear = 1 };
enum class MipmapMode : int32_t { kNone = 0, kNearest = 1, kLinear = 2 };

// All zero is plain nearest sampling. With the cubic flag, the cubic filter of coefficients
// (B, C) replaces the filter mode.
struct SamplingChoice {
  int32_t max_anisotropy = 0;
  bool use_cubic = false;
  float cubic_b = 0;
  float cubic_c = 0;
  FilterMode filter = FilterMode::kNearest;
  MipmapMode mipmap = MipmapMode::kNone;

  static SamplingChoice Linear() { return {0, false, 0, 0, FilterMode::kLinear, MipmapMode::kNone}; }
  static SamplingChoice Cubic(float b, float c) {
    return {0, true, b, c, FilterMode::kNearest, MipmapMode::kNone};
  }
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_SAMPLING_CHOICE_H_
