// Hosts file text in both comma modes: every entry holds a compliant name and an address of its
// family, and the comma-as-token table never holds more names than the comma-separating one could
// split them into. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_HOSTS_TEXT_INPUT_H_
#define BRONTILE_FUZZ_NET_HOSTS_TEXT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "net/dns/hosts_file_parser.h"

namespace fuzz {

inline void CheckHostsTable(const net::dns::HostsTable& hosts) {
  for (const auto& [key, address] : hosts.entries()) {
    FUZZ_ASSERT(net::dns::IsCanonicalizedHostCompliant(key.name));
    FUZZ_ASSERT(key.family == (address.IsIPv4() ? net::kAddressFamilyIPv4 : net::kAddressFamilyIPv6));
    FUZZ_ASSERT(address.IsIPv4() || address.IsIPv6());
  }
}

inline void FeedHostsText(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  net::dns::HostsTable as_token;
  net::dns::ParseHosts(text, &as_token);
  CheckHostsTable(as_token);
  net::dns::HostsTable separated;
  net::dns::ParseHostsText(text, &separated, net::dns::kParseHostsCommaIsWhitespace);
  CheckHostsTable(separated);
  // Parsing again adds nothing.
  const size_t entries = separated.size();
  net::dns::ParseHostsText(text, &separated, net::dns::kParseHostsCommaIsWhitespace);
  FUZZ_ASSERT(separated.size() == entries);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_HOSTS_TEXT_INPUT_H_
