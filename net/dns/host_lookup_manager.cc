/*
 * Decides how a host lookup is answered: at once from local sources, or by a job working through
 * an ordered task list. ComputeEffectiveParameters settles query types, flags and secure mode;
 * AnswerLocally builds the task list for the resulting key and uses up the local tasks at its
 * front; on a miss, the remaining tasks suit StartJobForRequest, which shares one job per key in
 * jobs_. PriorityDispatcher limits how many jobs run at once. Configuration and network changes
 * invalidate the registered contexts and abort or re-serve jobs. Aborting can run outside code, so
 * those loops work on copies and watch a weak reference to the manager.
 */
#include "net/dns/host_lookup_manager.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "base/feature_list.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "net/base/net_errors.h"
#include "net/base/url_host.h"
#include "net/dns/address_sorter.h"
#include "net/dns/dns_names.h"
#include "net/dns/doh_provider_table.h"
#include "net/dns/lookup_job.h"
#include "net/dns/lookup_request.h"
#include "net/dns/multicast_socket_source.h"
#include "net/dns/secure_dns_probe_request.h"

namespace net::dns {
namespace {

constexpr base::Feature kHttpsRecordQueries{"DnsHttpsRecordQueries", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kIpv6ReachabilityOverride{"DnsIpv6ReachabilityOverride", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kNat64ForIpv4Literals{"DnsNat64ForIpv4Literals", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kReachabilityProbePortFeature{"DnsReachabilityProbePort", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::FeatureParam<int> kReachabilityProbePortParam{&kReachabilityProbePortFeature, "port",
                                                               kReachabilityProbePort};
// Used when the caller leaves max_concurrent_resolves at 0 and no valid field trial group replaces
// it.
constexpr size_t kDefaultTotalJobs = 64;
// AnswerLocally applies this to literals and names alike; a longer host gives kErrNameNotResolved.
constexpr size_t kMaxHostLength = 4096;

// The clock is allocated once and never deleted, so it stays usable while other static objects are
// being destroyed at exit.
const TickClock* DefaultTickClock() {
  static const SystemTickClock* clock = new SystemTickClock;
  return clock;
}

bool HasAddressType(QueryTypeSet types) { return types.Has(DnsQueryType::kA) || types.Has(DnsQueryType::kAaaa); }

// Accepts the fully qualified form with a trailing dot too. The match is case-sensitive and needs
// a label before the suffix's dot, so "printer.local." matches and a bare "local" does not.
bool EndsWithLocalDomain(std::string_view host) {
  return host.ends_with(".local") || host.ends_with(".local.");
}

}  // namespace

// The constructor calls this only when the options carry no svcb_options of their own. A parameter
// that is not configured reads as 0, which means no extra time or percentage.
SvcbQueryOptions SvcbQueryOptions::FromFeatures() {
  SvcbQueryOptions options;
  options.enable = base::FeatureList::IsEnabled(kHttpsRecordQueries);
  auto delta = [](const char* name, int64_t default_ms) {
    return base::Milliseconds(base::GetFieldTrialParamByFeatureAsInt(kHttpsRecordQueries, name,
                                                                     static_cast<int>(default_ms)));
  };
  options.insecure_extra_time_max = delta("insecure_extra_time_max_ms", 0);
  options.insecure_extra_time_percent =
      base::GetFieldTrialParamByFeatureAsInt(kHttpsRecordQueries, "insecure_extra_time_percent", 0);
  options.insecure_extra_time_min = delta("insecure_extra_time_min_ms", 0);
  options.secure_extra_time_max = delta("secure_extra_time_max_ms", 0);
  options.secure_extra_time_percent =
      base::GetFieldTrialParamByFeatureAsInt(kHttpsRecordQueries, "secure_extra_time_percent", 0);
  options.secure_extra_time_min = delta("secure_extra_time_min_ms", 0);
  return options;
}

// An explicit max_concurrent_resolves wins and reserves no slots. Otherwise the field trial group
// name is parsed as kPriorityCount reserved counts, lowest priority first, followed by the total.
// The group is taken as a whole or not at all: one bad piece brings back the default total without
// reservations.
DispatchLimits ComputeDispatchLimits(const HostLookupOptions& options) {
  DispatchLimits limits;
  limits.total_jobs = options.max_concurrent_resolves;
  if (limits.total_jobs != 0) return limits;
  limits.total_jobs = kDefaultTotalJobs;
  std::string group = base::FieldTrialGroupName(kDispatchLimitsTrial);
  if (group.empty()) return limits;
  std::vector<std::string> pieces = absl::StrSplit(group, ',');
  DispatchLimits parsed;
  bool ok = pieces.size() == kPriorityCount + 1;
  for (size_t i = 0; ok && i < pieces.size(); ++i) {
    absl::string_view piece = absl::StripAsciiWhitespace(pieces[i]);
    size_t value = 0;
    // The digit test rejects signs such as "+5" that SimpleAtoi would accept; SimpleAtoi in turn
    // fails on values that do not fit size_t.
    ok = !piece.empty() &&
         std::all_of(piece.begin(), piece.end(), [](char c) { return absl::ascii_isdigit(static_cast<unsigned char>(c)); }) &&
         absl::SimpleAtoi(piece, &value);
    if (!ok) break;
    if (i < kPriorityCount) {
      parsed.reserved_slots[i] = value;
    } else {
      parsed.total_jobs = value;
    }
  }
  if (ok) {
    size_t reserved = std::accumulate(parsed.reserved_slots.begin(), parsed.reserved_slots.end(), size_t{0});
    // The lowest priority must keep at least one slot, or its jobs would wait forever. With total
    // 10 and reservations adding up to 10, Allowed(0) equals reserved_slots[0], so that entry must
    // not be 0; with total 11 at least one slot is left in any case.
    ok = parsed.total_jobs > reserved || (parsed.total_jobs == reserved && parsed.reserved_slots[0] != 0);
  }
  if (!ok) {
    LOG(WARNING) << "ignoring the dispatch limits '" << group << "'";
    base::ReportNotReached();
    return limits;
  }
  return parsed;
}

PriorityDispatcher::PriorityDispatcher(const DispatchLimits& limits) : limits_(limits) {}

// A priority may use every slot except those reserved for the priorities above it. With 10 slots,
// 2 reserved for the top priority and 3 for the next, the top one may start jobs until 10 run, the
// next until 8 run, and lower ones until at most 5 run. The result is 0 when the reservations
// exceed the total, which is how a total of 0 pauses everything.
size_t PriorityDispatcher::Allowed(int priority) const {
  size_t reserved_above = 0;
  for (int p = priority + 1; p < kPriorityCount; ++p) reserved_above += limits_.reserved_slots[p];
  return limits_.total_jobs > reserved_above ? limits_.total_jobs - reserved_above : 0;
}

// Starts the job synchronously if a slot is free, else queues it behind others of its priority.
// The limit is compared with all running jobs, whatever their priority. Out-of-range priorities
// are clamped, so they can't index past the queues.
void PriorityDispatcher::Add(Job* job, int priority) {
  priority = std::clamp(priority, 0, kPriorityCount - 1);
  if (running_ < Allowed(priority)) {
    // Counted before Start, so that a job which finishes inside Start and reports it through
    // OnJobFinished finds its slot already taken; otherwise the CHECK there could fail.
    ++running_;
    job->Start();
    return;
  }
  queues_[static_cast<size_t>(priority)].push_back(job);
}

// Like Add, but a job that has to wait goes ahead of the ones already queued at its priority.
void PriorityDispatcher::AddAtHead(Job* job, int priority) {
  priority = std::clamp(priority, 0, kPriorityCount - 1);
  if (running_ < Allowed(priority)) {
    ++running_;
    job->Start();
    return;
  }
  queues_[static_cast<size_t>(priority)].push_front(job);
}

// Finds only jobs that are still waiting. For a running job it returns false and leaves running_
// alone; that slot comes back through OnJobFinished.
bool PriorityDispatcher::Cancel(Job* job) {
  for (auto& queue : queues_) {
    auto it = std::find(queue.begin(), queue.end(), job);
    if (it != queue.end()) {
      queue.erase(it);
      return true;
    }
  }
  return false;
}

// Must be called once for each started job, since it gives back the slot taken at the start and
// may start queued jobs before it returns.
void PriorityDispatcher::OnJobFinished() {
  CHECK_GT(running_, 0u);
  --running_;
  StartQueued();
}

// Lowering the limits stops no running job, so running_ can exceed the new limits for a while; new
// starts then wait until enough jobs finish. Raising them starts queued jobs at once.
void PriorityDispatcher::SetLimits(const DispatchLimits& limits) {
  limits_ = limits;
  StartQueued();
}

size_t PriorityDispatcher::num_queued() const {
  size_t count = 0;
  for (const auto& queue : queues_) count += queue.size();
  return count;
}

// Serves the highest priority first. The queue and the limit are read again on each pass because
// Start may add, cancel or finish jobs; for the same reason the job leaves the queue before it
// starts.
void PriorityDispatcher::StartQueued() {
  for (int priority = kPriorityCount - 1; priority >= 0; --priority) {
    auto& queue = queues_[static_cast<size_t>(priority)];
    while (!queue.empty() && running_ < Allowed(priority)) {
      Job* job = queue.front();
      queue.pop_front();
      ++running_;
      job->Start();
    }
  }
}

HostLookupManager::HostLookupManager(const HostLookupOptions& options, NetLog* net_log, int64_t target_network,
                                     SystemConfigNotifier* system_config_notifier)
    : system_params_(nullptr, options.max_system_retry_attempts),
      net_log_(net_log),
      target_network_(target_network),
      check_ipv6_on_wifi_(options.check_ipv6_on_wifi),
      ipv6_reachability_override_(base::FeatureList::IsEnabled(kIpv6ReachabilityOverride)),
      tick_clock_(DefaultTickClock()),
      svcb_options_(options.svcb_options ? *options.svcb_options : SvcbQueryOptions::FromFeatures()),
      nat64_well_known_name_(options.nat64_well_known_name),
      ipv6_probe_address_(IPAddress::FromLiteral(options.ipv6_probe_address)
                              .value_or(*IPAddress::FromLiteral(kIpv6ProbeAddress))) {
  DispatchLimits limits = ComputeDispatchLimits(options);
  dispatcher_ = std::make_unique<PriorityDispatcher>(limits);
  // The queue bound grows with the total: the default of 64 slots allows 6400 queued jobs.
  max_queued_jobs_ = limits.total_jobs * 100;
  SystemLookupReadiness();
  // A target network of -1 means no particular network. Only then does the manager follow network
  // changes; a manager bound to one network registers no observers here.
  if (target_network_ == -1) {
    NetworkChangeNotifier::AddIPAddressObserver(this);
    NetworkChangeNotifier::AddConnectionTypeObserver(this);
    observing_network_ = true;
  }
  SystemLookupReadiness();
  // Called before client_ is created, so it only sets the delay for unresponsive lookups; the
  // session replacement for kConnectionNone needs a client.
  OnConnectionTypeChanged(target_network_ == -1 ? NetworkChangeNotifier::GetConnectionType()
                                                : NetworkChangeNotifier::GetConnectionTypeOfNetwork(target_network_));
  client_ = CreateResolverClient(net_log_);
  client_->SetInsecureEnabled(options.insecure_dns_client_enabled, options.additional_types_via_insecure_dns_enabled);
  client_->SetConfigOverrides(options.dns_config_overrides);
  std::string group = base::FieldTrialGroupName(kSystemFallbackTrial);
  // Fallback stays on unless the trial group starts with the no-fallback prefix, ignoring case.
  // PlanDnsTasks applies this only to the system task that follows classic DNS.
  allow_fallback_to_system_ =
      group.empty() || !absl::StartsWithIgnoreCase(group, absl::string_view(kNoFallbackGroupPrefix));
  if (system_config_notifier) {
    system_config_notifier_ = system_config_notifier;
    // The destructor calls this notifier again to unregister, so it must outlive the manager.
    system_config_notifier_->AddObserver(this);
  }
}

HostLookupManager::~HostLookupManager() {
  if (system_config_notifier_) system_config_notifier_->RemoveObserver(this);
  if (observing_network_) {
    NetworkChangeNotifier::RemoveIPAddressObserver(this);
    NetworkChangeNotifier::RemoveConnectionTypeObserver(this);
  }
  // Contexts should deregister before the manager goes away; one that is still alive here is only
  // logged.
  for (const auto& context : contexts_) {
    if (context) LOG(ERROR) << "a lookup context is still registered with the lookup manager";
  }
  // Jobs go first: they refer to the manager.
  jobs_.clear();
}

std::unique_ptr<LookupRequest> HostLookupManager::CreateLookupRequest(LookupTarget target,
                                                                     NetworkPartitionKey partition_key,
                                                                     NetLogWithSource net_log,
                                                                     std::optional<LookupParameters> parameters,
                                                                     LookupContext* context, LookupCache* cache) {
  // A null context becomes an empty weak reference. The request refers to the manager weakly as
  // well, so it doesn't keep it alive.
  return std::make_unique<LookupRequest>(std::move(target), std::move(partition_key), std::move(net_log),
                                         std::move(parameters),
                                         context ? context->GetWeakReference() : base::WeakReference<LookupContext>(),
                                         cache, GetWeakReference(), tick_clock_);
}

bool HostLookupManager::TransactionsAllowed() const {
  return client_ && (client_->CanUseSecureTransactions() || client_->CanUseInsecureTransactions());
}

// Running insecure tasks are aborted only when what they may do has really changed. Additional
// types count only while insecure transactions are usable: switching them while insecure DNS is
// off both before and after aborts nothing.
void HostLookupManager::SetInsecureDnsEnabled(bool enabled, bool additional_types_enabled) {
  if (!client_) return;
  bool before = client_->CanUseInsecureTransactions();
  bool additional_before = before && client_->additional_types_enabled();
  client_->SetInsecureEnabled(enabled, additional_types_enabled);
  bool after = client_->CanUseInsecureTransactions();
  if (before != after || (after && additional_before != client_->additional_types_enabled()))
    AbortInsecureDnsTasks(kErrNetworkChanged, /*fallback_only=*/false);
}

void HostLookupManager::ApplyConfigOverrides(DnsConfigOverrides overrides) {
  if (!client_) return;  // equal to empty or not: without a client there is nothing to apply them to
  // Taken before the overrides go in, because existing jobs need a refresh only if the old
  // configuration allowed transactions. Afterwards this could no longer be told.
  bool before = TransactionsAllowed();
  if (!client_->SetConfigOverrides(std::move(overrides))) return;
  NetworkChangeNotifier::TriggerNonSystemDnsChange();
  // Caches are invalidated before jobs are refreshed, so lookups started again from abort
  // callbacks meet contexts that already know the new session.
  InvalidateCaches(false);
  if (before) RefreshJobsForNewConfig();
}

// Unlike ApplyConfigOverrides, this invalidates caches even when the client reports no change, or
// when there is no client. Jobs are refreshed only on a real change.
void HostLookupManager::OnSystemConfigChanged(std::optional<ResolverConfig> config) {
  if (!client_) {
    InvalidateCaches(false);
    return;
  }
  bool before = TransactionsAllowed();
  bool changed = client_->SetSystemConfig(std::move(config));
  InvalidateCaches(false);
  if (before && changed) RefreshJobsForNewConfig();
}

void HostLookupManager::OnConnectionTypeChanged(ConnectionType type) {
  system_params_.unresponsive_delay = DelayForConnectionType(kUnresponsiveDelayTrial, base::Seconds(6), type);
  if (type == kConnectionNone && client_) {
    // The session is replaced first because InvalidateCaches hands the contexts whatever session
    // is current at that moment.
    client_->ReplaceSession();
    InvalidateCaches(true);
  }
}

// Clearing the probe time makes the next CheckIpv6Reachability probe again, since the old verdict
// belonged to the old address. Only running jobs are aborted; queued ones keep their place.
void HostLookupManager::OnIPAddressChanged() {
  last_ipv6_probe_time_ = base::TimeTicks();
  InvalidateCaches(true);
  AbortJobsWithoutNetwork(/*in_progress_only=*/true);
}

// Returns null with the error in *result when listening can't start. The client object is kept
// even then, so a later call tries again while it is inactive. `result` must not be null.
MulticastClient* HostLookupManager::GetOrCreateMulticastClient(int* result) {
  if (!multicast_client_) multicast_client_ = std::make_unique<MulticastClient>();
  *result = kOk;
  if (!multicast_client_->IsActive())
    *result = multicast_client_->BeginListening(multicast_socket_factory_ ? multicast_socket_factory_
                                                                          : MulticastSocketFactory(CreateMulticastSockets));
  return *result == kOk ? multicast_client_.get() : nullptr;
}

// The keys are collected first because Abort may change jobs_ and invalidate an iterator. Each key
// is looked up again, as an earlier abort may already have removed its job.
void HostLookupManager::AbortJobsOfContext(const LookupContext* context, int error) {
  std::vector<LookupJobKey> keys;
  for (const auto& [key, job] : jobs_)
    if (key.context.get() == context) keys.push_back(key);
  for (const LookupJobKey& key : keys) {
    auto found = jobs_.find(key);
    if (found != jobs_.end()) found->second->Abort(error);
  }
}

bool HostLookupManager::Nat64ForIpv4LiteralsEnabled() { return base::FeatureList::IsEnabled(kNat64ForIpv4Literals); }

// Judges whether a local source address suggests global connectivity. No address, an empty one or
// a link-local one does not, nor does 2001:0::/32, the Teredo tunnel prefix. An address beginning
// 2001:db8 passes this prefix test because its third byte is 0x0d.
bool EvaluateProbeSource(const std::optional<IPAddress>& local) {
  if (!local || local->empty() || local->IsLinkLocal()) return false;
  const std::span<const uint8_t> bytes = local->bytes();
  return !(local->IsIPv6() && bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0 && bytes[3] == 0);
}

uint16_t ReachabilityProbePort() {
  if (!base::FeatureList::IsEnabled(kReachabilityProbePortFeature)) return kReachabilityProbePort;
  const int port = kReachabilityProbePortParam.Get();
  // The range is checked before the cast, which would otherwise wrap: 70000 would become port
  // 4464. Values outside 1 to 65535 give the default port.
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : kReachabilityProbePort;
}

// The verdict rests on the local address reported for the destination, not on any reply from it.
// An injected probe_source_lookup_ takes precedence over the system one.
int HostLookupManager::ProbeGlobalReachability(const IPAddress& destination) const {
  const ProbeSourceLookup& lookup = probe_source_lookup_ ? probe_source_lookup_ : ProbeSourceLookup(SystemSourceAddressFor);
  return EvaluateProbeSource(lookup(IPEndpoint(destination, ReachabilityProbePort()))) ? kOk : kErrFailed;
}

// The result is ready on return, so the callback is not run. The return value is kOk whatever the
// outcome; the verdict itself goes to last_ipv6_probe_result_, which ComputeEffectiveParameters
// reads, so this check has to come first.
int HostLookupManager::CheckIpv6Reachability(const NetLogWithSource& net_log, base::BoundCallback<void(int)>) {
  const ConnectionType type = target_network_ == -1 ? NetworkChangeNotifier::GetConnectionType()
                                                    : NetworkChangeNotifier::GetConnectionTypeOfNetwork(target_network_);
  // With the Wi-Fi check turned off, IPv6 counts as unreachable there without a probe. The null
  // time keeps this verdict from being reused as a cached one after the connection type changes.
  if (!check_ipv6_on_wifi_ && type == kConnectionWifi) {
    last_ipv6_probe_result_ = false;
    last_ipv6_probe_time_ = base::TimeTicks();
    return kOk;
  }
  const base::TimeTicks now = tick_clock_->NowTicks();
  // A null time means no usable verdict. A verdict exactly kIpv6ProbeCacheMicros old still counts
  // as cached.
  const bool cached = !last_ipv6_probe_time_.is_null() &&
                      (now - last_ipv6_probe_time_).InMicroseconds() <= kIpv6ProbeCacheMicros;
  if (!cached) {
    last_ipv6_probe_result_ = ProbeGlobalReachability(ipv6_probe_address_) == kOk;
    last_ipv6_probe_time_ = now;
  }
  if (net_log.IsCapturing()) {
    const bool available = last_ipv6_probe_result_;
    net_log.AddEvent(kNetLogEventIpv6ReachabilityCheck, NetLogPhase::kNone, [available, cached] {
      Json::Value params(Json::objectValue);
      params["ipv6_available"] = available;
      params["cached"] = cached;
      return params;
    });
  }
  return kOk;
}

void HostLookupManager::InvalidateCaches(bool network_change) {
  invalidation_in_progress_ = true;
  // Iterates over a copy, since a context may register or deregister another one while it is being
  // invalidated. Each weak reference is resolved only when its turn comes, so a context destroyed
  // meanwhile is skipped.
  std::vector<base::WeakReference<LookupContext>> contexts = contexts_;
  for (const auto& weak : contexts) {
    if (LookupContext* context = weak.get())
      context->InvalidateSessionData(client_ ? client_->CurrentSession() : nullptr, network_change);
  }
  std::erase_if(contexts_, [](const base::WeakReference<LookupContext>& weak) { return !weak; });
  invalidation_in_progress_ = false;
}

std::unique_ptr<SecureDnsProbeRequest> HostLookupManager::CreateSecureDnsProbeRequest(LookupContext* context) {
  return std::make_unique<SecureDnsProbeRequest>(context ? context->GetWeakReference()
                                                         : base::WeakReference<LookupContext>(),
                                                 GetWeakReference());
}

// Registering a context twice is reported and otherwise ignored, so it is not notified twice. A
// new context is given the current session at once, as it missed earlier changes.
void HostLookupManager::RegisterLookupContext(LookupContext* context) {
  for (const auto& weak : contexts_) {
    if (weak.get() == context) {
      base::ReportNotReached();
      return;
    }
  }
  contexts_.push_back(context->GetWeakReference());
  context->InvalidateSessionData(client_ ? client_->CurrentSession() : nullptr, false);
}

void HostLookupManager::DeregisterLookupContext(LookupContext* context) {
  // Dead references are dropped along the way.
  std::erase_if(contexts_, [context](const base::WeakReference<LookupContext>& weak) {
    return !weak || weak.get() == context;
  });
}

// All closures are gathered before the first one runs, because running them may add or remove jobs
// in jobs_.
void HostLookupManager::AbortInsecureDnsTasks(int error, bool fallback_only) {
  std::vector<base::OnceClosure> closures;
  for (auto& [key, job] : jobs_) closures.push_back(job->GetAbortInsecureDnsTaskClosure(error, fallback_only));
  DispatchLimits saved = dispatcher_->GetLimits();
  DispatchLimits paused = saved;
  // With a total of 0, Allowed returns 0 for every priority, so slots freed by the aborts start no
  // queued job halfway through. Restoring the saved limits starts them afterwards.
  paused.total_jobs = 0;
  dispatcher_->SetLimits(paused);
  auto weak = GetWeakReference();
  for (base::OnceClosure& closure : closures) std::move(closure).Run();
  // A closure may have destroyed the manager, and dispatcher_ with it.
  if (weak) dispatcher_->SetLimits(saved);
}

// Queued jobs are aborted too, as their task lists were planned for the old configuration. Jobs
// still present afterwards, such as those bound to a network, may now be answered by the new hosts
// table.
void HostLookupManager::RefreshJobsForNewConfig() {
  auto weak = GetWeakReference();
  AbortJobsWithoutNetwork(/*in_progress_only=*/false);
  if (weak) ServeJobsFromHostsTable();
}

void HostLookupManager::AbortJobsWithoutNetwork(bool in_progress_only) {
  std::vector<std::unique_ptr<LookupJob>> collected;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    // Jobs bound to a specific network are left alone. The others are moved out of jobs_ before
    // any abort, so a request made from an abort callback creates a new job instead of joining one
    // that is going away.
    if (it->second->target_network() == -1 && (!in_progress_only || it->second->is_running())) {
      collected.push_back(std::move(it->second));
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  DispatchLimits saved = dispatcher_->GetLimits();
  DispatchLimits paused = saved;
  paused.total_jobs = 0;
  dispatcher_->SetLimits(paused);
  auto weak = GetWeakReference();
  for (auto& job : collected) {
    // Stops once an abort has destroyed the manager.
    if (!weak) break;
    job->Abort(kErrNetworkChanged);
  }
  if (weak) dispatcher_->SetLimits(saved);
}

void HostLookupManager::ServeJobsFromHostsTable() {
  if (!client_ || !client_->EffectiveConfig()) return;
  auto weak = GetWeakReference();
  for (auto it = jobs_.begin(); it != jobs_.end() && weak;) {
    LookupJob* job = it->second.get();
    // Advances before the call, because serving the job may remove it from jobs_ and invalidate
    // its iterator.
    ++it;
    job->ServeFromHostsTable();
  }
}

// If a job with an equal key exists, the request simply joins it, and the tasks, cache and
// priority passed here are not used.
void HostLookupManager::StartJobForRequest(LookupJobKey key, LookupTaskList tasks, LookupRequest* request,
                                           LookupCache* cache, int priority) {
  auto it = jobs_.find(key);
  if (it == jobs_.end()) {
    NetLogWithSource job_log = NetLogWithSource::Make(net_log_, kNetLogSourceLookupJob);
    auto job = std::make_unique<LookupJob>(this, key, std::move(tasks), cache, priority, std::move(job_log));
    it = jobs_.emplace(std::move(key), std::move(job)).first;
    // The request is attached before scheduling, since a free slot may let the job start, and even
    // finish, inside Schedule. For the same reason the iterator is not used after that call.
    it->second->AddRequest(request);
    it->second->Schedule();
    return;
  }
  it->second->AddRequest(request);
}

// Hands ownership to the caller, so the job can outlive its removal. Returns null for a job no
// longer in jobs_, for instance one that AbortJobsWithoutNetwork has already taken out.
std::unique_ptr<LookupJob> HostLookupManager::RemoveJob(LookupJob* job) {
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    if (it->second.get() != job) continue;
    std::unique_ptr<LookupJob> owned = std::move(it->second);
    jobs_.erase(it);
    return owned;
  }
  return nullptr;
}

// Secure DNS is off without a configuration and under the disable and bootstrap policies;
// otherwise the configured mode applies.
void HostLookupManager::ComputeEffectiveParameters(const LookupCacheTarget& target, DnsQueryType query_type,
                                                   uint32_t request_flags, int32_t secure_dns_policy, bool is_ip,
                                                   QueryTypeSet* out_types, uint32_t* out_flags,
                                                   SecureDnsMode* out_mode) const {
  const ResolverConfig* config = client_ ? client_->EffectiveConfig() : nullptr;
  *out_mode = (secure_dns_policy == kPolicyDisable || secure_dns_policy == kPolicyBootstrap || !config)
                  ? kSecureDnsOff
                  : config->secure_dns_mode;
  *out_flags = request_flags | additional_flags_;
  *out_types = QueryTypeSet();
  if (query_type != DnsQueryType::kUnspecified) {
    CHECK_LE(static_cast<int>(query_type), 7) << "unknown query type";
    out_types->Put(query_type);
    // An explicitly requested type is kept exactly as asked: neither the IPv6 removal nor the
    // HTTPS addition below touches it.
    return;
  }
  out_types->Put(DnsQueryType::kA);
  out_types->Put(DnsQueryType::kAaaa);
  // AAAA is dropped only if all of these hold. Literals are exempt: AnswerIpLiteral needs kAaaa in
  // the set to accept an IPv6 address. The flag records the removal, so the localhost and hosts
  // table answers can still bring IPv6 back.
  if (config && !config->use_local_ipv6 && !is_ip && !last_ipv6_probe_result_ && !ipv6_reachability_override_) {
    *out_flags |= kLookupFlagIpv6Dropped;
    out_types->Remove(DnsQueryType::kAaaa);
  }
  if (svcb_options_.enable) {
    if (const auto* shp = std::get_if<SchemeHostPort>(&target)) {
      if (shp->scheme == "http" || shp->scheme == "https" || shp->scheme == "ws" || shp->scheme == "wss")
        out_types->Put(DnsQueryType::kHttps);
    }
  }
}

// Needs a client, which callers ensure by checking for a configuration first. In automatic mode
// with secure transactions usable, cache allowed, local_first false and everything else permitted,
// the order is secure DNS, insecure cache, classic DNS, system resolver.
void HostLookupManager::PlanDnsTasks(bool system_allowed, SecureDnsMode mode, bool insecure_allowed,
                                     bool cache_allowed, bool local_first, LookupTaskList* tasks) const {
  // Secure only: no fallback to classic DNS or the system resolver.
  if (mode == kSecureDnsSecure) {
    tasks->push_back(kTaskSecureDns);
    return;
  }
  if (mode == kSecureDnsAutomatic && client_->CanUseSecureTransactions()) {
    tasks->push_back(kTaskSecureDns);
    if (cache_allowed && !local_first) tasks->push_back(kTaskInsecureCache);
  }
  if (insecure_allowed) {
    tasks->push_back(kTaskDns);
    if (system_allowed && allow_fallback_to_system_) tasks->push_back(kTaskSystem);
  } else if (system_allowed) {
    tasks->push_back(kTaskSystem);
  }
}

// Appends to the list without clearing it. Local tasks come first, which lets AnswerLocally
// consume them from the front; the source then decides which network tasks follow.
void HostLookupManager::BuildTaskSequence(const LookupJobKey& key, int32_t cache_usage, int32_t secure_dns_policy,
                                          LookupTaskList* out_tasks) const {
  LookupTaskList& tasks = *out_tasks;
  if (secure_dns_policy == kPolicyBootstrap) {
    if (cache_usage == kCacheDisallowed) {
      tasks.push_back(kTaskConfigPreset);
    } else {
      tasks.push_back(kTaskInsecureCache);
      tasks.push_back(kTaskConfigPreset);
      tasks.push_back(kTaskSecureCache);
    }
  } else if (cache_usage != kCacheDisallowed) {
    // Secure mode accepts only secure cache entries. The other modes use kTaskCache, which
    // AnswerLocally looks up without regard to an entry's security.
    tasks.push_back(key.secure_dns_mode == kSecureDnsSecure ? kTaskSecureCache : kTaskCache);
  }
  tasks.push_back(kTaskHosts);

  const bool address = HasAddressType(key.query_types);
  const bool have_config = client_ && client_->EffectiveConfig();
  const bool system_allowed = key.secure_dns_mode != kSecureDnsSecure && address;
  switch (key.source) {
    case kSourceAny:
      if ((key.flags & kLookupFlagCanonicalName) && address) {
        tasks.push_back(kTaskSystem);
      } else if (EndsWithLocalDomain(key.host())) {
        tasks.push_back(address ? kTaskSystem : kTaskMulticastDns);
      } else if (have_config) {
        // Unlike kSourceDns below, this source also gives up classic DNS when the client prefers
        // the insecure fallback.
        bool insecure = client_->CanUseInsecureTransactions() && !client_->InsecureFallbackPreferred() &&
                        (address || client_->additional_types_enabled());
        PlanDnsTasks(system_allowed, key.secure_dns_mode, insecure, cache_usage != kCacheDisallowed,
                     cache_usage == kCacheStaleAllowed, &tasks);
      } else if (system_allowed) {
        tasks.push_back(kTaskSystem);
      }
      break;
    case kSourceSystem:
      tasks.push_back(kTaskSystem);
      break;
    case kSourceDns:
      if (have_config) {
        bool insecure = client_->CanUseInsecureTransactions() && (address || client_->additional_types_enabled());
        // Passing false for system_allowed keeps an explicit DNS request from ever reaching the
        // system resolver.
        PlanDnsTasks(false, key.secure_dns_mode, insecure, cache_usage != kCacheDisallowed,
                     cache_usage == kCacheStaleAllowed, &tasks);
      }
      break;
    case kSourceMulticastDns:
      tasks.push_back(kTaskMulticastDns);
      break;
    // Sources without a case, such as kSourceLocalOnly, get the local tasks only.
    default:
      break;
  }
}

// Returns an answer or a definite error, or kErrDnsCacheMiss when other work is needed; `tasks`
// then holds what is left to run. Checks go from cheap to costly: host syntax, literals,
// localhost, then the local tasks in order. `out_staleness` stays empty unless the answer came
// from the cache.
LookupCacheEntry HostLookupManager::AnswerLocally(bool only_ipv6_reachable, const LookupJobKey& key,
                                                  const std::optional<IPAddress>& ip, int32_t cache_usage,
                                                  int32_t secure_dns_policy, int32_t source,
                                                  const NetLogWithSource& net_log, LookupCache* cache,
                                                  LookupTaskList* tasks, std::optional<EntryStaleness>* out_staleness) {
  out_staleness->reset();
  BuildTaskSequence(key, cache_usage, secure_dns_policy, tasks);
  const std::string& host = key.host();
  if (!ip) {
    // Multicast names follow plain DNS domain syntax, so they are not held to the stricter rules
    // for URL hosts.
    bool valid = source == kSourceMulticastDns ? IsValidDnsDomain(host)
                                               : CanonicalizeHost(host).kind != HostKind::kBroken;
    if (!valid) return LookupCacheEntry(kErrNameNotResolved, kEntrySourceUnknown);
  }
  if (host.empty() || host.size() > kMaxHostLength) return LookupCacheEntry(kErrNameNotResolved, kEntrySourceUnknown);
  if (ip) {
    // An IPv4 literal is unusable as it stands when only IPv6 is reachable. Local-only requests
    // are excluded because the translation needs a task beyond this method.
    if (!(key.flags & kLookupFlagIpv6Dropped) && ip->IsIPv4() && source != kSourceLocalOnly &&
        base::FeatureList::IsEnabled(kNat64ForIpv4Literals) && only_ipv6_reachable) {
      // The literal needs no lookup of its own: behind any other task NAT64 would never run.
      tasks->clear();
      tasks->push_back(kTaskNat64);
      return LookupCacheEntry(kErrDnsCacheMiss, kEntrySourceUnknown);
    }
    return AnswerIpLiteral(key.query_types, key.flags & kLookupFlagCanonicalName, *ip);
  }
  // Handled before any task, so neither a cache entry nor the hosts table can redirect localhost.
  // Queries without an address type fall through to the tasks.
  if (std::optional<LookupCacheEntry> local = AnswerLocalhost(host, key.query_types, key.flags & kLookupFlagIpv6Dropped))
    return std::move(*local);

  while (!tasks->empty() && IsLocalTask(tasks->front())) {
    LookupTaskKind task = tasks->front();
    tasks->pop_front();
    switch (task) {
      case kTaskCache:
      case kTaskInsecureCache:
      case kTaskSecureCache: {
        LookupCacheKey cache_key = MakeCacheKey(key, task == kTaskSecureCache);
        if (std::optional<LookupCacheEntry> hit =
                LookupInCache(cache, cache_key, cache_usage, task == kTaskCache, net_log, out_staleness))
          return std::move(*hit);
        break;
      }
      case kTaskHosts:
        // The hosts task has already been popped, so *tasks begins with whatever follows it, which
        // AnswerFromHostsTable inspects.
        if (std::optional<LookupCacheEntry> hit =
                AnswerFromHostsTable(host, key.query_types, key.flags & kLookupFlagIpv6Dropped, *tasks)) {
          net_log.AddEvent(kNetLogEventHostsHit, NetLogPhase::kNone, [&hit] { return hit->EntryToValue(false); });
          return std::move(*hit);
        }
        break;
      case kTaskConfigPreset: {
        std::optional<std::vector<IPEndpoint>> preset;
        // Presets exist per scheme, host and port; has_scheme must be tested first, as std::get
        // throws on a target of the other kind.
        if (client_ && key.has_scheme()) preset = client_->PresetAddresses(std::get<SchemeHostPort>(key.target));
        if (preset) {
          LookupCacheEntry entry(kOk, std::move(*preset), {}, kEntrySourceUnknown);
          net_log.AddEvent(kNetLogEventConfigPresetMatch, NetLogPhase::kNone,
                           [&entry] { return entry.EntryToValue(false); });
          // The preset is returned without waiting, while a secure lookup for the same target goes
          // on by itself.
          StartSecureFollowup(key, cache, net_log);
          return entry;
        }
        break;
      }
      default:
        base::ReportNotReached();
        break;
    }
  }
  return LookupCacheEntry(kErrDnsCacheMiss, kEntrySourceUnknown);
}

// Fails if the literal's family was not asked for, as with an IPv4 literal and a set holding only
// kAaaa. The port is 0 because a literal alone carries none.
LookupCacheEntry HostLookupManager::AnswerIpLiteral(QueryTypeSet types, bool include_canonical_name,
                                                    const IPAddress& address) {
  DnsQueryType wanted = FamilyToQueryType(address.IsIPv4() ? kAddressFamilyIPv4 : kAddressFamilyIPv6);
  if (!types.Has(wanted)) return LookupCacheEntry(kErrNameNotResolved, kEntrySourceUnknown);
  std::set<std::string> aliases;
  if (include_canonical_name) aliases.insert(address.ToString());
  return LookupCacheEntry(kOk, {IPEndpoint(address, 0)}, std::move(aliases), kEntrySourceUnknown);
}

std::optional<LookupCacheEntry> HostLookupManager::AnswerLocalhost(std::string_view host, QueryTypeSet types,
                                                                  bool ipv6_dropped) {
  std::vector<IPEndpoint> endpoints;
  if (!HasAddressType(types) || !ExpandLocalhostName(host, &endpoints)) return std::nullopt;
  // An A-only set may be the result of dropping AAAA for lack of global IPv6. Loopback doesn't
  // depend on that, so ::1 is offered again.
  if (ipv6_dropped && types.Has(DnsQueryType::kA) && !types.Has(DnsQueryType::kAaaa)) types.Put(DnsQueryType::kAaaa);
  std::vector<IPEndpoint> filtered;
  for (const IPEndpoint& endpoint : endpoints) {
    if ((endpoint.address().IsIPv4() && types.Has(DnsQueryType::kA)) ||
        (endpoint.address().IsIPv6() && types.Has(DnsQueryType::kAaaa)))
      filtered.push_back(endpoint);
  }
  return LookupCacheEntry(kOk, std::move(filtered), {}, kEntrySourceUnknown);
}

bool HostLookupManager::ExpandLocalhostName(std::string_view host, std::vector<IPEndpoint>* out) {
  out->clear();
  if (!IsLocalHostName(host)) return false;
  out->emplace_back(*IPAddress::FromLiteral("::1"), 0);
  out->emplace_back(IPAddress(127, 0, 0, 1), 0);
  return true;
}

LookupCacheKey HostLookupManager::MakeCacheKey(const LookupJobKey& key, bool secure) {
  unsigned bits = key.query_types.bits();
  // Only a single type gets its own number, the position of its bit: a lone bit at position 4
  // gives 4. Sets with several types share 0.
  int32_t type = std::popcount(bits) == 1 ? std::countr_zero(bits) : 0;
  LookupCacheKey cache_key(key.target, type, key.flags, key.source, key.partition_key);
  cache_key.secure = secure;
  return cache_key;
}

std::optional<LookupCacheEntry> HostLookupManager::LookupInCache(LookupCache* cache, const LookupCacheKey& key,
                                                                 int32_t cache_usage, bool ignore_secure,
                                                                 const NetLogWithSource& net_log,
                                                                 std::optional<EntryStaleness>* out_staleness) const {
  if (!cache || cache_usage == kCacheDisallowed) return std::nullopt;
  LookupCacheKey effective = key;
  // Ordinary lookups are not stored under the local-only source, so such a request has to search
  // under kSourceAny to find them.
  if (effective.source == kSourceLocalOnly) effective.source = kSourceAny;
  const LookupCacheEntry* entry = nullptr;
  EntryStaleness staleness;
  base::TimeTicks now = tick_clock_->NowTicks();
  if (cache_usage == kCacheStaleAllowed) {
    entry = cache->LookupStale(effective, now, &staleness, ignore_secure);
  } else {
    entry = cache->Lookup(effective, now, ignore_secure);
    // A strongly negative value marks the entry as far from expired. Half of the minimum can still
    // be negated without overflow, which the minimum itself cannot.
    staleness.expired_by = base::Microseconds(std::numeric_limits<int64_t>::min() / 2);
  }
  if (!entry) return std::nullopt;
  *out_staleness = staleness;
  if (net_log.IsCapturing())
    net_log.AddEvent(kNetLogEventCacheHit, NetLogPhase::kNone, [entry] { return entry->EntryToValue(true); });
  return *entry;
}

std::optional<LookupCacheEntry> HostLookupManager::AnswerFromHostsTable(std::string_view host, QueryTypeSet types,
                                                                       bool ipv6_dropped,
                                                                       const LookupTaskList& tasks) const {
  if (!client_ || !HasAddressType(types)) return std::nullopt;
  // The system resolver normally reads the hosts file itself, so when it is next the table is left
  // to it.
  if (!tasks.empty() && tasks.front() == kTaskSystem) return std::nullopt;
  const HostsTable* hosts = client_->EffectiveHosts();
  if (!hosts || hosts->empty()) return std::nullopt;
  // Find gets a lower-case name, so the table's keys must be lower case as well.
  std::string name = absl::AsciiStrToLower(std::string(host));
  std::vector<IPEndpoint> addresses;
  if (types.Has(DnsQueryType::kAaaa)) {
    if (const IPAddress* address = hosts->Find({name, kAddressFamilyIPv6})) addresses.emplace_back(*address, 0);
  }
  if (types.Has(DnsQueryType::kA)) {
    if (const IPAddress* address = hosts->Find({name, kAddressFamilyIPv4})) addresses.emplace_back(*address, 0);
  }
  if (ipv6_dropped && std::all_of(addresses.begin(), addresses.end(), [](const IPEndpoint& endpoint) {
        return endpoint.address().IsIPv4() && endpoint.address().IsLoopback();
      })) {
    QueryTypeSet with_ipv6 = types;
    with_ipv6.Put(DnsQueryType::kAaaa);
    return AnswerFromHostsTable(host, with_ipv6, false, tasks);
  }
  if (addresses.empty()) return std::nullopt;
  return LookupCacheEntry(kOk, std::move(addresses), {}, kEntrySourceHosts);
}

// Takes the key by value in order to change its mode to secure without affecting the caller's key.
// If a job for that secure key already exists, nothing more is started.
void HostLookupManager::StartSecureFollowup(LookupJobKey key, LookupCache* cache, const NetLogWithSource& net_log) {
  key.secure_dns_mode = kSecureDnsSecure;
  if (jobs_.contains(key)) return;
  auto job = std::make_unique<LookupJob>(this, key, LookupTaskList{kTaskSecureDns}, cache, kPriorityLow, net_log);
  // The pointer is kept because ownership moves into jobs_. The job is registered before it runs,
  // so RemoveJob can find it even if it finishes at once. No request is attached, so nobody waits
  // for its result.
  LookupJob* raw = job.get();
  jobs_.emplace(std::move(key), std::move(job));
  raw->RunNextTask();
}

}  // namespace net::dns
