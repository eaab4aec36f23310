// The answer of one curve-pair test (parameter pairs on both curves with their points, near
// points and coincidence masks), its insertion rules, and the intersections of a line with a
// line, a quadratic, a conic or a cubic, against general, horizontal and vertical lines and rays.
#ifndef BRONTILE_GRAPHICS_PATHOPS_INTERSECTION_SET_H_
#define BRONTILE_GRAPHICS_PATHOPS_INTERSECTION_SET_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/pathops/curve_primitives.h"

namespace graphics::pathops {

struct IntersectionSet {
  static constexpr int kMaxEntries = 13;

  DPoint points[kMaxEntries];
  DPoint nearPoints[2];
  double t[2][kMaxEntries];
  uint16_t coincidentMask[2] = {0, 0};
  uint8_t nearCount = 0;
  uint8_t swapped = 0;
  uint8_t used = 0;
  uint8_t max = kMaxEntries;
  bool allowNear = true;
  bool failed = false;  // a search ran out of its step budget

  void Reset();
  // Index of the new entry; -1 when rejected; 0 when the capacity was exceeded (the set is emptied).
  int AddIntersection(double one, double two, DPoint pt);
  // An entry whose points on the two curves differ slightly; the second point is kept.
  int AddNearIntersection(double one, double two, DPoint pt, DPoint other);
  // An entry that bounds a coincident run (its bit set in both masks).
  int AddCoincidentIntersection(double one, double two, DPoint pt);
  void RemoveIntersection(int index);
  void MarkCoincident(int index) { coincidentMask[0] |= 1u << index, coincidentMask[1] |= 1u << index; }
  void ClearCoincident(int index) {
    coincidentMask[0] &= ~(1u << index), coincidentMask[1] &= ~(1u << index);
  }
  bool IsCoincident(int index) const { return (coincidentMask[0] >> index) & 1; }
  void FlipSecondT();
  void CleanUpParallelLines(bool parallel);
  // Exchanges the rows (and masks) of the two curves.
  void SwapSides();
};

bool ApproximatelyEqualPoints(DPoint a, DPoint b);
bool ApproximatelyEqualFloatPoints(Point a, Point b);
double LineTAtY(const DLine& line, double y);

int IntersectLines(IntersectionSet* set, const DLine& a, const DLine& b);
int IntersectHorizontalLine(IntersectionSet* set, const DLine& line, double left, double right, double y,
                            bool flipped);
int IntersectVerticalLine(IntersectionSet* set, const DLine& line, double top, double bottom, double x,
                          bool flipped);

int IntersectConicHorizontal(IntersectionSet* set, const DConic& conic, double left, double right, double y,
                             bool flipped);
int IntersectConicVertical(IntersectionSet* set, const DConic& conic, double top, double bottom, double x,
                           bool flipped);
int IntersectConicRay(IntersectionSet* set, const DConic& conic, const DLine& line);
int IntersectQuadHorizontal(IntersectionSet* set, const DQuad& quad, double left, double right, double y,
                            bool flipped);
int IntersectQuadVertical(IntersectionSet* set, const DQuad& quad, double top, double bottom, double x,
                          bool flipped);
int IntersectQuadRay(IntersectionSet* set, const DQuad& quad, const DLine& line);

// Any curve (the first curve of the set) against an axis-aligned segment, a line segment (the
// second curve) or an infinite line (no second parameters).
int IntersectCurveHorizontal(IntersectionSet* set, const DCurve& curve, double left, double right, double y,
                             bool flipped);
int IntersectCurveVertical(IntersectionSet* set, const DCurve& curve, double top, double bottom, double x,
                           bool flipped);
int IntersectCurveLine(IntersectionSet* set, const DCurve& curve, const DLine& line);
int IntersectCurveRay(IntersectionSet* set, const DCurve& curve, const DLine& line);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_INTERSECTION_SET_H_
