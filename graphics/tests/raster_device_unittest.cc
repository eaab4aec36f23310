/*
 * Exercises RasterDevice through the free functions that create it, clip it, draw on it and
 * snapshot it. Clip and tiling decisions are tested on a device whose bitmap has no pixels,
 * drawing on devices from CreateRasterDevice. Several tests plug in a RecordingChooser, so a draw
 * runs from the device through tiling to the chooser, and the recorded choices tell which route it
 * took. The last test replays a scripted scene with DrawSceneFile on devices of two widths and
 * compares their pixels through DeviceAlpha.
 */
#include "graphics/canvas/raster_device.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"

#include "graphics/core/path_builder.h"
#include "graphics/tests/raster_draw_fixtures.h"
#include "gtest/gtest.h"

namespace graphics {
namespace {

// A device over a bitmap without pixels: enough for clip and tiling decisions at any size.
RefPtr<RasterDevice> DeviceWithoutPixels(int32_t w, int32_t h) {
  Bitmap bitmap;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles only
  // in a void function.
  EXPECT_TRUE(SetBitmapFormat(&bitmap, MakeNative32ImageDescription(w, h, kPremulAlphaType), 0));
  return MakeRef<RasterDevice>(bitmap, SurfaceProperties{}, 0);
}

// Brackets the width limit: at 16384 the oval ends up as an aliased clip although anti-aliasing is
// requested, at 16383 the request is honoured.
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

// Save only counts; a record is pushed when a clip follows. Two saves make deferred_saves 2 on the
// base record, and the first clip turns one of them into a second record. The next clip narrows
// that record in place, so one Restore drops both clips and the other merely uses up the remaining
// count.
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
  // Tiling depends on the bounds after clipping to the device. 8000 to 8300 is cut to 8000 to
  // 8192, only 192 wide, but its right edge passes 8191, so it is tiled with a single tile. 0 to
  // 8300 is cut to 8192 pixels, 8191 plus 1, and needs two tiles.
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
    // Without tiling there is no Next loop: the draw happens once, or not at all when the tiler is
    // done from the start.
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

  // Tiles go row by row; each tile's transform moves its origin to (0, 0).
  RefPtr<RasterDevice> square = DeviceWithoutPixels(9000, 9000);
  DrawTiler rows(square.get(), nullptr);
  std::vector<Point> origins;
  while (rows.Next()) {
    const TransformMatrix& m = rows.draw().transform;
    // A tile's translation is minus its origin: the second tile has m[2] = -8191, and negating it
    // gives the origin back.
    origins.push_back({-m[2], -m[5]});
    EXPECT_LE(rows.draw().clip->bounds().right, kMaxTileSize);
    EXPECT_LE(rows.draw().clip->bounds().bottom, kMaxTileSize);
  }
  EXPECT_EQ(origins, (std::vector<Point>{{0, 0}, {8191, 0}, {0, 8191}, {8191, 8191}}));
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
  // The counter is not reset with the choices, so it holds both draws: 7990 x 80 from the first,
  // and 192 x 80 from the second, whose right edge is cut from 8300 to 8192.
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

// The last argument of RasterDeviceDrawPath permits changing the path in place. From 100 to 8900
// the path crosses 8191, and the second tile needs it untouched, so the device has to withdraw the
// permission. The path from 100 to 200 is drawn once, and the permission stands.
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

// Hands out the handle 0, which counts as a failed allocation, so creation gives null although the
// description itself is valid.
class NoHandleAllocator final : public RasterHandleAllocator {
 public:
  uintptr_t AllocateBitmap(const ImageDescription&, Bitmap*) override { return 0; }
};

TEST(RasterDeviceTest, Creation) {
  // Colour types without alpha give opaque bitmaps.
  RefPtr<RasterDevice> rgb = CreateRasterDevice(MakeImageDescription(4, 4, kRgb565ColorType, 2), {}, nullptr);
  ASSERT_TRUE(rgb);
  // The request names the same alpha type value as the 32-bit device below, so the type is
  // adjusted during creation and not refused.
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

// A stroking paint would outline the destination; an image has to fill it, so the recorded paint
// must be switched to fill style and carry the image shader.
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
  // Source 2 to 6 lands on 10 to 14 at scale 1, a shift by 8. RecordingChooser passes sprite
  // requests on to its base class, so real pixels are written: (10, 10) is the first one copied,
  // and (14, 14) lies just beyond the exclusive corner. The sprites count is not reset above, so a
  // total of 1 also shows that the first draw used no sprite.
  const Rect whole_pixels = {2, 2, 6, 6};
  RasterDeviceDrawImageRect(device.get(), *image, &whole_pixels, {10, 10, 14, 14}, {}, Paint(), 0);
  EXPECT_EQ(chooser.sprites, 1);
  EXPECT_EQ(chooser.shaders, 0);
  EXPECT_EQ(static_cast<const uint32_t*>(device->bitmap().pixels())[10 * 32 + 10], 0xFF00FF00u);
  EXPECT_EQ(static_cast<const uint32_t*>(device->bitmap().pixels())[14 * 32 + 14], 0u);
}

// Both snapshots have to precede the paint. The shared one then shows the later draw, opaque black
// from the default paint, while the copy keeps the zeroed pixels.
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

// Draws the scene file of scene_reference.py onto the device; false for a malformed file.
bool DrawSceneFile(const std::string& text, RasterDevice* device) {
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the size
  Paint base;
  SetPaintColor(&base, 0xFF336699);
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    // A fresh copy for each line keeps the style, width and anti-aliasing of one command out of
    // the next; saves and clips do carry over, as they live in the device.
    Paint paint = base;
    if (kind == "save") {
      device->Save();
    } else if (kind == "restore") {
      device->Restore();
    } else if (kind == "cliprrect") {
      float l, t, r, b, radius;
      if (!(in >> l >> t >> r >> b >> radius)) return false;
      RoundedRect rounded;
      const Point radii[4] = {{radius, radius}, {radius, radius}, {radius, radius}, {radius, radius}};
      SetRoundedRectRectAndRadii(&rounded, {l, t, r, b}, radii);
      RasterDeviceClipRRect(device, rounded, kClipIntersect, true);
    } else if (kind == "clippath") {
      VectorPath path;
      if (!ParseVerbLines(in, &path, true)) return false;
      RasterDeviceClipPath(device, path, kClipIntersect, false);
    } else if (kind == "rect" || kind == "frame") {
      // Frame lines have no mode word and keep this default, so frames are anti-aliased.
      std::string mode = "aa";
      float width = 0, l, t, r, b;
      if (kind == "rect") in >> mode;
      else in >> width;
      // Also catches a missing mode or width: once an extraction fails, the stream stays failed
      // and the later reads fail too.
      if (!(in >> l >> t >> r >> b)) return false;
      SetPaintAntiAlias(&paint, mode == "aa");
      if (kind == "frame") {
        SetPaintStyle(&paint, kStrokeStyle);
        SetPaintStrokeWidth(&paint, width);
      }
      RasterDeviceDrawRect(device, {l, t, r, b}, paint);
    } else if (kind == "fill") {
      std::string mode, rule;
      in >> mode >> rule;
      VectorPath path;
      if (!ParseVerbLines(in, &path, true)) return false;
      path.set_fill_type(rule == "evenodd" ? 1 : 0);
      SetPaintAntiAlias(&paint, mode == "aa");
      RasterDeviceDrawPath(device, path, paint, true);
    } else if (kind == "stroke") {
      float width;
      uint32_t cap, join;
      if (!(in >> width >> cap >> join)) return false;
      VectorPath path;
      if (!ParseVerbLines(in, &path, false)) return false;
      SetPaintAntiAlias(&paint, true);
      SetPaintStyle(&paint, kStrokeStyle);
      SetPaintStrokeWidth(&paint, width);
      SetPaintCap(&paint, cap);
      SetPaintJoin(&paint, join);
      RasterDeviceDrawPath(device, path, paint, true);
    } else if (kind == "bitmap") {
      int32_t x, y, w, h;
      if (!(in >> x >> y >> w >> h)) return false;
      Bitmap bitmap;
      if (!TryAllocNative32BitmapPixels(&bitmap, w, h, true)) return false;
      EraseBitmap(&bitmap, 0xFF884422);
      RasterDeviceDrawBitmap(device, bitmap, MakeTranslateMatrix(float(x), float(y)), nullptr, {}, paint);
    } else {
      // A blank line ends here too, as its kind stays empty. What was drawn before it remains on
      // the device.
      return false;
    }
  }
  return true;
}

// The alpha of every pixel, top row first.
std::vector<uint8_t> DeviceAlpha(const RasterDevice& device) {
  std::vector<uint8_t> alpha;
  const Bitmap& bitmap = device.bitmap();
  for (int32_t y = 0; y < bitmap.height(); ++y) {
    // Addressed row by row, because rows may be padded. Alpha is the top byte of a 32-bit pixel:
    // 0xFF336699 gives 0xFF.
    const uint32_t* row = static_cast<const uint32_t*>(bitmap.view().AddressOf(0, y));
    for (int32_t x = 0; x < bitmap.width(); ++x) alpha.push_back(static_cast<uint8_t>(row[x] >> 24));
  }
  return alpha;
}

// A scene of every kind of draw across 9000 pixels: tiled at 8191, it is the same as drawn in two
// untiled halves; against cairo, pixels far from every edge are equal and edge pixels differ by
// under 10/255 on average, 99% of them by at most 48/255 (the rules of the fill tests); pixels
// within a pixel of an aliased outline are not compared with cairo.
TEST(RasterDeviceTest, TiledSceneMatchesHalvesAndCairo) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // The script gets the temporary directory as its argument and leaves three files there:
  // scene.txt with the commands, scene.a8 with the expected alpha and scene.near with a class for
  // each pixel.
  const std::string command = "cd " + std::string(GRAPHICS_TEST_SCRIPTS) + " && " + GRAPHICS_PYTHON +
                              " scene_reference.py " + dir.GetPath().value();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string base = dir.GetPath().value() + "/scene";
  const std::string text = ReadFile(base + ".txt");
  // 9000 exceeds 8191 and forces tiling, while a half of 4500 stays below it. The seam of the
  // halves is far from the tile edge, so a fault at either one shows as a difference.
  constexpr int32_t kWidth = 9000, kHeight = 120, kHalf = kWidth / 2;

  RefPtr<RasterDevice> whole = CreateRasterDevice(MakeNative32ImageDescription(kWidth, kHeight, 2), {}, nullptr);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(DrawSceneFile(text, whole.get()));
  std::vector<uint8_t> halves(size_t(kWidth) * kHeight);
  for (int32_t half = 0; half < 2; ++half) {
    RefPtr<RasterDevice> device = CreateRasterDevice(MakeNative32ImageDescription(kHalf, kHeight, 2), {}, nullptr);
    ASSERT_TRUE(device);
    // Has to be set before the scene is drawn. For the second half it is -4500, so scene column
    // 4500 falls on device column 0.
    device->SetLocalToDevice(MakeTranslateMatrix(float(-half * kHalf), 0));
    ASSERT_TRUE(DrawSceneFile(text, device.get()));
    const std::vector<uint8_t> alpha = DeviceAlpha(*device);
    // Joins the halves side by side: row 2 of the second half goes from offset 9000 in alpha to 2
    // x 9000 + 4500 = 22500.
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(&halves[size_t(y) * kWidth + half * kHalf], &alpha[size_t(y) * kHalf], kHalf);
  }
  const std::vector<uint8_t> ours = DeviceAlpha(*whole);
  const std::string expected = ReadFile(base + ".a8"), near = ReadFile(base + ".near");
  ASSERT_EQ(expected.size(), ours.size());
  ASSERT_EQ(near.size(), ours.size());
  // A curve that crosses a tile edge is cut there by the edge clipper, which can move an aliased
  // outline by a fraction of a pixel: a few pixels next to aliased outlines may flip.
  int mismatches = 0, flipped = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] == halves[i]) continue;
    // Class 2 marks pixels next to an aliased outline, whose differences are only counted. A
    // difference elsewhere fails the test, with the first three reported to keep the log short.
    if (near[i] == 2) {
      ++flipped;
    } else if (++mismatches <= 3) {
      ADD_FAILURE() << "tiled and halves differ at " << i % kWidth << "," << i / kWidth << ": " << int(ours[i])
                    << " vs " << int(halves[i]);
    }
  }
  EXPECT_LE(flipped, 8);

  int far_faults = 0, near_count = 0, within = 0, drawn = 0;
  double near_sum = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // The cast matters where char is signed: the byte 0xFF would read as -1 and differ from 255 by
    // 256 instead of 0.
    const int difference = std::abs(int(ours[i]) - int(static_cast<uint8_t>(expected[i])));
    drawn += ours[i] != 0;
    // Class 0 tolerates no difference, class 1 feeds the average and the limit of 48, and class 2
    // is left out of both.
    if (near[i] == 0) {
      if (difference != 0 && ++far_faults <= 3)
        ADD_FAILURE() << "far from the edges at " << i % kWidth << "," << i / kWidth << ": " << int(ours[i])
                      << " vs " << int(static_cast<uint8_t>(expected[i]));
    } else if (near[i] == 1) {
      ++near_count;
      near_sum += difference;
      within += difference <= 48;
    }
  }
  // Blank images could agree with each other, so more than 100000 of the 1080000 pixels have to be
  // covered.
  EXPECT_GT(drawn, 100000);
  // Fatal, because near_count is the divisor of the average below.
  ASSERT_GT(near_count, 0);
  EXPECT_LT(near_sum / near_count, 10.0);
  EXPECT_GE(within, 0.99 * near_count);
}

}  // namespace
}  // namespace graphics
