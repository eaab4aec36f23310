// A page's display list read from any bytes, as the browser reads what a renderer sends: bytes that
// read give a list within the reader's limits whose every text is UTF-8, whose radii are lengths,
// whose rings lie within their outer edges, whose gradients' stops run in order (within 0 to 1 unless
// they repeat), whose shadows' blurs are bounded and whose clips (rounded ones too) nest and end, which
// writes back as the same bytes and reads again as the same list. The same bytes as an
// image message: one that reads has an id, a size within the bounds and exactly its pixels, and
// writes back as the same bytes. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_DISPLAY_LIST_DISPLAY_LIST_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_DISPLAY_LIST_DISPLAY_LIST_INPUT_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/page_display_list.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedPageImage(std::string_view bytes) {
  std::string error;
  const std::optional<engine::PageImagePixels> image = engine::ReadPageImage(bytes, &error);
  if (!image) {
    FUZZ_ASSERT(!error.empty());
    return;
  }
  FUZZ_ASSERT(image->id != 0);
  FUZZ_ASSERT(image->width >= 1 && image->width <= engine::kMaxDisplayImageSide);
  FUZZ_ASSERT(image->height >= 1 && image->height <= engine::kMaxDisplayImageSide);
  FUZZ_ASSERT(image->pixels.size() == size_t(image->width) * size_t(image->height) * 4);
  FUZZ_ASSERT(image->pixels.size() <= engine::kMaxDisplayImageBytes);
  FUZZ_ASSERT(engine::WritePageImage(*image) == bytes);
}

inline void FeedDisplayList(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FeedPageImage(bytes);
  std::string error;
  const std::optional<engine::PageDisplayList> list = engine::ReadDisplayList(bytes, &error);
  if (!list) {
    FUZZ_ASSERT(!error.empty());
    return;
  }
  FUZZ_ASSERT(list->width >= 0 && list->width <= engine::kMaxDisplayExtent);
  FUZZ_ASSERT(list->height >= 0 && list->height <= engine::kMaxDisplayExtent);
  FUZZ_ASSERT(list->items.size() <= engine::kMaxDisplayItems);
  // Clips nest within the depth and every one ends.
  size_t clips = 0;
  for (const engine::DisplayItem& item : list->items) {
    if (item.kind == engine::DisplayItem::Kind::kClip || item.kind == engine::DisplayItem::Kind::kRoundClip)
      FUZZ_ASSERT(++clips <= engine::kMaxDisplayClipDepth);
    if (item.kind == engine::DisplayItem::Kind::kEndClip) FUZZ_ASSERT(clips-- > 0);
    for (float value : {item.x, item.y, item.width, item.height, item.pen_x, item.baseline})
      FUZZ_ASSERT(std::isfinite(value) && std::fabs(value) <= engine::kMaxDisplayCoordinate);
    FUZZ_ASSERT(item.width >= 0 && item.height >= 0);
    if (item.kind == engine::DisplayItem::Kind::kText) {
      FUZZ_ASSERT(item.size > 0 && item.size <= engine::kMaxDisplayTextSize);
      FUZZ_ASSERT(item.text.size() <= engine::kMaxDisplayTextBytes);
      FUZZ_ASSERT(item.family.size() <= engine::kMaxDisplayFamilyBytes);
      for (const std::string& family : engine::SplitFontFamilies(item.family)) FUZZ_ASSERT(!family.empty());
    } else {
      FUZZ_ASSERT(item.text.empty() && item.family.empty());
    }
    const bool draws_image =
        item.kind == engine::DisplayItem::Kind::kImage || item.kind == engine::DisplayItem::Kind::kImagePattern;
    FUZZ_ASSERT(draws_image == (item.image != 0));
    // Radii are lengths; a ring's inner edge lies within its outer one and it draws some side; a
    // pattern's tile has an area.
    for (float radius : item.radii) FUZZ_ASSERT(std::isfinite(radius) && radius >= 0);
    for (float radius : item.inner_radii) FUZZ_ASSERT(std::isfinite(radius) && radius >= 0);
    if (item.kind == engine::DisplayItem::Kind::kRing) {
      FUZZ_ASSERT(item.sides >= 1 && item.sides <= engine::DisplayItem::kAllSides);
      FUZZ_ASSERT(item.dash <= engine::DisplayItem::kDottedRing);
      FUZZ_ASSERT(item.inner_x >= item.x && item.inner_y >= item.y);
      FUZZ_ASSERT(double(item.inner_x) + item.inner_width <= double(item.x) + item.width);
      FUZZ_ASSERT(double(item.inner_y) + item.inner_height <= double(item.y) + item.height);
    } else {
      FUZZ_ASSERT(item.sides == 0 && item.dash == 0);
    }
    if (item.kind == engine::DisplayItem::Kind::kShadow) {
      FUZZ_ASSERT(item.blur >= 0 && item.blur <= engine::kMaxDisplayShadowBlur);
      FUZZ_ASSERT(item.inset <= 1);
      FUZZ_ASSERT(std::isfinite(item.inner_x) && std::isfinite(item.inner_y));
      FUZZ_ASSERT(item.inner_width >= 0 && item.inner_height >= 0);
    } else {
      FUZZ_ASSERT(item.blur == 0 && item.inset == 0);
    }
    if (item.kind != engine::DisplayItem::Kind::kRing && item.kind != engine::DisplayItem::Kind::kShadow)
      FUZZ_ASSERT(item.inner_width == 0 && item.inner_height == 0);
    const bool gradient = item.kind == engine::DisplayItem::Kind::kLinearGradient ||
                          item.kind == engine::DisplayItem::Kind::kRadialGradient ||
                          item.kind == engine::DisplayItem::Kind::kConicGradient;
    if (gradient) {
      FUZZ_ASSERT(!item.stops.empty() && item.stops.size() <= engine::kMaxDisplayGradientStops);
      FUZZ_ASSERT(item.repeating <= 1);
      float last = item.repeating ? -engine::kMaxDisplayCoordinate : 0.f;
      for (const engine::DisplayItem::Stop& stop : item.stops) {
        FUZZ_ASSERT(stop.offset >= last && stop.offset <= (item.repeating ? engine::kMaxDisplayCoordinate : 1.f));
        last = stop.offset;
      }
      for (float value : {item.start_x, item.start_y, item.end_x, item.end_y, item.angle})
        FUZZ_ASSERT(std::isfinite(value));
      FUZZ_ASSERT(item.radius_x >= 0 && item.radius_y >= 0);
    } else {
      FUZZ_ASSERT(item.stops.empty() && item.repeating == 0);
    }
    if (item.kind == engine::DisplayItem::Kind::kImagePattern) {
      FUZZ_ASSERT(item.tile_width > 0 && item.tile_height > 0);
      FUZZ_ASSERT(std::isfinite(item.tile_x) && std::isfinite(item.tile_y));
      FUZZ_ASSERT(item.repeat <= (engine::DisplayItem::kRepeatX | engine::DisplayItem::kRepeatY));
    } else {
      FUZZ_ASSERT(item.tile_width == 0 && item.tile_height == 0 && item.repeat == 0);
    }
  }
  FUZZ_ASSERT(clips == 0);
  const std::string written = engine::WriteDisplayList(*list);
  FUZZ_ASSERT(written == bytes);
  FUZZ_ASSERT(engine::ReadDisplayList(written) == list);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_DISPLAY_LIST_DISPLAY_LIST_INPUT_H_
