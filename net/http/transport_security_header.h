// The Strict-Transport-Security response header (RFC 6797, section 6.1): directives separated by
// semicolons, each a token name (letter case does not count) with an optional token or
// quoted-string value, white space around both. max-age (delta-seconds) is required and
// includeSubDomains takes no value; a directive named twice, a max-age that is no number, and
// anything that is no directive make the header invalid; other directives are ignored.
#ifndef BRONTILE_NET_HTTP_TRANSPORT_SECURITY_HEADER_H_
#define BRONTILE_NET_HTTP_TRANSPORT_SECURITY_HEADER_H_

#include <cstdint>
#include <string_view>

namespace net {

struct HstsHeader {
  // Seconds; a value past the largest 64-bit signed number stands as that number.
  int64_t max_age = 0;
  bool include_subdomains = false;
};

// False (and `out` untouched) for an invalid header.
bool ParseHstsHeader(std::string_view value, HstsHeader* out);

}  // namespace net

#endif  // BRONTILE_NET_HTTP_TRANSPORT_SECURITY_HEADER_H_
