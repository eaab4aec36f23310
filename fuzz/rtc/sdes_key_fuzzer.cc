// Feeds SDES key parameters to the key reader: a line "SUITE KEY-PARAMS" (the corpus form), or
// bare key parameters. Aborts when a text that reads as a key does not encode back to itself, or
// when a failed read touched the destination.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/logging.h"
#include "rtc/transport/sdes_negotiator.h"
#include "rtc/transport/srtp_suites.h"

namespace {

void Check(std::string_view params, size_t length) {
  uint8_t key[64 + 1];
  std::memset(key, 0xa5, sizeof(key));
  if (!rtc::DecodeInlineKey(params, key, length)) {
    for (uint8_t byte : key) {
      if (byte != 0xa5) {
        std::fprintf(stderr, "a failed key read wrote its destination\n");
        std::abort();
      }
    }
    return;
  }
  if (key[length] != 0xa5 || rtc::EncodeInlineKey(std::span<const uint8_t>(key, length)) != params) {
    std::fprintf(stderr, "a key read does not encode back to its text\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (base::SetMinLogLevel(base::LOG_FATAL), true);
  (void)quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space != std::string_view::npos) {
    const std::optional<rtc::SrtpKeyLengths> lengths =
        rtc::SrtpSuiteKeyLengths(rtc::SrtpSuiteFromName(text.substr(0, space)));
    if (lengths) Check(text.substr(space + 1), lengths->total());
  }
  for (size_t length : {0, 28, 30, 44, 64}) Check(text, length);
  return 0;
}
