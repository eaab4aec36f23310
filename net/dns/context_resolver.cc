/*
 * Creates lookups and probes for one context through a manager held only by weak reference.
 * Construction registers the lookup context with the manager; destruction aborts its jobs and
 * deregisters it. In between, the factory methods forward to the live manager or, once it is gone
 * or shutdown has begun, return a request that fails when started rather than null.
 */
#include "net/dns/context_resolver.h"

#include <utility>

#include "net/base/net_errors.h"

namespace net::dns {

ContextResolver::ContextResolver(HostLookupManager* manager, bool enable_caching,
                                 UrlRequestContext* url_request_context)
    : manager_(manager->GetWeakReference()),
      lookup_context_(std::make_unique<LookupContext>(url_request_context, enable_caching)) {
  manager->RegisterLookupContext(lookup_context_.get());
}

ContextResolver::~ContextResolver() {
  // The manager was given a raw pointer to the lookup context, so it is withdrawn here, while
  // lookup_context_ still exists; members are destroyed only after this body. If the manager went
  // first, there is nothing to withdraw.
  if (HostLookupManager* manager = manager_.get()) {
    manager->AbortJobsOfContext(lookup_context_.get(), kErrContextShutDown);
    manager->DeregisterLookupContext(lookup_context_.get());
  }
}

std::unique_ptr<ResolveHostRequest> ContextResolver::CreateRequest(HostPortPair host, NetworkPartitionKey partition_key,
                                                                   NetLogWithSource net_log,
                                                                   std::optional<LookupParameters> parameters) {
  if (shutting_down_ || !manager_) return std::make_unique<FailingRequest>(kErrContextShutDown);
  return CreateLookupRequest(LookupTarget(std::move(host.host), host.port), std::move(partition_key),
                             std::move(net_log), std::move(parameters));
}

std::unique_ptr<LookupRequest> ContextResolver::CreateLookupRequest(LookupTarget target,
                                                                    NetworkPartitionKey partition_key,
                                                                    NetLogWithSource net_log,
                                                                    std::optional<LookupParameters> parameters) {
  HostLookupManager* manager = manager_.get();
  if (shutting_down_ || !manager) {
    // A request without its manager fails with kErrContextShutDown when started.
    static const SystemTickClock* clock = new SystemTickClock;
    // The manager reference is left empty even if manager_ is still live, so a request made after
    // shutdown began cannot reach it.
    return std::make_unique<LookupRequest>(std::move(target), std::move(partition_key), std::move(net_log),
                                           std::move(parameters), lookup_context_->GetWeakReference(),
                                           lookup_context_->host_cache(), base::WeakReference<HostLookupManager>(),
                                           clock);
  }
  return manager->CreateLookupRequest(std::move(target), std::move(partition_key), std::move(net_log),
                                      std::move(parameters), lookup_context_.get(), lookup_context_->host_cache());
}

std::unique_ptr<SecureDnsProbeRequest> ContextResolver::CreateProbeRequest() {
  HostLookupManager* manager = manager_.get();
  // Here the context reference is the empty one; manager_ is passed as it stands and may still be
  // live when shutdown alone led here.
  if (shutting_down_ || !manager)
    return std::make_unique<SecureDnsProbeRequest>(base::WeakReference<LookupContext>(), manager_);
  return manager->CreateSecureDnsProbeRequest(lookup_context_.get());
}

void ContextResolver::SetUrlRequestContext(UrlRequestContext* url_request_context) {
  lookup_context_->set_url_request_context(url_request_context);
}

void ContextResolver::OnShutdown() {
  if (shutting_down_) return;
  // Set before the abort, so a lookup asked for while jobs are being aborted is already refused.
  shutting_down_ = true;
  if (HostLookupManager* manager = manager_.get())
    manager->AbortJobsOfContext(lookup_context_.get(), kErrContextShutDown);
}

}  // namespace net::dns
