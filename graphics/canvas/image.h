// Immutable images: reference-counted images whose pixels never change once made, each with its
// description and a process-unique id. BitmapImage keeps its pixels in memory, shared with a
// Bitmap or a SharedBytes block.
#ifndef BRONTILE_GRAPHICS_CANVAS_IMAGE_H_
#define BRONTILE_GRAPHICS_CANVAS_IMAGE_H_

#include <cstdint>

#include "graphics/core/bitmap.h"
#include "graphics/core/image_description.h"
#include "graphics/core/pixel_view.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/shared_bytes.h"

namespace graphics {

class Mipmap;

// The kind query's answers.
enum ImageKind : int32_t { kBitmapImageKind = 1, kGeneratedImageKind = 2, kPictureImageKind = 3 };

class ImmutableImage : public RefCountedObject {
 public:
  const ImageDescription& description() const { return description_; }
  int32_t width() const { return description_.width; }
  int32_t height() const { return description_.height; }
  int32_t alpha_type() const { return description_.alpha_type(); }
  uint32_t unique_id() const { return unique_id_; }

  virtual int32_t Kind() const = 0;
  // The pixels as a bitmap that must not be written; false when the image has none at hand.
  virtual bool GetReadOnlyBitmap(Bitmap* out) const = 0;
  // The image's pixels in `color_type` and `space`; null when they cannot be converted.
  virtual RefPtr<ImmutableImage> Recolor(int32_t color_type, RefPtr<ColorSpace> space) const = 0;
  // A mipmap the image keeps itself (none here: mipmaps live in the resource cache).
  virtual Mipmap* HeldMipmap() const { return nullptr; }
  // Told when a resource-cache record keyed by the image was added.
  virtual void OnAddedToCache() const {}

 protected:
  // An id of 0 draws a fresh one.
  ImmutableImage(const ImageDescription& description, uint32_t unique_id);

 private:
  ImageDescription description_;
  uint32_t unique_id_;
};

class BitmapImage final : public ImmutableImage {
 public:
  int32_t Kind() const override { return kBitmapImageKind; }
  bool GetReadOnlyBitmap(Bitmap* out) const override;
  RefPtr<ImmutableImage> Recolor(int32_t color_type, RefPtr<ColorSpace> space) const override;
  // Its pixels then post the purge key of their generation when they die.
  void OnAddedToCache() const override;
  const Bitmap& bitmap() const { return bitmap_; }

 private:
  friend RefPtr<ImmutableImage> MakeBitmapImageFromData(const ImageDescription&, RefPtr<SharedBytes>, uint64_t);
  friend RefPtr<ImmutableImage> MakeBitmapImageSharing(const Bitmap&, uint32_t);
  BitmapImage(const ImageDescription& description, uint32_t unique_id) : ImmutableImage(description, unique_id) {}
  Bitmap bitmap_;
};

bool IsImageLazilyGenerated(const ImmutableImage& image);
RefPtr<ColorSpace> GetImageColorSpace(const ImmutableImage& image);
// The image itself when it already is in `target` (no colour space counts as sRGB) or holds only
// alpha; null for a null target.
RefPtr<ImmutableImage> MakeImageWithColorSpace(const ImmutableImage& image, RefPtr<ColorSpace> target);
RefPtr<ImmutableImage> MakeImageWithColorTypeAndSpace(const ImmutableImage& image, RefPtr<ColorSpace> target);

// Whether an image of `description` can sit in `row_bytes`-apart rows; `size` gets the byte size.
bool ValidBitmapImageArgs(const ImageDescription& description, uint64_t row_bytes, uint64_t* size);
// The data's bytes as the image's pixels (the image keeps a reference); null for invalid
// arguments or too little data.
RefPtr<ImmutableImage> MakeBitmapImageFromData(const ImageDescription& description, RefPtr<SharedBytes> data,
                                               uint64_t row_bytes);
// The view's pixels, released through `release` (with `context`) when the image dies; null (the
// callback not called) for invalid arguments or a view without pixels.
RefPtr<ImmutableImage> MakeBitmapImageWithRelease(const PixelView& view, SharedBytes::ReleaseCallback release,
                                                  void* context);
// The bitmap's pixels shared (not copied) as an image under `unique_id` (0 draws a fresh id).
RefPtr<ImmutableImage> MakeBitmapImageSharing(const Bitmap& bitmap, uint32_t unique_id);
// Copy mode 0 copies mutable pixels and shares immutable ones, 1 always copies, 2 never does.
RefPtr<ImmutableImage> MakeBitmapImageFromBitmap(const Bitmap& bitmap, int32_t copy_mode);
RefPtr<ImmutableImage> MakeBitmapImageFromBitmapChecked(const Bitmap& bitmap, int32_t copy_mode);
// Null for a bitmap without pixel storage; otherwise copy mode 0.
RefPtr<ImmutableImage> MakeBitmapImageFromBitmapIfPixels(const Bitmap& bitmap);
RefPtr<ImmutableImage> MakeImageFromBitmap(const Bitmap& bitmap);
bool GetBitmapImageBitmap(const BitmapImage& image, Bitmap* out);
void MarkBitmapImagePixelsCached(const BitmapImage& image);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_IMAGE_H_
