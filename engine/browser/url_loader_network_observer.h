// What the network asks the owner of a request while it runs: credentials for a server's or
// proxy's challenge, what to do about a certificate error, and three notices that only need an
// acknowledgement. Bound through a request's trusted parameters and called on the sequence that
// started the load.
#ifndef BRONTILE_ENGINE_BROWSER_URL_LOADER_NETWORK_OBSERVER_H_
#define BRONTILE_ENGINE_BROWSER_URL_LOADER_NETWORK_OBSERVER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/common/page_url.h"
#include "net/http/http_client.h"

namespace engine {

class UrlLoaderNetworkObserver {
 public:
  // Credentials, or none to decline (a responder dropped unrun declines too).
  using AuthResponder = base::BoundCallback<void(std::optional<net::HttpCredentials> credentials)>;

  virtual ~UrlLoaderNetworkObserver() = default;
  virtual void OnAuthRequired(const PageUrl& url, const net::HttpAuthChallengeInfo& info, AuthResponder responder) = 0;
  // The answer is the load's error (0 would let it go on; this network never does).
  virtual void OnCertificateError(const PageUrl& url, int32_t net_error, base::BoundCallback<void(int32_t)> reply) = 0;
  virtual void OnClearSiteData(const PageUrl& url, const std::string& header_value, base::OnceClosure reply) {
    std::move(reply).Run();
  }
  virtual void OnLoadingStateUpdate(int32_t state, base::OnceClosure reply) { std::move(reply).Run(); }
  virtual void OnDataUseUpdate(int64_t received, int64_t sent, base::OnceClosure reply) { std::move(reply).Run(); }
  // Another binding of the same observer.
  virtual base::WeakReference<UrlLoaderNetworkObserver> Clone() = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_URL_LOADER_NETWORK_OBSERVER_H_
