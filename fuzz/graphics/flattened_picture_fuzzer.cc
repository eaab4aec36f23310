// Flattened pictures from another process, as fuzz/graphics/flattened_picture_input.h reads them:
// what is accepted is played into a small bitmap and flattened again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/graphics/flattened_picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reason;
  fuzz::ExerciseFlattenedPictureInput(data, size, &reason);
  return 0;
}
