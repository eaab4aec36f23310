// Glyph records, descriptors and remote typeface descriptions from outside, as
// fuzz/graphics/glyph_input.h reads them.
#include <cstddef>
#include <cstdint>

#include "fuzz/graphics/glyph_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ExerciseGlyphInput(data, size);
  return 0;
}
