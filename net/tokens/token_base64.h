// Standard base64 (RFC 4648 section 4, padded), as token requests, responses and keys travel.
#ifndef BRONTILE_NET_TOKENS_TOKEN_BASE64_H_
#define BRONTILE_NET_TOKENS_TOKEN_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace net {

std::string TokenBase64Encode(std::string_view bytes);
// Nothing for text that is not padded base64 of the standard alphabet (no white space).
std::optional<std::string> TokenBase64Decode(std::string_view text);

}  // namespace net

#endif  // BRONTILE_NET_TOKENS_TOKEN_BASE64_H_
