/*
 * Checks images whose pixels are made on demand, either by a producer object or by playing back a
 * recorded picture. The producer tests use a stub that fills its view with one colour and bumps a
 * counter owned by the test, so the count tells a real production from a reused result. The
 * picture tests record a draw, build an image from it and read single pixels back, from the
 * image's own bitmap or from a canvas it was drawn or replayed into. Input that must be refused is
 * expected to give a null image.
 */
#include "graphics/canvas/generated_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "graphics/core/bitmap.h"
#include "graphics/core/color_space.h"

namespace graphics {
namespace {

// Fills every pixel with one native 32-bit colour and counts its calls.
class SolidProducer final : public ImageProducer {
 public:
  // The counter is borrowed, so it must outlive the producer and the images that share it; the
  // tests declare it before either.
  SolidProducer(int32_t w, int32_t h, uint32_t color, int* calls)
      : ImageProducer(MakeNative32ImageDescription(w, h, kPremulAlphaType), 0), color_(color), calls_(calls) {}
  bool GeneratePixels(const PixelView& view) override {
    ++*calls_;
    // Each address comes from the view, so the fill makes no assumption about row padding.
    for (int32_t y = 0; y < view.info.height; ++y)
      for (int32_t x = 0; x < view.info.width; ++x) static_cast<uint32_t*>(view.AddressOf(x, y))[0] = color_;
    return true;
  }

 private:
  uint32_t color_;
  int* calls_;
};

class CountingListener final : public GenerationIdListener {
 public:
  // The flag is atomic and borrowed: it has to stay alive until the listener has been told.
  explicit CountingListener(std::atomic<int>* told) : told_(told) {}
  void OnGenerationIdGone() override { ++*told_; }

 private:
  std::atomic<int>* told_;
};

// Reads one pixel as a 32-bit word with alpha in the top byte and red below it. This fits only
// bitmaps of four bytes per pixel, and the coordinates are not checked here.
uint32_t PixelAt(const Bitmap& bitmap, int32_t x, int32_t y) {
  return static_cast<const uint32_t*>(bitmap.view().AddressOf(x, y))[0];
}

TEST(GeneratedImageTest, ProducesOnceSharesItsProducerAndTellsListeners) {
  int calls = 0;
  RefPtr<GeneratedImage> image = MakeGeneratedImage(std::make_unique<SolidProducer>(4, 3, 0xFF102030u, &calls));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Kind(), kGeneratedImageKind);
  EXPECT_TRUE(IsImageLazilyGenerated(*image));
  EXPECT_EQ(calls, 0);  // nothing until asked
  Bitmap a, b;
  ASSERT_TRUE(image->GetReadOnlyBitmap(&a));
  ASSERT_TRUE(image->GetReadOnlyBitmap(&b));
  // Two reads but one production: the second bitmap gets the pixels made for the first, which the
  // equal pixel addresses below confirm.
  EXPECT_EQ(calls, 1);
  // (3, 2) is the last pixel of the 4 x 3 image, so the fill must have reached the end.
  EXPECT_EQ(PixelAt(a, 3, 2), 0xFF102030u);
  EXPECT_EQ(a.pixels(), b.pixels());
  EXPECT_EQ(image->unique_id(), image->shared_producer()->producer().unique_id());

  // A recoloured variant shares the producer, takes a fresh id and produces on its own.
  RefPtr<ImmutableImage> linear = MakeImageWithColorSpace(*image, GetSharedLinearSrgbColorSpace());
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->Kind(), kGeneratedImageKind);
  EXPECT_NE(linear->unique_id(), image->unique_id());
  EXPECT_EQ(RefGeneratedImageProducer(*static_cast<GeneratedImage*>(linear.get())), image->shared_producer());
  Bitmap converted;
  ASSERT_TRUE(linear->GetReadOnlyBitmap(&converted));
  // The count goes from 1 to 2 because pixels made for the original are in another colour space
  // and cannot serve the variant.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(ColorSpaceEquals(converted.info().color_space(), GetSharedLinearSrgbColorSpace().get()));
  // Asking for the space it has gives the image itself.
  EXPECT_EQ(MakeImageWithColorSpace(*linear, GetSharedLinearSrgbColorSpace()), linear);

  std::atomic<int> told{0};
  AddGeneratedImageListener(image.get(), MakeRef<CountingListener>(&told));
  // The variant still holds the shared producer at this point, so the notice follows the end of
  // the image and not the end of its producer.
  image = nullptr;
  EXPECT_EQ(told.load(), 1);
}

TEST(GeneratedImageTest, InvalidProducersGiveNoImage) {
  int calls = 0;
  struct Case {
    const char* name;
    std::unique_ptr<ImageProducer> producer;
  };
  Case cases[] = {{"none", nullptr},
                  {"0 x 5", std::make_unique<SolidProducer>(0, 5, 0, &calls)},
                  {"5 x 0", std::make_unique<SolidProducer>(5, 0, 0, &calls)}};
  // The reference is not const because each producer is moved out of its row, which can therefore
  // be used only once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(MakeGeneratedImage(std::move(c.producer)));
  }
  // A producer that cannot produce gives an image without pixels.
  RefPtr<GeneratedImage> silent = MakeGeneratedImage(
      std::make_unique<ImageProducer>(MakeNative32ImageDescription(2, 2, kPremulAlphaType), 0));
  // Creation succeeds because it does not try the producer; the failure shows only when pixels are
  // asked for.
  ASSERT_TRUE(silent);
  Bitmap none;
  EXPECT_FALSE(silent->GetReadOnlyBitmap(&none));
}

TEST(GeneratedImageTest, ValidatorTakesAFreshIdOnlyForNewColours) {
  int calls = 0;
  RefPtr<SharedImageProducer> shared = MakeSharedImageProducer(std::make_unique<SolidProducer>(2, 2, 0, &calls));
  const uint32_t own = shared->producer().unique_id();
  struct Case {
    const char* name;
    std::optional<int32_t> color_type;
    RefPtr<ColorSpace> space;
    bool fresh;
  };
  // The producer is already kBgra8888ColorType, so naming that type changes nothing and its id can
  // be kept. Another type or a given space means different pixels, which must not go under the
  // producer's id.
  const Case cases[] = {{"nothing given", std::nullopt, nullptr, false},
                        {"the same colour type", kBgra8888ColorType, nullptr, false},
                        {"another colour type", kRgba8888ColorType, nullptr, true},
                        {"any colour space", std::nullopt, GetSharedSrgbColorSpace(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeneratedImageValidator validator;
    InitGeneratedImageValidator(&validator, shared, c.color_type, c.space);
    ASSERT_TRUE(validator);
    EXPECT_EQ(validator.unique_id != own, c.fresh);
    if (c.color_type) {
      EXPECT_EQ(validator.description.color_type(), *c.color_type);
    }
  }
}

TEST(PictureImageTest, PlaysItsPictureUnderItsMatrixAndPaint) {
  ScopedDrawingRecorder recorder;
  Paint red;
  SetPaintColor(&red, 0xFFFF0000);
  DrawCanvasRect(recorder.BeginRecording({0, 0, 8, 8}), {0, 0, 4, 4}, red);
  RefPtr<Picture> picture = recorder.FinishRecording();
  // Moves the recorded rect from x 0..4 to x 2..6, so pixel 0 lies outside it and pixel 3 inside.
  const TransformMatrix shift = MakeTranslateMatrix(2, 0);
  Paint half;
  SetPaintAlpha(&half, 0.5f);
  RefPtr<PictureImage> image =
      MakePictureImage({8, 8}, picture, &shift, &half, kPictureBitDepth8, GetSharedSrgbColorSpace(), {1, 2});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Kind(), kPictureImageKind);
  EXPECT_EQ(image->description().color_type(), kBgra8888ColorType);
  EXPECT_EQ(image->alpha_type(), kPremulAlphaType);
  EXPECT_EQ(GetPictureImageSurfaceProperties(*image).pixel_geometry, 2);
  Bitmap pixels;
  ASSERT_TRUE(image->GetReadOnlyBitmap(&pixels));
  EXPECT_EQ(PixelAt(pixels, 0, 0), 0u);  // cleared, left of the shifted rect
  EXPECT_EQ(PixelAt(pixels, 7, 7), 0u);
  const uint32_t inside = PixelAt(pixels, 3, 1);
  // Half alpha gives 0.5 * 255 = 127.5, hence 128 give or take 1. Red has the same value because
  // the pixels are premultiplied; unpremultiplied it would be 255.
  EXPECT_NEAR(int(inside >> 24), 128, 1);
  EXPECT_NEAR(int((inside >> 16) & 0xFF), 128, 1);

  // Replaying into a canvas clears what was there first.
  Bitmap target;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&target, 8, 8, false));
  // White makes a missing clear visible: pixel (0, 0) would stay white, and the half-transparent
  // red would blend into an opaque pink.
  EraseBitmap(&target, 0xFFFFFFFF);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(target);
  ReplayPictureImage(*image, canvas.get());
  EXPECT_EQ(PixelAt(target, 0, 0), 0u);
  EXPECT_EQ(PixelAt(target, 3, 1), inside);

  // Half floats at depth 1; recoloured variants stay picture images.
  RefPtr<PictureImage> wide =
      MakePictureImage({8, 8}, picture, nullptr, nullptr, kPictureBitDepthF16, GetSharedSrgbColorSpace());
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->description().color_type(), kRgbaF16ColorType);
  RefPtr<ImmutableImage> variant = MakeImageWithColorSpace(*wide, GetSharedLinearSrgbColorSpace());
  ASSERT_TRUE(variant);
  EXPECT_EQ(variant->Kind(), kPictureImageKind);

  struct Refused {
    const char* name;
    IntSize size;
    RefPtr<Picture> picture;
    RefPtr<ColorSpace> space;
  };
  // Each row breaks one requirement and keeps the others valid, so a refusal can be put down to
  // that one.
  const Refused refused[] = {{"no picture", {8, 8}, nullptr, GetSharedSrgbColorSpace()},
                             {"no colour space", {8, 8}, picture, nullptr},
                             {"an empty size", {0, 8}, picture, GetSharedSrgbColorSpace()}};
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(MakePictureImage(c.size, c.picture, nullptr, nullptr, kPictureBitDepth8, c.space));
  }
}

// A picture image drawn into a canvas draws the pixels it produced.
TEST(PictureImageTest, DrawnIntoACanvas) {
  ScopedDrawingRecorder inner;
  Paint blue;
  SetPaintColor(&blue, 0xFF0000FF);
  DrawCanvasPaint(inner.BeginRecording({0, 0, 4, 4}), blue);
  RefPtr<PictureImage> image =
      MakePictureImage({4, 4}, inner.FinishRecording(), nullptr, nullptr, kPictureBitDepth8, GetSharedSrgbColorSpace());
  ASSERT_TRUE(image);
  Bitmap target;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&target, 8, 8, false));
  EraseBitmap(&target, 0xFFFFFFFF);
  std::unique_ptr<DrawingCanvas> canvas = MakeBitmapCanvas(target);
  // Source and destination are both 4 x 4, so nothing is scaled. The image covers pixels 2 to 5
  // each way: (1, 1) keeps the white and (3, 3) turns blue.
  DrawCanvasImageRect(canvas.get(), image.get(), {0, 0, 4, 4}, {2, 2, 6, 6}, SamplingChoice{}, nullptr, 1);
  EXPECT_EQ(PixelAt(target, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(target, 3, 3), 0xFF0000FFu);
}

}  // namespace
}  // namespace graphics
