// Builders of MP4 boxes for tests.
#ifndef BRONTILE_MEDIA_TESTS_MP4_TEST_UTIL_H_
#define BRONTILE_MEDIA_TESTS_MP4_TEST_UTIL_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media/base/media_log.h"

namespace media::mp4::testing {

using Bytes = std::vector<uint8_t>;

// Packs the first four characters big-endian, so "moov" gives 0x6D6F6F76. The string must have at
// least four. Casting to uint8_t first keeps a negative char from sign-extending over the other
// bytes.
inline uint32_t Fcc(std::string_view s) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 24) | (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 8) | static_cast<uint8_t>(s[3]);
}

// Appends big-endian fields to a byte vector. Calls chain, and the implicit conversion copies the
// bytes out, so a temporary writer can be passed wherever Bytes is expected.
class ByteWriter {
 public:
  ByteWriter& U8(uint32_t v) { return Put(v, 1); }
  ByteWriter& U16(uint32_t v) { return Put(v, 2); }
  ByteWriter& U24(uint32_t v) { return Put(v, 3); }
  ByteWriter& U32(uint32_t v) { return Put(v, 4); }
  ByteWriter& U64(uint64_t v) { return Put(v, 8); }
  // Writes the characters alone, with no length and no terminator.
  ByteWriter& Str(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  ByteWriter& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  ByteWriter& Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }
  operator Bytes() const { return bytes_; }

 private:
  // Emits the low n bytes of v, highest first: 0x1234 with n = 2 gives 0x12, 0x34. Higher bits are
  // dropped silently.
  ByteWriter& Put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The size field counts its own 8-byte header, so a box without parts has size 8. The type must be
// exactly four characters for that to hold, and the size must fit in 32 bits.
inline Bytes Box(std::string_view type, std::initializer_list<Bytes> parts) {
  Bytes body;
  for (const Bytes& part : parts) body.insert(body.end(), part.begin(), part.end());
  return ByteWriter().U32(static_cast<uint32_t>(body.size() + 8)).Str(type).Raw(body);
}

// Version and flags take 4 bytes ahead of the parts and count towards the size, so an empty one is
// 12 bytes long.
inline Bytes FullBox(std::string_view type, uint8_t version, uint32_t flags,
                     std::initializer_list<Bytes> parts) {
  Bytes head = ByteWriter().U8(version).U24(flags);
  Bytes body = head;
  for (const Bytes& part : parts) body.insert(body.end(), part.begin(), part.end());
  return ByteWriter().U32(static_cast<uint32_t>(body.size() + 8)).Str(type).Raw(body);
}

// A visual sample entry of `format` with the given child boxes.
inline Bytes VisualEntry(std::string_view format, std::initializer_list<Bytes> children,
                         uint16_t width = 64, uint16_t height = 48) {
  ByteWriter head;
  // These fixed fields come to 78 bytes; the child boxes start right after them.
  head.Zeros(6).U16(1).Zeros(16).U16(width).U16(height).Zeros(50);
  Bytes body = head;
  for (const Bytes& child : children) body.insert(body.end(), child.begin(), child.end());
  return ByteWriter().U32(static_cast<uint32_t>(body.size() + 8)).Str(format).Raw(body);
}

// A minimal avcC: Baseline, one SPS and one PPS, 4-byte lengths.
inline Bytes AvcC(uint8_t profile = 66) {
  return Box("avcC", {ByteWriter()
                          .U8(1).U8(profile).U8(0xC0).U8(30).U8(0xFF).U8(0xE1)
                          .U16(4).U8(0x67).U8(profile).U8(0).U8(30)
                          .U8(1).U16(2).U8(0x68).U8(0xCE)});
}

// sinf with frma, schm and tenc (version 1 carries the pattern).
inline Bytes Sinf(std::string_view original, std::string_view scheme, uint8_t iv_size = 8,
                  uint8_t crypt = 0, uint8_t skip = 0, const Bytes& constant_iv = {}) {
  ByteWriter tenc;
  // Crypt and skip share one byte, four bits each, so both must stay below 16: 1 and 9 give 0x19.
  tenc.U8(0).U8((crypt << 4) | skip).U8(1).U8(iv_size);
  for (int i = 0; i < 16; ++i) tenc.U8(0xA0 + i);
  // A constant IV is written, with its length in front, only when samples carry no IV of their
  // own.
  if (iv_size == 0) tenc.U8(static_cast<uint32_t>(constant_iv.size())).Raw(constant_iv);
  return Box("sinf", {Box("frma", {ByteWriter().Str(original)}),
                      FullBox("schm", 0, 0, {ByteWriter().Str(scheme).U32(0x10000)}),
                      Box("schi", {FullBox("tenc", crypt || skip ? 1 : 0, 0, {tenc})})});
}

// A log that keeps the text of each message.
class MessageLog : public MediaEventLog {
 public:
  // Detaches here, while `messages` and the override below still exist; by the time the base
  // destructor runs both are gone.
  ~MessageLog() override { Detach(); }
  std::vector<std::string> messages;

 protected:
  void AcceptRecordLocked(std::unique_ptr<MediaEventRecord> record) override {
    // Keeps string values whatever their key and skips the rest, so a record can add no entry, one
    // or several.
    for (const auto& [key, value] : record->params) {
      if (value.is_string()) messages.push_back(value.GetString());
    }
  }
};

}  // namespace media::mp4::testing

#endif  // BRONTILE_MEDIA_TESTS_MP4_TEST_UTIL_H_
