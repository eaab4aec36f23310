// Curve helpers: subdivision, extrema against numpy's roots, conics, and the Gaussian kernel
// against the Bessel series.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/process/process.h"
#include "graphics/core/curve_geometry.h"

namespace graphics {
namespace {

// Evaluates the Bernstein form in double and rounds to float only at the end, giving a reference
// that shares no code with the chopping routines.
Point CubicAt(const Point c[4], double t) {
  const double u = 1 - t;
  const double a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
  return {static_cast<float>(a * c[0].x + b * c[1].x + d * c[2].x + e * c[3].x),
          static_cast<float>(a * c[0].y + b * c[1].y + d * c[2].y + e * c[3].y)};
}

TEST(CurveGeometryTest, Subdivision) {
  const Point cubic[4] = {{0, 0}, {10, 20}, {30, -20}, {40, 5}};
  // Two cuts make three cubics that share their end points: 3 * 3 + 1 = 10 points.
  Point out[10];
  ChopCubicAt(cubic, out, 1.0f);
  // A cut at 1 leaves the first piece as the whole curve and shrinks the second to the end point,
  // repeated in entries 3 to 6.
  for (int i = 3; i < 7; ++i) EXPECT_EQ(out[i], cubic[3]) << i;
  EXPECT_EQ(out[1], cubic[1]);
  ChopCubicAt(cubic, out, 0.25f);
  // By hand, x = 0.421875 * 10 + 0.140625 * 30 + 0.015625 * 40 = 9.0625.
  const Point at = CubicAt(cubic, 0.25);
  EXPECT_NEAR(out[3].x, at.x, 1e-4);
  EXPECT_NEAR(out[3].y, at.y, 1e-4);
  // Both parameters refer to the original curve. Once 0.25 is cut off, the second cut lies at
  // (0.75 - 0.25) / (1 - 0.25) = 2/3 of the remainder, yet the join must be the original's point
  // at 0.75.
  ChopCubicAtTwo(cubic, out, 0.25f, 0.75f);
  EXPECT_NEAR(out[6].x, CubicAt(cubic, 0.75).x, 1e-4);
  EXPECT_NEAR(out[6].y, CubicAt(cubic, 0.75).y, 1e-4);
  ChopCubicAtTwo(cubic, out, 0.5f, 1.0f);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(out[i], cubic[3]);

  const float ts[3] = {0.2f, 0.5f, 0.9f};
  Point many[13];
  ChopCubicAtMany(cubic, many, ts, 3);
  for (int k = 0; k < 3; ++k) {
    // Join k sits at index 3 * (k + 1), so three cuts put theirs at 3, 6 and 9, and the curve's
    // end at 12.
    EXPECT_NEAR(many[3 * (k + 1)].x, CubicAt(cubic, ts[k]).x, 1e-3) << k;
    EXPECT_NEAR(many[3 * (k + 1)].y, CubicAt(cubic, ts[k]).y, 1e-3) << k;
  }
  EXPECT_EQ(many[12], cubic[3]);
  // With no parameters the curve is passed on whole as a single piece.
  ChopCubicAtMany(cubic, many, ts, 0);
  EXPECT_EQ(many[3], cubic[3]);
  ChopCubicAtMany(cubic, nullptr, ts, 3);  // nothing to write

  // A straight quadratic is left whole; a bent one is split where it bends most.
  const Point straight[3] = {{0, 0}, {5, 5}, {10, 10}};
  Point quad_out[5];
  // The result counts pieces, 1 or 2, whereas ChopCubicAtYExtrema below counts cuts.
  EXPECT_EQ(SplitQuadAtMaxCurvature(straight, quad_out), 1);
  EXPECT_EQ(quad_out[2], straight[2]);
  const Point bent[3] = {{0, 0}, {10, 10}, {20, 0}};
  EXPECT_EQ(SplitQuadAtMaxCurvature(bent, quad_out), 2);
  // The bend is symmetric, so the split falls at t = 0.5, where y = 2 * 0.5 * 0.5 * 10 = 5.
  EXPECT_EQ(quad_out[2], (Point{10, 5}));
}

// numpy's roots in (0, 1) of the cubic's y'(t), ascending.
std::vector<double> NumpyExtrema(const Point c[4]) {
  char script[512];
  // Nine significant digits carry a float through text without loss. The script converts each root
  // to a plain Python float before repr, so that bare numbers are printed.
  std::snprintf(script, sizeof(script),
                "import numpy as np\n"
                "a,b,c,d=%.9g,%.9g,%.9g,%.9g\n"
                "r=np.roots([3*(-a+3*b-3*c+d), 6*(a-2*b+c), 3*(b-a)])\n"
                "print(' '.join(repr(x) for x in sorted(float(v.real) for v in r if abs(v.imag)<1e-12 and 0<v.real<1)))\n",
                c[0].y, c[1].y, c[2].y, c[3].y);
  std::string output;
  int exit_code = -1;
  // A function that returns a value can't use the ASSERT macros. If Python fails, the failure is
  // recorded here and the caller carries on with whatever roots were read.
  EXPECT_TRUE(base::GetAppOutput({"/usr/bin/python3", "-c", script}, &output, &exit_code));
  EXPECT_EQ(exit_code, 0) << output;
  std::istringstream in(output);
  std::vector<double> roots;
  for (double r; in >> r;) roots.push_back(r);
  return roots;
}

TEST(CurveGeometryTest, YExtremaPiecesAreMonotonicAndMeetAtTheRoots) {
  const Point cubics[][4] = {
      {{0, 0}, {10, 40}, {30, -40}, {40, 5}},
      {{0, 0}, {10, 30}, {20, 30}, {30, 0}},
      {{0, 10}, {5, -20}, {15, 40}, {20, -5}},
      {{0, 0}, {10, 5}, {20, 10}, {30, 15}},  // already monotonic
  };
  for (const auto& cubic : cubics) {
    SCOPED_TRACE(cubic[1].y);
    const std::vector<double> roots = NumpyExtrema(cubic);
    Point out[10];
    const int count = ChopCubicAtYExtrema(cubic, out);
    ASSERT_EQ(count, static_cast<int>(roots.size()));
    // A null output asks only for the number of cuts, which must agree with the count from a real
    // run.
    EXPECT_EQ(ChopCubicAtYExtrema(cubic, nullptr), count);
    if (count == 0) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], cubic[i]);
      continue;
    }
    // The order matters: numpy's roots are sorted, so join k is compared with root k.
    for (int k = 0; k < count; ++k) {
      const Point on_curve = CubicAt(cubic, roots[k]);
      EXPECT_NEAR(out[3 * (k + 1)].x, on_curve.x, 1e-3);
      EXPECT_NEAR(out[3 * (k + 1)].y, on_curve.y, 1e-3);
    }
    for (int piece = 0; piece <= count; ++piece) {
      const Point* p = out + 3 * piece;
      // The direction comes from the piece's end points. Control values that move one way are
      // enough for the curve to do so too, and equality is allowed because the points beside an
      // extremum share its y.
      const bool rising = p[3].y >= p[0].y;
      for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(rising ? p[i + 1].y >= p[i].y : p[i + 1].y <= p[i].y) << "piece " << piece << " " << i;
    }
  }
  // The X variant on the transposed curve.
  const Point transposed[4] = {{0, 0}, {40, 10}, {-40, 30}, {5, 40}};
  Point out[10];
  EXPECT_EQ(ChopCubicAtXExtrema(transposed, out), 2);
  // The neighbours of the join must have exactly its x, not merely a close one, so that neither
  // piece overshoots the extremum.
  EXPECT_EQ(out[2].x, out[3].x);
  EXPECT_EQ(out[4].x, out[3].x);
}

TEST(CurveGeometryTest, Inflections) {
  const Point s_curve[4] = {{0, 0}, {10, 20}, {20, -20}, {30, 0}};
  Point out[10];
  EXPECT_EQ(ChopCubicAtInflections(s_curve, out), 2);
  // The curve is symmetric about its middle, so the inflection is at t = 0.5: x = (0 + 3 * 10 + 3
  // * 20 + 30) / 8 = 15.
  EXPECT_NEAR(out[3].x, 15, 1e-4);
  const Point arch[4] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  EXPECT_EQ(ChopCubicAtInflections(arch, out), 1);
  float roots[2];
  EXPECT_EQ(FindUnitQuadRoots(1, -1, 0.21f, roots), 2);  // (t - 0.3)(t - 0.7)
  EXPECT_NEAR(roots[0], 0.3, 1e-6);
  EXPECT_NEAR(roots[1], 0.7, 1e-6);
  EXPECT_EQ(FindUnitQuadRoots(1, -2, 1, roots), 0);  // a double root at 1 is not inside
  EXPECT_EQ(FindUnitQuadRoots(0, 2, -1, roots), 1);
  EXPECT_EQ(FindUnitQuadRoots(0, 0, 1, roots), 0);
}

TEST(CurveGeometryTest, Conics) {
  // At weight 1 the conic's denominator u * u + 2 * u * t + t * t is 1, so it must agree with the
  // plain quadratic.
  const Conic quad_like = {{{0, 0}, {10, 20}, {20, 0}}, 1.0f};
  // 0.125 is exact in binary, so the sum reaches exactly 1 and the end point is tested.
  for (float t = 0; t <= 1; t += 0.125f) {
    const Point p = EvaluateConicAt(quad_like, t);
    const float u = 1 - t;
    EXPECT_NEAR(p.x, u * u * 0 + 2 * u * t * 10 + t * t * 20, 1e-5);
    EXPECT_NEAR(p.y, 2 * u * t * 20, 1e-5);
  }
  // A quarter circle: both halves lie on the circle.
  const Conic quarter = {{{1, 0}, {1, 1}, {0, 1}}, std::sqrt(0.5f)};
  Conic halves[2];
  ASSERT_TRUE(ChopConicAt(quarter, 0.5f, halves));
  for (const Conic& half : halves)
    for (float t = 0; t <= 1; t += 0.25f) {
      const Point p = EvaluateConicAt(half, t);
      EXPECT_NEAR(p.x * p.x + p.y * p.y, 1.0f, 1e-5);
    }
  EXPECT_NEAR(halves[0].points[2].x, std::sqrt(0.5f), 1e-6);
  Conic infinite = quarter;
  infinite.weight = INFINITY;
  // An infinite weight leaves no finite halves, and the chop has to report that by returning
  // false.
  EXPECT_FALSE(ChopConicAt(infinite, 0.5f, halves));

  float t = 0;
  const Conic bump = {{{0, 0}, {10, 20}, {20, 0}}, 2.0f};
  ASSERT_TRUE(FindConicYExtremum(bump, &t));
  EXPECT_NEAR(t, 0.5f, 1e-6);
  // x runs steadily from 0 to 20, so there is no turning point to find in that direction.
  EXPECT_FALSE(FindConicXExtremum(bump, &t));
}

// e^-t I_n(t) from the Bessel series, in long double.
long double BesselWeight(int n, long double t) {
  // The first term is (t/2)^n / n!, and each later one follows from the previous by a ratio, which
  // avoids large factorials. For t = 0 the first term is 1 when n is 0 and 0 otherwise, which is
  // the kernel for sigma 0.
  long double sum = 0, term = std::pow(t / 2, static_cast<long double>(n));
  for (int k = 1; k <= n; ++k) term /= k;
  for (int k = 0; k < 400; ++k) {
    sum += term;
    term *= (t / 2) * (t / 2) / ((k + 1.0L) * (k + 1.0L + n));
  }
  return sum * std::exp(-t);
}

TEST(CurveGeometryTest, GaussianKernel) {
  for (double sigma : {0.0, 0.1, 0.5, 0.8, 1.0, 1.3, 1.6}) {
    SCOPED_TRACE(sigma);
    GaussianKernel kernel;
    ComputeDiscreteGaussianKernel(&kernel, sigma);
    ASSERT_GE(kernel.count, 2);
    ASSERT_LE(kernel.count, GaussianKernel::kMaxWeights);
    double sides = 0;
    for (int i = 1; i < kernel.count; ++i) sides += kernel.weights[i];
    // Exact equality is intended: summing the sides first and then adding the centre must give 1
    // with no rounding error left over.
    EXPECT_EQ(kernel.weights[0] + 2 * sides, 1.0);
    long double total = BesselWeight(0, sigma * sigma);
    // The reference is normalised over the same number of weights, because the kernel is cut off
    // and its remaining weights are scaled to sum to 1.
    for (int i = 1; i < kernel.count; ++i) total += 2 * BesselWeight(i, sigma * sigma);
    for (int i = 1; i < kernel.count; ++i)
      // The recurrence of the kernel loses some of the smallest weights' digits.
      EXPECT_NEAR(kernel.weights[i], static_cast<double>(BesselWeight(i, sigma * sigma) / total), 1e-10) << i;
  }
  // A sigma beyond any caller's bound fills the kernel and stops there.
  GaussianKernel wide;
  ComputeDiscreteGaussianKernel(&wide, 20.0);
  EXPECT_EQ(wide.count, GaussianKernel::kMaxWeights);
}

// For "*.cubic" (eight numbers) the pieces of ChopCubicAtYExtrema, one line of eight numbers per
// piece; for "*.sigma" (one number) the kernel's weights, centre first, 17 significant digits.
TEST(CurveGeometryTest, Corpus) {
  std::optional<std::string> corpus = base::GetEnv("BRONTILE_CURVE_CORPUS");
  if (!corpus || corpus->empty()) GTEST_SKIP() << "BRONTILE_CURVE_CORPUS is not set";
  for (const base::FilePath& file : base::ListDirectory(base::FilePath(*corpus))) {
    std::ifstream in(file.value());
    std::ostringstream out;
    char text[40];
    if (file.Extension() == ".cubic") {
      Point cubic[4];
      bool read = true;
      // After one failed read the short circuit leaves the other points alone, and the output says
      // "unreadable" instead of showing pieces of a half-read curve.
      for (Point& p : cubic) read = read && static_cast<bool>(in >> p.x >> p.y);
      if (!read) {
        out << "unreadable\n";
      } else {
        Point pieces[10];
        const int count = ChopCubicAtYExtrema(cubic, pieces);
        // The count is of cuts, so there is one more line than that; neighbouring lines repeat the
        // shared point.
        for (int piece = 0; piece <= count; ++piece) {
          for (int i = 0; i < 4; ++i) {
            std::snprintf(text, sizeof(text), "%.9g %.9g", pieces[3 * piece + i].x, pieces[3 * piece + i].y);
            out << text << (i == 3 ? "\n" : " ");
          }
        }
      }
    } else if (file.Extension() == ".sigma") {
      double sigma = 0;
      if (!(in >> sigma)) {
        out << "unreadable\n";
      } else {
        GaussianKernel kernel;
        ComputeDiscreteGaussianKernel(&kernel, sigma);
        for (int i = 0; i < kernel.count; ++i) {
          std::snprintf(text, sizeof(text), "%.17g", kernel.weights[i]);
          out << text << (i + 1 == kernel.count ? "\n" : " ");
        }
      }
    } else {
      continue;
    }
    ASSERT_TRUE(base::WriteFile(base::FilePath(file.value() + ".out"), out.str())) << file;
  }
}

}  // namespace
}  // namespace graphics
