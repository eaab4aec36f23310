// Feeds arbitrary text as an SDP offer to the negotiation and aborts when what is answered breaks
// a rule a peer relies on: the codec and header-extension answer must parse, name payload types
// as the offer does, keep RTX codecs pointing inside it and keep extension ids; the whole answer
// must fail with an error or parse back with the offer's mids in order, a transport per section
// and BUNDLE groups that follow the offer's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/logging.h"
#include "rtc/tests/codec_answer.h"
#include "rtc/tests/offer_answer_endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (base::SetMinLogLevel(base::LOG_FATAL), true);
  (void)quiet;
  // One endpoint (one certificate) for every input.
  static rtc::OfferAnswerEndpoint* endpoint = new rtc::OfferAnswerEndpoint();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string failure = rtc::CheckCodecAnswer(text);
  if (failure.empty()) failure = rtc::CheckWholeAnswer(*endpoint, text);
  if (!failure.empty()) {
    fprintf(stderr, "%s\n", failure.c_str());
    abort();
  }
  return 0;
}
