// NAT64 synthesis of IPv4 literals: the prefix a NAT64 gateway answers for the IPv4-only name
// (RFC 7050) and the IPv4 address embedded in it (RFC 6052).
#ifndef BRONTILE_NET_DNS_NAT64_H_
#define BRONTILE_NET_DNS_NAT64_H_

#include <optional>
#include <vector>

#include "net/base/ip_address.h"

namespace net::dns {

// The name whose AAAA answers show a NAT64 gateway's prefix.
inline constexpr char kNat64WellKnownName[] = "ipv4only.arpa";

// The length (32, 40, 48, 56, 64 or 96) of the NAT64 prefix of an AAAA answer for the well-known
// name: where 192.0.0.170 or 192.0.0.171 sits in it; 0 when neither does (or it is no IPv6).
int Nat64PrefixLength(const IPAddress& answer);
// `ipv4` in the place a prefix of `prefix_length` bits of `prefix` gives it (bits 64 to 71 stay
// zero); null for a length not among the above or addresses of other families.
std::optional<IPAddress> EmbedIpv4InNat64Prefix(const IPAddress& ipv4, const IPAddress& prefix, int prefix_length);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_NAT64_H_
