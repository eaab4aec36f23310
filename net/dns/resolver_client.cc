/*
 * Keeps a DNS session and its transaction factory in step with the system configuration and the
 * application's overrides. Both setters store their input and call RebuildEffectiveConfig, which
 * merges the two and replaces the session if the result differs from the one in use. The effective
 * configuration is held by the session alone, so without a session there is none, and the CanUse
 * methods answer false.
 */
#include "net/dns/resolver_client.h"

#include "base/metrics/histogram.h"
#include "net/base/uri_template.h"
#include "net/base/url_host.h"
#include "net/dns/doh_provider_table.h"

namespace net::dns {
namespace {

// scheme://host[:port] of a template, or nothing when it does not expand to a URL.
std::optional<ParsedUrl> TemplateUrl(const std::string& server_template) {
  std::string expanded;
  if (!ExpandUriTemplate(server_template, {}, &expanded)) return std::nullopt;
  return ParseUrl(expanded);
}

// An explicit port wins over the scheme's default. An unlisted scheme gives 0, which can match
// just an endpoint whose port is 0.
uint16_t EffectivePort(const ParsedUrl& url) {
  if (url.port) return *url.port;
  if (url.scheme == "https" || url.scheme == "wss") return 443;
  if (url.scheme == "http" || url.scheme == "ws") return 80;
  return 0;
}

}  // namespace

// No session exists yet; the first one comes from a setter that yields a usable configuration.
ResolverClient::ResolverClient(NetLog* net_log, RandomIntCallback random_int)
    : sorter_(CreateSystemAddressSorter()), net_log_(net_log), random_int_(std::move(random_int)) {}

ResolverClient::~ResolverClient() = default;

// The constructor is protected and this function is a friend, so std::make_unique could not be
// used here.
std::unique_ptr<ResolverClient> CreateResolverClient(NetLog* net_log) {
  return std::unique_ptr<ResolverClient>(new ResolverClient(net_log, RandomInt));
}

bool ResolverClient::CanUseSecureTransactions() const {
  const ResolverConfig* config = EffectiveConfig();
  return config && !config->doh_servers.empty();
}

bool ResolverClient::CanUseInsecureTransactions() const {
  const ResolverConfig* config = EffectiveConfig();
  return config && !config->nameservers.empty() && insecure_enabled_ && !config->unhandled_options &&
         !config->dns_over_tls_active;
}

void ResolverClient::SetInsecureEnabled(bool enabled, bool additional_types_enabled) {
  insecure_enabled_ = enabled;
  additional_types_enabled_ = additional_types_enabled;
}

// With insecure transactions usable, 15 failures still give false and 16 give true.
bool ResolverClient::InsecureFallbackPreferred() const {
  return !CanUseInsecureTransactions() || insecure_fallback_failures_ >= kMaxInsecureFallbackFailures;
}

bool ResolverClient::SetSystemConfig(std::optional<ResolverConfig> system_config) {
  if (system_config == system_config_) return false;
  // Stored even if the effective configuration stays the same, so that a later change of overrides
  // is merged with the latest system state.
  system_config_ = std::move(system_config);
  return RebuildEffectiveConfig();
}

bool ResolverClient::SetConfigOverrides(DnsConfigOverrides overrides) {
  if (overrides == overrides_) return false;
  overrides_ = std::move(overrides);
  return RebuildEffectiveConfig();
}

const HostsTable* ResolverClient::EffectiveHosts() const {
  const ResolverConfig* config = EffectiveConfig();
  return config ? &config->hosts : nullptr;
}

std::optional<ResolverConfig> ResolverClient::BuildEffectiveConfig() const {
  std::optional<ResolverConfig> candidate;
  // Overrides that cover everything need no system configuration and are applied to a default one;
  // otherwise nothing can be built until the system has reported one.
  if (overrides_.OverridesAll()) {
    candidate = overrides_.ApplyTo(ResolverConfig());
  } else if (system_config_) {
    candidate = overrides_.ApplyTo(*system_config_);
  } else {
    return std::nullopt;
  }

  // The automatic upgrade fills in DoH servers only if none are configured, so explicit servers
  // are never replaced.
  if (!candidate->unhandled_options && candidate->doh_servers.empty() && candidate->allow_dns_over_https_upgrade &&
      candidate->secure_dns_mode == kSecureDnsAutomatic) {
    // A DNS-over-TLS host name takes precedence: the name server addresses are then not looked up,
    // even if the name matches no provider.
    if (!candidate->dns_over_tls_hostname.empty()) {
      ProviderRowsToServerList(FindDohProvidersByDotHostname(candidate->dns_over_tls_hostname),
                               &candidate->doh_servers);
      base::RecordHistogramBoolean(kDotUpgradeHistogram, !candidate->doh_servers.empty());
    } else {
      // Recorded as a sample only; the result does not decide whether an upgrade is tried.
      bool routable = std::any_of(candidate->nameservers.begin(), candidate->nameservers.end(),
                                  [](const IPEndpoint& server) { return server.address().IsPubliclyRoutable(); });
      base::RecordHistogramBoolean(kNameServerRoutableHistogram, routable);
      ProviderRowsToServerList(FindDohUpgradeProviders(candidate->nameservers), &candidate->doh_servers);
      base::RecordHistogramBoolean(kNameServerUpgradeHistogram, !candidate->doh_servers.empty());
    }
  } else {
    base::RecordHistogramBoolean(kHasDohServersHistogram, !candidate->doh_servers.empty());
    base::RecordHistogramBoolean(kUnhandledOptionsHistogram, candidate->unhandled_options);
  }

  // Clearing must come before the emptiness test. With unhandled options, one name server and one
  // DoH server, the result keeps just the DoH server; without that DoH server there is no
  // configuration at all.
  if (candidate->unhandled_options) candidate->nameservers.clear();
  if (candidate->nameservers.empty() && candidate->doh_servers.empty()) return std::nullopt;
  return candidate;
}

bool ResolverClient::RebuildEffectiveConfig() {
  std::optional<ResolverConfig> candidate = BuildEffectiveConfig();
  const ResolverConfig* current = EffectiveConfig();
  // An unchanged result keeps the running session and its failure count.
  if (!current && !candidate) return false;
  if (current && candidate && *current == *candidate) return false;
  insecure_fallback_failures_ = 0;
  ReplaceSession(candidate);
  // Logged after the replacement, because ConfigDescriptionForLog reads the configuration from the
  // new session.
  if (net_log_ && net_log_->IsCapturing())
    net_log_->AddGlobalEntry(kNetLogEventDnsConfigChanged, [this] { return ConfigDescriptionForLog(); });
  return true;
}

void ResolverClient::ReplaceSession() {
  if (!session_) return;
  // Copied first, since the overload resets session_ and may thereby destroy the configuration it
  // is about to use. The failure count is not reset on this path.
  ResolverConfig config = session_->config();
  ReplaceSession(std::optional<ResolverConfig>(std::move(config)));
}

void ResolverClient::ReplaceSession(const std::optional<ResolverConfig>& config) {
  // The factory was built on the session and goes first. Pointers obtained earlier from
  // transaction_factory() dangle after this.
  factory_.reset();
  session_.reset();
  if (!config) return;
  session_ = base::RefPtr<DnsClientSession>(new DnsClientSession(*config, random_int_, net_log_));
  factory_ = std::make_unique<TransactionFactory>(session_);
}

// The first server whose scheme, host and effective port match decides, with its address groups
// flattened in order. A matching server without presets gives an empty list, which differs from
// nullopt for no match or no session.
std::optional<std::vector<IPEndpoint>> ResolverClient::PresetAddresses(const SchemeHostPort& endpoint) const {
  if (!session_) return std::nullopt;
  for (const DohServerConfig& server : session_->config().doh_servers) {
    std::optional<ParsedUrl> url = TemplateUrl(server.server_template());
    if (!url) continue;
    if (EffectivePort(*url) != endpoint.port || url->scheme != endpoint.scheme || url->host != endpoint.host) continue;
    std::vector<IPEndpoint> addresses;
    for (const auto& group : server.endpoints())
      for (const IPAddress& address : group) addresses.emplace_back(address, endpoint.port);
    return addresses;
  }
  return std::nullopt;
}

Json::Value ResolverClient::ConfigDescriptionForLog() const {
  const ResolverConfig* config = EffectiveConfig();
  if (!config) return Json::Value(Json::nullValue);
  Json::Value value = config->ToValue();
  Json::Value servers(Json::arrayValue);
  for (const DohServerConfig& server : config->doh_servers) {
    Json::Value entry = server.ToValue();
    std::optional<ParsedUrl> url = TemplateUrl(server.server_template());
    // Stays empty when the template yields no URL, so the raw template is not used as a fallback.
    std::string cut;
    if (url) {
      cut = url->scheme + "://" + url->host;
      if (url->port) cut += ":" + std::to_string(*url->port);
    }
    // Fields are found by value and not by key, so the template is replaced under whatever name
    // the entry holds it.
    for (const std::string& key : entry.getMemberNames())
      if (entry[key].isString() && entry[key].asString() == server.server_template()) entry[key] = cut;
    servers.append(std::move(entry));
  }
  // Overwrites the array that ResolverConfig::ToValue stored under this same key with uncut
  // entries; the two keys must stay identical.
  value["dohservers"] = std::move(servers);
  return value;
}

}  // namespace net::dns
