// Inverse, determinant and point mapping of the 3x3 and 4x4 matrices against numpy's answers
// (data/matrix_cases.inc, written by data/gen_matrix_cases.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "graphics/core/matrix44.h"
#include "graphics/core/transform_matrix.h"

namespace graphics {
namespace {

struct Matrix3Case {
  const char* name;
  double m[9];
  bool invertible;
  double determinant;
  double inverse[9];
  double mapped[8];
};

struct Matrix4Case {
  const char* name;
  double m[16];
  bool invertible;
  double determinant;
  double inverse[16];
};

#include "graphics/tests/data/matrix_cases.inc"

TransformMatrix ToMatrix(const Matrix3Case& c) {
  const double* m = c.m;
  return TransformMatrix::FromEntries(
      static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]),
      static_cast<float>(m[3]), static_cast<float>(m[4]), static_cast<float>(m[5]),
      static_cast<float>(m[6]), static_cast<float>(m[7]), static_cast<float>(m[8]));
}

double MaxAbs(const double* v, int n) {
  double result = 0;
  for (int i = 0; i < n; ++i) result = std::max(result, std::fabs(v[i]));
  return result;
}

// The inputs are exact floats; the inverse is formed in double precision (the perspective
// cofactors in float) and rounded to float, so each entry lies within about two float steps of
// the largest entry, even for badly conditioned matrices.
double InverseTolerance(const double* inverse, int n) { return 2e-7 * MaxAbs(inverse, n); }

TEST(MatrixReferenceTest, ThreeByThreeDeterminantAndInverseAgreeWithNumpy) {
  for (const Matrix3Case& c : kMatrix3Cases) {
    SCOPED_TRACE(c.name);
    const TransformMatrix matrix = ToMatrix(c);
    // Hadamard's bound on the determinant's magnitude scales the tolerance.
    double bound = 1;
    for (int row = 0; row < 3; ++row)
      bound *= std::hypot(c.m[3 * row], c.m[3 * row + 1], c.m[3 * row + 2]);
    EXPECT_NEAR(MatrixDeterminant(matrix), c.determinant, 1e-12 * bound);

    TransformMatrix inverse;
    inverse.m[0] = 42;  // must stay as it is when there is no inverse
    ASSERT_EQ(InvertMatrix(matrix, &inverse), c.invertible);
    if (!c.invertible) {
      EXPECT_EQ(inverse.m[0], 42);
      continue;
    }
    const double tolerance = InverseTolerance(c.inverse, 9);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(inverse.m[i], c.inverse[i], tolerance) << "entry " << i;
  }
}

TEST(MatrixReferenceTest, ThreeByThreePointMappingAgreesWithNumpy) {
  for (const Matrix3Case& c : kMatrix3Cases) {
    SCOPED_TRACE(c.name);
    const TransformMatrix matrix = ToMatrix(c);
    Point points[4];
    for (int i = 0; i < 4; ++i) {
      points[i] = {static_cast<float>(kReferencePoints[i][0]),
                   static_cast<float>(kReferencePoints[i][1])};
    }
    const Point single = MapPointThroughMatrix(matrix, points[2]);
    MapPointsThroughMatrix(matrix, points, points, 4);  // in place
    EXPECT_EQ(single, points[2]);
    const double* m = c.m;
    for (int i = 0; i < 4; ++i) {
      const double x = kReferencePoints[i][0], y = kReferencePoints[i][1];
      const double w = m[6] * x + m[7] * y + m[8];
      if (w == 0) continue;  // no numpy answer for points at infinity
      const double w_terms = (std::fabs(m[6] * x) + std::fabs(m[7] * y) + std::fabs(m[8])) / std::fabs(w);
      const double ex = c.mapped[2 * i], ey = c.mapped[2 * i + 1];
      const double x_terms = (std::fabs(m[0] * x) + std::fabs(m[1] * y) + std::fabs(m[2])) / std::fabs(w);
      const double y_terms = (std::fabs(m[3] * x) + std::fabs(m[4] * y) + std::fabs(m[5])) / std::fabs(w);
      EXPECT_NEAR(points[i].x, ex, 4e-7 * (x_terms + std::fabs(ex) * w_terms) + 1e-30) << "point " << i;
      EXPECT_NEAR(points[i].y, ey, 4e-7 * (y_terms + std::fabs(ey) * w_terms) + 1e-30) << "point " << i;
    }
  }
}

TEST(MatrixReferenceTest, FourByFourInverseAgreesWithNumpy) {
  for (const Matrix4Case& c : kMatrix4Cases) {
    SCOPED_TRACE(c.name);
    Matrix44 matrix;
    for (int i = 0; i < 16; ++i) matrix.m[i] = static_cast<float>(c.m[i]);
    const double determinant = Invert4x4Entries(matrix.m, nullptr);
    EXPECT_NEAR(determinant, c.determinant, 1e-6 * std::max(1.0, std::fabs(c.determinant)));

    Matrix44 inverse;
    inverse.m[0] = 42;
    ASSERT_EQ(InvertMatrix44(matrix, &inverse), c.invertible);
    if (!c.invertible) {
      EXPECT_EQ(inverse.m[0], 42);
      continue;
    }
    const double tolerance = InverseTolerance(c.inverse, 16);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(inverse.m[i], c.inverse[i], tolerance) << "entry " << i;
  }
}

}  // namespace
}  // namespace graphics
