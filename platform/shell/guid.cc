/*
 * Converts a Guid between its fields, its text and its 16-byte form. The text lists each number
 * with the highest digit first, while WriteGuidBytes and ReadGuidBytes store the first three
 * fields with the lowest byte first, so the two orders must not be mixed. ParseGuid takes 36
 * characters without braces, whereas GuidToString writes them.
 */
#include "platform/shell/guid.h"

#include <cstdio>

namespace platform {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `digits` hexadecimal digits of `text` from `at` into `out`.
bool ReadHex(std::string_view text, size_t at, size_t digits, uint64_t* out) {
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int digit = HexDigit(text[at + i]);
    if (digit < 0) return false;
    // Each digit moves the earlier ones up by four bits: 1A gives 1, then 26. The longest group
    // has 12 digits, which fit in 64 bits.
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  *out = value;
  return true;
}

}  // namespace

bool Guid::IsZero() const { return *this == Guid(); }

int32_t ParseGuid(std::string_view text, Guid* out) {
  // The length is tested first, which keeps the indexing here and in ReadHex within the text. On
  // failure the caller's Guid is not changed.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return kInvalidGuidString;
  uint64_t d1, d2, d3, d4, d5;
  if (!ReadHex(text, 0, 8, &d1) || !ReadHex(text, 9, 4, &d2) || !ReadHex(text, 14, 4, &d3) ||
      !ReadHex(text, 19, 4, &d4) || !ReadHex(text, 24, 12, &d5))
    return kInvalidGuidString;
  Guid guid;
  guid.data1 = static_cast<uint32_t>(d1);
  guid.data2 = static_cast<uint16_t>(d2);
  guid.data3 = static_cast<uint16_t>(d3);
  guid.data4[0] = static_cast<uint8_t>(d4 >> 8);
  guid.data4[1] = static_cast<uint8_t>(d4);
  // The 12 digits hold six bytes, highest first: i = 0 shifts by 40 bits and i = 5 by none.
  for (int i = 0; i < 6; ++i) guid.data4[2 + i] = static_cast<uint8_t>(d5 >> (8 * (5 - i)));
  *out = guid;
  return 0;
}

std::string GuidToString(const Guid& guid) {
  // Room for 38 characters with the braces and the terminating null.
  char text[39];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2,
                guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                guid.data4[6], guid.data4[7]);
  return text;
}

void WriteGuidBytes(const Guid& guid, uint8_t out[16]) {
  // A data1 of 0x00112233 is stored as 33 22 11 00; data4 is already bytes and keeps its order.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(guid.data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) out[4 + i] = static_cast<uint8_t>(guid.data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) out[6 + i] = static_cast<uint8_t>(guid.data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) out[8 + i] = guid.data4[i];
}

Guid ReadGuidBytes(const uint8_t bytes[16]) {
  Guid guid;
  // Relies on a new Guid starting at zero, since the bytes are only or-ed in. The cast comes
  // before the shift because a byte of 0x80 or more moved up by 24 would not fit in a signed int.
  for (int i = 0; i < 4; ++i) guid.data1 |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  for (int i = 0; i < 2; ++i) guid.data2 |= static_cast<uint16_t>(bytes[4 + i] << (8 * i));
  for (int i = 0; i < 2; ++i) guid.data3 |= static_cast<uint16_t>(bytes[6 + i] << (8 * i));
  for (int i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

}  // namespace platform
