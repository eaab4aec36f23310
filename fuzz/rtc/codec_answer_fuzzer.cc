// Feeds arbitrary text as an SDP offer to the codec and header-extension negotiation and aborts
// when the answer made to it does not parse, names a payload type the offer gives another codec,
// points an RTX codec outside itself, or changes or repeats a header-extension id.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/logging.h"
#include "rtc/tests/codec_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (base::SetMinLogLevel(base::LOG_FATAL), true);
  (void)quiet;
  std::string failure = rtc::CheckCodecAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    fprintf(stderr, "%s\n", failure.c_str());
    abort();
  }
  return 0;
}
