// 1000 random stars of 10 to 50 points filled into a 1024x1024 alpha-only image, aliased and
// anti-aliased, against cairo_fill of the same paths on an A8 image surface with the same antialias.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/core/vector_path.h"
#include "graphics/raster/scan_convert.h"

namespace graphics {
namespace {

// Times filling a fixed set of random star polygons into an 8-bit coverage image, by the library's
// scan converter and by cairo. Stars generates the shapes once and both benchmarks draw them in
// the same order. The scan converter sends spans to AlphaOverBlitter, which composites them into
// the pixel buffer, while cairo draws on its own surface. Each iteration clears the image and then
// fills every star; the benchmark argument selects aliased (0) or anti-aliased (1) edges.
constexpr int kSide = 1024;
constexpr int kStars = 1000;

using Star = std::vector<Point>;

const std::vector<Star>& Stars() {
  static const std::vector<Star> stars = [] {
    std::mt19937 rng(122);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<Star> out;
    for (int i = 0; i < kStars; ++i) {
      // The remainder is 0 to 40, giving 10 to 50 points.
      const int points = 10 + static_cast<int>(rng() % 41);
      const float cx = unit(rng) * kSide, cy = unit(rng) * kSide;
      // Outer radii run from 20 to 220 and centres lie anywhere in the image, so stars can reach
      // past its edges and need clipping.
      const float outer = 20 + unit(rng) * 200, inner = outer * (0.2f + 0.5f * unit(rng));
      Star star;
      for (int k = 0; k < points; ++k) {
        const float r = k % 2 == 0 ? outer : inner;
        const float a = static_cast<float>(M_PI) * 2 * k / points;
        star.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
      }
      out.push_back(std::move(star));
    }
    return out;
  }();
  return stars;
}

// An opaque source over an alpha-only destination, as cairo's OVER of an opaque colour.
class AlphaOverBlitter final : public Blitter {
 public:
  // Keeps a borrowed pointer to kSide rows of kSide bytes. The blits do no bounds checks, so the
  // caller's clip must keep spans inside the image.
  explicit AlphaOverBlitter(uint8_t* pixels) : pixels_(pixels) {}
  void BlitH(int32_t x, int32_t y, int32_t width) override {
    std::memset(pixels_ + size_t(y) * kSide + x, 0xFF, static_cast<size_t>(width));
  }
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override {
    uint8_t* row = pixels_ + size_t(y) * kSide + x;
    // A run's length and coverage both sit at the index of its first pixel, and a length of 0 ends
    // the row. With runs[0] = 3, runs[3] = 2 and runs[5] = 0, aa[0] covers three pixels and aa[3]
    // the next two.
    for (int32_t i = 0; runs[i] > 0; i += runs[i]) {
      const uint32_t a = aa[i];
      if (a == 0xFF) {
        std::memset(row + i, 0xFF, static_cast<size_t>(runs[i]));
      } else if (a != 0) {
        // Over an empty pixel this yields a itself; over 255 with a = 128 it yields 128 + 127 =
        // 255, so full coverage stays full.
        for (int32_t k = 0; k < runs[i]; ++k) row[i + k] = static_cast<uint8_t>(a + Div255((255 - a) * row[i + k]));
      }
    }
  }

 private:
  uint8_t* pixels_;
};

void BM_FillStars(benchmark::State& state) {
  const bool anti_aliased = state.range(0) != 0;
  std::vector<VectorPath> paths;
  for (const Star& star : Stars()) {
    VectorPath path;
    path.MoveTo(star[0]);
    for (size_t k = 1; k < star.size(); ++k) path.LineTo(star[k]);
    path.Close();
    paths.push_back(path);
  }
  std::vector<uint8_t> pixels(size_t{kSide} * kSide);
  Region clip;
  // Covers exactly the buffer, which is the bound the blitter depends on.
  RegionSetRect(&clip, {0, 0, kSide, kSide});
  AlphaOverBlitter blitter(pixels.data());
  for (auto _ : state) {
    // Cleared inside the timed loop, as the cairo benchmark does, so each pass starts empty.
    std::memset(pixels.data(), 0, pixels.size());
    for (const VectorPath& path : paths) {
      if (anti_aliased) FillPathAntiAliasedInRegion(path, clip, &blitter, false);
      else FillPathInRegion(path, clip, &blitter);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kStars);
}
BENCHMARK(BM_FillStars)->Arg(0)->Arg(1)->ArgName("anti_aliased")->Unit(benchmark::kMillisecond);

void BM_CairoFillStars(benchmark::State& state) {
  const bool anti_aliased = state.range(0) != 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kSide, kSide);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, anti_aliased ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  for (auto _ : state) {
    // Save and restore confine the CLEAR operator to this paint; the fills then use cairo's
    // default OVER with its default opaque black source.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    for (const Star& star : Stars()) {
      // The path is rebuilt for each fill because cairo_fill clears the current path.
      cairo_move_to(cr, star[0].x, star[0].y);
      for (size_t k = 1; k < star.size(); ++k) cairo_line_to(cr, star[k].x, star[k].y);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    // Cairo requires a flush before the surface's pixels are accessed directly.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations() * kStars);
}
BENCHMARK(BM_CairoFillStars)->Arg(0)->Arg(1)->ArgName("anti_aliased")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics
