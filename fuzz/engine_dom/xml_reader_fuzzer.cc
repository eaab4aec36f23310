// The XML reader over any bytes: see xml_reader_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_dom/xml_reader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedXmlReader(data, size);
  return 0;
}
