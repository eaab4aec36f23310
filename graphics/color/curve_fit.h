// Fitting parametric tone curves to sampled ones, and turning a profile into one that can be the
// destination of a colour transform (parametric, invertible curves and an invertible matrix).
#ifndef BRONTILE_GRAPHICS_COLOR_CURVE_FIT_H_
#define BRONTILE_GRAPHICS_COLOR_CURVE_FIT_H_

#include "graphics/color/color_math.h"
#include "graphics/color/icc_profile.h"

namespace graphics {

// The tolerances of the two fitting passes (a tight one first), in curve values.
inline constexpr float kCurveFitTolerances[2] = {1.5f / 65535, 1.0f / 512};

// The linear piece through the first samples of `curve` (read at i/(N-1)): the slope `c` of the
// longest run 0..L-1 whose samples lie within `tolerance` of the line f + c*x, and its end
// d = (L-1)/(N-1). `f` is the curve's value at 0 when given, else the line goes through 0.
// Returns L (at least 1).
int FitLinearSegment(const IccCurve& curve, int sample_count, float tolerance, float* c, float* d, float* f);

// How well the candidate inverse serves: it is inverted (the result must be an ordinary curve that
// inverts again) and the answer is MaxRoundTripError(curve, that second inverse); +infinity when
// any step fails.
float RoundTripErrorOfInverse(const IccCurve& curve, const TransferFunction& inverse);

// A parametric curve close to the sampled `curve` (at least two entries), with the largest round
// trip error of its inverse over the samples.
bool ApproximateCurve(const IccCurve& curve, TransferFunction* approximation, float* max_error);

// Leaves a profile with a connection-to-device table as it is; otherwise needs curves and an
// invertible matrix and replaces every curve that is sampled or has no inverse by its
// approximation. All curves are parametric afterwards.
bool MakeUsableAsDestination(IccProfile* profile);
// As above (ignoring a connection-to-device table), then puts the one curve that serves all three
// channels best into all three slots; ties go to the lower channel.
bool MakeUsableAsDestinationWithSingleCurve(IccProfile* profile);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_COLOR_CURVE_FIT_H_
