#include "graphics/canvas/raster_device.h"

#include <cstring>

#include "graphics/core/path_builder.h"
#include "graphics/tests/raster_draw_fixtures.h"
#include "gtest/gtest.h"

namespace graphics {
namespace {

// A device over a bitmap without pixels: enough for clip and tiling decisions at any size.
RefPtr<RasterDevice> DeviceWithoutPixels(int32_t w, int32_t h) {
  Bitmap bitmap;
  EXPECT_TRUE(SetBitmapFormat(&bitmap, MakeNative32ImageDescription(w, h, kPremulAlphaType), 0));
  return MakeRef<RasterDevice>(bitmap, SurfaceProperties{}, 0);
}

TEST(RasterDeviceTest, LargeDevicesIgnoreAntiAliasedClips) {
  struct Case {
    int32_t width;
    bool no_anti_alias;
  } cases[] = {{16384, true}, {16383, false}};
  for (const Case& c : cases) {
    RefPtr<RasterDevice> device = DeviceWithoutPixels(c.width, 100);
    EXPECT_EQ(device->clip_stack().no_anti_alias != 0, c.no_anti_alias);
    RoundedRect oval;
    SetRoundedRectEllipse(&oval, {10.5f, 10.5f, 60.5f, 60.5f});
    device->Save();
    EXPECT_TRUE(RasterDeviceClipRRect(device.get(), oval, kClipIntersect, true));
    EXPECT_EQ(device->clip().aliased != 0, c.no_anti_alias) << c.width;
  }
}

TEST(RasterDeviceTest, ClipSavesMaterialiseAndRestorePops) {
  RefPtr<RasterDevice> device = DeviceWithoutPixels(100, 100);
  device->Save();
  device->Save();
  EXPECT_TRUE(RasterDeviceClipPath(device.get(), MakeRectPath({10, 10, 50, 50}, 0, 0), kClipIntersect, false));
  ASSERT_EQ(device->clip_stack().records.size(), 2u);
  EXPECT_EQ(device->clip_stack().records[0].deferred_saves, 1);
  EXPECT_EQ(device->clip().bounds(), (IntRect{10, 10, 50, 50}));
  EXPECT_FALSE(RasterDeviceClipPath(device.get(), MakeRectPath({60, 60, 70, 70}, 0, 0), kClipIntersect, false));
  EXPECT_TRUE(device->IsClipEmpty());
  device->Restore();
  EXPECT_EQ(device->clip().bounds(), (IntRect{0, 0, 100, 100}));
  device->Restore();
  EXPECT_EQ(device->clip_stack().records.size(), 1u);
  EXPECT_EQ(device->clip_stack().records[0].deferred_saves, 0);
}

TEST(RasterDeviceTest, TilingDecisions) {
  {
    RefPtr<RasterDevice> device = DeviceWithoutPixels(8191, 8191);
    DrawTiler tiler(device.get(), nullptr);
    EXPECT_FALSE(tiler.needs_tiling());
    EXPECT_FALSE(tiler.done());
  }
  RefPtr<RasterDevice> device = DeviceWithoutPixels(8192, 100);
  struct Case {
    Rect bounds;
    bool tiled;
    int tiles;
  } cases[] = {
      {{0, 0, 8000, 100}, false, 1},
      {{8000, 0, 8300, 100}, true, 1},
      {{0, 0, 8300, 100}, true, 2},
      {{9000, 0, 9100, 100}, false, 0},  // misses the clip
  };
  for (const Case& c : cases) {
    DrawTiler tiler(device.get(), &c.bounds);
    EXPECT_EQ(tiler.needs_tiling(), c.tiled) << c.bounds.left;
    int tiles = tiler.done() ? 0 : 1;
    if (tiler.needs_tiling()) {
      tiles = 0;
      IntRect first;
      while (tiler.Next()) {
        if (tiles++ == 0) first = tiler.draw().clip->bounds();
      }
      // The first tile starts at the area's left edge, in tile coordinates at 0.
      EXPECT_EQ(first.left, 0);
    }
    EXPECT_EQ(tiles, c.tiles) << c.bounds.left;
  }
  // Without bounds the whole clip is tiled: two tiles across 8192 pixels.
  DrawTiler tiler(device.get(), nullptr);
  int tiles = 0;
  while (tiler.Next()) ++tiles;
  EXPECT_EQ(tiles, 2);
}

TEST(RasterDeviceTest, DrawsGoOncePerTile) {
  RefPtr<RasterDevice> device = CreateRasterDevice(MakeNative32ImageDescription(8192, 100, 2), {}, nullptr);
  ASSERT_TRUE(device);
  RecordingChooser chooser;
  device->set_chooser(&chooser);
  RasterDeviceDrawRect(device.get(), {10, 10, 8000, 90}, Paint());
  EXPECT_EQ(chooser.choices.size(), 1u);
  chooser.choices.clear();
  RasterDeviceDrawRect(device.get(), {8000, 10, 8300, 90}, Paint());
  EXPECT_EQ(chooser.choices.size(), 1u);
  EXPECT_EQ(chooser.counter.pixels, 7990 * 80 + 192 * 80);
  chooser.choices.clear();
  RasterDeviceDrawRect(device.get(), {0, 10, 8300, 90}, Paint());
  EXPECT_EQ(chooser.choices.size(), 2u);
  // The second tile draws in its own coordinates.
  EXPECT_EQ(chooser.choices[1].matrix[2], -8191);

  // A draw whose bounds miss the clip never reaches the draw operations.
  chooser.choices.clear();
  device->Save();
  RasterDeviceClipPath(device.get(), MakeRectPath({8100, 0, 8192, 100}, 0, 0), kClipIntersect, false);
  RasterDeviceDrawRect(device.get(), {10, 10, 20, 20}, Paint());
  VectorPath path = MakeRectPath({10, 10, 30, 30}, 0, 0);
  RasterDeviceDrawPath(device.get(), path, Paint(), true);
  EXPECT_TRUE(chooser.choices.empty());
}

TEST(RasterDeviceTest, TiledPathDrawsNeverModifyThePath) {
  RefPtr<RasterDevice> device = CreateRasterDevice(MakeNative32ImageDescription(9000, 20, 2), {}, nullptr);
  ASSERT_TRUE(device);
  RecordingChooser chooser;
  device->set_chooser(&chooser);
  VectorPath path = MakeRectPath({100, 2, 8900, 18}, 0, 0);
  const VectorPath copy = path;
  RasterDeviceDrawPath(device.get(), path, Paint(), true);
  EXPECT_EQ(chooser.choices.size(), 2u);
  EXPECT_FALSE(device->last_path_mutable_for_testing());
  EXPECT_TRUE(VectorPathEquals(path, copy));
  RasterDeviceDrawPath(device.get(), MakeRectPath({100, 2, 200, 18}, 0, 0), Paint(), true);
  EXPECT_TRUE(device->last_path_mutable_for_testing());
}

class NoHandleAllocator final : public RasterHandleAllocator {
 public:
  uintptr_t AllocateBitmap(const ImageDescription&, Bitmap*) override { return 0; }
};

TEST(RasterDeviceTest, Creation) {
  // Colour types without alpha give opaque bitmaps.
  RefPtr<RasterDevice> rgb = CreateRasterDevice(MakeImageDescription(4, 4, kRgb565ColorType, 2), {}, nullptr);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->bitmap().alpha_type(), kOpaqueAlphaType);
  RefPtr<RasterDevice> premul = CreateRasterDevice(MakeNative32ImageDescription(4, 4, 2), {}, nullptr);
  ASSERT_TRUE(premul);
  EXPECT_EQ(premul->bitmap().alpha_type(), kPremulAlphaType);
  EXPECT_EQ(static_cast<const uint32_t*>(premul->bitmap().pixels())[15], 0u);  // zeroed

  NoHandleAllocator none;
  EXPECT_FALSE(CreateRasterDevice(MakeNative32ImageDescription(4, 4, 2), {}, &none));
  HeapRasterHandleAllocator heap;
  RefPtr<RasterDevice> handled = CreateRasterDevice(MakeNative32ImageDescription(4, 4, 2), {}, &heap);
  ASSERT_TRUE(handled);
  EXPECT_EQ(GetRasterDeviceHandle(*handled), reinterpret_cast<uintptr_t>(handled->bitmap().pixels()));

  EXPECT_FALSE(CreateRasterDevice(MakeNative32ImageDescription(-1, 4, 2), {}, nullptr));
  EXPECT_FALSE(CreateRasterDevice(MakeImageDescription(4, 4, kUnknownColorType, 2), {}, nullptr));

  // Compatible devices of layers with an image filter are native 32-bit.
  Paint layer;
  SetPaintImageFilter(&layer, nullptr);
  RasterDeviceCreateRequest request{MakeImageDescription(4, 4, kRgba8888ColorType, 2), 1, nullptr};
  RefPtr<RasterDevice> compatible = CreateCompatibleRasterDevice(*premul, request, &layer);
  ASSERT_TRUE(compatible);
  EXPECT_EQ(compatible->bitmap().color_type(), kRgba8888ColorType);
  EXPECT_EQ(compatible->surface_properties().pixel_geometry, 1);
}

TEST(RasterDeviceTest, ImageRectWithAStrokingPaintFills) {
  RefPtr<RasterDevice> device = CreateRasterDevice(MakeNative32ImageDescription(32, 32, 2), {}, nullptr);
  ASSERT_TRUE(device);
  Bitmap pixels;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&pixels, 8, 8, true));
  EraseBitmap(&pixels, 0xFF00FF00);
  RefPtr<SubsetImage> image;
  ASSERT_TRUE(MakeRasterSubsetImage(&image, {0, 0, 8, 8}, pixels, {}));
  RecordingChooser chooser;
  chooser.give_shader = true;
  device->set_chooser(&chooser);
  Paint stroke;
  SetPaintStyle(&stroke, kStrokeStyle);
  SetPaintStrokeWidth(&stroke, 3);
  // A fractional source with linear sampling and the strict constraint needs the shader route.
  const Rect source = {1.5f, 1.5f, 6.5f, 6.5f};
  RasterDeviceDrawImageRect(device.get(), *image, &source, {0, 0, 20, 20}, SamplingChoice::Linear(), stroke, 1);
  EXPECT_EQ(chooser.shaders, 1);
  ASSERT_EQ(chooser.choices.size(), 1u);
  EXPECT_EQ(chooser.choices[0].paint.style(), kFillStyle);
  EXPECT_TRUE(chooser.choices[0].paint.shader);

  // A whole-pixel subset under an integer translation is a sprite.
  chooser.choices.clear();
  chooser.shaders = 0;
  const Rect whole_pixels = {2, 2, 6, 6};
  RasterDeviceDrawImageRect(device.get(), *image, &whole_pixels, {10, 10, 14, 14}, {}, Paint(), 0);
  EXPECT_EQ(chooser.sprites, 1);
  EXPECT_EQ(chooser.shaders, 0);
  EXPECT_EQ(static_cast<const uint32_t*>(device->bitmap().pixels())[10 * 32 + 10], 0xFF00FF00u);
  EXPECT_EQ(static_cast<const uint32_t*>(device->bitmap().pixels())[14 * 32 + 14], 0u);
}

TEST(RasterDeviceTest, SnapshotsShareOrCopy) {
  RefPtr<RasterDevice> device = CreateRasterDevice(MakeNative32ImageDescription(8, 8, 2), {}, nullptr);
  ASSERT_TRUE(device);
  RefPtr<SubsetImage> shared, copied;
  ASSERT_TRUE(SnapRasterDeviceSubset(device.get(), &shared, {0, 0, 8, 8}, false));
  ASSERT_TRUE(SnapRasterDeviceSubset(device.get(), &copied, {0, 0, 8, 8}, true));
  RasterDeviceDrawPaint(device.get(), Paint());
  Bitmap a, b;
  ASSERT_TRUE(shared->GetBitmap(&a));
  ASSERT_TRUE(copied->GetBitmap(&b));
  EXPECT_EQ(static_cast<const uint32_t*>(a.pixels())[0], 0xFF000000u);
  EXPECT_EQ(static_cast<const uint32_t*>(b.pixels())[0], 0u);
}

}  // namespace
}  // namespace graphics
