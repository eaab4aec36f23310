/*
 * Checks how Y4M headers are parsed and how clip files are opened and read. Header strings go
 * straight to ParseY4mHeader, while whole files, written to a temporary directory, go through
 * OpenCaptureFileReader, which yields a reader and fills in the format, or returns null. Refusals
 * matter as much as successes: wrong extensions, unsupported chroma, late frame markers and empty
 * files must all give null. Two tests use generated clips, so the readers also meet files that
 * were not typed in by hand.
 */
#include "capture/capture_file_reader.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "capture/tests/capture_test_util.h"

namespace capture {
namespace {

TEST(Y4mHeaderTest, Tokens) {
  // The rate is a whole-number quotient: 30000:1001 gives 29, not 29.97. A missing C token means
  // I420, and parsing stops at the first newline, so the second line's W10 changes nothing. Among
  // the refusals, a double space makes an empty token, and -2147483648:-1 has a quotient that does
  // not fit in 32 bits.
  struct Case {
    const char* header;
    bool ok;
    CaptureFormat format;
  } cases[] = {
      {"YUV4MPEG2 W640 H480 F30000:1001 Ip A1:1 C420jpeg\nFRAME\n", true, {640, 480, 29.0f, kCapturePixelI420}},
      {"YUV4MPEG2 W320 H240 F25:1\nFRAME\n", true, {320, 240, 25.0f, kCapturePixelI420}},
      {"YUV4MPEG2 W320 H240 F25:1 C420\n", true, {320, 240, 25.0f, kCapturePixelI420}},
      {"YUV4MPEG2 W320 H240 F25:1 C420mpeg2 X-extra\nW10 H10 F1:1\n", true, {320, 240, 25.0f, 1}},
      {"YUV4MPEG2 W320 H240 F25:1 C420p10\n", false, {}},
      {"YUV4MPEG2 W320 H240 F25:1 Im\n", false, {}},
      {"YUV4MPEG2 W320  H240 F25:1\n", false, {}},
      {"YUV4MPEG2 W320 H F25:1\n", false, {}},
      {"YUV4MPEG2 W32x H240 F25:1\n", false, {}},
      {"YUV4MPEG2 W320 H240 F25:0\n", false, {}},
      {"YUV4MPEG2 W320 H240 F-2147483648:-1\n", false, {}},
      {"YUV4MPEG2 W320 H240 F25\n", false, {}},
      {"YUV4MPEG2 W320 H240 Fa:1\n", false, {}},
      {"YUV4MPEG2 W320 H0 F25:1\n", false, {}},
      {"YUV4MPEG2 W-5 H240 F25:1\n", false, {}},
      {"YUV4MPEG2 W40000 H240 F25:1\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // Recognisable starting values reveal a partial write, such as a width stored before a bad
    // rate is met.
    CaptureFormat format{1, 2, 3, 4};
    EXPECT_EQ(ParseY4mHeader(c.header, &format), c.ok);
    if (c.ok) {
      EXPECT_EQ(format, c.format);
    } else {
      EXPECT_EQ(format, (CaptureFormat{1, 2, 3, 4}));  // untouched
    }
  }
}

class CaptureFileReaderTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_.GetPath().Append(name).value();
    // The stream is a temporary, so it is flushed and closed by the end of this statement and the
    // file is complete when the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  base::ScopedTempDir dir_{};
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
};

TEST_F(CaptureFileReaderTest, Y4mInitialisationAndFrames) {
  const std::string header = "YUV4MPEG2 W4 H2 F30000:1001 Ip A1:1 C420jpeg\n";
  std::string frames;
  // A 4x2 I420 frame takes 8 luma and 2 + 2 chroma bytes, 12 in all. Each frame repeats its own
  // letter, so one byte identifies it.
  for (char c : std::string("abc")) frames += "FRAME\n" + std::string(12, c);
  const std::string path = Write("clip.Y4M", header + frames);
  CaptureFormat format;
  std::unique_ptr<CaptureFileReader> reader = OpenCaptureFileReader(path, &format);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(format, (CaptureFormat{4, 2, 29.0f, kCapturePixelI420}));
  // The position lies past the 6 bytes of "FRAME" and its newline, at the first picture byte.
  EXPECT_EQ(reader->first_frame_position(), int64_t(header.size() + 6));
  EXPECT_EQ(reader->frame_size(), 12);
  std::string seen;
  for (int i = 0; i < 5; ++i) {
    std::span<const uint8_t> frame = reader->GetNextFrame();
    ASSERT_EQ(frame.size(), 12u);
    seen.push_back(char(frame[0]));
  }
  // Five reads of three frames show the wrap to the start. They also show that each frame's marker
  // is skipped, or an 'F' would turn up here.
  EXPECT_EQ(seen, "abcab");
}

TEST_F(CaptureFileReaderTest, RefusedFiles) {
  CaptureFormat format;
  // "FRAME" at byte 196 is past the header window; at 195 it is inside.
  const std::string start = "YUV4MPEG2 W4 H2 F25:1 X";
  // The X token soaks up the padding: 23 bytes of start, 172 of 'x' and the newline make 196, so
  // the marker appended below begins at offset 196.
  std::string late = start + std::string(196 - start.size() - 1, 'x') + "\n";
  ASSERT_EQ(late.size(), 196u);
  EXPECT_EQ(OpenCaptureFileReader(Write("late.y4m", late + "FRAME\n" + std::string(12, 0)), &format), nullptr);
  // Dropping the leading 'Y' moves the marker to offset 195; the header now starts with "UV4MPEG2"
  // and is still expected to open.
  std::string inside = late.substr(1);
  EXPECT_NE(OpenCaptureFileReader(Write("inside.y4m", inside + "FRAME\n" + std::string(12, 0)), &format), nullptr);
  EXPECT_EQ(OpenCaptureFileReader(Write("deep.y4m", "YUV4MPEG2 W4 H2 F25:1 C420p10\nFRAME\n"), &format), nullptr);
  // The content is valid Y4M; the extension alone gets it refused.
  EXPECT_EQ(OpenCaptureFileReader(Write("clip.avi", "YUV4MPEG2 W4 H2 F25:1\nFRAME\n"), &format), nullptr);
  EXPECT_EQ(OpenCaptureFileReader(dir_.GetPath().Append("missing.y4m").value(), &format), nullptr);
  EXPECT_EQ(OpenCaptureFileReader(Write("empty.mjpeg", ""), &format), nullptr);
  EXPECT_EQ(OpenCaptureFileReader(Write("junk.mjpeg", "\xFF\xD8\xFF\xE0\x00"), &format), nullptr);
}

TEST_F(CaptureFileReaderTest, FfmpegY4mHeader) {
  const std::string path = dir_.GetPath().Append("ntsc.y4m").value();
  // Needs ffmpeg on the machine. Errors are redirected into the captured output, so empty output
  // stands for success.
  ASSERT_TRUE(testing::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x480:rate=30000/1001 "
                           "-frames:v 2 -pix_fmt yuvj420p '" + path + "' 2>&1").empty());
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  ASSERT_NE(bytes.find("C420jpeg"), std::string::npos);
  CaptureFormat format;
  std::unique_ptr<CaptureFileReader> reader = OpenCaptureFileReader(path, &format);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(format, (CaptureFormat{640, 480, 29.0f, kCapturePixelI420}));
  // The expected position is searched for in the real bytes, so the test does not depend on the
  // length of ffmpeg's header.
  EXPECT_EQ(reader->first_frame_position(), int64_t(bytes.find("FRAME") + 6));
}

TEST_F(CaptureFileReaderTest, MjpegFormatFromTheFirstPicture) {
  const std::string path = dir_.GetPath().Append("clip.MJPEG").value();
  ASSERT_TRUE(testing::MakeClip(path, 176, 144, 3, 25));
  CaptureFormat format;
  std::unique_ptr<CaptureFileReader> reader = OpenCaptureFileReader(path, &format);
  ASSERT_NE(reader, nullptr);
  // The clip is made at 25 fps, but a bare run of JPEG pictures carries no rate, so the reader's
  // constant is expected. Only the size comes from the picture.
  EXPECT_EQ(format, (CaptureFormat{176, 144, MjpegFileReader::kFrameRate, kCapturePixelMJPEG}));
  EXPECT_EQ(reader->first_frame_position(), 0);
}

}  // namespace
}  // namespace capture
