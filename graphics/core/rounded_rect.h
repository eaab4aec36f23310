// RoundedRect: a rectangle with four elliptical corners, classified into kinds, with the operations
// drawing code needs (ellipse setting, containment, mapping, insetting, intersection, inner
// rectangle, serialisation), and four rectangle helpers that live with it.
#ifndef BRONTILE_GRAPHICS_CORE_ROUNDED_RECT_H_
#define BRONTILE_GRAPHICS_CORE_ROUNDED_RECT_H_

#include <cstddef>
#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/core/transform_matrix.h"

namespace graphics {

enum RoundedRectCorner : int32_t { kUpperLeft = 0, kUpperRight = 1, kLowerRight = 2, kLowerLeft = 3 };

enum RoundedRectKind : int32_t {
  kRoundedRectEmpty = 0,
  kRoundedRectPlain = 1,
  kRoundedRectEllipse = 2,
  kRoundedRectUniform = 3,
  kRoundedRectAxisAligned = 4,
  kRoundedRectGeneral = 5,
};

struct RoundedRect {
  Rect rect;
  Point radii[4];  // {x radius, y radius} per corner
  int32_t kind = kRoundedRectEmpty;
};

// Where the inset rectangle's corner lies on a corner ellipse: 1 - 1/sqrt(2) of the radius in.
inline constexpr float kRoundedRectCornerFactor = 0.29289321881345254f;

void SetRoundedRectEllipse(RoundedRect* rounded, const Rect& rect);
// The rectangle sorted; non-finite or negative radii become 0, then the radii are fitted and the
// kind computed. A non-finite rectangle gives the empty rounded rectangle.
void SetRoundedRectRectAndRadii(RoundedRect* rounded, const Rect& rect, const Point radii[4]);
void ComputeRoundedRectKind(RoundedRect* rounded);
// Finite, sorted, radii valid.
bool IsRoundedRectValid(const RoundedRect& rounded);
// When the two radii on a side add up to more than the side, every radius is scaled by the
// smallest side / (sum of that side's radii); then the kind is computed again. False when the
// result is not valid.
bool FitRoundedRectRadii(RoundedRect* rounded);

bool RoundedRectCornerContains(const RoundedRect& rounded, float x, float y);
bool RoundedRectContainsRect(const RoundedRect& rounded, const Rect& rect);
bool RoundedRectCornersCircular(const RoundedRect& rounded, float tolerance);
bool MapRoundedRect(const RoundedRect& source, const TransformMatrix& matrix, RoundedRect* destination);
bool RoundedRectRadiiValid(const Rect& rect, const Point radii[4]);
void InsetRoundedRect(const RoundedRect& source, float dx, float dy, RoundedRect* destination);
// The rectangle and the radii (48 bytes); the kind is not written.
inline constexpr size_t kRoundedRectSerializedSize = 48;
size_t WriteRoundedRect(const RoundedRect& rounded, void* memory);
Rect RoundedRectInnerRect(const RoundedRect& rounded);
void IntersectRoundedRects(RoundedRect* destination, const RoundedRect& a, const RoundedRect& b);

bool IntersectFloatRects(Rect* destination, const Rect& a, const Rect& b);
// a minus b as the largest strip of a outside b; true when that strip is exactly a minus b.
bool SubtractRectKeepLargest(const IntRect& a, const IntRect& b, IntRect* destination);
// Whether the quadrilateral of the source mapped through the matrix contains the target (edges
// included).
bool QuadContainsRect(const TransformMatrix& matrix, const IntRect& source, const IntRect& target);
float PointToSegmentDistanceSquared(const Point& p, const Point& a, const Point& b);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_ROUNDED_RECT_H_
