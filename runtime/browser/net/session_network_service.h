// The network service of one session: it fills the parameters of the session's network context
// with what is particular to the session (user agent, accept-language, origin access, cache,
// where its data lives, TLS settings and their update connection, proxy configuration), over the
// defaults every context of the shell gets. Its proxy-configuration monitor follows the session's
// proxy preference and tells each of the session's contexts of changes. One per session context,
// made on first request and kept with the context.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_SESSION_NETWORK_SERVICE_H_
#define BRONTILE_RUNTIME_BROWSER_NET_SESSION_NETWORK_SERVICE_H_

#include <string>
#include <string_view>

#include "base/supports_user_data.h"
#include "engine/browser/network_context.h"
#include "engine/browser/proxy_config_monitor.h"

namespace runtime {

class SessionContext;

class SessionNetworkService : public base::SupportsUserData::Data {
 public:
  explicit SessionNetworkService(SessionContext* session);
  SessionNetworkService(const SessionNetworkService&) = delete;
  SessionNetworkService& operator=(const SessionNetworkService&) = delete;
  ~SessionNetworkService() override;

  // The certificate verifier's parameters are left as they are.
  void FillNetworkContextParams(engine::NetworkContextParams* params, engine::CertVerifierParams* cert_verifier);
  engine::ProxyConfigMonitor* proxy_config_monitor() { return &proxy_config_monitor_; }

 private:
  SessionContext* session_;
  engine::ProxyConfigMonitor proxy_config_monitor_;
};

// The Accept-Language value of a comma-separated list of language tags, in order: a tag with a
// region is followed by its bare language (unless the list names it), and every entry after the
// first carries a quality 0.1 lower than the one before (0.9 first, never below 0.1). "de-CH"
// gives "de-CH,de;q=0.9"; blanks around entries go; empty entries are skipped.
std::string GenerateAcceptLanguageHeader(std::string_view languages);

// The session's service, made when it has none.
SessionNetworkService* GetSessionNetworkService(SessionContext* session);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_SESSION_NETWORK_SERVICE_H_
