// Suggestion-popup requests come from renderers: a request that reads must write back to the same
// bytes, and the bounds it carries either move to finite values or are refused.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "runtime/browser/autofill/autofill_page_tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  engine::PayloadReader reader(bytes);
  runtime::AutofillShowRequest request;
  if (!runtime::ReadAutofillShowRequest(reader, &request)) return 0;
  FUZZ_ASSERT(runtime::WriteAutofillShowRequest(request).TakeBytes() == bytes);
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  for (int64_t by : {int64_t{0}, kMax * 2, -kMax * 2}) {
    if (auto moved = runtime::MoveAutofillBounds(request.bounds, by, -by))
      FUZZ_ASSERT(std::isfinite(moved->x) && std::isfinite(moved->y));
  }
  return 0;
}
