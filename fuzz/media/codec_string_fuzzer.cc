// libFuzzer harness of the codec-string rules (see codec_string_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/media/codec_string_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedCodecString(data, size);
  return 0;
}
