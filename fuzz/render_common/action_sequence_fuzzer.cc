// Synthetic input action sequences: a format byte, then the sources as JSON turned into tree
// values. A parse either fails with a message or gives a gesture of bounded length.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "fuzz/render_common/keys_input_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_ASSERT(fuzz::CheckActionSequence(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
