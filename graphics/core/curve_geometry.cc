/*
 * Subdivides quadratic, cubic and conic Bezier curves by repeated linear interpolation and builds
 * a normalised discrete Gaussian kernel. The cubic entry points that look for extrema or
 * inflections first find the parameters, then pass them to the general multi-cut routine, which
 * works through them in pairs and remaps each to the piece still left. Neighbouring pieces share
 * their join point, so n cubic pieces take 3n + 1 points. No state is kept between calls; results
 * go to buffers the caller sizes.
 */
#include "graphics/core/curve_geometry.h"

#include <cmath>
#include <cstring>

namespace graphics {
namespace {

// At t = 1 rounding can make this differ slightly from b, so callers that need the exact end point
// copy it.
Point Lerp(const Point& a, const Point& b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// Infinity or NaN times 0 is NaN, which compares unequal to 0. This relies on IEEE arithmetic and
// would break under compiler options that assume finite math.
bool IsFinite(float v) { return v * 0 == 0; }

// The Gaussian series stop once their terms, and the kernel once its weights, are this small.
constexpr double kSeriesCutoff = 1e-17;
constexpr double kWeightCutoff = 1.0 / 512;  // below half an 8-bit step

template <bool kY>
int ChopCubicAtExtrema(const Point cubic[4], Point* out) {
  auto value = [](const Point& p) { return kY ? p.y : p.x; };
  const float a = value(cubic[0]), b = value(cubic[1]), c = value(cubic[2]), d = value(cubic[3]);
  float roots[2];
  // The arguments are the coefficients of the coordinate's derivative divided by 3, so its roots
  // inside the unit interval are the turning points.
  const int count = FindUnitQuadRoots(3 * (b - c) + (d - a), 2 * (a - 2 * b + c), b - a, roots);
  // Without a buffer the call only counts, which lets a caller learn the size before chopping.
  if (!out) return count;
  ChopCubicAtMany(cubic, out, roots, count);
  // The join's neighbours take its coordinate: each piece then turns only at its ends.
  for (int k = 1; k <= count; ++k) {
    float& before = kY ? out[3 * k - 1].y : out[3 * k - 1].x;
    float& after = kY ? out[3 * k + 1].y : out[3 * k + 1].x;
    // The tangent is level at an extremum, so both handles should share the join's coordinate;
    // copying it removes rounding differences that could make a piece turn again near its end.
    before = after = value(out[3 * k]);
  }
  return count;
}

}  // namespace

// The input must not overlap the output, since out[2] is written before quad[2] is read.
void ChopQuadAt(const Point quad[3], Point out[5], float t) {
  const Point p01 = Lerp(quad[0], quad[1], t), p12 = Lerp(quad[1], quad[2], t);
  out[0] = quad[0];
  out[1] = p01;
  out[2] = Lerp(p01, p12, t);
  out[3] = p12;
  out[4] = quad[2];
}

int SplitQuadAtMaxCurvature(const Point quad[3], Point out[5]) {
  const float bx = quad[1].x - quad[0].x, by = quad[1].y - quad[0].y;
  const float sx = quad[0].x - 2 * quad[1].x + quad[2].x, sy = quad[0].y - 2 * quad[1].y + quad[2].y;
  const float numerator = bx * sx + by * sy;
  const float denominator = sx * sx + sy * sy;
  // Curvature peaks where the first and second derivatives are perpendicular, at t = -numerator /
  // denominator. These two tests place t between 0 and 1 before dividing and also rule out a zero
  // denominator. For (0,0), (1,2), (2,0) the values are -8 and 16, giving t = 0.5. A NaN fails
  // them and the curve is copied whole.
  if (numerator < 0 && -numerator < denominator) {
    const float t = -numerator / denominator;
    // Checked again because the rounded quotient can still land on 0 or 1.
    if (t > 0 && t < 1) {
      ChopQuadAt(quad, out, t);
      return 2;
    }
  }
  std::memcpy(out, quad, 3 * sizeof(Point));
  return 1;
}

void ChopCubicAt(const Point cubic[4], Point out[7], float t) {
  if (t == 1) {
    std::memcpy(out, cubic, 4 * sizeof(Point));
    out[4] = out[5] = out[6] = cubic[3];
    return;
  }
  const Point ab = Lerp(cubic[0], cubic[1], t), bc = Lerp(cubic[1], cubic[2], t), cd = Lerp(cubic[2], cubic[3], t);
  const Point abc = Lerp(ab, bc, t), bcd = Lerp(bc, cd, t);
  out[0] = cubic[0];
  out[1] = ab;
  out[2] = abc;
  out[3] = Lerp(abc, bcd, t);
  out[4] = bcd;
  out[5] = cd;
  out[6] = cubic[3];
}

void ChopCubicAtTwo(const Point cubic[4], Point out[10], float t0, float t1) {
  if (t1 == 1) {
    ChopCubicAt(cubic, out, t0);
    out[7] = out[8] = out[9] = cubic[3];
    return;
  }
  ChopCubicAt(cubic, out, t0);
  Point rest[4];
  // The second cut writes over the points it starts from, so the right-hand piece is copied out
  // first.
  std::memcpy(rest, out + 3, sizeof(rest));
  // t1 refers to the whole curve and must be rescaled to the remainder: cuts at 0.25 and 0.5 give
  // 0.25 / 0.75, a third of the way along. A t0 of 1 leaves no remainder and would divide by zero,
  // hence the fixed 1.
  const float mapped = t0 < 1 ? std::fmin(std::fmax((t1 - t0) / (1 - t0), 0.0f), 1.0f) : 1.0f;
  ChopCubicAt(rest, out + 3, mapped);
}

void ChopCubicAtMany(const Point cubic[4], Point* out, const float* t, int count) {
  if (!out) return;
  if (count <= 0) {
    std::memcpy(out, cubic, 4 * sizeof(Point));
    return;
  }
  auto map = [](float value, float previous) {
    if (previous >= 1) return 1.0f;
    return std::fmin(std::fmax((value - previous) / (1 - previous), 0.0f), 1.0f);
  };
  Point piece[4];
  std::memcpy(piece, cubic, sizeof(piece));
  float previous = 0;
  int i = 0;
  // Each round cuts the remaining piece twice and advances 6 points, to the start of the last
  // piece written, which becomes the next input. For 0.25, 0.5, 0.75 the first round uses the
  // first two as they are; the leftover cut then maps to (0.75 - 0.5) / 0.5 = 0.5, and 13 points
  // are written in all.
  for (; i + 1 < count; i += 2) {
    ChopCubicAtTwo(piece, out, map(t[i], previous), map(t[i + 1], previous));
    previous = t[i + 1];
    out += 6;
    std::memcpy(piece, out, sizeof(piece));
  }
  if (i < count) {
    const float mapped = map(t[i], previous);
    ChopCubicAt(piece, out, mapped <= 0 ? 0.0f : mapped);
  }
}

void ChopCubicAtHalf(const Point cubic[4], Point out[7]) { ChopCubicAt(cubic, out, 0.5f); }

int ChopCubicAtYExtrema(const Point cubic[4], Point* out) { return ChopCubicAtExtrema<true>(cubic, out); }
int ChopCubicAtXExtrema(const Point cubic[4], Point* out) { return ChopCubicAtExtrema<false>(cubic, out); }

int ChopCubicAtInflections(const Point cubic[4], Point* out) {
  float t[2];
  const int count = FindCubicInflections(cubic, t);
  ChopCubicAtMany(cubic, out, t, count);
  // This returns pieces, one more than the cuts, whereas the extrema functions return the number
  // of cuts.
  return count + 1;
}

// Interpolates in homogeneous space and projects back by dividing by the third coordinate. The
// input must not be out[0], whose points are overwritten before the input's last point is read.
bool ChopConicAt(const Conic& conic, float t, Conic out[2]) {
  const float w = conic.weight;
  // Homogeneous points (x w, y w, w) of the three control points.
  const double p[3][3] = {{conic.points[0].x, conic.points[0].y, 1.0},
                          {conic.points[1].x * static_cast<double>(w), conic.points[1].y * static_cast<double>(w), w},
                          {conic.points[2].x, conic.points[2].y, 1.0}};
  double p01[3], p12[3], m[3];
  for (int k = 0; k < 3; ++k) {
    p01[k] = p[0][k] + (p[1][k] - p[0][k]) * t;
    p12[k] = p[1][k] + (p[2][k] - p[1][k]) * t;
    m[k] = p01[k] + (p12[k] - p01[k]) * t;
  }
  const double root = std::sqrt(m[2]);
  out[0].points[0] = conic.points[0];
  out[0].points[1] = {static_cast<float>(p01[0] / p01[2]), static_cast<float>(p01[1] / p01[2])};
  out[0].points[2] = {static_cast<float>(m[0] / m[2]), static_cast<float>(m[1] / m[2])};
  // Dividing by the root rescales the piece so that both end weights are 1 again. A quarter circle
  // (weight about 0.7071) cut at 0.5 has p01[2] and m[2] both near 0.8536, so each half gets
  // weight 0.9239.
  out[0].weight = static_cast<float>(p01[2] / root);
  out[1].points[0] = out[0].points[2];
  out[1].points[1] = {static_cast<float>(p12[0] / p12[2]), static_cast<float>(p12[1] / p12[2])};
  out[1].points[2] = conic.points[2];
  out[1].weight = static_cast<float>(p12[2] / root);
  // A zero divisor, a negative m[2] or overflow in the narrowing to float shows up here; on false
  // the output has already been written.
  for (int i = 0; i < 2; ++i) {
    if (!IsFinite(out[i].weight)) return false;
    for (const Point& point : out[i].points)
      if (!IsFinite(point.x) || !IsFinite(point.y)) return false;
  }
  return true;
}

Point EvaluateConicAt(const Conic& conic, float t) {
  const float w = conic.weight;
  const Point& p0 = conic.points[0];
  const Point& p1 = conic.points[1];
  const Point& p2 = conic.points[2];
  // This is (1-t)^2 + 2wt(1-t) + t^2 in nested form; with weight 1 it is constantly 1 and the
  // curve is an ordinary quadratic.
  const float denominator = (-2 * (w - 1) * t + 2 * (w - 1)) * t + 1;
  auto numerator = [&](float a0, float a1, float a2) {
    return ((a2 - 2 * w * a1 + a0) * t + 2 * (w * a1 - a0)) * t + a0;
  };
  return {numerator(p0.x, p1.x, p2.x) / denominator, numerator(p0.y, p1.y, p2.y) / denominator};
}

namespace {
bool FindConicExtremum(float v0, float v1, float v2, float w, float* t) {
  // The coefficients are the numerator of the rational curve's derivative without its constant
  // factor. With weight 1 and values 0, 2, 0 they are 0, -4 and 2, whose root is t = 0.5.
  const float a = (w - 1) * (v2 - v0);
  const float b = (v2 - v0) - 2 * w * (v1 - v0);
  const float c = w * (v1 - v0);
  float roots[2];
  if (FindUnitQuadRoots(a, b, c, roots) != 1) return false;
  *t = roots[0];
  return true;
}
}  // namespace

bool FindConicXExtremum(const Conic& conic, float* t) {
  return FindConicExtremum(conic.points[0].x, conic.points[1].x, conic.points[2].x, conic.weight, t);
}

bool FindConicYExtremum(const Conic& conic, float* t) {
  return FindConicExtremum(conic.points[0].y, conic.points[1].y, conic.points[2].y, conic.weight, t);
}

void ComputeDiscreteGaussianKernel(GaussianKernel* kernel, double sigma) {
  const double t = sigma * sigma;
  const double q = t * t / 4;
  // I0 and I1 by their series.
  double i0 = 0, term = 1;
  // Each term is derived from the one before, avoiding factorials; the cap on k ends the loop even
  // if the terms never become small.
  for (int k = 0;; ++k) {
    if (k > 0) term *= q / (static_cast<double>(k) * k);
    i0 += term;
    if (!(term > kSeriesCutoff) || k > 1000) break;
  }
  double i1 = 0;
  term = t / 2;
  if (term > kSeriesCutoff) {
    for (int k = 0;; ++k) {
      if (k > 0) term *= q / (static_cast<double>(k) * (k + 1));
      i1 += term;
      if (!(term > kSeriesCutoff) || k > 1000) break;
    }
  }
  const double scale = std::exp(-t);
  double* w = kernel->weights;
  w[0] = i0 * scale;
  w[1] = i1 * scale;
  // Two weights are always present. With sigma 0 they are 1 and 0, so the loop below, which
  // divides by t, is not entered.
  int32_t count = 2;
  double previous = i0, current = i1;
  // The recurrence I(n+1) = I(n-1) - (2n / t) I(n); the kernel stops when full, whatever sigma.
  while (w[count - 1] > kWeightCutoff && count < GaussianKernel::kMaxWeights) {
    const int n = count - 1;
    const double next = previous - (2.0 * n / t) * current;
    previous = current;
    current = next;
    // The first weight at or below the cut-off is still kept: sigma 1 gives about 0.466, 0.208,
    // 0.050, 0.008 and 0.001, a count of 5.
    w[count++] = next * scale;
  }
  double sides = 0;
  for (int32_t i = 1; i < count; ++i) sides += w[i];
  const double total = w[0] + 2 * sides;
  sides = 0;
  for (int32_t i = 1; i < count; ++i) {
    w[i] /= total;
    sides += w[i];
  }
  // The centre is taken from the normalised sides rather than divided by the total, so it absorbs
  // their rounding error.
  w[0] = 1 - 2 * sides;
  for (int32_t i = count; i < GaussianKernel::kMaxWeights; ++i) w[i] = 0;
  kernel->count = count;
}

}  // namespace graphics
