// Icon files made by ffmpeg read back to ffmpeg's pixels; malformed directories and bitmaps are
// refused; entries are chosen by size; the thumbnail cache is found where the desktop keeps it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "engine/common/image/codecs.h"
#include "engine/common/image/tests/ffmpeg_images.h"
#include "platform/icon/ico_reader.h"
#include "platform/icon/icon.h"
#include "platform/icon/thumbnail_cache.h"

namespace platform {
namespace {

namespace image_test = engine::image::test;

// Icons are made with ffmpeg in a temporary folder, read back as bytes and passed through the
// steps of the reader: the directory is parsed first, then an entry is chosen by size, then its
// image is decoded. Broken files are made by overwriting single fields of a good one, so each case
// fails for one known reason. The remaining tests cover icons made from bitmaps and the lookup of
// cached thumbnails, which uses the same temporary folder as its cache.
class IconTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  base::FilePath Path(const std::string& name) const { return dir_.GetPath().Append(name); }
  std::string MakeIcon(const std::string& name, int size, const std::vector<std::string>& options) {
    // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
    // returns a string.
    EXPECT_TRUE(image_test::MakeImage(image_test::kAlphaPattern, size, size, options, Path(name)));
    std::string bytes;
    EXPECT_TRUE(base::ReadFileToString(Path(name), &bytes));
    return bytes;
  }

  base::ScopedTempDir dir_;
};

// Icon files are little-endian, so the low byte goes first. Bytes are overwritten in place, and
// the string must already reach past the field.
void PutU16(std::string* s, size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}
void PutU32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One icon file of the single-entry files' images, in the given order.
std::string CombineIcons(const std::vector<std::string>& files) {
  // A file header of 6 bytes is followed by 16 bytes for each entry; with three files the images
  // start at byte 54.
  std::string header(6 + 16 * files.size(), '\0');
  // Type 1 marks an icon; the reserved word before it stays zero.
  PutU16(&header, 2, 1);
  PutU16(&header, 4, static_cast<uint16_t>(files.size()));
  std::string data;
  for (size_t i = 0; i < files.size(); ++i) {
    // Keep the entry as written, pointing at its image in the new file.
    header.replace(6 + 16 * i, 12, files[i].substr(6, 12));
    // The first 12 bytes of an entry (size, depth, length) stay true in the new file, and only the
    // offset changes. It is taken before the image is appended, so it points at the image's first
    // byte.
    PutU32(&header, 6 + 16 * i + 12, static_cast<uint32_t>(header.size() + data.size()));
    // Skips 6 + 16 = 22 bytes, which is right only for a file with one entry whose image follows
    // directly.
    data += files[i].substr(22);
  }
  return header + data;
}

TEST_F(IconTest, EntriesDecodeToFfmpegPixels) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool png;
  } cases[] = {
      {"png.ico", {"-c:v", "png"}, true},
      {"bgra.ico", {"-c:v", "bmp", "-pix_fmt", "bgra"}, false},
      {"bgr24.ico", {"-c:v", "bmp", "-pix_fmt", "bgr24"}, false},
      {"pal8.ico", {"-c:v", "bmp", "-pix_fmt", "pal8"}, false},
      {"rgb555.ico", {"-c:v", "bmp", "-pix_fmt", "rgb555le"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeIcon(c.name, 48, c.options);
    std::vector<IcoEntry> entries;
    ASSERT_TRUE(ReadIcoDirectory(file, &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].is_png, c.png);
    EXPECT_EQ(entries[0].width, 48);
    graphics::Bitmap bitmap;
    ASSERT_TRUE(DecodeIcoEntry(file, entries[0], &engine::image::DecodePng, &bitmap));
    std::optional<image_test::RawImage> reference = image_test::DecodeWithFfmpeg(Path(c.name));
    ASSERT_TRUE(reference);
    // Both sides are compared premultiplied, because the colour of a fully transparent pixel is
    // lost in that form and can't be recovered.
    EXPECT_EQ(image_test::BitmapToPremultipliedRgba(bitmap), image_test::Premultiply(reference->rgba));
    // Without a PNG decoder a PNG entry cannot be read.
    if (c.png) { EXPECT_FALSE(DecodeIcoEntry(file, entries[0], nullptr, &bitmap)); }
  }
}

TEST_F(IconTest, LoadsTheEntryThatFitsTheSize) {
  // The sizes are out of order on purpose, so entry 1 is the largest and entry 2 the middle one,
  // and a choice by position would fail.
  const std::string file = CombineIcons({MakeIcon("16.ico", 16, {"-c:v", "png"}),
                                         MakeIcon("64.ico", 64, {"-c:v", "bmp", "-pix_fmt", "bgra"}),
                                         MakeIcon("32.ico", 32, {"-c:v", "png"})});
  ASSERT_TRUE(base::WriteFile(Path("all.ico"), file));
  std::vector<IcoEntry> entries;
  ASSERT_TRUE(ReadIcoDirectory(file, &entries));
  ASSERT_EQ(entries.size(), 3u);
  // The smallest entry that is large enough wins: 20 takes the 32-pixel one. When none is large
  // enough, as for 256, or the size is zero or negative, the largest is taken.
  const struct {
    int32_t size;
    int32_t entry;
  } choices[] = {{16, 0}, {32, 2}, {20, 2}, {48, 1}, {256, 1}, {0, 1}, {-1, 1}};
  for (const auto& c : choices) EXPECT_EQ(ChooseIcoEntry(entries, c.size), c.entry) << c.size;
  EXPECT_EQ(ChooseIcoEntry({}, 16), -1);

  // No entry has 24 or 100 pixels, yet the icon comes out at exactly the size asked for.
  for (int32_t size : {16, 32, 24, 100}) {
    IconHandle icon = LoadIconFromFile(Path("all.ico"), size, &engine::image::DecodePng);
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->width(), size);
    EXPECT_EQ(icon->height(), size);
  }
  // Size 0 keeps the chosen entry's own size, here the largest.
  IconHandle own = LoadIconFromFile(Path("all.ico"), 0, &engine::image::DecodePng);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->width(), 64);
  EXPECT_FALSE(LoadIconFromFile(Path("missing.ico"), 16, &engine::image::DecodePng));
  ASSERT_TRUE(base::WriteFile(Path("text.ico"), "not an icon"));
  EXPECT_FALSE(LoadIconFromFile(Path("text.ico"), 16, &engine::image::DecodePng));

  // An entry that does not decode is passed over for the next best.
  std::string broken = file;
  // The offsets were read from the intact file and still hold, as only one byte differs.
  broken[entries[2].offset + 1] = 'X';  // the 32-pixel PNG's signature
  ASSERT_TRUE(base::WriteFile(Path("broken.ico"), broken));
  IconHandle fallback = LoadIconFromFile(Path("broken.ico"), 32, &engine::image::DecodePng);
  ASSERT_TRUE(fallback);
  // The width is still 32, though the entry of that size can't be decoded and another one had to
  // supply the picture.
  EXPECT_EQ(fallback->width(), 32);
}

TEST_F(IconTest, MalformedFilesAreRefused) {
  const std::string good = MakeIcon("bgr24.ico", 16, {"-c:v", "bmp", "-pix_fmt", "bgr24"});
  std::vector<IcoEntry> entries;
  ASSERT_TRUE(ReadIcoDirectory(good, &entries));
  // The bitmap header starts here. The offsets used below are 4 for width, 8 for height, 12 for
  // planes, 14 for bits per pixel, 16 for compression and 32 for the number of colours.
  const size_t dib = entries[0].offset;
  // Changes a copy, so that every case starts again from the good file.
  auto with = [&](auto change) {
    std::string s = good;
    change(&s);
    return s;
  };
  // Here directory_ok tells which step must refuse the file: false for the directory, true when
  // the directory reads well and decoding has to fail. The stored height covers the colour rows
  // and the mask rows, so a 16-pixel icon holds 32, and writing 16 there contradicts the
  // directory; 0xFFFFFFE0 is -32.
  const struct {
    const char* what;
    std::string file;
    bool directory_ok;
  } cases[] = {
      {"empty", "", false},
      {"header only", good.substr(0, 6), false},
      {"reserved word set", with([](std::string* s) { PutU16(s, 0, 1); }), false},
      {"type 3", with([](std::string* s) { PutU16(s, 2, 3); }), false},
      {"no entries", with([](std::string* s) { PutU16(s, 4, 0); }), false},
      {"more entries than bytes", with([](std::string* s) { PutU16(s, 4, 500); }), false},
      {"entry past the end", with([](std::string* s) { PutU32(s, 6 + 12, 1u << 30); }), false},
      {"entry longer than the file", with([](std::string* s) { PutU32(s, 6 + 8, 0xFFFFFFF0u); }), false},
      {"truncated colours", good.substr(0, dib + 40 + 100), false},
      {"huge width", with([&](std::string* s) { PutU32(s, dib + 4, 1u << 20); }), true},
      {"width other than the directory's", with([&](std::string* s) { PutU32(s, dib + 4, 8); }), true},
      {"height other than the directory's", with([&](std::string* s) { PutU32(s, dib + 8, 16); }), true},
      {"negative height", with([&](std::string* s) { PutU32(s, dib + 8, 0xFFFFFFE0u); }), true},
      {"compressed", with([&](std::string* s) { PutU32(s, dib + 16, 1); }), true},
      {"two bits per pixel", with([&](std::string* s) { PutU16(s, dib + 14, 2); }), true},
      {"two planes", with([&](std::string* s) { PutU16(s, dib + 12, 2); }), true},
      {"header of no known form", with([&](std::string* s) { PutU32(s, dib, 46); }), true},
      {"depth other than the directory's", with([](std::string* s) { PutU16(s, 6 + 6, 32); }), true},
      {"header size beyond entry", with([&](std::string* s) { PutU32(s, dib, 0x7FFFFFFF); }), true},
      // Bit fields announce three masks after the header; here the entry ends first.
      {"masks past the entry", [&] {
         // The file and the entry both end after the 40-byte header, so there are no bytes left
         // for the masks that compression 3 calls for.
         std::string s = good.substr(0, dib + 40);
         PutU32(&s, 6 + 8, 40);
         PutU16(&s, dib + 14, 32);
         PutU32(&s, dib + 16, 3);
         return s;
       }(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IcoEntry> read;
    const bool directory = ReadIcoDirectory(c.file, &read);
    if (c.what == std::string("truncated colours")) {
      // The directory holds, but the entry's length runs past the file.
      EXPECT_FALSE(directory);
      continue;
    }
    EXPECT_EQ(directory, c.directory_ok);
    if (!directory) continue;
    graphics::Bitmap bitmap;
    EXPECT_FALSE(DecodeIcoEntry(c.file, read[0], &engine::image::DecodePng, &bitmap));
    // A refused image must not leave a partly filled bitmap behind.
    EXPECT_EQ(bitmap.pixels(), nullptr);
  }
  // A palette shorter than the bit count's is refused.
  const std::string palette = MakeIcon("pal8.ico", 16, {"-c:v", "bmp", "-pix_fmt", "pal8"});
  ASSERT_TRUE(ReadIcoDirectory(palette, &entries));
  std::string short_palette = palette;
  // Eight bits can index 256 colours, so a count of 253 would leave three indexes without one.
  PutU32(&short_palette, entries[0].offset + 32, 253);
  graphics::Bitmap palette_bitmap;
  EXPECT_TRUE(DecodeIcoEntry(palette, entries[0], nullptr, &palette_bitmap));
  EXPECT_FALSE(DecodeIcoEntry(short_palette, entries[0], nullptr, &palette_bitmap));

  // A mask that is missing leaves the image opaque.
  std::string no_mask = good.substr(0, dib + 40 + 16 * 16 * 3);
  // The entry's length has to shrink to 808 as well, or the directory would be refused for running
  // past the end of the file.
  PutU32(&no_mask, 6 + 8, 40 + 16 * 16 * 3);
  ASSERT_TRUE(ReadIcoDirectory(no_mask, &entries));
  graphics::Bitmap bitmap;
  ASSERT_TRUE(DecodeIcoEntry(no_mask, entries[0], nullptr, &bitmap));
  const std::string rgba = image_test::BitmapToPremultipliedRgba(bitmap);
  // Every fourth byte, starting at index 3, is an alpha value.
  for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(static_cast<uint8_t>(rgba[i]), 255);
}

TEST_F(IconTest, IconsOfBitmapsKeepTheBitmapsSize) {
  graphics::Bitmap bitmap;
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&bitmap, 20, 10, false));
  IconHandle icon = CreateIconFromBitmap(bitmap);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width(), 20);
  EXPECT_EQ(icon->height(), 10);
  graphics::Bitmap back;
  EXPECT_TRUE(IconToBitmap(icon.get(), &back));
  EXPECT_EQ(back.width(), 20);
  EXPECT_FALSE(IconToBitmap(nullptr, &back));
  EXPECT_FALSE(CreateIconFromBitmap(graphics::Bitmap()));
  EXPECT_EQ(GetSystemIconWidth(IconMetric::kLarge), 32);
  EXPECT_EQ(GetSystemIconWidth(IconMetric::kSmall), 16);
}

TEST_F(IconTest, FindsCachedThumbnailsLargeFirst) {
  // The path is escaped byte by byte in UTF-8, so ü becomes two escapes, while the slashes stay.
  EXPECT_EQ(FileUriForThumbnail(base::FilePath("/home/a b/ü.png")), "file:///home/a%20b/%C3%BC.png");
  base::ScopedEnvironmentVariable cache("XDG_CACHE_HOME", dir_.GetPath().value());
  const base::FilePath file("/data/photo 1.jpg");
  EXPECT_FALSE(FindCachedThumbnail(file));
  // The cache names files by the MD5 of their URI.
  std::string digest;
  int exit_code = -1;
  // Python computes the digest apart from the code under test, and end='' keeps a line break out
  // of the file name built from it.
  ASSERT_TRUE(base::GetAppOutput({"/usr/bin/python3", "-c",
                                  "import hashlib,sys;print(hashlib.md5(sys.argv[1].encode()).hexdigest(),end='')",
                                  FileUriForThumbnail(file)},
                                 &digest, &exit_code));
  ASSERT_EQ(exit_code, 0);
  // In the second round both files exist, so finding "large" shows that it is preferred over
  // "normal".
  for (const char* size : {"normal", "large"}) {
    ASSERT_TRUE(base::CreateDirectory(dir_.GetPath().Append("thumbnails").Append(size)));
    ASSERT_TRUE(base::WriteFile(dir_.GetPath().Append("thumbnails").Append(size).Append(digest + ".png"), "x"));
    std::optional<base::FilePath> found = FindCachedThumbnail(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->DirName().BaseName().value(), size);
  }
  // A relative path yields no thumbnail.
  EXPECT_FALSE(FindCachedThumbnail(base::FilePath("relative.png")));
}

}  // namespace
}  // namespace platform
