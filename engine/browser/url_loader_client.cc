#include "engine/browser/url_loader_client.h"

#include <utility>

namespace engine {

UrlLoaderClientRemote::UrlLoaderClientRemote(base::WeakReference<UrlLoaderClient> client)
    : state_(std::make_shared<State>(State{std::move(client), base::GetCurrentSequencedTaskRunner()})) {}

UrlLoaderClientRemote::UrlLoaderClientRemote(UrlLoaderClientRemote&& other) noexcept
    : state_(std::move(other.state_)) {}

UrlLoaderClientRemote& UrlLoaderClientRemote::operator=(UrlLoaderClientRemote&& other) noexcept {
  if (this != &other) {
    if (state_) Post(base::BindOnce([](UrlLoaderClient* client) { client->OnLoaderGone(); }));
    state_ = std::move(other.state_);
  }
  return *this;
}

UrlLoaderClientRemote::~UrlLoaderClientRemote() {
  if (state_) Post(base::BindOnce([](UrlLoaderClient* client) { client->OnLoaderGone(); }));
}

bool UrlLoaderClientRemote::is_connected() const { return state_ && state_->client.MaybeValid(); }

void UrlLoaderClientRemote::Post(base::BoundCallback<void(UrlLoaderClient*)> call) {
  if (!state_) return;
  auto deliver = base::BindOnce(
      [](base::WeakReference<UrlLoaderClient> client, base::BoundCallback<void(UrlLoaderClient*)> call) {
        if (UrlLoaderClient* target = client.get()) std::move(call).Run(target);
      },
      state_->client, std::move(call));
  // On the client's own sequence too each call waits for a task of its own, so a client never hears
  // from its loader inside the call that started the load.
  if (state_->runner)
    state_->runner->PostTask(base::SourceLocation::Current(), std::move(deliver));
  else
    std::move(deliver).Run();
}

void UrlLoaderClientRemote::SendRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) {
  Post(base::BindOnce([](RedirectInfo r, UrlResponseHead h, UrlLoaderClient* client) { client->OnReceiveRedirect(r, h); },
                      redirect, head));
  state_.reset();
}

void UrlLoaderClientRemote::SendResponse(const UrlResponseHead& head) {
  Post(base::BindOnce([](UrlResponseHead h, UrlLoaderClient* client) { client->OnReceiveResponse(h); }, head));
}

void UrlLoaderClientRemote::SendUploadProgress(uint64_t position, uint64_t total) {
  Post(base::BindOnce([](uint64_t p, uint64_t t, UrlLoaderClient* client) { client->OnUploadProgress(p, t); }, position,
                      total));
}

void UrlLoaderClientRemote::SendBodyChunk(std::string chunk) {
  Post(base::BindOnce([](std::string c, UrlLoaderClient* client) { client->OnReceiveBodyChunk(std::move(c)); },
                      std::move(chunk)));
}

void UrlLoaderClientRemote::Complete(const UrlLoaderCompletionStatus& status) {
  Post(base::BindOnce([](UrlLoaderCompletionStatus s, UrlLoaderClient* client) { client->OnComplete(s); }, status));
  state_.reset();
}

void UrlLoaderClientRemote::reset() {
  if (state_) Post(base::BindOnce([](UrlLoaderClient* client) { client->OnLoaderGone(); }));
  state_.reset();
}

}  // namespace engine
