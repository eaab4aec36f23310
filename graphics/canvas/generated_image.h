// Images whose pixels are produced on demand: a GeneratedImage asks its shared producer (one user
// at a time, under the producer's lock) and keeps what it made; a PictureImage is a generated image
// whose producer plays a picture.
#ifndef BRONTILE_GRAPHICS_CANVAS_GENERATED_IMAGE_H_
#define BRONTILE_GRAPHICS_CANVAS_GENERATED_IMAGE_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "graphics/canvas/image.h"
#include "graphics/canvas/picture.h"
#include "graphics/core/generation_id_listener.h"
#include "graphics/core/image_description.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/semaphore_lock.h"

namespace graphics {

// A producer shared by the images made from it (recoloured variants share it too).
class SharedImageProducer : public RefCountedObject {
 public:
  explicit SharedImageProducer(std::unique_ptr<ImageProducer> producer) : producer_(std::move(producer)) {}
  ImageProducer& producer() const { return *producer_; }
  SemaphoreLock& lock() const { return lock_; }

 private:
  std::unique_ptr<ImageProducer> producer_;
  mutable SemaphoreLock lock_;
};

// Null for a null producer.
RefPtr<SharedImageProducer> MakeSharedImageProducer(std::unique_ptr<ImageProducer> producer);

struct GeneratedImageValidator {
  RefPtr<SharedImageProducer> shared;  // null: invalid
  ImageDescription description;
  uint32_t unique_id = 0;
  explicit operator bool() const { return shared != nullptr; }
};

// The producer's description and id; an empty size invalidates it. A colour type other than the
// description's, or any colour space given, replaces the description's and takes a fresh id.
void InitGeneratedImageValidator(GeneratedImageValidator* validator, RefPtr<SharedImageProducer> shared,
                                 std::optional<int32_t> color_type, RefPtr<ColorSpace> space);

class GeneratedImage : public ImmutableImage {
 public:
  ~GeneratedImage() override;
  int32_t Kind() const override { return kGeneratedImageKind; }
  // Produces the pixels on first use and keeps them.
  bool GetReadOnlyBitmap(Bitmap* out) const override;
  RefPtr<ImmutableImage> Recolor(int32_t color_type, RefPtr<ColorSpace> space) const override;
  const RefPtr<SharedImageProducer>& shared_producer() const { return shared_; }
  // Told when this image's id dies (the image is destroyed).
  void AddListener(RefPtr<GenerationIdListener> listener);

 protected:
  explicit GeneratedImage(GeneratedImageValidator&& validator);
  friend RefPtr<GeneratedImage> MakeGeneratedImageFromValidator(GeneratedImageValidator&& validator);

 private:
  RefPtr<SharedImageProducer> shared_;
  mutable SemaphoreLock lock_;
  mutable Bitmap pixels_;
  mutable bool produced_ = false;
  mutable RefPtr<ImmutableImage> recolored_;
  GenerationIdListenerList listeners_;
};

// Null for an invalid validator.
RefPtr<GeneratedImage> MakeGeneratedImageFromValidator(GeneratedImageValidator&& validator);
// Null for a null producer or one of an empty size.
RefPtr<GeneratedImage> MakeGeneratedImage(std::unique_ptr<ImageProducer> producer);
RefPtr<SharedImageProducer> RefGeneratedImageProducer(const GeneratedImage& image);
void AddGeneratedImageListener(GeneratedImage* image, RefPtr<GenerationIdListener> listener);

// Bit depths of picture images: 8-bit native colour or half floats.
enum PictureBitDepth : int32_t { kPictureBitDepth8 = 0, kPictureBitDepthF16 = 1 };

class PictureImageProducer final : public ImageProducer {
 public:
  PictureImageProducer(const ImageDescription& description, RefPtr<Picture> picture, const TransformMatrix& matrix,
                       std::optional<Paint> paint, const SurfaceProperties& properties);
  bool GeneratePixels(const PixelView& view) override;
  // Clears `canvas` and draws the picture with the matrix and paint; the caller holds the lock.
  void Replay(DrawingCanvas* canvas) const;
  const SurfaceProperties& properties() const { return properties_; }

 private:
  RefPtr<Picture> picture_;
  TransformMatrix matrix_;
  std::optional<Paint> paint_;
  SurfaceProperties properties_;
};

// Null unless the picture and the colour space are given and both sides are positive. The image is
// premultiplied, native 32-bit at depth 8 and half floats at depth 1.
std::unique_ptr<PictureImageProducer> MakePictureImageProducer(IntSize size, RefPtr<Picture> picture,
                                                               const TransformMatrix* matrix, const Paint* paint,
                                                               int32_t bit_depth, RefPtr<ColorSpace> space,
                                                               const SurfaceProperties& properties = {});

class PictureImage final : public GeneratedImage {
 public:
  int32_t Kind() const override { return kPictureImageKind; }
  const PictureImageProducer& picture_producer() const {
    return static_cast<const PictureImageProducer&>(shared_producer()->producer());
  }

 private:
  friend class GeneratedImage;
  friend RefPtr<PictureImage> MakePictureImage(IntSize, RefPtr<Picture>, const TransformMatrix*, const Paint*,
                                               int32_t, RefPtr<ColorSpace>, const SurfaceProperties&);
  using GeneratedImage::GeneratedImage;
};

RefPtr<PictureImage> MakePictureImage(IntSize size, RefPtr<Picture> picture, const TransformMatrix* matrix,
                                      const Paint* paint, int32_t bit_depth, RefPtr<ColorSpace> space,
                                      const SurfaceProperties& properties = {});
SurfaceProperties GetPictureImageSurfaceProperties(const PictureImage& image);
// Under the shared producer's lock: clears `canvas` with the clear colour (transparent) in the
// source mode and draws the picture with the stored matrix and paint.
void ReplayPictureImage(const PictureImage& image, DrawingCanvas* canvas);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_GENERATED_IMAGE_H_
