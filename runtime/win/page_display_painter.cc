/*
 * Replays a page's display list on a views canvas, and renders one horizontal band of such a list
 * into a bitmap. Paint shapes the list's text once, keeps the glyphs for as long as the same list
 * comes back, then walks the items in order, each drawn over the earlier ones and inside the clips
 * open at that point. Item coordinates are relative to the list's origin, so the origin of
 * `bounds` is added to each. PaintDisplayListBand uses this by passing bounds that start above its
 * bitmap, and a painter reused for several bands does not shape the text again.
 */
#include "runtime/win/page_display_painter.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "base/strings/utf.h"
#include "graphics/canvas/drawing_canvas.h"
#include "engine/renderer/canvas_text.h"
#include "graphics/text/glyph_run.h"

namespace runtime {
namespace {

// `out` starts uninitialised and the loop follows the input's size, so the item's radii must
// number exactly eight.
std::array<double, 8> Radii(const engine::DisplayItem::Radii& radii) {
  std::array<double, 8> out;
  for (size_t i = 0; i < radii.size(); ++i) out[i] = double(radii[i]);
  return out;
}

// The reader has checked the pixels' size; an image that came another way is not drawn.
bool Drawable(const std::shared_ptr<const engine::PageImagePixels>& image) {
  // Four bytes a pixel: a 3 by 2 image needs exactly 24. The product is formed in size_t, so large
  // sides do not overflow a narrower type, and the canvas is never handed a buffer of another size
  // than it is told.
  return image && image->width > 0 && image->height > 0 &&
         image->pixels.size() == size_t(image->width) * size_t(image->height) * 4;
}

// Shapes one text item into a glyph list whose origin is the pen position on the baseline, still
// in the list's coordinates. Null when shaping yields no runs, for which Paint draws nothing.
std::shared_ptr<const graphics::GlyphRunList> ShapeRun(const engine::DisplayItem& item) {
  engine::canvas::TextStyle style;
  style.families = engine::SplitFontFamilies(item.family);
  style.size = item.size;
  style.weight = item.weight;
  style.slant = item.slant;
  const engine::canvas::ShapedText shaped = engine::canvas::ShapeCanvasText(base::Utf8ToUtf16(item.text), style);
  if (shaped.runs.empty()) return nullptr;
  auto list = std::make_shared<graphics::GlyphRunList>();
  for (const engine::canvas::ShapedRun& piece : shaped.runs) {
    graphics::GlyphRun run;
    run.font.typeface = piece.typeface;
    run.font.size = item.size;
    run.font.edging = 1;  // anti-aliased
    run.glyphs = piece.glyphs;
    run.positions = piece.positions;
    list->runs.push_back(std::move(run));
  }
  list->origin = {item.pen_x, item.baseline};
  return list;
}

}  // namespace

PageDisplayPainter::PageDisplayPainter() = default;
PageDisplayPainter::~PageDisplayPainter() = default;

void PageDisplayPainter::Paint(const std::shared_ptr<const engine::PageDisplayList>& list, views::Canvas* canvas,
                               const views::Rect& bounds, const ImageSource& images) {
  if (!list) return;
  // Compares the pointers, not the contents: a list changed in place would keep its old glyphs.
  // The shared pointer kept here also holds the list alive, so a new list cannot turn up at the
  // same address and pass for the old one.
  if (list != shaped_for_) {
    shaped_for_ = list;
    // `glyphs_` runs parallel to the items, with null for each item that is not text, so the loop
    // below can use one index for both.
    glyphs_.assign(list->items.size(), nullptr);
    for (size_t i = 0; i < list->items.size(); ++i)
      if (list->items[i].kind == engine::DisplayItem::Kind::kText) glyphs_[i] = ShapeRun(list->items[i]);
  }
  canvas->Save();
  canvas->ClipRect(bounds);
  if (views::ColorAlpha(list->background) != 0) canvas->FillRect(bounds, list->background);
  views::PaintFlags fill;
  // The reader has checked that clips nest and end; a list that came another way still leaves
  // the canvas as it found it.
  size_t clips = 0;
  for (size_t i = 0; i < list->items.size(); ++i) {
    const engine::DisplayItem& item = list->items[i];
    // With bounds starting at (0, -600), an item at y 650 lands at y 50.
    const views::RectF area{bounds.x() + double(item.x), bounds.y() + double(item.y), double(item.width),
                            double(item.height)};
    if (item.kind == engine::DisplayItem::Kind::kRoundClip) {
      canvas->Save();
      canvas->ClipRoundedRect(area, Radii(item.radii));
      ++clips;
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kClip) {
      // Whole pixels, rounded outwards so that an edge between two pixels lets both through.
      const double left = std::floor(area.x), top = std::floor(area.y);
      // A clip from x 10.3 with width 20.4 ends at 30.7, so it becomes 10 to 31, a width of 21.
      const double right = std::ceil(area.x + area.width), bottom = std::ceil(area.y + area.height);
      canvas->Save();
      canvas->ClipRect(views::Rect(int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)));
      ++clips;
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kEndClip) {
      // An end without an open clip is ignored. Restoring for it would undo the Save made before
      // the loop and let later items draw outside `bounds`.
      if (clips) {
        canvas->Restore();
        --clips;
      }
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kRect) {
      fill.color = item.color;
      canvas->DrawRect(area, fill);
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kRoundRect) {
      canvas->FillRoundedRect(area, Radii(item.radii), item.color);
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kRing) {
      // The inner box is in the list's coordinates like the outer one, so it needs the same
      // offset; otherwise the ring's edges would change width as the view moves.
      const views::RectF inner{bounds.x() + double(item.inner_x), bounds.y() + double(item.inner_y),
                               double(item.inner_width), double(item.inner_height)};
      canvas->FillRing(area, Radii(item.radii), inner, Radii(item.inner_radii), item.sides, item.color, item.dash);
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kImage) {
      // The source may be empty or have no pixels for this image; the item is then skipped and the
      // rest of the list still draws.
      std::shared_ptr<const engine::PageImagePixels> image = images ? images(item.image) : nullptr;
      if (Drawable(image)) canvas->DrawImage(area, image, image->pixels.data(), image->width, image->height);
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kLinearGradient) {
      std::vector<std::pair<float, views::Color>> stops;
      for (const engine::DisplayItem::Stop& stop : item.stops) stops.emplace_back(stop.offset, stop.color);
      canvas->FillLinearGradient(area, {bounds.x() + double(item.start_x), bounds.y() + double(item.start_y)},
                                 {bounds.x() + double(item.end_x), bounds.y() + double(item.end_y)}, std::move(stops));
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kRadialGradient ||
        item.kind == engine::DisplayItem::Kind::kConicGradient ||
        (item.kind == engine::DisplayItem::Kind::kLinearGradient && item.repeating)) {
      views::CanvasCall::GradientShape shape;
      shape.kind = item.kind == engine::DisplayItem::Kind::kRadialGradient ? views::CanvasCall::GradientShape::Kind::kRadial
                   : item.kind == engine::DisplayItem::Kind::kConicGradient
                       ? views::CanvasCall::GradientShape::Kind::kConic
                       : views::CanvasCall::GradientShape::Kind::kLinear;
      shape.radius_x = item.radius_x;
      shape.radius_y = item.radius_y;
      shape.angle = item.angle;
      shape.repeating = item.repeating != 0;
      std::vector<std::pair<float, views::Color>> stops;
      for (const engine::DisplayItem::Stop& stop : item.stops) stops.emplace_back(stop.offset, stop.color);
      canvas->FillGradient(area, shape, {bounds.x() + double(item.start_x), bounds.y() + double(item.start_y)},
                           {bounds.x() + double(item.end_x), bounds.y() + double(item.end_y)}, std::move(stops));
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kShadow) {
      // Shadows use the same inner fields as rings, here for the box that FillShadow takes beside
      // the painted area.
      const views::RectF box{bounds.x() + double(item.inner_x), bounds.y() + double(item.inner_y),
                             double(item.inner_width), double(item.inner_height)};
      canvas->FillShadow(area, Radii(item.radii), box, Radii(item.inner_radii), item.blur, item.inset != 0, item.color);
      continue;
    }
    if (item.kind == engine::DisplayItem::Kind::kImagePattern) {
      std::shared_ptr<const engine::PageImagePixels> image = images ? images(item.image) : nullptr;
      // The tile has a position of its own, apart from the area it fills. Both take the same
      // offset, so the pattern keeps its place within the area wherever the view lies.
      const views::RectF tile{bounds.x() + double(item.tile_x), bounds.y() + double(item.tile_y),
                              double(item.tile_width), double(item.tile_height)};
      if (Drawable(image))
        canvas->DrawImagePattern(area, tile, item.repeat, image, image->pixels.data(), image->width, image->height);
      continue;
    }
    // Kinds not handled above end here too and draw nothing.
    if (item.kind != engine::DisplayItem::Kind::kText || !glyphs_[i]) continue;
    // The glyphs' origin is the view's; the clip is the run's line.
    std::shared_ptr<const graphics::GlyphRunList> glyphs = glyphs_[i];
    if (bounds.x() != 0 || bounds.y() != 0) {
      // The cached list is copied, not moved in place: its origin has to stay relative to the
      // list, or each paint would add the offset again.
      auto moved = std::make_shared<graphics::GlyphRunList>(*glyphs);
      moved->origin = {moved->origin.x + float(bounds.x()), moved->origin.y + float(bounds.y())};
      glyphs = std::move(moved);
    }
    // Glyphs reach past their advances a little (italics, overhangs): the run's box grows by a
    // third of the size on every side.
    const double slack = item.size / 3;
    // At size 12 the slack is 4, so a run of 100 by 14 gets a box of 108 by 22.
    canvas->DrawGlyphs(glyphs, item.color, {area.x - slack, area.y - slack, area.width + 2 * slack, area.height + 2 * slack},
                       base::Utf8ToUtf16(item.text), item.size);
  }
  // Closes the clips the list left open, so that the last Restore matches the first Save.
  for (; clips; --clips) canvas->Restore();
  canvas->Restore();
}

graphics::Bitmap PaintDisplayListBand(PageDisplayPainter* painter, const std::shared_ptr<const engine::PageDisplayList>& list,
                                      uint32_t background, const PageDisplayPainter::ImageSource& images,
                                      int32_t width, int32_t top, int32_t height, float density) {
  graphics::Bitmap bitmap;
  // Rounded up so that a partly covered last row or column gets a pixel: 333 high at density 1.5
  // is 499.5, hence 500.
  const double pixels_wide = std::ceil(width * double(density)), pixels_high = std::ceil(height * double(density));
  // Written as !(density > 0) so that NaN is refused along with zero and negatives. The size
  // limits come before the allocation, which keeps the casts to int32_t in range. A refused band
  // answers an empty bitmap.
  if (!list || width < 1 || height < 1 || !(density > 0) || pixels_wide > 16384 || pixels_high > 16384 ||
      !graphics::TryAllocNative32BitmapPixels(&bitmap, int32_t(pixels_wide), int32_t(pixels_high), true))
    return graphics::Bitmap();
  std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(bitmap);
  if (!raster) return graphics::Bitmap();
  // The canvas gets a bare pointer to `raster`, which is declared first and so outlives it.
  // Drawing below is in units of `width` and `height`; at density 2 a band 100 wide covers 200
  // pixels.
  views::Canvas canvas(density, raster.get());
  const views::Rect band(0, 0, width, height);
  // Paper first: a page's see-through background shows it.
  canvas.FillRect(band, 0xFFFFFFFFu);
  // The caller's background lies between the white and the list's own background, which Paint
  // fills next, so it shows wherever the list's is see-through.
  if (views::ColorAlpha(background)) canvas.FillRect(band, background);
  // The list's own origin lies `top` above the band.
  canvas.Save();
  canvas.ClipRect(band);
  // The bounds reach from the list's origin down to the band's lower edge. For top 600 and height
  // 200 they are 800 high and start at -600, so the list's rows 600 to 800 fall on the bitmap.
  painter->Paint(list, &canvas, views::Rect(0, -top, width, top + height), images);
  canvas.Restore();
  return bitmap;
}

}  // namespace runtime
