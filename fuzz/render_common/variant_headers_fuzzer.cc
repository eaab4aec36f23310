// Variants and variant-key values with request headers (one value a line): the best key fits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "fuzz/render_common/keys_input_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_ASSERT(fuzz::CheckVariantHeaders(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
