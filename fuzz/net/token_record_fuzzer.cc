// The token store's stored rows through their record parsers (fuzz/net/token_record_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/token_record_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedTokenRecord(data, size);
  return 0;
}
