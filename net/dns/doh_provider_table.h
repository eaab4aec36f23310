// The built-in table of DNS providers that offer DNS over HTTPS: which classic DNS addresses and
// DNS-over-TLS host names belong to a provider, and its DoH server. The resolver upgrades a
// system-configured resolver to the provider's DoH server in automatic mode, while the provider's
// feature is enabled (every provider starts disabled).
#ifndef BRONTILE_NET_DNS_DOH_PROVIDER_TABLE_H_
#define BRONTILE_NET_DNS_DOH_PROVIDER_TABLE_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/time/time.h"
#include "net/base/ip_address.h"
#include "net/dns/doh_server_config.h"

namespace net::dns {

enum class DohLoggingLevel : int32_t { kNormal = 0, kExtra = 1 };

struct DohProviderRecord {
  // An invalid template ends the process: the table is built in.
  DohProviderRecord(std::string provider, const base::Feature* feature, const std::set<std::string>& dns_over_53,
                    std::set<std::string> dns_over_tls_hostnames, std::string doh_template,
                    const std::set<std::string>& doh_addresses, std::string ui_name, std::string privacy_policy,
                    bool display_globally, std::set<std::string> display_countries, DohLoggingLevel logging_level);

  std::string provider;
  const base::Feature* feature;
  std::set<IPAddress> ip_addresses;
  std::set<std::string> dns_over_tls_hostnames;
  DohServerConfig doh_server_config;
  std::string ui_name;
  std::string privacy_policy;
  bool display_globally;
  std::set<std::string> display_countries;
  DohLoggingLevel logging_level;
};

using DohProviderRows = std::vector<const DohProviderRecord*>;

inline constexpr size_t kDohProviderCount = 22;

// The 22 rows in their fixed order, built once (safe from several threads) and never freed.
const DohProviderRows& GetDohProviderTable();

// For each name server in order and each row in table order: rows that hold the server's address
// (the port is ignored) and whose feature is enabled, each once.
DohProviderRows FindDohUpgradeProviders(const std::vector<IPEndpoint>& name_servers);
// Enabled rows that serve `hostname` over DNS over TLS (names compare without case).
DohProviderRows FindDohProvidersByDotHostname(std::string_view hostname);
// Rows whose DoH server equals `server`, whatever their feature.
DohProviderRows FindDohProvidersByServer(const DohServerConfig& server);
// Rows that hold `name_server`'s address, whatever their feature.
DohProviderRows FindDohProvidersByNameServer(const IPEndpoint& name_server);
// Appends each row's DoH server, in row order.
void ProviderRowsToServerList(const DohProviderRows& rows, DohServerList* list);

// The delay a field trial's group gives for a connection type: the group is a comma-separated
// list of milliseconds indexed by the type; an empty group, a missing index or a piece that is
// not a number gives `default_delay`.
base::TimeDelta DelayForConnectionType(const char* field_trial, base::TimeDelta default_delay, int connection_type);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DOH_PROVIDER_TABLE_H_
