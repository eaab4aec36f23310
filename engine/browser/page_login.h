// The network observer of a frame's own loads (its navigations and its document's fetches): an
// authentication challenge is answered first from the session's authentication cache (credentials
// given before for the same challenger and realm, on the first ask), else it goes to the embedder's
// login handler (BrowserClient::CreateLoginHandler), which answers it with credentials (kept in the
// cache) or none; without a handler, or with none made, the challenge is declined and the
// challenge's response is the response. Certificate errors stay errors. UI thread;
// owned by the frame host, which drops the handlers still waiting with it.
#ifndef BRONTILE_ENGINE_BROWSER_PAGE_LOGIN_H_
#define BRONTILE_ENGINE_BROWSER_PAGE_LOGIN_H_

#include <cstdint>
#include <map>
#include <memory>

#include "base/memory/weak_reference.h"
#include "engine/browser/url_loader_network_observer.h"

namespace engine {

class FrameHost;
class LoginDelegate;

class FrameLoginObserver : public UrlLoaderNetworkObserver {
 public:
  explicit FrameLoginObserver(FrameHost* frame);
  ~FrameLoginObserver() override;

  void OnAuthRequired(const PageUrl& url, const net::HttpAuthChallengeInfo& info, AuthResponder responder) override;
  void OnCertificateError(const PageUrl& url, int32_t net_error, base::BoundCallback<void(int32_t)> reply) override;
  base::WeakReference<UrlLoaderNetworkObserver> Clone() override { return weak_factory_.GetWeakReference(); }

  size_t waiting_count() const { return handlers_.size(); }

 private:
  void Forget(uint64_t id);

  FrameHost* const frame_;
  uint64_t last_id_ = 0;
  std::map<uint64_t, std::unique_ptr<LoginDelegate>> handlers_;
  base::WeakReferenceFactory<UrlLoaderNetworkObserver> weak_factory_{this};
  base::WeakReferenceFactory<FrameLoginObserver> self_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PAGE_LOGIN_H_
