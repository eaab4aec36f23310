// Report descriptors: see report_descriptor_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/device/report_descriptor_input.h"

// Passes libFuzzer's bytes on unfiltered; refused descriptors also return 0, staying eligible for
// the corpus.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedReportDescriptor(data, size);
  return 0;
}
