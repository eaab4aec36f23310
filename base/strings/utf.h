// UTF-8 <-> UTF-16 conversion. Every ill-formed sequence becomes U+FFFD (one per maximal invalid
// subpart for UTF-8, one per lone surrogate for UTF-16), so a conversion never fails and never
// loses the valid text around a bad sequence.
#ifndef BRONTILE_BASE_STRINGS_UTF_H_
#define BRONTILE_BASE_STRINGS_UTF_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

std::string Utf16ToUtf8(std::u16string_view utf16);
std::u16string Utf8ToUtf16(std::string_view utf8);

// True when the text is well-formed (no replacement would happen).
bool IsValidUtf8(std::string_view utf8);
bool IsValidUtf16(std::u16string_view utf16);

// Appends the UTF-8 form of one code point (U+FFFD for surrogates and values past U+10FFFF).
void AppendUtf8(char32_t code_point, std::string* out);

// The first `max_characters` characters (code points) of UTF-8 text: never cuts inside a
// character. A stray continuation byte goes with the non-ASCII byte before it, and counts as a
// character of its own only at the start or after an ASCII byte.
std::string_view Utf8Prefix(std::string_view utf8, size_t max_characters);

// ASCII-only conversions, for texts known to be ASCII (non-ASCII bytes become U+FFFD / '?').
std::u16string AsciiToUtf16(std::string_view ascii);

}  // namespace base

#endif  // BRONTILE_BASE_STRINGS_UTF_H_
