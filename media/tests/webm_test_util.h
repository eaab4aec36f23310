// A small EBML writer for WebM test streams that ffmpeg cannot write (encrypted blocks, crops).
#ifndef BRONTILE_MEDIA_TESTS_WEBM_TEST_UTIL_H_
#define BRONTILE_MEDIA_TESTS_WEBM_TEST_UTIL_H_

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace media::webm::testing {

using Bytes = std::vector<uint8_t>;

// EBML IDs carry their own length marker in the leading bits, so the plain big-endian bytes are
// already a valid ID: 0xAE takes one byte, 0x4D80 two and 0x2AD7B1 three.
inline void PutId(Bytes& out, uint32_t id) {
  int n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

// The shortest size field for `size`, or `length` bytes when given.
inline void PutSize(Bytes& out, uint64_t size, int length = 0) {
  if (!length) {
    // A size field with every value bit set means "unknown", so a size that would fill them moves
    // to the next length: 126 is written as 0xFE, but 127 as 0x40 0x7F.
    length = 1;
    while (length < 8 && size >= (uint64_t{1} << (7 * length)) - 1) ++length;
  }
  // The marker bit sits just above the 7 * length value bits, so a length given by the caller must
  // leave room for `size`.
  const uint64_t marked = size | (uint64_t{1} << (7 * length));
  for (int i = length - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(marked >> (8 * i)));
}

inline Bytes Element(uint32_t id, const Bytes& payload) {
  Bytes out;
  PutId(out, id);
  PutSize(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes List(uint32_t id, std::initializer_list<Bytes> children) {
  return Element(id, Concat(children));
}

// A list of unknown size: its header only, the children follow.
inline Bytes UnknownSizeHeader(uint32_t id) {
  Bytes out;
  PutId(out, id);
  for (uint8_t b : {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) out.push_back(b);
  return out;
}

inline Bytes UInt(uint32_t id, uint64_t value, int length = 0) {
  // Zero still gets one payload byte, and 500000 (0x07A120) gets three. A given length pads with
  // leading zero bytes or cuts off the high ones.
  if (!length) {
    length = 1;
    while (length < 8 && (value >> (8 * length))) ++length;
  }
  Bytes payload;
  for (int i = length - 1; i >= 0; --i) payload.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return Element(id, payload);
}

inline Bytes Float(uint32_t id, double value) {
  uint64_t bits = 0;
  // Copies the bit pattern, then the shifts write it high byte first whatever the host's byte
  // order.
  std::memcpy(&bits, &value, 8);
  Bytes payload;
  for (int i = 7; i >= 0; --i) payload.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return Element(id, payload);
}

inline Bytes String(uint32_t id, const std::string& text) {
  return Element(id, Bytes(text.begin(), text.end()));
}

}  // namespace media::webm::testing

#endif  // BRONTILE_MEDIA_TESTS_WEBM_TEST_UTIL_H_
