// A server's WebSocket frames: see websocket_frames_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/websocket_frames/websocket_frames_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedWebSocketFrames(data, size);
  return 0;
}
