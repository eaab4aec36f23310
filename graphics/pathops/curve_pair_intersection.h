// Intersection of two curves of any kinds by subdivision: pairs of parameter ranges whose bounds
// touch are halved (the larger piece first) until both pieces are flat, then the crossing of their
// chords is refined on the curves themselves. Shared ends, coincident runs (found by perpendiculars
// from the curve ends) and near ends are recorded first. The search keeps a fixed step budget;
// running out sets the set's failed flag and keeps what was found.
#ifndef BRONTILE_GRAPHICS_PATHOPS_CURVE_PAIR_INTERSECTION_H_
#define BRONTILE_GRAPHICS_PATHOPS_CURVE_PAIR_INTERSECTION_H_

#include <cstdint>

#include "graphics/pathops/curve_primitives.h"
#include "graphics/pathops/intersection_set.h"

namespace graphics::pathops {

// Pair evaluations one search may make.
inline constexpr int32_t kSubdivisionStepBudget = 1 << 14;

// End flags of MatchCurveEnds: 1 start of one, 2 end of one, 4 start of two, 8 end of two.
int32_t MatchCurveEnds(const DCurve& one, const DCurve& two, IntersectionSet* set);

// The curves' common points (the first curve in row 0); the count.
int IntersectCurves(IntersectionSet* set, const DCurve& one, const DCurve& two);
uint8_t IntersectQuadQuad(IntersectionSet* set, const DQuad& one, const DQuad& two);
uint8_t IntersectConicQuad(IntersectionSet* set, const DConic& one, const DQuad& two);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_CURVE_PAIR_INTERSECTION_H_
