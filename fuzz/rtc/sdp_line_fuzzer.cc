// Feeds arbitrary text to every SDP line reader (connection data, extmap, fingerprint, decimals,
// rid and simulcast values, the failure report, candidate lines, whole sections, whole descriptions)
// and aborts when a parsed value does not read back or a written description does not write again
// the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/logging.h"
#include "rtc/tests/sdp_line_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (base::SetMinLogLevel(base::LOG_FATAL), true);
  (void)quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string failure = rtc::CheckSdpLineReaders(text);
  if (failure.empty()) failure = rtc::CheckCandidateAndSection(text);
  if (failure.empty()) failure = rtc::CheckWholeDescription(text);
  if (!failure.empty()) {
    fprintf(stderr, "%s\n", failure.c_str());
    abort();
  }
  return 0;
}
