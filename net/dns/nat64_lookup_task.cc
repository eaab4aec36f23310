/*
 * Turns an IPv4 literal into IPv6 endpoints reachable through a NAT64 gateway, or returns the
 * literal itself when no prefix can be learned. A small state machine looks up the AAAA records of
 * the well-known name, checks the outcome and synthesizes addresses from the answers. DoLoop()
 * drives it from Start() and again from OnIoComplete() after an asynchronous lookup. The outcome
 * is left in results_.
 */
#include "net/dns/nat64_lookup_task.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "net/dns/host_lookup_manager.h"
#include "net/dns/lookup_request.h"
#include "net/dns/nat64.h"

namespace net::dns {

Nat64LookupTask::Nat64LookupTask(std::string host, NetworkPartitionKey partition_key, NetLogWithSource net_log,
                                 LookupContext* context, LookupCache* cache,
                                 base::WeakReference<HostLookupManager> manager)
    : host_(std::move(host)),
      partition_key_(std::move(partition_key)),
      net_log_(std::move(net_log)),
      context_(context),
      cache_(cache),
      manager_(std::move(manager)) {}

Nat64LookupTask::~Nat64LookupTask() {
  // The request goes before the manager it belongs to could.
  weak_factory_.InvalidateWeakReferences();
  request_.reset();
}

int Nat64LookupTask::Start(CompletionCallback callback) {
  callback_ = std::move(callback);
  next_state_ = kStateResolve;
  const int result = DoLoop(kOk);
  // A result returned directly is not reported a second time through the callback, so the callback
  // is dropped here.
  if (result != kErrPending) callback_ = CompletionCallback();
  return result;
}

int Nat64LookupTask::DoLoop(int result) {
  do {
    const int32_t state = next_state_;
    // The state is cleared before the step runs; a step that sets no successor thereby ends the
    // loop.
    next_state_ = kStateNone;
    switch (state) {
      case kStateResolve:
        result = DoResolve();
        break;
      case kStateResolveComplete:
        result = DoResolveComplete(result);
        break;
      case kStateSynthesize:
        result = DoSynthesize();
        break;
      default:
        return result;
    }
  } while (result != kErrPending && next_state_ != kStateNone);
  return result;
}

int Nat64LookupTask::DoResolve() {
  // Set before the request starts, because both an immediate result and a later OnIoComplete()
  // continue from this state.
  next_state_ = kStateResolveComplete;
  LookupParameters parameters;
  parameters.query_type = DnsQueryType::kAaaa;
  HostLookupManager* manager = manager_.get();
  if (!manager) {
    // Nothing left to look up with: the task ends with the failure.
    next_state_ = kStateNone;
    return kErrFailed;
  }
  request_ = manager->CreateLookupRequest(LookupTarget(manager->nat64_well_known_name(), 80), partition_key_, net_log_,
                                          parameters, context_, cache_);
  return request_->Start(base::BindOnce(&Nat64LookupTask::OnIoComplete, weak_factory_.GetWeakReference()));
}

int Nat64LookupTask::DoResolveComplete(int result) {
  if (result == kOk && request_ && request_->GetEndpointResults() && !request_->GetEndpointResults()->empty()) {
    next_state_ = kStateSynthesize;
    return kOk;
  }
  // A failed or empty lookup is not an error for the caller: the task succeeds with the plain IPv4
  // address.
  const IPAddress ipv4 = IPAddress::FromLiteral(host_).value_or(IPAddress());
  results_ = LookupCacheEntry(kOk, {IPEndpoint(ipv4, 0)}, {}, kEntrySourceUnknown);
  return kOk;
}

int Nat64LookupTask::DoSynthesize() {
  const IPAddress ipv4 = IPAddress::FromLiteral(host_).value_or(IPAddress());
  std::vector<IPEndpoint> endpoints;
  for (const EndpointResult& answer : *request_->GetEndpointResults()) {
    for (const IPEndpoint& endpoint : answer.ip_endpoints) {
      std::optional<IPAddress> embedded =
          EmbedIpv4InNat64Prefix(ipv4, endpoint.address(), Nat64PrefixLength(endpoint.address()));
      // An answer without a recognizable prefix has length 0 and yields no embedding, so it is
      // skipped.
      if (!embedded) continue;
      IPEndpoint synthesized(*embedded, 0);
      if (std::find(endpoints.begin(), endpoints.end(), synthesized) == endpoints.end())
        endpoints.push_back(std::move(synthesized));
    }
  }
  if (endpoints.empty()) endpoints.emplace_back(ipv4, 0);
  results_ = LookupCacheEntry(kOk, std::move(endpoints), {}, kEntrySourceUnknown);
  return kOk;
}

void Nat64LookupTask::OnIoComplete(int result) {
  result = DoLoop(result);
  // Reached after a delayed lookup, when Start() has already returned kErrPending; the callback is
  // the last thing run here.
  if (result != kErrPending && callback_) std::move(callback_).Run(result);
}

}  // namespace net::dns
