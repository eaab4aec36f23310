// Every file of the directory named by BRONTILE_IMAGE_CORPUS either fails to decode cleanly or
// decodes to ffmpeg's pixels: as PNG, as JPEG (within the colour conversions' difference) or as an
// icon file with one entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "engine/common/image/codecs.h"
#include "engine/common/image/tests/ffmpeg_images.h"
#include "platform/icon/ico_reader.h"

namespace engine::image {
namespace {

TEST(ImageCorpusTest, EveryFileFailsCleanlyOrMatchesFfmpeg) {
  std::optional<std::string> corpus = base::GetEnv("BRONTILE_IMAGE_CORPUS");
  if (!corpus || corpus->empty()) GTEST_SKIP() << "BRONTILE_IMAGE_CORPUS is not set";
  const std::vector<base::FilePath> files = base::ListDirectory(base::FilePath(*corpus));
  for (const base::FilePath& file : files) {
    if (base::DirectoryExists(file)) continue;
    SCOPED_TRACE(file.value());
    std::string bytes;
    ASSERT_TRUE(base::ReadFileToString(file, &bytes));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    graphics::Bitmap bitmap;
    int tolerance = 0;
    bool decoded = DecodePng(data, bytes.size(), &bitmap);
    if (!decoded && DecodeJpeg(data, bytes.size(), &bitmap)) {
      decoded = true;
      tolerance = 128;
    }
    std::vector<platform::IcoEntry> entries;
    if (!decoded && platform::ReadIcoDirectory(bytes, &entries)) {
      // Only one entry says which image ffmpeg's reading is of.
      decoded = entries.size() == 1 && platform::DecodeIcoEntry(bytes, entries[0], &DecodePng, &bitmap);
    }
    if (!decoded) continue;
    std::optional<test::RawImage> reference = test::DecodeWithFfmpeg(file);
    ASSERT_TRUE(reference) << "decoded here, not by ffmpeg";
    ASSERT_EQ(reference->width, bitmap.width());
    ASSERT_EQ(reference->height, bitmap.height());
    const std::string ours = test::BitmapToPremultipliedRgba(bitmap);
    const std::string theirs = test::Premultiply(reference->rgba);
    EXPECT_LE(test::MaxDifference(ours, theirs), tolerance);
    if (tolerance > 0) {
      double total = 0;
      for (size_t i = 0; i < ours.size(); ++i)
        total += std::abs(static_cast<uint8_t>(ours[i]) - static_cast<uint8_t>(theirs[i]));
      EXPECT_LT(total / static_cast<double>(ours.size()), 8.0);
    }
  }
}

}  // namespace
}  // namespace engine::image
