// Feeds arbitrary bytes to the STUN parser and the integrity check, and aborts when a message
// that parsed and wrote does not parse again to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/logging.h"
#include "rtc/transport/stun_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (base::SetMinLogLevel(base::LOG_FATAL), true);
  (void)quiet;
  rtc::StunMessage message;
  rtc::NetworkByteReader reader(std::span<const uint8_t>(data, size));
  if (!message.ParseStunMessage(reader)) return 0;
  message.CheckIntegrity("password");
  (void)message.UnknownRequiredAttributeTypes();
  rtc::NetworkByteWriter writer;
  if (!message.SerializeStunMessage(writer)) return 0;
  rtc::StunMessage again;
  rtc::NetworkByteReader second(writer.bytes());
  rtc::NetworkByteWriter rewritten;
  if (!again.ParseStunMessage(second) || !again.SerializeStunMessage(rewritten) ||
      rewritten.bytes() != writer.bytes()) {
    fprintf(stderr, "a written STUN message does not read back the same\n");
    abort();
  }
  return 0;
}
