#include "graphics/raster/mask_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"

namespace graphics {
namespace {

TEST(MaskBlurTest, SizesTable) {
  struct Case {
    IntRect bounds;
    uint32_t row_bytes;
    uint8_t format;
    uint64_t size;
    uint64_t total;
  } cases[] = {
      {{0, 5, 10, 5}, 10, kMaskA8, 0, 0},                    // bottom = top
      {{0, 0, 65536, 32768}, 65536, kMaskA8, 0, 0},          // 2^31
      {{0, 0, 10, 10}, 10, kMaskThreePlanes, 100, 300},      // three planes
      {{0, 0, 9, 2}, 2, kMaskOneBit, 4, 4},                  // row bytes, not width
      {{0, 0, 40000, 60000}, 40000, kMaskThreePlanes, 0, 0}, // past 2^31 before the planes
      {{0, 0, 20000, 30000}, 20000, kMaskThreePlanes, 600000000, 1800000000},
      {{0, 0, 30000, 30000}, 30000, kMaskThreePlanes, 900000000, 0},  // three planes past 2^31
      {{0, 10, 4, 0}, 4, kMaskA8, 0, 0},                      // negative height
  };
  for (const Case& c : cases) {
    CoverageMask mask;
    mask.bounds = c.bounds;
    mask.row_bytes = c.row_bytes;
    mask.format = c.format;
    EXPECT_EQ(ComputeMaskImageSize(mask), c.size) << c.bounds.right << "x" << c.bounds.bottom;
    EXPECT_EQ(ComputeMaskTotalImageSize(mask), c.total) << c.bounds.right << "x" << c.bounds.bottom;
  }
}

TEST(MaskBlurTest, DestinationGeometry) {
  uint8_t pixels[40] = {};
  CoverageMask source;
  source.image = pixels;
  source.bounds = {5, 5, 15, 9};
  source.row_bytes = 10;
  struct Case {
    int32_t rx, ry;
    IntRect bounds;
    uint32_t row_bytes;
    bool has_image;
  } cases[] = {
      {2, 3, {3, 2, 17, 12}, 14, true},
      {0, 0, {5, 5, 15, 9}, 10, true},
      {-1, 3, {}, 0, false},
      {2, -3, {}, 0, false},
      {1 << 30, 1, {}, 0, false},     // width past 2^31 - 1
      {40000, 40000, {}, 0, false},   // area past 2^31
  };
  for (const Case& c : cases) {
    CoverageMask destination;
    PrepareBlurDestinationMask(&destination, c.rx, c.ry, source);
    EXPECT_EQ(destination.bounds, c.bounds) << c.rx;
    EXPECT_EQ(destination.row_bytes, c.row_bytes) << c.rx;
    EXPECT_EQ(destination.image != nullptr, c.has_image) << c.rx;
    EXPECT_EQ(destination.format, kMaskA8);
    FreeMaskImage(destination.image);
  }
  // Edges saturate instead of wrapping.
  source.bounds = {-2147483647 + 1, 0, -2147483647 + 11, 4};
  source.image = nullptr;
  CoverageMask destination;
  PrepareBlurDestinationMask(&destination, 5, 0, source);
  EXPECT_EQ(destination.bounds.left, -2147483647);
  EXPECT_EQ(destination.row_bytes, 20u);
}

TEST(MaskBlurTest, BoundsOnlySourceGetsMarginsAndNoImage) {
  CoverageMask source;
  source.bounds = {0, 0, 10, 4};
  source.row_bytes = 10;
  for (double sigma : {0.5, 1.0, 3.0, 20.0}) {
    CoverageMask destination;
    const BlurMargins margins = BlurCoverageMask({sigma, sigma}, source, &destination);
    EXPECT_EQ(destination.image, nullptr) << sigma;
    EXPECT_GT(margins.x, 0) << sigma;
    EXPECT_EQ(margins, (BlurMargins{margins.x, margins.x}));
    EXPECT_EQ(destination.bounds, (IntRect{-margins.x, -margins.y, 10 + margins.x, 4 + margins.y})) << sigma;
  }
}

// A blur kept to a part matches the whole blur there, for each mix of exact and box axes, and
// costs what the source and the part do: an 8 x 8 source blurred by the largest sigma into a
// 24 x 24 part (what an image filter with a huge sigma asks for) must not compute the whole
// 2966 x 2966 blur.
TEST(MaskBlurTest, PartMatchesTheWholeBlurAndCostsThePart) {
  uint8_t pixels[8 * 8];
  for (int32_t i = 0; i < 64; ++i) pixels[i] = uint8_t(i % 5 ? 40 * (i % 7) : 255);
  CoverageMask source{pixels, {2, 2, 10, 10}, 8, kMaskA8};
  struct Case {
    BlurSigmas sigmas;
    IntRect part;
  } cases[] = {
      {{1, 1.2}, {-4, -4, 20, 20}},      // exact on both axes
      {{1, 6}, {0, -9, 7, 14}},          // exact across, boxes down
      {{6, 1}, {-9, 3, 14, 5}},          // boxes across, exact down
      {{9, 4}, {-40, -40, 60, 60}},      // the part holds the whole blur
      {{500, 500}, {-4, -4, 20, 20}},    // a small part of the largest blur
      {{3, 3}, {100, 100, 120, 120}},    // the part misses the blur
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sigmas.x << " x " << c.sigmas.y);
    CoverageMask whole, part;
    const BlurMargins whole_margins = BlurCoverageMask(c.sigmas, source, &whole);
    uint64_t samples = 0;
    const BlurMargins margins = BlurCoverageMaskPart(c.sigmas, source, c.part, &part, &samples);
    EXPECT_EQ(margins, whole_margins);
    IntRect want;
    if (!IntersectIntRects(whole.bounds, c.part, &want) || want.IsEmpty()) {
      EXPECT_EQ(part.image, nullptr);
      EXPECT_TRUE(part.bounds.IsEmpty());
    } else {
      ASSERT_NE(part.image, nullptr);
      EXPECT_EQ(part.bounds, want);
      for (int32_t y = want.top; y < want.bottom; ++y)
        ASSERT_EQ(std::memcmp(part.AddressOf8(want.left, y), whole.AddressOf8(want.left, y), size_t(want.width())), 0)
            << "row " << y;
      // Each value of the part costs a bounded number of samples, plus the source rows across.
      const uint64_t whole_area = uint64_t(whole.row_bytes) * uint64_t(whole.bounds.height());
      const uint64_t bound = 8 * (uint64_t(want.width()) * uint64_t(whole.bounds.height()) +
                                  uint64_t(whole.row_bytes) * 8);
      EXPECT_LE(samples, std::max<uint64_t>(bound, whole_area));
      if (c.sigmas.x == 500) {
        EXPECT_LT(samples, whole_area / 20);
      }
    }
    FreeMaskImage(whole.image);
    FreeMaskImage(part.image);
  }
}

TEST(MaskBlurTest, SigmaHelpers) {
  const BlurSigmas clamped = ClampBlurSigmas({-1, 1e9});
  EXPECT_EQ(clamped.x, 0);
  EXPECT_EQ(clamped.y, kMaxBlurSigma);
  EXPECT_EQ(ClampBlurSigmas({NAN, 2}).x, 0);
  EXPECT_TRUE(AreBlurSigmasNegligible({0, 1 / kBlurNegligibleFactor}));
  EXPECT_FALSE(AreBlurSigmasNegligible({0, 0.1}));
  // Three passes of the plan have the variance of 0.985 sigma and stay within the three-sigma reach
  // (plus the end taps).
  for (double sigma : {1.6, 3.0, 10.0, 50.0, 500.0}) {
    const BoxBlurPlan plan = PlanBoxBlur(sigma);
    const int32_t r = plan.radius;
    const double a = plan.end_weight;
    double second = 2 * a * (r + 1.0) * (r + 1.0);
    for (int32_t i = -r; i <= r; ++i) second += double(i) * i;
    EXPECT_NEAR(std::sqrt(3 * second / (2 * r + 1 + 2 * a)), 0.985 * sigma, 1e-6 * sigma) << sigma;
    EXPECT_LE(plan.border(), int32_t(std::ceil(3 * sigma)) + 3) << sigma;
  }
  EXPECT_EQ(PlanBoxBlur(0).border(), 0);
  // A plain pass: a full run of 3 spreads into thirds.
  const uint8_t run[3] = {255, 255, 255};
  uint8_t spread[5];
  BoxBlurPlan three;
  three.radius = 1;
  BoxBlurLine(run, 1, 3, spread, 1, three);
  const uint8_t expected[5] = {85, 170, 255, 170, 85};
  EXPECT_EQ(std::memcmp(spread, expected, 5), 0);
}

// Masks in every loadable format blur alike: a 1-bit, an 8-bit and a 32-bit colour box.
TEST(MaskBlurTest, FormatsLoadToTheSameCoverage) {
  constexpr int32_t kW = 16, kH = 6;
  std::vector<uint8_t> bits(2 * kH), alpha(kW * kH), colour(4 * kW * kH), lcd(2 * kW * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const bool on = x >= 4 && x < 12 && y >= 1 && y < 5;
      if (on) bits[y * 2 + x / 8] |= uint8_t(0x80 >> (x % 8));
      alpha[y * kW + x] = on ? 255 : 0;
      const uint32_t pixel = on ? 0xFF102030u : 0;
      std::memcpy(&colour[4 * (y * kW + x)], &pixel, 4);
      const uint16_t white = on ? 0xFFFF : 0;
      std::memcpy(&lcd[2 * (y * kW + x)], &white, 2);
    }
  struct Case {
    uint8_t format;
    uint8_t* image;
    uint32_t row_bytes;
  } cases[] = {{kMaskOneBit, bits.data(), 2},
               {kMaskArgb32, colour.data(), 4 * kW},
               {kMaskLcd16, lcd.data(), 2 * kW}};
  for (double sigma : {0.8, 4.0}) {
    CoverageMask reference_source{alpha.data(), {0, 0, kW, kH}, kW, kMaskA8};
    CoverageMask reference;
    BlurCoverageMask({sigma, sigma}, reference_source, &reference);
    const uint64_t size = ComputeMaskImageSize(reference);
    ASSERT_GT(size, 0u);
    for (const Case& c : cases) {
      CoverageMask source{c.image, {0, 0, kW, kH}, c.row_bytes, c.format};
      CoverageMask blurred;
      BlurCoverageMask({sigma, sigma}, source, &blurred);
      ASSERT_EQ(blurred.bounds, reference.bounds);
      EXPECT_EQ(std::memcmp(blurred.image, reference.image, size_t(size)), 0) << int(c.format) << " " << sigma;
      FreeMaskImage(blurred.image);
    }
    FreeMaskImage(reference.image);
  }
}

// Box masks blurred by us and by scipy's gaussian_filter (zero outside): within 2/255 on the exact
// kernel's sigmas, within 4/255 on the box passes', also when the two axes take different paths.
TEST(MaskBlurTest, MatchesScipyGaussianFilter) {
  struct Case {
    double sx, sy;
    int32_t tolerance;
  } cases[] = {{0.5, 0.5, 2}, {1.5, 1.5, 2}, {3, 3, 4}, {10, 10, 4}, {50, 50, 4}, {0.5, 10, 4}, {6, 1.2, 4}};
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string path = dir.GetPath().value();
  // A 40 x 24 source: a 30 x 16 box of full coverage with a half-covered column at its right.
  constexpr int32_t kW = 40, kH = 24;
  std::vector<uint8_t> source(kW * kH, 0);
  for (int32_t y = 4; y < 20; ++y)
    for (int32_t x = 5; x < 36; ++x) source[y * kW + x] = x == 35 ? 128 : 255;
  std::vector<CoverageMask> blurred;
  std::ofstream list(path + "/cases.txt");
  for (size_t i = 0; i < std::size(cases); ++i) {
    CoverageMask mask{source.data(), {0, 0, kW, kH}, kW, kMaskA8};
    CoverageMask out;
    const BlurMargins margins = BlurCoverageMask({cases[i].sx, cases[i].sy}, mask, &out);
    ASSERT_NE(out.image, nullptr);
    ASSERT_EQ(out.bounds, (IntRect{-margins.x, -margins.y, kW + margins.x, kH + margins.y}));
    blurred.push_back(out);
    list << i << " " << kW << " " << kH << " " << cases[i].sx << " " << cases[i].sy << " " << margins.x << " "
         << margins.y << "\n";
    std::ofstream(path + "/" + std::to_string(i) + ".u8", std::ios::binary)
        .write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size()));
  }
  list.close();
  const std::string command =
      std::string(GRAPHICS_PYTHON) + " " + GRAPHICS_TEST_SCRIPTS + "/mask_blur_reference.py " + path;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sx);
    const CoverageMask& out = blurred[i];
    const int32_t w = out.bounds.width(), h = out.bounds.height();
    std::optional<std::string> reference =
        base::ReadFileToString(base::FilePath(path + "/" + std::to_string(i) + ".f64"));
    ASSERT_TRUE(reference && reference->size() == size_t(w) * h * 8);
    const auto* expected = reinterpret_cast<const double*>(reference->data());
    double worst = 0;
    int32_t wx = 0, wy = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const double d = std::fabs(out.image[y * out.row_bytes + x] - expected[y * w + x]);
        if (d > worst) {
          worst = d;
          wx = x;
          wy = y;
        }
      }
    EXPECT_LE(worst, cases[i].tolerance) << cases[i].sx << "," << cases[i].sy << " at " << wx << "," << wy;
    FreeMaskImage(out.image);
  }
}

}  // namespace
}  // namespace graphics
