// Feeds arbitrary text to every SDP line reader (connection data, extmap, fingerprint, decimals,
// rid and simulcast values, the failure report) and aborts when a parsed value does not read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/logging.h"
#include "rtc/tests/sdp_line_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (base::SetMinLogLevel(base::LOG_FATAL), true);
  (void)quiet;
  std::string failure = rtc::CheckSdpLineReaders(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    fprintf(stderr, "%s\n", failure.c_str());
    abort();
  }
  return 0;
}
