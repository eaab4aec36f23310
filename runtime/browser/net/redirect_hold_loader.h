// The stand-in for a custom-protocol load whose reply was a redirect: the client has been told of
// the redirect, and the load waits here for the client to follow it. A follow rewrites the request
// for the new URL (method, body and headers as the redirect rules say) and starts it again on the
// same factory, whose handler sees the redirected request, whatever its scheme. The client closing
// its control ends the load silently; the factory closing meanwhile completes it with -2.
// Browser main thread; owned by itself.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_REDIRECT_HOLD_LOADER_H_
#define BRONTILE_RUNTIME_BROWSER_NET_REDIRECT_HOLD_LOADER_H_

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"

namespace runtime {

// Runs `handler` once when `factory` is closed; a factory closed already drops it unrun.
void WatchFactoryDisconnect(engine::UrlLoaderFactory* factory, base::OnceClosure handler);

class RedirectHoldLoader : public engine::UrlLoaderControl {
 public:
  // Takes over the load. A load without a control cannot be followed: its client is let go at
  // once (the redirect was its last report).
  static void Hold(engine::RedirectInfo redirect, engine::PendingUrlLoaderReceiver loader,
                   const engine::UrlLoadStart& start, engine::ResourceRequest request,
                   engine::UrlLoaderClientRemote client, base::RefPtr<engine::UrlLoaderFactory> factory);

  // engine::UrlLoaderControl. The new URL of a follow is not used: the redirect's stands.
  void FollowRedirect(engine::FollowRedirectArgs args) override;

 private:
  RedirectHoldLoader(engine::RedirectInfo redirect, engine::PendingUrlLoaderReceiver loader,
                     const engine::UrlLoadStart& start, engine::ResourceRequest request,
                     engine::UrlLoaderClientRemote client, base::RefPtr<engine::UrlLoaderFactory> factory);
  ~RedirectHoldLoader() override;

  void OnHoldReceiverDisconnected();
  void OnHoldFactoryDisconnected();

  const engine::RedirectInfo redirect_;
  engine::UrlLoaderReceiver receiver_{this};
  const engine::UrlLoadStart start_;
  engine::ResourceRequest request_;
  engine::UrlLoaderClientRemote client_;
  base::RefPtr<engine::UrlLoaderFactory> factory_;
  base::WeakReferenceFactory<RedirectHoldLoader> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_REDIRECT_HOLD_LOADER_H_
