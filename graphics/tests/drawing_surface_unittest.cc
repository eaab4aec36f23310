/*
 * Draws and writes into raster surfaces whose memory the test can read directly, then checks the
 * bytes, the snapshots and the announcements that result. Creation comes first, with its stride
 * and size limits and the release callback. Snapshots are then compared across a draw, and a
 * subclass that logs AboutToChange shows which mode a write or draw announces, and that a refusal
 * stops a pixel write.
 */
#include "graphics/canvas/drawing_surface.h"

#include <gtest/gtest.h>

#include <vector>

#include "graphics/core/color_type.h"

namespace graphics {
namespace {

// A bitmap surface that remembers what it was told.
class WatchedSurface final : public BitmapSurface {
 public:
  explicit WatchedSurface(const Bitmap& bitmap) : BitmapSurface(bitmap, true, nullptr) {}
  // The mode is logged before the refusal is decided, so a refused change still appears in modes,
  // though the base class is not told of it.
  bool AboutToChange(int32_t mode) override {
    modes.push_back(mode);
    return refuse ? false : BitmapSurface::AboutToChange(mode);
  }
  std::vector<int32_t> modes;
  bool refuse = false;
};

// Reads the pixel as one 32-bit word, so the image must use a four-byte colour type and (x, y)
// must lie inside it.
uint32_t PixelOf(const ImmutableImage& image, int32_t x, int32_t y) {
  Bitmap bitmap;
  EXPECT_TRUE(image.GetReadOnlyBitmap(&bitmap));
  return static_cast<const uint32_t*>(bitmap.view().AddressOf(x, y))[0];
}

TEST(DrawingSurfaceTest, ArgumentsTable) {
  // A row of 10 four-byte pixels takes 40 bytes. Of the strides below, 36 holds nine pixels, 42 is
  // no multiple of four, and 64 leaves 24 bytes of padding.
  const ImageDescription rgba = MakeImageDescription(10, 4, kNative32ColorType, kPremulAlphaType);
  struct Case {
    const char* name;
    ImageDescription description;
    uint64_t stride;
    bool valid;
  } cases[] = {
      {"stride to compute", rgba, kComputeRowStride, true},
      {"exact stride", rgba, 40, true},
      {"padded stride", rgba, 64, true},
      {"stride shorter than a row", rgba, 36, false},
      {"stride not a whole pixel", rgba, 42, false},
      {"zero width", MakeImageDescription(0, 4, kNative32ColorType, kPremulAlphaType), kComputeRowStride, false},
      {"side past 536870911", MakeImageDescription(536870912, 1, kAlpha8ColorType, kPremulAlphaType),
       kComputeRowStride, false},
      {"unknown colour type", MakeImageDescription(4, 4, 0, kPremulAlphaType), 16, false},
      {"2^31 bytes", MakeImageDescription(16384, 32768, kNative32ColorType, kPremulAlphaType), 65536, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidBitmapSurfaceArgs(c.description, c.stride), c.valid) << c.name;

  std::vector<uint32_t> pixels(40);
  EXPECT_TRUE(MakeBitmapSurfaceNoRelease(rgba, pixels.data(), kComputeRowStride, nullptr));
  EXPECT_FALSE(MakeBitmapSurfaceNoRelease(rgba, nullptr, kComputeRowStride, nullptr));
  EXPECT_FALSE(MakeBitmapSurfaceNoRelease(rgba, pixels.data(), 36, nullptr));
  // A computed stride is checked like a given one: 16384 x 32768 pixels need 2^31 bytes.
  uint8_t one = 0;
  EXPECT_FALSE(MakeBitmapSurfaceNoRelease(MakeImageDescription(16384, 32768, kNative32ColorType, kPremulAlphaType),
                                          &one, kComputeRowStride, nullptr));
  // The caller's release runs once, also for a refused surface.
  int releases = 0;
  auto release = [](void*, void* context) { ++*static_cast<int*>(context); };
  RefPtr<DrawingSurface> released = MakeBitmapSurface(rgba, pixels.data(), 40, release, &releases, nullptr);
  ASSERT_TRUE(released);
  released = nullptr;
  EXPECT_EQ(releases, 1);
  // 37 is shorter than the 40-byte row. The count still reaches 2, so after a refusal the pixels
  // have already been handed back and the caller must not release them again.
  EXPECT_FALSE(MakeBitmapSurface(rgba, pixels.data(), 37, release, &releases, nullptr));
  EXPECT_EQ(releases, 2);
}

TEST(DrawingSurfaceTest, SnapshotsStayWhatTheyWere) {
  const ImageDescription description = MakeImageDescription(8, 8, kNative32ColorType, kPremulAlphaType);
  std::vector<uint32_t> pixels(64, 0xFFFFFFFF);
  RefPtr<DrawingSurface> surface = MakeBitmapSurfaceNoRelease(description, pixels.data(), 32, nullptr);
  ASSERT_TRUE(surface);
  RefPtr<ImmutableImage> first = GetSurfaceSnapshot(surface.get());
  ASSERT_TRUE(first);
  EXPECT_EQ(GetSurfaceSnapshot(surface.get()), first);  // made once, then shared
  const uint32_t generation = surface->generation_id();
  Paint red;
  SetPaintColor(&red, 0xFFFF0000);
  DrawCanvasRect(surface->canvas(), {0, 0, 4, 4}, red);
  // The draw lands straight in the caller's memory, while the first snapshot keeps its white
  // pixel.
  EXPECT_EQ(pixels[0], 0xFFFF0000u);
  EXPECT_EQ(PixelOf(*first, 0, 0), 0xFFFFFFFFu);
  EXPECT_NE(surface->generation_id(), generation);
  RefPtr<ImmutableImage> second = GetSurfaceSnapshot(surface.get());
  EXPECT_NE(second, first);
  EXPECT_EQ(PixelOf(*second, 0, 0), 0xFFFF0000u);
  // A canvas's new surface is a raster surface of its own pixels.
  RefPtr<DrawingSurface> beside = MakeCanvasSurface(surface->canvas(), description);
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->width(), 8);
  // (3, 3) is red in the first surface, so a zero here shows that the new one starts cleared
  // instead of sharing or copying those pixels.
  EXPECT_EQ(PixelOf(*GetSurfaceSnapshot(beside.get()), 3, 3), 0u);
}

TEST(DrawingSurfaceTest, WritesAndDrawsAreAnnounced) {
  Bitmap bitmap;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 6, 6, false));
  EraseBitmap(&bitmap, 0);
  RefPtr<WatchedSurface> surface = MakeRef<WatchedSurface>(bitmap);
  std::vector<uint32_t> blue(4 * 4, 0xFF0000FF);
  PixelView view;
  view.pixels = blue.data();
  view.row_bytes = 16;
  view.info = MakeImageDescription(4, 4, kNative32ColorType, kPremulAlphaType);
  WriteSurfacePixels(surface.get(), view, 10, 10);  // outside: nothing
  EXPECT_TRUE(surface->modes.empty());
  // The block covers x 4 to 7 and y -2 to 1; clipped to the 6 x 6 surface, x 4 to 5 and y 0 to 1
  // remain. The pixels around that part must survive, hence the retain mode.
  WriteSurfacePixels(surface.get(), view, 4, -2);
  ASSERT_EQ(surface->modes.size(), 1u);
  EXPECT_EQ(surface->modes[0], kSurfaceRetainContent);
  EXPECT_EQ(static_cast<const uint32_t*>(bitmap.view().AddressOf(5, 1))[0], 0xFF0000FFu);
  EXPECT_EQ(static_cast<const uint32_t*>(bitmap.view().AddressOf(3, 1))[0], 0u);
  std::vector<uint32_t> large(8 * 8, 0xFF00FF00);
  view.pixels = large.data();
  view.row_bytes = 32;
  view.info = MakeImageDescription(8, 8, kNative32ColorType, kPremulAlphaType);
  surface->refuse = true;
  // From (-1, -1) the 8 x 8 block reaches 6 both ways and so covers the whole surface.
  WriteSurfacePixels(surface.get(), view, -1, -1);  // a full overwrite, refused
  EXPECT_EQ(surface->modes.back(), kSurfaceDiscardContent);
  EXPECT_EQ(static_cast<const uint32_t*>(bitmap.view().AddressOf(0, 0))[0], 0u);
  surface->refuse = false;
  // An opaque paint over the whole surface may discard; a rect keeps the rest.
  Paint opaque;
  SetPaintColor(&opaque, 0xFF123456);
  DrawCanvasPaint(surface->canvas(), opaque);
  EXPECT_EQ(surface->modes.back(), kSurfaceDiscardContent);
  DrawCanvasRect(surface->canvas(), {0, 0, 2, 2}, opaque);
  EXPECT_EQ(surface->modes.back(), kSurfaceRetainContent);
  Paint half;
  // Alpha 0x80 lets the old pixels show through, so even a paint over the whole surface has to
  // retain them.
  SetPaintColor(&half, 0x80123456);
  DrawCanvasPaint(surface->canvas(), half);
  EXPECT_EQ(surface->modes.back(), kSurfaceRetainContent);
}

}  // namespace
}  // namespace graphics
