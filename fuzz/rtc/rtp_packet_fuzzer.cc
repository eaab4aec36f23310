// Feeds arbitrary bytes to the RTP packet reader and aborts when a packet that parsed has its
// header, extensions or payload outside its bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/logging.h"
#include "rtc/transport/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (base::SetMinLogLevel(base::LOG_FATAL), true);
  (void)quiet;
  static rtc::RtpHeaderExtensionMap* map = [] {
    auto* m = new rtc::RtpHeaderExtensionMap();
    m->Register(1, "urn:one");
    m->Register(16, "urn:sixteen");
    return m;
  }();
  rtc::RtpPacketReceived packet(map, 0);
  if (!packet.Parse(std::span<const uint8_t>(data, size))) return 0;
  size_t extension_bytes = 0;
  for (const auto& element : packet.extensions()) extension_bytes += element.data.size();
  if (packet.header_size() + packet.padding_size() > size || packet.payload().size() + packet.header_size() +
                                                                     packet.padding_size() != size ||
      extension_bytes > packet.header_size()) {
    fprintf(stderr, "a parsed RTP packet does not add up\n");
    abort();
  }
  (void)packet.GetExtension("urn:one");
  (void)packet.ToString();
  return 0;
}
