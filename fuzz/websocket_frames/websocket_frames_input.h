// A server's bytes after the WebSocket handshake, read frame by frame as a page's connection reads
// them: every frame taken must be one a server may send (unmasked, no reserved bits, control
// frames whole and short) and must take its bytes off the input; the client's encoding of its
// payload must read back as the same frame once unmasked. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_WEBSOCKET_FRAMES_WEBSOCKET_FRAMES_INPUT_H_
#define BRONTILE_FUZZ_WEBSOCKET_FRAMES_WEBSOCKET_FRAMES_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/browser/page_websocket.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedWebSocketFrames(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  engine::WebSocketConnection::Frame frame;
  for (;;) {
    const size_t before = bytes.size();
    const int read = engine::WebSocketConnection::DecodeFrame(&bytes, &frame);
    if (read <= 0) {
      FUZZ_ASSERT(bytes.size() == before);
      return;
    }
    FUZZ_ASSERT(bytes.size() + frame.payload.size() + 2 <= before);
    FUZZ_ASSERT(frame.payload.size() <= engine::kMaxWebSocketMessageBytes);
    FUZZ_ASSERT(frame.opcode <= 0x2 || (frame.opcode >= 0x8 && frame.opcode <= 0xA));
    if (frame.opcode >= 0x8) FUZZ_ASSERT(frame.fin && frame.payload.size() <= 125);
    // Our own encoding, unmasked (an all-zero mask), reads back as the frame.
    const uint8_t mask[4] = {0, 0, 0, 0};
    std::string encoded = engine::WebSocketConnection::EncodeFrame(frame.opcode, frame.payload, mask);
    FUZZ_ASSERT(encoded.size() >= 6 && (static_cast<uint8_t>(encoded[1]) & 0x80));
    encoded[1] = static_cast<char>(static_cast<uint8_t>(encoded[1]) & 0x7F);
    encoded.erase(encoded.size() - frame.payload.size() - 4, 4);
    engine::WebSocketConnection::Frame again;
    FUZZ_ASSERT(engine::WebSocketConnection::DecodeFrame(&encoded, &again) == 1);
    FUZZ_ASSERT(encoded.empty() && again.payload == frame.payload && again.opcode == frame.opcode && again.fin);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_WEBSOCKET_FRAMES_WEBSOCKET_FRAMES_INPUT_H_
