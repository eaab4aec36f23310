// A server's bytes after the WebSocket handshake, read frame by frame as a client's connection
// reads them: every frame taken is one a server may send (unmasked, no reserved bits, control frames
// whole and short, the length in its shortest form, within the message cap), takes exactly its
// bytes off the input, and written again unmasked gives the same bytes. Shared by the fuzzer and the
// corpus test.
#ifndef BRONTILE_FUZZ_NET_WEBSOCKET_FRAMES_INPUT_H_
#define BRONTILE_FUZZ_NET_WEBSOCKET_FRAMES_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "net/websocket/websocket_frames.h"

namespace fuzz {

inline void FeedWebSocketFrames(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  net::WebSocketFrame frame;
  for (;;) {
    size_t consumed = 0;
    if (net::ReadWebSocketFrame(bytes, &frame, &consumed) != net::WebSocketFrameResult::kFrame) return;
    FUZZ_ASSERT(consumed >= frame.payload.size() + 2 && consumed <= bytes.size());
    FUZZ_ASSERT(frame.payload.size() <= net::kMaxWebSocketMessageBytes);
    FUZZ_ASSERT(frame.opcode <= net::kWebSocketBinary ||
                (frame.opcode >= net::kWebSocketClose && frame.opcode <= net::kWebSocketPong));
    if (frame.opcode >= net::kWebSocketClose) FUZZ_ASSERT(frame.fin && frame.payload.size() <= 125);
    FUZZ_ASSERT(net::EncodeWebSocketFrame(frame.opcode, frame.payload, nullptr, frame.fin) == bytes.substr(0, consumed));
    // The client's masked form unmasks to the same payload.
    const uint8_t mask[4] = {0x5a, 0x01, 0xff, 0x80};
    const std::string masked = net::EncodeWebSocketFrame(frame.opcode, frame.payload, mask, frame.fin);
    FUZZ_ASSERT(masked.size() == consumed + 4);
    const size_t at = masked.size() - frame.payload.size();
    for (size_t i = 0; i < frame.payload.size(); ++i)
      FUZZ_ASSERT(static_cast<char>(masked[at + i] ^ mask[i & 3]) == frame.payload[i]);
    bytes.remove_prefix(consumed);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_WEBSOCKET_FRAMES_INPUT_H_
