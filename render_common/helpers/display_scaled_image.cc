#include "render_common/helpers/display_scaled_image.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "graphics/core/image_description.h"
#include "graphics/core/pixel_view.h"
#include "graphics/core/sampling_choice.h"

namespace render_common {
namespace {

constexpr int32_t kMaxScaledSide = 16384;

// A premultiplied native 32-bit copy of the bitmap's pixels, with tight rows.
bool CopyAsNative32(const graphics::Bitmap& bitmap, graphics::Bitmap* out) {
  if (bitmap.pixels() == nullptr || bitmap.width() <= 0 || bitmap.height() <= 0) return false;
  if (!graphics::TryAllocNative32BitmapPixels(out, bitmap.width(), bitmap.height(), false)) return false;
  return graphics::ReadBitmapPixels(bitmap, out->info(), out->pixels(), out->row_bytes(), 0, 0);
}

uint32_t PixelAt(const graphics::Bitmap& bitmap, int32_t x, int32_t y) {
  uint32_t pixel;
  std::memcpy(&pixel, bitmap.view().AddressOf(x, y), sizeof(pixel));
  return pixel;
}

// Turns a native 32-bit bitmap and its anchor clockwise by `quarter_turns` (1 to 3).
bool Turn(graphics::Bitmap* bitmap, ImageAnchor* anchor, int quarter_turns) {
  const int32_t w = bitmap->width();
  const int32_t h = bitmap->height();
  const bool sideways = quarter_turns != 2;
  graphics::Bitmap turned;
  if (!graphics::TryAllocNative32BitmapPixels(&turned, sideways ? h : w, sideways ? w : h, false)) return false;
  auto place = [&](int32_t x, int32_t y) -> ImageAnchor {
    switch (quarter_turns) {
      case 1: return {h - 1 - y, x};
      case 2: return {w - 1 - x, h - 1 - y};
      default: return {y, w - 1 - x};
    }
  };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const ImageAnchor to = place(x, y);
      const uint32_t pixel = PixelAt(*bitmap, x, y);
      std::memcpy(turned.view().AddressOf(to.x, to.y), &pixel, sizeof(pixel));
    }
  }
  *anchor = place(anchor->x, anchor->y);
  *bitmap = std::move(turned);
  return true;
}

class ConvertingImageFactory final : public PlatformImageFactory {
 public:
  std::shared_ptr<const PlatformImage> CreateImage(const graphics::Bitmap& bitmap, ImageAnchor anchor,
                                                   float image_scale) override {
    graphics::Bitmap copy;
    if (!CopyAsNative32(bitmap, &copy)) return nullptr;
    auto image = std::make_shared<PlatformImage>();
    image->width = copy.width();
    image->height = copy.height();
    image->argb.reserve(static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
    // Native 32-bit pixels are B, G, R, A in memory: read as a little-endian word they are ARGB.
    for (int32_t y = 0; y < copy.height(); ++y) {
      for (int32_t x = 0; x < copy.width(); ++x) image->argb.push_back(PixelAt(copy, x, y));
    }
    image->anchor = {std::clamp(anchor.x, 0, image->width - 1), std::clamp(anchor.y, 0, image->height - 1)};
    image->image_scale = image_scale;
    return image;
  }
};

std::atomic<PlatformImageFactory*>& FactorySlot() {
  static std::atomic<PlatformImageFactory*> slot{nullptr};
  return slot;
}

PlatformImageFactory* DefaultFactory() {
  static auto* factory = new ConvertingImageFactory();
  return factory;
}

}  // namespace

PlatformImageFactory* GetPlatformImageFactory() {
  PlatformImageFactory* factory = FactorySlot().load(std::memory_order_acquire);
  return factory ? factory : DefaultFactory();
}

void SetPlatformImageFactory(PlatformImageFactory* factory) { FactorySlot().store(factory, std::memory_order_release); }

bool ScaleImageForDisplay(graphics::Bitmap* bitmap, ImageAnchor* anchor, float factor, uint32_t orientation) {
  if (!(factor > 0) || !std::isfinite(factor)) return false;
  graphics::Bitmap source;
  if (!CopyAsNative32(*bitmap, &source)) return false;
  const double width = std::max(1.0, std::round(source.width() * static_cast<double>(factor)));
  const double height = std::max(1.0, std::round(source.height() * static_cast<double>(factor)));
  if (width > kMaxScaledSide || height > kMaxScaledSide) return false;
  graphics::Bitmap scaled;
  if (!graphics::TryAllocNative32BitmapPixels(&scaled, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                              false) ||
      !graphics::ScalePixelViewPixels(source.view(), scaled.view(), graphics::SamplingChoice::Linear())) {
    return false;
  }
  ImageAnchor moved{static_cast<int32_t>(std::clamp(std::floor(anchor->x * static_cast<double>(factor)), 0.0, width - 1)),
                    static_cast<int32_t>(std::clamp(std::floor(anchor->y * static_cast<double>(factor)), 0.0, height - 1))};
  const int quarter_turns = orientation % 90 == 0 ? static_cast<int>((orientation / 90) % 4) : 0;
  if (quarter_turns != 0 && !Turn(&scaled, &moved, quarter_turns)) return false;
  *bitmap = std::move(scaled);
  *anchor = moved;
  return true;
}

DisplayScaledImageValue::DisplayScaledImageValue(int32_t kind) { value_.kind = kind; }

DisplayScaledImageValue::DisplayScaledImageValue(const graphics::Bitmap& bitmap, ImageAnchor anchor,
                                                 float image_scale) {
  value_.kind = kOwnBitmapImageKind;
  value_.bitmap = bitmap;
  value_.anchor = anchor;
  value_.image_scale = image_scale;
}

DisplayScaledImageValue::DisplayScaledImageValue(const ImageValue& value) : value_(value) {
  value_.platform_image.reset();
}

void DisplayScaledImageValue::GetForDisplay(ImageValue* out) {
  if (value_.kind != kOwnBitmapImageKind) {
    *out = ImageValue{};
    out->kind = value_.kind;
    return;
  }
  if (!scaled_) {
    graphics::Bitmap bitmap = value_.bitmap;
    ImageAnchor anchor = value_.anchor;
    float scale = display_scale_;
    if (!ScaleImageForDisplay(&bitmap, &anchor, display_scale_ / value_.image_scale, orientation_)) {
      bitmap = value_.bitmap;
      anchor = value_.anchor;
      scale = value_.image_scale;
    }
    ++scale_count_;
    scaled_.emplace();
    scaled_->kind = kOwnBitmapImageKind;
    scaled_->bitmap = std::move(bitmap);
    scaled_->anchor = anchor;
    scaled_->image_scale = scale;
    scaled_->platform_image = GetPlatformImageFactory()->CreateImage(scaled_->bitmap, anchor, scale);
  }
  *out = *scaled_;
}

void DisplayScaledImageValue::SetDisplayScale(const platform::DisplayInfo& display) {
  // A NaN on either side compares unequal, so it too counts as a change.
  if (display.scale_factor == display_scale_) return;
  display_scale_ = display.scale_factor;
  scaled_.reset();
}

}  // namespace render_common
