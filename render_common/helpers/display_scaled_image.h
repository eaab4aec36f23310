// An image-bearing value (a cursor, for one) scaled to the display it is shown on when asked, the
// scaled copy kept until the display's scale changes; and the process-wide factory that turns a
// scaled bitmap into the window system's image.
#ifndef BRONTILE_RENDER_COMMON_HELPERS_DISPLAY_SCALED_IMAGE_H_
#define BRONTILE_RENDER_COMMON_HELPERS_DISPLAY_SCALED_IMAGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graphics/core/bitmap.h"
#include "platform/window/display_model.h"

namespace render_common {

// The kind that carries its own bitmap, anchor point and image scale; every other kind is a
// system image named by its code alone.
inline constexpr int32_t kOwnBitmapImageKind = 45;

struct ImageAnchor {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const ImageAnchor&) const = default;
};

// What the window system shows: premultiplied 32-bit ARGB pixels, row by row, with the anchor
// inside the image.
struct PlatformImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> argb;
  ImageAnchor anchor;
  float image_scale = 1.0f;
};

class PlatformImageFactory {
 public:
  virtual ~PlatformImageFactory() = default;
  // Null when the bitmap has no pixels.
  virtual std::shared_ptr<const PlatformImage> CreateImage(const graphics::Bitmap& bitmap, ImageAnchor anchor,
                                                           float image_scale) = 0;
};

// The process's factory (the default one converts the pixels); a test may put its own in place
// (null restores the default). Not owned.
PlatformImageFactory* GetPlatformImageFactory();
void SetPlatformImageFactory(PlatformImageFactory* factory);

struct ImageValue {
  int32_t kind = 0;
  // Kind 45 only.
  graphics::Bitmap bitmap;
  ImageAnchor anchor;
  float image_scale = 1.0f;
  // Attached to a value scaled for display.
  std::shared_ptr<const PlatformImage> platform_image;
};

// Scales a bitmap and its anchor by `factor` and then turns both by `orientation` (clockwise
// degrees; 90, 180 and 270 turn, any other value leaves the image upright). The result is
// premultiplied native 32-bit, at least 1x1, and the anchor stays inside it. False (nothing
// changed) for a bitmap without pixels, a factor that is not a positive number, or a result
// past 16384 pixels a side.
bool ScaleImageForDisplay(graphics::Bitmap* bitmap, ImageAnchor* anchor, float factor, uint32_t orientation);

class DisplayScaledImageValue {
 public:
  // A plain value of `kind`.
  explicit DisplayScaledImageValue(int32_t kind);
  // A kind-45 value.
  DisplayScaledImageValue(const graphics::Bitmap& bitmap, ImageAnchor anchor, float image_scale);
  explicit DisplayScaledImageValue(const ImageValue& value);

  const ImageValue& value() const { return value_; }
  float display_scale() const { return display_scale_; }
  uint32_t orientation() const { return orientation_; }
  void set_orientation(uint32_t orientation) { orientation_ = orientation; }
  bool has_scaled_copy() const { return scaled_.has_value(); }
  // How many times the bitmap was scaled (each fills the cache once).
  int scale_count() const { return scale_count_; }

  // A plain value of the kind; for kind 45 the value scaled by display scale / image scale (made
  // once, then kept) with the window system's image attached. When scaling fails the copy keeps
  // the unscaled bitmap at its own scale.
  void GetForDisplay(ImageValue* out);
  // A new scale factor (or one that is not a number on either side) drops the scaled copy.
  void SetDisplayScale(const platform::DisplayInfo& display);

 private:
  ImageValue value_;
  float display_scale_ = 1.0f;
  uint32_t orientation_ = 0;
  std::optional<ImageValue> scaled_;
  int scale_count_ = 0;
};

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HELPERS_DISPLAY_SCALED_IMAGE_H_
