/*
 * Draws runs of glyphs in up to three stages, each taking the glyphs the one before could not
 * draw: outlines or drawables through the canvas, coverage masks handed to a sink, and colour
 * images drawn back through the transform. `rejected_` carries the leftovers from stage to stage,
 * with their positions still unmapped. The work lists belong to GlyphRunDrawer and are reused from
 * run to run, so a drawer must not be entered again while it is painting. Strikes are locked while
 * glyphs are looked up or prepared.
 */
#include "graphics/text/glyph_run.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/drawing_device.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"

namespace graphics {

// The copy with geometry 0 makes MakeGlyphScalerRecord fall back from LCD to 8-bit coverage;
// PaintGlyphRunList picks it when LCD cannot be used.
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

// Each glyph ends in at most one list. Those with non-finite positions, empty bounds or an image
// that cannot be prepared are dropped without notice; only oversized ones are rejected. Accepted
// entries point at records in the strike, so the caller must hold the strike until it has used
// them.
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
      // Keeps the unmapped position, since the next stage applies the run transform itself.
      rejected->Push({glyphs[i], positions[i]});
      continue;
    }
    if (strike->PrepareGlyphImage(glyph)) accepted->Push({glyph, x, y});
  }
  strike->Unlock();
}

// Colour glyphs bring their own pixels, so whatever would recolour or reshape them as coverage is
// removed. Everything else in the paint, such as its alpha, is kept.
Paint ColorGlyphPaint(const Paint& paint) {
  Paint out = paint;
  SetPaintShader(&out, nullptr);
  SetPaintMaskFilter(&out, nullptr);
  SetPaintPathEffect(&out, nullptr);
  SetPaintStyle(&out, kFillStyle);
  return out;
}

namespace {

// The lists must be different ones, because `to` is cleared before `from` is read.
void CopyWorkList(const GlyphWorkList<RejectedGlyph>& from, GlyphWorkList<RejectedGlyph>* to) {
  to->Clear();
  for (int32_t i = 0; i < from.size(); ++i) to->Push(from[i]);
}

// The largest stretch of any edge of the glyphs' bounds (at the font size, placed at their
// positions) through `transform`: mapped length over unmapped length; 0 when no glyph has bounds.
float LargestStretch(GlyphStrike* strike, const TransformMatrix& transform, const GlyphWorkList<RejectedGlyph>& glyphs) {
  float largest = 0;
  strike->Lock();
  for (int32_t i = 0; i < glyphs.size(); ++i) {
    const GlyphRecord* glyph = strike->FindOrMakeGlyph(PackGlyphId(glyphs[i].glyph));
    if (glyph->IsEmpty()) continue;
    const Point at = glyphs[i].position;
    const Point corners[4] = {{at.x + glyph->left, at.y + glyph->top},
                              {at.x + glyph->left + glyph->width, at.y + glyph->top},
                              {at.x + glyph->left + glyph->width, at.y + glyph->top + glyph->height},
                              {at.x + glyph->left, at.y + glyph->top + glyph->height}};
    Point mapped[4];
    // Corners are mapped at their real positions because under perspective the stretch varies from
    // place to place. With a plain scale of 3 by 2, a 20 pixel top edge maps to 60 and the result
    // is 3.
    for (int k = 0; k < 4; ++k) mapped[k] = MapPointThroughMatrix(transform, corners[k]);
    for (int k = 0; k < 4; ++k) {
      const Point &a = corners[k], &b = corners[(k + 1) % 4], &ma = mapped[k], &mb = mapped[(k + 1) % 4];
      const float length = std::hypot(b.x - a.x, b.y - a.y);
      const float stretch = std::hypot(mb.x - ma.x, mb.y - ma.y) / length;
      // Far from the origin, float rounding can collapse an edge to length 0; the quotient is then
      // infinite or NaN and is thrown away here.
      if (length > 0 && std::isfinite(stretch)) largest = std::max(largest, stretch);
    }
  }
  strike->Unlock();
  return largest;
}

}  // namespace

void GlyphRunDrawer::PaintGlyphRunList(DrawingCanvas* canvas, const GlyphRunList& list, const Paint& paint,
                                       const TransformMatrix& transform, const GlyphMaskSink& masks,
                                       GlyphStrikeCache* cache, const GlyphImageSink& images) {
  int32_t largest = 0;
  // No stage pushes more entries than its run has glyphs, so one reservation for the longest run
  // serves all of them.
  for (const GlyphRun& run : list.runs) largest = std::max<int32_t>(largest, int32_t(run.glyphs.size()));
  accepted_.Reserve(largest);
  rejected_.Reserve(largest);
  rejected_again_.Reserve(largest);
  const SurfaceProperties& surface =
      color_type_ == kNative32ColorType && IsPaintLcdCompatible(paint) ? surface_ : unknown_geometry_;
  TransformMatrix run_transform = transform;
  // Puts the list's origin into the transform, so stages b and c can use run positions as they
  // are. Stage a draws through the canvas instead and adds the origin itself.
  ConcatMatrixBefore(&run_transform, MakeTranslateMatrix(list.origin.x, list.origin.y));

  for (const GlyphRun& run : list.runs) {
    // Ids without a position are ignored.
    const int32_t count = static_cast<int32_t>(std::min(run.glyphs.size(), run.positions.size()));
    const uint16_t* ids = run.glyphs.data();
    const Point* positions = run.positions.data();
    const bool transformed = !run.rotation_scales.empty();
    // The glyphs the next stage draws.
    rejected_.Clear();
    if (transformed || ShouldDrawGlyphsAsOutlines(paint, run.font, run_transform)) {
      // a. Outlines at the font's size, filled or stroked by the paint through the canvas; then
      // drawables for the glyphs without an outline.
      StrikeRequest request;
      MakeStrikeRequestWithoutDevice(&request, run.font, nullptr);
      RefPtr<GlyphStrike> strike = cache->FindOrCreateStrike(request);
      std::vector<GlyphRecord*> outlines(size_t(std::max(count, 1)));
      strike->PrepareGlyphOutlines(ids, count, outlines.data());
      Paint outline_paint = paint;
      SetPaintAntiAlias(&outline_paint, run.font.edging != 0);
      std::vector<std::pair<GlyphDrawable*, TransformMatrix>> drawables;
      for (int32_t i = 0; i < count; ++i) {
        if (!Finite(positions[i])) continue;
        TransformMatrix place = MakeTranslateMatrix(positions[i].x + list.origin.x, positions[i].y + list.origin.y);
        if (transformed) {
          // A run with too few rotation entries ends at the first glyph that lacks one.
          if (size_t(i) >= run.rotation_scales.size()) break;
          const RotationScale& r = run.rotation_scales[size_t(i)];
          if (!std::isfinite(r.scos) || !std::isfinite(r.ssin)) continue;
          // Rotation and scale in one: scos = 0 and ssin = 1 send (1, 0) to (0, 1), a quarter
          // turn.
          place = TransformMatrix::FromEntries(r.scos, -r.ssin, r.tx + list.origin.x, r.ssin, r.scos,
                                               r.ty + list.origin.y, 0, 0, 1);
        }
        const VectorPath* path = GetGlyphOutlinePath(*outlines[size_t(i)]);
        if (!path) {
          strike->Lock();
          GlyphDrawable* drawable = strike->PrepareGlyphDrawable(outlines[size_t(i)]);
          strike->Unlock();
          if (drawable) {
            // Drawables wait until the loop ends, so they land on top of the run's outlines
            // whatever the glyph order.
            drawables.emplace_back(drawable, place);
          } else if (!transformed) {
            rejected_.Push({ids[i], positions[i]});
          }
          continue;
        }
        VectorPath placed;
        AddPathToPath(&placed, *path, place, 0);
        // `placed` is a new path, so the source's fill rule has to be carried over for holes to
        // come out right.
        placed.set_fill_type(path->fill_type());
        DrawCanvasPath(canvas, placed, outline_paint);
      }
      for (const auto& [drawable, place] : drawables) {
        // Saving and restoring around each drawable keeps one glyph's placement from adding to the
        // next.
        SaveCanvas(canvas);
        ConcatCanvasMatrix(canvas, place);
        drawable->Draw(canvas, outline_paint);
        RestoreCanvas(canvas);
      }
      if (transformed || rejected_.size() == 0) continue;
    } else {
      // Nothing has been drawn yet: the whole run is queued as input for the mask stage.
      for (int32_t i = 0; i < count; ++i) rejected_.Push({ids[i], positions[i]});
    }

    // b. Masks from a strike at the run transform.
    if (!HasPerspective(run_transform)) {
      StrikeRequest request;
      InitStrikeRequest(&request, run.font, paint, surface, flags_, run_transform);
      RefPtr<GlyphStrike> strike = cache->FindOrCreateStrike(request);
      std::vector<uint16_t> mask_ids(size_t(rejected_.size()));
      std::vector<Point> mask_positions(size_t(rejected_.size()));
      for (int32_t i = 0; i < rejected_.size(); ++i) {
        mask_ids[size_t(i)] = rejected_[i].glyph;
        mask_positions[size_t(i)] = rejected_[i].position;
      }
      accepted_.Clear();
      rejected_again_.Clear();
      PrepareGlyphsForMasks(strike.get(), run_transform, mask_ids.data(), mask_positions.data(), rejected_.size(),
                            &accepted_, &rejected_again_);
      if (accepted_.size() > 0) masks(&accepted_[0], accepted_.size(), paint);
      // From here on `rejected_` holds only the glyphs too large for a mask.
      CopyWorkList(rejected_again_, &rejected_);
    }
    // Without an image sink the remaining glyphs are not drawn.
    if (rejected_.size() == 0 || !images) continue;

    // c. What is left as colour images: from a strike scaled by the largest stretch of the
    // transform over the glyphs (held to the largest mask size), drawn back through the transform.
    StrikeRequest unscaled_request;
    MakeStrikeRequestWithoutDevice(&unscaled_request, run.font, &paint);
    RefPtr<GlyphStrike> unscaled = cache->FindOrCreateStrike(unscaled_request);
    const float stretch = LargestStretch(unscaled.get(), run_transform, rejected_);
    // Zero means that no glyph had usable bounds. The negated test, here and below, would also
    // catch NaN.
    if (!(stretch > 0)) continue;
    float scale = stretch;
    // Size 100 with a stretch of 8 asks for 800 pixel glyphs; if that is over the limit, the scale
    // becomes kMaxGlyphMaskSide / 100 and the drawing matrix enlarges the image for the rest.
    if (stretch * run.font.size > kMaxGlyphMaskSide) scale = kMaxGlyphMaskSide / run.font.size;
    if (!(scale > 0) || !std::isfinite(scale)) continue;
    StrikeRequest request;
    InitStrikeRequest(&request, run.font, paint, surface, flags_, MakeScaleMatrixAboutPoint(scale, scale, 0, 0));
    RefPtr<GlyphStrike> strike = cache->FindOrCreateStrike(request);
    std::vector<std::pair<const GlyphRecord*, Point>> colour;
    strike->Lock();
    for (int32_t i = 0; i < rejected_.size(); ++i) {
      GlyphRecord* glyph = strike->FindOrMakeGlyph(PackGlyphId(rejected_[i].glyph));
      // Only glyphs with 32-bit colour are drawn here; oversized ones in other formats are
      // dropped.
      if (glyph->mask_format != kMaskArgb32 || glyph->IsEmpty()) continue;
      if (strike->PrepareGlyphImage(glyph)) colour.emplace_back(glyph, rejected_[i].position);
    }
    strike->Unlock();
    const Paint image_paint = ColorGlyphPaint(paint);
    for (const auto& [glyph, position] : colour) {
      Bitmap pixels;
      if (!InstallBitmapPixels(&pixels, MakeNative32ImageDescription(glyph->width, glyph->height, kPremulAlphaType),
                               glyph->image, GlyphRowBytes(*glyph), nullptr, nullptr))
        continue;
      TransformMatrix matrix = run_transform;
      // Steps added last act first: an image pixel is divided by `scale`, moved to the glyph's
      // place, then sent through the run transform. With scale 2, left 6 and position 10, column 0
      // lands at x = 13 and column 8 at 17, before that transform.
      ConcatMatrixBefore(&matrix, MakeTranslateMatrix(position.x + glyph->left / scale, position.y + glyph->top / scale));
      ConcatMatrixBefore(&matrix, MakeScaleMatrixAboutPoint(1 / scale, 1 / scale, 0, 0));
      images(pixels, matrix, image_paint);
    }
  }
}

void DrawCanvasGlyphRunList(DrawingCanvas* canvas, const GlyphRunList& list, const Paint& paint) {
  DrawingDevice* device = GetCanvasTopDevice(*canvas);
  // With no device or an empty clip nothing could show, so the strike work is skipped.
  if (!device || device->IsClipEmpty()) return;
  device->DrawGlyphRunList(canvas, list, paint);
}

}  // namespace graphics
