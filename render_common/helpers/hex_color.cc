/*
 * Turns "#" colour texts into ARGB numbers, and fills and prints a small table sorted by kind.
 * Parsing widens every accepted form to eight digits and then decodes them in pairs. The table
 * functions share no state with it, and the stream operators only forward to the text functions.
 */
#include "render_common/helpers/hex_color.h"

#include <algorithm>
#include <array>
#include <string>

namespace render_common {
namespace {

// Appended to the six-digit forms: fully opaque.
constexpr std::string_view kOpaqueAlphaSuffix = "ff";

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseHexColor(std::string_view text, uint32_t* out) {
  if (text.empty() || text[0] != '#') return false;
  std::string digits;
  if (text.size() == 4 || text.size() == 5) {
    // Short forms double each digit: "#f80" becomes "ff8800", and with the opaque suffix the
    // result is 0xffff8800.
    for (char c : text.substr(1)) digits.append(2, c);
  } else if (text.size() == 7 || text.size() == 9) {
    digits.assign(text.substr(1));
  } else {
    return false;
  }
  if (digits.size() == 6) digits.append(kOpaqueAlphaSuffix);
  std::array<uint32_t, 4> bytes{};  // red, green, blue, alpha
  for (size_t i = 0; i < 4; ++i) {
    int high = HexDigitValue(digits[2 * i]);
    int low = HexDigitValue(digits[2 * i + 1]);
    // A non-hex character gives -1 and stops here, before the output is written.
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint32_t>(high * 16 + low);
  }
  *out = bytes[3] << 24 | bytes[0] << 16 | bytes[1] << 8 | bytes[2];
  return true;
}

void EnsureSixKindEntries(SixKindTable* table) {
  auto& entries = table->entries;
  entries.reserve(entries.size() + 6);
  for (uint32_t kind = 0; kind < 6; ++kind) {
    // The search needs entries that are already sorted. It is repeated for each kind because an
    // insert invalidates iterators from its place on. A table holding kinds 1 and 4 gains 0, 2, 3
    // and 5.
    auto at = std::lower_bound(entries.begin(), entries.end(), kind,
                               [](const SixKindEntry& e, uint32_t k) { return e.kind < k; });
    if (at != entries.end() && at->kind == kind) continue;
    entries.insert(at, SixKindEntry{kind, false});
  }
}

std::string SixKindEntryText(const SixKindEntry& entry) {
  return "{kind " + std::to_string(entry.kind) + (entry.flag ? ", on}" : ", off}");
}

std::string SixKindTableText(const SixKindTable& table) {
  std::string text = "[";
  for (size_t i = 0; i < table.entries.size(); ++i) {
    if (i) text += ", ";
    text += SixKindEntryText(table.entries[i]);
  }
  return text + "]";
}

std::ostream& operator<<(std::ostream& out, const SixKindEntry& entry) { return out << SixKindEntryText(entry); }
std::ostream& operator<<(std::ostream& out, const SixKindTable& table) { return out << SixKindTableText(table); }

}  // namespace render_common
