// Float kernels of the audio layer: multiply-accumulate, scale, and the weighted average of power.
#ifndef BRONTILE_MEDIA_AUDIO_VECTOR_MATH_H_
#define BRONTILE_MEDIA_AUDIO_VECTOR_MATH_H_

#include <utility>

namespace media::vector_math {

// dest[i] += src[i] * scale.
void Fmac(const float* src, float scale, int len, float* dest);
// dest[i] = src[i] * scale (src may equal dest).
void Fmul(const float* src, float scale, int len, float* dest);
// The exponentially weighted moving average of src[i]^2 starting from `initial`, each sample
// weighted by `smoothing`; and the largest |src[i]|. Returns {average, peak}.
std::pair<float, float> EwmaAndMaxPower(float initial, const float* src, int len, float smoothing);
// Dot product of two length-`len` arrays, for the resampler's convolution.
float DotProduct(const float* a, const float* b, int len);
// The input against two kernels of `len` taps (`len` a multiple of 4) in one pass:
// returns a + (b - a) * frac for a = input . k1, b = input . k2. Eight lanes with fused
// multiply-adds when the processor has them and `len` is a multiple of 8.
float Convolve(const float* input, const float* k1, const float* k2, int len, float frac);

}  // namespace media::vector_math

#endif  // BRONTILE_MEDIA_AUDIO_VECTOR_MATH_H_
