/*
 * Makes images whose pixels come from an ImageProducer the first time a bitmap is asked for. The
 * factory functions first fill a GeneratedImageValidator with the shared producer, the description
 * and the id; a validator without a producer turns into a null image. GetReadOnlyBitmap then runs
 * the producer, converts the result when this image's colours differ from the producer's, and
 * keeps the outcome. Recoloured variants share one producer but hold their own pixels, so each
 * image guards its state with its own lock while the producer has a second one. Picture images
 * follow the same path with a producer that replays a picture onto a canvas.
 */
#include "graphics/canvas/generated_image.h"

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"

namespace graphics {

// Null stays null instead of being wrapped, because SharedImageProducer::producer() dereferences
// its pointer without a check.
RefPtr<SharedImageProducer> MakeSharedImageProducer(std::unique_ptr<ImageProducer> producer) {
  if (!producer) return nullptr;
  return MakeRef<SharedImageProducer>(std::move(producer));
}

// Validity rests on `shared` alone: it is assigned last, so each early return leaves a validator
// that tests false, even if its description and id are already filled in.
void InitGeneratedImageValidator(GeneratedImageValidator* validator, RefPtr<SharedImageProducer> shared,
                                 std::optional<int32_t> color_type, RefPtr<ColorSpace> space) {
  *validator = {};
  if (!shared) return;
  validator->description = shared->producer().description();
  validator->unique_id = shared->producer().unique_id();
  if (validator->description.width < 1 || validator->description.height < 1) return;
  bool fresh_id = false;
  // Asking for the colour type the producer already has changes nothing and keeps its id, whereas
  // any colour space passed in counts as a change, even an equal one.
  if (color_type && *color_type != validator->description.color_type()) {
    validator->description.color_info = MakeColorInfoWithColorType(validator->description.color_info, *color_type);
    fresh_id = true;
  }
  if (space) {
    validator->description = MakeImageDescriptionWithColorSpace(validator->description, std::move(space));
    fresh_id = true;
  }
  // Mipmaps are cached under the image id, so a variant with other pixel values must not go by the
  // producer's id.
  if (fresh_id) validator->unique_id = NextImageUniqueId();
  validator->shared = std::move(shared);
}

// The validator must be valid: GetReadOnlyBitmap uses shared_ without a null check.
GeneratedImage::GeneratedImage(GeneratedImageValidator&& validator)
    : ImmutableImage(validator.description, validator.unique_id), shared_(std::move(validator.shared)) {}

GeneratedImage::~GeneratedImage() { listeners_.TellAllAndClear(); }

// The image's lock is held for the whole production, so a second caller waits and then gets the
// stored pixels.
bool GeneratedImage::GetReadOnlyBitmap(Bitmap* out) const {
  SemaphoreLockHolder hold(lock_);
  if (!produced_) {
    // Set before the attempt, so a failure is remembered too: later calls return false without
    // running the producer again.
    produced_ = true;
    // The producer draws in its own description; a variant's colours are applied afterwards.
    const ImageDescription& made = shared_->producer().description();
    Bitmap bitmap;
    bool ok = TryAllocBitmapPixels(&bitmap, made, 0);
    if (ok) {
      // This image's lock is taken first and the producer's second. The inner one is needed
      // because variants have separate image locks but the same producer.
      SemaphoreLockHolder producing(shared_->lock());
      ok = shared_->producer().GeneratePixels(bitmap.view());
    }
    if (ok) {
      SetBitmapImmutable(&bitmap);
      const ImageDescription& wanted = description();
      if (wanted.color_type() != made.color_type() || !ColorSpaceEquals(wanted.color_space(), made.color_space())) {
        // A recoloured variant: the producer's pixels converted to this image's colours.
        RefPtr<ImmutableImage> own = MakeBitmapImageFromBitmap(bitmap, 2);
        // Copy mode 2 let `own` share the fresh pixels. The conversion writes to new memory, and
        // `bitmap` is then replaced by the converted one.
        RefPtr<ImmutableImage> converted =
            own ? own->Recolor(wanted.color_type(), RetainRef(wanted.color_space())) : nullptr;
        ok = converted && converted->GetReadOnlyBitmap(&bitmap);
      }
    }
    // After a failure pixels_ stays empty, so the caller receives an empty bitmap along with
    // false.
    if (ok) pixels_ = bitmap;
  }
  *out = pixels_;
  return pixels_.pixels() != nullptr;
}

// No pixels are produced here. The variant starts from the producer's description, so a null
// `space` keeps the producer's colour space.
RefPtr<ImmutableImage> GeneratedImage::Recolor(int32_t color_type, RefPtr<ColorSpace> space) const {
  GeneratedImageValidator validator;
  InitGeneratedImageValidator(&validator, shared_, color_type, std::move(space));
  if (!validator) return nullptr;
  // The variant shares the producer; a picture image's variant stays a picture image.
  SemaphoreLockHolder hold(lock_);
  // The lock guards recolored_, which keeps the latest variant alive until the next call replaces
  // it or this image dies.
  if (Kind() == kPictureImageKind) {
    recolored_ = RefPtr<PictureImage>(new PictureImage(std::move(validator)));
  } else {
    recolored_ = MakeGeneratedImageFromValidator(std::move(validator));
  }
  return recolored_;
}

void GeneratedImage::AddListener(RefPtr<GenerationIdListener> listener) {
  AddToGenerationIdListenerList(&listeners_, listener.release());
}

RefPtr<GeneratedImage> MakeGeneratedImageFromValidator(GeneratedImageValidator&& validator) {
  if (!validator) return nullptr;
  // The constructor is protected and this function is its friend, so the object is created here
  // rather than through MakeRef.
  return RefPtr<GeneratedImage>(new GeneratedImage(std::move(validator)));
}

RefPtr<GeneratedImage> MakeGeneratedImage(std::unique_ptr<ImageProducer> producer) {
  GeneratedImageValidator validator;
  // With no colour type or space given, the image takes over the producer's description and id. A
  // null producer passes through as an invalid validator.
  InitGeneratedImageValidator(&validator, MakeSharedImageProducer(std::move(producer)), std::nullopt, nullptr);
  return MakeGeneratedImageFromValidator(std::move(validator));
}

RefPtr<SharedImageProducer> RefGeneratedImageProducer(const GeneratedImage& image) { return image.shared_producer(); }

void AddGeneratedImageListener(GeneratedImage* image, RefPtr<GenerationIdListener> listener) {
  image->AddListener(std::move(listener));
}

PictureImageProducer::PictureImageProducer(const ImageDescription& description, RefPtr<Picture> picture,
                                           const TransformMatrix& matrix, std::optional<Paint> paint,
                                           const SurfaceProperties& properties)
    : ImageProducer(description, 0),
      picture_(std::move(picture)),
      matrix_(matrix),
      paint_(std::move(paint)),
      properties_(properties) {}

// Wraps the caller's memory in a bitmap and draws through a canvas on it, so the picture lands
// directly in `view`. Drawing reports no result; false means the bitmap or canvas could not be set
// up.
bool PictureImageProducer::GeneratePixels(const PixelView& view) {
  Bitmap bitmap;
  if (!InstallBitmapPixelsFromView(&bitmap, view)) return false;
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(bitmap, properties_);
  if (!canvas) return false;
  Replay(canvas.get());
  return true;
}

void PictureImageProducer::Replay(DrawingCanvas* canvas) const {
  const float clear[4] = {0, 0, 0, 0};
  // Replaces whatever the canvas held. Blending a transparent colour would leave old pixels
  // showing through.
  DrawCanvasColor(canvas, clear, 1);
  DrawCanvasPicture(canvas, picture_.get(), &matrix_, paint_ ? &*paint_ : nullptr);
}

std::unique_ptr<PictureImageProducer> MakePictureImageProducer(IntSize size, RefPtr<Picture> picture,
                                                               const TransformMatrix* matrix, const Paint* paint,
                                                               int32_t bit_depth, RefPtr<ColorSpace> space,
                                                               const SurfaceProperties& properties) {
  if (!picture || !space || size.width < 1 || size.height < 1) return nullptr;
  // Any depth other than kPictureBitDepthF16 falls back to the 8-bit type.
  const int32_t color_type = bit_depth == kPictureBitDepthF16 ? kRgbaF16ColorType : kBgra8888ColorType;
  const ImageDescription description = MakeImageDescriptionWithColorSpace(
      MakeImageDescription(size.width, size.height, color_type, kPremulAlphaType), std::move(space));
  // Matrix and paint are copied, so the caller's pointers need not outlive this call.
  return std::make_unique<PictureImageProducer>(description, std::move(picture),
                                                matrix ? *matrix : MakeIdentityMatrix(),
                                                paint ? std::optional<Paint>(*paint) : std::nullopt, properties);
}

// PictureImage::picture_producer() casts without a check, so a PictureImage may only be built over
// a PictureImageProducer. This function creates one, and Recolor passes on the one a picture image
// already has.
RefPtr<PictureImage> MakePictureImage(IntSize size, RefPtr<Picture> picture, const TransformMatrix* matrix,
                                      const Paint* paint, int32_t bit_depth, RefPtr<ColorSpace> space,
                                      const SurfaceProperties& properties) {
  GeneratedImageValidator validator;
  InitGeneratedImageValidator(
      &validator,
      MakeSharedImageProducer(
          MakePictureImageProducer(size, std::move(picture), matrix, paint, bit_depth, std::move(space), properties)),
      std::nullopt, nullptr);
  if (!validator) return nullptr;
  return RefPtr<PictureImage>(new PictureImage(std::move(validator)));
}

SurfaceProperties GetPictureImageSurfaceProperties(const PictureImage& image) {
  return image.picture_producer().properties();
}

// Draws the picture afresh and neither reads nor fills the image's kept pixels. The producer's
// lock keeps it apart from a GeneratePixels run started by this image or a variant.
void ReplayPictureImage(const PictureImage& image, DrawingCanvas* canvas) {
  SemaphoreLockHolder hold(image.shared_producer()->lock());
  image.picture_producer().Replay(canvas);
}

}  // namespace graphics
