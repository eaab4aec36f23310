#include "media/audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/logging.h"
#include "media/audio/vector_math.h"
#include "media/audio/vector_math_avx2.h"

namespace media {

namespace {
constexpr int kHalf = SincResampler::kKernelSize / 2;
// Pass band edge, as a fraction of the lower of the two Nyquist rates.
constexpr double kCutoff = 0.9;
}  // namespace

SincResampler::SincResampler(double ratio, int request_frames, ReadCallback read_cb)
    : ratio_(ratio), request_frames_(request_frames), read_cb_(std::move(read_cb)) {
  CHECK(ratio > 0 && std::isfinite(ratio));
  CHECK_GE(request_frames, MinRequestFrames(ratio));
  // Downsampling narrows the pass band to the output's Nyquist rate.
  const double cutoff = kCutoff * std::min(1.0, 1.0 / ratio);
  kernels_.resize(static_cast<size_t>(kKernelOffsetCount + 1) * kKernelSize);
  for (int o = 0; o <= kKernelOffsetCount; ++o) {
    const double phase = static_cast<double>(o) / kKernelOffsetCount;
    float* kernel = &kernels_[static_cast<size_t>(o) * kKernelSize];
    double sum = 0;
    std::vector<double> taps(kKernelSize);
    for (int i = 0; i < kKernelSize; ++i) {
      // Distance from the output instant to input sample i of the window.
      const double d = i - kHalf + 1 - phase;
      const double x = std::numbers::pi * cutoff * d;
      const double sinc = x == 0 ? 1.0 : std::sin(x) / x;
      const double w = 2 * std::numbers::pi * d / kKernelSize;
      const double blackman = 0.42 + 0.5 * std::cos(w) + 0.08 * std::cos(2 * w);
      taps[i] = cutoff * sinc * blackman;
      sum += taps[i];
    }
    for (int i = 0; i < kKernelSize; ++i) kernel[i] = static_cast<float>(taps[i] / sum);
  }
  // Room for the kernel's reach plus one block; never resized afterwards.
  buffer_.assign(static_cast<size_t>(kKernelSize + request_frames_ + kKernelSize), 0.0f);
  Flush();
}

void SincResampler::Flush() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  // Silence before the first sample, so the first output sits on input sample 0.
  available_ = kHalf;
  position_ = kHalf;
}

double SincResampler::BufferedFrames() const { return available_ - position_; }

int SincResampler::MinRequestFrames(double ratio) {
  return kKernelSize + 2 * static_cast<int>(std::ceil(ratio));
}

int SincResampler::ChunkSize() const {
  // Output frame k needs floor(position + k * ratio) + kHalf < available + one block. One frame
  // less than that bound keeps rounding of the running position from asking twice.
  const double reach = available_ + request_frames_ - kHalf - position_;
  return std::max(1, static_cast<int>(std::ceil(reach / ratio_)) - 1);
}

int SincResampler::PrimingFrames() const {
  return static_cast<int>(std::ceil(kHalf / ratio_));
}

void SincResampler::Refill() {
  // Keep the samples the kernel can still reach, then append one block.
  const int keep_from = std::max(0, static_cast<int>(position_) - kHalf + 1);
  const int kept = available_ - keep_from;
  if (keep_from > 0) {
    std::memmove(buffer_.data(), buffer_.data() + keep_from, sizeof(float) * kept);
    position_ -= keep_from;
  }
  available_ = kept;
  CHECK_LE(available_ + request_frames_, static_cast<int>(buffer_.size()));
  read_cb_(request_frames_, buffer_.data() + available_);
  available_ += request_frames_;
}

#if defined(BRONTILE_VECTOR_MATH_AVX2)
namespace {

// The frames of Resample from `position` on, until `frames` are written or the kernel would
// reach past the `available` samples of the buffers; the same arithmetic as vector_math::Convolve's
// eight-lane road, in one loop without a call per frame. With `kPair`, two resamplers' buffers in
// step go through together. Returns the frames written and leaves `position` after them.
template <bool kPair>
__attribute__((target("avx2,fma"))) int ResampleRunAvx2(const float* buffer0, const float* buffer1,
                                                        const float* kernels, int available, double ratio,
                                                        double& position, int frames, float* dest0,
                                                        float* dest1) {
  constexpr int kTaps = SincResampler::kKernelSize;
  double at = position;
  int n = 0;
  for (; n < frames && static_cast<int>(at) + kHalf < available; ++n) {
    const int base = static_cast<int>(at);
    const double offset = (at - base) * SincResampler::kKernelOffsetCount;
    const int o = static_cast<int>(offset);
    const float frac = static_cast<float>(offset - o);
    const float* k1 = kernels + static_cast<size_t>(o) * kTaps;
    const int from = base - kHalf + 1;
    if constexpr (kPair) {
      vector_math::ConvolvePairAvx2(buffer0 + from, buffer1 + from, k1, k1 + kTaps, kTaps, frac, &dest0[n],
                                    &dest1[n]);
    } else {
      dest0[n] = vector_math::ConvolveAvx2(buffer0 + from, k1, k1 + kTaps, kTaps, frac);
    }
    at += ratio;
  }
  position = at;
  return n;
}

}  // namespace
#endif

void SincResampler::ResamplePair(SincResampler& first, SincResampler& second, int frames, float* first_dest,
                                 float* second_dest) {
  CHECK(first.ratio_ == second.ratio_ && first.request_frames_ == second.request_frames_);
#if defined(BRONTILE_VECTOR_MATH_AVX2)
  if (vector_math::HasAvx2Fma()) {
    for (int n = 0; n < frames;) {
      while (static_cast<int>(first.position_) + kHalf >= first.available_) {
        first.Refill();
        second.Refill();
      }
      CHECK(first.position_ == second.position_ && first.available_ == second.available_);
      double position = first.position_;
      n += ResampleRunAvx2<true>(first.buffer_.data(), second.buffer_.data(), first.kernels_.data(),
                                 first.available_, first.ratio_, position, frames - n, first_dest + n,
                                 second_dest + n);
      first.position_ = second.position_ = position;
    }
    return;
  }
#endif
  first.Resample(frames, first_dest);
  second.Resample(frames, second_dest);
}

void SincResampler::Resample(int frames, float* dest) {
#if defined(BRONTILE_VECTOR_MATH_AVX2)
  const bool avx2 = vector_math::HasAvx2Fma();
#endif
  for (int n = 0; n < frames;) {
    while (static_cast<int>(position_) + kHalf >= available_) Refill();
#if defined(BRONTILE_VECTOR_MATH_AVX2)
    if (avx2) {
      n += ResampleRunAvx2<false>(buffer_.data(), nullptr, kernels_.data(), available_, ratio_, position_,
                                  frames - n, dest + n, nullptr);
      continue;
    }
#endif
    const int base = static_cast<int>(position_);
    const double offset = (position_ - base) * kKernelOffsetCount;
    const int o = static_cast<int>(offset);
    const float frac = static_cast<float>(offset - o);
    const float* input = buffer_.data() + base - kHalf + 1;
    const float* k1 = &kernels_[static_cast<size_t>(o) * kKernelSize];
    dest[n++] = vector_math::Convolve(input, k1, k1 + kKernelSize, kKernelSize, frac);
    position_ += ratio_;
  }
}

}  // namespace media
