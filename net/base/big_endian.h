// Bounds-checked big-endian reading and writing over byte spans.
#ifndef BRONTILE_NET_BASE_BIG_ENDIAN_H_
#define BRONTILE_NET_BASE_BIG_ENDIAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace net {

// A cursor over borrowed bytes: the spans it hands out point into the caller's buffer, which must
// outlive them. Each read checks its length first, and on failure returns false with the cursor
// and the output unchanged.
class BigEndianReader {
 public:
  explicit BigEndianReader(std::span<const uint8_t> data) : data_(data) {}

  // Cannot wrap below zero, because reads move `pos_` only after checking that the bytes are
  // there.
  size_t remaining() const { return data_.size() - pos_; }
  size_t offset() const { return pos_; }
  std::span<const uint8_t> rest() const { return data_.subspan(pos_); }

  bool ReadU8(uint8_t* out) {
    if (remaining() < 1) return false;
    *out = data_[pos_++];
    return true;
  }
  bool ReadU16(uint16_t* out) {
    if (remaining() < 2) return false;
    *out = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  // Each byte is widened to unsigned before shifting, since a promoted int shifted by 24 could run
  // into its sign bit.
  bool ReadU32(uint32_t* out) {
    if (remaining() < 4) return false;
    *out = (uint32_t{data_[pos_]} << 24) | (uint32_t{data_[pos_ + 1]} << 16) | (uint32_t{data_[pos_ + 2]} << 8) |
           uint32_t{data_[pos_ + 3]};
    pos_ += 4;
    return true;
  }
  bool ReadBytes(size_t count, std::span<const uint8_t>* out) {
    // Compares against what is left instead of adding `count` to the position, so a huge count
    // cannot overflow.
    if (remaining() < count) return false;
    *out = data_.subspan(pos_, count);
    pos_ += count;
    return true;
  }
  // A length byte followed by that many bytes.
  bool ReadU8LengthPrefixed(std::span<const uint8_t>* out) {
    if (remaining() < 1) return false;
    size_t length = data_[pos_];
    // Prefix and body are checked together before moving: for the bytes 03 61 62 the length is 3,
    // and as 3 < 1 + 3 the read fails still standing on the prefix.
    if (remaining() < 1 + length) return false;
    *out = data_.subspan(pos_ + 1, length);
    pos_ += 1 + length;
    return true;
  }
  // A 16-bit length followed by that many bytes.
  bool ReadU16LengthPrefixed(std::span<const uint8_t>* out) {
    if (remaining() < 2) return false;
    size_t length = (size_t{data_[pos_]} << 8) | data_[pos_ + 1];
    if (remaining() < 2 + length) return false;
    *out = data_.subspan(pos_ + 2, length);
    pos_ += 2 + length;
    return true;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

inline void AppendU16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value & 0xff));
}
// High half first: 0x01020304 appends 01 02 and then 03 04.
inline void AppendU32(std::string* out, uint32_t value) {
  AppendU16(out, static_cast<uint16_t>(value >> 16));
  AppendU16(out, static_cast<uint16_t>(value & 0xffff));
}
// The caller guarantees two writable bytes at `at`; there is no bounds check here.
inline void WriteU16At(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value & 0xff);
}
inline uint16_t ReadU16At(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace net

#endif  // BRONTILE_NET_BASE_BIG_ENDIAN_H_
