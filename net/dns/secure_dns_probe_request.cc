#include "net/dns/secure_dns_probe_request.h"

#include "net/base/net_errors.h"
#include "net/dns/host_lookup_manager.h"
#include "net/dns/resolver_client.h"

namespace net::dns {

SecureDnsProbeRequest::SecureDnsProbeRequest(base::WeakReference<LookupContext> context,
                                             base::WeakReference<HostLookupManager> manager)
    : context_(std::move(context)), manager_(std::move(manager)) {}

SecureDnsProbeRequest::~SecureDnsProbeRequest() {
  if (LookupContext* context = context_.get(); context && observing_) context->RemoveSecureDnsObserver(this);
}

int SecureDnsProbeRequest::Start() {
  LookupContext* context = context_.get();
  if (!context) return kErrContextShutDown;
  if (!observing_) {
    context->AddSecureDnsObserver(this);
    observing_ = true;
  }
  StartRunner(false);
  return kErrPending;
}

void SecureDnsProbeRequest::StartRunner(bool network_change) {
  LookupContext* context = context_.get();
  if (!context) return;
  if (!runner_) {
    HostLookupManager* manager = manager_.get();
    ResolverClient* client = manager ? manager->resolver_client() : nullptr;
    if (client && client->CanUseSecureTransactions() && client->transaction_factory())
      runner_ = client->transaction_factory()->CreateDohProbeRunner(context);
  }
  if (runner_) runner_->Start(network_change);
}

void SecureDnsProbeRequest::OnSessionChanged() { runner_.reset(); }

void SecureDnsProbeRequest::OnSecureServersUnavailable(bool network_change) { StartRunner(network_change); }

}  // namespace net::dns
