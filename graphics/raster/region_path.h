// Regions from paths: a blitter that collects the spans of an aliased path fill into bands, and
// RegionSetPath, which scan-converts a path within a clip (tile by tile when the clip is too large
// for 16.16 edges).
#ifndef BRONTILE_GRAPHICS_RASTER_REGION_PATH_H_
#define BRONTILE_GRAPHICS_RASTER_REGION_PATH_H_

#include <cstdint>

#include "graphics/core/vector_path.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/region.h"

namespace graphics {

// Collects spans, row by row from the top, into bands. A band in the storage is {y of its last
// row, number of x values, x values (left and right of each span)} and takes (x values + 3) words;
// a row with the same spans as the band above joins it.
class RegionRunBuilder final : public Blitter {
 public:
  RegionRunBuilder() = default;
  RegionRunBuilder(const RegionRunBuilder&) = delete;
  RegionRunBuilder& operator=(const RegionRunBuilder&) = delete;
  ~RegionRunBuilder() override;

  void BlitH(int32_t x, int32_t y, int32_t width) override;
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override;

  // Closes the last band and makes the region of the bands (empty when nothing came).
  bool Finish(Region* region);
  // The bands collected so far (the open one included).
  int32_t band_count_for_testing() const;

 private:
  friend bool InitRegionRunBuilder(RegionRunBuilder*, int32_t, int32_t, bool);
  friend void RegionRunBuilderAddSpan(RegionRunBuilder*, int32_t, int32_t, int32_t);
  void CloseBand();
  void Reserve(int64_t words);

  int32_t* storage_ = nullptr;
  int32_t current_ = -1;   // word offset of the band being filled, -1 before the first span
  int32_t previous_ = -1;  // word offset of the band above it
  int32_t cursor_ = 0;     // where the next x value goes
  int32_t top_ = 0;
  int32_t storage_words_ = 0;
};

// False for a negative height or transition count, or when the storage cannot be had.
bool InitRegionRunBuilder(RegionRunBuilder* builder, int32_t height, int32_t max_transitions, bool inverse);
void RegionRunBuilderAddSpan(RegionRunBuilder* builder, int32_t x, int32_t y, int32_t width);

// The pixels of the filled path inside the clip; true when not empty.
bool RegionSetPath(Region* region, const VectorPath& path, const Region& clip);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_REGION_PATH_H_
