/*
 * Checks how images take hold of pixels: by copying a bitmap, sharing it, keeping a reference to a
 * data block, or borrowing memory with a release callback. Ownership is observed from outside
 * through pixel addresses, unique ids, reference counts and callback counts. Further tests cover
 * the order of ids and the change of an image's colour space.
 */
#include "graphics/canvas/image.h"

#include "graphics/core/color_space.h"

#include <vector>

#include "gtest/gtest.h"

namespace graphics {
namespace {

TEST(BitmapImageTest, MutablePixelsAreCopiedImmutableOnesShared) {
  Bitmap bitmap;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 10, 10, true));
  EraseBitmap(&bitmap, 0xFF102030);
  RefPtr<ImmutableImage> copied = MakeImageFromBitmap(bitmap);
  ASSERT_TRUE(copied);
  // Overwriting the bitmap after the image was made proves the copy: the image must still show the
  // first colour.
  EraseBitmap(&bitmap, 0xFFFFFFFF);
  Bitmap pixels;
  ASSERT_TRUE(copied->GetReadOnlyBitmap(&pixels));
  EXPECT_NE(pixels.pixels(), bitmap.pixels());
  EXPECT_EQ(static_cast<const uint32_t*>(pixels.pixels())[0], 0xFF102030u);
  EXPECT_TRUE(IsBitmapImmutable(pixels));

  // From here on the pixels cannot change, so a new image may point at the same memory and take
  // over the bitmap's generation id as its own.
  SetBitmapImmutable(&bitmap);
  RefPtr<ImmutableImage> shared = MakeImageFromBitmap(bitmap);
  ASSERT_TRUE(shared->GetReadOnlyBitmap(&pixels));
  EXPECT_EQ(pixels.pixels(), bitmap.pixels());
  EXPECT_EQ(shared->unique_id(), GetBitmapGenerationId(bitmap));

  Bitmap part;
  // The rectangle is given by its edges, so 2 to 6 makes a part 4 pixels wide.
  ASSERT_TRUE(ExtractBitmapSubset(bitmap, &part, {2, 2, 6, 6}));
  RefPtr<ImmutableImage> sub = MakeBitmapImageFromBitmap(part, 2);
  EXPECT_NE(sub->unique_id(), shared->unique_id());  // a fresh id is never a generation id
  EXPECT_EQ(sub->width(), 4);
  EXPECT_FALSE(IsImageLazilyGenerated(*sub));

  EXPECT_FALSE(MakeImageFromBitmap(Bitmap()));
  // This bitmap has a size and format but no pixel memory, which is refused just like the empty
  // bitmap above.
  Bitmap formatted;
  ASSERT_TRUE(SetBitmapFormat(&formatted, MakeNative32ImageDescription(4, 4, kPremulAlphaType), 0));
  EXPECT_FALSE(MakeBitmapImageFromBitmapChecked(formatted, 1));
}

// Fresh image ids and storages' generation ids are drawn from one counter: drawn in turn they
// rise together and never meet.
TEST(BitmapImageTest, ImageIdsAndGenerationIdsComeFromOneCounter) {
  std::vector<uint32_t> ids;
  std::vector<Bitmap> storages;  // kept alive, so that none of their ids is handed out again
  for (int i = 0; i < 50; ++i) {
    Bitmap bitmap;
    ASSERT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 2, 2, true));
    // The order of the three pushes matters, since the loop below expects ids to rise in the order
    // they were asked for. Fifty rounds give 150 ids.
    ids.push_back(GetBitmapGenerationId(bitmap));
    ids.push_back(NextImageUniqueId());
    RefPtr<ImmutableImage> image = MakeBitmapImageFromBitmap(bitmap, 0);
    ASSERT_TRUE(image);
    ids.push_back(image->unique_id());
    storages.push_back(std::move(bitmap));
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_NE(ids[i], 0u) << i;
    // The first id has no predecessor. Comparing neighbours is enough: a list that rises at each
    // step has no duplicates.
    if (i > 0) {
      EXPECT_LT(ids[i - 1], ids[i]) << i;
    }
  }
}

TEST(BitmapImageTest, RecoloringKeepsImagesAlreadyInTheTarget) {
  Bitmap bitmap;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 4, 4, true));
  EraseBitmap(&bitmap, 0xFF804020);
  RefPtr<ImmutableImage> image = MakeImageFromBitmap(bitmap);
  EXPECT_FALSE(GetImageColorSpace(*image));
  // A null target is refused, although the image's own colour space is null and accepted as sRGB.
  EXPECT_FALSE(MakeImageWithColorSpace(*image, nullptr));
  // No colour space is sRGB: the same image comes back.
  EXPECT_EQ(MakeImageWithColorSpace(*image, GetSharedSrgbColorSpace()).get(), image.get());
  RefPtr<ImmutableImage> linear = MakeImageWithColorSpace(*image, GetSharedLinearSrgbColorSpace());
  ASSERT_TRUE(linear);
  EXPECT_NE(linear.get(), image.get());
  EXPECT_TRUE(ColorSpaceEquals(GetImageColorSpace(*linear).get(), GetSharedLinearSrgbColorSpace().get()));
  // The colour is opaque, so premultiplication does not affect the result. The shift by 16 below
  // picks the byte that was 0x80 in 0xFF804020.
  Bitmap pixels;
  ASSERT_TRUE(linear->GetReadOnlyBitmap(&pixels));
  // 0x80 in sRGB is about 0x37 in linear light.
  EXPECT_NEAR(int(static_cast<const uint32_t*>(pixels.pixels())[0] >> 16 & 0xFF), 0x37, 2);
}

TEST(BitmapImageTest, DataImagesCheckTheirArgumentsAndKeepTheData) {
  const ImageDescription description = MakeNative32ImageDescription(4, 3, kPremulAlphaType);
  // A row of 4 pixels at 4 bytes each needs 16 bytes, which is the valid case. In the very wide
  // case 536870912 * 4 is exactly the 2^31 bytes given, so the row is long enough and the sheer
  // size is what gets refused.
  struct Case {
    ImageDescription description;
    uint64_t row_bytes;
    bool valid;
  } cases[] = {
      {description, 16, true},
      {description, 15, false},  // below the width
      {description, 18, false},  // not whole pixels
      {MakeNative32ImageDescription(0, 3, kPremulAlphaType), 16, false},
      {MakeNative32ImageDescription(536870912, 1, kPremulAlphaType), uint64_t{1} << 31, false},
      {MakeImageDescription(4, 3, 0, kPremulAlphaType), 16, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidBitmapImageArgs(c.description, c.row_bytes, nullptr), c.valid);

  // Two rows of 16 bytes, while the description has three and needs 48.
  RefPtr<SharedBytes> small = AllocateSharedBytes(16 * 2);
  EXPECT_FALSE(MakeBitmapImageFromData(description, small, 16));
  EXPECT_EQ(small->count.load(), 1);  // the failed image gave its reference back

  RefPtr<SharedBytes> data = AllocateSharedBytes(16 * 3);
  RefPtr<ImmutableImage> image = MakeBitmapImageFromData(description, data, 16);
  ASSERT_TRUE(image);
  // One reference belongs to the test and one to the image; dropping the image must give back just
  // its own.
  EXPECT_EQ(data->count.load(), 2);
  image = nullptr;
  EXPECT_EQ(data->count.load(), 1);

  struct Released {
    int calls = 0;
  } released;
  std::vector<uint32_t> pixels(12);
  PixelView view;
  view.info = description;
  view.pixels = pixels.data();
  view.row_bytes = 16;
  // The lambda captures nothing and reaches the counter through the context pointer. The image
  // uses the vector's memory directly, so the vector must live until the callback has run.
  image = MakeBitmapImageWithRelease(
      view, [](const void*, void* context) { ++static_cast<Released*>(context)->calls; }, &released);
  ASSERT_TRUE(image);
  EXPECT_EQ(released.calls, 0);
  // Dropping the last reference has to call the release exactly once. It is done here because
  // pixels and released are declared after image and would be destroyed before it at the end of
  // the test.
  image = nullptr;
  EXPECT_EQ(released.calls, 1);
}

}  // namespace
}  // namespace graphics
