#include "runtime/browser/net/network_context_configurator.h"

#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/session_context.h"
#include "runtime/startup/app_identity.h"

namespace runtime {

void NetworkContextConfigurator::FillNetworkContextParams(engine::BrowserContext* context,
                                                          engine::NetworkContextParams* params,
                                                          engine::CertVerifierParams* cert_verifier) const {
  auto* session = dynamic_cast<SessionContext*>(context);
  if (!session) {
    params->in_memory = true;
    params->data_path = base::FilePath();
    BrowserHooks* hooks = GetBrowserHooks();
    if (hooks) {
      params->user_agent = hooks->GetUserAgent();
    } else {
      BuildApplicationUserAgent(&params->user_agent);
    }
    return;
  }
  params->in_memory = session->IsSessionInMemory();
  params->data_path = params->in_memory ? base::FilePath() : session->GetSessionDataPath();
  params->user_agent = session->GetSessionUserAgent();
  params->http_cache_enabled = session->cache_enabled();
  // A session in memory keeps its cache there; only a disk cache has a size of its own.
  if (!params->in_memory) params->max_cache_size = session->max_cache_size();
  std::unique_ptr<engine::SslConfigRecord> ssl = session->CopySslSettings();
  params->initial_ssl_config = ssl ? *ssl : engine::SslConfigRecord();
  cert_verifier->revocation_checking_enabled = params->initial_ssl_config.revocation_checking_enabled;
}

NetworkContextConfigurator* GetNetworkContextConfigurator() {
  static NetworkContextConfigurator* configurator = new NetworkContextConfigurator();
  return configurator;
}

}  // namespace runtime
