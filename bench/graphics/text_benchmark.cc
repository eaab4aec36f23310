// 10,000 glyphs of one face and size (DejaVu Sans, 14 px, black, anti-aliased) at whole-pixel
// positions over a 1024x768 native 32-bit bitmap, drawn as one glyph-run list through a
// DrawingCanvas from a warm strike, against cairo_show_glyphs of the same glyphs on an ARGB32 image
// surface with the same face through cairo's FreeType font backend (its glyph cache warm too).
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <random>
#include <vector>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/cpu_features.h"
#include "graphics/text/glyph_run.h"
#include "graphics/text/typeface.h"

namespace graphics {
namespace {

// Glyphs makes one fixed list of glyph ids and positions that both benchmarks convert to their own
// library's form before timing. Each then draws the list once untimed to fill its glyph cache, so
// the loops measure drawing from cached glyphs rather than rasterising outlines. The target is
// painted white once and not cleared again, so later rounds draw black over the same text. Both
// report glyphs as items.
constexpr int kWidth = 1024, kHeight = 768, kGlyphs = 10000;
constexpr float kSize = 14;
constexpr char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Holds a glyph index into the font, not a character code, with the glyph's origin on the
// baseline.
struct Placed {
  uint16_t glyph;
  int x, y;
};

const std::vector<Placed>& Glyphs() {
  static const std::vector<Placed> glyphs = [] {
    std::mt19937 rng(198);
    // A baseline at 16 or lower leaves room above for 14 px text, and x ends at 1004, 20 short of
    // the right edge.
    std::uniform_int_distribution<int> glyph(36, 93), x(0, kWidth - 20), y(16, kHeight - 4);
    std::vector<Placed> out;
    for (int i = 0; i < kGlyphs; ++i) out.push_back({uint16_t(glyph(rng)), x(rng), y(rng)});
    return out;
  }();
  return glyphs;
}

void BM_CanvasGlyphs(benchmark::State& state) {
  InitGraphicsLibraryGlobals();
  Bitmap bitmap;
  RefPtr<Typeface> face = OpenSystemTypeface(kFont, 0);
  // The bitmap is allocated only if the face opened; either failure ends the benchmark before its
  // loop.
  if (!face || !TryAllocNative32BitmapPixels(&bitmap, kWidth, kHeight, false)) {
    state.SkipWithError("no font or bitmap");
    return;
  }
  EraseBitmap(&bitmap, 0xFFFFFFFF);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap);
  GlyphRunList list;
  GlyphRun run;
  run.font.typeface = face;
  run.font.size = kSize;
  run.font.edging = 1;
  for (const Placed& p : Glyphs()) {
    // The two vectors run in parallel: positions[i] places glyphs[i], so they have to grow
    // together.
    run.glyphs.push_back(p.glyph);
    run.positions.push_back({float(p.x), float(p.y)});
  }
  list.runs.push_back(std::move(run));
  Paint paint;
  DrawCanvasGlyphRunList(canvas.get(), list, paint);  // warms the strike
  for (auto _ : state) {
    DrawCanvasGlyphRunList(canvas.get(), list, paint);
    benchmark::DoNotOptimize(bitmap.pixels());
  }
  // Gives a rate in glyphs: 10 iterations count as 100,000 items.
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_CanvasGlyphs)->Unit(benchmark::kMillisecond);

void BM_CairoShowGlyphs(benchmark::State& state) {
  FT_Library library;
  FT_Face ft_face;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFont, 0, &ft_face) != 0) {
    state.SkipWithError("no font");
    return;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Cairo wraps ft_face rather than copying it, so the face has to stay open while glyphs are
  // drawn.
  cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
  cairo_set_font_face(cr, font);
  cairo_set_font_size(cr, kSize);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  // With both kinds of hinting off, outlines are not fitted to the pixel grid and metrics are not
  // rounded.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  // Replaces the white used for the background; the source then stays black for the warm-up and
  // all timed rounds.
  cairo_set_source_rgb(cr, 0, 0, 0);
  std::vector<cairo_glyph_t> glyphs;
  for (const Placed& p : Glyphs()) glyphs.push_back({p.glyph, double(p.x), double(p.y)});
  cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));  // warms cairo's glyph cache
  for (auto _ : state) {
    cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
  cairo_font_options_destroy(options);
  cairo_destroy(cr);
  cairo_font_face_destroy(font);
  cairo_surface_destroy(surface);
  FT_Done_Face(ft_face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_CairoShowGlyphs)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics
