#include "graphics/text/glyph_run.h"

#include <cmath>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/drawing_device.h"
#include "graphics/core/color_type.h"

namespace graphics {

GlyphRunDrawer::GlyphRunDrawer(const SurfaceProperties& surface, int32_t color_type, const ColorSpace* color_space)
    : surface_(surface), unknown_geometry_(surface), color_type_(color_type), flags_(color_space ? 2 : 3) {
  unknown_geometry_.pixel_geometry = 0;
}

bool IsPaintLcdCompatible(const Paint& paint) {
  return paint.color[3] >= 1 && !paint.shader && !paint.color_filter && !paint.blender && !paint.image_filter;
}

namespace {

bool Finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

void PrepareGlyphsForMasks(GlyphStrike* strike, const TransformMatrix& transform, const uint16_t* glyphs,
                           const Point* positions, int32_t count, GlyphWorkList<AcceptedGlyph>* accepted,
                           GlyphWorkList<RejectedGlyph>* rejected) {
  strike->Lock();
  const GlyphPositionRounding& rounding = strike->rounding();
  for (int32_t i = 0; i < count; ++i) {
    if (!Finite(positions[i])) continue;
    const Point mapped = MapPointThroughMatrix(transform, positions[i]);
    if (!Finite(mapped)) continue;
    int32_t x = 0, y = 0;
    const uint32_t id = PackGlyphAtPosition(rounding, glyphs[i], mapped.x, mapped.y, &x, &y);
    GlyphRecord* glyph = strike->FindOrMakeGlyph(id);
    if (glyph->IsEmpty()) continue;
    if (glyph->width > kMaxGlyphMaskSide || glyph->height > kMaxGlyphMaskSide) {
      rejected->Push({glyphs[i], positions[i]});
      continue;
    }
    if (strike->PrepareGlyphImage(glyph)) accepted->Push({glyph, x, y});
  }
  strike->Unlock();
}

void GlyphRunDrawer::PaintGlyphRunList(DrawingCanvas* canvas, const GlyphRunList& list, const Paint& paint,
                                       const TransformMatrix& transform, const GlyphMaskSink& masks,
                                       GlyphStrikeCache* cache) {
  int32_t largest = 0;
  for (const GlyphRun& run : list.runs) largest = std::max<int32_t>(largest, int32_t(run.glyphs.size()));
  accepted_.Reserve(largest);
  rejected_.Reserve(largest);
  rejected_again_.Reserve(largest);
  const SurfaceProperties& surface =
      color_type_ == kNative32ColorType && IsPaintLcdCompatible(paint) ? surface_ : unknown_geometry_;
  TransformMatrix run_transform = transform;
  ConcatMatrixBefore(&run_transform, MakeTranslateMatrix(list.origin.x, list.origin.y));

  for (const GlyphRun& run : list.runs) {
    const int32_t count = static_cast<int32_t>(std::min(run.glyphs.size(), run.positions.size()));
    const uint16_t* ids = run.glyphs.data();
    const Point* positions = run.positions.data();
    std::vector<uint16_t> left_ids;
    std::vector<Point> left_positions;
    const bool transformed = !run.rotation_scales.empty();
    if (transformed || ShouldDrawGlyphsAsOutlines(paint, run.font, run_transform)) {
      // Outlines at the font's size, filled or stroked by the paint through the canvas.
      StrikeRequest request;
      MakeStrikeRequestWithoutDevice(&request, run.font, nullptr);
      RefPtr<GlyphStrike> strike = cache->FindOrCreateStrike(request);
      std::vector<GlyphRecord*> outlines(size_t(std::max(count, 1)));
      strike->PrepareGlyphOutlines(ids, count, outlines.data());
      Paint outline_paint = paint;
      SetPaintAntiAlias(&outline_paint, run.font.edging != 0);
      for (int32_t i = 0; i < count; ++i) {
        if (!Finite(positions[i])) continue;
        const VectorPath* path = GetGlyphOutlinePath(*outlines[size_t(i)]);
        if (!path) continue;
        TransformMatrix place = MakeTranslateMatrix(positions[i].x + list.origin.x, positions[i].y + list.origin.y);
        if (transformed) {
          if (size_t(i) >= run.rotation_scales.size()) break;
          const RotationScale& r = run.rotation_scales[size_t(i)];
          if (!std::isfinite(r.scos) || !std::isfinite(r.ssin)) continue;
          place = TransformMatrix::FromEntries(r.scos, -r.ssin, r.tx + list.origin.x, r.ssin, r.scos,
                                               r.ty + list.origin.y, 0, 0, 1);
        }
        VectorPath placed;
        AddPathToPath(&placed, *path, place, 0);
        placed.set_fill_type(path->fill_type());
        DrawCanvasPath(canvas, placed, outline_paint);
      }
      continue;
    }
    if (HasPerspective(run_transform)) continue;
    StrikeRequest request;
    InitStrikeRequest(&request, run.font, paint, surface, flags_, run_transform);
    RefPtr<GlyphStrike> strike = cache->FindOrCreateStrike(request);
    accepted_.Clear();
    rejected_.Clear();
    PrepareGlyphsForMasks(strike.get(), run_transform, ids, positions, count, &accepted_, &rejected_);
    if (accepted_.size() > 0) masks(&accepted_[0], accepted_.size(), paint);
    // Glyphs too large for masks under this transform would be drawn as colour images here; faces
    // of this library have no colour glyphs, so nothing more is drawn.
  }
}

void DrawCanvasGlyphRunList(DrawingCanvas* canvas, const GlyphRunList& list, const Paint& paint) {
  DrawingDevice* device = GetCanvasTopDevice(*canvas);
  if (!device || device->IsClipEmpty()) return;
  device->DrawGlyphRunList(canvas, list, paint);
}

}  // namespace graphics
