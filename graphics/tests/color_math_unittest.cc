// The colour arithmetic: curve classification and inversion, matrices, adaptation and primaries,
// the latter checked against lcms2's own profiles.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "base/environment.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "graphics/color/color_math.h"
#include "graphics/color/icc_profile.h"

namespace graphics {
namespace {

// A negative g marks a special family instead of an exponent: -2, -3 and -4 each select one, while
// -2.5, -5, -3e9 and minus infinity select none and are invalid. The HLG-like row carries a
// negative a and a NaN b and is still accepted, so the finiteness and sign checks of the later
// rows apply to ordinary curves only. In the row marked a*d + b < 0 the sum is 1 * 0.25 - 0.5 =
// -0.25.
TEST(TransferFunctionTest, Classification) {
  const struct {
    TransferFunction tf;
    TransferFunctionKind kind;
  } cases[] = {
      {kSrgbTransferFunction, TransferFunctionKind::kOrdinary},
      {{-2.5f, 1, 0, 0, 0, 0, 0}, TransferFunctionKind::kInvalid},
      {{-2.0f, 1, 2, 3, 4, 5, 6}, TransferFunctionKind::kPqLike},
      {{-3.0f, -1, NAN, 0, 0, 0, 0}, TransferFunctionKind::kHlgLike},
      {{-4.0f, 1, 1, 1, 1, 1, 1}, TransferFunctionKind::kHlgInverseLike},
      {{-5.0f, 1, 0, 0, 0, 0, 0}, TransferFunctionKind::kInvalid},
      {{-INFINITY, 1, 0, 0, 0, 0, 0}, TransferFunctionKind::kInvalid},
      {{-3e9f, 1, 0, 0, 0, 0, 0}, TransferFunctionKind::kInvalid},
      {{2.2f, -1, 0, 0, 0, 0, 0}, TransferFunctionKind::kInvalid},
      {{2.2f, 1, -0.5f, 0, 0.25f, 0, 0}, TransferFunctionKind::kInvalid},  // a*d + b < 0
      {{2.2f, 1, 0, 0, 0, INFINITY, 0}, TransferFunctionKind::kInvalid},
      {{2.2f, 1, 0, 0, 0, NAN, 0}, TransferFunctionKind::kInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyTransferFunction(c.tf), c.kind) << c.tf.g << " " << c.tf.a;
  // Both arrays start at zero, so hlg[0] still reading 0 below shows that a PQ-like curve puts no
  // parameter of its own there. The PQ array takes a to f in order, which puts f = 6 at index 5.
  float pq[6] = {}, hlg[6] = {};
  EXPECT_EQ(ClassifyTransferFunctionWithParameters({-2.0f, 1, 2, 3, 4, 5, 6}, pq, hlg),
            TransferFunctionKind::kPqLike);
  EXPECT_EQ(pq[5], 6.0f);
  EXPECT_EQ(hlg[0], 0.0f);
}

TEST(TransferFunctionTest, Inversion) {
  TransferFunction inverse;
  ASSERT_TRUE(InvertTransferFunction(kSrgbTransferFunction, &inverse));
  // White has to survive the round trip exactly, with no tolerance; the samples below may be off
  // by 1e-3.
  EXPECT_EQ(EvalTransferFunction(inverse, EvalTransferFunction(kSrgbTransferFunction, 1.0f)), 1.0f);
  // The step 1/64 is exact in binary, so x reaches 1 without drift and the loop takes 65 samples,
  // both ends included.
  for (float x = 0; x <= 1; x += 1.0f / 64)
    EXPECT_NEAR(EvalTransferFunction(inverse, EvalTransferFunction(kSrgbTransferFunction, x)), x, 1e-3) << x;

  // A pure power curve inverts to the reciprocal power with no linear piece.
  ASSERT_TRUE(InvertTransferFunction({2.2f, 1, 0, 0, 0, 0, 0}, &inverse));
  EXPECT_NEAR(inverse.g, 1 / 2.2f, 1e-6);
  EXPECT_EQ(inverse.c, 0.0f);
  EXPECT_EQ(inverse.d, 0.0f);
  EXPECT_EQ(inverse.f, 0.0f);
  EXPECT_NEAR(EvalTransferFunction(inverse, 0.25f), std::pow(0.25f, 1 / 2.2f), 1e-3);

  // Pieces that do not meet at d; a negative g; an invalid curve.
  EXPECT_FALSE(InvertTransferFunction({2.4f, 1, 0, 1, 0.5f, 0, 0.3f}, &inverse));
  // A g of -5 is none of the family markers, and the curve after it has a negative a; both are
  // refused as invalid before there is anything to invert.
  EXPECT_FALSE(InvertTransferFunction({-5.0f, 1, 0, 0, 0, 0, 0}, &inverse));
  EXPECT_FALSE(InvertTransferFunction({2.2f, -1, 0, 0, 0, 0, 0}, &inverse));

  // The special families invert into each other.
  ASSERT_TRUE(InvertTransferFunction({-3.0f, 2, 4, 8, 1, 2, 3}, &inverse));
  // The marker flips from -3 to -4, the scale factors become reciprocals (a from 2 to 0.5, c from
  // 8 to 0.125) and f stays 3. Powers of two keep these reciprocals exact, so equality can be
  // tested.
  EXPECT_EQ(inverse.g, -4.0f);
  EXPECT_EQ(inverse.a, 0.5f);
  EXPECT_EQ(inverse.c, 0.125f);
  EXPECT_EQ(inverse.f, 3.0f);
  ASSERT_TRUE(InvertTransferFunction({-2.0f, 1, 2, 4, 8, 16, 32}, &inverse));
  // Solving y = ((a + b x^c) / (d + e x^c))^f for x gives the same form with the parameters -a, d,
  // 1/f, b, -e, 1/c. From 1, 2, 4, 8, 16, 32 that makes -1, 8, 1/32, 2, -16, 1/4, so the family is
  // its own inverse and g stays -2.
  const TransferFunction pq_inverse = {-2.0f, -1, 8, 1 / 32.0f, 2, -16, 0.25f};
  // The byte comparison covers all seven floats at once and allows no rounding, which works
  // because 1/32 and 1/4 are exact.
  EXPECT_EQ(std::memcmp(&inverse, &pq_inverse, sizeof(inverse)), 0);
}

TEST(TransferFunctionTest, FastPowIsCloseToPow) {
  // The error is measured as a ratio because the results run from about 1e-18 to 2.5e14, where no
  // single absolute tolerance would mean anything.
  for (float x : {1e-6f, 0.001f, 0.1f, 0.5f, 0.9f, 2.0f, 100.0f})
    for (float y : {-2.4f, -1.0f, 0.4167f, 1.0f, 2.2f, 3.0f})
      EXPECT_NEAR(FastPow(x, y) / std::pow(x, y), 1.0f, 5e-4) << x << "^" << y;
  EXPECT_EQ(FastPow(0, 2.2f), 0.0f);
  EXPECT_EQ(FastPow(1, 123.0f), 1.0f);
  // The true values are 1e3000 and 1e-3000, far outside a float's range; they have to saturate to
  // infinity and to zero, not wrap or turn into NaN.
  EXPECT_EQ(FastPow(1e30f, 100.0f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(FastPow(1e-30f, 100.0f), 0.0f);
}

TEST(MatrixTest, ProductAndInverse) {
  Matrix3x3 inverse;
  ASSERT_TRUE(InvertMatrix3x3(kSrgbToXyzD50, &inverse));
  const Matrix3x3 identity = MultiplyMatrix3x3(inverse, kSrgbToXyzD50);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(identity.m[r][c], r == c ? 1.0f : 0.0f, 1e-6);
  // Two equal rows make the determinant exactly zero.
  const Matrix3x3 singular = {{{1, 2, 3}, {1, 2, 3}, {0, 1, 0}}};
  EXPECT_FALSE(InvertMatrix3x3(singular, &inverse));
  // A determinant of 1e-36: its reciprocal does not fit a float.
  const Matrix3x3 tiny = {{{1e-12f, 0, 0}, {0, 1e-12f, 0}, {0, 0, 1e-12f}}};
  EXPECT_FALSE(InvertMatrix3x3(tiny, &inverse));
  const Matrix3x3 a = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  const Matrix3x3 product = MultiplyMatrix3x3(a, a);
  // Row 0 by column 0 is 1*1 + 2*4 + 3*7 = 30, and row 2 by column 2 is 7*3 + 8*6 + 9*9 = 150.
  // Small integers are exact in a float.
  EXPECT_EQ(product.m[0][0], 30.0f);
  EXPECT_EQ(product.m[2][2], 150.0f);
}

TEST(AdaptationTest, D50IsTheIdentityAndBadWhitesAreRefused) {
  Matrix3x3 m;
  // This white is rounded to four digits, so the result is only near the identity and gets a
  // looser tolerance than the computed white below.
  ASSERT_TRUE(AdaptWhiteToD50(0.3457f, 0.3585f, &m));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.m[r][c], r == c ? 1.0f : 0.0f, 5e-4);
  // The PCS white itself, given as chromaticity.
  const float x = 0.9642f / (0.9642f + 1 + 0.8249f), y = 1 / (0.9642f + 1 + 0.8249f);
  ASSERT_TRUE(AdaptWhiteToD50(x, y, &m));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.m[r][c], r == c ? 1.0f : 0.0f, 1e-5);
  // A NaN, a coordinate above 1 and a null output each make the call return false.
  EXPECT_FALSE(AdaptWhiteToD50(NAN, 0.3f, &m));
  EXPECT_FALSE(AdaptWhiteToD50(1.2f, 0.3f, &m));
  EXPECT_FALSE(AdaptWhiteToD50(0.3f, 0.3f, nullptr));
}

// lcms2's colorants of an RGB profile of these primaries: the columns of its matrix.
Matrix3x3 LcmsColorants(const float p[8]) {
  cmsCIExyY white = {p[6], p[7], 1.0};
  cmsCIExyYTRIPLE primaries = {{p[0], p[1], 1.0}, {p[2], p[3], 1.0}, {p[4], p[5], 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  // One curve serves all three channels, so it is freed once. The profile keeps its own copies,
  // which allows freeing it this early.
  cmsFreeToneCurve(linear);
  Matrix3x3 m;
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  for (int c = 0; c < 3; ++c) {
    // The tag data belongs to the profile, so the values are copied out before the profile is
    // closed. Each colorant fills one column: X, Y and Z go down the rows.
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
    m.m[0][c] = static_cast<float>(xyz->X);
    m.m[1][c] = static_cast<float>(xyz->Y);
    m.m[2][c] = static_cast<float>(xyz->Z);
  }
  cmsCloseProfile(profile);
  return m;
}

TEST(PrimariesTest, MatchLcms2Colorants) {
  std::vector<std::array<float, 8>> cases = {
      {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f},      // sRGB
      {0.7347f, 0.2653f, 0.1152f, 0.8264f, 0.1566f, 0.0177f, 0.3457f, 0.3585f},  // wide gamut
      {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f},  // BT.2020
  };
  // The fixed seed repeats the same jittered primaries on every run, so a failure can be
  // reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> jitter(-0.03f, 0.03f);
  for (int i = 0; i < 20; ++i) {
    // Each of the 20 extra cases starts from the sRGB row and moves all eight coordinates, the
    // white point included, by at most 0.03.
    std::array<float, 8> p = cases[0];
    for (float& v : p) v += jitter(random);
    cases.push_back(p);
  }
  for (const auto& p : cases) {
    Matrix3x3 ours;
    ASSERT_TRUE(PrimariesToXyzD50Matrix(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], &ours));
    const Matrix3x3 theirs = LcmsColorants(p.data());
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(ours.m[r][c], theirs.m[r][c], 2e-5) << p[0] << " " << r << c;
  }
  Matrix3x3 out;
  EXPECT_FALSE(PrimariesToXyzD50Matrix(1.2f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f, &out));
  EXPECT_FALSE(PrimariesToXyzD50Matrix(-0.1f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f, &out));
  // All three primaries are the same point, so they span no triangle and their matrix cannot be
  // inverted.
  EXPECT_FALSE(PrimariesToXyzD50Matrix(0.64f, 0.33f, 0.64f, 0.33f, 0.64f, 0.33f, 0.3127f, 0.329f, &out));
  EXPECT_FALSE(PrimariesToXyzD50Matrix(0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f, nullptr));
}

// Every "*.primaries" file of BRONTILE_PRIMARIES_CORPUS: eight numbers (red, green, blue, white;
// x y each) -> "<file>.out" with the nine matrix values, row-major, or "refused".
TEST(PrimariesTest, Corpus) {
  std::optional<std::string> corpus = base::GetEnv("BRONTILE_PRIMARIES_CORPUS");
  if (!corpus || corpus->empty()) GTEST_SKIP() << "BRONTILE_PRIMARIES_CORPUS is not set";
  for (const base::FilePath& file : base::ListDirectory(base::FilePath(*corpus))) {
    // This also passes over the results of an earlier run, whose extension is ".out".
    if (file.Extension() != ".primaries") continue;
    std::ifstream in(file.value());
    float p[8];
    bool read = true;
    // Once one number fails to parse, read stays false and the rest are not attempted. The unset
    // entries of p are never used, since the test of read below comes first.
    for (float& v : p) read = read && static_cast<bool>(in >> v);
    std::ostringstream out;
    Matrix3x3 m;
    if (read && PrimariesToXyzD50Matrix(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], &m)) {
      char text[32];
      for (int i = 0; i < 9; ++i) {
        // Nine significant digits are enough to recover the exact float from its text.
        std::snprintf(text, sizeof(text), "%.9g", m.m[i / 3][i % 3]);
        out << text << (i == 8 ? "\n" : " ");
      }
    } else {
      out << "refused\n";
    }
    ASSERT_TRUE(base::WriteFile(base::FilePath(file.value() + ".out"), out.str())) << file;
  }
}

TEST(IccCurveTest, EvaluationAndRoundTrips) {
  // A sampled identity of 256 big-endian 16-bit entries.
  uint8_t table[512];
  // 257 * i spreads 0..255 over the full 16-bit range: 257 * 255 = 65535, and i = 128 gives
  // 0x8080.
  for (int i = 0; i < 256; ++i) {
    table[2 * i] = static_cast<uint8_t>((257 * i) >> 8);
    table[2 * i + 1] = static_cast<uint8_t>((257 * i) & 0xFF);
  }
  IccCurve sampled;
  sampled.table_entries = 256;
  // The curve only points at the table, so the array must outlive it and the copy placed in mixed
  // below.
  sampled.table_16 = table;
  // 0.5 falls at position 127.5, midway between two entries, so the exact answer needs
  // interpolation; the nearest entry would give about 0.498 or 0.502.
  EXPECT_FLOAT_EQ(EvalCurve(sampled, 0.5f), 0.5f);
  EXPECT_EQ(EvalCurve(sampled, -1.0f), 0.0f);
  EXPECT_EQ(EvalCurve(sampled, 2.0f), 1.0f);
  // A default TransferFunction has to act as the identity for this error to vanish.
  EXPECT_LT(MaxRoundTripError(sampled, TransferFunction{}), 1e-6);

  IccCurve srgb;
  srgb.parametric = kSrgbTransferFunction;
  TransferFunction inverse;
  ASSERT_TRUE(InvertTransferFunction(kSrgbTransferFunction, &inverse));
  EXPECT_LT(MaxRoundTripError(srgb, inverse), kCurveMatchTolerance);
  EXPECT_GT(MaxRoundTripError(sampled, inverse), kCurveMatchTolerance);
  const IccCurve three[3] = {srgb, srgb, srgb};
  EXPECT_TRUE(AreCurvesApproximately(three, inverse));
  // Only the middle channel differs, so one mismatched curve is enough to fail the set.
  const IccCurve mixed[3] = {srgb, sampled, srgb};
  EXPECT_FALSE(AreCurvesApproximately(mixed, inverse));

  // The record is copied by value, so the change to the matrix below leaves the shared one as it
  // was.
  IccProfile copy = *GetSrgbIccRecord();
  EXPECT_TRUE(AreProfilesApproximatelyEqual(copy, *GetSrgbIccRecord()));
  copy.to_xyz_d50.m[1][1] += 0.002f;
  EXPECT_FALSE(AreProfilesApproximatelyEqual(copy, *GetSrgbIccRecord()));
  // The matrix holds ICC 16.16 fixed-point values; 46799 / 65536 is about 0.7141, the Z of the
  // blue colorant.
  EXPECT_EQ(GetSrgbIccRecord()->to_xyz_d50.m[2][2], 46799 / 65536.0f);
  EXPECT_EQ(GetSrgbIccRecord()->data_color_space, kIccRgbSignature);
}

}  // namespace
}  // namespace graphics
