// Stored request messages over arbitrary bytes: the record is a stored one or the constructor's,
// with unique header names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "fuzz/render_common/stored_request_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_ASSERT(fuzz::CheckStoredRequest(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
