/*
 * Decodes WebSocket frames from a byte buffer, builds outgoing ones, and supplies the handshake
 * keys and the text and close-code checks that go with them. The functions keep no state between
 * calls: a caller gathers bytes, offers them to ReadWebSocketFrame, and drops `*consumed` bytes
 * after each whole frame. EncodeWebSocketFrame is a sized wrapper around AppendWebSocketFrame.
 * Joining fragments is left to the caller, which gets `fin` and the opcode for it.
 */
#include "net/websocket/websocket_frames.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace net {
namespace {

constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// EVP_EncodeBlock writes four characters for each started group of three bytes, plus a NUL that
// its result does not count. 16 bytes need 24 + 1 characters, and the resize drops the NUL.
std::string Base64(const unsigned char* bytes, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return out;
}

}  // namespace

// `*frame` and `*consumed` are written with kFrame alone, so after kNeedMore the caller keeps its
// bytes and calls again from the same start once more have arrived.
WebSocketFrameResult ReadWebSocketFrame(std::string_view bytes, WebSocketFrame* frame, size_t* consumed,
                                        size_t max_payload, bool from_client) {
  if (bytes.size() < 2) return WebSocketFrameResult::kNeedMore;
  const auto first = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (first & 0x70) return WebSocketFrameResult::kInvalid;   // no extension was agreed
  // A server's frames are never masked; a client's always are.
  if (static_cast<bool>(second & 0x80) != from_client) return WebSocketFrameResult::kInvalid;
  const uint8_t opcode = first & 0x0F;
  const bool fin = first & 0x80;
  const bool control = opcode >= 0x8;
  if ((opcode > kWebSocketBinary && opcode < kWebSocketClose) || opcode > kWebSocketPong)
    return WebSocketFrameResult::kInvalid;
  uint64_t size = second & 0x7F;
  size_t at = 2;
  if (size == 126) {
    if (bytes.size() < 4) return WebSocketFrameResult::kNeedMore;
    size = (static_cast<uint64_t>(static_cast<unsigned char>(bytes[2])) << 8) | static_cast<unsigned char>(bytes[3]);
    // The two-byte form is for 126 to 65535. The bytes 00 7D would say 125, which fits the short
    // form, so they are refused.
    if (size < 126) return WebSocketFrameResult::kInvalid;
    at = 4;
  } else if (size == 127) {
    if (bytes.size() < 10) return WebSocketFrameResult::kNeedMore;
    size = 0;
    for (size_t i = 2; i < 10; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[i]);
    if (size <= 0xFFFF || (size >> 63)) return WebSocketFrameResult::kInvalid;
    at = 10;
  }
  if (control && (!fin || size > 125)) return WebSocketFrameResult::kInvalid;
  // Judged from the header, before the payload has arrived, so a caller need not buffer a frame
  // that will be refused. It also bounds `size` for the sums below.
  if (size > max_payload || size > kMaxWebSocketMessageBytes) return WebSocketFrameResult::kTooBig;
  unsigned char mask[4] = {0, 0, 0, 0};
  if (from_client) {
    // `at` is at most bytes.size() here, since the length branches checked for their bytes, so the
    // subtraction cannot wrap.
    if (bytes.size() - at < 4) return WebSocketFrameResult::kNeedMore;
    std::memcpy(mask, bytes.data() + at, 4);
    at += 4;
  }
  if (bytes.size() - at < size) return WebSocketFrameResult::kNeedMore;
  frame->fin = fin;
  frame->opcode = opcode;
  frame->payload.assign(bytes.data() + at, static_cast<size_t>(size));
  if (from_client)
    for (size_t i = 0; i < frame->payload.size(); ++i)
      frame->payload[i] = static_cast<char>(frame->payload[i] ^ mask[i & 3]);
  *consumed = at + static_cast<size_t>(size);
  return WebSocketFrameResult::kFrame;
}

// A non-null `mask` must point to four bytes. `payload` must not be a view into `*out`, whose
// storage can move as the header is pushed.
void AppendWebSocketFrame(std::string* out, uint8_t opcode, std::string_view payload, const uint8_t* mask, bool fin) {
  const uint8_t mask_bit = mask ? 0x80 : 0;
  out->push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const uint64_t size = payload.size();
  if (size < 126) {
    out->push_back(static_cast<char>(mask_bit | size));
  } else if (size <= 0xFFFF) {
    out->push_back(static_cast<char>(mask_bit | 126));
    out->push_back(static_cast<char>(size >> 8));
    out->push_back(static_cast<char>(size & 0xFF));
  } else {
    out->push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out->push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  if (!mask) {
    out->append(payload);
    return;
  }
  out->append(reinterpret_cast<const char*>(mask), 4);
  const size_t at = out->size();
  out->append(payload);
  // Taken after the append, which may have moved the buffer.
  char* data = out->data() + at;
  for (size_t i = 0; i < payload.size(); ++i) data[i] = static_cast<char>(data[i] ^ mask[i & 3]);
}

std::string EncodeWebSocketFrame(uint8_t opcode, std::string_view payload, const uint8_t* mask, bool fin) {
  std::string frame;
  // 14 is the longest header: 2 bytes, 8 of extended length and 4 of mask.
  frame.reserve(payload.size() + 14);
  AppendWebSocketFrame(&frame, opcode, payload, mask, fin);
  return frame;
}

// Base64 of the SHA-1 of the key text followed by the fixed GUID. The key is hashed as it was
// sent, not decoded first.
std::string WebSocketAcceptKey(std::string_view key) {
  std::string text(key);
  text += kAcceptGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
  return Base64(digest, size);
}

std::string NewWebSocketKey() {
  unsigned char raw[16];
  RAND_bytes(raw, sizeof raw);
  return Base64(raw, sizeof raw);
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t point;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end is invalid, so a text message split over frames must be joined
    // before the check.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and points past 0x10FFFF. C0 80 decodes to 0, below 0x80,
    // and fails; E2 82 AC gives 0x20AC and passes.
    if ((extra == 1 && point < 0x80) || (extra == 2 && point < 0x800) ||
        (extra == 3 && (point < 0x10000 || point > 0x10FFFF)) || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

bool IsValidReceivedCloseCode(int32_t code) {
  if (code < 1000 || code >= 5000) return false;
  if (code >= 3000) return true;
  // Leaves 1000 to 1003 and 1007 to 1014; 1004 and 1015 to 2999 are refused along with 1005 and
  // 1006.
  return code <= 1003 || (code >= 1007 && code <= 1014);
}

}  // namespace net
