/*
 * Recognizes a NAT64 prefix in an IPv6 answer and writes an IPv4 address into such a prefix. Both
 * functions read the same layout table, so a length found by the first is one the second accepts.
 */
#include "net/dns/nat64.h"

#include <array>
#include <cstdint>

namespace net::dns {
namespace {

// Where each byte of the IPv4 address goes for each prefix length (RFC 6052 section 2.2).
struct Layout {
  int prefix_length;
  std::array<int, 4> offsets;
};
constexpr Layout kLayouts[] = {
    {96, {12, 13, 14, 15}}, {64, {9, 10, 11, 12}}, {56, {7, 9, 10, 11}},
    {48, {6, 7, 9, 10}},    {40, {5, 6, 7, 9}},    {32, {4, 5, 6, 7}},
};

}  // namespace

int Nat64PrefixLength(const IPAddress& answer) {
  if (!answer.IsIPv6()) return 0;
  const auto bytes = answer.bytes();
  // The first match wins, so longer prefixes are tried before shorter ones.
  for (const Layout& layout : kLayouts) {
    const int* at = layout.offsets.data();
    if (bytes[at[0]] == 192 && bytes[at[1]] == 0 && bytes[at[2]] == 0 && (bytes[at[3]] == 170 || bytes[at[3]] == 171))
      return layout.prefix_length;
  }
  return 0;
}

std::optional<IPAddress> EmbedIpv4InNat64Prefix(const IPAddress& ipv4, const IPAddress& prefix, int prefix_length) {
  if (!ipv4.IsIPv4() || !prefix.IsIPv6()) return std::nullopt;
  for (const Layout& layout : kLayouts) {
    // Length 0, meaning no prefix was found, matches no layout and ends in null. For 48, bytes 0
    // to 5 come from the prefix, the IPv4 bytes go to 6, 7, 9 and 10, and the rest stay zero.
    if (layout.prefix_length != prefix_length) continue;
    std::array<uint8_t, 16> bytes{};
    const auto source = prefix.bytes();
    for (int i = 0; i < prefix_length / 8; ++i) bytes[i] = source[i];
    for (int i = 0; i < 4; ++i) bytes[layout.offsets[i]] = ipv4.bytes()[i];
    return IPAddress(bytes);
  }
  return std::nullopt;
}

}  // namespace net::dns
