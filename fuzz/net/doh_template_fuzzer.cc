// DNS-over-HTTPS server templates come from settings and policies: their validation (URI template
// expansion, URL parsing, host canonicalisation) and the dictionary form must take any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/base/url_host.h"
#include "net/dns/doh_server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  net::dns::ValidateDohTemplate(text);
  net::CanonicalizeHost(text);
  if (auto config = net::dns::DohServerConfig::Parse(text)) {
    auto back = net::dns::DohServerConfig::FromValue(config->ToValue());
    if (!back || !(*back == *config)) __builtin_trap();
  }
  return 0;
}
