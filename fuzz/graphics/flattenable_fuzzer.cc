// Serialised effects from outside, as fuzz/graphics/flattenable_input.h reads them: colour filters
// are run over a colour, image-filter graphs evaluated over a small source.
#include <cstddef>
#include <cstdint>

#include "fuzz/graphics/flattenable_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ExerciseFlattenableInput(data, size);
  return 0;
}
