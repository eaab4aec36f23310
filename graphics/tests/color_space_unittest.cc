// Colour spaces: snapping to reference curves, the shared instances, the serialised form, ICC
// records and gamut transforms (checked against lcms2), and the once-only inverse.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "graphics/core/color_space.h"
#include "graphics/tests/lcms_profiles.h"

namespace graphics {
namespace {

// Moves a and g in opposite directions by the same amount, leaving the other five parameters
// alone. The tests use 0.0005 as a step that still snaps to a reference curve and 0.002 as one
// that does not.
TransferFunction Nudged(TransferFunction tf, float by) {
  tf.a += by;
  tf.g -= by;
  return tf;
}

// The rows give X, Y and Z, the columns red, green and blue. The rows sum to 0.9643, 1.0 and
// 0.8251, the D50 white, so equal amounts of the three channels are neutral here just as with the
// sRGB matrix.
const Matrix3x3 kWideGamut = {{{0.7165f, 0.1010f, 0.1468f}, {0.2587f, 0.7247f, 0.0166f}, {0.0f, 0.0512f, 0.7739f}}};

TEST(ColorSpaceTest, SnappingAndSharedInstances) {
  RefPtr<ColorSpace> shared = GetSharedSrgbColorSpace();
  // Other holders may already have references to the shared instance, so only the difference from
  // this count means anything: a and b must add one each.
  const int32_t before = shared->RefCountForTesting();
  RefPtr<ColorSpace> a = MakeColorSpace(Nudged(kSrgbTransferFunction, 0.0005f), kSrgbToXyzD50);
  RefPtr<ColorSpace> b = MakeColorSpace(kSrgbTransferFunction, kSrgbToXyzD50);
  EXPECT_EQ(a.get(), shared.get());
  EXPECT_EQ(b.get(), shared.get());
  EXPECT_EQ(shared->RefCountForTesting(), before + 2);

  // Near sRGB with another matrix: a new space with exactly the sRGB curve.
  RefPtr<ColorSpace> wide = MakeColorSpace(Nudged(kSrgbTransferFunction, 0.0005f), kWideGamut);
  ASSERT_TRUE(wide);
  EXPECT_NE(wide.get(), shared.get());
  // Comparing bytes, not nearness, proves that the nudged values were replaced by the constant's.
  // The struct is plain floats, so there is no padding to upset memcmp.
  EXPECT_EQ(std::memcmp(&wide->transfer_function(), &kSrgbTransferFunction, sizeof(TransferFunction)), 0);
  EXPECT_TRUE(ColorSpaceHasReferenceCurve(wide.get()));
  // Just beyond the tolerance: kept as given.
  RefPtr<ColorSpace> off = MakeColorSpace(Nudged(kSrgbTransferFunction, 0.002f), kWideGamut);
  EXPECT_FALSE(ColorSpaceHasReferenceCurve(off.get()));

  // Both forms of a linear curve, with the sRGB matrix: the shared linear space.
  RefPtr<ColorSpace> linear = GetSharedLinearSrgbColorSpace();
  // An exponent and a scale of 1 with all else 0 is y = x.
  EXPECT_EQ(MakeColorSpace({1.0f, 1, 0, 0, 0, 0, 0}, kSrgbToXyzD50).get(), linear.get());
  // Here the linear segment reaches up to d = 1 with slope c = 1 and offset f = 0, which is again
  // y = x. The odd g, a, b and e belong to the part above it and must not stop the match.
  EXPECT_EQ(MakeColorSpace({3.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.3f, 0}, kSrgbToXyzD50).get(), linear.get());
  RefPtr<ColorSpace> linear_wide = MakeColorSpace({1.0004f, 1, 0, 0, 0, 0, 0}, kWideGamut);
  EXPECT_EQ(std::memcmp(&linear_wide->transfer_function(), &kLinearTransferFunction, sizeof(TransferFunction)), 0);

  // Near 2.2: the pure power curve, whatever the matrix.
  RefPtr<ColorSpace> power = MakeColorSpace({2.2005f, 1.0003f, 0, 0.5f, 0, 0, 0.1f}, kSrgbToXyzD50);
  // The c of 0.5 and f of 0.1 describe a segment below d = 0, which holds no input from 0 up, so
  // they do not count against the match and are overwritten by the snap.
  EXPECT_EQ(std::memcmp(&power->transfer_function(), &kPurePowerTransferFunction, sizeof(TransferFunction)), 0);

  // A negative g is not refused as such: -5 fails, while the -2 used further down marks a PQ-like
  // curve and is accepted.
  EXPECT_FALSE(MakeColorSpace({-5.0f, 1, 0, 0, 0, 0, 0}, kSrgbToXyzD50));
  EXPECT_FALSE(MakeColorSpace({2.2f, -1, 0, 0, 0, 0, 0}, kSrgbToXyzD50));

  TransferFunction tf;
  EXPECT_TRUE(GetColorSpaceTransferFunction(wide.get(), &tf));
  RefPtr<ColorSpace> pq = MakeColorSpace({-2.0f, 1, 2, 3, 4, 5, 6}, kSrgbToXyzD50);
  ASSERT_TRUE(pq);
  // False says that the curve is not an ordinary parametric one, yet the output is still filled
  // in, as the next check shows.
  EXPECT_FALSE(GetColorSpaceTransferFunction(pq.get(), &tf));
  EXPECT_EQ(tf.g, -2.0f);
  Matrix3x3 m;
  EXPECT_TRUE(GetColorSpaceToXyzD50(wide.get(), &m));
  EXPECT_EQ(std::memcmp(&m, &kWideGamut, sizeof(m)), 0);
}

TEST(ColorSpaceTest, SerialisedForm) {
  RefPtr<ColorSpace> wide = MakeColorSpace({2.6f, 1, 0, 0, 0, 0, 0}, kWideGamut);
  // A null buffer asks for the size alone: 4 leading bytes, 7 curve floats and 9 matrix floats
  // make 4 + 28 + 36 = 68.
  EXPECT_EQ(WriteColorSpaceToMemory(wide.get(), nullptr), 68u);
  uint8_t bytes[70];
  std::memset(bytes, 0xAB, sizeof(bytes));
  EXPECT_EQ(WriteColorSpaceToMemory(wide.get(), bytes), 68u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);
  EXPECT_EQ(bytes[68], 0xAB);  // nothing past the form
  float g;
  // The curve follows the 4 leading bytes with g first, in the machine's own float layout. Copying
  // avoids reading a float through a byte pointer.
  std::memcpy(&g, bytes + 4, 4);
  EXPECT_EQ(g, 2.6f);
  RefPtr<ColorSpace> back = ReadColorSpaceFromMemory(bytes, 68);
  ASSERT_TRUE(back);
  EXPECT_TRUE(ColorSpaceEquals(back.get(), wide.get()));
  EXPECT_FALSE(ReadColorSpaceFromMemory(bytes, 67));
  bytes[1] = 7;  // the padding is not looked at
  EXPECT_TRUE(ReadColorSpaceFromMemory(bytes, 70));
  // Byte 0 has to be 1 on reading; any change to the form's first byte makes existing data
  // unreadable.
  bytes[0] = 2;
  EXPECT_FALSE(ReadColorSpaceFromMemory(bytes, 68));
  EXPECT_FALSE(ReadColorSpaceFromMemory(nullptr, 68));

  RefPtr<ColorSpace> srgb = GetSharedSrgbColorSpace();
  WriteColorSpaceToMemory(srgb.get(), bytes);
  // Reading goes through the same snapping as making a space, so sRGB comes back as the shared
  // instance and not as an equal copy.
  EXPECT_EQ(ReadColorSpaceFromMemory(bytes, 68).get(), srgb.get());
}

TEST(ColorSpaceTest, IccRecords) {
  RefPtr<ColorSpace> wide = MakeColorSpace({2.6f, 1, 0, 0, 0, 0, 0}, kWideGamut);
  IccProfile record;
  // A stale count, to show that the export resets the field instead of leaving what was there.
  record.tag_count = 9;
  ExportColorSpaceAsIccRecord(wide.get(), &record);
  // The signatures are four ASCII characters packed with the first in the top byte: "RGB " here
  // and "XYZ " below.
  EXPECT_EQ(record.data_color_space, 0x52474220u);
  EXPECT_EQ(record.connection_space, 0x58595A20u);
  EXPECT_EQ(record.tag_count, 0u);
  EXPECT_TRUE(record.has_curves && record.has_matrix);
  EXPECT_EQ(record.curves[2].parametric.g, 2.6f);
  EXPECT_TRUE(ColorSpaceEquals(MakeColorSpaceFromIccRecord(record).get(), wide.get()));

  EXPECT_EQ(MakeColorSpaceFromIccRecord(*GetSrgbIccRecord()).get(), GetSharedSrgbColorSpace().get());

  IccProfile no_matrix = record;
  no_matrix.has_matrix = false;
  EXPECT_FALSE(MakeColorSpaceFromIccRecord(no_matrix));
  IccProfile singular = record;
  // Two equal rows make the determinant 0. A record with such a matrix is refused, whereas
  // MakeColorSpace takes one, as the gamut test relies on.
  singular.to_xyz_d50 = {{{1, 1, 1}, {1, 1, 1}, {0, 0, 1}}};
  EXPECT_FALSE(MakeColorSpaceFromIccRecord(singular));

  // Three equal curves of which the third is sampled: sRGB only when they behave like sRGB.
  uint8_t table[2 * 1024];
  // Samples the sRGB curve at 1024 even steps, so that i = 1023 is exactly input 1. Each value is
  // rounded to 16 bits and stored high byte first, the order ICC data uses.
  for (int i = 0; i < 1024; ++i) {
    const float v = EvalTransferFunction(kSrgbTransferFunction, i / 1023.0f);
    const int sample = static_cast<int>(v * 65535 + 0.5f);
    table[2 * i] = static_cast<uint8_t>(sample >> 8);
    table[2 * i + 1] = static_cast<uint8_t>(sample & 0xFF);
  }
  IccProfile mixed = record;
  for (IccCurve& curve : mixed.curves) curve.parametric = kSrgbTransferFunction;
  mixed.curves[2].table_entries = 1024;
  // The record just points at the table, which therefore has to outlive each use of the record.
  mixed.curves[2].table_16 = table;
  RefPtr<ColorSpace> from_mixed = MakeColorSpaceFromIccRecord(mixed);
  ASSERT_TRUE(from_mixed);
  EXPECT_TRUE(ColorSpaceHasReferenceCurve(from_mixed.get()));
  // The third curve keeps its sRGB samples while the other two become 2.6 powers, so the set no
  // longer behaves like sRGB and there is no single curve to make a space from.
  for (IccCurve& curve : mixed.curves) curve.parametric = {2.6f, 1, 0, 0, 0, 0, 0};
  EXPECT_FALSE(MakeColorSpaceFromIccRecord(mixed));
}

// lcms2's relative-colorimetric transform between two matrix profiles with linear curves.
std::array<float, 3> LcmsTransform(const Matrix3x3& source, const Matrix3x3& destination,
                                   const std::array<float, 3>& rgb) {
  const std::vector<float> result = LcmsTransformToFloats(kLinearTransferFunction, source, kLinearTransferFunction,
                                                          destination, TYPE_RGB_FLT, rgb.data(), 1);
  return {result[0], result[1], result[2]};
}

TEST(ColorSpaceTest, GamutTransformMatchesLcms2) {
  RefPtr<ColorSpace> srgb = GetSharedLinearSrgbColorSpace();
  RefPtr<ColorSpace> wide = MakeColorSpace(kLinearTransferFunction, kWideGamut);
  Matrix3x3 to_wide;
  ComputeGamutTransform(srgb.get(), wide.get(), &to_wide);
  for (const std::array<float, 3>& rgb : std::vector<std::array<float, 3>>{
           {0.2f, 0.4f, 0.6f}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.9f, 0.9f, 0.1f}, {0.5f, 0.5f, 0.5f}}) {
    // Both ends have linear curves, so the comparison is about the 3x3 product alone, with no
    // curve error mixed in.
    const std::array<float, 3> theirs = LcmsTransform(kSrgbToXyzD50, kWideGamut, rgb);
    for (int r = 0; r < 3; ++r) {
      const float ours = to_wide.m[r][0] * rgb[0] + to_wide.m[r][1] * rgb[1] + to_wide.m[r][2] * rgb[2];
      EXPECT_NEAR(ours, theirs[r], 1e-5) << rgb[0] << " " << rgb[1] << " " << rgb[2];
    }
  }
  // A destination whose matrix does not invert uses sRGB's inverse.
  RefPtr<ColorSpace> singular = MakeColorSpace(kLinearTransferFunction, {{{1, 1, 1}, {1, 1, 1}, {0, 0, 1}}});
  Matrix3x3 fallback, expected, srgb_inverse;
  ComputeGamutTransform(wide.get(), singular.get(), &fallback);
  ASSERT_TRUE(InvertMatrix3x3(kSrgbToXyzD50, &srgb_inverse));
  // The destination's inverse stands on the left because the matrices act on column vectors:
  // source to XYZ first, then XYZ to destination. Swapping the factors gives another matrix.
  expected = MultiplyMatrix3x3(srgb_inverse, kWideGamut);
  EXPECT_EQ(std::memcmp(&fallback, &expected, sizeof(expected)), 0);
  // Its curve: a PQ-like one inverts, an unusable one falls back to sRGB's inverse.
  TransferFunction srgb_curve_inverse;
  ASSERT_TRUE(InvertTransferFunction(kSrgbTransferFunction, &srgb_curve_inverse));
  // Below d = 0.5 this curve is x + 0.3 and climbs to 0.8, then drops to 0.5^2.4, about 0.19.
  // Going down like that, it has no single inverse.
  RefPtr<ColorSpace> broken_curve = MakeColorSpaceFromValues({2.4f, 1, 0, 1, 0.5f, 0, 0.3f}, kWideGamut);
  EXPECT_EQ(std::memcmp(&broken_curve->inverse_transfer_function(), &srgb_curve_inverse, sizeof(TransferFunction)), 0);
}

TEST(ColorSpaceTest, RacingThreadsComputeTheInverseOnce) {
  RefPtr<ColorSpace> space = MakeColorSpace({2.6f, 1, 0, 0, 0, 0, 0}, kWideGamut);
  // The counter is shared by all spaces in the process, so the test looks at its growth.
  const uint64_t before = ColorSpaceInverseComputationsForTesting();
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<Matrix3x3> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Holding the threads here until all eight exist makes them reach the uncomputed inverse at
      // nearly the same moment.
      while (!go.load()) {
      }
      // Each thread writes its own slot of a vector sized beforehand, so the results need no lock.
      // One space serves as both source and destination, so a single inverse is needed and the
      // result is close to the identity.
      ComputeGamutTransform(space.get(), space.get(), &results[i]);
    });
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ColorSpaceInverseComputationsForTesting() - before, 1u);
  for (const Matrix3x3& m : results) EXPECT_EQ(std::memcmp(&m, &results[0], sizeof(m)), 0);
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(results[0].m[r][r], 1.0f, 1e-5);
}

}  // namespace
}  // namespace graphics
