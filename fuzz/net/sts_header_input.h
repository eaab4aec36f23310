// Strict-Transport-Security header values: the input is the value. A valid header says the same
// once written back in its plain form, and a store that applies it to a host upgrades the host
// exactly when max-age is above 0. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_STS_HEADER_INPUT_H_
#define BRONTILE_FUZZ_NET_STS_HEADER_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "net/http/transport_security_header.h"
#include "net/http/transport_security_store.h"

namespace fuzz {

// "<max-age> <0|1>" (1: includeSubDomains), or "invalid".
inline std::string DescribeHstsHeader(std::string_view value) {
  net::HstsHeader header;
  if (!net::ParseHstsHeader(value, &header)) return "invalid";
  return std::to_string(header.max_age) + (header.include_subdomains ? " 1" : " 0");
}

inline void FeedHstsHeader(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  net::HstsHeader header;
  const bool valid = net::ParseHstsHeader(value, &header);
  net::TransportSecurityStore store;
  FUZZ_ASSERT(store.ApplyHstsHeader("host.test", value) == valid);
  net::HstsEntry entry;
  const bool upgrades = store.FindDynamicHsts("sub.host.test", &entry) || store.FindDynamicHsts("host.test", &entry);
  if (!valid) {
    FUZZ_ASSERT(!upgrades);
    return;
  }
  FUZZ_ASSERT(header.max_age >= 0);
  FUZZ_ASSERT(upgrades == (header.max_age > 0));
  const std::string plain =
      "max-age=" + std::to_string(header.max_age) + (header.include_subdomains ? "; includeSubDomains" : "");
  net::HstsHeader again;
  FUZZ_ASSERT(net::ParseHstsHeader(plain, &again));
  FUZZ_ASSERT(again.max_age == header.max_age && again.include_subdomains == header.include_subdomains);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_STS_HEADER_INPUT_H_
