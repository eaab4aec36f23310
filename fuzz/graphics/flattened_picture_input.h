// What the flattened-picture harness and its corpus test do with one input: the bytes are read as
// a flattened picture from another process, and a picture that is accepted is played into a small
// bitmap, then flattened again.
#ifndef BRONTILE_FUZZ_GRAPHICS_FLATTENED_PICTURE_INPUT_H_
#define BRONTILE_FUZZ_GRAPHICS_FLATTENED_PICTURE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/flattened_picture.h"
#include "graphics/core/bitmap.h"

namespace fuzz {

// The picture read, or null (then `reason` is not empty).
inline graphics::RefPtr<graphics::Picture> ExerciseFlattenedPictureInput(const uint8_t* data, size_t size,
                                                                        std::string* reason) {
  graphics::RefPtr<graphics::Picture> picture = graphics::ReadFlattenedPicture(data, size, reason);
  if (!picture) {
    FUZZ_ASSERT(!reason->empty());
    return nullptr;
  }
  graphics::Bitmap bitmap;
  if (graphics::TryAllocNative32BitmapPixels(&bitmap, 32, 32, false)) {
    graphics::EraseBitmap(&bitmap, 0xFFFFFFFF);
    std::unique_ptr<graphics::DrawingCanvas> canvas = graphics::MakeBitmapCanvas(bitmap);
    graphics::DrawCanvasPicture(canvas.get(), picture.get(), nullptr, nullptr);
  }
  // What was accepted flattens again and reads back.
  std::vector<uint8_t> again;
  std::string unused;
  FUZZ_ASSERT(graphics::FlattenPicture(*picture, &again, &unused));
  FUZZ_ASSERT(graphics::ReadFlattenedPicture(again.data(), again.size(), &unused));
  return picture;
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_GRAPHICS_FLATTENED_PICTURE_INPUT_H_
