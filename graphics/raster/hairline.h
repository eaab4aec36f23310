// Scan converters that need no path edges: aliased rect fills and frames through a region or raster
// clip, anti-aliased rect fills in 24.8 fixed point with partial coverage at the four borders, and
// anti-aliased hairline segments in 26.6 fixed point whose stepper spreads each step's coverage over
// the two pixels the ideal line passes between. Hairline paths walk a path's verbs, cull and clip per
// segment, cut curves into lines and push open contour ends outward for square and round caps.
#ifndef BRONTILE_GRAPHICS_RASTER_HAIRLINE_H_
#define BRONTILE_GRAPHICS_RASTER_HAIRLINE_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/raster_clip.h"
#include "graphics/raster/region.h"

namespace graphics {

// What a huge or non-finite coordinate converts to in 26.6.
inline constexpr int32_t kFixedNaN = static_cast<int32_t>(0x80000000u);
// Segments longer than this (26.6, 511 pixels) on either axis are drawn in halves.
inline constexpr int32_t kHairlineMaxFixedSpan = 32704;
// Hairlines are clipped to the square of this half-size first.
inline constexpr float kHairlineCoordinateLimit = 32767.0f;
// Whole pixels of an anti-aliased scanline go to the blitter in runs of at most this many.
inline constexpr int32_t kScanlineRunChunk = 100;

// 26.6 by truncation (kFixedNaN for values outside the 32-bit range or not finite).
int32_t FloatToFixed26(float v);
// 24.8 rounded from 16.16 (the float times 65536 saturated to 32 bits).
int32_t FloatToFixed24(float v);

void FillIntegerRectInRegion(const IntRect& rect, const Region* region, Blitter* blitter);
void FillIntegerRectInRasterClip(const IntRect& rect, const RasterClip& clip, Blitter* blitter);
void FillRectInRasterClip(const Rect& rect, const RasterClip& clip, Blitter* blitter);
void FrameRectInRasterClip(const Rect& rect, Point stroke, const RasterClip& clip, Blitter* blitter);

void DrawAntiAliasedHairLines(const Point* points, int32_t count, const Region* region, Blitter* blitter);
void DrawAntiAliasedHairSegment(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const IntRect* clip,
                                Blitter* blitter);

void FillRectAntiAliasedInRegion(const Rect& rect, const Region* region, Blitter* blitter);
void FillRectAntiAliasedInRasterClip(const Rect& rect, const RasterClip& clip, Blitter* blitter);
void FillFixedRectAntiAliased(int32_t left, int32_t top, int32_t right, int32_t bottom, Blitter* blitter,
                              bool fill_inner);
void BlitAntiAliasedScanline(int32_t left, int32_t right, int32_t y, uint32_t coverage, Blitter* blitter);

// Draws count - 1 connected segments.
using HairLineRoutine = void (*)(const Point* points, int32_t count, const Region* region, Blitter* blitter);

// Stroke caps of capped hairlines and how far each pushes an open end.
inline constexpr float kSquareCapHairOutset = 0.5f;
inline constexpr float kRoundCapHairOutset = 0.5f;

// Moves the open ends of one segment (count points) outward by `distance` along their tangents:
// the start when `previous_verb` is a move, the end when `next_verb` is a move, a close or 6.
void ExtendHairlineEnds(uint8_t previous_verb, uint8_t next_verb, Point* points, int32_t count, float distance);

void DrawHairPath(const VectorPath& path, const RasterClip& clip, Blitter* blitter, HairLineRoutine line);
// `distance` is the cap's outset (kSquareCapHairOutset or kRoundCapHairOutset).
void DrawCappedHairPath(const VectorPath& path, const RasterClip& clip, Blitter* blitter, HairLineRoutine line,
                        float distance);
void DrawAntiAliasedHairPath(const VectorPath& path, const RasterClip& clip, Blitter* blitter);
void DrawAntiAliasedCappedHairPath(const VectorPath& path, const RasterClip& clip, Blitter* blitter,
                                   float distance);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_HAIRLINE_H_
