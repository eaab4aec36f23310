/*
 * Scales, mixes, measures and convolves arrays of float samples, with plain loops for the simple
 * kernels and SSE2 or AVX2 code for the convolution where available. No state passes between
 * calls. The one shared value is a processor check made during static initialisation, which
 * Convolve reads to choose its path.
 */
#include "media/audio/vector_math.h"
#include "media/audio/vector_math_avx2.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace media::vector_math {

void Fmac(const float* src, float scale, int len, float* dest) {
  for (int i = 0; i < len; ++i) dest[i] += src[i] * scale;
}

void Fmul(const float* src, float scale, int len, float* dest) {
  for (int i = 0; i < len; ++i) dest[i] = src[i] * scale;
}

std::pair<float, float> EwmaAndMaxPower(float initial, const float* src, int len,
                                        float smoothing) {
  // With initial 0, smoothing 0.5 and samples 1, 1 the average goes 0.5, then 0.75, and the peak
  // is 1. No samples give {initial, 0}.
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
  // For len 10 the loop above covers indexes 0 to 7, and the last two products go into s0.
  for (; i < len; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

#if defined(BRONTILE_VECTOR_MATH_AVX2)
namespace {
// Before this initialiser runs the constant is zero, so an earlier static initialiser that asks
// gets false.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
}  // namespace

bool HasAvx2Fma() { return kHasAvx2; }
#endif

float Convolve(const float* input, const float* k1, const float* k2, int len, float frac) {
#if defined(BRONTILE_VECTOR_MATH_AVX2)
  if (kHasAvx2 && len % 8 == 0) return ConvolveAvx2(input, k1, k2, len, frac);
#endif
#if defined(__SSE2__)
  __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
  // Each step reads four floats, so a len of 6 would read up to index 7. The loads accept
  // unaligned pointers.
  for (int i = 0; i < len; i += 4) {
    const __m128 x = _mm_loadu_ps(input + i);
    a = _mm_add_ps(a, _mm_mul_ps(x, _mm_loadu_ps(k1 + i)));
    b = _mm_add_ps(b, _mm_mul_ps(x, _mm_loadu_ps(k2 + i)));
  }
  // a + (b - a) * frac, then the horizontal sum.
  __m128 r = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(frac)));
  // Lanes 2 and 3 are added onto 0 and 1, then lane 1 onto lane 0.
  r = _mm_add_ps(r, _mm_movehl_ps(r, r));
  r = _mm_add_ss(r, _mm_shuffle_ps(r, r, 1));
  return _mm_cvtss_f32(r);
#else
  const float a = DotProduct(input, k1, len);
  const float b = DotProduct(input, k2, len);
  return a + (b - a) * frac;
#endif
}

}  // namespace media::vector_math
