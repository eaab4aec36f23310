// String helpers that abseil does not already give. For joining, concatenation, number formatting,
// ASCII case and hex encoding of UTF-8 text use abseil directly: absl::StrJoin, absl::StrCat,
// absl::StrFormat, absl::AsciiStrToLower, absl::BytesToHexString. Debian's abseil has its own
// absl::string_view (not std::string_view): pass std::string, or convert with AbslView().
#ifndef BRONTILE_BASE_STRINGS_STRING_UTIL_H_
#define BRONTILE_BASE_STRINGS_STRING_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/string_view.h"

namespace base {

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as written.
std::string PercentDecode(std::string_view text);
// Every byte but ASCII letters, digits, "-", "_", ".", "~" and those of `keep` becomes "%XX"
// (upper-case hex).
std::string PercentEncode(std::string_view text, std::string_view keep = {});

// A std::string_view seen as abseil's string_view type.
inline absl::string_view AbslView(std::string_view text) { return absl::string_view(text.data(), text.size()); }
inline std::string_view StdView(absl::string_view text) { return std::string_view(text.data(), text.size()); }

// Splits at every `delimiter` (empty pieces kept) into at most `max_pieces` pieces: the last holds
// the rest of the text. The pieces point into `text`.
std::vector<std::string_view> SplitStringView(std::string_view text, char delimiter,
                                              size_t max_pieces = SIZE_MAX);

// The words of a line: runs of bytes other than space, tab and carriage return. They point into `line`.
std::vector<std::string_view> SplitLineWords(std::string_view line);

// Replaces "$1".."$9" in `format` by the matching entry of `substitutions` ("$1" is the first) and
// "$$" by "$". A placeholder without a matching entry, or a "$" before anything else, is kept as
// written. When `offsets` is given it receives, per placeholder replaced, the offset in the result
// where its text starts, in the order the placeholders appear.
std::string ReplaceStringPlaceholders(std::string_view format, const std::vector<std::string>& substitutions,
                                      std::vector<size_t>* offsets = nullptr);
std::u16string ReplaceStringPlaceholders(std::u16string_view format,
                                         const std::vector<std::u16string>& substitutions,
                                         std::vector<size_t>* offsets = nullptr);

// ASCII-only case mapping of UTF-16 text; other characters are kept.
std::u16string ToLowerAscii(std::u16string_view text);
std::u16string ToUpperAscii(std::u16string_view text);

// Hex text of raw bytes, upper-case ("0A1B") unless `lower_case`.
std::string HexEncode(std::span<const uint8_t> bytes, bool lower_case = false);
std::string HexEncode(std::string_view bytes, bool lower_case = false);

// Bytes from the system's cryptographically secure source.
void RandomBytes(std::span<uint8_t> out);
// A random identifier of `bytes` random bytes written as lower-case hex (2 * bytes characters).
std::string RandomHexId(size_t bytes = 16);
// A random (version 4) UUID in its canonical lower-case form "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string RandomUuid();

}  // namespace base

#endif  // BRONTILE_BASE_STRINGS_STRING_UTIL_H_
