/*
 * Converts between bytes and padded base64 text by way of 24-bit groups, each three bytes or four
 * characters. All checks on decoding are in Base64DecodeInto; Base64Decode only provides a large
 * enough buffer and trims it afterwards.
 */
#include "base/strings/base64.h"

#include <algorithm>
#include <cstdint>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j) group = (group << 8) | (j < n ? static_cast<uint8_t>(bytes[i + j]) : 0);
    // n bytes need n + 1 characters, the rest is padding: the single byte 0x4D makes group
    // 0x4D0000, digits 19 and 16, hence "TQ==".
    for (size_t j = 0; j < 4; ++j) out.push_back(j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=');
  }
  return out;
}

std::optional<size_t> Base64DecodeInto(std::string_view text, std::span<uint8_t> out) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t written = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    size_t padding = 0;
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Elsewhere "=" falls through to Digit, which rejects it.
      if (c == '=' && last && j >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      const int digit = Digit(c);
      // A digit after padding, as in "AB=C", is refused too.
      if (digit < 0 || padding) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(digit);
    }
    // The bits the padding leaves over must be zero.
    if ((padding == 1 && (group & 0xff)) || (padding == 2 && (group & 0xffff))) return std::nullopt;
    // Tested before each group is written, so `written` never passes out.size() and the
    // subtraction cannot wrap.
    if (out.size() - written < 3 - padding) return std::nullopt;
    for (size_t j = 0; j < 3 - padding; ++j) out[written++] = static_cast<uint8_t>((group >> (16 - 8 * j)) & 0xff);
  }
  return written;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  const std::optional<size_t> size =
      Base64DecodeInto(text, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  if (!size) return std::nullopt;
  out.resize(*size);
  return out;
}

}  // namespace base
