// libFuzzer harness of the protobuf field decoder (see proto_decoder_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/tracing/proto_decoder_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedProtoMessage(data, size);
  return 0;
}
