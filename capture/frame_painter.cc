#include "capture/frame_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "capture/jpeg_encoder.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "graphics/core/paint.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"

namespace capture {

namespace {

using graphics::Point;
using graphics::Rect;

// Drawing colour of the 32-bit picture (on its green ground).
constexpr uint32_t kSkia32Colour = 0xFFFFFFFF;
constexpr int kPhotoJpegQuality = 90;

// A 3 x 5 bitmap font of the digits, the colon and the space: one row of three bits per byte.
constexpr uint8_t kGlyphRows[12][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {0, 2, 0, 2, 0}, {0, 0, 0, 0, 0}};
constexpr float kGlyphAdvance = 4.0f;
constexpr float kGlyphHeight = 5.0f;

// Draws `text` with its baseline at (x, y), one rect per lit cell of the built-in font.
void DrawBitmapText(graphics::DrawingCanvas* canvas, const std::string& text, float x, float y,
                    const graphics::Paint& paint) {
  float left = x;
  for (char c : text) {
    int glyph = c >= '0' && c <= '9' ? c - '0' : c == ':' ? 10 : 11;
    for (int row = 0; row < 5; ++row) {
      for (int column = 0; column < 3; ++column) {
        if (!(kGlyphRows[glyph][row] & (4 >> column))) continue;
        const float cell_left = left + float(column), cell_top = y - kGlyphHeight + float(row);
        graphics::DrawCanvasRect(canvas, Rect{cell_left, cell_top, cell_left + 1, cell_top + 1}, paint);
      }
    }
    left += kGlyphAdvance;
  }
}

// The wedge from angle 0 sweeping `degrees` clockwise about the oval's centre, filled to it.
graphics::VectorPath WedgePath(const Rect& oval, double degrees) {
  graphics::VectorPath path;
  const float cx = (oval.left + oval.right) / 2, cy = (oval.top + oval.bottom) / 2;
  const float rx = oval.width() / 2, ry = oval.height() / 2;
  path.MoveTo({cx, cy});
  const int steps = std::max(1, int(std::ceil(degrees / 2.0)));
  for (int i = 0; i <= steps; ++i) {
    const double angle = degrees * i / steps * M_PI / 180.0;
    path.LineTo({cx + rx * float(std::cos(angle)), cy + ry * float(std::sin(angle))});
  }
  path.Close();
  return path;
}

int64_t Saturate32(int64_t value) {
  return std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

}  // namespace

std::string SyntheticFrameText(int64_t elapsed_us, float frame_rate) {
  const int64_t hours = Saturate32(elapsed_us / 3600000000LL);
  const int64_t minutes = Saturate32((elapsed_us / 60000000LL) % 60);
  const int64_t seconds = (elapsed_us / 1000000) % 60;
  const int64_t milliseconds = (elapsed_us / 1000) % 1000;
  const int64_t frame = static_cast<int64_t>(double(elapsed_us / 1000) * frame_rate / kPainterFrameDivisor);
  char text[96];
  std::snprintf(text, sizeof(text), "%d:%02d:%02d:%03d %lld", int(hours), int(minutes), int(seconds),
                int(milliseconds), static_cast<long long>(frame));
  return text;
}

void SyntheticFramePainter::PaintFrame(int64_t elapsed_us, uint8_t* pixels, int32_t stride) const {
  const SyntheticDeviceState& state = *state_;
  const int32_t w = state.format.width, h = state.format.height;
  if (w <= 0 || h <= 0) return;
  const bool colour = painter_format_ == kPainterSkia32;
  // Y16 rows are painted as 8-bit rows first, packed at the start of the buffer.
  const int32_t paint_stride = painter_format_ == kPainterY16 ? w : stride;
  graphics::Bitmap bitmap;
  const graphics::ImageDescription description = graphics::MakeImageDescription(
      w, h, colour ? graphics::kBgra8888ColorType : graphics::kAlpha8ColorType, graphics::kOpaqueAlphaType);
  if (!graphics::InstallBitmapPixels(&bitmap, description, pixels, uint64_t(paint_stride), nullptr, nullptr)) return;
  std::unique_ptr<graphics::DrawingCanvas> canvas = graphics::MakeBitmapCanvas(bitmap);

  graphics::Paint paint;
  const float scale = float(state.zoom / kPainterZoomIdentity);
  graphics::TransformMatrix matrix = graphics::MakeScaleMatrixAboutPoint(scale, scale, w / 2.0f, h / 2.0f);
  matrix.Set(2, float(w / kPainterPanDivisor * (state.pan + kPainterPanOffset)));
  matrix.Set(5, float(h / kPainterPanDivisor * (state.tilt + kPainterPanOffset)));
  graphics::SetCanvasMatrix(canvas.get(), matrix);

  if (colour) {
    graphics::Paint ground;
    graphics::SetPaintColor(&ground, 0xFF007F00);
    graphics::DrawCanvasRect(canvas.get(), Rect{0, 0, float(w), float(h)}, ground);
    graphics::SetPaintColor(&paint, kSkia32Colour);
  }

  const int32_t r = std::min(w, h) / 4;
  const int32_t cx = w / 2, cy = h / 2;
  const Rect oval{float(cx - r), float(cy - r), float(cx + r), float(cy + r)};
  double seconds = double(elapsed_us) / 1000000.0;
  if (elapsed_us == std::numeric_limits<int64_t>::max()) seconds = std::numeric_limits<double>::infinity();
  if (elapsed_us == std::numeric_limits<int64_t>::min()) seconds = -std::numeric_limits<double>::infinity();
  const double sweep = std::fmod(seconds * kPainterSweepPerSecond, kPainterSweepModulus);
  if (std::isfinite(sweep) && sweep > 0) graphics::DrawCanvasPath(canvas.get(), WedgePath(oval, sweep), paint);

  if (state.indicator) {
    graphics::Paint disc;
    graphics::SetPaintColor(&disc, 0x14007F00);
    graphics::VectorPath circle;
    graphics::AddCircleToPath(&circle, float(cx), float(cy), float((3 * r) / 2), 0);
    graphics::DrawCanvasPath(canvas.get(), circle, disc);
  }

  graphics::ScaleCanvas(canvas.get(), kPainterTextScale, kPainterTextScale);
  DrawBitmapText(canvas.get(), SyntheticFrameText(elapsed_us, state.format.frame_rate), 30, 20, paint);
  canvas.reset();

  if (painter_format_ == kPainterY16) {
    // Widen in place, last row first, so that no 8-bit sample is overwritten before it is read;
    // each 16-bit sample's high byte gets the painted value.
    for (int64_t y = h - 1; y >= 0; --y) {
      for (int64_t x = w - 1; x >= 0; --x) pixels[y * stride + 2 * x + 1] = pixels[y * w + x];
    }
  }
}

void SyntheticPhotoDevice::GetPhotoState(PhotoStateCallback callback) const {
  if (config_.get_photo_state_fails) return;  // dropped unrun
  auto photo = std::make_unique<PhotoState>();
  const SyntheticDeviceState& state = *state_;
  photo->first_mode_value = 0;
  photo->first_supported_modes = {1, 3};
  photo->first_current_mode = state.mode_a;
  photo->ranges[1] = {100, 10, state.value_a, 5};
  photo->ranges[3] = {100, 100, 100, 0};
  photo->second_supported_modes = {1, 3};
  photo->second_current_mode = state.mode_b;
  photo->ninth_range = {100, 10, state.value_b, 5};
  if (config_.control_support.pan) photo->pan = {400, 100, state.pan, 1};
  if (config_.control_support.tilt) photo->tilt = {400, 100, state.tilt, 1};
  if (config_.control_support.zoom) photo->zoom = {400, 100, state.zoom, 1};
  photo->height = {1080, 96, double(state.format.height), 1};
  photo->width = {1920, 96, double(state.format.width), 1};
  photo->supported_light_modes = {0, 1};
  photo->indicator = state.indicator;
  callback(std::move(photo));
}

void SyntheticPhotoDevice::SetPhotoOptions(const PhotoOptions& options, SetOptionsCallback callback) {
  if (config_.set_photo_options_fails) return;  // dropped unrun
  SyntheticDeviceState& state = *state_;
  auto clamp = [](double value) { return std::clamp(value, 100.0, 400.0); };
  if (options.pan && config_.control_support.pan) state.pan = clamp(*options.pan);
  if (options.tilt && config_.control_support.tilt) state.tilt = clamp(*options.tilt);
  if (options.zoom && config_.control_support.zoom) state.zoom = clamp(*options.zoom);
  if (options.indicator) state.indicator = *options.indicator;
  callback(true);
}

void SyntheticPhotoDevice::TakePhoto(int64_t elapsed_us, TakePhotoCallback callback) const {
  if (config_.take_photo_fails) return;  // dropped unrun
  const int32_t w = state_->format.width, h = state_->format.height;
  if (w <= 0 || h <= 0) return;
  std::vector<uint8_t> picture(size_t(w) * size_t(h) * 4, 0);
  painter_->PaintFrame(elapsed_us, picture.data(), w * 4);
  std::vector<uint8_t> jpeg;
  if (!EncodeBgraToJpeg(picture.data(), w, h, w * 4, kPhotoJpegQuality, &jpeg)) return;
  callback(std::move(jpeg));
}

}  // namespace capture
