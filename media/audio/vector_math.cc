#include "media/audio/vector_math.h"

#include <algorithm>
#include <cmath>

namespace media::vector_math {

void Fmac(const float* src, float scale, int len, float* dest) {
  for (int i = 0; i < len; ++i) dest[i] += src[i] * scale;
}

void Fmul(const float* src, float scale, int len, float* dest) {
  for (int i = 0; i < len; ++i) dest[i] = src[i] * scale;
}

std::pair<float, float> EwmaAndMaxPower(float initial, const float* src, int len,
                                        float smoothing) {
  float average = initial;
  float peak = 0.0f;
  for (int i = 0; i < len; ++i) {
    const float power = src[i] * src[i];
    average += smoothing * (power - average);
    peak = std::max(peak, std::abs(src[i]));
  }
  return {average, peak};
}

float DotProduct(const float* a, const float* b, int len) {
  // Four partial sums let the compiler keep several lanes busy.
  float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int i = 0;
  for (; i + 4 <= len; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < len; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace media::vector_math
