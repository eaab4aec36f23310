/*
 * Converts between UTF-8 and UTF-16 one code point at a time. DecodeUtf8 feeds AppendUtf16 in one
 * direction, and in the other surrogate pairs are joined and passed to AppendUtf8. DecodeUtf8
 * reports bad input twice, as U+FFFD and through a flag: the conversion uses the character, the
 * validity check the flag. Utf8Prefix doesn't decode, it only tells continuation bytes from
 * others.
 */
#include "base/strings/utf.h"

#include <cstdint>

namespace base {
namespace {

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // The 20 bits left are split in halves: U+1F600 becomes 0xF600, whose top bits 0x3D give
    // 0xD83D and low bits 0x200 give 0xDE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Decodes one code point at `*pos`, advancing past it. Returns U+FFFD for an ill-formed sequence,
// after skipping its maximal valid prefix (at least one byte), as Unicode recommends.
char32_t DecodeUtf8(std::string_view s, size_t* pos, bool* valid) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(*pos);
  // Moving past the lead before any check means that each call consumes at least one byte, which
  // lets the callers' loops end. The caller must pass a position inside the text.
  ++*pos;
  *valid = true;
  if (lead < 0x80) return lead;
  int extra;
  char32_t c;
  // Overlong forms, surrogates and values past the last code point already show in the second
  // byte, so only its range is narrowed; later bytes use the full 0x80 to 0xBF.
  uint8_t second_min = 0x80, second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    c = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    if (lead == 0xF4) second_max = 0x8F;  // past U+10FFFF
  } else {
    *valid = false;  // continuation byte, C0/C1 overlong lead, or F5..FF
    return kReplacementCharacter;
  }
  for (int i = 0; i < extra; ++i) {
    if (*pos >= s.size()) {
      *valid = false;
      return kReplacementCharacter;
    }
    uint8_t b = byte(*pos);
    uint8_t lo = i == 0 ? second_min : 0x80;
    uint8_t hi = i == 0 ? second_max : 0xBF;
    // The offending byte is not consumed, so it starts the next sequence: 0xE2 0x41 gives U+FFFD
    // and then "A".
    if (b < lo || b > hi) {
      *valid = false;
      return kReplacementCharacter;
    }
    // Each byte adds six bits: 0xE2 0x82 0xAC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
    ++*pos;
  }
  return c;
}

}  // namespace

void AppendUtf8(char32_t c, std::string* out) {
  if (IsSurrogate(c) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving 0xC3 0xA9.
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Undoes the split in AppendUtf16: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(c, &out);  // a lone surrogate becomes U+FFFD here
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
  out.reserve(s.size());
  size_t pos = 0;
  bool valid;
  while (pos < s.size()) AppendUtf16(DecodeUtf8(s, &pos, &valid), &out);
  return out;
}

bool IsValidUtf8(std::string_view s) {
  size_t pos = 0;
  // Starts true so that empty text is valid. The flag, not the character, is tested, because a
  // properly encoded U+FFFD is valid text.
  bool valid = true;
  while (pos < s.size() && valid) DecodeUtf8(s, &pos, &valid);
  return valid;
}

bool IsValidUtf16(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      // Steps over the low half, which would otherwise be taken for a lone one on the next turn.
      ++i;
    } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::u16string AsciiToUtf16(std::string_view ascii) {
  std::u16string out;
  out.reserve(ascii.size());
  for (char ch : ascii) {
    auto b = static_cast<unsigned char>(ch);
    out.push_back(b < 0x80 ? b : static_cast<char16_t>(kReplacementCharacter));
  }
  return out;
}

std::string_view Utf8Prefix(std::string_view utf8, size_t max_characters) {
  size_t characters = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const bool continuation = (byte & 0xC0) == 0x80;
    // A continuation byte belongs to the character before it, unless none started.
    if (continuation && i > 0) {
      const auto previous = static_cast<unsigned char>(utf8[i - 1]);
      if (previous >= 0x80) continue;
    }
    // Tested where the next character starts, so the previous one is whole: 0xC3 0xA9 0x61 with a
    // limit of 1 returns two bytes, and a limit of 0 returns none.
    if (characters == max_characters) return utf8.substr(0, i);
    ++characters;
  }
  return utf8;
}

}  // namespace base
