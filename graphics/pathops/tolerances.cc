/*
 * Compares floats by how many representable values lie between them. OrderedFloatBits maps a float
 * to an integer that grows with its value, and the predicates compare those integers, switching to
 * a plain comparison with a fixed margin when both arguments are near zero. The double version
 * narrows to float first, or uses a relative test when a value is too large for that.
 */
#include "graphics/pathops/tolerances.h"

#include <cstdlib>
#include <cstring>

namespace graphics::pathops {

int32_t OrderedFloatBits(float v) {
  int32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits < 0 ? -(bits & 0x7FFFFFFF) : bits;
}

namespace {

bool BothSmall(float a, float b, float limit) { return std::fabs(a) <= limit && std::fabs(b) <= limit; }
bool NotFinite(float v) { return !std::isfinite(v); }
int64_t UlpDistance(float a, float b) {
  return std::llabs(static_cast<int64_t>(OrderedFloatBits(a)) - OrderedFloatBits(b));
}
bool AtMostUlps2(float x, float y) {
  if (BothSmall(x, y, kDenormalLimit2)) return x < y + kUlpMargin2;
  return static_cast<int64_t>(OrderedFloatBits(x)) < static_cast<int64_t>(OrderedFloatBits(y)) + 2;
}

}  // namespace

bool WithinUlps2(float a, float b) { return BothSmall(a, b, kDenormalLimit2) || UlpDistance(a, b) < 2; }
bool WithinUlps16(float a, float b) { return BothSmall(a, b, kDenormalLimit16) || UlpDistance(a, b) < 16; }
bool WithinUlps256(float a, float b) { return BothSmall(a, b, kDenormalLimit256) || UlpDistance(a, b) < 256; }

bool FiniteWithinUlps16(float a, float b) {
  if (NotFinite(a) || NotFinite(b)) return false;
  return BothSmall(a, b, kDenormalLimit16) || UlpDistance(a, b) < 16;
}

// Not the plain negation of WithinUlps16, since a NaN or an infinity makes this false as well.
bool FiniteBeyondUlps16(float a, float b) {
  if (NotFinite(a) || NotFinite(b)) return false;
  return !BothSmall(a, b, kDenormalLimit16) && UlpDistance(a, b) >= 16;
}

bool LessByUlps16(float a, float b) {
  if (BothSmall(a, b, kDenormalLimit16)) return a <= b + kNegativeUlpMargin16;
  return static_cast<int64_t>(OrderedFloatBits(a)) <= static_cast<int64_t>(OrderedFloatBits(b)) - 16;
}

bool LessOrEqualUlps16(float a, float b) {
  if (BothSmall(a, b, kDenormalLimit16)) return a < b + kUlpMargin16;
  return static_cast<int64_t>(OrderedFloatBits(a)) < static_cast<int64_t>(OrderedFloatBits(b)) + 16;
}

// The end points may come in either order; a <= c picks which one serves as the lower bound.
bool BetweenWithinUlps2(float a, float b, float c) {
  return a <= c ? AtMostUlps2(a, b) && AtMostUlps2(b, c) : AtMostUlps2(b, a) && AtMostUlps2(c, b);
}

bool DoubleWithinUlps16(double a, double b) {
  // A NaN fails both comparisons here, reaches the relative test and fails that too, so the result
  // is false.
  if (std::fabs(a) < FLT_MAX && std::fabs(b) < FLT_MAX)
    return UlpDistance(static_cast<float>(a), static_cast<float>(b)) < 16;
  return std::fabs(a - b) / std::fmax(std::fabs(a), std::fabs(b)) < kRelativeLimit16;
}

}  // namespace graphics::pathops
