// Image values scaled for the display: the cache, its invalidation, the scaling and turning of the
// bitmap and its anchor, and the window system's image made from the result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "graphics/core/bitmap.h"
#include "render_common/helpers/display_scaled_image.h"

namespace render_common {
namespace {

// A bitmap whose pixel (x, y) is opaque with red x * 16 and green y * 16.
graphics::Bitmap Gradient(int32_t width, int32_t height) {
  graphics::Bitmap bitmap;
  graphics::AllocNative32BitmapPixels(&bitmap, width, height, true);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Each channel has eight bits, so coordinates must stay below 16: 15 gives 240, while 16
      // would give 256 and spill into the next channel up.
      const uint32_t argb = 0xff000000u | static_cast<uint32_t>(x * 16) << 16 | static_cast<uint32_t>(y * 16) << 8;
      std::memcpy(bitmap.view().AddressOf(x, y), &argb, 4);
    }
  }
  return bitmap;
}

uint32_t At(const graphics::Bitmap& bitmap, int32_t x, int32_t y) {
  uint32_t argb;
  std::memcpy(&argb, bitmap.view().AddressOf(x, y), 4);
  return argb;
}

// Stands in for the window system: it keeps the size, anchor and scale it was handed but not the
// pixels, and its count tells a reused image from a newly made one.
class CountingFactory final : public PlatformImageFactory {
 public:
  std::shared_ptr<const PlatformImage> CreateImage(const graphics::Bitmap& bitmap, ImageAnchor anchor,
                                                   float image_scale) override {
    ++made;
    auto image = std::make_shared<PlatformImage>();
    image->width = bitmap.width();
    image->height = bitmap.height();
    image->anchor = anchor;
    image->image_scale = image_scale;
    return image;
  }
  int made = 0;
};

// Installs a factory for one test. The registered pointer does not own it, so the factory must be
// declared before this object: destruction runs in reverse, and the pointer is cleared while the
// factory still exists.
class ScopedFactory {
 public:
  explicit ScopedFactory(PlatformImageFactory* factory) { SetPlatformImageFactory(factory); }
  ~ScopedFactory() { SetPlatformImageFactory(nullptr); }
};

platform::DisplayInfo DisplayAt(float scale) {
  platform::DisplayInfo display;
  display.id = 1;
  display.scale_factor = scale;
  return display;
}

TEST(DisplayScaledImageTest, ScalesOnceUntilTheScaleChanges) {
  CountingFactory factory;
  ScopedFactory installed(&factory);
  DisplayScaledImageValue value(Gradient(8, 4), {6, 2}, 1.0f);
  EXPECT_FALSE(value.has_scaled_copy());
  EXPECT_EQ(value.display_scale(), 1.0f);
  EXPECT_EQ(value.orientation(), 0u);

  value.SetDisplayScale(DisplayAt(2.0f));
  ImageValue first, second;
  value.GetForDisplay(&first);
  value.GetForDisplay(&second);
  EXPECT_EQ(value.scale_count(), 1);
  EXPECT_EQ(factory.made, 1);
  for (const ImageValue* v : {&first, &second}) {
    EXPECT_EQ(v->kind, kOwnBitmapImageKind);
    EXPECT_EQ(v->bitmap.width(), 16);
    EXPECT_EQ(v->bitmap.height(), 8);
    EXPECT_EQ(v->anchor, (ImageAnchor{12, 4}));
    EXPECT_EQ(v->image_scale, 2.0f);
    ASSERT_NE(v->platform_image, nullptr);
    EXPECT_EQ(v->platform_image->width, 16);
  }
  EXPECT_EQ(first.platform_image, second.platform_image) << "one image for the cached copy";

  // The same scale keeps the copy; another one, or a scale that is not a number, drops it.
  value.SetDisplayScale(DisplayAt(2.0f));
  value.GetForDisplay(&second);
  EXPECT_EQ(value.scale_count(), 1);
  value.SetDisplayScale(DisplayAt(1.5f));
  EXPECT_FALSE(value.has_scaled_copy());
  // Setting a scale only drops the old copy; this read makes the new one, 8 * 1.5 = 12 pixels
  // wide.
  value.GetForDisplay(&second);
  EXPECT_EQ(value.scale_count(), 2);
  EXPECT_EQ(second.bitmap.width(), 12);
  value.SetDisplayScale(DisplayAt(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(value.has_scaled_copy());
  value.GetForDisplay(&second);
  EXPECT_EQ(value.scale_count(), 3);
  value.SetDisplayScale(DisplayAt(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(value.has_scaled_copy()) << "NaN never equals the stored NaN";
  // Scaling by NaN fails: the copy keeps the bitmap as it is, at its own scale.
  value.GetForDisplay(&second);
  EXPECT_EQ(second.bitmap.width(), 8);
  EXPECT_EQ(second.image_scale, 1.0f);
  EXPECT_EQ(second.anchor, (ImageAnchor{6, 2}));
}

TEST(DisplayScaledImageTest, TheFactorIsDisplayScaleOverImageScale) {
  CountingFactory factory;
  ScopedFactory installed(&factory);
  // Drawn for a scale-2 display, shown on a scale-1 one: halved.
  DisplayScaledImageValue value(Gradient(8, 8), {7, 3}, 2.0f);
  ImageValue out;
  // No display has been set, so the display scale is still the initial 1 and the factor is 1 / 2.
  // The anchor (7, 3) becomes (3.5, 1.5) and its fractions are cut off; rounding up would give (4,
  // 2).
  value.GetForDisplay(&out);
  EXPECT_EQ(out.bitmap.width(), 4);
  EXPECT_EQ(out.anchor, (ImageAnchor{3, 1}));
  EXPECT_EQ(out.image_scale, 1.0f);
  EXPECT_EQ(out.platform_image->image_scale, 1.0f);
}

TEST(DisplayScaledImageTest, OtherKindsArePlainValues) {
  CountingFactory factory;
  ScopedFactory installed(&factory);
  ImageValue source;
  source.kind = 2;
  source.bitmap = Gradient(4, 4);
  DisplayScaledImageValue value(source);
  value.SetDisplayScale(DisplayAt(3.0f));
  ImageValue out;
  // A kind that differs from the source's goes in first, so the check below proves that the call
  // writes it.
  out.kind = 45;
  value.GetForDisplay(&out);
  EXPECT_EQ(out.kind, 2);
  // Only the kind passes over: the source's pixels are not handed out, and no scaling or platform
  // image is spent on them even at scale 3.
  EXPECT_EQ(out.bitmap.pixels(), nullptr);
  EXPECT_EQ(out.platform_image, nullptr);
  EXPECT_EQ(value.scale_count(), 0);
  EXPECT_EQ(factory.made, 0);
}

TEST(DisplayScaledImageTest, OrientationsTurnTheBitmapAndItsAnchor) {
  // A quarter turn goes clockwise and swaps the sides: in a source of height h, (x, y) lands at (h
  // - 1 - y, x), so the anchor (2, 0) of the 3 by 2 bitmap goes to (1, 2). 450 acts as 90, a full
  // turn being taken off, and 45, no multiple of 90, turns nothing.
  struct Case {
    uint32_t orientation;
    int32_t width, height;
    ImageAnchor anchor;
    // Where the source's top-left and top-right pixels land.
    ImageAnchor top_left, top_right;
  } cases[] = {
      {0, 3, 2, {2, 0}, {0, 0}, {2, 0}},   {90, 2, 3, {1, 2}, {1, 0}, {1, 2}},
      {180, 3, 2, {0, 1}, {2, 1}, {0, 1}}, {270, 2, 3, {0, 0}, {0, 2}, {0, 0}},
      {45, 3, 2, {2, 0}, {0, 0}, {2, 0}},  {450, 2, 3, {1, 2}, {1, 0}, {1, 2}},
  };
  for (const auto& c : cases) {
    graphics::Bitmap bitmap = Gradient(3, 2);
    ImageAnchor anchor{2, 0};
    ASSERT_TRUE(ScaleImageForDisplay(&bitmap, &anchor, 1.0f, c.orientation)) << c.orientation;
    EXPECT_EQ(bitmap.width(), c.width) << c.orientation;
    EXPECT_EQ(bitmap.height(), c.height) << c.orientation;
    EXPECT_EQ(anchor, c.anchor) << c.orientation;
    EXPECT_EQ(At(bitmap, c.top_left.x, c.top_left.y), 0xff000000u) << c.orientation;
    // The anchor starts on this top-right pixel, whose red is 2 * 16 = 0x20, so both must end in
    // the same place.
    EXPECT_EQ(At(bitmap, c.top_right.x, c.top_right.y), 0xff200000u) << c.orientation;
  }
}

TEST(DisplayScaledImageTest, ScalingRefusesWhatItCannotScale) {
  graphics::Bitmap empty;
  ImageAnchor anchor{1, 1};
  EXPECT_FALSE(ScaleImageForDisplay(&empty, &anchor, 2.0f, 0));
  graphics::Bitmap bitmap = Gradient(4, 4);
  // One bitmap serves all four rounds, which works only because a refusal leaves it and the anchor
  // alone. At 5000 its sides would be 20000 pixels.
  for (float factor : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), 5000.0f}) {
    EXPECT_FALSE(ScaleImageForDisplay(&bitmap, &anchor, factor, 0)) << factor;
    EXPECT_EQ(bitmap.width(), 4) << "unchanged";
    EXPECT_EQ(anchor, (ImageAnchor{1, 1}));
  }
  // A tiny factor still leaves one pixel, with the anchor on it; an anchor past the edge is pulled in.
  ASSERT_TRUE(ScaleImageForDisplay(&bitmap, &anchor, 0.01f, 0));
  EXPECT_EQ(bitmap.width(), 1);
  EXPECT_EQ(anchor, (ImageAnchor{0, 0}));
  graphics::Bitmap wide = Gradient(4, 4);
  ImageAnchor outside{40, -3};
  ASSERT_TRUE(ScaleImageForDisplay(&wide, &outside, 2.0f, 0));
  // Doubling gives (80, -6) on a bitmap now 8 by 8, so the anchor is held to the last column, 7,
  // and the first row, 0.
  EXPECT_EQ(outside, (ImageAnchor{7, 0}));
}

TEST(DisplayScaledImageTest, TheDefaultFactoryGivesPremultipliedArgb) {
  graphics::Bitmap bitmap;
  ASSERT_TRUE(graphics::TryAllocNative32BitmapPixels(&bitmap, 2, 1, false));
  const uint32_t half_red = 0x80800000u;  // premultiplied: red at full intensity, half covered
  const uint32_t clear = 0;
  std::memcpy(bitmap.view().AddressOf(0, 0), &half_red, 4);
  std::memcpy(bitmap.view().AddressOf(1, 0), &clear, 4);
  // No factory is installed here, so this is the built-in one. It pulls the anchor (5, 5) onto the
  // 2 by 1 bitmap and hands the pixels on as they are, without dividing colour by alpha.
  auto image = GetPlatformImageFactory()->CreateImage(bitmap, {5, 5}, 1.25f);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 1);
  EXPECT_EQ(image->argb, (std::vector<uint32_t>{half_red, clear}));
  EXPECT_EQ(image->anchor, (ImageAnchor{1, 0}));
  EXPECT_EQ(image->image_scale, 1.25f);
  // A bitmap without pixels gives no image, so callers must be ready for null.
  EXPECT_EQ(GetPlatformImageFactory()->CreateImage(graphics::Bitmap(), {0, 0}, 1.0f), nullptr);
}

}  // namespace
}  // namespace render_common
