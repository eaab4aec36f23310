/*
 * Checks pixel format arithmetic, from row bytes and plane bytes up to whole buffers, and the
 * conversion of wire integers to format codes and back. Expected numbers are worked by hand, taken
 * from another of the functions under test or, for multi-plane formats, measured from a raw frame
 * that ffmpeg writes. On bad input the Checked functions return false and leave the output
 * untouched, which the tests see by presetting it. The tests share no state, but the ffmpeg
 * comparison needs that tool and a writable /tmp.
 */
#include "gpu/ipc/buffer_formats.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gpu::ipc {
namespace {

constexpr uint32_t kCode(PixelBufferFormat format) { return static_cast<uint32_t>(format); }

TEST(BufferFormatsTest, ZeroWidthRowsAreEmptyForEveryPlane) {
  for (uint32_t code = 0; code < kPixelBufferFormatCount; ++code) {
    for (uint32_t plane = 0; plane < FormatPlaneCount(code); ++plane) {
      // Preset to a value that no empty row has, so a call that returns true without writing its
      // output is caught too.
      uint64_t bytes = 99;
      ASSERT_TRUE(FormatRowBytesChecked(0, code, plane, &bytes)) << code << "/" << plane;
      EXPECT_EQ(bytes, 0u) << code << "/" << plane;
    }
  }
}

TEST(BufferFormatsTest, PlaneCountsAndAlignments) {
  for (uint32_t code = 0; code <= 12; ++code) EXPECT_EQ(FormatPlaneCount(code), 1u) << code;
  for (uint32_t code = 13; code <= 16; ++code) {
    EXPECT_GE(FormatPlaneCount(code), 2u) << code;
    EXPECT_LE(FormatPlaneCount(code), 3u) << code;
  }
  for (uint32_t code = 0; code <= 11; ++code) EXPECT_EQ(FormatRowAlignment(code, 0), 4u) << code;
  EXPECT_EQ(FormatRowAlignment(12, 0), 8u);
  for (uint32_t plane = 0; plane < FormatPlaneCount(13); ++plane) {
    EXPECT_EQ(FormatRowAlignment(13, plane), 1u);
  }
  // 17 is the first code past the table. An unknown code has no planes, so a loop over its planes
  // runs zero times.
  EXPECT_EQ(FormatPlaneCount(17), 0u);
  EXPECT_EQ(FormatPlaneCount(255), 0u);
}

struct RowCase {
  uint32_t code;
  uint32_t plane;
  int32_t width;
  uint64_t row;
};

TEST(BufferFormatsTest, RowBytes) {
  // Rows are worked per plane: for code 14, plane 1, width 7 gives 4 chroma pairs of 2 bytes, so
  // 8; code 16 has 2-byte samples, so the same 4 pairs take 16.
  const RowCase cases[] = {
      {8, 0, 3, 12},   // 4 bytes a pixel, already aligned to 4
      {0, 0, 3, 4},    // one byte a pixel padded to 4
      {1, 0, 3, 8},    // two bytes a pixel padded to 4
      {12, 0, 1, 8},   // rounded up to 8
      {12, 0, 3, 24},
      {13, 0, 7, 7},   // never padded
      {13, 1, 7, 4},   // halved, rounded up
      {13, 2, 1, 1},
      {14, 1, 7, 8},   // interleaved chroma pairs
      {16, 0, 7, 14},  // 16-bit samples
      {16, 1, 7, 16},
  };
  for (const RowCase& c : cases) {
    EXPECT_EQ(FormatRowBytes(c.width, c.code, c.plane), c.row)
        << "code " << c.code << " plane " << c.plane << " width " << c.width;
  }
  // Every row of code 12 is a multiple of 8, none of code 13 is padded.
  for (int32_t width = 0; width < 20; ++width) {
    EXPECT_EQ(FormatRowBytes(width, 12, 0) % 8, 0u) << width;
    EXPECT_EQ(FormatRowBytes(width, 13, 0), static_cast<uint64_t>(width));
  }
}

TEST(BufferFormatsTest, BufferBytesOfOnePlane) {
  // 3 pixels of 4 bytes make a 12-byte row, and 5 rows make 60. With a single plane, the buffer
  // and plane functions must agree.
  EXPECT_EQ(FormatBufferBytes({3, 5}, 8), 60u);
  uint64_t bytes = 0;
  ASSERT_TRUE(FormatBufferBytesChecked({3, 5}, 8, &bytes));
  EXPECT_EQ(bytes, 60u);
  ASSERT_TRUE(FormatPlaneBytesChecked({3, 5}, 8, 0, &bytes));
  EXPECT_EQ(bytes, 60u);
}

TEST(BufferFormatsTest, FailuresLeaveTheOutputAlone) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    BufferSize size;
    uint32_t code;
  };
  // For the first case a row is about 2^34 bytes and there are about 2^31 rows, so the product is
  // near 2^65.
  const Case cases[] = {
      {{kMax, kMax}, 12},  // row times rows overflows 64 bits
      {{3, 5}, 17},        // no such format: a failure, not an empty buffer
      {{3, 5}, 200},
  };
  for (const Case& c : cases) {
    uint64_t bytes = 77;
    EXPECT_FALSE(FormatBufferBytesChecked(c.size, c.code, &bytes)) << c.code;
    EXPECT_EQ(bytes, 77u);
    EXPECT_EQ(FormatBufferBytes(c.size, c.code), 0u) << c.code;
  }
  uint64_t bytes = 77;
  EXPECT_FALSE(FormatRowBytesChecked(3, 0, 1, &bytes));  // a plane the format lacks
  EXPECT_EQ(bytes, 77u);
  // The largest row still fits: 2^31 - 1 pixels of 8 bytes.
  EXPECT_EQ(FormatRowBytes(kMax, 12, 0), (uint64_t{1} << 34) - 8);
}

TEST(BufferFormatsTest, PlaneBytesSum) {
  // For code 14 the last argument is how many planes to add, starting at plane 0: 7 x 5 = 35 for
  // one, then 8 bytes x 3 rows = 24 more for two, since 5 rows halve to 3. Single-plane code 8
  // gives 0 here.
  EXPECT_EQ(FormatPlaneBytesSum({7, 5}, 8, 1), 0u);
  EXPECT_EQ(FormatPlaneBytesSum({7, 5}, 14, 1), 35u);
  EXPECT_EQ(FormatPlaneBytesSum({7, 5}, 14, 2), 59u);
  EXPECT_EQ(FormatPlaneBytesSum({7, 5}, 13, 3), FormatBufferBytes({7, 5}, 13));
}

// A negative side is a broken precondition, not a failed check: the call ends the process rather
// than returning false, so each call runs in a death-test child.
TEST(BufferFormatsDeathTest, NegativeSizesEndTheProcess) {
  uint64_t bytes;
  EXPECT_DEATH(FormatPlaneBytesChecked({-1, 4}, 8, 0, &bytes), "negative buffer width");
  EXPECT_DEATH(FormatPlaneBytesChecked({4, -1}, 8, 0, &bytes), "negative buffer height");
}

// The frame size ffmpeg writes for one raw frame of `pix_fmt` at width x height.
uint64_t FfmpegFrameBytes(const std::string& pix_fmt, int32_t width, int32_t height) {
  // mkdtemp fills in the X characters in place, so this must be a writable array, and the returned
  // pointer refers to it.
  char dir_template[] = "/tmp/buffer_formats_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return 0;
  const std::string input = std::string(dir) + "/in.rgb";
  const std::string output = std::string(dir) + "/out.raw";
  {
    // The inner scope closes the stream, which flushes the pixels to disk before ffmpeg opens the
    // file.
    std::ofstream in(input, std::ios::binary);
    const std::string pixels(static_cast<size_t>(width) * height * 3, '\x40');
    in.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Options before -i describe the input and those after it the output, so the two -pix_fmt values
  // don't clash.
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s " + size +
                              " -i " + input + " -frames:v 1 -pix_fmt " + pix_fmt +
                              " -f rawvideo " + output;
  // Stays 0 when ffmpeg or stat fails; the caller treats 0 as no frame.
  uint64_t bytes = 0;
  struct stat st;
  if (std::system(command.c_str()) == 0 && ::stat(output.c_str(), &st) == 0) bytes = st.st_size;
  ::unlink(input.c_str());
  ::unlink(output.c_str());
  ::rmdir(dir);
  return bytes;
}

TEST(BufferFormatsTest, MultiPlaneTotalsMatchFfmpegFrames) {
  struct Layout {
    PixelBufferFormat format;
    const char* pix_fmt;
  };
  const Layout layouts[] = {
      {PixelBufferFormat::kYUV420Biplanar, "nv12"},
      {PixelBufferFormat::kYVU420, "yuv420p"},
      {PixelBufferFormat::kP010, "p010le"},
      {PixelBufferFormat::kYUVA420Triplanar, "yuva420p"},
  };
  // Odd sides make the chroma planes round up: 1x1 in nv12 is 1 luma byte plus a whole 2-byte
  // pair, 3 in all.
  const BufferSize sizes[] = {{7, 5}, {1, 1}, {33, 17}, {64, 48}, {641, 361}};
  for (const Layout& layout : layouts) {
    for (const BufferSize& size : sizes) {
      const uint64_t expected = FfmpegFrameBytes(layout.pix_fmt, size.width, size.height);
      ASSERT_NE(expected, 0u) << "ffmpeg wrote no " << layout.pix_fmt << " frame";
      EXPECT_EQ(FormatBufferBytes(size, kCode(layout.format)), expected)
          << layout.pix_fmt << " " << size.width << "x" << size.height;
    }
  }
}

TEST(BufferFormatsTest, ReadFormatCodes) {
  PixelBufferFormat code;
  ASSERT_TRUE(ReadFormatCode(11, &code));
  EXPECT_EQ(code, PixelBufferFormat::kBGRA1010102);
  EXPECT_FALSE(ReadFormatCode(17, &code));
  EXPECT_FALSE(ReadFormatCode(-1, &code));
  // The table is one-to-one: every code comes back to its wire value.
  std::vector<bool> seen(kPixelBufferFormatCount);
  for (int32_t wire = 0; wire < kPixelBufferFormatCount; ++wire) {
    ASSERT_TRUE(ReadFormatCode(wire, &code));
    // Two wire values sharing a code would hit a slot already set.
    EXPECT_FALSE(seen[kCode(code)]) << wire;
    seen[kCode(code)] = true;
    EXPECT_EQ(FormatCodeToWire(code), wire);
  }
}

TEST(BufferFormatsTest, ReadFormatCodeLists) {
  // Starts with an element so that the empty read has something to clear; a null array is accepted
  // with a count of 0.
  std::vector<PixelBufferFormat> out = {PixelBufferFormat::kR8};
  EXPECT_TRUE(ReadFormatCodeList(nullptr, 0, &out));
  EXPECT_TRUE(out.empty());

  const int32_t good[] = {11, 0, 16};
  ASSERT_TRUE(ReadFormatCodeList(good, 3, &out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], PixelBufferFormat::kBGRA1010102);

  // 17 is past the last wire value, and one such element fails the whole list.
  const int32_t bad[] = {11, 17, 0};
  EXPECT_FALSE(ReadFormatCodeList(bad, 3, &out));
  EXPECT_EQ(out[0], PixelBufferFormat::kBGRA1010102);  // converted before the failure
}

}  // namespace
}  // namespace gpu::ipc
