// The image library against ffmpeg: decoding what ffmpeg writes, writing what ffmpeg reads back,
// and the multi-resolution set's choices, resizing and subsets.
#include <absl/strings/escaping.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "engine/common/image/codecs.h"
#include "engine/common/image/image_value.h"
#include "engine/common/image/tests/ffmpeg_images.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"

namespace engine::image {
namespace {

using test::BitmapToPremultipliedRgba;
using test::DecodeWithFfmpeg;
using test::MaxDifference;
using test::Premultiply;

// Each test runs on a new fixture and so in a directory of its own; names such as "opaque.png" can
// recur between tests without one reading another's file.
class ImageTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with a path in a
  // directory that was not made.
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  base::FilePath Path(const std::string& name) const { return dir_.GetPath().Append(name); }
  std::string Read(const base::FilePath& path) const {
    std::string bytes;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failed read the test goes on with whatever was read, and
    // is already marked as failed.
    EXPECT_TRUE(base::ReadFileToString(path, &bytes)) << path;
    return bytes;
  }

  base::ScopedTempDir dir_;
};

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A bitmap whose pixels are given as premultiplied RGBA.
graphics::Bitmap BitmapFromRgba(int32_t width, int32_t height, const std::string& rgba, bool opaque) {
  graphics::Bitmap bitmap;
  EXPECT_TRUE(graphics::TryAllocNative32BitmapPixels(&bitmap, width, height, opaque));
  for (int32_t y = 0; y < height; ++y) {
    auto* out = static_cast<uint8_t*>(bitmap.view().AddressOf(0, y));
    for (int32_t x = 0; x < width; ++x) {
      const char* in = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      // The native 32-bit layout is written here as blue, green, red, alpha, so red and blue
      // change places on the way in. BitmapToPremultipliedRgba asks for RGBA and so undoes the
      // swap.
      out[x * 4 + 0] = static_cast<uint8_t>(in[2]);
      out[x * 4 + 1] = static_cast<uint8_t>(in[1]);
      out[x * 4 + 2] = static_cast<uint8_t>(in[0]);
      out[x * 4 + 3] = static_cast<uint8_t>(in[3]);
    }
  }
  return bitmap;
}

// One picture to make and the limits its decoding must keep. A case that leaves out the mean limit
// gets 0, which together with a tolerance of 0 demands identical bytes.
struct DecodeCase {
  const char* name;
  const char* pattern;
  std::vector<std::string> options;
  // The largest and the mean difference allowed from ffmpeg's own decoding (its JPEG colour
  // conversion and chroma upsampling differ).
  int tolerance;
  double mean_tolerance = 0;
};

// Averages over all bytes, alpha included. Between two opaque images the alpha bytes add nothing,
// so a mean of 3.0 stands for 4.0 per colour byte. Only the common length is compared; a
// difference in length is left to MaxDifference.
double MeanDifference(const std::string& a, const std::string& b) {
  double total = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    total += std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]));
  return a.empty() ? 0 : total / static_cast<double>(a.size());
}

TEST_F(ImageTest, DecodesWhatFfmpegWrites) {
  // The PNG cases vary the pixel format and, with "-pred mixed", the filter from row to row; being
  // lossless, they allow no difference. With yuvj420p the colour is stored at half resolution, so
  // single pixels at sharp edges may be far off (80) while the mean has to stay small (3.0).
  const DecodeCase cases[] = {
      {"opaque.png", test::kOpaquePattern, {"-pix_fmt", "rgb24"}, 0},
      {"alpha.png", test::kAlphaPattern, {"-pix_fmt", "rgba"}, 0},
      {"gray.png", test::kOpaquePattern, {"-pix_fmt", "gray"}, 0},
      {"palette.png", test::kOpaquePattern, {"-pix_fmt", "pal8"}, 0},
      {"gray_alpha.png", test::kAlphaPattern, {"-pix_fmt", "ya8"}, 0},
      {"interlaced.png", test::kAlphaPattern, {"-pix_fmt", "rgba", "-pred", "mixed"}, 0},
      {"full.jpg", test::kOpaquePattern, {"-pix_fmt", "yuvj444p", "-q:v", "2"}, 3, 0.1},
      {"half.jpg", test::kOpaquePattern, {"-pix_fmt", "yuvj420p", "-q:v", "2"}, 80, 3.0},
      {"gray.jpg", test::kOpaquePattern, {"-pix_fmt", "gray", "-q:v", "2"}, 2, 1.0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const base::FilePath path = Path(c.name);
    // 62 and 38 are multiples of neither 8 nor 16, so the JPEG cases end in partly filled blocks
    // whose padding must not show up in the bitmap.
    ASSERT_TRUE(test::MakeImage(c.pattern, 62, 38, c.options, path));
    std::optional<test::RawImage> reference = DecodeWithFfmpeg(path);
    ASSERT_TRUE(reference);
    const std::string bytes = Read(path);
    graphics::Bitmap bitmap;
    // The file name decides twice: ffmpeg picks the encoder by its extension, and the test picks
    // the decoder by it.
    const bool is_png = std::string(c.name).ends_with(".png");
    ASSERT_TRUE(is_png ? DecodePng(Bytes(bytes), bytes.size(), &bitmap)
                       : DecodeJpeg(Bytes(bytes), bytes.size(), &bitmap));
    EXPECT_EQ(bitmap.width(), 62);
    EXPECT_EQ(bitmap.height(), 38);
    EXPECT_EQ(bitmap.color_type(), graphics::kNative32ColorType);
    const std::string ours = BitmapToPremultipliedRgba(bitmap);
    // ffmpeg gives unpremultiplied colour and the bitmap holds premultiplied colour, so the
    // reference is converted before the two are compared.
    const std::string theirs = Premultiply(reference->rgba);
    EXPECT_LE(MaxDifference(ours, theirs), c.tolerance);
    EXPECT_LE(MeanDifference(ours, theirs), c.mean_tolerance);
  }
}

TEST_F(ImageTest, OpaqueImagesDecodeOpaque) {
  const base::FilePath png = Path("opaque.png"), jpeg = Path("opaque.jpg"), alpha = Path("alpha.png");
  ASSERT_TRUE(test::MakeImage(test::kOpaquePattern, 8, 8, {"-pix_fmt", "rgb24"}, png));
  ASSERT_TRUE(test::MakeImage(test::kOpaquePattern, 8, 8, {}, jpeg));
  // Alpha is 255*X/W, so at width 8 it runs from 0 to about 223 and no column is fully opaque.
  ASSERT_TRUE(test::MakeImage(test::kAlphaPattern, 8, 8, {"-pix_fmt", "rgba"}, alpha));
  graphics::Bitmap bitmap;
  // The same bitmap receives all three results in turn, so each decode also has to replace the
  // alpha type the one before it left.
  std::string bytes = Read(png);
  ASSERT_TRUE(DecodePng(Bytes(bytes), bytes.size(), &bitmap));
  EXPECT_EQ(bitmap.alpha_type(), graphics::kOpaqueAlphaType);
  bytes = Read(jpeg);
  ASSERT_TRUE(DecodeJpeg(Bytes(bytes), bytes.size(), &bitmap));
  EXPECT_EQ(bitmap.alpha_type(), graphics::kOpaqueAlphaType);
  bytes = Read(alpha);
  ASSERT_TRUE(DecodePng(Bytes(bytes), bytes.size(), &bitmap));
  EXPECT_EQ(bitmap.alpha_type(), graphics::kPremulAlphaType);
}

TEST_F(ImageTest, MalformedInputFailsAndLeavesTheBitmap) {
  const base::FilePath png = Path("a.png"), jpeg = Path("a.jpg");
  ASSERT_TRUE(test::MakeImage(test::kAlphaPattern, 40, 30, {"-pix_fmt", "rgba"}, png));
  ASSERT_TRUE(test::MakeImage(test::kOpaquePattern, 40, 30, {}, jpeg));
  const std::string png_bytes = Read(png), jpeg_bytes = Read(jpeg);
  std::string huge_png = png_bytes;
  // IHDR width 0x7FFF0000: refused before anything is allocated.
  huge_png[16] = 0x7F;
  // The width is a big-endian number at byte 16 of a PNG, after the 8-byte signature and the
  // 4-byte length and 4-byte type of the first chunk; these are its two high bytes.
  huge_png[17] = static_cast<char>(0xFF);
  // The short prefixes end at telling places: 8 bytes are the PNG signature alone, and 3 bytes are
  // the JPEG start marker with the first byte of the next one. The string with "garbage" is given
  // its length, 4 marker bytes and 7 letters.
  const std::string inputs[] = {
      "",
      png_bytes.substr(0, 8),
      png_bytes.substr(0, png_bytes.size() / 2),
      huge_png,
      jpeg_bytes.substr(0, 3),
      jpeg_bytes.substr(0, jpeg_bytes.size() / 2),
      std::string("\xFF\xD8\xFF\xE0garbage", 11),
      "not an image at all",
  };
  graphics::Bitmap keep;
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&keep, 3, 3, true));
  for (const std::string& input : inputs) {
    // The copy shares its pixels with the 3 x 3 bitmap, so a decoder that had put new storage in
    // place before failing would show as a changed address below.
    graphics::Bitmap bitmap = keep;
    // Each input goes to both decoders, so each one also meets the beginnings of the other's
    // format.
    const bool png_ok = DecodePng(Bytes(input), input.size(), &bitmap);
    const bool jpeg_ok = DecodeJpeg(Bytes(input), input.size(), &bitmap);
    // A truncated JPEG still gives its complete rows in many decoders; ours refuses it whole.
    EXPECT_FALSE(png_ok || jpeg_ok) << input.size();
    EXPECT_EQ(bitmap.pixels(), keep.pixels());
  }
}

// The peak address space of this process, from /proc (what a mapping adds, touched or not).
uint64_t PeakAddressSpaceKib() {
  std::string status;
  if (!base::ReadFileToString(base::FilePath("/proc/self/status"), &status)) return 0;
  // The line reads like "VmPeak:   123456 kB". The 7 skips the field's name, and strtoull passes
  // over the blanks and stops at the unit. A missing file or field gives 0.
  const size_t at = status.find("VmPeak:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 10);
}

// A header announcing far more 8x8 blocks than its data has bits is refused before the bitmap
// (or the decoder's own buffers) is allocated. Run in a child, whose peak starts at its size at
// the fork, so that what the decode maps shows in the child's peak alone.
TEST_F(ImageTest, AJpegHeaderLargerThanItsDataIsRefusedBeforeAllocating) {
  const base::FilePath file = Path("small.jpg");
  ASSERT_TRUE(test::MakeImage(test::kOpaquePattern, 16, 16, {}, file));
  const std::string small = Read(file);
  struct Case {
    const char* name;
    uint16_t width, height;
    bool truncate;
  };
  // The first case keeps the complete data of a 16 x 16 picture, which has 4 luma blocks, under a
  // header that announces 1024 x 1024 of them. The second also cuts that data short.
  const Case cases[] = {
      {"8192 x 8192 (256 MiB of pixels) from the data of 16 x 16", 8192, 8192, false},
      {"23000 x 23000 (2 GiB of pixels) with its scan cut short", 23000, 23000, true},
  };
  for (const Case& c : cases) {
    std::string jpeg = small;
    // The marker FF C0 starts the baseline frame header: two marker bytes, two of length, one of
    // precision, then height and width as big-endian 16-bit numbers, which puts them at offsets 5
    // and 7.
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Height comes before width. 23000 is 0x59D8, so the two bytes become 0x59 and 0xD8; 8192 is
    // 0x2000 and gives 0x20 and 0x00.
    jpeg[sof + 5] = static_cast<char>(c.height >> 8);
    jpeg[sof + 6] = static_cast<char>(c.height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(c.width >> 8);
    jpeg[sof + 8] = static_cast<char>(c.width & 0xFF);
    // FF DA starts the scan. Its header takes 14 bytes for three components, marker included, so
    // 20 bytes leave 6 bytes of coded data.
    if (c.truncate) jpeg.resize(jpeg.find("\xFF\xDA") + 20);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, since a failed expectation here would be recorded
    // only in its own copy of the test state: 2 for a decoded image, 3 for growth of 64 MiB or
    // more, 0 otherwise. It leaves by _exit, so it neither goes on with the remaining tests nor
    // flushes output buffers copied from the parent.
    if (child == 0) {
      const uint64_t before = PeakAddressSpaceKib();
      graphics::Bitmap bitmap;
      const bool decoded = DecodeJpeg(Bytes(jpeg), jpeg.size(), &bitmap);
      // A peak does not fall, so the unsigned difference cannot wrap. Both values are in KiB,
      // which makes the limit 64 << 10, or 65536.
      const uint64_t grown = PeakAddressSpaceKib() - before;
      ::_exit(decoded ? 2 : grown >= (64u << 10) ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal, for example by a crash in the decoder, has no exit code and
    // fails here.
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_NE(WEXITSTATUS(status), 2) << c.name << ": decoded";
    EXPECT_NE(WEXITSTATUS(status), 3) << c.name << ": 64 MiB or more were mapped";
  }
}

// The caller's pixel bound holds for both codecs: an image of exactly that many pixels decodes,
// one more pixel than the bound is refused and the bitmap is left as it was.
TEST_F(ImageTest, TheCallersPixelBoundHoldsForEveryCodec) {
  for (const char* name : {"bound.png", "bound.jpg"}) {
    SCOPED_TRACE(name);
    const base::FilePath file = Path(name);
    // Without options ffmpeg chooses the codec and the pixel format from the file's extension, so
    // one call serves both formats.
    ASSERT_TRUE(test::MakeImage(test::kOpaquePattern, 64, 32, {}, file));
    const std::string bytes = Read(file);
    auto decode = [&](uint64_t max_pixels, graphics::Bitmap* bitmap) {
      return std::string(name).ends_with(".png") ? DecodePng(Bytes(bytes), bytes.size(), max_pixels, bitmap)
                                                 : DecodeJpeg(Bytes(bytes), bytes.size(), max_pixels, bitmap);
    };
    graphics::Bitmap bitmap;
    // The refusal is tried first, on a bitmap that has no pixels yet, so a null pointer afterwards
    // shows that nothing was put into it. The picture has 2048 pixels; 2047 must refuse it and
    // 2048 must accept it.
    EXPECT_FALSE(decode(64 * 32 - 1, &bitmap));
    EXPECT_EQ(bitmap.pixels(), nullptr);
    ASSERT_TRUE(decode(64 * 32, &bitmap));
    EXPECT_EQ(bitmap.width(), 64);
    EXPECT_EQ(bitmap.height(), 32);
  }
}

// The decoding harness holds libFuzzer's promise of at most 2 GB resident over its whole seed
// corpus, with an arithmetic-coded 23000 x 23000 JPEG of 8,196 bytes among it (data enough for the
// blocks it announces, but 2.1 GB of pixels): each file runs in a child whose peak resident size
// must stay under the limit, and the large one is refused before anything is mapped for it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The field is passed with its colon, as in "VmHWM:", because the number is read from directly
// behind the name. The result is in KiB, or 0 when the file or the field cannot be read.
uint64_t StatusKib(const char* field) {
  std::string status;
  if (!base::ReadFileToString(base::FilePath("/proc/self/status"), &status)) return 0;
  const size_t at = status.find(field);
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 10);
}

TEST(ImageDecodeHarnessTest, TheSeedCorpusStaysWithinTheFuzzersMemoryLimit) {
  const base::FilePath corpus(BRONTILE_IMAGE_FUZZ_CORPUS);
  const std::vector<base::FilePath> files = base::ListDirectory(corpus);
  // An empty list would leave the loop with nothing to check.
  ASSERT_FALSE(files.empty());
  bool saw_large = false;
  for (const base::FilePath& file : files) {
    SCOPED_TRACE(file.value());
    std::string bytes;
    ASSERT_TRUE(base::ReadFileToString(file, &bytes));
    const bool large = file.value().ends_with("jpeg-arithmetic-23000-square.jpg");
    saw_large = saw_large || large;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const uint64_t before = StatusKib("VmPeak:");
      LLVMFuzzerTestOneInput(Bytes(bytes), bytes.size());
      // Mapped memory is taken as growth, because the child starts with everything the parent had
      // mapped. Resident memory is taken whole, because the fuzzer's limit counts the entire
      // process. The mapping limit applies to the large file alone; the others may map what their
      // pictures need.
      const uint64_t mapped = StatusKib("VmPeak:") - before;
      const uint64_t resident = StatusKib("VmHWM:");
      ::_exit(resident >= (uint64_t{2048} << 10) ? 3 : large && mapped >= (uint64_t{64} << 10) ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "2 GB or more resident";
    EXPECT_NE(WEXITSTATUS(status), 4) << "64 MiB or more mapped for an image past the harness's bound";
    // Also catches exit codes other than the two above, such as one set by code that ends the
    // process from within the harness.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // If the large file were renamed or dropped from the corpus, the mapping limit would never be
  // applied and the loop would still pass.
  EXPECT_TRUE(saw_large);
}

TEST_F(ImageTest, EncodedPngAndDataUrlDecodeToTheSamePixels) {
  const base::FilePath source = Path("source.png");
  ASSERT_TRUE(test::MakeImage(test::kAlphaPattern, 50, 20, {"-pix_fmt", "rgba"}, source));
  const std::string bytes = Read(source);
  graphics::Bitmap bitmap;
  ASSERT_TRUE(DecodePng(Bytes(bytes), bytes.size(), &bitmap));
  // Expected pixels come from the bitmap and not from ffmpeg's source file, so what follows
  // measures the encoder alone.
  const std::string expected = BitmapToPremultipliedRgba(bitmap);

  std::vector<uint8_t> png;
  ASSERT_TRUE(EncodePng(bitmap, false, &png));
  ASSERT_TRUE(base::WriteFile(Path("encoded.png"),
                              std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
  std::optional<test::RawImage> decoded = DecodeWithFfmpeg(Path("encoded.png"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 50);
  // Compared premultiplied, because at alpha 0 every colour becomes 0 and the bitmap cannot have
  // kept it. Equal strings of 4000 bytes at width 50 also settle the height of 20.
  EXPECT_EQ(Premultiply(decoded->rgba), expected);

  const std::string url = BitmapToDataUrl(bitmap);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  std::string from_url;
  ASSERT_TRUE(absl::Base64Unescape(url.substr(prefix.size()), &from_url));
  ASSERT_TRUE(base::WriteFile(Path("url.png"), from_url));
  // The data URL is built by a separate call, so its bytes are decoded by ffmpeg as well rather
  // than compared with the first encoding.
  decoded = DecodeWithFfmpeg(Path("url.png"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(Premultiply(decoded->rgba), expected);

  // Without transparency the colour is the premultiplied one, as if drawn on black.
  ASSERT_TRUE(EncodePng(bitmap, true, &png));
  ASSERT_TRUE(base::WriteFile(Path("opaque.png"),
                              std::string_view(reinterpret_cast<const char*>(png.data()), png.size())));
  decoded = DecodeWithFfmpeg(Path("opaque.png"));
  ASSERT_TRUE(decoded);
  std::string expected_opaque = expected;
  // Alpha is every fourth byte, starting at 3. With all of them at 255 premultiplying changes
  // nothing, so ffmpeg's bytes are compared as they are.
  for (size_t i = 3; i < expected_opaque.size(); i += 4) expected_opaque[i] = static_cast<char>(255);
  EXPECT_EQ(decoded->rgba, expected_opaque);

  // An empty bitmap encodes to nothing.
  EXPECT_FALSE(EncodePng(graphics::Bitmap(), false, &png));
  // The vector still held the opaque encoding from above, so a failed encode must also clear its
  // output.
  EXPECT_TRUE(png.empty());
  EXPECT_EQ(BitmapToDataUrl(graphics::Bitmap()), prefix);
}

TEST_F(ImageTest, EncodedJpegDecodesNearTheSource) {
  const base::FilePath source = Path("source.png");
  ASSERT_TRUE(test::MakeImage(test::kOpaquePattern, 64, 32, {"-pix_fmt", "rgb24"}, source));
  const std::string bytes = Read(source);
  graphics::Bitmap bitmap;
  ASSERT_TRUE(DecodePng(Bytes(bytes), bytes.size(), &bitmap));
  // -5 and 1000 lie outside the usual quality range of 0 to 100 and must still give a readable
  // file of the right size. Pixels are compared from 90 up, since a very low quality may stray far
  // from the source.
  for (int quality : {-5, 90, 1000}) {
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpeg(bitmap, quality, &jpeg)) << quality;
    ASSERT_TRUE(base::WriteFile(Path("out.jpg"),
                                std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())));
    std::optional<test::RawImage> decoded = DecodeWithFfmpeg(Path("out.jpg"));
    ASSERT_TRUE(decoded) << quality;
    EXPECT_EQ(decoded->width, 64);
    EXPECT_EQ(decoded->height, 32);
    if (quality >= 90) {
      long total = 0;
      const std::string expected = BitmapToPremultipliedRgba(bitmap);
      for (size_t i = 0; i < expected.size(); ++i)
        total += std::abs(static_cast<uint8_t>(expected[i]) - static_cast<uint8_t>(decoded->rgba[i]));
      // The picture has 8192 bytes, so a mean below 8 means a total below 65536.
      EXPECT_LT(total / static_cast<double>(expected.size()), 8.0) << quality;
    }
  }
}

TEST(ScaledImageSetTest, ChoosesTheClosestScale) {
  graphics::Bitmap one, two, three;
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&one, 10, 10, true));
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&two, 20, 20, true));
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&three, 30, 30, true));
  ScaledImageSet set;
  EXPECT_TRUE(set.is_null());
  EXPECT_EQ(set.GetRepresentation(1.0f), nullptr);
  // Scale 2 goes in before scale 1, so a choice that simply took the first representation would
  // fail the checks on the default one below.
  set.AddRepresentation(ScaledBitmap(two, 2.0f));
  set.AddRepresentation(ScaledBitmap(one, 0.0f));  // unscaled reads as 1
  set.AddRepresentation(ScaledBitmap(three, 3.0f));
  // 1.4 is 0.4 from scale 1 and 0.6 from scale 2, so it gets 1. 1.5 and 2.5 lie exactly halfway
  // and get the larger scale. 9 and 0.1 lie outside the held scales and get the nearest end.
  const struct {
    float asked;
    float given;
  } cases[] = {{1.0f, 1.0f}, {2.0f, 2.0f}, {1.4f, 1.0f}, {1.5f, 2.0f}, {2.5f, 3.0f}, {9.0f, 3.0f}, {0.1f, 1.0f}};
  for (const auto& c : cases) {
    const ScaledBitmap* rep = set.GetRepresentation(c.asked);
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(rep->scale(), c.given) << c.asked;
  }
  EXPECT_EQ(set.DefaultRepresentation()->pixel_width(), 10);
  EXPECT_EQ(set.Size(), (graphics::IntSize{10, 10}));
  EXPECT_EQ(set.GetRepresentation(3.0f)->width(), 10);  // 30 pixels at scale 3
  // A second bitmap for a scale replaces the first: one bitmap per scale.
  set.AddRepresentation(ScaledBitmap(three, 2.0f));
  // Still three, and the 20-pixel bitmap no longer counts towards the bytes: 400 + 3600 + 3600 =
  // 7600.
  EXPECT_EQ(set.representations().size(), 3u);
  EXPECT_EQ(set.GetRepresentation(2.0f)->pixel_width(), 30);
  EXPECT_EQ(set.PixelByteSize(), 10u * 10 * 4 + 30 * 30 * 4 + 30 * 30 * 4);
}

// A one-pixel black and white checkerboard.
graphics::Bitmap Checkerboard(int32_t size) {
  std::string rgba;
  // The pixel at 0, 0 is black. The strings are built with an explicit length because the black
  // one starts with zero bytes, at which a plain literal would end.
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) rgba += ((x + y) % 2) ? std::string("\xff\xff\xff\xff", 4) : std::string("\0\0\0\xff", 4);
  return BitmapFromRgba(size, size, rgba, true);
}

TEST(ScaledImageSetTest, ResizesEveryRepresentationByItsScale) {
  ScaledImageSet set = ScaledImageSet::FromBitmap(Checkerboard(64), 1.0f);
  set.AddRepresentation(ScaledBitmap(Checkerboard(128), 2.0f));
  for (ResizeMethod method : {ResizeMethod::kGood, ResizeMethod::kBetter, ResizeMethod::kBest}) {
    // The target is 8 x 4 at scale 1, so the second representation has to become 16 x 8. The
    // square board shrinks by 8 across and 16 down, and every such block holds as many black as
    // white pixels.
    ScaledImageSet resized = set.Resized({8, 4}, method);
    ASSERT_EQ(resized.representations().size(), 2u);
    const graphics::Bitmap& small = resized.GetRepresentation(1.0f)->bitmap();
    EXPECT_EQ(small.width(), 8);
    EXPECT_EQ(small.height(), 4);
    EXPECT_EQ(resized.GetRepresentation(2.0f)->bitmap().width(), 16);
    // Shrunk eight times: averaged first, every pixel is the board's middle grey. Sampling the
    // board directly would give black or white pixels.
    const std::string rgba = BitmapToPremultipliedRgba(small);
    // Only red is looked at, as the board has equal colour channels. The exact middle is 127.5,
    // and the margin of 2 leaves room for rounding in each filter.
    for (size_t i = 0; i < rgba.size(); i += 4)
      EXPECT_NEAR(static_cast<uint8_t>(rgba[i]), 128, 2) << static_cast<int>(method);
  }
  // One zero side is enough to make the size empty.
  EXPECT_TRUE(set.Resized({0, 4}, ResizeMethod::kBest).is_null());
  EXPECT_TRUE(ScaledImageSet().Resized({4, 4}, ResizeMethod::kBest).is_null());

  // Enlarging: the three methods are three different filters.
  ScaledImageSet board = ScaledImageSet::FromBitmap(Checkerboard(4), 1.0f);
  const std::string good = BitmapToPremultipliedRgba(board.Resized({16, 16}, ResizeMethod::kGood).GetRepresentation(1)->bitmap());
  const std::string better = BitmapToPremultipliedRgba(board.Resized({16, 16}, ResizeMethod::kBetter).GetRepresentation(1)->bitmap());
  const std::string best = BitmapToPremultipliedRgba(board.Resized({16, 16}, ResizeMethod::kBest).GetRepresentation(1)->bitmap());
  EXPECT_NE(good, better);
  EXPECT_NE(better, best);
  EXPECT_NE(good, best);
}

TEST(ScaledImageSetTest, SubsetsAreClippedAndScaled) {
  std::string rgba;
  // Every pixel names its own place, red holding the column and green the row, so the first pixel
  // of a subset tells where it was cut.
  for (int i = 0; i < 20 * 10; ++i) rgba += std::string{static_cast<char>(i % 20), static_cast<char>(i / 20), 0, static_cast<char>(255)};
  ScaledImageSet set = ScaledImageSet::FromBitmap(BitmapFromRgba(20, 10, rgba, true), 1.0f);
  set.AddRepresentation(ScaledBitmap(Checkerboard(40), 2.0f));
  // The rectangles are left, top, right, bottom: {2, 3, 7, 5} is 5 x 2 and starts at 2, 3. The
  // second and third reach past the edges and are clipped, the fourth lies to the right of the
  // image, and the fifth has no width.
  const struct {
    graphics::IntRect rect;
    int32_t width, height, first_x, first_y;
    size_t reps;
  } cases[] = {
      {{2, 3, 7, 5}, 5, 2, 2, 3, 2},
      {{-5, -5, 3, 2}, 3, 2, 0, 0, 2},
      {{15, 8, 100, 100}, 5, 2, 15, 8, 2},
      {{30, 0, 40, 5}, 0, 0, 0, 0, 0},
      {{5, 5, 5, 9}, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ScaledImageSet part = set.Subset(c.rect);
    ASSERT_EQ(part.representations().size(), c.reps) << c.rect.left;
    // With no representations GetRepresentation returns null, so there is no bitmap to look at.
    if (c.reps == 0) continue;
    const graphics::Bitmap& bitmap = part.GetRepresentation(1.0f)->bitmap();
    EXPECT_EQ(bitmap.width(), c.width);
    EXPECT_EQ(bitmap.height(), c.height);
    // A row of 5 pixels takes 20 bytes. A view into the 20-pixel-wide source would keep that
    // bitmap's 80.
    EXPECT_EQ(bitmap.row_bytes(), static_cast<uint64_t>(c.width) * 4);  // its own pixels
    const std::string pixels = BitmapToPremultipliedRgba(bitmap);
    EXPECT_EQ(static_cast<uint8_t>(pixels[0]), c.first_x);
    EXPECT_EQ(static_cast<uint8_t>(pixels[1]), c.first_y);
    // Only the width is checked at scale 2: the board there is 40 x 40, taller than twice the 10
    // rows of the first bitmap, so a clipped height need not be double.
    EXPECT_EQ(part.GetRepresentation(2.0f)->bitmap().width(), c.width * 2);
  }
}

TEST(ImageValueTest, EmptyAndPngBackedImages) {
  ImageValue empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.HasRepresentation(ImageValue::kImageSet));
  EXPECT_TRUE(empty.GetImageSet().is_null());
  // The pointer is dereferenced directly, so an empty image has to give a pointer to an empty
  // vector and not a null one.
  EXPECT_TRUE(empty.GetPngBytes()->empty());
  EXPECT_TRUE(empty.EncodeJpeg(90).empty());
  EXPECT_EQ(empty.GetBitmap().pixels(), nullptr);
  EXPECT_TRUE(ImageValue::FromImageSet(ScaledImageSet()).IsEmpty());

  std::vector<uint8_t> png;
  ASSERT_TRUE(EncodePng(Checkerboard(6), false, &png));
  ImageValue image = ImageValue::FromPngBytes(png);
  ASSERT_FALSE(image.IsEmpty());
  EXPECT_TRUE(image.HasRepresentation(ImageValue::kPng));
  // Equal to the input byte for byte, as the bytes are kept and not encoded again from the bitmap.
  EXPECT_EQ(*image.GetPngBytes(), png);
  EXPECT_EQ(image.GetBitmap().width(), 6);
  EXPECT_FALSE(image.EncodeJpeg(80).empty());
  // Copies share the set: a representation added through one is seen by the other.
  ImageValue copy = image;
  // This is a handle on the set inside the image, so adding to it reaches the original although
  // neither image is named in the call.
  ScaledImageSet shared = copy.GetImageSet();
  shared.AddRepresentation(ScaledBitmap(Checkerboard(12), 2.0f));
  EXPECT_EQ(image.GetImageSet().representations().size(), 2u);
  // Bytes that do not decode leave no image at all, not even one that holds only the PNG kind.
  EXPECT_TRUE(ImageValue::FromPngBytes({1, 2, 3}).IsEmpty());
}

TEST(ScaleFactorTest, SupportedFactorsAreSettable) {
  // The list is shared by the whole process, so it is saved here and put back below for the tests
  // that run later. The check in between is an EXPECT, so a failure does not skip the restoring.
  const std::vector<ScaleFactorCode> before = GetSupportedScaleFactors();
  SetSupportedScaleFactors({ScaleFactorCode::k100Percent});
  EXPECT_EQ(GetSupportedScaleFactors(), std::vector<ScaleFactorCode>{ScaleFactorCode::k100Percent});
  SetSupportedScaleFactors(before);
  EXPECT_EQ(ScaleForScaleFactorCode(ScaleFactorCode::k200Percent), 2.0f);
  // Code 0 gives scale 0, the value that ScaledBitmap takes as unscaled.
  EXPECT_EQ(ScaleForScaleFactorCode(ScaleFactorCode::kNone), 0.0f);
}

}  // namespace
}  // namespace engine::image
