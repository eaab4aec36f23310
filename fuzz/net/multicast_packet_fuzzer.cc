// Datagrams from the link to the multicast DNS client (see multicast_packet_input.h).
#include <cstddef>
#include <cstdint>

#include "base/task/message_loop.h"
#include "fuzz/net/multicast_packet_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static base::MessageLoop* loop = new base::MessageLoop;
  (void)loop;
  fuzz::FeedMulticastPacket(data, size);
  return 0;
}
