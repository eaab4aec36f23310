// Subset images: an image plus the rectangle of its backing pixels that it shows, the currency of
// image filtering. The raster kind holds a bitmap (native 32-bit, converted when made from another
// colour type).
#ifndef BRONTILE_GRAPHICS_RASTER_SUBSET_IMAGE_H_
#define BRONTILE_GRAPHICS_RASTER_SUBSET_IMAGE_H_

#include <cstdint>
#include <optional>

#include "graphics/core/bitmap.h"
#include "graphics/core/geometry.h"
#include "graphics/core/image_description.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/ref_counted.h"

namespace graphics {

class SubsetImage : public RefCountedObject {
 public:
  const IntRect& subset() const { return subset_; }
  uint32_t unique_id() const { return unique_id_; }
  const ColorInfo& color_info() const { return color_info_; }
  const SurfaceProperties& surface() const { return surface_; }

  // A subset image of `absolute` (in backing-pixel coordinates; none: this image's subset).
  // False when the rectangle misses the backing pixels.
  virtual bool AsImage(RefPtr<SubsetImage>* out, const std::optional<IntRect>& absolute) const = 0;
  // The pixels of the subset, sharing them.
  virtual bool GetBitmap(Bitmap* out) const = 0;
  // A new transparent image of `width` x `height` with this image's colour information and
  // `surface`, its subset the whole of it. False (and `out` cleared) for a size that is not
  // positive or cannot be allocated.
  virtual bool MakeBlank(RefPtr<SubsetImage>* out, int32_t width, int32_t height,
                         const SurfaceProperties& surface) const = 0;

 protected:
  friend void InitSubsetImage(SubsetImage*, const IntRect&, uint32_t, const ColorInfo&, const SurfaceProperties&);
  IntRect subset_;
  uint32_t unique_id_ = 0;
  ColorInfo color_info_;
  SurfaceProperties surface_;
};

// Stores the fields; a unique id of 0 is replaced by a fresh one.
void InitSubsetImage(SubsetImage* image, const IntRect& subset, uint32_t unique_id, const ColorInfo& info,
                     const SurfaceProperties& surface);

class RasterSubsetImage final : public SubsetImage {
 public:
  bool AsImage(RefPtr<SubsetImage>* out, const std::optional<IntRect>& absolute) const override;
  bool GetBitmap(Bitmap* out) const override;
  bool MakeBlank(RefPtr<SubsetImage>* out, int32_t width, int32_t height,
                 const SurfaceProperties& surface) const override;
  const Bitmap& bitmap() const { return bitmap_; }

 private:
  friend bool MakeRasterSubsetImage(RefPtr<SubsetImage>*, const IntRect&, const Bitmap&, const SurfaceProperties&);
  Bitmap bitmap_;
};

// False (and `out` cleared) when the bitmap has no pixels or the conversion to native 32-bit fails.
bool MakeRasterSubsetImage(RefPtr<SubsetImage>* out, const IntRect& subset, const Bitmap& bitmap,
                           const SurfaceProperties& surface);
bool GetSubsetImageBitmap(const SubsetImage& image, Bitmap* out);
// `subset` is relative to the image; it is offset by the image's subset origin (saturating) and
// asked of the image's as-image operation.
bool SubsetImageAsImage(const SubsetImage& image, RefPtr<SubsetImage>* out, const std::optional<IntRect>& subset);
// Asks the image's blank-image operation with the four arguments unchanged; returns `out`.
RefPtr<SubsetImage>* MakeBlankSubsetImage(const SubsetImage& image, RefPtr<SubsetImage>* out, int32_t width,
                                          int32_t height, const SurfaceProperties& surface);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_SUBSET_IMAGE_H_
