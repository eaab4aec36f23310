// The process-wide engine behind host lookups: it admits lookup jobs through a priority
// dispatcher, owns the resolver's DNS client and the system-lookup parameters, keeps the lookup
// contexts informed of configuration and network changes, answers what is local (IP literals,
// localhost, caches, the hosts table, configuration presets) and otherwise runs jobs.
#ifndef BRONTILE_NET_DNS_HOST_LOOKUP_MANAGER_H_
#define BRONTILE_NET_DNS_HOST_LOOKUP_MANAGER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "net/base/net_log.h"
#include "net/base/network_change_notifier.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/lookup_cache.h"
#include "net/dns/lookup_context.h"
#include "net/dns/lookup_types.h"
#include "net/dns/multicast_client.h"
#include "net/dns/resolver_client.h"
#include "net/dns/system_config_notifier.h"
#include "net/dns/system_lookup.h"

namespace net::dns {

class LookupJob;
class LookupRequest;
class SecureDnsProbeRequest;

// Net-log event types of lookups.
inline constexpr int32_t kNetLogEventRequestCancelled = 0;
inline constexpr int32_t kNetLogEventLookupRequest = 3;
inline constexpr int32_t kNetLogEventCacheHit = 5;
inline constexpr int32_t kNetLogEventHostsHit = 6;
inline constexpr int32_t kNetLogEventConfigPresetMatch = 7;
inline constexpr int32_t kNetLogEventIpv6ReachabilityCheck = 4;
inline constexpr int32_t kNetLogEventLookupJob = 8;
inline constexpr int32_t kNetLogSourceLookupJob = 9;

// Options of HTTPS service-record queries.
struct SvcbQueryOptions {
  bool enable = false;
  base::TimeDelta insecure_extra_time_max;
  int32_t insecure_extra_time_percent = 0;
  base::TimeDelta insecure_extra_time_min;
  base::TimeDelta secure_extra_time_max;
  int32_t secure_extra_time_percent = 0;
  base::TimeDelta secure_extra_time_min;

  // From the HTTPS-record feature and its parameters; the feature starts disabled.
  static SvcbQueryOptions FromFeatures();
};

// The reachability probe: a UDP socket connected (which sends nothing) to a global address, and the
// local address the system chose for it. The IPv6 result is kept a little over a second.
inline constexpr char kIpv6ProbeAddress[] = "2001:4860:4860::8888";
inline constexpr uint16_t kReachabilityProbePort = 443;
// kReachabilityProbePort, or the "port" parameter of the DnsReachabilityProbePort feature while it is
// on (a value that is not a port 1 to 65535 keeps the default).
uint16_t ReachabilityProbePort();
inline constexpr int64_t kIpv6ProbeCacheMicros = 1'000'999;
// The local address the system picks towards a destination (none: it cannot reach it).
using ProbeSourceLookup = std::function<std::optional<IPAddress>(const IPEndpoint& destination)>;
// Global reachability from a probe's local address: none, a link-local one and a Teredo one
// (2001:0::/32) do not count.
bool EvaluateProbeSource(const std::optional<IPAddress>& local);

struct HostLookupOptions {
  size_t max_concurrent_resolves = 0;
  size_t max_system_retry_attempts = SystemLookupParams::kDefaultRetryMarker;
  bool insecure_dns_client_enabled = false;
  bool additional_types_via_insecure_dns_enabled = true;
  DnsConfigOverrides dns_config_overrides;
  bool check_ipv6_on_wifi = true;
  std::optional<SvcbQueryOptions> svcb_options;
  // The name whose AAAA answers show a NAT64 gateway's prefix (tests name one of their own).
  std::string nat64_well_known_name = "ipv4only.arpa";
  // The global address the IPv6 reachability probe connects to.
  std::string ipv6_probe_address = kIpv6ProbeAddress;
};

struct DispatchLimits {
  std::array<size_t, kPriorityCount> reserved_slots{};
  size_t total_jobs = 0;
  friend bool operator==(const DispatchLimits&, const DispatchLimits&) = default;
};

// The group of this trial is seven comma-separated counts: the slots reserved for priorities 0
// to 5, then the total.
inline constexpr char kDispatchLimitsTrial[] = "HostLookupDispatchLimit";
// A group of this trial starting with kNoFallbackGroupPrefix (any case) turns off the fallback
// from DNS to the system resolver.
inline constexpr char kSystemFallbackTrial[] = "DnsFback";
inline constexpr char kNoFallbackGroupPrefix[] = "NoSystemFallback__";
inline constexpr char kUnresponsiveDelayTrial[] = "SystemLookupUnresponsiveDelayByConnectionType";


// The limits the options (or, for 0, the trial group) give.
DispatchLimits ComputeDispatchLimits(const HostLookupOptions& options);

// Admits jobs by priority: a job of priority p may run while fewer than the total minus the slots
// reserved for higher priorities are running. Queued jobs start as slots free up.
class PriorityDispatcher {
 public:
  class Job {
   public:
    virtual ~Job() = default;
    virtual void Start() = 0;
  };

  explicit PriorityDispatcher(const DispatchLimits& limits);

  // Starts the job now when a slot is free, else queues it (last of its priority, or first).
  void Add(Job* job, int priority);
  void AddAtHead(Job* job, int priority);
  // Takes a queued job out; false when it is not queued.
  bool Cancel(Job* job);
  // A running job finished: its slot goes to the best queued job.
  void OnJobFinished();
  DispatchLimits GetLimits() const { return limits_; }
  void SetLimits(const DispatchLimits& limits);
  size_t num_running() const { return running_; }
  size_t num_queued() const;

 private:
  size_t Allowed(int priority) const;
  void StartQueued();

  DispatchLimits limits_;
  size_t running_ = 0;
  std::array<std::deque<Job*>, kPriorityCount> queues_;
};

// What a resolve request gives its caller.
struct AddressList {
  std::vector<IPEndpoint> endpoints;
  std::vector<std::string> aliases;
};
struct ResolveErrorInfo {
  int error = 0;
  bool is_secure_network_error = false;
};

class ResolveHostRequest {
 public:
  using CompletionCallback = base::BoundCallback<void(int result)>;
  virtual ~ResolveHostRequest() = default;
  // 0, an error, or -1 with `callback` to follow.
  virtual int Start(CompletionCallback callback) = 0;
  virtual const std::optional<AddressList>& GetAddressResults() const = 0;
  virtual const std::optional<std::vector<EndpointResult>>& GetEndpointResults() const = 0;
  virtual const std::optional<std::set<std::string>>& GetDnsAliasResults() const = 0;
  virtual ResolveErrorInfo GetResolveErrorInfo() const = 0;
};

// A request that fails with a fixed error when started.
class FailingRequest final : public ResolveHostRequest {
 public:
  explicit FailingRequest(int error) : error_(error) {}
  int Start(CompletionCallback) override { return error_; }
  const std::optional<AddressList>& GetAddressResults() const override { return none_addresses_; }
  const std::optional<std::vector<EndpointResult>>& GetEndpointResults() const override { return none_endpoints_; }
  const std::optional<std::set<std::string>>& GetDnsAliasResults() const override { return none_aliases_; }
  ResolveErrorInfo GetResolveErrorInfo() const override { return {error_, false}; }

 private:
  int error_;
  std::optional<AddressList> none_addresses_;
  std::optional<std::vector<EndpointResult>> none_endpoints_;
  std::optional<std::set<std::string>> none_aliases_;
};

// What rule-mapped resolvers wrap.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  virtual std::unique_ptr<ResolveHostRequest> CreateRequest(HostPortPair host, NetworkPartitionKey partition_key,
                                                            NetLogWithSource net_log,
                                                            std::optional<LookupParameters> parameters) = 0;
};

class HostLookupManager : public NetworkChangeNotifier::IPAddressObserver,
                          public NetworkChangeNotifier::ConnectionTypeObserver,
                          public SystemConfigNotifier::Observer {
 public:
  // With a notifier (not owned, outliving the manager) the system's configuration changes arrive
  // by themselves.
  HostLookupManager(const HostLookupOptions& options, NetLog* net_log, int64_t target_network = -1,
                    SystemConfigNotifier* system_config_notifier = nullptr);
  HostLookupManager(const HostLookupManager&) = delete;
  HostLookupManager& operator=(const HostLookupManager&) = delete;
  ~HostLookupManager() override;

  std::unique_ptr<LookupRequest> CreateLookupRequest(LookupTarget target, NetworkPartitionKey partition_key,
                                                     NetLogWithSource net_log,
                                                     std::optional<LookupParameters> parameters,
                                                     LookupContext* context, LookupCache* cache);

  void SetInsecureDnsEnabled(bool enabled, bool additional_types_enabled);
  void ApplyConfigOverrides(DnsConfigOverrides overrides);
  void InvalidateCaches(bool network_change);
  void RegisterLookupContext(LookupContext* context);
  void DeregisterLookupContext(LookupContext* context);
  // A request that keeps `context`'s DoH servers probed once started (not started here).
  std::unique_ptr<SecureDnsProbeRequest> CreateSecureDnsProbeRequest(LookupContext* context);
  void SetIpv6ReachabilityOverride(bool value) { ipv6_reachability_override_ = value; }

  void OnConnectionTypeChanged(ConnectionType type) override;
  void OnIPAddressChanged() override;
  void OnSystemConfigChanged(std::optional<ResolverConfig> config) override;

  // Whether IPv6 reaches further than the link, into last_ipv6_probe_result(): probed again once
  // the last probe is older than kIpv6ProbeCacheMicros, never on Wi-Fi unless the options say so
  // (it then counts as unreachable). The probe completes at once: always kOk, the callback unused.
  int CheckIpv6Reachability(const NetLogWithSource& net_log, base::BoundCallback<void(int)> callback);
  // Whether IPv4 literals may be turned into NAT64 addresses (a feature, off by default).
  static bool Nat64ForIpv4LiteralsEnabled();
  // kOk when `destination` is reachable beyond the link, else kErrFailed.
  int ProbeGlobalReachability(const IPAddress& destination) const;
  void set_probe_source_lookup_for_testing(ProbeSourceLookup lookup) { probe_source_lookup_ = std::move(lookup); }
  // The multicast DNS client, listening from its first use on (null with the failure in
  // `result` when no socket could be opened; tried again next time).
  MulticastClient* GetOrCreateMulticastClient(int* result);
  void set_multicast_socket_factory_for_testing(MulticastSocketFactory factory) {
    multicast_socket_factory_ = std::move(factory);
  }

  // Task plan and local answers.
  void ComputeEffectiveParameters(const LookupCacheTarget& target, DnsQueryType query_type, uint32_t request_flags,
                                  int32_t secure_dns_policy, bool is_ip, QueryTypeSet* out_types,
                                  uint32_t* out_flags, SecureDnsMode* out_mode) const;
  void BuildTaskSequence(const LookupJobKey& key, int32_t cache_usage, int32_t secure_dns_policy,
                         LookupTaskList* out_tasks) const;
  LookupCacheEntry AnswerLocally(bool only_ipv6_reachable, const LookupJobKey& key, const std::optional<IPAddress>& ip,
                                 int32_t cache_usage, int32_t secure_dns_policy, int32_t source,
                                 const NetLogWithSource& net_log, LookupCache* cache, LookupTaskList* tasks,
                                 std::optional<EntryStaleness>* out_staleness);
  static LookupCacheEntry AnswerIpLiteral(QueryTypeSet types, bool include_canonical_name, const IPAddress& address);
  static std::optional<LookupCacheEntry> AnswerLocalhost(std::string_view host, QueryTypeSet types,
                                                         bool ipv6_dropped);
  static bool ExpandLocalhostName(std::string_view host, std::vector<IPEndpoint>* out);
  static LookupCacheKey MakeCacheKey(const LookupJobKey& key, bool secure);
  std::optional<LookupCacheEntry> LookupInCache(LookupCache* cache, const LookupCacheKey& key, int32_t cache_usage,
                                                bool ignore_secure, const NetLogWithSource& net_log,
                                                std::optional<EntryStaleness>* out_staleness) const;
  std::optional<LookupCacheEntry> AnswerFromHostsTable(std::string_view host, QueryTypeSet types, bool ipv6_dropped,
                                                       const LookupTaskList& tasks) const;
  void StartSecureFollowup(LookupJobKey key, LookupCache* cache, const NetLogWithSource& net_log);

  // Joins the job of the key, creating it when there is none.
  void StartJobForRequest(LookupJobKey key, LookupTaskList tasks, LookupRequest* request, LookupCache* cache,
                          int priority);
  // Every job of `context` completes its requests with `error` (the context is going).
  void AbortJobsOfContext(const LookupContext* context, int error);
  // A job finished: it leaves the map and its slot frees up.
  std::unique_ptr<LookupJob> RemoveJob(LookupJob* job);

  ResolverClient* resolver_client() const { return client_.get(); }
  const SystemLookupParams& system_params() const { return system_params_; }
  SystemLookupParams& system_params_for_testing() { return system_params_; }
  PriorityDispatcher& dispatcher() { return *dispatcher_; }
  size_t job_count() const { return jobs_.size(); }
  size_t max_queued_jobs() const { return max_queued_jobs_; }
  bool allow_fallback_to_system() const { return allow_fallback_to_system_; }
  const SvcbQueryOptions& svcb_options() const { return svcb_options_; }
  const std::string& nat64_well_known_name() const { return nat64_well_known_name_; }
  bool last_ipv6_probe_result() const { return last_ipv6_probe_result_; }
  void set_last_ipv6_probe_result_for_testing(bool value) { last_ipv6_probe_result_ = value; }
  void set_additional_flags(uint32_t flags) { additional_flags_ = flags; }
  const TickClock* tick_clock() const { return tick_clock_; }
  void set_tick_clock_for_testing(const TickClock* clock) { tick_clock_ = clock; }
  NetLog* net_log() const { return net_log_; }
  base::WeakReference<HostLookupManager> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  bool TransactionsAllowed() const;
  void AbortInsecureDnsTasks(int error, bool fallback_only);
  void RefreshJobsForNewConfig();
  void AbortJobsWithoutNetwork(bool in_progress_only);
  void ServeJobsFromHostsTable();
  // The DNS part of a plan.
  void PlanDnsTasks(bool system_allowed, SecureDnsMode mode, bool insecure_allowed, bool cache_allowed,
                    bool local_first, LookupTaskList* tasks) const;

  std::map<LookupJobKey, std::unique_ptr<LookupJob>> jobs_;
  std::unique_ptr<PriorityDispatcher> dispatcher_;
  size_t max_queued_jobs_ = 0;
  SystemLookupParams system_params_;
  NetLog* net_log_;
  std::unique_ptr<ResolverClient> client_;
  int64_t target_network_;
  bool check_ipv6_on_wifi_;
  base::TimeTicks last_ipv6_probe_time_;
  bool last_ipv6_probe_result_ = true;
  bool ipv6_reachability_override_;
  uint32_t additional_flags_ = 0;
  bool allow_fallback_to_system_ = true;
  const TickClock* tick_clock_;
  bool invalidation_in_progress_ = false;
  std::vector<base::WeakReference<LookupContext>> contexts_;
  SvcbQueryOptions svcb_options_;
  std::string nat64_well_known_name_;
  IPAddress ipv6_probe_address_;
  ProbeSourceLookup probe_source_lookup_;
  MulticastSocketFactory multicast_socket_factory_;
  std::unique_ptr<MulticastClient> multicast_client_;
  bool observing_network_ = false;
  SystemConfigNotifier* system_config_notifier_ = nullptr;
  base::WeakReferenceFactory<HostLookupManager> probe_weak_factory_{this};
  base::WeakReferenceFactory<HostLookupManager> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_HOST_LOOKUP_MANAGER_H_
