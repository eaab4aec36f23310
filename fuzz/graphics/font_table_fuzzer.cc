// Font files from outside: the first four bytes are the face index, the rest the file. Its table
// directory is read, and the face is opened as a typeface whose metrics and first glyphs' outlines,
// advances, colour images and colour layers are asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/core/shared_bytes.h"
#include "graphics/text/fonts.h"
#include "graphics/text/freetype_typeface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t face;
  std::memcpy(&face, data, 4);
  graphics::MemoryFontStream stream(data + 4, size - 4);
  static uint32_t tags[65536];
  graphics::GetFontTableTags(&stream, face, tags);
  graphics::RefPtr<graphics::FreeTypeTypeface> typeface =
      graphics::FreeTypeTypeface::OpenData(graphics::MakeSharedBytesCopy(data + 4, size - 4), face);
  if (typeface) {
    graphics::VectorPath outline;
    graphics::ColorGlyphImage image;
    std::vector<graphics::ColorGlyphLayer> layers;
    graphics::FontMetricsRecord metrics;
    typeface->GetUnitMetrics(&metrics);
    for (uint16_t glyph = 0; glyph < 4; ++glyph) {
      typeface->GetUnitOutline(glyph, &outline);
      typeface->GetUnitAdvance(glyph);
      typeface->GetColorGlyphImage(glyph, &image);
      typeface->GetColorGlyphLayers(glyph, &layers);
    }
  }
  return 0;
}
