// Fills the parameters of a session's network context from the session: where it keeps its data
// (or that it keeps none), its user agent, its HTTP cache and the cache's size, and its TLS
// settings. One process-wide configurator, made on first use.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_NETWORK_CONTEXT_CONFIGURATOR_H_
#define BRONTILE_RUNTIME_BROWSER_NET_NETWORK_CONTEXT_CONFIGURATOR_H_

#include "engine/browser/network_context.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

class NetworkContextConfigurator {
 public:
  // A context that is no session keeps nothing on disk and gets the application's user agent.
  void FillNetworkContextParams(engine::BrowserContext* context, engine::NetworkContextParams* params,
                                engine::CertVerifierParams* cert_verifier) const;
};

NetworkContextConfigurator* GetNetworkContextConfigurator();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_NETWORK_CONTEXT_CONFIGURATOR_H_
