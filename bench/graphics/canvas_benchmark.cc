// 100,000 small rect draws on a 1024x768 native 32-bit bitmap, each in a save, translate and
// restore, through a DrawingCanvas, against cairo doing the same on an ARGB32 image surface.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <random>
#include <vector>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/cpu_features.h"

namespace graphics {
namespace {

constexpr int kWidth = 1024, kHeight = 768, kDraws = 100000;

struct Placement {
  float x, y;
  uint32_t color;
};

const std::vector<Placement>& Placements() {
  static const std::vector<Placement> placements = [] {
    std::mt19937 rng(125);
    std::uniform_real_distribution<float> x(0, kWidth - 16), y(0, kHeight - 16);
    std::vector<Placement> out;
    for (int i = 0; i < kDraws; ++i) out.push_back({x(rng), y(rng), 0xFF000000u | static_cast<uint32_t>(rng() & 0xFFFFFF)});
    return out;
  }();
  return placements;
}

// The anti-aliased runs (argument 1) and the default, aliased paint (argument 0).
void BM_CanvasSmallRects(benchmark::State& state) {
  // What the process does at start-up: the processor's fill and row routines.
  InitGraphicsLibraryGlobals();
  Bitmap bitmap;
  if (!TryAllocNative32BitmapPixels(&bitmap, kWidth, kHeight, false)) {
    state.SkipWithError("no bitmap");
    return;
  }
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  Paint paint;
  SetPaintAntiAlias(&paint, state.range(0) != 0);
  for (auto _ : state) {
    for (const Placement& p : Placements()) {
      SaveCanvas(canvas.get());
      TranslateCanvas(canvas.get(), p.x, p.y);
      SetPaintColor(&paint, p.color);
      DrawCanvasRect(canvas.get(), {0, 0, 12, 12}, paint);
      RestoreCanvas(canvas.get());
    }
    benchmark::DoNotOptimize(bitmap.pixels());
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_CanvasSmallRects)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CairoSmallRects(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, state.range(0) ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  for (auto _ : state) {
    for (const Placement& p : Placements()) {
      cairo_save(cr);
      cairo_translate(cr, p.x, p.y);
      cairo_set_source_rgb(cr, (p.color >> 16 & 0xFF) / 255.0, (p.color >> 8 & 0xFF) / 255.0,
                           (p.color & 0xFF) / 255.0);
      cairo_rectangle(cr, 0, 0, 12, 12);
      cairo_fill(cr);
      cairo_restore(cr);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoSmallRects)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics
