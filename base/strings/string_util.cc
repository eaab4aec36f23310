/*
 * Text helpers that each build their result in one forward pass: placeholder replacement, ASCII
 * case mapping, percent and hex coding, and splitting. The placeholder and case functions share
 * one template body for the character types they serve. The random identifiers are bytes from the
 * kernel put through HexEncode. The splitters return views, so the text they were given must
 * outlive the pieces.
 */
#include "base/strings/string_util.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>

#include "base/logging.h"

namespace base {
namespace {

// Inserted text goes straight to the output and is not scanned again, so a "$2" inside a
// substitution stays as it is.
template <typename Char>
std::basic_string<Char> ReplacePlaceholders(std::basic_string_view<Char> format,
                                            const std::vector<std::basic_string<Char>>& subst,
                                            std::vector<size_t>* offsets) {
  std::basic_string<Char> out;
  out.reserve(format.size());
  if (offsets) offsets->clear();
  for (size_t i = 0; i < format.size(); ++i) {
    Char c = format[i];
    if (c == '$' && i + 1 < format.size()) {
      Char next = format[i + 1];
      if (next == '$') {
        out.push_back('$');
        ++i;
        continue;
      }
      // With two entries, "$3" fails this test: the "$" is copied below and the "3" on the next
      // turn.
      if (next >= '1' && next <= '9' && static_cast<size_t>(next - '1') < subst.size()) {
        // Taken before the text is appended: "a$1b$1" with "xy" gives "axybxy" and offsets 1 and
        // 4.
        if (offsets) offsets->push_back(out.size());
        out += subst[next - '1'];
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// Works unit by unit and keeps the length; surrogate halves lie outside the ASCII ranges and pass
// unchanged.
template <typename Char>
std::basic_string<Char> MapAscii(std::basic_string_view<Char> text, bool lower) {
  std::basic_string<Char> out(text);
  for (Char& c : out) {
    if (lower && c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (!lower && c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  }
  return out;
}

}  // namespace

std::string ReplaceStringPlaceholders(std::string_view format, const std::vector<std::string>& substitutions,
                                      std::vector<size_t>* offsets) {
  return ReplacePlaceholders(format, substitutions, offsets);
}
std::u16string ReplaceStringPlaceholders(std::u16string_view format,
                                         const std::vector<std::u16string>& substitutions,
                                         std::vector<size_t>* offsets) {
  return ReplacePlaceholders(format, substitutions, offsets);
}

std::u16string ToLowerAscii(std::u16string_view text) { return MapAscii(text, true); }
std::u16string ToUpperAscii(std::u16string_view text) { return MapAscii(text, false); }

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" is copied as written. Decoded bytes
    // are not looked at again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string PercentEncode(std::string_view text, std::string_view keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // isalnum needs a value in unsigned char range, hence the cast, and the test for 0x80 keeps
    // the locale from adding letters beyond ASCII.
    if ((b < 0x80 && std::isalnum(b)) || c == '-' || c == '_' || c == '.' || c == '~' ||
        keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High four bits first: byte 0xE9 becomes "%E9".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string HexEncode(std::span<const uint8_t> bytes, bool lower_case) {
  const char* digits = lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}
std::string HexEncode(std::string_view bytes, bool lower_case) {
  return HexEncode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), lower_case);
}

void RandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  // getrandom may deliver fewer bytes than asked, so each turn continues after those already
  // filled. An empty span makes no call.
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    // An interrupted call delivered nothing and is repeated; any other failure trips the CHECK
    // instead of returning with bytes unfilled.
    if (n < 0 && errno == EINTR) continue;
    CHECK(n > 0) << "getrandom failed: " << errno;
    done += static_cast<size_t>(n);
  }
}

std::string RandomHexId(size_t bytes) {
  std::vector<uint8_t> raw(bytes);
  RandomBytes(raw);
  return HexEncode(raw, /*lower_case=*/true);
}

std::string RandomUuid() {
  uint8_t raw[16];
  RandomBytes(raw);
  raw[6] = (raw[6] & 0x0F) | 0x40;  // version 4
  raw[8] = (raw[8] & 0x3F) | 0x80;  // RFC 4122 variant
  std::string hex = HexEncode(raw, true);
  // The 16 bytes are 32 digits, cut into 8, 4, 4, 4 and 12. The high half of raw[6] is digit 12,
  // so the version opens the third part.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::vector<std::string_view> SplitStringView(std::string_view text, char delimiter, size_t max_pieces) {
  std::vector<std::string_view> pieces;
  // Leaves room for the remainder pushed after the loop: "a,b,c" with max_pieces 2 gives "a" and
  // "b,c". That push is unconditional, so empty text, or a max_pieces of 0, still yields one
  // piece.
  while (pieces.size() + 1 < max_pieces) {
    size_t at = text.find(delimiter);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  pieces.push_back(text);
  return pieces;
}

std::vector<std::string_view> SplitLineWords(std::string_view line) {
  std::vector<std::string_view> words;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    // Trailing blanks end the line with start equal to i; without this test they would add an
    // empty word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace base
