// Feeds arbitrary payloads to the second block's shared record readers: the tree, the owned-handle
// and mode value records, the container state, the partition key, tagged objects and listed
// entries (see ipc/bindings/tests/second_block_shared_records_input.h).
#include <cstddef>
#include <cstdint>

#include "ipc/bindings/tests/second_block_shared_records_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ipc::bindings::testing::FeedSharedRecordInput(data, size);
  return 0;
}
