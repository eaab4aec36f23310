// "#" colour texts over arbitrary bytes: what parses writes back to the same colour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "fuzz/render_common/hex_color_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_ASSERT(fuzz::CheckHexColorText(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
