// Replacements for parts of the system's resolver configuration, given by the application or the
// network context: one optional value per overridable field, and an instruction to drop the
// hosts table.
#ifndef BRONTILE_NET_DNS_DNS_CONFIG_OVERRIDES_H_
#define BRONTILE_NET_DNS_DNS_CONFIG_OVERRIDES_H_

#include <optional>
#include <string>
#include <vector>

#include "net/dns/resolver_config.h"

namespace net::dns {

struct DnsConfigOverrides {
  DnsConfigOverrides();
  DnsConfigOverrides(const DnsConfigOverrides&);
  DnsConfigOverrides& operator=(const DnsConfigOverrides&);
  // A moved-from list or string stays present but empty.
  DnsConfigOverrides(DnsConfigOverrides&&) noexcept;
  DnsConfigOverrides& operator=(DnsConfigOverrides&&) noexcept;
  ~DnsConfigOverrides();

  // Every optional field present and the hosts cleared.
  bool OverridesAll() const;
  // The base with every present field replaced (from a default configuration when everything is
  // overridden) and, with clear_hosts, an empty hosts table. The base is not changed.
  ResolverConfig ApplyTo(const ResolverConfig& base) const;

  friend bool operator==(const DnsConfigOverrides&, const DnsConfigOverrides&) = default;

  std::optional<std::vector<IPEndpoint>> nameservers;
  std::optional<bool> dns_over_tls_active;
  std::optional<std::string> dns_over_tls_hostname;
  std::optional<std::vector<std::string>> search;
  std::optional<bool> append_to_multi_label_name;
  std::optional<int32_t> ndots;
  std::optional<base::TimeDelta> fallback_period;
  std::optional<int32_t> attempts;
  std::optional<int32_t> doh_attempts;
  std::optional<bool> rotate;
  std::optional<bool> use_local_ipv6;
  std::optional<DohServerList> doh_servers;
  std::optional<SecureDnsMode> secure_dns_mode;
  std::optional<bool> allow_dns_over_https_upgrade;
  bool clear_hosts = false;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DNS_CONFIG_OVERRIDES_H_
