// Fitting parametric curves to sampled ones and making profiles usable as transform destinations,
// on synthetic curves and on Debian's sampled profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "graphics/color/curve_fit.h"
#include "graphics/color/icc_parser.h"

namespace graphics {
namespace {

// Big-endian 16-bit samples of f at i/(n-1), and a curve over them.
struct SampledCurve {
  std::vector<uint8_t> bytes;
  IccCurve curve;

  template <typename F>
  SampledCurve(int n, F f) : bytes(2 * n) {
    for (int i = 0; i < n; ++i) {
      const long v = std::lround(std::clamp(static_cast<double>(f(i / double(n - 1))), 0.0, 1.0) * 65535);
      bytes[2 * i] = static_cast<uint8_t>(v >> 8);
      bytes[2 * i + 1] = static_cast<uint8_t>(v);
    }
    curve.table_entries = static_cast<uint32_t>(n);
    curve.table_16 = bytes.data();
  }
};

IccCurve Parametric(const TransferFunction& tf) {
  IccCurve curve;
  curve.parametric = tf;
  return curve;
}

TEST(CurveFitTest, LinearSegment) {
  SampledCurve srgb(4096, [](double x) { return EvalTransferFunction(kSrgbTransferFunction, float(x)); });
  float c, d, f = -1;
  const int length = FitLinearSegment(srgb.curve, 4096, 1.5f / 65535, &c, &d, nullptr);
  // The linear piece of sRGB ends at 0.04045, and the power piece starts out close to its line.
  EXPECT_GE(d, 0.04045f);
  EXPECT_LT(d, 0.05f);
  EXPECT_FLOAT_EQ(d, (length - 1) / 4095.0f);
  EXPECT_NEAR(c, 1 / 12.92f, 0.001f);

  SampledCurve raised(256, [](double x) { return x < 0.5 ? 0.25 + 0.5 * x : 0.5 + (x - 0.5) * (x - 0.5) * 4; });
  FitLinearSegment(raised.curve, 256, 1.0f / 65535, &c, &d, &f);
  EXPECT_NEAR(f, 0.25f, 1e-4);
  EXPECT_NEAR(c, 0.5f, 1e-3);
  EXPECT_NEAR(d, 0.5f, 0.01f);
  // Without the offset the line goes through 0 and the first sample already bends away from it.
  EXPECT_LE(FitLinearSegment(raised.curve, 256, 1.0f / 65535, &c, &d, nullptr), 2);
}

TEST(CurveFitTest, ApproximateCurve) {
  // The 16-bit identity, samples 257 i.
  SampledCurve identity(256, [](double x) { return x; });
  TransferFunction tf;
  float error = -1;
  ASSERT_TRUE(ApproximateCurve(identity.curve, &tf, &error));
  EXPECT_EQ(tf.g, 1.0f);
  EXPECT_EQ(tf.a, 1.0f);
  for (float v : {tf.b, tf.c, tf.d, tf.e, tf.f}) EXPECT_EQ(v, 0.0f);
  EXPECT_LT(error, 1e-6f);

  // Power curves with and without a linear toe.
  struct Case {
    const char* name;
    int entries;
    double (*f)(double);
    float max_error;
  };
  const Case cases[] = {
      // 16-bit samples of x^2.2 are 0 up to x = 0.0047, which no inverse can bring back.
      {"gamma 2.2", 1024, [](double x) { return std::pow(x, 2.2); }, 0.005f},
      {"sRGB", 1024, [](double x) { return double(EvalTransferFunction(kSrgbTransferFunction, float(x))); }, 1.0f / 1024},
      {"two samples", 2, [](double x) { return 0.8 * x; }, 1e-4f},
      {"linear up to the last sample", 64, [](double x) { return x < 62.5 / 63 ? 0.5 * x : 0.5 * x + (x - 62.5 / 63) * 10; },
       1.0f / 512},
  };
  for (const Case& c : cases) {
    SampledCurve sampled(c.entries, c.f);
    ASSERT_TRUE(ApproximateCurve(sampled.curve, &tf, &error)) << c.name;
    TransferFunction inverse;
    ASSERT_TRUE(InvertTransferFunction(tf, &inverse)) << c.name;
    EXPECT_EQ(error, MaxRoundTripError(sampled.curve, inverse)) << c.name;
    EXPECT_LT(error, c.max_error) << c.name;
  }

  // One entry (or none) is not a sampled curve to fit.
  SampledCurve single(2, [](double) { return 0.5; });
  single.curve.table_entries = 1;
  EXPECT_FALSE(ApproximateCurve(single.curve, &tf, &error));
  EXPECT_FALSE(ApproximateCurve(Parametric(kSrgbTransferFunction), &tf, &error));
  single.curve.table_entries = 0x80000000;  // negative as a signed count
  EXPECT_FALSE(ApproximateCurve(single.curve, &tf, &error));
}

TEST(CurveFitTest, RoundTripErrorOfInverse) {
  SampledCurve srgb(1024, [](double x) { return double(EvalTransferFunction(kSrgbTransferFunction, float(x))); });
  TransferFunction inverse;
  ASSERT_TRUE(InvertTransferFunction(kSrgbTransferFunction, &inverse));
  EXPECT_LT(RoundTripErrorOfInverse(srgb.curve, inverse), 1e-3f);
  EXPECT_EQ(RoundTripErrorOfInverse(srgb.curve, TransferFunction{2, -1, 0, 0, 0, 0, 0}),
            std::numeric_limits<float>::infinity());
  // An HLG-like candidate inverts, but not into an ordinary curve.
  EXPECT_EQ(RoundTripErrorOfInverse(srgb.curve, TransferFunction{-3, 2, 2, 1 / 0.17883277f, 0.28466892f, 0.55991073f, 0}),
            std::numeric_limits<float>::infinity());
}

IccProfile ProfileWith(const IccCurve& r, const IccCurve& g, const IccCurve& b) {
  IccProfile profile = *GetSrgbIccRecord();
  profile.curves[0] = r;
  profile.curves[1] = g;
  profile.curves[2] = b;
  return profile;
}

TEST(CurveFitTest, MakeUsableAsDestination) {
  SampledCurve gamma(512, [](double x) { return std::pow(x, 1.8); });
  IccProfile profile = ProfileWith(Parametric(kSrgbTransferFunction), gamma.curve, Parametric({2.2f, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(MakeUsableAsDestination(&profile));
  EXPECT_EQ(std::memcmp(&profile.curves[0].parametric, &kSrgbTransferFunction, sizeof(TransferFunction)), 0);
  EXPECT_EQ(profile.curves[1].table_entries, 0u);
  EXPECT_EQ(profile.curves[1].table_16, nullptr);
  EXPECT_NEAR(profile.curves[1].parametric.g, 1.8f, 0.05f);
  EXPECT_EQ(profile.curves[2].parametric.g, 2.2f);

  // A connection-to-device table makes any profile usable as it is.
  IccProfile with_table;
  with_table.has_connection_to_device = true;
  EXPECT_TRUE(MakeUsableAsDestination(&with_table));
  EXPECT_FALSE(with_table.has_curves);

  IccProfile singular = ProfileWith(gamma.curve, gamma.curve, gamma.curve);
  singular.to_xyz_d50.m[1][0] = singular.to_xyz_d50.m[0][0];
  singular.to_xyz_d50.m[1][1] = singular.to_xyz_d50.m[0][1];
  singular.to_xyz_d50.m[1][2] = singular.to_xyz_d50.m[0][2];
  EXPECT_FALSE(MakeUsableAsDestination(&singular));
  IccProfile no_matrix = ProfileWith(gamma.curve, gamma.curve, gamma.curve);
  no_matrix.has_matrix = false;
  EXPECT_FALSE(MakeUsableAsDestination(&no_matrix));
  // A parametric curve without an inverse (pieces that do not meet) cannot be approximated.
  IccProfile broken = ProfileWith(gamma.curve, Parametric({2.2f, 1, 0, 1, 0.5f, 0, 0.9f}), gamma.curve);
  EXPECT_FALSE(MakeUsableAsDestination(&broken));
}

TEST(CurveFitTest, DebianSampledProfilesBecomeParametric) {
  for (const char* path : {"/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/colord/Rec709.icc"}) {
    std::optional<std::string> text = base::ReadFileToString(base::FilePath(path));
    ASSERT_TRUE(text) << path << " (icc-profiles-free and colord-data, scripts/setup)";
    const std::vector<uint8_t> bytes(text->begin(), text->end());
    const uint8_t priorities[3] = {0, 1, 2};
    IccProfile parsed;
    ASSERT_TRUE(ParseIccProfile(bytes.data(), bytes.size(), priorities, 3, &parsed)) << path;
    ASSERT_GE(parsed.curves[0].table_entries, 1024u) << path;
    IccProfile usable = parsed;
    ASSERT_TRUE(MakeUsableAsDestination(&usable)) << path;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(usable.curves[i].table_entries, 0u);
      TransferFunction inverse;
      ASSERT_TRUE(InvertTransferFunction(usable.curves[i].parametric, &inverse)) << path;
      EXPECT_LT(MaxRoundTripError(parsed.curves[i], inverse), 1.0f / 512) << path << " curve " << i;
    }
  }
}

TEST(CurveFitTest, SingleCurve) {
  // Two ways of writing the identity: equal errors, so the lower index wins either way round.
  const TransferFunction plain = {1, 1, 0, 0, 0, 0, 0};
  const TransferFunction toed = {1, 1, 0, 1, 0.5f, 0, 0};
  for (const auto& [first, second] : {std::pair{plain, toed}, std::pair{toed, plain}}) {
    IccProfile profile = ProfileWith(Parametric(first), Parametric(second), Parametric(second));
    ASSERT_TRUE(MakeUsableAsDestinationWithSingleCurve(&profile));
    for (const IccCurve& curve : profile.curves) EXPECT_EQ(curve.parametric.d, first.d);
  }

  // The middle of three powers serves all three best; a connection-to-device table is dropped.
  SampledCurve steep(256, [](double x) { return std::pow(x, 2.6); });
  IccProfile powers = ProfileWith(steep.curve, Parametric({2.2f, 1, 0, 0, 0, 0, 0}), Parametric({1.8f, 1, 0, 0, 0, 0, 0}));
  powers.has_connection_to_device = true;
  ASSERT_TRUE(MakeUsableAsDestinationWithSingleCurve(&powers));
  EXPECT_FALSE(powers.has_connection_to_device);
  for (const IccCurve& curve : powers.curves) EXPECT_EQ(curve.parametric.g, 2.2f);

  IccProfile no_curves = *GetSrgbIccRecord();
  no_curves.has_curves = false;
  EXPECT_FALSE(MakeUsableAsDestinationWithSingleCurve(&no_curves));
}

}  // namespace
}  // namespace graphics
