// Keeps the DNS-over-HTTPS servers of one lookup context probed while a caller holds it: started,
// it watches the context's secure-DNS status and (re)starts a probe runner of the manager's
// current session whenever the servers become unavailable; a new session drops the runner.
#ifndef BRONTILE_NET_DNS_SECURE_DNS_PROBE_REQUEST_H_
#define BRONTILE_NET_DNS_SECURE_DNS_PROBE_REQUEST_H_

#include <memory>

#include "base/memory/weak_reference.h"
#include "net/dns/doh_probe_runner.h"
#include "net/dns/lookup_context.h"

namespace net::dns {

class HostLookupManager;

class SecureDnsProbeRequest final : public LookupContext::SecureDnsObserver {
 public:
  SecureDnsProbeRequest(base::WeakReference<LookupContext> context, base::WeakReference<HostLookupManager> manager);
  SecureDnsProbeRequest(const SecureDnsProbeRequest&) = delete;
  SecureDnsProbeRequest& operator=(const SecureDnsProbeRequest&) = delete;
  ~SecureDnsProbeRequest() override;

  // -1 (probing from now on) or -26 when the context is gone.
  int Start();
  void StartRunner(bool network_change);

  DohProbeRunner* runner_for_testing() const { return runner_.get(); }

  // LookupContext::SecureDnsObserver.
  void OnSessionChanged() override;
  void OnSecureServersUnavailable(bool network_change) override;

 private:
  base::WeakReference<LookupContext> context_;
  std::unique_ptr<DohProbeRunner> runner_;
  base::WeakReference<HostLookupManager> manager_;
  bool observing_ = false;
  base::WeakReferenceFactory<SecureDnsProbeRequest> weak_factory_{this};
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_SECURE_DNS_PROBE_REQUEST_H_
