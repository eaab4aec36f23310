// Standard base64 (RFC 4648 section 4, padded): token requests and keys, trial tokens.
#ifndef BASE_STRINGS_BASE64_H_
#define BASE_STRINGS_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string Base64Encode(std::string_view bytes);
// Nothing for text that is not padded base64 of the standard alphabet (no white space).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace base

#endif  // BASE_STRINGS_BASE64_H_
