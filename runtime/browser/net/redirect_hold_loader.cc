#include "runtime/browser/net/redirect_hold_loader.h"

#include <utility>

#include "net/base/net_errors.h"

namespace runtime {

void WatchFactoryDisconnect(engine::UrlLoaderFactory* factory, base::OnceClosure handler) {
  if (factory && !factory->is_disconnected()) factory->WatchDisconnect(std::move(handler));
}

void RedirectHoldLoader::Hold(engine::RedirectInfo redirect, engine::PendingUrlLoaderReceiver loader,
                              const engine::UrlLoadStart& start, engine::ResourceRequest request,
                              engine::UrlLoaderClientRemote client, base::RefPtr<engine::UrlLoaderFactory> factory) {
  if (!loader.is_valid()) return client.DetachAfterRedirect();
  new RedirectHoldLoader(std::move(redirect), std::move(loader), start, std::move(request), std::move(client),
                         std::move(factory));
}

RedirectHoldLoader::RedirectHoldLoader(engine::RedirectInfo redirect, engine::PendingUrlLoaderReceiver loader,
                                       const engine::UrlLoadStart& start, engine::ResourceRequest request,
                                       engine::UrlLoaderClientRemote client,
                                       base::RefPtr<engine::UrlLoaderFactory> factory)
    : redirect_(std::move(redirect)),
      start_(start),
      request_(std::move(request)),
      client_(std::move(client)),
      factory_(std::move(factory)) {
  receiver_.Bind(std::move(loader));
  receiver_.set_disconnect_handler(
      base::BindOnce(&RedirectHoldLoader::OnHoldReceiverDisconnected, weak_factory_.GetWeakReference()));
  if (factory_ && factory_->is_disconnected()) {
    // Nothing can restart the load: it fails as it would have when the factory went.
    base::WeakReference<RedirectHoldLoader> weak = weak_factory_.GetWeakReference();
    engine::internal::PostOrRun(base::BindOnce(
        [](base::WeakReference<RedirectHoldLoader> hold) {
          if (RedirectHoldLoader* live = hold.get()) live->OnHoldFactoryDisconnected();
        },
        weak));
    return;
  }
  WatchFactoryDisconnect(factory_.get(),
                         base::BindOnce(&RedirectHoldLoader::OnHoldFactoryDisconnected, weak_factory_.GetWeakReference()));
}

RedirectHoldLoader::~RedirectHoldLoader() = default;

void RedirectHoldLoader::FollowRedirect(engine::FollowRedirectArgs args) {
  // The redirect's own URL stands; the follow's header changes apply.
  args.new_url.reset();
  engine::ApplyRedirectToRequest(redirect_, args, &request_);
  engine::PendingUrlLoaderReceiver loader = receiver_.Unbind();
  base::RefPtr<engine::UrlLoaderFactory> factory = std::move(factory_);
  engine::UrlLoaderClientRemote client = std::move(client_);
  const engine::UrlLoadStart start = start_;
  engine::ResourceRequest request = std::move(request_);
  delete this;
  // The client talks to the new load directly.
  factory->CreateLoader(std::move(loader), start, std::move(request), std::move(client));
}

void RedirectHoldLoader::OnHoldReceiverDisconnected() {
  // The engine does not follow: the load ends without another word to the client.
  client_.DetachAfterRedirect();
  delete this;
}

void RedirectHoldLoader::OnHoldFactoryDisconnected() {
  client_.Complete(net::kErrFailed);
  delete this;
}

}  // namespace runtime
