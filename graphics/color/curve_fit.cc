/*
 * Turns sampled tone curves into parametric ones by fitting a straight run near zero and a power
 * piece above it, then scoring the result by how well its inverse undoes the samples.
 * ApproximateCurve seeds the power piece from one sample, hands its inverse to RefineInverse, and
 * keeps the better of the passes. The two profile functions build on it and write to the caller's
 * profile only once every step has succeeded, so a false return leaves the profile unchanged. An
 * infinite error stands for an unusable candidate throughout.
 */
#include "graphics/color/curve_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace graphics {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr int kGaussNewtonSteps = 8;

bool IsWholeNegative(float g) { return g < 0 && std::nearbyint(g) == g; }

bool IsFinite(const TransferFunction& tf) {
  return std::isfinite(tf.g) && std::isfinite(tf.a) && std::isfinite(tf.b) && std::isfinite(tf.c) &&
         std::isfinite(tf.d) && std::isfinite(tf.e) && std::isfinite(tf.f);
}

// e such that the power piece meets the linear piece at d.
void MeetAtThreshold(TransferFunction* tf) {
  // A negative base under a fractional exponent gives NaN, so b is raised until the base is zero
  // at d: with a = 2, d = 0.1 and b = -0.3 the base is -0.1, and b becomes -0.2.
  if (tf->a * tf->d + tf->b < 0) tf->b = -tf->a * tf->d;
  tf->e = tf->c * tf->d + tf->f - std::pow(tf->a * tf->d + tf->b, tf->g);
}

// Improves g, a and b of the candidate inverse by Gauss-Newton steps over the samples
// x = (first + k)·dx, k = 0 .. N - first - 1: the residual is x - inverse(curve(x)). Keeps the
// candidate with the smallest RoundTripErrorOfInverse in `best` and answers that error.
float RefineInverse(const IccCurve& curve, int first, int n, TransferFunction candidate, TransferFunction* best) {
  const float dx = 1.0f / static_cast<float>(n - 1);
  *best = candidate;
  float best_error = RoundTripErrorOfInverse(curve, candidate);
  for (int step = 0; step < kGaussNewtonSteps; ++step) {
    double normal[3][3] = {}, rhs[3] = {};
    for (int k = 0; k < n - first; ++k) {
      const float x = static_cast<float>(first + k) * dx;
      const float y = EvalCurve(curve, x);
      const float residual = x - EvalTransferFunction(candidate, y);
      // On the power piece the candidate is (a·y + b)^g - (a·d + b)^g + c·d + f, e following g, a
      // and b so that the pieces keep meeting at d; the linear piece does not move with them.
      const double base = static_cast<double>(candidate.a) * y + candidate.b;
      // Only samples on the power piece teach anything about g, a and b. The negated test also
      // drops a NaN base, and a base of zero or less has no usable logarithm below.
      if (y < candidate.d || !(base > 0)) continue;
      const double g = candidate.g;
      const double slope = g * std::pow(base, g - 1.0);
      double derivative[3] = {std::pow(base, g) * std::log(base), slope * y, slope};
      const double base_d = static_cast<double>(candidate.a) * candidate.d + candidate.b;
      // These terms are the derivative of e. At a base of zero the logarithm would be infinite and
      // spoil the sums, so they are left out.
      if (base_d > 0) {
        const double slope_d = g * std::pow(base_d, g - 1.0);
        derivative[0] -= std::pow(base_d, g) * std::log(base_d);
        derivative[1] -= slope_d * candidate.d;
        derivative[2] -= slope_d;
      }
      for (int r = 0; r < 3; ++r) {
        rhs[r] += derivative[r] * residual;
        for (int c = 0; c < 3; ++c) normal[r][c] += derivative[r] * derivative[c];
      }
    }
    Matrix3x3 matrix;
    for (int r = 0; r < 3; ++r) {
      // A parameter that no sample influences gives an all-zero row and a zero right-hand side.
      // Putting 1 on the diagonal keeps the matrix invertible and makes that parameter's step 0.
      bool zero_row = true;
      for (int c = 0; c < 3; ++c) {
        matrix.m[r][c] = static_cast<float>(normal[r][c]);
        zero_row = zero_row && normal[r][c] == 0;
      }
      if (zero_row) matrix.m[r][r] = 1;
    }
    Matrix3x3 inverse;
    if (!InvertMatrix3x3(matrix, &inverse)) break;
    float delta[3];
    for (int r = 0; r < 3; ++r)
      delta[r] = static_cast<float>(inverse.m[r][0] * rhs[0] + inverse.m[r][1] * rhs[1] + inverse.m[r][2] * rhs[2]);
    candidate.g += delta[0];
    candidate.a += delta[1];
    candidate.b += delta[2];
    // Stopping here loses nothing, because `best` still holds the last good candidate.
    if (!IsFinite(candidate) || candidate.a < 0) break;
    MeetAtThreshold(&candidate);
    const float error = RoundTripErrorOfInverse(curve, candidate);
    // A step that makes things worse is not undone: the next one starts from it, and only `best`
    // is protected.
    if (error < best_error) {
      best_error = error;
      *best = candidate;
    }
  }
  return best_error;
}

}  // namespace

int FitLinearSegment(const IccCurve& curve, int sample_count, float tolerance, float* c, float* d, float* f) {
  const float offset = f ? EvalCurve(curve, 0.0f) : 0.0f;
  if (f) *f = offset;
  // Each sample allows the slopes from (y - tolerance - offset)/x to (y + tolerance - offset)/x,
  // and low..high is the intersection so far. The run ends when it becomes empty.
  float low = -kInfinity, high = kInfinity;
  int length = 1;
  *c = 0;
  // Starts at 1 because x = 0 would divide by zero and says nothing about the slope.
  for (int i = 1; i < sample_count; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(sample_count - 1);
    const float y = EvalCurve(curve, x);
    const float new_low = std::max(low, (y - tolerance - offset) / x);
    const float new_high = std::min(high, (y + tolerance - offset) / x);
    if (!(new_low <= new_high)) break;
    low = new_low;
    high = new_high;
    const float slope = (y - offset) / x;
    // The run grows only to a sample whose own slope suits all earlier ones. With tolerance 0.01
    // and samples 0, 0.25, 0.5, 0.89, 1 the range narrows to 0.98..1.02, the fourth sample breaks
    // it, and the result is c = 1, L = 3, d = 0.5.
    if (slope >= low && slope <= high) {
      *c = slope;
      length = i + 1;
    }
  }
  *d = sample_count > 1 ? static_cast<float>(length - 1) / static_cast<float>(sample_count - 1) : 0.0f;
  return length;
}

float RoundTripErrorOfInverse(const IccCurve& curve, const TransferFunction& inverse) {
  TransferFunction forward, back;
  // The caller ends up with the forward curve and later inverts that, so the candidate is scored
  // after the same two inversions rather than as it stands.
  if (!InvertTransferFunction(inverse, &forward) ||
      ClassifyTransferFunction(forward) != TransferFunctionKind::kOrdinary ||
      !InvertTransferFunction(forward, &back))
    return kInfinity;
  return MaxRoundTripError(curve, back);
}

bool ApproximateCurve(const IccCurve& curve, TransferFunction* approximation, float* max_error) {
  if (!approximation || !max_error) return false;
  const int n = static_cast<int32_t>(curve.table_entries);
  if (n < 2) return false;
  *max_error = kInfinity;
  const float dx = 1.0f / static_cast<float>(n - 1);
  // Both tolerances are tried. The strict comparison at the end lets the tighter pass win a tie,
  // and `continue` gives up one pass only.
  for (const float tolerance : kCurveFitTolerances) {
    TransferFunction tf;
    const int length = FitLinearSegment(curve, n, tolerance, &tf.c, &tf.d, nullptr);
    // All samples lie on one line through 0, so the power piece with exponent 1 covers the whole
    // range and the threshold is 0.
    if (length == n) {
      tf = {1, tf.c, 0, 0, 0, 0, 0};
    } else if (length == n - 1) {
      // Only the last sample is off the line, so the upper piece is the straight line through the
      // last two. Samples 0, 0.1, 0.2, 0.3, 1 give a = 0.7/0.25 = 2.8 and b = 0.3 - 2.8·0.75 =
      // -1.8.
      const float before = EvalCurve(curve, static_cast<float>(n - 2) * dx);
      tf.g = 1;
      tf.a = (EvalCurve(curve, 1.0f) - before) / dx;
      tf.b = before - tf.a * static_cast<float>(n - 2) * dx;
      tf.e = 0;
    } else {
      const int mid = (length + n) / 2;
      const float x_mid = static_cast<float>(mid) / static_cast<float>(n - 1);
      // Solves y = x^g at one sample above the linear run. For n = 5 and length 2 that is sample
      // 3, x = 0.75; a value of 0.5625 gives g = 2.
      tf.g = std::log2(EvalCurve(curve, x_mid)) / std::log2(x_mid);
      tf.a = 1;
      tf.b = 0;
      tf.e = tf.c * tf.d + tf.f - std::pow(tf.a * tf.d + tf.b, tf.g);
      TransferFunction inverse;
      if (!InvertTransferFunction(tf, &inverse) || inverse.a < 0) continue;
      TransferFunction best;
      if (!std::isfinite(RefineInverse(curve, length, n, inverse, &best))) continue;
      if (!InvertTransferFunction(best, &tf) || IsWholeNegative(tf.g)) continue;
    }
    TransferFunction inverse;
    if (ClassifyTransferFunction(tf) != TransferFunctionKind::kOrdinary || !InvertTransferFunction(tf, &inverse))
      continue;
    const float error = MaxRoundTripError(curve, inverse);
    if (error < *max_error) {
      *max_error = error;
      *approximation = tf;
    }
  }
  return std::isfinite(*max_error);
}

bool MakeUsableAsDestination(IccProfile* profile) {
  if (!profile) return false;
  if (profile->has_connection_to_device) return true;
  Matrix3x3 inverse_matrix;
  if (!profile->has_curves || !profile->has_matrix || !InvertMatrix3x3(profile->to_xyz_d50, &inverse_matrix))
    return false;
  TransferFunction curves[3];
  for (int i = 0; i < 3; ++i) {
    const IccCurve& curve = profile->curves[i];
    TransferFunction inverse;
    // A parametric curve without an inverse has no table, so ApproximateCurve returns false for it
    // and the call fails.
    if (curve.table_entries == 0 && InvertTransferFunction(curve.parametric, &inverse)) {
      curves[i] = curve.parametric;
      continue;
    }
    float error;
    if (!ApproximateCurve(curve, &curves[i], &error)) return false;
  }
  // Reached only when all three curves are ready. The fresh record drops the old table, leaving
  // the parametric form in charge.
  for (int i = 0; i < 3; ++i) {
    profile->curves[i] = IccCurve{};
    profile->curves[i].parametric = curves[i];
  }
  return true;
}

bool MakeUsableAsDestinationWithSingleCurve(IccProfile* profile) {
  if (!profile) return false;
  IccProfile copy = *profile;
  // Without this, a profile with such a table would return early with its curves untouched. The
  // flag stays false in the profile handed back.
  copy.has_connection_to_device = false;
  if (!MakeUsableAsDestination(&copy)) return false;
  int winner = -1;
  float winner_error = kInfinity;
  for (int k = 0; k < 3; ++k) {
    TransferFunction inverse;
    if (!InvertTransferFunction(copy.curves[k].parametric, &inverse)) return false;
    float error = 0;
    // Each candidate is judged against the original curves, not their approximations, by its worst
    // channel: errors 0.001, 0.004 and 0.002 count as 0.004.
    for (const IccCurve& input : profile->curves) error = std::max(error, MaxRoundTripError(input, inverse));
    if (k == 0) {
      winner = 0;
      winner_error = error < kInfinity ? error : kInfinity;  // a NaN counts as the worst
    } else if (error < winner_error) {
      winner = k;
      winner_error = error;
    }
  }
  const IccCurve chosen = copy.curves[winner];
  for (IccCurve& curve : copy.curves) curve = chosen;
  *profile = copy;
  return true;
}

}  // namespace graphics
