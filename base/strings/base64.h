// Standard base64 (RFC 4648 section 4, padded): token requests and keys, trial tokens.
#ifndef BASE_STRINGS_BASE64_H_
#define BASE_STRINGS_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

std::string Base64Encode(std::string_view bytes);
// Nothing for text that is not padded base64 of the standard alphabet (no white space).
std::optional<std::string> Base64Decode(std::string_view text);
// The same check, decoding into `out`: the decoded size, or nothing for bad text or text that
// decodes to more than `out` holds. On failure `out` may hold part of the bytes; a caller that
// decodes secrets wipes it either way.
std::optional<size_t> Base64DecodeInto(std::string_view text, std::span<uint8_t> out);

}  // namespace base

#endif  // BASE_STRINGS_BASE64_H_
