// The eight-lane convolution of the resampler, inline so that a loop compiled for the same
// instruction set can take it without a call per output frame. Include only where
// BRONTILE_VECTOR_MATH_AVX2 is defined (x86-64 with GCC or Clang), and call only when
// HasAvx2Fma() says the processor has the instructions.
#ifndef BRONTILE_MEDIA_AUDIO_VECTOR_MATH_AVX2_H_
#define BRONTILE_MEDIA_AUDIO_VECTOR_MATH_AVX2_H_

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRONTILE_VECTOR_MATH_AVX2 1

#include <immintrin.h>

namespace media::vector_math {

// Whether the processor has AVX2 and FMA.
bool HasAvx2Fma();

// a + (b - a) * frac summed across the lanes.
__attribute__((target("avx2,fma"))) inline float BlendAndSumAvx2(__m256 a, __m256 b, float frac) {
  const __m256 r8 = _mm256_fmadd_ps(_mm256_sub_ps(b, a), _mm256_set1_ps(frac), a);
  __m128 r = _mm_add_ps(_mm256_castps256_ps128(r8), _mm256_extractf128_ps(r8, 1));
  r = _mm_add_ps(r, _mm_movehl_ps(r, r));
  r = _mm_add_ss(r, _mm_shuffle_ps(r, r, 1));
  return _mm_cvtss_f32(r);
}

// a + (b - a) * frac for a = input . k1 and b = input . k2; `len` a multiple of 8.
__attribute__((target("avx2,fma"))) inline float ConvolveAvx2(const float* input, const float* k1,
                                                              const float* k2, int len, float frac) {
  __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
  // Unrolled: the resampler's 32 taps become straight-line code once `len` is known.
#pragma GCC unroll 4
  for (int i = 0; i < len; i += 8) {
    const __m256 x = _mm256_loadu_ps(input + i);
    a = _mm256_fmadd_ps(x, _mm256_loadu_ps(k1 + i), a);
    b = _mm256_fmadd_ps(x, _mm256_loadu_ps(k2 + i), b);
  }
  return BlendAndSumAvx2(a, b, frac);
}

// ConvolveAvx2 of two inputs against the same kernels, each kernel read once for both; the
// results are those of two ConvolveAvx2 calls.
__attribute__((target("avx2,fma"))) inline void ConvolvePairAvx2(const float* input0, const float* input1,
                                                                 const float* k1, const float* k2, int len,
                                                                 float frac, float* out0, float* out1) {
  __m256 a0 = _mm256_setzero_ps(), b0 = _mm256_setzero_ps();
  __m256 a1 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps();
#pragma GCC unroll 4
  for (int i = 0; i < len; i += 8) {
    const __m256 x0 = _mm256_loadu_ps(input0 + i), x1 = _mm256_loadu_ps(input1 + i);
    const __m256 c1 = _mm256_loadu_ps(k1 + i), c2 = _mm256_loadu_ps(k2 + i);
    a0 = _mm256_fmadd_ps(x0, c1, a0);
    b0 = _mm256_fmadd_ps(x0, c2, b0);
    a1 = _mm256_fmadd_ps(x1, c1, a1);
    b1 = _mm256_fmadd_ps(x1, c2, b1);
  }
  *out0 = BlendAndSumAvx2(a0, b0, frac);
  *out1 = BlendAndSumAvx2(a1, b1, frac);
}

}  // namespace media::vector_math

#endif
#endif  // BRONTILE_MEDIA_AUDIO_VECTOR_MATH_AVX2_H_
