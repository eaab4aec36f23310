// A server's WebSocket frames through the client's frame reader (fuzz/net/websocket_frames_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/websocket_frames_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedWebSocketFrames(data, size);
  return 0;
}
