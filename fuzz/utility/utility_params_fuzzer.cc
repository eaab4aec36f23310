// The utility process's reading of its start call (the script path, the two argument lists and the
// three pipe slots), and the browser's reading of a child's host lookup: a record that reads is
// written again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/common/utility_start_params.h"
#include "fuzz/utility/utility_params_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedUtilityParams(data, size);
  return 0;
}
