// Stored decode-statistics and real-time video records as their database hands them back.
#include "fuzz/decode_stats/record_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedStoredStatsRecord(data, size);
  return 0;
}
