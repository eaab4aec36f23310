// Feeds arbitrary text to the SDP value readers (connection data, ice-options, fingerprints,
// extmap, rid and simulcast values, failure reports); a value that parses must write back to the
// same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/logging.h"
#include "rtc/tests/sdp_value_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    base::SetMinLogLevel(base::LOG_FATAL);
    return true;
  }();
  (void)quiet;
  if (!rtc::CheckSdpValueReaders(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  return 0;
}
