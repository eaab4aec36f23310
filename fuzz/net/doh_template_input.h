// DNS-over-HTTPS server templates come from settings and policies: their validation (URI template
// expansion, URL parsing, host canonicalisation) and the dictionary form must take any text, and a
// template that parses comes back from its dictionary form as it was. Shared by the fuzzer and the
// corpus test.
#ifndef BRONTILE_FUZZ_NET_DOH_TEMPLATE_INPUT_H_
#define BRONTILE_FUZZ_NET_DOH_TEMPLATE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "net/base/url_host.h"
#include "net/dns/doh_server_config.h"

namespace net::dns::fuzz {

inline void FeedDohTemplate(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ValidateDohTemplate(text);
  net::CanonicalizeHost(text);
  if (auto config = DohServerConfig::Parse(text)) {
    auto back = DohServerConfig::FromValue(config->ToValue());
    FUZZ_ASSERT(back && *back == *config);
  }
}

}  // namespace net::dns::fuzz

#endif  // BRONTILE_FUZZ_NET_DOH_TEMPLATE_INPUT_H_
