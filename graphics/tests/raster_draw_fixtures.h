// Fixtures of the raster draw and raster device tests: a blitter chooser that records what the draw
// operations ask for and draws coverage into a CoverageImage.
#ifndef BRONTILE_GRAPHICS_TESTS_RASTER_DRAW_FIXTURES_H_
#define BRONTILE_GRAPHICS_TESTS_RASTER_DRAW_FIXTURES_H_

#include <vector>

#include "graphics/raster/raster_draw.h"
#include "graphics/tests/fill_fixtures.h"

namespace graphics {

class MarkerShader final : public PaintShader {
 public:
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "MarkerShader"; }
  void Flatten(EffectWriter&) const override {}
};

// Counts coverage writes without keeping pixels (for devices wider than a test image).
class CountingBlitter final : public Blitter {
 public:
  void BlitH(int32_t, int32_t, int32_t width) override { pixels += width; }
  void BlitAntiH(int32_t, int32_t, const uint8_t*, const int16_t* runs) override {
    for (int32_t i = 0; runs[i] > 0; i += runs[i]) pixels += runs[i];
  }
  int64_t pixels = 0;
};

class RecordingChooser final : public RasterBlitterChooser {
 public:
  struct Choice {
    Paint paint;
    TransformMatrix matrix;
  };
  // Blitters go to `image` when given, else to a counter.
  explicit RecordingChooser(CoverageImage* image = nullptr) : image_(image) {}
  Blitter* ChooseBlitter(const PixelView&, const TransformMatrix& matrix, const Paint& paint, ScratchArena*,
                         bool) override {
    choices.push_back({paint, matrix});
    return image_ ? static_cast<Blitter*>(image_) : &counter;
  }
  Blitter* ChooseSpriteBlitter(const PixelView& destination, const Paint& paint, const PixelView& source,
                               int32_t left, int32_t top, ScratchArena* arena) override {
    ++sprites;
    sprite_left = left;
    sprite_top = top;
    return RasterBlitterChooser::ChooseSpriteBlitter(destination, paint, source, left, top, arena);
  }
  RefPtr<PaintShader> MakeColorSourceForBitmap(const Paint&, const Bitmap&, const SamplingChoice&,
                                               const TransformMatrix&) override {
    ++shaders;
    return give_shader ? RefPtr<PaintShader>(MakeRef<MarkerShader>()) : nullptr;
  }

  std::vector<Choice> choices;
  CountingBlitter counter;
  int sprites = 0, shaders = 0;
  int32_t sprite_left = 0, sprite_top = 0;
  bool give_shader = false;

 private:
  CoverageImage* image_;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TESTS_RASTER_DRAW_FIXTURES_H_
