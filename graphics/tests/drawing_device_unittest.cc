#include "graphics/canvas/drawing_device.h"

#include <cmath>

#include "gtest/gtest.h"

namespace graphics {
namespace {

struct BoundsDevice {
  explicit BoundsDevice(const IntRect& bounds) : device(MakeRef<BoundsOnlyDevice>(bounds, SurfaceProperties{})) {}
  RefPtr<BoundsOnlyDevice> device;
};

RoundedRect PlainRect(const Rect& r) {
  RoundedRect rounded;
  rounded.rect = r;
  rounded.kind = kRoundedRectPlain;
  return rounded;
}

TEST(BoundsOnlyDeviceTest, StartsWithOneRectangleRecordAtItsOrigin) {
  BoundsDevice d({10, 20, 110, 70});
  ASSERT_EQ(d.device->record_count(), 1);
  EXPECT_EQ(d.device->top().bounds, (IntRect{0, 0, 100, 50}));
  EXPECT_TRUE(IsBoundsOnlyClipRect(*d.device));
  // Global (10, 20) is the device's origin.
  EXPECT_EQ(d.device->global_to_device().At(0, 3), -10);
  EXPECT_EQ(d.device->device_to_global().At(1, 3), 20);
  EXPECT_EQ(d.device->local_to_device()[2], -10);
}

TEST(BoundsOnlyDeviceTest, DeferredSavesMaterialiseOnce) {
  BoundsDevice d({0, 0, 100, 100});
  d.device->Save();
  d.device->Save();
  ClipBoundsOnlyRRect(d.device.get(), PlainRect({10, 10, 50, 50}), kBoundsClipIntersect, false);
  ASSERT_EQ(d.device->record_count(), 2);
  EXPECT_EQ(d.device->record(0).deferred_saves, 1);
  EXPECT_EQ(d.device->record(1).deferred_saves, 0);
  EXPECT_EQ(d.device->top().bounds, (IntRect{10, 10, 50, 50}));
  // The restore pops what the clip materialised; the next one takes back the deferred save.
  d.device->Restore();
  EXPECT_EQ(d.device->record_count(), 1);
  EXPECT_EQ(d.device->top().bounds, (IntRect{0, 0, 100, 100}));
  d.device->Restore();
  EXPECT_EQ(d.device->record(0).deferred_saves, 0);
}

TEST(BoundsOnlyDeviceTest, IntersectRounding) {
  struct Case {
    bool anti_alias;
    IntRect expected;
  } cases[] = {{true, {0, 0, 11, 11}}, {false, {1, 1, 11, 11}}};
  for (const Case& c : cases) {
    BoundsDevice d({0, 0, 100, 100});
    ClipBoundsOnlyRRect(d.device.get(), PlainRect({0.5f, 0.5f, 10.5f, 10.5f}), kBoundsClipIntersect, c.anti_alias);
    EXPECT_EQ(d.device->top().bounds, c.expected) << c.anti_alias;
    EXPECT_EQ(d.device->top().anti_aliased, c.anti_alias ? 1 : 0);
    EXPECT_TRUE(IsBoundsOnlyClipRect(*d.device));
  }
}

TEST(BoundsOnlyDeviceTest, DifferenceKeepsARectangleOnlyForBands) {
  struct Case {
    Rect hole;
    IntRect bounds;
    bool rectangle;
  } cases[] = {
      {{-5, -5, 30, 105}, {30, 0, 100, 100}, true},   // full-height band off the left
      {{0, 60, 100, 100}, {0, 0, 100, 60}, true},     // full-width band off the bottom
      {{40, 40, 60, 60}, {0, 0, 100, 100}, false},    // a hole in the middle
      {{-10, -10, 200, 200}, {0, 0, 0, 0}, true},     // everything
  };
  for (const Case& c : cases) {
    BoundsDevice d({0, 0, 100, 100});
    ClipBoundsOnlyRRect(d.device.get(), PlainRect(c.hole), kBoundsClipDifference, false);
    EXPECT_EQ(d.device->top().bounds, c.bounds);
    EXPECT_EQ(d.device->top().is_rectangle != 0, c.rectangle);
  }
  BoundsDevice d({0, 0, 100, 100});
  ClipBoundsOnlyRRect(d.device.get(), PlainRect({-10, -10, 200, 200}), kBoundsClipDifference, false);
  EXPECT_FALSE(IsBoundsOnlyClipRect(*d.device));  // empty
}

TEST(BoundsOnlyDeviceTest, RotatedClipCutsTheBoundingBox) {
  BoundsDevice d({0, 0, 100, 100});
  Matrix44 rotation = MakeMatrix44FromTransform(MakeRotationMatrixDegrees(45));
  ClipRecordToShape(&d.device->top(), kBoundsClipIntersect, rotation, {0, 0, 20, 20}, false, true);
  EXPECT_FALSE(d.device->top().is_rectangle);
  // The rotated square spans x in [-14.1, 14.1], y in [0, 28.3].
  EXPECT_EQ(d.device->top().bounds, (IntRect{0, 0, 14, 28}));
  // Rotated differences cannot keep a rectangle either.
  BoundsDevice e({0, 0, 100, 100});
  ClipRecordToShape(&e.device->top(), kBoundsClipDifference, rotation, {0, 0, 20, 20}, false, true);
  EXPECT_FALSE(e.device->top().is_rectangle);
  EXPECT_EQ(e.device->top().bounds, (IntRect{0, 0, 100, 100}));
}

TEST(BoundsOnlyDeviceTest, InversePathFlipsTheOperation) {
  BoundsDevice d({0, 0, 100, 100});
  VectorPath path;
  path.MoveTo({0, 0});
  path.LineTo({100, 0});
  path.LineTo({100, 30});
  path.LineTo({0, 30});
  path.Close();
  path.set_fill_type(2);
  // An inverse intersect is a difference; paths are never rectangles.
  ClipBoundsOnlyPath(d.device.get(), path, kBoundsClipIntersect, false);
  EXPECT_FALSE(d.device->top().is_rectangle);
  EXPECT_EQ(d.device->top().bounds, (IntRect{0, 0, 100, 100}));
  path.set_fill_type(0);
  ClipBoundsOnlyPath(d.device.get(), path, kBoundsClipIntersect, false);
  EXPECT_EQ(d.device->top().bounds, (IntRect{0, 0, 100, 30}));
}

TEST(BoundsOnlyDeviceTest, ResetNeedsTheSameSize) {
  BoundsDevice d({0, 0, 100, 100});
  d.device->Save();
  ClipBoundsOnlyRRect(d.device.get(), PlainRect({10, 10, 50, 50}), kBoundsClipIntersect, true);
  EXPECT_FALSE(ResetBoundsOnlyDevice(d.device.get(), {0, 0, 100, 101}));
  EXPECT_EQ(d.device->record_count(), 2);
  EXPECT_EQ(d.device->top().bounds, (IntRect{10, 10, 50, 50}));
  EXPECT_EQ(d.device->local_to_device()[2], 0);

  EXPECT_TRUE(ResetBoundsOnlyDevice(d.device.get(), {5, 7, 105, 107}));
  EXPECT_EQ(d.device->record_count(), 1);
  EXPECT_EQ(d.device->top().bounds, (IntRect{0, 0, 100, 100}));
  EXPECT_EQ(d.device->top().anti_aliased, 0);
  EXPECT_EQ(d.device->local_to_device()[2], -5);
  EXPECT_EQ(d.device->local_to_device()[5], -7);
}

TEST(DrawingDeviceTest, RelativeTransformGoesThroughGlobalSpace) {
  RefPtr<BoundsOnlyDevice> a = MakeRef<BoundsOnlyDevice>(IntRect{10, 20, 60, 70}, SurfaceProperties{});
  RefPtr<BoundsOnlyDevice> b = MakeRef<BoundsOnlyDevice>(IntRect{0, 5, 100, 105}, SurfaceProperties{});
  const TransformMatrix m = GetDeviceRelativeTransform(*a, *b);
  const Point p = MapPointThroughMatrix(m, {1, 1});
  EXPECT_EQ(p.x, 11);
  EXPECT_EQ(p.y, 16);
}

}  // namespace
}  // namespace graphics
