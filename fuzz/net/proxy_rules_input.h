// Proxy rules and bypass rules from switches or script: the text, split at the first newline into
// servers and bypass list, answers a proxy list for a few URLs, never an empty one. Shared by the
// fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_NET_PROXY_RULES_INPUT_H_
#define BRONTILE_FUZZ_NET_PROXY_RULES_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "net/proxy/proxy_config.h"

namespace fuzz {

inline void FeedProxyRules(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  net::ProxyConfig config = net::ProxyConfig::FixedServers(
      std::string(text.substr(0, newline)),
      newline == std::string_view::npos ? "" : std::string(text.substr(newline + 1)));
  for (const char* url : {"http://example.com/", "https://a.b.example:8443/x", "ftp://[2001:db8::1]/", "http://intranet/"}) {
    net::ProxyList list = net::ResolveProxy(config, url);
    FUZZ_ASSERT(!list.servers.empty());
    FUZZ_ASSERT(!list.ToPacString().empty());
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_NET_PROXY_RULES_INPUT_H_
