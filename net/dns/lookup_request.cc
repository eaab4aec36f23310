/*
 * Drives one host lookup as a small state machine: each step names the next, and the loop runs
 * until a step has to wait or names no successor. The wait is either for the IPv6 reachability
 * probe, which resumes the loop, or for a job, which ends the request directly without re-entering
 * it. An outcome reached without waiting is the return value of the start call and the callback is
 * dropped; a later one goes to the callback once results and error details are stored. The manager
 * is held weakly, so each step that needs it looks it up again.
 */
#include "net/dns/lookup_request.h"

#include "base/feature_list.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/dns/lookup_job.h"

namespace net::dns {
namespace {

// Lookups partitioned by the network partition key of the request; off by default.
constexpr base::Feature kPartitionLookups{"DnsPartitionLookupsByNetworkKey", base::FEATURE_DISABLED_BY_DEFAULT};

}  // namespace

// Only the first match counts: given one result that lists a protocol and then two that list none,
// the second supplies the endpoints and the third is ignored. Without a match the aliases are left
// out too.
AddressList EndpointsToAddressList(const std::vector<EndpointResult>& results, const std::set<std::string>& aliases) {
  AddressList list;
  for (const EndpointResult& result : results) {
    if (!result.metadata.supported_protocols.empty()) continue;
    list.endpoints = result.ip_endpoints;
    list.aliases.assign(aliases.begin(), aliases.end());
    return list;
  }
  return list;
}

// The context must be alive here because the job key checks it for null; its loss before the start
// is handled there. With partitioning off the caller's key is replaced by an empty one, so
// requests from different partitions can end up with equal job keys. The flags and priority are
// read from parameters_, which must stay declared before them.
LookupRequest::LookupRequest(LookupTarget target, NetworkPartitionKey partition_key, NetLogWithSource net_log,
                             std::optional<LookupParameters> parameters, base::WeakReference<LookupContext> context,
                             LookupCache* cache, base::WeakReference<HostLookupManager> manager,
                             const TickClock* tick_clock)
    : net_log_(std::move(net_log)),
      target_(std::move(target)),
      partition_key_(base::FeatureList::IsEnabled(kPartitionLookups) ? std::move(partition_key)
                                                                     : NetworkPartitionKey()),
      parameters_(parameters.value_or(LookupParameters())),
      context_(std::move(context)),
      cache_(cache),
      request_flags_(parameters_.Flags()),
      priority_(parameters_.initial_priority),
      job_key_(context_ ? context_.get() : nullptr),
      manager_(std::move(manager)),
      tick_clock_(tick_clock) {}

LookupRequest::~LookupRequest() {
  // The job keeps a plain pointer to this request, so it has to let go before the memory does.
  // After completion job_ is null, and the log event has already been ended.
  if (job_) {
    job_->CancelRequest(this);
    net_log_.AddEvent(kNetLogEventRequestCancelled, NetLogPhase::kNone);
    net_log_.EndEvent(kNetLogEventLookupRequest);
  }
}

int LookupRequest::Start(CompletionCallback callback) {
  CHECK(!started_) << "a lookup request starts once";
  started_ = true;
  // The log event has not begun yet, so this path sets its final state by hand instead of calling
  // Finish, which would end that event. The caller sees a plain name failure; the real cause stays
  // in error_info_.
  if (!context_) {
    complete_ = true;
    manager_.reset();
    error_info_ = {kErrContextShutDown, false};
    return kErrNameNotResolved;
  }
  request_time_ = tick_clock_->NowTicks();
  if (net_log_.IsCapturing()) {
    net_log_.BeginEvent(kNetLogEventLookupRequest, [this] {
      Json::Value params(Json::objectValue);
      params["host"] = target_.ToString();
      params["dns_query_type"] = std::string(DnsQueryTypeName(parameters_.query_type));
      params["allow_cached_response"] = parameters_.cache_usage != kCacheDisallowed;
      params["is_speculative"] = parameters_.is_speculative;
      params["network_partition_key"] = partition_key_.ToDebugString();
      params["secure_dns_policy"] = parameters_.secure_dns_policy;
      return params;
    });
  }
  next_state_ = kStateIpv6Reachability;
  callback_ = std::move(callback);
  int rv = DoLoop(kOk);
  // A result known now travels only through the return value. Dropping the callback keeps the
  // caller from being told twice.
  if (rv != kErrPending) {
    callback_ = CompletionCallback();
    Finish(rv);
  }
  return rv;
}

// The next state is cleared before each step, so a step that returns without setting it ends the
// loop. An error alone does not stop the loop: it goes on while a next state is set, and the
// following step overwrites the result.
int LookupRequest::DoLoop(int result) {
  CHECK(!complete_);
  do {
    State state = next_state_;
    next_state_ = kStateNone;
    switch (state) {
      case kStateIpv6Reachability: result = DoIpv6Reachability(); break;
      case kStateParameters: result = DoParameters(); break;
      case kStateParametersComplete:
        next_state_ = kStateAnswerLocally;
        break;
      case kStateAnswerLocally: result = DoAnswerLocally(); break;
      case kStateStartJob: result = DoStartJob(); break;
      case kStateFinish: next_state_ = kStateNone; break;
      case kStateNone: NOTREACHED(); break;
    }
  } while (result != kErrPending && next_state_ != kStateNone);
  return result;
}

// Resumes after the reachability probe. The probe's own result is not examined, since the
// parameters step replaces it. If the loop then waits on a job, OnJobCompleted finishes the
// request instead.
void LookupRequest::OnIoComplete(int result) {
  result = DoLoop(result);
  if (result == kErrPending) return;
  Finish(result);
  // The callback is moved to a local and run last, since it may destroy this request; no member
  // may be touched after it.
  CompletionCallback callback = std::move(callback_);
  if (callback) std::move(callback).Run(result);
}

int LookupRequest::DoIpv6Reachability() {
  next_state_ = kStateParameters;
  HostLookupManager* manager = manager_.get();
  if (!manager) return kErrContextShutDown;
  // A local-only request may not wait. If the probe is still pending it fails at once, and the
  // empty callback means the probe's end does not come back to this request.
  if (parameters_.source == kSourceLocalOnly) {
    int rv = manager->CheckIpv6Reachability(net_log_, base::BindOnce([](int) {}));
    if (rv == kErrPending) {
      next_state_ = kStateFinish;
      return kErrNameNotResolved;
    }
    return kOk;
  }
  // The next state is already set, so the loop continues at the parameters step whether the probe
  // answers now or later.
  return manager->CheckIpv6Reachability(net_log_, base::BindOnce(&LookupRequest::OnIoComplete, weak_factory_.GetWeakReference()));
}

int LookupRequest::DoParameters() {
  HostLookupManager* manager = manager_.get();
  if (!manager) return kErrContextShutDown;
  // The scheme and port enter the key only where they can change the answer. Otherwise the bare
  // host name is used, so lookups of one host on ports 80 and 443 can share a key.
  if ((manager->svcb_options().enable || parameters_.query_type == DnsQueryType::kHttps) && target_.HasScheme()) {
    job_key_.target = target_.scheme_host_port();
  } else {
    job_key_.target = target_.HostnameWithoutBrackets();
  }
  job_key_.partition_key = partition_key_;
  job_key_.source = parameters_.source;
  ip_address_ = IPAddress::FromLiteral(job_key_.host());
  manager->ComputeEffectiveParameters(job_key_.target, parameters_.query_type, request_flags_,
                                      parameters_.secure_dns_policy, ip_address_.has_value(), &job_key_.query_types,
                                      &job_key_.flags, &job_key_.secure_dns_mode);
  // An IPv4 literal on a host that reaches only IPv6 beyond the link is turned into a NAT64 address.
  next_state_ = kStateAnswerLocally;
  // The extra probe is made only for an IPv4 literal, and only when the earlier IPv6 probe
  // succeeded. Any result other than kOk counts as IPv4 being out of reach.
  only_ipv6_reachable_ = false;
  if (!(job_key_.flags & kLookupFlagIpv6Dropped) && ip_address_ && ip_address_->IsIPv4() &&
      parameters_.source != kSourceLocalOnly && HostLookupManager::Nat64ForIpv4LiteralsEnabled() &&
      manager->last_ipv6_probe_result())
    only_ipv6_reachable_ = manager->ProbeGlobalReachability(*ip_address_) != kOk;
  return kOk;
}

int LookupRequest::DoAnswerLocally() {
  HostLookupManager* manager = manager_.get();
  if (!manager) return kErrContextShutDown;
  std::optional<EntryStaleness> staleness;
  LookupCacheEntry entry = manager->AnswerLocally(only_ipv6_reachable_, job_key_, ip_address_, parameters_.cache_usage,
                                                  parameters_.secure_dns_policy, parameters_.source, net_log_, cache_,
                                                  &tasks_, &staleness);
  // A job is needed only when the local sources missed and tasks remain. A local-only miss falls
  // through and finishes with the cache-miss error.
  if (entry.error == kErrDnsCacheMiss && parameters_.source != kSourceLocalOnly && !tasks_.empty()) {
    next_state_ = kStateStartJob;
    return kOk;
  }
  // Speculative requests report success or failure but store no results.
  if (entry.error == kOk && !parameters_.is_speculative) SetResults(entry.CopyWithDefaultPort(target_.port()));
  if (staleness && !parameters_.is_speculative) staleness_ = staleness;
  next_state_ = kStateFinish;
  return entry.error;
}

int LookupRequest::DoStartJob() {
  HostLookupManager* manager = manager_.get();
  if (!manager) return kErrContextShutDown;
  // The key and task list are moved away, so no earlier step can be run again after this one.
  manager->StartJobForRequest(std::move(job_key_), std::move(tasks_), this, cache_, priority_);
  manager_.reset();
  return kErrPending;
}

void LookupRequest::SetResults(const LookupCacheEntry& entry) {
  results_ = entry;
  std::vector<EndpointResult> endpoints = entry.EndpointResults();
  // A successful entry without endpoints still stores an empty list, which differs from having no
  // results at all.
  if (endpoints.empty() && entry.error != kOk) return;
  endpoint_results_ = std::move(endpoints);
  aliases_ = parameters_.include_canonical_name ? entry.aliases : CanonicalizeNameSet(entry.aliases);
  address_list_ = EndpointsToAddressList(*endpoint_results_, *aliases_);
}

// job_ is cleared first so that a callback destroying this request does not cancel on a job that
// is done with it. The uncollapsed error goes into error_info_, while the callback gets the
// collapsed one.
void LookupRequest::OnJobCompleted(const LookupCacheEntry& entry, bool secure, std::optional<LookupTaskKind> task) {
  job_ = nullptr;
  answered_by_ = task;
  if (entry.error == kOk && !parameters_.is_speculative) SetResults(entry.CopyWithDefaultPort(target_.port()));
  error_info_ = {entry.error, secure};
  int result = CollapseLookupError(entry.error);
  Finish(result);
  CompletionCallback callback = std::move(callback_);
  if (callback) std::move(callback).Run(result);
}

void LookupRequest::Finish(int result) {
  complete_ = true;
  // Fills in the error only when none was recorded, so the more detailed one from a job survives.
  if (result != kOk && error_info_.error == 0) error_info_ = {result, false};
  net_log_.EndEventWithNetErrorCode(kNetLogEventLookupRequest, result);
}

}  // namespace net::dns
