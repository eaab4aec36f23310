// Protocol-buffer wire format: the constants and varint coding shared by the writer and the decoder.
#ifndef BRONTILE_TRACING_PROTO_WIRE_FORMAT_H_
#define BRONTILE_TRACING_PROTO_WIRE_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace tracing::proto {

enum class WireType : uint8_t {
  kVarInt = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kFixed32 = 5,
};

inline constexpr size_t kMaxVarIntSize = 10;
// Field ids at or above this, and lengths at or above kMaxMessageLength, are skipped when decoding.
inline constexpr uint32_t kMaxFieldId = 1u << 24;
inline constexpr uint32_t kMaxMessageLength = 1u << 28;
// A nested message's length is reserved as a 4-byte redundant varint and patched when it is finished,
// so a nested message holds less than 2^28 bytes.
inline constexpr size_t kMessageLengthFieldSize = 4;

constexpr uint32_t MakeTag(uint32_t field_id, WireType type) {
  return (field_id << 3) | static_cast<uint32_t>(type);
}

// Writes `value` as a varint at `out`; returns the end of what was written.
inline uint8_t* WriteVarInt(uint64_t value, uint8_t* out) {
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value) | 0x80;
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}

constexpr size_t VarIntSize(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// Writes `value` (below 2^28) as a 4-byte varint with redundant continuation bytes.
inline void WriteRedundantVarInt(uint32_t value, uint8_t* out) {
  // The four 7-bit groups spread into the four bytes at once, continuation bits on the first three;
  // most lengths (small nested messages) have only the first group.
  const uint32_t bytes = value < 0x80 ? value | 0x808080
                                      : (value & 0x7f) | ((value << 1) & 0x7f00) |
                                            ((value << 2) & 0x7f0000) | ((value << 3) & 0x7f000000) |
                                            0x808080;
  out[0] = static_cast<uint8_t>(bytes);
  out[1] = static_cast<uint8_t>(bytes >> 8);
  out[2] = static_cast<uint8_t>(bytes >> 16);
  out[3] = static_cast<uint8_t>(bytes >> 24);
}

// Reads a varint of at most 10 bytes from [p, end). Returns the byte after it, or null when the input
// ends inside the varint or an 11th byte would be needed.
inline const uint8_t* ReadVarInt(const uint8_t* p, const uint8_t* end, uint64_t* value) {
  uint64_t result = 0;
  for (unsigned shift = 0; shift < 64 + 6 && p < end; shift += 7) {
    uint8_t byte = *p++;
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) {
      *value = result;
      return p;
    }
  }
  return nullptr;
}

inline constexpr uint64_t ZigZagEncode(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
inline constexpr int64_t ZigZagDecode(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

}  // namespace tracing::proto

#endif  // BRONTILE_TRACING_PROTO_WIRE_FORMAT_H_
