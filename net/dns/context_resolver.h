// One network context's way to the process's host lookup manager: it owns the context's lookup
// context (registered with the manager while it lives) and refuses new work once the context
// shuts down. Network sequence.
#ifndef BRONTILE_NET_DNS_CONTEXT_RESOLVER_H_
#define BRONTILE_NET_DNS_CONTEXT_RESOLVER_H_

#include <memory>
#include <optional>

#include "base/memory/weak_reference.h"
#include "net/dns/host_lookup_manager.h"
#include "net/dns/lookup_context.h"
#include "net/dns/lookup_request.h"
#include "net/dns/secure_dns_probe_request.h"

namespace net::dns {

class ContextResolver : public HostResolver {
 public:
  ContextResolver(HostLookupManager* manager, bool enable_caching, UrlRequestContext* url_request_context = nullptr);
  ContextResolver(const ContextResolver&) = delete;
  ContextResolver& operator=(const ContextResolver&) = delete;
  ~ContextResolver() override;

  // HostResolver: after shutdown the request fails with kErrContextShutDown when started.
  std::unique_ptr<ResolveHostRequest> CreateRequest(HostPortPair host, NetworkPartitionKey partition_key,
                                                    NetLogWithSource net_log,
                                                    std::optional<LookupParameters> parameters) override;
  // The same as the manager's own request (which then fails likewise).
  std::unique_ptr<LookupRequest> CreateLookupRequest(LookupTarget target, NetworkPartitionKey partition_key,
                                                     NetLogWithSource net_log,
                                                     std::optional<LookupParameters> parameters);
  // Keeps the context's DoH servers probed; after shutdown it fails with kErrContextShutDown.
  std::unique_ptr<SecureDnsProbeRequest> CreateProbeRequest();

  // The context is going: requests of it still waiting complete with kErrContextShutDown, and so
  // does every later one.
  void OnShutdown();
  // The URL request context that carries this context's DNS-over-HTTPS requests from now on.
  void SetUrlRequestContext(UrlRequestContext* url_request_context);
  bool is_shutting_down() const { return shutting_down_; }
  LookupContext* lookup_context() { return lookup_context_.get(); }
  const LookupContext* lookup_context() const { return lookup_context_.get(); }

 private:
  base::WeakReference<HostLookupManager> manager_;
  std::unique_ptr<LookupContext> lookup_context_;
  bool shutting_down_ = false;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_CONTEXT_RESOLVER_H_
