// WebSocket frames as a client reads and writes them (RFC 6455, no extension): the frame reader for
// a server's bytes, the client's masked frames, the handshake's accept key, UTF-8 checks of text
// messages and close reasons, and the close codes a peer may send.
#ifndef BRONTILE_NET_WEBSOCKET_WEBSOCKET_FRAMES_H_
#define BRONTILE_NET_WEBSOCKET_WEBSOCKET_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// The largest message taken or sent; a larger one from the server closes the socket with 1009.
inline constexpr size_t kMaxWebSocketMessageBytes = 64 * 1024 * 1024;

enum WebSocketOpcode : uint8_t {
  kWebSocketContinuation = 0x0,
  kWebSocketText = 0x1,
  kWebSocketBinary = 0x2,
  kWebSocketClose = 0x8,
  kWebSocketPing = 0x9,
  kWebSocketPong = 0xA,
};

// Close codes the client itself uses.
inline constexpr int32_t kWebSocketCloseNormal = 1000;
inline constexpr int32_t kWebSocketCloseProtocolError = 1002;
inline constexpr int32_t kWebSocketCloseNoStatus = 1005;
inline constexpr int32_t kWebSocketCloseAbnormal = 1006;
inline constexpr int32_t kWebSocketCloseInvalidData = 1007;
inline constexpr int32_t kWebSocketCloseTooBig = 1009;

struct WebSocketFrame {
  bool fin = false;
  uint8_t opcode = 0;
  std::string payload;
};

enum class WebSocketFrameResult {
  kFrame,      // a whole frame was read
  kNeedMore,   // the bytes end inside a frame
  kInvalid,    // a frame a server may not send (masked, reserved bits or opcodes, a bad control
               // frame, a length not written in its shortest form)
  kTooBig,     // a frame longer than the cap
};

// Reads the frame at the start of `bytes`; with kFrame, `*consumed` is the frame's size. A frame
// longer than `max_payload` (at most kMaxWebSocketMessageBytes) is kTooBig. With `from_client` the
// frame must be masked (a client's, as a server reads it) and its payload comes out unmasked.
WebSocketFrameResult ReadWebSocketFrame(std::string_view bytes, WebSocketFrame* frame, size_t* consumed,
                                        size_t max_payload = kMaxWebSocketMessageBytes, bool from_client = false);

// A frame with `payload`, masked with `mask` (a client's frame) or, with a null mask, unmasked.
std::string EncodeWebSocketFrame(uint8_t opcode, std::string_view payload, const uint8_t* mask, bool fin = true);
// Appends the same to `out`.
void AppendWebSocketFrame(std::string* out, uint8_t opcode, std::string_view payload, const uint8_t* mask,
                          bool fin = true);

// The Sec-WebSocket-Accept value a server must answer for `key`.
std::string WebSocketAcceptKey(std::string_view key);
// A fresh Sec-WebSocket-Key (16 random bytes, base64).
std::string NewWebSocketKey();

bool IsValidUtf8(std::string_view text);
// Whether a peer may close with `code` (1005, 1006 and 1015 are never sent).
bool IsValidReceivedCloseCode(int32_t code);

}  // namespace net

#endif  // BRONTILE_NET_WEBSOCKET_WEBSOCKET_FRAMES_H_
