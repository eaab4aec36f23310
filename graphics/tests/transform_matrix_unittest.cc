/*
 * Checks the 3x3 and 4x4 matrix code against small inputs whose results can be worked out by hand.
 * Matrices come from the Make functions or from raw entries; the tests then read the entries, the
 * cached type mask or the mapped points. Several tests depend on the state of that cache, so the
 * order of calls inside them matters. Exact equality is used where the arithmetic is exact or
 * deliberately repeated, and a tolerance where roots or trigonometry are involved.
 */
#include "graphics/core/transform_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graphics/core/matrix44.h"

namespace graphics {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes the first two rows in row order and fixes the last row at 0, 0, 1, so the result has no
// perspective. It goes through FromEntries, which leaves the type mask unknown until something
// asks for it.
TransformMatrix Affine(float sx, float kx, float tx, float ky, float sy, float ty) {
  return TransformMatrix::FromEntries(sx, kx, tx, ky, sy, ty, 0, 0, 1);
}

// The low bits add up as 1 for translation, 2 for scale, 4 for skew or rotation and 8 for
// perspective, while 0x10 marks matrices that keep rectangles as rectangles. Scale (0, 2) about
// (3, 0) gives 0x03: x moves by 3 - 0 * 3 = 3, and the zero scale flattens rectangles, so 0x10 is
// lost. Negative zero counts as zero, but NaN counts as a nonzero value. The 90 degree rotation
// has 0x10 only because its cosine is exactly 0.
TEST(TransformMatrixTest, TypeMasks) {
  struct Case {
    const char* name;
    TransformMatrix matrix;
    int32_t mask;
  } cases[] = {
      {"identity", TransformMatrix(), 0x10},
      {"translate 0, 0", MakeTranslateMatrix(0, 0), 0x10},
      {"translate 0, -0", MakeTranslateMatrix(0, -0.0f), 0x10},
      {"translate NaN, 0", MakeTranslateMatrix(kNaN, 0), 0x11},
      {"scale 1, 1 about 5, 5", MakeScaleMatrixAboutPoint(1, 1, 5, 5), 0x10},
      {"scale 2, 1", MakeScaleMatrixAboutPoint(2, 1, 0, 0), 0x12},
      {"scale 0, 2 about 3, 0", MakeScaleMatrixAboutPoint(0, 2, 3, 0), 0x03},
      {"swap of axes", Affine(0, 1, 0, 1, 0, 0), 0x16},
      {"skew x only", Affine(1, 1, 0, 0, 1, 0), 0x06},
      {"negative zero scale", Affine(-0.0f, 0, 0, 0, 1, 0), 0x02},
      {"NaN scale", Affine(kNaN, 0, 0, 0, 1, 0), 0x12},
      {"perspective", TransformMatrix::FromEntries(1, 0, 0, 0, 1, 0, 0.001f, 0, 1), 0x0F},
      {"NaN in the last entry", TransformMatrix::FromEntries(1, 0, 0, 0, 1, 0, 0, 0, kNaN), 0x0F},
      {"rotation by 90 degrees", MakeRotationMatrixDegrees(90), 0x16},
      {"rotation by 30 degrees", MakeRotationMatrixDegrees(30), 0x06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both routes must agree: the one that goes through the mask stored in the matrix and the one
    // that works the mask out from the entries.
    EXPECT_EQ(GetTypeMask(c.matrix), c.mask);
    EXPECT_EQ(ComputeTypeMask(c.matrix), c.mask);
  }
}

TEST(TransformMatrixTest, PerspectiveOnlyMaskIsStoredWhenOnlyThatIsNeeded) {
  TransformMatrix matrix = Affine(2, 0, 1, 0, 3, 0);
  // The mask has to be unknown here, or SplitScale would find a full mask and store nothing new.
  ASSERT_EQ(matrix.type_mask, kMaskUnknown);
  float scale[2];
  // SplitScale needs to know only whether there is perspective, so it stores the partial mask
  // 0xC0. A null third argument asks for the scale alone.
  EXPECT_TRUE(SplitScale(matrix, scale, nullptr));
  EXPECT_EQ(matrix.type_mask, 0xC0);
  EXPECT_EQ(GetTypeMask(matrix), 0x13);  // a later full read recomputes it
  EXPECT_EQ(ComputePerspectiveTypeMask(TransformMatrix::FromEntries(1, 0, 0, 0, 1, 0, 0, 1, 1)), 0x0F);
}

// In floating point the cosine of 90 degrees comes out as a tiny nonzero number. Without snapping,
// (2, 0) would land slightly off (0, 2) and the exact comparisons would fail.
TEST(TransformMatrixTest, RotationSnapsTinySinesAndCosines) {
  const TransformMatrix r = MakeRotationMatrixDegrees(90);
  EXPECT_EQ(r[kScaleX], 0.0f);
  EXPECT_EQ(r[kSkewX], -1.0f);
  EXPECT_EQ(r[kSkewY], 1.0f);
  const Point p = MapPointThroughMatrix(r, {2, 0});
  EXPECT_EQ(p, (Point{0, 2}));
}

TEST(TransformMatrixTest, ConcatenationOrder) {
  // Before: the other matrix acts on points first.
  TransformMatrix m = MakeTranslateMatrix(10, 0);
  // The scale takes (1, 1) to (2, 2), then the translation gives (12, 2).
  ConcatMatrixBefore(&m, MakeScaleMatrixAboutPoint(2, 2, 0, 0));
  EXPECT_EQ(MapPointThroughMatrix(m, {1, 1}), (Point{12, 2}));
  TransformMatrix n = MakeTranslateMatrix(10, 0);
  // Here the translation acts first: (1, 1) goes to (11, 1), and doubling gives (22, 2).
  ConcatMatrixAfter(&n, MakeScaleMatrixAboutPoint(2, 2, 0, 0));
  EXPECT_EQ(MapPointThroughMatrix(n, {1, 1}), (Point{22, 2}));

  TransformMatrix appended = MakeTranslateMatrix(1, 1);
  // Append works like After and Prepend like Before. Appending scales the translated origin from
  // (1, 1) to (3, 3), while prepending below turns (1, 0) into (3, 0) before the shift to (4, 1).
  AppendScaleToMatrix(&appended, 3, 3);
  EXPECT_EQ(MapPointThroughMatrix(appended, {0, 0}), (Point{3, 3}));
  TransformMatrix prepended = MakeTranslateMatrix(1, 1);
  PrependScaleToMatrix(&prepended, 3, 3);
  EXPECT_EQ(MapPointThroughMatrix(prepended, {1, 0}), (Point{4, 1}));
  TransformMatrix rotated = MakeTranslateMatrix(5, 0);
  PrependRotationToMatrix(&rotated, 90);
  EXPECT_EQ(MapPointThroughMatrix(rotated, {1, 0}), (Point{5, 1}));

  // The arguments are sine, cosine and the fixed point. (11, 10) is (1, 0) from the centre, which
  // turns into (0, 1) and gives (10, 11).
  const TransformMatrix about = MakeSinCosMatrixAboutPoint(1, 0, 10, 10);  // 90 degrees about (10, 10)
  EXPECT_EQ(MapPointThroughMatrix(about, {11, 10}), (Point{10, 11}));
}

TEST(TransformMatrixTest, ScaleMatrixRowsByInverse) {
  TransformMatrix m = MakeTranslateMatrix(8, 6);
  // Fills the cached mask, so that the refused call below can be seen to leave it at 0x11.
  GetTypeMask(m);
  // A zero divisor is refused before anything is written, for the mask as well as the entries.
  EXPECT_FALSE(ScaleMatrixRowsByInverse(&m, 0, 2));
  EXPECT_EQ(m.type_mask, 0x11);
  EXPECT_EQ(m[kTranslateX], 8);
  // The first row is divided by 4 and the second by 2, translation included: 8 / 4 = 2 and 6 / 2 =
  // 3. The old mask no longer describes the entries, so it goes back to unknown.
  ASSERT_TRUE(ScaleMatrixRowsByInverse(&m, 4, 2));
  EXPECT_EQ(m.type_mask, kMaskUnknown);
  EXPECT_EQ(m[kScaleX], 0.25f);
  EXPECT_EQ(m[kTranslateX], 2);
  EXPECT_EQ(m[kScaleY], 0.5f);
  EXPECT_EQ(m[kTranslateY], 3);
}

TEST(TransformMatrixTest, ScaleFactors) {
  EXPECT_EQ(MinScaleFactor(TransformMatrix()), 1);
  // Factors are magnitudes, so a mirror by -3 counts as 3 and the smaller factor is 2. Perspective
  // has no single factor, which is reported as -1.
  EXPECT_EQ(MinScaleFactor(MakeScaleMatrixAboutPoint(-3, 2, 0, 0)), 2);
  EXPECT_EQ(MinScaleFactor(TransformMatrix::FromEntries(1, 0, 0, 0, 1, 0, 0.5f, 0, 1)), -1);

  // A rotation times scale (2, 5) has singular values 2 and 5.
  TransformMatrix rotated = MakeRotationMatrixDegrees(30);
  // The scale is applied before the rotation, so the matrix columns keep the lengths 2 and 5
  // whatever the angle. SplitScale relies on the same fact further down.
  PrependScaleToMatrix(&rotated, 2, 5);
  float factors[2];
  ASSERT_TRUE(MinMaxScaleFactors(rotated, factors));
  EXPECT_NEAR(factors[0], 2, 1e-5);
  EXPECT_NEAR(factors[1], 5, 1e-5);
  EXPECT_NEAR(MinScaleFactor(rotated), 2, 1e-5);
  EXPECT_FALSE(MinMaxScaleFactors(TransformMatrix::FromEntries(1, 0, 0, 0, 1, 0, 0, 0.5f, 1), factors));
  // Squaring 1e30 gives 1e60, far beyond the float range, and the call must report failure rather
  // than infinite factors.
  EXPECT_FALSE(MinMaxScaleFactors(Affine(1e30f, 1e30f, 0, 1e30f, 1e30f, 0), factors));
  // The results are ordered by size, not by axis: scales -4 and 3 give 3 and then 4.
  ASSERT_TRUE(MinMaxScaleFactors(MakeScaleMatrixAboutPoint(-4, 3, 0, 0), factors));
  EXPECT_EQ(factors[0], 3);
  EXPECT_EQ(factors[1], 4);

  float scale[2];
  TransformMatrix remaining;
  ASSERT_TRUE(SplitScale(rotated, scale, &remaining));
  EXPECT_NEAR(scale[0], 2, 1e-5);
  EXPECT_NEAR(scale[1], 5, 1e-5);
  EXPECT_NEAR(remaining[kScaleX], std::cos(M_PI / 6), 1e-6);  // the rotation is left
  // A column of length 0 cannot be divided out, so no remaining matrix exists.
  EXPECT_FALSE(SplitScale(MakeScaleMatrixAboutPoint(0, 1, 0, 0), scale, &remaining));

  // Takes the larger of the two scales; an all-zero matrix falls back to 1 instead of 0.
  EXPECT_NEAR(StrokeResolutionScale(rotated), 5, 1e-5);
  EXPECT_EQ(StrokeResolutionScale(Affine(0, 0, 0, 0, 0, 0)), 1);
}

TEST(TransformMatrixTest, KeepsAxesPerpendicular) {
  EXPECT_TRUE(KeepsAxesPerpendicular(MakeTranslateMatrix(3, 4), 0.01f));
  EXPECT_TRUE(KeepsAxesPerpendicular(MakeRotationMatrixDegrees(30), 0.01f));
  // The axes map to (1, 0) and (0.5, 1), whose dot product is 0.5, so they are no longer at right
  // angles.
  EXPECT_FALSE(KeepsAxesPerpendicular(Affine(1, 0.5f, 0, 0, 1, 0), 0.01f));
  EXPECT_FALSE(KeepsAxesPerpendicular(Affine(1, 1, 0, 1, 1, 0), 0.01f));  // degenerate
  EXPECT_FALSE(KeepsAxesPerpendicular(TransformMatrix::FromEntries(1, 0, 0, 0, 1, 0, 0.1f, 0, 1), 1));
}

TEST(TransformMatrixTest, PixelAlignment) {
  // Without anti-aliasing a fractional offset is accepted; with it the offset must be whole. A
  // cubic filter with B = 1/3 weighs the centre pixel 8/9 and its neighbours 1/18, so it blurs
  // even at whole offsets, while B = 0 reproduces the pixels.
  struct Case {
    const char* name;
    TransformMatrix matrix;
    SamplingChoice sampling;
    bool anti_aliased;
    bool expected;
  } cases[] = {
      {"fractional translate, aliased", MakeTranslateMatrix(10.4f, 3), {}, false, true},
      {"fractional translate, anti-aliased", MakeTranslateMatrix(10.4f, 3), {}, true, false},
      {"half-pixel translate, anti-aliased", MakeTranslateMatrix(10.5f, 3), {}, true, false},
      {"whole translate, anti-aliased", MakeTranslateMatrix(10, -3), {}, true, true},
      {"scale 2", MakeScaleMatrixAboutPoint(2, 2, 0, 0), {}, false, false},
      {"mirror", MakeScaleMatrixAboutPoint(-1, 1, 0, 0), {}, false, false},
      {"skew", Affine(1, 0.5f, 0, 0, 1, 0), {}, false, false},
      {"cubic with B", MakeTranslateMatrix(1, 1), SamplingChoice::Cubic(1 / 3.0f, 1 / 3.0f), false, false},
      {"cubic without B", MakeTranslateMatrix(1, 1), SamplingChoice::Cubic(0, 0.5f), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPixelAlignedTransform(c.matrix, {20, 10}, c.sampling, c.anti_aliased), c.expected);
  }
}

// The batch mappers work on pairs and quads of points; every count, in place or apart, must
// give what mapping the points one by one gives.
TEST(TransformMatrixTest, BatchMappingMatchesSinglePointsForEveryCount) {
  const TransformMatrix matrices[] = {
      TransformMatrix::FromEntries(2, 0, 3, 0, -0.5f, 7, 0, 0, 1),     // scale and translate
      TransformMatrix::FromEntries(2, 0.5f, 3, -1, -0.5f, 7, 0, 0, 1),  // affine
      // perspective whose divisor is 0 at (5, 50): that point maps to (0, 0)
      TransformMatrix::FromEntries(2, 0.5f, 3, -1, -0.5f, 7, 0.1f, -0.02f, 0.5f),
  };
  for (const TransformMatrix& m : matrices) {
    // Counts 0 to 11 cover each possible remainder after groups of two and four. The arrays hold
    // 12 points, so at least one entry always lies past the count and shows up a write beyond it.
    for (int32_t count = 0; count <= 11; ++count) {
      SCOPED_TRACE(testing::Message() << "mask " << GetTypeMask(m) << ", count " << count);
      Point src[12];
      Point dst[12];
      Point in_place[12];
      for (int i = 0; i < 12; ++i)
        src[i] = in_place[i] = dst[i] = {static_cast<float>(i), static_cast<float>(10 * i)};
      MapPointsThroughMatrix(m, dst, src, count);
      MapPointsThroughMatrix(m, in_place, in_place, count);
      for (int i = 0; i < 12; ++i) {
        Point expected = src[i];
        if (i < count) {
          const float* e = m.m;
          float z = e[6] * src[i].x + e[7] * src[i].y + e[8];
          // Multiplies by the reciprocal instead of dividing, because the results are compared
          // exactly and a division could differ in the last bit. A zero divisor becomes factor 0,
          // which gives (0, 0).
          z = z != 0 ? 1 / z : 0;
          expected = {(e[0] * src[i].x + e[1] * src[i].y + e[2]) * z,
                      (e[3] * src[i].x + e[4] * src[i].y + e[5]) * z};
        }
        EXPECT_EQ(dst[i], expected) << i;
        EXPECT_EQ(in_place[i], expected) << i;
      }
    }
  }
}

TEST(TransformMatrixTest, ThreeComponentPoints) {
  float points[6] = {1, 2, 1, 3, 4, 2};
  const float original[6] = {1, 2, 1, 3, 4, 2};
  MapPackedThreeComponentPoints(TransformMatrix(), points, points, 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(points[i], original[i]);
  MapPackedThreeComponentPoints(MakeTranslateMatrix(10, 20), points, points, 0);
  EXPECT_EQ(points[0], 1);

  // The second point has z = 2, so it moves by twice the offset: 3 + 20 = 23 and 4 + 40 = 44.
  MapPackedThreeComponentPoints(MakeTranslateMatrix(10, 20), points, points, 2);
  const float translated[6] = {11, 22, 1, 23, 44, 2};  // translation scales with z
  for (int i = 0; i < 6; ++i) EXPECT_EQ(points[i], translated[i]);

  // Strided copy through the identity: 16-byte source records into packed output.
  const float strided[8] = {1, 2, 3, -1, 4, 5, 6, -1};
  float packed[6] = {};
  // The strides are in bytes, 12 for the output and 16 for the source. The -1 ending each source
  // record must not reach the output, even though the identity changes no value.
  MapThreeComponentPoints(TransformMatrix(), packed, 12, strided, 16, 2);
  const float expected[6] = {1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(packed[i], expected[i]);
}

TEST(TransformMatrixTest, MapRectBoundsTheCorners) {
  // The corners go to (0, 0), (0, 10), (-5, 10) and (-5, 0), and the result is their bounding box.
  const Rect r = MapRectThroughMatrix(MakeRotationMatrixDegrees(90), {0, 0, 10, 5});
  EXPECT_EQ(r, (Rect{-5, 0, 0, 10}));
}

TEST(TransformMatrixTest, GlobalRecordIsWritable) {
  TransformMatrix* record = GetMatrixRecordGlobal();
  ASSERT_EQ(record, GetMatrixRecordGlobal());
  // The record is shared by the whole process, so the test puts the identity back when it is done.
  record->Set(kTranslateX, 3);
  EXPECT_EQ(GetMatrixRecordGlobal()->m[kTranslateX], 3);
  *record = TransformMatrix();
}

TEST(Matrix44Test, BasicOperations) {
  Matrix44 identity;
  Matrix44 inverse;
  ASSERT_TRUE(InvertMatrix44(identity, &inverse));
  EXPECT_EQ(inverse, identity);

  // The x scale is (25 - 5) / 10 = 2 and the y scale (15 - 5) / 10 = 1. The translation sits in
  // entries 12 and 13, as the storage runs column by column.
  const Matrix44 rect = MakeRectToRectMatrix44({0, 0, 10, 10}, {5, 5, 25, 15});
  EXPECT_EQ(rect.m[0], 2);
  EXPECT_EQ(rect.m[5], 1);
  EXPECT_EQ(rect.m[10], 1);
  EXPECT_EQ(rect.m[12], 5);
  EXPECT_EQ(rect.m[13], 5);
  EXPECT_EQ(rect.m[15], 1);
  EXPECT_EQ(MakeRectToRectMatrix44({0, 0, 0, 10}, {5, 5, 25, 15}), identity);  // empty source
  // An empty destination is not treated like an empty source: the matrix collapses everything to 0
  // and keeps only the last entry.
  const Matrix44 collapse = MakeRectToRectMatrix44({0, 0, 10, 10}, {5, 5, 5, 15});
  for (int i = 0; i < 15; ++i) EXPECT_EQ(collapse.m[i], 0) << i;
  EXPECT_EQ(collapse.m[15], 1);
  EXPECT_EQ(MakeRectToRectMatrix44({0, 0, kNaN, 10}, {5, 5, 25, 15}), identity);

  Matrix44 translated;
  PostTranslateMatrix44(&translated, 1, 2, 3);
  EXPECT_EQ(translated.m[12], 1);
  EXPECT_EQ(translated.m[13], 2);
  EXPECT_EQ(translated.m[14], 3);
  EXPECT_EQ(translated.m[15], 1);
  PreScaleMatrix44(&translated, 2, 3);
  const float in[4] = {1, 1, 0, 1};
  float out[4];
  // x is 1 * 2 + 1 = 3, y is 1 * 3 + 2 = 5 and z is 0 + 3 = 3.
  MapMatrix44(translated, in, out);  // scaled first, then translated
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], 3);

  // Widened 3x3 transforms map like the original.
  const TransformMatrix t = TransformMatrix::FromEntries(1, 0.5f, 3, 0.25f, 2, -1, 0.01f, 0.02f, 1);
  const float p[4] = {4, 5, 0, 1};
  // MapMatrix44 does not divide by the fourth component, here 0.04 + 0.1 + 1 = 1.14, whereas the
  // 3x3 mapping does. Hence the divisions below.
  MapMatrix44(MakeMatrix44FromTransform(t), p, out);
  const Point q = MapPointThroughMatrix(t, {4, 5});
  EXPECT_NEAR(out[0] / out[3], q.x, 1e-5);
  EXPECT_NEAR(out[1] / out[3], q.y, 1e-5);
}

TEST(Matrix44Test, FailedInversionLeavesTheOutputAlone) {
  Matrix44 zero_column;
  zero_column.m[0] = 0;  // the first column is all zero
  Matrix44 out;
  // A marker value that a partly written inverse would overwrite.
  out.m[3] = 7;
  EXPECT_FALSE(InvertMatrix44(zero_column, &out));
  EXPECT_EQ(out.m[3], 7);
  // The return value is the determinant, and with 0 there is nothing to write, so a null
  // destination is accepted.
  EXPECT_EQ(Invert4x4Entries(zero_column.m, nullptr), 0);
}

}  // namespace
}  // namespace graphics
