#include "graphics/text/text_blob.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "graphics/core/path_queries.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/text/glyph_strike.h"

namespace graphics {

namespace {

std::atomic<uint32_t> next_blob_id{1};

bool Finite(float a, float b) { return std::isfinite(a) && std::isfinite(b); }

// Grows `into` by `r`; empty rectangles add nothing.
void JoinBounds(Rect* into, const Rect& r) {
  if (r.IsEmpty()) return;
  if (into->IsEmpty()) {
    *into = r;
    return;
  }
  into->left = std::min(into->left, r.left);
  into->top = std::min(into->top, r.top);
  into->right = std::max(into->right, r.right);
  into->bottom = std::max(into->bottom, r.bottom);
}

RotationScale RotationScaleAt(const TextBlobRun& run, uint32_t i) {
  const float* p = &run.positions[size_t(i) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Each glyph's position in the run (its offset not added): advances for default positioning.
std::vector<Point> RunPositions(const TextBlobRun& run, GlyphRecord* const* glyphs) {
  std::vector<Point> out(run.glyph_count);
  Point pen{0, 0};
  for (uint32_t i = 0; i < run.glyph_count; ++i) {
    switch (run.positioning()) {
      case kBlobDefaultPositioning:
        out[i] = pen;
        pen.x += glyphs[i]->advance[0];
        pen.y += glyphs[i]->advance[1];
        break;
      case kBlobHorizontalPositioning:
        out[i] = {run.positions[i], 0};
        break;
      case kBlobFullPositioning:
        out[i] = {run.positions[size_t(i) * 2], run.positions[size_t(i) * 2 + 1]};
        break;
      default:
        out[i] = {run.positions[size_t(i) * 4 + 2], run.positions[size_t(i) * 4 + 3]};
        break;
    }
  }
  return out;
}

}  // namespace

int32_t BlobPositionScalars(uint32_t positioning) {
  static constexpr int32_t kScalars[4] = {0, 1, 2, 4};
  return positioning < 4 ? kScalars[positioning] : 0;
}

TextBlob::TextBlob() : unique_id_(next_blob_id.fetch_add(1, std::memory_order_relaxed)) {}

TextBlobBuilder::RunBuffer TextBlobBuilder::AllocateRun(const TextFont& font, int32_t count, Point offset,
                                                        uint32_t positioning, const Rect* bounds) {
  if (count <= 0 || positioning > kBlobRotationScalePositioning) return {};
  TextBlobRun& run = runs_.emplace_back();
  run.font = font;
  run.glyph_count = static_cast<uint32_t>(count);
  run.offset = offset;
  run.flags = positioning;
  run.glyphs.assign(size_t(count), 0);
  run.positions.assign(size_t(count) * size_t(BlobPositionScalars(positioning)), 0.0f);
  bounds_given_.push_back(bounds != nullptr);
  given_bounds_.push_back(bounds ? *bounds : Rect{});
  return {run.glyphs.data(), run.positions.empty() ? nullptr : run.positions.data()};
}

RefPtr<TextBlob> TextBlobBuilder::Make() {
  if (runs_.empty()) return nullptr;
  RefPtr<TextBlob> blob(new TextBlob);
  for (size_t i = 0; i < runs_.size(); ++i) {
    Rect bounds = given_bounds_[i];
    if (!bounds_given_[i]) ComputeTightRunBounds(&bounds, runs_[i]);
    JoinBounds(&blob->bounds_, bounds);
  }
  blob->runs_ = std::move(runs_);
  runs_.clear();
  bounds_given_.clear();
  given_bounds_.clear();
  return blob;
}

TextBlobBuilder::RunBuffer AllocateFullyPositionedRun(TextBlobBuilder* builder, const TextFont& font, int32_t count,
                                                      const Rect* bounds) {
  return builder->AllocateRun(font, count, {0, 0}, kBlobFullPositioning, bounds);
}

GlyphRunList TextBlobToGlyphRuns(const TextBlob& blob, Point origin) {
  GlyphRunList list;
  list.origin = origin;
  for (const TextBlobRun& run : blob.runs()) {
    GlyphRun& out = list.runs.emplace_back();
    out.font = run.font;
    out.glyphs = run.glyphs;
    std::unique_ptr<BulkGlyphOutlines> bulk;
    if (run.positioning() == kBlobDefaultPositioning) {
      StrikeRequest request;
      MakeStrikeRequestWithoutDevice(&request, run.font, nullptr);
      bulk = std::make_unique<BulkGlyphOutlines>(request);
    }
    GlyphRecord* const* glyphs =
        bulk ? bulk->Get(run.glyphs.data(), static_cast<int32_t>(run.glyph_count)) : nullptr;
    for (const Point& p : RunPositions(run, glyphs)) out.positions.push_back({p.x + run.offset.x, p.y + run.offset.y});
    if (run.positioning() == kBlobRotationScalePositioning) {
      for (uint32_t i = 0; i < run.glyph_count; ++i) {
        RotationScale r = RotationScaleAt(run, i);
        r.tx += run.offset.x;
        r.ty += run.offset.y;
        out.rotation_scales.push_back(r);
      }
    }
  }
  return list;
}

void ComputeTightRunBounds(Rect* out, const TextBlobRun& run) {
  *out = {};
  if (run.glyph_count == 0) return;
  StrikeRequest request;
  MakeStrikeRequestWithoutDevice(&request, run.font, nullptr);
  BulkGlyphOutlines bulk(request);
  GlyphRecord* const* glyphs = bulk.Get(run.glyphs.data(), static_cast<int32_t>(run.glyph_count));
  const std::vector<Point> positions = RunPositions(run, glyphs);
  Rect joined{};
  for (uint32_t i = 0; i < run.glyph_count; ++i) {
    const VectorPath* path = GetGlyphOutlinePath(*glyphs[i]);
    Rect glyph_bounds;
    if (!path || !ComputeTightPathBounds(*path, &glyph_bounds)) continue;
    if (run.positioning() == kBlobRotationScalePositioning) {
      const RotationScale r = RotationScaleAt(run, i);
      if (!Finite(r.scos, r.ssin) || !Finite(r.tx, r.ty)) continue;
      const TransformMatrix m = TransformMatrix::FromEntries(r.scos, -r.ssin, r.tx, r.ssin, r.scos, r.ty, 0, 0, 1);
      JoinBounds(&joined, MapRectThroughMatrix(m, glyph_bounds));
      continue;
    }
    const Point p = positions[i];
    if (!Finite(p.x, p.y)) continue;
    JoinBounds(&joined, {glyph_bounds.left + p.x, glyph_bounds.top + p.y, glyph_bounds.right + p.x,
                         glyph_bounds.bottom + p.y});
  }
  if (joined.IsEmpty()) return;
  *out = {joined.left + run.offset.x, joined.top + run.offset.y, joined.right + run.offset.x,
          joined.bottom + run.offset.y};
}

int32_t GetBlobIntercepts(const TextBlob& blob, const float bounds[2], float* intervals, const Paint* paint) {
  const Paint fallback;
  const Paint& base = paint ? *paint : fallback;
  const GlyphRunList list = TextBlobToGlyphRuns(blob, {0, 0});
  int32_t count = 0;
  for (const GlyphRun& run : list.runs) {
    if (!run.rotation_scales.empty()) continue;
    float scale = 1;
    Paint run_paint = base;
    TextFont font = run.font;
    SetPaintMaskFilter(&run_paint, nullptr);
    if (!run_paint.path_effect) {
      // Outlines at 64 px with linear metrics, scaled to the font's size.
      SetTextFontHinting(&font, 0);
      SetTextFontFlagBit3(&font, true);
      scale = font.size / 64;
      font.size = 64;
      if (run_paint.stroke_width > 0 && run_paint.style() != kFillStyle)
        SetPaintStrokeWidth(&run_paint, run_paint.stroke_width / scale);
    }
    if (!(scale > 0) || !std::isfinite(scale)) continue;
    SetPaintStyle(&run_paint, kFillStyle);
    SetPaintPathEffect(&run_paint, nullptr);
    StrikeRequest request;
    MakeStrikeRequestWithoutDevice(&request, font, &run_paint);
    BulkGlyphOutlines bulk(request);
    const int32_t n = static_cast<int32_t>(std::min(run.glyphs.size(), run.positions.size()));
    GlyphRecord* const* glyphs = bulk.Get(run.glyphs.data(), n);
    for (int32_t j = 0; j < n; ++j) {
      if (!GetGlyphOutlinePath(*glyphs[j])) continue;
      const Point p = run.positions[size_t(j)];
      if (!Finite(p.x, p.y)) continue;
      const float band[2] = {(bounds[0] - p.y) / scale, (bounds[1] - p.y) / scale};
      bulk.strike()->FindGlyphIntercepts(band, scale, p.x, *glyphs[j], intervals, &count);
    }
  }
  return count;
}

}  // namespace graphics
