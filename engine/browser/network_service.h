// The network service's process-wide settings that the application configures: how the stub
// host resolver looks up names. Main thread only.
#ifndef BRONTILE_ENGINE_BROWSER_NETWORK_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_NETWORK_SERVICE_H_

#include "net/dns/doh_server_config.h"
#include "net/dns/resolver_config.h"

namespace engine {

struct StubResolverConfig {
  // Names are looked up by the network layer's own DNS client rather than the system's.
  bool built_in_resolver = false;
  net::dns::SecureDnsMode secure_dns_mode = net::dns::kSecureDnsOff;
  net::dns::DohConfig doh_config;
  // HTTPS records and the like are asked for besides addresses.
  bool additional_dns_query_types = true;
};

void ConfigureStubHostResolver(StubResolverConfig config);
// What was configured last (the defaults before).
const StubResolverConfig& GetStubResolverConfig();

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NETWORK_SERVICE_H_
