// Feeds arbitrary payloads to the hand-written records of the rendering-engine bindings (see
// ipc/bindings/tests/render_records_input.h).
#include <cstddef>
#include <cstdint>

#include "ipc/bindings/tests/render_records_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ipc::bindings::testing::FeedRenderRecordsInput(data, size);
  return 0;
}
