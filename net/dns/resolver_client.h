// How the host-lookup machinery uses the resolver's own DNS client: the configuration the system
// reported, the overrides of the application, the effective configuration built from both (with the
// automatic upgrade of known providers to DNS over HTTPS), and the session and transaction factory
// for it, replaced whenever the effective configuration changes.
#ifndef BRONTILE_NET_DNS_RESOLVER_CLIENT_H_
#define BRONTILE_NET_DNS_RESOLVER_CLIENT_H_

#include <memory>
#include <optional>
#include <vector>

#include <json/value.h>

#include "base/memory/ref_counted.h"
#include "net/base/net_log.h"
#include "net/dns/address_sorter.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/dns_session.h"
#include "net/dns/lookup_cache.h"

namespace net::dns {

// Boolean samples recorded while the effective configuration is built.
inline constexpr char kDotUpgradeHistogram[] = "Net.Dns.ResolverClient.DotUpgradeFound";
inline constexpr char kNameServerRoutableHistogram[] = "Net.Dns.ResolverClient.NameServerPubliclyRoutable";
inline constexpr char kNameServerUpgradeHistogram[] = "Net.Dns.ResolverClient.NameServerUpgradeFound";
inline constexpr char kHasDohServersHistogram[] = "Net.Dns.ResolverClient.HasDohServers";
inline constexpr char kUnhandledOptionsHistogram[] = "Net.Dns.ResolverClient.UnhandledOptions";

class ResolverClient {
 public:
  // From this many insecure failures on, an insecure lookup rather goes to the system resolver.
  static constexpr int kMaxInsecureFallbackFailures = 16;

  virtual ~ResolverClient();

  virtual bool CanUseSecureTransactions() const;
  virtual bool CanUseInsecureTransactions() const;
  virtual void SetInsecureEnabled(bool enabled, bool additional_types_enabled);
  virtual bool InsecureFallbackPreferred() const;
  // False (nothing changed) when equal to what is stored; else whether the effective
  // configuration changed.
  virtual bool SetSystemConfig(std::optional<ResolverConfig> system_config);
  virtual bool SetConfigOverrides(DnsConfigOverrides overrides);
  // A new session for the same configuration (the network connection was lost).
  virtual void ReplaceSession();

  DnsClientSession* CurrentSession() const { return session_.get(); }
  TransactionFactory* transaction_factory() const { return factory_.get(); }
  const SystemAddressSorter* address_sorter() const { return sorter_.get(); }
  const ResolverConfig* EffectiveConfig() const { return session_ ? &session_->config() : nullptr; }
  const HostsTable* EffectiveHosts() const;
  // The addresses the configuration presets for a DoH server's own host, with the endpoint's port.
  std::optional<std::vector<IPEndpoint>> PresetAddresses(const SchemeHostPort& endpoint) const;
  // The description for the network log; DoH templates are cut to scheme, host and port, since
  // their path and query may hold per-user tokens.
  Json::Value ConfigDescriptionForLog() const;

  bool insecure_enabled() const { return insecure_enabled_; }
  bool additional_types_enabled() const { return additional_types_enabled_; }
  int insecure_fallback_failures() const { return insecure_fallback_failures_; }
  void IncrementInsecureFallbackFailures() { ++insecure_fallback_failures_; }
  void ClearInsecureFallbackFailures() { insecure_fallback_failures_ = 0; }

  void SetAddressSorterForTesting(std::unique_ptr<SystemAddressSorter> sorter) { sorter_ = std::move(sorter); }

 protected:
  ResolverClient(NetLog* net_log, RandomIntCallback random_int);

 private:
  friend std::unique_ptr<ResolverClient> CreateResolverClient(NetLog* net_log);
  std::optional<ResolverConfig> BuildEffectiveConfig() const;
  bool RebuildEffectiveConfig();
  void ReplaceSession(const std::optional<ResolverConfig>& config);

  bool insecure_enabled_ = false;
  bool additional_types_enabled_ = false;
  int insecure_fallback_failures_ = 0;
  std::optional<ResolverConfig> system_config_;
  DnsConfigOverrides overrides_;
  base::RefPtr<DnsClientSession> session_;
  std::unique_ptr<TransactionFactory> factory_;
  std::unique_ptr<SystemAddressSorter> sorter_;
  NetLog* net_log_;
  RandomIntCallback random_int_;
};

std::unique_ptr<ResolverClient> CreateResolverClient(NetLog* net_log);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_RESOLVER_CLIENT_H_
