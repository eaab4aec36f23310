/*
 * Merges a set of optional DNS settings into a resolver configuration and moves such sets between
 * objects. ApplyTo starts from the base, or from a default configuration when OverridesAll holds,
 * and lays the present fields over it. Move assignment, OverridesAll and ApplyTo each spell out
 * the field list, so a new field must be added to all three by hand, while copying and comparison
 * are defaulted and pick it up themselves.
 */
#include "net/dns/dns_config_overrides.h"

namespace net::dns {
namespace {

// Takes over a present value and leaves the source present but empty.
template <typename T>
void MoveOptional(std::optional<T>& target, std::optional<T>& source) {
  if (!source) {
    target.reset();
    return;
  }
  target = std::move(*source);
  // A moved-from string or vector holds an unspecified value, so types with clear() are emptied
  // explicitly; a bool or an integer has no clear() and keeps its value in the source.
  if constexpr (requires(T value) { value.clear(); }) source->clear();
}

template <typename T>
void Apply(const std::optional<T>& value, T& field) {
  if (value) field = *value;
}

}  // namespace

DnsConfigOverrides::DnsConfigOverrides() = default;
DnsConfigOverrides::DnsConfigOverrides(const DnsConfigOverrides&) = default;
DnsConfigOverrides& DnsConfigOverrides::operator=(const DnsConfigOverrides&) = default;
DnsConfigOverrides::~DnsConfigOverrides() = default;

DnsConfigOverrides::DnsConfigOverrides(DnsConfigOverrides&& other) noexcept { *this = std::move(other); }

DnsConfigOverrides& DnsConfigOverrides::operator=(DnsConfigOverrides&& other) noexcept {
  // Without this test a self-move would clear the object's own lists and strings.
  if (this == &other) return *this;
  MoveOptional(nameservers, other.nameservers);
  MoveOptional(dns_over_tls_active, other.dns_over_tls_active);
  MoveOptional(dns_over_tls_hostname, other.dns_over_tls_hostname);
  MoveOptional(search, other.search);
  MoveOptional(append_to_multi_label_name, other.append_to_multi_label_name);
  MoveOptional(ndots, other.ndots);
  MoveOptional(fallback_period, other.fallback_period);
  MoveOptional(attempts, other.attempts);
  MoveOptional(doh_attempts, other.doh_attempts);
  MoveOptional(rotate, other.rotate);
  MoveOptional(use_local_ipv6, other.use_local_ipv6);
  MoveOptional(doh_servers, other.doh_servers);
  MoveOptional(secure_dns_mode, other.secure_dns_mode);
  MoveOptional(allow_dns_over_https_upgrade, other.allow_dns_over_https_upgrade);
  clear_hosts = other.clear_hosts;
  return *this;
}

bool DnsConfigOverrides::OverridesAll() const {
  return nameservers && dns_over_tls_active && dns_over_tls_hostname && search && append_to_multi_label_name &&
         ndots && fallback_period && attempts && doh_attempts && rotate && use_local_ipv6 && doh_servers &&
         secure_dns_mode && allow_dns_over_https_upgrade && clear_hosts;
}

ResolverConfig DnsConfigOverrides::ApplyTo(const ResolverConfig& base) const {
  // With even one field absent, such as ndots, the base is copied so that its value survives. When
  // everything is overridden, base fields that have no override here fall back to their defaults
  // too.
  ResolverConfig config = OverridesAll() ? ResolverConfig() : base;
  Apply(nameservers, config.nameservers);
  Apply(dns_over_tls_active, config.dns_over_tls_active);
  Apply(dns_over_tls_hostname, config.dns_over_tls_hostname);
  Apply(search, config.search);
  Apply(append_to_multi_label_name, config.append_to_multi_label_name);
  Apply(ndots, config.ndots);
  Apply(fallback_period, config.fallback_period);
  Apply(attempts, config.attempts);
  Apply(doh_attempts, config.doh_attempts);
  Apply(rotate, config.rotate);
  Apply(use_local_ipv6, config.use_local_ipv6);
  Apply(doh_servers, config.doh_servers);
  Apply(secure_dns_mode, config.secure_dns_mode);
  Apply(allow_dns_over_https_upgrade, config.allow_dns_over_https_upgrade);
  if (clear_hosts) config.hosts.clear();
  return config;
}

}  // namespace net::dns
