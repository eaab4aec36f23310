/*
 * Rasterises rectangles and one-pixel-wide lines and curves into a Blitter, with anti-aliasing
 * where asked and clipped by a Region or RasterClip. Paths are walked verb by verb; curves are
 * flattened into at most 32 chords and handed to a line routine, which clips in float, converts to
 * 26.6 fixed point and steps along the major axis in 16.16, sharing each step's coverage between
 * two neighbouring pixels. Rectangles are rounded to whole pixels or turned into 24.8 edges with
 * partial coverage. Throughout, a null Region pointer means no clipping is needed, and an
 * anti-aliased clip is replaced by a wrapper blitter plus region before drawing.
 */
#include "graphics/raster/hairline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "graphics/core/curve_geometry.h"
#include "graphics/raster/line_clip.h"

namespace graphics {
namespace {

// Casting an out-of-range double to an integer is undefined, so NaN becomes 0 and values beyond
// the int32 range stick at its ends. Values in range are truncated toward zero, so callers that
// want rounding apply floor or ceil first.
int32_t SaturateToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The weight is the covered length of an end pixel in 1/64 steps, 0 to 64. At 64 the coverage is
// unchanged (255 * 64 >> 6 = 255); at 32 it gives 127.
uint8_t ScaleByWeight(uint32_t coverage, int32_t weight) {
  return static_cast<uint8_t>((coverage * static_cast<uint32_t>(weight)) >> 6);
}

// The pixel after the ideal line's position (f + 0.5) and its share of the coverage.
inline int32_t LowerIndex(int32_t f) { return (f + 0x8000) >> 16; }
// For f = 10.75 (0xAC000) the sum is 0xB4000: the lower pixel is 11 with coverage 0x40 = 64, and
// pixel 10 gets 255 - 64 = 191. At f = 10.5, the centre of pixel 10, the lower share is 0 and
// pixel 10 gets all 255.
inline uint32_t LowerCoverage(int32_t f) { return static_cast<uint32_t>((f + 0x8000) >> 8) & 0xFF; }

void BlitPixel(Blitter* blitter, int32_t x, int32_t y, uint8_t coverage) {
  if (coverage) blitter->BlitV(x, y, 1, coverage);
}

// One row of count pixels of equal coverage, in chunks the runs array can hold.
void BlitRowRun(Blitter* blitter, int32_t x, int32_t y, int32_t count, uint8_t coverage) {
  if (!coverage) return;
  // The runs format ends a run of n at index n: the buffers hold a whole chunk.
  int16_t runs[kScanlineRunChunk + 1];
  uint8_t aa[kScanlineRunChunk + 1];
  // One coverage value at the start of the run stands for the whole run, so the rest of aa stays
  // unset. The zero at runs[n] ends the row and moves when the last chunk is shorter.
  aa[0] = coverage;
  while (count > 0) {
    const int32_t n = std::min(count, kScanlineRunChunk);
    runs[0] = static_cast<int16_t>(n);
    runs[n] = 0;
    blitter->BlitAntiH(x, y, aa, runs);
    x += n;
    count -= n;
  }
}

// The four stepper kinds. `i` is the column (mostly horizontal) or row (mostly vertical) stepped
// along; f is the position across, 16.16, at the pixel's centre.
enum StepperKind { kHorizontal, kNearHorizontal, kVertical, kNearVertical };

// Draws a single end pixel, with both shares scaled by how much of that pixel the line covers
// lengthwise. Returns f for the next pixel along, so the caller can chain it into LineStep; the
// flat kinds have no slope and return f unchanged.
int32_t CapStep(StepperKind kind, Blitter* blitter, int32_t i, int32_t f, int32_t slope, int32_t weight) {
  const int32_t lower = LowerIndex(f);
  const uint32_t a = LowerCoverage(f);
  switch (kind) {
    case kHorizontal:
    case kNearHorizontal:
      BlitPixel(blitter, i, lower - 1, ScaleByWeight(255 - a, weight));
      BlitPixel(blitter, i, lower, ScaleByWeight(a, weight));
      return kind == kHorizontal ? f : f + slope;
    case kVertical:
      BlitPixel(blitter, lower, i, ScaleByWeight(a, weight));
      BlitPixel(blitter, lower - 1, i, ScaleByWeight(255 - a, weight));
      return f;
    case kNearVertical:
      blitter->BlitAntiH2(lower - 1, i, ScaleByWeight(255 - a, weight), ScaleByWeight(a, weight));
      return f + slope;
  }
  return f;
}

// Draws the fully covered pixels in [start, stop) and returns f as it stands at stop, ready for
// the closing CapStep. The two flat kinds have constant coverage, so they emit whole runs instead
// of looping over pixels.
int32_t LineStep(StepperKind kind, Blitter* blitter, int32_t start, int32_t stop, int32_t f, int32_t slope) {
  switch (kind) {
    case kHorizontal: {
      const int32_t lower = LowerIndex(f);
      const uint32_t a = LowerCoverage(f);
      BlitRowRun(blitter, start, lower - 1, stop - start, static_cast<uint8_t>(255 - a));
      BlitRowRun(blitter, start, lower, stop - start, static_cast<uint8_t>(a));
      return f;
    }
    case kNearHorizontal:
      for (int32_t i = start; i < stop; ++i) {
        const int32_t lower = LowerIndex(f);
        const uint32_t a = LowerCoverage(f);
        BlitPixel(blitter, i, lower - 1, static_cast<uint8_t>(255 - a));
        BlitPixel(blitter, i, lower, static_cast<uint8_t>(a));
        f += slope;
      }
      return f;
    case kVertical: {
      const int32_t lower = LowerIndex(f);
      const uint32_t a = LowerCoverage(f);
      if (a) blitter->BlitV(lower, start, stop - start, static_cast<uint8_t>(a));
      if (255 - a) blitter->BlitV(lower - 1, start, stop - start, static_cast<uint8_t>(255 - a));
      return f;
    }
    case kNearVertical:
      for (int32_t i = start; i < stop; ++i) {
        const uint32_t a = LowerCoverage(f);
        blitter->BlitAntiH2(LowerIndex(f) - 1, i, static_cast<uint8_t>(255 - a), static_cast<uint8_t>(a));
        f += slope;
      }
      return f;
  }
  return f;
}

// The segment with (along, across) coordinates: along is x for mostly horizontal lines. The clip is
// in device axes, as the blitter takes it: along is its left/right for mostly horizontal lines and
// its top/bottom for mostly vertical ones.
void DrawMajorSegment(bool horizontal, int32_t a0, int32_t c0, int32_t a1, int32_t c1, const IntRect* clip,
                      Blitter* blitter) {
  // Stepping goes upward only, so the ends are swapped in pairs. The caller guarantees a0 != a1
  // and that the across distance is no larger than the along distance, which keeps the division
  // below valid and the slope within one pixel per step.
  if (a0 > a1) {
    std::swap(a0, a1);
    std::swap(c0, c1);
  }
  int32_t istart = a0 >> 6;
  int32_t istop = (a1 + 63) >> 6;
  // From 26.6 to 16.16. The shift is done unsigned because c0 may be negative; the result holds
  // the position only while it fits in 16 signed integer bits.
  int32_t f = static_cast<int32_t>(static_cast<uint32_t>(c0) << 10);
  int32_t slope = 0;
  StepperKind kind;
  if (c0 == c1) {
    kind = horizontal ? kHorizontal : kVertical;
  } else {
    slope = static_cast<int32_t>((static_cast<int64_t>(c1 - c0) * 65536) / (a1 - a0));
    // Moves f from the true start to the centre of the first pixel, which is where the steppers
    // expect it. With a0 = 16 (a quarter pixel) and slope 65536, the centre is 16/64 further
    // along, so f grows by 16384, a quarter pixel.
    f += static_cast<int32_t>((static_cast<int64_t>(slope) * (32 - (a0 & 63)) + 32) >> 6);
    kind = horizontal ? kNearHorizontal : kNearVertical;
  }
  int32_t first, last;
  // End weights in 1/64 pixel. A line within one pixel has just its length as weight. Otherwise a0
  // = 16, a1 = 160 spans pixels 0 to 2 with first = 48 and last = 32: 48 + 64 + 32 = 144 = a1 -
  // a0. A last of 0 means the line ends on a pixel boundary, so its final pixel is drawn as a full
  // one.
  if (istop - istart == 1) {
    first = a1 - a0;
    last = 0;
  } else {
    first = 64 - (a0 & 63);
    last = a1 & 63;
  }

  // Declared outside the clip block because blitter may be pointed at it and is used until the end
  // of the function.
  RectClippingBlitter clipper(blitter, {});
  if (clip) {
    const int32_t clip_start = horizontal ? clip->left : clip->top;
    const int32_t clip_stop = horizontal ? clip->right : clip->bottom;
    const int32_t clip_top = horizontal ? clip->top : clip->left;
    const int32_t clip_bottom = horizontal ? clip->bottom : clip->right;
    if (istart >= clip_stop || istop <= clip_start) return;
    // Skipping pixels before the clip must advance f by the same number of steps, or the line
    // would shift sideways. The new first pixel is an interior one, so its weight becomes 64.
    if (istart < clip_start) {
      f += static_cast<int32_t>(static_cast<int64_t>(slope) * (clip_start - istart));
      istart = clip_start;
      first = 64;
      // Just the line's final pixel is left, so its partial weight moves into first and last is
      // cleared to avoid drawing it twice. The -1 and +1 map an end on a boundary to 64 rather
      // than 0: a1 = 128 gives (127 & 63) + 1 = 64.
      if (istop - istart == 1) {
        first = ((a1 - 1) & 63) + 1;
        last = 0;
      }
    }
    // The partially covered end lies beyond the clip, so the last pixel kept is drawn at full
    // length.
    if (istop > clip_stop) {
      istop = clip_stop;
      last = 0;
    }
    if (istart == istop) return;
    // The across range touched, with bottom exclusive. top is the upper of the two pixels at the
    // smallest f; bottom passes the lower pixel only if that has coverage: f = 10.5 gives top 10
    // and bottom 11. A negative slope reaches its lowest position at the far end, so the roles
    // swap.
    int32_t top, bottom;
    const int64_t travel = static_cast<int64_t>(istop - istart - 1) * slope;
    if (slope >= 0) {
      top = (f - 0x8000) >> 16;
      bottom = static_cast<int32_t>((f + travel + 0x17FFF) >> 16);
    } else {
      bottom = (f + 0x17FFF) >> 16;
      top = static_cast<int32_t>((f + travel - 0x8000) >> 16);
    }
    if (top > clip_bottom || bottom < clip_top) return;
    // Clipping along the line is already done by the changed start and stop; the wrapper is for
    // the across direction, and is skipped when the line stays strictly inside.
    if (!(clip_top < top && bottom < clip_bottom)) {
      clipper = RectClippingBlitter(blitter, *clip);
      blitter = &clipper;
    }
  }
  if (istart >= istop) return;

  f = CapStep(kind, blitter, istart, f, slope, first);
  ++istart;
  // The pixels between the caps. When one pixel remains, last is 0 and so is this count, and the
  // first CapStep has drawn everything.
  const int32_t full = istop - istart - (last > 0 ? 1 : 0);
  if (full > 0) f = LineStep(kind, blitter, istart, istart + full, f, slope);
  if (last > 0) CapStep(kind, blitter, istop - 1, f, slope, last);
}

}  // namespace

// Converts to 26.6, truncating toward zero: 1.5 becomes 96. NaN fails the negated range test just
// as too-large values do, so both give kFixedNaN, which DrawAntiAliasedHairSegment refuses to
// draw.
int32_t FloatToFixed26(float v) {
  const double scaled = static_cast<double>(v) * 64;
  if (!(scaled > -2147483648.0 && scaled < 2147483648.0)) return kFixedNaN;
  return static_cast<int32_t>(scaled);
}

// Converts to 24.8 by way of a saturated 16.16 value, so results stay within -32768 to 32768
// pixels and NaN becomes 0. The sum is 64-bit because adding the rounding 128 to a saturated value
// would overflow int32.
int32_t FloatToFixed24(float v) {
  const int64_t fixed = SaturateToInt(static_cast<double>(v) * 65536);
  return static_cast<int32_t>((fixed + 128) >> 8);
}

// Fills without partial coverage. Edges can be so far apart that their difference exceeds int32;
// such rects are dropped, since width() and height() are passed on as 32-bit values. A complex
// region is filled piece by piece, a simple one by a single intersection with its bounds.
void FillIntegerRectInRegion(const IntRect& rect, const Region* region, Blitter* blitter) {
  if (rect.IsEmpty() || rect.width64() > INT32_MAX || rect.height64() > INT32_MAX) return;
  if (!region) {
    blitter->BlitRect(rect.left, rect.top, rect.width(), rect.height());
    return;
  }
  if (region->IsComplex()) {
    RegionClipIterator pieces(*region, rect);
    IntRect piece;
    while (pieces.Next(&piece)) blitter->BlitRect(piece.left, piece.top, piece.width(), piece.height());
    return;
  }
  IntRect piece;
  if (IntersectIntRects(rect, region->bounds(), &piece))
    blitter->BlitRect(piece.left, piece.top, piece.width(), piece.height());
}

void FillIntegerRectInRasterClip(const IntRect& rect, const RasterClip& clip, Blitter* blitter) {
  if (clip.empty) return;
  if (clip.aliased) {
    FillIntegerRectInRegion(rect, &clip.region, blitter);
    return;
  }
  // The wrapper supplies both a region and a blitter that stand in for the anti-aliased clip. It
  // must stay alive until the fill returns.
  ClipBlitterWrapper wrapper;
  InitClipBlitterWrapperFor(&wrapper, clip, blitter);
  FillIntegerRectInRegion(rect, wrapper.clip, wrapper.blitter);
}

void FillRectInRasterClip(const Rect& rect, const RasterClip& clip, Blitter* blitter) {
  // The comparisons are negated so that a NaN edge also ends here.
  if (clip.empty || !(rect.left < rect.right) || !(rect.top < rect.bottom)) return;
  // Rounds halves upward, so a pixel is filled when its centre is inside, the left and top edges
  // included. Edges 0.4 and 0.6 become 0 and 1, one pixel wide; 0.6 and 1.4 both become 1, and the
  // empty rect is dropped later.
  const auto round = [](float v) { return SaturateToInt(std::floor(static_cast<double>(v) + 0.5)); };
  FillIntegerRectInRasterClip({round(rect.left), round(rect.top), round(rect.right), round(rect.bottom)}, clip,
                              blitter);
}

void FrameRectInRasterClip(const Rect& rect, Point stroke, const RasterClip& clip, Blitter* blitter) {
  const float dx = stroke.x, dy = stroke.y;
  if (dx < 0 || dy < 0) return;
  const Rect outer = {rect.left - dx / 2, rect.top - dy / 2, rect.right + dx / 2, rect.bottom + dy / 2};
  // The stroke is centred on the edges, so once it is as wide as the rect there is no hole left
  // and the outer rect is filled whole.
  if (rect.right - rect.left <= dx || rect.bottom - rect.top <= dy) {
    FillRectInRasterClip(outer, clip, blitter);
    return;
  }
  // Top and bottom bars take the full width and the side bars run between them, so corners are not
  // blended twice. Adjoining bars use the same edge expression and therefore round to the same
  // pixel row, leaving neither gap nor overlap.
  FillRectInRasterClip({outer.left, outer.top, outer.right, outer.top + dy}, clip, blitter);
  FillRectInRasterClip({outer.left, outer.bottom - dy, outer.right, outer.bottom}, clip, blitter);
  FillRectInRasterClip({outer.left, outer.top + dy, outer.left + dx, outer.bottom - dy}, clip, blitter);
  FillRectInRasterClip({outer.right - dx, outer.top + dy, outer.right, outer.bottom - dy}, clip, blitter);
}

void DrawAntiAliasedHairSegment(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const IntRect* clip,
                                Blitter* blitter) {
  if (x0 == kFixedNaN || y0 == kFixedNaN || x1 == kFixedNaN || y1 == kFixedNaN) return;
  const int64_t dx = static_cast<int64_t>(x1) - x0, dy = static_cast<int64_t>(y1) - y0;
  // Long segments are halved until each span fits the stepper's arithmetic. The ends are halved
  // before adding because x0 + x1 could overflow, and both halves share the same middle point, so
  // they stay joined.
  if (std::llabs(dx) > kHairlineMaxFixedSpan || std::llabs(dy) > kHairlineMaxFixedSpan) {
    const int32_t hx = (x0 >> 1) + (x1 >> 1), hy = (y0 >> 1) + (y1 >> 1);
    DrawAntiAliasedHairSegment(x0, y0, hx, hy, clip, blitter);
    DrawAntiAliasedHairSegment(hx, hy, x1, y1, clip, blitter);
    return;
  }
  // Steps along the longer axis; a tie goes to the vertical case. That case swaps x and y in the
  // call, and reaching it with dy == 0 means dx is 0 too.
  if (std::llabs(dx) > std::llabs(dy)) {
    DrawMajorSegment(true, x0, y0, x1, y1, clip, blitter);
  } else {
    if (dy == 0) return;  // a point: nothing to step along
    DrawMajorSegment(false, y0, x0, y1, x1, clip, blitter);
  }
}

void DrawAntiAliasedHairLines(const Point* points, int32_t count, const Region* region, Blitter* blitter) {
  if (region && region->IsEmpty()) return;
  Rect clip_bounds;
  // Widened by a pixel on each side because a line just outside the region still spreads coverage
  // into the neighbouring pixel.
  if (region) {
    const IntRect& b = region->bounds();
    clip_bounds = {static_cast<float>(b.left) - 1, static_cast<float>(b.top) - 1, static_cast<float>(b.right) + 1,
                   static_cast<float>(b.bottom) + 1};
  }
  const Rect limit = {-kHairlineCoordinateLimit, -kHairlineCoordinateLimit, kHairlineCoordinateLimit,
                      kHairlineCoordinateLimit};
  for (int32_t i = 0; i + 1 < count; ++i) {
    Point segment[2] = {points[i], points[i + 1]};
    // Non-finite ends convert to the fixed-point NaN: nothing is drawn for them.
    if (!std::isfinite(segment[0].x) || !std::isfinite(segment[0].y) || !std::isfinite(segment[1].x) ||
        !std::isfinite(segment[1].y))
      continue;
    // Cutting to the coordinate limit comes before the conversion to keep the fixed-point values
    // in range. Both cuts overwrite segment in place and skip it when nothing is left.
    if (!IntersectLine(segment, limit, segment)) continue;
    if (region && !IntersectLine(segment, clip_bounds, segment)) continue;
    const int32_t x0 = FloatToFixed26(segment[0].x), y0 = FloatToFixed26(segment[0].y);
    const int32_t x1 = FloatToFixed26(segment[1].x), y1 = FloatToFixed26(segment[1].y);
    if (!region) {
      DrawAntiAliasedHairSegment(x0, y0, x1, y1, nullptr, blitter);
      continue;
    }
    // Whole pixels the segment touches, rounded outward with one pixel to spare for the coverage
    // shared across the line.
    const IntRect box = {(std::min(x0, x1) >> 6) - 1, (std::min(y0, y1) >> 6) - 1, ((std::max(x0, x1) + 63) >> 6) + 1,
                         ((std::max(y0, y1) + 63) >> 6) + 1};
    IntRect meet;
    if (!IntersectIntRects(box, region->bounds(), &meet)) continue;
    const IntRect& b = region->bounds();
    const bool contains =
        region->IsRect() && b.left <= box.left && b.top <= box.top && box.right <= b.right && box.bottom <= b.bottom;
    if (contains) {
      DrawAntiAliasedHairSegment(x0, y0, x1, y1, nullptr, blitter);
      continue;
    }
    // Each piece gets the full segment rather than a shortened one, so slope and f are the same in
    // all pieces and no seam shows where they meet.
    RegionClipIterator pieces(*region, box);
    IntRect piece;
    while (pieces.Next(&piece)) DrawAntiAliasedHairSegment(x0, y0, x1, y1, &piece, blitter);
  }
}

void BlitAntiAliasedScanline(int32_t left, int32_t right, int32_t y, uint32_t coverage, Blitter* blitter) {
  // right is exclusive, so right - 1 finds the last pixel touched. Inside one pixel, width and row
  // coverage multiply: width 128 and coverage 128 give 64.
  if ((left >> 8) == ((right - 1) >> 8)) {
    const uint32_t c = (static_cast<uint32_t>(right - left) * coverage) >> 8;
    if (c) blitter->BlitV(left >> 8, y, 1, static_cast<uint8_t>(c));
    return;
  }
  int32_t x = left >> 8;
  if (left & 255) {
    const uint32_t c = ((256 - static_cast<uint32_t>(left & 255)) * coverage) >> 8;
    if (c) blitter->BlitV(x, y, 1, static_cast<uint8_t>(c));
    ++x;
  }
  const int32_t stop = right >> 8;
  // The count can be 0, as with 128 to 384 where both ends are partial pixels; BlitRowRun then
  // does nothing.
  BlitRowRun(blitter, x, y, stop - x, static_cast<uint8_t>(coverage));
  if (right & 255) {
    const uint32_t c = (static_cast<uint32_t>(right & 255) * coverage) >> 8;
    if (c) blitter->BlitV(stop, y, 1, static_cast<uint8_t>(c));
  }
}

// Splits the rect into a partial top row, whole rows and a partial bottom row, with partial
// columns at the sides. Turning fill_inner off leaves out the whole pixels of the whole rows,
// while the edge rows are still drawn across their full width.
void FillFixedRectAntiAliased(int32_t left, int32_t top, int32_t right, int32_t bottom, Blitter* blitter,
                              bool fill_inner) {
  if (left >= right || top >= bottom) return;
  int32_t row = top >> 8;
  // A rect within one row has its height as coverage. One is subtracted because a full height of
  // 256 would not fit in a byte; the single-column case below does the same with the width.
  if (row == ((bottom - 1) >> 8)) {
    BlitAntiAliasedScanline(left, right, row, static_cast<uint32_t>(bottom - top - 1), blitter);
    return;
  }
  if (top & 255) {
    BlitAntiAliasedScanline(left, right, row, 256 - static_cast<uint32_t>(top & 255), blitter);
    ++row;
  }
  const int32_t rows = (bottom >> 8) - row;
  if (rows > 0) {
    if ((left >> 8) == ((right - 1) >> 8)) {
      blitter->BlitV(left >> 8, row, rows, static_cast<uint8_t>(right - left - 1));
    } else {
      int32_t x = left >> 8;
      if (left & 255) {
        blitter->BlitV(x, row, rows, static_cast<uint8_t>(256 - (left & 255)));
        ++x;
      }
      const int32_t whole = (right >> 8) - x;
      if (whole > 0 && fill_inner) blitter->BlitRect(x, row, whole, rows);
      if (right & 255) blitter->BlitV(right >> 8, row, rows, static_cast<uint8_t>(right & 255));
    }
  }
  if (bottom & 255) BlitAntiAliasedScanline(left, right, bottom >> 8, static_cast<uint32_t>(bottom & 255), blitter);
}

void FillRectAntiAliasedInRegion(const Rect& rect, const Region* region, Blitter* blitter) {
  const auto fill = [blitter](const Rect& r) {
    FillFixedRectAntiAliased(FloatToFixed24(r.left), FloatToFixed24(r.top), FloatToFixed24(r.right),
                             FloatToFixed24(r.bottom), blitter, true);
  };
  if (!region) {
    fill(rect);
    return;
  }
  const IntRect& b = region->bounds();
  const Rect meet = {std::max(rect.left, static_cast<float>(b.left)), std::max(rect.top, static_cast<float>(b.top)),
                     std::min(rect.right, static_cast<float>(b.right)),
                     std::min(rect.bottom, static_cast<float>(b.bottom))};
  // A NaN edge survives the max and min above, as the rect's value is their first argument, and is
  // rejected by this negated test.
  if (!(meet.left < meet.right && meet.top < meet.bottom)) return;
  if (region->IsRect()) {
    fill(meet);
    return;
  }
  // Rounded outward so that the iterator visits every pixel with even partial coverage.
  const IntRect rounded = {SaturateToInt(std::floor(meet.left)), SaturateToInt(std::floor(meet.top)),
                           SaturateToInt(std::ceil(meet.right)), SaturateToInt(std::ceil(meet.bottom))};
  // The whole rect clipped to each region rect: cutting the rect itself at a band edge would
  // change the coverage of a row (one-row pieces take the single-row rule), so that the result
  // would depend on how the region happens to be banded.
  RegionClipIterator pieces(*region, rounded);
  IntRect piece;
  while (pieces.Next(&piece)) {
    RectClippingBlitter clipped(blitter, piece);
    FillFixedRectAntiAliased(FloatToFixed24(meet.left), FloatToFixed24(meet.top), FloatToFixed24(meet.right),
                             FloatToFixed24(meet.bottom), &clipped, true);
  }
}

void FillRectAntiAliasedInRasterClip(const Rect& rect, const RasterClip& clip, Blitter* blitter) {
  if (clip.empty) return;
  if (clip.aliased) {
    FillRectAntiAliasedInRegion(rect, &clip.region, blitter);
    return;
  }
  ClipBlitterWrapper wrapper;
  InitClipBlitterWrapperFor(&wrapper, clip, blitter);
  FillRectAntiAliasedInRegion(rect, wrapper.clip, wrapper.blitter);
}

// ---- Hairline paths.

namespace {

// Squares are taken in double so that large floats do not overflow. A zero vector stays zero
// instead of dividing by zero.
Point Normalised(Point v) {
  const double length = std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y);
  if (!(length > 0)) return {0, 0};
  return {static_cast<float>(v.x / length), static_cast<float>(v.y / length)};
}

bool SamePoint(Point a, Point b) { return a.x == b.x && a.y == b.y; }

// What the verb loop shares with the curve functions. clipped is set together with region, and
// inset and outset hold meaningful values only then: curves beyond outset are culled, and curves
// within inset are drawn with no region.
struct HairPathState {
  const Region* region = nullptr;
  Blitter* blitter = nullptr;
  HairLineRoutine line = nullptr;
  bool clipped = false;
  Rect inset, outset;
};

// The region a curve (control points pts) is drawn with, or false when it is culled.
bool CullCurve(const HairPathState& state, const Point* pts, int32_t count, const Region** region) {
  *region = nullptr;
  // Without clipping, the null region set above is passed on. Otherwise the box of the control
  // points stands in for the curve, which spares flattening one that cannot show.
  if (!state.clipped) return true;
  float min_x = pts[0].x, max_x = pts[0].x, min_y = pts[0].y, max_y = pts[0].y;
  for (int32_t i = 1; i < count; ++i) {
    min_x = std::min(min_x, pts[i].x);
    max_x = std::max(max_x, pts[i].x);
    min_y = std::min(min_y, pts[i].y);
    max_y = std::max(max_y, pts[i].y);
  }
  if (max_x <= state.outset.left || min_x >= state.outset.right || max_y <= state.outset.top ||
      min_y >= state.outset.bottom)
    return false;
  const bool inside = state.inset.left <= min_x && max_x <= state.inset.right && state.inset.top <= min_y &&
                      max_y <= state.inset.bottom;
  if (!inside) *region = state.region;
  return true;
}

// Subdivision level (0 to 5) from how far the control polygon strays from the chord.
int32_t CurveLevel(const Point* pts, int32_t count) {
  float deviation = 0;
  for (int32_t i = 1; i + 1 < count; ++i) {
    const float dx = pts[i].x - (pts[0].x + pts[count - 1].x) * 0.5f;
    const float dy = pts[i].y - (pts[0].y + pts[count - 1].y) * 0.5f;
    deviation = std::max(deviation, std::sqrt(dx * dx + dy * dy));
  }
  if (!(deviation == deviation)) return 0;
  int32_t level = 0;
  // Each halving of the step cuts the flattening error by four.
  float error = deviation * 0.25f;
  // Control points (0,0), (10,20), (20,0) stray 20 from the chord's midpoint: the error runs 5,
  // 1.25, 0.31, 0.08, giving level 3 and 8 chords. The cap of 5 also protects memory: 32 chords
  // need 33 points, the size of the callers' out arrays.
  while (level < 5 && error > 0.25f) {
    error *= 0.25f;
    ++level;
  }
  return level;
}

void DrawQuadHair(const HairPathState& state, const Point pts[3]) {
  const Region* region;
  if (!CullCurve(state, pts, 3, &region)) return;
  const int32_t n = 1 << CurveLevel(pts, 3);
  // The quadratic as a*t*t + b*t + pts[0]. n is a power of two up to 32, so dt and the running sum
  // of t are exact. The end points are copied, not computed, so that neighbouring segments meet
  // exactly.
  const Point a = {pts[0].x - 2 * pts[1].x + pts[2].x, pts[0].y - 2 * pts[1].y + pts[2].y};
  const Point b = {2 * (pts[1].x - pts[0].x), 2 * (pts[1].y - pts[0].y)};
  Point out[33];
  out[0] = pts[0];
  const float dt = 1.0f / n;
  float t = dt;
  for (int32_t i = 1; i < n; ++i) {
    out[i] = {(a.x * t + b.x) * t + pts[0].x, (a.y * t + b.y) * t + pts[0].y};
    t += dt;
  }
  out[n] = pts[2];
  state.line(out, n + 1, region, state.blitter);
}

void DrawConicHair(const HairPathState& state, const Point pts[3], float weight) {
  const Region* region;
  if (!CullCurve(state, pts, 3, &region)) return;
  const int32_t n = 1 << CurveLevel(pts, 3);
  Conic conic{{pts[0], pts[1], pts[2]}, weight};
  Point out[33];
  out[0] = pts[0];
  for (int32_t i = 1; i < n; ++i) out[i] = EvaluateConicAt(conic, static_cast<float>(i) / n);
  out[n] = pts[2];
  state.line(out, n + 1, region, state.blitter);
}

void DrawCubicHair(const HairPathState& state, const Point pts[4]) {
  const Region* region;
  if (!CullCurve(state, pts, 4, &region)) return;
  const int32_t n = 1 << CurveLevel(pts, 4);
  Point out[33];
  out[0] = pts[0];
  for (int32_t i = 1; i < n; ++i) {
    const float t = static_cast<float>(i) / n, u = 1 - t;
    // Bernstein weights, which add up to 1; at t = 0.5 they are 1/8, 3/8, 3/8, 1/8.
    const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    out[i] = {w0 * pts[0].x + w1 * pts[1].x + w2 * pts[2].x + w3 * pts[3].x,
              w0 * pts[0].y + w1 * pts[1].y + w2 * pts[2].y + w3 * pts[3].y};
  }
  out[n] = pts[3];
  state.line(out, n + 1, region, state.blitter);
}

bool PathPointsFinite(const VectorPath& path) {
  for (int32_t i = 0; i < path.point_count(); ++i)
    if (!std::isfinite(path.points()[i].x) || !std::isfinite(path.points()[i].y)) return false;
  return true;
}

void DrawHairPathImpl(const VectorPath& path, const RasterClip& clip, Blitter* blitter, HairLineRoutine line,
                      bool capped, float distance) {
  // One non-finite point drops the whole path, whereas DrawAntiAliasedHairLines on its own skips
  // just the segments it affects.
  if (path.verb_count() == 0 || !PathPointsFinite(path)) return;
  const Rect b = path.bounds();
  const int32_t outset = capped ? 2 : 1;
  // The outset is added in 64 bits and clamped, as the saturated edges may already be at the int32
  // limits.
  const auto sat = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const IntRect bounds = {sat(int64_t{SaturateToInt(std::floor(b.left))} - outset),
                          sat(int64_t{SaturateToInt(std::floor(b.top))} - outset),
                          sat(int64_t{SaturateToInt(std::ceil(b.right))} + outset),
                          sat(int64_t{SaturateToInt(std::ceil(b.bottom))} + outset)};
  if (clip.empty) return;
  IntRect meet;
  if (!IntersectIntRects(bounds, clip.bounds(), &meet)) return;
  const IntRect& cb = clip.bounds();
  const bool contained =
      cb.left <= bounds.left && cb.top <= bounds.top && bounds.right <= cb.right && bounds.bottom <= cb.bottom;
  HairPathState state;
  state.blitter = blitter;
  state.line = line;
  // state may take its region and blitter from this wrapper, so it has to live as long as the verb
  // loop.
  ClipBlitterWrapper wrapper;
  if (clip.aliased) {
    // Lying inside the bounds is enough for a rectangular region only; a complex one can have gaps
    // within its bounds and is kept for clipping.
    if (!(clip.region.IsRect() && contained)) state.region = &clip.region;
  } else if (!contained) {
    InitClipBlitterWrapperFor(&wrapper, clip, blitter);
    state.region = wrapper.clip;
    state.blitter = wrapper.blitter;
  }
  if (state.region) {
    const IntRect& r = state.region->bounds();
    state.clipped = true;
    state.outset = {static_cast<float>(r.left) - 1, static_cast<float>(r.top) - 1, static_cast<float>(r.right) + 1,
                    static_cast<float>(r.bottom) + 1};
    state.inset = {static_cast<float>(r.left) + 1, static_cast<float>(r.top) + 1, static_cast<float>(r.right) - 1,
                   static_cast<float>(r.bottom) - 1};
    // A region two pixels wide or less leaves no interior: 10 to 12 gives an inset from 11 to 11.
    // With the zero rect, CullCurve keeps the region for any curve that has extent.
    if (!(state.inset.left < state.inset.right && state.inset.top < state.inset.bottom)) state.inset = {0, 0, 0, 0};
  }

  const uint8_t* verbs = path.verbs();
  const Point* points = path.points();
  const float* weights = path.weights();
  const int32_t verb_count = path.verb_count();
  int32_t point_index = 0, weight_index = 0;
  Point first = {0, 0}, last = {0, 0};
  // 6 stands for no verb, here before the first one and in next after the last one.
  uint8_t previous = 6;
  for (int32_t v = 0; v < verb_count; ++v) {
    const uint8_t verb = verbs[v];
    const uint8_t next = v + 1 < verb_count ? verbs[v + 1] : 6;
    Point pts[4];
    bool drew = false;
    switch (verb) {
      case kPathMove:
        first = last = points[point_index++];
        break;
      case kPathLine:
        pts[0] = last;
        pts[1] = points[point_index++];
        // last is taken before ExtendHairlineEnds changes pts, so the next segment starts from the
        // path's own point and not from the lengthened end. The curve cases keep the same order.
        last = pts[1];
        if (capped) ExtendHairlineEnds(previous, next, pts, 2, distance);
        state.line(pts, 2, state.region, state.blitter);
        drew = true;
        break;
      case kPathQuad:
      case kPathConic:
        pts[0] = last;
        pts[1] = points[point_index];
        pts[2] = points[point_index + 1];
        point_index += 2;
        last = pts[2];
        if (capped) ExtendHairlineEnds(previous, next, pts, 3, distance);
        if (verb == kPathQuad) DrawQuadHair(state, pts);
        else DrawConicHair(state, pts, weights[weight_index]);
        // Weights are stored for conics alone, so this index moves separately from point_index.
        if (verb == kPathConic) ++weight_index;
        drew = true;
        break;
      case kPathCubic:
        pts[0] = last;
        pts[1] = points[point_index];
        pts[2] = points[point_index + 1];
        pts[3] = points[point_index + 2];
        point_index += 3;
        last = pts[3];
        if (capped) ExtendHairlineEnds(previous, next, pts, 4, distance);
        DrawCubicHair(state, pts);
        drew = true;
        break;
      case kPathClose:
        pts[0] = last;
        pts[1] = first;
        state.line(pts, 2, state.region, state.blitter);
        // A segment that follows a close without a move starts from the contour's first point.
        last = first;
        break;
    }
    if (capped) {
      // The opening segment's start may have been lengthened, and a later close has to reach that
      // moved point.
      if (previous == kPathMove && drew) first = pts[0];
      previous = verb;
    }
  }
}

}  // namespace

// Lengthens a segment by distance at its open ends: at the start after a move, at the end before a
// move, a close or the end of the path. With distance 0.5, a lone line from (0,0) to (10,0)
// becomes (-0.5,0) to (10.5,0).
void ExtendHairlineEnds(uint8_t previous_verb, uint8_t next_verb, Point* pts, int32_t count, float distance) {
  if (previous_verb == kPathMove) {
    const Point start = pts[0];
    int32_t found = 1;
    while (found < count && SamePoint(pts[found], start)) ++found;
    // All points coincide, so there is no direction and x is used. For a lone line at (5,5) with
    // distance 0.5 the start moves to 5.5; the end step then sees a direction and moves the end to
    // 4.5, so the dot becomes one pixel long.
    if (found == count) {
      pts[0].x += distance;
    } else {
      const Point tangent = Normalised({start.x - pts[found].x, start.y - pts[found].y});
      // Control points that coincide with the end move along with it; moving the end alone would
      // add a kink to the curve.
      for (int32_t i = 0; i < found; ++i) {
        pts[i].x += tangent.x * distance;
        pts[i].y += tangent.y * distance;
      }
    }
  }
  if (next_verb == kPathMove || next_verb == kPathClose || next_verb == 6) {
    const Point end = pts[count - 1];
    int32_t found = count - 2;
    while (found >= 0 && SamePoint(pts[found], end)) --found;
    if (found < 0) {
      pts[count - 1].x -= distance;
    } else {
      const Point tangent = Normalised({end.x - pts[found].x, end.y - pts[found].y});
      for (int32_t i = found + 1; i < count; ++i) {
        pts[i].x += tangent.x * distance;
        pts[i].y += tangent.y * distance;
      }
    }
  }
}

// Uncapped drawing never calls ExtendHairlineEnds, so the distance of 0 is not used.
void DrawHairPath(const VectorPath& path, const RasterClip& clip, Blitter* blitter, HairLineRoutine line) {
  DrawHairPathImpl(path, clip, blitter, line, false, 0);
}
void DrawCappedHairPath(const VectorPath& path, const RasterClip& clip, Blitter* blitter, HairLineRoutine line,
                        float distance) {
  DrawHairPathImpl(path, clip, blitter, line, true, distance);
}
void DrawAntiAliasedHairPath(const VectorPath& path, const RasterClip& clip, Blitter* blitter) {
  DrawHairPath(path, clip, blitter, DrawAntiAliasedHairLines);
}
void DrawAntiAliasedCappedHairPath(const VectorPath& path, const RasterClip& clip, Blitter* blitter, float distance) {
  DrawCappedHairPath(path, clip, blitter, DrawAntiAliasedHairLines, distance);
}

}  // namespace graphics
