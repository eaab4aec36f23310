// The engine's multi-resolution image: ImageValue, a value handle on shared storage that keeps
// an image in one or more representation kinds, and ScaledImageSet, its list of bitmaps, one per
// display scale factor (ScaledBitmap).
//
//   ScaledImageSet set = ScaledImageSet::FromBitmap(bitmap, 2.0f);
//   ImageValue image = ImageValue::FromImageSet(set);
//   const ScaledBitmap* rep = image.GetImageSet().GetRepresentation(1.0f);  // the closest scale
//
// Copies of an ImageValue or a ScaledImageSet share their storage: a representation added through
// one is seen by every copy. None of these types is thread-safe; they live on the thread that
// made them.
#ifndef BRONTILE_ENGINE_COMMON_IMAGE_IMAGE_VALUE_H_
#define BRONTILE_ENGINE_COMMON_IMAGE_IMAGE_VALUE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/core/bitmap.h"
#include "graphics/core/geometry.h"

namespace engine::image {

// A bitmap with the display scale it is meant for; a scale of 0 means unscaled and reads as 1.
class ScaledBitmap {
 public:
  ScaledBitmap() = default;
  ScaledBitmap(graphics::Bitmap bitmap, float scale) : bitmap_(std::move(bitmap)), scale_(scale) {}

  const graphics::Bitmap& bitmap() const { return bitmap_; }
  float scale() const { return scale_ == 0.0f ? 1.0f : scale_; }
  bool unscaled() const { return scale_ == 0.0f; }
  // The size in units of scale 1: the pixels divided by the scale, rounded.
  int32_t width() const;
  int32_t height() const;
  int32_t pixel_width() const { return bitmap_.width(); }
  int32_t pixel_height() const { return bitmap_.height(); }
  bool is_null() const { return bitmap_.pixels() == nullptr; }

 private:
  graphics::Bitmap bitmap_;
  float scale_ = 0.0f;
};

// The resize method codes: 0 good (linear), 1 better (cubic 1/3, 1/3), 2 best (cubic 0, 1/2).
enum class ResizeMethod : int32_t { kGood = 0, kBetter = 1, kBest = 2 };

class ScaledImageSet {
 public:
  // A null set: no storage.
  ScaledImageSet() = default;
  static ScaledImageSet FromBitmap(graphics::Bitmap bitmap, float scale);

  bool is_null() const { return storage_ == nullptr; }
  bool empty() const { return !storage_ || storage_->representations.empty(); }

  // The representations in the order they were added.
  const std::vector<ScaledBitmap>& representations() const;
  // The representation of exactly that scale, else the one of the closest scale (the larger of
  // two equally close), else null for a set without representations.
  const ScaledBitmap* GetRepresentation(float scale) const;
  // Adds one; a null set gains storage. A representation whose scale the set already holds
  // replaces it, so a set has one bitmap per scale.
  void AddRepresentation(ScaledBitmap representation);
  // The representation that stands for the image as a whole: scale 1 when there is one, else the
  // first. Null for an empty set.
  const ScaledBitmap* DefaultRepresentation() const;

  // The size in units of scale 1: the default representation's pixels divided by its scale.
  graphics::IntSize Size() const;

  // A new set with every representation resized to `size` (in units of scale 1) times its scale.
  // An empty size or an empty set gives a null set.
  ScaledImageSet Resized(graphics::IntSize size, ResizeMethod method) const;
  // A new set with the part of every representation inside `rect` (in units of scale 1, scaled
  // per representation and clipped to its bitmap); representations it misses are left out.
  ScaledImageSet Subset(const graphics::IntRect& rect) const;

  // The byte size of every representation's pixels, 64-bit.
  uint64_t PixelByteSize() const;

 private:
  struct Storage {
    std::vector<ScaledBitmap> representations;
  };
  std::shared_ptr<Storage> storage_;
};

// The scale factors the platform's displays use, by code; code 0 is none.
enum class ScaleFactorCode : int32_t {
  kNone = 0,
  k100Percent = 1,
  k125Percent = 2,
  k133Percent = 3,
  k140Percent = 4,
  k150Percent = 5,
  k180Percent = 6,
  k200Percent = 7,
  k250Percent = 8,
  k300Percent = 9,
};
float ScaleForScaleFactorCode(ScaleFactorCode code);
// The factors images are prepared for; 1 and 2 until set. Process-wide, any thread.
void SetSupportedScaleFactors(const std::vector<ScaleFactorCode>& codes);
std::vector<ScaleFactorCode> GetSupportedScaleFactors();

class ImageValue {
 public:
  // Representation kinds an image may hold.
  enum Kind : int32_t { kPng = 1, kImageSet = 2 };

  ImageValue() = default;
  static ImageValue FromImageSet(const ScaledImageSet& set);
  // Keeps the encoded bytes for scale 1 beside their decoded bitmap (when they decode).
  static ImageValue FromPngBytes(std::vector<uint8_t> png);

  bool IsEmpty() const;
  bool HasRepresentation(Kind kind) const;
  // A handle sharing the image's set; a null set for an image without one.
  ScaledImageSet GetImageSet() const;

  // The PNG bytes for scale 1: the kept bytes when the image was made from them, else empty.
  std::shared_ptr<const std::vector<uint8_t>> GetPngBytes() const;
  // Encodes the scale-1 bitmap as JPEG; an empty vector when there is nothing to encode.
  std::vector<uint8_t> EncodeJpeg(int quality) const;
  // The bitmap for scale 1 (the closest representation); an empty bitmap for an empty image.
  graphics::Bitmap GetBitmap() const;

 private:
  struct Storage {
    ScaledImageSet set;
    std::shared_ptr<const std::vector<uint8_t>> png;
  };
  std::shared_ptr<Storage> storage_;
};

// "data:image/png;base64,..." for PNG bytes, and for a bitmap encoded as PNG (the bare prefix
// when the bitmap encodes to nothing).
std::string PngBytesToDataUrl(const std::vector<uint8_t>& png);
std::string BitmapToDataUrl(const graphics::Bitmap& bitmap);

}  // namespace engine::image

#endif  // BRONTILE_ENGINE_COMMON_IMAGE_IMAGE_VALUE_H_
