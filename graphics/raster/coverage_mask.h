// CoverageMask: a small image of coverage values with its device bounds, row bytes and format.
#ifndef BRONTILE_GRAPHICS_RASTER_COVERAGE_MASK_H_
#define BRONTILE_GRAPHICS_RASTER_COVERAGE_MASK_H_

#include <cstdint>

#include "graphics/core/geometry.h"

namespace graphics {

enum MaskFormat : uint8_t {
  kMaskOneBit = 0,
  kMaskA8 = 1,
  kMaskThreePlanes = 2,  // coverage, multiply and add planes of row bytes x height each
  kMaskArgb32 = 3,
  kMaskLcd16 = 4,
  kMaskGlyphA8 = 5,
};

struct CoverageMask {
  uint8_t* image = nullptr;  // null: the mask describes bounds only
  IntRect bounds;            // right and bottom exclusive
  uint32_t row_bytes = 0;
  uint8_t format = kMaskA8;

  // The byte of device pixel (x, y) in the first plane, for the 8-bit formats.
  const uint8_t* AddressOf8(int32_t x, int32_t y) const {
    return image + static_cast<int64_t>(y - bounds.top) * row_bytes + (x - bounds.left);
  }
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_COVERAGE_MASK_H_
