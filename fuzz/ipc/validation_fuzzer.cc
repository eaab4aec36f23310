// Validates arbitrary bytes as the payload of a registered struct shape (see struct_input.h).
#include <cstdint>

#include "base/logging.h"
#include "fuzz/ipc/struct_input.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"

using namespace ipc::bindings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StructInput input;
  if (!fuzz::ReadStructInput(data, size, &input)) return 0;
  ValidationContext context(input.words.data(), input.size, input.handles);
  const bool ok = input.validator(input.words.data(), &context);
  // Exactly one report on failure, none on success, and the depth is back where it started.
  CHECK_EQ(context.report_count(), ok ? 0 : 1);
  CHECK_EQ(context.depth, 0);
  CHECK_LE(context.claimed_end, context.data_end);
  return 0;
}
