#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/graphics/effect_program_input.h"

// Feeds the input's raw bytes, unparsed, as program text to the shared runner, ignoring its
// answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  graphics::fuzz::RunEffectProgramText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
