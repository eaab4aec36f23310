/*
 * Makes a glyph's outline, bounds and mask pixels from what a typeface's scaler supplies.
 * MakeGlyph comes first: it gets the advance, stores the outline with stroke and path effect
 * applied, and derives the bounds from it. RenderGlyphImage then allocates pixels for those bounds
 * and fills them from the outline or through the scaler's GenerateImage. Coverage is corrected
 * through gamma tables that are shared behind one lock and picked by the text's luminance colour
 * when a scaler is constructed. Bounds and rendering must agree: the pixel of LCD widening added
 * in the one is taken off again in the other.
 */
#include "graphics/text/glyph_scaler.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "graphics/core/fatal_error.h"
#include "graphics/core/semaphore_lock.h"
#include "graphics/core/stroker.h"
#include "graphics/raster/hairline.h"
#include "graphics/raster/mask_blur.h"
#include "graphics/raster/mask_filter.h"
#include "graphics/raster/raster_clip.h"
#include "graphics/text/luminance.h"

namespace graphics {

// Gamma tables.

namespace {

// Holds the linear tables and one further set, the last one asked for. GetGammaPreBlend takes the
// lock; GetCachedGammaTables does not, so whoever calls it must already hold it.
struct GammaTableCache {
  SemaphoreLock lock;
  GammaTables* linear = nullptr;  // never released
  RefPtr<GammaTables> cached;
  // NaN: an empty cache matches nothing.
  float contrast = std::numeric_limits<float>::quiet_NaN();
  float paint_gamma = std::numeric_limits<float>::quiet_NaN();
  float device_gamma = std::numeric_limits<float>::quiet_NaN();
};

// The cache is allocated once and not deleted, so scalers that are still alive during static
// destruction can use it.
GammaTableCache& TableCache() {
  static GammaTableCache* const cache = new GammaTableCache();
  return *cache;
}

std::atomic<int64_t> g_table_lookups{0};

// One table: the coverage that, blended in the device's space, gives the blend the paint's space
// would give of the text's luminance over the opposite background (none when both spaces are the
// same); the contrast enlarges that correction.
void BuildCorrectingTable(uint8_t table[256], float luminance, float contrast, const LuminanceConverter& paint,
                          float paint_gamma, const LuminanceConverter& device, float device_gamma) {
  // Dark text is corrected as if on white and light text as if on black; a luminance of exactly
  // 0.5 counts as light.
  const float background = luminance < 0.5f ? 1.0f : 0.0f;
  const auto to_device = [&](float v) {
    return device.FromLinear(device_gamma, std::clamp(paint.ToLinear(paint_gamma, v), 0.0f, 1.0f));
  };
  const float source_device = to_device(luminance), background_device = to_device(background);
  const float span = source_device - background_device;
  for (int32_t i = 0; i < 256; ++i) {
    const float a = i / 255.0f;
    float corrected = a;
    // When text and background nearly coincide in device space the division would blow up, so the
    // coverage stays as it is.
    if (std::fabs(span) > 1e-4f) corrected = (to_device(luminance * a + background * (1 - a)) - background_device) / span;
    // The contrast pushes further in the direction of the correction: coverage 0.5 corrected to
    // 0.6 with contrast 0.5 becomes 0.6 + 0.5 * 0.1 = 0.65. Where the correction is zero, contrast
    // changes nothing.
    const float out = std::clamp(corrected + contrast * (corrected - a), 0.0f, 1.0f);
    // A gamma function may yield NaN, which the clamp lets through; the entry then falls back to
    // the plain coverage instead of an undefined conversion.
    table[i] = static_cast<uint8_t>(std::isfinite(out) ? out * 255 + 0.5f : a * 255 + 0.5f);
  }
}

}  // namespace

void BuildGammaTables(GammaTables* tables, float contrast, float paint_gamma, float device_gamma) {
  const LuminanceConverter& paint = FetchLuminanceConverter(paint_gamma);
  const LuminanceConverter& device = FetchLuminanceConverter(device_gamma);
  for (int32_t k = 0; k < 8; ++k) {
    // Spreads the three-bit index over eight bits by repeating its bits, so 0 gives 0, 7 gives 224
    // | 28 | 3 = 255, and 5 gives 160 | 20 | 2 = 182.
    const int32_t level = (k << 5) | (k << 2) | (k >> 1);
    BuildCorrectingTable(tables->mutable_table(k), level / 255.0f, contrast, paint, paint_gamma, device,
                         device_gamma);
  }
}

// Returns a pointer the cache owns. A later call with other values replaces the cached set, so a
// caller that keeps the tables must take its own reference before it releases the lock.
GammaTables* GetCachedGammaTables(float contrast, float paint_gamma, float device_gamma) {
  GammaTableCache& cache = TableCache();
  // With no contrast and both gammas 1 the tables would change nothing. This set is marked linear
  // so that GetGammaPreBlend can leave the correction out altogether.
  if (contrast == 0 && paint_gamma == 1 && device_gamma == 1) {
    if (!cache.linear) cache.linear = new GammaTables(true);
    return cache.linear;
  }
  if (cache.cached && contrast == cache.contrast && paint_gamma == cache.paint_gamma &&
      device_gamma == cache.device_gamma)
    return cache.cached.get();
  // The new set is complete before it replaces the old one. Scalers still using the old set hold
  // references to it, so their table pointers stay valid.
  RefPtr<GammaTables> built = MakeRef<GammaTables>(false);
  BuildGammaTables(built.get(), contrast, paint_gamma, device_gamma);
  cache.cached = std::move(built);
  cache.contrast = contrast;
  cache.paint_gamma = paint_gamma;
  cache.device_gamma = device_gamma;
  return cache.cached.get();
}

// The record stores the values as scaled integers: a contrast of 255 means 1.0 and a gamma of 64
// means 1.0. For linear tables the result stays empty, and the mask code tests its `tables` for
// null before any lookup.
void GetGammaPreBlend(GammaPreBlend* out, const GlyphScalerRecord& record) {
  GammaTableCache& cache = TableCache();
  SemaphoreLockHolder hold(cache.lock);
  g_table_lookups.fetch_add(1, std::memory_order_relaxed);
  GammaTables* tables =
      GetCachedGammaTables(record.contrast / 255.0f, record.paint_gamma / 64.0f, record.device_gamma / 64.0f);
  *out = GammaPreBlend{};
  if (tables->linear()) return;
  out->tables = RefPtr<GammaTables>(tables);
  // Wrapping the pointer does not add a reference, so this one is the scaler's own. It must be
  // taken while the lock is held, before another thread can replace the cached set.
  tables->Ref();
  const uint32_t color = record.luminance_color;
  // The top three bits of each channel choose its table: a red of 182 gives 182 >> 5 = 5, the
  // table built for level 182.
  out->red = tables->table((color >> 21) & 7);
  out->green = tables->table((color >> 13) & 7);
  out->blue = tables->table((color >> 5) & 7);
}

int64_t GammaTableLookupsForTesting() { return g_table_lookups.load(); }

// The scaler base.

GlyphScaler::GlyphScaler(RefPtr<Typeface> typeface, const GlyphEffects& effects, const GlyphDescriptor& descriptor)
    : typeface_(std::move(typeface)) {
  // The record must be filled first: the stroke test and the table choice below read it.
  PrepareGlyphScalerRecord(&record_, *typeface_, effects, descriptor);
  path_effect_ = RefPtr<PaintPathEffect>(const_cast<PaintPathEffect*>(effects.path_effect));
  if (path_effect_) path_effect_->Ref();
  mask_filter_ = RefPtr<PaintMaskFilter>(const_cast<PaintMaskFilter*>(effects.mask_filter));
  if (mask_filter_) mask_filter_->Ref();
  // Strokes and path effects change the outline, so the mask has to be drawn from it. Otherwise
  // RenderGlyphImage asks the scaler's GenerateImage for the pixels.
  images_from_outlines_ = record_.frame_width >= 0 || path_effect_;
  // With a mask filter the pre-blend stays empty, so the filter gets uncorrected coverage.
  if (!mask_filter_) GetGammaPreBlend(&pre_blend_, record_);
}

GlyphScaler::~GlyphScaler() {
  pre_blend_.tables = nullptr;
  mask_filter_ = nullptr;
  path_effect_ = nullptr;
  typeface_ = nullptr;
}

// Fills in everything about the glyph but its pixels. A colour glyph ends here once
// GenerateColorGlyph accepts it, so neither outline nor mask filter affects it. Without an
// outline, or with one out of range, the bounds are left as they were.
void GlyphScaler::MakeGlyph(GlyphRecord* glyph, GlyphArena* arena) {
  GenerateAdvance(glyph);
  if (GenerateColorGlyph(glyph)) return;
  // A mask filter forces 8-bit coverage even if the record asks for LCD or one-bit masks.
  glyph->mask_format = mask_filter_ ? uint8_t{kMaskA8} : record_.mask_format;
  GetGlyphOutline(this, glyph, arena);
  const VectorPath* outline = GetGlyphOutlinePath(*glyph);
  if (!outline) return;
  if (!ComputeGlyphBoundsFromOutline(glyph, *outline, (record_.flags & kRecordLcdVertical) != 0,
                                     (record_.flags & kRecordA8FromLcd) != 0, IsGlyphOutlineHairline(*glyph)) ||
      glyph->IsEmpty())
    return;
  if (mask_filter_) {
    // The filter's bounds of the unfiltered image.
    CoverageMask source, destination;
    GetGlyphMask(*glyph, &source);
    // The glyph has no pixels yet; just the destination bounds are read from this call.
    // RenderGlyphImage runs the filter again on the real image.
    source.image = nullptr;
    source.format = kMaskA8;
    TransformMatrix matrix = TransformMatrix::FromEntries(record_.post[0][0], record_.post[0][1], 0, record_.post[1][0],
                                                          record_.post[1][1], 0, 0, 0, 1);
    int32_t margin[2] = {0, 0};
    if (mask_filter_->FilterMask(&destination, source, matrix, margin)) {
      const IntRect& b = destination.bounds;
      const int64_t w = int64_t{b.right} - b.left, h = int64_t{b.bottom} - b.top;
      // Bounds that don't fit the record's 16-bit fields are dropped and the unfiltered ones stay;
      // RenderGlyphImage later cuts the filtered image to them.
      if (b.left >= INT16_MIN && b.top >= INT16_MIN && b.left <= INT16_MAX && b.top <= INT16_MAX && w >= 0 &&
          h >= 0 && w <= UINT16_MAX && h <= UINT16_MAX) {
        glyph->left = static_cast<int16_t>(b.left);
        glyph->top = static_cast<int16_t>(b.top);
        glyph->width = static_cast<uint16_t>(w);
        glyph->height = static_cast<uint16_t>(h);
      }
    }
  }
}

// Matrices.

void GetGlyphLocalMatrix(const GlyphScalerRecord& record, TransformMatrix* out) {
  *out = TransformMatrix::FromEntries(record.text_size * record.pre_scale_x, 0, 0, 0, record.text_size, 0, 0, 0, 1);
  // The skew acts on the sized glyph, before the post matrix. With size 12, x scale 0.5 and skew
  // -0.25, the point (1, 1) goes to (6, 12) and then to (3, 12).
  if (record.pre_skew_x != 0) {
    const TransformMatrix skew = TransformMatrix::FromEntries(1, record.pre_skew_x, 0, 0, 1, 0, 0, 0, 1);
    ConcatMatrixAfter(out, skew);
  }
  const TransformMatrix post = TransformMatrix::FromEntries(record.post[0][0], record.post[0][1], 0, record.post[1][0],
                                                            record.post[1][1], 0, 0, 0, 1);
  ConcatMatrixAfter(out, post);
  out->type_mask = kMaskUnknown;
}

// Splits the glyph's full matrix A into a size `s` to request from a font engine and a remainder
// `sA`, so that scaling by `s` and then applying `sA` gives A. `GsA` is the same remainder after
// A's rotation has been taken out, and `G_inverse` puts that rotation back. `s` and `sA` are
// required; the other outputs may be null.
bool ComputeGlyphMatrices(const GlyphScalerRecord& record, int32_t mode, Point* s, TransformMatrix* sA,
                          TransformMatrix* GsA, TransformMatrix* G_inverse, TransformMatrix* A_out) {
  TransformMatrix A;
  GetGlyphLocalMatrix(record, &A);
  if (A_out) *A_out = A;
  const bool skewed = A[kSkewX] != 0 || A[kSkewY] != 0 || A[kScaleX] < 0 || A[kScaleY] < 0;
  TransformMatrix GA = A;
  TransformMatrix G;
  // G turns the image of the x axis back onto the x axis. If A sends it to (3, 4), the length is
  // 5, c = 0.6 and sn = 0.8, and G maps (3, 4) to (5, 0). The diagonal of GA then holds usable
  // scales. Negative scales take this route too.
  if (skewed) {
    const double hx = A[kScaleX], hy = A[kSkewY];
    const double length = std::hypot(hx, hy);
    const float c = length > 0 ? static_cast<float>(hx / length) : 1, sn = length > 0 ? static_cast<float>(hy / length) : 0;
    G = TransformMatrix::FromEntries(c, sn, 0, -sn, c, 0, 0, 0, 1);
    GA = A;
    ConcatMatrixAfter(&GA, G);
    if (G_inverse) *G_inverse = TransformMatrix::FromEntries(c, -sn, 0, sn, c, 0, 0, 0, 1);
  } else if (G_inverse) {
    *G_inverse = MakeIdentityMatrix();
  }
  const float gx = std::fabs(GA[kScaleX]), gy = std::fabs(GA[kScaleY]);
  bool finite = true;
  // Multiplying by zero gives NaN for infinities and NaN, so the comparison fails for exactly the
  // values that aren't finite.
  for (float v : GA.m) finite = finite && v * 0 == 0;
  // A collapsed or non-finite matrix gets size 1 and a zero remainder, which also keeps the
  // division by `s` below from dividing by zero. `A_out` has already been written at this point.
  if (gx <= kGlyphNearlyZeroScale || gy <= kGlyphNearlyZeroScale || !finite) {
    *s = {1, 1};
    *sA = TransformMatrix::FromEntries(0, 0, 0, 0, 0, 0, 0, 0, 1);
    if (GsA) *GsA = *sA;
    if (G_inverse) *G_inverse = MakeIdentityMatrix();
    return false;
  }
  switch (mode) {
    case kGlyphScaleFull: *s = {gx, gy}; break;
    case kGlyphScaleVertical: *s = {gy, gy}; break;
    default: {
      // Other modes use a whole size and leave the rest to `sA`: 12.4 becomes 12 with a remaining
      // factor of 12.4 / 12, and 0.3 rounds to 0 and is raised to 1.
      float v = std::floor(gy + 0.5f);
      if (v == 0) v = 1;
      *s = {v, v};
    }
  }
  const TransformMatrix inverse_scale = TransformMatrix::FromEntries(1 / s->x, 0, 0, 0, 1 / s->y, 0, 0, 0, 1);
  // These cases write the known result directly, since multiplying by a rounded reciprocal need
  // not give exactly 1.
  if (!skewed && mode == kGlyphScaleFull) {
    *sA = MakeIdentityMatrix();
  } else if (mode == kGlyphScaleVertical && A[kScaleX] == A[kScaleY] && !skewed) {
    *sA = MakeIdentityMatrix();
  } else if (!skewed && mode == kGlyphScaleVertical) {
    *sA = TransformMatrix::FromEntries(A[kScaleX] / s->y, 0, 0, 0, 1, 0, 0, 0, 1);
  } else {
    *sA = A;
    // The inverse scale is applied before A, cancelling the size already in the glyph's
    // coordinates.
    ConcatMatrixBefore(sA, inverse_scale);
  }
  if (GsA) {
    *GsA = GA;
    ConcatMatrixBefore(GsA, inverse_scale);
  }
  return true;
}

// Outlines.

void GetGlyphOutline(GlyphScaler* scaler, GlyphRecord* glyph, GlyphArena* arena) {
  // The outline is attached once per glyph, so a repeated call returns at once.
  if (glyph->outline) return;
  VectorPath outline;
  if (!scaler->GenerateOutline(*glyph, &outline)) {
    // Records that there is no outline. MakeGlyph then sees a null path and skips the bounds.
    SetGlyphOutlineOnce(glyph, arena, nullptr, false);
    return;
  }
  const GlyphScalerRecord& record = scaler->record();
  // Subpixel positions count quarter pixels: a sub_x of 3 shifts by 0.75. The shift is in device
  // space, so it comes before the inverse matrix is applied below.
  if ((record.flags & kRecordSubpixelPositioning) && (glyph->sub_x() || glyph->sub_y()))
    OffsetPath(outline, glyph->sub_x() / 4.0f, glyph->sub_y() / 4.0f, &outline);
  bool hairline = false;
  if (record.frame_width >= 0 || scaler->path_effect()) {
    // Stroking and path effects work in the space before the post matrix, so that the matrix also
    // stretches and turns the stroke. The outline is taken back through the inverse and afterwards
    // forward again.
    const TransformMatrix M = TransformMatrix::FromEntries(record.post[0][0], record.post[0][1], 0, record.post[1][0],
                                                           record.post[1][1], 0, 0, 0, 1);
    TransformMatrix inverse;
    if (IsIdentity(M)) {
      inverse = MakeIdentityMatrix();
    } else if (!InvertMatrix(M, &inverse)) {
      // A post matrix without an inverse flattens the glyph. An empty outline is stored, not a
      // missing one, so MakeGlyph still computes bounds from it.
      VectorPath empty;
      SetGlyphOutlineOnce(glyph, arena, &empty, false);
      return;
    }
    VectorPath local;
    AddPathToPath(&local, outline, inverse, 0);
    local.set_fill_type(outline.fill_type());
    // Starts as a plain fill, which stays in force when there is a path effect but no stroke.
    StrokeParams stroke = MakeStrokeParams(-1, 4, 0, 0, false);
    if (record.frame_width >= 0) {
      stroke = MakeStrokeParams(record.frame_width, record.miter_limit, (record.stroke_join_cap >> 4) & 3,
                                record.stroke_join_cap & 3, (record.flags & kRecordStrokeAndFill) != 0);
    }
    if (const PaintPathEffect* effect = scaler->path_effect()) {
      VectorPath filtered;
      // The effect receives the stroke by pointer and may change it, so it must run before the
      // fill and hairline tests below. If it fails, the path goes on unchanged.
      if (effect->FilterPath(&filtered, local, &stroke, nullptr, M)) local = filtered;
    }
    if (!stroke.IsFill() && !stroke.IsHairline()) {
      VectorPath stroked;
      if (ApplyStrokeToPath(stroke, local, &stroked)) local = stroked;
    }
    // A hairline has no area to expand into, so the path keeps its centre line. The flag widens
    // the bounds later and selects the hairline painter.
    hairline = stroke.IsHairline();
    VectorPath device;
    AddPathToPath(&device, local, M, 0);
    device.set_fill_type(local.fill_type());
    outline = device;
  }
  SetGlyphOutlineOnce(glyph, arena, &outline, hairline);
}

// Rounds the outline's bounds outwards to whole pixels. It returns false and leaves the bounds
// alone if an edge doesn't fit 16 bits. The mask format is settled before that: anything but
// one-bit, A8 and LCD16 becomes A8.
bool ComputeGlyphBoundsFromOutline(GlyphRecord* glyph, const VectorPath& device_outline, bool vertical_lcd,
                                   bool a8_from_lcd, bool hairline) {
  if (glyph->mask_format != kMaskOneBit && glyph->mask_format != kMaskA8 && glyph->mask_format != kMaskLcd16)
    glyph->mask_format = kMaskA8;
  const Rect b = device_outline.bounds();
  // NaN becomes 0 and huge values are limited, so the range test below compares ordinary numbers.
  const auto saturate = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, double{INT32_MIN}, double{INT32_MAX}); };
  const double left = saturate(std::floor(b.left)), top = saturate(std::floor(b.top));
  const double right = saturate(std::ceil(b.right)), bottom = saturate(std::ceil(b.bottom));
  for (double v : {left, top, right, bottom})
    if (v < INT16_MIN || v > INT16_MAX) return false;
  int32_t l = static_cast<int32_t>(left), t = static_cast<int32_t>(top);
  int32_t w = static_cast<int32_t>(right - left), h = static_cast<int32_t>(bottom - top);
  if (w > 0 && h > 0) {
    const bool from_lcd = glyph->mask_format == kMaskLcd16 || (glyph->mask_format == kMaskA8 && a8_from_lcd);
    // The LCD filter spreads coverage into the neighbouring pixels along the stripes, and a
    // hairline reaches past its path on all sides. An outline from x = 1.3 to 5.2 covers 1 to 6,
    // so left 1 and width 5; horizontal LCD makes that left 0 and width 7.
    if ((from_lcd && !vertical_lcd) || hairline) {
      w += 2;
      l -= 1;
    }
    if ((from_lcd && vertical_lcd) || hairline) {
      h += 2;
      t -= 1;
    }
  } else {
    // If either side is zero both become zero, and IsEmpty then stops any rendering.
    w = h = 0;
  }
  glyph->left = static_cast<int16_t>(l);
  glyph->top = static_cast<int16_t>(t);
  glyph->width = static_cast<uint16_t>(w);
  glyph->height = static_cast<uint16_t>(h);
  return true;
}

// Images.

const uint8_t kLcdSampleWeights[3][12] = {
    {0, 0, 8, 24, 48, 56, 56, 40, 16, 8, 0, 0},
    {0, 0, 0, 8, 24, 48, 56, 56, 40, 16, 8, 0},
    {0, 0, 0, 0, 8, 24, 48, 56, 56, 40, 16, 8},
};

// Filters rows of four samples per pixel down to one LCD or A8 value per pixel. Each row yields
// source.width / 4 + 2 pixels, one extra at each end, so the destination must have been widened to
// match. In vertical mode each source row becomes a destination column.
void ConvertWideCoverageToLcd(const WideCoverage& source, const CoverageMask& destination,
                              const GammaPreBlend& pre_blend, bool blue_first, bool vertical) {
  const bool lcd = destination.format == kMaskLcd16;
  const size_t bytes_per_pixel = lcd ? 2 : 1;
  const int32_t w = source.width;
  for (int32_t y = 0; y < source.height; ++y) {
    const uint8_t* row = source.pixels + size_t(y) * source.row_bytes;
    uint8_t* out = vertical ? destination.image + size_t(y) * bytes_per_pixel
                            : destination.image + size_t(y) * destination.row_bytes;
    const size_t step = vertical ? destination.row_bytes : bytes_per_pixel;
    // The first pixel starts four samples before the row and the last one at its end: a width of
    // 12 visits -4, 0, 4, 8 and 12, which makes five pixels.
    for (int32_t p = -4;; p += 4) {
      uint32_t sums[3] = {0, 0, 0};
      // The window covers twelve samples, from four before the pixel to four after it; those
      // outside the row count as zero. On a fully covered row the first pixel's red gets weights
      // 16 + 8, so 255 * 24 / 256 = 23.
      const int32_t from = std::max(p - 4, 0), to = std::min(p + 8, w);
      for (int32_t k = from; k < to; ++k)
        for (int c = 0; c < 3; ++c) sums[c] += uint32_t{row[k]} * kLcdSampleWeights[c][k - p + 4];
      // Each row of weights adds up to 256, so full coverage stays 255.
      uint32_t r = std::min<uint32_t>(sums[0] / 256, 255), g = std::min<uint32_t>(sums[1] / 256, 255),
               b = std::min<uint32_t>(sums[2] / 256, 255);
      // The swap comes before the table lookup, so each table corrects the channel the value ends
      // up in.
      if (blue_first) std::swap(r, b);
      if (lcd) {
        if (pre_blend.tables) {
          r = pre_blend.red[r];
          g = pre_blend.green[g];
          b = pre_blend.blue[b];
        }
        // Packs five, six and five bits: (255, 128, 0) becomes 0xF800 | 0x0400 = 0xFC00.
        const uint16_t packed = static_cast<uint16_t>((r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3);
        std::memcpy(out, &packed, 2);
      } else {
        // An A8 mask takes the mean of the three filtered values and one table, the green one.
        uint32_t v = (r + g + b) / 3;
        if (pre_blend.tables) v = pre_blend.green[v];
        *out = static_cast<uint8_t>(v);
      }
      out += step;
      // Tested after writing, so the extra pixel past the end of the row is still produced.
      if (p >= w) break;
    }
  }
}

namespace {

// Fills (or hairlines) the outline into an 8-bit mask of `bounds`.
void FillOutlineA8(const VectorPath& outline, const IntRect& bounds, uint8_t* image, uint32_t row_bytes, bool hairline) {
  CoverageMask mask;
  mask.image = image;
  mask.bounds = bounds;
  mask.row_bytes = row_bytes;
  mask.format = kMaskA8;
  MaskWriterBlitter writer(&mask);
  RasterClip clip;
  RasterClipFromRect(&clip, bounds);
  if (hairline) DrawAntiAliasedHairPath(outline, clip, &writer);
  else FillPathAntiAliasedInRasterClip(outline, clip, &writer);
}

}  // namespace

// Draws the outline into caller-provided pixels by one of three routes: LCD-filtered, one-bit or
// plain A8. For the filtered route the bounds must include the widening made by
// ComputeGlyphBoundsFromOutline under the same flags.
void GenerateMaskFromOutline(const CoverageMask& mask, const VectorPath& outline, const GammaPreBlend& pre_blend,
                             bool blue_first, bool vertical, bool a8_from_lcd, bool hairline) {
  const IntRect& b = mask.bounds;
  const int32_t width = b.right - b.left, height = b.bottom - b.top;
  if (width <= 0 || height <= 0 || !mask.image) return;
  if (mask.format == kMaskLcd16 || (mask.format == kMaskA8 && a8_from_lcd)) {
    // Four samples per pixel along the stripes, over the bounds without their one-pixel widening.
    const int32_t along = vertical ? height : width, across = vertical ? width : height;
    // A widened width of 7 has 5 inner pixels, hence 20 samples, from which the converter makes 7
    // pixels again.
    const int32_t samples = std::max(0, 4 * (along - 2));
    // The extra byte keeps the buffer from being empty when there are no samples.
    std::vector<uint8_t> wide(size_t(samples) * across + 1, 0);
    // Moves the first inner pixel to 0 and stretches fourfold along the stripes: with left = 0, x
    // = 1 maps to 0 and x = 1.25 to 1. The vertical matrix also swaps the axes, so that samples
    // along a column lie in one row.
    TransformMatrix to_wide = vertical ? TransformMatrix::FromEntries(0, 4, -4.0f * (b.top + 1), 1, 0, -float(b.left), 0, 0, 1)
                                       : TransformMatrix::FromEntries(4, 0, -4.0f * (b.left + 1), 0, 1, -float(b.top), 0, 0, 1);
    VectorPath wide_outline;
    AddPathToPath(&wide_outline, outline, to_wide, 0);
    wide_outline.set_fill_type(outline.fill_type());
    if (samples > 0) FillOutlineA8(wide_outline, {0, 0, samples, across}, wide.data(), uint32_t(samples), hairline);
    WideCoverage source{wide.data(), samples, across, size_t(samples)};
    CoverageMask destination = mask;
    if (samples > 0) ConvertWideCoverageToLcd(source, destination, pre_blend, blue_first, vertical);
    return;
  }
  // One-bit masks are drawn as 8-bit coverage first and then cut at 128.
  if (mask.format == kMaskOneBit) {
    std::vector<uint8_t> coverage(size_t(width) * height, 0);
    FillOutlineA8(outline, b, coverage.data(), uint32_t(width), hairline);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = mask.image + size_t(y) * mask.row_bytes;
      // Bits are set by OR, so the row, padding included, has to be cleared first. The leftmost
      // pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      std::memset(row, 0, mask.row_bytes);
      for (int32_t x = 0; x < width; ++x)
        if (coverage[size_t(y) * width + x] >= 128) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return;
  }
  FillOutlineA8(outline, b, mask.image, mask.row_bytes, hairline);
  if (pre_blend.tables) {
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = mask.image + size_t(y) * mask.row_bytes;
      for (int32_t x = 0; x < width; ++x) row[x] = pre_blend.green[row[x]];
    }
  }
}

// Gives the glyph its pixels, once; MakeGlyph must have set the bounds, format and outline before.
// The memory belongs to the arena, and `image` is assigned after the pixels are complete. Empty
// glyphs get none.
void RenderGlyphImage(GlyphScaler* scaler, GlyphRecord* glyph, GlyphArena* arena) {
  if (glyph->image || glyph->IsEmpty()) return;
  const size_t size = GlyphImageSize(*glyph);
  if (size == 0) return;
  const size_t alignment = glyph->mask_format == kMaskLcd16 ? 2 : glyph->mask_format == kMaskArgb32 ? 4 : 1;
  auto* image = static_cast<uint8_t*>(arena->Allocate(size, alignment));
  const GlyphScalerRecord& record = scaler->record();
  const auto render = [&](const GlyphRecord& target, uint8_t* memory) {
    const VectorPath* outline = GetGlyphOutlinePath(*glyph);
    if (scaler->images_from_outlines() && outline) {
      CoverageMask mask;
      GetGlyphMask(target, &mask);
      mask.image = memory;
      GenerateMaskFromOutline(mask, *outline, scaler->pre_blend(), (record.flags & kRecordLcdBgr) != 0,
                              (record.flags & kRecordLcdVertical) != 0, (record.flags & kRecordA8FromLcd) != 0,
                              IsGlyphOutlineHairline(*glyph));
    } else {
      scaler->GenerateImage(target, memory);
    }
  };
  const PaintMaskFilter* filter = scaler->mask_filter();
  // Colour glyphs bypass the mask filter and are rendered directly.
  if (!filter || glyph->mask_format == kMaskArgb32) {
    render(*glyph, image);
    glyph->image = image;
    return;
  }
  // The unfiltered glyph: its bounds from the outline alone.
  GlyphRecord plain;
  // The glyph's own bounds may already include the filter's spread, so a copy is given the bounds
  // the filter's input needs.
  CopyGlyphRecord(&plain, *glyph);
  plain.image = nullptr;
  const VectorPath* outline = GetGlyphOutlinePath(*glyph);
  if (outline)
    ComputeGlyphBoundsFromOutline(&plain, *outline, false, false, IsGlyphOutlineHairline(*glyph));
  std::vector<uint8_t> plain_image(std::max<size_t>(GlyphImageSize(plain), 1), 0);
  if (!plain.IsEmpty()) render(plain, plain_image.data());
  CoverageMask source, destination;
  GetGlyphMask(plain, &source);
  source.image = plain.IsEmpty() ? nullptr : plain_image.data();
  const TransformMatrix M = TransformMatrix::FromEntries(record.post[0][0], record.post[0][1], 0, record.post[1][0],
                                                         record.post[1][1], 0, 0, 0, 1);
  int32_t margin[2] = {0, 0};
  const bool filtered = source.image && filter->FilterMask(&destination, source, M, margin);
  // If the filter declines, or there are no pixels to filter, the plain image is used in its
  // place.
  if (!filtered) destination = source;
  // The copy below moves raw bytes, so both masks must have the same format.
  if (destination.format != glyph->mask_format)
    ReportGraphicsFatalError("filtered glyph mask format differs from the glyph's");
  CoverageMask target;
  GetGlyphMask(*glyph, &target);
  IntRect common;
  // The two bounds can differ, as when MakeGlyph turned the filter's down, so just the shared part
  // is copied. With the filtered left at 3 and the glyph's at 5, reading starts at column 2 and
  // writing at column 0.
  if (destination.image && IntersectIntRects(destination.bounds, target.bounds, &common)) {
    const uint32_t rows = uint32_t(common.bottom - common.top);
    const size_t bytes = size_t(common.right - common.left);
    for (uint32_t y = 0; y < rows; ++y) {
      std::memcpy(image + size_t(common.top - target.bounds.top + y) * target.row_bytes + (common.left - target.bounds.left),
                  destination.image + size_t(common.top - destination.bounds.top + y) * destination.row_bytes +
                      (common.left - destination.bounds.left),
                  bytes);
    }
  }
  // An unfiltered destination points into `plain_image`, which frees itself; just an image made by
  // the filter is released here.
  if (filtered) FreeMaskImage(destination.image);
  glyph->image = image;
}

// The empty typeface's scaler: no outlines, no images.

namespace {

// Through MakeGlyph this yields a glyph with zero advance and no outline.
class EmptyGlyphScaler final : public GlyphScaler {
 public:
  using GlyphScaler::GlyphScaler;
  void GenerateAdvance(GlyphRecord* glyph) override { glyph->advance[0] = glyph->advance[1] = 0; }
  void GenerateImage(const GlyphRecord&, uint8_t*) override {}
  bool GenerateOutline(const GlyphRecord&, VectorPath*) override { return false; }
  void GenerateFontMetrics(FontMetricsRecord* out) override {
    *out = FontMetricsRecord{};
    out->flags = 0x10;  // no bounds
  }
};

}  // namespace

// The base typeface's scaler. The reference added here passes to the RefPtr, which doesn't add one
// itself, so the scaler keeps the typeface alive as long as it exists.
std::unique_ptr<GlyphScaler> Typeface::CreateScaler(const GlyphEffects& effects, const GlyphDescriptor& descriptor) const {
  Ref();
  return std::make_unique<EmptyGlyphScaler>(RefPtr<Typeface>(const_cast<Typeface*>(this)), effects, descriptor);
}

}  // namespace graphics
