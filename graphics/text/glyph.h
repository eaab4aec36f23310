// Glyph records: one glyph of a strike with its image bounds, image, outline, advance, mask format
// and packed id (sub-pixel x in bits 0-1, glyph index in bits 2-17, sub-pixel y in bits 18-19),
// their serialised form, the arena they live in, and the rounding that turns drawing positions
// into sub-pixel ids.
#ifndef BRONTILE_GRAPHICS_TEXT_GLYPH_H_
#define BRONTILE_GRAPHICS_TEXT_GLYPH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graphics/core/vector_path.h"
#include "graphics/effects/effect_serialization.h"
#include "graphics/raster/coverage_mask.h"

namespace graphics {

class GlyphScaler;

// Glyph images of this width or more are not made.
inline constexpr int32_t kMaxGlyphImageWidth = 8192;
// Images whose larger side is this or more do not cross processes.
inline constexpr int32_t kMaxSerializedGlyphSide = 257;

// The outline of a glyph; `has_outline` 0 marks a glyph known to have none.
struct GlyphOutline {
  VectorPath path;
  bool has_outline = false;
  bool hairline = false;
};

class DrawingCanvas;
struct Paint;

// What draws a glyph whose look is more than one coverage (a glyph of colour layers): drawn
// through a canvas with the glyph's origin at the canvas's origin, in pixels of the strike's text
// size. The text's paint gives the colour of layers that take the text's colour and the alpha of all.
class GlyphDrawable {
 public:
  virtual ~GlyphDrawable() = default;
  virtual void Draw(DrawingCanvas* canvas, const Paint& paint) const = 0;
  virtual size_t ApproximateBytes() const = 0;
};

// Memory of one strike, freed with it; outlines are destroyed with it.
class GlyphArena {
 public:
  GlyphArena() = default;
  GlyphArena(const GlyphArena&) = delete;
  GlyphArena& operator=(const GlyphArena&) = delete;
  // `size` bytes aligned to `alignment` (at most 16), zeroed.
  void* Allocate(size_t size, size_t alignment);
  GlyphOutline* MakeOutline();
  // Keeps the drawable for the strike's life.
  GlyphDrawable* AdoptDrawable(std::unique_ptr<GlyphDrawable> drawable);
  size_t bytes_allocated() const { return bytes_; }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint8_t* cursor_ = nullptr;
  size_t left_ = 0;
  size_t next_block_ = 1024;
  size_t bytes_ = 0;
  std::vector<std::unique_ptr<GlyphOutline>> outlines_;
  std::vector<std::unique_ptr<GlyphDrawable>> drawables_;
};

struct GlyphRecord {
  uint16_t width = 0;
  uint16_t height = 0;
  int16_t top = 0;
  int16_t left = 0;
  uint8_t* image = nullptr;
  GlyphOutline* outline = nullptr;
  GlyphDrawable* drawable = nullptr;  // owned by the strike's arena
  float advance[2] = {0, 0};
  uint8_t mask_format = kMaskA8;
  uint8_t state[2] = {0, 0};  // state[0] bit 0: the scaler was asked for a drawable
  uint32_t packed_id = 0;

  uint16_t glyph_index() const { return static_cast<uint16_t>((packed_id >> 2) & 0xFFFF); }
  uint32_t sub_x() const { return packed_id & 3; }
  uint32_t sub_y() const { return (packed_id >> 18) & 3; }
  bool IsEmpty() const { return width == 0 || height == 0; }
};

inline uint32_t PackGlyphId(uint16_t glyph, uint32_t sub_x = 0, uint32_t sub_y = 0) {
  return (sub_x & 3) | uint32_t{glyph} << 2 | (sub_y & 3) << 18;
}

void CopyGlyphRecord(GlyphRecord* destination, const GlyphRecord& source);
// Row bytes of an image of the glyph's width and format; a format above 5 ends the process.
uint32_t GlyphRowBytes(const GlyphRecord& glyph);
size_t GlyphImageSize(const GlyphRecord& glyph);
void GetGlyphMask(const GlyphRecord& glyph, CoverageMask* out);
void GetGlyphMaskAt(const GlyphRecord& glyph, CoverageMask* out, float x, float y);
void SetGlyphOutline(GlyphRecord* glyph, GlyphArena* arena, const VectorPath* outline, bool hairline);
bool SetGlyphOutlineOnce(GlyphRecord* glyph, GlyphArena* arena, const VectorPath* outline, bool hairline);
bool SetGlyphOutlineFromScaler(GlyphRecord* glyph, GlyphArena* arena, GlyphScaler* scaler);
const VectorPath* GetGlyphOutlinePath(const GlyphRecord& glyph);
bool IsGlyphOutlineHairline(const GlyphRecord& glyph);

void WriteGlyphRecord(const GlyphRecord& glyph, EffectWriter& writer);
void ReadGlyphRecord(std::optional<GlyphRecord>* out, EffectReader& reader);
void WriteGlyphImage(const GlyphRecord& glyph, EffectWriter& writer);
size_t ReadGlyphImage(GlyphRecord* glyph, EffectReader& reader, GlyphArena* arena);
// Outlines crossing processes: a verb count, then the verbs, points and weights as counted arrays.
// Outlines of more than kMaxSerializedOutlineVerbs verbs, or whose counts do not match their
// verbs, are refused.
inline constexpr uint32_t kMaxSerializedOutlineVerbs = 1 << 16;
void WriteGlyphOutline(const GlyphRecord& glyph, EffectWriter& writer);
bool ReadGlyphOutline(GlyphRecord* glyph, EffectReader& reader, GlyphArena* arena);

struct GlyphPositionRounding {
  float x = 0.5f, y = 0.5f;
  uint32_t x_integer_mask = 0, y_integer_mask = 0;
  uint32_t x_field_mask = 0, y_field_mask = 0;
};
void MakeGlyphPositionRounding(GlyphPositionRounding* out, bool subpixel, int32_t alignment);
// The packed id of `glyph` drawn at (x, y) with its whole-pixel position.
uint32_t PackGlyphAtPosition(const GlyphPositionRounding& rounding, uint16_t glyph, float x, float y,
                             int32_t* pixel_x, int32_t* pixel_y);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_GLYPH_H_
