// The network service: the process-wide part of the network layer. It owns the host resolver
// (system lookups, or the built-in DNS client with its secure mode and DNS-over-HTTPS servers, as
// the stub-resolver settings say), the HTTP authentication preferences and the network contexts it
// creates. One service at a time: the browser stages make it (GetNetworkService), the embedder
// hears of each new one (BrowserClient::OnNetworkServiceCreated) and configures it; a lost service
// (ResetNetworkService) takes its contexts and its pending host lookups with it, and the next
// GetNetworkService makes and announces a new one. Main thread only.
#ifndef BRONTILE_ENGINE_BROWSER_NETWORK_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_NETWORK_SERVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"
#include "ipc/bindings/service_block.h"
#include "net/dns/doh_server_config.h"
#include "net/dns/context_resolver.h"
#include "net/dns/host_lookup_manager.h"
#include "net/dns/resolver_config.h"

namespace net::dns {
class LookupContext;
class SystemConfigNotifier;
}  // namespace net::dns

namespace engine {

struct StubResolverConfig {
  // Names are looked up by the network layer's own DNS client rather than the system's.
  bool built_in_resolver = false;
  net::dns::SecureDnsMode secure_dns_mode = net::dns::kSecureDnsOff;
  net::dns::DohConfig doh_config;
  // HTTPS records and the like are asked for besides addresses.
  bool additional_dns_query_types = true;
};

// What the service is told before anything else: the environment it passes to the helpers it
// starts (empty: its own) and how it treats first-party sets (1: as the embedder declares them).
struct NetworkServiceParams {
  std::vector<std::string> environment;
  int32_t first_party_sets_mode = 0;
};

// Which HTTP authentication schemes the service answers, and for which servers.
struct HttpAuthPreferences {
  // Absent: every scheme the service knows.
  std::optional<std::vector<std::string>> allowed_schemes;
  // Servers whose SPNs use the port besides the host.
  std::vector<std::string> patterns_allowed_to_use_port;
  // Servers the service may answer integrated-authentication challenges of (comma-separated).
  std::string server_allowlist;
  // Servers it may delegate credentials to.
  std::string delegate_allowlist;
  bool delegate_by_kdc_policy = false;
  bool ntlm_v2_enabled = false;
  // Negotiate SPNs built from the canonical name without asking the resolver again.
  bool negotiate_disable_cname_lookup = false;
  // A non-standard port goes into the SPN.
  bool enable_negotiate_port = true;
  std::string gssapi_library_name;
  bool basic_over_http_enabled = true;
  bool allow_default_credentials = true;
  bool operator==(const HttpAuthPreferences&) const = default;
};

class NetworkService {
 public:
  // The receiving side of the control interface (network_service.cc).
  class ControlReceiver;

  NetworkService();
  NetworkService(const NetworkService&) = delete;
  NetworkService& operator=(const NetworkService&) = delete;
  // Its contexts go first, then its pending host lookups, whose clients hear of the lost
  // connection (net::kErrFailed).
  ~NetworkService();

  void SetParams(NetworkServiceParams params) { params_ = std::move(params); }
  const NetworkServiceParams& params() const { return params_; }
  void ConfigureHttpAuthPreferences(HttpAuthPreferences preferences) { auth_preferences_ = std::move(preferences); }
  const HttpAuthPreferences& http_auth_preferences() const { return auth_preferences_; }
  void SetGssapiLibraryName(std::string name) { auth_preferences_.gssapi_library_name = std::move(name); }

  // A context the service owns; it goes with the service (the weak reference then reads null).
  base::WeakReference<NetworkContext> CreateNetworkContext(NetworkContextParams params);
  // The owner of a context lets it go (nothing when the service does not hold it).
  void ReleaseNetworkContext(NetworkContext* context);
  size_t context_count() const { return contexts_.size(); }

  // The resolver's settings; they apply to lookups that start afterwards.
  void ConfigureStubHostResolver(StubResolverConfig config);
  const StubResolverConfig& stub_resolver_config() const { return stub_config_; }

  // The resolver, made on first use; with the built-in client it follows the system's DNS
  // configuration (which tests may hand it through OnSystemConfigChanged).
  net::dns::HostLookupManager* host_resolver();
  // Drops every entry of the resolver's host cache (nothing before the resolver exists).
  void ClearHostCache();
  // The entries of the host cache (0 before the resolver exists).
  size_t host_cache_size() const;
  // Resolves `host`; the client is answered once (an unanswered client hears kErrFailed when
  // the service goes).
  void ResolveHost(net::dns::LookupTarget host, net::NetworkPartitionKey partition_key,
                   std::optional<net::dns::LookupParameters> parameters, ResolveHostClientRemote client);
  size_t pending_lookup_count() const { return lookups_.size(); }
  // Replaces what the resolver takes from the system's DNS configuration (with every field
  // present, the system's is not used at all); the stub-resolver settings apply over them.
  void SetDnsConfigOverrides(net::dns::DnsConfigOverrides overrides);

  base::WeakReference<NetworkService> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // Serves the control interface on `pipe` (taken over) on the current sequence; a pipe bound
  // before is closed. Its create-context calls make contexts with the default parameters, held
  // with their receivers while the service lives.
  void BindControlReceiver(ipc::core::IpcHandle pipe);
  // Serves now, on this sequence, the calls the control pipe holds (an in-process sender that
  // wants them done before it goes on).
  void ServePendingControlCalls();
  bool has_control_receiver() const;

 private:
  class HostLookup;
  void FinishLookup(HostLookup* lookup);
  void ApplyStubConfig();

  NetworkServiceParams params_;
  HttpAuthPreferences auth_preferences_;
  StubResolverConfig stub_config_;
  net::dns::DnsConfigOverrides dns_overrides_;
  std::unique_ptr<net::dns::SystemConfigNotifier> system_config_notifier_;
  std::unique_ptr<net::dns::HostLookupManager> resolver_;
  // The service's own context of lookups, on `resolver_`.
  std::unique_ptr<net::dns::ContextResolver> context_resolver_;
  std::map<HostLookup*, std::unique_ptr<HostLookup>> lookups_;
  // Finished lookups on a thread without a task runner, freed with the service.
  std::vector<std::unique_ptr<HostLookup>> finished_;
  std::vector<std::unique_ptr<NetworkContext>> contexts_;
  std::unique_ptr<ControlReceiver> control_;
  base::WeakReferenceFactory<NetworkService> weak_factory_{this};
};

// The control interface's records from and to the service's own settings. Secure modes are
// 0 off, 1 automatic, 2 secure; a DNS-over-HTTPS server carries its template, bit 0 of its
// options for POST, and one text per endpoint group (its addresses, comma-separated). Templates
// and addresses that do not parse are dropped on reading.
ipc::bindings::ServiceSettingsRecord NetworkServiceParamsToWire(const NetworkServiceParams& params);
NetworkServiceParams NetworkServiceParamsFromWire(const ipc::bindings::ServiceSettingsRecord& record);
ipc::bindings::ListsAndTextsRecord HttpAuthPreferencesToWire(const HttpAuthPreferences& preferences);
HttpAuthPreferences HttpAuthPreferencesFromWire(const ipc::bindings::ListsAndTextsRecord& record);
ipc::bindings::DohServerList DohConfigToWire(const net::dns::DohConfig& config);
net::dns::DohConfig DohConfigFromWire(const ipc::bindings::DohServerList& list);

// The service, made (and announced to the engine client's browser side) when there is none.
NetworkService* GetNetworkService();
// The service, or null.
NetworkService* GetNetworkServiceIfExists();
// The service is lost: it goes with its contexts and lookups; the next GetNetworkService makes a
// new one.
void ResetNetworkService();

// The stub-resolver settings of the current service (made when there is none).
void ConfigureStubHostResolver(StubResolverConfig config);
// What was configured last (the defaults before).
const StubResolverConfig& GetStubResolverConfig();

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NETWORK_SERVICE_H_
