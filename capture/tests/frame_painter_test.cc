/*
 * Checks the pixels, text and photo controls of the synthetic camera without starting a capture
 * device. Painters are built on a shared device state that supplies the frame size, and they draw
 * into buffers owned by the test for a given elapsed time in microseconds. The photo test puts a
 * painter and the same state behind a photo device, then reads that state back to see which
 * options took effect. Callbacks are expected to run before the call that takes them returns, so
 * results are checked on the next line.
 */
#include "capture/frame_painter.h"

#include <gtest/gtest.h>

namespace capture {
namespace {

// Tests that need a different pixel format choose it through the painter, so the state can stay
// I420 throughout.
std::shared_ptr<SyntheticDeviceState> StateOf(int32_t width, int32_t height) {
  auto state = std::make_shared<SyntheticDeviceState>();
  state->format = {width, height, 30.0f, kCapturePixelI420};
  return state;
}

TEST(FramePainterTest, WedgeLiesInItsSquare) {
  auto state = StateOf(640, 480);
  SyntheticFramePainter painter(kPainterI420, state);
  std::vector<uint8_t> luma(640 * 480, 0);
  // 9.9 s sweep 356.4 degrees: nearly the whole disc of radius 120 about (320, 240).
  painter.PaintFrame(9'900'000, luma.data(), 640);
  auto at = [&](int x, int y) { return luma[size_t(y) * 640 + size_t(x)]; };
  // The probes lie inside the disc: (380, 300) is about 85 pixels from the centre, and (201, 240)
  // and (320, 121) are 119 away, just within the radius of 120.
  EXPECT_NE(at(320 + 60, 240 + 60), 0);
  EXPECT_NE(at(320 - 100, 240), 0);
  EXPECT_NE(at(201, 240), 0);
  EXPECT_NE(at(320, 121), 0);
  // The square spans 200 to 439 across and 120 to 359 down. Rows above 100 are left out of the
  // check.
  for (int y = 100; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const bool inside = x >= 200 && x < 440 && y >= 120 && y < 360;
      if (!inside) {
        ASSERT_EQ(at(x, y), 0) << x << "," << y;
      }
    }
  }
}

TEST(FramePainterTest, Y16HighBytesAreThePaintedValues) {
  auto state = StateOf(64, 48);
  std::vector<uint8_t> eight(64 * 48, 0);
  SyntheticFramePainter(kPainterI420, state).PaintFrame(5'000'000, eight.data(), 64);
  // A row takes 128 bytes of pixels plus 8 of padding, so a painter that ignored the stride would
  // drift from the second row on.
  const int32_t stride = 64 * 2 + 8;  // padded rows
  std::vector<uint8_t> wide(size_t(stride) * 48, 0);
  SyntheticFramePainter(kPainterY16, state).PaintFrame(5'000'000, wide.data(), stride);
  bool any = false;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Samples are little-endian, so the high byte comes second: pixel (3, 1) is byte 136 + 7 =
      // 143 here and byte 64 + 3 = 67 in the 8-bit picture.
      ASSERT_EQ(wide[size_t(y) * stride + 2 * x + 1], eight[size_t(y) * 64 + x]) << x << "," << y;
      any |= eight[size_t(y) * 64 + x] != 0;
    }
  }
  // Two blank pictures would also match, so at least one pixel must have been painted.
  EXPECT_TRUE(any);
}

TEST(FramePainterTest, ColourPictureHasGreenGround) {
  auto state = StateOf(64, 48);
  std::vector<uint8_t> pixels(64 * 48 * 4, 0);
  SyntheticFramePainter(kPainterSkia32, state).PaintFrame(0, pixels.data(), 64 * 4);
  // Byte offset of the bottom right pixel: (47 * 64 + 63) * 4 = 12284.
  const size_t corner = (47 * 64 + 63) * 4;
  EXPECT_EQ(pixels[corner + 0], 0);    // b
  EXPECT_EQ(pixels[corner + 1], 127);  // g
  EXPECT_EQ(pixels[corner + 2], 0);    // r
  EXPECT_EQ(pixels[corner + 3], 255);  // a
}

TEST(FramePainterTest, ElapsedTimeText) {
  // 3723.004 seconds is 1 h 2 min 3 s 4 ms, and times 30 it is 111690.12, cut down to frame
  // 111690.
  EXPECT_EQ(SyntheticFrameText(3'723'004'000, 30.0f), "1:02:03:004 111690");
  EXPECT_EQ(SyntheticFrameText(0, 20.0f), "0:00:00:000 0");
}

TEST(PhotoDeviceTest, PhotoStateAndFailureSwitches) {
  auto state = StateOf(640, 480);
  state->pan = 150;
  PhotoConfig config;
  // The order is pan, tilt, zoom, so only pan is off. Its range must then stay empty even though
  // the state holds a pan of 150.
  config.control_support = {false, true, true};
  SyntheticPhotoDevice device(std::make_unique<SyntheticFramePainter>(kPainterSkia32, state), state, config);
  std::unique_ptr<PhotoState> photo;
  device.GetPhotoState([&](std::unique_ptr<PhotoState> result) { photo = std::move(result); });
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->pan, PhotoRange{});
  // The fields run maximum, minimum, current, step.
  EXPECT_EQ(photo->tilt, (PhotoRange{400, 100, 100, 1}));
  EXPECT_EQ(photo->ranges[1], (PhotoRange{100, 10, 50, 5}));
  EXPECT_EQ(photo->ranges[3], (PhotoRange{100, 100, 100, 0}));
  EXPECT_EQ(photo->width, (PhotoRange{1920, 96, 640, 1}));
  EXPECT_EQ(photo->height, (PhotoRange{1080, 96, 480, 1}));
  EXPECT_EQ(photo->first_supported_modes, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(photo->supported_light_modes, (std::vector<int32_t>{0, 1}));

  PhotoOptions options;
  options.pan = 500;  // pan is not supported: unchanged
  options.zoom = 50;
  options.indicator = true;
  bool set = false;
  device.SetPhotoOptions(options, [&](bool ok) { set = ok; });
  EXPECT_TRUE(set);
  EXPECT_EQ(state->pan, 150);
  // The 50 asked for is below what the device accepts, so the zoom ends at 100.
  EXPECT_EQ(state->zoom, 100);
  EXPECT_TRUE(state->indicator);
  std::vector<uint8_t> photo_bytes;
  device.TakePhoto(1'000'000, [&](std::vector<uint8_t> jpeg) { photo_bytes = std::move(jpeg); });
  ASSERT_GT(photo_bytes.size(), 2u);
  // FF D8 is the marker that opens every JPEG stream.
  EXPECT_EQ(photo_bytes[0], 0xFF);
  EXPECT_EQ(photo_bytes[1], 0xD8);

  // Each failure switch drops its own callback unrun and leaves the others working.
  for (int which = 0; which < 3; ++which) {
    PhotoConfig failing_config;
    failing_config.get_photo_state_fails = which == 0;
    failing_config.set_photo_options_fails = which == 1;
    failing_config.take_photo_fails = which == 2;
    SyntheticPhotoDevice failing(std::make_unique<SyntheticFramePainter>(kPainterSkia32, state), state,
                                 failing_config);
    int ran = 0;
    failing.GetPhotoState([&](std::unique_ptr<PhotoState>) { ran |= 1; });
    failing.SetPhotoOptions({}, [&](bool) { ran |= 2; });
    failing.TakePhoto(0, [&](std::vector<uint8_t>) { ran |= 4; });
    // Each callback sets its own bit, so all three give 7. With which = 1 the result must be 5:
    // the state and photo callbacks ran and the options callback did not.
    EXPECT_EQ(ran, 7 & ~(1 << which)) << which;
  }
  config.get_photo_state_fails = true;
  SyntheticPhotoDevice failing(std::make_unique<SyntheticFramePainter>(kPainterSkia32, state), state, config);
  bool ran = false;
  failing.GetPhotoState([&](std::unique_ptr<PhotoState>) { ran = true; });
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace capture
