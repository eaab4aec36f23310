// How host names resolve over DNS: name servers, search suffixes, attempts, DNS-over-HTTPS servers
// and the secure-DNS mode, and the hosts table read from the system's hosts file.
#ifndef BRONTILE_NET_DNS_RESOLVER_CONFIG_H_
#define BRONTILE_NET_DNS_RESOLVER_CONFIG_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <json/value.h>

#include "base/time/time.h"

#include "net/base/ip_address.h"
#include "net/dns/doh_server_config.h"

namespace net::dns {

enum SecureDnsMode : int32_t {
  kSecureDnsOff = 0,
  // The system's resolver is upgraded to DNS over HTTPS when it is a known provider.
  kSecureDnsAutomatic = 1,
  // DNS over HTTPS only.
  kSecureDnsSecure = 2,
};

struct HostsKey {
  std::string name;
  int32_t family = kAddressFamilyUnspecified;  // 1 IPv4, 2 IPv6

  friend bool operator==(const HostsKey&, const HostsKey&) = default;
};

struct HostsKeyHash {
  size_t operator()(const HostsKey& key) const {
    return std::hash<std::string>()(key.name) + static_cast<size_t>(static_cast<int64_t>(key.family));
  }
};

// One address per (name, family).
class HostsTable {
 public:
  using Map = std::unordered_map<HostsKey, IPAddress, HostsKeyHash>;

  HostsTable() { entries_.max_load_factor(1.0f); }

  // Inserts unless the key is present; returns the entry and whether it was inserted.
  std::pair<Map::iterator, bool> Insert(HostsKey key, IPAddress address) {
    return entries_.emplace(std::move(key), address);
  }
  const IPAddress* Find(const HostsKey& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  const Map& entries() const { return entries_; }

  friend bool operator==(const HostsTable& a, const HostsTable& b) { return a.entries_ == b.entries_; }

 private:
  Map entries_;
};

struct ResolverConfig {
  ResolverConfig();
  ResolverConfig(const ResolverConfig&);
  ResolverConfig& operator=(const ResolverConfig&);
  ResolverConfig(ResolverConfig&& other) noexcept;
  ResolverConfig& operator=(ResolverConfig&& other) noexcept;
  ~ResolverConfig();

  // Every field but the hosts table.
  bool EqualsIgnoringHosts(const ResolverConfig& other) const;
  void CopyIgnoringHosts(const ResolverConfig& other);
  // The form written into the network event log; the hosts table appears as its entry count.
  Json::Value ToValue() const;

  friend bool operator==(const ResolverConfig& a, const ResolverConfig& b) {
    return a.EqualsIgnoringHosts(b) && a.hosts == b.hosts;
  }

  std::vector<IPEndpoint> nameservers;
  bool dns_over_tls_active = false;
  std::string dns_over_tls_hostname;
  std::vector<std::string> search;
  HostsTable hosts;
  bool unhandled_options = false;
  bool append_to_multi_label_name = true;
  int32_t ndots = 1;
  base::TimeDelta fallback_period = base::Seconds(1);
  int32_t attempts = 2;
  int32_t doh_attempts = 1;
  bool rotate = false;
  bool use_local_ipv6 = false;
  DohServerList doh_servers;
  SecureDnsMode secure_dns_mode = kSecureDnsOff;
  bool allow_dns_over_https_upgrade = false;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_RESOLVER_CONFIG_H_
