/*
 * Copies, moves, compares and logs the resolver configuration. Move assignment relies on
 * CopyIgnoringHosts for the plain fields and then moves the containers, while operator== adds the
 * hosts table to EqualsIgnoringHosts. The fields are listed by hand, so a new one has to be added
 * to the comparison, the copy and, if it should be logged, ToValue.
 */
#include "net/dns/resolver_config.h"

#include <limits>

namespace net::dns {

ResolverConfig::ResolverConfig() = default;
ResolverConfig::ResolverConfig(const ResolverConfig&) = default;
ResolverConfig& ResolverConfig::operator=(const ResolverConfig&) = default;
ResolverConfig::~ResolverConfig() = default;

// The default member initialisers run first, so the assignment works on a fully formed object.
ResolverConfig::ResolverConfig(ResolverConfig&& other) noexcept { *this = std::move(other); }

ResolverConfig& ResolverConfig::operator=(ResolverConfig&& other) noexcept {
  if (this == &other) return *this;
  // Brings over the flags, numbers and mode; the containers it copies as well are replaced by the
  // moves below.
  CopyIgnoringHosts(other);
  nameservers = std::move(other.nameservers);
  dns_over_tls_hostname = std::move(other.dns_over_tls_hostname);
  search = std::move(other.search);
  hosts = std::move(other.hosts);
  doh_servers = std::move(other.doh_servers);
  // A moved-from container is valid but has unspecified contents, so clearing makes the source
  // reliably empty. Its plain fields keep their values: a source with ndots 3 still has 3.
  other.nameservers.clear();
  other.dns_over_tls_hostname.clear();
  other.search.clear();
  other.hosts.clear();
  other.doh_servers.clear();
  return *this;
}

// A field left out here would let ResolverClient take a changed configuration for the same one and
// keep its old session.
bool ResolverConfig::EqualsIgnoringHosts(const ResolverConfig& o) const {
  return nameservers == o.nameservers && dns_over_tls_active == o.dns_over_tls_active &&
         dns_over_tls_hostname == o.dns_over_tls_hostname && search == o.search &&
         unhandled_options == o.unhandled_options && append_to_multi_label_name == o.append_to_multi_label_name &&
         ndots == o.ndots && fallback_period == o.fallback_period && attempts == o.attempts &&
         doh_attempts == o.doh_attempts && rotate == o.rotate && use_local_ipv6 == o.use_local_ipv6 &&
         doh_servers == o.doh_servers && secure_dns_mode == o.secure_dns_mode &&
         allow_dns_over_https_upgrade == o.allow_dns_over_https_upgrade;
}

void ResolverConfig::CopyIgnoringHosts(const ResolverConfig& o) {
  if (this == &o) return;
  nameservers = o.nameservers;
  dns_over_tls_active = o.dns_over_tls_active;
  dns_over_tls_hostname = o.dns_over_tls_hostname;
  search = o.search;
  unhandled_options = o.unhandled_options;
  append_to_multi_label_name = o.append_to_multi_label_name;
  ndots = o.ndots;
  fallback_period = o.fallback_period;
  attempts = o.attempts;
  doh_attempts = o.doh_attempts;
  rotate = o.rotate;
  use_local_ipv6 = o.use_local_ipv6;
  doh_servers = o.doh_servers;
  secure_dns_mode = o.secure_dns_mode;
  allow_dns_over_https_upgrade = o.allow_dns_over_https_upgrade;
}

Json::Value ResolverConfig::ToValue() const {
  Json::Value value(Json::objectValue);
  Json::Value servers(Json::arrayValue);
  for (const IPEndpoint& server : nameservers) servers.append(server.ToString());
  value["server_list"] = std::move(servers);
  value["private_dns_enabled"] = dns_over_tls_active;
  value["private_dns_host_name"] = dns_over_tls_hostname;
  Json::Value suffixes(Json::arrayValue);
  for (const std::string& suffix : search) suffixes.append(suffix);
  value["suffix"] = std::move(suffixes);
  value["options_unhandled"] = unhandled_options;
  value["search_multi_label_queries"] = append_to_multi_label_name;
  value["ndots"] = ndots;
  double seconds;
  const int64_t period = fallback_period.InMicroseconds();
  // The extreme values of the period stand for infinity and are written as such, not as a huge
  // finite number; the default of one second gives 1.0.
  if (period == std::numeric_limits<int64_t>::max()) {
    seconds = std::numeric_limits<double>::infinity();
  } else if (period == std::numeric_limits<int64_t>::min()) {
    seconds = -std::numeric_limits<double>::infinity();
  } else {
    seconds = fallback_period.InSecondsF();
  }
  value["backoff"] = seconds;
  value["attempts"] = attempts;
  value["secure_tries"] = doh_attempts;
  value["rotate"] = rotate;
  value["ipv6_local_use"] = use_local_ipv6;
  // The cast picks one Json::Value constructor; where size_t is a type of its own, the plain value
  // would be ambiguous.
  value["hosts_len"] = static_cast<Json::UInt64>(hosts.size());
  Json::Value servers_value(Json::arrayValue);
  for (const DohServerConfig& server : doh_servers) servers_value.append(server.ToValue());
  value["dohservers"] = std::move(servers_value);
  // Written as the enum's number, so the automatic mode appears as 1.
  value["secure_dns_mode"] = static_cast<int>(secure_dns_mode);
  value["upgrade_system_dns_to_doh_ok"] = allow_dns_over_https_upgrade;
  return value;
}

}  // namespace net::dns
