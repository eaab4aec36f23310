// Validates arbitrary bytes as the payload of a registered struct shape: the first byte picks the
// shape, the second how many handles the message carries, the rest is the payload (8-aligned).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"

using namespace ipc::bindings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> names = RegisteredStructNames();
  if (size < 2 || names.empty()) return 0;
  const StructValidator validator = FindValidator(names[data[0] % names.size()]);
  const uint32_t handles = data[1] % 8;
  data += 2;
  size -= 2;
  std::vector<uint64_t> aligned(size / 8 + 1, 0);
  std::memcpy(aligned.data(), data, size);
  ValidationContext context(aligned.data(), size, handles);
  const bool ok = validator(aligned.data(), &context);
  // Exactly one report on failure, none on success, and the depth is back where it started.
  CHECK_EQ(context.report_count(), ok ? 0 : 1);
  CHECK_EQ(context.depth, 0);
  CHECK_LE(context.claimed_end, context.data_end);
  return 0;
}
