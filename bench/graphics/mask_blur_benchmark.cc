// A 1024 x 1024 8-bit mask (a filled disc) blurred at sigma 10 by BlurCoverageMask, against pixman's
// separable-convolution filter with the same Gaussian (sampled out to three sigmas, 61 taps an axis)
// compositing the mask into an 8-bit destination grown by the same margins.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <vector>

#include "graphics/raster/mask_blur.h"

namespace graphics {
namespace {

constexpr int32_t kSide = 1024;
constexpr double kSigma = 10;

const std::vector<uint8_t>& Disc() {
  static const std::vector<uint8_t>* disc = [] {
    auto* pixels = new std::vector<uint8_t>(size_t(kSide) * kSide);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        const double dx = x + 0.5 - kSide / 2.0, dy = y + 0.5 - kSide / 2.0;
        (*pixels)[size_t(y) * kSide + x] = dx * dx + dy * dy < 400.0 * 400.0 ? 255 : 0;
      }
    return pixels;
  }();
  return *disc;
}

void BM_BlurCoverageMask(benchmark::State& state) {
  std::vector<uint8_t> pixels = Disc();
  CoverageMask source{pixels.data(), {0, 0, kSide, kSide}, uint32_t(kSide), kMaskA8};
  for (auto _ : state) {
    CoverageMask out;
    BlurCoverageMask({kSigma, kSigma}, source, &out);
    benchmark::DoNotOptimize(out.image[out.row_bytes * (out.bounds.height() / 2)]);
    FreeMaskImage(out.image);
  }
}
BENCHMARK(BM_BlurCoverageMask)->Unit(benchmark::kMillisecond);

void BM_PixmanSeparableConvolution(benchmark::State& state) {
  std::vector<uint8_t> pixels = Disc();
  const int32_t radius = int32_t(std::ceil(3 * kSigma));
  const int32_t taps = 2 * radius + 1;
  std::vector<double> kernel(static_cast<size_t>(taps));
  double total = 0;
  for (int32_t i = 0; i < taps; ++i) {
    kernel[size_t(i)] = std::exp(-double(i - radius) * (i - radius) / (2 * kSigma * kSigma));
    total += kernel[size_t(i)];
  }
  // Width, height, phase bits of x and y, then the x kernel and the y kernel.
  std::vector<pixman_fixed_t> params = {pixman_int_to_fixed(taps), pixman_int_to_fixed(taps), 0, 0};
  for (int axis = 0; axis < 2; ++axis)
    for (double w : kernel) params.push_back(pixman_double_to_fixed(w / total));
  pixman_image_t* source =
      pixman_image_create_bits(PIXMAN_a8, kSide, kSide, reinterpret_cast<uint32_t*>(pixels.data()), kSide);
  pixman_image_set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.data(), int(params.size()));
  const BoxBlurPlan plan = PlanBoxBlur(kSigma);
  const int32_t side = kSide + 2 * plan.border();
  std::vector<uint32_t> out(size_t((side + 3) / 4) * size_t(side));
  pixman_image_t* destination = pixman_image_create_bits(PIXMAN_a8, side, side, out.data(), (side + 3) / 4 * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, destination, -plan.border(), -plan.border(), 0, 0, 0, 0,
                             side, side);
    benchmark::DoNotOptimize(out[out.size() / 2]);
  }
  pixman_image_unref(destination);
  pixman_image_unref(source);
}
// Each composite evaluates the whole 61 x 61 product kernel per pixel: one iteration is enough.
BENCHMARK(BM_PixmanSeparableConvolution)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace graphics
