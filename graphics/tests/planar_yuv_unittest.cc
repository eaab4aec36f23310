/*
 * Checks plane sizes, memory layout, channel lookup and colour matrices for planar YUV images. A
 * layout is built first, then a memory info from it, and from that come the byte totals and the
 * plane views carved out of one block. The info has to be valid before its sizes or views mean
 * anything, so the tests assert validity at each stage. Odd image sizes are used where chroma
 * rounding matters, and rejected input is checked for what it leaves in the output arrays.
 */
#include "graphics/core/planar_yuv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "graphics/core/color_type.h"

namespace graphics {
namespace {

// The byte size of one raw frame of `format` as ffmpeg writes it, converted from a grey frame of
// that size (ffmpeg's generated sources round odd sizes to even ones).
int64_t FfmpegFrameBytes(const char* format, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Grey input takes one byte per pixel, so head supplies exactly one frame: 35 bytes for 7x5.
  // Counting the output with wc leaves a single decimal number on the pipe for fscanf to parse.
  const std::string command = "head -c " + std::to_string(width * height) +
                              " /dev/zero | ffmpeg -loglevel error -f rawvideo -pix_fmt gray -s " + size +
                              " -i - -frames:v 1 -pix_fmt " + format + " -f rawvideo - 2>/dev/null | wc -c";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long long bytes = -1;
  if (fscanf(pipe, "%lld", &bytes) != 1) bytes = -1;
  pclose(pipe);
  return bytes;
}

TEST(PlanarYuvTest, PlaneSizesAndTotalsMatchFfmpegFrames) {
  const struct {
    uint32_t configuration;
    const char* format;
    int32_t planes;
  } cases[] = {{1, "yuv420p", 3}, {3, "nv12", 2}, {7, "yuva420p", 4}};
  for (const auto& c : cases) {
    PlanarYuvLayout layout;
    MakePlanarYuvLayout(&layout, {7, 5}, c.configuration, 3, 0, 1, 0, 0);
    ASSERT_TRUE(layout.valid());
    PlanarYuvMemoryInfo info;
    InitPlanarYuvMemoryInfoForDataType(&info, layout, 0, nullptr);
    ASSERT_TRUE(info.valid()) << c.format;
    uint64_t sizes[4];
    const uint64_t total = ComputePixmapInfoTotalBytes(info, sizes);
    const int64_t ffmpeg = FfmpegFrameBytes(c.format, 7, 5);
    if (ffmpeg < 0) GTEST_SKIP() << "ffmpeg is not available";
    // Halved chroma rounds up, so 7x5 gives 4x3. That makes 35 + 12 + 12 = 59 bytes for yuv420p,
    // 35 + 3 rows of 8 = 59 for nv12, and 59 + 35 = 94 with a full-size alpha plane.
    EXPECT_EQ(int64_t(total), ffmpeg) << c.format;
    EXPECT_EQ(sizes[0], 35u);
    // The array starts uninitialised, so this also shows that the entries past the last plane are
    // written.
    for (int32_t i = c.planes; i < 4; ++i) EXPECT_EQ(sizes[i], 0u);
    std::vector<uint8_t> block(total);
    PixelView views[4];
    ASSERT_TRUE(InitYuvPlaneViews(info, block.data(), views));
    // Plane 1 starts directly after the 35 luma bytes, with no alignment gap. Its width counts
    // pixels, so it is 4 for nv12 too, where each pixel holds two bytes.
    EXPECT_EQ(views[1].pixels, block.data() + 35);
    EXPECT_EQ(views[1].width(), 4);
    EXPECT_EQ(views[1].height(), 3);
    YuvPlaneSet set = MakeYuvPlaneSetFromMemory(info, block.data());
    EXPECT_EQ(CountYuvPlaneSetPlanes(set), c.planes);
    if (c.configuration == 3) {  // two planes carved, two empty
      EXPECT_EQ(views[2].pixels, nullptr);
    }
  }
}

TEST(PlanarYuvTest, LayoutsAndDimensions) {
  IntSize planes[4];
  EXPECT_EQ(ComputePlaneDimensions({7, 5}, 1, 3, 1, planes), 3);
  EXPECT_EQ(planes[0].width, 7);
  EXPECT_EQ(planes[1].width, 4);
  EXPECT_EQ(planes[2].height, 3);
  EXPECT_EQ(ComputePlaneDimensions({7, 5}, 1, 3, 6, planes), 3);  // a transposing origin
  EXPECT_EQ(planes[0].width, 5);
  EXPECT_EQ(planes[0].height, 7);
  EXPECT_EQ(planes[1].width, 3);
  EXPECT_EQ(planes[1].height, 4);
  PlanarYuvLayout layout;
  MakePlanarYuvLayout(&layout, {8, 8}, 5, 3, 0, 1, 0, 0);
  EXPECT_FALSE(layout.valid());  // one interleaved plane accepts no subsampling
  MakePlanarYuvLayout(&layout, {8, 8}, 3, 3, 0, 1, 0, 0);
  EXPECT_TRUE(layout.valid());
  // A zero width alone invalidates a layout whose other arguments were accepted just above.
  MakePlanarYuvLayout(&layout, {0, 8}, 3, 3, 0, 1, 0, 0);
  EXPECT_FALSE(layout.valid());
  int32_t factors[2];
  // The last argument is the plane index: chroma is halved, while luma keeps a factor of 1.
  ComputePlaneSubsamplingFactors(factors, 3, 3, 1);
  EXPECT_EQ(factors[0], 2);
  ComputePlaneSubsamplingFactors(factors, 3, 3, 0);
  EXPECT_EQ(factors[0], 1);
  ComputePlaneSubsamplingFactors(factors, 3, 3, 3);
  EXPECT_EQ(factors[0], 0);  // past the planes
  // Strides whose products overflow give all ones, for the total and every plane.
  MakePlanarYuvLayout(&layout, {7, 5}, 3, 3, 0, 1, 0, 0);
  // The luma stride is 2^63 - 1, so five rows exceed 64 bits. The chroma product, 3 x 8 = 24,
  // would fit, yet its entry is marked as overflowed too.
  const uint64_t strides[4] = {~uint64_t{0} / 2, 8, 0, 0};
  uint64_t sizes[4];
  EXPECT_EQ(ComputeYuvTotalBytes(layout, strides, sizes), kYuvSizeOverflow);
  for (uint64_t s : sizes) EXPECT_EQ(s, kYuvSizeOverflow);
  PlanarYuvMemoryInfo invalid;
  // An invalid info yields 0, distinct from the overflow value. The array still holds that value
  // from the previous call, so the zeros must be freshly written.
  EXPECT_EQ(ComputePixmapInfoTotalBytes(invalid, sizes), 0u);
  for (uint64_t s : sizes) EXPECT_EQ(s, 0u);
}

TEST(PlanarYuvTest, MemoryInfoChecksDataTypesAndChannels) {
  PlanarYuvLayout layout;
  MakePlanarYuvLayout(&layout, {8, 6}, 9, 3, 0, 1, 0, 0);
  PlanarYuvMemoryInfo info;
  const int32_t mixed[4] = {kR8UnormColorType, kR8g8UnormColorType, kA16UnormColorType, 0};
  InitPlanarYuvMemoryInfo(&info, layout, mixed, nullptr);
  EXPECT_FALSE(info.valid());  // the alpha plane's data type differs from the luma plane's
  const int32_t matching[4] = {kR8UnormColorType, kR8g8UnormColorType, kAlpha8ColorType, 0};
  InitPlanarYuvMemoryInfo(&info, layout, matching, nullptr);
  EXPECT_TRUE(info.valid());
  const int32_t too_few[4] = {kR8UnormColorType, kR8UnormColorType, kAlpha8ColorType, 0};
  InitPlanarYuvMemoryInfo(&info, layout, too_few, nullptr);
  EXPECT_FALSE(info.valid());  // interleaved chroma needs two channels
  InitPlanarYuvMemoryInfoForDataType(&info, layout, 3, nullptr);
  EXPECT_FALSE(info.valid());  // one-channel planes have no 10-bit format
  InitPlanarYuvMemoryInfoForDataType(&info, layout, 2, nullptr);
  EXPECT_TRUE(info.valid());
  EXPECT_EQ(info.planes[1].color_type(), kR16g16UnormColorType);
  // Luma needs 8 bytes per row and gets 7; the chroma and alpha strides are long enough, so the
  // luma row alone causes the rejection.
  const uint64_t short_stride[4] = {7, 16, 8, 0};
  InitPlanarYuvMemoryInfo(&info, layout, matching, short_stride);
  EXPECT_FALSE(info.valid());
  EXPECT_EQ(GetYuvPlaneChannelCount(9, 1), 2);
  EXPECT_EQ(GetYuvPlaneChannelCount(9, 3), 0);
  YuvPlaneSet empty;
  EXPECT_EQ(CountYuvPlaneSetPlanes(empty), 0);
  uint64_t supported = 0;
  EnableYuvDataType(&supported, 1, 2);
  EnableYuvDataType(&supported, 1, 5);
  EXPECT_EQ(supported, uint64_t{1} << 5);
}

TEST(PlanarYuvTest, ChannelLocationsAndMatrices) {
  YuvaChannelLocation at[4];
  // Each entry holds the channel flags of one plane. The results are indexed by Y, U, V, A, and a
  // plane of -1 marks a channel the configuration lacks, here alpha.
  const uint32_t nv12[4] = {kChannelRed, kChannelRed | kChannelGreen, 0, 0};
  ASSERT_TRUE(ComputeYuvaChannelLocations(at, 3, nv12));
  EXPECT_EQ(at[1].plane, 1);
  EXPECT_EQ(at[2].channel, 1);
  EXPECT_EQ(at[3].plane, -1);
  const uint32_t wrong[4] = {kChannelRed, kChannelRed, 0, 0};
  EXPECT_FALSE(ComputeYuvaChannelLocations(at, 3, wrong));
  // Failure clears even the luma entry, whose plane was acceptable, so no partial result remains.
  EXPECT_EQ(at[0].plane, -1);
  const uint32_t gray_alpha[4] = {kChannelGray | kChannelAlpha, 0, 0, 0};
  EXPECT_FALSE(ComputeYuvaChannelLocations(at, 11, gray_alpha));  // no position 2 in grey and alpha
  float m[20];
  GetYuvToRgbMatrix(10, m);
  // The matrix has four rows of five, the fifth column being a constant offset, which puts the
  // diagonal at multiples of 6.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(m[i], (i == 0 || i == 6 || i == 12 || i == 18) ? 1.0f : 0.0f) << i;
  // Full-range BT.601: grey (y, 0.5, 0.5) stays grey; limited range maps 16/255 to black.
  GetYuvToRgbMatrix(0, m);
  // Neutral chroma is byte 128, or about 0.502, rather than exactly 0.5.
  const float y = 0.4f, u = 128 / 255.0f, v = 128 / 255.0f;
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[5 * r] * y + m[5 * r + 1] * u + m[5 * r + 2] * v + m[5 * r + 4], y, 1e-5f);
  GetYuvToRgbMatrix(1, m);
  // Both chroma inputs are equal, so their red-row coefficients can be summed before multiplying
  // by u.
  EXPECT_NEAR(m[0] * (16 / 255.0f) + (m[1] + m[2]) * u + m[4], 0.0f, 1e-5f);
}

}  // namespace
}  // namespace graphics
